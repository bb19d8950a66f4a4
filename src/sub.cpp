#include "release.h"

#include "estimators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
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

namespace {

// "SUB" at its true sensitivity. One record replaced moves one count down by
// one and another up by one. The partition is chosen from the noisy counts
// alone, so it is public when anything else is drawn. A record then lies in
// one segment and, above it, in one node per level up to the root's
// children: those nodes, which hold a boundary between segments, are drawn
// (the root is n; nodes inside a segment hold nothing of their own).
//
//   released                          L1 change   budget     scale
//   bin counts (choose)               2           1/20 eps   40 / eps
//   segment totals and nodes above,   1 per node  19/20 eps  40 P / (19 eps)
//   P of them at most on any path     per record
//
// A node on paths of at most P released values gets the scale
// 2 P / (19/20 eps): a replaced record changes every released value on its
// old and its new path by one, and on each path it spends at most P times
// 19/20 eps / (2 P), 19/20 eps in all (the nodes the paths share do not
// change). The split is that of "S2" (src/s2.cpp), for the same reason.
//
// The reference mechanism draws K times on each segment and averages:
// the sum of K draws of a scale is no more private than one draw of it and
// has K times its variance, so here each total takes one draw, and the
// consistency test, whose failures are the nodes above the segments, is
// read from the partition instead.
const budget_part sub_choice = {2, 1, 20};
const budget_part sub_values = {2, 19, 20};

// Under add/remove one record added or removed changes one count by one,
// and the values on one path by one each, the root (n, then drawn last, at
// the scale of the longest path) among them: the same split at half the
// scales, with P counting the root.
const budget_part sub_choice_added = {1, 1, 20};
const budget_part sub_values_added = {1, 19, 20};

// What the partition weighs: a segment's bins carry the variance of a value
// of its level into the CDF; a spike's spread counts L / 12; the band's mass
// a twentieth (the tree's nodes keep the CDF near its ends precise).
const double sub_spike_share = 12.0;
const double sub_mass_weight = 0.05;

// The scale of a value on paths of at most `path` released values.
noise_scale sub_value_scale(int path, float epsilon, bool added = false) {
  const budget_part& values = added ? sub_values_added : sub_values;
  const budget_part part = {values.l1_change * static_cast<std::uint64_t>(path),
                            values.share_numerator, values.share_denominator};
  return product_scale(part, epsilon);
}

void release_sub_product(const release_input& in, noise_source& noise,
                         release_output& out) {
  const int bins = in.bin_count;
  const int branching = in.branching;
  const tree_geometry shape = tree_shape(bins, branching);
  const int height = shape.height;
  released_structure& released = out.released;
  released.shape = released_structure::tree_shaped;
  tree_release& t = released.tree;
  t.bin_count = bins;
  t.branching = branching;
  t.height = height;
  const bool added = in.neighbours == neighbour_model::add_remove;
  // Under add/remove the root is a released value, on every path.
  const int root_path = added ? 1 : 0;
  t.noisy_total = added;
  t.n = in.n;
  t.leaf_value.clear();
  t.leaf_variance.clear();
  t.node_value.assign(static_cast<std::size_t>(height), std::vector<double>());
  t.node_variance.assign(t.node_value.size(), std::vector<double>());
  released.node_noise.assign(t.node_value.size(), std::vector<value_noise>());
  released.segment_noise.clear();
  // One bin: the CDF is 1 there, and nothing is drawn but, under
  // add/remove, the total, with the whole budget.
  if (height == 0) {
    if (added) {
      const noise_scale whole_budget = product_scale({1, 1, 1}, in.epsilon);
      t.n = noise.count(in.n, whole_budget);
      t.root_variance = noise.count_variance(whole_budget);
    }
    t.boundaries = {0, 1};
    t.leaf_value = {t.n};
    t.leaf_variance = {0.0};
    released.segment_noise.push_back(value_noise());
    out.estimate[0] = 1.0;
    out.variance[0] = 0.0;
    return;
  }
  no_progress none;
  checkpoint& whole = in.progress != nullptr ? *in.progress : none;

  const noise_scale choice =
      product_scale(added ? sub_choice_added : sub_choice, in.epsilon);
  std::vector<double> noisy(static_cast<std::size_t>(bins));
  std::vector<double> true_sum(static_cast<std::size_t>(bins) + 1, 0.0);
  for (int i = 0; i < bins; ++i) {
    noisy[i] = noise.count(in.counts[i], choice);
    true_sum[i + 1] = true_sum[i] + in.counts[i];
    if (i % checkpoint_steps == checkpoint_steps - 1) {
      whole.reached(0.3 * (i + 1) / bins);
    }
  }
  auto total_before = [&](long long position) {
    return true_sum[static_cast<std::size_t>(
        std::min<long long>(position, bins))];
  };
  // A level-l segment lies on paths of h - l values at least.
  std::vector<double> level_noise(static_cast<std::size_t>(height));
  for (int l = 0; l < height; ++l) {
    level_noise[l] = noise.count_variance(
        sub_value_scale(height - l + root_path, in.epsilon, added));
  }
  const cdf_paths::product_pricing pricing = {
      noise.count_variance(choice), priced_total(in, noisy), sub_spike_share,
      sub_mass_weight};
  const std::vector<int> path = sub_product_partition(
      noisy, bins, branching, pricing, level_noise,
      checkpoint_stage(whole, 0.3, 0.2));

  // The nodes of each level that cover a bin: segment, above the segments
  // (drawn), or inside one; and the longest run of released values from
  // each down to a segment.
  enum { inside = 0, segment = 1, above = 2 };
  std::vector<long long> span(static_cast<std::size_t>(height) + 1, 1);
  for (int l = 1; l <= height; ++l) span[l] = span[l - 1] * branching;
  std::vector<std::vector<unsigned char> > kind(span.size());
  std::vector<std::vector<int> > depth(span.size());
  for (int l = 0; l <= height; ++l) {
    const std::size_t count =
        static_cast<std::size_t>((bins + span[l] - 1) / span[l]);
    kind[l].assign(count, inside);
    depth[l].assign(count, 0);
  }
  std::vector<int> segment_level;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const long long length = static_cast<long long>(path[k + 1]) - path[k];
    int l = 0;
    while (span[l] < length) ++l;
    segment_level.push_back(l);
    kind[l][static_cast<std::size_t>(path[k] / length)] = segment;
    depth[l][static_cast<std::size_t>(path[k] / length)] = 1;
  }
  for (int l = 1; l <= height; ++l) {
    for (std::size_t c = 0; c < kind[l - 1].size(); ++c) {
      if (kind[l - 1][c] == inside) continue;
      const std::size_t parent = c / branching;
      kind[l][parent] = above;
      depth[l][parent] = std::max(depth[l][parent], depth[l - 1][c] + 1);
    }
  }
  // Down from the root's children: the longest path through each node.
  std::vector<std::vector<int> > longest(span.size());
  for (int l = height - 1; l >= 0; --l) {
    longest[l].assign(kind[l].size(), 0);
    for (std::size_t j = 0; j < kind[l].size(); ++j) {
      if (kind[l][j] == inside) continue;
      longest[l][j] = (height - 1 - l) + depth[l][j] + root_path;
    }
  }

  // Segments left to right, one draw on each total, the bins getting
  // (T + Z) / (their number); then the nodes above, level 1 first.
  t.boundaries = path;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const int l = segment_level[k];
    const long long a = path[k];
    const long long e = std::min<long long>(path[k + 1], bins);
    const double real = static_cast<double>(e - a);
    const noise_scale total =
        sub_value_scale(longest[l][static_cast<std::size_t>(a / span[l])],
                        in.epsilon, added);
    const noise_scale scale = {total.seeded / real, total.numerator,
                               total.denominator};
    const double value =
        noise.segment_value(total_before(e) - total_before(a), real, 1.0,
                            scale);
    t.leaf_value.push_back(value);
    t.leaf_variance.push_back(noise.segment_variance(real, 1.0, scale));
    value_noise v;
    v.variance = t.leaf_variance.back();
    v.divisor = real;
    released.segment_noise.push_back(v);
    if (static_cast<std::ptrdiff_t>(k) % checkpoint_steps ==
        checkpoint_steps - 1) {
      whole.reached(0.5 + 0.1 * static_cast<double>(k) / path.size());
    }
  }
  for (int l = 1; l < height; ++l) {
    const std::size_t count = kind[l].size();
    t.node_value[l].assign(count, 0.0);
    t.node_variance[l].assign(count, std::numeric_limits<double>::infinity());
    released.node_noise[l].assign(count, value_noise());
    for (std::size_t j = 0; j < count; ++j) {
      if (kind[l][j] != above) continue;
      const noise_scale scale =
          sub_value_scale(longest[l][j], in.epsilon, added);
      const long long a = static_cast<long long>(j) * span[l];
      t.node_value[l][j] =
          noise.count(total_before(a + span[l]) - total_before(a), scale);
      t.node_variance[l][j] = noise.count_variance(scale);
      released.node_noise[l][j].variance = t.node_variance[l][j];
    }
    whole.reached(0.6 + 0.2 * l / height);
  }

  if (added) {
    // The root last, at the scale of the longest path, which passes it.
    int path_length = 1;
    for (int v : longest[height - 1]) path_length = std::max(path_length, v);
    const noise_scale scale = sub_value_scale(path_length, in.epsilon, added);
    t.n = noise.count(in.n, scale);
    t.root_variance = noise.count_variance(scale);
    // A noisy total has no reference reading: dp_cdf()'s estimators read
    // the record.
    return;
  }
  // The two-sided reading with every term read as a value on the longest
  // paths: variances of the parameters and n alone, for the warnings.
  checkpoint_stage estimation(whole, 0.8, 0.2);
  tree_estimate(tree_of(t), bins, in.n, branching, height, 8.0,
                noise.count_variance(sub_value_scale(height, in.epsilon)),
                out.estimate, out.variance, in.threads, estimation);
}

}  // namespace

void release_sub(const release_input& in, noise_source& noise,
                 release_output& out) {
  if (!in.reference_scales || in.neighbours == neighbour_model::add_remove) {
    release_sub_product(in, noise, out);
    return;
  }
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
