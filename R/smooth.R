#' Non-decreasing, non-negative least-squares fit
#'
#' Fits a non-decreasing sequence to `x` by least squares and raises every
#' fitted value to at least 0, the monotone clean-up of a noisy CDF such as
#' the estimates of [TreeCDF()].
#'
#' The fit is computed directly from its min-max form: with `m[r]` the
#' largest of 0 and the means of `x[i..r]` over all starts `i <= r`, value
#' `k` is the smallest of `m[k..n]`. Means come from running prefix sums,
#' and the result is exactly that of the formula, to the last bit. For
#' finite input it equals `pmax(0, stats::isoreg(x)$yf)` up to rounding.
#' Time is close to linear on typical input and memory is linear in
#' `length(x)`.
#'
#' @section Missing values:
#' `Smooth()` raises no error and no warning on `NA` or `NaN`: its result
#' is fixed by the formula, and that result is all zeros. An average over
#' an interval that holds a missing value is `NaN`, which never replaces
#' the starting 0 of the running maximum, so every end maximum from the
#' missing value on is 0, and every value of the fit is a minimum that
#' includes the last of them. `Smooth(c(0.2, NA, 0.9))` is `c(0, 0, 0)`.
#' Check with `anyNA()` first where that matters; [dp_cdf()] never hands
#' it a missing value. In full, non-finite values follow from the formula:
#'
#' * an `NA`, `NaN` or `-Inf` anywhere, or running sums that reach `-Inf`
#'   or `NaN`, make every value 0;
#' * a `+Inf` (or running sums that overflow to `+Inf`) from position `p`
#'   on, with no `-Inf` or `NaN` later, gives 1.7976931348623157e308
#'   (`.Machine$double.xmax`) from `p` on; values before `p` are smoothed
#'   as usual;
#' * a mean whose difference of running sums overflows counts as `+Inf`
#'   too: `Smooth(c(-1e308, 1e308, 1e308))` is
#'   `c(0, 1e308, .Machine$double.xmax)`.
#'
#' A long fit stops on a user interrupt and, in an interactive session,
#' shows a progress bar (see [default_threads()] for the option).
#'
#' @param x Numeric vector. Logical, integer, complex (real part) and raw
#'   vectors are coerced to double.
#'
#' @return A numeric vector of `length(x)` non-decreasing values, all at
#'   least 0, without names or other attributes.
#'
#' @section Errors:
#' Objects that are not vectors of numbers (character vectors, lists,
#' `NULL`, ...) raise "not compatible with requested type", of class
#' `"Rcpp::not_compatible"`. Vectors longer than 2147483647 elements, or
#' so long that the working storage (about 40 bytes per element) would
#' exceed the machine's physical memory, raise an error of class
#' `"std::length_error"` before anything is converted.
#'
#' @examples
#' Smooth(c(1, 5, 2, 3))
#' Smooth(c(-2, 1))
#'
#' set.seed(1)
#' noisy <- TreeCDF(0.5, 61, 4, "H", 40, 100, 1, datasets::faithful$waiting)
#' estimate <- noisy[1:61]
#' plot(40:100, estimate, xlab = "waiting", ylab = "CDF")
#' lines(40:100, Smooth(estimate), type = "s")
#' @export
Smooth <- function(x) {
  .Call("CDF_Quorvanta_SmoothProgress", x,
        show_progress(smooth_seconds(length(x))), PACKAGE = "CDF.Quorvanta")
}
