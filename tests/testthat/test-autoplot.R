skip_if_not_installed("ggplot2", "3.4.0")

# The built data of the plot's layers of one geom, in layer order.
built_layers <- function(plot, geom) {
  built <- ggplot2::ggplot_build(plot)
  kinds <- vapply(plot$layers, function(l) class(l$geom)[1], "")
  built$data[kinds == geom]
}

# What a step drawn through (x, y), level from each point to the next,
# shows at `at`.
step_at <- function(x, y, at) {
  order <- order(x)
  y[order][findInterval(at, x[order])]
}

# The middle of every bin but the last, on the plot's numbers.
middles <- function(released) {
  x <- as.double(unclass(as.data.frame(released)$x))
  (x[-1] + x[-length(x)]) / 2
}

test_that("autoplot() draws the estimates, the smoothed CDF and the band in their bins", {
  set.seed(8)
  skewed <- round(40 + rexp(400, 0.08))
  day <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-03-09 12:00", tz = "America/New_York")
  cases <- list(
    list(name = "H", release = function() dp_cdf(skewed, 1, 40, 100,
                                                  noise = "seeded"),
         band = "pointwise"),
    list(name = "S2 raw", release = function() dp_cdf(
      skewed, 2, 40, 100, 2.5, method = "S2", smooth = FALSE,
      noise = "seeded"), band = "simultaneous"),
    list(name = "SUB dates", release = function() dp_cdf(
      day + c(1, 2, 3, 50, 300, 500), 1, day, day + 180, "2 weeks",
      method = "SUB", noise = "seeded"), band = "pointwise"),
    list(name = "date-times", release = function() dp_cdf(
      noon + 3600 * c(1, 5, 5, 30), 1, noon, noon + 86400 * 2, "6 hours",
      noise = "seeded"), band = "none"))
  for (case in cases) {
    set.seed(9)
    released <- quietly(case$release())
    plot <- ggplot2::autoplot(released, band = case$band, level = 0.9)
    expect_s3_class(plot, "ggplot")
    steps <- built_layers(plot, "GeomStep")[[1]]
    at <- middles(released)
    k <- length(at)
    raw <- steps[steps$colour == "black", ]
    expect_equal(step_at(raw$x, raw$y, at), released$estimate[seq_len(k)],
                 label = case$name)
    smoothed <- steps[steps$colour == "steelblue", ]
    if (is.null(released$smoothed)) {
      expect_identical(nrow(smoothed), 0L, label = case$name)
    } else {
      expect_equal(step_at(smoothed$x, smoothed$y, at),
                   released$smoothed[seq_len(k)], label = case$name)
    }
    ribbons <- built_layers(plot, "GeomRibbon")
    if (case$band == "none") {
      expect_length(ribbons, 0)
      next
    }
    ribbon <- ribbons[[1]]
    limits <- confint(released, level = 0.9, type = case$band)
    # Each bin's interval from its point to the next: the left end of the
    # level stretch that holds the middle of the bin.
    low <- vapply(at, function(m) {
      ribbon$ymin[max(which(ribbon$x <= m))]
    }, 0)
    expect_equal(low, unname(limits[seq_len(k), 1]), label = case$name)
    high <- vapply(at, function(m) ribbon$ymax[max(which(ribbon$x <= m))], 0)
    expect_equal(high, unname(limits[seq_len(k), 2]), label = case$name)
  }
})

test_that("an overlay is drawn on top, steps as steps", {
  set.seed(8)
  skewed <- round(40 + rexp(400, 0.08))
  released <- quietly(dp_cdf(skewed, 1, 40, 100, noise = "seeded"))
  exact <- ecdf(skewed)
  plot <- ggplot2::autoplot(released, overlay = exact)
  steps <- built_layers(plot, "GeomStep")
  drawn <- steps[[length(steps)]]
  expect_true(all(drawn$colour == "firebrick"))
  expect_equal(drawn$y, exact(drawn$x))
  smooth_curve <- function(q) pnorm(q, 70, 10)
  lined <- built_layers(ggplot2::autoplot(released, overlay = smooth_curve),
                        "GeomLine")[[1]]
  expect_identical(nrow(lined), 501L)
  expect_equal(lined$y, smooth_curve(lined$x))
})

test_that("several releases share one plot, one colour each", {
  set.seed(8)
  skewed <- round(40 + rexp(400, 0.08))
  releases <- list(low = quietly(dp_cdf(skewed[skewed < 70], 1, 40, 100)),
                   high = quietly(dp_cdf(skewed[skewed >= 60], 1, 40, 100)))
  plot <- CDF.Quorvanta:::cdf_ggplot(releases, 0.95, "pointwise")
  steps <- built_layers(plot, "GeomStep")[[1]]
  expect_length(unique(steps$colour), 2)
  ribbon <- built_layers(plot, "GeomRibbon")[[1]]
  expect_length(unique(ribbon$fill), 2)
})

test_that("autoplot() refuses a bad band, level or overlay", {
  released <- quietly(dp_cdf(c(41, 50, 77), 1, 40, 100))
  cases <- list(
    list(args = list(band = "both"), kind = "value", argument = "band"),
    list(args = list(level = 0), kind = "value", argument = "level"),
    list(args = list(overlay = "ecdf"), kind = "type", argument = "overlay"))
  for (case in cases) {
    err <- expect_error(do.call(ggplot2::autoplot, c(list(released),
                                                     case$args)),
                        class = paste0("quorvanta_error_", case$kind))
    expect_identical(err$argument, case$argument)
  }
})
