// Cheapest partitions of bins 0..n-1 into consecutive segments: a shortest
// path over the boundaries 0..n, where a step from boundary i to j > i takes
// bins i..j-1 together as one segment.
//
// Header-only so that tests can compile it on its own; the package sources
// include it through -I../inst/include.
#ifndef CDF_QUORVANTA_PATHS_H
#define CDF_QUORVANTA_PATHS_H

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <stdexcept>
#include <vector>

// Row i, position j: the cost of the segment from boundary i to boundary j.
typedef std::vector<std::vector<double> > cost_matrix;

// Row i: the end boundaries of the steps from boundary i, in relaxation order.
typedef std::vector<std::vector<int> > adjacency_lists;

namespace cdf_paths {

// The one relaxation every partition uses. Steps only go forward, so the
// boundary index is a topological order and a single pass in that order is
// exact. `steps(i, relax)` calls relax(j, cost) for each step from boundary
// i, in relaxation order, with i < j <= n. The candidate is compared
// strictly, so the first one to reach a minimum keeps it and NaN never
// replaces a distance. Tie-breaks are part of the released values.
template <typename Steps>
std::vector<int> shortest_path(int n, const Steps& steps) {
  if (n < 0) throw std::invalid_argument("the last boundary must be >= 0");
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  std::vector<double> distance(size, DBL_MAX);
  std::vector<int> predecessor(size, -1);
  distance[0] = 0.0;
  double* const dist = distance.data();
  int* const pred = predecessor.data();

  for (int i = 0; i < n; ++i) {
    // A boundary never reached still relaxes from DBL_MAX: a negative cost
    // can improve a later one.
    const double from = dist[i];
    steps(i, [dist, pred, from, i](int j, double cost) {
      const double candidate = from + cost;
      if (dist[j] > candidate) {
        dist[j] = candidate;
        pred[j] = i;
      }
    });
  }

  // A boundary without predecessor other than 0 ends the walk: the first
  // segment then runs from 0 straight to it ([0, n] if n was never reached).
  std::vector<int> path;
  for (int u = n; u != 0 && u != -1; u = pred[u]) path.push_back(u);
  path.push_back(0);
  std::reverse(path.begin(), path.end());
  return path;
}

// Every pair i < j, ends ascending.
struct dense_steps {
  const cost_matrix& costs;
  int n;
  template <typename Relax>
  void operator()(int i, const Relax& relax) const {
    const std::vector<double>& row = costs[i];
    // Incremented before use so that n = INT_MAX cannot overflow.
    for (int j = i; j < n;) {
      ++j;
      relax(j, row[j]);
    }
  }
};

// Only the listed steps, in list order.
struct listed_steps {
  const cost_matrix& costs;
  const adjacency_lists& adjacency;
  int n;
  template <typename Relax>
  void operator()(int i, const Relax& relax) const {
    for (const int j : adjacency[i]) {
      if (j <= i || j > n) {
        throw std::out_of_range("a listed step must end in i + 1..n");
      }
      relax(j, costs.at(i).at(j));
    }
  }
};

}  // namespace cdf_paths

// Cheapest partition over every segment: reads costs[i][j] for
// 0 <= i < j <= n. Each boundary's predecessor is the smallest boundary
// that reaches it at the minimum.
inline std::vector<int> dijkstra(const cost_matrix& costs, int n) {
  // Checked once, so the n^2 reads need no checks of their own.
  if (n > 0 && costs.size() < static_cast<std::size_t>(n)) {
    throw std::out_of_range("the cost matrix needs a row per boundary 0..n-1");
  }
  for (int i = 0; i < n; ++i) {
    if (costs[i].size() <= static_cast<std::size_t>(n)) {
      throw std::out_of_range("each cost row needs positions 0..n");
    }
  }
  return cdf_paths::shortest_path(n, cdf_paths::dense_steps{costs, n});
}

// Cheapest partition over the listed steps only: list i names the ends j
// of the segments from boundary i, in relaxation order. A boundary's
// predecessor is the smallest i whose list reaches it at the minimum
// (within one list, the earlier entry).
inline std::vector<int> dijkstra2(const cost_matrix& costs, int n,
                                  const adjacency_lists& adjacency) {
  if (n > 0 && adjacency.size() < static_cast<std::size_t>(n)) {
    throw std::out_of_range("the adjacency needs a list per boundary 0..n-1");
  }
  return cdf_paths::shortest_path(
      n, cdf_paths::listed_steps{costs, adjacency, n});
}

#endif
