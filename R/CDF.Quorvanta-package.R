#' @details
#' [dp_cdf()] releases the CDF of a vector of numbers, dates or times, or of
#' a column of a database table; [dp_cdf_counts()] releases it from the
#' counts of each bin. By default (`noise = "secure"`) the noise is exact
#' discrete Laplace noise on the integer counts, drawn with integer
#' arithmetic from the operating system's cryptographic generator: it never
#' uses or touches R's random number generator, so [set.seed()] has no
#' effect on it and nobody can reproduce it. That is the release to
#' publish.
#'
#' `noise = "seeded"`, and [TreeCDF()], the reference mechanism, draw
#' floating-point Laplace noise from R's generator instead, so that a
#' release reproduces to the last bit under [set.seed()]. They are for
#' tests, audits and reproduction only, never for publication: whoever knows
#' or guesses the seed recomputes the noise.
#'
#' A release reads as a data frame, quantiles, intervals and bands, plots
#' and functions (see [dp_cdf()]); [dp_cdf_accuracy()] predicts its error
#' before any budget is spent, and [Smooth()] is the monotone fit. With
#' generics (or broom) and ggplot2 installed, `tidy()`, `glance()` and
#' `autoplot()` work on a release too. The vignette
#' `vignette("releasing-a-private-cdf", package = "CDF.Quorvanta")` takes a
#' dataset through every step.
#' @keywords internal
"_PACKAGE"

# Rcpp's namespace must be loaded: the library finds Rcpp's RNG scope
# routines through it at the first call; cli's too, for its progress bars.
#' @useDynLib CDF.Quorvanta
#' @importFrom Rcpp evalCpp
#' @importFrom cli cli_progress_bar
#' @importFrom stats as.stepfun confint median quantile
#' @importFrom graphics lines plot
NULL
