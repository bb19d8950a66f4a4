// Exposes header-only pieces of the library to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/paths.h>

// [[Rcpp::export]]
Rcpp::List range_sum(int first, int last, int branching, int height,
                     Rcpp::List rows) {
  count_tree tree;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    // A row of R integers is coerced to double here, so tests may pass either type; rows keep
    // their own lengths.
    Rcpp::NumericVector row = rows[i];
    tree.push_back(std::vector<double>(row.begin(), row.end()));
  }
  int count = 0;
  // Kept as its own statement because arguments of one call have no fixed order: inside the list
  // below, `count` could be read while still 0.
  const double sum = tree_range_sum(first, last, branching, height, tree, count);
  return Rcpp::List::create(Rcpp::Named("sum") = sum,
                            Rcpp::Named("count") = count);
}

namespace {

// Row i of the list becomes `costs[i]` at its own length, so ragged rows stay ragged and an empty
// list gives an empty matrix.
cost_matrix as_costs(Rcpp::List rows) {
  cost_matrix costs;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    Rcpp::NumericVector row = rows[i];
    costs.push_back(std::vector<double>(row.begin(), row.end()));
  }
  return costs;
}

// Copies the indices unshifted, so R sees the numbering the search returned.
Rcpp::IntegerVector as_path(const std::vector<int>& path) {
  return Rcpp::IntegerVector(path.begin(), path.end());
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
    // Doubles are truncated to int here, 2.7 to 2, and the entries are not shifted from R's
    // 1-based counting.
    Rcpp::IntegerVector list = adjacency[i];
    lists.push_back(std::vector<int>(list.begin(), list.end()));
  }
  return as_path(dijkstra2(as_costs(costs), n, lists));
}
