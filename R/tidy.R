#' Tidy a private CDF
#'
#' `tidy()` and `glance()` as broom defines them (in the generics package):
#' one row per bin, and one row for the whole release. Both read released
#' values and public parameters only, so they spend no budget. They are
#' there once generics, or broom, is loaded.
#'
#' @param x An object of class `"dp_cdf"`.
#' @param conf.level Confidence level of `conf.low` and `conf.high`,
#'   strictly between 0 and 1.
#' @param type `"pointwise"` (the default) for intervals that each cover
#'   the CDF at their point, or `"simultaneous"` for the band that covers
#'   the whole CDF at once, as [confint()][confint.dp_cdf] gives them.
#' @param ... Not used.
#'
#' @return `tidy()`: a data frame with one row per bin and the columns
#'   * `x`: where the bin's estimate is read, as in
#'     [as.data.frame()][as.data.frame.dp_cdf], in the class of the bounds;
#'   * `estimate`, `std.error`: the estimate and the square root of its
#'     variance;
#'   * `conf.low`, `conf.high`: the interval of [confint()][confint.dp_cdf]
#'     at `conf.level`, of `type`;
#'   * `smoothed`: the smoothed CDF, `NA` for a release made with
#'     `smooth = FALSE`.
#'
#'   `glance()`: a data frame with one row and the columns `method`,
#'   `epsilon`, `epsilon_spent`, `neighbours` (which datasets count as
#'   neighbours: `"replace"`, one record changed, for a release of exact
#'   `n`), `n`, `bin_count`, `noise` and `estimator`.
#'
#' @seealso [autoplot.dp_cdf()] for a ggplot2 picture of the same rows.
#'
#' @examples
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   released <- dp_cdf(datasets::faithful$waiting, 1, 40, 100,
#'                      bin_width = 5)
#'   generics::tidy(released)
#'   generics::tidy(released, conf.level = 0.9, type = "simultaneous")
#'   generics::glance(released)
#' }
#' @name tidy.dp_cdf
NULL

#' @rdname tidy.dp_cdf
#' @exportS3Method generics::tidy
tidy.dp_cdf <- function(x, conf.level = 0.95,
                        type = c("pointwise", "simultaneous"), ...) {
  call <- sys.call()
  level <- check_level(conf.level, call, argument = "conf.level")
  type <- check_choice(type, band_types, "type", call)
  rows <- as.data.frame(x)
  limits <- stats::confint(x, level = level, type = type)
  smoothed <- if (is.null(rows$smoothed)) NA_real_ else rows$smoothed
  data.frame(x = rows$x, estimate = rows$estimate,
             std.error = sqrt(rows$variance),
             conf.low = unname(limits[, 1]), conf.high = unname(limits[, 2]),
             smoothed = smoothed)
}

#' @rdname tidy.dp_cdf
#' @exportS3Method generics::glance
glance.dp_cdf <- function(x, ...) {
  data.frame(method = x$method, epsilon = x$epsilon,
             epsilon_spent = x$epsilon_spent,
             neighbours = release_neighbours(x), n = x$n,
             bin_count = length(x$estimate), noise = x$noise,
             estimator = x$estimator, stringsAsFactors = FALSE)
}

# Every release of an exact n is one for datasets that differ in one
# record, replaced; releases that say otherwise carry the field.
release_neighbours <- function(x) {
  if (is.null(x$neighbours)) "replace" else x$neighbours
}
