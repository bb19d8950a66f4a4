#' Differentially private CDF of a numeric vector, dates or times
#'
#' `dp_cdf()` releases the cumulative distribution function of `x` on a
#' grid of bins under epsilon-differential privacy, together with the
#' variance of every released value. `dp_cdf_counts()` makes the same
#' release from the histogram of the data on that grid, for instance counts
#' computed by a `GROUP BY` in a database.
#'
#' A data steward publishes a set of releases: she opens an account with
#' [dp_budget()], filters a table, releases it by region with `by` and
#' `groups`, and saves the results to send out. Under the default
#' `neighbours = "add_remove"` each of those steps is safe: the number of
#' values is released with noise like everything else, so a filter, a
#' subset or a group tells nothing exactly.
#'
#' @section The grid and the binning rule:
#' The grid starts at `lower` and has bins of width `bin_width`. Its edges
#' `e_i`, for `i = 0, 1, ...` as long as `e_i <= upper`, make `bin_count`
#' bins, and [dp_grid()] lists them. Bin `i` holds the values `v` with
#' `e_i <= v < e_(i+1)`; the first bin also holds everything below `lower`,
#' the last bin everything from its edge up, `upper` and beyond included. A
#' value equal to an edge starts that bin.
#'
#' The edges are the values the grid prints:
#' * When `lower` and `bin_width` are short decimals (each reads back from
#'   a decimal of at most 15 significant digits, `0.01` or `-7.3`, and one
#'   of them is not exactly a double), `e_i` is the double nearest the
#'   decimal `lower + i * bin_width`: with `k` the decimals of the two,
#'   `(L + i * W) / 10^k` for the whole numbers `L = lower * 10^k` and
#'   `W = bin_width * 10^k`, one correctly rounded division. So with
#'   `bin_width = 0.01` the datum 0.35 starts the bin printed as 0.35
#'   (though `35 * 0.01` is 0.35000000000000003). This needs `k <= 22` and
#'   `|L| + 1073741823 * W < 2^53`, so that every numerator of any grid is
#'   exact.
#' * Otherwise `e_i = lower + i * bin_width` in double, the product rounded,
#'   then the sum: whole numbers and widths such as 0.25 or 0.5 are exact
#'   there, and those grids are the same either way.
#'
#' Instead of `lower`, `upper` and `bin_width`, `breaks` gives the edges
#' themselves: `K + 1` strictly increasing, finite values `b_0 < ... < b_K`
#' make `K` bins, bin `i` holding `[b_i, b_(i+1))`, the first also
#' everything below `b_0` and the last everything from `b_(K-1)` up (the
#' values above `b_K` are counted there, as values above `upper` are).
#' `lower` and `upper` of the release are then `b_0` and `b_K`, and
#' `bin_width` is `NA`. Giving `breaks` together with any of `lower`,
#' `upper` or `bin_width` is an error. Breaks, like the bounds, must be
#' public: log-spaced bins for incomes, or hand-chosen ones, fixed before
#' looking at the data.
#'
#' With whole-number data, `lower`, `upper` and `bin_width`, the bins are
#' those of [TreeCDF()] and the release is identical to it under the same
#' seed.
#'
#' @section Reading a release:
#' A grid of `K` bins has the breaks `b_0 < b_1 < ... < b_K`: the edges of
#' [dp_grid()] and `upper` (which may equal the last edge, the last bin
#' then holding only what is clamped to `upper`); bin `i` holds
#' `[b_i, b_(i+1))`. Each estimate is the CDF at its bin's end: the share
#' of the (clamped) values below `b_(i+1)`, and 1 for the last bin. It is
#' read at the bin's reading point, the release's `x`:
#' * for data of real values, the bin's end `b_(i+1)`: the estimate is
#'   `P(X < b_(i+1))`, which is `P(X <= b_(i+1))` for data with no mass on
#'   the edges;
#' * for discrete data, whole numbers of the grid's unit (1 for numbers, a
#'   day for dates), the bin's last whole value `b_(i+1) - 1`: the estimate
#'   is `F(v) = P(X <= v)` there. On a grid of width 1 that is the bin's
#'   start, so integer data on a unit grid, and dates by the day, read each
#'   estimate at its own value;
#' * for the last bin, `upper`, in both cases.
#'
#' Whether the data are discrete is a public fact, never read from the
#' values: `discrete`, by default `TRUE` for integer or logical `x`, and
#' for dates (for `dp_cdf_counts()`, date bounds; for a database table, a
#' date column), when every break is a whole number of the unit; `FALSE`
#' otherwise, for instance for whole numbers held as doubles, such as
#' `datasets::faithful$waiting` (pass `discrete = TRUE` for them).
#'
#' Every reading follows this rule: [as.data.frame()][as.data.frame.dp_cdf]
#' and [print()][print.dp_cdf] show the reading points,
#' [as.stepfun()][as.stepfun.dp_cdf], [as.function()][as.function.dp_cdf],
#' [plot()][plot.dp_cdf] and [lines()][lines.dp_cdf] step at them,
#' [quantile()][quantile.dp_cdf] (and [median()][quantile.dp_cdf],
#' [summary()][summary.dp_cdf]) returns them (type 1) or interpolates
#' between each bin's start and its reading point (type 4), and
#' [confint()][confint.dp_cdf] takes them as `parm`. Releases saved by
#' versions that held the bin starts in `x` are read as discrete when every
#' break is whole, as they were then, and by their bin ends otherwise.
#' @section Integer64:
#' `x`, `counts`, the bounds, `bin_width`, `na_value` and `breaks` may be
#' of class `"integer64"` (package bit64, which DBI clients return for
#' `bigint` columns), read as the numbers they hold (bit64 itself is not
#' needed). Data values are converted to the nearest double, so exactly
#' below 2^53 in magnitude and to the nearest even double above (2^53 + 1
#' becomes 2^53: rounding moves a value by less than a part in 2^53); the
#' integer64 `NA` is a missing value. Parameters and counts given as
#' integer64 must lie below 2^53 in magnitude, so that a double holds them
#' exactly (a grid rounded in silence would not be the one asked for).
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
#' noisy number: under add/remove neighbours, the default, that is safe;
#' under replace it would publish how many were dropped).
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
#' Three warnings read the parameters and the released `n` and variances
#' (under add/remove, the noisy ones: post-processing, which tells nothing
#' the release does not), never the data:
#' * class `"quorvanta_warning_epsilon"`: `epsilon` is above 10, where the
#'   guarantee protects little (see Privacy);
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
#' `40 * P / (19 * epsilon)`. Under add/remove neighbours one record added
#' or removed moves one count by one: the same shares at half these scales
#' (`20 / epsilon`, `20 / (19 * epsilon)`, `20 * P / (19 * epsilon)`).
#' `"S2"`'s released total is then the sum of its segment totals; `"SUB"`
#' draws its root last, as one more value on every path (so `P` counts
#' it); both choose their partition with the sum of the noisy counts in
#' place of `n`.
#' The first and the last bin, which collect the values clamped into the
#' grid, are segments of their own: a rule of the grid, never of the data.
#' [TreeCDF()] keeps the reference scales of these methods.
#'
#' Under replace neighbours the number of values `n` is released exactly;
#' under add/remove (the default) it is a noisy count (see Privacy). The
#' estimate of the last bin is exactly 1, with variance 0.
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
#'   integer, logical or integer64), or of class `"Date"`, `"POSIXct"` or
#'   `"difftime"` like `lower` and `upper`; a data frame or tibble, with
#'   `column`; or a lazy table of a database, with `column` (see "Data in a
#'   database"). Under add/remove neighbours it may hold no values at all:
#'   how many it holds is private.
#' @param counts Numeric vector of bin counts, one per bin of the grid:
#'   `counts[i]` is the number of values in bin `i` (from 1). Counts are
#'   finite, non-negative whole numbers with a positive total below 2^53
#'   (integer64 too).
#' @param epsilon Privacy budget of the whole release, a finite number above
#'   0. It is held in single precision, so it must stay finite and above 0
#'   there: between 2^-150 and 3.4028235677973366e38, both excluded.
#' @param lower,upper The grid's bounds: finite numbers with
#'   `lower <= upper`, or dates, date-times or durations (see "Dates and
#'   times"). They must be public, fixed from what is known of the domain,
#'   never chosen from the data. Not given with `breaks`.
#' @param bin_width Width of one bin, a finite number above 0 (for dates and
#'   times also a `difftime` or a string such as `"1 day"`); the grid may
#'   have at most 1073741823 bins, and no more than the method can take in
#'   the machine's memory. Not given with `breaks`.
#' @param breaks `NULL` (the default) for the grid of `lower`, `upper` and
#'   `bin_width`, or the edges of the bins: at least two finite, strictly
#'   increasing numbers, or dates, date-times or durations (of one class,
#'   as the bounds would be), public as the bounds are. See "The grid and
#'   the binning rule".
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
#'   finite value in `[lower, upper]` (with `breaks`, from the first break
#'   to the last) of the class of the bounds; by default `lower`, the first
#'   break. For `dp_cdf_counts()` it records how the counts were made.
#' @param discrete `NULL` (the default), `TRUE` or `FALSE`: whether the
#'   values are whole numbers of the grid's unit, which sets where each
#'   estimate is read (see "Reading a release"). A public fact; `NULL`
#'   decides it from the type of `x` and the grid. `TRUE` needs every break
#'   to be a whole number of the unit, within 2^53.
#' @param noise `"secure"` (the default) or `"seeded"`, matched exactly; see
#'   Privacy. With `"secure"`, `epsilon` is read as the double it is, and
#'   the largest noise scale of the method on this grid must be at most
#'   2^61: under `"replace"`, `2 * h / epsilon` for `"H"` with a tree of
#'   height `h`, `40 / epsilon` for `"S2"`, the larger of `40 / epsilon`
#'   and `40 * h / (19 * epsilon)` for `"SUB"`; under `"add_remove"`,
#'   `(h + 1) / epsilon`, `20 / epsilon`, and the larger of `20 / epsilon`
#'   and `20 * (h + 1) / (19 * epsilon)`.
#' @param estimator `"consistent"` (the default) or `"direct"`, matched
#'   exactly: how the CDF is read from the released values (see
#'   Estimators).
#' @param threads Threads for the long loops (method `"S2"` above all): a
#'   whole number from 1; the result is the same for any number. The
#'   default, [default_threads()], follows the option
#'   `CDF.Quorvanta.threads`.
#' @param neighbours `"add_remove"` (the default) or `"replace"`, matched
#'   exactly: which datasets the guarantee holds between (see Privacy).
#'   `"replace"` releases `n` exactly, which is right only when `n` is
#'   public. Every method has a release under both.
#' @param budget `NULL` (the default), or an account from [dp_budget()] of
#'   the same `neighbours`: the release is refused, before `x` or `counts`
#'   is evaluated, when `epsilon` is more than what remains, and is
#'   recorded in the account once its noise is drawn.
#'
#' @return An object of class `"dp_cdf"` (with `by`, of class
#'   `"dp_cdf_groups"`: one per key, see [dp_cdf_groups]). It holds public
#'   parameters and released values only, never the data: it is safe to
#'   save ([saveRDS()]) and send, and its size does not grow with the
#'   number of values, however the release was called. A list with
#'   * `x`: the reading point of each bin (see "Reading a release"), in
#'     the class of the bounds;
#'   * `breaks`: the `K + 1` breaks of the grid, in the class of the
#'     bounds: the bin starts of [dp_grid()], then `upper` (or the
#'     `breaks` given);
#'   * `discrete`: `TRUE` or `FALSE`, as above;
#'   * `estimate`: for each bin, the private fraction of the values in it
#'     and the bins before it: the CDF at the bin's end, read at `x`;
#'   * `variance`: the variance of each estimate (inside an `"S2"` or
#'     `"SUB"` segment, with the error of spreading; see Estimators);
#'   * `smoothed`: the weighted monotone fit of `estimate` (with
#'     `smooth = TRUE`, the default), or `NULL` with `smooth = FALSE`;
#'   * `n`: the number of values (a double): exact under replace; under
#'     add/remove the noisy total the estimates are shares of (the fitted
#'     one for `"consistent"`, the released one for `"direct"`), which may
#'     be below 1 or even below 0 for few or no values;
#'   * `epsilon`, `method`, `branching`, `noise`, `estimator`: the
#'     arguments, a double and strings;
#'   * `lower`, `upper`, `na_value`: the arguments, in their class (numbers
#'     for integer64); `bin_width` as a number of the grid's units (days,
#'     seconds, or the units of the bounds), `NA` for a grid of breaks;
#'   * `scale`: how the grid's class maps to numbers (kind, time zone,
#'     units);
#'   * `epsilon_spent`: the budget the noise spent. For `"secure"` the
#'     largest `A / (B * t)` over the release's draws, where
#'     `A / (B * epsilon)` is a draw's target scale and `t` its scale
#'     rounded up:
#'     every scale is at least its target for this budget, so the release
#'     is the one for `epsilon_spent` with its scales rounded up. It is
#'     never above `epsilon` and rounded up to a double, never
#'     understating the loss (0 when nothing is drawn). Up to an `epsilon`
#'     of about 10^7 it is below by less than a part in 2^39. Beyond, the
#'     scales, multiples of the sampler's finest step 2^-62, round up by
#'     more, and from about 10^19 on they are 2^-62 itself, whose noise is
#'     0 but for a chance below exp(-2^62): `epsilon_spent` is then below
#'     `epsilon` by as much as the rounding takes. For `"seeded"`,
#'     `epsilon` in single precision, which the scales use: it can exceed
#'     `epsilon` by a part in 2^24, and by more below 2^-126, where single
#'     precision holds fewer digits;
#'   * `structure`: what the release made public that the estimators and
#'     the simultaneous band read (the noisy values, the partition, the
#'     nodes drawn afresh and the variance of each noise draw), for
#'     [confint()][confint.dp_cdf];
#'   * `neighbours`: the model of the release;
#'   * `call`: the call, with each data argument (`x`, `counts`, `by`) as
#'     its name when it was one and `<data>` otherwise (through
#'     [do.call()] it would be the data themselves).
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
#'   CDF given every released value and the public facts: `n` is exact
#'   (under replace), the tree's positions past the last bin hold nothing,
#'   and the variance of each noise draw is known. For `"H"` this is the
#'   tree estimator of Hay, Rastogi, Miklau and Suciu (VLDB 2010) with an
#'   exact root; for `"S2"` the segment totals are fitted under the
#'   constraint that they sum to `n`; for `"SUB"` the segment totals and
#'   the inner nodes drawn afresh are fitted together. Its estimates sum to
#'   `n`: the last is exactly 1. Under add/remove the root of `"H"` and of
#'   `"SUB"` is one more noisy count: the fit takes it as a measurement,
#'   and the CDF is the fitted count of each prefix over the fitted total,
#'   clamped to `[0, 1]`, its variance to first order (the delta method).
#'   `"S2"` under add/remove has no constraint to fit: both estimators read
#'   the released prefix over the sum of all released totals, clamped, its
#'   variance to first order too.
#' * `"direct"`: the two-sided estimate of [TreeCDF()]: each bin averages a
#'   noisy prefix and `n` minus a noisy suffix, weighted by their numbers of
#'   terms. Its variance counts every draw as often as it enters: the bins
#'   of an `"S2"` segment share one draw, and so do the leaves of a `"SUB"`
#'   segment. Under add/remove `n` is the noisy root, and the estimate
#'   divides by it; the variance adds the root's draw to first order.
#'
#' Under add/remove a total below one value (no values, or noise that took
#' a few below 1) is divided by 1 instead: the estimates are then the
#' fitted counts themselves, clamped to `[0, 1]`, with the variances of
#' counts. The rule reads released values only and raises no condition.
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
#'   large as the bounds), a tree wider than an int for the `branching`
#'   given, or more bins than the method can take on this machine (its
#'   memory, and for `"H"` and `"SUB"` with the default `branching` a tree
#'   of at most 2147483647 leaf positions); the message gives the grid, its
#'   bin count and the largest count the method can take. `argument` is
#'   `"bin_width"` (or `"breaks"`), and `"branching"` only for a tree too
#'   wide for a `branching` the user set;
#' * `"unsupported"`: a release not available yet: a method under a
#'   `neighbours` it has no release for, or a data frame or table grouped
#'   with `dplyr::group_by()` by more than one column (refused rather than
#'   released pooled);
#' * `"budget"`: refused by `budget` (see [dp_budget()]), before anything is
#'   read.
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
#' * Choosing `epsilon`: one record can change the probability of any
#'   output by a factor of up to `exp(epsilon)`. That is 2.7 at
#'   `epsilon = 1` and 22026 at 10, where an adversary 1% sure of a fact
#'   about a person may end up 99.6% sure: above 10 the guarantee means
#'   little, and the release warns (class `"quorvanta_warning_epsilon"`).
#'   `print()` and `summary()` of such a release say so too.
#' * Neighbours. `epsilon` bounds how much the release can change between
#'   two neighbouring datasets: for every set of outputs, its probability
#'   on one is at most `exp(epsilon)` times that on the other.
#'   * `neighbours = "add_remove"` (the default): neighbouring datasets
#'     differ by one record added or removed. The number of values is
#'     private and released with noise (for `"H"` the root of the tree is
#'     one more noisy count: a record changes one node per level, root
#'     included, and each of the `h + 1` is drawn at `(h + 1) / epsilon`).
#'     Filters, subsets, groups and dropped missing values are all safe.
#'   * `neighbours = "replace"`: neighbouring datasets have the same size
#'     and differ in one record's value; `n` is released exactly, which is
#'     correct only when `n` is public (a census total, the size of a
#'     published register). [TreeCDF()] is this release.
#'
#'   A replace is a remove and an add, so a release at `epsilon` under
#'   add/remove is `2 * epsilon`-differentially private under replace; the
#'   two `epsilon`s are not the same currency, and an account of
#'   [dp_budget()] takes one model only. `lower`, `upper`, `bin_width`,
#'   `method`, `branching` and the keys of `groups` must be public, not
#'   chosen from the data.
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
#' # A steward's releases from one account: a filtered subset, then the
#' # whole by kind of eruption, at the cost of one release.
#' budget <- dp_budget(1)
#' geyser <- datasets::faithful
#' long <- subset(geyser, eruptions > 3)
#' dp_cdf(long$waiting, 0.5, 40, 100, budget = budget)
#' geyser$kind <- ifelse(geyser$eruptions > 3, "long", "short")
#' by_kind <- dp_cdf(geyser, 0.5, 40, 100, column = "waiting", by = "kind",
#'                   groups = c("short", "long"), budget = budget)
#' quantile(by_kind, c(0.25, 0.5, 0.75))
#' budget
#'
#' # Proportions in bins of 0.05. The seed makes the simulated data; the
#' # release's secure noise never depends on it.
#' set.seed(1)
#' share <- stats::rbeta(500, 2, 5)
#' day <- as.Date("2024-01-01") + sort(sample(0:365, 300, replace = TRUE))
#' released <- dp_cdf(share, epsilon = 1, lower = 0, upper = 1,
#'                    bin_width = 0.05)
#' released
#' quantile(released, type = 4)
#'
#' # Incomes in log-spaced bins.
#' income <- stats::rlnorm(1000, meanlog = 10, sdlog = 1)
#' by_decade <- dp_cdf(income, 1, breaks = c(0, 10^(3:7)))
#' quantile(by_decade, c(0.5, 0.9), type = 4)
#'
#' # Dates, in weeks.
#' weekly <- dp_cdf(day, 1, as.Date("2024-01-01"), as.Date("2024-12-31"),
#'                  bin_width = "1 week")
#' median(weekly)
#' plot(weekly, overlay = ecdf(day))
#'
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
                   na_value = lower, discrete = NULL,
                   threads = default_threads(), breaks = NULL,
                   column = NULL, neighbours = c("add_remove", "replace"),
                   budget = NULL, by = NULL, groups = NULL) {
  call <- sys.call()
  if (missing(x)) abort_missing("x", call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call, breaks, names(match.call())[-1])
  args$neighbours <- check_neighbours(neighbours, args$method, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  args$na_value <- check_na_value(if (!missing(na_value)) na_value, args,
                                  call)
  warn_epsilon(args$epsilon, call)
  # `by` is data: whether it is there is read from the call, not its value.
  by_given <- !missing(by) && !is.null(substitute(by))
  grouped <- by_given || !is.null(groups)
  if (grouped) check_grouped_neighbours(args, call)
  # Before `x` (and `by`) are evaluated: a refused release reads nothing.
  budget <- check_budget(budget, args$epsilon, args$neighbours, call)
  entry <- budget_entry("dp_cdf", data_label(substitute(x)), column,
                        if (by_given) data_label(substitute(by)) else
                          NA_character_,
                        args$epsilon, args$neighbours)
  stored <- public_call(match.call(), c("x", "by"))

  # The data from here on.
  frame <- list()
  if (is.data.frame(x)) {
    frame <- frame_release_data(x, column, if (by_given) by, call)
    x <- frame$values
    if (!is.null(frame$by)) {
      by <- frame$by
      entry$by <- frame$by_label
      grouped <- TRUE
      check_grouped_neighbours(args, call)
    }
  } else if (check_table(x, column, call)) {
    key <- table_key(x, if (by_given) by, groups, call)
    keys <- NULL
    if (!is.null(key)) {
      check_grouped_neighbours(args, call)
      keys <- check_groups(groups, NULL, call)
      entry$by <- key
      entry$groups <- length(keys)
    }
    # The column's type, read before anything is counted, says by default
    # whether its values are whole.
    prepared <- table_query(x, column, args, call, key, keys)
    args$discrete <- check_discrete(discrete, NULL, args, call,
                                    whole = prepared$whole)
    if (is.null(key)) {
      counts <- table_histogram(prepared, args, call)
      return(release_one(counts, args, budget, entry, stored, call))
    }
    histogram <- db_group_histograms(dplyr::collect(prepared$query),
                                     length(keys), args$bin_count, call)
    return(release_groups(histogram, keys, args, budget, entry, stored, key,
                          call))
  }
  args$discrete <- check_discrete(discrete, x, args, call)
  values <- check_scaled_data(x, args$scale, call,
                              empty = args$neighbours == "add_remove")
  if (grouped) {
    if (!by_given && is.null(frame$by)) {
      quorvanta_abort("type", "by",
                      "`groups` lists keys, but `by` gives none of the values",
                      call)
    }
    by <- check_by(by, length(values), call)
    keys <- check_groups(groups, by, call)
    entry$groups <- length(keys)
    return(release_vector_groups(values, by, keys, args, budget, entry,
                                 stored, entry$by, call))
  }
  counts <- call_core(grid_histogram(values, args), call)
  release_one(counts, args, budget, entry, stored, call)
}

#' @rdname dp_cdf
#' @export
dp_cdf_counts <- function(counts, epsilon, lower, upper, bin_width = 1,
                          method = c("H", "S2", "SUB"), branching = 16,
                          smooth = TRUE, noise = c("secure", "seeded"),
                          estimator = c("consistent", "direct"),
                          na_value = lower, discrete = NULL,
                          threads = default_threads(), breaks = NULL,
                          neighbours = c("add_remove", "replace"),
                          budget = NULL) {
  call <- sys.call()
  if (missing(counts)) abort_missing("counts", call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call, breaks, names(match.call())[-1])
  args$neighbours <- check_neighbours(neighbours, args$method, call)
  args$noise <- check_release_noise(noise, args, call)
  args$estimator <- check_estimator(estimator, call)
  args$threads <- check_threads(threads, call)
  args$na_value <- check_na_value(if (!missing(na_value)) na_value, args,
                                  call)
  args$discrete <- check_discrete(discrete, NULL, args, call)
  warn_epsilon(args$epsilon, call)
  budget <- check_budget(budget, args$epsilon, args$neighbours, call)
  entry <- budget_entry("dp_cdf_counts", data_label(substitute(counts)),
                        NULL, NA_character_, args$epsilon, args$neighbours)
  stored <- public_call(match.call(), "counts", "dp_cdf_counts")
  # The counts from here on.
  check_counts_type(counts, call)
  counts <- plain_numbers(counts)
  check_counts(counts, args$bin_count, call,
               empty = args$neighbours == "add_remove")
  release_one(counts, args, budget, entry, stored, call)
}

# One release from its histogram: the budget is charged as the compiled
# release starts, whatever happens in it.
release_one <- function(counts, args, budget, entry, stored, call) {
  spend_budget(budget, entry, call)
  released <- call_core(with_entropy_errors(
    release_counts(counts, release_options(args)), call), call)
  release_warnings(reference_variance(released),
                   if (args$neighbours == "add_remove") {
                     max(0, round(released$n))
                   } else {
                     released$n
                   }, args, call)
  new_dp_cdf(released, args, stored)
}

#' The grid of a private CDF
#'
#' The grid of [dp_cdf()]: the start of each bin, its edges `e_i` for
#' `i = 0, 1, ...` as long as `e_i` is at most `upper`. When `lower` and
#' `bin_width` are short decimals (at most 15 significant digits, such as
#' `0.01`; one of them not exactly a double), `e_i` is the double nearest
#' the decimal `lower + i * bin_width`, so the grid of 0.01 holds the
#' double 0.35 (which `35 * 0.01` is not); otherwise it is
#' `lower + i * bin_width` in double, the product rounded, then the sum
#' (exact for whole numbers and widths such as 0.25). See "The grid and the
#' binning rule" in [dp_cdf()] for the precise rule. With `breaks`, the
#' grid is every break but the last. Bin `i` holds the values from its
#' start up to, not including, the next start; the first bin also holds
#' everything below `lower`, the last everything from its start up.
#' A release reads each bin's estimate at its end, or at its last whole
#' value for discrete data: see "Reading a release" in [dp_cdf()].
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
#' dp_grid(0, 1, 0.01)[36] == 0.35
#' length(dp_grid(40, 100))
#' dp_grid(as.Date("2024-01-01"), as.Date("2024-03-01"), "2 weeks")
#' dp_grid(breaks = c(0, 10, 100, 1000))
#' @export
dp_grid <- function(lower, upper, bin_width = 1, breaks = NULL) {
  grid_values(check_grid(lower, upper, bin_width, breaks, sys.call(),
                         width_given = !missing(bin_width)))
}

abort_missing <- function(argument, call) {
  quorvanta_abort("type", argument,
                  sprintf("`%s` is missing, with no default", argument), call)
}

# The parameters shared by both releases, in the order of the signature,
# then the grid and the tree. Missing arguments reach here as missing (but
# those with defaults do not: `given` names the arguments the user gave,
# NULL for all).
check_release <- function(epsilon, lower, upper, bin_width, method, branching,
                          smooth, call, breaks = NULL, given = NULL) {
  if (missing(epsilon)) abort_missing("epsilon", call)
  epsilon <- check_epsilon(epsilon, call)
  set <- function(argument) is.null(given) || argument %in% given
  grid <- check_grid(lower, upper, bin_width, breaks, call,
                     width_given = set("bin_width"))
  method <- check_method(method, call)
  branching <- check_branching(branching, method, grid, call,
                               given = set("branching"))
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
       neighbours = args$neighbours,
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
  breaks <- grid_breaks(args)
  discrete <- isTRUE(args$discrete)
  structure(
    list(
      x = from_scale_number(reading_points(breaks, discrete), args$scale),
      breaks = from_scale_number(breaks, args$scale),
      discrete = discrete,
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
      neighbours = args$neighbours,
      call = call
    ),
    class = "dp_cdf"
  )
}

# The call a release keeps: each data argument as its expression when it
# is a name, a placeholder otherwise (through do.call() it would be the
# data themselves); an account passed by value likewise, and the function
# by its name rather than its body.
public_call <- function(call, data, fun = "dp_cdf") {
  if (!is.name(call[[1]]) && !(is.call(call[[1]]) &&
                               identical(call[[1]][[1]], as.name("::")))) {
    call[[1]] <- as.name(fun)
  }
  for (name in c(data, "budget")) {
    if (!is.null(call[[name]]) && !is.name(call[[name]])) {
      call[[name]] <- as.name(if (name == "budget") "<budget>" else "<data>")
    }
  }
  call
}

# The values of a data frame's column, and the keys of a release by group:
# `by` names a column, or a frame grouped by one column gives it.
frame_release_data <- function(x, column, by, call) {
  if (is.null(column)) {
    numbers <- names(x)[vapply(x, is.numeric, TRUE)]
    quorvanta_abort("type", "column", sprintf(paste(
      "`x` is a data frame: name the column to release with `column`,",
      "for instance `column = %s`"),
      encodeString(if (length(numbers) > 0) numbers[1] else "name",
                   quote = '"')), call)
  }
  values <- frame_column(x, column, "column", call)
  if (!is.atomic(values) || is.character(values) || is.factor(values) ||
      is.complex(values) || is.raw(values)) {
    quorvanta_abort("type", "column", sprintf(paste(
      "`column` must name a column of numbers, dates or times; %s is %s"),
      encodeString(column, quote = '"'), class(values)[1]), call)
  }
  grouping <- frame_grouping(x)
  if (length(grouping) > 1) {
    quorvanta_abort("unsupported", "x", sprintf(paste(
      "`x` is grouped by %s columns (%s): releases by group take one key",
      "column; combine them into one, or give `by`"),
      length(grouping), paste(grouping, collapse = ", ")), call)
  }
  if (is.null(by) && length(grouping) == 0) return(list(values = values))
  if (is.null(by)) {
    by <- grouping
  } else if (length(grouping) == 1 && !identical(by, grouping)) {
    quorvanta_abort("value", "by", sprintf(
      "`x` is grouped by %s, so `by` must be NULL or %s",
      grouping, encodeString(grouping, quote = '"')), call)
  }
  list(values = values, by = frame_column(x, by, "by", call),
       by_label = by)
}

# The grouping columns of a grouped data frame (dplyr's grouped_df).
frame_grouping <- function(x) {
  if (!inherits(x, "grouped_df")) return(character(0))
  setdiff(names(attr(x, "groups")), ".rows")
}

frame_column <- function(x, name, argument, call) {
  if (!is.character(name) || length(name) != 1 || is.na(name)) {
    quorvanta_abort("type", argument, sprintf(
      "`%s` must be a single string naming a column of the data frame `x`",
      argument), call)
  }
  if (!(name %in% names(x))) {
    quorvanta_abort("value", argument, sprintf(
      "`%s` must name a column of the data frame `x`; it has no column %s",
      argument, encodeString(name, quote = '"')), call)
  }
  x[[name]]
}

# Grouped releases need add/remove neighbours: under replace a record
# could move between groups, which their exact sizes would reveal.
check_grouped_neighbours <- function(args, call) {
  if (args$neighbours != "add_remove") {
    quorvanta_abort("value", "neighbours", paste(
      "A release by group needs `neighbours` = \"add_remove\": under",
      "replace a record can move between groups, and the exact size of",
      "each would show it"), call)
  }
  invisible()
}

