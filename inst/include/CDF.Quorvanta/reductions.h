// The two reductions of the smoothing routine.
//
// Header-only so that tests can compile them on their own; the package
// sources include it through -I../inst/include.
#ifndef CDF_QUORVANTA_REDUCTIONS_H
#define CDF_QUORVANTA_REDUCTIONS_H

#include <cfloat>
#include <cstddef>
#include <vector>

// The first k elements that exist: k beyond the vector reads no further.
inline std::size_t reduction_count(const std::vector<double>& v, int k) {
  if (k <= 0) return 0;
  const std::size_t wanted = static_cast<std::size_t>(k);
  return wanted < v.size() ? wanted : v.size();
}

// Largest of 0 and v[0..k-1]. Only a strictly greater element replaces the
// running value, so NaN never does and -0 never replaces the starting +0.
inline double our_max(std::vector<double> v, int k) {
  const std::size_t count = reduction_count(v, k);
  double result = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (v[i] > result) result = v[i];
  }
  return result;
}

// Smallest of DBL_MAX and v[0..k-1], replacing only on strictly smaller:
// NaN and +Inf never replace the starting value.
inline double our_min(std::vector<double> v, int k) {
  const std::size_t count = reduction_count(v, k);
  double result = DBL_MAX;
  for (std::size_t i = 0; i < count; ++i) {
    if (v[i] < result) result = v[i];
  }
  return result;
}

#endif
