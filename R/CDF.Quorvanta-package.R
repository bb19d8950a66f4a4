#' @keywords internal
"_PACKAGE"

# Rcpp's namespace must be loaded: the library finds Rcpp's RNG scope
# routines through it at the first call.
#' @useDynLib CDF.Quorvanta
#' @importFrom Rcpp evalCpp
#' @importFrom stats as.stepfun confint median quantile
#' @importFrom graphics lines plot
NULL
