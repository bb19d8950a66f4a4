// The only file that reaches R's generator.
#include "seeded_noise.h"

#include <cmath>

#include <R_ext/Random.h>

#include "exact_arithmetic.h"

double sign(double x) { return x < 0.0 ? -1.0 : 1.0; }

double noise(double location, double scale) {
  // The inverse transform needs U strictly inside (0, 1); user-supplied
  // generators can return the end points.
  double U;
  do {
    U = unif_rand();
  } while (U <= 0.0 || U >= 1.0);
  const double u = U - 0.5;
  const double s = sign(u);
  const double t = 1 - (std::fabs(u) + std::fabs(u));
  return location - ((scale * s) * std::log(t));
}

double seeded_noise::count(double count, const noise_scale& scale) {
  return count + noise(0.0, scale.seeded);
}

// The draws first, summed in order, then their mean and the true mean: with
// one draw the sum is the draw itself (noise never returns -0), so "S2"'s
// mean + draw comes out to the same bits.
double seeded_noise::segment_value(double total, double length, double draws,
                                   const noise_scale& scale) {
  double sum = 0;
  for (int t = 0; t < draws; ++t) sum += noise(0, scale.seeded);
  return sum / draws + total / length;
}

double seeded_noise::count_variance(const noise_scale& scale) const {
  return 2.0 * scale.seeded * scale.seeded;
}

double seeded_noise::segment_variance(double /* length */, double draws,
                                      const noise_scale& scale) const {
  return 2.0 * scale.seeded * scale.seeded / draws;
}
