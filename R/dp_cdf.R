#' Differentially private CDF of a numeric vector
#'
#' `dp_cdf()` releases the cumulative distribution function of `x` on an
#' integer grid under epsilon-differential privacy, together with the
#' variance of every released value. `dp_cdf_counts()` makes the same
#' release from the histogram of the data on that grid, for instance counts
#' computed by a `GROUP BY` in a database.
#'
#' The grid runs from `lower` to `upper` in bins of width `bin_width`; it
#' has `floor((upper - lower) / bin_width) + 1` bins, and [dp_grid()] gives
#' the largest value each bin holds. Every value of `x` is truncated toward
#' zero to an integer, clamped to `[lower, upper]` and counted in bin
#' `floor((clamped - lower) / bin_width)` (from 0). Values without a 32-bit
#' integer (`NA`, `NaN`, infinities, magnitudes of 2^31 or more) become
#' -2147483648 and so count in the first bin. The counts are then perturbed
#' with Laplace noise (see Privacy) by one of three methods:
#'
#' * `"H"`: a `branching`-ary tree of noisy counts over the bins;
#' * `"S2"`: the bins are merged into segments chosen from a noisy copy of
#'   the histogram, each releasing its noisy average (`branching` is not
#'   used);
#' * `"SUB"`: segments aligned with the tree, whose nodes are then filled
#'   with noisy values and read as for `"H"`.
#'
#' The number of values `n` is released exactly. The estimate of the last
#' bin is exactly 1, with variance 0.
#'
#' With `noise = "seeded"` all noise comes from R's uniform generator, so a
#' release is reproduced exactly under [set.seed()]: `dp_cdf()` makes
#' exactly the draws of [TreeCDF()] on the same arguments, and with
#' `estimator = "direct"` returns its estimates (see Estimators for
#' `"SUB"`); under the same seed `dp_cdf_counts()` returns exactly what
#' `dp_cdf()` returns on the data that produced the counts (the `call`
#' aside), and leaves the generator in the same state.
#'
#' @param x Numeric vector of the raw data: double, integer or logical, at
#'   least one value.
#' @param counts Numeric vector of bin counts, one per bin of the grid:
#'   `counts[i]` is the number of values in bin `i` (from 1). Counts are
#'   finite, non-negative whole numbers with a positive total below 2^53.
#' @param epsilon Privacy budget of the whole release, a finite number above
#'   0. It is held in single precision, so it must stay finite and above 0
#'   there: between 2^-150 and 3.4028235677973366e38, both excluded.
#' @param lower,upper The grid's bounds and the data's clamp bounds: whole
#'   numbers from -2147483647 to 2147483647, `lower <= upper`,
#'   `upper - lower <= 2147483647`.
#' @param bin_width Width of one bin in data units, a finite number above 0;
#'   the grid may have at most 1073741823 bins.
#' @param method `"H"`, `"S2"` or `"SUB"`, matched exactly; the default is
#'   `"H"`.
#' @param branching Fan-out of the tree of `"H"` and `"SUB"`, a whole number
#'   from 2 to 2147483647. With those methods
#'   `branching^ceiling(log(bin_count) / log(branching))` must be at most
#'   2147483647. `"S2"` does not use it but keeps it in the result.
#' @param smooth If `TRUE`, the result also holds the monotone fit of the
#'   estimates: the non-decreasing least-squares fit with each estimate
#'   weighted by its inverse variance, clamped to `[0, 1]` and ending at 1.
#'   ([Smooth()] stays the unweighted fit.)
#' @param noise `"secure"` (the default) or `"seeded"`, matched exactly; see
#'   Privacy. With `"secure"`, `epsilon` is read as the double it is, and
#'   the largest noise scale of the method on this grid (for instance
#'   `2 * h / epsilon` for `"H"` with a tree of height `h`) must be at most
#'   2^61.
#' @param estimator `"consistent"` (the default) or `"direct"`, matched
#'   exactly: how the CDF is read from the released values (see
#'   Estimators).
#' @param threads Threads for the long loops (method `"S2"` above all): a
#'   whole number from 1; the result is the same for any number. The
#'   default, [default_threads()], follows the option
#'   `CDF.Quorvanta.threads`.
#'
#' @return An object of class `"dp_cdf"`: a list with
#'   * `x`: the grid, [dp_grid()] of `lower`, `upper` and `bin_width`;
#'   * `estimate`: the private CDF at each grid value;
#'   * `variance`: the variance of each estimate;
#'   * `smoothed`: `NULL`, or with `smooth = TRUE` the weighted monotone
#'     fit of `estimate`;
#'   * `n`: the number of values (a double);
#'   * `epsilon`, `method`, `branching`, `lower`, `upper`, `bin_width`,
#'     `noise`, `estimator`: the arguments, as doubles and strings;
#'   * `epsilon_spent`: the budget the noise spent. For `"secure"` the
#'     largest `A / (B * t)` over the release's draws, where `A / (B *
#'     epsilon)` is a draw's target scale and `t` its scale rounded up:
#'     every scale is at least its target for this budget, so the release
#'     is the one for `epsilon_spent` with its scales rounded up. It is at
#'     most `epsilon`, by less than a part in 2^39, and rounded up to a
#'     double, never understating the loss (0 when nothing is drawn). For
#'     `"seeded"`, `epsilon` in single precision, which the scales use: it
#'     can exceed `epsilon` by a part in 2^24;
#'   * `structure`: what the release made public that the estimators and
#'     the simultaneous band read (the noisy values, the partition, the
#'     nodes drawn afresh and the variance of each noise draw), for
#'     [confint()][confint.dp_cdf];
#'   * `call`: the call.
#'
#'   Methods: [print()][print.dp_cdf], [summary()][summary.dp_cdf],
#'   [plot()][plot.dp_cdf], [quantile()][quantile.dp_cdf],
#'   [as.stepfun()][as.stepfun.dp_cdf], [as.function()][as.function.dp_cdf],
#'   [confint()][confint.dp_cdf] and
#'   [as.data.frame()][as.data.frame.dp_cdf].
#'
#' @section Estimators:
#' Both estimators report the exact variance of every estimate given what
#' was released: the partition, the nodes drawn afresh, which bins share a
#' noise draw. Reading released values this way is post-processing and
#' spends no budget.
#'
#' * `"consistent"`: the minimum-variance linear unbiased estimate of the
#'   CDF given every released value and the public facts: `n` is exact, the
#'   tree's positions past the last bin hold nothing, and the variance of
#'   each noise draw is known. For `"H"` this is the tree estimator of Hay,
#'   Rastogi, Miklau and Suciu (VLDB 2010) with an exact root; for `"S2"`
#'   the segment totals are fitted under the constraint that they sum to
#'   `n`; for `"SUB"` the segment totals and the inner nodes drawn afresh
#'   are fitted together. Its estimates sum to `n`: the last is exactly 1.
#' * `"direct"`: the two-sided estimate of [TreeCDF()]: each bin averages a
#'   noisy prefix and `n` minus a noisy suffix, weighted by their numbers of
#'   terms. Its variance counts every draw as often as it enters: the bins
#'   of an `"S2"` segment share one draw, and so do the leaves of a `"SUB"`
#'   segment.
#'
#' The bins of an `"S2"` or `"SUB"` segment share one released value, so
#' both estimators spread a segment's total evenly over its bins: inside a
#' segment an estimate is unbiased only where the data are flat there, and
#' its variance is that of the noise alone.
#'
#' In [TreeCDF()], the `"SUB"` segment that straddles the last bin spreads
#' its count over the tree's positions past the last bin, which are then
#' set to 0, so the estimates inside it fall short. `dp_cdf()` reads that
#' segment's value as the mean over its real bins (the value times the
#' segment's length over its number of real bins), with the inner nodes
#' that passed the consistency test summed again. This rescales released
#' values by public quantities: it is post-processing, every noise scale
#' stays as drawn, and the privacy guarantee is unchanged.
#'
#' @section Errors:
#' Every argument is checked before anything is drawn; the checks read the
#' arguments, the type and length of `x` and the counts, never the values of
#' `x`. A failed check raises a condition of class
#' `c("quorvanta_error_<kind>", "quorvanta_error", "error", "condition")`
#' whose field `argument` names the argument, with kind
#' * `"type"`: wrong type or length (including an empty `x`, and `counts` of
#'   another length than the grid);
#' * `"value"`: out of range, not finite or not whole;
#' * `"grid"`: the grid cannot be built: more than 1073741823 bins, an
#'   `upper - lower` beyond an int, or a tree wider than an int.
#'
#' With `noise = "secure"`, an operating system's random source that fails
#' raises `"quorvanta_error_entropy"` (argument `"noise"`), and nothing is
#' returned: the release never falls back to a weaker source.
#'
#' @section Privacy:
#' * `noise = "secure"` (the default) adds exact discrete Laplace noise to
#'   the integer counts and totals that each method releases, drawn with
#'   integer arithmetic only (Canonne, Kamath and Steinke, 2020) from the
#'   operating system's cryptographic generator (`getrandom()`, or
#'   `/dev/urandom` where the kernel lacks it, on Linux; `getentropy()` on
#'   macOS and the BSDs; `BCryptGenRandom()` on Windows). Every scale is
#'   the method's scale on the total, rounded up exactly from the double
#'   `epsilon`, so the release is `epsilon`-differentially private as
#'   computed, not only in exact arithmetic: the noisy values are integers,
#'   and every output possible from one dataset is possible from its
#'   neighbour. R's random number generator is neither used nor touched
#'   (`.Random.seed` stays as it was, or absent), and the noise cannot be
#'   reproduced, by anyone. The reported variances are those of the
#'   discrete noise: exact for `"H"`; for `"S2"` and `"SUB"` the same
#'   formulas as the seeded release, with the discrete variance of one
#'   one-bin segment or one redrawn node.
#' * `noise = "seeded"` is the reproducible mechanism of [TreeCDF()]:
#'   floating-point Laplace noise from R's uniform generator, with scales
#'   from `epsilon` in single precision. It is for reproducing a release and
#'   for tests, and must not be published: whoever knows or guesses the
#'   seed (`set.seed()` has only 2^32) recovers the exact counts, and even
#'   without it the low-order bits of a floating-point noisy value can tell
#'   which count it came from (Mironov, 2012).
#' * Both release the number of values `n` exactly: the guarantee is
#'   bounded differential privacy, for neighbouring datasets of the same
#'   size that differ in one record. `lower`, `upper`, `bin_width`,
#'   `method` and `branching` must be public, not chosen from the data.
#' * Threat model: a release is computed offline and published afterwards.
#'   The time the secure sampler takes depends on the noise it draws, so a
#'   service that answers releases to an adversary in real time must not
#'   let the adversary time them.
#'
#' @seealso [dp_grid()] for the grid, [TreeCDF()] for the low-level
#'   release, [Smooth()] for the monotone fit.
#'
#' @examples
#' waiting <- datasets::faithful$waiting
#' released <- dp_cdf(waiting, epsilon = 1, lower = 40, upper = 100)
#' released
#' quantile(released)
#'
#' # The same release from the counts of each bin. Seeded noise reproduces
#' # it exactly, for tests; it is not for publication.
#' counts <- tabulate(pmin(pmax(trunc(waiting), 40), 100) - 40 + 1, 61)
#' set.seed(1)
#' seeded <- dp_cdf(waiting, 1, 40, 100, noise = "seeded")
#' set.seed(1)
#' from_counts <- dp_cdf_counts(counts, epsilon = 1, lower = 40, upper = 100,
#'                              noise = "seeded")
#' identical(from_counts$estimate, seeded$estimate)
#'
#' # Bins of 5 minutes, method "S2", with the monotone fit.
#' coarse <- dp_cdf(waiting, 1, 40, 100, bin_width = 5, method = "S2",
#'                  smooth = TRUE)
#' as.data.frame(coarse)
#'
#' # The same seeded release read the two-sided way of TreeCDF(): its exact
#' # variances are never below those of the consistent estimator.
#' set.seed(1)
#' direct <- dp_cdf(waiting, 1, 40, 100, noise = "seeded", estimator = "direct")
#' max(seeded$variance / direct$variance)
#' @export
dp_cdf <- function(x, epsilon, lower, upper, bin_width = 1,
                   method = c("H", "S2", "SUB"), branching = 16,
                   smooth = FALSE, noise = c("secure", "seeded"),
                   estimator = c("consistent", "direct"),
                   threads = default_threads()) {
  call <- sys.call()
  if (missing(x)) abort_missing("x", call)
  check_data(x, call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  released <- with_entropy_errors(
    release_counts(histogram(x, args), release_options(args)), call)
  new_dp_cdf(released, args, match.call())
}

#' @rdname dp_cdf
#' @export
dp_cdf_counts <- function(counts, epsilon, lower, upper, bin_width = 1,
                          method = c("H", "S2", "SUB"), branching = 16,
                          smooth = FALSE, noise = c("secure", "seeded"),
                          estimator = c("consistent", "direct"),
                          threads = default_threads()) {
  call <- sys.call()
  if (missing(counts)) abort_missing("counts", call)
  check_counts_type(counts, call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  check_counts(counts, args$bin_count, call)
  released <- with_entropy_errors(
    release_counts(counts, release_options(args)), call)
  new_dp_cdf(released, args, match.call())
}

#' The grid of a private CDF
#'
#' The grid of [dp_cdf()]: for each bin, the largest integer value that the
#' bin or a bin before it holds, which is where the bin's CDF estimate
#' applies. Bin `i` (from 1) ends at `lower + ceiling(i * bin_width) - 1`,
#' capped at `upper`.
#'
#' Values are put into bin `floor((v - lower) / bin_width)` (from 0) with
#' the quotient rounded to a double, so for a `bin_width` such as 0.1 that
#' a double does not hold exactly, an integer exactly on a bin edge can land
#' in the next bin; the grid follows that rounding, and so can differ by
#' one from the formula. With `bin_width` below 1 some bins hold no integer
#' and repeat the value before them.
#'
#' @inheritParams dp_cdf
#'
#' @return A double vector, one value per bin: its length is the number of
#'   bins, `floor((upper - lower) / bin_width) + 1`. The last value is
#'   `upper`.
#'
#' @section Errors:
#' As for [dp_cdf()]: conditions of class `"quorvanta_error_type"`,
#' `"quorvanta_error_value"` or `"quorvanta_error_grid"` with a field
#' `argument`.
#'
#' @examples
#' dp_grid(0, 10, 2.5)
#' dp_grid(40, 100, 5)
#' length(dp_grid(40, 100))
#' @export
dp_grid <- function(lower, upper, bin_width = 1) {
  call <- sys.call()
  if (missing(lower)) abort_missing("lower", call)
  if (missing(upper)) abort_missing("upper", call)
  grid <- check_grid(lower, upper, bin_width, call)
  grid_edges(grid$lower, grid$upper, grid$bin_width, grid$bin_count)
}

# The offsets that the core puts into bin k (from 0) are the integers o in
# [0, upper - lower] with floor(o / bin_width) == k, the quotient rounded
# to a double. Each edge starts from the exact formula and moves to the
# largest offset in bin k or before; the rounding moves it by one at most.
grid_edges <- function(lower, upper, bin_width, bin_count) {
  span <- upper - lower
  bins <- seq_len(bin_count) - 1
  edge <- pmin(ceiling((bins + 1) * bin_width) - 1, span)
  repeat {
    high <- edge > 0 & floor(edge / bin_width) > bins
    if (!any(high)) break
    edge[high] <- edge[high] - 1
  }
  repeat {
    low <- edge < span & floor((edge + 1) / bin_width) <= bins
    if (!any(low)) break
    edge[low] <- edge[low] + 1
  }
  lower + edge
}

abort_missing <- function(argument, call) {
  quorvanta_abort("type", argument,
                  sprintf("`%s` is missing, with no default", argument), call)
}

# The parameters shared by both releases, in the order of the signature,
# then the grid and the tree. Missing arguments reach here as missing.
check_release <- function(epsilon, lower, upper, bin_width, method, branching,
                          smooth, call) {
  if (missing(epsilon)) abort_missing("epsilon", call)
  epsilon <- check_epsilon(epsilon, call)
  if (missing(lower)) abort_missing("lower", call)
  if (missing(upper)) abort_missing("upper", call)
  grid <- check_grid(lower, upper, bin_width, call)
  method <- check_method(method, call)
  branching <- check_branching(branching, method, grid$bin_count, call)
  smooth <- check_flag(smooth, "smooth", call)
  c(grid, list(epsilon = epsilon, method = method, branching = branching,
               smooth = smooth))
}

# The options of the compiled release, from checked arguments.
release_options <- function(args) {
  list(epsilon = args$epsilon, bin_count = as.integer(args$bin_count),
       branching = as.integer(args$branching), method = args$method,
       lower = as.integer(args$lower), upper = as.integer(args$upper),
       bin_width = args$bin_width, noise = args$noise,
       estimator = args$estimator, threads = release_threads(args),
       progress = release_progress(args))
}

new_dp_cdf <- function(released, args, call) {
  estimate <- released$estimate
  variance <- released$variance
  smoothed <- if (args$smooth) monotone_fit(estimate, variance) else NULL
  structure(
    list(
      x = grid_edges(args$lower, args$upper, args$bin_width, args$bin_count),
      estimate = estimate,
      variance = variance,
      smoothed = smoothed,
      n = released$n,
      epsilon = args$epsilon,
      method = args$method,
      branching = args$branching,
      lower = args$lower,
      upper = args$upper,
      bin_width = args$bin_width,
      noise = args$noise,
      epsilon_spent = released$epsilon_spent,
      estimator = args$estimator,
      structure = released$structure,
      call = call
    ),
    class = "dp_cdf"
  )
}
