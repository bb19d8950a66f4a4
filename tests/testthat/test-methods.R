# A release whose values are set by hand, so that every method's result can
# be worked out on paper. The methods read the fields only.
fixture <- function(estimate, variance, smoothed = NULL, lower = 0,
                    upper = length(estimate) - 1, bin_width = 1,
                    discrete = TRUE) {
  set.seed(1)
  released <- quietly(dp_cdf(lower, 1, lower, upper, bin_width,
                             discrete = discrete, neighbours = "replace"))
  stopifnot(length(released$x) == length(estimate))
  released$estimate <- estimate
  released$variance <- variance
  released["smoothed"] <- list(smoothed)
  released
}

# Grid 0..4 of whole numbers, read at 0, 1, 2, 3, 4; the estimates dip at 2.
small <- fixture(estimate = c(0.1, 0.5, 0.4, 0.8, 1),
                 variance = c(0.01, 0.04, 0.0025, 0.09, 0))
small_smoothed <- fixture(estimate = c(0.1, 0.5, 0.4, 0.8, 1),
                          variance = c(0.01, 0.04, 0.0025, 0.09, 0),
                          smoothed = c(0.1, 0.45, 0.45, 0.8, 1))
# Real values on the grid 0, 0.5, 1, 1.5, 2, read at the bins' ends 0.5, 1,
# 1.5, 2 and upper = 2: the last two bins share a reading point.
half_width <- fixture(estimate = c(0.2, 0.3, 0.6, 0.7, 1),
                      variance = numeric(5), upper = 2, bin_width = 0.5,
                      discrete = FALSE)

test_that("print and summary show the release", {
  waiting <- datasets::faithful$waiting
  set.seed(2026)
  tree <- dp_cdf(waiting, 1, 40, 100, method = "SUB", branching = 4,
                 smooth = FALSE, noise = "seeded", neighbours = "replace")
  set.seed(2026)
  segments <- dp_cdf(waiting, 2, 40, 100, bin_width = 5, method = "S2",
                     smooth = TRUE, noise = "seeded", neighbours = "replace")
  set.seed(7)
  large <- dp_cdf_counts(c(2^52, 2^52 - 1), 1, 1e6, 1e6 + 1, noise = "seeded",
                         discrete = TRUE, neighbours = "replace")
  day <- as.Date("2024-03-01")
  set.seed(8)
  dated <- dp_cdf(day + c(0:40, NA), 2, day, day + 41, "1 week",
                  na_value = day + 20, noise = "seeded")
  expect_snapshot({
    print(tree)
    summary(tree)
    print(segments)
    summary(segments)
    # Whole numbers are shown in full.
    print(large)
    rownames(confint(large))
    # One value, one bin.
    print(fixture(1, 0, lower = 5, upper = 5))
    summary(fixture(1, 0, lower = 5, upper = 5))
    # Dates, a missing value counted on a chosen day; add/remove
    # neighbours, so n is noisy.
    print(dated)
    summary(dated)
  })
  expect_invisible(print(tree))
  expect_output(expect_identical(print(tree), tree))
})

test_that("summary holds the figures it prints", {
  got <- summary(small_smoothed)
  # Of the standard errors 0.1, 0.2, 0.05, 0.3 (the last bin's 0 aside).
  expect_equal(got$median_std_error, 0.15)
  expect_s3_class(got, "summary.dp_cdf")
  expect_identical(got$quantiles,
                   c("10%" = 0, "25%" = 1, "50%" = 3, "75%" = 3, "90%" = 4))
  expect_identical(got$max_std_error, 0.3)
  expect_identical(got$max_std_error_at, 3)
  expect_identical(got$bin_count, 5L)
  expect_true(got$smoothed)
  expect_identical(got[c("method", "epsilon", "n", "lower", "upper",
                         "bin_width")],
                   list(method = "H", epsilon = 1, n = 1, lower = 0,
                        upper = 4, bin_width = 1))
})

test_that("quantiles are the first reading points whose CDF reaches p", {
  probs <- c(0, 0.1, 0.45, 0.5, 0.6, 0.8, 0.81, 1)
  expect_identical(quantile(small, probs),
                   c("0%" = 0, "10%" = 0, "45%" = 1, "50%" = 1, "60%" = 3,
                     "80%" = 3, "81%" = 4, "100%" = 4))
  expect_identical(quantile(small),
                   c("10%" = 0, "25%" = 1, "50%" = 1, "75%" = 3, "90%" = 4))
  # The smoothed CDF is read when there is one.
  expect_identical(quantile(small_smoothed, c(0.45, 0.5)),
                   c("45%" = 1, "50%" = 3))
  expect_identical(quantile(half_width, c(0.2, 0.25, 0.3, 0.65, 0.7, 0.71)),
                   c("20%" = 0.5, "25%" = 1, "30%" = 1, "65%" = 2, "70%" = 2,
                     "71%" = 2))
  expect_identical(quantile(small, numeric(0)), stats::setNames(numeric(0),
                                                                character(0)))
  for (probs in list(-0.1, 1.5, NA_real_, c(0.5, NaN))) {
    err <- expect_error(quantile(small, probs), class = "quorvanta_error_value")
    expect_identical(err$argument, "probs")
  }
  expect_error(quantile(small, "0.5"), class = "quorvanta_error_type")
})

test_that("as.stepfun() and as.function() evaluate the CDF anywhere", {
  at <- c(-1, 0, 0.5, 1, 2, 2.99, 3, 4, 100)
  step <- as.stepfun(small)
  expect_s3_class(step, "stepfun")
  expect_identical(step(at), c(0, 0.1, 0.1, 0.5, 0.4, 0.4, 0.8, 1, 1))
  cdf <- as.function(small)
  expect_type(cdf, "closure")
  expect_identical(cdf(at), step(at))
  expect_identical(as.function(small_smoothed)(c(1, 2, 3)), c(0.45, 0.45, 0.8))
  # Each value from its bin's end on; of the bins sharing upper, the last.
  expect_identical(as.function(half_width)(c(-0.5, 0, 0.49, 0.5, 1, 1.5,
                                             1.99, 2)),
                   c(0, 0, 0, 0.2, 0.3, 0.6, 0.6, 1))
})

test_that("confint() gives clipped normal intervals", {
  got <- confint(small)
  expect_identical(dimnames(got), list(c("0", "1", "2", "3", "4"),
                                       c("2.5 %", "97.5 %")))
  # z = 1.959964 at 95%; standard errors 0.1, 0.2, 0.05, 0.3, 0.
  expect_equal(unname(got),
               cbind(c(0, 0.1080072, 0.3020018, 0.2120108, 1),
                     c(0.2959964, 0.8919928, 0.4979982, 1, 1)),
               tolerance = 1e-6)
  # z = 0.6744898 at 50%.
  got <- confint(small, parm = c("1", "3"), level = 0.5)
  expect_identical(dimnames(got), list(c("1", "3"), c("25 %", "75 %")))
  expect_equal(unname(got), cbind(c(0.3651020, 0.5976531), c(0.6348980, 1)),
               tolerance = 1e-6)
  # Values of the grid, not positions.
  expect_identical(confint(small, 1:2), confint(small)[2:3, ])
  expect_identical(confint(half_width, c(0.5, 2)),
                   confint(half_width)[c(1, 5), ])
  # Built from the estimates, not from the smoothed CDF.
  expect_identical(confint(small_smoothed), confint(small))
  bad <- list(list(parm = 6, class = "quorvanta_error_value"),
              list(parm = -1, class = "quorvanta_error_value"),
              list(parm = NA_real_, class = "quorvanta_error_value"),
              list(parm = as.Date("1970-01-02"),
                   class = "quorvanta_error_type"),
              list(parm = 1.5, class = "quorvanta_error_value"),
              list(parm = "7", class = "quorvanta_error_value"),
              list(parm = list(1), class = "quorvanta_error_type"))
  for (case in bad) {
    err <- expect_error(confint(small, case$parm), class = case$class)
    expect_identical(err$argument, "parm")
  }
  for (level in list(0, 1, NA_real_, c(0.9, 0.95))) {
    err <- expect_error(confint(small, level = level), class = "quorvanta_error")
    expect_identical(err$argument, "level")
  }
})

test_that("as.data.frame() has one row per bin", {
  expect_equal(as.data.frame(small),
               data.frame(x = c(0, 1, 2, 3, 4), estimate = small$estimate,
                          variance = small$variance,
                          std_error = c(0.1, 0.2, 0.05, 0.3, 0)))
  got <- as.data.frame(small_smoothed)
  expect_named(got, c("x", "estimate", "variance", "std_error", "smoothed"))
  expect_identical(got$smoothed, small_smoothed$smoothed)
})

test_that("plot draws with and without an overlay", {
  waiting <- datasets::faithful$waiting
  set.seed(3)
  released <- dp_cdf(waiting, 0.5, 40, 100, bin_width = 2, smooth = TRUE)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(if (file.exists(file)) unlink(file))
  expect_invisible(plot(released))
  expect_identical(plot(released), released)
  plot(released, overlay = stats::ecdf(waiting), level = 0.5,
       main = "waiting", xlab = "minutes")
  plot(released, overlay = function(q) stats::pnorm(q, 70, 14))
  plot(small, xlim = c(-2, 6))
  plot(fixture(1, 0, lower = 5, upper = 5))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  expect_error(plot(released, overlay = 1), class = "quorvanta_error_type")
  expect_error(plot(released, level = 2), class = "quorvanta_error_value")
})

test_that("median() is the unnamed 50% quantile", {
  expect_identical(median(small), 1)
  expect_identical(median(small_smoothed), 3)
  expect_identical(median(half_width), 1.5)
  expect_identical(median(small, type = 4), unname(quantile(small, 0.5,
                                                            type = 4)))
})

test_that("quantile(type = 4) interpolates within the bin", {
  # Real values: each bin from its start, at the height of the bins before,
  # to its end, at its own: knots 0, 1, 2, 3, 4 and upper = 4 at heights 0,
  # 0.1, 0.5, 0.5 (the running maximum over the dip), 0.8, 1.
  real <- fixture(small$estimate, small$variance, discrete = FALSE)
  probs <- c(0, 0.05, 0.1, 0.3, 0.5, 0.65, 0.8, 0.9, 1)
  expect_equal(quantile(real, probs, type = 4),
               stats::setNames(c(0, 0.5, 1, 1.5, 2, 3.5, 4, 4, 4),
                               percent_names(probs)), tolerance = 1e-14)
  # Whole numbers: from the bin's first value to its last, so a unit grid
  # gives the quantiles of type 1, and bins of 10 values rise over 0..9,
  # then 10..19.
  expect_identical(quantile(small, probs, type = 4), quantile(small, probs))
  tens <- fixture(c(0.2, 0.6, 1), numeric(3), upper = 20, bin_width = 10)
  expect_equal(unname(quantile(tens, c(0, 0.1, 0.2, 0.21, 0.4, 0.6, 0.8),
                               type = 4)),
               c(0, 4.5, 9, 10.225, 14.5, 19, 20), tolerance = 1e-14)
  # Raw estimates outside [0, 1] are clipped before interpolating.
  wild <- fixture(c(-0.5, 0.25, 1.5, 1), numeric(4), discrete = FALSE)
  expect_equal(unname(quantile(wild, c(0.125, 0.5, 1), type = 4)),
               c(1.5, 2 + 1 / 3, 3))
  # Type 1 is the default.
  expect_identical(quantile(small, probs, type = 1), quantile(small, probs))
})

test_that("other quantile types are refused, naming type", {
  cases <- list(list(type = 7, kind = "value"), list(type = 2, kind = "value"),
                list(type = NA_real_, kind = "value"),
                list(type = "1", kind = "type"), list(type = 1:2, kind = "type"))
  for (case in cases) {
    err <- expect_error(quantile(small, 0.5, type = case$type),
                        class = paste0("quorvanta_error_", case$kind))
    expect_identical(err$argument, "type")
  }
})

test_that("plot shows raw estimates beyond [0, 1] and takes its options", {
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(if (file.exists(file)) unlink(file))
  wild <- fixture(c(-0.5, 1.7, 0.9, 1), c(0.01, 0.01, 0.01, 0))
  plot(wild)
  usr <- graphics::par("usr")
  expect_lte(usr[3], -0.5)
  expect_gte(usr[4], 1.7)
  expect_identical(plot(wild, band = "none", legend = "topleft"), wild)
  plot(wild, legend = FALSE, ylim = c(0, 1))
  expect_identical(graphics::par("usr")[3:4], c(-0.04, 1.04))
  # lines() adds a release to the plot.
  expect_invisible(lines(small, col = "red"))
  expect_identical(lines(small_smoothed), small_smoothed)
  lines(small_smoothed, smoothed = FALSE)
  grDevices::dev.off()
  err <- expect_error(lines(small, smoothed = TRUE),
                      class = "quorvanta_error_value")
  expect_identical(err$argument, "smoothed")
  for (case in list(list(band = 1), list(band = NA_character_),
                    list(legend = 2), list(legend = NA))) {
    err <- expect_error(do.call(plot, c(list(small), case)),
                        class = "quorvanta_error_type")
    expect_identical(err$argument, names(case))
  }
  expect_identical(default_title(small),
                   'Private CDF: method "H", epsilon 1, n = 1')
})

test_that("lines() joins the legend of the plot it draws on", {
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(if (file.exists(file)) unlink(file))
  legends <- grid_fn("plot_legends")
  labels <- function() {
    drawn <- get(as.character(grDevices::dev.cur()), envir = legends)
    vapply(drawn$entries, `[[`, "", "label")
  }
  plot(small_smoothed)
  lines(half_width, col = "red", lty = "dashed")
  lines(small, smoothed = FALSE, label = "another", lwd = 3)
  lines(small, label = NA)
  expect_identical(labels(), c("private CDF", "smoothed", "95% pointwise band",
                               '"H", epsilon 1', "another"))
  drawn <- get(as.character(grDevices::dev.cur()), envir = legends)
  expect_identical(drawn$entries[[4]][c("col", "lty")],
                   list(col = "red", lty = "dashed"))
  expect_identical(drawn$entries[[5]]$lwd, 3)
  # Not on another plot, nor on one without a legend.
  graphics::plot(1:10)
  lines(small, label = "elsewhere")
  expect_false("elsewhere" %in% labels())
  plot(small, legend = FALSE)
  lines(small, label = "none")
  expect_false(exists(as.character(grDevices::dev.cur()), envir = legends))
  grDevices::dev.off()
  for (label in list(1, c("a", "b"), list("a"))) {
    err <- expect_error(lines(small, label = label),
                        class = "quorvanta_error_type")
    expect_identical(err$argument, "label")
  }
})

test_that("the axis is named after the data, or the kind of the grid", {
  default_xlab <- grid_fn("default_xlab")
  waiting <- datasets::faithful$waiting
  day <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-06-01 12:00", tz = "UTC")
  waits <- as.difftime(c(5, 20), units = "mins")
  mins <- function(v) as.difftime(v, units = "mins")
  cases <- quietly(list(
    list(release = dp_cdf(waiting, 1, 40, 100), want = "waiting"),
    # A release keeps no expression of its data but a name.
    list(release = dp_cdf(datasets::faithful$waiting, 1, 40, 100),
         want = "value"),
    list(release = dp_cdf(c(1, 2, 3), 1, 0, 9), want = "value"),
    list(release = dp_cdf_counts(c(1, 2), 1, 0, 1), want = "value"),
    list(release = dp_cdf_counts(c(1, 2), 1, day, day + 1), want = "date"),
    list(release = dp_cdf_counts(c(1, 2), 1, noon, noon + 1),
         want = "date-time"),
    list(release = dp_cdf_counts(c(1, 2), 1, mins(0), mins(1)),
         want = "duration (mins)"),
    list(release = dp_cdf(waits, 1, mins(0), mins(30), 15),
         want = "waits (mins)")
  ))
  for (case in cases) {
    expect_identical(default_xlab(case$release), case$want)
  }
  # A table's column by its name.
  from_table <- quietly(dp_cdf(c(1, 2, 3), 1, 0, 9))
  from_table$call <- quote(dp_cdf(geyser, 1, 40, 100, column = "waiting"))
  expect_identical(default_xlab(from_table), "waiting")
})
