test_that("bad arguments of dp_cdf() raise classed errors naming them", {
  data_cases <- list(
    list(args = list(x = "1"), kind = "type", argument = "x"),
    list(args = list(x = list(1, 2)), kind = "type", argument = "x"),
    list(args = list(x = NULL), kind = "type", argument = "x"),
    list(args = list(x = numeric(0)), kind = "type", argument = "x"),
    list(args = list(x = factor(c(1, 5))), kind = "type", argument = "x"),
    list(args = list(x = as.Date("2024-01-01")), kind = "type", argument = "x"),
    list(args = list(x = c(1i, 5i)), kind = "type", argument = "x"),
    list(args = list(x = as.raw(1:3)), kind = "type", argument = "x")
  )
  for (case in c(data_cases, bad_parameters)) {
    expect_quorvanta_error(call_with(dp_cdf, good_release, case$args),
                           case$kind, case$argument, case_label(case$args))
  }
})

test_that("missing arguments raise type errors naming them", {
  cases <- list(
    list(code = quote(dp_cdf()), argument = "x"),
    list(code = quote(dp_cdf(1:3)), argument = "epsilon"),
    list(code = quote(dp_cdf(1:3, 1)), argument = "lower"),
    list(code = quote(dp_cdf(1:3, 1, 0)), argument = "upper"),
    list(code = quote(dp_cdf_counts()), argument = "counts"),
    list(code = quote(dp_cdf_counts(1:3, lower = 0, upper = 2)),
         argument = "epsilon"),
    list(code = quote(dp_grid(upper = 3)), argument = "lower")
  )
  for (case in cases) {
    expect_quorvanta_error(eval(case$code), "type", case$argument,
                           deparse(case$code))
  }
})

test_that("dp_grid() checks its arguments as dp_cdf() does", {
  base <- good_release[c("lower", "upper", "bin_width")]
  for (case in bad_parameters) {
    if (!all(names(case$args) %in% names(base))) next
    expect_quorvanta_error(call_with(dp_grid, base, case$args), case$kind,
                           case$argument, case_label(case$args))
  }
})

test_that("messages name the rule", {
  err <- expect_error(dp_cdf(1:3, -1, 0, 9), class = "quorvanta_error_value")
  expect_identical(conditionMessage(err),
                   "`epsilon` must be a single finite number above 0, not -1")
  err <- expect_error(dp_cdf(1:3, 1, 0, 9, bin_width = 1e-9),
                      class = "quorvanta_error_grid")
  expect_match(conditionMessage(err), "at most 1073741823 bins", fixed = TRUE)
  err <- expect_error(dp_cdf(1:3, 1, 0, 9, method = "S"),
                      class = "quorvanta_error_value")
  expect_match(conditionMessage(err), '"S"', fixed = TRUE)
})

test_that("epsilon is accepted exactly when its single-precision value is", {
  # Around the smallest float (2^-149, halfway 2^-150) and the largest.
  epsilons <- c(2^-150, 2^-150 * (1 + 2^-52), 2^-149, 1e-46, 1e-45,
                3.4028234663852886e38, 3.4028235677973362e38,
                3.4028235677973366e38, .Machine$double.xmax)
  for (epsilon in epsilons) {
    label <- format(epsilon, digits = 17)
    set.seed(5)
    low <- tryCatch(TreeCDF(epsilon, 10, 2, "H", 0, 9, 1, c(1, 5, 5, 9)),
                    error = function(e) e)
    set.seed(5)
    high <- tryCatch(dp_cdf(c(1, 5, 5, 9), epsilon, 0, 9, branching = 2,
                            noise = "seeded", estimator = "direct"),
                     error = function(e) e)
    if (inherits(low, "error")) {
      expect_s3_class(high, "quorvanta_error_value")
    } else {
      # The same release, read the same way; its variances are exact here,
      # where TreeCDF() squares epsilon in single precision.
      expect_s3_class(high, "dp_cdf")
      expect_identical(high$estimate, low[1:10], label = label)
    }
  }
  for (noise in c("seeded", "secure")) {
    expect_s3_class(dp_cdf(1, 2^-150 * (1 + 2^-52), 0, 0, noise = noise),
                    "dp_cdf")
    expect_s3_class(dp_cdf(1, 3.4028235677973362e38, 0, 0, noise = noise),
                    "dp_cdf")
  }
})

test_that("no combination of odd arguments reaches an error of the core", {
  values <- list(NA, NaN, -Inf, Inf, -1, 0, 1, 2, 3, 7, 1e3, -2^31, 2^31,
                 2^31 - 1, 0.5, 1e-50, 1e39, "x", NULL, list(), 1:2, TRUE)
  pool <- list(
    x = list(c(1, 5, 9), integer(0), c(TRUE, NA), "x", NULL, list(1),
             c(NaN, Inf, -Inf, 1e300)),
    method = c(as.list(c(method_names, "h", NA_character_)), values),
    noise = c(list("secure", "seeded", "Secure"), values),
    smooth = c(list(TRUE, FALSE), values)
  )
  pick <- function(name) {
    choices <- if (is.null(pool[[name]])) values else pool[[name]]
    choices[[sample(length(choices), 1)]]
  }
  scalar <- function(v) is.numeric(v) && length(v) == 1 && is.finite(v)
  # Valid grids of many bins take time and memory, "SUB" also in
  # branching^h: those are left out.
  large <- function(a) {
    if (!all(vapply(a[c("lower", "upper", "bin_width", "branching")],
                    scalar, TRUE))) {
      return(FALSE)
    }
    bins <- floor((a$upper - a$lower) / a$bin_width) + 1
    bins > 2000 || identical(a$method, "SUB") && a$branching > 1000
  }
  set.seed(20260101)
  outcomes <- character(0)
  for (k in 1:3000) {
    args <- good_release
    changed <- sample(names(good_release), sample(1:4, 1))
    for (name in changed) args[name] <- list(pick(name))
    if (large(args)) next
    result <- tryCatch(do.call(dp_cdf, args), error = function(e) e)
    outcomes[k] <- if (inherits(result, "quorvanta_error")) {
      "error"
    } else if (inherits(result, "error")) {
      conditionMessage(result)
    } else if (inherits(result, "dp_cdf") &&
               length(result$estimate) == length(result$x)) {
      "value"
    } else {
      "bad value"
    }
  }
  expect_setequal(unique(outcomes[!is.na(outcomes)]), c("error", "value"))
})

test_that("dp_cdf() reads TreeCDF()'s release under a seed", {
  # The same draws and, read the direct way, TreeCDF()'s estimates ("SUB"
  # with its straddling segment read over its real bins), with the exact
  # variances of the draws they sum.
  for (method in method_names) {
    for (bin_width in c(1, 2.5, 0.3)) {
      label <- paste(method, bin_width)
      upper <- 70
      bins <- floor((upper - 40) / bin_width) + 1
      state <- rng_state_after(
        got <- dp_cdf(odd_waiting, 0.7, 40, upper, bin_width, method, 3,
                      noise = "seeded", estimator = "direct"),
        seed = 11)
      want_state <- rng_state_after(
        reference <- TreeCDF(0.7, bins, 3, method, 40, upper, bin_width,
                             odd_waiting),
        seed = 11)
      want <- model_release(0.7, bins, 3, method, 40, upper, bin_width,
                            odd_waiting, seeded_uniforms(11))
      expect_identical(got$estimate, want$direct, label = label)
      if (method != "SUB") {
        expect_identical(got$estimate, reference[seq_len(bins)], label = label)
      }
      expect_equal(got$variance, want$direct_variance, tolerance = 1e-12,
                   label = label)
      expect_identical(state, want_state, label = label)
    }
  }
})

test_that("the consistent estimate is the dense fit of what was released", {
  for (method in method_names) {
    for (bin_width in c(1, 2.5)) {
      label <- paste(method, bin_width)
      upper <- 70
      bins <- floor((upper - 40) / bin_width) + 1
      set.seed(12)
      got <- dp_cdf(odd_waiting, 0.7, 40, upper, bin_width, method, 3,
                    noise = "seeded")
      want <- model_release(0.7, bins, 3, method, 40, upper, bin_width,
                            odd_waiting, seeded_uniforms(12))
      n <- length(odd_waiting)
      expect_equal(got$estimate, want$consistent$estimate / n,
                   tolerance = 1e-12, label = label)
      expect_equal(got$variance, want$consistent$variance / n^2,
                   tolerance = 1e-12, label = label)
      expect_identical(got$estimate[bins], 1)
      expect_identical(got$variance[bins], 0)
    }
  }
})

test_that("every method equals the slow model under a scripted stream", {
  uniforms <- c(0.1, 0, 0.93, 0.5, 0.37, 1, 0.61, 0.999, 0.002, 0.71)
  data <- c(3, 3, 7, 0, 9, 1, 1, 1, 4, 12, 12, 12, 12, 6, -4, NA, 30)
  for (method in method_names) {
    got <- with_uniforms(uniforms, dp_cdf(data, 2.5, 0, 12, method = method,
                                          branching = 3, noise = "seeded",
                                          estimator = "direct"))
    next_u <- scripted_uniforms(uniforms)
    want <- model_release(2.5, 13, 3, method, 0, 12, 1, data, next_u)
    expect_identical(got$value$estimate, want$direct, label = method)
    expect_equal(got$value$variance, want$direct_variance, tolerance = 1e-12,
                 label = method)
    expect_identical(got$taken, environment(next_u)$k, label = method)
  }
})

test_that("the result holds the release and its arguments", {
  set.seed(3)
  got <- dp_cdf(c(2L, 7L, 7L, 11L), 0.5, 2L, 11L, bin_width = 3,
                method = "SUB", branching = 4)
  expect_s3_class(got, "dp_cdf")
  expect_named(got, c("x", "estimate", "variance", "smoothed", "n", "epsilon",
                      "method", "branching", "lower", "upper", "bin_width",
                      "noise", "epsilon_spent", "estimator", "structure",
                      "call"))
  expect_identical(got$x, c(4, 7, 10, 11))
  expect_length(got$estimate, 4)
  expect_length(got$variance, 4)
  expect_identical(got$estimate[4], 1)
  expect_identical(got$variance[4], 0)
  expect_null(got$smoothed)
  expect_identical(got[c("n", "epsilon", "method", "branching", "lower",
                         "upper", "bin_width")],
                   list(n = 4, epsilon = 0.5, method = "SUB", branching = 4,
                        lower = 2, upper = 11, bin_width = 3))
  # Secure by default, spending at most the budget, by less than 2^-39.
  expect_identical(got$noise, "secure")
  expect_lte(got$epsilon_spent, 0.5)
  expect_gt(got$epsilon_spent, 0.5 * (1 - 2^-39))
  expect_identical(got$call, quote(dp_cdf(x = c(2L, 7L, 7L, 11L),
                                          epsilon = 0.5, lower = 2L,
                                          upper = 11L, bin_width = 3,
                                          method = "SUB", branching = 4)))
  # The default method is "H", the default estimator "consistent", and "S2"
  # keeps the branching it was given.
  expect_identical(dp_cdf(1, 1, 0, 3)$method, "H")
  expect_identical(dp_cdf(1, 1, 0, 3)$estimator, "consistent")
  expect_identical(dp_cdf(1, 1, 0, 3, method = "S2", branching = 5)$branching, 5)
})

test_that("smooth = TRUE adds the weighted monotone fit, a CDF", {
  for (method in method_names) {
    for (estimator in estimator_names) {
      label <- paste(method, estimator)
      set.seed(9)
      got <- dp_cdf(odd_waiting, 0.2, 40, 100, 2, method, smooth = TRUE,
                    noise = "seeded", estimator = estimator)
      set.seed(9)
      plain <- dp_cdf(odd_waiting, 0.2, 40, 100, 2, method,
                      noise = "seeded", estimator = estimator)
      expect_identical(got$estimate, plain$estimate, label = label)
      expect_equal(got$smoothed,
                   model_monotone_cdf(plain$estimate, plain$variance),
                   tolerance = 1e-14, label = label)
    }
  }
  # The fit of a noisy CDF can leave [0, 1] before the clamp.
  set.seed(1)
  noisy <- dp_cdf(rep(0, 5), 0.5, 0, 20, smooth = TRUE, noise = "seeded")
  expect_true(any(Smooth(noisy$estimate) > 1))
  expect_lte(max(noisy$smoothed), 1)
  expect_gte(min(noisy$smoothed), 0)
  expect_identical(noisy$smoothed[21], 1)
})

test_that("logical and integer data are read as numbers", {
  state <- rng_state_after(got <- dp_cdf(c(TRUE, FALSE, NA, TRUE), 1, 0, 3,
                                         noise = "seeded"))
  want_state <- rng_state_after(want <- dp_cdf(c(1, 0, NA, 1), 1, 0, 3,
                                               noise = "seeded"))
  got$call <- want$call <- NULL
  expect_identical(got, want)
  expect_identical(state, want_state)
  set.seed(1); got <- dp_cdf(matrix(1:6, 2), 1, 0, 7, noise = "seeded")
  set.seed(1); want <- dp_cdf(as.double(1:6), 1, 0, 7, noise = "seeded")
  expect_identical(got$estimate, want$estimate)
})

test_that("dp_grid() ends each bin where the core's binning does", {
  # Each integer of the grid once: with no noise, estimate k times n is the
  # number of values in bins up to k, that is grid[k] - lower + 1.
  for (lower in c(-7, 0, 13)) {
    for (bin_width in c(1, 2, 2.5, 0.1, 0.3, 1 / 3, 0.7, 7, 100)) {
      upper <- lower + 30
      grid <- dp_grid(lower, upper, bin_width)
      data <- lower:upper
      got <- with_uniforms(0.5, dp_cdf(data, 1, lower, upper, bin_width,
                                       noise = "seeded"))$value
      label <- paste(lower, bin_width)
      expect_equal(length(grid), floor(30 / bin_width) + 1, label = label)
      expect_identical(round(got$estimate * length(data)), grid - lower + 1,
                       label = label)
      expect_identical(got$x, grid, label = label)
    }
  }
})

test_that("dp_grid() follows the formula and the rounded binning", {
  expect_identical(dp_grid(0, 10, 2.5), c(2, 4, 7, 9, 10))
  expect_identical(dp_grid(40, 100), as.double(40:100))
  expect_identical(dp_grid(-3, 5, 4), c(0, 4, 5))
  expect_identical(dp_grid(5, 5, 0.5), 5)
  expect_identical(dp_grid(5, 6, 100), 6)
  # Bins without an integer repeat the edge before them.
  expect_identical(dp_grid(0, 2, 0.5), c(0, 0, 1, 1, 2))
  # 3 / 0.1 rounds to 30, so 3 is binned in bin 30 (from 0) and bin 29
  # holds no integer, although ceiling(30 * 0.1) - 1 is 3.
  grid <- dp_grid(0, 3, 0.1)
  expect_length(grid, 31)
  expect_identical(grid[30:31], c(2, 3))
  expect_identical(dp_grid(-2147483647, 0, 2147483647), c(-1, 0))
  expect_length(dp_grid(0, 2147483646, 2147483646 / 3), 4)
})
