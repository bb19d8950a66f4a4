#include "release_glue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <CDF.Quorvanta/binning.h>

#include "convert.h"
#include "estimator_glue.h"
#include "estimators.h"
#include "interrupt.h"
#include "release_limits.h"
#include "methods.h"
#include "neighbours.h"
#include "release_rules.h"
#include "secure_noise.h"
#include "seeded_noise.h"
#include "storage.h"

namespace {

// The noise table: each source runs a method with its own noise. `budget`
// is the user's double epsilon, which a source with exact scales reads.
struct noise_entry {
  const char* name;
  void (*run)(const method_entry& method, const release_input& in,
              double budget, release_output& out);
};

void run_seeded(const method_entry& method, const release_input& in,
                double /* budget */, release_output& out) {
  // Holds R's generator state for every draw; nested in TreeCDF's own
  // scope it only counts a level.
  const Rcpp::RNGScope generator_state;
  seeded_noise noise;
  method.run(in, noise, out);
  // Its scales are those of the single-precision budget.
  out.epsilon_spent = in.epsilon;
}

// No generator scope: nothing here reads or writes R's random state. The
// source, and with it every random byte, dies with the release.
void run_secure(const method_entry& method, const release_input& in,
                double budget, release_output& out) {
  const neighbour_entry* model =
      find_neighbour_entry(method.name, in.neighbours);
  if (model != nullptr && model->largest_scale != nullptr) {
    check_secure_scale(
        model->largest_scale(budget, in.bin_count, in.branching));
  } else {
    check_secure_scales(method.name, budget, in.bin_count, in.branching,
                        in.reference_scales);
  }
  secure_noise noise(budget);
  method.run(in, noise, out);
  out.epsilon_spent = noise.spent();
}

// The first entry is TreeCDF's noise, and Release's when none is named.
const noise_entry noise_table[] = {
    {"seeded", run_seeded},
    {"secure", run_secure},
};
const int noise_count = sizeof noise_table / sizeof noise_table[0];

const noise_entry* find_noise(const std::string& name) {
  for (int i = 0; i < noise_count; ++i) {
    if (name == noise_table[i].name) return &noise_table[i];
  }
  return nullptr;
}

// The estimates and variances of one release; an unknown method (null)
// leaves them 0 and reads neither the counts nor n.
release_output run_release(const method_entry* method,
                           const noise_entry& noise, float epsilon,
                           double budget, int bin_count, int branching,
                           const std::vector<double>& counts, double n,
                           int threads, checkpoint& progress,
                           neighbour_model neighbours =
                               neighbour_model::replace,
                           bool reference_scales = true) {
  release_output out;
  out.estimate.assign(static_cast<size_t>(bin_count), 0.0);
  out.variance.assign(static_cast<size_t>(bin_count), 0.0);
  if (method != nullptr) {
    release_input in = {epsilon, bin_count, branching, counts, n};
    in.threads = threads;
    in.progress = &progress;
    in.neighbours = neighbours;
    in.reference_scales = reference_scales;
    noise.run(*method, in, budget, out);
  }
  return out;
}

// The scalar parameters of both release paths, converted in this order;
// the data or counts come after them.
struct release_parameters {
  float epsilon;
  double budget;
  int bin_count;
  int branching;
  const method_entry* method;
  double bin_width;
  int lower;
  int upper;
};

SEXP unprotected_alloc(SEXPTYPE type, R_xlen_t length) {
  return Rcpp::unwindProtect(
      [type, length] { return Rf_allocVector(type, length); });
}

// The element of a named list, or null when no name matches.
SEXP option(SEXP options, const char* name) {
  const SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  const R_xlen_t length = std::min(Rf_xlength(names), Rf_xlength(options));
  for (R_xlen_t i = 0; i < length; ++i) {
    const SEXP key =
        Rcpp::unwindProtect([names, i] { return STRING_ELT(names, i); });
    if (std::strcmp(CHAR(key), name) == 0) return VECTOR_ELT(options, i);
  }
  return nullptr;
}

// Threads as the R side gives them; more than a machine has only wait.
int threads_of(SEXP value) {
  const int threads = scalar_int(value);
  if (threads < 1) throw std::invalid_argument("threads must be at least 1");
  return std::min(threads, 1024);
}

// Of a release from the data: the binning, then the method.
const double binning_share = 0.05;

SEXP required_option(SEXP options, const char* name) {
  const SEXP value = option(options, name);
  if (value == nullptr) {
    throw std::invalid_argument(std::string("options must hold ") + name);
  }
  return value;
}

// Threads and progress null: one thread, no bar.
Rcpp::NumericVector tree_cdf(SEXP epsilon_arg, SEXP bin_count_arg,
                             SEXP branching_arg, SEXP method_arg,
                             SEXP lower_arg, SEXP upper_arg,
                             SEXP bin_width_arg, SEXP data_arg,
                             SEXP threads_arg, SEXP progress_arg) {
  release_parameters p;
  p.epsilon = scalar_float(epsilon_arg);
  p.budget = p.epsilon;
  p.bin_count = scalar_int(bin_count_arg);
  p.branching = scalar_int(branching_arg);
  p.method = find_method(scalar_string(method_arg));
  p.bin_width = scalar_double(bin_width_arg);
  p.lower = scalar_int(lower_arg);
  p.upper = scalar_int(upper_arg);
  const Rcpp::NumericVector data = numeric_vector(data_arg);
  check_release(p.method, p.epsilon, p.bin_count, p.branching, p.lower,
                p.upper, p.bin_width);
  const int threads = threads_arg == nullptr ? 1 : threads_of(threads_arg);
  r_checkpoint check(progress_arg != nullptr &&
                     scalar_flag(progress_arg, "progress"));
  checkpoint_stage binning(check, 0.0, binning_share);
  checkpoint_stage method(check, binning_share, 1.0 - binning_share);

  // An unknown method bins nothing. The checks leave every value in
  // 0..bin_count - 1: offsets lie in [0, upper - lower] and the quotient
  // never exceeds the one checked against bin_count.
  std::vector<double> counts;
  double n = 0.0;
  if (p.method != nullptr) {
    // Counted as R counts lengths: an int would overflow on long vectors.
    const R_xlen_t count = data.size();
    n = static_cast<double>(count);
    counts = bin_counts(data.begin(), count, p.bin_count, p.lower, p.upper,
                        p.bin_width, binning);
  }
  const release_output out =
      run_release(p.method, noise_table[0], p.epsilon, p.budget, p.bin_count,
                  p.branching, counts, n, threads, method);

  Rcpp::NumericVector result =
      new_numeric(2 * static_cast<R_xlen_t>(p.bin_count));
  std::copy(out.estimate.begin(), out.estimate.end(), result.begin());
  std::copy(out.variance.begin(), out.variance.end(),
            result.begin() + p.bin_count);
  return result;
}

}  // namespace

Rcpp::NumericVector TreeCDF(SEXP epsilon_arg, SEXP bin_count_arg,
                            SEXP branching_arg, SEXP method_arg,
                            SEXP lower_arg, SEXP upper_arg,
                            SEXP bin_width_arg, SEXP data_arg) {
  return tree_cdf(epsilon_arg, bin_count_arg, branching_arg, method_arg,
                  lower_arg, upper_arg, bin_width_arg, data_arg, nullptr,
                  nullptr);
}

Rcpp::NumericVector TreeCDF(SEXP epsilon_arg, SEXP bin_count_arg,
                            SEXP branching_arg, SEXP method_arg,
                            SEXP lower_arg, SEXP upper_arg,
                            SEXP bin_width_arg, SEXP data_arg,
                            SEXP threads_arg, SEXP progress_arg) {
  return tree_cdf(epsilon_arg, bin_count_arg, branching_arg, method_arg,
                  lower_arg, upper_arg, bin_width_arg, data_arg, threads_arg,
                  progress_arg);
}

Rcpp::List Release(SEXP counts_arg, SEXP options) {
  if (TYPEOF(options) != VECSXP) {
    throw Rcpp::not_compatible("options must be a named list");
  }
  release_parameters p;
  const SEXP epsilon = required_option(options, "epsilon");
  p.epsilon = scalar_float(epsilon);
  p.budget = scalar_double(epsilon);
  p.bin_count = scalar_int(required_option(options, "bin_count"));
  p.branching = scalar_int(required_option(options, "branching"));
  p.method = find_method(scalar_string(required_option(options, "method")));
  // Without a grid the rule on its bins holds trivially.
  const SEXP bin_width = option(options, "bin_width");
  const SEXP lower = option(options, "lower");
  const SEXP upper = option(options, "upper");
  p.bin_width = bin_width == nullptr ? 1.0 : scalar_double(bin_width);
  p.lower = lower == nullptr ? 0 : scalar_int(lower);
  p.upper = upper == nullptr ? 0 : scalar_int(upper);
  const SEXP noise_arg = option(options, "noise");
  const noise_entry* noise =
      noise_arg == nullptr ? &noise_table[0]
                           : find_noise(scalar_string(noise_arg));
  if (noise == nullptr) {
    throw std::invalid_argument("noise must be \"seeded\" or \"secure\"");
  }
  // Without an estimator the reference reading, TreeCDF()'s.
  const SEXP estimator_arg = option(options, "estimator");
  const estimator_kind* estimator =
      estimator_arg == nullptr ? nullptr
                               : find_estimator(scalar_string(estimator_arg));
  if (estimator_arg != nullptr &&
      (estimator == nullptr || *estimator == estimator_kind::classic)) {
    throw std::invalid_argument(
        "estimator must be \"consistent\" or \"direct\"");
  }
  // Without neighbours those of TreeCDF(): replace.
  const SEXP neighbours_arg = option(options, "neighbours");
  const neighbour_model* neighbours =
      neighbours_arg == nullptr ? nullptr
                                : find_neighbours(scalar_string(neighbours_arg));
  if (neighbours_arg != nullptr && neighbours == nullptr) {
    throw std::invalid_argument(
        "neighbours must be \"replace\" or \"add_remove\"");
  }
  const neighbour_model model =
      neighbours == nullptr ? neighbour_model::replace : *neighbours;
  // Without scales TreeCDF()'s; "product": each method's at its true
  // sensitivity, as dp_cdf() releases.
  const SEXP scales_arg = option(options, "scales");
  bool reference_scales = true;
  if (scales_arg != nullptr) {
    const std::string scales = scalar_string(scales_arg);
    if (scales != "reference" && scales != "product") {
      throw std::invalid_argument(
          "scales must be \"reference\" or \"product\"");
    }
    reference_scales = scales == "reference";
  }
  const SEXP threads_arg = option(options, "threads");
  const int threads = threads_arg == nullptr ? 1 : threads_of(threads_arg);
  const SEXP progress_arg = option(options, "progress");
  const bool progress =
      progress_arg != nullptr && scalar_flag(progress_arg, "progress");
  const Rcpp::NumericVector given = numeric_vector(counts_arg);
  check_release(p.method, p.epsilon, p.bin_count, p.branching, p.lower,
                p.upper, p.bin_width);
  if (estimator != nullptr && p.method != nullptr) {
    check_estimator_storage(p.method->storage, p.method->name, p.bin_count,
                            p.branching);
  }
  // Checked for every method, so that a histogram is accepted or rejected
  // whatever the method name.
  const double n = histogram_total(given.begin(), given.size(), p.bin_count);
  if (p.method != nullptr &&
      find_neighbour_entry(p.method->name, model) == nullptr) {
    throw std::invalid_argument(std::string("method ") + p.method->name +
                                " has no release under " +
                                neighbours_name(model) + " neighbours");
  }
  // A noisy total has no reference reading, and the zeros of an unknown
  // method would come with the exact n.
  if (model == neighbour_model::add_remove &&
      (estimator == nullptr || p.method == nullptr)) {
    throw std::invalid_argument(
        "a release under add_remove neighbours needs a method and an "
        "estimator");
  }

  // A negative zero is a valid count, but binning only ever makes +0.
  std::vector<double> counts(static_cast<size_t>(p.bin_count), 0.0);
  for (int i = 0; i < p.bin_count; ++i) {
    if (given[i] != 0.0) counts[i] = given[i];
  }
  r_checkpoint check(progress);
  release_output out =
      run_release(p.method, *noise, p.epsilon, p.budget, p.bin_count,
                  p.branching, counts, n, threads, check, model,
                  reference_scales);
  // TreeCDF()'s variances depend on the parameters and n only: warnings
  // read them, never the exact ones, which follow the released partition.
  // Under add/remove n is not public: warnings read the released variances.
  std::vector<double> reference_variance;
  double released_n = n;
  if (estimator != nullptr) {
    reference_variance = out.variance;
    out.released.discrete = std::strcmp(noise->name, "seeded") != 0;
    estimate_release(out.released, *estimator, out.estimate, out.variance,
                     threads, &released_n);
    if (model == neighbour_model::add_remove) reference_variance = out.variance;
  }

  Rcpp::NumericVector estimate = new_numeric(p.bin_count);
  std::copy(out.estimate.begin(), out.estimate.end(), estimate.begin());
  Rcpp::NumericVector variance = new_numeric(p.bin_count);
  std::copy(out.variance.begin(), out.variance.end(), variance.begin());
  Rcpp::NumericVector total = new_numeric(1);
  total[0] = released_n;
  Rcpp::NumericVector spent = new_numeric(1);
  spent[0] = out.epsilon_spent;
  // With an estimator, also what was released, for the bands.
  const bool structure =
      estimator != nullptr &&
      out.released.shape != released_structure::nothing;
  const int fields = structure ? 6 : 4;
  Rcpp::List result(unprotected_alloc(VECSXP, fields));
  Rcpp::CharacterVector names(unprotected_alloc(STRSXP, fields));
  names[0] = "estimate";
  names[1] = "variance";
  names[2] = "n";
  names[3] = "epsilon_spent";
  result[0] = estimate;
  result[1] = variance;
  result[2] = total;
  result[3] = spent;
  if (structure) {
    names[4] = "structure";
    result[4] = structure_list(out.released);
    Rcpp::NumericVector reference = new_numeric(p.bin_count);
    std::copy(reference_variance.begin(), reference_variance.end(),
              reference.begin());
    names[5] = "reference_variance";
    result[5] = reference;
  }
  result.attr("names") = names;
  return result;
}

Rcpp::NumericVector Histogram(SEXP data_arg, SEXP bin_count_arg,
                              SEXP lower_arg, SEXP upper_arg,
                              SEXP bin_width_arg) {
  const int bin_count = scalar_int(bin_count_arg);
  const int lower = scalar_int(lower_arg);
  const int upper = scalar_int(upper_arg);
  const double bin_width = scalar_double(bin_width_arg);
  const Rcpp::NumericVector data = numeric_vector(data_arg);
  check_bin_count(bin_count);
  if (bin_count == 0) throw std::invalid_argument("bin_count must be at least 1");
  check_grid(bin_count, lower, upper, bin_width);
  r_checkpoint check(false);
  const std::vector<double> counts =
      bin_counts(data.begin(), data.size(), bin_count, lower, upper,
                 bin_width, [&check](double f) { check.reached(f); });
  Rcpp::NumericVector result = new_numeric(bin_count);
  std::copy(counts.begin(), counts.end(), result.begin());
  return result;
}

Rcpp::List release_limits_list() {
  return Rcpp::List::create(
      Rcpp::Named("max_bin_count") = release_limits::max_bin_count,
      Rcpp::Named("max_span") = release_limits::max_span,
      Rcpp::Named("max_tree_width") = release_limits::max_tree_width,
      Rcpp::Named("min_branching") = release_limits::min_branching,
      Rcpp::Named("counts_total") = release_limits::counts_total,
      Rcpp::Named("epsilon_lowest") = release_limits::epsilon_lowest,
      Rcpp::Named("epsilon_overflow") = release_limits::epsilon_overflow);
}

Rcpp::List method_names() {
  Rcpp::CharacterVector names(method_count);
  Rcpp::LogicalVector tree(method_count);
  for (int i = 0; i < method_count; ++i) {
    names[i] = method_table[i].name;
    tree[i] = method_table[i].tree;
  }
  return Rcpp::List::create(Rcpp::Named("name") = names,
                            Rcpp::Named("tree") = tree);
}

Rcpp::List neighbour_names() {
  Rcpp::CharacterVector methods(neighbour_count);
  Rcpp::CharacterVector models(neighbour_count);
  for (int i = 0; i < neighbour_count; ++i) {
    methods[i] = neighbour_table[i].method;
    models[i] = neighbours_name(neighbour_table[i].model);
  }
  return Rcpp::List::create(Rcpp::Named("method") = methods,
                            Rcpp::Named("neighbours") = models);
}

Rcpp::CharacterVector noise_names() {
  Rcpp::CharacterVector names(noise_count);
  for (int i = 0; i < noise_count; ++i) names[i] = noise_table[i].name;
  return names;
}

double release_bytes_of(SEXP method_arg, SEXP bin_count_arg,
                        SEXP branching_arg) {
  const method_entry* method = find_method(scalar_string(method_arg));
  const int bin_count = scalar_int(bin_count_arg);
  const int branching = scalar_int(branching_arg);
  return release_bytes(
      method == nullptr ? release_storage::unknown_method : method->storage,
      bin_count, branching);
}

double smooth_bytes_of(SEXP length) { return smooth_bytes(scalar_double(length)); }
