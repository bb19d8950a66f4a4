# Releases by group: each key of the public groups released as on its own,
# every key released, other keys dropped, and the methods of the result.

group_data <- local({
  set.seed(61)
  x <- c(stats::rlnorm(300, 3.5, 0.5), stats::runif(100, -10, 120))
  by <- sample(c("north", "south", "east"), length(x), replace = TRUE,
               prob = c(0.6, 0.3, 0.1))
  list(x = x, by = by)
})

# Everything but the call, which records how each was made.
fields <- function(released) released[names(released) != "call"]

test_that("a grouped seeded release is each group released on its own", {
  # Keys in another order than the data's, one the data lack ("west"), one
  # they hold left out ("east"); the groups draw in the order of `groups`.
  keys <- c("south", "west", "north")
  for (estimator in estimator_names) {
    set.seed(62)
    grouped <- dp_cdf(group_data$x, 1, 0, 100, 5, branching = 4,
                      noise = "seeded", estimator = estimator,
                      by = group_data$by, groups = keys)
    after <- .Random.seed
    set.seed(62)
    alone <- lapply(keys, function(key) {
      quietly(dp_cdf(group_data$x[group_data$by == key], 1, 0, 100, 5,
                     branching = 4, noise = "seeded", estimator = estimator))
    })
    expect_s3_class(grouped, "dp_cdf_groups")
    expect_identical(.Random.seed, after)
    for (k in seq_along(keys)) {
      expect_identical(fields(grouped[[keys[k]]]), fields(alone[[k]]),
                       label = paste(estimator, keys[k]))
    }
    expect_identical(grouped$keys, keys)
    expect_named(as.list(grouped), keys)
  }
  # A key without values is released like the others: its total is near 0.
  expect_lt(abs(grouped[["west"]]$n), 40)
})

test_that("rows of other keys change nothing and nothing tells the keys seen", {
  keys <- c("north", "south", "east", "west")
  foreign <- list(x = c(group_data$x, 1:50, 5, 7),
                  by = c(group_data$by, rep("elsewhere", 50), NA, ""))
  conditions <- function(data) {
    seen <- character(0)
    set.seed(63)
    value <- withCallingHandlers(
      dp_cdf(data$x, 0.5, 0, 100, 10, noise = "seeded", by = data$by,
             groups = keys),
      condition = function(c) seen <<- c(seen, conditionMessage(c)))
    list(value = value, seen = seen)
  }
  plain <- conditions(group_data)
  more <- conditions(foreign)
  for (key in keys) {
    expect_identical(fields(more$value[[key]]), fields(plain$value[[key]]),
                     label = key)
  }
  # No condition at all, whatever keys the data hold; a grouped release
  # raises none of the warnings of a single one.
  expect_identical(more$seen, character(0))
  expect_identical(plain$seen, character(0))
})

test_that("NA is a key only when groups lists it", {
  by <- group_data$by
  by[c(3, 30, 300)] <- NA
  set.seed(64)
  without <- dp_cdf(group_data$x, 1, 0, 100, 5, noise = "seeded", by = by,
                    groups = "north")
  set.seed(64)
  want <- quietly(dp_cdf(group_data$x[by %in% "north"], 1, 0, 100, 5,
                         noise = "seeded"))
  expect_identical(fields(without[["north"]]), fields(want))
  set.seed(65)
  with_na <- dp_cdf(group_data$x, 1, 0, 100, 5, noise = "seeded", by = by,
                    groups = c("north", NA))
  set.seed(65)
  quietly(dp_cdf(group_data$x[by %in% "north"], 1, 0, 100, 5,
                 noise = "seeded"))
  want_na <- quietly(dp_cdf(group_data$x[is.na(by)], 1, 0, 100, 5,
                            noise = "seeded"))
  expect_identical(fields(with_na[[NA_character_]]), fields(want_na))
  expect_output(print(with_na), "NA")
})

test_that("a factor's levels stand for the groups, its values never do", {
  region <- factor(group_data$by, levels = c("north", "south", "east", "west"))
  set.seed(66)
  by_levels <- dp_cdf(group_data$x, 1, 0, 100, 5, noise = "seeded",
                      by = region)
  set.seed(66)
  by_keys <- dp_cdf(group_data$x, 1, 0, 100, 5, noise = "seeded",
                    by = group_data$by, groups = levels(region))
  expect_identical(by_levels$keys, levels(region))
  for (key in levels(region)) {
    expect_identical(fields(by_levels[[key]]), fields(by_keys[[key]]))
  }
  # Keys of any other kind must be listed.
  expect_quorvanta_error(dp_cdf(group_data$x, 1, 0, 100, 5,
                                by = group_data$by),
                         "type", "groups", "no groups")
})

test_that("grouped arguments are checked, replace refused before any read", {
  x <- group_data$x
  cases <- list(
    list(args = list(x = quote(stop("read")), by = quote(stop("read")),
                     groups = "a", neighbours = "replace"),
         kind = "value", argument = "neighbours"),
    list(args = list(x = x, by = group_data$by[-1], groups = "north"),
         kind = "type", argument = "by"),
    list(args = list(x = x, by = as.list(group_data$by), groups = "north"),
         kind = "type", argument = "by"),
    list(args = list(x = x, by = group_data$by, groups = c("a", "b", "a")),
         kind = "value", argument = "groups"),
    list(args = list(x = x, by = group_data$by, groups = character(0)),
         kind = "type", argument = "groups"),
    list(args = list(x = x, by = group_data$by, groups = list("north")),
         kind = "type", argument = "groups"),
    list(args = list(x = x, groups = "north"), kind = "type",
         argument = "by")
  )
  for (case in cases) {
    expect_quorvanta_error(
      do.call(dp_cdf, c(case$args, list(epsilon = 1, lower = 0,
                                         upper = 100, bin_width = 5))),
      case$kind, case$argument, case_label(case$args[-1]))
  }
  # A message never gives the length of x, which is private.
  err <- expect_error(dp_cdf(x, 1, 0, 100, by = group_data$by[-1],
                             groups = "north"), class = "quorvanta_error_type")
  expect_false(grepl(length(x), conditionMessage(err)))
})

test_that("the methods show every group, read from its release", {
  keys <- c("north", "south", "west")
  set.seed(67)
  released <- dp_cdf(group_data$x, 1, 0, 100, 10, noise = "seeded",
                     by = group_data$by, groups = keys)
  # as.data.frame(): a key column, then each release's own columns.
  frame <- as.data.frame(released)
  each <- lapply(keys, function(key) as.data.frame(released[[key]]))
  expect_named(frame, c("key", names(each[[1]])))
  expect_identical(frame$key, rep(keys, each = nrow(each[[1]])))
  expect_equal(frame[-1], do.call(rbind, each), ignore_attr = TRUE)
  # quantile(): keys by probabilities.
  probs <- c(0.1, 0.5, 0.9)
  got <- quantile(released, probs)
  expect_identical(dimnames(got), list(keys, c("10%", "50%", "90%")))
  for (k in seq_along(keys)) {
    expect_identical(got[k, ], quantile(released[[keys[k]]], probs))
  }
  expect_identical(quantile(released, 0.5, type = 4)["south", "50%"],
                   median(released[["south"]], type = 4))
  # confint(): a layer per key.
  bands <- confint(released, level = 0.9)
  expect_identical(dim(bands), c(11L, 2L, 3L))
  expect_identical(bands[, , "south"], confint(released[["south"]],
                                               level = 0.9))
  at <- released[["west"]]$x[2:3]
  expect_identical(confint(released, parm = at)[, , "west"],
                   confint(released[["west"]], parm = at))
  expect_output(print(released), "Private CDFs of 3 groups by group_data\\$by")
  expect_output(print(released), "about")
  expect_output(expect_invisible(print(released)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file))
  expect_identical(plot(released), released)
  expect_identical(plot(released, panels = TRUE, band = "none"), released)
  plot(released, col = c("black", "red", "blue"), legend = "topleft",
       main = "by region")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  expect_quorvanta_error(released[["east"]], "value", "i", "not a key")
  expect_quorvanta_error(released[[keys]], "type", "i", "two keys")
})

test_that("dates keep their class in the quantiles of groups", {
  day <- as.Date("2024-01-01")
  days <- day + c(0:60, 10:20)
  set.seed(68)
  released <- dp_cdf(days, 2, day, day + 60, "1 week", noise = "seeded",
                     by = rep(c("a", "b"), length.out = length(days)),
                     groups = c("a", "b"))
  got <- quantile(released, c(0.25, 0.75))
  expect_s3_class(got, "data.frame")
  expect_identical(rownames(got), c("a", "b"))
  expect_s3_class(got[["25%"]], "Date")
  expect_identical(got[2, "75%"], unname(quantile(released[["b"]], 0.75)))
})
