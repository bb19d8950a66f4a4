#include "release.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <CDF.Quorvanta/checkpoint.h>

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

namespace {

// Bins per task of the parallel loops: each a few microseconds or more.
const int bins_per_task = 256;
// Suffix sums taken side by side, as independent chains.
const int chains = 16;

// suffix[g] += x[k] for k = first..end-1, every chain in its own order;
// returns end.
#if defined(__GNUC__) && !defined(__clang__)
// In pairs of lanes held in registers: one vector addition is two of the
// scalar ones, rounded the same.
typedef double lane_pair __attribute__((vector_size(16)));

int add_from(const double* x, int first, int end, double* suffix) {
  static_assert(chains == 16, "eight pairs of chains");
  lane_pair s0, s1, s2, s3, s4, s5, s6, s7;
  std::memcpy(&s0, suffix, sizeof s0);
  std::memcpy(&s1, suffix + 2, sizeof s1);
  std::memcpy(&s2, suffix + 4, sizeof s2);
  std::memcpy(&s3, suffix + 6, sizeof s3);
  std::memcpy(&s4, suffix + 8, sizeof s4);
  std::memcpy(&s5, suffix + 10, sizeof s5);
  std::memcpy(&s6, suffix + 12, sizeof s6);
  std::memcpy(&s7, suffix + 14, sizeof s7);
  for (int k = first; k < end; ++k) {
    const lane_pair value = lane_pair{} + x[k];
    s0 += value;
    s1 += value;
    s2 += value;
    s3 += value;
    s4 += value;
    s5 += value;
    s6 += value;
    s7 += value;
  }
  std::memcpy(suffix, &s0, sizeof s0);
  std::memcpy(suffix + 2, &s1, sizeof s1);
  std::memcpy(suffix + 4, &s2, sizeof s2);
  std::memcpy(suffix + 6, &s3, sizeof s3);
  std::memcpy(suffix + 8, &s4, sizeof s4);
  std::memcpy(suffix + 10, &s5, sizeof s5);
  std::memcpy(suffix + 12, &s6, sizeof s6);
  std::memcpy(suffix + 14, &s7, sizeof s7);
  return end;
}
#else
int add_from(const double* x, int first, int end, double* suffix) {
  for (int k = first; k < end; ++k) {
    const double value = x[k];
    for (int g = 0; g < chains; ++g) suffix[g] += value;
  }
  return end;
}
#endif

}  // namespace

void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance, int threads,
                   checkpoint& progress) {
  // Every bin reads the tree only and writes its own two values.
  const std::ptrdiff_t ends = bin_count - 1;
  const std::ptrdiff_t tasks = (ends + bins_per_task - 1) / bins_per_task;
  parallel_in_chunks(
      tasks, std::max<std::ptrdiff_t>(1, (1 << 16) / bins_per_task) * threads,
      threads, [&progress](double f) { progress.reached(f); },
      [&](std::ptrdiff_t task) {
        const int first = static_cast<int>(task * bins_per_task);
        const int last = static_cast<int>(
            std::min<std::ptrdiff_t>(ends, first + bins_per_task));
        for (int i = first; i < last; ++i) {
          int u = 0;
          const double a = tree_range_sum(0, i, branching, height, tree, u);
          int v = 0;
          const double c = n - tree_range_sum(i + 1, bin_count - 1,
                                              branching, height, tree, v);
          combine(a, u, c, v, n, divisor, factor, estimate[i], variance[i]);
        }
      });
  estimate[bin_count - 1] = 1.0;
  variance[bin_count - 1] = 0.0;
}

void tree_estimate(const count_tree& tree, int bin_count, double n,
                   int branching, int height, double divisor, double factor,
                   std::vector<double>& estimate,
                   std::vector<double>& variance) {
  no_progress none;
  tree_estimate(tree, bin_count, n, branching, height, divisor, factor,
                estimate, variance, 1, none);
}

void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance, double factor, int threads,
                  checkpoint& progress) {
  const double* const x = values.data();
  const int ends = bin_count - 1;
  std::vector<double> prefix(static_cast<std::size_t>(ends > 0 ? ends : 0));
  double a = 0.0;
  for (int i = 0; i < ends; ++i) {
    a += x[i];
    prefix[i] = a;
  }
  // Each suffix is summed afresh from i + 1 upward: carried from the right,
  // it would add in the other order and round differently. So the chains
  // of `chains` consecutive ends run side by side, each in its own order:
  // the same sums, not waiting on one another.
  const std::ptrdiff_t groups = (ends + chains - 1) / chains;
  // About 2^25 additions per thread between checkpoints.
  const std::ptrdiff_t per_chunk = std::max<std::ptrdiff_t>(
      1, (std::ptrdiff_t{1} << 25) / (static_cast<std::ptrdiff_t>(bin_count) * chains)) * threads;
  parallel_in_chunks(
      groups, per_chunk, threads, [&progress](double f) { progress.reached(f); },
      [&](std::ptrdiff_t group) {
        const int first = static_cast<int>(group * chains);
        double suffix[chains];
        for (int g = 0; g < chains; ++g) suffix[g] = 0.0;
        int k = first + 1;
        // Chain g starts at k = first + g + 1.
        for (; k < first + chains && k < bin_count; ++k) {
          for (int g = 0; g < chains; ++g) {
            if (g < k - first) suffix[g] += x[k];
          }
        }
        k = add_from(x, k, bin_count, suffix);
        for (int g = 0; g < chains && first + g < ends; ++g) {
          const int i = first + g;
          // The reference's factor of 1.0 is exact, so the tree formula
          // serves unchanged.
          combine(prefix[i], i + 1, n - suffix[g], bin_count - 1 - i, n,
                  divisor, factor, estimate[i], variance[i]);
        }
      });
  estimate[bin_count - 1] = 1.0;
  variance[bin_count - 1] = 0.0;
}

void bin_estimate(const std::vector<double>& values, int bin_count, double n,
                  double divisor, std::vector<double>& estimate,
                  std::vector<double>& variance, double factor) {
  no_progress none;
  bin_estimate(values, bin_count, n, divisor, estimate, variance, factor, 1,
               none);
}
