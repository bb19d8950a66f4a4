// The smoothing formula written out literally, with the library's own
// reductions: the slow reference for inputs too long for the R model; and
// the library's search run with chosen guesses. Plain R API rather than
// Rcpp, so that it compiles in a second or two.
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <CDF.Quorvanta/reductions.h>
#include <CDF.Quorvanta/smooth_search.h>

extern "C" SEXP reference_smooth(SEXP x) {
  const int n = Rf_length(x);
  const double* y = REAL(x);
  std::vector<double> sums(static_cast<std::size_t>(n) + 1);
  sums[0] = 0.0;
  for (int i = 0; i < n; ++i) sums[i + 1] = sums[i] + y[i];
  // One row of averages at a time: the same values as the full matrix.
  std::vector<double> maxima(n);
  std::vector<double> row(n);
  for (int r = 0; r < n; ++r) {
    for (int i = 0; i <= r; ++i) {
      row[i] = (sums[r + 1] - sums[i]) / static_cast<double>(r + 1 - i);
    }
    maxima[r] = our_max(row, r + 1);
  }
  std::vector<double> fit(n);
  for (int k = 0; k < n; ++k) {
    std::vector<double> tail(maxima.begin() + k, maxima.end());
    fit[k] = our_min(tail, n - k);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (int k = 0; k < n; ++k) REAL(out)[k] = fit[k];
  UNPROTECT(1);
  return out;
}

extern "C" SEXP reduce_max(SEXP v, SEXP k) {
  std::vector<double> values(REAL(v), REAL(v) + Rf_length(v));
  return Rf_ScalarReal(our_max(values, Rf_asInteger(k)));
}

extern "C" SEXP reduce_min(SEXP v, SEXP k) {
  std::vector<double> values(REAL(v), REAL(v) + Rf_length(v));
  return Rf_ScalarReal(our_min(values, Rf_asInteger(k)));
}

// The library's search over a finite input with the given first guesses
// (0-based starts), to exercise its bounds without the hull's help.
extern "C" SEXP guided_smooth(SEXP x, SEXP guess) {
  const int n = Rf_length(x);
  const double* y = REAL(x);
  std::vector<double> sums(static_cast<std::size_t>(n) + 1);
  sums[0] = 0.0;
  for (int i = 0; i < n; ++i) sums[i + 1] = sums[i] + y[i];
  for (int i = 0; i <= n; ++i) {
    if (!std::isfinite(sums[i])) Rf_error("the prefix sums must be finite");
  }
  std::vector<int> starts(INTEGER(guess), INTEGER(guess) + Rf_length(guess));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  std::fill(REAL(out), REAL(out) + n, 0.0);
  smooth_search::smooth_finite(sums.data(), n, starts, REAL(out));
  UNPROTECT(1);
  return out;
}
