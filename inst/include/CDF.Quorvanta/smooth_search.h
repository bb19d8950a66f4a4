// The search behind Smooth: for each end r of the intervals, M[r], the
// largest of 0 and the means (S[r + 1] - S[i]) / (r + 1 - i), i <= r, of the
// prefix sums S, as far as the suffix minimum F[k] = min over r >= k of M[r]
// needs it.
//
// Header-only so that tests can run the search with guesses of their own;
// the package sources include it through -I../inst/include.
//
// Both reductions keep their first value unless a strictly better one comes,
// so (no NaN or -0 taking part) their results do not depend on the order in
// which elements are visited, nor on skipping elements that cannot win.
// Hence: one backward pass for the minimum, and for each end r only the
// starts that can still matter:
//  - a first guess from the lower convex hull of the points (i, S[i]);
//  - if that mean already reaches the running minimum, M[r] cannot lower
//    it and the end is done;
//  - otherwise a search down a tree of blocks of starts, skipping every
//    block that provably holds no computed mean above the best so far.
// Every mean that is used is computed exactly as the formula does, so the
// result is the formula's to the last bit, in O(n) memory.
#ifndef CDF_QUORVANTA_SMOOTH_SEARCH_H
#define CDF_QUORVANTA_SMOOTH_SEARCH_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

namespace smooth_search {

typedef std::ptrdiff_t index_t;

// Starts per bucket: the bottom of the tree, scanned directly.
const index_t bucket_size = 16;

// While every |S[i]| involved is at most this (under 2^1000), no term of
// the chord bound can overflow; past it only the exact bound is used.
const double huge_sum = 1e300;

// Relative and absolute slack of the chord bound's rounding margin: its
// roundings add up to a few dozen units of 2^-53 of the magnitudes
// involved; this allows about 900, and the absolute part covers underflow.
const double margin_relative = 1e-13;
const double margin_absolute = 1e-300;

inline double mean_of(const double* sums, index_t first, index_t end) {
  return (sums[end + 1] - sums[first]) / static_cast<double>(end + 1 - first);
}

// For every end r < count, a start whose mean is the largest or close to
// it: the tangent from (r + 1, S[r + 1]) to the lower convex hull of
// (i, S[i]), i <= r. A guess only; the search checks it.
inline std::vector<int> tangent_starts(const double* sums, int count) {
  std::vector<int> hull(static_cast<std::size_t>(count));
  std::vector<int> start(static_cast<std::size_t>(count));
  std::size_t size = 0;
  for (int r = 0; r < count; ++r) {
    // Point r joins the hull; points on or above the new edge leave it.
    const double sr = sums[r];
    while (size >= 2) {
      const int a = hull[size - 2];
      const int b = hull[size - 1];
      if ((sums[b] - sums[a]) * static_cast<double>(r - a) <
          (sr - sums[a]) * static_cast<double>(b - a)) {
        break;
      }
      --size;
    }
    hull[size++] = r;
    // Means from the hull's vertices rise, then fall: find the peak,
    // galloping down from the newest vertex, where it usually is.
    const double total = sums[static_cast<std::size_t>(r) + 1];
    const double end = static_cast<double>(r) + 1.0;
    auto rises = [&](std::size_t j) {
      const int p = hull[j];
      const int q = hull[j + 1];
      return (total - sums[p]) * (end - q) < (total - sums[q]) * (end - p);
    };
    std::size_t lo = 0;
    std::size_t hi = size - 1;
    for (std::size_t step = 1; hi > 0; step *= 2) {
      const std::size_t j = hi > step ? hi - step : 0;
      if (rises(j)) {
        lo = j + 1;
        break;
      }
      hi = j;
    }
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (rises(mid)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    start[static_cast<std::size_t>(r)] = hull[lo];
  }
  return start;
}

// Bounds over blocks of starts, in an implicit binary tree: node 1 is the
// root, node k has children 2k and 2k + 1, and node leaves + j is bucket j,
// starts j * bucket_size .. (j + 1) * bucket_size - 1 (those below count).
// Node k keeps four doubles from 4k on:
//   low:   the least S[i] of the block;
//   size:  the largest |S[i]|, which sizes the rounding margin;
//   slope: of the chord from the first start a to the last b,
//          (S[b] - S[a]) / (b - a);
//   sag:   the largest computed drop of S below that chord.
enum { low_at, size_at, slope_at, sag_at, node_width };

inline index_t bucket_count(index_t count) {
  return (count + bucket_size - 1) / bucket_size;
}

inline index_t leaf_count(index_t count) {
  index_t leaves = 1;
  while (leaves < bucket_count(count)) leaves *= 2;
  return leaves;
}

// All sums here are finite. Near DBL_MAX the slope may overflow, but size
// then fails the magnitude check before sag is ever read.
inline void set_chord(double* values, const double* sums, index_t first,
                      index_t last) {
  double slope = 0.0;
  double sag = 0.0;
  if (last > first) {
    const double base = sums[first];
    slope = (sums[last] - base) / static_cast<double>(last - first);
    for (index_t i = first + 1; i <= last; ++i) {
      const double drop =
          (base + slope * static_cast<double>(i - first)) - sums[i];
      if (drop > sag) sag = drop;
    }
  }
  values[slope_at] = slope;
  values[sag_at] = sag;
}

inline std::vector<double> block_tree(const double* sums, index_t count,
                                      index_t leaves) {
  std::vector<double> tree(static_cast<std::size_t>(2 * leaves) * node_width,
                           0.0);
  const index_t buckets = bucket_count(count);
  for (index_t j = 0; j < buckets; ++j) {
    const index_t first = j * bucket_size;
    const index_t last = std::min(first + bucket_size, count) - 1;
    double low = sums[first];
    double size = 0.0;
    for (index_t i = first; i <= last; ++i) {
      low = std::min(low, sums[i]);
      size = std::max(size, std::fabs(sums[i]));
    }
    double* values = &tree[static_cast<std::size_t>(leaves + j) * node_width];
    values[low_at] = low;
    values[size_at] = size;
    set_chord(values, sums, first, last);
  }
  // Level by level upwards; nodes past the last start stay empty and are
  // never visited.
  for (index_t span = 2; span <= leaves; span *= 2) {
    const index_t level_first = leaves / span;
    for (index_t j = 0; j < level_first; ++j) {
      const index_t first = j * span * bucket_size;
      if (first >= count) break;
      const index_t last = std::min(first + span * bucket_size, count) - 1;
      const std::size_t node = static_cast<std::size_t>(level_first + j);
      double* values = &tree[node * node_width];
      const double* left = &tree[2 * node * node_width];
      const double* right = left + node_width;
      values[low_at] = left[low_at];
      values[size_at] = left[size_at];
      if (first + (span / 2) * bucket_size < count) {
        values[low_at] = std::min(values[low_at], right[low_at]);
        values[size_at] = std::max(values[size_at], right[size_at]);
      }
      set_chord(values, sums, first, last);
    }
  }
  return tree;
}

// True when no start i of first..last (last <= end) has a computed mean
// (S[end + 1] - S[i]) / (end + 1 - i) strictly above best >= 0.
//
// Exact bound: fl(T - S[i]) <= fl(T - low) by monotone rounding, and
// dividing a difference d >= 0 by a count c >= end + 1 - last gives at most
// fl(d / (end + 1 - last)); negative differences give means <= 0.
//
// Chord bound: a computed mean above best needs, in real numbers,
// T - S[i] > best (end + 1 - i) (1 - 2^-53). With S[i] >= S[a] +
// slope (i - a) - sag, the left side is at most a line in i, so checking
// both ends of the block suffices; the margin covers every rounding of
// the check itself and of sag.
inline bool cannot_beat(const std::vector<double>& tree, std::size_t node,
                        const double* sums, index_t first, index_t last,
                        index_t end, double best) {
  const double* values = &tree[node * node_width];
  const double total = sums[end + 1];
  const double count_first = static_cast<double>(end + 1 - first);
  const double count_last = static_cast<double>(end + 1 - last);
  const double widest = total - values[low_at];
  if (widest < 0.0 || widest / count_last <= best) return true;
  if (!(values[size_at] <= huge_sum) || !(std::fabs(total) <= huge_sum)) {
    return false;
  }
  const double sag = values[sag_at];
  const double margin =
      margin_relative * (std::fabs(total) + 8.0 * values[size_at] + sag +
                         best * count_first) +
      margin_absolute;
  const double rise = total - sums[first];
  const double run = values[slope_at] * static_cast<double>(last - first);
  return (rise + sag) + margin <= best * count_first &&
         ((rise - run) + sag) + margin <= best * count_last;
}

// M[end] if it is below ceiling; otherwise some value >= ceiling. best
// holds the largest mean found so far (at least +0). Only starts that could
// still beat best are computed.
inline double end_maximum(const std::vector<double>& tree, index_t leaves,
                          const double* sums, index_t count, index_t end,
                          double best, double ceiling) {
  const double total = sums[end + 1];
  // Depth first, later starts first, each node given by its first bucket
  // and its number of buckets. The stack holds at most one pending sibling
  // per level below the root: with at most 2^27 buckets, 28 entries.
  std::size_t nodes[64];
  index_t firsts[64];
  index_t spans[64];
  nodes[0] = 1;
  firsts[0] = 0;
  spans[0] = leaves;
  int depth = 1;
  while (depth > 0) {
    --depth;
    const std::size_t node = nodes[depth];
    const index_t first_bucket = firsts[depth];
    const index_t span = spans[depth];
    const index_t first = first_bucket * bucket_size;
    if (first > end) continue;
    const index_t last =
        std::min((first_bucket + span) * bucket_size, count) - 1;
    if (last <= end &&
        cannot_beat(tree, node, sums, first, last, end, best)) {
      continue;
    }
    if (span == 1) {
      for (index_t i = std::min(last, end); i >= first; --i) {
        const double mean = (total - sums[i]) /
                            static_cast<double>(end + 1 - i);
        if (mean > best) {
          best = mean;
          if (best >= ceiling) return best;
        }
      }
      continue;
    }
    const index_t half = span / 2;
    nodes[depth] = 2 * node;
    firsts[depth] = first_bucket;
    spans[depth] = half;
    nodes[depth + 1] = 2 * node + 1;
    firsts[depth + 1] = first_bucket + half;
    spans[depth + 1] = half;
    depth += 2;
  }
  return best;
}

// Writes fit[0..count - 1], which must hold zeros, when S[0..count] are
// finite and M[r] is +Inf for every later end r, if any. guess[r] is a
// start tried first for end r: any of 0..r gives the same result, only the
// time differs, and a missing or out-of-range guess is ignored.
// checkpoint(fraction done) runs every few thousand ends; it may throw,
// and nothing is left behind.
template <typename Checkpoint>
void smooth_finite(const double* sums, int count,
                   const std::vector<int>& guess, double* fit,
                   Checkpoint&& checkpoint) {
  if (count == 0) return;
  const index_t leaves = leaf_count(count);
  const std::vector<double> tree = block_tree(sums, count, leaves);
  double minimum = DBL_MAX;
  for (index_t end = count - 1; end >= 0; --end) {
    double best = 0.0;
    const double own = mean_of(sums, end, end);
    if (own > best) best = own;
    const std::size_t at = static_cast<std::size_t>(end);
    const index_t start = at < guess.size() ? guess[at] : end;
    if (start >= 0 && start <= end) {
      const double guessed = mean_of(sums, start, end);
      if (guessed > best) best = guessed;
    }
    if (best < minimum) {
      best = end_maximum(tree, leaves, sums, count, end, best, minimum);
    }
    if (best < minimum) minimum = best;
    fit[end] = minimum;
    // Every earlier fit value is then 0, as the output already holds.
    if (minimum == 0.0) return;
    if (end % 16384 == 0) {
      checkpoint(static_cast<double>(count - end) / count);
    }
  }
}

inline void smooth_finite(const double* sums, int count,
                          const std::vector<int>& guess, double* fit) {
  smooth_finite(sums, count, guess, fit, [](double) {});
}

}  // namespace smooth_search

#endif
