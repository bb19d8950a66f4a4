# The histogram's pieces, compiled from the installed headers once per
# session.
binning <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      Rcpp::sourceCpp(test_path("cpp", "binning.cpp"), env = env,
                      cacheDir = tempfile("binning"))
    }
    env
  }
})

int_max <- .Machine$integer.max

# The grids the arguments allow: bin_count = floor(span / bin_width) + 1 must
# stay below 2^30.
allowed <- function(span, bin_width) floor(span / bin_width) + 1 < 2^30

expect_offsets_binned <- function(span, bin_width, offsets, rule) {
  got <- binning()$offset_bins(span, bin_width, as.integer(offsets))
  label <- sprintf("span %.0f, bin_width %.17g", span, bin_width)
  expect_identical(got$rule, rule, label = label)
  expect_identical(got$bins, floor(offsets / bin_width), label = label)
}

test_that("every offset of a grid falls in the bin the division gives", {
  grids <- list(
    list(span = 999, bin_width = 1, rule = "integer"),
    list(span = 1000, bin_width = 7, rule = "integer"),
    list(span = 100000, bin_width = 3, rule = "integer"),
    list(span = 4096, bin_width = 4097, rule = "integer"),
    list(span = 1000, bin_width = int_max, rule = "integer"),
    list(span = 999, bin_width = 0.3, rule = "table"),
    list(span = 999, bin_width = 0.7, rule = "table"),
    list(span = 1000, bin_width = 1.5, rule = "table"),
    list(span = 1000, bin_width = 2.5, rule = "table"),
    list(span = 1000, bin_width = 1 / 3, rule = "table"),
    list(span = 1000, bin_width = 1e-3, rule = "table"),
    list(span = 1000, bin_width = 7 * (1 + 2^-52), rule = "table"),
    list(span = 65535, bin_width = 0.7, rule = "table"),
    list(span = 1000, bin_width = 2^31, rule = "table"),
    list(span = 1000, bin_width = Inf, rule = "table"),
    list(span = 0, bin_width = 5e-324, rule = "table"),
    list(span = 65536, bin_width = 0.7, rule = "division"),
    list(span = 200000, bin_width = 2.5, rule = "division")
  )
  for (grid in grids) {
    expect_true(allowed(grid$span, grid$bin_width))
    expect_offsets_binned(grid$span, grid$bin_width, 0:grid$span, grid$rule)
  }
})

test_that("offsets of spans up to the int limit fall in the division's bin", {
  # Every offset of three windows, every offset next to a bin boundary where
  # there are few bins, and a random sample.
  grids <- list(
    list(span = int_max, bin_width = 3, rule = "integer"),
    list(span = int_max, bin_width = 7, rule = "integer"),
    list(span = int_max, bin_width = 65537, rule = "integer"),
    list(span = int_max, bin_width = 2^30 + 1, rule = "integer"),
    list(span = int_max, bin_width = int_max, rule = "integer"),
    list(span = 2^30 - 2, bin_width = 1, rule = "integer"),
    list(span = int_max, bin_width = 2.5, rule = "division"),
    list(span = int_max, bin_width = 1000.5, rule = "division"),
    list(span = 1e9, bin_width = 1.5, rule = "division")
  )
  set.seed(7)
  for (grid in grids) {
    span <- grid$span
    w <- grid$bin_width
    expect_true(allowed(span, w))
    windows <- list(c(0, 2^18), c(2^29 - 2^17, 2^29 + 2^17),
                    c(span - 2^18, span))
    for (window in windows) {
      expect_identical(binning()$offset_mismatches(span, w, window[1],
                                                   window[2]), c(0, -1))
    }
    bins <- floor(span / w)
    if (bins <= 1e5) {
      near <- outer(ceiling(seq_len(bins) * w), -2:2, `+`)
      near <- sort(unique(near[near >= 0 & near <= span]))
      expect_offsets_binned(span, w, near, grid$rule)
    }
    expect_offsets_binned(span, w, sort(sample.int(span + 1, 1e5) - 1),
                          grid$rule)
  }
})

test_that("the integer rule is right at every multiple of a wide bin", {
  # The rule grows with the offset, so the offsets k w - 1 and k w decide
  # every offset between them: this covers the whole span.
  for (w in c(1000, 1001, 4095, 65535, 65536, 65537, 2^24 - 1, 999999937)) {
    k <- seq_len(floor(int_max / w))
    offsets <- c(0, rbind(k * w - 1, k * w), int_max)
    expect_offsets_binned(int_max, w, offsets, "integer")
  }
})

test_that("values without an int become the lowest int", {
  x <- c(NaN, NA, Inf, -Inf, 2^31, 2^31 - 0.5, 2^31 + 0.5, -2^31, -2^31 - 0.5,
         -2^31 - 1, -2^31 + 0.5, 1e300, -1e300, .Machine$double.xmax, 5e-324,
         -5e-324, -0, -0.9, 2.9, -2.9, 123456.99)
  want <- ifelse(is.na(x) | !(abs(x) < 2^31), -2^31, trunc(x))
  expect_identical(binning()$truncated(x), want)
})

test_that("the histogram equals the slow model on every counting path", {
  set.seed(3)
  odd <- c(NaN, NA, Inf, -Inf, 2^31, 2^31 - 0.5, -2^31, -2^31 - 0.5, 1e300,
           -1e300, -0, -0.9, 2.9)
  grids <- list(
    # int tables: integer, table and division rules
    list(bin_count = 1000, lower = 0, upper = 999, bin_width = 1),
    list(bin_count = 143, lower = -50, upper = 950, bin_width = 7),
    list(bin_count = 1430, lower = 10, upper = 1010, bin_width = 0.7),
    list(bin_count = 8001, lower = -2^31, upper = -2^31 + 20000,
         bin_width = 2.5),
    list(bin_count = 15556, lower = 0, upper = 70000, bin_width = 4.5),
    # doubles counted directly
    list(bin_count = 20000, lower = 0, upper = 19999, bin_width = 1),
    list(bin_count = 30000, lower = 5, upper = 20004, bin_width = 0.7),
    list(bin_count = 16385, lower = 2^31 - 1 - 40960, upper = 2^31 - 1,
         bin_width = 2.5),
    list(bin_count = 46667, lower = 0, upper = 70000, bin_width = 1.5)
  )
  for (grid in grids) {
    span <- grid$upper - grid$lower
    # Values at every offset, outside on both sides, runs of equal values
    # and a length that leaves a remainder after groups of four.
    data <- c(grid$lower + 0:span, odd,
              grid$lower + runif(3001, -0.2, 1.2) * span,
              rep(grid$lower + span / 2, 50), rep(grid$upper, 7))
    data <- data[sample.int(length(data))]
    want <- model_histogram(data, grid$bin_count, grid$lower, grid$upper,
                            grid$bin_width)
    label <- sprintf("bins %d, width %g", grid$bin_count, grid$bin_width)
    for (block in c(2^30, 7)) {
      expect_identical(
        binning()$histogram_of(data, grid$bin_count, grid$lower, grid$upper,
                               grid$bin_width, block),
        want, label = paste(label, "block", block))
    }
  }
})

test_that("\"H\" equals the slow model with values at every offset", {
  grids <- list(
    list(bin_count = 301, lower = -100, upper = 200, bin_width = 1),
    list(bin_count = 44, lower = 3, upper = 303, bin_width = 7),
    list(bin_count = 429, lower = 0, upper = 300, bin_width = 0.7),
    list(bin_count = 121, lower = 0, upper = 300, bin_width = 2.5),
    list(bin_count = 901, lower = 0, upper = 300, bin_width = 1 / 3)
  )
  for (grid in grids) {
    data <- c(grid$lower + 0:(grid$upper - grid$lower), odd_waiting,
              grid$lower - 3, grid$upper + 0.5)
    set.seed(21)
    got <- TreeCDF(1, grid$bin_count, 4, "H", grid$lower, grid$upper,
                   grid$bin_width, data)
    want <- model_tree_cdf(1, grid$bin_count, 4, "H", grid$lower, grid$upper,
                           grid$bin_width, data, seeded_uniforms(21))
    expect_identical(got, want, label = sprintf("width %g", grid$bin_width))
  }
})
