#' Differentially private CDF of a numeric vector, dates or times
#'
#' `dp_cdf()` releases the cumulative distribution function of `x` on a
#' grid of bins under epsilon-differential privacy, together with the
#' variance of every released value. `dp_cdf_counts()` makes the same
#' release from the histogram of the data on that grid, for instance counts
#' computed by a `GROUP BY` in a database.
#'
#' @section The grid and the binning rule:
#' The grid starts at `lower` and has bins of width `bin_width`. Its edges
#' are the doubles `e_i = lower + i * bin_width` (the product rounded, then
#' the sum rounded), for `i = 0, 1, ...` as long as `e_i <= upper`: that
#' makes `bin_count` bins, and [dp_grid()] lists their edges. Bin `i` holds
#' the values `v` with `e_i <= v < e_(i+1)`; the first bin also holds
#' everything below `lower`, the last bin everything from its edge up,
#' `upper` and beyond included. A value equal to an edge starts that bin.
#'
#' The edges are doubles, so a decimal width such as 0.01 gives edges that
#' are the nearest doubles to `i * 0.01` only most of the time: `35 * 0.01`
#' is 0.35000000000000003, above the double 0.35, so a datum 0.35 falls in
#' the bin before the edge printed as 0.35. Where that matters, scale the
#' data to whole numbers (cents, not euros) or use a width that doubles hold
#' exactly (0.5, 0.25, 0.125).
#'
#' With whole-number data, `lower`, `upper` and `bin_width`, the bins are
#' those of [TreeCDF()] and the release is identical to it under the same
#' seed.
#'
#' @section Missing values:
#' A missing or non-finite value (`NA`, `NaN`, `Inf`, `-Inf`) counts as
#' `na_value`, by default `lower`, and is binned like any value. No error,
#' warning or message depends on whether the data hold missing values, nor
#' on any other property of the values: whether a dataset has a missing
#' value is itself a fact about the people in it, and telling it would leak
#' it outside the privacy guarantee. The count of missing values is not
#' released; [print()][print.dp_cdf] states the rule. Pick `na_value` from
#' what is known in public (for instance the lowest income), never from the
#' data; remove the missing values before the release if they should not
#' count at all (the release then describes the others, and `n` their
#' number).
#'
#' @section Dates and times:
#' `x` may be of class `"Date"`, `"POSIXct"` or `"difftime"`, with `lower`,
#' `upper` (and `na_value`) of the same class. `bin_width` is then a number
#' of days (Date), of seconds (POSIXct) or of the units of `lower`
#' (difftime), a `difftime`, or a string such as `"1 day"`, `"6 hours"`,
#' `"15 mins"` or `"2 weeks"`. Bins have a fixed length: a day is 86400
#' seconds also on the days clocks change, and months and years, which have
#' none, are refused. The grid, [print()][print.dp_cdf],
#' [plot()][plot.dp_cdf], [quantile()][quantile.dp_cdf] and
#' [as.data.frame()][as.data.frame.dp_cdf] keep the class, and the time zone
#' of `lower`.
#'
#' @section Warnings:
#' Two warnings read the parameters and `n` (which is released), never the
#' data:
#' * class `"quorvanta_warning_accuracy"`: the expected largest error of the
#'   CDF is above 0.5 (estimated as `sqrt(2 / pi)` times the largest
#'   standard error the release reports, which the parameters and `n` fix);
#'   such a CDF says little. [dp_cdf_accuracy()] predicts the error before
#'   the release, to choose `epsilon` and `bin_width`.
#' * class `"quorvanta_warning_bins"`: the grid has more bins than there are
#'   values, so most bins hold none and their noise adds up; the message
#'   suggests a coarser `bin_width`.
#'
#' @section Methods:
#' The counts are perturbed with Laplace noise (see Privacy) by one of
#' three methods:
#'
#' * `"H"`: a `branching`-ary tree of noisy counts over the bins;
#' * `"S2"`: the bins are merged into segments chosen from a noisy copy of
#'   the histogram, each releasing its noisy total (`branching` is not
#'   used);
#' * `"SUB"`: segments aligned with the tree, chosen the same way, each
#'   releasing its noisy total, with a noisy count for every node of the
#'   tree above them; read as for `"H"`.
#'
#' `"S2"` and `"SUB"` are for sparse and spiky data: when the values are
#' few for the bins (`n * epsilon` of 100 or less over a thousand bins or
#' more), `"S2"` is about twice as accurate as `"H"` on flat, spiky, skewed
#' and bimodal data; on dense data it is up to twice as inaccurate, and
#' `"SUB"` stays within a quarter of `"H"` (see the vignette).
#'
#' They draw at the scales their true sensitivity needs. Their partition is
#' chosen from the noisy histogram alone, so it is public when the rest is
#' drawn, and one record replaced then moves one count out of one segment
#' and into another: both spend 1/20 of `epsilon` on the histogram that
#' chooses (scale `40 / epsilon` on each count); `"S2"` spends the rest on
#' the segment totals (scale `40 / (19 * epsilon)`), `"SUB"` on the segment
#' totals and the nodes above them, a value that lies on paths of at most
#' `P` released values from a bin to the root getting the scale
#' `40 * P / (19 * epsilon)`.
#' The first and the last bin, which collect the values clamped into the
#' grid, are segments of their own: a rule of the grid, never of the data.
#' [TreeCDF()] keeps the reference scales of these methods.
#'
#' The number of values `n` is released exactly. The estimate of the last
#' bin is exactly 1, with variance 0.
#'
#' With `noise = "seeded"` all noise comes from R's uniform generator, so a
#' release is reproduced exactly under [set.seed()]: under the same seed
#' `dp_cdf()` returns the same release, and `dp_cdf_counts()` returns
#' exactly what `dp_cdf()` returns on the data that produced the counts
#' (the `call` aside) and leaves the generator in the same state. For
#' `"H"`, on whole numbers and a whole-number grid, `dp_cdf()` makes
#' exactly the draws of [TreeCDF()], and with `estimator = "direct"`
#' returns its estimates. `"S2"` and `"SUB"` draw at their true scales
#' (see above), which [TreeCDF()] does not: their seeded releases reproduce
#' `dp_cdf()`, not [TreeCDF()].
#'
#' @param x The raw data, at least one value: a vector of numbers (double,
#'   integer or logical), or of class `"Date"`, `"POSIXct"` or `"difftime"`
#'   like `lower` and `upper`; or a lazy table of a database, with `column`
#'   (see "Data in a database").
#' @param counts Numeric vector of bin counts, one per bin of the grid:
#'   `counts[i]` is the number of values in bin `i` (from 1). Counts are
#'   finite, non-negative whole numbers with a positive total below 2^53.
#' @param epsilon Privacy budget of the whole release, a finite number above
#'   0. It is held in single precision, so it must stay finite and above 0
#'   there: between 2^-150 and 3.4028235677973366e38, both excluded.
#' @param lower,upper The grid's bounds: finite numbers with
#'   `lower <= upper`, or dates, date-times or durations (see "Dates and
#'   times"). They must be public, fixed from what is known of the domain,
#'   never chosen from the data.
#' @param bin_width Width of one bin, a finite number above 0 (for dates and
#'   times also a `difftime` or a string such as `"1 day"`); the grid may
#'   have at most 1073741823 bins.
#' @param method `"H"`, `"S2"` or `"SUB"`, matched exactly; the default is
#'   `"H"`.
#' @param branching Fan-out of the tree of `"H"` and `"SUB"`, a whole number
#'   from 2 to 2147483647. With those methods
#'   `branching^ceiling(log(bin_count) / log(branching))` must be at most
#'   2147483647. `"S2"` does not use it but keeps it in the result.
#' @param smooth `TRUE` (the default) or `FALSE`. With `TRUE` the result
#'   also holds the monotone fit of the estimates: the non-decreasing
#'   least-squares fit with each estimate weighted by its inverse variance,
#'   clamped to `[0, 1]` and ending at 1. It is the more accurate CDF, and
#'   what [quantile()][quantile.dp_cdf], [median()][quantile.dp_cdf],
#'   [as.function()][as.function.dp_cdf] and
#'   [as.stepfun()][as.stepfun.dp_cdf] read; `estimate` and `variance` stay
#'   in the result either way. With `FALSE` those read the estimates.
#'   ([Smooth()] stays the unweighted fit.)
#' @param na_value The value a missing or non-finite datum counts as: a
#'   finite value in `[lower, upper]` of the class of the bounds; by default
#'   `lower`. For `dp_cdf_counts()` it records how the counts were made.
#' @param noise `"secure"` (the default) or `"seeded"`, matched exactly; see
#'   Privacy. With `"secure"`, `epsilon` is read as the double it is, and
#'   the largest noise scale of the method on this grid (`2 * h / epsilon`
#'   for `"H"` with a tree of height `h`, `40 / epsilon` for `"S2"`, the
#'   larger of `40 / epsilon` and `40 * h / (19 * epsilon)` for `"SUB"`)
#'   must be at most 2^61.
#' @param estimator `"consistent"` (the default) or `"direct"`, matched
#'   exactly: how the CDF is read from the released values (see
#'   Estimators).
#' @param threads Threads for the long loops (method `"S2"` above all): a
#'   whole number from 1; the result is the same for any number. The
#'   default, [default_threads()], follows the option
#'   `CDF.Quorvanta.threads`.
#'
#' @return An object of class `"dp_cdf"`: a list with
#'   * `x`: the grid, [dp_grid()] of `lower`, `upper` and `bin_width`: the
#'     start of each bin, in the class of the bounds;
#'   * `estimate`: for each bin, the private fraction of the values in it
#'     and the bins before it (the CDF of the data with every value moved
#'     down to the start of its bin, at `x`);
#'   * `variance`: the variance of each estimate (inside an `"S2"` or
#'     `"SUB"` segment, with the error of spreading; see Estimators);
#'   * `smoothed`: the weighted monotone fit of `estimate` (with
#'     `smooth = TRUE`, the default), or `NULL` with `smooth = FALSE`;
#'   * `n`: the number of values (a double);
#'   * `epsilon`, `method`, `branching`, `noise`, `estimator`: the
#'     arguments, a double and strings;
#'   * `lower`, `upper`, `na_value`: the arguments, in their class;
#'     `bin_width` as a number of the grid's units (days, seconds, or the
#'     units of the bounds);
#'   * `scale`: how the grid's class maps to numbers (kind, time zone,
#'     units);
#'   * `epsilon_spent`: the budget the noise spent. For `"secure"` the
#'     largest `A / (B * t)` over the release's draws, where
#'     `A / (B * epsilon)` is a draw's target scale and `t` its scale
#'     rounded up:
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
#'   [plot()][plot.dp_cdf], [lines()][lines.dp_cdf],
#'   [quantile()][quantile.dp_cdf], [median()][quantile.dp_cdf],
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
#' both estimators spread a segment's total evenly over its bins. At the
#' last bin of a segment the estimate is unbiased whatever the data, with
#' the variance of the noise. Before it the release does not know where in
#' the segment the values lie: the true CDF there lies somewhere between
#' the CDF at the end of the segment before and the CDF at the segment's
#' own end, and the estimate is unbiased only where the data are flat. The
#' `variance` of such a bin adds to the noise's the mean squared error of
#' the even spread if the CDF lay at any place between those two values
#' with equal chance: `M^2 * ((f - 1/2)^2 + 1/12)`, where `M` is the
#' segment's estimated share of the values and `f` the share of its bins up
#' to this one. [confint()][confint.dp_cdf] does not read that figure
#' there: inside a segment its intervals run from the lower limit at the
#' end of the segment before to the upper limit at the segment's end, which
#' holds the true CDF whatever the data, as the CDF is monotone.
#'
#' In [TreeCDF()], the `"SUB"` segment that straddles the last bin spreads
#' its count over the tree's positions past the last bin, which are then
#' set to 0, so the estimates inside it fall short. `dp_cdf()`'s `"SUB"`
#' releases each segment's total over its real bins.
#'
#' @section Errors:
#' Every argument is checked before anything is drawn; the checks read the
#' arguments, the class, type and length of `x` and the counts, never the
#' values of `x`. A failed check raises a condition of class
#' `c("quorvanta_error_<kind>", "quorvanta_error", "error", "condition")`
#' whose field `argument` names the argument, with kind
#' * `"type"`: wrong type, class or length (including an empty `x`, bounds
#'   of different classes, and `counts` of another length than the grid);
#' * `"value"`: out of range, not finite or not whole;
#' * `"grid"`: the grid cannot be built: more than 1073741823 bins, edges
#'   that round to the same double (a `bin_width` too small for numbers as
#'   large as the bounds), or a tree wider than an int.
#'
#' Failures of the compiled code itself (memory) arrive as class
#' `"quorvanta_error_memory"`, with `argument` `NA`.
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
#'   discrete noise.
#' * `noise = "seeded"` is floating-point Laplace noise from R's uniform
#'   generator, with scales from `epsilon` in single precision: for `"H"`
#'   the reproducible mechanism of [TreeCDF()], for `"S2"` and `"SUB"` the
#'   same noise at the scales of the secure release, so a seeded release
#'   reproduces `dp_cdf()` under [set.seed()], not [TreeCDF()]. It is for
#'   reproducing a release and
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
#' @seealso [dp_grid()] for the grid, [dp_cdf_accuracy()] to choose the
#'   parameters, [TreeCDF()] for the low-level release, [Smooth()] for the
#'   monotone fit.
#'
#' @examples
#' # Proportions in bins of 0.05.
#' set.seed(1)
#' share <- stats::rbeta(500, 2, 5)
#' released <- dp_cdf(share, epsilon = 1, lower = 0, upper = 1,
#'                    bin_width = 0.05)
#' released
#' quantile(released, type = 4)
#'
#' # Dates, in weeks.
#' day <- as.Date("2024-01-01") + sort(sample(0:365, 300, replace = TRUE))
#' weekly <- dp_cdf(day, 1, as.Date("2024-01-01"), as.Date("2024-12-31"),
#'                  bin_width = "1 week")
#' median(weekly)
#' plot(weekly, overlay = ecdf(day))
#'
#' # The same release from the counts of each bin.
#' waiting <- datasets::faithful$waiting
#' released <- dp_cdf(waiting, epsilon = 1, lower = 40, upper = 100)
#' # The same release from the counts of each bin. Seeded noise reproduces
#' # it exactly, for tests; it is not for publication.
#' waiting <- datasets::faithful$waiting
#' counts <- tabulate(pmin(pmax(waiting, 40), 100) - 40 + 1, 61)
#' set.seed(1)
#' seeded <- dp_cdf(waiting, 1, 40, 100, noise = "seeded")
#' set.seed(1)
#' from_counts <- dp_cdf_counts(counts, epsilon = 1, lower = 40, upper = 100,
#'                              noise = "seeded")
#' identical(from_counts$estimate, seeded$estimate)
#'
#' # The same seeded release read the two-sided way of TreeCDF(): its exact
#' # variances are never below those of the consistent estimator.
#' set.seed(1)
#' direct <- dp_cdf(waiting, 1, 40, 100, noise = "seeded", estimator = "direct")
#' max(seeded$variance / direct$variance)
#' @export
dp_cdf <- function(x, epsilon, lower, upper, bin_width = 1,
                   method = c("H", "S2", "SUB"), branching = 16,
                   smooth = TRUE, noise = c("secure", "seeded"),
                   estimator = c("consistent", "direct"),
                   na_value = lower, threads = default_threads(),
                   column = NULL) {
  call <- sys.call()
  if (missing(x)) abort_missing("x", call)
  in_database <- check_table(x, column, call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  if (!in_database) values <- check_scaled_data(x, args$scale, call)
  args$na_value <- check_na_value(na_value, args, call)
  counts <- if (in_database) {
    table_histogram(x, column, args, call)
  } else {
    call_core(real_histogram(values, args$lower, args$bin_width,
                             args$bin_count, args$na_value), call)
  }
  released <- call_core(with_entropy_errors(
    release_counts(counts, release_options(args)), call), call)
  release_warnings(reference_variance(released), released$n, args, call)
  new_dp_cdf(released, args, match.call())
}

#' @rdname dp_cdf
#' @export
dp_cdf_counts <- function(counts, epsilon, lower, upper, bin_width = 1,
                          method = c("H", "S2", "SUB"), branching = 16,
                          smooth = TRUE, noise = c("secure", "seeded"),
                          estimator = c("consistent", "direct"),
                          na_value = lower, threads = default_threads()) {
  call <- sys.call()
  if (missing(counts)) abort_missing("counts", call)
  check_counts_type(counts, call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  args$na_value <- check_na_value(na_value, args, call)
  check_counts(counts, args$bin_count, call)
  released <- call_core(with_entropy_errors(
    release_counts(counts, release_options(args)), call), call)
  release_warnings(reference_variance(released), released$n, args, call)
  new_dp_cdf(released, args, match.call())
}

#' The grid of a private CDF
#'
#' The grid of [dp_cdf()]: the start of each bin, `lower + i * bin_width`
#' for `i = 0, 1, ...` as long as it is at most `upper`, each a product
#' rounded to a double, then a sum rounded. Bin `i` holds the values from
#' its start up to, not including, the next start; the first bin also
#' holds everything below `lower`, the last everything from its start up.
#' The estimate of a bin applies from its start.
#'
#' @inheritParams dp_cdf
#'
#' @return One value per bin, in the class of `lower` (numbers, dates,
#'   date-times or durations): its length is the number of bins. The first
#'   value is `lower`; the last is at most `upper`.
#'
#' @section Errors:
#' As for [dp_cdf()]: conditions of class `"quorvanta_error_type"`,
#' `"quorvanta_error_value"` or `"quorvanta_error_grid"` with a field
#' `argument`.
#'
#' @examples
#' dp_grid(0, 10, 2.5)
#' dp_grid(0, 1, 0.1)
#' length(dp_grid(40, 100))
#' dp_grid(as.Date("2024-01-01"), as.Date("2024-03-01"), "2 weeks")
#' @export
dp_grid <- function(lower, upper, bin_width = 1) {
  call <- sys.call()
  if (missing(lower)) abort_missing("lower", call)
  if (missing(upper)) abort_missing("upper", call)
  grid_values(check_real_grid(lower, upper, bin_width, call))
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
  grid <- check_real_grid(lower, upper, bin_width, call)
  method <- check_method(method, call)
  branching <- check_branching(branching, method, grid$bin_count, call)
  smooth <- check_flag(smooth, "smooth", call)
  c(grid, list(epsilon = epsilon, method = method, branching = branching,
               smooth = smooth))
}

# The options of the compiled release, from checked arguments. The data
# are binned by then: the release reads the histogram, not the grid.
release_options <- function(args) {
  list(epsilon = args$epsilon, bin_count = as.integer(args$bin_count),
       branching = as.integer(args$branching), method = args$method,
       scales = "product", noise = args$noise, estimator = args$estimator,
       threads = release_threads(args),
       progress = release_progress(args))
}

new_dp_cdf <- function(released, args, call) {
  estimate <- released$estimate
  variance <- released$variance
  smoothed <- if (args$smooth) {
    call_core(monotone_fit(estimate, variance), call)
  } else {
    NULL
  }
  structure(
    list(
      x = grid_values(args),
      estimate = estimate,
      variance = variance,
      smoothed = smoothed,
      n = released$n,
      epsilon = args$epsilon,
      method = args$method,
      branching = args$branching,
      lower = from_scale_number(args$lower, args$scale),
      upper = from_scale_number(args$upper, args$scale),
      bin_width = args$bin_width,
      noise = args$noise,
      epsilon_spent = released$epsilon_spent,
      na_value = from_scale_number(args$na_value, args$scale),
      scale = args$scale,
      estimator = args$estimator,
      structure = released$structure,
      call = call
    ),
    class = "dp_cdf"
  )
}
