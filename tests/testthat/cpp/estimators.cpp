// Exposes the estimator cores to the tests.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <vector>

#include <CDF.Quorvanta/bands.h>
#include <CDF.Quorvanta/isotonic.h>
#include <CDF.Quorvanta/segment_estimators.h>
#include <CDF.Quorvanta/tree_estimators.h>

namespace {

// Element i of the list becomes level i of the tree, so the list's order is the tree's order from
// level 0 down, and rows may differ in length. The numbers are copied, so the tree does not share
// memory with the R vectors. An empty list gives a tree without levels.
count_tree as_rows(Rcpp::List rows) {
  count_tree tree;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    Rcpp::NumericVector row = rows[i];
    tree.push_back(std::vector<double>(row.begin(), row.end()));
  }
  return tree;
}

// The inverse of as_rows: list element i is level i, with its own length.
Rcpp::List rows_of(const count_tree& tree) {
  Rcpp::List rows(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    rows[i] = Rcpp::NumericVector(tree[i].begin(), tree[i].end());
  }
  return rows;
}

// Fields are looked up by name, so their order in the list does not matter, but a missing name
// throws, except for root_variance. Nothing here compares the lengths of the vectors with
// bin_count or height.
tree_release as_tree_release(Rcpp::List x) {
  tree_release r;
  r.bin_count = Rcpp::as<int>(x["bin_count"]);
  r.branching = Rcpp::as<int>(x["branching"]);
  r.height = Rcpp::as<int>(x["height"]);
  r.n = Rcpp::as<double>(x["n"]);
  // Reading an absent name would throw, so the name is tested first; without it the field stays as
  // the declaration of r left it.
  if (x.containsElementNamed("root_variance")) {
    r.root_variance = Rcpp::as<double>(x["root_variance"]);
  }
  r.boundaries = Rcpp::as<std::vector<int> >(x["boundaries"]);
  r.leaf_value = Rcpp::as<std::vector<double> >(x["leaf_value"]);
  r.leaf_variance = Rcpp::as<std::vector<double> >(x["leaf_variance"]);
  r.node_value = as_rows(x["node_value"]);
  r.node_variance = as_rows(x["node_variance"]);
  return r;
}

// The flat counterpart of as_tree_release: one value and one variance vector in place of levels,
// and every name is required.
segment_release as_segment_release(Rcpp::List x) {
  segment_release r;
  r.bin_count = Rcpp::as<int>(x["bin_count"]);
  r.n = Rcpp::as<double>(x["n"]);
  r.boundaries = Rcpp::as<std::vector<int> >(x["boundaries"]);
  r.value = Rcpp::as<std::vector<double> >(x["value"]);
  r.variance = Rcpp::as<std::vector<double> >(x["variance"]);
  return r;
}

// Serves both tree and segment estimates, and drops the covariance fields that with_total keeps.
Rcpp::List as_list(const prefix_estimate& e) {
  return Rcpp::List::create(
      Rcpp::Named("estimate") = Rcpp::wrap(e.estimate),
      Rcpp::Named("variance") = Rcpp::wrap(e.variance));
}

Rcpp::List with_total(const prefix_estimate& e) {
  return Rcpp::List::create(
      Rcpp::Named("estimate") = Rcpp::wrap(e.estimate),
      Rcpp::Named("variance") = Rcpp::wrap(e.variance),
      Rcpp::Named("total_covariance") = Rcpp::wrap(e.total_covariance),
      Rcpp::Named("total_variance") = e.total_variance);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tree_consistent_of(Rcpp::List release) {
  return as_list(tree_consistent(as_tree_release(release)));
}

// With the covariances of a noisy total.
// [[Rcpp::export]]
Rcpp::List tree_consistent_total_of(Rcpp::List release) {
  // The same call as in tree_consistent_of; only the fields handed back differ.
  return with_total(tree_consistent(as_tree_release(release)));
}

// The CDF of a release with a noisy total, and its variances.
// [[Rcpp::export]]
Rcpp::List tree_noisy_total_cdf_of(Rcpp::List release, bool consistent) {
  const total_cdf cdf =
      tree_noisy_total_cdf(as_tree_release(release), consistent);
  return Rcpp::List::create(Rcpp::Named("estimate") = Rcpp::wrap(cdf.estimate),
                            Rcpp::Named("variance") = Rcpp::wrap(cdf.variance),
                            Rcpp::Named("total") = cdf.total);
}

// The two-sided counts and the weight of each right side.
// [[Rcpp::export]]
Rcpp::List tree_two_sided_counts_of(Rcpp::List release) {
  const two_sided_counts two = tree_two_sided_counts(as_tree_release(release));
  return Rcpp::List::create(
      Rcpp::Named("count") = Rcpp::wrap(two.count),
      Rcpp::Named("right_weight") = Rcpp::wrap(two.right_weight));
}

// [[Rcpp::export]]
Rcpp::NumericVector tree_direct_variance_of(Rcpp::List release) {
  return Rcpp::wrap(tree_direct_variance(as_tree_release(release)));
}

// [[Rcpp::export]]
Rcpp::List tree_of_release(Rcpp::List release) {
  return rows_of(tree_of(as_tree_release(release)));
}

// [[Rcpp::export]]
Rcpp::List segment_consistent_of(Rcpp::List release) {
  return as_list(segment_consistent(as_segment_release(release)));
}

// [[Rcpp::export]]
Rcpp::NumericVector segment_direct_variance_of(Rcpp::List release) {
  return Rcpp::wrap(segment_direct_variance(as_segment_release(release)));
}

// [[Rcpp::export]]
Rcpp::NumericVector monotone_cdf_of(Rcpp::NumericVector estimate,
                                    Rcpp::NumericVector variance) {
  // A NumericVector shares memory with its R object, so passing fresh copies keeps the caller's
  // vectors unchanged.
  return Rcpp::wrap(monotone_cdf(
      std::vector<double>(estimate.begin(), estimate.end()),
      std::vector<double>(variance.begin(), variance.end())));
}

// The nodes for_each_range_node visits, and tree_range_sum's sum and count.
// [[Rcpp::export]]
Rcpp::List range_nodes(int first, int last, int branching, int height,
                       Rcpp::List rows) {
  // The same range is walked twice over one tree, once by the callback and once by tree_range_sum,
  // so that a caller can compare visited with sum and count with summed.
  const count_tree tree = as_rows(rows);
  std::vector<int> levels, indices;
  double visited = 0.0;
  const int count = for_each_range_node(
      first, last, branching, height, [&](int level, int index) {
        // Both vectors grow together, so entry i of each describes the i-th node visited. Level
        // and index count from 0 and are not checked against rows, which must therefore hold every
        // visited node. With rows 10 and (4, 6), a visit to level 1, index 0 adds 4.
        levels.push_back(level);
        indices.push_back(index);
        visited += tree[level][index];
      });
  // tree_range_sum returns the sum and reports its node count through this variable.
  int summed = 0;
  const double sum = tree_range_sum(first, last, branching, height, tree, summed);
  return Rcpp::List::create(
      Rcpp::Named("level") = Rcpp::wrap(levels),
      Rcpp::Named("index") = Rcpp::wrap(indices),
      Rcpp::Named("visited") = visited, Rcpp::Named("count") = count,
      Rcpp::Named("sum") = sum, Rcpp::Named("summed") = summed);
}

namespace {

// Reads three parallel vectors, where entry i of each describes value i. The length comes from
// variance and nothing is recycled, so draws and divisor must be at least as long. Variances (2,
// 3), draws (1, 4) and divisors (1, 2) give the entries 2, 1, 1 and 3, 4, 2.
std::vector<value_noise> as_noise(Rcpp::List x) {
  Rcpp::NumericVector variance = x["variance"], draws = x["draws"],
                      divisor = x["divisor"];
  std::vector<value_noise> out(variance.size());
  for (R_xlen_t i = 0; i < variance.size(); ++i) {
    out[i].variance = variance[i];
    out[i].draws = draws[i];
    out[i].divisor = divisor[i];
  }
  return out;
}

// Nodes: one draw each, divisor 1, of the node's own variance.
std::vector<std::vector<value_noise> > node_noise_of(const tree_release& r) {
  std::vector<std::vector<value_noise> > out(r.node_variance.size());
  for (std::size_t L = 0; L < out.size(); ++L) {
    for (double v : r.node_variance[L]) {
      // Only the variance is set below, so the single draw and the divisor of 1 rest on the
      // defaults of value_noise.
      value_noise one;
      // An infinite or NaN variance becomes 0 rather than being skipped, which keeps each entry at
      // its node's index: (Inf, 2) gives (0, 2).
      one.variance = std::isfinite(v) ? v : 0.0;
      out[L].push_back(one);
    }
  }
  return out;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector tree_band_maxima_of(Rcpp::List release,
                                        Rcpp::List leaf_noise, bool discrete,
                                        bool consistent,
                                        Rcpp::NumericVector sd,
                                        int simulations, double seed) {
  // Kept in a variable because it is used twice: the node noise is derived from this same release,
  // while the leaf noise comes from the caller.
  const tree_release r = as_tree_release(release);
  return Rcpp::wrap(tree_band_maxima(
      r, as_noise(leaf_noise), node_noise_of(r), discrete, consistent,
      std::vector<double>(sd.begin(), sd.end()), simulations,
      static_cast<std::uint64_t>(seed)));
}

// [[Rcpp::export]]
Rcpp::NumericVector segment_band_maxima_of(Rcpp::List release,
                                           Rcpp::List noise, bool discrete,
                                           bool consistent,
                                           Rcpp::NumericVector sd,
                                           int simulations, double seed) {
  // Segments have no inner nodes, so one noise list covers the whole release. The seed arrives as
  // a double because R has no 64-bit integer; it must be nonnegative and below 2^64, and the cast
  // drops any fraction.
  return Rcpp::wrap(segment_band_maxima(
      as_segment_release(release), as_noise(noise), discrete, consistent,
      std::vector<double>(sd.begin(), sd.end()), simulations,
      static_cast<std::uint64_t>(seed)));
}

// Draws of one released value's noise, as the band simulates it.
// [[Rcpp::export]]
Rcpp::NumericVector simulated_noise(double variance, double draws,
                                    double divisor, bool discrete, int count,
                                    double seed) {
  value_noise v;
  v.variance = variance;
  v.draws = draws;
  v.divisor = divisor;
  // The sampler is chosen once from the variance, draws, divisor and the discrete flag, then
  // reused for every draw.
  const bands_detail::sampler s = bands_detail::sampler_of(v, discrete);
  // One generator serves the whole loop, so each draw continues the stream. Constructed inside the
  // loop, it would restart from the seed each time.
  simulation_generator g(static_cast<std::uint64_t>(seed));
  Rcpp::NumericVector out(count);
  for (int i = 0; i < count; ++i) out[i] = s.draw(g);
  return out;
}
