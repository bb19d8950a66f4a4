#include "release.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

#include <CDF.Quorvanta/partition.h>

void S2(const std::vector<double>& counts, std::vector<double>& bin_values,
        double epsilon_partition, double epsilon_release, int bin_count) {
  const int n = bin_count;
  // A negative size cannot be allocated; fail before any draw.
  if (n < 0) throw std::bad_alloc();
  if (counts.size() < static_cast<std::size_t>(n) ||
      bin_values.size() < static_cast<std::size_t>(n)) {
    throw std::invalid_argument("S2 needs bin_count counts and bin values");
  }
  const double d = epsilon_release;

  // The partition sees the noisy counts only; the released values rest on
  // the true ones.
  std::vector<double> noisy(static_cast<std::size_t>(n));
  std::vector<double> true_sum(static_cast<std::size_t>(n) + 1, 0.0);
  if (n > 0) {
    const double scale = 2.0 / epsilon_partition;
    for (int k = 0; k < n; ++k) {
      const double y = noise(0.0, scale);
      noisy[k] = y + counts[k];
      true_sum[k + 1] = true_sum[k] + counts[k];
    }
  }

  const std::vector<int> path =
      s2_partition(noisy, n, epsilon_partition, epsilon_release);

  // One draw per segment, left to right.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const int a = path[k];
    const int b = path[k + 1];
    const double length = b - a;
    const double y = noise(0.0, 1.0 / d + 1.0 / (d * length));
    const double value = (true_sum[b] - true_sum[a]) / length + y;
    std::fill(bin_values.begin() + a, bin_values.begin() + b, value);
  }
}
