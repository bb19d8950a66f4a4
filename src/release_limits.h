// The limits of a release, in one place: the checks of the core use them,
// and R reads them through CDF_Quorvanta_limits for its own checks.
#ifndef CDF_QUORVANTA_LIMITS_H
#define CDF_QUORVANTA_LIMITS_H

#include <climits>

namespace release_limits {

// The result holds 2 x bin_count values in one vector of int length.
const int max_bin_count = INT_MAX / 2;
// upper - lower, every bin offset and every tree width are ints.
const int max_span = INT_MAX;
const int max_tree_width = INT_MAX;
const int min_branching = 2;
// Whole counts sum exactly in a double below 2^53.
const double counts_total = 9007199254740992.0;
// epsilon is narrowed to single precision: below 2^-150 it rounds to 0,
// from FLT_MAX plus half an ulp on it rounds to infinity.
const double epsilon_lowest = 7.006492321624085e-46;  // 2^-150
const double epsilon_overflow = 3.4028235677973366e38;

}  // namespace release_limits

#endif
