#include "release_rules.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include <CDF.Quorvanta/count_tree.h>

#include "release_limits.h"
#include "storage.h"

namespace {

[[noreturn]] void reject(const std::string& message) {
  throw std::invalid_argument(message);
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

}  // namespace

// Every value binned on this grid lands in 0..bin_count - 1: offsets lie
// in [0, upper - lower] and their quotient never exceeds the one checked.
void check_grid(int bin_count, int lower, int upper, double bin_width) {
  if (!(bin_width > 0.0)) reject("bin_width must be positive");
  if (lower > upper) reject("lower must not be greater than upper");
  const long long span = static_cast<long long>(upper) - lower;
  if (span > release_limits::max_span) {
    reject("upper - lower must be at most 2147483647");
  }
  const double last_bin = std::floor(static_cast<double>(span) / bin_width);
  if (last_bin > static_cast<double>(bin_count) - 1.0) {
    reject("bin_count must be at least floor((upper - lower) / bin_width) + 1"
           " = " + number(last_bin + 1.0));
  }
}

void check_bin_count(int bin_count) {
  // A negative size cannot be allocated.
  if (bin_count < 0) throw std::bad_alloc();
  if (bin_count > release_limits::max_bin_count) {
    reject("bin_count must be at most 1073741823: the result holds "
           "2 x bin_count values");
  }
}

// The rules keep every bin index, tree index and size inside its int range.
void check_release(const method_entry* method, float epsilon, int bin_count,
                   int branching, int lower, int upper, double bin_width) {
  // Whatever the method.
  check_bin_count(bin_count);
  // An unknown method bins nothing and draws nothing.
  if (method == nullptr) {
    check_release_storage(release_storage::unknown_method, nullptr, bin_count,
                          branching);
    return;
  }

  if (bin_count == 0) reject("bin_count must be at least 1");
  if (method->tree) {
    // log(1) = 0 leaves the height without an int value, so the tree would
    // need a negative number of rows.
    if (branching == 1) throw std::bad_alloc();
    if (branching < release_limits::min_branching) {
      reject("branching must be at least 2");
    }
  }
  if (!(std::isfinite(epsilon) && epsilon > 0.0f)) {
    reject("epsilon must be finite and positive");
  }
  check_grid(bin_count, lower, upper, bin_width);
  if (method->tree) {
    const double height = tree_height(bin_count, branching);
    if (std::pow(branching, height) > release_limits::max_tree_width) {
      reject("branching^h must be at most 2147483647, with h = "
             "ceil(log(bin_count) / log(branching)) = " + number(height));
    }
  }
  // Last: every size is now an int, and what they add up to must fit.
  check_release_storage(method->storage, method->name, bin_count, branching);
}

// The total is summed in bin order and stays exact while it is below 2^53,
// every partial sum being a whole number below it.
double histogram_total(const double* counts, std::ptrdiff_t length,
                       int bin_count) {
  if (length != static_cast<std::ptrdiff_t>(bin_count)) {
    reject("counts must hold bin_count = " + number(bin_count) +
           " values, not " + number(static_cast<double>(length)));
  }
  double total = 0.0;
  for (int i = 0; i < bin_count; ++i) {
    const double count = counts[i];
    if (!(std::isfinite(count) && count >= 0.0 && std::floor(count) == count)) {
      reject("every count must be a finite, non-negative whole number: count " +
             number(i + 1.0) + " (from 1) is not");
    }
    total += count;
    if (total >= release_limits::counts_total) {
      reject("the counts must sum to less than 2^53 = 9007199254740992");
    }
  }
  return total;
}
