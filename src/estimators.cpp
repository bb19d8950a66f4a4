#include "estimators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace {

const double no_draw = std::numeric_limits<double>::infinity();

// Nodes of level `level` that cover a bin.
int covering_nodes(int bin_count, int branching, int level) {
  long long width = 1;
  for (int L = 0; L < level; ++L) width *= branching;
  return static_cast<int>((bin_count + width - 1) / width);
}

void empty_rows(tree_release& t, std::vector<std::vector<value_noise> >& noise) {
  t.node_value.assign(static_cast<size_t>(t.height), std::vector<double>());
  t.node_variance.assign(t.node_value.size(), std::vector<double>());
  noise.assign(t.node_value.size(), std::vector<value_noise>());
}

value_noise noise_of(double variance, double draws, double divisor) {
  value_noise v;
  v.variance = variance;
  v.draws = draws;
  v.divisor = divisor;
  return v;
}

// Inside a segment of two or more bins the release holds the segment's
// total only, and both estimators spread it evenly. The CDF at the
// segment's last bin is measured; before it the true CDF lies anywhere
// between its values at the segment's two ends. The variance there adds to
// the noise's the mean squared error of the even spread if it lay at any
// place between them with equal chance: M^2 ((f - 1/2)^2 + 1/12), for the
// estimated mass M of the segment and the fraction f of its bins up to the
// bin. Estimates and variances are on the CDF's scale.
void add_spreading(const std::vector<int>& boundaries, int bins,
                   const std::vector<double>& estimate,
                   std::vector<double>& variance) {
  for (size_t k = 0; k + 1 < boundaries.size(); ++k) {
    const int a = boundaries[k];
    if (a >= bins) break;
    const int e = std::min(boundaries[k + 1], bins);
    const double length = e - a;
    if (length < 2) continue;
    const double before = a == 0 ? 0.0 : estimate[a - 1];
    double mass = estimate[e - 1] - before;
    if (!(mass > 0.0)) mass = 0.0;
    for (int i = a; i + 1 < e; ++i) {
      const double f = (i - a + 1) / length;
      const double off = f - 0.5;
      variance[i] += (mass * mass) * (off * off + 1.0 / 12.0);
    }
  }
}

}  // namespace

void record_tree(const count_tree& tree, const release_input& in, int height,
                 double variance, released_structure& out,
                 double root_variance) {
  out.shape = released_structure::tree_shaped;
  tree_release& t = out.tree;
  const int bins = in.bin_count;
  t.bin_count = bins;
  t.branching = in.branching;
  t.height = height;
  // The root as released: n, or its noisy count under add/remove.
  t.n = tree[height][0];
  t.root_variance = root_variance;
  t.noisy_total = in.neighbours == neighbour_model::add_remove;
  t.boundaries.resize(static_cast<size_t>(bins) + 1);
  std::iota(t.boundaries.begin(), t.boundaries.end(), 0);
  t.leaf_value.assign(tree[0].begin(), tree[0].begin() + bins);
  // A tree of one bin is its root: n, exact.
  const double leaf = height == 0 ? 0.0 : variance;
  t.leaf_variance.assign(static_cast<size_t>(bins), leaf);
  out.segment_noise.assign(static_cast<size_t>(bins), noise_of(leaf, 1, 1));
  empty_rows(t, out.node_noise);
  for (int L = 1; L < height; ++L) {
    const int nodes = covering_nodes(bins, in.branching, L);
    t.node_value[L].assign(tree[L].begin(), tree[L].begin() + nodes);
    t.node_variance[L].assign(static_cast<size_t>(nodes), variance);
    out.node_noise[L].assign(static_cast<size_t>(nodes),
                             noise_of(variance, 1, 1));
  }
}

void record_s2(const partition_record& record, const release_input& in,
               released_structure& out) {
  out.shape = released_structure::segment_shaped;
  segment_release& s = out.segments;
  s.bin_count = in.bin_count;
  s.boundaries = record.path;
  s.value = record.value;
  s.variance = record.variance;
  // Under add/remove n is the sum of the released totals, never the data's.
  s.noisy_total = in.neighbours == neighbour_model::add_remove;
  s.n = s.noisy_total ? segment_totals_sum(s) : in.n;
  out.segment_noise.clear();
  for (size_t k = 0; k < record.value.size(); ++k) {
    const double length = record.path[k + 1] - record.path[k];
    out.segment_noise.push_back(noise_of(record.variance[k], 1, length));
  }
}

void record_sub(const partition_record& record, const release_input& in,
                int height, released_structure& out) {
  out.shape = released_structure::tree_shaped;
  tree_release& t = out.tree;
  const int bins = in.bin_count;
  t.bin_count = bins;
  t.branching = in.branching;
  t.height = height;
  t.n = in.n;
  t.boundaries.clear();
  t.leaf_value.clear();
  t.leaf_variance.clear();
  out.segment_noise.clear();
  // Segments past the last bin hold nothing; the one that straddles it is
  // read as the mean over its real bins (see released.h).
  for (size_t k = 0; k + 1 < record.path.size() && record.path[k] < bins;
       ++k) {
    const int left = record.path[k];
    const int right = record.path[k + 1];
    const double length = right - left;
    const double real = std::min(right, bins) - left;
    double value = record.value[k];
    double variance = record.variance[k];
    if (real < length) {
      const double ratio = length / real;
      value = (value * length) / real;
      variance = variance * (ratio * ratio);
    }
    t.boundaries.push_back(left);
    t.leaf_value.push_back(value);
    t.leaf_variance.push_back(height == 0 ? 0.0 : variance);
    out.segment_noise.push_back(noise_of(t.leaf_variance.back(),
                                         record.draws[k], real));
    if (right >= bins) t.boundaries.push_back(right);
  }
  empty_rows(t, out.node_noise);
  for (int L = 1; L < height; ++L) {
    const int nodes = covering_nodes(bins, in.branching, L);
    t.node_value[L].assign(static_cast<size_t>(nodes), 0.0);
    t.node_variance[L].assign(static_cast<size_t>(nodes), no_draw);
    out.node_noise[L].assign(static_cast<size_t>(nodes), noise_of(0, 1, 1));
  }
  for (size_t k = 0; k < record.node_level.size(); ++k) {
    const int L = record.node_level[k];
    const int j = record.node_index[k];
    // Nodes past the last bin pass the test: their children are all 0.
    if (L < 1 || L >= height || j >= static_cast<int>(t.node_value[L].size())) {
      continue;
    }
    t.node_value[L][j] = record.node_value[k];
    t.node_variance[L][j] = record.node_variance[k];
    out.node_noise[L][j] = noise_of(record.node_variance[k], 1, 1);
  }
}

const estimator_kind* find_estimator(const std::string& name) {
  static const estimator_kind kinds[] = {estimator_kind::consistent,
                                         estimator_kind::direct,
                                         estimator_kind::classic};
  if (name == "consistent") return &kinds[0];
  if (name == "direct") return &kinds[1];
  if (name == "classic") return &kinds[2];
  return nullptr;
}

void estimate_release(const released_structure& released,
                      estimator_kind estimator, std::vector<double>& estimate,
                      std::vector<double>& variance, int threads,
                      double* total) {
  if (released.shape == released_structure::nothing) return;
  const bool tree = released.shape == released_structure::tree_shaped;
  const int bins = tree ? released.tree.bin_count : released.segments.bin_count;
  const double n = tree ? released.tree.n : released.segments.n;
  if (total != nullptr) *total = n;
  estimate.assign(static_cast<size_t>(bins), 0.0);
  variance.assign(static_cast<size_t>(bins), 0.0);

  // A noisy total (add/remove neighbours): shares of the fitted or released
  // total, see tree_noisy_total_cdf() and segment_noisy_total_cdf().
  const bool noisy_total = tree ? released.tree.noisy_total
                                : released.segments.noisy_total;
  if (noisy_total && estimator != estimator_kind::classic) {
    total_cdf cdf =
        tree ? tree_noisy_total_cdf(released.tree,
                                    estimator == estimator_kind::consistent)
             : segment_noisy_total_cdf(released.segments);
    add_spreading(tree ? released.tree.boundaries
                       : released.segments.boundaries,
                  bins, cdf.estimate, cdf.variance);
    estimate.swap(cdf.estimate);
    variance.swap(cdf.variance);
    if (total != nullptr) *total = cdf.total;
    return;
  }

  if (estimator == estimator_kind::direct) {
    // The reference reading, on the values as released (and "SUB"'s
    // straddling segment mended): its estimates are TreeCDF()'s where no
    // segment straddles the last bin.
    std::vector<double> unused(static_cast<size_t>(bins), 0.0);
    std::vector<double> exact;
    no_progress none;
    if (tree) {
      const tree_release& t = released.tree;
      tree_estimate(tree_of(t), bins, n, t.branching, t.height, 1.0, 1.0,
                    estimate, unused, threads, none);
      exact = tree_direct_variance(t);
    } else {
      const segment_release& s = released.segments;
      std::vector<double> values(static_cast<size_t>(bins), 0.0);
      for (size_t k = 0; k + 1 < s.boundaries.size(); ++k) {
        std::fill(values.begin() + s.boundaries[k],
                  values.begin() + s.boundaries[k + 1], s.value[k]);
      }
      bin_estimate(values, bins, n, 1.0, estimate, unused, 1.0, threads,
                   none);
      exact = segment_direct_variance(s);
    }
    for (int i = 0; i < bins; ++i) variance[i] = exact[i] / (n * n);
    add_spreading(tree ? released.tree.boundaries : released.segments.boundaries,
                  bins, estimate, variance);
    return;
  }

  prefix_estimate fit;
  if (tree) {
    if (estimator == estimator_kind::classic) {
      tree_release t = released.tree;
      t.root_variance = t.leaf_variance.empty() ? 0.0 : t.leaf_variance[0];
      fit = tree_consistent(t);
    } else {
      fit = tree_consistent(released.tree);
    }
  } else {
    if (estimator == estimator_kind::classic) {
      throw std::invalid_argument("the classic estimator reads a tree");
    }
    fit = segment_consistent(released.segments);
  }
  for (int i = 0; i < bins; ++i) {
    estimate[i] = fit.estimate[i] / n;
    variance[i] = fit.variance[i] / (n * n);
  }
  add_spreading(tree ? released.tree.boundaries : released.segments.boundaries,
                bins, estimate, variance);
}
