#include "release.h"

#include <cmath>

double sign(double x) { return x < 0.0 ? -1.0 : 1.0; }

double noise(double location, double scale) {
  double U;
  {
    // Nested inside the entry point's scope, so this only counts a level.
    Rcpp::RNGScope scope;
    // The inverse transform needs U strictly inside (0, 1); user-supplied
    // generators can return the end points.
    do {
      U = unif_rand();
    } while (U <= 0.0 || U >= 1.0);
  }
  const double u = U - 0.5;
  const double s = sign(u);
  const double t = 1 - (std::fabs(u) + std::fabs(u));
  return location - ((scale * s) * std::log(t));
}
