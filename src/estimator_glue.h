// The R side of the estimators: the released structure as an R list and
// back, the monotone fit, the band simulation and refits.
#ifndef CDF_QUORVANTA_ESTIMATOR_GLUE_H
#define CDF_QUORVANTA_ESTIMATOR_GLUE_H

#include <Rcpp.h>

#include <CDF.Quorvanta/released.h>

// list(shape, discrete, bin_count, branching, height, n, boundaries, value,
// variance, draws, divisor, node_value, node_variance, root_variance):
// everything a release made public that its estimators read. Rows of nodes
// are levels 0 .. height - 1; an infinite variance marks a node without a
// draw; n is the root as released, exact when root_variance is 0.
Rcpp::List structure_list(const released_structure& released);

// Refits a structure: list(estimate, variance) of the named estimator.
Rcpp::List Refit(SEXP structure, SEXP estimator);

// The sorted largest standardised errors of `simulations` simulated
// releases of a structure; sd is the standard error of each estimate in
// counts.
Rcpp::NumericVector BandMaxima(SEXP structure, SEXP estimator, SEXP sd,
                               SEXP simulations, SEXP seed);

// The weighted monotone fit of a CDF.
Rcpp::NumericVector MonotoneCDF(SEXP estimate, SEXP variance);

#endif
