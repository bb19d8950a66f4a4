// The partitions of methods "S2" and "SUB": segment costs from a noisy
// histogram and the cheapest path over them.
//
// Neither builds a cost matrix. Each cost is computed where the relaxation
// asks for it, from prefix sums and tables per segment length or level,
// with the same operations in the same order as a stored matrix would hold:
// the doubles, and so the path, are identical.
#ifndef CDF_QUORVANTA_PARTITION_H
#define CDF_QUORVANTA_PARTITION_H

#include <cmath>
#include <cstddef>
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

// The steps of "S2": every segment i..j-1 of the n bins, ends ascending.
// Its cost is the noise term A plus the spread term S, counted as 0 when
// negative, for the length L = j - i.
struct s2_costs {
  std::vector<double> noisy_sum;     // Py[0..n]
  std::vector<double> square_sum;    // Pyy[0..n]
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
      noise_term[length] = 2 * (b * b);
      spread_floor[length] = (L - 1) * (per_bin * per_bin);
    }
  }

  static double cost(double a, double spread) {
    return a > a + spread ? a : a + spread;
  }

  template <typename Relax>
  void operator()(int i, const Relax& relax) const {
    const double* const py = noisy_sum.data();
    const double* const pyy = square_sum.data();
    const double* const a = noise_term.data();
    const double* const floors = spread_floor.data();
    // One bin has no spread: S is 0 exactly, not 0 up to rounding.
    relax(i + 1, cost(a[1], 0.0));
    for (int j = i + 1; j < n;) {
      ++j;
      const int length = j - i;
      const double total = py[j] - py[i];
      // The division by L stays a division: a table of reciprocals would
      // round differently.
      const double spread =
          ((pyy[j] - pyy[i]) - total * total / length) - floors[length];
      relax(j, cost(a[length], spread));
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

}  // namespace cdf_paths

// Partition of "S2" from the noisy histogram noisy[0..n-1], with c the
// partition budget and d the release budget.
inline std::vector<int> s2_partition(const std::vector<double>& noisy, int n,
                                     double epsilon_partition,
                                     double epsilon_release) {
  return cdf_paths::shortest_path(
      n, cdf_paths::s2_costs(noisy, n, epsilon_partition, epsilon_release));
}

// Partition of "SUB" over the B + 1 boundaries of the count tree, from the
// noisy histogram noisy[0..bin_count-1], with c the partition budget and d
// the release budget.
inline std::vector<int> sub_partition(const std::vector<double>& noisy,
                                      int bin_count, int branching,
                                      double epsilon_partition,
                                      double epsilon_release) {
  const cdf_paths::sub_costs costs(noisy, bin_count, branching,
                                   epsilon_partition, epsilon_release);
  return cdf_paths::shortest_path(costs.width, costs);
}

#endif
