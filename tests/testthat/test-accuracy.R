synthetic_counts <- grid_fn("synthetic_counts")
release_warnings <- grid_fn("release_warnings")

test_that("the prediction matches releases of data with that histogram", {
  # Releases of real data whose histogram is the even spread, under the
  # user's seeds, against the prediction's own stream. Both averages are
  # means of 300 independent maxima: they differ by more than 4.5 standard
  # errors of the difference with probability below 1e-5 (normal
  # approximation), for each of the three methods.
  reps <- 300
  for (method in c("H", "S2", "SUB")) {
    predicted <- dp_cdf_accuracy(0.5, 0, 49, 1, method, n = 230,
                                 branching = 4, reps = reps)
    counts <- synthetic_counts(230, 50, NULL, NULL)
    data <- rep(0:49, counts)
    truth <- cumsum(counts) / 230
    set.seed(77)
    max_errors <- replicate(reps, {
      # The prediction is of the two-sided reading.
      released <- suppressWarnings(dp_cdf(data, 0.5, 0, 49, 1, method, 4,
                                          noise = "seeded",
                                          estimator = "direct",
                                          neighbours = "replace"))
      max(abs(released$estimate - truth))
    })
    difference <- predicted$max_error - mean(max_errors)
    se <- sqrt(predicted$max_error_se^2 + stats::var(max_errors) / reps)
    expect_lt(abs(difference), 4.5 * se, label = method)
    expect_identical(predicted$bin_count, 50)
    expect_length(predicted$max_errors, reps)
    expect_lte(predicted$mean_error, predicted$max_error)
  }
})

test_that("the prediction has its own stream and leaves R's alone", {
  set.seed(12)
  before <- .Random.seed
  first <- dp_cdf_accuracy(1, 0, 20, n = 50, reps = 5)
  expect_identical(.Random.seed, before)
  expect_identical(dp_cdf_accuracy(1, 0, 20, n = 50, reps = 5), first)
  expect_false(identical(dp_cdf_accuracy(1, 0, 20, n = 50, reps = 5,
                                         seed = 2)$max_errors,
                         first$max_errors))
  # Without a seed, none is left behind; another kind stays that kind.
  rm(".Random.seed", envir = globalenv())
  dp_cdf_accuracy(1, 0, 20, n = 50, reps = 2)
  expect_false(exists(".Random.seed", envir = globalenv()))
  old <- RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind(old[1]))
  set.seed(3)
  before <- .Random.seed
  dp_cdf_accuracy(1, 0, 20, n = 50, reps = 2)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
})

test_that("a coarser grid or a larger epsilon predicts a smaller error", {
  fine <- dp_cdf_accuracy(0.5, 0, 100, 1, n = 200, reps = 50)
  coarse <- dp_cdf_accuracy(0.5, 0, 100, 10, n = 200, reps = 50)
  generous <- dp_cdf_accuracy(5, 0, 100, 1, n = 200, reps = 50)
  expect_lt(coarse$max_error, fine$max_error)
  expect_lt(generous$max_error, fine$max_error)
  expect_output(print(fine), "largest error over the bins: ")
  expect_output(print(fine), "101 bins of width 1 from 0 to 100")
})

test_that("synthetic values follow the shape and add up to n", {
  expect_identical(synthetic_counts(10, 4, NULL, NULL), c(3, 3, 2, 2))
  expect_identical(synthetic_counts(7, 3, c(0, 1, 3), NULL), c(0, 2, 5))
  expect_identical(synthetic_counts(2^53 - 1, 2, NULL, NULL),
                   c(2^52, 2^52 - 1))
  got <- dp_cdf_accuracy(1, 0, 2, n = 30, shape = c(1, 0, 0), reps = 2)
  expect_identical(got$shape, "given")
})

test_that("bad arguments of dp_cdf_accuracy() raise classed errors", {
  base <- list(epsilon = 1, lower = 0, upper = 9, n = 10, reps = 2)
  cases <- list(
    list(args = list(n = 0), kind = "value", argument = "n"),
    list(args = list(n = 2.5), kind = "value", argument = "n"),
    list(args = list(n = 2^53), kind = "value", argument = "n"),
    list(args = list(n = "10"), kind = "type", argument = "n"),
    list(args = list(reps = 1), kind = "value", argument = "reps"),
    list(args = list(seed = NA_real_), kind = "value", argument = "seed"),
    list(args = list(shape = 1:3), kind = "type", argument = "shape"),
    list(args = list(shape = c(1, -1, rep(0, 8))), kind = "value",
         argument = "shape"),
    list(args = list(shape = rep(0, 10)), kind = "value", argument = "shape"),
    list(args = list(epsilon = 0), kind = "value", argument = "epsilon"),
    list(args = list(method = "h"), kind = "value", argument = "method"),
    list(args = list(upper = -1), kind = "value", argument = "lower")
  )
  for (case in cases) {
    expect_quorvanta_error(call_with(dp_cdf_accuracy, base, case$args),
                           case$kind, case$argument, case_label(case$args))
  }
  err <- expect_error(dp_cdf_accuracy(1, 0, 9), class = "quorvanta_error_type")
  expect_identical(err$argument, "n")
})

test_that("useless releases and sparse grids warn with the figures", {
  grid <- list(lower = 0, upper = 99, bin_width = 1, bin_count = 100,
               scale = grid_fn("new_scale")("number"))
  # A standard error of 1: E|Z| is about 0.8 for a normal error.
  expect_warning(release_warnings(c(1, 0.25, 0), 1000, grid, NULL),
                 "at least 0.8 \\(a standard error of 1\\)",
                 class = "quorvanta_warning_accuracy")
  expect_warning(release_warnings(c(0.01, 0), 50, grid, NULL),
                 "100 bins for 50 values.*such as 20",
                 class = "quorvanta_warning_bins")
  expect_silent(release_warnings(c(0.36, 0.01, 0), 100, grid, NULL))
  days <- list(lower = 0, upper = 99, bin_width = 1, bin_count = 100,
               scale = grid_fn("new_scale")("Date"))
  expect_warning(release_warnings(0, 1, days, NULL), "such as 99 days",
                 class = "quorvanta_warning_bins")
})
