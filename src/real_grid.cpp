// Entry points of the real-valued grid of dp_cdf(): its bin count, its
// edges, the histogram of the data on it or on given breaks, the numbers
// of integer64 data and the largest grid a method can take. They draw
// nothing, so they open no random-number scope: R's generator state stays
// untouched, even where no seed exists yet.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <CDF.Quorvanta/real_binning.h>

#include "convert.h"
#include "methods.h"
#include "release_limits.h"
#include "storage.h"

static_assert(real_grid_max_bins == release_limits::max_bin_count,
              "the real grid and the release share their largest bin count");

namespace {

// Bounds and width of a grid that grid_bin_count() can walk.
void check_bounds(double lower, double upper, double bin_width) {
  if (!(std::isfinite(lower) && std::isfinite(upper) && lower <= upper)) {
    throw std::invalid_argument("lower and upper must be finite, lower <= upper");
  }
  if (!(std::isfinite(bin_width) && bin_width > 0.0)) {
    throw std::invalid_argument("bin_width must be finite and positive");
  }
}

}  // namespace

RcppExport SEXP CDF_Quorvanta_GridBinCount(SEXP lower, SEXP upper,
                                           SEXP bin_width) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const double low = scalar_double(lower);
  const double high = scalar_double(upper);
  const double width = scalar_double(bin_width);
  check_bounds(low, high, width);
  // The count, then the first edge that repeats the next (-1 if none) on
  // grids within the limit.
  Rcpp::NumericVector count = new_numeric(2);
  count[0] = grid_bin_count(low, high, width);
  count[1] = count[0] <= real_grid_max_bins
                 ? first_repeated_edge(low, width, count[0])
                 : -1.0;
  rcpp_result_gen = count;
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_GridEdges(SEXP lower, SEXP bin_width,
                                        SEXP bin_count) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const real_grid grid = make_real_grid(
      scalar_double(lower), scalar_double(bin_width), scalar_double(bin_count));
  require_memory(8.0 * grid.bin_count, "the edges of a grid");
  Rcpp::NumericVector edges = new_numeric(grid.bin_count);
  for (int i = 0; i < grid.bin_count; ++i) {
    edges[i] = grid.edges(i);
  }
  rcpp_result_gen = edges;
  return rcpp_result_gen;
  END_RCPP
}

// Edges at any whole indices |i| <= 2^53, not only those of a grid: the
// SQL compares values with edges around a guess.
RcppExport SEXP CDF_Quorvanta_GridEdgeAt(SEXP lower, SEXP bin_width,
                                         SEXP index) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const double low = scalar_double(lower);
  const double width = scalar_double(bin_width);
  check_bounds(low, low, width);
  const Rcpp::NumericVector at = numeric_vector(index);
  for (R_xlen_t k = 0; k < at.size(); ++k) {
    if (!(std::fabs(at[k]) <= 9007199254740992.0 &&
          at[k] == std::floor(at[k]))) {
      throw std::invalid_argument("index must be whole numbers up to 2^53");
    }
  }
  const grid_edges edge(low, width);
  Rcpp::NumericVector edges = new_numeric(at.size());
  for (R_xlen_t k = 0; k < at.size(); ++k) edges[k] = edge(at[k]);
  rcpp_result_gen = edges;
  return rcpp_result_gen;
  END_RCPP
}

// L, W and 10^k of a decimal grid, whose edge i is (L + i W) / 10^k; no
// values for any other.
RcppExport SEXP CDF_Quorvanta_GridDecimal(SEXP lower, SEXP bin_width) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const double low = scalar_double(lower);
  const double width = scalar_double(bin_width);
  check_bounds(low, low, width);
  const grid_edges edge(low, width);
  Rcpp::NumericVector form = new_numeric(edge.decimal() ? 3 : 0);
  if (edge.decimal()) {
    form[0] = edge.lower_scaled();
    form[1] = edge.width_scaled();
    form[2] = edge.scale();
  }
  rcpp_result_gen = form;
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_RealHistogram(SEXP data, SEXP lower,
                                            SEXP bin_width, SEXP bin_count,
                                            SEXP na_value) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const real_grid grid = make_real_grid(
      scalar_double(lower), scalar_double(bin_width), scalar_double(bin_count));
  const double missing = scalar_double(na_value);
  if (!std::isfinite(missing)) {
    throw std::invalid_argument("na_value must be finite");
  }
  // The counts, their int tables and the result.
  require_memory(8.0 * grid.bin_count * 2.0 + 16.0 * grid.bin_count,
                 "a histogram");
  const Rcpp::NumericVector values = numeric_vector(data);
  const std::vector<double> counts =
      real_bin_counts(values.begin(), values.size(), grid, missing);
  Rcpp::NumericVector result = new_numeric(grid.bin_count);
  std::copy(counts.begin(), counts.end(), result.begin());
  rcpp_result_gen = result;
  return rcpp_result_gen;
  END_RCPP
}

// The histogram on the grid of the breaks, by the same counting as a
// uniform grid's.
RcppExport SEXP CDF_Quorvanta_BreaksHistogram(SEXP data, SEXP breaks,
                                              SEXP na_value) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const Rcpp::NumericVector edges = numeric_vector(breaks);
  const real_grid grid = make_breaks_grid(edges.begin(), edges.size());
  const double missing = scalar_double(na_value);
  if (!std::isfinite(missing)) {
    throw std::invalid_argument("na_value must be finite");
  }
  // The counts, their int tables, the bounds searched and the result.
  require_memory(8.0 * grid.bin_count * 3.0 + 16.0 * grid.bin_count,
                 "a histogram");
  const Rcpp::NumericVector values = numeric_vector(data);
  const std::vector<double> counts =
      real_bin_counts(values.begin(), values.size(), grid, missing);
  Rcpp::NumericVector result = new_numeric(grid.bin_count);
  std::copy(counts.begin(), counts.end(), result.begin());
  rcpp_result_gen = result;
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP CDF_Quorvanta_Integer64(SEXP x) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  require_memory(8.0 * static_cast<double>(Rf_xlength(x)),
                 "the numbers of integer64 values");
  rcpp_result_gen = integer64_numbers(x);
  return rcpp_result_gen;
  END_RCPP
}

// For a known method, the release alone or with an estimator as dp_cdf()
// makes it: the largest bin count on this machine, the largest without a
// memory bound, and the machine's bytes of memory.
RcppExport SEXP CDF_Quorvanta_LargestBinCount(SEXP method, SEXP branching,
                                              SEXP estimator) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const method_entry* entry = find_method(scalar_string(method));
  if (entry == nullptr) throw std::invalid_argument("method is unknown");
  const int fan_out = scalar_int(branching);
  const bool with_estimator = scalar_flag(estimator, "estimator");
  const double memory = physical_memory_bytes();
  Rcpp::NumericVector largest = new_numeric(3);
  largest[0] = largest_bin_count(entry->storage, fan_out, with_estimator,
                                 memory);
  largest[1] = largest_bin_count(entry->storage, fan_out, with_estimator,
                                 INFINITY);
  largest[2] = memory;
  rcpp_result_gen = largest;
  return rcpp_result_gen;
  END_RCPP
}
