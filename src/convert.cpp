#include "convert.h"

#include "release_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void fail(const char* message) {
  throw Rcpp::not_compatible(message);
}

void check_single(SEXP x) {
  if (Rf_xlength(x) != 1) fail("expecting a single value");
}

// R's own coercions, written out: R's versions may warn, and a warning
// turned into an error would jump over the C++ frames.
double real_from_int(int x) {
  return x == NA_INTEGER ? NA_REAL : static_cast<double>(x);
}

double real_from_complex(Rcomplex z) {
  return (ISNAN(z.r) || ISNAN(z.i)) ? NA_REAL : z.r;
}

// Casting NaN or an out-of-range double to int is undefined; R gives NA.
int int_from_real(double x) {
  if (ISNAN(x) || x >= 2147483648.0 || x <= -2147483648.0) return NA_INTEGER;
  return static_cast<int>(x);
}

int int_from_complex(Rcomplex z) {
  return ISNAN(z.i) ? NA_INTEGER : int_from_real(z.r);
}

double element_as_double(SEXP x, R_xlen_t i) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return REAL_ELT(x, i);
    case INTSXP:
      return real_from_int(INTEGER_ELT(x, i));
    case LGLSXP:
      return real_from_int(LOGICAL_ELT(x, i));
    case CPLXSXP:
      return real_from_complex(COMPLEX_ELT(x, i));
    case RAWSXP:
      return static_cast<double>(RAW_ELT(x, i));
    default:
      fail("not compatible with requested type");
  }
}

// Narrowing a double outside the float range is undefined: values that
// round beyond FLT_MAX become infinite, as IEEE rounding would make them.
float float_from_double(double x) {
  const double overflow = release_limits::epsilon_overflow;
  if (std::isnan(x)) return static_cast<float>(NAN);
  if (x >= overflow) return static_cast<float>(INFINITY);
  if (x <= -overflow) return -static_cast<float>(INFINITY);
  return static_cast<float>(x);
}

}  // namespace

double scalar_double(SEXP x) {
  check_single(x);
  return element_as_double(x, 0);
}

float scalar_float(SEXP x) { return float_from_double(scalar_double(x)); }

int scalar_int(SEXP x) {
  check_single(x);
  switch (TYPEOF(x)) {
    case INTSXP:
      return INTEGER_ELT(x, 0);
    case LGLSXP:
      return LOGICAL_ELT(x, 0);
    case REALSXP:
      return int_from_real(REAL_ELT(x, 0));
    case CPLXSXP:
      return int_from_complex(COMPLEX_ELT(x, 0));
    case RAWSXP:
      return static_cast<int>(RAW_ELT(x, 0));
    default:
      fail("not compatible with requested type");
  }
}

std::string scalar_string(SEXP x) {
  if (TYPEOF(x) != STRSXP) fail("expecting a string");
  check_single(x);
  // A deferred conversion (as.character(1)) allocates its string here.
  const SEXP element =
      Rcpp::unwindProtect([x] { return STRING_ELT(x, 0); });
  return std::string(CHAR(element));
}

Rcpp::NumericVector numeric_vector(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      // Plain doubles are used in place. An ALTREP vector would have to
      // expand (a compact 1:n) or duplicate (a shared wrapper) into R memory
      // on first access, and an R error there would jump over the C++
      // frames: it is copied below instead, under protection.
      if (!ALTREP(x)) return Rcpp::NumericVector(x);
      break;
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
      break;
    default:
      fail("not compatible with requested type");
  }
  const R_xlen_t n = Rf_xlength(x);
  Rcpp::NumericVector out = new_numeric(n);
  double* values = REAL(out);
  // The element accessors of ALTREP vectors may allocate and so raise R
  // errors too. The type is known, so nothing in here throws.
  Rcpp::unwindProtect([x, n, values] {
    if (TYPEOF(x) == REALSXP) {
      REAL_GET_REGION(x, 0, n, values);
    } else {
      for (R_xlen_t i = 0; i < n; ++i) values[i] = element_as_double(x, i);
    }
    return R_NilValue;
  });
  return out;
}

Rcpp::NumericVector integer64_numbers(SEXP x) {
  if (TYPEOF(x) != REALSXP) fail("an integer64 vector holds doubles");
  const R_xlen_t n = Rf_xlength(x);
  Rcpp::NumericVector out = new_numeric(n);
  double* values = REAL(out);
  // The bits as they are, read like any double vector (the class has no
  // ALTREP form, but a wrapper would still be read safely).
  Rcpp::unwindProtect([x, n, values] {
    REAL_GET_REGION(x, 0, n, values);
    return R_NilValue;
  });
  const std::int64_t na = std::numeric_limits<std::int64_t>::min();
  for (R_xlen_t i = 0; i < n; ++i) {
    std::int64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    // Rounded to nearest, as the conversion of an integer type rounds in
    // the default floating-point environment.
    values[i] = bits == na ? NA_REAL : static_cast<double>(bits);
  }
  return out;
}

Rcpp::NumericVector new_numeric(R_xlen_t length) {
  Rcpp::NumericVector out(
      Rcpp::unwindProtect([length] { return Rf_allocVector(REALSXP, length); }));
  std::fill(out.begin(), out.end(), 0.0);
  return out;
}

bool scalar_flag(SEXP x, const char* name) {
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 ||
      LOGICAL(x)[0] == NA_LOGICAL) {
    throw std::invalid_argument(std::string(name) + " must be TRUE or FALSE");
  }
  return LOGICAL(x)[0] != 0;
}
