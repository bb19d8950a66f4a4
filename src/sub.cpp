#include "release.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include <CDF.Quorvanta/partition.h>

void SUB(const std::vector<double>& counts, int branching, int bin_count,
         count_tree& tree, double epsilon_partition,
         double epsilon_release) {
  const tree_geometry shape = tree_shape(bin_count, branching);
  const int height = shape.height;
  const int width = shape.width;
  // Checked before any draw: every write below lands inside these rows.
  if (counts.size() < static_cast<std::size_t>(bin_count) ||
      tree.size() < static_cast<std::size_t>(height) + 1 ||
      tree[0].size() < static_cast<std::size_t>(width)) {
    throw std::invalid_argument("SUB needs bin_count counts and a full tree");
  }
  for (int m = 1; m < height; ++m) {
    if (tree[m].size() < std::pow(branching, height - m)) {
      throw std::invalid_argument("SUB needs a full tree");
    }
  }
  const double d = epsilon_release;
  const double h = height;

  // Noisy counts choose the partition; past the last bin they are 0 without
  // a draw, and every prefix sum carries over, so all are kept for the bins
  // only and read clamped.
  std::vector<double> noisy(static_cast<std::size_t>(bin_count));
  std::vector<double> true_sum(static_cast<std::size_t>(bin_count) + 1, 0.0);
  const double scale = 2 / epsilon_partition;
  for (int i = 0; i < bin_count; ++i) {
    const double e = noise(0, scale);
    noisy[i] = std::max(counts[i] + e, 0.0);
    true_sum[i + 1] = true_sum[i] + counts[i];
  }
  auto total_before = [&](int position) {
    return true_sum[std::min(position, bin_count)];
  };

  const std::vector<int> path = sub_partition(
      noisy, bin_count, branching, epsilon_partition, epsilon_release);

  // Each segment: its true mean per position plus the mean of K draws.
  std::vector<double>& leaves = tree[0];
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const int left = path.at(k);
    const int right = path.at(k + 1);
    const int len = right - left;
    // K stays a double, as the quotient of the logarithms gives it.
    const double draws =
        std::ceil(std::log(static_cast<double>(len)) /
                  std::log(static_cast<double>(branching))) + 1;
    const double segment_scale = h / d + h / (len * d);
    double sum = 0;
    for (int t = 0; t < draws; ++t) sum += noise(0, segment_scale);
    const double value = sum / draws + (total_before(right) - total_before(left)) / len;
    // Positions past the last bin end as 0 whatever segment covers them.
    const int end = std::min(right, bin_count);
    for (int i = left; i < end; ++i) leaves[i] = value;
  }
  std::fill(leaves.begin() + bin_count, leaves.begin() + width, 0.0);

  // Inner levels bottom-up. A node whose children pass the test is their
  // sum, without a draw: so are nodes inside one segment and nodes past the
  // last bin (all children 0).
  for (int m = 1; m < height; ++m) {
    const int nodes = static_cast<int>(std::pow(branching, height - m));
    const int span = static_cast<int>(std::pow(branching, m));
    const std::vector<double>& below = tree[m - 1];
    std::vector<double>& row = tree[m];
    for (int j = 0; j < nodes; ++j) {
      const int first = j * branching;
      double s = 0;
      for (int t = 0; t < branching; ++t) s += below[first + t];
      if (std::fabs(s - branching * below[first]) > 0.001) {
        s = total_before((j + 1) * span) - total_before(j * span) +
            noise(0, 2 * h / d);
      }
      row[j] = s;
    }
  }
}
