#' Expected error of a private CDF, before the release
#'
#' Predicts how far a release with these parameters will be from the true
#' CDF, without touching any data and so without spending any budget:
#' `dp_cdf_accuracy()` releases a synthetic histogram of `n` values on the
#' grid `reps` times and reports the average of the largest and of the mean
#' absolute error over the bins.
#'
#' The synthetic values are spread over the grid as `shape` says, evenly by
#' default. The error of `"H"` does not depend on where the values lie; that
#' of `"S2"` and `"SUB"` does, as they merge bins of similar counts, and an
#' even spread is their easiest case: pass a `shape` close to what is known
#' in public of the data for a closer figure.
#'
#' The figures are those of the estimates of [TreeCDF()] (the two-sided
#' reading, not smoothed), which depend on the parameters and `n` only. The
#' default release of [dp_cdf()] (the consistent estimator, then the
#' weighted monotone fit that `smooth = TRUE` adds) is more accurate: on an
#' even spread of 500 values over 100 bins at `epsilon` 0.5 and 1, its mean
#' largest error is a fifth to a third below the prediction, for every
#' method. Read it as a cautious figure for the default.
#'
#' The simulation draws reproducible noise from its own generator state,
#' seeded by `seed`: the figures are the same at every call, and R's random
#' number state (`.Random.seed`) is left exactly as it was.
#'
#' @inheritParams dp_cdf
#' @param n Number of values of the release, a whole number from 1 to
#'   2^53 - 1 (`n` is released exactly, so it may be used here).
#' @param shape `NULL` for values spread evenly over the bins, or one
#'   non-negative weight per bin of the grid: bin `i` gets about
#'   `n * shape[i] / sum(shape)` values.
#' @param reps Number of simulated releases, a whole number from 2 to 10^6.
#' @param seed Seed of the simulation's own generator state.
#'
#' @return An object of class `"dp_cdf_accuracy"`: a list with `max_error`
#'   and `mean_error` (the predicted expected largest and mean absolute
#'   error of the CDF over the bins), `max_error_se` and `mean_error_se`
#'   (their Monte Carlo standard errors), `max_errors` (the largest error
#'   of every simulated release), `bin_count`, `reps`, and the parameters.
#'   Its `print()` method shows the figures.
#'
#' @seealso [dp_cdf()], which warns when the expected largest error passes
#'   0.5.
#'
#' @examples
#' # A small survey: how coarse must the grid be at epsilon = 0.5?
#' dp_cdf_accuracy(0.5, lower = 0, upper = 100, bin_width = 1, n = 200)
#' dp_cdf_accuracy(0.5, lower = 0, upper = 100, bin_width = 10, n = 200)
#' @export
dp_cdf_accuracy <- function(epsilon, lower, upper, bin_width = 1,
                            method = c("H", "S2", "SUB"), n, branching = 16,
                            shape = NULL, reps = 100, seed = 1) {
  call <- sys.call()
  if (missing(epsilon)) abort_missing("epsilon", call)
  if (missing(lower)) abort_missing("lower", call)
  if (missing(upper)) abort_missing("upper", call)
  if (missing(n)) abort_missing("n", call)
  epsilon <- check_epsilon(epsilon, call)
  grid <- check_real_grid(lower, upper, bin_width, call)
  method <- check_method(method, call)
  branching <- check_branching(branching, method, grid$bin_count, call)
  n <- check_whole(n, "n", 1, 2^53 - 1, call)
  reps <- check_whole(reps, "reps", 2, 1e6, call)
  seed <- check_whole(seed, "seed", -.Machine$integer.max,
                      .Machine$integer.max, call)
  counts <- synthetic_counts(n, grid$bin_count, shape, call)

  truth <- numeric(grid$bin_count)
  total <- 0
  for (i in seq_along(counts)) {
    total <- total + counts[i]
    truth[i] <- total / n
  }
  max_errors <- numeric(reps)
  mean_errors <- numeric(reps)
  with_private_stream(seed, {
    for (r in seq_len(reps)) {
      released <- call_core(release_from_counts(
        counts, epsilon, grid$bin_count, branching, method), call)
      error <- abs(released$estimate - truth)
      max_errors[r] <- max(error)
      mean_errors[r] <- mean(error)
    }
  })
  structure(
    list(max_error = mean(max_errors), mean_error = mean(mean_errors),
         max_error_se = stats::sd(max_errors) / sqrt(reps),
         mean_error_se = stats::sd(mean_errors) / sqrt(reps),
         max_errors = max_errors, bin_count = grid$bin_count, reps = reps,
         epsilon = epsilon, method = method, branching = branching, n = n,
         lower = from_scale_number(grid$lower, grid$scale),
         upper = from_scale_number(grid$upper, grid$scale),
         bin_width = grid$bin_width, scale = grid$scale,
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
  cat(sprintf("  largest error over the bins: %s (+- %s)\n",
              format(x$max_error, digits = 3),
              format(x$max_error_se, digits = 2)))
  cat(sprintf("  mean error over the bins:    %s (+- %s)\n",
              format(x$mean_error, digits = 3),
              format(x$mean_error_se, digits = 2)))
  cat(sprintf("  from %s releases of %s spread of the values\n",
              whole(x$reps), if (x$shape == "even") "an even" else "the given"))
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

# n values over the bins in proportion to shape, whole counts that add up
# to n: the largest remainders get the values left over.
synthetic_counts <- function(n, bin_count, shape, call) {
  if (is.null(shape)) {
    shape <- rep(1, bin_count)
  } else if (!is.numeric(shape) || is.object(shape) ||
             length(shape) != bin_count) {
    quorvanta_abort("type", "shape", sprintf(
      "`shape` must be NULL or a numeric vector of one weight per bin (%s)",
      show_number(bin_count)), call)
  } else if (anyNA(shape) || any(!is.finite(shape) | shape < 0) ||
             sum(shape) == 0) {
    quorvanta_abort("value", "shape", paste(
      "`shape` must be finite, non-negative weights with a positive sum"),
      call)
  }
  share <- n * as.double(shape) / sum(as.double(shape))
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

# The release of a histogram, every draw from R's generator: the seeded
# noise, so that the simulation follows its own stream. Options the
# arguments here leave unset are left to their defaults.
release_from_counts <- function(counts, epsilon, bin_count, branching,
                                method) {
  args <- list(epsilon = epsilon, bin_count = bin_count,
               branching = branching, method = method)
  options <- release_options(args)
  options$noise <- "seeded"
  release_counts(counts, options[!vapply(options, is.null, TRUE)])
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
    quorvanta_warn("bins", sprintf(paste(
      "The grid has %s for %s: most bins hold no value. A coarser",
      "bin_width, such as %s, gives a more accurate CDF."),
      count_of(grid$bin_count, "bin"), count_of(n, "value"),
      show_width(suggested, grid$scale)), call)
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
