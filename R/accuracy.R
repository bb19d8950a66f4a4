#' Expected error of a private CDF, before the release
#'
#' Predicts how far a release with these parameters will be from the true
#' CDF, without touching any data and so without spending any budget:
#' `dp_cdf_accuracy()` releases synthetic histograms of `n` values on the
#' grid `reps` times each, through the same release and reading as
#' [dp_cdf()], and reports the average of the largest and of the mean
#' absolute error over the bins.
#'
#' The figures are those of the reading asked for: by default that of
#' [dp_cdf()]'s default release, the consistent estimator then its weighted
#' monotone fit (`smooth = TRUE`); `estimator` and `smooth` ask for another.
#'
#' Two figures are given for each error:
#' * the prediction (`max_error`, `mean_error`) for values spread over the
#'   grid as `shape` says, evenly by default;
#' * a range (`max_error_range`, `mean_error_range`): from the smallest of
#'   the predictions for six typical spreads of values to the largest of
#'   them and of the errors of the unsmoothed estimates on those spreads
#'   (the monotone fit never makes the largest error of the estimates it
#'   fits worse, but takes out less of it on some data than on these). The
#'   spreads are fixed by the grid alone: even; skewed and very skewed (log-normal of
#'   log-scale 0.8, the median at a quarter and a twentieth of the grid,
#'   some values past `upper`); heavy-tailed (Pareto of index 1.1 from a
#'   two-hundredth of the grid, most values in the first bins); spiky (60%
#'   in five point masses, 40% spread evenly); and wide bounds (even over
#'   the first tenth of the grid).
#'
#' Each simulated release is of a fresh sample of `n` values from the
#' spread, as data are a sample of their distribution (for `n` beyond
#' 2^31 - 1, of its shares rounded to whole counts).
#'
#' How to read them. The unsmoothed error of `"H"` is that of its noise,
#' the same whatever the data; the monotone fit takes out more of it where
#' the CDF is flat, so the smoothed error of `"H"` is smaller for data that
#' leave much of the grid flat. Its prediction for an even spread holds
#' within 25% for data spread over the grid (in `bench/accuracy.R`:
#' log-normal incomes, point masses over a background, a Pareto tail and
#' flat data, 1e5 values over 301 bins at `epsilon` 1 and 0.1, and 1e4
#' values at `epsilon` 1); with fewer values or a smaller budget it is a
#' figure from above for heavy tails (a third high for 1e4 Pareto values at
#' `epsilon` 0.1), and the lower end of the range is that of data filling
#' a tenth of the grid. The error of `"S2"` and `"SUB"` depends on the data
#' at every budget, as they merge bins whose counts look alike, and the
#' even spread is often their easiest case: read the range, which held the
#' observed errors of those four kinds of data in every cell of
#' `bench/accuracy.R`. At small budgets `"SUB"` can merge a skewed bulk of
#' the data into one segment, whose error is then that of a straight line
#' through it (0.56 for 1e4 incomes at `epsilon` 0.1); the very skewed
#' spread shows it. A `shape` close to what is known in public of the data
#' gives a closer prediction.
#'
#' The simulation draws reproducible noise from its own generator state,
#' seeded by `seed`: the figures are the same at every call, and R's random
#' number state (`.Random.seed`) is left exactly as it was. The noise is
#' the reproducible one of `noise = "seeded"`, at the scales of the
#' default secure release; its errors are those of the secure noise up to
#' the rounding of each draw to a whole count.
#'
#' @inheritParams dp_cdf
#' @param n Number of values of the release, a whole number from 1 to
#'   2^53 - 1 (`n` is released exactly, so it may be used here).
#' @param shape `NULL` for values spread evenly over the bins, or one
#'   non-negative weight per bin of the grid: bin `i` gets
#'   `n * shape[i] / sum(shape)` values on average.
#' @param reps Number of simulated releases of each spread, a whole number
#'   from 2 to 10^6.
#' @param seed Seed of the simulation's own generator state.
#' @param range `TRUE` (the default) for the range over the typical
#'   spreads, which takes six times the releases; `FALSE` for the
#'   prediction alone.
#'
#' @return An object of class `"dp_cdf_accuracy"`: a list with `max_error`
#'   and `mean_error` (the predicted expected largest and mean absolute
#'   error of the CDF over the bins, for `shape`), `max_error_se` and
#'   `mean_error_se` (their Monte Carlo standard errors), `max_errors` (the
#'   largest error of every simulated release of `shape`),
#'   `max_error_range` and `mean_error_range` (the range over the typical
#'   spreads, or `NULL` with `range = FALSE`), `shapes` (a data frame of the
#'   prediction for each typical spread: `shape`, `max_error`, `mean_error`,
#'   their standard errors, and `estimates_max_error` and
#'   `estimates_mean_error`, those of the unsmoothed estimates; or `NULL`), `bin_count`, `reps`, and the parameters (`estimator`,
#'   `smooth` among them). Its `print()` method shows the figures.
#'
#' @seealso [dp_cdf()], which warns when the expected largest error passes
#'   0.5.
#'
#' @examples
#' # A small survey: how coarse must the grid be at epsilon = 0.5?
#' dp_cdf_accuracy(0.5, lower = 0, upper = 100, bin_width = 1, n = 200)
#' dp_cdf_accuracy(0.5, lower = 0, upper = 100, bin_width = 10, n = 200)
#' # A method that merges bins: read the range.
#' dp_cdf_accuracy(0.5, 0, 100, 5, method = "S2", n = 2000, reps = 50)
#' @export
dp_cdf_accuracy <- function(epsilon, lower, upper, bin_width = 1,
                            method = c("H", "S2", "SUB"), n, branching = 16,
                            shape = NULL, reps = 100, seed = 1,
                            estimator = c("consistent", "direct"),
                            smooth = TRUE, range = TRUE, breaks = NULL,
                            neighbours = c("add_remove", "replace")) {
  call <- sys.call()
  if (missing(epsilon)) abort_missing("epsilon", call)
  if (is.null(breaks) && missing(lower)) abort_missing("lower", call)
  if (is.null(breaks) && missing(upper)) abort_missing("upper", call)
  if (missing(n)) abort_missing("n", call)
  args <- check_release(epsilon, lower, upper, bin_width, method, branching,
                        smooth, call, breaks, names(match.call())[-1])
  n <- check_whole(n, "n", 1, 2^53 - 1, call)
  reps <- check_whole(reps, "reps", 2, 1e6, call)
  seed <- check_whole(seed, "seed", -.Machine$integer.max,
                      .Machine$integer.max, call)
  args$estimator <- check_estimator(estimator, call)
  args$neighbours <- check_neighbours(neighbours, args$method, call)
  range <- check_flag(range, "range", call)
  given <- check_shape(shape, args$bin_count, call)
  # The default release: its options, with the reproducible noise source.
  args$noise <- "secure"
  args$threads <- 1L
  options <- release_options(args)
  options$noise <- "seeded"
  options$progress <- FALSE

  shapes <- if (range) reference_shapes(args$bin_count)
  results <- list()
  with_private_stream(seed, {
    results$given <- simulate_errors(n, given, options, args$smooth, reps,
                                     call)
    for (name in names(shapes)) {
      results[[name]] <- if (name == "even" && is.null(shape)) {
        results$given
      } else {
        simulate_errors(n, shapes[[name]], options, args$smooth, reps, call)
      }
    }
  })
  given <- results$given
  table <- NULL
  if (range) {
    field <- function(name) vapply(results[names(shapes)], `[[`, 0, name)
    table <- data.frame(
      shape = names(shapes), max_error = field("max_error"),
      mean_error = field("mean_error"), max_error_se = field("max_error_se"),
      mean_error_se = field("mean_error_se"),
      estimates_max_error = field("raw_max_error"),
      estimates_mean_error = field("raw_mean_error"), row.names = NULL)
  }
  structure(
    list(max_error = given$max_error, mean_error = given$mean_error,
         max_error_se = given$max_error_se,
         mean_error_se = given$mean_error_se,
         max_errors = given$max_errors,
         max_error_range = if (range) {
           c(min(table$max_error),
             max(table$max_error, table$estimates_max_error))
         },
         mean_error_range = if (range) {
           c(min(table$mean_error),
             max(table$mean_error, table$estimates_mean_error))
         },
         shapes = table, bin_count = args$bin_count, reps = reps,
         epsilon = args$epsilon, method = args$method,
         branching = args$branching, n = n,
         lower = from_scale_number(args$lower, args$scale),
         upper = from_scale_number(args$upper, args$scale),
         bin_width = args$bin_width, breaks = from_scale_number(
           grid_breaks(args), args$scale), scale = args$scale,
         estimator = args$estimator, smooth = args$smooth,
         neighbours = args$neighbours,
         shape = if (is.null(shape)) "even" else "given"),
    class = "dp_cdf_accuracy"
  )
}

#' @rdname dp_cdf_accuracy
#' @param x An object of class `"dp_cdf_accuracy"`.
#' @param ... Not used.
#' @export
print.dp_cdf_accuracy <- function(x, ...) {
  cat(sprintf("Expected error of a private CDF of %s, %s\n",
              count_of(x$n, "value"), method_label(x)))
  cat(sprintf("  grid: %s\n", grid_label(x$bin_count, x$bin_width, x$lower,
                                          x$upper, x$scale)))
  if (!is.null(x$estimator)) {
    cat(sprintf("  reading: %s estimator%s\n", x$estimator,
                if (isTRUE(x$smooth)) ", smoothed" else ", not smoothed"))
  }
  spread <- if (x$shape == "even") "an even spread" else "the given spread"
  show <- function(label, value, se, range) {
    cat(sprintf("  %s %s (+- %s) for %s\n", label, format(value, digits = 3),
                format(se, digits = 2), spread))
    if (!is.null(range)) {
      cat(sprintf("  %s %s to %s over six typical spreads\n",
                  strrep(" ", nchar(label)), format(range[1], digits = 3),
                  format(range[2], digits = 3)))
    }
  }
  show("largest error over the bins:", x$max_error, x$max_error_se,
       x$max_error_range)
  show("mean error over the bins:   ", x$mean_error, x$mean_error_se,
       x$mean_error_range)
  cat(sprintf("  from %s releases of each spread\n", whole(x$reps)))
  invisible(x)
}

# A whole number in [minimum, maximum].
check_whole <- function(value, argument, minimum, maximum, call) {
  rule <- sprintf("a single whole number from %s to %s", show_number(minimum),
                  show_number(maximum))
  value <- check_number(value, argument, rule, call)
  if (!(is.finite(value) && value == trunc(value) && value >= minimum &&
        value <= maximum)) {
    quorvanta_abort("value", argument, sprintf(
      "`%s` must be %s, not %s", argument, rule, show_number(value)), call)
  }
  value
}

# One non-negative weight per bin, even for NULL.
check_shape <- function(shape, bin_count, call) {
  if (is.null(shape)) return(rep(1, bin_count))
  if (!is.numeric(shape) || is.object(shape) || length(shape) != bin_count) {
    quorvanta_abort("type", "shape", sprintf(
      "`shape` must be NULL or a numeric vector of one weight per bin (%s)",
      show_number(bin_count)), call)
  }
  if (anyNA(shape) || any(!is.finite(shape) | shape < 0) || sum(shape) == 0) {
    quorvanta_abort("value", "shape", paste(
      "`shape` must be finite, non-negative weights with a positive sum"),
      call)
  }
  as.double(shape)
}

# n values over the bins in proportion to shape, whole counts that add up
# to n: the largest remainders get the values left over.
synthetic_counts <- function(n, bin_count, shape, call) {
  shape <- check_shape(shape, bin_count, call)
  share <- n * shape / sum(shape)
  counts <- floor(share)
  left <- n - sum(counts)
  if (left > 0) {
    order <- order(share - counts, decreasing = TRUE)
    counts[order[seq_len(left)]] <- counts[order[seq_len(left)]] + 1
  }
  counts
}

# Runs code from R's generator seeded with `seed`, then puts back the
# caller's generator state exactly, including its absence.
with_private_stream <- function(seed, code) {
  global <- globalenv()
  had_seed <- exists(".Random.seed", envir = global, inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = global, inherits = FALSE)
  kinds <- RNGkind()
  on.exit({
    if (had_seed) {
      assign(".Random.seed", saved, envir = global)
    } else {
      suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
      if (exists(".Random.seed", envir = global, inherits = FALSE)) {
        rm(".Random.seed", envir = global)
      }
    }
  })
  suppressWarnings(set.seed(seed, kind = "Mersenne-Twister",
                            normal.kind = "Inversion",
                            sample.kind = "Rejection"))
  force(code)
}

# Errors of `reps` releases of samples of n values from `shape` with the
# release options of the prediction, read as dp_cdf() reads them (the
# estimates, or their monotone fit), and those of the estimates.
simulate_errors <- function(n, shape, options, smooth, reps, call) {
  max_errors <- mean_errors <- raw_max <- raw_mean <- numeric(reps)
  for (r in seq_len(reps)) {
    counts <- sample_counts(n, shape)
    truth <- numeric(length(counts))
    total <- 0
    for (i in seq_along(counts)) {
      total <- total + counts[i]
      truth[i] <- total / n
    }
    released <- call_core(release_counts(counts, options), call)
    reading <- if (smooth) {
      call_core(monotone_fit(released$estimate, released$variance), call)
    } else {
      released$estimate
    }
    error <- abs(reading - truth)
    max_errors[r] <- max(error)
    mean_errors[r] <- mean(error)
    raw <- abs(released$estimate - truth)
    raw_max[r] <- max(raw)
    raw_mean[r] <- mean(raw)
  }
  list(max_error = mean(max_errors), mean_error = mean(mean_errors),
       max_error_se = stats::sd(max_errors) / sqrt(reps),
       mean_error_se = stats::sd(mean_errors) / sqrt(reps),
       max_errors = max_errors, raw_max_error = mean(raw_max),
       raw_mean_error = mean(raw_mean))
}

# The histogram of n values drawn from the spread `shape` (weights of the
# bins), as data are a sample: beyond R's integer range, where a draw's
# fluctuations are a vanishing part of a bin, the shares themselves.
sample_counts <- function(n, shape) {
  if (n > .Machine$integer.max) return(synthetic_counts(n, length(shape),
                                                        shape, NULL))
  as.double(stats::rmultinom(1, n, shape))
}

# Typical spreads of values over bin_count bins, from the grid alone: the
# share of each bin, the mass past the grid's end in the last bin.
reference_shapes <- function(bin_count) {
  edges <- seq(0, 1, length.out = bin_count + 1)
  share <- function(tail) {
    # tail(x): the share of values above x, as a fraction of the grid.
    above <- tail(edges[-c(1, bin_count + 1)])
    -diff(c(1, above, 0))
  }
  spikes <- numeric(bin_count)
  at <- pmin(pmax(ceiling(bin_count * c(0.1, 0.3, 0.5, 0.7, 0.9)), 1),
             bin_count)
  for (k in at) spikes[k] <- spikes[k] + 0.12
  skewed <- function(median) {
    share(function(x) stats::plnorm(x, log(median), 0.8, lower.tail = FALSE))
  }
  list(
    "even" = rep(1, bin_count),
    "skewed" = skewed(0.25),
    "very skewed" = skewed(0.05),
    "heavy-tailed" = share(function(x) pmin(1, (x / 0.005)^-1.1)),
    "spiky" = spikes + 0.4 / bin_count,
    "wide bounds" = share(function(x) pmax(0, 1 - 10 * x))
  )
}

# Warnings that read the parameters, n and the variances the release
# reports, which depend on those alone: never the data.
#
# * The expected largest error is at least E|Z| of the bin with the
#   largest standard error s, about s * sqrt(2 / pi) for errors near a
#   normal: above 0.5 the CDF says little.
# * More bins than values leave most bins empty, their noise adding up.
release_warnings <- function(variance, n, grid, call) {
  largest <- sqrt(max(variance))
  bound <- largest * sqrt(2 / pi)
  if (is.finite(bound) && bound > 0.5) {
    quorvanta_warn("accuracy", sprintf(paste(
      "The expected largest error of this CDF is at least %s (a standard",
      "error of %s): at this epsilon and grid it says little. See",
      "dp_cdf_accuracy() for a larger epsilon or a coarser bin_width."),
      format(bound, digits = 2), format(largest, digits = 2)), call)
  }
  # One bin cannot be coarser; a noisy n can round to 0 values.
  if (grid$bin_count > n && grid$bin_count > 1) {
    span <- grid$upper - grid$lower
    suggested <- signif(span / max(1, floor(n / 10)), 2)
    advice <- if (is.null(grid$breaks)) {
      sprintf("A coarser bin_width, such as %s,",
              show_width(suggested, grid$scale))
    } else {
      sprintf("Fewer breaks, such as %s,", whole(max(2, floor(n / 10) + 1)))
    }
    quorvanta_warn("bins", sprintf(paste(
      "The grid has %s for %s: most bins hold no value. %s gives a more",
      "accurate CDF."), count_of(grid$bin_count, "bin"),
      count_of(n, "value"), advice), call)
  }
  invisible()
}

# A warning of class "quorvanta_warning_<kind>".
quorvanta_warn <- function(kind, message, call = NULL) {
  condition <- structure(
    class = c(paste0("quorvanta_warning_", kind), "quorvanta_warning",
              "warning", "condition"),
    list(message = message, call = call)
  )
  warning(condition)
}
