// No R headers here: windows.h and R's headers clash.
#include "storage.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <CDF.Quorvanta/count_tree.h>

#include "release_limits.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Every size in doubles: the products below leave the int range on purpose.
const double value_bytes = 8.0;  // double
const double index_bytes = 4.0;  // int

// Nodes of rows 1..h of a tree of height h: b^(h-1) + ... + b + 1.
double inner_nodes(int branching, int height) {
  double nodes = 0.0;
  for (int level = 1; level <= height; ++level) {
    nodes += std::pow(branching, height - level);
  }
  return nodes;
}

// A shortest path over `boundaries` boundaries: distances, predecessors
// and the path, whose capacity can reach twice its length.
double path_bytes(double boundaries) {
  return boundaries * (value_bytes + index_bytes + 2.0 * index_bytes);
}

std::string gibibytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / 1073741824.0);
  return text;
}

std::string integer(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", x);
  return text;
}

}  // namespace

double physical_memory_bytes() {
  const double unknown = static_cast<double>(SIZE_MAX);
#if defined(_WIN32)
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    return static_cast<double>(status.ullTotalPhys);
  }
  return unknown;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return unknown;
  return static_cast<double>(pages) * static_cast<double>(page_size);
#else
  return unknown;
#endif
}

double release_bytes(release_storage shape, int bin_count, int branching) {
  const double n = bin_count;
  // The estimates and variances, then the result that holds both.
  const double output = 2.0 * n * value_bytes + 2.0 * n * value_bytes;
  if (shape == release_storage::unknown_method) return output;
  // The histogram; the data's own copy, if any, is the data's size.
  const double common = output + n * value_bytes;
  if (shape == release_storage::s2) {
    // Per-bin values, noisy counts and true prefix sums; the four tables of
    // the reference costs or the five running sums of the product's; the
    // path over n + 1 boundaries.
    return common + 2.0 * n * value_bytes + (n + 1.0) * value_bytes +
           5.0 * (n + 1.0) * value_bytes + path_bytes(n + 1.0);
  }
  const tree_geometry tree = tree_shape(bin_count, branching);
  const double width = tree.width;
  const double inner = inner_nodes(branching, tree.height) * value_bytes;
  if (shape == release_storage::hierarchical) {
    // Prefix sums, and a leaf row that stops one past the last bin.
    const double leaves = std::fmin(width, n + 1.0);
    return common + (n + 1.0) * value_bytes + leaves * value_bytes + inner;
  }
  // "SUB": all B leaf positions, noisy counts and true prefix sums, the
  // costs' prefix sums and per-level tables, and the path over B + 1
  // boundaries.
  const double levels = tree.height;
  const double reference =
      common + width * value_bytes + inner + n * value_bytes +
      (n + 1.0) * value_bytes + 2.0 * (n + 1.0) * value_bytes +
      levels * (index_bytes + 2.0 * value_bytes) + path_bytes(width + 1.0);
  // At the product's scales: noisy counts and true prefix sums, the five
  // running sums of the costs, and per node that covers a bin its best
  // cost, kind and path lengths, over the released tree's rows.
  const double covering = n * branching / (branching - 1.0) + levels;
  const double product = common + n * value_bytes + (n + 1.0) * value_bytes +
                         5.0 * (n + 1.0) * value_bytes +
                         covering * (value_bytes + 2.0 + 3.0 * index_bytes) +
                         covering * value_bytes;
  return std::fmax(reference, product);
}

double estimator_bytes(release_storage shape, int bin_count, int branching) {
  if (shape == release_storage::unknown_method) return 0.0;
  const double n = bin_count;
  // What was released, its copy for R, and the estimators' working rows:
  // a bound of 200 bytes per bin and per node that covers a bin.
  const double per_value = 200.0;
  if (shape == release_storage::s2) return per_value * n;
  const tree_geometry tree = tree_shape(bin_count, branching);
  const double covering = n / (branching - 1.0) + tree.height;
  double bytes = per_value * (n + covering);
  // "SUB" records its path over all B + 1 boundaries.
  if (shape == release_storage::sub) bytes += (tree.width + 1.0) * index_bytes;
  return bytes;
}

double smooth_bytes(double length) {
  // A double copy of the input, the prefix sums, the fit, the hull and the
  // guessed starts, and the block tree: 4 doubles per node of a binary tree
  // over the buckets of 16 starts.
  double leaves = 1.0;
  while (leaves < std::ceil(length / 16.0)) leaves *= 2.0;
  return length * value_bytes + (length + 1.0) * value_bytes +
         length * value_bytes + 2.0 * length * index_bytes +
         2.0 * leaves * 4.0 * value_bytes;
}

void require_memory(double bytes, const std::string& what) {
  const double memory = physical_memory_bytes();
  if (bytes > memory) {
    throw std::length_error(what + " needs " + gibibytes(bytes) +
                            " of working storage, more than the " +
                            gibibytes(memory) + " of memory of this machine");
  }
}

double largest_bin_count(release_storage shape, int branching, bool estimator,
                         double memory) {
  const bool tree = shape == release_storage::hierarchical ||
                    shape == release_storage::sub;
  if (tree && branching < release_limits::min_branching) return 0.0;
  // Both bounds grow with the bin count (the height never falls as it
  // grows), so the largest count that passes is found by halving.
  auto fits = [&](int bin_count) {
    if (tree && std::pow(branching, tree_height(bin_count, branching)) >
                    release_limits::max_tree_width) {
      return false;
    }
    double bytes = release_bytes(shape, bin_count, branching);
    if (estimator) bytes += estimator_bytes(shape, bin_count, branching);
    return bytes <= memory;
  };
  int low = 0;
  int high = release_limits::max_bin_count;
  if (fits(high)) return high;
  // fits(low) holds (or low is 0) and fits(high) does not.
  while (high - low > 1) {
    const int middle = low + (high - low) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

void check_release_storage(release_storage shape, const char* method,
                           int bin_count, int branching) {
  std::string what = method == nullptr
                         ? std::string("an unknown method")
                         : "method \"" + std::string(method) + "\"";
  what += " with bin_count = " + integer(bin_count);
  if (shape == release_storage::hierarchical ||
      shape == release_storage::sub) {
    const tree_geometry tree = tree_shape(bin_count, branching);
    what += ", branching = " + integer(branching) + " (branching^h = " +
            integer(tree.width) + ")";
  }
  require_memory(release_bytes(shape, bin_count, branching), what);
}

void check_estimator_storage(release_storage shape, const char* method,
                             int bin_count, int branching) {
  const std::string what = "method \"" + std::string(method) +
                           "\" with bin_count = " + integer(bin_count) +
                           " and its estimator";
  require_memory(release_bytes(shape, bin_count, branching) +
                     estimator_bytes(shape, bin_count, branching),
                 what);
}
