// The release core: driver, methods, noise and their shared types.
#ifndef CDF_QUORVANTA_RELEASE_H
#define CDF_QUORVANTA_RELEASE_H

#include <Rcpp.h>

#include <vector>

#include <CDF.Quorvanta/count_tree.h>

#include "exact_arithmetic.h"

// The whole release: converts its eight R arguments, bins the data, runs the
// named method and returns the estimates followed by their variances.
Rcpp::NumericVector TreeCDF(SEXP epsilon, SEXP bin_count, SEXP branching,
                            SEXP method, SEXP lower, SEXP upper,
                            SEXP bin_width, SEXP data);

// The same release from a histogram: counts (one whole count per bin, n
// their total) takes the place of data and the binning.
Rcpp::NumericVector TreeCDFCounts(SEXP epsilon, SEXP bin_count,
                                  SEXP branching, SEXP method, SEXP lower,
                                  SEXP upper, SEXP bin_width, SEXP counts);

// One Laplace(location, scale) sample from R's uniform generator.
double noise(double location, double scale);
double sign(double x);

// Method "H": every node below the root is its exact count plus one draw of
// the given scale; the root holds n.
count_tree hierarchical_tree(const std::vector<double>& histogram,
                             int bin_count, double n, int branching,
                             int height, double scale);

// Two-sided estimation over a count tree. The variance of one noisy term is
// 8 * factor / divisor.
void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance);

// Method "S2": writes one released value per bin into bin_values[0..n-1],
// a noisy average over the segment that holds the bin. Budgets: c for the
// partition, d for the release.
void S2(const std::vector<double>& counts, std::vector<double>& bin_values,
        double epsilon_partition, double epsilon_release, int bin_count);

// Method "SUB": fills rows 0..h-1 of the count tree from aligned segments;
// row h is left to the caller.
void SUB(const std::vector<double>& counts, int branching, int bin_count,
         count_tree& tree, double epsilon_partition, double epsilon_release);

// Two-sided estimation over a per-bin vector of noisy values, each with
// variance 8 / divisor.
void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance);

#endif
