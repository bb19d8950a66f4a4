# The privacy budget: refusals before the data are read, spending once
# noise is drawn, one model per account, and a ledger without data.

waiting <- datasets::faithful$waiting

test_that("a release past what remains is refused before its data are read", {
  budget <- dp_budget(1)
  quietly(dp_cdf(waiting, 0.6, 40, 100, budget = budget))
  # Arguments that fail when evaluated: a refused release never touches
  # them, draws nothing and spends nothing.
  refused <- list(
    quote(dp_cdf(stop("read"), 0.5, 40, 100, budget = budget)),
    quote(dp_cdf_counts(stop("read"), 0.5, 40, 100, budget = budget)),
    quote(dp_cdf(stop("read"), 0.5, 40, 100, by = stop("read"),
                 groups = 1:2, budget = budget)),
    quote(dp_cdf(stop("read"), 0.5, 40, 100, column = "waiting",
                 budget = budget))
  )
  for (code in refused) {
    err <- expect_quorvanta_error(eval(code), "budget", "epsilon",
                                  deparse(code))
    expect_match(conditionMessage(err), "0.4 that remains", fixed = TRUE)
    expect_identical(budget$spent, 0.6)
  }
  expect_identical(nrow(budget$ledger), 1L)
  # What remains can be spent.
  quietly(dp_cdf(waiting, 0.4, 40, 100, budget = budget))
  expect_identical(budget$remaining, 0)
})

test_that("releases in functions and loops spend from one account", {
  budget <- dp_budget(1)
  release <- function(x, epsilon) {
    quietly(dp_cdf(x, epsilon, 40, 100, budget = budget))
  }
  for (k in 1:10) release(waiting, 0.1)
  spent <- 0
  for (epsilon in budget$ledger$epsilon) spent <- spent + epsilon
  expect_identical(budget$spent, spent)
  expect_error(release(waiting, 1e-9), class = "quorvanta_error_budget")
  expect_identical(nrow(budget$ledger), 10L)
  expect_output(print(budget), "total 1, spent 1, remaining 0")
  # 0.1 + 0.2 rounds above 0.3: within the slack, they fit.
  small <- dp_budget(0.3)
  quietly(dp_cdf(waiting, 0.1, 40, 100, budget = small))
  quietly(dp_cdf(waiting, 0.2, 40, 100, budget = small))
  expect_gt(small$spent, 0.3)
  expect_output(print(small), "total 0.3, spent 0.3, remaining 0")
})

test_that("a grouped release is one entry at its epsilon", {
  budget <- dp_budget(2)
  kind <- ifelse(datasets::faithful$eruptions < 3, "short", "long")
  grouped <- dp_cdf(waiting, 0.5, 40, 100, by = kind,
                    groups = c("short", "long", "other"), budget = budget)
  quietly(dp_cdf_counts(tabulate(waiting - 39, 61), 0.25, 40, 100,
                        budget = budget))
  ledger <- budget$ledger
  expect_identical(ledger[["function"]], c("dp_cdf", "dp_cdf_counts"))
  expect_identical(ledger$epsilon, c(0.5, 0.25))
  expect_identical(ledger$groups, c(3L, NA))
  expect_identical(ledger$by, c("kind", NA))
  expect_identical(ledger$data, c("waiting", "tabulate(waiting - 39, 61)"))
  expect_identical(ledger$neighbours, c("add_remove", "add_remove"))
  expect_s3_class(ledger$time, "POSIXct")
  expect_identical(as.data.frame(budget), ledger)
  expect_identical(budget$spent, 0.75)
})

test_that("an account takes one neighbour model", {
  replace <- dp_budget(1, neighbours = "replace")
  expect_quorvanta_error(dp_cdf(stop("read"), 0.5, 40, 100, budget = replace),
                         "budget", "budget", "add/remove into replace")
  quietly(dp_cdf(waiting, 0.5, 40, 100, neighbours = "replace",
                 budget = replace))
  expect_identical(replace$spent, 0.5)
  add_remove <- dp_budget(1)
  expect_quorvanta_error(dp_cdf(waiting, 0.5, 40, 100, neighbours = "replace",
                                budget = add_remove),
                         "budget", "budget", "replace into add/remove")
  expect_identical(add_remove$spent, 0)
})

test_that("a release spends once its noise is drawn, whatever happens next", {
  budget <- dp_budget(1)
  # Failures before the compiled release spend nothing.
  expect_error(dp_cdf("a", 0.5, 40, 100, budget = budget),
               class = "quorvanta_error_type")
  expect_error(dp_cdf(waiting, 0.5, 40, 100, method = "S3", budget = budget),
               class = "quorvanta_error_value")
  expect_identical(budget$spent, 0)
  # A failure after it, here one put in on purpose, spends.
  namespace <- asNamespace("CDF.Quorvanta")
  suppressMessages(trace("release_counts", exit = quote(stop("after")),
                         where = namespace, print = FALSE))
  on.exit(suppressMessages(untrace("release_counts", where = namespace)))
  expect_error(dp_cdf(waiting, 0.5, 40, 100, budget = budget), "after")
  expect_identical(budget$spent, 0.5)
  # A grouped release that fails in its first group is spent whole, once.
  expect_error(dp_cdf(waiting, 0.5, 40, 100, by = waiting > 70,
                      groups = c(TRUE, FALSE), budget = budget), "after")
  expect_identical(budget$spent, 1)
  expect_identical(budget$ledger$groups, c(NA, 2L))
})

test_that("the ledger and print() show expressions, never data values", {
  budget <- dp_budget(3)
  secret <- c(41.123456789, 99.987654321, 55.555555555)
  quietly(do.call(dp_cdf, list(secret, 0.5, 40, 100, budget = budget)))
  frame <- data.frame(w = secret, k = c("a", "b", "a"))
  quietly(dp_cdf(subset(frame, w > 50), 0.5, 40, 100, column = "w",
                 budget = budget))
  quietly(dp_cdf(frame, 0.5, 40, 100, column = "w", by = "k",
                 groups = c("a", "b"), budget = budget))
  quietly(dp_cdf(c(41.123456789, 77), 0.5, 40, 100, budget = budget))
  ledger <- budget$ledger
  expect_identical(ledger$data, c("<data>", "subset(frame, w > 50)", "frame",
                                  "<data>"))
  expect_identical(ledger$column, c(NA, "w", "w", NA))
  expect_identical(ledger$by, c(NA, NA, "k", NA))
  shown <- paste(capture.output(print(budget)), collapse = "\n")
  expect_match(shown, "total 3, spent 2, remaining 1", fixed = TRUE)
  expect_match(shown, "4 releases", fixed = TRUE)
  expect_false(grepl("41.12|99.98|55.55", shown))
})

test_that("an account's fields are read-only and its arguments checked", {
  budget <- dp_budget(1)
  for (field in c("spent", "total", "remaining", "ledger", "neighbours")) {
    expect_error(assign(field, 0, envir = budget),
                 class = "quorvanta_error_budget", label = field)
  }
  expect_error(budget$spent <- 0, class = "quorvanta_error_budget")
  expect_identical(budget$spent, 0)
  expect_output(print(budget), "no releases yet")
  expect_quorvanta_error(dp_budget(0), "value", "epsilon", "zero")
  expect_quorvanta_error(dp_budget("1"), "type", "epsilon", "string")
  expect_quorvanta_error(dp_budget(), "type", "epsilon", "missing")
  expect_quorvanta_error(dp_budget(1, "both"), "value", "neighbours", "model")
  expect_quorvanta_error(dp_cdf(waiting, 1, 40, 100, budget = list(total = 1)),
                         "type", "budget", "not an account")
})
