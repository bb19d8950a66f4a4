// The count tree of the tree methods and its range sum.
//
// Header-only so that tests can compile it on its own; the package sources
// include it through -I../inst/include.
#ifndef CDF_QUORVANTA_COUNT_TREE_H
#define CDF_QUORVANTA_COUNT_TREE_H

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

// Row L holds the nodes of level L: row 0 the leaves, row h the root. Node j
// of level L covers leaf positions j * b^L .. (j + 1) * b^L - 1. A row keeps
// only its b^(h - L) meaningful nodes, which is all a range sum ever reads.
typedef std::vector<std::vector<double> > count_tree;

// Tree height h = ceil(ln(bin_count) / ln(branching)). The quotient is used
// as the division gives it, so an exact power can come out one level higher.
// Left as a double: callers check it before taking it as an int.
inline double tree_height(int bin_count, int branching) {
  return std::ceil(std::log(static_cast<double>(bin_count)) /
                   std::log(static_cast<double>(branching)));
}

struct tree_geometry {
  int height;  // h
  int width;   // B = branching^h, the number of leaf positions
};

// Height and width as ints. Anything else would convert a double that has
// no int (branching 1, bin_count 0) or overflow one.
inline tree_geometry tree_shape(int bin_count, int branching) {
  if (bin_count < 1 || branching < 2) {
    throw std::invalid_argument("a tree needs bin_count >= 1, branching >= 2");
  }
  const double height = tree_height(bin_count, branching);
  const double width = std::pow(branching, height);
  if (width > INT_MAX) {
    throw std::invalid_argument("branching^h must be at most 2147483647");
  }
  return tree_geometry{static_cast<int>(height), static_cast<int>(width)};
}

// Sum of the nodes that together cover leaf positions first..last exactly,
// climbing from the leaves: unaligned nodes at both ends are taken at each
// level and the aligned middle moves up to the parents. Adds the number of
// nodes summed to `count` without resetting it. The summation order is part
// of the released values: left ends ascending, right ends descending, level
// by level. Requires 0 <= first <= last < b^height.
inline double tree_range_sum(int first, int last, int branching, int height,
                             const count_tree& tree, int& count) {
  double sum = 0.0;
  if (height == 0) {
    sum += tree[0][0];
    count += 1;
    return sum;
  }
  int level = 0;
  for (;;) {
    const std::vector<double>& row = tree[level];
    // One division per end and level: the remainders then follow the walk
    // (first = first_up * branching + first_rem, likewise for last).
    int first_up = first / branching;
    int first_rem = first % branching;
    int last_up = last / branching;
    int last_rem = last % branching;
    if (first_rem != 0 && first < last) {
      do {
        sum += row[first];
        first += 1;
        count += 1;
        first_rem += 1;
      } while (first_rem != branching && first < last);
      if (first_rem == branching) first_up += 1;
    }
    if (first < last && last_rem != branching - 1) {
      do {
        sum += row[last];
        last -= 1;
        count += 1;
        last_rem -= 1;
      } while (last_rem != -1 && first < last);
      if (last_rem == -1) last_up -= 1;
    }
    if (first == last) {
      sum += row[first];
      count += 1;
      return sum;
    }
    first = first_up;
    last = last_up;
    level += 1;
    if (first > last) return sum;
    if (level == height) {
      sum += tree[height][0];
      count += 1;
      return sum;
    }
  }
}

#endif
