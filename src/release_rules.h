// The rules a release's parameters and histogram must pass before anything
// is allocated or drawn. They read the parameters only (and the counts of a
// given histogram, for its shape): an error that fired for some data values
// and not others would leak them. No R here.
#ifndef CDF_QUORVANTA_RELEASE_RULES_H
#define CDF_QUORVANTA_RELEASE_RULES_H

#include <cstddef>

#include "methods.h"

// Throws std::invalid_argument naming the rule, std::bad_alloc for a size
// that cannot be allocated, std::length_error for storage beyond the
// machine's memory. `method` is null for an unknown method, which only
// needs its zero result.
void check_release(const method_entry* method, float epsilon, int bin_count,
                   int branching, int lower, int upper, double bin_width);

// The parts of those rules that binning needs: a bin_count that can be
// allocated, and a grid whose every value lands in one of its bins.
void check_bin_count(int bin_count);
void check_grid(int bin_count, int lower, int upper, double bin_width);

// A histogram handed in must be one that binning could have produced: one
// finite, non-negative whole count per bin, summing below 2^53. Returns the
// total, the n of the release.
double histogram_total(const double* counts, std::ptrdiff_t length,
                       int bin_count);

#endif
