// Exact discrete Laplace noise for integer counts.
//
// P(Z = z) = tanh(1 / (2t)) exp(-|z| / t) on the integers, for a rational
// scale t = p / 2^k. The sampler uses integer arithmetic only, so every
// output is exactly an integer and its distribution is exactly the one
// above: no floating-point rounding can make an output more likely under
// one count than under its neighbour. It follows Canonne, Kamath and
// Steinke (2020), Algorithms 1 and 2.
//
// The sampler is templated on its bit source, which needs one member:
//   std::uint64_t next_bits(int k);  // k uniform bits, 0 <= k <= 64
// A source that cannot deliver throws; the exception passes through and no
// draw is returned.
//
// Header-only, without Rcpp, so that tests compile it on their own.
#ifndef CDF_QUORVANTA_DISCRETE_LAPLACE_H
#define CDF_QUORVANTA_DISCRETE_LAPLACE_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if !defined(__SIZEOF_INT128__)
#error "the discrete Laplace sampler needs a compiler with 128-bit integers"
#endif

namespace cdf_noise {

// __extension__: 128-bit integers are a compiler extension, which
// -pedantic would otherwise warn about.
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The largest numerator of a scale: X = U + p V then stays below 2^127
// for every V a 64-bit count can hold, so +-floor(X / q) fits an i128.
const std::uint64_t max_numerator = std::uint64_t(1) << 62;
// The largest exponent of the denominator q = 2^k.
const int max_denominator_log2 = 62;
// Numerators of a scale A / (B epsilon): B * M * p stays below 2^127.
const std::uint64_t max_scale_a = std::uint64_t(1) << 62;
const std::uint64_t max_scale_b = std::uint64_t(1) << 12;

inline int bit_length(u128 x) {
  int n = 0;
  const std::uint64_t high = static_cast<std::uint64_t>(x >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(x);
  if (high != 0) {
    n = 64;
    low = high;
  }
  while (low != 0) {
    low >>= 1;
    ++n;
  }
  return n;
}

// Bit length of a 64-bit value, the width of a uniform draw below m.
inline int bit_length64(std::uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
  return x == 0 ? 0 : 64 - __builtin_clzll(x);
#else
  return bit_length(x);
#endif
}

// A uniform integer in [0, m), m >= 1: bit_length(m - 1) bits, drawn again
// while the value is m or more. Reducing modulo m would favour the small
// values.
template <class Bits>
std::uint64_t uniform_below(Bits& bits, std::uint64_t m) {
  if (m == 0) throw std::invalid_argument("uniform_below needs m >= 1");
  const int width = bit_length64(m - 1);
  for (;;) {
    const std::uint64_t x = bits.next_bits(width);
    if (x < m) return x;
  }
}

// Bernoulli(u / m) for 0 <= u <= m, m >= 1. The certain outcomes take no
// bits.
template <class Bits>
bool bernoulli_ratio(Bits& bits, std::uint64_t u, std::uint64_t m) {
  if (u == 0) return false;
  if (u >= m) return true;
  return uniform_below(bits, m) < u;
}

// Bernoulli(exp(-u / p)) for 0 <= u <= p, p >= 1: for k = 1, 2, ... draw
// Bernoulli(u / (p k)) and, at the first failure, answer whether k is odd.
// Where p k has no 64-bit value the one draw becomes two independent
// ones, Bernoulli(u / p) and Bernoulli(1 / k), whose conjunction has the
// same probability.
template <class Bits>
bool bernoulli_exp(Bits& bits, std::uint64_t u, std::uint64_t p) {
  if (p == 0 || u > p) {
    throw std::invalid_argument("bernoulli_exp needs 0 <= u <= p, p >= 1");
  }
  // The largest k with p k in 64 bits, divided out once.
  const std::uint64_t k_fits = u64_max / p;
  for (std::uint64_t k = 1;; ++k) {
    bool success;
    if (k <= k_fits) {
      success = bernoulli_ratio(bits, u, p * k);
    } else {
      success = bernoulli_ratio(bits, u, p) && bernoulli_ratio(bits, 1, k);
    }
    if (!success) return (k & 1) != 0;
    // Success has probability at most 1 / k: unreachable, but k must not
    // wrap to 0.
    if (k == u64_max) throw std::overflow_error("bernoulli_exp ran out of k");
  }
}

// V with P(V = v) = (1 - e^-1) e^-v: the successes of Bernoulli(e^-1)
// before the first failure.
template <class Bits>
std::uint64_t geometric(Bits& bits) {
  std::uint64_t v = 0;
  while (bernoulli_exp(bits, 1, 1)) {
    if (v == u64_max) throw std::overflow_error("geometric ran out of v");
    ++v;
  }
  return v;
}

// One draw of the discrete Laplace of scale t = p / 2^k, 1 <= p <= 2^62,
// 0 <= k <= 62. U + p V is uniform on the integers with the geometric
// weights exp(-X / p); X / q floors them to the scale t, and the sign
// bit mirrors them, with -0 rejected so that 0 is not counted twice.
template <class Bits>
i128 discrete_laplace(Bits& bits, std::uint64_t p, int k) {
  if (p == 0 || p > max_numerator || k < 0 || k > max_denominator_log2) {
    throw std::invalid_argument(
        "discrete_laplace needs 1 <= p <= 2^62 and 0 <= k <= 62");
  }
  for (;;) {
    const std::uint64_t u = uniform_below(bits, p);
    if (!bernoulli_exp(bits, u, p)) continue;
    const std::uint64_t v = geometric(bits);
    const u128 x = static_cast<u128>(u) + static_cast<u128>(p) * v;
    const u128 y = x >> k;
    const bool negative = bits.next_bits(1) != 0;
    if (negative && y == 0) continue;
    return negative ? -static_cast<i128>(y) : static_cast<i128>(y);
  }
}

// Bits from a source of 64-bit words, most significant bit first; the
// words are taken whole, one at a time, and the unused bits are wiped
// when the stream ends.
template <class Words>
class word_bits {
 public:
  explicit word_bits(Words& words) : words_(words) {}
  ~word_bits() {
    volatile std::uint64_t* cache = &cache_;
    *cache = 0;
  }
  word_bits(const word_bits&) = delete;
  word_bits& operator=(const word_bits&) = delete;

  std::uint64_t next_bits(int k) {
    if (k <= 0) return 0;
    if (k > 64) throw std::invalid_argument("next_bits takes at most 64 bits");
    if (k <= left_) {
      const std::uint64_t out = cache_ >> (64 - k);
      cache_ = k == 64 ? 0 : cache_ << k;
      left_ -= k;
      return out;
    }
    // The bits left over are the high part, the new word's top the rest.
    const int need = k - left_;
    const std::uint64_t high = left_ == 0 ? 0 : cache_ >> (64 - left_);
    const std::uint64_t word = words_.next_u64();
    const std::uint64_t low = word >> (64 - need);
    cache_ = need == 64 ? 0 : word << need;
    left_ = 64 - need;
    return need == 64 ? low : (high << need) | low;
  }

 private:
  Words& words_;
  std::uint64_t cache_ = 0;
  int left_ = 0;
};

// Sign of a * 2^ea - b * 2^eb, exactly.
inline int compare_scaled(u128 a, int ea, u128 b, int eb) {
  if (a == 0 || b == 0) return (a != 0) - (b != 0);
  const int top_a = bit_length(a) + ea;
  const int top_b = bit_length(b) + eb;
  if (top_a != top_b) return top_a > top_b ? 1 : -1;
  // Equal top bits: the shift brings the smaller exponent's bit length up
  // to the other's, so it stays within 128 bits.
  if (ea > eb) a <<= (ea - eb);
  if (eb > ea) b <<= (eb - ea);
  return a > b ? 1 : (a < b ? -1 : 0);
}

// epsilon = mantissa * 2^exponent with a whole mantissa below 2^53.
struct exact_double {
  std::uint64_t mantissa;
  int exponent;
};

inline exact_double exact_value(double x) {
  int e = 0;
  const double f = std::frexp(x, &e);
  return exact_double{static_cast<std::uint64_t>(std::ldexp(f, 53)), e - 53};
}

// A noise scale t = p / 2^k chosen for the target A / (B epsilon), and the
// epsilon that the scale spends.
struct discrete_scale {
  std::uint64_t p;
  int k;
  // A / (B t), rounded up to a double: the loss of a part of the release
  // is reported from above, never understated. It stays at most epsilon,
  // since epsilon is a double at or above the exact value, and the
  // smallest double at or above that value cannot exceed it.
  double spent;
};

// t >= A / (B epsilon) exactly: p B M 2^E >= A 2^k for epsilon = M 2^E.
inline bool scale_covers(std::uint64_t p, int k, std::uint64_t a,
                         std::uint64_t b, const exact_double& eps) {
  const u128 left = static_cast<u128>(p) * b * eps.mantissa;
  return compare_scaled(left, eps.exponent, a, k) >= 0;
}

// x >= A / (B t) = A 2^k / (B p) exactly.
inline bool at_least_spent(double x, std::uint64_t a, std::uint64_t b,
                           std::uint64_t p, int k) {
  const exact_double v = exact_value(x);
  const u128 left = static_cast<u128>(v.mantissa) * b * p;
  return compare_scaled(left, v.exponent, a, k) >= 0;
}

// The smallest scale p / 2^k at or above A / (B epsilon), with p of about
// 40 bits when k can make it so: the scale then exceeds its target by less
// than one part in 2^39. Needs 1 <= A <= 2^62, 1 <= B <= 2^12 and a finite
// epsilon above 0; targets above 2^62 are refused, and targets below
// 2^-62 get the scale 2^-62.
inline discrete_scale round_scale_up(std::uint64_t a, std::uint64_t b,
                                     double epsilon) {
  if (a == 0 || a > max_scale_a || b == 0 || b > max_scale_b) {
    throw std::invalid_argument(
        "a noise scale A / (B epsilon) needs 1 <= A <= 2^62, 1 <= B <= 2^12");
  }
  if (!(std::isfinite(epsilon) && epsilon > 0.0)) {
    throw std::invalid_argument("epsilon must be finite and positive");
  }
  const exact_double eps = exact_value(epsilon);
  const u128 bm = static_cast<u128>(b) * eps.mantissa;  // below 2^65
  // Target A / (B M 2^E) above 2^62: no numerator would do.
  if (compare_scaled(a, 0, bm, eps.exponent + 62) > 0) {
    throw std::invalid_argument(
        "epsilon is too small: a noise scale would exceed 2^62");
  }
  // The target's binary order, to within one.
  const int order = bit_length(a) - bit_length(bm) - eps.exponent;
  int k = 40 - order;
  if (k < 0) k = 0;
  if (k > max_denominator_log2) k = max_denominator_log2;

  // p = ceil(A 2^(k - E) / (B M)), in integers.
  std::uint64_t p;
  const int shift = k - eps.exponent;
  if (compare_scaled(a, k, bm, eps.exponent) <= 0) {
    p = 1;
  } else if (shift >= 0) {
    // A 2^shift = target 2^k B M <= 2^62 2^65.
    const u128 num = static_cast<u128>(a) << shift;
    p = static_cast<std::uint64_t>(num / bm + (num % bm != 0));
  } else {
    // B M 2^-shift = A / (target 2^k) < A.
    const u128 den = bm << (-shift);
    p = static_cast<std::uint64_t>(a / den + (a % den != 0));
  }
  // The walk that pins p down; with the exact quotient above it does not
  // move, and a target at or below 2^-62 keeps p = 1.
  while (!scale_covers(p, k, a, b, eps)) ++p;
  while (p > 1 && scale_covers(p - 1, k, a, b, eps)) --p;
  if (p > max_numerator) {
    throw std::invalid_argument(
        "epsilon is too small: a noise scale would exceed 2^62");
  }

  // A 2^k / (B p), from a close double to the smallest one at or above it.
  double spent = std::ldexp(static_cast<double>(a) /
                                (static_cast<double>(b) * static_cast<double>(p)),
                            k);
  while (!at_least_spent(spent, a, b, p, k)) {
    spent = std::nextafter(spent, std::numeric_limits<double>::infinity());
  }
  for (;;) {
    const double below = std::nextafter(spent, 0.0);
    if (!at_least_spent(below, a, b, p, k)) break;
    spent = below;
  }
  return discrete_scale{p, k, spent};
}

// The variance of the discrete Laplace of scale t = p / 2^k:
// 2 e^(-1/t) / (1 - e^(-1/t))^2, which is 1 / (2 sinh^2(1 / (2t))). The
// expm1 form has no cancellation as t grows, where it tends to 2 t^2, and
// no overflow as t shrinks.
inline double discrete_laplace_variance(std::uint64_t p, int k) {
  const double inverse = std::ldexp(1.0 / static_cast<double>(p), k);
  const double gap = std::expm1(-inverse);
  return 2.0 * std::exp(-inverse) / (gap * gap);
}

}  // namespace cdf_noise

#endif
