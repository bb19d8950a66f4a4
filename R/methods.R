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

grid_label <- function(bins, bin_width, lower, upper,
                       scale = new_scale("number")) {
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

# Names as quantile() gives them: "10%", "50%", ...
percent_names <- function(probs) {
  if (length(probs) == 0) return(character(0))
  paste0(formatC(100 * probs, format = "fg", width = 1,
                 digits = max(2L, getOption("digits"))), "%")
}


#' Print a private CDF
#'
#' Shows the method, the privacy budget, the noise and the budget it spent,
#' the number of values, the grid and the private median.
#'
#' @param x An object of class `"dp_cdf"` from [dp_cdf()] or
#'   [dp_cdf_counts()].
#' @param ... Not used.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100)
#' print(released)
#' @export
print.dp_cdf <- function(x, ...) {
  scale <- release_scale(x)
  cat(sprintf("Private CDF of %s (dp_cdf)\n", size_label(x)))
  cat(sprintf("  %s\n", method_label(x)))
  cat(sprintf("  %s\n", neighbours_label(x)))
  if (!is.null(x$noise)) cat(sprintf("  %s\n", noise_label(x)))
  if (!is.null(x$estimator)) cat(sprintf("  estimator: %s\n", x$estimator))
  cat(sprintf("  grid: %s\n", grid_label(length(x$x), x$bin_width, x$lower,
                                          x$upper, scale)))
  na <- na_label(x)
  if (!is.null(na)) cat(sprintf("  %s\n", na))
  cat(sprintf("  median: %s%s\n", show_value(stats::median(x), scale),
              if (is.null(x$smoothed)) "" else " (from the smoothed CDF)"))
  invisible(x)
}

#' Summarise a private CDF
#'
#' The method, privacy budget, number of values and grid of a release, its
#' private quantiles (see [quantile.dp_cdf()]) and the scale of its error:
#' the median and the largest standard error of the estimates.
#'
#' @param object An object of class `"dp_cdf"`.
#' @param x An object of class `"summary.dp_cdf"`.
#' @param digits Significant digits of the quantiles and the standard error.
#' @param ... Not used.
#'
#' @return `summary()` returns an object of class `"summary.dp_cdf"`: a
#'   list with `method`, `epsilon`, `branching`, `n`, `lower`, `upper`,
#'   `bin_width`, `bin_count`, `smoothed` (`TRUE` when the quantiles come
#'   from the smoothed CDF), `quantiles` (named by their probabilities, for
#'   probabilities 0.1, 0.25, 0.5, 0.75 and 0.9), `median_std_error` (the
#'   median of `sqrt(variance)` over the bins but the last, whose estimate
#'   is exactly 1), `max_std_error` (the largest `sqrt(variance)`),
#'   `max_std_error_at` (the first grid value with it), `na_value`,
#'   `scale`, `noise`, `epsilon_spent` and `neighbours` (see [dp_cdf()]).
#'   Its `print()` method returns its argument invisibly.
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, smooth = TRUE)
#' summary(released)
#' @export
summary.dp_cdf <- function(object, ...) {
  std_error <- sqrt(object$variance)
  largest <- which.max(std_error)
  free <- std_error[-length(std_error)]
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
      smoothed = !is.null(object$smoothed),
      quantiles = stats::quantile(object),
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
  na <- na_label(x)
  if (!is.null(na)) cat(sprintf("%s%s\n", toupper(substr(na, 1, 1)),
                                substring(na, 2)))
  cat(sprintf("Private quantiles%s:\n",
              if (x$smoothed) " (from the smoothed CDF)" else ""))
  if (is.object(x$quantiles)) {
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
#' names the method, epsilon and n; a legend names the curves. The vertical
#' range shows raw estimates that noise took below 0 or above 1, with
#' dotted lines at 0 and 1.
#'
#' Each estimate is drawn from the start of its bin to the start of the
#' next: the CDF of the data with every value moved down to the start of
#' its bin. Dates and date-times keep their axis.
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
#' set.seed(1)
#' released <- dp_cdf(waiting, 0.5, 40, 100, smooth = TRUE)
#' plot(released, overlay = ecdf(waiting), xlab = "waiting (minutes)")
#' plot(released, band = "simultaneous", main = "Simultaneous 95% band")
#' @export
plot.dp_cdf <- function(x, overlay = NULL, level = 0.95, band = "pointwise",
                        legend = TRUE, ...) {
  call <- sys.call()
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
  at <- grid_numbers(x)
  right <- plot_right_end(x)
  drawn <- c(x$estimate, x$smoothed, limits$lower, limits$upper)
  drawn <- drawn[is.finite(drawn)]
  frame <- list(xlim = range(at, right), ylim = range(0, 1, drawn))
  frame[names(list(...))] <- NULL
  do.call(draw_frame, c(list(x), frame, list(...)))
  graphics::abline(h = c(0, 1), lty = 3, col = "grey60")
  if (!is.null(limits$lower)) {
    top <- step_path(at, limits$upper, right)
    bottom <- step_path(at, limits$lower, right)
    graphics::polygon(c(top$x, rev(bottom$x)), c(top$y, rev(bottom$y)),
                      col = "grey85", border = NA)
  }
  raw <- step_path(at, x$estimate, right)
  graphics::lines(raw$x, raw$y, col = "black")
  if (!is.null(x$smoothed)) {
    smoothed <- step_path(at, x$smoothed, right)
    graphics::lines(smoothed$x, smoothed$y, col = "steelblue", lwd = 2)
  }
  if (!is.null(overlay)) {
    if (inherits(overlay, "stepfun")) {
      graphics::plot(overlay, add = TRUE, verticals = TRUE, do.points = FALSE,
                     col = "firebrick")
    } else {
      usr <- graphics::par("usr")[1:2]
      points <- seq(usr[1], usr[2], length.out = 501)
      graphics::lines(points, overlay(points), col = "firebrick")
    }
  }
  if (!isFALSE(legend)) {
    labels <- "private CDF"
    style <- list(col = "black", lwd = 1, lty = 1, fill = NA, border = NA)
    add <- function(label, col, lwd = 1, lty = 1, fill = NA) {
      labels <<- c(labels, label)
      style$col <<- c(style$col, col)
      style$lwd <<- c(style$lwd, lwd)
      style$lty <<- c(style$lty, lty)
      style$fill <<- c(style$fill, fill)
      style$border <<- c(style$border, NA)
    }
    if (!is.null(x$smoothed)) add("smoothed", "steelblue", lwd = 2)
    if (!is.null(limits$lower)) {
      add(sprintf("%s%% %s band", format(100 * level), band), NA, lwd = NA,
          lty = NA, fill = "grey85")
    }
    if (!is.null(overlay)) {
      add(if (inherits(overlay, "ecdf")) "empirical CDF" else "overlay",
          "firebrick")
    }
    position <- if (isTRUE(legend)) "bottomright" else legend
    graphics::legend(position, legend = labels, col = style$col,
                     lwd = style$lwd, lty = style$lty, fill = style$fill,
                     border = style$border, bty = "n", inset = 0.02)
  }
  invisible(x)
}

#' Add a private CDF to a plot
#'
#' Draws a release as a step function on the current plot, for instance to
#' compare releases at several epsilons or methods on one picture.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param smoothed `TRUE` for the smoothed CDF (the default when the release
#'   has one), `FALSE` for the raw estimates.
#' @param ... Graphical parameters such as `col`, `lwd` or `lty`.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' waiting <- datasets::faithful$waiting
#' set.seed(1)
#' coarse <- dp_cdf(waiting, 0.2, 40, 100, bin_width = 5)
#' fine <- dp_cdf(waiting, 2, 40, 100)
#' plot(fine, band = "none")
#' lines(coarse, col = "darkorange", lwd = 2)
#' @method lines dp_cdf
#' @export
lines.dp_cdf <- function(x, smoothed = !is.null(x$smoothed), ...) {
  smoothed <- check_flag(smoothed, "smoothed", sys.call())
  if (smoothed && is.null(x$smoothed)) {
    quorvanta_abort("value", "smoothed",
                    "`smoothed` is TRUE, but the release has no smoothed CDF",
                    sys.call())
  }
  path <- step_path(grid_numbers(x), if (smoothed) x$smoothed else x$estimate,
                    plot_right_end(x))
  graphics::lines(path$x, path$y, ...)
  invisible(x)
}

# The grid as the plot's numbers: days for dates, seconds for date-times.
grid_numbers <- function(x) as.double(unclass(x$x))

# Where the last bin's step ends: one bin width on, or at upper.
plot_right_end <- function(x) {
  at <- grid_numbers(x)
  max(at[length(at)] + x$bin_width,
      as_scale_number(x$upper, release_scale(x)))
}

# A right-continuous step through (at[i], y[i]), the last step running on
# to `right`.
step_path <- function(at, y, right) {
  n <- length(at)
  list(x = c(rep(at, each = 2)[-1], right),
       y = rep(y, each = 2))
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

draw_frame <- function(x, xlim, ylim, xlab = "x", ylab = "CDF",
                       main = default_title(x), ...) {
  # The grid itself on the x axis, so that dates keep their labels.
  graphics::plot(x$x[c(1, 1)], c(NA_real_, NA_real_), type = "n",
                 xlim = xlim, ylim = ylim, xlab = xlab, ylab = ylab,
                 main = main, ...)
}

default_title <- function(x) {
  sprintf('Private CDF: method "%s", epsilon %s, n = %s', x$method,
          format(x$epsilon), sub(" values?$", "", size_label(x)))
}

#' Private quantiles
#'
#' With `type = 1` (the default), the quantile for probability `p` is the
#' smallest grid value whose private CDF reaches `p`: the start of the bin
#' where the CDF reaches `p`. With `type = 4` it is interpolated linearly
#' within that bin, as if its values were spread evenly over it: between
#' the bin's start, where the CDF is that of the bins before it (0 before
#' the first), and its end, the next bin's start (`upper` for the last bin),
#' where it is the bin's own. Type 4 reads the running maximum of the CDF,
#' clipped to `[0, 1]`.
#'
#' Both read the smoothed CDF when the release has one, and the estimates
#' otherwise (which need not be monotone: the first grid value that reaches
#' `p` counts). As the last estimate is 1, every probability has a
#' quantile. Other types of [stats::quantile()] describe raw samples, not a
#' binned CDF, and are refused.
#'
#' `median()` is `quantile(x, 0.5)` without the name.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param probs Probabilities, numbers from 0 to 1.
#' @param type `1` or `4`, as above.
#' @param na.rm Not used: a release has no missing values.
#' @param ... Not used.
#'
#' @return A vector of grid values (type 1) or values on the grid's scale
#'   (type 4), of the class of the grid (numbers, dates, date-times), one
#'   per probability, named as [stats::quantile()] names them ("10%",
#'   "50%", ...).
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100)
#' quantile(released)
#' quantile(released, c(0.05, 0.95))
#' quantile(released, 0.5, type = 4)
#' median(released)
#' @method quantile dp_cdf
#' @export
quantile.dp_cdf <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9),
                            type = 1, ...) {
  call <- sys.call()
  probs <- check_probs(probs, call)
  type <- check_quantile_type(type, call)
  cdf <- released_cdf(x)
  if (type == 1) {
    # The first value reaching p is the first whose running maximum does.
    reached <- cummax(cdf)
    first <- findInterval(probs, reached, left.open = TRUE) + 1
    return(stats::setNames(x$x[first], percent_names(probs)))
  }
  scale <- release_scale(x)
  knots <- c(grid_numbers(x), as_scale_number(x$upper, scale))
  heights <- c(0, cummax(pmin(pmax(cdf, 0), 1)))
  # Knot j is the first whose height reaches p; the heights before it are
  # below p, so the segment into it rises.
  j <- findInterval(probs, heights, left.open = TRUE) + 1
  at <- knots[j]
  rising <- j > 1
  i <- j[rising] - 1
  at[rising] <- knots[i] + (probs[rising] - heights[i]) /
    (heights[i + 1] - heights[i]) * (knots[i + 1] - knots[i])
  stats::setNames(from_scale_number(at, scale), percent_names(probs))
}

check_quantile_type <- function(type, call) {
  rule <- paste("1 (the smallest grid value whose CDF reaches p) or 4",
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
#' `as.stepfun()` turns a release into a right-continuous step function: at
#' a point `q` it gives the CDF at the largest grid value (bin start) not
#' above `q`, and 0 below the first grid value. `as.function()` returns a
#' plain function of `q` with the same values; for dates and times `q` may
#' be of the grid's class. Both read the smoothed CDF when the release has
#' one. Where bins share a grid value (edges that round to the same
#' double), the last of them counts.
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
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, smooth = TRUE)
#' cdf <- as.function(released)
#' cdf(c(50, 70.5, 90))
#' plot(as.stepfun(released), do.points = FALSE)
#' @method as.stepfun dp_cdf
#' @export
as.stepfun.dp_cdf <- function(x, ...) {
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
#' Intervals `estimate +- z * sqrt(variance)` for the CDF at each grid
#' value, clipped to `[0, 1]`. They are built from the estimates, not from
#' the smoothed CDF.
#'
#' With `type = "pointwise"`, `z = qnorm(1 - (1 - level) / 2)`: each
#' interval covers the CDF at its grid value with about that probability.
#' With `type = "simultaneous"`, `z` is the `level`-quantile of the largest
#' standardised error over all bins, so that the band covers the whole CDF
#' at once with probability `level`. It is found by simulating the noise
#' of the released structure (its partition, the nodes drawn afresh and
#' the variance of every draw) 999 times or more and reading each
#' simulation with the release's estimator: post-processing, which spends
#' no budget. The simulation runs on a generator of its own with a fixed
#' seed: it neither reads nor changes R's random state (`.Random.seed`),
#' and a release gets the same band every time. Its cost grows with the
#' number of bins (about 0.4 s for 10,000 bins of `"H"`).
#'
#' Both cover the noise only: inside an `"S2"` or `"SUB"` segment, where the
#' estimates spread the segment's total evenly, they miss a CDF that is far
#' from flat there.
#'
#' @param object An object of class `"dp_cdf"`.
#' @param parm Which bins: missing for all, bin numbers (from 1), or grid
#'   values as character strings (the row names).
#' @param level Confidence level, strictly between 0 and 1.
#' @param type `"pointwise"` (the default) or `"simultaneous"`, matched
#'   exactly.
#' @param ... Not used.
#'
#' @return A matrix with one row per bin asked for, named by its grid value,
#'   and two columns named by their percentages as for [stats::confint()]
#'   (`"2.5 %"` and `"97.5 %"` by default).
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100)
#' confint(released, parm = c("50", "70", "90"))
#' confint(released, parm = 1:3, level = 0.9)
#' confint(released, parm = c("50", "70", "90"), type = "simultaneous")
#' @method confint dp_cdf
#' @export
confint.dp_cdf <- function(object, parm, level = 0.95,
                           type = c("pointwise", "simultaneous"), ...) {
  call <- sys.call()
  level <- check_level(level, call)
  type <- check_choice(type, band_types, "type", call)
  band <- release_band(object, level, type, call)
  names <- grid_names(object)
  rows <- seq_along(object$x)
  if (!missing(parm)) {
    if (is.character(parm)) {
      rows <- match(parm, names)
    } else if (is.numeric(parm)) {
      rows <- ifelse(parm == trunc(parm) & parm >= 1 & parm <= length(rows),
                     parm, NA)
    } else {
      quorvanta_abort("type", "parm",
                      "`parm` must be bin numbers or grid values as strings",
                      call)
    }
    if (anyNA(rows)) {
      quorvanta_abort("value", "parm", sprintf(paste(
        "`parm` must name bins of the grid: numbers from 1 to %s or grid",
        "values as strings"), format(length(object$x))), call)
    }
  }
  alpha <- (1 - level) / 2
  columns <- paste(format(100 * c(alpha, 1 - alpha), trim = TRUE,
                          scientific = FALSE, digits = 3), "%")
  matrix(c(band$lower[rows], band$upper[rows]), ncol = 2,
         dimnames = list(names[rows], columns))
}

#' A private CDF as a data frame
#'
#' One row per bin: the grid value, the estimate, its variance and standard
#' error, and the smoothed CDF when the release has one.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param row.names,optional As for [as.data.frame()]: `row.names` gives
#'   row names, `optional` is not used.
#' @param ... Not used.
#'
#' @return A data frame with columns `x`, `estimate`, `variance`,
#'   `std_error` and, when present, `smoothed`.
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, bin_width = 10,
#'                    smooth = TRUE)
#' as.data.frame(released)
#' @method as.data.frame dp_cdf
#' @export
as.data.frame.dp_cdf <- function(x, row.names = NULL, optional = FALSE, ...) {
  columns <- list(x = x$x, estimate = x$estimate, variance = x$variance,
                  std_error = sqrt(x$variance))
  if (!is.null(x$smoothed)) columns$smoothed <- x$smoothed
  data.frame(columns, row.names = row.names)
}
