# Methods of the "dp_cdf" object. They work on the released values only, so
# using them spends no further privacy budget.

# Names of the bins: their grid values as printed, in full enough to tell
# neighbouring edges apart.
grid_names <- function(x) {
  if (is.object(x$x)) return(format(x$x))
  format(x$x, trim = TRUE, scientific = FALSE, digits = 15)
}

# The CDF that quantiles and evaluation read: the monotone fit when there is
# one.
released_cdf <- function(x) {
  if (is.null(x$smoothed)) x$estimate else x$smoothed
}

# Whole numbers in full: 1e6 values are "1000000 values".
whole <- function(value) format(value, scientific = FALSE)

# "1 value", "2 values", "1000000 values".
count_of <- function(count, noun) {
  sprintf("%s %s%s", whole(count), noun, if (count == 1) "" else "s")
}

# The scale of a release; releases made before grids had one are numbers.
release_scale <- function(x) {
  if (is.null(x$scale)) new_scale("number") else x$scale
}

# A release as the methods read it: `x` the reading points, `breaks` and
# `discrete`. Releases saved before they held their breaks have the bin
# starts in `x`; with `upper` those are the breaks, and they read as
# discrete where every break is whole, as they were read then.
current_release <- function(x, call = NULL) {
  if (!is.null(x$breaks)) return(x)
  if (is.null(x$x) || length(x$upper) != 1) {
    quorvanta_abort("type", "x", paste(
      "`x` is a \"dp_cdf\" object without its grid (`x` and `upper`):",
      "release it again"), call)
  }
  scale <- release_scale(x)
  breaks <- c(as.double(unclass(x$x)), as_scale_number(x$upper, scale))
  x$discrete <- all(whole_numbers(breaks))
  x$breaks <- from_scale_number(breaks, scale)
  x$x <- from_scale_number(reading_points(breaks, x$discrete), scale)
  x
}

# The breaks on the scale's numbers: the start of bin i is breaks[i].
break_numbers <- function(x) as.double(unclass(x$breaks))

# A value on the scale's numbers (or of its class) as users read it.
show_value <- function(value, scale) {
  if (scale$kind == "number") {
    return(format(as.double(value), digits = 15, scientific = FALSE,
                  trim = TRUE))
  }
  if (!is.object(value)) value <- from_scale_number(value, scale)
  format(value, trim = TRUE)
}

# A bin width in the units users gave: days for dates, the largest unit
# that divides it for date-times, the bounds' units for a difftime.
show_width <- function(bin_width, scale) {
  switch(scale$kind,
    number = format(bin_width, digits = 15),
    Date = count_of(format(bin_width, digits = 15), "day"),
    POSIXct = {
      units <- c(week = 604800, day = 86400, hour = 3600, min = 60, sec = 1)
      whole_units <- units[bin_width %% units == 0]
      unit <- if (length(whole_units) > 0) names(whole_units)[1] else "sec"
      count_of(format(bin_width / units[[unit]], digits = 15), unit)
    },
    difftime = paste(format(bin_width, digits = 15), scale$units))
}

method_label <- function(x) {
  if (x$method == "S2") {
    sprintf('method "S2", epsilon %s', format(x$epsilon))
  } else {
    sprintf('method "%s" (branching %s), epsilon %s', x$method,
            whole(x$branching), format(x$epsilon))
  }
}

# A grid of breaks has no bin width (NA).
grid_label <- function(bins, bin_width, lower, upper,
                       scale = new_scale("number")) {
  if (isTRUE(is.na(bin_width))) {
    return(sprintf("%s with breaks from %s to %s", count_of(bins, "bin"),
                   show_value(lower, scale), show_value(upper, scale)))
  }
  sprintf("%s of width %s from %s to %s", count_of(bins, "bin"),
          show_width(bin_width, scale), show_value(lower, scale),
          show_value(upper, scale))
}

# How missing values were counted, for releases that say.
na_label <- function(x) {
  if (is.null(x$na_value)) return(NULL)
  sprintf("missing and non-finite values count as %s",
          show_value(x$na_value, release_scale(x)))
}

# The reading rule of a release, in one line.
reading_label <- function(discrete) {
  if (discrete) {
    "each estimate read at its bin's last whole value: the share up to it"
  } else {
    "each estimate read at its bin's end: the share of values below it"
  }
}

# Names as quantile() gives them: "10%", "50%", ...
percent_names <- function(probs) {
  if (length(probs) == 0) return(character(0))
  paste0(formatC(100 * probs, format = "fg", width = 1,
                 digits = max(2L, getOption("digits"))), "%")
}


#' Print a private CDF
#'
#' Shows the method, the privacy budget, the noise and the budget it spent,
#' the number of values, the grid, where each estimate is read (see
#' "Reading a release" in [dp_cdf()]) and the private median.
#'
#' @param x An object of class `"dp_cdf"` from [dp_cdf()] or
#'   [dp_cdf_counts()].
#' @param ... Not used.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' # Waiting times in whole minutes: each bin read at its last minute.
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, discrete = TRUE)
#' print(released)
#' @export
print.dp_cdf <- function(x, ...) {
  x <- current_release(x, sys.call())
  scale <- release_scale(x)
  cat(sprintf("Private CDF of %s (dp_cdf)\n", size_label(x)))
  cat(sprintf("  %s\n", method_label(x)))
  cat(sprintf("  %s\n", neighbours_label(x)))
  if (!is.null(x$noise)) cat(sprintf("  %s\n", noise_label(x)))
  if (!is.null(x$estimator)) cat(sprintf("  estimator: %s\n", x$estimator))
  cat(sprintf("  grid: %s\n", grid_label(length(x$x), x$bin_width, x$lower,
                                          x$upper, scale)))
  cat(sprintf("  %s\n", reading_label(x$discrete)))
  na <- na_label(x)
  if (!is.null(na)) cat(sprintf("  %s\n", na))
  cat(sprintf("  median: %s%s\n", show_value(stats::median(x), scale),
              if (is.null(x$smoothed)) "" else " (from the smoothed CDF)"))
  invisible(x)
}

#' Summarise a private CDF
#'
#' The method, privacy budget, number of values and grid of a release, its
#' private quantiles (see [quantile.dp_cdf()]) with intervals that hold
#' together at `level`, and the scale of its error: the median and the
#' largest standard error of the estimates. Values are read as
#' "Reading a release" in [dp_cdf()] says.
#'
#' @param object An object of class `"dp_cdf"`.
#' @param x An object of class `"summary.dp_cdf"`.
#' @param level Level of the quantile intervals, strictly between 0 and 1
#'   (`quantile(object, level = level)`), or `NULL` for none. They come
#'   from the simultaneous band, whose simulation grows with the number of
#'   bins (about 0.6 s for 10,000 bins of `"H"`): `NULL` skips it.
#' @param digits Significant digits of the quantiles and the standard error.
#' @param ... Not used.
#'
#' @return `summary()` returns an object of class `"summary.dp_cdf"`: a
#'   list with `method`, `epsilon`, `branching`, `n`, `lower`, `upper`,
#'   `bin_width`, `bin_count`, `discrete`, `smoothed` (`TRUE` when the
#'   quantiles come from the smoothed CDF), `quantiles` (named by their
#'   probabilities, for probabilities 0.1, 0.25, 0.5, 0.75 and 0.9),
#'   `level` and `quantile_intervals` (the data frame of
#'   [quantile()][quantile.dp_cdf] at that level, or `NULL` without a level
#'   or for a release that does not hold its released structure),
#'   `median_std_error` (the median of `sqrt(variance)` over the bins but
#'   the last, whose estimate is exactly 1), `max_std_error` (the largest
#'   `sqrt(variance)`), `max_std_error_at` (the first reading point with
#'   it), `na_value`, `scale`, `noise`, `epsilon_spent` and `neighbours`
#'   (see [dp_cdf()]).
#'   Its `print()` method returns its argument invisibly.
#'
#' @examples
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, discrete = TRUE)
#' summary(released)
#' summary(released, level = 0.9)
#' @export
summary.dp_cdf <- function(object, level = 0.95, ...) {
  call <- sys.call()
  object <- current_release(object, call)
  if (!is.null(level)) level <- check_level(level, call)
  std_error <- sqrt(object$variance)
  largest <- which.max(std_error)
  free <- std_error[-length(std_error)]
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
  intervals <- if (!is.null(level) && !is.null(object$structure)) {
    stats::quantile(object, probs, level = level)
  }
  structure(
    list(
      method = object$method,
      epsilon = object$epsilon,
      branching = object$branching,
      n = object$n,
      lower = object$lower,
      upper = object$upper,
      bin_width = object$bin_width,
      bin_count = length(object$x),
      discrete = object$discrete,
      smoothed = !is.null(object$smoothed),
      quantiles = stats::quantile(object, probs),
      level = level,
      quantile_intervals = intervals,
      median_std_error = if (length(free) == 0) 0 else stats::median(free),
      max_std_error = std_error[largest],
      max_std_error_at = object$x[largest],
      na_value = object$na_value,
      scale = release_scale(object),
      noise = object$noise,
      epsilon_spent = object$epsilon_spent,
      neighbours = release_neighbours(object)
    ),
    class = "summary.dp_cdf"
  )
}

#' @rdname summary.dp_cdf
#' @export
print.summary.dp_cdf <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  scale <- if (is.null(x$scale)) new_scale("number") else x$scale
  cat(sprintf("Private CDF of %s, %s\n", size_label(x), method_label(x)))
  neighbours <- neighbours_label(x)
  cat(sprintf("%s%s\n", toupper(substr(neighbours, 1, 1)),
              substring(neighbours, 2)))
  if (!is.null(x$noise)) cat(sprintf("%s\n", noise_label(x)))
  cat(sprintf("Grid: %s\n", grid_label(x$bin_count, x$bin_width, x$lower,
                                       x$upper, scale)))
  if (!is.null(x$discrete)) {
    label <- reading_label(x$discrete)
    cat(sprintf("%s%s\n", toupper(substr(label, 1, 1)), substring(label, 2)))
  }
  na <- na_label(x)
  if (!is.null(na)) cat(sprintf("%s%s\n", toupper(substr(na, 1, 1)),
                                substring(na, 2)))
  intervals <- x$quantile_intervals
  cat(sprintf("Private quantiles%s%s:\n",
              if (x$smoothed) " (from the smoothed CDF)" else "",
              if (is.null(intervals)) "" else sprintf(
                ", with intervals holding together at %s%%",
                format(100 * x$level))))
  if (!is.null(intervals)) {
    shown <- intervals[c("quantile", "lower", "upper")]
    if (scale$kind == "number") {
      shown[] <- lapply(shown, format, digits = digits)
    } else {
      shown[] <- lapply(shown, format)
    }
    print(shown, right = TRUE)
  } else if (is.object(x$quantiles)) {
    print(stats::setNames(format(x$quantiles), names(x$quantiles)),
          quote = FALSE)
  } else {
    print(x$quantiles, digits = digits)
  }
  cat(sprintf("Standard error of the CDF: median %s, largest %s (at %s)\n",
              format(x$median_std_error, digits = digits),
              format(x$max_std_error, digits = digits),
              show_value(x$max_std_error_at, scale)))
  invisible(x)
}

#' Plot a private CDF
#'
#' Draws the private CDF as a step function over its grid: the raw
#' estimates (black), a band around them (grey), the smoothed CDF over them
#' when the release has one (blue), and optionally a function on top, such
#' as the exact empirical CDF of the data for a check (red). The title
#' names the method, epsilon and n; a legend names the curves, and the
#' curves [lines()][lines.dp_cdf] adds later. The vertical range shows raw
#' estimates that noise took below 0 or above 1, with dotted lines at 0 and
#' 1.
#'
#' Each estimate steps up at its reading point (see "Reading a release" in
#' [dp_cdf()]), as [as.stepfun()][as.stepfun.dp_cdf] reads it: at the end
#' of its bin, or at its last whole value for discrete data. The band
#' covers the CDF between the reading points too: from the start of a bin
#' its upper limit is the bin's, as the CDF inside a bin is at most the
#' CDF at its end, and its lower limit steps up at the reading point. On a
#' unit grid of whole numbers both step at the same values. Dates and
#' date-times keep their axis; the axis is labelled with the data's name in
#' the call, or the kind of the grid's values, unless `xlab` is given.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param overlay `NULL` or a function of one numeric vector drawn on top,
#'   for instance `ecdf(data)`. Step functions are drawn as steps, other
#'   functions as lines. For dates and date-times it receives the numbers
#'   under the class (days, seconds), as [stats::ecdf()] of such data
#'   expects.
#' @param level Confidence level of the band, strictly between 0 and 1.
#' @param band `"pointwise"` for the intervals of [confint()][confint.dp_cdf],
#'   `"none"` for no band, or `"simultaneous"` for its band that covers the
#'   whole CDF at once.
#' @param legend `TRUE` to draw the legend, or its position, such as
#'   `"topleft"`; `FALSE` for none.
#' @param ... Graphical parameters for the plot frame, such as `main`,
#'   `xlab`, `ylab`, `xlim` or `ylim`.
#'
#' @return `x`, invisibly.
#'
#' @seealso [lines()][lines.dp_cdf] to add a release to a plot.
#'
#' @examples
#' waiting <- datasets::faithful$waiting
#' released <- dp_cdf(waiting, 0.5, 40, 100, discrete = TRUE)
#' plot(released, overlay = ecdf(waiting), xlab = "waiting (minutes)")
#' plot(released, band = "simultaneous", main = "Simultaneous 95% band")
#' @export
plot.dp_cdf <- function(x, overlay = NULL, level = 0.95, band = "pointwise",
                        legend = TRUE, ...) {
  call <- sys.call()
  x <- current_release(x, call)
  level <- check_level(level, call)
  if (!is.null(overlay) && !is.function(overlay)) {
    quorvanta_abort("type", "overlay",
                    "`overlay` must be NULL or a function", call)
  }
  if (!is.character(band) || length(band) != 1 || is.na(band)) {
    quorvanta_abort("type", "band",
                    '`band` must be a single string such as "pointwise"',
                    call)
  }
  if (!(isTRUE(legend) || isFALSE(legend) ||
        (is.character(legend) && length(legend) == 1 && !is.na(legend)))) {
    quorvanta_abort("type", "legend",
                    "`legend` must be TRUE, FALSE or a position", call)
  }
  limits <- band_limits(x, level, band, call)
  drawn <- c(x$estimate, x$smoothed, limits$lower, limits$upper)
  drawn <- drawn[is.finite(drawn)]
  frame <- list(xlim = range(break_numbers(x)), ylim = range(0, 1, drawn))
  frame[names(list(...))] <- NULL
  do.call(draw_frame, c(list(x), frame, list(...)))
  ends <- plot_ends(x)
  graphics::abline(h = c(0, 1), lty = 3, col = "grey60")
  if (!is.null(limits$lower)) {
    path <- band_path(x, limits, ends)
    graphics::polygon(c(path$x, rev(path$x)), c(path$upper, rev(path$lower)),
                      col = "grey85", border = NA)
  }
  raw <- cdf_path(x, x$estimate, ends)
  graphics::lines(raw$x, raw$y, col = "black")
  if (!is.null(x$smoothed)) {
    smoothed <- cdf_path(x, x$smoothed, ends)
    graphics::lines(smoothed$x, smoothed$y, col = "steelblue", lwd = 2)
  }
  if (!is.null(overlay)) {
    if (inherits(overlay, "stepfun")) {
      graphics::plot(overlay, add = TRUE, verticals = TRUE, do.points = FALSE,
                     col = "firebrick")
    } else {
      points <- seq(ends[1], ends[2], length.out = 501)
      graphics::lines(points, overlay(points), col = "firebrick")
    }
  }
  forget_legend()
  if (!isFALSE(legend)) {
    entries <- legend_entry("private CDF", "black")
    if (!is.null(x$smoothed)) {
      entries <- c(entries, legend_entry("smoothed", "steelblue", lwd = 2))
    }
    if (!is.null(limits$lower)) {
      entries <- c(entries, legend_entry(
        sprintf("%s%% %s band", format(100 * level), band), NA, lwd = NA,
        lty = NA, fill = "grey85"))
    }
    if (!is.null(overlay)) {
      entries <- c(entries, legend_entry(
        if (inherits(overlay, "ecdf")) "empirical CDF" else "overlay",
        "firebrick"))
    }
    draw_legend(if (isTRUE(legend)) "bottomright" else legend, entries)
  }
  invisible(x)
}

#' Add a private CDF to a plot
#'
#' Draws a release as a step function on the current plot, for instance to
#' compare releases at several epsilons or methods on one picture. Its
#' steps are at its reading points, as in [plot()][plot.dp_cdf]. On a plot
#' of [plot()][plot.dp_cdf] with a legend, the curve joins the legend,
#' which is drawn again with it.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param smoothed `TRUE` for the smoothed CDF (the default when the release
#'   has one), `FALSE` for the raw estimates.
#' @param label The curve's name in the legend: by default its method and
#'   epsilon; `NA` to leave it out.
#' @param ... Graphical parameters such as `col`, `lwd` or `lty`.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' waiting <- datasets::faithful$waiting
#' coarse <- dp_cdf(waiting, 0.2, 40, 100, bin_width = 5, discrete = TRUE)
#' fine <- dp_cdf(waiting, 2, 40, 100, discrete = TRUE)
#' plot(fine, band = "none")
#' lines(coarse, col = "darkorange", lwd = 2)
#' @method lines dp_cdf
#' @export
lines.dp_cdf <- function(x, smoothed = !is.null(x$smoothed), label = NULL,
                         ...) {
  call <- sys.call()
  x <- current_release(x, call)
  smoothed <- check_flag(smoothed, "smoothed", call)
  if (smoothed && is.null(x$smoothed)) {
    quorvanta_abort("value", "smoothed",
                    "`smoothed` is TRUE, but the release has no smoothed CDF",
                    call)
  }
  if (is.null(label)) {
    label <- sprintf('"%s", epsilon %s%s', x$method, format(x$epsilon),
                     if (smoothed) ", smoothed" else "")
  } else if (!(is.atomic(label) && length(label) == 1 &&
               (is.na(label) || is.character(label)))) {
    quorvanta_abort("type", "label",
                    "`label` must be NULL, a single string or NA", call)
  }
  path <- cdf_path(x, if (smoothed) x$smoothed else x$estimate, plot_ends(x))
  graphics::lines(path$x, path$y, ...)
  if (!is.na(label)) {
    style <- list(...)
    add_to_legend(legend_entry(
      label, if (is.null(style$col)) graphics::par("col") else style$col[1],
      lwd = if (is.null(style$lwd)) graphics::par("lwd") else style$lwd[1],
      lty = if (is.null(style$lty)) graphics::par("lty") else style$lty[1]))
  }
  invisible(x)
}

# The reading points as the plot's numbers: days for dates, seconds for
# date-times.
grid_numbers <- function(x) as.double(unclass(x$x))

# The horizontal extent of the curves: the grid, and beyond it to the edges
# of the plot, as a CDF runs on at 0 and 1.
plot_ends <- function(x) {
  usr <- graphics::par("usr")[1:2]
  if (graphics::par("xlog")) usr <- 10^usr
  breaks <- break_numbers(x)
  c(min(usr[1], breaks[1]), max(usr[2], breaks[length(breaks)]))
}

# A right-continuous step through (at[i], y[i]), the last step running on
# to `right`.
step_path <- function(at, y, right) {
  list(x = c(rep(at, each = 2)[-1], right),
       y = rep(y, each = 2))
}

# The step function of as.stepfun(): 0 up to the first reading point, then
# each value from its reading point on.
cdf_path <- function(x, y, ends) {
  step_path(c(ends[1], grid_numbers(x)), c(0, y), ends[2])
}

# A band between the reading points: its lower limit steps up at each
# reading point, its upper limit at each bin's start, since the CDF inside
# a bin lies between the CDF at the reading point before and its own.
band_path <- function(x, limits, ends) {
  starts <- break_numbers(x)[seq_along(x$x)]
  at <- grid_numbers(x)
  knots <- sort(unique(c(ends[1], starts, at)))
  lower <- c(0, limits$lower)[findInterval(knots, at) + 1]
  upper <- c(0, limits$upper)[findInterval(knots, starts) + 1]
  lower <- step_path(knots, lower, ends[2])
  upper <- step_path(knots, pmax(upper, lower$y[c(TRUE, FALSE)]), ends[2])
  list(x = lower$x, lower = lower$y, upper = upper$y)
}

# The band plot() draws: NULL for none, else confint() of that type.
band_limits <- function(x, level, band, call) {
  if (band == "none") return(list())
  if (band == "pointwise") {
    intervals <- stats::confint(x, level = level)
    return(list(lower = unname(intervals[, 1]), upper = unname(intervals[, 2])))
  }
  check_choice(band, c(band_types, "none"), "band", call)
  intervals <- stats::confint(x, level = level, type = band)
  list(lower = unname(intervals[, 1]), upper = unname(intervals[, 2]))
}

# The legend of the last plot() of a release on each device, so that
# lines() can add its curve: the plot is recognised by its coordinates.
plot_legends <- new.env(parent = emptyenv())

line_types <- c("blank", "solid", "dashed", "dotted", "dotdash", "longdash",
                "twodash")

legend_entry <- function(label, col, lwd = 1, lty = 1, fill = NA) {
  list(list(label = label, col = col, lwd = lwd, lty = lty, fill = fill))
}

plot_key <- function() as.character(grDevices::dev.cur())

plot_place <- function() {
  list(usr = graphics::par("usr"), plt = graphics::par("plt"),
       mfg = graphics::par("mfg"))
}

forget_legend <- function() {
  if (exists(plot_key(), envir = plot_legends, inherits = FALSE)) {
    rm(list = plot_key(), envir = plot_legends)
  }
}

# The legend on an opaque ground, so that it can be drawn again, longer,
# over itself from the same corner.
draw_legend <- function(position, entries) {
  field <- function(name) {
    vapply(entries, function(e) as.character(e[[name]]), "")
  }
  # Line types by name, so that numbers and names mix.
  lty <- vapply(entries, function(e) {
    if (is.numeric(e$lty)) line_types[e$lty + 1] else as.character(e$lty)
  }, "")
  graphics::legend(position, legend = field("label"), col = field("col"),
                   lwd = as.double(field("lwd")), lty = lty,
                   fill = field("fill"),
                   border = NA, bty = "o", bg = "white", box.col = NA,
                   inset = 0.02)
  assign(plot_key(), c(list(position = position, entries = entries),
                       plot_place()), envir = plot_legends)
}

add_to_legend <- function(entry) {
  key <- plot_key()
  if (!exists(key, envir = plot_legends, inherits = FALSE)) return()
  drawn <- get(key, envir = plot_legends)
  if (!identical(drawn[c("usr", "plt", "mfg")], plot_place())) return()
  draw_legend(drawn$position, c(drawn$entries, entry))
}

draw_frame <- function(x, xlim, ylim, xlab = default_xlab(x), ylab = "CDF",
                       main = default_title(x), ...) {
  # The grid itself on the x axis, so that dates keep their labels.
  graphics::plot(x$x[c(1, 1)], c(NA_real_, NA_real_), type = "n",
                 xlim = xlim, ylim = ylim, xlab = xlab, ylab = ylab,
                 main = main, ...)
}

# The data's name in the call (a name, or a column of a table), else what
# the grid's values are.
default_xlab <- function(x) {
  scale <- release_scale(x)
  kind <- switch(scale$kind, number = "value", Date = "date",
                 POSIXct = "date-time",
                 difftime = sprintf("duration (%s)", scale$units))
  call <- x$call
  name <- if (is.call(call) && is.character(call$column) &&
              length(call$column) == 1) {
    call$column
  } else if (is.call(call) && is.name(call$x) &&
             !identical(call$x, as.name("<data>"))) {
    as.character(call$x)
  }
  if (is.null(name) || nchar(name) > 40) return(kind)
  if (scale$kind == "difftime") sprintf("%s (%s)", name, scale$units) else name
}

default_title <- function(x) {
  sprintf('Private CDF: method "%s", epsilon %s, n = %s', x$method,
          format(x$epsilon), sub(" values?$", "", size_label(x)))
}

#' Private quantiles
#'
#' With `type = 1` (the default), the quantile for probability `p` is the
#' smallest reading point whose private CDF reaches `p` (see "Reading a
#' release" in [dp_cdf()]): the end of the bin where the CDF reaches `p`,
#' or its last whole value for discrete data. With `type = 4` it is
#' interpolated linearly within that bin, as if its values were spread
#' evenly over it: between the bin's start, where the CDF is that of the
#' bins before it (0 before the first), and its reading point, where it is
#' the bin's own; so the quantile of a bin's own CDF value is its reading
#' point. On a grid of real values the bin's start and reading point are
#' its two edges; for discrete data they are its first and last whole
#' value, so on a unit grid of whole numbers both types agree. Type 4 reads
#' the running maximum of the CDF, clipped to `[0, 1]`.
#'
#' Both read the smoothed CDF when the release has one, and the estimates
#' otherwise (which need not be monotone: the first reading point that
#' reaches `p` counts). As the last estimate is 1, every probability has a
#' quantile. Other types of [stats::quantile()] describe raw samples, not a
#' binned CDF, and are refused.
#'
#' With a `level`, each quantile also gets an interval from the
#' simultaneous band of [confint()][confint.dp_cdf] (`type =
#' "simultaneous"`), made monotone (its upper limits by a running minimum
#' from the right, its lower limits by a running maximum): from the start
#' of the first bin whose upper limit reaches `p` to the reading point of
#' the first bin whose lower limit reaches `p`. Whenever the band covers
#' the CDF at every reading point, every interval covers its quantile, so
#' all of them hold together with the band's probability, `level`, for any
#' number of probabilities. The band covers the noise only: inside an
#' `"S2"` or `"SUB"` segment it can miss a CDF that is far from flat there,
#' and so can the intervals.
#'
#' `median()` is `quantile(x, 0.5)` without the name.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param probs Probabilities, numbers from 0 to 1.
#' @param type `1` or `4`, as above.
#' @param level `NULL` (the default) for the quantiles alone, or the level
#'   of their intervals, strictly between 0 and 1.
#' @param na.rm Not used: a release has no missing values.
#' @param ... Not used.
#'
#' @return Without `level`, a vector of reading points (type 1) or values
#'   on the grid's scale (type 4), of the class of the grid (numbers,
#'   dates, date-times), one per probability, named as [stats::quantile()]
#'   names them ("10%", "50%", ...). With `level`, a data frame with one
#'   row per probability, named so: `probability`, `quantile` (as without
#'   `level`), `lower` and `upper` (the interval), in the class of the
#'   grid.
#'
#' @examples
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, discrete = TRUE)
#' quantile(released)
#' quantile(released, c(0.05, 0.95))
#' quantile(released, 0.5, type = 4)
#' quantile(released, c(0.1, 0.5, 0.9), level = 0.95)
#' median(released)
#' @method quantile dp_cdf
#' @export
quantile.dp_cdf <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9),
                            type = 1, level = NULL, ...) {
  call <- sys.call()
  x <- current_release(x, call)
  probs <- check_probs(probs, call)
  type <- check_quantile_type(type, call)
  if (!is.null(level)) {
    level <- check_level(level, call)
    if (is.null(x$structure)) {
      quorvanta_abort("value", "level", paste(
        "`level` asks for intervals from the simultaneous band, which needs",
        "the released structure this object does not hold"), call)
    }
  }
  scale <- release_scale(x)
  at <- grid_numbers(x)
  starts <- break_numbers(x)[seq_along(at)]
  cdf <- released_cdf(x)
  names <- percent_names(probs)
  value <- if (type == 1) {
    # The first value reaching p is the first whose running maximum does.
    at[first_reaching(probs, cummax(cdf))]
  } else {
    heights <- cummax(pmin(pmax(cdf, 0), 1))
    # Bin j is the first whose height reaches p; the heights before it are
    # below p, so the CDF rises within it.
    j <- first_reaching(probs, heights)
    before <- c(0, heights)[j]
    rising <- probs > before
    point <- starts[j]
    point[rising] <- starts[j][rising] + (probs[rising] - before[rising]) /
      (heights[j][rising] - before[rising]) *
      (at[j][rising] - starts[j][rising])
    point
  }
  if (is.null(level)) {
    return(stats::setNames(from_scale_number(value, scale), names))
  }
  band <- stats::confint(x, level = level, type = "simultaneous")
  limits <- band_quantiles(probs, band[, 1], band[, 2], starts, at)
  data.frame(probability = probs,
             quantile = from_scale_number(value, scale),
             lower = from_scale_number(limits$lower, scale),
             upper = from_scale_number(limits$upper, scale),
             row.names = names)
}

# Quantile intervals from a band of the CDF at the reading points `at`. The
# CDF is monotone, so the band narrows to the running maximum of its lower
# limits and the running minimum from the right of its upper ones. Below a
# bin whose upper limit stays under p the CDF does too, so the quantile is
# at least the start of the first bin whose upper limit reaches p, and at
# most the reading point of the first whose lower limit does.
band_quantiles <- function(probs, lower, upper, starts, at) {
  upper <- rev(cummin(rev(upper)))
  lower <- cummax(lower)
  list(lower = starts[first_reaching(probs, upper)],
       upper = at[first_reaching(probs, lower)])
}

# For each p, the first index whose value in the non-decreasing `reached`
# is at least p; the last where none is (the last estimate is 1).
first_reaching <- function(probs, reached) {
  pmin(findInterval(probs, reached, left.open = TRUE) + 1, length(reached))
}

check_quantile_type <- function(type, call) {
  rule <- paste("1 (the smallest reading point whose CDF reaches p) or 4",
                "(linear within the bin)")
  if (!is.numeric(type) || length(type) != 1 || is.object(type)) {
    quorvanta_abort("type", "type", sprintf("`type` must be %s", rule), call)
  }
  if (is.na(type) || !type %in% c(1, 4)) {
    quorvanta_abort("value", "type", sprintf(
      "`type` must be %s, not %s: the other types describe raw samples",
      rule, format(type)), call)
  }
  type
}

#' @rdname quantile.dp_cdf
#' @method median dp_cdf
#' @export
median.dp_cdf <- function(x, na.rm = FALSE, ...) {
  unname(stats::quantile(x, 0.5, ...))
}

#' Evaluate a private CDF anywhere
#'
#' `as.stepfun()` turns a release into a right-continuous step function
#' that steps at the reading points (see "Reading a release" in
#' [dp_cdf()]): at a point `q` it gives the CDF at the largest reading
#' point not above `q`, and 0 below the first. On a grid of real values
#' that is the CDF at the end of each bin, from that end on; for discrete
#' data, the CDF at the last whole value of each bin, `P(X <= v)`, from
#' that value on. `as.function()` returns a plain function of `q` with the
#' same values; for dates and times `q` may be of the grid's class. Both
#' read the smoothed CDF when the release has one. Where bins share a
#' reading point (the last two of a grid whose last edge is `upper`), the
#' last of them counts.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param ... Not used.
#'
#' @return `as.stepfun()`: an object of class `"stepfun"`
#'   ([stats::stepfun()]) over the numbers of the grid (days for dates,
#'   seconds for date-times). `as.function()`: a function of one vector `q`
#'   returning the CDF at each value.
#'
#' @examples
#' released <- dp_cdf(datasets::faithful$eruptions, 1, 1, 6, 0.25)
#' cdf <- as.function(released)
#' cdf(c(2, 3.5, 4.25))
#' plot(as.stepfun(released), do.points = FALSE)
#' @method as.stepfun dp_cdf
#' @export
as.stepfun.dp_cdf <- function(x, ...) {
  x <- current_release(x, sys.call())
  at <- grid_numbers(x)
  keep <- !duplicated(at, fromLast = TRUE)
  stats::stepfun(at[keep], c(0, released_cdf(x)[keep]))
}

#' @rdname as.stepfun.dp_cdf
#' @method as.function dp_cdf
#' @export
as.function.dp_cdf <- function(x, ...) {
  step <- stats::as.stepfun(x)
  scale <- release_scale(x)
  function(q) step(if (is.object(q)) as_scale_number(q, scale) else q)
}

#' Confidence intervals and bands of a private CDF
#'
#' Intervals `estimate +- z * sqrt(variance)` for the CDF at each reading
#' point (see "Reading a release" in [dp_cdf()]), clamped into `[0, 1]` as
#' below. They are built from the estimates, not from the smoothed CDF.
#'
#' With `type = "pointwise"`, `z = qnorm(1 - (1 - level) / 2)`: each
#' interval covers the CDF at its reading point with about that
#' probability. With `type = "simultaneous"`, `z` is the `level`-quantile
#' of the largest standardised error over all bins, so that the band covers
#' the whole CDF at once with probability `level`. It is found by
#' simulating the noise of the released structure (its partition, the
#' nodes drawn afresh and the variance of every draw) 999 times or more and
#' reading each simulation with the release's estimator: post-processing,
#' which spends no budget. The simulation runs on a generator of its own
#' with a fixed seed: it neither reads nor changes R's random state
#' (`.Random.seed`), and a release gets the same band every time. Its cost
#' grows with the number of bins (about 0.4 s for 10,000 bins of `"H"`).
#'
#' Clamping: the CDF lies in `[0, 1]`, but noise can take an estimate past
#' either end. An interval `[L, U]` of half-width `w = z * sqrt(variance)`
#' becomes `[min(L, 1 - w), max(U, w)]`, then clamped into `[0, 1]`. That
#' holds all of `[L, U]` that lies in `[0, 1]`, so an interval covers the
#' CDF whenever the unclamped one does and the stated coverage holds; and
#' it is never narrower than `w` (nor than 1 when `w` is): an estimate of
#' 1.0026 with a half-width of 0.0024 gets `[0.9976, 1]`, not `[1, 1]`.
#' Only the last bin's CDF, exactly 1 with variance 0, gets `[1, 1]`.
#'
#' Both cover the noise only: inside an `"S2"` or `"SUB"` segment, where the
#' estimates spread the segment's total evenly, they miss a CDF that is far
#' from flat there.
#'
#' @param object An object of class `"dp_cdf"`.
#' @param parm Which reading points: missing for all, or values of the grid
#'   (numbers, `Date`, `POSIXct` or `difftime` as the bounds are), or
#'   strings read as such (`"1e+05"` and `"100000"` alike, or a row name),
#'   each one of the release's reading points, its `x`. Where bins share a
#'   reading point, the last of them. A value that is not a reading point
#'   is an error that names the nearest.
#' @param level Confidence level, strictly between 0 and 1.
#' @param type `"pointwise"` (the default) or `"simultaneous"`, matched
#'   exactly.
#' @param ... Not used.
#'
#' @return A matrix with one row per bin asked for, named by its reading
#'   point, and two columns named by their percentages as for
#'   [stats::confint()] (`"2.5 %"` and `"97.5 %"` by default).
#'
#' @examples
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, discrete = TRUE)
#' confint(released, parm = c(50, 70, 90))
#' confint(released, parm = c("50", "70", "90"), level = 0.9)
#' confint(released, parm = c(50, 70, 90), type = "simultaneous")
#' @method confint dp_cdf
#' @export
confint.dp_cdf <- function(object, parm, level = 0.95,
                           type = c("pointwise", "simultaneous"), ...) {
  call <- sys.call()
  object <- current_release(object, call)
  level <- check_level(level, call)
  type <- check_choice(type, band_types, "type", call)
  rows <- seq_along(object$x)
  if (!missing(parm)) rows <- parm_rows(object, parm, call)
  band <- release_band(object, level, type, call)
  alpha <- (1 - level) / 2
  columns <- paste(format(100 * c(alpha, 1 - alpha), trim = TRUE,
                          scientific = FALSE, digits = 3), "%")
  matrix(c(band$lower[rows], band$upper[rows]), ncol = 2,
         dimnames = list(grid_names(object)[rows], columns))
}

# The rows of the reading points that `parm` names: values of the grid's
# class, or strings read as such or equal to a row name. A value printed in
# fewer digits than its double, as row names print it, names that row too.
parm_rows <- function(object, parm, call) {
  scale <- release_scale(object)
  value <- parm_values(parm, scale, call)
  at <- grid_numbers(object)
  names <- grid_names(object)
  shown <- if (scale$kind == "number") as.double(names) else at
  last_match <- function(v, table) {
    hit <- which(table == v)
    if (length(hit) == 0) NA_integer_ else hit[length(hit)]
  }
  rows <- vapply(seq_along(value), function(k) {
    row <- last_match(value[k], at)
    if (is.na(row) && is.character(parm)) row <- last_match(parm[k], names)
    if (is.na(row)) {
      row <- last_match(value[k], shown)
      # Only where the printed value names one reading point.
      if (!is.na(row) && length(unique(at[shown == value[k]])) > 1) {
        row <- NA_integer_
      }
    }
    row
  }, 0L)
  bad <- which(is.na(rows))
  if (length(bad) > 0) {
    k <- bad[1]
    given <- if (is.character(parm)) encodeString(parm[k], quote = '"') else
      show_value(value[k], scale)
    nearest <- if (is.finite(value[k])) {
      sprintf("; the nearest is %s",
              show_value(at[which.min(abs(at - value[k]))], scale))
    } else {
      ""
    }
    quorvanta_abort("value", "parm", sprintf(paste(
      "`parm` must hold reading points of the release (its `x`, from %s to",
      "%s): %s is not one%s"), show_value(at[1], scale),
      show_value(at[length(at)], scale), given, nearest), call)
  }
  rows
}

# `parm` on the scale's numbers; NA where a string does not read as a value.
parm_values <- function(parm, scale, call) {
  if (is.character(parm) && !is.object(parm)) {
    read <- function(text) {
      tryCatch(switch(scale$kind,
        number = , difftime = as.double(text),
        Date = as_scale_number(as.Date(text), scale),
        POSIXct = as_scale_number(as.POSIXct(text, tz = scale$tz), scale)),
        error = function(e) NA_real_, warning = function(w) NA_real_)
    }
    return(vapply(parm, read, 0, USE.NAMES = FALSE))
  }
  matches <- if (scale$kind == "number") {
    is.numeric(parm) && !is.object(parm)
  } else {
    identical(scale_of(parm)$kind, scale$kind) && is.object(parm)
  }
  if (!matches) {
    quorvanta_abort("type", "parm", sprintf(paste(
      "`parm` must be values of the grid, each %s, or strings, not bin",
      "positions"), scale_label(scale)), call)
  }
  as_scale_number(parm, scale)
}

#' A private CDF as a data frame
#'
#' One row per bin: its reading point (see "Reading a release" in
#' [dp_cdf()]), the estimate of the CDF there, its variance and standard
#' error, and the smoothed CDF when the release has one.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param row.names,optional As for [as.data.frame()]: `row.names` gives
#'   row names, `optional` is not used.
#' @param ... Not used.
#'
#' @return A data frame with columns `x` (the reading points, in the class
#'   of the grid), `estimate`, `variance`, `std_error` and, when present,
#'   `smoothed`.
#'
#' @examples
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, bin_width = 10,
#'                    discrete = TRUE)
#' as.data.frame(released)
#' @method as.data.frame dp_cdf
#' @export
as.data.frame.dp_cdf <- function(x, row.names = NULL, optional = FALSE, ...) {
  x <- current_release(x, sys.call())
  columns <- list(x = x$x, estimate = x$estimate, variance = x$variance,
                  std_error = sqrt(x$variance))
  if (!is.null(x$smoothed)) columns$smoothed <- x$smoothed
  data.frame(columns, row.names = row.names)
}
