// The histogram of the release: truncation, clamping and binning.
//
// Header-only so that tests can compile it on its own; the package sources
// include it through -I../inst/include.
//
// A value's bin is floor(double(offset) / bin_width), where the offset is
// the clamped value minus lower, an int in [0, span] with span = upper -
// lower. Offsets are exact small integers, so their bins can come from
// integer arithmetic or from a table instead of a division per value.
#ifndef CDF_QUORVANTA_BINNING_H
#define CDF_QUORVANTA_BINNING_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <CDF.Quorvanta/checkpoint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The definition every rule below reproduces. The quotient is never
// negative, so truncation is its floor, and on a grid the checks allow it
// stays below bin_count.
inline int bin_by_division(int offset, double bin_width) {
  return static_cast<int>(static_cast<double>(offset) / bin_width);
}

// Values with no int (NaN, infinities, magnitudes of 2^31 or more) become
// the lowest int. That is what x86's truncating conversion returns for them
// (its "integer indefinite"), so there it takes one instruction and no
// branch, which data with scattered NaN could not predict.
inline int truncate_value(double x) {
#if defined(__SSE2__)
  return _mm_cvttsd_si32(_mm_set_sd(x));
#else
  if (!(std::fabs(x) < 2147483648.0)) return INT_MIN;
  return static_cast<int>(x);
#endif
}

// Truncated, clamped to [lower, upper] and less lower: 0..upper - lower.
inline std::uint32_t clamped_offset(double x, int lower, int upper) {
  int t = truncate_value(x);
  t = t < lower ? lower : t;
  t = t > upper ? upper : t;
  return static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(lower);
}

// Integral bin widths w up to INT_MAX: a multiply and a shift.
//
// The division gives the integer quotient q = floor(o / w) of the exact
// values: o and w are exact doubles, and o / w = q + r / w with r <= w - 1
// lies at least 1 / w below q + 1. Half the spacing of the doubles below
// q + 1 is at most (q + 1) 2^-53, less than 1 / w as (q + 1) w <= o + w
// < 2^32. So the rounded quotient stays in [q, q + 1) and its floor is q.
//
// The shift gives q too (Granlund and Montgomery): with l the least integer
// with 2^l >= w and m = ceil(2^(31 + l) / w), m w = 2^(31 + l) + e with
// 0 <= e < w <= 2^l, and o m / 2^(31 + l) = o / w + o e / (w 2^(31 + l)),
// where the last term is below 2^31 2^l / (w 2^(31 + l)) = 1 / w. As o / w
// is at most q + (w - 1) / w, the sum stays below q + 1. m is at most 2^32
// and o below 2^31, so o m fits in 64 bits.
class integer_bins {
 public:
  explicit integer_bins(double bin_width) {
    const std::uint64_t w = static_cast<std::uint64_t>(bin_width);
    int l = 0;
    while ((std::uint64_t{1} << l) < w) ++l;
    shift_ = 31 + l;
    multiplier_ = ((std::uint64_t{1} << shift_) - 1) / w + 1;
  }

  static bool applies(double bin_width) {
    return bin_width >= 1.0 && bin_width <= INT_MAX &&
           bin_width == std::floor(bin_width);
  }

  std::uint32_t operator()(std::uint32_t offset) const {
    return static_cast<std::uint32_t>((offset * multiplier_) >> shift_);
  }

 private:
  std::uint64_t multiplier_;
  int shift_;
};

// Other bin widths over fewer than table_size offsets: every offset's bin,
// as the division gives it, looked up.
class table_bins {
 public:
  static const int table_size = 1 << 16;

  table_bins(int span, double bin_width)
      : bins_(static_cast<std::size_t>(span) + 1) {
    for (int o = 0; o <= span; ++o) {
      bins_[static_cast<std::size_t>(o)] =
          static_cast<std::uint32_t>(bin_by_division(o, bin_width));
    }
  }

  static bool applies(int span) { return span < table_size; }

  std::uint32_t operator()(std::uint32_t offset) const {
    return bins_[offset];
  }

 private:
  std::vector<std::uint32_t> bins_;
};

// Wider grids of other bin widths divide: a table there would grow with the
// span, and its cache misses cost more than the division.
class division_bins {
 public:
  explicit division_bins(double bin_width) : bin_width_(bin_width) {}

  std::uint32_t operator()(std::uint32_t offset) const {
    return static_cast<std::uint32_t>(
        bin_by_division(static_cast<int>(offset), bin_width_));
  }

 private:
  double bin_width_;
};

// Calls f with the rule for the grid, chosen from the parameters alone.
template <class F>
void with_bin_rule(int span, double bin_width, F&& f) {
  if (integer_bins::applies(bin_width)) {
    f(integer_bins(bin_width));
  } else if (table_bins::applies(span)) {
    f(table_bins(span, bin_width));
  } else {
    f(division_bins(bin_width));
  }
}

namespace binning_detail {

// Small histograms count into four interleaved int tables, so that runs of
// equal bins do not wait on each other's increments; large ones count into
// the doubles directly, where runs are rare and memory is not. Both give
// every bin its exact count: integers below 2^53 add exactly in double.
const std::size_t table_limit = 1 << 14;

// Values counted into the int tables between two flushes into the doubles:
// no entry can pass 2^32 - 1.
const std::ptrdiff_t block_size = std::ptrdiff_t{1} << 30;

template <class Rule, class Counter>
void count_range(const double* values, std::ptrdiff_t n, int lower, int upper,
                 const Rule& rule, Counter* c0, Counter* c1, Counter* c2,
                 Counter* c3) {
  std::ptrdiff_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const std::uint32_t b0 = rule(clamped_offset(values[k], lower, upper));
    const std::uint32_t b1 = rule(clamped_offset(values[k + 1], lower, upper));
    const std::uint32_t b2 = rule(clamped_offset(values[k + 2], lower, upper));
    const std::uint32_t b3 = rule(clamped_offset(values[k + 3], lower, upper));
    c0[b0] += 1;
    c1[b1] += 1;
    c2[b2] += 1;
    c3[b3] += 1;
  }
  for (; k < n; ++k) c0[rule(clamped_offset(values[k], lower, upper))] += 1;
}

template <class Rule>
void count_values(const double* values, std::ptrdiff_t n, int lower,
                  int upper, const Rule& rule, std::vector<double>& counts,
                  std::ptrdiff_t block) {
  const std::size_t bins = counts.size();
  if (bins > table_limit) {
    double* c = counts.data();
    count_range(values, n, lower, upper, rule, c, c, c, c);
    return;
  }
  std::vector<std::uint32_t> tables(4 * bins, 0u);
  std::uint32_t* c = tables.data();
  for (std::ptrdiff_t start = 0; start < n; start += block) {
    const std::ptrdiff_t length = std::min(n - start, block);
    count_range(values + start, length, lower, upper, rule, c, c + bins,
                c + 2 * bins, c + 3 * bins);
    for (std::size_t i = 0; i < bins; ++i) {
      const std::uint64_t total = std::uint64_t{c[i]} + c[bins + i] +
                                  c[2 * bins + i] + c[3 * bins + i];
      counts[i] += static_cast<double>(total);
    }
    std::fill(tables.begin(), tables.end(), 0u);
  }
}

}  // namespace binning_detail

// The number of values in each of bin_count bins. Requires lower <= upper,
// bin_width > 0 and floor((upper - lower) / bin_width) < bin_count, so that
// every offset has its bin. Only tests pass a block.
inline std::vector<double> bin_counts(
    const double* values, std::ptrdiff_t n, int bin_count, int lower,
    int upper, double bin_width,
    std::ptrdiff_t block = binning_detail::block_size) {
  std::vector<double> counts(static_cast<std::size_t>(bin_count), 0.0);
  const int span = static_cast<int>(static_cast<long long>(upper) - lower);
  with_bin_rule(span, bin_width, [&](const auto& rule) {
    binning_detail::count_values(values, n, lower, upper, rule, counts,
                                 block);
  });
  return counts;
}

// The same counts, with checkpoint(fraction done) between chunks of the
// values: counts of whole numbers add exactly, so chunks change nothing.
template <typename Checkpoint>
std::vector<double> bin_counts(const double* values, std::ptrdiff_t n,
                               int bin_count, int lower, int upper,
                               double bin_width, Checkpoint&& checkpoint) {
  std::vector<double> counts(static_cast<std::size_t>(bin_count), 0.0);
  const int span = static_cast<int>(static_cast<long long>(upper) - lower);
  with_bin_rule(span, bin_width, [&](const auto& rule) {
    in_chunks(n, std::ptrdiff_t{1} << 24, checkpoint,
              [&](std::ptrdiff_t first, std::ptrdiff_t last) {
                binning_detail::count_values(values + first, last - first,
                                             lower, upper, rule, counts,
                                             binning_detail::block_size);
              });
  });
  return counts;
}

#endif
