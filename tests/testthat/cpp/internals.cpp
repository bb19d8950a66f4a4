// Exposes header-only pieces of the library to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/partition.h>
#include <CDF.Quorvanta/paths.h>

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
                            double epsilon_partition, double epsilon_release) {
  return as_path(s2_partition(as_values(noisy), static_cast<int>(noisy.size()),
                              epsilon_partition, epsilon_release));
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
