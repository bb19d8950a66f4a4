// Exposes the histogram's pieces to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <cmath>
#include <string>

#include <CDF.Quorvanta/binning.h>

namespace {

std::string name_of(const integer_bins&) { return "integer"; }
std::string name_of(const table_bins&) { return "table"; }
std::string name_of(const division_bins&) { return "division"; }

}  // namespace

// The rule the grid selects and the bin it gives each offset.
// [[Rcpp::export]]
Rcpp::List offset_bins(int span, double bin_width,
                       Rcpp::IntegerVector offsets) {
  Rcpp::NumericVector bins(offsets.size());
  std::string rule_name;
  with_bin_rule(span, bin_width, [&](const auto& rule) {
    rule_name = name_of(rule);
    for (R_xlen_t i = 0; i < offsets.size(); ++i) {
      bins[i] = rule(static_cast<std::uint32_t>(offsets[i]));
    }
  });
  return Rcpp::List::create(Rcpp::Named("rule") = rule_name,
                            Rcpp::Named("bins") = bins);
}

// Every offset in first..last whose bin differs from floor(o / bin_width)
// in double: how many, and the first (-1 if none).
// [[Rcpp::export]]
Rcpp::NumericVector offset_mismatches(int span, double bin_width, int first,
                                      int last) {
  double count = 0;
  double first_mismatch = -1;
  with_bin_rule(span, bin_width, [&](const auto& rule) {
    for (long long o = first; o <= last; ++o) {
      const double want = std::floor(static_cast<double>(o) / bin_width);
      if (static_cast<double>(rule(static_cast<std::uint32_t>(o))) != want) {
        if (count == 0) first_mismatch = static_cast<double>(o);
        count += 1;
      }
    }
  });
  return Rcpp::NumericVector::create(count, first_mismatch);
}

// The lowest int comes back as -2^31, not as NA.
// [[Rcpp::export]]
Rcpp::NumericVector truncated(Rcpp::NumericVector x) {
  Rcpp::NumericVector out(x.size());
  for (R_xlen_t i = 0; i < x.size(); ++i) out[i] = truncate_value(x[i]);
  return out;
}

// Bounds as doubles: R has no int for the lowest one.
// [[Rcpp::export]]
Rcpp::NumericVector histogram_of(Rcpp::NumericVector data, int bin_count,
                                 double lower, double upper, double bin_width,
                                 double block) {
  const std::vector<double> counts = bin_counts(
      data.begin(), data.size(), bin_count, static_cast<int>(lower),
      static_cast<int>(upper), bin_width, static_cast<std::ptrdiff_t>(block));
  return Rcpp::NumericVector(counts.begin(), counts.end());
}
