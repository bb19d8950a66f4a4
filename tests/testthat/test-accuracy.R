synthetic_counts <- grid_fn("synthetic_counts")
release_warnings <- grid_fn("release_warnings")

test_that("the prediction matches releases of data from that spread", {
  # Releases of data drawn from the even spread, under the user's seeds,
  # against the prediction's own stream, for the default reading and the
  # unsmoothed direct one. Both averages are means of 300 independent
  # maxima: they differ by more than 4.5 standard errors of the difference
  # with probability below 1e-5 (normal approximation), for each of the six.
  reps <- 300
  for (method in method_names) {
    for (reading in list(list(estimator = "consistent", smooth = TRUE),
                         list(estimator = "direct", smooth = FALSE))) {
      label <- paste(method, reading$estimator)
      predicted <- dp_cdf_accuracy(0.5, 0, 49, 1, method, n = 230,
                                   branching = 4, reps = reps,
                                   estimator = reading$estimator,
                                   smooth = reading$smooth, range = FALSE)
      set.seed(77)
      max_errors <- replicate(reps, {
        counts <- as.double(stats::rmultinom(1, 230, rep(1, 50)))
        released <- quietly(dp_cdf(rep(0:49, counts), 0.5, 0, 49, 1, method,
                                   4, smooth = reading$smooth,
                                   noise = "seeded",
                                   estimator = reading$estimator))
        read <- if (reading$smooth) released$smoothed else released$estimate
        max(abs(read - cumsum(counts) / 230))
      })
      difference <- predicted$max_error - mean(max_errors)
      se <- sqrt(predicted$max_error_se^2 + stats::var(max_errors) / reps)
      expect_lt(abs(difference), 4.5 * se, label = label)
      expect_identical(predicted$bin_count, 50, label = label)
      expect_length(predicted$max_errors, reps)
      expect_lte(predicted$mean_error, predicted$max_error)
      expect_null(predicted$max_error_range)
    }
  }
})

test_that("the prediction holds on skewed, spiky, heavy-tailed and flat data", {
  # Data as users hold them, some past the bounds; 60 releases of each
  # against 60 simulated per spread. "H": the prediction for an even spread
  # within 25% of the observed mean and largest errors, as the noise is
  # small against the values of a bin (200 on average). Every method: the
  # observed errors inside the range over the typical spreads, give or take
  # 4 standard errors of the two means (each check fails by chance with
  # probability below 1e-4).
  set.seed(36)
  n <- 2e4
  data <- list(
    skewed = stats::rlnorm(n, 10.3, 0.9),
    spiky = c(sample(c(2e4, 3e4, 5e4, 5e4, 1e5), 0.6 * n, TRUE),
              stats::runif(0.4 * n, 0, 3e5)),
    heavy = 5000 * (1 - stats::runif(n))^(-1 / 1.1),
    flat = stats::runif(n, 0, 3e5))
  ends <- c(dp_grid(0, 3e5, 3000)[-1], Inf)
  reps <- 60
  for (epsilon in c(1, 0.2)) {
    for (method in method_names) {
      predicted <- dp_cdf_accuracy(epsilon, 0, 3e5, 3000, method, n = n,
                                   reps = reps)
      shapes <- predicted$shapes
      for (name in names(data)) {
        label <- paste(epsilon, method, name)
        x <- data[[name]]
        truth <- vapply(ends, function(end) mean(pmin(x, 3e5) < end), 0)
        set.seed(37)
        errors <- replicate(reps, {
          released <- quietly(dp_cdf(x, epsilon, 0, 3e5, 3000, method,
                                     noise = "seeded"))
          error <- abs(released$smoothed - truth)
          c(max(error), mean(error))
        })
        observed <- rowMeans(errors)
        observed_se <- apply(errors, 1, stats::sd) / sqrt(reps)
        if (method == "H") {
          expect_lte(abs(predicted$max_error / observed[1] - 1), 0.25,
                     label = label)
          expect_lte(abs(predicted$mean_error / observed[2] - 1), 0.25,
                     label = label)
        }
        low <- c(which.min(shapes$max_error), which.min(shapes$mean_error))
        high <- c(which.max(shapes$max_error), which.max(shapes$mean_error))
        se_low <- c(shapes$max_error_se[low[1]], shapes$mean_error_se[low[2]])
        se_high <- c(shapes$max_error_se[high[1]],
                     shapes$mean_error_se[high[2]])
        ranges <- rbind(predicted$max_error_range, predicted$mean_error_range)
        expect_true(all(observed >= ranges[, 1] -
                          4 * sqrt(observed_se^2 + se_low^2)), label = label)
        expect_true(all(observed <= ranges[, 2] +
                          4 * sqrt(observed_se^2 + se_high^2)), label = label)
      }
    }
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
    list(args = list(upper = -1), kind = "value", argument = "lower"),
    list(args = list(estimator = "classic"), kind = "value",
         argument = "estimator"),
    list(args = list(smooth = NA), kind = "value", argument = "smooth"),
    list(args = list(range = "yes"), kind = "type", argument = "range")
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
