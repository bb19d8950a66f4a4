#include "secure_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <CDF.Quorvanta/count_tree.h>

#include "exact_arithmetic.h"

namespace {

// Counts and segment totals are whole numbers below 2^53: a release's
// histogram is checked to sum below it.
cdf_noise::i128 whole(double x) {
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0) ||
      std::floor(x) != x) {
    throw std::logic_error("secure noise adds to whole counts only");
  }
  return static_cast<cdf_noise::i128>(static_cast<std::int64_t>(x));
}

}  // namespace

secure_noise::secure_noise(double epsilon)
    : epsilon_(epsilon), bits_(words_) {}

const cdf_noise::discrete_scale& secure_noise::rounded(
    const noise_scale& scale) const {
  if (scale.numerator != cached_a_ || scale.denominator != cached_b_) {
    cached_ = cdf_noise::round_scale_up(scale.numerator, scale.denominator,
                                        epsilon_);
    cached_a_ = scale.numerator;
    cached_b_ = scale.denominator;
  }
  return cached_;
}

cdf_noise::i128 secure_noise::draw(const noise_scale& scale) {
  const cdf_noise::discrete_scale& t = rounded(scale);
  spent_ = std::max(spent_, t.spent);
  return cdf_noise::discrete_laplace(bits_, t.p, t.k);
}

double secure_noise::count(double count, const noise_scale& scale) {
  const cdf_noise::i128 c = whole(count);
  if (scale.numerator == 0) return count;
  return static_cast<double>(c + draw(scale));
}

double secure_noise::segment_value(double total, double length, double draws,
                                   const noise_scale& scale) {
  cdf_noise::i128 sum = whole(total);
  if (scale.numerator != 0) {
    // K is a small whole number held as a double (at most 33).
    if (!(draws >= 1.0 && draws <= 64.0)) {
      throw std::logic_error("a segment takes 1 to 64 draws");
    }
    const int k = static_cast<int>(draws);
    for (int i = 0; i < k; ++i) sum += draw(scale);
  }
  return static_cast<double>(sum) / length;
}

double secure_noise::count_variance(const noise_scale& scale) const {
  if (scale.numerator == 0) return 0.0;
  const cdf_noise::discrete_scale& t = rounded(scale);
  return cdf_noise::discrete_laplace_variance(t.p, t.k);
}

double secure_noise::segment_variance(double length, double draws,
                                      const noise_scale& scale) const {
  return draws * count_variance(scale) / (length * length);
}

double secure_largest_scale(const char* method, double epsilon,
                            int bin_count, int branching,
                            bool reference_scales) {
  if (!reference_scales && std::strcmp(method, "S2") == 0) {
    // The choice's 40 / eps, above the totals' 40 / (19 eps).
    return 40 / epsilon;
  }
  if (!reference_scales && std::strcmp(method, "SUB") == 0) {
    // The choice's 40 / eps, or a value on a path of all h levels.
    const double h = tree_height(bin_count, branching);
    return std::max(40 / epsilon, (40 * h) / (19 * epsilon));
  }
  if (std::strcmp(method, "H") == 0) {
    const double h = tree_height(bin_count, branching);
    return (2 * h) / epsilon;
  }
  if (std::strcmp(method, "S2") == 0) {
    // The partition's 4 / epsilon, or one segment of every bin.
    return (2 * (static_cast<double>(bin_count) + 1)) / epsilon;
  }
  if (std::strcmp(method, "SUB") == 0) {
    // The partition's 8 / epsilon, or one draw on the longest candidate,
    // branching^(h - 1) leaves, which exceeds the inner nodes' 8 h / 3.
    const double h = tree_height(bin_count, branching);
    const double partition = 8 / epsilon;
    if (h < 1) return partition;
    const double longest = std::pow(branching, h - 1);
    const double leaves = (4 * h * (longest + 1)) / (3 * epsilon);
    return std::max(partition, leaves);
  }
  return 0.0;
}

void check_secure_scales(const char* method, double epsilon, int bin_count,
                         int branching, bool reference_scales) {
  check_secure_scale(secure_largest_scale(method, epsilon, bin_count,
                                          branching, reference_scales));
}

void check_secure_scale(double largest) {
  // 2^61: half the sampler's limit, so that the exact rounding never
  // refuses a scale this double test let through.
  if (largest > 2305843009213693952.0) {
    throw std::invalid_argument(
        "epsilon is too small for secure noise: a noise scale would exceed "
        "2^61");
  }
}
