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
