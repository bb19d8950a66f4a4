#include "release.h"

namespace {

// Inverse-variance average of the left estimate a (u noisy terms) and the
// right estimate c (v noisy terms). The evaluation order is fixed: results
// must agree to the last bit.
inline void combine(double a, int u, double c, int v, double n,
                    double divisor, double factor, double& estimate,
                    double& variance) {
  const double wa = static_cast<double>(v) / static_cast<double>(u + v);
  const double wc = static_cast<double>(u) / static_cast<double>(u + v);
  estimate = (a * wa) / n + (c * wc) / n;
  variance = (u * wa * wa * 8 / divisor * factor +
              v * wc * wc * 8 / divisor * factor) /
             (n * n);
}

}  // namespace

void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance) {
  for (int i = 0; i + 1 < bin_count; ++i) {
    int u = 0;
    const double a = tree_range_sum(0, i, branching, height, tree, u);
    int v = 0;
    const double c =
        n - tree_range_sum(i + 1, bin_count - 1, branching, height, tree, v);
    combine(a, u, c, v, n, divisor, factor, estimate[i], variance[i]);
  }
  estimate[bin_count - 1] = 1.0;
  variance[bin_count - 1] = 0.0;
}

void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance, double factor) {
  double a = 0.0;
  for (int i = 0; i + 1 < bin_count; ++i) {
    a += values[i];
    // Each suffix is summed afresh from i + 1 upward: carried from the right,
    // it would add in the other order and round differently.
    double suffix = 0.0;
    for (int k = i + 1; k < bin_count; ++k) suffix += values[k];
    // The reference's factor of 1.0 is exact, so the tree formula serves
    // unchanged.
    combine(a, i + 1, n - suffix, bin_count - 1 - i, n, divisor, factor,
            estimate[i], variance[i]);
  }
  estimate[bin_count - 1] = 1.0;
  variance[bin_count - 1] = 0.0;
}
