// Binning of real values on the grid of dp_cdf(): the edges, the number of
// bins and each value's bin, all defined by the same edge values.
//
// Edge i is e_i = lower + i * bin_width in double: one product, rounded,
// then one sum, rounded. Bin i holds [e_i, e_(i+1)); bin 0 also holds
// everything below lower, the last bin everything from its edge up. A value
// on an edge therefore starts the bin that the printed grid shows it
// starting, and a database can reproduce the rule with the same two
// comparisons against the same doubles.
//
// Header-only and free of R, so that tests compile it on its own.
#ifndef CDF_QUORVANTA_REAL_BINNING_H
#define CDF_QUORVANTA_REAL_BINNING_H

// The edges are a product and a sum rounded on their own: a fused
// multiply-add would move some of them by an ulp.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The result of a release holds 2 x bin_count values in an R vector of int
// length.
const double real_grid_max_bins = 1073741823.0;

// e_i; i is a whole number below 2^53, so it is exact as a double.
inline double grid_edge(double lower, double bin_width, double i) {
  const double step = i * bin_width;
  return lower + step;
}

// The number of bins K: one more than the largest i >= 0 with e_i <= upper.
// Requires finite lower <= upper and a finite bin_width > 0. Grids of more
// than real_grid_max_bins bins come back as some count above that limit,
// not necessarily the exact one.
//
// The edges never decrease in i (a rounded product and a rounded sum are
// both monotone), so the largest i is found from the quotient's guess by
// stepping while the edges say so.
inline double grid_bin_count(double lower, double upper, double bin_width) {
  const double limit = real_grid_max_bins;
  const double span = upper - lower;
  // upper - lower can overflow where the bounds have opposite signs; the
  // quotients cannot then, unless the grid is far beyond the limit.
  double guess = std::isinf(span) ? std::floor(upper / bin_width -
                                               lower / bin_width)
                                  : std::floor(span / bin_width);
  if (!(guess < limit)) return limit + 1.0;
  if (guess < 0.0) guess = 0.0;
  double i = guess;
  while (i > 0.0 && grid_edge(lower, bin_width, i) > upper) i -= 1.0;
  while (i < limit && grid_edge(lower, bin_width, i + 1.0) <= upper) i += 1.0;
  return i + 1.0;
}

// A grid checked for binning: K = bin_count >= 1 bins from lower.
struct real_grid {
  double lower;
  double bin_width;
  int bin_count;
};

// Throws std::invalid_argument unless the grid can bin: finite lower, a
// finite bin_width > 0 and 1 <= bin_count <= real_grid_max_bins. Any such
// bin_count is safe to index with; the count of grid_bin_count() is the
// one that ends the grid at upper.
inline real_grid make_real_grid(double lower, double bin_width,
                                double bin_count) {
  if (!std::isfinite(lower)) throw std::invalid_argument("lower must be finite");
  if (!(std::isfinite(bin_width) && bin_width > 0.0)) {
    throw std::invalid_argument("bin_width must be finite and positive");
  }
  if (!(bin_count >= 1.0 && bin_count <= real_grid_max_bins &&
        bin_count == std::floor(bin_count))) {
    throw std::invalid_argument(
        "bin_count must be a whole number from 1 to 1073741823");
  }
  return real_grid{lower, bin_width, static_cast<int>(bin_count)};
}

// The bin of a finite value: the quotient's floor as a guess, clamped while
// still a double (a double beyond the int range has no int), then moved
// until e_g <= x < e_(g+1). The guess is only a start: the edges alone
// decide, so a value one ulp below an edge stays in the bin before it.
inline int real_bin(const real_grid& grid, double x) {
  const int last = grid.bin_count - 1;
  double guess = std::floor((x - grid.lower) / grid.bin_width);
  // Written so that a NaN guess would land in bin 0.
  if (!(guess > 0.0)) guess = 0.0;
  if (guess > last) guess = last;
  int g = static_cast<int>(guess);
  while (g > 0 && x < grid_edge(grid.lower, grid.bin_width, g)) --g;
  while (g < last && x >= grid_edge(grid.lower, grid.bin_width, g + 1.0)) ++g;
  return g;
}

// The K edges e_0 .. e_(K-1): what the grid shows and what every other
// consumer of the rule (plots, quantiles, SQL) must compare against.
inline std::vector<double> real_grid_edges(const real_grid& grid) {
  std::vector<double> edges(static_cast<std::size_t>(grid.bin_count));
  for (int i = 0; i < grid.bin_count; ++i) {
    edges[static_cast<std::size_t>(i)] =
        grid_edge(grid.lower, grid.bin_width, i);
  }
  return edges;
}

namespace real_binning_detail {

// As for the integer histogram: small histograms count into four
// interleaved int tables, so that runs of equal bins do not wait on each
// other's increments, and are flushed into the doubles before any entry can
// pass 2^32 - 1. Large ones count into the doubles directly.
const std::size_t table_limit = 1 << 14;
const std::ptrdiff_t block_size = std::ptrdiff_t{1} << 30;

// A missing or non-finite value counts as na_value. x - x is 0 exactly for
// finite x and NaN otherwise, so this is a select, not a branch that
// scattered NaN would make unpredictable.
inline double or_default(double x, double na_value) {
  return x - x == 0.0 ? x : na_value;
}

template <class Counter>
void count_range(const double* values, std::ptrdiff_t n,
                 const real_grid& grid, double na_value, Counter* c0,
                 Counter* c1, Counter* c2, Counter* c3) {
  std::ptrdiff_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const int b0 = real_bin(grid, or_default(values[k], na_value));
    const int b1 = real_bin(grid, or_default(values[k + 1], na_value));
    const int b2 = real_bin(grid, or_default(values[k + 2], na_value));
    const int b3 = real_bin(grid, or_default(values[k + 3], na_value));
    c0[b0] += 1;
    c1[b1] += 1;
    c2[b2] += 1;
    c3[b3] += 1;
  }
  for (; k < n; ++k) c0[real_bin(grid, or_default(values[k], na_value))] += 1;
}

}  // namespace real_binning_detail

// The number of values in each bin of the grid, every missing or non-finite
// value counted as na_value (which must be finite). Counts are exact: whole
// numbers below 2^53 add exactly in double. Only tests pass a block.
inline std::vector<double> real_bin_counts(
    const double* values, std::ptrdiff_t n, const real_grid& grid,
    double na_value,
    std::ptrdiff_t block = real_binning_detail::block_size) {
  using namespace real_binning_detail;
  if (!std::isfinite(na_value)) {
    throw std::invalid_argument("na_value must be finite");
  }
  const std::size_t bins = static_cast<std::size_t>(grid.bin_count);
  std::vector<double> counts(bins, 0.0);
  if (bins > table_limit) {
    double* c = counts.data();
    count_range(values, n, grid, na_value, c, c, c, c);
    return counts;
  }
  std::vector<std::uint32_t> tables(4 * bins, 0u);
  std::uint32_t* c = tables.data();
  for (std::ptrdiff_t start = 0; start < n; start += block) {
    const std::ptrdiff_t length = std::min(n - start, block);
    count_range(values + start, length, grid, na_value, c, c + bins,
                c + 2 * bins, c + 3 * bins);
    for (std::size_t i = 0; i < bins; ++i) {
      const std::uint64_t total = std::uint64_t{c[i]} + c[bins + i] +
                                  c[2 * bins + i] + c[3 * bins + i];
      counts[i] += static_cast<double>(total);
    }
    std::fill(tables.begin(), tables.end(), 0u);
  }
  return counts;
}

#endif
