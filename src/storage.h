// Working storage of one call, worked out from its parameters before
// anything is allocated. A size that fits the int ranges can still exceed
// the machine: zero-filling it would then wake the kernel's out-of-memory
// killer instead of failing with an error.
#ifndef CDF_QUORVANTA_STORAGE_H
#define CDF_QUORVANTA_STORAGE_H

#include <string>

// What a release allocates besides the data: its shape decides. An unknown
// method allocates its zero result only.
enum class release_storage { unknown_method, hierarchical, s2, sub };

// Bytes of physical memory. Where the system does not tell, the largest
// size_t: then only sizes that no pointer can address are refused.
double physical_memory_bytes();

// An upper bound on the bytes a release holds, every vector it allocates
// counted as if all were live at once. bin_count and branching must have
// passed the other checks (for the tree methods: branching >= 2 and
// branching^h within an int).
double release_bytes(release_storage shape, int bin_count, int branching);

// The bytes that an estimator of dp_cdf() adds to a release (an upper
// bound, as above).
double estimator_bytes(release_storage shape, int bin_count, int branching);

// The same for Smooth on `length` values.
double smooth_bytes(double length);

// Throws std::length_error when `bytes` exceed physical memory; `what`
// names the call at the start of the message.
void require_memory(double bytes, const std::string& what);

// The largest bin count, up to the release's limit, that the method of this
// shape can take: branching^h within an int for a tree, and the bytes of
// the release (with those of its estimator when `estimator`) within
// `memory` bytes (physical_memory_bytes() for this machine). 0 when not
// even one bin fits.
double largest_bin_count(release_storage shape, int branching, bool estimator,
                         double memory);

// Both together for a release; `method` names it in the message, or is
// null for an unknown method.
void check_release_storage(release_storage shape, const char* method,
                           int bin_count, int branching);

// The release and its estimator together, for a known method.
void check_estimator_storage(release_storage shape, const char* method,
                             int bin_count, int branching);

#endif
