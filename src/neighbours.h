// The neighbour models of a release, and the table of each method's noise
// under each of them. No R here.
//
// "replace": neighbouring datasets have the same size and differ in one
//   record; n is public and released exactly. TreeCDF() is this release.
// "add_remove": they differ by one record added or removed; n is private
//   and released with noise like every other count.
#ifndef CDF_QUORVANTA_NEIGHBOURS_H
#define CDF_QUORVANTA_NEIGHBOURS_H

#include <string>

#include <CDF.Quorvanta/noise_source.h>

enum class neighbour_model { replace, add_remove };

// Null for an unknown name; the names are those of R's `neighbours`.
const neighbour_model* find_neighbours(const std::string& name);
const char* neighbours_name(neighbour_model model);

// The scales a method draws at under one model. "H": every node below the
// root at `node`, and the root too when `root_drawn` (drawn first, at the
// same scale). Methods whose scales live in their own source leave these
// unset.
struct release_scales {
  noise_scale node = {0.0, 0, 1};
  bool root_drawn = false;
};

// One row of the table: a method under a model. `scales` is null when the
// method computes its scales in its own source (src/<method>.cpp);
// `largest_scale` is null when secure_largest_scale() gives its largest
// secure scale, else the largest A / (B epsilon) of any of its draws.
struct neighbour_entry {
  const char* method;
  neighbour_model model;
  release_scales (*scales)(int height, float epsilon);
  double (*largest_scale)(double epsilon, int bin_count, int branching);
};

extern const neighbour_entry neighbour_table[];
extern const int neighbour_count;

// The row of a method under a model, or null when the method has no
// release under it.
const neighbour_entry* find_neighbour_entry(const char* method,
                                            neighbour_model model);

// The scales of a row that has them; throws std::logic_error otherwise.
release_scales scales_of(const char* method, neighbour_model model,
                         int height, float epsilon);

#endif
