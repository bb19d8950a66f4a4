// Exposes the real-valued binning to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <CDF.Quorvanta/real_binning.h>

// The histogram, flushed from its int tables every `block` values.
// [[Rcpp::export]]
Rcpp::NumericVector real_counts_in_blocks(Rcpp::NumericVector values,
                                          double lower, double bin_width,
                                          double bin_count, double na_value,
                                          double block) {
  const real_grid grid = make_real_grid(lower, bin_width, bin_count);
  const std::vector<double> counts =
      real_bin_counts(values.begin(), values.size(), grid, na_value,
                      static_cast<std::ptrdiff_t>(block));
  return Rcpp::NumericVector(counts.begin(), counts.end());
}

// The neighbouring doubles of each value: below, then above.
// [[Rcpp::export]]
Rcpp::NumericVector ulp_neighbours(Rcpp::NumericVector x) {
  Rcpp::NumericVector out(2 * x.size());
  for (R_xlen_t i = 0; i < x.size(); ++i) {
    out[2 * i] = std::nextafter(x[i], -INFINITY);
    out[2 * i + 1] = std::nextafter(x[i], INFINITY);
  }
  return out;
}

// The rule the histogram picks for a grid, so that tests know which path
// their values went through.
inline const char* rule_name(const real_bin_integer<false>&) {
  return "integer";
}
inline const char* rule_name(const real_bin_integer<true>&) {
  return "integer below zero";
}
inline const char* rule_name(const real_bin_table&) { return "table"; }
inline const char* rule_name(const real_bin_formula&) { return "formula"; }
inline const char* rule_name(const real_bin_breaks&) { return "breaks"; }

// [[Rcpp::export]]
std::string real_bin_rule(double lower, double bin_width, double bin_count) {
  const real_grid grid = make_real_grid(lower, bin_width, bin_count);
  std::string name;
  with_real_bin_rule(grid, [&](const auto& rule) { name = rule_name(rule); });
  return name;
}

// The same on a grid of breaks.
// [[Rcpp::export]]
Rcpp::NumericVector breaks_counts_in_blocks(Rcpp::NumericVector values,
                                            Rcpp::NumericVector breaks,
                                            double na_value, double block) {
  const real_grid grid = make_breaks_grid(breaks.begin(), breaks.size());
  const std::vector<double> counts =
      real_bin_counts(values.begin(), values.size(), grid, na_value,
                      static_cast<std::ptrdiff_t>(block));
  return Rcpp::NumericVector(counts.begin(), counts.end());
}

// The doubles nearest decimal numerals, as the C library reads them
// (correctly rounded): a model of the decimal edges that divides nothing.
// [[Rcpp::export]]
Rcpp::NumericVector read_decimals(Rcpp::CharacterVector text) {
  Rcpp::NumericVector out(text.size());
  for (R_xlen_t i = 0; i < text.size(); ++i) {
    out[i] = std::strtod(text[i], nullptr);
  }
  return out;
}

// [[Rcpp::export]]
std::string real_bin_rule_of_breaks(Rcpp::NumericVector breaks) {
  const real_grid grid = make_breaks_grid(breaks.begin(), breaks.size());
  std::string name;
  with_real_bin_rule(grid, [&](const auto& rule) { name = rule_name(rule); });
  return name;
}
