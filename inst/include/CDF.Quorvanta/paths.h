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

// A checkpoint that does nothing.
struct no_checkpoint {
  void operator()(double) const {}
};

// The one relaxation every partition uses. Steps only go forward, so the
// boundary index is a topological order and a single pass in that order is
// exact. `steps(i, relax)` calls relax(j, cost) for each step from boundary
// i, in relaxation order, with i < j <= n. The candidate is compared
// strictly, so the first one to reach a minimum keeps it and NaN never
// replaces a distance. Tie-breaks are part of the released values.
// `checkpoint(fraction done)` runs between chunks of boundaries; it may
// throw, and nothing is left behind.
template <typename Steps, typename Checkpoint>
std::vector<int> shortest_path(int n, const Steps& steps,
                               Checkpoint&& checkpoint) {
  if (n < 0) throw std::invalid_argument("the last boundary must be >= 0");
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  std::vector<double> distance(size, DBL_MAX);
  std::vector<int> predecessor(size, -1);
  distance[0] = 0.0;
  double* const dist = distance.data();
  int* const pred = predecessor.data();

  // A boundary never reached still relaxes from DBL_MAX: a negative cost
  // can improve a later one.
  const int chunk = 1 << 16;
  for (int first = 0; first < n;) {
    const int last = n - first < chunk ? n : first + chunk;
    for (int i = first; i < last; ++i) {
      const double from = dist[i];
      steps(i, [dist, pred, from, i](int j, double cost) {
        const double candidate = from + cost;
        if (dist[j] > candidate) {
          dist[j] = candidate;
          pred[j] = i;
        }
      });
    }
    first = last;
    checkpoint(static_cast<double>(first) / n);
  }

  // A boundary without predecessor other than 0 ends the walk: the first
  // segment then runs from 0 straight to it ([0, n] if n was never reached).
  std::vector<int> path;
  for (int u = n; u != 0 && u != -1; u = pred[u]) path.push_back(u);
  path.push_back(0);
  std::reverse(path.begin(), path.end());
  return path;
}

template <typename Steps>
std::vector<int> shortest_path(int n, const Steps& steps) {
  return shortest_path(n, steps, no_checkpoint());
}

// The pull form of the same pass: each boundary j takes the strict running
// minimum of dist[i] + cost(i, j) over i = 0..j-1 ascending, from DBL_MAX
// and no predecessor. That is the push form's result, since dist[i] is
// final once every i' < i has relaxed. The running minimum folds
// associatively, (value, start) as one key with equal keeping the earlier,
// so the starts can be cut into ranges, folded apart and met in order. The
// same doubles and the same predecessors for every number of threads.
struct best_step {
  double value;
  int from;  // -1: none yet
};

// The later fold wins only when strictly smaller: NaN never does, and an
// equal value (+0 and -0 alike) keeps the earlier start.
inline best_step earlier_or_smaller(best_step early, best_step late) {
  return early.value > late.value ? late : early;
}

// Ends per block, and starts per tile: a tile's sums and a block's window
// of the length tables stay in the first-level cache.
const int block_ends = 256;
const int tile_starts = 512;
// Candidates between two checkpoints per thread: some 20 ms on one core.
const double checkpoint_work = 33554432.0;

// Ends are taken in blocks b = 0, 1, ... of block_ends, block b from
// first(b) = 1 + b * block_ends. Block b needs the starts before
// first(b - 1), all final one block earlier, and then those from
// first(b - 1) on. So while the calling thread finishes block b from the
// ranges met and its own last starts, every other thread already folds
// the ranges of block b + 1 over the starts before first(b).
template <typename Rows>
class pull_pass {
 public:
  pull_pass(int n, const Rows& rows, int threads)
      : n_(n),
        rows_(rows),
        team_(1),
        distance_(static_cast<std::size_t>(n) + 1, DBL_MAX),
        predecessor_(static_cast<std::size_t>(n) + 1, -1),
        most_ranges_(std::min(4LL * threads, n / tile_starts + 1LL)),
        partial_(static_cast<std::size_t>(most_ranges_) * block_ends * 2) {
    distance_[0] = 0.0;
    met_ranges_[0] = met_ranges_[1] = 0;
  }

  long long blocks() const { return (n_ + block_ends - 1LL) / block_ends; }

  // Blocks first_block..last_block-1, on `team` threads (at most the
  // pass's own).
  void run(long long first_block, long long last_block, int team) {
    team_ = team;
#ifdef _OPENMP
#pragma omp parallel num_threads(team) if (team > 1)
#endif
    {
      for (long long b = first_block; b < last_block; ++b) {
        const int starts = first(b);
        const int ranges = b + 1 < blocks() ? ranges_of(starts) : 0;
#ifdef _OPENMP
#pragma omp master
#endif
        {
          finish(b);
          met_ranges_[(b + 1) % 2] = ranges;
        }
        if (ranges > 0) {
#ifdef _OPENMP
#pragma omp for schedule(dynamic)
#endif
          for (int r = 0; r < ranges; ++r) fold_range(b + 1, starts, r);
        }
      }
    }
  }

  // Candidates up to the end of block b, as a fraction of the whole.
  double done(long long b) const {
    const double last = static_cast<double>(first(b) - 1 + ends(b));
    return last * last / (static_cast<double>(n_) * n_);
  }
  double work(long long b) const {
    return (static_cast<double>(first(b)) + block_ends) * block_ends;
  }

  std::vector<int> path() const {
    std::vector<int> path;
    for (int u = n_; u != 0 && u != -1; u = predecessor_[u]) path.push_back(u);
    path.push_back(0);
    std::reverse(path.begin(), path.end());
    return path;
  }

 private:
  int first(long long b) const {
    return b < 0 ? 0 : static_cast<int>(1 + b * block_ends);
  }
  int ends(long long b) const {
    return static_cast<int>(
        std::min(static_cast<long long>(block_ends), n_ - (b * block_ends)));
  }
  // About 4 ranges per thread over `starts` starts, none under a tile.
  int range_size(int starts) const {
    if (team_ == 1) return starts;
    const long long even = (starts + 4LL * team_ - 1) / (4LL * team_);
    return static_cast<int>(std::max<long long>(tile_starts, even));
  }
  int ranges_of(int starts) const {
    if (starts == 0) return 0;
    const long long size = range_size(starts);
    return static_cast<int>((starts + size - 1) / size);
  }
  best_step* ranges_for(long long b) {
    return partial_.data() +
           static_cast<std::size_t>(b % 2) * most_ranges_ * block_ends;
  }

  // Range r of the starts 0..starts-1 for the ends of block b.
  void fold_range(long long b, int starts, int r) {
    best_step* const out = ranges_for(b) + static_cast<std::size_t>(r) * block_ends;
    const int count = ends(b);
    const int begin = first(b);
    for (int k = 0; k < count; ++k) out[k] = best_step{DBL_MAX, -1};
    const int size = range_size(starts);
    const int low = r * size;
    const int high = starts - low < size ? starts : low + size;
    const double* const dist = distance_.data();
    for (int tile = low; tile < high; tile += tile_starts) {
      const int tile_end = high - tile < tile_starts ? high : tile + tile_starts;
      for (int k = 0; k < count; ++k) {
        rows_.fold(begin + k, tile, tile_end, dist, out[k]);
      }
    }
  }

  // Block b: the ranges over the starts before first(b - 1) meet in order,
  // then the starts from first(b - 1) to each end.
  void finish(long long b) {
    const int own = first(b - 1);
    const int ranges = met_ranges_[b % 2];
    const best_step* const met = ranges_for(b);
    double* const dist = distance_.data();
    for (int k = 0; k < ends(b); ++k) {
      const int j = first(b) + k;
      best_step best = {DBL_MAX, -1};
      for (int r = 0; r < ranges; ++r) {
        best = earlier_or_smaller(
            best, met[static_cast<std::size_t>(r) * block_ends + k]);
      }
      rows_.fold(j, own, j, dist, best);
      dist[j] = best.value;
      predecessor_[j] = best.from;
    }
  }

  const int n_;
  const Rows& rows_;
  int team_;  // of the blocks running; every set of ranges is theirs
  std::vector<double> distance_;
  std::vector<int> predecessor_;
  const long long most_ranges_;
  std::vector<best_step> partial_;  // two sets of ranges: b even, b odd
  int met_ranges_[2];  // how many ranges each set holds
};

// `rows.fold(j, first, last, dist, best)` folds the candidates of the
// starts first..last-1 (last <= j) for the end j into best, ascending; it
// must not throw. `checkpoint(fraction done)` runs on the calling thread,
// outside any parallel region; it may throw, and nothing is left behind.
template <typename Rows, typename Checkpoint>
std::vector<int> pull_shortest_path(int n, const Rows& rows, int threads,
                                    Checkpoint&& checkpoint) {
  if (n < 0) throw std::invalid_argument("the last boundary must be >= 0");
  if (threads < 1) throw std::invalid_argument("threads must be >= 1");
  pull_pass<Rows> pass(n, rows, threads);
  const long long blocks = pass.blocks();
  for (long long b = 0; b < blocks;) {
    // Threads only where each gets two tiles of starts at least; the team
    // grows with the starts, so a batch ends where they have doubled.
    const long long starts = 1 + b * block_ends;
    const int team = static_cast<int>(
        std::max(1LL, std::min<long long>(threads, starts / (2 * tile_starts))));
    long long end = b;
    double work = 0;
    while (end < blocks && work < checkpoint_work * team &&
           (end == b || 1 + end * block_ends < 2 * std::max(starts, 1024LL))) {
      work += pass.work(end++);
    }
    pass.run(b, end, team);
    checkpoint(pass.done(end - 1));
    b = end;
  }
  return pass.path();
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
