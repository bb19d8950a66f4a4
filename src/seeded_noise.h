// The reproducible noise source: Laplace draws from R's uniform generator,
// so that a release is reproduced exactly under set.seed(). The caller holds
// R's generator state (GetRNGstate/PutRNGstate) around every use.
#ifndef CDF_QUORVANTA_SEEDED_NOISE_H
#define CDF_QUORVANTA_SEEDED_NOISE_H

#include <CDF.Quorvanta/noise_source.h>

// One Laplace(location, scale) sample from R's uniform generator.
double noise(double location, double scale);
double sign(double x);

class seeded_noise : public noise_source {
 public:
  double count(double count, const noise_scale& scale) override;
  double segment_value(double total, double length, double draws,
                       const noise_scale& scale) override;
  double count_variance(const noise_scale& scale) const override;
  double segment_variance(double length, double draws,
                          const noise_scale& scale) const override;
  bool reference_variances() const override { return true; }
};

#endif
