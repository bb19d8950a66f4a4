// The secure noise source: exact discrete Laplace noise on the integer
// totals, drawn from the system's generator, never from R's.
//
// Each draw's scale is the exact rational A / (B epsilon) of its
// noise_scale rounded up (discrete_laplace.h), from the user's double
// epsilon. A count gets c + Z and a segment (T + Z_1 + ... + Z_K) / L, the
// sums taken exactly in integers and converted to double once. A scale
// with A = 0 guards nothing (a tree of height 0) and adds nothing.
#ifndef CDF_QUORVANTA_SECURE_NOISE_H
#define CDF_QUORVANTA_SECURE_NOISE_H

#include <cstdint>

#include <CDF.Quorvanta/discrete_laplace.h>
#include <CDF.Quorvanta/noise_source.h>

#include "entropy.h"

class secure_noise : public noise_source {
 public:
  // epsilon: the whole budget of the release, as the user gave it.
  explicit secure_noise(double epsilon);

  double count(double count, const noise_scale& scale) override;
  double segment_value(double total, double length, double draws,
                       const noise_scale& scale) override;
  double count_variance(const noise_scale& scale) const override;
  double segment_variance(double length, double draws,
                          const noise_scale& scale) const override;

  // The largest A / (B t) over the draws made so far, 0 before any: every
  // scale drawn is at least its target for this budget, so the release is
  // the one for this epsilon with its scales rounded up, and spends it.
  // Never above epsilon; within a part in 2^39 of it while the targets
  // stay above 2^-23, far below it once they reach the finest scale,
  // 2^-62, which huge epsilons round up to.
  double spent() const { return spent_; }

 private:
  const cdf_noise::discrete_scale& rounded(const noise_scale& scale) const;
  cdf_noise::i128 draw(const noise_scale& scale);

  double epsilon_;
  double spent_ = 0.0;
  cdf_quorvanta::system_words words_;
  cdf_noise::word_bits<cdf_quorvanta::system_words> bits_;
  // The last scale rounded: a method draws runs of the same scale.
  mutable std::uint64_t cached_a_ = 0;
  mutable std::uint64_t cached_b_ = 0;
  mutable cdf_noise::discrete_scale cached_ = {0, 0, 0.0};
};

// The largest target A / (B epsilon) of any draw that `method` can make on
// this grid, whatever the data; 0 for an unknown method, which draws
// nothing. At the reference scales segment lengths are bounded by the grid:
// "S2" by bin_count, "SUB" by branching^(h - 1) with at least one draw. At
// the product's, "S2" draws at 40 / eps and 40 / (19 eps), "SUB" at
// 40 / eps and at most 40 h / (19 eps).
double secure_largest_scale(const char* method, double epsilon,
                            int bin_count, int branching,
                            bool reference_scales = true);

// Refuses, before any draw, a budget whose largest scale exceeds 2^61.
void check_secure_scales(const char* method, double epsilon, int bin_count,
                         int branching, bool reference_scales = true);
void check_secure_scale(double largest);

#endif
