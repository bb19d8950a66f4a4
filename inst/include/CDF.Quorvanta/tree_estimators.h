// Estimators of the CDF from a released count tree ("H", "SUB"): the
// minimum-variance consistent estimate with its exact variances, and the
// exact variances of the two-sided reading of the tree.
//
// What a tree release makes public, in the terms both estimators read:
//
// * segments: aligned nodes tiling the bins. Every real leaf (position below
//   bin_count) of a segment holds the same released value, one shared noise
//   draw with a known variance; leaves past the last bin hold 0. "H" has a
//   segment per leaf; "SUB" has its chosen segments.
// * node draws: nodes that hold their own count plus a fresh draw of known
//   variance ("H": every node below the root; "SUB": the inner nodes that
//   failed the consistency test). Any other node is the sum of its children
//   and carries nothing of its own.
// * the root: n, exact; or, under add/remove neighbours, a noisy count of
//   known variance like any node (root_variance).
//
// The consistent estimate is the generalised least-squares fit of the
// segment totals and node counts under these facts (n exact, padding 0),
// with the leaves of a segment read as equal, since the release cannot tell
// them apart. It runs one pass up and one down the tree, and one walk from
// each bin to the root for the variances: O(bin_count * height).
//
// Header-only and free of R so that tests compile it on its own.
#ifndef CDF_QUORVANTA_TREE_ESTIMATORS_H
#define CDF_QUORVANTA_TREE_ESTIMATORS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>

struct tree_release {
  int bin_count = 0;
  int branching = 2;
  int height = 0;
  double n = 0.0;
  // 0: the root is n exactly. Positive: n is a measurement of that variance:
  // the noisy total of an add/remove release (or the classic estimator's
  // reading of a replace release, for comparisons only).
  double root_variance = 0.0;
  // n is released with noise (add/remove): the CDF is a share of the total,
  // also when the noise's variance is too small to tell from 0 (a huge
  // epsilon), where n can be 0.
  bool noisy_total = false;
  // Ascending from 0; the last is at least bin_count and the one before it
  // below. Segment k covers positions boundaries[k] .. boundaries[k + 1] - 1.
  std::vector<int> boundaries;
  // Per segment: the value of each of its real leaves, and its variance.
  std::vector<double> leaf_value;
  std::vector<double> leaf_variance;
  // Levels 0 .. height - 1, each empty (no draws) or one entry per node that
  // covers a bin. An infinite variance marks a node without a draw.
  count_tree node_value;
  count_tree node_variance;
};

// Counts-scale results: estimate[i] of the number of values in bins 0..i and
// its variance. With a noisy root also the covariance of each estimate's
// error with the fitted total's, and the total's variance (empty and 0
// with an exact root).
struct prefix_estimate {
  std::vector<double> estimate;
  std::vector<double> variance;
  std::vector<double> total_covariance;
  double total_variance = 0.0;
};

namespace tree_estimators_detail {

enum node_kind : unsigned char { above = 0, segment = 1, inside = 2 };

const double unmeasured = std::numeric_limits<double>::infinity();

// The geometry of a release, checked: every index below stays inside its
// row, whatever the caller handed in.
struct layout {
  int bin_count;
  int branching;
  int height;
  std::vector<long long> width;             // b^L
  std::vector<int> count;                   // nodes of level L with a bin
  std::vector<std::vector<unsigned char> > kind;
  std::vector<std::vector<int> > owner;     // segment of a segment/inside node
  std::vector<int> level;                   // per segment
  std::vector<long long> real;              // bins per segment

  long long real_in(int L, long long j) const {
    const long long first = j * width[L];
    return std::min(first + width[L], static_cast<long long>(bin_count)) -
           first;
  }
  bool drawn(const tree_release& r, int L, int j) const {
    return L < height && !r.node_variance[L].empty() &&
           r.node_variance[L][j] < unmeasured;
  }
};

[[noreturn]] inline void bad(const char* what) {
  throw std::invalid_argument(what);
}

inline layout make_layout(const tree_release& r) {
  layout g;
  g.bin_count = r.bin_count;
  g.branching = r.branching;
  g.height = r.height;
  if (r.bin_count < 1) bad("a tree release needs bin_count >= 1");
  if (r.branching < 2) bad("a tree release needs branching >= 2");
  if (r.height < 0 || r.height > 31) bad("a tree release needs 0 <= height <= 31");
  g.width.assign(static_cast<std::size_t>(r.height) + 1, 1);
  for (int L = 1; L <= r.height; ++L) {
    g.width[L] = g.width[L - 1] * r.branching;
    if (g.width[L] > INT_MAX) bad("branching^height must be at most 2147483647");
  }
  if (g.width[r.height] < r.bin_count) bad("branching^height must reach bin_count");
  if (!(r.root_variance >= 0.0 && r.root_variance < unmeasured)) {
    bad("the root's variance must be finite and >= 0");
  }
  g.count.resize(static_cast<std::size_t>(r.height) + 1);
  g.kind.resize(g.count.size());
  g.owner.resize(g.count.size());
  for (int L = 0; L <= r.height; ++L) {
    g.count[L] = static_cast<int>((r.bin_count + g.width[L] - 1) / g.width[L]);
    g.kind[L].assign(static_cast<std::size_t>(g.count[L]), above);
    g.owner[L].assign(static_cast<std::size_t>(g.count[L]), -1);
  }

  const std::vector<int>& p = r.boundaries;
  if (p.size() < 2) bad("a tree release needs at least one segment");
  const std::size_t segments = p.size() - 1;
  if (p[0] != 0 || p[segments - 1] >= r.bin_count ||
      p[segments] < r.bin_count || p[segments] > g.width[r.height]) {
    bad("segment boundaries must run from 0 to the last bin");
  }
  if (r.leaf_value.size() != segments || r.leaf_variance.size() != segments) {
    bad("a tree release needs one leaf value and variance per segment");
  }
  g.level.resize(segments);
  g.real.resize(segments);
  for (std::size_t k = 0; k < segments; ++k) {
    const long long a = p[k];
    const long long length = static_cast<long long>(p[k + 1]) - a;
    int L = 0;
    while (L < r.height && g.width[L] < length) ++L;
    if (length <= 0 || g.width[L] != length || a % length != 0) {
      bad("every segment must be an aligned node of the tree");
    }
    const double v = r.leaf_variance[k];
    if (!(v >= 0.0 && v < unmeasured)) bad("leaf variances must be finite and >= 0");
    const int j = static_cast<int>(a / length);
    g.kind[L][j] = segment;
    g.owner[L][j] = static_cast<int>(k);
    g.level[k] = L;
    g.real[k] = g.real_in(L, j);
  }
  // Nodes under a segment belong to it; a tiling leaves no leaf outside.
  for (int L = r.height - 1; L >= 0; --L) {
    for (int j = 0; j < g.count[L]; ++j) {
      const int parent = j / r.branching;
      if (g.kind[L + 1][parent] != above) {
        if (g.kind[L][j] == segment) bad("segments must not overlap");
        g.kind[L][j] = inside;
        g.owner[L][j] = g.owner[L + 1][parent];
      }
    }
  }
  for (int j = 0; j < g.count[0]; ++j) {
    if (g.kind[0][j] == above) bad("segments must cover every bin");
  }

  if (r.node_value.size() != static_cast<std::size_t>(r.height) ||
      r.node_variance.size() != static_cast<std::size_t>(r.height)) {
    bad("a tree release needs a row of node draws per level below the root");
  }
  for (int L = 0; L < r.height; ++L) {
    const std::size_t want = static_cast<std::size_t>(g.count[L]);
    const std::size_t values = r.node_value[L].size();
    const std::size_t variances = r.node_variance[L].size();
    if (values != variances || (values != 0 && values != want)) {
      bad("each row of node draws is empty or holds one entry per node");
    }
    for (std::size_t j = 0; j < variances; ++j) {
      if (!(r.node_variance[L][j] >= 0.0)) bad("node variances must be >= 0");
    }
  }
  return g;
}

// Adds the measurement (y2, v2) to (y, v), inverse-variance weighted; an
// infinite variance is no measurement and 0 an exact one.
inline void absorb(double& y, double& v, double y2, double v2) {
  if (!(v2 < unmeasured) || v == 0.0) return;
  if (!(v < unmeasured) || v2 == 0.0) {
    y = y2;
    v = v2;
    return;
  }
  const double total = v + v2;
  y = y + (v / total) * (y2 - y);
  v = (v * v2) / total;
}

// The children of node j of level L + 1 that cover a bin: first .. end - 1
// of level L.
inline void children(const layout& g, int L, int j, int& first, int& end) {
  const long long a = static_cast<long long>(j) * g.branching;
  first = static_cast<int>(a);
  end = static_cast<int>(std::min(a + g.branching,
                                  static_cast<long long>(g.count[L])));
}

}  // namespace tree_estimators_detail

// With variances false, only the estimates are computed (the variances stay
// 0): the band simulation refits many releases of one structure.
inline prefix_estimate tree_consistent(const tree_release& r,
                                       bool variances = true) {
  using namespace tree_estimators_detail;
  const layout g = make_layout(r);
  const int h = r.height;
  const int bins = r.bin_count;
  prefix_estimate out;
  out.estimate.assign(static_cast<std::size_t>(bins), 0.0);
  out.variance.assign(static_cast<std::size_t>(bins), 0.0);
  const std::size_t segments = r.leaf_value.size();

  const bool noisy_root = r.root_variance > 0.0;
  if (noisy_root && variances) {
    out.total_covariance.assign(static_cast<std::size_t>(bins), 0.0);
  }

  // A root segment leaves nothing to estimate: n spread over the bins. (A
  // tree of one bin is its root alone, its leaf the root's own value.)
  if (g.level[0] == h) {
    for (int i = 0; i < bins; ++i) {
      out.estimate[i] = (static_cast<double>(i + 1) / bins) * r.n;
    }
    out.estimate[bins - 1] = r.n;
    if (noisy_root && variances) {
      out.total_variance = r.root_variance;
      for (int i = 0; i < bins; ++i) {
        const double f = static_cast<double>(i + 1) / bins;
        out.total_covariance[i] = f * r.root_variance;
        out.variance[i] = (f * f) * r.root_variance;
      }
    }
    return out;
  }

  // Each segment's total: its leaves, and every draw below it read as the
  // share of the total its bins make.
  std::vector<double> seg_y(segments), seg_v(segments);
  for (std::size_t k = 0; k < segments; ++k) {
    const double real = static_cast<double>(g.real[k]);
    seg_y[k] = real * r.leaf_value[k];
    seg_v[k] = (real * real) * r.leaf_variance[k];
  }
  for (int L = 0; L < h; ++L) {
    if (r.node_variance[L].empty()) continue;
    for (int j = 0; j < g.count[L]; ++j) {
      if (g.kind[L][j] == above || !g.drawn(r, L, j)) continue;
      const int k = g.owner[L][j];
      const double ratio = static_cast<double>(g.real[k]) /
                           static_cast<double>(g.real_in(L, j));
      absorb(seg_y[k], seg_v[k], r.node_value[L][j] * ratio,
             r.node_variance[L][j] * (ratio * ratio));
    }
  }

  // Up: z, V is the estimate of a node's count from its own subtree and its
  // variance; Lz, LV the same summed over the siblings to its left.
  std::vector<std::vector<double> > z(h + 1), V(h + 1), Lz(h + 1), LV(h + 1);
  for (int L = 0; L <= h; ++L) {
    z[L].assign(static_cast<std::size_t>(g.count[L]), 0.0);
    V[L].assign(z[L].size(), 0.0);
    Lz[L].assign(z[L].size(), 0.0);
    LV[L].assign(z[L].size(), 0.0);
  }
  for (int L = 0; L <= h; ++L) {
    for (int j = 0; j < g.count[L]; ++j) {
      if (g.kind[L][j] == segment) {
        const int k = g.owner[L][j];
        z[L][j] = seg_y[k];
        V[L][j] = seg_v[k];
      } else if (g.kind[L][j] == above) {
        int first, end;
        children(g, L - 1, j, first, end);
        double s = 0.0, S = 0.0;
        for (int c = first; c < end; ++c) {
          Lz[L - 1][c] = s;
          LV[L - 1][c] = S;
          s += z[L - 1][c];
          S += V[L - 1][c];
        }
        z[L][j] = s;
        V[L][j] = S;
        if (g.drawn(r, L, j)) {
          const double y = r.node_value[L][j];
          const double mv = r.node_variance[L][j];
          const double D = S + mv;
          if (D > 0.0) {
            z[L][j] = s + (S / D) * (y - s);
            V[L][j] = (S * mv) / D;
          }
        }
      }
    }
  }

  // Variances: the estimate of bins a..i of a segment and of the segment's
  // total, walked up to the exact root. C is their covariance, W the
  // variance of the partial count.
  for (std::size_t k = 0; variances && k < segments; ++k) {
    const int a = r.boundaries[k];
    const int end = std::min(r.boundaries[k + 1], bins);
    const int level = g.level[k];
    const int node = static_cast<int>(a / g.width[level]);
    for (int i = a; i < end; ++i) {
      const double f = static_cast<double>(i - a + 1) /
                       static_cast<double>(g.real[k]);
      double C = f * V[level][node];
      double W = f * C;
      int L = level, j = node;
      while (L < h) {
        const int parent = j / r.branching;
        int first, stop;
        children(g, L, parent, first, stop);
        const int last = stop - 1;
        const double S = LV[L][last] + V[L][last];
        const double Cp = LV[L][j] + C;
        const double Wp = LV[L][j] + W;
        W = Wp;
        C = Cp;
        if (L + 1 == h) {
          const double D = S + r.root_variance;
          if (D > 0.0) W = Wp - (Cp * Cp) / D;
          if (noisy_root && D > 0.0) {
            out.total_covariance[i] = (Cp * r.root_variance) / D;
          }
        } else if (g.drawn(r, L + 1, parent)) {
          const double mv = r.node_variance[L + 1][parent];
          const double D = S + mv;
          if (D > 0.0) {
            W = Wp - (Cp * Cp) / D;
            C = (Cp * mv) / D;
          }
        }
        L += 1;
        j = parent;
      }
      out.variance[i] = W > 0.0 ? W : 0.0;
    }
  }

  // Down: each node's final estimate shares its parent's residual among the
  // children in proportion to their variances.
  if (r.root_variance > 0.0) {
    const double D = V[h][0] + r.root_variance;
    z[h][0] = z[h][0] + (V[h][0] / D) * (r.n - z[h][0]);
    if (variances) out.total_variance = (V[h][0] * r.root_variance) / D;
  } else {
    z[h][0] = r.n;
  }
  for (int L = h - 1; L >= 0; --L) {
    for (int parent = 0; parent < g.count[L + 1]; ++parent) {
      if (g.kind[L + 1][parent] != above) continue;
      int first, end;
      children(g, L, parent, first, end);
      double s = 0.0, S = 0.0;
      for (int c = first; c < end; ++c) {
        s += z[L][c];
        S += V[L][c];
      }
      const double residual = z[L + 1][parent] - s;
      if (S > 0.0) {
        for (int c = first; c < end; ++c) z[L][c] += (V[L][c] / S) * residual;
      }
    }
  }

  double before = 0.0;
  for (std::size_t k = 0; k < segments; ++k) {
    const int a = r.boundaries[k];
    const int end = std::min(r.boundaries[k + 1], bins);
    const int level = g.level[k];
    const double total = z[level][static_cast<int>(a / g.width[level])];
    for (int i = a; i < end; ++i) {
      const double f = static_cast<double>(i - a + 1) /
                       static_cast<double>(g.real[k]);
      out.estimate[i] = before + f * total;
    }
    before += total;
  }
  if (r.root_variance == 0.0) {
    out.estimate[bins - 1] = r.n;
    out.variance[bins - 1] = 0.0;
  }
  return out;
}

// Calls visit(level, index) for each node that tree_range_sum sums for
// first..last, in its order, and returns how many.
template <class Visit>
inline int for_each_range_node(int first, int last, int branching, int height,
                               Visit visit) {
  if (height == 0) {
    visit(0, 0);
    return 1;
  }
  int count = 0;
  int level = 0;
  for (;;) {
    int first_up = first / branching;
    int first_rem = first % branching;
    int last_up = last / branching;
    int last_rem = last % branching;
    if (first_rem != 0 && first < last) {
      do {
        visit(level, first);
        first += 1;
        count += 1;
        first_rem += 1;
      } while (first_rem != branching && first < last);
      if (first_rem == branching) first_up += 1;
    }
    if (first < last && last_rem != branching - 1) {
      do {
        visit(level, last);
        last -= 1;
        count += 1;
        last_rem -= 1;
      } while (last_rem != -1 && first < last);
      if (last_rem == -1) last_up -= 1;
    }
    if (first == last) {
      visit(level, first);
      return count + 1;
    }
    first = first_up;
    last = last_up;
    level += 1;
    if (first > last) return count;
    if (level == height) {
      visit(height, 0);
      return count + 1;
    }
  }
}

// The released tree the two-sided estimate reads: real leaves hold their
// segment's value, padding 0; a node with a draw holds it, any other node
// the sum of its b children in index order, as the release summed them;
// the root holds n. Rows keep the nodes that cover a bin.
inline count_tree tree_of(const tree_release& r) {
  using namespace tree_estimators_detail;
  const layout g = make_layout(r);
  const int h = r.height;
  count_tree tree(static_cast<std::size_t>(h) + 1);
  for (int L = 0; L <= h; ++L) {
    tree[L].assign(static_cast<std::size_t>(g.count[L]), 0.0);
  }
  for (std::size_t k = 0; k < r.leaf_value.size(); ++k) {
    const int end = std::min(r.boundaries[k + 1], r.bin_count);
    for (int i = r.boundaries[k]; i < end; ++i) tree[0][i] = r.leaf_value[k];
  }
  if (h > 0) {
    for (int j = 0; j < g.count[0]; ++j) {
      if (g.drawn(r, 0, j)) tree[0][j] = r.node_value[0][j];
    }
  }
  for (int L = 1; L < h; ++L) {
    for (int j = 0; j < g.count[L]; ++j) {
      if (g.drawn(r, L, j)) {
        tree[L][j] = r.node_value[L][j];
        continue;
      }
      const long long first = static_cast<long long>(j) * r.branching;
      double s = 0;
      for (int t = 0; t < r.branching; ++t) {
        const long long c = first + t;
        s += c < g.count[L - 1] ? tree[L - 1][c] : 0.0;
      }
      tree[L][j] = s;
    }
  }
  tree[h][0] = r.n;
  return tree;
}

// Exact variance of the two-sided estimate a * wa + c * wc (counts scale)
// of every bin, a and c read from tree_of(r) by tree_range_sum. Each node's
// value is a sum of independent draws: its own, or its segment's shared
// draw once per real leaf below it, or its children's. The leaves of one
// segment met on both sides, or in several nodes of one side, share a draw.
inline std::vector<double> tree_direct_variance(const tree_release& r) {
  using namespace tree_estimators_detail;
  const layout g = make_layout(r);
  const int h = r.height;
  const int bins = r.bin_count;
  std::vector<double> variance(static_cast<std::size_t>(bins), 0.0);
  if (h == 0) return variance;

  // Per node: how many times it holds its segment's draw (cnt), the
  // variance of its other draws (rest), and its whole variance (var).
  std::vector<std::vector<double> > cnt(h), rest(h), var(h);
  for (int L = 0; L < h; ++L) {
    cnt[L].assign(static_cast<std::size_t>(g.count[L]), 0.0);
    rest[L].assign(cnt[L].size(), 0.0);
    var[L].assign(cnt[L].size(), 0.0);
    for (int j = 0; j < g.count[L]; ++j) {
      if (g.drawn(r, L, j)) {
        rest[L][j] = r.node_variance[L][j];
      } else if (L == 0) {
        cnt[L][j] = 1.0;
      } else {
        int first, end;
        children(g, L - 1, j, first, end);
        for (int c = first; c < end; ++c) {
          if (g.kind[L][j] == above) {
            rest[L][j] += var[L - 1][c];
          } else {
            cnt[L][j] += cnt[L - 1][c];
            rest[L][j] += rest[L - 1][c];
          }
        }
      }
      var[L][j] = rest[L][j];
      if (g.kind[L][j] != above) {
        const double m = cnt[L][j];
        var[L][j] += (m * m) * r.leaf_variance[g.owner[L][j]];
      }
    }
  }

  struct shared {
    int segment;
    double left, right;
  };
  std::vector<shared> groups;
  for (int i = 0; i + 1 < bins; ++i) {
    groups.clear();
    double rest_left = 0.0, rest_right = 0.0;
    bool on_left = true;
    auto visit = [&](int L, int j) {
      double& side_rest = on_left ? rest_left : rest_right;
      if (g.kind[L][j] == above) {
        side_rest += var[L][j];
        return;
      }
      side_rest += rest[L][j];
      const int k = g.owner[L][j];
      std::size_t t = 0;
      while (t < groups.size() && groups[t].segment != k) ++t;
      if (t == groups.size()) groups.push_back(shared{k, 0.0, 0.0});
      (on_left ? groups[t].left : groups[t].right) += cnt[L][j];
    };
    const int u = for_each_range_node(0, i, r.branching, h, visit);
    on_left = false;
    const int v = for_each_range_node(i + 1, bins - 1, r.branching, h, visit);
    const double wa = static_cast<double>(v) / static_cast<double>(u + v);
    const double wc = static_cast<double>(u) / static_cast<double>(u + v);
    double total = (wa * wa) * rest_left + (wc * wc) * rest_right;
    for (const shared& s : groups) {
      const double coefficient = wa * s.left - wc * s.right;
      total += (coefficient * coefficient) * r.leaf_variance[s.segment];
    }
    variance[i] = total;
  }
  return variance;
}

// The two-sided estimate a * wa + c * wc of every bin in counts, with c the
// released total minus the suffix, and the weight wc of each right side.
struct two_sided_counts {
  std::vector<double> count;
  std::vector<double> right_weight;
};

inline two_sided_counts tree_two_sided_counts(const tree_release& r) {
  const count_tree tree = tree_of(r);
  two_sided_counts out;
  out.count.assign(static_cast<std::size_t>(r.bin_count), 0.0);
  out.right_weight.assign(out.count.size(), 0.0);
  for (int i = 0; i + 1 < r.bin_count; ++i) {
    int u = 0, v = 0;
    const double a = tree_range_sum(0, i, r.branching, r.height, tree, u);
    const double c =
        r.n - tree_range_sum(i + 1, r.bin_count - 1, r.branching, r.height,
                             tree, v);
    const double wa = static_cast<double>(v) / static_cast<double>(u + v);
    const double wc = static_cast<double>(u) / static_cast<double>(u + v);
    out.count[i] = a * wa + c * wc;
    out.right_weight[i] = wc;
  }
  out.count[r.bin_count - 1] = r.n;
  return out;
}

// What a CDF divides by when its total is noisy: the total, or 1 for a
// total below one value (an empty group, or noise that took it below 1).
// It reads released values only and raises nothing: the estimates are then
// the fitted counts themselves, clamped, with the variances of counts.
inline double cdf_divisor(double total) { return total >= 1.0 ? total : 1.0; }

inline double clamp_share(double x) { return std::min(std::max(x, 0.0), 1.0); }

// The CDF of a tree release whose root is a noisy total, and its variances
// to first order (the delta method): for a share F = P / T read from
// estimates P and T with errors e_P and e_T, F's error is about
// (e_P - F e_T) / T.
//
// consistent: the fitted prefix count over the fitted total;
//   Var(e_P - F e_T) = Var(e_P) - 2 F Cov(e_P, e_T) + F^2 Var(e_T).
// direct: the two-sided count over the released total N, itself the
//   right side's total: e_X - F e_N = wa e_a - wc e_s + (wc - F) e_N, the
//   root's draw independent of the sides'.
// Shares are clamped to [0, 1]; the last is 1 with variance 0.
struct total_cdf {
  std::vector<double> estimate;
  std::vector<double> variance;
  double total = 0.0;
};

inline total_cdf tree_noisy_total_cdf(const tree_release& r, bool consistent,
                                      bool variances = true) {
  const int bins = r.bin_count;
  total_cdf out;
  out.estimate.assign(static_cast<std::size_t>(bins), 0.0);
  out.variance.assign(out.estimate.size(), 0.0);
  if (consistent) {
    const prefix_estimate fit = tree_consistent(r, variances);
    out.total = fit.estimate[bins - 1];
    const double d = cdf_divisor(out.total);
    for (int i = 0; i + 1 < bins; ++i) {
      const double f = clamp_share(fit.estimate[i] / d);
      out.estimate[i] = f;
      if (variances) {
        // An exact root (no covariances) reads as n with variance 0.
        const double c =
            fit.total_covariance.empty() ? 0.0 : fit.total_covariance[i];
        const double v = fit.variance[i] - 2.0 * f * c +
                         (f * f) * fit.total_variance;
        out.variance[i] = (v > 0.0 ? v : 0.0) / (d * d);
      }
    }
  } else {
    const two_sided_counts two = tree_two_sided_counts(r);
    out.total = r.n;
    const double d = cdf_divisor(out.total);
    std::vector<double> sides;
    if (variances) sides = tree_direct_variance(r);
    for (int i = 0; i + 1 < bins; ++i) {
      const double f = clamp_share(two.count[i] / d);
      out.estimate[i] = f;
      if (variances) {
        const double w = two.right_weight[i] - f;
        out.variance[i] = (sides[i] + (w * w) * r.root_variance) / (d * d);
      }
    }
  }
  out.estimate[bins - 1] = 1.0;
  out.variance[bins - 1] = 0.0;
  return out;
}

#endif
