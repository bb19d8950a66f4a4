tidy_release <- CDF.Quorvanta:::tidy.dp_cdf
glance_release <- CDF.Quorvanta:::glance.dp_cdf

# A seeded release of skewed data with values past both bounds.
tidy_case <- function(method, smooth, ..., seed = 4) {
  set.seed(seed)
  data <- c(round(40 + rlnorm(300, 3, 0.6)), 12, 300, NA)
  set.seed(seed + 1)
  quietly(dp_cdf(data, 1, 40, 100, bin_width = 5, method = method,
                 branching = 3, smooth = smooth, noise = "seeded", ...))
}

test_that("tidy() is one row per bin: the readings and confint()'s intervals", {
  for (method in method_names) for (smooth in c(TRUE, FALSE)) {
    released <- tidy_case(method, smooth)
    rows <- as.data.frame(released)
    for (band in list(list(0.95, "pointwise"), list(0.8, "simultaneous"))) {
      label <- paste(method, smooth, band[[2]])
      got <- tidy_release(released, conf.level = band[[1]], type = band[[2]])
      limits <- confint(released, level = band[[1]], type = band[[2]])
      want <- data.frame(
        x = rows$x, estimate = released$estimate,
        std.error = sqrt(released$variance),
        conf.low = unname(limits[, 1]), conf.high = unname(limits[, 2]),
        smoothed = if (smooth) released$smoothed else NA_real_)
      expect_identical(got, want, label = label)
    }
    # The default is the pointwise 95% interval.
    expect_identical(tidy_release(released),
                     tidy_release(released, 0.95, "pointwise"))
  }
  # Dates stay dates.
  day <- as.Date("2024-01-01")
  dated <- quietly(dp_cdf(day + c(3, 40, 41, 200, 400), 1, day, day + 364,
                          bin_width = "4 weeks"))
  got <- tidy_release(dated)
  expect_identical(got$x, as.data.frame(dated)$x)
  expect_s3_class(got$x, "Date")
})

test_that("glance() is one row of the release's public facts", {
  cases <- list(list(method = "H", noise = "seeded", estimator = "direct"),
                list(method = "S2", noise = "secure", estimator = "consistent"),
                list(method = "SUB", noise = "secure", estimator = "direct"))
  for (case in cases) {
    released <- quietly(dp_cdf_counts(c(4, 0, 9, 1, 1, 30), 0.5, 0, 5,
                                      method = case$method, branching = 2,
                                      noise = case$noise,
                                      estimator = case$estimator,
                                      neighbours = "replace"))
    want <- data.frame(method = case$method, epsilon = 0.5,
                       epsilon_spent = released$epsilon_spent,
                       neighbours = "replace", n = 45, bin_count = 6L,
                       noise = case$noise, estimator = case$estimator)
    expect_identical(glance_release(released), want, label = case$method)
    expect_lte(released$epsilon_spent, 0.5)
  }
  # Under add/remove, the noisy n the release reports.
  released <- quietly(dp_cdf_counts(c(4, 0, 9, 1, 1, 30), 0.5, 0, 5))
  expect_identical(glance_release(released)$neighbours, "add_remove")
  expect_identical(glance_release(released)$n, released$n)
  # A release made before the model was recorded is a replace release.
  released$neighbours <- NULL
  expect_identical(glance_release(released)$neighbours, "replace")
})

test_that("tidy() refuses a bad level or band, naming its own argument", {
  released <- tidy_case("H", TRUE)
  cases <- list(
    list(args = list(conf.level = 1), kind = "value", argument = "conf.level"),
    list(args = list(conf.level = "0.9"), kind = "type",
         argument = "conf.level"),
    list(args = list(type = "Simultaneous"), kind = "value",
         argument = "type"),
    list(args = list(type = 2), kind = "type", argument = "type"))
  for (case in cases) {
    err <- expect_error(do.call(tidy_release, c(list(released), case$args)),
                        class = paste0("quorvanta_error_", case$kind))
    expect_identical(err$argument, case$argument)
    expect_match(conditionMessage(err), paste0("`", case$argument, "`"),
                 fixed = TRUE)
  }
})

test_that("generics' tidy() and glance() find the methods", {
  skip_if_not_installed("generics")
  released <- tidy_case("S2", TRUE)
  expect_identical(generics::tidy(released, conf.level = 0.9),
                   tidy_release(released, conf.level = 0.9))
  expect_identical(generics::glance(released), glance_release(released))
})
