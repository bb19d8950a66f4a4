# Methods of the "dp_cdf" object. They work on the released values only, so
# using them spends no further privacy budget.

# The CDF that quantiles and evaluation read: the monotone fit when there is
# one.
released_cdf <- function(x) {
  if (is.null(x$smoothed)) x$estimate else x$smoothed
}

# Whole numbers in full: 1e6 values are "1000000 values".
whole <- function(value) format(value, scientific = FALSE)

method_label <- function(x) {
  if (x$method == "S2") {
    sprintf('method "S2", epsilon %s', format(x$epsilon))
  } else {
    sprintf('method "%s" (branching %s), epsilon %s', x$method,
            whole(x$branching), format(x$epsilon))
  }
}

grid_label <- function(bins, bin_width, lower, upper) {
  sprintf("%s bin%s of width %s from %s to %s", whole(bins),
          if (bins == 1) "" else "s", format(bin_width), whole(lower),
          whole(upper))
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
  cat(sprintf("Private CDF of %s values (dp_cdf)\n", whole(x$n)))
  cat(sprintf("  %s\n", method_label(x)))
  if (!is.null(x$noise)) cat(sprintf("  %s\n", noise_label(x)))
  if (!is.null(x$estimator)) cat(sprintf("  estimator: %s\n", x$estimator))
  cat(sprintf("  grid: %s\n", grid_label(length(x$x), x$bin_width, x$lower,
                                          x$upper)))
  cat(sprintf("  median: %s%s\n", whole(unname(stats::quantile(x, 0.5))),
              if (is.null(x$smoothed)) "" else " (from the smoothed CDF)"))
  invisible(x)
}

#' Summarise a private CDF
#'
#' The method, privacy budget, number of values and grid of a release, its
#' private quantiles (see [quantile.dp_cdf()]) and its largest standard
#' error.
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
#'   probabilities 0.1, 0.25, 0.5, 0.75 and 0.9), `max_std_error` (the
#'   largest `sqrt(variance)`), `max_std_error_at` (the first grid value
#'   with it), `noise` and `epsilon_spent` (see [dp_cdf()]). Its `print()`
#'   method returns its argument invisibly.
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100, smooth = TRUE)
#' summary(released)
#' @export
summary.dp_cdf <- function(object, ...) {
  std_error <- sqrt(object$variance)
  largest <- which.max(std_error)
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
      max_std_error = std_error[largest],
      max_std_error_at = object$x[largest],
      noise = object$noise,
      epsilon_spent = object$epsilon_spent
    ),
    class = "summary.dp_cdf"
  )
}

#' @rdname summary.dp_cdf
#' @export
print.summary.dp_cdf <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  cat(sprintf("Private CDF of %s values, %s\n", whole(x$n), method_label(x)))
  if (!is.null(x$noise)) cat(sprintf("%s\n", noise_label(x)))
  cat(sprintf("Grid: %s\n", grid_label(x$bin_count, x$bin_width, x$lower,
                                       x$upper)))
  cat(sprintf("Private quantiles%s:\n",
              if (x$smoothed) " (from the smoothed CDF)" else ""))
  print(x$quantiles, digits = digits)
  cat(sprintf("Largest standard error: %s (at %s)\n",
              format(x$max_std_error, digits = digits),
              whole(x$max_std_error_at)))
  invisible(x)
}

#' Plot a private CDF
#'
#' Draws the private CDF as a step function over its grid, with a band of
#' [confint()][confint.dp_cdf] (in grey): by default the pointwise band
#' `estimate +- qnorm(1 - (1 - level) / 2) * sqrt(variance)` clipped to
#' `[0, 1]`, or the simultaneous band; the smoothed CDF when the release
#' has one (dashed, blue), and optionally a function on top, such as the
#' exact empirical CDF (red).
#'
#' @param x An object of class `"dp_cdf"`.
#' @param overlay `NULL` or a function of one numeric vector drawn on top,
#'   for instance `ecdf(data)`. Step functions are drawn as steps, other
#'   functions as lines.
#' @param level Confidence level of the band, strictly between 0 and 1.
#' @param band `"pointwise"` (the default) or `"simultaneous"`: the `type`
#'   of [confint()][confint.dp_cdf] drawn.
#' @param ... Graphical parameters for the plot frame, such as `main`,
#'   `xlab`, `ylab`, `xlim` or `ylim`.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' waiting <- datasets::faithful$waiting
#' set.seed(1)
#' released <- dp_cdf(waiting, 0.5, 40, 100, smooth = TRUE)
#' plot(released, overlay = ecdf(waiting), xlab = "waiting (minutes)")
#' plot(released, band = "simultaneous", main = "Simultaneous 95% band")
#' @export
plot.dp_cdf <- function(x, overlay = NULL, level = 0.95,
                        band = c("pointwise", "simultaneous"), ...) {
  call <- sys.call()
  level <- check_level(level, call)
  band_type <- check_choice(band, band_types, "band", call)
  if (!is.null(overlay) && !is.function(overlay)) {
    quorvanta_abort("type", "overlay",
                    "`overlay` must be NULL or a function", call)
  }
  grid <- x$x
  band <- release_band(x, level, band_type, call)
  draw_frame(x, ...)
  steps <- function(y) {
    n <- length(grid)
    list(x = c(grid[1], rep(grid[-1], each = 2)),
         y = c(rep(y[-n], each = 2), y[n]))
  }
  top <- steps(band$upper)
  bottom <- steps(band$lower)
  graphics::polygon(c(top$x, rev(bottom$x)), c(top$y, rev(bottom$y)),
                    col = "grey85", border = NA)
  graphics::lines(grid, x$estimate, type = "s")
  if (!is.null(x$smoothed)) {
    graphics::lines(grid, x$smoothed, type = "s", col = "steelblue", lty = 2)
  }
  if (!is.null(overlay)) {
    if (inherits(overlay, "stepfun")) {
      graphics::plot(overlay, add = TRUE, verticals = TRUE, do.points = FALSE,
                     col = "firebrick")
    } else {
      limits <- graphics::par("usr")[1:2]
      at <- seq(limits[1], limits[2], length.out = 501)
      graphics::lines(at, overlay(at), col = "firebrick")
    }
  }
  invisible(x)
}

draw_frame <- function(x, xlim = range(x$x), ylim = c(0, 1), xlab = "x",
                       ylab = "CDF", main = "Private CDF", ...) {
  graphics::plot.default(NA, NA, type = "n", xlim = xlim, ylim = ylim,
                         xlab = xlab, ylab = ylab, main = main, ...)
}

#' Private quantiles
#'
#' The quantile for probability `p` is the smallest grid value whose private
#' CDF reaches `p`. It reads the smoothed CDF when the release has one, and
#' the estimates otherwise (which need not be monotone: the first grid value
#' that reaches `p` counts). As the last estimate is 1, every probability
#' has a quantile.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param probs Probabilities, numbers from 0 to 1.
#' @param ... Not used.
#'
#' @return A double vector of grid values, one per probability, named as
#'   [stats::quantile()] names them ("10%", "50%", ...).
#'
#' @examples
#' set.seed(1)
#' released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100)
#' quantile(released)
#' quantile(released, c(0.05, 0.95))
#' @method quantile dp_cdf
#' @export
quantile.dp_cdf <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...) {
  probs <- check_probs(probs, sys.call())
  # The first value reaching p is the first whose running maximum does.
  reached <- cummax(released_cdf(x))
  first <- findInterval(probs, reached, left.open = TRUE) + 1
  stats::setNames(x$x[first], percent_names(probs))
}

#' Evaluate a private CDF anywhere
#'
#' `as.stepfun()` turns a release into a right-continuous step function: at
#' a point `q` it gives the CDF at the largest grid value not above `q`, and
#' 0 below the first grid value. `as.function()` returns a plain function of
#' `q` with the same values. Both read the smoothed CDF when the release has
#' one. Where bins share a grid value (a `bin_width` below 1), the last of
#' them counts.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param ... Not used.
#'
#' @return `as.stepfun()`: an object of class `"stepfun"`
#'   ([stats::stepfun()]). `as.function()`: a function of one numeric
#'   vector `q` returning the CDF at each value.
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
  keep <- !duplicated(x$x, fromLast = TRUE)
  stats::stepfun(x$x[keep], c(0, released_cdf(x)[keep]))
}

#' @rdname as.stepfun.dp_cdf
#' @method as.function dp_cdf
#' @export
as.function.dp_cdf <- function(x, ...) {
  step <- stats::as.stepfun(x)
  function(q) step(q)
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
  names <- format(object$x, trim = TRUE, scientific = FALSE)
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
