// The R side of a release: converts R arguments, applies the rules, picks
// the method and the noise source from their tables, and lays out the
// result. The only release code that includes Rcpp.
#ifndef CDF_QUORVANTA_RELEASE_GLUE_H
#define CDF_QUORVANTA_RELEASE_GLUE_H

#include <Rcpp.h>

// The reference release: converts its eight R arguments, bins the data,
// runs the named method with the seeded noise and returns the estimates
// followed by their variances.
Rcpp::NumericVector TreeCDF(SEXP epsilon, SEXP bin_count, SEXP branching,
                            SEXP method, SEXP lower, SEXP upper,
                            SEXP bin_width, SEXP data);

// The same release on `threads` threads (an int from 1), with a progress
// bar when `progress` is TRUE; a user interrupt stops either.
Rcpp::NumericVector TreeCDF(SEXP epsilon, SEXP bin_count, SEXP branching,
                            SEXP method, SEXP lower, SEXP upper,
                            SEXP bin_width, SEXP data, SEXP threads,
                            SEXP progress);

// The product release from a histogram. `options` is a named list:
// epsilon (the user's double), bin_count, branching, method, optionally
// noise ("seeded", the default, or "secure"), neighbours ("replace", the
// default, or "add_remove", which needs an estimator), threads (default 1),
// progress (default FALSE) and the grid lower, upper, bin_width (checked
// against bin_count when given). Returns list(estimate, variance, n,
// epsilon_spent); under "seeded" and "replace" exactly the values of
// TreeCDF() on the data binned to these counts. Under "add_remove", n is
// the noisy total the estimates are shares of.
Rcpp::List Release(SEXP counts, SEXP options);

// The histogram of data on a grid, as TreeCDF() bins it.
Rcpp::NumericVector Histogram(SEXP data, SEXP bin_count, SEXP lower,
                              SEXP upper, SEXP bin_width);

// The limits of release_limits.h; the method table as list(name, tree);
// the neighbour table as list(method, neighbours); the names of the noise
// table.
Rcpp::List release_limits_list();
Rcpp::List method_names();
Rcpp::List neighbour_names();
Rcpp::CharacterVector noise_names();

// The bound on a release's working storage that the memory check uses.
double release_bytes_of(SEXP method, SEXP bin_count, SEXP branching);
double smooth_bytes_of(SEXP length);

#endif
