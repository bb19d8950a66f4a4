# Where a release is read: each estimate is the CDF at its bin's end, read at
# the bin's end for real values and at its last whole value for discrete
# data, upper for the last bin.

clamp_band <- grid_fn("clamp_band")
band_quantiles <- grid_fn("band_quantiles")

# Exact ECDF of the data as the release sees them: missing values at lower,
# everything clamped to the bounds.
clamped <- function(x, lower, upper) pmin(pmax(x, lower), upper)

# Every element within `bound` of its expected value.
expect_within <- function(actual, expected, bound, label = NULL) {
  expect_lte(max(abs(actual - expected)), bound, label = label)
}

test_that("each bin is read at its end, or at its last whole value", {
  day <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-06-01 12:00", tz = "UTC")
  mins <- function(v) as.difftime(v, units = "mins")
  cases <- list(
    # Real values: the bins' ends, then upper.
    list(x = c(0.5, 4), lower = 0, upper = 10, width = 3, x_at = c(3, 6, 9, 10),
         discrete = FALSE),
    # upper an edge: its bin holds what is clamped to it, read there too.
    list(x = c(0.5, 4), lower = 0, upper = 9, width = 3, x_at = c(3, 6, 9, 9),
         discrete = FALSE),
    # Integers: the last whole value of each bin.
    list(x = c(1L, 4L), lower = 0, upper = 10, width = 3, x_at = c(2, 5, 8, 10),
         discrete = TRUE),
    list(x = c(1L, 4L), lower = 0, upper = 9, width = 3, x_at = c(2, 5, 8, 9),
         discrete = TRUE),
    list(x = c(TRUE, FALSE), lower = 0, upper = 1, width = 1, x_at = c(0, 1),
         discrete = TRUE),
    # Integers on a grid of fractions are read as real values.
    list(x = 1:2, lower = 0, upper = 1, width = 0.25,
         x_at = c(0.25, 0.5, 0.75, 1, 1), discrete = FALSE),
    # Whole doubles say so by `discrete`.
    list(x = c(1, 4), lower = 0, upper = 10, width = 3, x_at = c(2, 5, 8, 10),
         discrete = TRUE, args = list(discrete = TRUE)),
    list(x = 1:2, lower = 0, upper = 10, width = 3, x_at = c(3, 6, 9, 10),
         discrete = FALSE, args = list(discrete = FALSE)),
    list(x = 5L, lower = 5, upper = 5, width = 1, x_at = 5, discrete = TRUE),
    # Dates are whole days; six-hour bins are not.
    list(x = day + 3, lower = day, upper = day + 10, width = "1 week",
         x_at = day + c(6, 10), discrete = TRUE),
    list(x = day + 3, lower = day, upper = day + 1, width = "6 hours",
         x_at = day + c(0.25, 0.5, 0.75, 1, 1), discrete = FALSE),
    # Date-times and durations in whole seconds or units, when told.
    list(x = noon, lower = noon, upper = noon + 7200, width = "1 hour",
         x_at = noon + c(3600, 7200, 7200), discrete = FALSE),
    list(x = noon, lower = noon, upper = noon + 7200, width = "1 hour",
         x_at = noon + c(3599, 7199, 7200), discrete = TRUE,
         args = list(discrete = TRUE)),
    list(x = mins(7), lower = mins(0), upper = mins(30), width = "15 mins",
         x_at = mins(c(14, 29, 30)), discrete = TRUE,
         args = list(discrete = TRUE)),
    list(x = as.difftime(7L, units = "mins"), lower = mins(0),
         upper = mins(30), width = 15, x_at = mins(c(14, 29, 30)),
         discrete = TRUE),
    # Integer minutes on a grid in hours are not whole hours.
    list(x = as.difftime(7L, units = "mins"),
         lower = as.difftime(0, units = "hours"),
         upper = as.difftime(1, units = "hours"), width = 0.5,
         x_at = as.difftime(c(0.5, 1, 1), units = "hours"), discrete = FALSE)
  )
  for (case in cases) {
    label <- paste(class(case$x)[1], format(case$lower), format(case$width),
                   case$discrete)
    got <- quietly(do.call(dp_cdf, c(list(case$x, 1, case$lower, case$upper,
                                          case$width), case$args)))
    expect_identical(got$x, case$x_at, label = label)
    expect_identical(got$discrete, case$discrete, label = label)
    breaks <- dp_grid(case$lower, case$upper, case$width)
    breaks[length(breaks) + 1] <- case$upper
    expect_identical(got$breaks, breaks, label = label)
  }
  # Counts: dates by the day are whole, numbers only when told.
  expect_identical(quietly(dp_cdf_counts(c(1, 1), 1, day, day + 1))$x,
                   day + c(0, 1))
  expect_identical(quietly(dp_cdf_counts(c(1, 1), 1, 0, 1))$x, c(1, 1))
  expect_identical(quietly(dp_cdf_counts(c(1, 1), 1, 0, 1,
                                         discrete = TRUE))$x, c(0, 1))
  # dp_grid() stays the bin starts.
  expect_identical(dp_grid(0, 10, 3), c(0, 3, 6, 9))
})

test_that("the type decides discrete, never the values", {
  # Whole and fractional doubles, with and without missing values, read
  # alike; and so do integers.
  for (x in list(c(1, 2, 3), c(1.5, 2.25, NA), c(NaN, Inf, 3))) {
    expect_false(quietly(dp_cdf(x, 1, 0, 9))$discrete)
  }
  for (x in list(c(1L, 2L), c(NA, 3L))) {
    expect_true(quietly(dp_cdf(x, 1, 0, 9))$discrete)
  }
})

test_that("bad values of discrete raise classed errors naming it", {
  base <- list(x = 1:3, epsilon = 1, lower = 0, upper = 9, noise = "seeded")
  cases <- list(
    list(args = list(discrete = "yes"), kind = "type"),
    list(args = list(discrete = c(TRUE, FALSE)), kind = "type"),
    list(args = list(discrete = 1), kind = "type"),
    list(args = list(discrete = NA), kind = "value"),
    # Breaks that are not whole numbers of the unit.
    list(args = list(discrete = TRUE, bin_width = 0.5), kind = "value"),
    list(args = list(discrete = TRUE, upper = 9.5), kind = "value"),
    list(args = list(discrete = TRUE, lower = 0.5), kind = "value"),
    # Whole, but beyond 2^53, where a unit is below the doubles' spacing.
    list(args = list(discrete = TRUE, lower = 2^53, upper = 2^53 + 8,
                     bin_width = 2), kind = "value"),
    list(args = list(discrete = TRUE, x = as.Date("2024-01-01"),
                     lower = as.Date("2024-01-01"),
                     upper = as.Date("2024-01-03"), bin_width = "12 hours"),
         kind = "value")
  )
  for (case in cases) {
    expect_quorvanta_error(call_with(dp_cdf, base, case$args), case$kind,
                           "discrete", case_label(case$args))
  }
  expect_quorvanta_error(dp_cdf_counts(c(1, 2), 1, 0, 0.5, 0.5,
                                       discrete = TRUE),
                         "value", "discrete", "counts")
  # Named in the message: the first break that is not whole.
  expect_error(dp_cdf(1:3, 1, 0, 9.5, discrete = TRUE), "9.5 is not",
               class = "quorvanta_error_value")
})

test_that("every method reads the exact ECDF at the bins' ends", {
  # Real values, some past the bounds, on a grid whose width no double
  # holds; with negligible noise each reading is within a tenth of a value.
  set.seed(31)
  x <- c(stats::rlnorm(3000, 4.5, 0.8), -5, 1e4, NA)
  n <- length(x)
  truth <- stats::ecdf(clamped(ifelse(is.na(x), 10, x), 10, 400))
  probs <- c(0.1, 0.33, 0.5, 0.77, 0.9)
  for (method in method_names) {
    set.seed(5)
    got <- quietly(dp_cdf(x, 1e6, 10, 400, 7.3, method, noise = "seeded"))
    at <- got$x
    starts <- got$breaks[seq_along(at)]
    expect_false(got$discrete, label = method)
    expect_within(got$estimate, truth(at), 0.1 / n, label = method)
    expect_within(as.function(got)(at), truth(at), 0.1 / n, label = method)
    # Inside a bin, the CDF of the bin's start, as a step function.
    inside <- (starts[-1] + at[-1]) / 2
    expect_within(as.function(got)(inside), truth(starts[-1]), 0.1 / n,
                  label = method)
    # Type 1: the first reading point where the exact ECDF reaches p; type
    # 4: linear from each bin's start to its end.
    first <- vapply(probs, function(p) which(truth(at) >= p)[1], 0L)
    expect_identical(unname(quantile(got, probs)), at[first], label = method)
    before <- c(0, truth(at))[first]
    model <- starts[first] + (probs - before) / (truth(at)[first] - before) *
      (at[first] - starts[first])
    expect_equal(unname(quantile(got, probs, type = 4)), model,
                 tolerance = 1e-3, label = method)
    expect_identical(median(got), unname(quantile(got, 0.5)), label = method)
    expect_identical(summary(got, level = NULL)$quantiles,
                     quantile(got, c(0.1, 0.25, 0.5, 0.75, 0.9)),
                     label = method)
  }
})

test_that("integer data on a unit grid, and days, read each value's CDF", {
  set.seed(32)
  age <- sample(18:100, 2000, replace = TRUE, prob = 101 - (18:100))
  day <- as.Date("2024-01-01")
  days <- day + sample(0:59, 2000, replace = TRUE)
  cases <- list(list(x = age, lower = 18, upper = 100),
                list(x = days, lower = day, upper = day + 59))
  for (case in cases) {
    for (method in method_names) {
      label <- paste(class(case$x)[1], method)
      set.seed(6)
      got <- quietly(dp_cdf(case$x, 1e6, case$lower, case$upper,
                            method = method, noise = "seeded"))
      # As before: the grid's values, F(v) = P(X <= v) at each.
      expect_identical(got$x, dp_grid(case$lower, case$upper), label = label)
      exact <- vapply(seq_along(got$x),
                      function(i) mean(case$x <= got$x[i]), 0)
      expect_within(as.function(got)(got$x), exact, 0.1 / 2000,
                    label = label)
      expect_within(as.function(got)(got$x + 0.5), exact, 0.1 / 2000,
                    label = label)
    }
  }
})

test_that("confint(parm =) takes values of the grid", {
  set.seed(33)
  age <- sample(18:100, 5000, replace = TRUE)
  set.seed(7)
  whole <- quietly(dp_cdf(age, 1e4, 18, 100, noise = "seeded"))
  got <- confint(whole, parm = 65)
  expect_identical(rownames(got), "65")
  expect_identical(got, confint(whole)[48, , drop = FALSE])
  expect_within(mean(got), mean(age <= 65), 1e-4)
  expect_identical(confint(whole, parm = c("65", "6.5e1", "100")),
                   confint(whole)[c(48, 48, 83), ])
  # Ages held as doubles read at each bin's end: 65 ends [64, 65).
  set.seed(7)
  real <- quietly(dp_cdf(as.double(age), 1e4, 18, 100, noise = "seeded"))
  got <- confint(real, parm = 65)
  expect_identical(got, confint(real)[47, , drop = FALSE])
  expect_within(mean(got), mean(age < 65), 1e-4)
  # Printed in any notation.
  income <- quietly(dp_cdf(c(5e4, 2e5), 1, 0, 3e5, 5e4))
  for (parm in list("1e+05", "100000", 1e5)) {
    expect_identical(confint(income, parm = parm),
                     confint(income)[2, , drop = FALSE])
  }
  expect_identical(rownames(confint(income, parm = 1e5)), "100000")
  # Reading points as their row names print them, in 15 digits.
  thirds <- quietly(dp_cdf(0.5, 1, 0, 1, 1 / 3))
  expect_identical(rownames(confint(thirds))[1], "0.333333333333333")
  for (parm in list("0.333333333333333", 0.333333333333333, 1 / 3)) {
    expect_identical(confint(thirds, parm = parm),
                     confint(thirds)[1, , drop = FALSE])
  }
  # Dates, date-times and durations as values or strings.
  day <- as.Date("2024-01-01")
  weekly <- quietly(dp_cdf(day + 3, 1, day, day + 27, "1 week"))
  expect_identical(confint(weekly, parm = day + 13),
                   confint(weekly)[2, , drop = FALSE])
  expect_identical(confint(weekly, parm = "2024-01-14"),
                   confint(weekly, parm = day + 13))
  noon <- as.POSIXct("2024-06-01 12:00", tz = "UTC")
  hourly <- quietly(dp_cdf(noon, 1, noon, noon + 7200, "1 hour"))
  expect_identical(confint(hourly, parm = "2024-06-01 13:00"),
                   confint(hourly)[1, , drop = FALSE])
  expect_identical(confint(hourly, parm = as.POSIXct("2024-06-01 15:00",
                                                     tz = "Europe/Paris")),
                   confint(hourly)[1, , drop = FALSE])
  waits <- quietly(dp_cdf(as.difftime(5, units = "mins"), 1,
                          as.difftime(0, units = "mins"),
                          as.difftime(1, units = "hours"), 15))
  expect_identical(confint(waits, parm = as.difftime(0.5, units = "hours")),
                   confint(waits)[2, , drop = FALSE])
  expect_identical(confint(waits, parm = "30"), confint(waits)[2, , drop = FALSE])
  # Anything else names parm and the nearest reading point.
  bad <- list(
    list(object = whole, parm = 65.5, kind = "value",
         message = "65.5 is not one; the nearest is 65"),
    list(object = whole, parm = "sixty", kind = "value",
         message = '"sixty" is not one$'),
    list(object = whole, parm = 101, kind = "value", message = "from 18 to 100"),
    list(object = weekly, parm = day, kind = "value",
         message = "the nearest is 2024-01-07"),
    list(object = weekly, parm = "2024-13-01", kind = "value",
         message = "is not one"),
    list(object = weekly, parm = 2, kind = "type", message = "not bin"),
    list(object = whole, parm = day, kind = "type", message = "each a number"),
    list(object = whole, parm = TRUE, kind = "type", message = "each a number")
  )
  for (case in bad) {
    err <- expect_error(confint(case$object, parm = case$parm),
                        case$message,
                        class = paste0("quorvanta_error_", case$kind))
    expect_identical(err$argument, "parm")
  }
})

test_that("intervals are clamped without claiming certainty", {
  # (estimate, half-width) -> interval.
  cases <- list(
    list(estimate = 0.5, half = 0.1, want = c(0.4, 0.6)),
    list(estimate = 0.01, half = 0.05, want = c(0, 0.06)),
    list(estimate = 0.99, half = 0.05, want = c(0.94, 1)),
    # Past a bound: as wide as the half-width, against the bound.
    list(estimate = 1.0026, half = 0.0024, want = c(0.9976, 1)),
    list(estimate = -0.03, half = 0.02, want = c(0, 0.02)),
    list(estimate = 1, half = 0.2, want = c(0.8, 1)),
    list(estimate = 3, half = 0.5, want = c(0.5, 1)),
    list(estimate = 0.5, half = 2, want = c(0, 1)),
    # Known exactly.
    list(estimate = 1, half = 0, want = c(1, 1))
  )
  for (case in cases) {
    got <- clamp_band(case$estimate - case$half, case$estimate + case$half)
    expect_equal(c(got$lower, got$upper), case$want, tolerance = 1e-12,
                 label = paste(case$estimate, case$half))
  }
})

test_that("a sparse heavy tail gets no interval of no width", {
  # 2e4 Pareto values over 4096 bins, many past upper: most of the CDF is
  # just below 1, where noise takes estimates above it.
  set.seed(34)
  x <- (1 - stats::runif(2e4))^(-1 / 1.1)
  set.seed(8)
  released <- quietly(dp_cdf(x, 1, 0, 4095, method = "H", smooth = FALSE,
                             noise = "seeded", neighbours = "replace"))
  truth <- stats::ecdf(clamped(x, 0, 4095))(released$x)
  bins <- length(truth)
  expect_gt(sum(released$estimate > 1), 1000)
  for (type in c("pointwise", "simultaneous")) {
    got <- confint(released, type = type)
    z <- if (type == "pointwise") stats::qnorm(0.975) else {
      grid_fn("simultaneous_critical")(released, 0.95, NULL)
    }
    half <- z * sqrt(released$variance)
    width <- got[, 2] - got[, 1]
    # Never narrower than the half-width (or 1); only the last bin exact.
    expect_true(all(width[-bins] >= pmin(half[-bins], 1) * (1 - 1e-9)),
                label = type)
    expect_identical(unname(got[bins, ]), c(1, 1), label = type)
    # Everything of the raw interval in [0, 1] is kept: coverage never
    # falls, and here the truth is covered as often as before, or more.
    raw <- cbind(released$estimate - half, released$estimate + half)
    inside <- pmax(raw[, 1], 0) <= pmin(raw[, 2], 1)
    expect_true(all(got[inside, 1] <= pmax(raw[inside, 1], 0) + 1e-15 &
                      got[inside, 2] >= pmin(raw[inside, 2], 1) - 1e-15),
                label = type)
    covered <- got[, 1] <= truth & truth <= got[, 2]
    expect_gte(sum(covered), sum(raw[, 1] <= truth & truth <= raw[, 2]))
  }
})

test_that("quantile intervals invert the band, made monotone", {
  # Three bins from 0, 10, 20 read at 10, 20 and upper = 25; the band dips
  # at the second bin on both sides.
  starts <- c(0, 10, 20)
  at <- c(10, 20, 25)
  lower <- c(0.3, 0.2, 1)
  upper <- c(0.7, 0.6, 1)
  # Upper limits 0.6, 0.6, 1 after the running minimum from the right;
  # lower limits 0.3, 0.3, 1 after the running maximum.
  got <- band_quantiles(c(0, 0.3, 0.31, 0.6, 0.61, 1), lower, upper, starts,
                        at)
  expect_identical(got$lower, c(0, 0, 0, 0, 20, 20))
  expect_identical(got$upper, c(10, 10, 25, 25, 25, 25))
})

test_that("quantile intervals hold together at their level", {
  # Skewed real values, some past upper, released 300 times with "H" (whose
  # band covers its noise exactly): in a release all 49 intervals cover the
  # true quantiles whenever the 90% band covers the CDF, so misses are at
  # most Binomial(300, 0.1), above 50 with probability below 1e-4. Reading
  # either limit at the other end of its bin misses most of the time.
  set.seed(35)
  x <- stats::rlnorm(499, 2.5, 0.6)
  data <- clamped(x, 0, 40)
  probs <- seq(0.02, 0.98, by = 0.02)
  truth <- sort(data)[ceiling(length(data) * probs)]
  set.seed(9)
  misses <- 0
  widths <- 0
  for (r in 1:300) {
    released <- quietly(dp_cdf(x, 1, 0, 40, noise = "seeded"))
    got <- quantile(released, probs, level = 0.9)
    misses <- misses + any(got$lower > truth | truth > got$upper)
    widths <- widths + mean(got$upper - got$lower) / 300
  }
  expect_gt(max(x), 40)
  expect_lte(misses, 50)
  expect_named(got, c("probability", "quantile", "lower", "upper"))
  expect_identical(rownames(got), percent_names(probs))
  # Not the whole grid: a few bins on average.
  expect_lt(widths, 8)
})

test_that("quantile intervals keep the grid's class", {
  day <- as.Date("2024-01-01")
  released <- quietly(dp_cdf(day + c(3, 10, 17, 30), 1, day, day + 40,
                             "1 week"))
  got <- quantile(released, c(0.25, 0.5), level = 0.9)
  for (column in c("quantile", "lower", "upper")) {
    expect_s3_class(got[[column]], "Date")
  }
  expect_identical(got$quantile, unname(quantile(released, c(0.25, 0.5))))
  err <- expect_error(quantile(released, 0.5, level = 1),
                      class = "quorvanta_error_value")
  expect_identical(err$argument, "level")
  # Without the released structure there is no band: no intervals, and
  # summary() shows the quantiles alone.
  released$structure <- NULL
  err <- expect_error(quantile(released, 0.5, level = 0.9),
                      class = "quorvanta_error_value")
  expect_identical(err$argument, "level")
  expect_null(summary(released)$quantile_intervals)
})

test_that("releases saved with bin starts in x are still read", {
  set.seed(10)
  age <- sample(18:100, 500, replace = TRUE)
  for (case in list(list(lower = 18, upper = 100, width = 1, discrete = TRUE),
                    list(lower = 0, upper = 100, width = 2.5,
                         discrete = FALSE))) {
    set.seed(11)
    current <- quietly(dp_cdf(age, 1, case$lower, case$upper, case$width,
                              noise = "seeded", discrete = case$discrete))
    saved <- current
    saved$x <- dp_grid(case$lower, case$upper, case$width)
    saved$breaks <- saved$discrete <- NULL
    label <- format(case$width)
    expect_identical(as.data.frame(saved), as.data.frame(current),
                     label = label)
    expect_identical(quantile(saved, type = 4), quantile(current, type = 4),
                     label = label)
    expect_identical(as.function(saved)(c(20, 50.5)),
                     as.function(current)(c(20, 50.5)), label = label)
    expect_identical(confint(saved, parm = 50), confint(current, parm = 50),
                     label = label)
    expect_identical(summary(saved), summary(current), label = label)
  }
  broken <- current
  broken$breaks <- broken$upper <- NULL
  err <- expect_error(quantile(broken), class = "quorvanta_error_type")
  expect_identical(err$argument, "x")
})
