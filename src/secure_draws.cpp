// Draws of the secure sampler straight from the system's generator, for
// the tests of its distribution and for the benchmarks. No release goes
// through here. R's generator is never entered: there is no RNGScope.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <CDF.Quorvanta/discrete_laplace.h>

#include "convert.h"
#include "entropy.h"

namespace {

// A whole number from 1 to 2^53, as the scale's A and B are given.
std::uint64_t scale_term(SEXP x, const char* name) {
  const double value = scalar_double(x);
  if (!(value >= 1.0 && value <= 9007199254740992.0 &&
        std::floor(value) == value)) {
    throw std::invalid_argument(std::string(name) +
                                " must be a whole number from 1 to 2^53");
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// count draws of the discrete Laplace of scale A / (B epsilon) rounded up,
// with the scale (p, k: t = p / 2^k, p as the nearest double), the epsilon
// it spends and its variance.
RcppExport SEXP CDF_Quorvanta_SecureDraws(SEXP a_arg, SEXP b_arg,
                                          SEXP epsilon_arg, SEXP count_arg) {
  BEGIN_RCPP
  const std::uint64_t a = scale_term(a_arg, "A");
  const std::uint64_t b = scale_term(b_arg, "B");
  const double epsilon = scalar_double(epsilon_arg);
  const int count = scalar_int(count_arg);
  if (count == NA_INTEGER || count < 0) {
    throw std::invalid_argument("count must be a whole number from 0");
  }
  const cdf_noise::discrete_scale scale =
      cdf_noise::round_scale_up(a, b, epsilon);
  Rcpp::NumericVector draws = new_numeric(count);
  {
    cdf_quorvanta::system_words words;
    cdf_noise::word_bits<cdf_quorvanta::system_words> bits(words);
    for (int i = 0; i < count; ++i) {
      draws[i] = static_cast<double>(
          cdf_noise::discrete_laplace(bits, scale.p, scale.k));
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("draws") = draws,
      Rcpp::Named("p") = static_cast<double>(scale.p),
      Rcpp::Named("k") = scale.k,
      Rcpp::Named("spent") = scale.spent,
      Rcpp::Named("variance") =
          cdf_noise::discrete_laplace_variance(scale.p, scale.k));
  END_RCPP
}
