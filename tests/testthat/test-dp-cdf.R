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
    high <- tryCatch(quietly(dp_cdf(c(1, 5, 5, 9), epsilon, 0, 9,
                                    branching = 2, noise = "seeded",
                                    estimator = "direct",
                                    neighbours = "replace")),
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
  # One bin under replace draws nothing; under add/remove its root is
  # drawn at 1 / epsilon, which secure noise takes up to 2^61.
  for (noise in c("seeded", "secure")) {
    expect_s3_class(dp_cdf(1, 2^-150 * (1 + 2^-52), 0, 0, noise = noise,
                           neighbours = "replace"), "dp_cdf")
    # It warns that it protects little.
    expect_s3_class(quietly(dp_cdf(1, 3.4028235677973362e38, 0, 0,
                                   noise = noise)), "dp_cdf")
  }
  expect_s3_class(quietly(dp_cdf(1, 2^-60, 0, 0)), "dp_cdf")
  expect_quorvanta_error(dp_cdf(1, 2^-62, 0, 0), "value", "epsilon",
                         "one noisy root")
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
    result <- tryCatch(quietly(do.call(dp_cdf, args)), error = function(e) e)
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

test_that("on integers and an integer grid dp_cdf() is its slow model, \"H\" TreeCDF()", {
  # Whole values inside and outside the grid, and missing ones, which both
  # count in the first bin (na_value is lower).
  data <- c(datasets::faithful$waiting, NA, NaN, Inf, -Inf, -5, 0, 39, 101,
            2^31 - 1, -2^31 + 1, 55L)
  grids <- list(c(40, 70, 1), c(40, 70, 3), c(-7, 100, 7), c(45, 45, 2))
  for (method in method_names) {
    for (grid in grids) {
      label <- paste(c(method, grid), collapse = " ")
      bins <- floor((grid[2] - grid[1]) / grid[3]) + 1
      state <- rng_state_after(
        got <- suppressWarnings(dp_cdf(data, 0.7, grid[1], grid[2], grid[3],
                                       method, 3, noise = "seeded",
                                       estimator = "direct",
                                       neighbours = "replace")),
        seed = 11)
      # Read the direct way, exact variances: "H" draws TreeCDF()'s noise
      # and returns its estimates; "S2" and "SUB" draw at their own scales.
      want_state <- rng_state_after(
        want <- model_release(0.7, bins, 3, method, grid[1], grid[2],
                              grid[3], data, seeded_uniforms(11)),
        seed = 11)
      expect_identical(got$estimate, want$direct, label = label)
      expect_equal(got$variance, want$direct_variance, tolerance = 1e-12,
                   label = label)
      expect_identical(state, want_state, label = label)
      if (method == "H") {
        reference_state <- rng_state_after(
          reference <- TreeCDF(0.7, bins, 3, method, grid[1], grid[2],
                               grid[3], data),
          seed = 11)
        expect_identical(got$estimate, reference[seq_len(bins)],
                         label = label)
        expect_identical(state, reference_state, label = label)
      }
    }
  }
})

test_that("real values are binned by the edges, missing ones as na_value", {
  data <- c(odd_waiting, 55.5, 69.99, 40 + 0.3 * 7)
  for (method in method_names) {
    for (case in list(list(width = 0.3, na = 40), list(width = 2.5, na = 55),
                      list(width = 1, na = 69.9))) {
      label <- paste(method, case$width, case$na)
      bins <- length(dp_grid(40, 70, case$width))
      counts <- model_real_histogram(data, 40, case$width, bins, case$na)
      state <- rng_state_after(
        got <- suppressWarnings(dp_cdf(data, 0.7, 40, 70, case$width, method,
                                       3, noise = "seeded",
                                       na_value = case$na,
                                       estimator = "direct",
                                       neighbours = "replace")),
        seed = 12)
      want_state <- rng_state_after(
        want <- .Call("CDF_Quorvanta_Release", counts,
                      list(epsilon = 0.7, bin_count = bins, branching = 3L,
                           method = method, scales = "product",
                           noise = "seeded", estimator = "direct"),
                      PACKAGE = "CDF.Quorvanta"),
        seed = 12)
      expect_identical(got[c("estimate", "variance", "n", "epsilon_spent")],
                       want[c("estimate", "variance", "n", "epsilon_spent")],
                       label = label)
      expect_identical(state, want_state, label = label)
    }
  }
})

test_that("every method equals the slow model under a scripted stream", {
  uniforms <- c(0.1, 0, 0.93, 0.5, 0.37, 1, 0.61, 0.999, 0.002, 0.71)
  data <- c(3, 3, 7, 0, 9, 1, 1, 1, 4, 12, 12, 12, 12, 6, -4, NA, 30)
  for (method in method_names) {
    got <- with_uniforms(uniforms, dp_cdf(data, 2.5, 0, 12, method = method,
                                          branching = 3, noise = "seeded",
                                          estimator = "direct",
                                          neighbours = "replace"))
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
  got <- quietly(dp_cdf(c(2L, 7L, 7L, 11L), 0.5, 2L, 11L, bin_width = 3,
                        method = "SUB", branching = 4,
                        neighbours = "replace"))
  expect_s3_class(got, "dp_cdf")
  expect_named(got, c("x", "breaks", "discrete", "estimate", "variance",
                      "smoothed", "n", "epsilon", "method", "branching",
                      "lower", "upper", "bin_width", "noise", "epsilon_spent",
                      "na_value", "scale", "estimator", "structure",
                      "neighbours", "call"))
  # Integers: each bin read at its last whole value, the last at upper.
  expect_identical(got$x, c(4, 7, 10, 11))
  expect_identical(got$breaks, c(2, 5, 8, 11, 11))
  expect_true(got$discrete)
  expect_identical(got$na_value, 2)
  expect_identical(got$scale$kind, "number")
  expect_length(got$estimate, 4)
  expect_length(got$variance, 4)
  expect_identical(got$estimate[4], 1)
  expect_identical(got$variance[4], 0)
  # Smoothed by default: the weighted monotone fit of the estimates.
  expect_identical(got$smoothed,
                   CDF.Quorvanta:::monotone_fit(got$estimate, got$variance))
  expect_identical(got[c("n", "epsilon", "method", "branching", "lower",
                         "upper", "bin_width")],
                   list(n = 4, epsilon = 0.5, method = "SUB", branching = 4,
                        lower = 2, upper = 11, bin_width = 3))
  # Secure by default, spending at most the budget, by less than 2^-39.
  expect_identical(got$noise, "secure")
  expect_lte(got$epsilon_spent, 0.5)
  expect_gt(got$epsilon_spent, 0.5 * (1 - 2^-39))
  expect_identical(got$neighbours, "replace")
  # The data argument, not a name, is not kept.
  expect_identical(got$call, quote(dp_cdf(x = `<data>`,
                                          epsilon = 0.5, lower = 2L,
                                          upper = 11L, bin_width = 3,
                                          method = "SUB", branching = 4,
                                          neighbours = "replace")))
  # The default method is "H", under add/remove neighbours; "S2" keeps the
  # branching it was given.
  expect_identical(quietly(dp_cdf(1, 1, 0, 3))$method, "H")
  expect_identical(quietly(dp_cdf(1, 1, 0, 3))$neighbours, "add_remove")
  expect_identical(quietly(dp_cdf(1, 1, 0, 3, method = "S2", branching = 5,
                                  neighbours = "replace"))$branching, 5)
  expect_identical(quietly(dp_cdf(1, 1, 0, 3))$estimator, "consistent")
})

test_that("smooth = TRUE, the default, adds the weighted monotone fit, a CDF", {
  for (method in method_names) {
    for (estimator in estimator_names) {
      label <- paste(method, estimator)
      set.seed(9)
      got <- quietly(dp_cdf(odd_waiting, 0.2, 40, 100, 2, method,
                            smooth = TRUE, noise = "seeded",
                            estimator = estimator, neighbours = "replace"))
      set.seed(9)
      plain <- quietly(dp_cdf(odd_waiting, 0.2, 40, 100, 2, method,
                              smooth = FALSE, noise = "seeded",
                              estimator = estimator, neighbours = "replace"))
      set.seed(9)
      by_default <- quietly(dp_cdf(odd_waiting, 0.2, 40, 100, 2, method,
                                   noise = "seeded", estimator = estimator,
                                   neighbours = "replace"))
      # Smoothing is post-processing: the same draws and estimates.
      expect_identical(got$estimate, plain$estimate, label = label)
      expect_identical(got$variance, plain$variance, label = label)
      expect_null(plain$smoothed, label = label)
      expect_identical(by_default[names(by_default) != "call"],
                       got[names(got) != "call"], label = label)
      expect_equal(got$smoothed,
                   model_monotone_cdf(plain$estimate, plain$variance),
                   tolerance = 1e-14, label = label)
    }
  }
  # The fit of a noisy CDF can leave [0, 1] before the clamp.
  set.seed(1)
  noisy <- quietly(dp_cdf(rep(0, 5), 0.5, 0, 20, smooth = TRUE,
                          noise = "seeded", neighbours = "replace"))
  expect_true(any(Smooth(noisy$estimate) > 1))
  expect_lte(max(noisy$smoothed), 1)
  expect_gte(min(noisy$smoothed), 0)
  expect_identical(noisy$smoothed[21], 1)
})

test_that("logical and integer data are read as numbers", {
  state <- rng_state_after(
    got <- quietly(dp_cdf(c(TRUE, FALSE, NA, TRUE), 1, 0, 3,
                          noise = "seeded")))
  # Logicals are whole numbers by their type; doubles say so by `discrete`.
  want_state <- rng_state_after(
    want <- quietly(dp_cdf(c(1, 0, NA, 1), 1, 0, 3, noise = "seeded",
                           discrete = TRUE)))
  got$call <- want$call <- NULL
  expect_identical(got, want)
  expect_identical(state, want_state)
  set.seed(1); got <- quietly(dp_cdf(matrix(1:6, 2), 1, 0, 7,
                                     noise = "seeded"))
  set.seed(1); want <- quietly(dp_cdf(as.double(1:6), 1, 0, 7,
                                      noise = "seeded"))
  expect_identical(got$estimate, want$estimate)
})

test_that("dp_grid() starts each bin where the binning does", {
  # Each edge once: with no noise, estimate k times n is the number of
  # values in bins up to k, that is k.
  for (lower in c(-7, 0, 13)) {
    for (bin_width in c(1, 2, 2.5, 0.1, 0.3, 1 / 3, 0.7, 7, 100)) {
      upper <- lower + 30
      grid <- dp_grid(lower, upper, bin_width)
      got <- suppressWarnings(with_uniforms(
        0.5, dp_cdf(grid, 1, lower, upper, bin_width,
                    noise = "seeded"))$value)
      label <- paste(lower, bin_width)
      expect_identical(grid, model_edges(lower, bin_width, length(grid)),
                       label = label)
      expect_lte(grid[length(grid)], upper, label = label)
      expect_gt(model_edge_at(length(grid), lower, bin_width), upper,
                label = label)
      expect_identical(round(got$estimate * length(grid)),
                       as.double(seq_along(grid)), label = label)
      # Real values: each bin read at its end, the last at upper.
      expect_identical(got$x, c(grid[-1], upper), label = label)
      expect_identical(got$breaks, c(grid, upper), label = label)
    }
  }
})

test_that("dp_grid() lists the edges of the grid up to upper", {
  expect_identical(dp_grid(0, 10, 2.5), c(0, 2.5, 5, 7.5, 10))
  expect_identical(dp_grid(40, 100), as.double(40:100))
  expect_identical(dp_grid(-3, 5, 4), c(-3, 1, 5))
  expect_identical(dp_grid(5, 5, 0.5), 5)
  expect_identical(dp_grid(5, 6, 100), 5)
  expect_identical(dp_grid(-0.5, 0.5, 0.25), c(-0.5, -0.25, 0, 0.25, 0.5))
  # Decimal grids: 3 starts the last of 31 bins of 0.1, and the 36th edge
  # of 0.01 is the double 0.35 (35 * 0.01 is the one above it).
  grid <- dp_grid(0, 3, 0.1)
  expect_length(grid, 31)
  expect_identical(grid[31], 3)
  expect_identical(grid[c(4, 8)], c(0.3, 0.7))
  expect_identical(dp_grid(0, 1, 0.01)[36], 0.35)
  expect_identical(dp_grid(-7.3, 0, 0.7)[c(2, 11)], c(-6.6, -0.3))
  expect_identical(dp_grid(-2147483647, 0, 2147483647), c(-2147483647, 0))
  expect_identical(dp_grid(as.Date("2024-01-01"), as.Date("2024-01-31"),
                           "2 weeks"),
                   as.Date(c("2024-01-01", "2024-01-15", "2024-01-29")))
})

test_that("no condition depends on whether the data hold missing values", {
  # Same n, same parameters: with and without missing values, with them
  # everywhere, the conditions raised are the same, message for message.
  # (Under add/remove, n is noisy and the warnings read it as released.)
  conditions_of <- function(x, ...) {
    seen <- character(0)
    value <- withCallingHandlers(
      tryCatch(dp_cdf(x, ..., neighbours = "replace"), error = function(e) {
        seen <<- c(seen, paste(class(e)[1], conditionMessage(e)))
        NULL
      }),
      condition = function(c) {
        seen <<- c(seen, paste(class(c)[1], conditionMessage(c)))
        if (inherits(c, "warning")) invokeRestart("muffleWarning")
      })
    seen
  }
  clean <- c(3.5, 7, 1.25, 9, 9, 0)
  dirty <- list(c(3.5, NA, 1.25, 9, NaN, 0), rep(NA_real_, 6),
                c(Inf, -Inf, 1.25, 9, 9, NA))
  cases <- list(list(epsilon = 1, lower = 0, upper = 9),
                list(epsilon = 0.01, lower = 0, upper = 9, bin_width = 0.5),
                list(epsilon = 5, lower = 0, upper = 9, bin_width = 3),
                list(epsilon = 1, lower = 0, upper = 9, na_value = 20))
  for (case in cases) {
    want <- do.call(conditions_of, c(list(clean), case))
    for (x in dirty) {
      expect_identical(do.call(conditions_of, c(list(x), case)), want,
                       label = paste(deparse(x), collapse = ""))
    }
  }
})

test_that("missing values count as na_value, lower by default", {
  x <- c(0.2, NA, 0.7, NaN, Inf)
  for (na_value in list(NULL, 0.5, 0.95)) {
    filled <- ifelse(is.finite(x), x,
                     if (is.null(na_value)) 0 else na_value)
    args <- list(epsilon = 1, lower = 0, upper = 1, bin_width = 0.1,
                 noise = "seeded")
    if (!is.null(na_value)) args$na_value <- na_value
    set.seed(8); got <- quietly(do.call(dp_cdf, c(list(x), args)))
    set.seed(8); want <- quietly(do.call(dp_cdf, c(list(filled), args)))
    expect_identical(got$estimate, want$estimate)
    expect_identical(got$na_value, if (is.null(na_value)) 0 else na_value)
  }
  expect_output(print(quietly(dp_cdf(x, 1, 0, 1, 0.1, na_value = 0.5))),
                "missing and non-finite values count as 0.5")
  # dp_cdf_counts() records it.
  got <- quietly(dp_cdf_counts(c(1, 2), 1, 0, 1, na_value = 1))
  expect_identical(got$na_value, 1)
})

test_that("dates, date-times and durations keep their class", {
  day <- as.Date("2024-01-01")
  days <- day + c(0, 3, 3, 10, 20, 27, 27, 27, NA, 40)
  start <- as.POSIXct("2024-03-30 22:00", tz = "Europe/Paris")
  times <- start + c(0, 600, 3600, 7200, 7201, 3 * 3600, NA)
  waits <- as.difftime(c(5, 12, 30, 45, 61, 200), units = "mins")
  cases <- list(
    list(x = days, lower = day, upper = day + 30, width = "1 week",
         na = day + 14, step = 7),
    list(x = days, lower = day, upper = day + 30, width = 2, na = day,
         step = 2),
    list(x = times, lower = start, upper = start + 4 * 3600, width = "1 hour",
         na = start, step = 3600),
    list(x = waits, lower = as.difftime(0, units = "mins"),
         upper = as.difftime(2, units = "hours"), width = "15 mins",
         na = as.difftime(0, units = "mins"), step = 15)
  )
  for (case in cases) {
    label <- paste(class(case$x)[1], format(case$width))
    set.seed(4)
    got <- quietly(dp_cdf(case$x, 1, case$lower, case$upper, case$width,
                          smooth = TRUE, noise = "seeded",
                          na_value = case$na))
    numbers <- function(v) as.double(unclass(v))
    scale <- if (inherits(case$x, "difftime")) "mins" else NULL
    to_number <- function(v) {
      if (is.null(scale)) numbers(v) else as.double(v, units = scale)
    }
    bins <- length(got$x)
    counts <- model_real_histogram(to_number(case$x), to_number(case$lower),
                                   case$step, bins, to_number(case$na))
    set.seed(4)
    want <- quietly(dp_cdf_counts(counts, 1, case$lower, case$upper,
                                  case$width, smooth = TRUE,
                                  noise = "seeded", na_value = case$na))
    expect_identical(got$estimate, want$estimate, label = label)
    expect_identical(class(got$x), class(case$lower), label = label)
    expect_identical(attr(got$x, "tzone"), attr(case$lower, "tzone"),
                     label = label)
    # Dates are whole days, read at the last day of each bin; the others at
    # each bin's end.
    breaks <- dp_grid(case$lower, case$upper, case$width)
    breaks[bins + 1] <- case$upper
    ends <- breaks[-1]
    if (inherits(case$x, "Date")) ends[-bins] <- ends[-bins] - 1
    expect_identical(got$x, ends, label = label)
    expect_identical(got$breaks, breaks, label = label)
    expect_identical(class(got$lower), class(case$lower), label = label)
    expect_identical(class(got$na_value), class(case$lower), label = label)
    expect_identical(class(quantile(got)), class(case$lower), label = label)
    expect_identical(class(median(got, type = 4)), class(case$lower),
                     label = label)
    expect_identical(class(as.data.frame(got)$x), class(case$lower),
                     label = label)
    expect_identical(rownames(confint(got)), format(got$x), label = label)
    # Of bins that share a reading point, the last.
    last <- vapply(seq_len(bins), function(i) max(which(got$x == got$x[i])),
                   0L)
    expect_identical(as.function(got)(got$x), got$smoothed[last],
                     label = label)
  }
  # Dates with numbers, or the other way round.
  expect_quorvanta_error(dp_cdf(days, 1, 0, 30), "type", "x", "dates")
  expect_quorvanta_error(dp_cdf(1:3, 1, day, day + 3), "type", "x", "numbers")
  expect_quorvanta_error(dp_cdf(times, 1, day, day + 3), "type", "x", "times")
  expect_quorvanta_error(dp_cdf(days, 1, day, day + 3, na_value = 1), "type",
                         "na_value", "na_value")
})

test_that("a release keeps no data, however it was called", {
  set.seed(70)
  income <- stats::runif(1e6, 0, 3e5)
  region <- sample(c("north", "south"), 1e6, replace = TRUE)
  size <- function(x) length(serialize(x, NULL))
  holds <- function(x, values) {
    length(grepRaw(writeBin(values, raw(), endian = "big"),
                   serialize(x, NULL))) > 0
  }
  by_name <- dp_cdf(income, 1, 0, 3e5, 1000)
  through <- do.call(dp_cdf, list(income, 1, 0, 3e5, 1000))
  expect_identical(by_name$call$x, quote(income))
  expect_identical(through$call, quote(dp_cdf(x = `<data>`, epsilon = 1,
                                              lower = 0, upper = 3e5,
                                              bin_width = 1000)))
  expect_lte(size(through), size(by_name) + 100)
  expect_lt(size(through), 50000)
  expect_true(holds(income, income[1:2]))
  expect_false(holds(through, income[1:2]))
  # Groups, their keys and counts through do.call() too.
  grouped <- do.call(dp_cdf, list(income, 1, 0, 3e5, 1000, by = region,
                                  groups = c("north", "south")))
  expect_identical(grouped$call$by, as.name("<data>"))
  expect_identical(grouped[["south"]]$call, grouped$call)
  expect_lt(size(grouped), 100000)
  expect_false(holds(grouped, income[1:2]))
  counts <- tabulate(floor(income / 1000) + 1, 301)
  from_counts <- do.call(dp_cdf_counts, list(counts, 1, 0, 3e5, 1000))
  expect_identical(from_counts$call$counts, as.name("<data>"))
  # What is kept is public parameters and released values.
  expect_setequal(names(by_name), c(
    "x", "breaks", "discrete", "estimate", "variance", "smoothed", "n",
    "epsilon", "method",
    "branching", "lower", "upper", "bin_width", "noise", "epsilon_spent",
    "na_value", "scale", "estimator", "structure", "neighbours", "call"))
})

test_that("a data frame or tibble releases its named column", {
  frame <- data.frame(w = datasets::faithful$waiting,
                      kind = ifelse(datasets::faithful$eruptions < 3, "short",
                                    "long"),
                      when = as.Date("2024-01-01") + seq_along(
                        datasets::faithful$waiting))
  frames <- list(frame)
  if (requireNamespace("tibble", quietly = TRUE)) {
    frames[[2]] <- tibble::as_tibble(frame)
  }
  for (x in frames) {
    label <- class(x)[1]
    set.seed(71)
    got <- dp_cdf(x, 1, 40, 100, column = "w", noise = "seeded")
    set.seed(71)
    want <- dp_cdf(frame$w, 1, 40, 100, noise = "seeded")
    got$call <- want$call <- NULL
    expect_identical(got, want, label = label)
    set.seed(72)
    grouped <- dp_cdf(x, 1, 40, 100, column = "w", by = "kind",
                      groups = c("short", "long"), noise = "seeded")
    set.seed(72)
    by_vector <- dp_cdf(frame$w, 1, 40, 100, by = frame$kind,
                        groups = c("short", "long"), noise = "seeded")
    expect_identical(without_call(grouped[["long"]]),
                     without_call(by_vector[["long"]]),
                     label = label)
    expect_identical(grouped$by, "kind")
  }
  cases <- list(
    list(args = list(), kind = "type", argument = "column"),
    list(args = list(column = "v"), kind = "value", argument = "column"),
    list(args = list(column = c("w", "kind")), kind = "type",
         argument = "column"),
    list(args = list(column = "kind"), kind = "type", argument = "column"),
    list(args = list(column = "w", by = frame$kind, groups = "short"),
         kind = "type", argument = "by"),
    list(args = list(column = "w", by = "v", groups = "short"),
         kind = "value", argument = "by"),
    list(args = list(column = "when"), kind = "type", argument = "x")
  )
  for (case in cases) {
    expect_quorvanta_error(do.call(dp_cdf, c(list(frame, 1, 40, 100),
                                             case$args)),
                           case$kind, case$argument, case_label(case$args))
  }
  err <- expect_error(dp_cdf(frame, 1, 40, 100),
                      class = "quorvanta_error_type")
  expect_match(conditionMessage(err), 'column = "w"', fixed = TRUE)
})

test_that("a frame grouped with group_by() is released by its groups or refused", {
  skip_if_not_installed("dplyr")
  frame <- data.frame(w = datasets::faithful$waiting,
                      kind = ifelse(datasets::faithful$eruptions < 3, "short",
                                    "long"),
                      odd = seq_along(datasets::faithful$waiting) %% 2)
  grouped <- dplyr::group_by(frame, kind)
  set.seed(73)
  got <- dp_cdf(grouped, 1, 40, 100, column = "w", groups = c("long", "short"),
                noise = "seeded")
  set.seed(73)
  want <- dp_cdf(frame, 1, 40, 100, column = "w", by = "kind",
                 groups = c("long", "short"), noise = "seeded")
  expect_s3_class(got, "dp_cdf_groups")
  for (key in c("long", "short")) {
    expect_identical(without_call(got[[key]]), without_call(want[[key]]),
                     label = key)
  }
  # Never pooled: without keys, with another key, or by two columns.
  expect_quorvanta_error(dp_cdf(grouped, 1, 40, 100, column = "w"), "type",
                         "groups", "no groups")
  expect_quorvanta_error(dp_cdf(grouped, 1, 40, 100, column = "w", by = "odd",
                                groups = 0:1), "value", "by", "another by")
  expect_quorvanta_error(dp_cdf(dplyr::group_by(frame, kind, odd), 1, 40, 100,
                                column = "w", groups = "long"),
                         "unsupported", "x", "two columns")
  expect_quorvanta_error(dp_cdf(grouped, 1, 40, 100, column = "w",
                                groups = "long", neighbours = "replace"),
                         "value", "neighbours", "replace")
})
