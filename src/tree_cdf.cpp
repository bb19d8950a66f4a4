#include "release.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include <CDF.Quorvanta/binning.h>

#include "convert.h"
#include "storage.h"

namespace {

enum class method_kind { hierarchical, s2, sub, unknown };

method_kind method_of(const std::string& name) {
  if (name == "H") return method_kind::hierarchical;
  if (name == "S2") return method_kind::s2;
  if (name == "SUB") return method_kind::sub;
  return method_kind::unknown;
}

bool uses_tree(method_kind method) {
  return method == method_kind::hierarchical || method == method_kind::sub;
}

[[noreturn]] void reject(const std::string& message) {
  throw std::invalid_argument(message);
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

// Every rule reads the parameters only: an error that fired for some data
// values and not others would leak them. The rules keep every bin index,
// tree index and size inside its int range.
void check_arguments(method_kind method, float epsilon, int bin_count,
                     int branching, int lower, int upper, double bin_width) {
  // A negative size cannot be allocated, whatever the method.
  if (bin_count < 0) throw std::bad_alloc();
  if (bin_count > INT_MAX / 2) {
    reject("bin_count must be at most 1073741823: the result holds "
           "2 x bin_count values");
  }
  // An unknown method bins nothing and draws nothing.
  if (method == method_kind::unknown) {
    check_release_storage(release_storage::zeros, bin_count, branching);
    return;
  }

  if (bin_count == 0) reject("bin_count must be at least 1");
  if (uses_tree(method)) {
    // log(1) = 0 leaves the height without an int value, so the tree would
    // need a negative number of rows.
    if (branching == 1) throw std::bad_alloc();
    if (branching < 2) reject("branching must be at least 2");
  }
  if (!(std::isfinite(epsilon) && epsilon > 0.0f)) {
    reject("epsilon must be finite and positive");
  }
  if (!(bin_width > 0.0)) reject("bin_width must be positive");
  if (lower > upper) reject("lower must not be greater than upper");
  const long long span = static_cast<long long>(upper) - lower;
  if (span > INT_MAX) reject("upper - lower must be at most 2147483647");
  const double last_bin = std::floor(static_cast<double>(span) / bin_width);
  if (last_bin > static_cast<double>(bin_count) - 1.0) {
    reject("bin_count must be at least floor((upper - lower) / bin_width) + 1"
           " = " + number(last_bin + 1.0));
  }
  if (uses_tree(method)) {
    const double height = tree_height(bin_count, branching);
    if (std::pow(branching, height) > INT_MAX) {
      reject("branching^h must be at most 2147483647, with h = "
             "ceil(log(bin_count) / log(branching)) = " + number(height));
    }
  }
  // Last: every size is now an int, and what they add up to must fit.
  check_release_storage(method == method_kind::hierarchical
                            ? release_storage::hierarchical
                        : method == method_kind::s2 ? release_storage::s2
                                                    : release_storage::sub,
                        bin_count, branching);
}

// The arguments are checked, so every value lands in 0..bin_count - 1:
// offsets lie in [0, upper - lower] and the quotient never exceeds the one
// checked against bin_count.
std::vector<double> histogram(const double* values, R_xlen_t n,
                              int bin_count, int lower, int upper,
                              double bin_width) {
  return bin_counts(values, n, bin_count, lower, upper, bin_width);
}

// Everything after the binning, shared by the raw-data and the counts paths:
// geometry, dispatch, estimation and the result layout. counts holds one
// whole count per bin and n is their total; an unknown method reads neither.
Rcpp::NumericVector release_histogram(method_kind method, float epsilon,
                                      int bin_count, int branching,
                                      const std::vector<double>& counts,
                                      double n) {
  std::vector<double> estimate(static_cast<size_t>(bin_count), 0.0);
  std::vector<double> variance(static_cast<size_t>(bin_count), 0.0);

  if (method != method_kind::unknown) {
    // The entry point's scope holds R's generator state for the whole call.
    // Every Rcpp scope, nested ones included, stores the state back into R
    // and reloads it, so each draw would do so: the same values, several
    // times slower.
    const Rcpp::SuspendRNGSynchronizationScope hold_generator_state;
    const double eps = epsilon;

    if (method == method_kind::hierarchical) {
      const int height = tree_shape(bin_count, branching).height;
      const double scale = static_cast<double>(height + height) / eps;
      const count_tree tree = hierarchical_tree(counts, bin_count, n, branching,
                                                height, scale);
      // The one product of epsilon with itself taken in single precision.
      const double divisor = static_cast<double>(epsilon * epsilon);
      tree_estimate(tree, bin_count, n, branching, height, divisor,
                    static_cast<double>(height * height), estimate, variance);
    } else if (method == method_kind::s2) {
      std::vector<double> bin_values(static_cast<size_t>(bin_count), 0.0);
      const double half = eps * 0.5;
      S2(counts, bin_values, half, half, bin_count);
      bin_estimate(bin_values, bin_count, n, half * half, estimate, variance);
    } else if (method == method_kind::sub) {
      const tree_geometry shape = tree_shape(bin_count, branching);
      const int height = shape.height;
      // SUB writes every leaf position and the meaningful nodes above.
      count_tree tree(static_cast<size_t>(height) + 1);
      tree[0].assign(static_cast<size_t>(shape.width), 0.0);
      for (int level = 1; level <= height; ++level) {
        tree[level].assign(
            static_cast<size_t>(std::pow(branching, height - level)), 0.0);
      }
      SUB(counts, branching, bin_count, tree, 0.25 * eps, (eps * 3.0) * 0.25);
      tree[height][0] = n;
      const double release = 0.75 * eps;
      tree_estimate(tree, bin_count, n, branching, height, release * release,
                    static_cast<double>(height * height), estimate, variance);
    }
  }

  Rcpp::NumericVector result = new_numeric(2 * static_cast<R_xlen_t>(bin_count));
  std::copy(estimate.begin(), estimate.end(), result.begin());
  std::copy(variance.begin(), variance.end(), result.begin() + bin_count);
  return result;
}

// A histogram handed in must be one that binning could have produced: one
// finite, non-negative whole count per bin. Their total is summed in bin
// order and stays exact while it is below 2^53, every partial sum being a
// whole number below it. Returns the total, the n of the release.
double histogram_total(const Rcpp::NumericVector& counts, int bin_count) {
  if (counts.size() != static_cast<R_xlen_t>(bin_count)) {
    reject("counts must hold bin_count = " + number(bin_count) +
           " values, not " + number(static_cast<double>(counts.size())));
  }
  const double limit = 9007199254740992.0;  // 2^53
  double total = 0.0;
  for (int i = 0; i < bin_count; ++i) {
    const double count = counts[i];
    if (!(std::isfinite(count) && count >= 0.0 && std::floor(count) == count)) {
      reject("every count must be a finite, non-negative whole number: count " +
             number(i + 1.0) + " (from 1) is not");
    }
    total += count;
    if (total >= limit) {
      reject("the counts must sum to less than 2^53 = 9007199254740992");
    }
  }
  return total;
}

// The scalar arguments of both release paths, converted in this order; the
// data or counts come after them.
struct release_parameters {
  float epsilon;
  int bin_count;
  int branching;
  method_kind method;
  double bin_width;
  int lower;
  int upper;
};

release_parameters read_parameters(SEXP epsilon, SEXP bin_count,
                                   SEXP branching, SEXP method,
                                   SEXP bin_width, SEXP lower, SEXP upper) {
  release_parameters p;
  p.epsilon = scalar_float(epsilon);
  p.bin_count = scalar_int(bin_count);
  p.branching = scalar_int(branching);
  p.method = method_of(scalar_string(method));
  p.bin_width = scalar_double(bin_width);
  p.lower = scalar_int(lower);
  p.upper = scalar_int(upper);
  return p;
}

void check_parameters(const release_parameters& p) {
  check_arguments(p.method, p.epsilon, p.bin_count, p.branching, p.lower,
                  p.upper, p.bin_width);
}

}  // namespace

Rcpp::NumericVector TreeCDF(SEXP epsilon_arg, SEXP bin_count_arg,
                            SEXP branching_arg, SEXP method_arg,
                            SEXP lower_arg, SEXP upper_arg,
                            SEXP bin_width_arg, SEXP data_arg) {
  const release_parameters p =
      read_parameters(epsilon_arg, bin_count_arg, branching_arg, method_arg,
                      bin_width_arg, lower_arg, upper_arg);
  const Rcpp::NumericVector data = numeric_vector(data_arg);
  check_parameters(p);

  // An unknown method bins nothing.
  std::vector<double> counts;
  double n = 0.0;
  if (p.method != method_kind::unknown) {
    // Counted as R counts lengths: an int would overflow on long vectors.
    const R_xlen_t count = data.size();
    n = static_cast<double>(count);
    counts = histogram(data.begin(), count, p.bin_count, p.lower, p.upper,
                       p.bin_width);
  }
  return release_histogram(p.method, p.epsilon, p.bin_count, p.branching,
                           counts, n);
}

Rcpp::NumericVector TreeCDFCounts(SEXP epsilon_arg, SEXP bin_count_arg,
                                  SEXP branching_arg, SEXP method_arg,
                                  SEXP lower_arg, SEXP upper_arg,
                                  SEXP bin_width_arg, SEXP counts_arg) {
  const release_parameters p =
      read_parameters(epsilon_arg, bin_count_arg, branching_arg, method_arg,
                      bin_width_arg, lower_arg, upper_arg);
  const Rcpp::NumericVector given = numeric_vector(counts_arg);
  check_parameters(p);
  // Checked for every method, so that a histogram is accepted or rejected
  // whatever the method name.
  const double n = histogram_total(given, p.bin_count);

  // A negative zero is a valid count, but binning only ever makes +0.
  std::vector<double> counts(static_cast<size_t>(p.bin_count), 0.0);
  for (int i = 0; i < p.bin_count; ++i) {
    if (given[i] != 0.0) counts[i] = given[i];
  }
  return release_histogram(p.method, p.epsilon, p.bin_count, p.branching,
                           counts, n);
}
