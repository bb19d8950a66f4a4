/*
 * Finds the function that runs a method by scanning a constant table for its exact name.
 */
#include "methods.h"

const method_entry method_table[] = {
    {"H", release_storage::hierarchical, true, release_hierarchical},
    {"S2", release_storage::s2, false, release_s2},
    {"SUB", release_storage::sub, true, release_sub},
};

const int method_count = sizeof method_table / sizeof method_table[0];

const method_entry* find_method(const std::string& name) {
  for (int i = 0; i < method_count; ++i) {
    // The std::string operand makes this compare text, not addresses; the returned row lives as
    // long as the program.
    if (name == method_table[i].name) return &method_table[i];
  }
  return nullptr;
}
