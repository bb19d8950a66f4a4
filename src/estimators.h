// The estimators of dp_cdf(): what each method released, recorded for
// them, and the CDF they read from it. No R here.
#ifndef CDF_QUORVANTA_ESTIMATORS_H
#define CDF_QUORVANTA_ESTIMATORS_H

#include "exact_arithmetic.h"

#include <string>
#include <vector>

#include <CDF.Quorvanta/released.h>

#include "release.h"

// "H": the noisy tree, every node of variance `variance`; the root is exact
// (root_variance 0) or a measurement of that variance.
void record_tree(const count_tree& tree, const release_input& in, int height,
                 double variance, released_structure& out,
                 double root_variance = 0.0);
// "S2": the partition and its segments' values.
void record_s2(const partition_record& record, const release_input& in,
               released_structure& out);
// "SUB": the chosen segments as aligned nodes, the inner nodes drawn afresh.
void record_sub(const partition_record& record, const release_input& in,
                int height, released_structure& out);

// consistent: the minimum-variance estimate given all that was released
// and n; direct: the two-sided estimate; classic: the tree estimate with
// the root read as a noisy count (comparisons only).
enum class estimator_kind { consistent, direct, classic };

// Null for an unknown name.
const estimator_kind* find_estimator(const std::string& name);

// The CDF at every bin and its exact variance (to first order when the
// total is noisy); `total`, when given, receives the total the CDF is a
// share of: n, or the fitted (consistent) or released (direct) noisy total.
// A release of nothing (an unknown method) leaves all untouched.
void estimate_release(const released_structure& released,
                      estimator_kind estimator, std::vector<double>& estimate,
                      std::vector<double>& variance, int threads = 1,
                      double* total = nullptr);

#endif
