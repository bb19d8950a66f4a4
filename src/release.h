// The numeric core of a release: the methods and the two estimators. No R
// here; noise comes in through a noise_source.
#ifndef CDF_QUORVANTA_RELEASE_H
#define CDF_QUORVANTA_RELEASE_H

#include <cstdint>
#include <vector>

// First: every function defined after it, inline ones included, is exact.
#include "exact_arithmetic.h"

#include <CDF.Quorvanta/checkpoint.h>
#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/noise_source.h>
#include <CDF.Quorvanta/released.h>

#include "neighbours.h"

// What every method is given: the checked parameters and the histogram
// (one whole count per bin, n their total). epsilon is the budget as the
// reproducible mechanism holds it, in single precision.
struct release_input {
  float epsilon;
  int bin_count;
  int branching;
  const std::vector<double>& counts;
  double n;
  // Threads for the loops that take them (the same result on any number),
  // and the checkpoint of the long loops; null: none.
  int threads = 1;
  checkpoint* progress = nullptr;
  // Which datasets are neighbours: the method draws at that model's scales
  // (neighbours.cpp); under add/remove n is released with noise.
  neighbour_model neighbours = neighbour_model::replace;
  // true: the reference mechanism's scales, draws and variances, as
  // TreeCDF() has them. false: each method's scales at its true sensitivity
  // (the product's, see product_scale()).
  bool reference_scales = true;
};

// One part of a release at its true sensitivity: how far the vector it
// releases moves in L1 when one record is replaced, and its share of the
// budget. Its draws get the scale l1_change / (share * epsilon).
struct budget_part {
  std::uint64_t l1_change;
  std::uint64_t share_numerator;
  std::uint64_t share_denominator;
};

// The noise scale of a part: the exact rational on the count and, for the
// reproducible source, the same scale as a double from the release's
// (single-precision) epsilon.
inline noise_scale product_scale(const budget_part& part, float epsilon) {
  const std::uint64_t a = part.l1_change * part.share_denominator;
  const std::uint64_t b = part.share_numerator;
  const double eps = epsilon;
  return noise_scale{static_cast<double>(a) / (static_cast<double>(b) * eps),
                     a, b};
}

// The total a partition is priced with: n where it is public (replace);
// under add/remove the sum of the noisy counts that choose, at least 1, so
// that the choice reads released values only.
inline double priced_total(const release_input& in,
                           const std::vector<double>& noisy) {
  if (in.neighbours != neighbour_model::add_remove) return in.n;
  double total = 0.0;
  for (double c : noisy) total += c;
  return total > 1.0 ? total : 1.0;
}

// What it fills: one estimate and one variance per bin, zero-filled.
struct release_output {
  std::vector<double> estimate;
  std::vector<double> variance;
  // What was released, for the estimators of dp_cdf().
  released_structure released;
  // The budget the noise spent, as its source accounts for it.
  double epsilon_spent = 0.0;
};

// The whole of each method, for the method table (methods.cpp).
void release_hierarchical(const release_input& in, noise_source& noise,
                          release_output& out);
void release_s2(const release_input& in, noise_source& noise,
                release_output& out);
void release_sub(const release_input& in, noise_source& noise,
                 release_output& out);

// Method "H": every node below the root is its exact count plus one draw of
// the given scale; the root holds n (the caller's released total).
count_tree hierarchical_tree(const std::vector<double>& histogram,
                             int bin_count, double n, int branching,
                             int height, const noise_scale& scale,
                             noise_source& noise,
                             checkpoint* progress = nullptr);

// Two-sided estimation over a count tree. The variance of one noisy term is
// 8 * factor / divisor.
void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance);
void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance, int threads,
                   checkpoint& progress);

// Method "S2": writes one released value per bin into bin_values[0..n-1],
// a noisy average over the segment that holds the bin. Budgets: c for the
// partition, d for the release.
void S2(const std::vector<double>& counts, std::vector<double>& bin_values,
        double epsilon_partition, double epsilon_release, int bin_count,
        noise_source& noise, int threads = 1,
        checkpoint* progress = nullptr, partition_record* record = nullptr);

// Method "SUB": fills rows 0..h-1 of the count tree from aligned segments;
// row h is left to the caller.
void SUB(const std::vector<double>& counts, int branching, int bin_count,
         count_tree& tree, double epsilon_partition, double epsilon_release,
         noise_source& noise, checkpoint* progress = nullptr,
         partition_record* record = nullptr);

// Two-sided estimation over a per-bin vector of noisy values, each with
// variance 8 * factor / divisor.
void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance, double factor = 1.0);
void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance, double factor, int threads,
                  checkpoint& progress);

#endif
