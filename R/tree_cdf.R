#' The reproducible reference release of a CDF
#'
#' Releases the cumulative distribution of `data` over a grid of `bin_count`
#' bins with Laplace noise calibrated to epsilon-differential privacy, with
#' the variance of every released value. It is the reference mechanism:
#' under [set.seed()] it reproduces a result to the last bit, which is what
#' tests and audits rely on. **Do not publish its results.** Its noise comes
#' from R's generator, so whoever knows or guesses the seed (there are only
#' 2^32) recomputes it, and the noise is floating-point, whose low-order bits
#' can tell which count a value came from. To publish, use [dp_cdf()] or
#' [dp_cdf_counts()], whose default secure noise has neither weakness.
#'
#' The data are truncated toward zero to integers, clamped to
#' `[lower, upper]` and counted into bins of width `bin_width` starting at
#' `lower`: bin `i` (from 0) holds the clamped values `v` with
#' `i <= (v - lower) / bin_width < i + 1`. Values with no 32-bit integer
#' (`NA`, `NaN`, infinities, magnitudes of 2^31 or more) become
#' -2147483648 and so count in the first bin.
#'
#' The counts are perturbed with Laplace noise by one of three methods:
#'
#' * `"H"`: a `branching`-ary tree of counts over the bins; every node below
#'   the root gets noise, the root holds the exact number of values.
#' * `"S2"`: the bins are split into segments chosen from a noisy copy of
#'   the histogram; each segment releases its noisy average count.
#' * `"SUB"`: the bins are split into segments aligned with the tree, whose
#'   nodes are then filled with noisy values and read as for `"H"`.
#'
#' Each bin's estimate averages a left estimate (a noisy prefix total) and a
#' right estimate (the exact total minus a noisy suffix total) with
#' inverse-variance weights. The last bin's estimate is exactly 1 with
#' variance 0. All noise comes from R's uniform generator, so a result is
#' reproduced exactly under [set.seed()]; on whole numbers and a
#' whole-number grid `noise = "seeded"` of [dp_cdf()] makes the same draws.
#'
#' These are the reference scales and draws of each method, which stay as
#' they are. [dp_cdf()] releases `"H"` the same way, but `"S2"` and `"SUB"`
#' at the scales their true sensitivity needs, with one draw per segment:
#' far less noise for the same `epsilon`.
#'
#' The release runs on [default_threads()] threads, with the same result on
#' any number, and stops on a user interrupt.
#'
#' @param epsilon Privacy budget of the whole release, a finite positive
#'   number; it is held in single precision.
#' @param bin_count Number of bins, at least 1 and at least
#'   `floor((upper - lower) / bin_width) + 1`.
#' @param branching Fan-out of the count tree of `"H"` and `"SUB"`, at
#'   least 2. `"S2"` ignores it.
#' @param method Method name: `"H"`, `"S2"` or `"SUB"`, matched exactly. Any
#'   other name, a mistyped one included, returns `2 * bin_count` zeros
#'   without an error and without drawing noise: the reference keeps that
#'   behaviour. [dp_cdf()] refuses such a name.
#' @param lower,upper Integer clamp bounds of the data, `lower <= upper`.
#' @param bin_width Width of one bin in data units, positive.
#' @param data Numeric vector of raw values. Logical, integer, complex and
#'   raw vectors are coerced to double.
#'
#' @return A numeric vector of `2 * bin_count` values: the CDF estimates at
#'   the upper edge of each bin, then their variances, in bin order.
#'
#' @section Errors:
#' Arguments that cannot be converted raise errors of class
#' `"Rcpp::not_compatible"`. Arguments outside the limits above raise errors
#' of class `"std::invalid_argument"` naming the argument and the rule; a
#' negative `bin_count`, and a `branching` of 1 with `"H"` or `"SUB"`, raise
#' `"std::bad_alloc"`. Sizes within those limits whose working storage
#' would exceed the machine's physical memory (for example `"SUB"` with a
#' huge `branching^h`, whose leaf row and partition grow with it) raise
#' `"std::length_error"`, with the bytes needed in the message. The checks
#' read the parameters only, never the data, and run before any noise is
#' drawn.
#'
#' @examples
#' # Reproducible, for tests: not for publication.
#' set.seed(1)
#' waiting <- datasets::faithful$waiting
#' released <- TreeCDF(1, 61, 4, "H", 40, 100, 1, waiting)
#' estimate <- released[1:61]
#' plot(40:100, estimate, type = "s", xlab = "waiting", ylab = "CDF")
#' lines(40:100, stats::ecdf(waiting)(40:100), type = "s", col = "grey")
#' @export
TreeCDF <- function(epsilon, bin_count, branching, method, lower, upper,
                    bin_width, data) {
  threads <- usable_threads(default_threads())
  .Call("CDF_Quorvanta_TreeCDFThreads", epsilon, bin_count, branching,
        method, lower, upper, bin_width, data, threads,
        tree_cdf_progress(method, bin_count, branching, data, threads),
        PACKAGE = "CDF.Quorvanta")
}
