// Binning of real values on the grid of dp_cdf(): the edges, the number of
// bins and each value's bin, all defined by the same edge values.
//
// A uniform grid's edge i is e_i = lower + i * bin_width in double: one
// product, rounded, then one sum, rounded. A decimal grid (lower and
// bin_width short decimals, one of them not exactly a double) has instead
// the double nearest the decimal lower + i * bin_width, so that 35 bins of
// 0.01 end at the double 0.35. A grid of breaks has the breaks as edges.
// Bin i holds [e_i, e_(i+1)); bin 0 also holds everything below lower, the
// last bin everything from its edge up. A value on an edge therefore
// starts the bin that the printed grid shows it starting, and a database
// can reproduce the rule with the same two comparisons against the same
// doubles.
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
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <CDF.Quorvanta/binning.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The result of a release holds 2 x bin_count values in an R vector of int
// length.
constexpr double real_grid_max_bins = 1073741823.0;

// Powers of ten that doubles hold exactly: 5^22 < 2^53.
constexpr int decimal_max_digits = 22;

inline double power_of_ten(int k) {
  static const double powers[decimal_max_digits + 1] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return powers[k];
}

// A double read as the decimal m / 10^k that a user writes for it: the
// smallest k with a whole m of at most 15 digits whose quotient, correctly
// rounded, is the double. k = 0 for whole numbers, -1 where there is none.
// `exact` when the double is that decimal exactly (0.25, but not 0.1).
struct decimal_form {
  int digits;
  double mantissa;
  bool exact;
};

inline decimal_form decimal_of(double v) {
  if (!std::isfinite(v)) return decimal_form{-1, 0.0, false};
  if (v == std::floor(v)) return decimal_form{0, v, true};
  for (int k = 1; k <= decimal_max_digits; ++k) {
    const double scale = power_of_ten(k);
    const double nearest = std::nearbyint(v * scale);
    if (!(std::fabs(nearest) < 1e15 + 1.0)) break;
    // The rounded product is within 0.2 of v 10^k, and any m that rounds
    // back to v lies within 0.2 of it too: one of these three.
    for (double m = nearest - 1.0; m <= nearest + 1.0; m += 1.0) {
      if (std::fabs(m) < 1e15 && m / scale == v) {
        const bool exact = v * scale == m && std::fma(v, scale, -m) == 0.0;
        return decimal_form{k, m, exact};
      }
    }
  }
  return decimal_form{-1, 0.0, false};
}

// The edges of a uniform grid from lower and bin_width. For a decimal grid
// they are (L + i W) / 10^k with L = lower 10^k and W = bin_width 10^k
// whole: numerator and 10^k are exact doubles, so the one division rounds
// the decimal lower + i * bin_width correctly, to the double nearest it.
// That needs every numerator of the largest grid below 2^53. Grids whose
// lower and bin_width are exactly their decimals (whole numbers, 0.25)
// keep lower + i * bin_width: exact there, so the same doubles.
class grid_edges {
 public:
  grid_edges(double lower, double bin_width)
      : lower_(lower), bin_width_(bin_width), decimal_(false),
        lower_scaled_(0.0), width_scaled_(0.0), scale_(1.0) {
    const decimal_form l = decimal_of(lower);
    const decimal_form w = decimal_of(bin_width);
    if (l.digits < 0 || w.digits < 0 || (l.exact && w.exact)) return;
    const int k = std::max(l.digits, w.digits);
    const double lower_scaled = l.mantissa * power_of_ten(k - l.digits);
    const double width_scaled = w.mantissa * power_of_ten(k - w.digits);
    // Rounding is monotone: a true sum from 2^53 on never rounds below it.
    if (!(std::fabs(lower_scaled) + real_grid_max_bins * width_scaled <
          9007199254740992.0)) {
      return;
    }
    decimal_ = true;
    lower_scaled_ = lower_scaled;
    width_scaled_ = width_scaled;
    scale_ = power_of_ten(k);
  }

  // e_i for a whole i; numerators stay exact for |i| up to the largest bin
  // count, and the edges never decrease in i for any i.
  double operator()(double i) const {
    if (decimal_) return (lower_scaled_ + i * width_scaled_) / scale_;
    const double step = i * bin_width_;
    return lower_ + step;
  }

  double lower() const { return lower_; }
  double bin_width() const { return bin_width_; }
  bool decimal() const { return decimal_; }
  // L, W and 10^k of a decimal grid; 0, 0 and 1 otherwise.
  double lower_scaled() const { return lower_scaled_; }
  double width_scaled() const { return width_scaled_; }
  double scale() const { return scale_; }

 private:
  double lower_;
  double bin_width_;
  bool decimal_;
  double lower_scaled_;
  double width_scaled_;
  double scale_;
};

// The number of bins K: one more than the largest i >= 0 with e_i <= upper.
// Requires finite lower <= upper and a finite bin_width > 0. Grids of more
// than real_grid_max_bins bins come back as some count above that limit,
// not necessarily the exact one.
//
// The edges never decrease in i, so the largest i is found from the
// quotient's guess by stepping while the edges say so.
inline double grid_bin_count(double lower, double upper, double bin_width) {
  const double limit = real_grid_max_bins;
  const grid_edges edge(lower, bin_width);
  const double span = upper - lower;
  // upper - lower can overflow where the bounds have opposite signs; the
  // quotients cannot then, unless the grid is far beyond the limit.
  double guess = std::isinf(span) ? std::floor(upper / bin_width -
                                               lower / bin_width)
                                  : std::floor(span / bin_width);
  if (!(guess < limit)) return limit + 1.0;
  if (guess < 0.0) guess = 0.0;
  double i = guess;
  while (i > 0.0 && edge(i) > upper) i -= 1.0;
  while (i < limit && edge(i + 1.0) <= upper) i += 1.0;
  return i + 1.0;
}

// The first i with e_i == e_(i+1) among the bin_count edges, or -1. Far
// from zero a small width rounds away and edges repeat: the bin between
// two equal edges can hold no value.
//
// Edges between e_0 and e_(K-1) lie within M = max(|e_0|, |e_(K-1)|); each
// is within 3 2^-53 M of lower + i * bin_width in either rule (a decimal
// edge within 2^-52 M), so neighbours differ by at least bin_width -
// 6 2^-53 M: a width above 2^-48 M repeats none, and the walk is skipped.
inline double first_repeated_edge(double lower, double bin_width,
                                  double bin_count) {
  const grid_edges edge(lower, bin_width);
  const double reach = std::fmax(std::fabs(edge(0.0)),
                                 std::fabs(edge(bin_count - 1.0)));
  if (bin_width > reach * std::ldexp(1.0, -48)) return -1.0;
  double previous = edge(0.0);
  for (double i = 1.0; i < bin_count; i += 1.0) {
    const double next = edge(i);
    if (next == previous) return i - 1.0;
    previous = next;
  }
  return -1.0;
}

// A grid checked for binning: K = bin_count >= 1 bins from lower, with
// the edges of lower and bin_width, or those of `breaks` (K + 1 of them,
// strictly increasing and finite; lower is the first, bin_width 0) when it
// is not null. The breaks are the caller's and must outlive the grid.
// reciprocal is 1 / bin_width where that is finite, else 0: the guess of a
// bin then comes from the division.
struct real_grid {
  double lower;
  double bin_width;
  int bin_count;
  double reciprocal;
  grid_edges edges;
  const double* breaks;

  double edge(double i) const {
    return breaks != nullptr ? breaks[static_cast<std::size_t>(i)] : edges(i);
  }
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
  const double reciprocal = 1.0 / bin_width;
  return real_grid{lower, bin_width, static_cast<int>(bin_count),
                   std::isfinite(reciprocal) ? reciprocal : 0.0,
                   grid_edges(lower, bin_width), nullptr};
}

// The grid of `count` breaks: from 2 to real_grid_max_bins + 1 finite,
// strictly increasing values, else std::invalid_argument.
inline real_grid make_breaks_grid(const double* breaks, std::ptrdiff_t count) {
  if (!(count >= 2 && count - 1 <= static_cast<std::ptrdiff_t>(
                                       real_grid_max_bins))) {
    throw std::invalid_argument(
        "breaks must hold from 2 to 1073741824 values");
  }
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (!std::isfinite(breaks[i]) || (i > 0 && !(breaks[i - 1] < breaks[i]))) {
      throw std::invalid_argument(
          "breaks must be finite and strictly increasing");
    }
  }
  return real_grid{breaks[0], 0.0, static_cast<int>(count - 1), 0.0,
                   grid_edges(breaks[0], 1.0), breaks};
}

// x clamped to [low, high], a NaN to low: a value with an int when the
// bounds have one. Values below lower and missing values would make a
// branch here unpredictable.
inline double clamp_between(double x, double low, double high) {
#if defined(__SSE2__)
  // maxsd returns its second operand when either is NaN.
  const __m128d g = _mm_max_sd(_mm_set_sd(x), _mm_set_sd(low));
  return _mm_cvtsd_f64(_mm_min_sd(g, _mm_set_sd(high)));
#else
  x = x > low ? x : low;
  return x < high ? x : high;
#endif
}

// A guess clamped to [0, last], a NaN to 0: then it has an int.
inline double clamp_guess(double guess, double last) {
  return clamp_between(guess, 0.0, last);
}

// The bin of a finite value: a guess from the quotient, clamped while
// still a double (a double beyond the int range has no int), then moved
// until e_g <= x < e_(g+1). The edges alone decide the bin, so the guess
// may be off: it is the product with the reciprocal, and the truncation of
// a value clamped to [0, K - 1] stands for its floor, both cheaper than a
// division and a call to floor(). A value one ulp below an edge therefore
// stays in the bin before it, whatever the guess says.
inline int real_bin(const real_grid& grid, double x) {
  const double last = grid.bin_count - 1;
  const double offset = x - grid.lower;
  double guess = grid.reciprocal != 0.0 ? offset * grid.reciprocal
                                        : offset / grid.bin_width;
  int g = static_cast<int>(clamp_guess(guess, last));
  while (g > 0 && x < grid.edges(g)) --g;
  while (g < grid.bin_count - 1 && x >= grid.edges(g + 1.0)) ++g;
  return g;
}

// The K edges e_0 .. e_(K-1): what the grid shows and what every other
// consumer of the rule (plots, quantiles, SQL) must compare against.
inline std::vector<double> real_grid_edges(const real_grid& grid) {
  std::vector<double> edges(static_cast<std::size_t>(grid.bin_count));
  for (int i = 0; i < grid.bin_count; ++i) {
    edges[static_cast<std::size_t>(i)] = grid.edge(i);
  }
  return edges;
}

// real_bin() for grids of up to table_size bins, looking the edges up
// instead of computing two per value (a decimal edge is a division). The bounds are -Inf, e_1 .. e_(K-1),
// +Inf: bin g holds bound g <= x < bound g + 1, which folds the clamps of
// the first and last bins into the comparisons. The same edges, the same
// bins.
class real_bin_table {
 public:
  static const int table_size = 1 << 18;

  explicit real_bin_table(const real_grid& grid)
      : grid_(grid), bounds_(static_cast<std::size_t>(grid.bin_count) + 1) {
    bounds_[0] = -INFINITY;
    for (int i = 1; i < grid.bin_count; ++i) {
      bounds_[static_cast<std::size_t>(i)] = grid.edges(i);
    }
    bounds_[static_cast<std::size_t>(grid.bin_count)] = INFINITY;
  }

  static bool applies(const real_grid& grid) {
    return grid.breaks == nullptr && grid.bin_count <= table_size &&
           grid.reciprocal != 0.0;
  }

  int operator()(double x) const {
    return bin(x, grid_.lower, grid_.reciprocal, grid_.bin_count - 1,
               bounds_.data());
  }

  static int bin(double x, double lower, double reciprocal, double last,
                 const double* bound) {
    const double guess = (x - lower) * reciprocal;
    int g = static_cast<int>(clamp_guess(guess, last));
    while (x < bound[g]) --g;
    while (x >= bound[g + 1]) ++g;
    return g;
  }

  // The rule by value, missing values as na_value: its fields then stay in
  // registers across the stores into the counts.
  struct view {
    double lower;
    double reciprocal;
    double last;
    double na_value;
    const double* bound;
    int operator()(double x) const;
  };

  view missing_as(double na_value) const {
    return view{grid_.lower, grid_.reciprocal,
                static_cast<double>(grid_.bin_count - 1), na_value,
                bounds_.data()};
  }

 private:
  real_grid grid_;
  std::vector<double> bounds_;
};

namespace real_binning_detail {

// A missing or non-finite value counts as na_value. x - x is 0 exactly for
// finite x and NaN otherwise, so this is a select, not a branch that
// scattered NaN would make unpredictable.
inline double or_default(double x, double na_value) {
#if defined(__SSE2__)
  // Compilers turn the portable form into two branches on x86.
  const __m128d v = _mm_set_sd(x);
  const __m128d finite = _mm_cmpeq_sd(_mm_sub_sd(v, v), _mm_setzero_pd());
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(finite, v),
                                 _mm_andnot_pd(finite, _mm_set_sd(na_value))));
#else
  return x - x == 0.0 ? x : na_value;
#endif
}

}  // namespace real_binning_detail

// Grids whose edges are all ints: whole lower and bin_width, and a last
// edge e_(K-1) = lower + (K - 1) bin_width at most INT_MAX from lower and
// within the int range. Their products and sums are exact in double, so
// the edges are those integers. No edge lies strictly between a value and
// its floor, so both share a bin; the floor of the value (missing ones as
// na_value) clamped to [e_0, e_(K-1)] is an int whose offset from lower,
// at most INT_MAX, bins by the multiply and shift of the integer
// histogram. The clamp is on the double: values beyond the int range have
// no int.
//
// With lower >= 0 the clamped value is not negative and its truncation is
// its floor. Below, the truncation of a negative non-integer is one more
// than its floor and is corrected: floor() is a call without SSE4.1.
template <bool Negative>
class real_bin_integer {
 public:
  explicit real_bin_integer(const real_grid& grid)
      : lower_(grid.lower),
        last_(grid.edges(grid.bin_count - 1)),
        lower_int_(static_cast<int>(grid.lower)),
        na_value_(grid.lower),
        bins_(grid.bin_width) {}

  static bool applies(const real_grid& grid) {
    if (grid.breaks != nullptr) return false;
    if (!integer_bins::applies(grid.bin_width)) return false;
    if (!(grid.lower == std::floor(grid.lower) && grid.lower >= INT_MIN &&
          grid.lower <= INT_MAX)) {
      return false;
    }
    if ((grid.lower < 0.0) != Negative) return false;
    // At most (2^30 - 1) (2^31 - 1): no overflow in 64 bits.
    const long long span = static_cast<long long>(grid.bin_count - 1) *
                           static_cast<long long>(grid.bin_width);
    const long long lower = static_cast<long long>(grid.lower);
    return span <= INT_MAX && lower + span <= INT_MAX;
  }

  // The same rule, missing values as na_value (finite).
  real_bin_integer missing_as(double na_value) const {
    real_bin_integer rule = *this;
    rule.na_value_ = na_value;
    return rule;
  }

  int operator()(double x) const {
    const double value = real_binning_detail::or_default(x, na_value_);
    const double c = clamp_between(value, lower_, last_);
    const int t = truncate_value(c);
    int floor_c = t;
    if (Negative) floor_c = t - (c < static_cast<double>(t) ? 1 : 0);
    const std::uint32_t offset = static_cast<std::uint32_t>(floor_c) -
                                 static_cast<std::uint32_t>(lower_int_);
    return static_cast<int>(bins_(offset));
  }

 private:
  double lower_;
  double last_;
  int lower_int_;
  double na_value_;
  integer_bins bins_;
};

// Larger grids compute their edges: a table there would miss the cache.
class real_bin_formula {
 public:
  explicit real_bin_formula(const real_grid& grid) : grid_(grid) {}
  int operator()(double x) const { return real_bin(grid_, x); }

 private:
  real_grid grid_;
};

// Grids of breaks: the bounds -Inf, b_1 .. b_(K-1), +Inf as in the table
// rule, bin g holding bound g <= x < bound g + 1. The guess comes from
// cells of equal width over [b_0, b_K]: each knows the bins of its two
// ends, and the bin of a value in it lies between them, found by one
// comparison or, in cells that hold several breaks, by halving.
// The cell's index is a rounded quotient, so the bin is then moved while
// the bounds say so, as for a uniform grid; the bounds alone decide it.
class real_bin_breaks {
 public:
  explicit real_bin_breaks(const real_grid& grid)
      : bounds_(static_cast<std::size_t>(grid.bin_count) + 1),
        lower_(grid.breaks[0]),
        last_(grid.bin_count - 1) {
    bounds_[0] = -INFINITY;
    for (int i = 1; i < grid.bin_count; ++i) {
      bounds_[static_cast<std::size_t>(i)] = grid.breaks[i];
    }
    bounds_[static_cast<std::size_t>(grid.bin_count)] = INFINITY;
    // About four cells a bin, within a table that stays in cache.
    const int cells = grid.bin_count >= (1 << 14)
                          ? (1 << 16)
                          : std::max(4 * grid.bin_count, 64);
    const double span = grid.breaks[grid.bin_count] - lower_;
    const double reciprocal = cells / span;
    reciprocal_ = std::isfinite(reciprocal) ? reciprocal : 0.0;
    last_cell_ = reciprocal_ != 0.0 ? cells - 1 : 0;
    starts_.resize(static_cast<std::size_t>(last_cell_) + 2);
    for (int c = 0; c <= last_cell_ + 1; ++c) {
      const double start = c == 0            ? lower_
                           : c > last_cell_  ? INFINITY
                                             : lower_ + c / reciprocal_;
      starts_[static_cast<std::size_t>(c)] =
          search(start, 0, last_, bounds_.data());
    }
  }

  // x is not NaN.
  int operator()(double x) const {
    return bin(x, lower_, reciprocal_, last_cell_, starts_.data(),
               bounds_.data());
  }

  static int bin(double x, double lower, double reciprocal, double last_cell,
                 const int* starts, const double* bound) {
    const double guess = (x - lower) * reciprocal;
    const int c = static_cast<int>(clamp_guess(guess, last_cell));
    const int first = starts[c];
    const int last = starts[c + 1];
    // Most cells hold at most one break: then one comparison decides,
    // without a branch on the data.
    int g = last - first <= 1 ? first + (x >= bound[first + 1] ? 1 : 0)
                              : search(x, first, last, bound);
    while (x < bound[g]) --g;
    while (x >= bound[g + 1]) ++g;
    return g;
  }

  // The rule by value, missing values as na_value, as for the table rule.
  struct view {
    double lower;
    double reciprocal;
    double last_cell;
    double na_value;
    const int* starts;
    const double* bound;
    int operator()(double x) const;
  };

  view missing_as(double na_value) const {
    return view{lower_, reciprocal_, static_cast<double>(last_cell_),
                na_value, starts_.data(), bounds_.data()};
  }

 private:
  // The last g in [first, last] with bound g <= x, or first.
  static int search(double x, int first, int last, const double* bound) {
    // Selects, not branches: which half holds x is the data's to say.
    while (first < last) {
      const int middle = first + (last - first + 1) / 2;
      const bool below = bound[middle] <= x;
      first = below ? middle : first;
      last = below ? last : middle - 1;
    }
    return first;
  }

  std::vector<double> bounds_;
  std::vector<int> starts_;
  double lower_;
  double reciprocal_;
  int last_;
  int last_cell_;
};

// Calls f with the rule for the grid, chosen from the parameters alone.
template <class F>
void with_real_bin_rule(const real_grid& grid, F&& f) {
  if (grid.breaks != nullptr) {
    f(real_bin_breaks(grid));
  } else if (real_bin_integer<false>::applies(grid)) {
    f(real_bin_integer<false>(grid));
  } else if (real_bin_integer<true>::applies(grid)) {
    f(real_bin_integer<true>(grid));
  } else if (real_bin_table::applies(grid)) {
    f(real_bin_table(grid));
  } else {
    f(real_bin_formula(grid));
  }
}

namespace real_binning_detail {

// As for the integer histogram: small histograms count into four
// interleaved int tables, so that runs of equal bins do not wait on each
// other's increments, and are flushed into the doubles before any entry can
// pass 2^32 - 1.
const std::size_t table_limit = 1 << 14;
const std::ptrdiff_t block_size = std::ptrdiff_t{1} << 30;

// A rule taking any value: missing and non-finite ones as na_value.
template <class Rule>
struct missing_as {
  const Rule& rule;
  double na_value;
  int operator()(double x) const { return rule(or_default(x, na_value)); }
};

template <class Rule>
missing_as<Rule> with_missing(const Rule& rule, double na_value) {
  return missing_as<Rule>{rule, na_value};
}

// The integer rule takes na_value in, and is copied so that its fields
// stay in registers across the stores into the counts.
template <bool Negative>
real_bin_integer<Negative> with_missing(const real_bin_integer<Negative>& rule,
                                        double na_value) {
  return rule.missing_as(na_value);
}

}  // namespace real_binning_detail

inline int real_bin_table::view::operator()(double x) const {
  return bin(real_binning_detail::or_default(x, na_value), lower, reciprocal,
             last, bound);
}

inline int real_bin_breaks::view::operator()(double x) const {
  return bin(real_binning_detail::or_default(x, na_value), lower, reciprocal,
             last_cell, starts, bound);
}

namespace real_binning_detail {

inline real_bin_table::view with_missing(const real_bin_table& rule,
                                         double na_value) {
  return rule.missing_as(na_value);
}

inline real_bin_breaks::view with_missing(const real_bin_breaks& rule,
                                          double na_value) {
  return rule.missing_as(na_value);
}

template <class Rule, class Counter>
void count_range(const double* values, std::ptrdiff_t n, const Rule& rule,
                 double na_value, Counter* c0, Counter* c1, Counter* c2,
                 Counter* c3) {
  const auto bin = with_missing(rule, na_value);
  std::ptrdiff_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const int b0 = bin(values[k]);
    const int b1 = bin(values[k + 1]);
    const int b2 = bin(values[k + 2]);
    const int b3 = bin(values[k + 3]);
    c0[b0] += 1;
    c1[b1] += 1;
    c2[b2] += 1;
    c3[b3] += 1;
  }
  for (; k < n; ++k) c0[bin(values[k])] += 1;
}

template <class Rule>
void count_values(const double* values, std::ptrdiff_t n, const Rule& rule,
                  double na_value, std::vector<double>& counts,
                  std::ptrdiff_t block) {
  const std::size_t bins = counts.size();
  // Large histograms count into one int table: half the cache lines of
  // the doubles, where runs of equal bins are rare.
  const std::size_t ways = bins > table_limit ? 1 : 4;
  const std::size_t stride = ways == 1 ? 0 : bins;
  std::vector<std::uint32_t> tables(ways * bins, 0u);
  std::uint32_t* c = tables.data();
  for (std::ptrdiff_t start = 0; start < n; start += block) {
    const std::ptrdiff_t length = std::min(n - start, block);
    count_range(values + start, length, rule, na_value, c, c + stride,
                c + 2 * stride, c + 3 * stride);
    for (std::size_t i = 0; i < bins; ++i) {
      std::uint64_t total = c[i];
      for (std::size_t w = 1; w < ways; ++w) total += c[w * bins + i];
      counts[i] += static_cast<double>(total);
    }
    std::fill(tables.begin(), tables.end(), 0u);
  }
}

}  // namespace real_binning_detail

// The number of values in each bin of the grid, every missing or non-finite
// value counted as na_value (which must be finite). Counts are exact: whole
// numbers below 2^53 add exactly in double. Only tests pass a block.
inline std::vector<double> real_bin_counts(
    const double* values, std::ptrdiff_t n, const real_grid& grid,
    double na_value,
    std::ptrdiff_t block = real_binning_detail::block_size) {
  if (!std::isfinite(na_value)) {
    throw std::invalid_argument("na_value must be finite");
  }
  std::vector<double> counts(static_cast<std::size_t>(grid.bin_count), 0.0);
  with_real_bin_rule(grid, [&](const auto& rule) {
    real_binning_detail::count_values(values, n, rule, na_value, counts,
                                      block);
  });
  return counts;
}

#endif
