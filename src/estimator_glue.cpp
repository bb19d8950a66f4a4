/*
 * Carries a noisy release between its C++ form and a named R list, and runs further computations
 * on the list form. Writing flattens either shape, tree or segments, into one set of names;
 * reading checks the list, rebuilds the shape and derives the per-node noise records again from
 * the node variances. Refitting and band simulation both start by reading such a list and looking
 * up an estimator by name, then hand over to the estimator code. The monotone fit needs no
 * structure, just two vectors of equal length. Bad input is reported by exceptions, which the
 * .Call wrappers turn into R errors.
 */
#include "estimator_glue.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <CDF.Quorvanta/isotonic.h>

#include "convert.h"
#include "estimators.h"

namespace {

// Copies into a fresh R vector, so the result stays valid after v is gone. An empty v gives a
// vector of length 0.
Rcpp::NumericVector doubles(const std::vector<double>& v) {
  Rcpp::NumericVector out = new_numeric(static_cast<R_xlen_t>(v.size()));
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// One list element per level, in the tree's own order. A list rather than a matrix, since levels
// may differ in length; rows_field reads it back.
Rcpp::List rows(const count_tree& tree) {
  Rcpp::List out(tree.size());
  for (size_t L = 0; L < tree.size(); ++L) out[L] = doubles(tree[L]);
  return out;
}

// For required fields: a missing name throws, so optional ones are tested with
// containsElementNamed first. The result still belongs to the list and needs no protection of its
// own while the list is alive.
SEXP field(Rcpp::List x, const char* name) {
  if (!x.containsElementNamed(name)) {
    throw std::invalid_argument(std::string("a release structure holds ") +
                                name);
  }
  return x[name];
}

// numeric_vector may hand back R's own memory, so the values are copied out and the structure
// never aliases the caller's list.
std::vector<double> double_field(Rcpp::List x, const char* name) {
  const Rcpp::NumericVector v = numeric_vector(field(x, name));
  return std::vector<double>(v.begin(), v.end());
}

count_tree rows_field(Rcpp::List x, const char* name) {
  const SEXP value = field(x, name);
  if (TYPEOF(value) != VECSXP) {
    throw std::invalid_argument(std::string(name) + " must be a list of rows");
  }
  const Rcpp::List list(value);
  count_tree out;
  for (R_xlen_t L = 0; L < list.size(); ++L) {
    const Rcpp::NumericVector row = numeric_vector(list[L]);
    out.push_back(std::vector<double>(row.begin(), row.end()));
  }
  return out;
}

// Inverse of structure_list. Just the member matching the shape is filled, tree or segments; the
// other keeps its defaults, so callers must test shape before using either.
released_structure structure_from(SEXP x) {
  if (TYPEOF(x) != VECSXP) {
    throw std::invalid_argument("a release structure is a named list");
  }
  const Rcpp::List list(x);
  released_structure r;
  const std::string shape = scalar_string(field(list, "shape"));
  if (shape != "tree" && shape != "segments") {
    throw std::invalid_argument("a release structure is a tree or segments");
  }
  r.discrete = Rcpp::as<bool>(field(list, "discrete"));
  const int bins = scalar_int(field(list, "bin_count"));
  const double n = scalar_double(field(list, "n"));
  const Rcpp::IntegerVector boundaries(field(list, "boundaries"));
  const std::vector<double> value = double_field(list, "value");
  const std::vector<double> variance = double_field(list, "variance");
  const std::vector<double> draws = double_field(list, "draws");
  const std::vector<double> divisor = double_field(list, "divisor");
  // The loop below indexes all four vectors by the positions of value, so unequal lengths must
  // stop here: 3 values with 2 draws would read past the end.
  if (draws.size() != value.size() || divisor.size() != value.size() ||
      variance.size() != value.size()) {
    throw std::invalid_argument("one value, variance, draws and divisor per "
                                "segment");
  }
  for (size_t k = 0; k < value.size(); ++k) {
    value_noise v;
    v.variance = variance[k];
    v.draws = draws[k];
    v.divisor = divisor[k];
    r.segment_noise.push_back(v);
  }
  if (shape == "tree") {
    r.shape = released_structure::tree_shaped;
    tree_release& t = r.tree;
    t.bin_count = bins;
    t.branching = scalar_int(field(list, "branching"));
    t.height = scalar_int(field(list, "height"));
    t.n = n;
    // Structures kept before totals could be noisy have an exact root.
    if (list.containsElementNamed("root_variance")) {
      t.root_variance = scalar_double(list["root_variance"]);
    }
    // Must follow the reading of root_variance, which stands in when the flag is absent: a
    // variance of 2.5 gives true, 0 gives false.
    t.noisy_total = list.containsElementNamed("noisy_total")
                        ? Rcpp::as<bool>(list["noisy_total"])
                        : t.root_variance > 0.0;
    t.boundaries.assign(boundaries.begin(), boundaries.end());
    t.leaf_value = value;
    t.leaf_variance = variance;
    t.node_value = rows_field(list, "node_value");
    t.node_variance = rows_field(list, "node_variance");
    r.node_noise.resize(t.node_variance.size());
    for (size_t L = 0; L < t.node_variance.size(); ++L) {
      for (double v : t.node_variance[L]) {
        value_noise one;
        // A node with an infinite or missing variance gets noise variance 0, while node_variance
        // keeps the original: a row of 8, Inf, 2 becomes 8, 0, 2 here.
        one.variance = std::isfinite(v) ? v : 0.0;
        r.node_noise[L].push_back(one);
      }
    }
  } else {
    r.shape = released_structure::segment_shaped;
    segment_release& s = r.segments;
    s.bin_count = bins;
    s.n = n;
    s.boundaries.assign(boundaries.begin(), boundaries.end());
    s.value = value;
    s.variance = variance;
    if (list.containsElementNamed("noisy_total")) {
      s.noisy_total = Rcpp::as<bool>(list["noisy_total"]);
    }
  }
  return r;
}

estimator_kind estimator_from(SEXP x) {
  const estimator_kind* kind = find_estimator(scalar_string(x));
  if (kind == nullptr) {
    throw std::invalid_argument(
        "estimator must be \"consistent\" or \"direct\"");
  }
  return *kind;
}

}  // namespace

// Both shapes get the same names; for segments, branching, height and root_variance are written as
// 0 and are not read back. node_noise is left out because structure_from rebuilds it from
// node_variance. A field renamed here must be renamed there too.
Rcpp::List structure_list(const released_structure& released) {
  const bool tree = released.shape == released_structure::tree_shaped;
  const tree_release& t = released.tree;
  const segment_release& s = released.segments;
  std::vector<double> draws, divisor;
  for (const value_noise& v : released.segment_noise) {
    draws.push_back(v.draws);
    divisor.push_back(v.divisor);
  }
  const std::vector<int>& boundaries = tree ? t.boundaries : s.boundaries;
  return Rcpp::List::create(
      Rcpp::Named("shape") = tree ? "tree" : "segments",
      Rcpp::Named("discrete") = released.discrete,
      Rcpp::Named("bin_count") = tree ? t.bin_count : s.bin_count,
      Rcpp::Named("branching") = tree ? t.branching : 0,
      Rcpp::Named("height") = tree ? t.height : 0,
      Rcpp::Named("n") = tree ? t.n : s.n,
      Rcpp::Named("boundaries") =
          Rcpp::IntegerVector(boundaries.begin(), boundaries.end()),
      Rcpp::Named("value") = doubles(tree ? t.leaf_value : s.value),
      Rcpp::Named("variance") = doubles(tree ? t.leaf_variance : s.variance),
      Rcpp::Named("draws") = doubles(draws),
      Rcpp::Named("divisor") = doubles(divisor),
      Rcpp::Named("node_value") = rows(t.node_value),
      Rcpp::Named("node_variance") = rows(t.node_variance),
      Rcpp::Named("root_variance") = tree ? t.root_variance : 0.0,
      Rcpp::Named("noisy_total") =
          tree ? t.noisy_total : s.noisy_total);
}

// Works from the kept structure alone, without the data. The structure is read before the
// estimator, so its errors are reported first.
Rcpp::List Refit(SEXP structure, SEXP estimator) {
  const released_structure r = structure_from(structure);
  const estimator_kind kind = estimator_from(estimator);
  std::vector<double> estimate, variance;
  estimate_release(r, kind, estimate, variance);
  return Rcpp::List::create(Rcpp::Named("estimate") = doubles(estimate),
                            Rcpp::Named("variance") = doubles(variance));
}

Rcpp::NumericVector BandMaxima(SEXP structure, SEXP estimator, SEXP sd_arg,
                               SEXP simulations_arg, SEXP seed_arg) {
  const released_structure r = structure_from(structure);
  const estimator_kind kind = estimator_from(estimator);
  // Below, the kind shrinks to a flag, consistent or not, so classic would pass silently as
  // direct.
  if (kind == estimator_kind::classic) {
    throw std::invalid_argument("bands are for the released estimators");
  }
  const Rcpp::NumericVector sd_given = numeric_vector(sd_arg);
  const std::vector<double> sd(sd_given.begin(), sd_given.end());
  const int simulations = scalar_int(simulations_arg);
  // scalar_int turns NA and doubles outside the int range into NA_INTEGER, the lowest int, so the
  // lower bound refuses them too. Fractions are cut: 2.7 runs 2 simulations.
  if (simulations < 1 || simulations > 10000000) {
    throw std::invalid_argument("simulations must be from 1 to 1e7");
  }
  const double seed = scalar_double(seed_arg);
  // Written as a negated range so that NaN, which fails every comparison, is refused. The bounds
  // also keep the cast to an unsigned integer below defined.
  if (!(seed >= 0 && seed < 9007199254740992.0)) {
    throw std::invalid_argument("the seed must be a whole number below 2^53");
  }
  const std::uint64_t key = static_cast<std::uint64_t>(seed);
  const bool consistent = kind == estimator_kind::consistent;
  // Trees pass their node noise as well as their segment noise; segments have no inner nodes.
  const std::vector<double> maxima =
      r.shape == released_structure::tree_shaped
          ? tree_band_maxima(r.tree, r.segment_noise, r.node_noise, r.discrete,
                             consistent, sd, simulations, key)
          : segment_band_maxima(r.segments, r.segment_noise, r.discrete,
                                consistent, sd, simulations, key);
  return doubles(maxima);
}

// The inputs are copied before the fit, since numeric_vector may return the caller's own R
// vectors. Lengths of 5 and 4 throw; values are not checked here.
Rcpp::NumericVector MonotoneCDF(SEXP estimate_arg, SEXP variance_arg) {
  const Rcpp::NumericVector estimate = numeric_vector(estimate_arg);
  const Rcpp::NumericVector variance = numeric_vector(variance_arg);
  if (estimate.size() != variance.size()) {
    throw std::invalid_argument("one variance per estimate");
  }
  return doubles(monotone_cdf(
      std::vector<double>(estimate.begin(), estimate.end()),
      std::vector<double>(variance.begin(), variance.end())));
}
