#include "release.h"

#include "estimators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <CDF.Quorvanta/partition.h>

void SUB(const std::vector<double>& counts, int branching, int bin_count,
         count_tree& tree, double epsilon_partition,
         double epsilon_release, noise_source& noise,
         checkpoint* progress, partition_record* record) {
  no_progress none;
  checkpoint& check = progress != nullptr ? *progress : none;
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
  // A redrawn inner node: sensitivity 2 h on three quarters of the budget.
  const noise_scale inner_scale = {2 * h / d,
                                   8 * static_cast<std::uint64_t>(height), 3};

  // Noisy counts choose the partition; past the last bin they are 0 without
  // a draw, and every prefix sum carries over, so all are kept for the bins
  // only and read clamped.
  std::vector<double> noisy(static_cast<std::size_t>(bin_count));
  std::vector<double> true_sum(static_cast<std::size_t>(bin_count) + 1, 0.0);
  // Sensitivity 2 on a quarter of the budget.
  const noise_scale scale = {2 / epsilon_partition, 8, 1};
  for (int i = 0; i < bin_count; ++i) {
    noisy[i] = std::max(noise.count(counts[i], scale), 0.0);
    true_sum[i + 1] = true_sum[i] + counts[i];
    if (i % checkpoint_steps == checkpoint_steps - 1) {
      check.reached(0.25 * (i + 1) / bin_count);
    }
  }
  auto total_before = [&](int position) {
    return true_sum[std::min(position, bin_count)];
  };

  const std::vector<int> path =
      sub_partition(noisy, bin_count, branching, epsilon_partition,
                    epsilon_release, checkpoint_stage(check, 0.25, 0.5));
  if (record != nullptr) record->path = path;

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
    // Per draw on the mean (h / d)(1 + 1 / L); on the total, L / K times
    // that: 4 h (L + 1) / (3 K eps). K is at most 32, its double exact.
    const noise_scale segment_scale = {
        h / d + h / (len * d),
        4 * static_cast<std::uint64_t>(height) *
            (static_cast<std::uint64_t>(len) + 1),
        3 * static_cast<std::uint64_t>(draws)};
    const double value = noise.segment_value(
        total_before(right) - total_before(left), len, draws, segment_scale);
    if (record != nullptr) {
      record->value.push_back(value);
      record->variance.push_back(
          noise.segment_variance(len, draws, segment_scale));
      record->draws.push_back(draws);
    }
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
        s = noise.count(total_before((j + 1) * span) - total_before(j * span),
                        inner_scale);
        if (record != nullptr) {
          record->node_level.push_back(m);
          record->node_index.push_back(j);
          record->node_value.push_back(s);
          record->node_variance.push_back(noise.count_variance(inner_scale));
        }
      }
      row[j] = s;
      if (j % checkpoint_steps == checkpoint_steps - 1) {
        check.reached(0.75 + 0.25 * m / height);
      }
    }
  }
}

void release_sub(const release_input& in, noise_source& noise,
                 release_output& out) {
  const double eps = in.epsilon;
  const tree_geometry shape = tree_shape(in.bin_count, in.branching);
  const int height = shape.height;
  // SUB writes every leaf position and the meaningful nodes above.
  count_tree tree(static_cast<size_t>(height) + 1);
  tree[0].assign(static_cast<size_t>(shape.width), 0.0);
  for (int level = 1; level <= height; ++level) {
    tree[level].assign(
        static_cast<size_t>(std::pow(in.branching, height - level)), 0.0);
  }
  no_progress none;
  checkpoint& whole = in.progress != nullptr ? *in.progress : none;
  checkpoint_stage building(whole, 0.0, 0.5);
  partition_record record;
  SUB(in.counts, in.branching, in.bin_count, tree, 0.25 * eps,
      (eps * 3.0) * 0.25, noise, &building, &record);
  tree[height][0] = in.n;
  const double release = 0.75 * eps;
  checkpoint_stage estimation(whole, 0.5, 0.5);
  if (noise.reference_variances()) {
    tree_estimate(tree, in.bin_count, in.n, in.branching, height,
                  release * release, static_cast<double>(height * height),
                  out.estimate, out.variance, in.threads, estimation);
  } else {
    // As the reference formula does, every term is read as a redrawn inner
    // node, with the source's variance for one.
    const double h = height;
    const noise_scale inner = {2 * h / release,
                               8 * static_cast<std::uint64_t>(height), 3};
    tree_estimate(tree, in.bin_count, in.n, in.branching, height, 8.0,
                  noise.count_variance(inner), out.estimate, out.variance,
                  in.threads, estimation);
  }
  record_sub(record, in, height, out.released);
}
