// The .Call entry points, in the shape of Rcpp's generated export wrappers.
// They are written by hand because the symbols are unregistered and carry
// no leading underscore, which compileAttributes() cannot produce.
#include <Rcpp.h>

#include "convert.h"
#include "release.h"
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

RcppExport SEXP CDF_Quorvanta_TreeCDFCounts(SEXP epsilon, SEXP bin_count,
                                            SEXP branching, SEXP method,
                                            SEXP lower, SEXP upper,
                                            SEXP bin_width, SEXP counts) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TreeCDFCounts(epsilon, bin_count, branching, method,
                                  lower, upper, bin_width, counts);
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
