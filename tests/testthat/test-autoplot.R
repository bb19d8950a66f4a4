skip_if_not_installed("ggplot2", "3.4.0")

# The built data of the plot's layers of one geom, in layer order.
built_layers <- function(plot, geom) {
  built <- ggplot2::ggplot_build(plot)
  kinds <- vapply(plot$layers, function(l) class(l$geom)[1], "")
  built$data[kinds == geom]
}

# The value of a drawn path at `at`, away from its vertical segments: the
# level of the horizontal stretch that holds each point.
path_at <- function(x, y, at) {
  vapply(at, function(m) y[max(which(x <= m))], 0)
}

# Points strictly inside each stretch between distinct reading points, and
# one inside each bin's part before its reading point.
probe_points <- function(released) {
  at <- unique(as.double(unclass(released$x)))
  starts <- as.double(unclass(released$breaks))[seq_along(released$x)]
  sort(unique(c((at[-1] + at[-length(at)]) / 2,
                (starts + pmax(starts, c(at[1], at)[seq_along(starts)])) / 2)))
}

test_that("autoplot() draws the curves and the band as the reading rule says", {
  set.seed(8)
  skewed <- round(40 + rexp(400, 0.08))
  day <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-03-09 12:00", tz = "America/New_York")
  cases <- list(
    list(name = "H", release = function() dp_cdf(skewed, 1, 40, 100,
                                                  noise = "seeded"),
         band = "pointwise"),
    list(name = "H discrete", release = function() dp_cdf(
      skewed, 1, 40, 100, 5, noise = "seeded", discrete = TRUE),
      band = "pointwise"),
    list(name = "S2 raw", release = function() dp_cdf(
      skewed, 2, 40, 100, 2.5, method = "S2", smooth = FALSE,
      noise = "seeded", neighbours = "replace"), band = "simultaneous"),
    list(name = "SUB dates", release = function() dp_cdf(
      day + c(1, 2, 3, 50, 300, 500), 1, day, day + 180, "2 weeks",
      method = "SUB", noise = "seeded", neighbours = "replace"),
      band = "pointwise"),
    list(name = "date-times", release = function() dp_cdf(
      noon + 3600 * c(1, 5, 5, 30), 1, noon, noon + 86400 * 2, "6 hours",
      noise = "seeded"), band = "none"))
  for (case in cases) {
    set.seed(9)
    released <- quietly(case$release())
    plot <- ggplot2::autoplot(released, band = case$band, level = 0.9)
    expect_s3_class(plot, "ggplot")
    paths <- built_layers(plot, "GeomPath")[[1]]
    probes <- probe_points(released)
    # The CDF read at a point: the estimate of the last reading point not
    # above it, 0 before the first.
    at <- as.double(unclass(released$x))
    read <- function(values, q) c(0, values)[findInterval(q, at) + 1]
    raw <- paths[paths$colour == "black", ]
    expect_equal(path_at(raw$x, raw$y, probes),
                 read(released$estimate, probes), label = case$name)
    smoothed <- paths[paths$colour == "steelblue", ]
    if (is.null(released$smoothed)) {
      expect_identical(nrow(smoothed), 0L, label = case$name)
    } else {
      expect_equal(path_at(smoothed$x, smoothed$y, probes),
                   read(released$smoothed, probes), label = case$name)
    }
    ribbons <- built_layers(plot, "GeomRibbon")
    if (case$band == "none") {
      expect_length(ribbons, 0)
      next
    }
    ribbon <- ribbons[[1]]
    limits <- confint(released, level = 0.9, type = case$band)
    # Inside a bin the CDF lies between the one at the reading point before
    # and its own: the band's lower limit is the first's, the upper the
    # bin's, the bin being the one whose start is the last not above q.
    starts <- as.double(unclass(released$breaks))[seq_along(at)]
    low <- c(0, limits[, 1])[findInterval(probes, at) + 1]
    high <- pmax(c(0, limits[, 2])[findInterval(probes, starts) + 1], low)
    expect_equal(path_at(ribbon$x, ribbon$ymin, probes), unname(low),
                 label = case$name)
    expect_equal(path_at(ribbon$x, ribbon$ymax, probes), unname(high),
                 label = case$name)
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
  steps <- built_layers(plot, "GeomPath")[[1]]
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
