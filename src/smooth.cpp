// Isotonic smoothing: prefix sums, the ends whose sums are not finite, and
// the search of CDF.Quorvanta/smooth_search.h for the rest.
#include "smooth.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "exact_arithmetic.h"

#include <CDF.Quorvanta/smooth_search.h>

#include "convert.h"
#include "interrupt.h"
#include "storage.h"

void check_smooth_length(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
      if (Rf_xlength(x) > INT_MAX) {
        throw std::length_error(
            "Smooth: x has more than 2147483647 elements");
      }
      require_memory(smooth_bytes(static_cast<double>(Rf_xlength(x))),
                     "Smooth on " +
                         std::to_string(static_cast<long long>(Rf_xlength(x))) +
                         " values");
      break;
    default:
      break;
  }
}

Rcpp::NumericVector Smooth(Rcpp::NumericVector x) { return Smooth(x, false); }

Rcpp::NumericVector Smooth(Rcpp::NumericVector x, bool progress) {
  r_checkpoint check(progress);
  if (x.size() > INT_MAX) {
    throw std::length_error("Smooth: x has more than 2147483647 elements");
  }
  const int n = static_cast<int>(x.size());
  const double* y = x.begin();
  std::vector<double> sums(static_cast<std::size_t>(n) + 1);
  sums[0] = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + y[i];

  Rcpp::NumericVector out = new_numeric(n);
  double* fit = out.begin();
  // Once a prefix sum is not finite it stays so: +Inf can only become
  // NaN, and -Inf and NaN never change.
  int finite = n;
  while (finite > 0 && !std::isfinite(sums[finite])) --finite;
  if (finite < n) {
    // Ends whose sum is NaN or -Inf have only NaN or -Inf means: their
    // maximum is 0, and so is every fit value, the last end's included.
    if (!(sums[n] > 0.0)) return out;
    // The sum is +Inf, and the start 0 gives an +Inf mean, which never
    // replaces the minimum's starting DBL_MAX.
    for (std::ptrdiff_t end = finite; end < n; ++end) fit[end] = DBL_MAX;
  }
  smooth_search::smooth_finite(
      sums.data(), finite, smooth_search::tangent_starts(sums.data(), finite),
      fit, [&check](double fraction) { check.reached(fraction); });
  return out;
}
