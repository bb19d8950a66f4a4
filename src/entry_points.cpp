// The .Call entry points, in the shape of Rcpp's generated export wrappers.
// They are written by hand because the symbols are unregistered and carry
// no leading underscore, which compileAttributes() cannot produce.
#include <Rcpp.h>

#include "convert.h"
#include "estimator_glue.h"
#include "release_glue.h"
#include "smooth.h"

RcppExport SEXP CDF_Quorvanta_TreeCDF(SEXP epsilon, SEXP bin_count,
                                      SEXP branching, SEXP method, SEXP lower,
                                      SEXP upper, SEXP bin_width, SEXP data) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TreeCDF(epsilon, bin_count, branching, method, lower,
                            upper, bin_width, data);
  return rcpp_result_gen;
  END_RCPP
}

// TreeCDF() from R: the same release on `threads` threads, with a progress
// bar when `progress` is TRUE.
RcppExport SEXP CDF_Quorvanta_TreeCDFThreads(SEXP epsilon, SEXP bin_count,
                                             SEXP branching, SEXP method,
                                             SEXP lower, SEXP upper,
                                             SEXP bin_width, SEXP data,
                                             SEXP threads, SEXP progress) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TreeCDF(epsilon, bin_count, branching, method, lower,
                            upper, bin_width, data, threads, progress);
  return rcpp_result_gen;
  END_RCPP
}

// No generator scope here: a noise source that uses R's generator holds it
// itself, and one that does not never touches .Random.seed.
RcppExport SEXP CDF_Quorvanta_Release(SEXP counts, SEXP options) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = Release(counts, options);
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_Histogram(SEXP data, SEXP bin_count,
                                        SEXP lower, SEXP upper,
                                        SEXP bin_width) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = Histogram(data, bin_count, lower, upper, bin_width);
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_Smooth(SEXP x) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  check_smooth_length(x);
  Rcpp::NumericVector x_converted = numeric_vector(x);
  rcpp_result_gen = Smooth(x_converted);
  return rcpp_result_gen;
  END_RCPP
}

// Smooth() from R: with a progress bar when `progress` is TRUE.
RcppExport SEXP CDF_Quorvanta_SmoothProgress(SEXP x, SEXP progress) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  const bool show = scalar_flag(progress, "progress");
  check_smooth_length(x);
  Rcpp::NumericVector x_converted = numeric_vector(x);
  rcpp_result_gen = Smooth(x_converted, show);
  return rcpp_result_gen;
  END_RCPP
}

// Smooth() without a generator scope, for the smoothed estimates of a
// release: the fit draws nothing, and a scope would create .Random.seed
// where a secure release found none.
RcppExport SEXP CDF_Quorvanta_SmoothFit(SEXP x) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  check_smooth_length(x);
  Rcpp::NumericVector x_converted = numeric_vector(x);
  rcpp_result_gen = Smooth(x_converted);
  return rcpp_result_gen;
  END_RCPP
}

// Internal facts for the R code, the tests and the fuzzer.
RcppExport SEXP CDF_Quorvanta_limits() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = release_limits_list();
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_methods() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = method_names();
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_neighbours() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = neighbour_names();
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_noises() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = noise_names();
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_release_bytes(SEXP method, SEXP bin_count,
                                            SEXP branching) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen =
      Rcpp::wrap(release_bytes_of(method, bin_count, branching));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_smooth_bytes(SEXP length) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = Rcpp::wrap(smooth_bytes_of(length));
  return rcpp_result_gen;
  END_RCPP
}

// Post-processing of released values: no generator scope, no draws from R.
RcppExport SEXP CDF_Quorvanta_MonotoneCDF(SEXP estimate, SEXP variance) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = MonotoneCDF(estimate, variance);
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_BandMaxima(SEXP structure, SEXP estimator,
                                         SEXP sd, SEXP simulations,
                                         SEXP seed) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = BandMaxima(structure, estimator, sd, simulations, seed);
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_Refit(SEXP structure, SEXP estimator) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = Refit(structure, estimator);
  return rcpp_result_gen;
  END_RCPP
}
