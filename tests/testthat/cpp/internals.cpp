// Exposes header-only pieces of the library to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <algorithm>
#include <cfloat>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/partition.h>
#include <CDF.Quorvanta/paths.h>
#include <CDF.Quorvanta/smooth_search.h>

// [[Rcpp::export]]
Rcpp::List range_sum(int first, int last, int branching, int height,
                     Rcpp::List rows) {
  count_tree tree;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    Rcpp::NumericVector row = rows[i];
    tree.push_back(std::vector<double>(row.begin(), row.end()));
  }
  int count = 0;
  const double sum = tree_range_sum(first, last, branching, height, tree, count);
  return Rcpp::List::create(Rcpp::Named("sum") = sum,
                            Rcpp::Named("count") = count);
}

namespace {

cost_matrix as_costs(Rcpp::List rows) {
  cost_matrix costs;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    Rcpp::NumericVector row = rows[i];
    costs.push_back(std::vector<double>(row.begin(), row.end()));
  }
  return costs;
}

Rcpp::IntegerVector as_path(const std::vector<int>& path) {
  return Rcpp::IntegerVector(path.begin(), path.end());
}

std::vector<double> as_values(Rcpp::NumericVector x) {
  return std::vector<double>(x.begin(), x.end());
}

}  // namespace

// Rows of `costs` are boundaries 0, 1, ...; list k of `adjacency` is
// boundary k - 1.
// [[Rcpp::export]]
Rcpp::IntegerVector path_dense(Rcpp::List costs, int n) {
  return as_path(dijkstra(as_costs(costs), n));
}

// [[Rcpp::export]]
Rcpp::IntegerVector path_listed(Rcpp::List costs, int n,
                                Rcpp::List adjacency) {
  adjacency_lists lists;
  for (R_xlen_t i = 0; i < adjacency.size(); ++i) {
    Rcpp::IntegerVector list = adjacency[i];
    lists.push_back(std::vector<int>(list.begin(), list.end()));
  }
  return as_path(dijkstra2(as_costs(costs), n, lists));
}

// [[Rcpp::export]]
Rcpp::IntegerVector s2_path(Rcpp::NumericVector noisy,
                            double epsilon_partition, double epsilon_release,
                            int threads = 1) {
  return as_path(s2_partition(as_values(noisy), static_cast<int>(noisy.size()),
                              epsilon_partition, epsilon_release, threads));
}

// The costs "S2" relaxes, as a matrix: row i + 1, column j + 1 for the
// segment from boundary i to j; DBL_MAX elsewhere.
// [[Rcpp::export]]
Rcpp::NumericMatrix s2_cost_matrix(Rcpp::NumericVector noisy,
                                   double epsilon_partition,
                                   double epsilon_release) {
  const int n = static_cast<int>(noisy.size());
  const cdf_paths::s2_costs costs(as_values(noisy), n, epsilon_partition,
                                  epsilon_release);
  Rcpp::NumericMatrix m(n + 1, n + 1);
  std::fill(m.begin(), m.end(), DBL_MAX);
  for (int i = 0; i < n; ++i) {
    costs(i, [&m, i](int j, double cost) { m(i, j) = cost; });
  }
  return m;
}

// [[Rcpp::export]]
Rcpp::IntegerVector sub_path(Rcpp::NumericVector noisy, int branching,
                             double epsilon_partition, double epsilon_release) {
  return as_path(sub_partition(as_values(noisy), static_cast<int>(noisy.size()),
                               branching, epsilon_partition, epsilon_release));
}

// The candidate segments of "SUB": their costs (0 elsewhere) and, per
// boundary, their ends in relaxation order.
// [[Rcpp::export]]
Rcpp::List sub_candidates(Rcpp::NumericVector noisy, int branching,
                          double epsilon_partition, double epsilon_release) {
  const cdf_paths::sub_costs costs(as_values(noisy),
                                   static_cast<int>(noisy.size()), branching,
                                   epsilon_partition, epsilon_release);
  const int width = costs.width;
  Rcpp::NumericMatrix m(width + 1, width + 1);
  Rcpp::List adjacency(width);
  for (int j = 0; j < width; ++j) {
    std::vector<int> ends;
    costs(j, [&m, &ends, j](int end, double cost) {
      m(j, end) = cost;
      ends.push_back(end);
    });
    adjacency[j] = as_path(ends);
  }
  return Rcpp::List::create(Rcpp::Named("costs") = m,
                            Rcpp::Named("adjacency") = adjacency,
                            Rcpp::Named("width") = width);
}

// The partition of "S2" by the push relaxation over the same costs: the
// form every other one must match.
// [[Rcpp::export]]
Rcpp::IntegerVector s2_path_push(Rcpp::NumericVector noisy,
                                 double epsilon_partition,
                                 double epsilon_release) {
  const int n = static_cast<int>(noisy.size());
  return as_path(cdf_paths::shortest_path(
      n, cdf_paths::s2_costs(as_values(noisy), n, epsilon_partition,
                             epsilon_release)));
}

// Ends whose minimum more than one start reaches (by the push form): the
// ties a fixture holds.
// [[Rcpp::export]]
int s2_tied_ends(Rcpp::NumericVector noisy, double epsilon_partition,
                 double epsilon_release) {
  const int n = static_cast<int>(noisy.size());
  const cdf_paths::s2_costs costs(as_values(noisy), n, epsilon_partition,
                                  epsilon_release);
  std::vector<double> dist(static_cast<std::size_t>(n) + 1, DBL_MAX);
  std::vector<int> reached(static_cast<std::size_t>(n) + 1, 0);
  dist[0] = 0;
  for (int i = 0; i < n; ++i) {
    const double from = dist[i];
    costs(i, [&dist, &reached, from](int j, double cost) {
      const double candidate = from + cost;
      if (dist[j] > candidate) {
        dist[j] = candidate;
        reached[j] = 1;
      } else if (dist[j] == candidate) {
        ++reached[j];
      }
    });
  }
  int tied = 0;
  for (int j = 1; j <= n; ++j) tied += reached[j] > 1;
  return tied;
}

// A long loop run with a checkpoint that records the fractions it is given
// and whether it runs on the calling thread, and throws at its call
// stop_at (0: never). loop: "S2", "SUB" (branching 2) or "Smooth".
// [[Rcpp::export]]
Rcpp::List loop_checkpoints(std::string loop, Rcpp::NumericVector values,
                            int threads, int stop_at) {
  const std::vector<double> x = as_values(values);
  const int n = static_cast<int>(x.size());
  std::vector<double> fractions;
  bool on_caller = true;
  const std::thread::id caller = std::this_thread::get_id();
  auto check = [&](double fraction) {
    fractions.push_back(fraction);
    on_caller = on_caller && std::this_thread::get_id() == caller;
    if (static_cast<int>(fractions.size()) == stop_at) {
      throw std::runtime_error("stopped");
    }
  };
  bool stopped = false;
  try {
    if (loop == "S2") {
      s2_partition(x, n, 1.0, 1.0, threads, check);
    } else if (loop == "SUB") {
      sub_partition(x, n, 2, 1.0, 1.0, check);
    } else {
      std::vector<double> sums(x.size() + 1, 0.0);
      for (int i = 0; i < n; ++i) sums[i + 1] = sums[i] + x[i];
      std::vector<double> fit(x.size(), 0.0);
      smooth_search::smooth_finite(
          sums.data(), n, smooth_search::tangent_starts(sums.data(), n),
          fit.data(), check);
    }
  } catch (const std::runtime_error&) {
    stopped = true;
  }
  return Rcpp::List::create(Rcpp::Named("fractions") = fractions,
                            Rcpp::Named("on_caller") = on_caller,
                            Rcpp::Named("stopped") = stopped);
}
