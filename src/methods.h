// The method table: every method's name, the shape of its storage and the
// function that runs it. The first entry is the default of dp_cdf().
#ifndef CDF_QUORVANTA_METHODS_H
#define CDF_QUORVANTA_METHODS_H

#include <string>

#include "release.h"
#include "storage.h"

struct method_entry {
  const char* name;
  release_storage storage;
  // A tree method needs branching >= 2 and branching^h within an int.
  bool tree;
  void (*run)(const release_input& in, noise_source& noise,
              release_output& out);
};

extern const method_entry method_table[];
extern const int method_count;

// The entry named exactly `name`, or null for an unknown method.
const method_entry* find_method(const std::string& name);

#endif
