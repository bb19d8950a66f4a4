// Isotonic smoothing: the non-decreasing least-squares fit of a vector,
// raised to at least 0, as a min-max of interval means.
#ifndef CDF_QUORVANTA_SMOOTH_H
#define CDF_QUORVANTA_SMOOTH_H

#include <Rcpp.h>

#include <CDF.Quorvanta/reductions.h>

// Throws std::length_error for a vector that converts to doubles but is
// longer than an int can count, or whose working storage exceeds the
// machine's memory. Runs before the conversion, which would otherwise copy
// the whole vector first.
void check_smooth_length(SEXP x);

// F[k] = min over r >= k of max(0, max over i <= r of mean(x[i..r])).
Rcpp::NumericVector Smooth(Rcpp::NumericVector x);

// The same with a progress bar when `progress`; a user interrupt stops
// either.
Rcpp::NumericVector Smooth(Rcpp::NumericVector x, bool progress);

#endif
