// Exposes header-only pieces of the library to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <CDF.Quorvanta/count_tree.h>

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
