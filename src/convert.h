// Conversion of R arguments with R's coercion rules and this package's own
// error texts, whatever the installed Rcpp would say.
#ifndef CDF_QUORVANTA_CONVERT_H
#define CDF_QUORVANTA_CONVERT_H

#include <Rcpp.h>

#include <string>

// Scalars: length 1 first ("expecting a single value"), then a type that
// coerces to a number ("not compatible with requested type").
double scalar_double(SEXP x);
float scalar_float(SEXP x);
int scalar_int(SEXP x);
// TRUE or FALSE, as a logical of length 1 ("<name> must be TRUE or FALSE").
bool scalar_flag(SEXP x, const char* name);
// A character vector of length 1 ("expecting a string" otherwise).
std::string scalar_string(SEXP x);

// A double vector as is; logical, integer, complex and raw vectors coerced.
Rcpp::NumericVector numeric_vector(SEXP x);

// The numbers of a bit64::integer64 vector, a double vector that holds the
// bits of int64 values: each converted to the nearest double (exact below
// 2^53 in magnitude, ties to even above), the int64 NA as NA.
Rcpp::NumericVector integer64_numbers(SEXP x);

// A zero-filled double vector. An allocation failure in R unwinds through
// the C++ frames instead of jumping over them.
Rcpp::NumericVector new_numeric(R_xlen_t length);

#endif
