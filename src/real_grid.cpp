// Entry points of the real-valued grid of dp_cdf(): its bin count, its
// edges and the histogram of the data on it. They draw nothing, so they
// open no random-number scope: R's generator state stays untouched, even
// where no seed exists yet.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <CDF.Quorvanta/real_binning.h>

#include "convert.h"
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
    edges[i] = grid_edge(grid.lower, grid.bin_width, i);
  }
  rcpp_result_gen = edges;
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
