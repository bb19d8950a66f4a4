#include "release.h"

#include "estimators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

count_tree hierarchical_tree(const std::vector<double>& histogram,
                             int bin_count, double n, int branching,
                             int height, const noise_scale& scale,
                             noise_source& noise, checkpoint* progress) {
  no_progress none;
  checkpoint& check = progress != nullptr ? *progress : none;
  // Past the last bin the prefix sums carry the total forward, so they are
  // kept for the bins only and read clamped: memory stays linear in
  // bin_count however far branching^height overshoots it.
  std::vector<double> prefix(static_cast<size_t>(bin_count) + 1);
  prefix[0] = 0.0;
  for (int j = 0; j < bin_count; ++j) prefix[j + 1] = prefix[j] + histogram[j];
  auto total_before = [&](int position) {
    return prefix[std::min(position, bin_count)];
  };

  // Leaves after bin_count are never drawn nor read, so the leaf row stops
  // there; every inner level has at most bin_count nodes.
  count_tree tree(static_cast<size_t>(height) + 1);
  for (int level = 0; level <= height; ++level) {
    const int nodes = static_cast<int>(std::pow(branching, height - level));
    tree[level].assign(level == 0 ? std::min(nodes, bin_count + 1) : nodes, 0.0);
  }
  tree[height][0] = n;

  // Top level first, nodes left to right: the draw order fixes the release.
  for (int level = height - 1; level >= 0; --level) {
    const double nodes = std::pow(branching, height - level);
    const int w = static_cast<int>(std::pow(branching, level));
    std::vector<double>& row = tree[level];
    for (int j = 0; j < nodes; ++j) {
      // Leaf bin_count, one past the last bin, still draws.
      if (level == 0 && j > bin_count) break;
      const double count = total_before(w * (j + 1)) - total_before(w * j);
      row[j] = noise.count(count, scale);
      if (j % checkpoint_steps == checkpoint_steps - 1) {
        check.reached(static_cast<double>(height - level) / height);
      }
    }
  }
  return tree;
}

void release_hierarchical(const release_input& in, noise_source& noise,
                          release_output& out) {
  const int height = tree_shape(in.bin_count, in.branching).height;
  const release_scales scales =
      scales_of("H", in.neighbours, height, in.epsilon);
  const noise_scale& scale = scales.node;
  no_progress none;
  checkpoint& whole = in.progress != nullptr ? *in.progress : none;
  // Under add/remove the root is drawn first, then the levels below as
  // under replace: the order fixes a seeded release.
  const double root = scales.root_drawn ? noise.count(in.n, scale) : in.n;
  checkpoint_stage building(whole, 0.0, 0.5);
  const count_tree tree = hierarchical_tree(in.counts, in.bin_count, root,
                                            in.branching, height, scale, noise,
                                            &building);
  checkpoint_stage estimation(whole, 0.5, 0.5);
  const double variance = noise.count_variance(scale);
  if (scales.root_drawn) {
    // No reference reading divides by a noisy total: the estimators of
    // dp_cdf() read this release (see record_tree).
    record_tree(tree, in, height, variance, out.released, variance);
    return;
  }
  if (noise.reference_variances()) {
    // The one product of epsilon with itself taken in single precision.
    const double divisor = static_cast<double>(in.epsilon * in.epsilon);
    tree_estimate(tree, in.bin_count, in.n, in.branching, height, divisor,
                  static_cast<double>(height * height), out.estimate,
                  out.variance, in.threads, estimation);
  } else {
    // Every node's noise has the source's variance; 8 / 8 is exact.
    tree_estimate(tree, in.bin_count, in.n, in.branching, height, 8.0,
                  variance, out.estimate, out.variance, in.threads,
                  estimation);
  }
  record_tree(tree, in, height, variance, out.released);
}
