# Grids of breaks: the binning against the slow model, the release for
# every method, and the checks of the argument.

breaks_histogram <- grid_fn("breaks_histogram")

# Irregular, log-spaced, one bin, negative, tiny gaps, far from zero, and
# grids past the sizes where the counting changes its tables: cells that
# hold one break or none, and cells that hold many.
break_grids <- list(
  c(0, 1, 10, 100, 1000, 1e4),
  c(-3.5, -1, -0.25, 0, 1e-300, 0.1, 0.30000000000000004, 7),
  c(2, 3),
  c(1e15, 1e15 + 0.125, 1e15 + 0.25, 2e15),
  # b_K - b_0 overflows: one cell.
  c(-1.7e308, -1e300, 0, 5e-324, 1e300, 1.7e308),
  exp(seq(log(1), log(1e6), length.out = 200)),
  c(0, cumsum(rep(c(0.01, 0.3, 7), length.out = 16384))),
  seq(-1e5, 1e5, length.out = 40001)
)

# Every break and its neighbours, values far outside and what counts as
# na_value.
adversarial <- function(breaks) {
  inner <- breaks[c(1, length(breaks))]
  c(breaks, real_binning()$ulp_neighbours(breaks), inner - c(1, -1),
    -1e300, 1e300, -.Machine$double.xmax, .Machine$double.xmax,
    NA, NaN, Inf, -Inf, -0)
}

test_that("values bin on breaks as the slow model bins them", {
  set.seed(12)
  for (breaks in break_grids) {
    top <- breaks[length(breaks)]
    # Spread over the grid and past it; around 0 where its span overflows.
    spread <- if (is.finite(top - breaks[1])) c(breaks[1] - 1, top + 1) else
      c(-1e6, 1e6)
    x <- c(adversarial(breaks), runif(4001, spread[1], spread[2]),
           rep(breaks[2], 33))
    x <- x[sample.int(length(x))]
    label <- sprintf("%s breaks from %.17g", length(breaks), breaks[1])
    # na_value at the bottom, on an inner break, at the top.
    for (na_value in unique(c(breaks[1], breaks[ceiling(length(breaks) / 2)],
                              top))) {
      want <- model_breaks_histogram(x, breaks, na_value)
      expect_identical(breaks_histogram(x, breaks, na_value), want,
                       label = label)
      expect_identical(real_binning()$breaks_counts_in_blocks(
        x, breaks, na_value, 7), want, label = label)
    }
    # Each break alone starts its bin; the last counts in the last bin.
    if (length(breaks) > 300) next
    at <- vapply(breaks, function(b) {
      which(breaks_histogram(b, breaks, breaks[1]) == 1)
    }, 1L)
    bins <- length(breaks) - 1
    expect_identical(at, c(seq_len(bins), as.integer(bins)), label = label)
  }
  expect_identical(real_binning()$real_bin_rule_of_breaks(c(0, 1)), "breaks")
})

test_that("the breaks entry point checks what it indexes with", {
  bad <- list(c(1, 1), c(2, 1), c(0, NaN, 1), c(0, Inf), 1, numeric(0),
              c(-Inf, 0))
  for (breaks in bad) {
    expect_error(breaks_histogram(1, breaks, 0),
                 class = "std::invalid_argument",
                 label = paste(breaks, collapse = " "))
  }
  expect_error(breaks_histogram(1, c(0, 1), NA), class = "std::invalid_argument")
  expect_error(breaks_histogram("a", c(0, 1), 0),
               class = "Rcpp::not_compatible")
})

test_that("a release on breaks is the release of their histogram", {
  data <- c(odd_waiting, -5, 0, 1, 9.99, 10, 99, 100, 5000, 1e4, 2e4, NA)
  breaks <- c(0, 1, 10, 100, 1000, 1e4)
  counts <- model_breaks_histogram(data, breaks, 10)
  for (method in method_names) {
    set.seed(8)
    got <- quietly(dp_cdf(data, 1, method = method, branching = 3,
                          noise = "seeded", na_value = 10, breaks = breaks,
                          neighbours = "replace"))
    after <- .Random.seed
    set.seed(8)
    want <- quietly(dp_cdf_counts(counts, 1, method = method, branching = 3,
                                  noise = "seeded", na_value = 10,
                                  breaks = breaks, neighbours = "replace"))
    expect_identical(after, .Random.seed, label = method)
    got$call <- want$call <- NULL
    expect_identical(got, want, label = method)
    # Real values: each bin read at its end.
    expect_identical(got$x, breaks[-1], label = method)
    expect_identical(got$breaks, breaks, label = method)
    expect_identical(c(got$lower, got$upper, got$na_value), c(0, 1e4, 10),
                     label = method)
    expect_identical(got$bin_width, NA_real_, label = method)
  }
})

test_that("breaks that repeat a uniform grid give its release", {
  # The edges 0, 2.5, ..., 10 and one more break past upper: values from 10
  # up fall in the last bin either way.
  data <- c(odd_waiting / 10, -1, 0, 2.5, 9.99, 10, 11, NA)
  fields <- c("estimate", "variance", "smoothed", "n", "epsilon_spent",
              "structure")
  for (method in method_names) {
    set.seed(2)
    uniform <- quietly(dp_cdf(data, 1, 0, 10, 2.5, method = method,
                              branching = 2, noise = "seeded",
                              neighbours = "replace"))
    set.seed(2)
    breaks <- quietly(dp_cdf(data, 1, method = method, branching = 2,
                             noise = "seeded",
                             breaks = c(0, 2.5, 5, 7.5, 10, 12.5),
                             neighbours = "replace"))
    expect_identical(breaks[fields], uniform[fields], label = method)
    # The same reading points, but the last bin's: its end is the last
    # break, 12.5, where the uniform grid's is upper.
    expect_identical(breaks$x[-5], uniform$x[-5], label = method)
    expect_identical(c(breaks$x[5], uniform$x[5]), c(12.5, 10), label = method)
  }
})

test_that("readings of a grid of breaks come from the breaks", {
  breaks <- c(0, 1, 10, 100, 1000)
  # No noise: uniforms of 0.5 draw Laplace values of 0.
  released <- with_uniforms(0.5, dp_cdf_counts(
    c(1, 2, 3, 4), 1, noise = "seeded", smooth = FALSE,
    breaks = breaks))$value
  expect_identical(released$estimate, c(0.1, 0.3, 0.6, 1))
  probs <- c(0.05, 0.2, 0.5, 0.9)
  # Each bin read at its end.
  expect_identical(unname(quantile(released, probs)), c(1, 10, 100, 1000))
  # Linear within the bin where the CDF reaches p, up to the next break.
  expect_equal(unname(quantile(released, probs, type = 4)),
               c(0.5, 1 + 0.5 * 9, 10 + 2 / 3 * 90, 100 + 0.75 * 900))
  expect_identical(released$breaks, breaks)
  expect_output(print(released), "grid: 4 bins with breaks from 0 to 1000",
                fixed = TRUE)
  expect_output(print(summary(released)),
                "Grid: 4 bins with breaks from 0 to 1000", fixed = TRUE)
  expect_identical(as.data.frame(released)$x, breaks[-1])
  expect_identical(rownames(confint(released)), c("1", "10", "100", "1000"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(released), released)
})

test_that("breaks keep the class of dates, times and durations", {
  day <- as.Date("2024-01-01")
  months <- day + c(0, 31, 60, 91)
  expect_identical(dp_grid(breaks = months), months[-4])
  noon <- as.POSIXct("2024-03-30 12:00", tz = "Europe/Paris")
  hours <- noon + c(0, 3600, 7200 * 3)
  grid <- dp_grid(breaks = hours)
  expect_identical(grid, hours[-3])
  expect_identical(attr(grid, "tzone"), "Europe/Paris")
  spans <- as.difftime(c(0, 15, 60), units = "mins")
  expect_identical(dp_grid(breaks = spans), spans[-3])
  released <- quietly(dp_cdf(day + c(0, 5, 40, 80, 100), 1, breaks = months))
  expect_identical(released$breaks, months)
  expect_s3_class(quantile(released), "Date")
  expect_identical(grid_fn("check_breaks")(months, NULL)$breaks,
                   as.double(months))
})

test_that("bad breaks raise classed errors naming them", {
  day <- as.Date("2024-01-01")
  cases <- list(
    list(args = list(breaks = c(0, 5), lower = 0), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = c(0, 5), upper = 5), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = c(0, 5), bin_width = 1), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = 1), argument = "breaks", kind = "type"),
    list(args = list(breaks = numeric(0)), argument = "breaks", kind = "type"),
    list(args = list(breaks = c("0", "1")), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = c(TRUE, FALSE)), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = factor(1:3)), argument = "breaks",
         kind = "type"),
    list(args = list(breaks = list(0, 1)), argument = "breaks", kind = "type"),
    list(args = list(breaks = c(0, 1, 1)), argument = "breaks",
         kind = "value"),
    list(args = list(breaks = c(0, 2, 1)), argument = "breaks",
         kind = "value"),
    list(args = list(breaks = c(0, NA)), argument = "breaks", kind = "value"),
    list(args = list(breaks = c(0, Inf)), argument = "breaks",
         kind = "value"),
    list(args = list(breaks = c(-Inf, 0)), argument = "breaks",
         kind = "value"),
    list(args = list(breaks = c(0, 1, 5), na_value = 6),
         argument = "na_value", kind = "value"),
    list(args = list(breaks = c(0, 1, 5), na_value = -1),
         argument = "na_value", kind = "value"),
    list(args = list(breaks = day + 0:2), argument = "x", kind = "type"),
    list(args = list(breaks = c(0, 1, 5), na_value = day),
         argument = "na_value", kind = "type")
  )
  for (case in cases) {
    args <- c(list(c(0.5, 3)), 1, case$args)
    label <- case_label(case$args)
    expect_quorvanta_error(do.call(dp_cdf, args), case$kind, case$argument,
                           label)
    if (case$argument != "x") {
      expect_quorvanta_error(do.call(dp_cdf_counts, c(list(c(1, 1)), 1,
                                                      case$args)),
                             case$kind, case$argument, label)
    }
  }
  expect_quorvanta_error(dp_grid(0, breaks = 1:3), "type", "breaks", "grid")
  expect_quorvanta_error(dp_cdf_counts(c(1, 2, 3), 1, breaks = 0:2), "type",
                         "counts", "counts")
  expect_quorvanta_error(dp_cdf_accuracy(1, n = 10, breaks = c(1, 1)),
                         "value", "breaks", "accuracy")
})

test_that("dp_cdf_accuracy() predicts on a grid of breaks", {
  got <- dp_cdf_accuracy(1, n = 100, breaks = c(0, 1, 10, 100), reps = 20)
  want <- dp_cdf_accuracy(1, 0, 2, n = 100, reps = 20)
  # The same three bins: the figures depend on the bins, not their edges.
  expect_identical(got$max_errors, want$max_errors)
  expect_identical(got$bin_count, 3)
  expect_output(print(got), "3 bins with breaks from 0 to 100", fixed = TRUE)
})
