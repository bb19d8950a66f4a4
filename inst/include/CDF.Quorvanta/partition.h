// The partitions of methods "S2" and "SUB": segment costs from a noisy
// histogram and the cheapest path over them.
//
// Neither builds a cost matrix. Each cost is computed where the relaxation
// asks for it, from prefix sums and tables per segment length or level,
// with the same operations in the same order as a stored matrix would hold:
// the doubles, and so the path, are identical.
#ifndef CDF_QUORVANTA_PARTITION_H
#define CDF_QUORVANTA_PARTITION_H

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/paths.h>

namespace cdf_paths {

// Running sums from 0, left to right: sum[k] covers values[0..k-1].
inline void prefix_sums(const std::vector<double>& values, int count,
                        std::vector<double>& sum, std::vector<double>& squares) {
  sum.assign(static_cast<std::size_t>(count) + 1, 0.0);
  squares.assign(static_cast<std::size_t>(count) + 1, 0.0);
  for (int k = 0; k < count; ++k) {
    sum[k + 1] = sum[k] + values[k];
    squares[k + 1] = squares[k] + values[k] * values[k];
  }
}

// One row j of the pull form, the length tables shifted so that start i
// reads a[i] and floors[i] for the length j - i.
struct s2_row {
  const double* dist;
  const double* py;
  const double* pyy;
  const double* a;
  const double* floors;
  double py_j;
  double pyy_j;
  int j;
};

// GCC's vector extensions keep the row loop branch-free and vectorised at
// -O2. Every lane operation is one IEEE rounding, as the scalar expression
// (no FMA), so the candidates are the same doubles.
#if defined(__GNUC__) && !defined(__clang__)
#define CDF_QUORVANTA_LANES 1
// Where the library is built for plain x86-64, a copy for AVX2 is picked at
// run time: four lanes of division instead of two. Not on Windows, whose
// stack is not aligned for 32-byte spills.
#if defined(__x86_64__) && !defined(__AVX__) && !defined(_WIN32)
#define CDF_QUORVANTA_AVX2_CLONE 1
#else
#define CDF_QUORVANTA_AVX2_CLONE 0
#endif

// Each lane keeps the strict running minimum of every lanes-th start; the
// lanes then meet by (value, start) and the result folds into `best`.
// Returns the first start left for the scalar loop.
typedef double two_lanes __attribute__((vector_size(16)));
typedef double four_lanes __attribute__((vector_size(32)));

// The lanes meet by (value, start) and fold into `best`. A lane that never
// moved still holds (DBL_MAX, -1) and takes no part: a lane that moved
// holds less than DBL_MAX.
template <typename lanes_d, typename lanes_i>
inline __attribute__((always_inline)) void meet_lanes(const lanes_d& low,
                                                      const lanes_i& at,
                                                      best_step& best) {
  const int lanes = sizeof(lanes_d) / sizeof(double);
  best_step met = {DBL_MAX, -1};
  for (int k = 0; k < lanes; ++k) {
    if (at[k] < 0) continue;
    const int from = static_cast<int>(at[k]);
    if (met.from < 0 || met.value > low[k] ||
        (met.value == low[k] && from < met.from)) {
      met = best_step{low[k], from};
    }
  }
  best = earlier_or_smaller(best, met);
}

template <typename lanes_d>
inline __attribute__((always_inline)) int s2_fold_lanes(const s2_row& row,
                                                        int first, int stop,
                                                        best_step& best) {
  // Comparisons give this type: signed integers as wide as a double.
  typedef decltype(lanes_d{} > lanes_d{}) lanes_i;
  const int lanes = sizeof(lanes_d) / sizeof(double);
  const lanes_d j_d = lanes_d{} + static_cast<double>(row.j);
  const lanes_d py_j = lanes_d{} + row.py_j;
  const lanes_d pyy_j = lanes_d{} + row.pyy_j;
  lanes_d i_d = lanes_d{};
  lanes_i i_l = lanes_i{};
  for (int k = 0; k < lanes; ++k) {
    i_d[k] = static_cast<double>(first + k);
    i_l[k] = first + k;
  }
  lanes_d low = lanes_d{} + DBL_MAX;
  lanes_i at = lanes_i{} - 1;
  int i = first;
  for (; stop - i >= lanes; i += lanes) {
    lanes_d dist, py, pyy, a, floor;
    std::memcpy(&dist, row.dist + i, sizeof dist);
    std::memcpy(&py, row.py + i, sizeof py);
    std::memcpy(&pyy, row.pyy + i, sizeof pyy);
    std::memcpy(&a, row.a + i, sizeof a);
    std::memcpy(&floor, row.floors + i, sizeof floor);
    const lanes_d total = py_j - py;
    const lanes_d length = j_d - i_d;
    const lanes_d spread = ((pyy_j - pyy) - total * total / length) - floor;
    const lanes_d sum = a + spread;
    const lanes_d candidate = dist + (a > sum ? a : sum);
    const lanes_i better = low > candidate;
    low = better ? candidate : low;
    at = better ? i_l : at;
    i_d += static_cast<double>(lanes);
    i_l += lanes;
  }
  meet_lanes(low, at, best);
  return i;
}

#if defined(__AVX__)
inline int s2_fold_narrow(const s2_row& row, int first, int stop,
                          best_step& best) {
  return s2_fold_lanes<four_lanes>(row, first, stop, best);
}
#else
inline int s2_fold_narrow(const s2_row& row, int first, int stop,
                          best_step& best) {
  return s2_fold_lanes<two_lanes>(row, first, stop, best);
}
#endif
#if CDF_QUORVANTA_AVX2_CLONE
// "avx2" brings no FMA: the pragma against contraction is not even needed.
__attribute__((target("avx2"))) inline int s2_fold_wide(const s2_row& row,
                                                        int first, int stop,
                                                        best_step& best) {
  return s2_fold_lanes<four_lanes>(row, first, stop, best);
}
#endif
#else
#define CDF_QUORVANTA_LANES 0
#endif

// The steps of "S2": every segment i..j-1 of the n bins, ends ascending.
// Its cost is the noise term A plus the spread term S, counted as 0 when
// negative, for the length L = j - i.
struct s2_costs {
  std::vector<double> noisy_sum;     // Py[0..n]
  std::vector<double> square_sum;    // Pyy[0..n]
  // Both by n - L, so that a row j reads them ascending with i:
  std::vector<double> noise_term;    // A(L), L = 1..n
  std::vector<double> spread_floor;  // (L - 1) * (2.8284271247461903 / c)^2
  int n;

  // c: the partition budget, d: the release budget.
  s2_costs(const std::vector<double>& noisy, int bins, double c, double d)
      : n(bins) {
    if (n < 0 || noisy.size() < static_cast<std::size_t>(n)) {
      throw std::invalid_argument("S2 costs need n >= 0 noisy counts");
    }
    prefix_sums(noisy, n, noisy_sum, square_sum);
    // Both terms depend on the length only: tabled once, the same
    // expressions give the same doubles as if evaluated per segment.
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    noise_term.assign(size, 0.0);
    spread_floor.assign(size, 0.0);
    const double per_bin = 2.8284271247461903 / c;
    for (int length = 1; length <= n; ++length) {
      const double L = length;
      const double b = 1.0 / d + 1.0 / (std::sqrt(L) * d);
      noise_term[n - length] = 2 * (b * b);
      spread_floor[n - length] = (L - 1) * (per_bin * per_bin);
    }
  }

  static double cost(double a, double spread) {
    return a > a + spread ? a : a + spread;
  }

  // Push form: relax(j, cost) for j = i + 1..n.
  template <typename Relax>
  void operator()(int i, const Relax& relax) const {
    const double* const py = noisy_sum.data();
    const double* const pyy = square_sum.data();
    const double* const a = noise_term.data() + n;
    const double* const floors = spread_floor.data() + n;
    // One bin has no spread: S is 0 exactly, not 0 up to rounding.
    relax(i + 1, cost(a[-1], 0.0));
    for (int j = i + 1; j < n;) {
      ++j;
      const int length = j - i;
      const double total = py[j] - py[i];
      // The division by L stays a division: a table of reciprocals would
      // round differently.
      const double spread =
          ((pyy[j] - pyy[i]) - total * total / length) - floors[-length];
      relax(j, cost(a[-length], spread));
    }
  }

  // Pull form: folds the candidates dist[i] + cost(i, j) of the starts
  // i = first..last-1 (last <= j), ascending, into `best`.
  void fold(int j, int first, int last, const double* dist,
            best_step& best) const {
    if (first >= last) return;
    // The one-bin step is the last start of a row and costs A exactly.
    const bool one_bin = last == j;
    const int stop = one_bin ? last - 1 : last;
    fold_spread(j, first, stop, dist, best);
    if (one_bin) {
      const double candidate =
          dist[j - 1] + cost(noise_term[n - 1], 0.0);
      if (best.value > candidate) best = best_step{candidate, j - 1};
    }
  }

 private:
  // Segments of two bins or more. The same operations in the same order as
  // the push form, so each candidate is the same double.
  void fold_spread(int j, int first, int stop, const double* dist,
                   best_step& best) const {
    const s2_row row = {dist,
                        noisy_sum.data(),
                        square_sum.data(),
                        noise_term.data() + (n - j),
                        spread_floor.data() + (n - j),
                        noisy_sum[j],
                        square_sum[j],
                        j};
    int i = first;
#if CDF_QUORVANTA_LANES
    if (stop - first >= 16) {
#if CDF_QUORVANTA_AVX2_CLONE
      i = __builtin_cpu_supports("avx2")
              ? s2_fold_wide(row, first, stop, best)
              : s2_fold_narrow(row, first, stop, best);
#else
      i = s2_fold_narrow(row, first, stop, best);
#endif
    }
#endif
    for (; i < stop; ++i) {
      const int length = j - i;
      const double total = row.py_j - row.py[i];
      const double spread =
          ((row.pyy_j - row.pyy[i]) - total * total / length) - row.floors[i];
      const double candidate = dist[i] + cost(row.a[i], spread);
      if (best.value > candidate) best = best_step{candidate, i};
    }
  }
};

// The steps of "SUB": only the aligned segments j..j + L - 1 with
// L = branching^l, l < height, j a multiple of L; ends ascending.
struct sub_costs {
  std::vector<double> noisy_sum;     // Py[0..bin_count]
  std::vector<double> square_sum;    // Pyy[0..bin_count]
  std::vector<int> length;           // branching^l
  std::vector<double> level_cost;    // V(l)
  std::vector<double> spread_floor;  // (L - 1) * (2.8284271247461903 / c)^2
  int bin_count;
  int height;
  int width;

  // noisy[0..bin_count-1]: the noisy histogram, 0 past the last bin.
  // c: the partition budget, d: the release budget.
  sub_costs(const std::vector<double>& noisy, int bins, int branching,
            double c, double d)
      : bin_count(bins) {
    const tree_geometry shape = tree_shape(bin_count, branching);
    if (noisy.size() < static_cast<std::size_t>(bin_count)) {
      throw std::invalid_argument("SUB costs need bin_count noisy counts");
    }
    height = shape.height;
    width = shape.width;
    // Past the last bin the sums carry over: kept for the bins only and
    // read clamped.
    prefix_sums(noisy, bin_count, noisy_sum, square_sum);
    length.assign(height, 0);
    level_cost.assign(height, 0.0);
    spread_floor.assign(height, 0.0);
    const double h = height;
    const double per_bin = 2.8284271247461903 / c;
    for (int l = 0; l < height; ++l) {
      length[l] = static_cast<int>(std::pow(branching, l));
      const double L = length[l];
      // l + 1: the level counted from 1.
      const double b = 1 / (d * std::sqrt(L * (l + 1))) + 1 / d;
      level_cost[l] = 2 * (h * h) * (b * b);
      spread_floor[l] = (L - 1) * (per_bin * per_bin);
    }
  }

  template <typename Relax>
  void operator()(int j, const Relax& relax) const {
    const double* const py = noisy_sum.data();
    const double* const pyy = square_sum.data();
    const int last = bin_count;
    const int start = j < last ? j : last;
    // A start aligned to branching^(l + 1) is aligned to branching^l too.
    for (int l = 0; l < height && j % length[l] == 0; ++l) {
      const int end = j + length[l];
      const int stop = end < last ? end : last;
      const double total = py[stop] - py[start];
      const double spread = (pyy[stop] - pyy[start]) - total * total / length[l];
      const double t = (spread + level_cost[l]) - spread_floor[l];
      relax(end, level_cost[l] > t ? level_cost[l] : t);
    }
  }
};

// The partitions of the product release ("S2" and "SUB" at their true
// sensitivity) are priced for the CDF, not for the bins: a segment costs
// what it adds, over its bins, to the squared error of the CDF and to the
// square of the half-width of its band.
//
//   noise   the variance its released value carries into the CDF (per
//           method, below);
//   spread  the squared error of spreading its total evenly: the sum over
//           its bins of the bridge of its counts (their running sum less
//           the straight line through its ends), as the noisy counts show
//           it with their own noise subtracted; or, if larger, what the
//           spread of its single counts implies, which sees a spike that
//           the bridge, dominated by its noise at low frequencies, misses;
//   mass    inside a segment the band spans the segment's mass: a weight
//           times the square of half of it, for the mass the noisy counts
//           show beyond twice their noise, and never below the even share
//           n L / K (n is released, K public), which is all a segment too
//           sparse to see is known to hold.
//
// Every term reads the noisy counts, n and public constants only.
struct product_pricing {
  double count_variance;  // of one noisy count of the partition
  double n;               // the released total
  double spike_share;     // the spread of single counts times L / spike_share
  double mass_weight;
};

// The spread and mass terms of the bins i..j-1, from running sums of the
// noisy counts. The bridge is the same for any straight line added to the
// running sum, so its sums are taken about the line through the ends,
// which keeps them small. Terms of the length alone are tabled by K - L,
// so that the starts of one end read them ascending.
class segment_prices {
 public:
  segment_prices(const std::vector<double>& noisy, int bins,
                 const product_pricing& pricing)
      : bins_(bins) {
    if (bins < 1 || noisy.size() < static_cast<std::size_t>(bins)) {
      throw std::invalid_argument("segment prices need the noisy counts");
    }
    const std::size_t size = static_cast<std::size_t>(bins) + 1;
    sum_.assign(size, 0.0);
    squares_.assign(size, 0.0);
    for (int k = 0; k < bins; ++k) {
      sum_[k + 1] = sum_[k] + noisy[k];
      squares_[k + 1] = squares_[k] + noisy[k] * noisy[k];
    }
    const double slope = sum_[bins] / bins;
    // level: the running sum less the line; Q1, Q2, Q3: running sums of
    // it, its square and k times it, after bin k - 1.
    level_.assign(size, 0.0);
    q1_.assign(size, 0.0);
    q2_.assign(size, 0.0);
    q3_.assign(size, 0.0);
    for (int k = 0; k <= bins; ++k) level_[k] = sum_[k] - slope * k;
    for (int k = 0; k < bins; ++k) {
      const double c = level_[k + 1];
      q1_[k + 1] = q1_[k] + c;
      q2_[k + 1] = q2_[k] + c * c;
      q3_[k + 1] = q3_[k] + (k + 1.0) * c;
    }
    inverse_.assign(size, 0.0);
    squares_of_f_.assign(size, 0.0);
    margin_.assign(size, 0.0);
    for (int length = 1; length <= bins; ++length) {
      const double L = length;
      inverse_[bins - length] = 1.0 / L;
      // The sum of f^2 over the bins, f = 1/L .. 1.
      squares_of_f_[bins - length] = (L + 1.0) * (2.0 * L + 1.0) / (6.0 * L);
      margin_[bins - length] = 2.0 * std::sqrt(L * pricing.count_variance);
    }
    constants_.variance = pricing.count_variance;
    constants_.bridge_noise = pricing.count_variance / 6.0;
    constants_.spike = 1.0 / pricing.spike_share;
    constants_.share = pricing.n / bins;
    constants_.weight = pricing.mass_weight / 4.0;
  }

  int bins() const { return bins_; }

  // Spread plus mass term of bins i..j-1; 0 for a single bin.
  double shape_cost(int i, int j) const {
    if (j - i < 2) return 0.0;
    return cost(row(j), i);
  }

  // What a row of starts for the end j reads.
  struct row_view {
    const double* sum;
    const double* squares;
    const double* level;
    const double* q1;
    const double* q2;
    const double* q3;
    const double* inverse;       // shifted: start i reads length j - i
    const double* squares_of_f;  // shifted likewise
    const double* margin;        // shifted likewise
    double sum_j, squares_j, level_j, q1_j, q2_j, q3_j;
    int j;
  };

  struct constants {
    double variance, bridge_noise, spike, share, weight;
  };

  row_view row(int j) const {
    const std::ptrdiff_t shift = bins_ - j;
    return row_view{sum_.data(),           squares_.data(),
                    level_.data(),         q1_.data(),
                    q2_.data(),            q3_.data(),
                    inverse_.data() + shift, squares_of_f_.data() + shift,
                    margin_.data() + shift, sum_[j],
                    squares_[j],           level_[j],
                    q1_[j],                q2_[j],
                    q3_[j],                j};
  }
  const constants& terms() const { return constants_; }

  // The cost of the start i (at least two bins) for r's end. The lanes of
  // s2_product_costs take the same operations in the same order.
  double cost(const row_view& r, int i) const {
    const constants& c = constants_;
    const double L = static_cast<double>(r.j) - static_cast<double>(i);
    const double m = r.sum_j - r.sum[i];
    const double singles =
        ((r.squares_j - r.squares[i]) - m * m * r.inverse[i]) -
        (L - 1.0) * c.variance;
    const double base = r.level[i];
    const double d1 = r.q1_j - r.q1[i];
    const double s2 = ((r.q2_j - r.q2[i]) - 2.0 * base * d1) + L * base * base;
    const double s3 = ((r.q3_j - r.q3[i]) - static_cast<double>(i) * d1) -
                      base * (L * (L + 1.0) * 0.5);
    const double top = r.level_j - base;
    const double bridge =
        ((s2 - 2.0 * top * s3 * r.inverse[i]) + top * top * r.squares_of_f[i]) -
        (L * L - 1.0) * c.bridge_noise;
    double spread = singles * L * c.spike;
    spread = bridge > spread ? bridge : spread;
    spread = spread > 0.0 ? spread : 0.0;
    const double share = L * c.share;
    double seen = m - r.margin[i];
    seen = seen > share ? seen : share;
    return spread + (L * c.weight) * (seen * seen);
  }

 private:
  int bins_;
  constants constants_;
  std::vector<double> sum_, squares_, level_, q1_, q2_, q3_;
  std::vector<double> inverse_, squares_of_f_, margin_;
};

#if CDF_QUORVANTA_LANES
// The starts first..stop-1 of one end, lanes at a time, as segment_prices::
// cost() and s2_product_costs::fold() compute them one by one.
template <typename lanes_d>
inline __attribute__((always_inline)) int s2_product_fold_lanes(
    const segment_prices::row_view& r, const segment_prices::constants& c,
    double noise, int first, int stop, const double* dist, best_step& best) {
  typedef decltype(lanes_d{} > lanes_d{}) lanes_i;
  const int lanes = sizeof(lanes_d) / sizeof(double);
  const lanes_d j_d = lanes_d{} + static_cast<double>(r.j);
  lanes_d i_d = lanes_d{};
  lanes_i i_l = lanes_i{};
  for (int k = 0; k < lanes; ++k) {
    i_d[k] = static_cast<double>(first + k);
    i_l[k] = first + k;
  }
  lanes_d low = lanes_d{} + DBL_MAX;
  lanes_i at = lanes_i{} - 1;
  const lanes_d zero = lanes_d{};
  int i = first;
  for (; stop - i >= lanes; i += lanes) {
    lanes_d sum, squares, level, q1, q2, q3, inverse, f2, margin, d;
    std::memcpy(&sum, r.sum + i, sizeof sum);
    std::memcpy(&squares, r.squares + i, sizeof squares);
    std::memcpy(&level, r.level + i, sizeof level);
    std::memcpy(&q1, r.q1 + i, sizeof q1);
    std::memcpy(&q2, r.q2 + i, sizeof q2);
    std::memcpy(&q3, r.q3 + i, sizeof q3);
    std::memcpy(&inverse, r.inverse + i, sizeof inverse);
    std::memcpy(&f2, r.squares_of_f + i, sizeof f2);
    std::memcpy(&margin, r.margin + i, sizeof margin);
    std::memcpy(&d, dist + i, sizeof d);
    const lanes_d L = j_d - i_d;
    const lanes_d m = r.sum_j - sum;
    const lanes_d singles =
        ((r.squares_j - squares) - m * m * inverse) - (L - 1.0) * c.variance;
    const lanes_d d1 = r.q1_j - q1;
    const lanes_d s2 = ((r.q2_j - q2) - 2.0 * level * d1) + L * level * level;
    const lanes_d s3 = ((r.q3_j - q3) - i_d * d1) - level * (L * (L + 1.0) * 0.5);
    const lanes_d top = r.level_j - level;
    const lanes_d bridge = ((s2 - 2.0 * top * s3 * inverse) + top * top * f2) -
                           (L * L - 1.0) * c.bridge_noise;
    lanes_d spread = singles * L * c.spike;
    spread = bridge > spread ? bridge : spread;
    spread = spread > zero ? spread : zero;
    const lanes_d share = L * c.share;
    lanes_d seen = m - margin;
    seen = seen > share ? seen : share;
    const lanes_d candidate =
        d + (noise + (spread + (L * c.weight) * (seen * seen)));
    const lanes_i better = low > candidate;
    low = better ? candidate : low;
    at = better ? i_l : at;
    i_d += static_cast<double>(lanes);
    i_l += lanes;
  }
  meet_lanes(low, at, best);
  return i;
}

#if defined(__AVX__)
inline int s2_product_fold_narrow(const segment_prices::row_view& r,
                                  const segment_prices::constants& c,
                                  double noise, int first, int stop,
                                  const double* dist, best_step& best) {
  return s2_product_fold_lanes<four_lanes>(r, c, noise, first, stop, dist,
                                           best);
}
#else
inline int s2_product_fold_narrow(const segment_prices::row_view& r,
                                  const segment_prices::constants& c,
                                  double noise, int first, int stop,
                                  const double* dist, best_step& best) {
  return s2_product_fold_lanes<two_lanes>(r, c, noise, first, stop, dist,
                                          best);
}
#endif
#if CDF_QUORVANTA_AVX2_CLONE
__attribute__((target("avx2"))) inline int s2_product_fold_wide(
    const segment_prices::row_view& r, const segment_prices::constants& c,
    double noise, int first, int stop, const double* dist, best_step& best) {
  return s2_product_fold_lanes<four_lanes>(r, c, noise, first, stop, dist,
                                           best);
}
#endif
#endif

// The steps of "S2" at the product's scales: every segment, at a cost of
// `noise` each plus its shape; the first and the last bin are segments of
// their own (the grid's clamped tails), a rule of the grid alone.
struct s2_product_costs {
  segment_prices prices;
  double noise;

  s2_product_costs(const std::vector<double>& noisy, int bins,
                   const product_pricing& pricing, double segment_noise)
      : prices(noisy, bins, pricing), noise(segment_noise) {}

  // Starts allowed for the end j: the one-bin tails only.
  void starts(int j, int& low, int& high) const {
    const int n = prices.bins();
    low = 0;
    high = j;
    if (n >= 2 && j == n) {
      low = n - 1;
    } else if (j > 1) {
      low = 1;
    }
  }

  void fold(int j, int first, int last, const double* dist,
            best_step& best) const {
    int low, high;
    starts(j, low, high);
    const int from = first > low ? first : low;
    const int to = last < high ? last : high;
    if (from >= to) return;
    // The one-bin step is the last start of a row and costs the noise alone.
    const bool one_bin = to == j;
    const int stop = one_bin ? to - 1 : to;
    const segment_prices::row_view r = prices.row(j);
    int i = from;
#if CDF_QUORVANTA_LANES
    if (stop - from >= 16) {
#if CDF_QUORVANTA_AVX2_CLONE
      i = __builtin_cpu_supports("avx2")
              ? s2_product_fold_wide(r, prices.terms(), noise, from, stop,
                                     dist, best)
              : s2_product_fold_narrow(r, prices.terms(), noise, from, stop,
                                       dist, best);
#else
      i = s2_product_fold_narrow(r, prices.terms(), noise, from, stop, dist,
                                 best);
#endif
    }
#endif
    for (; i < stop; ++i) {
      const double candidate = dist[i] + (noise + prices.cost(r, i));
      if (best.value > candidate) best = best_step{candidate, i};
    }
    if (one_bin) {
      const double candidate = dist[j - 1] + (noise + 0.0);
      if (best.value > candidate) best = best_step{candidate, j - 1};
    }
  }
};

}  // namespace cdf_paths

// Partition of "S2" from the noisy histogram noisy[0..n-1], with c the
// partition budget and d the release budget, on `threads` threads (the same
// path for any number); checkpoint(fraction done) runs between blocks on
// the calling thread.
template <typename Checkpoint>
std::vector<int> s2_partition(const std::vector<double>& noisy, int n,
                              double epsilon_partition, double epsilon_release,
                              int threads, Checkpoint&& checkpoint) {
  const cdf_paths::s2_costs costs(noisy, n, epsilon_partition,
                                  epsilon_release);
  return cdf_paths::pull_shortest_path(n, costs, threads, checkpoint);
}

inline std::vector<int> s2_partition(const std::vector<double>& noisy, int n,
                                     double epsilon_partition,
                                     double epsilon_release, int threads = 1) {
  return s2_partition(noisy, n, epsilon_partition, epsilon_release, threads,
                      cdf_paths::no_checkpoint());
}

// Partition of "SUB" over the B + 1 boundaries of the count tree, from the
// noisy histogram noisy[0..bin_count-1], with c the partition budget and d
// the release budget; checkpoint(fraction done) runs between chunks.
template <typename Checkpoint>
std::vector<int> sub_partition(const std::vector<double>& noisy,
                               int bin_count, int branching,
                               double epsilon_partition,
                               double epsilon_release,
                               Checkpoint&& checkpoint) {
  const cdf_paths::sub_costs costs(noisy, bin_count, branching,
                                   epsilon_partition, epsilon_release);
  return cdf_paths::shortest_path(costs.width, costs, checkpoint);
}

inline std::vector<int> sub_partition(const std::vector<double>& noisy,
                                      int bin_count, int branching,
                                      double epsilon_partition,
                                      double epsilon_release) {
  return sub_partition(noisy, bin_count, branching, epsilon_partition,
                       epsilon_release, cdf_paths::no_checkpoint());
}

// Partition of "S2" at the product's scales from the noisy histogram
// noisy[0..n-1]; `segment_noise` prices each segment. The same path for any
// number of threads.
template <typename Checkpoint>
std::vector<int> s2_product_partition(const std::vector<double>& noisy, int n,
                                      const cdf_paths::product_pricing& pricing,
                                      double segment_noise, int threads,
                                      Checkpoint&& checkpoint) {
  if (n < 1) return std::vector<int>(1, 0);
  const cdf_paths::s2_product_costs costs(noisy, n, pricing, segment_noise);
  return cdf_paths::pull_shortest_path(n, costs, threads, checkpoint);
}

// Partition of "SUB" at the product's scales: aligned nodes of levels
// 0..h-1 that tile the bins, the cheapest by a pass up the tree (a node is a
// segment where that costs no more than its children's best), with
// level_noise[l] the variance one value of a level-l segment carries per
// bin. Nodes that hold bin 0 or bin K - 1 above the leaves are never
// segments. Returns the ascending starts of the segments, then the end of
// the last one (its aligned end, which can lie past the last bin).
// checkpoint(fraction done) runs between chunks of nodes.
template <typename Checkpoint>
std::vector<int> sub_product_partition(
    const std::vector<double>& noisy, int bin_count, int branching,
    const cdf_paths::product_pricing& pricing,
    const std::vector<double>& level_noise, Checkpoint&& checkpoint) {
  const tree_geometry shape = tree_shape(bin_count, branching);
  const int height = shape.height;
  if (height == 0) return std::vector<int>{0, 1};
  if (level_noise.size() < static_cast<std::size_t>(height)) {
    throw std::invalid_argument("one noise per level below the root");
  }
  const cdf_paths::segment_prices prices(noisy, bin_count, pricing);
  // best[l][j]: the cheapest tiling of node j of level l; split: whether
  // that is its children's.
  std::vector<std::vector<double> > best(static_cast<std::size_t>(height));
  std::vector<std::vector<unsigned char> > split(best.size());
  long long width = 1;
  for (int l = 0; l < height; ++l, width *= branching) {
    const long long count = (bin_count + width - 1) / width;
    best[l].assign(static_cast<std::size_t>(count), 0.0);
    split[l].assign(static_cast<std::size_t>(count), 0);
    for (long long j = 0; j < count; ++j) {
      const int a = static_cast<int>(j * width);
      const int e = static_cast<int>(std::min<long long>(a + width, bin_count));
      const bool tail = l > 0 && bin_count >= 2 &&
                        (a == 0 || e == bin_count);
      double own = tail ? DBL_MAX
                        : (e - a) * level_noise[l] + prices.shape_cost(a, e);
      if (l > 0) {
        double children = 0.0;
        const long long first = j * branching;
        const long long end =
            std::min<long long>(first + branching,
                                static_cast<long long>(best[l - 1].size()));
        for (long long c = first; c < end; ++c) children += best[l - 1][c];
        if (children < own) {
          own = children;
          split[l][j] = 1;
        }
      }
      best[l][j] = own;
      if ((j & 0xFFFFF) == 0xFFFFF) {
        checkpoint(static_cast<double>(l + 1) / (height + 1));
      }
    }
  }
  // Down from the root's children, left to right.
  std::vector<int> path;
  struct frame { int level; long long index; };
  std::vector<frame> stack;
  const long long top = static_cast<long long>(best[height - 1].size());
  for (long long j = top - 1; j >= 0; --j) stack.push_back(frame{height - 1, j});
  long long end = 0;
  while (!stack.empty()) {
    const frame f = stack.back();
    stack.pop_back();
    if (f.level > 0 && split[f.level][f.index]) {
      const long long first = f.index * branching;
      const long long last =
          std::min<long long>(first + branching,
                              static_cast<long long>(best[f.level - 1].size()));
      for (long long c = last - 1; c >= first; --c) {
        stack.push_back(frame{f.level - 1, c});
      }
      continue;
    }
    long long w = 1;
    for (int l = 0; l < f.level; ++l) w *= branching;
    path.push_back(static_cast<int>(f.index * w));
    end = f.index * w + w;
  }
  path.push_back(static_cast<int>(end));
  return path;
}

inline std::vector<int> sub_product_partition(
    const std::vector<double>& noisy, int bin_count, int branching,
    const cdf_paths::product_pricing& pricing,
    const std::vector<double>& level_noise) {
  return sub_product_partition(noisy, bin_count, branching, pricing,
                               level_noise, cdf_paths::no_checkpoint());
}

#endif
