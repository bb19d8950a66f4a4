#include "neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <CDF.Quorvanta/count_tree.h>

namespace {

// "H", replace. Moving one record from bin i to bin j takes 1 from the node
// over i and adds 1 to the node over j at each level where they differ:
// L1 at most 2 per level below the root, 2h in all, and the root (n) stays.
// Every node below it at 2h / epsilon. The double is the reference
// expression, which TreeCDF()'s draws depend on to the last bit.
release_scales hierarchical_replace(int height, float epsilon) {
  const double eps = epsilon;
  release_scales s;
  s.node = {static_cast<double>(height + height) / eps,
            2 * static_cast<std::uint64_t>(height), 1};
  s.root_drawn = false;
  return s;
}

// "H", add/remove. Adding or removing one record changes the one node over
// its bin at each level by 1, the root included: h + 1 nodes, L1 = h + 1.
// Every node, the root too, at (h + 1) / epsilon. Below the root that is
// less noise than replace's 2h / epsilon once h >= 2; the price is a noisy
// total. (A tree of one bin is its root alone: one draw at 1 / epsilon.)
release_scales hierarchical_add_remove(int height, float epsilon) {
  const double eps = epsilon;
  release_scales s;
  s.node = {static_cast<double>(height + 1) / eps,
            static_cast<std::uint64_t>(height) + 1, 1};
  s.root_drawn = true;
  return s;
}

double hierarchical_add_remove_largest(double epsilon, int bin_count,
                                       int branching) {
  return (tree_height(bin_count, branching) + 1) / epsilon;
}

// "S2" and "SUB", add/remove: one record added or removed moves one count
// by one, half of replace's move of two (s2.cpp, sub.cpp). Their largest
// scales: the choice's 20 / eps; for "SUB" also a value on a path of every
// level and the root, 20 (h + 1) / (19 eps).
double s2_add_remove_largest(double epsilon, int, int) {
  return 20 / epsilon;
}

double sub_add_remove_largest(double epsilon, int bin_count, int branching) {
  const double h = tree_height(bin_count, branching);
  // One bin: the total alone, at 1 / eps.
  if (h < 1) return 1 / epsilon;
  return std::max(20 / epsilon, (20 * (h + 1)) / (19 * epsilon));
}

}  // namespace

// A method under a model it has no row for is refused before anything is
// read or drawn. "S2" and "SUB" draw at the scales of their own sources.
const neighbour_entry neighbour_table[] = {
    {"H", neighbour_model::replace, hierarchical_replace, nullptr},
    {"H", neighbour_model::add_remove, hierarchical_add_remove,
     hierarchical_add_remove_largest},
    {"S2", neighbour_model::replace, nullptr, nullptr},
    {"S2", neighbour_model::add_remove, nullptr, s2_add_remove_largest},
    {"SUB", neighbour_model::replace, nullptr, nullptr},
    {"SUB", neighbour_model::add_remove, nullptr, sub_add_remove_largest},
};

const int neighbour_count = sizeof neighbour_table / sizeof neighbour_table[0];

const neighbour_model* find_neighbours(const std::string& name) {
  static const neighbour_model models[] = {neighbour_model::replace,
                                           neighbour_model::add_remove};
  if (name == "replace") return &models[0];
  if (name == "add_remove") return &models[1];
  return nullptr;
}

const char* neighbours_name(neighbour_model model) {
  return model == neighbour_model::replace ? "replace" : "add_remove";
}

const neighbour_entry* find_neighbour_entry(const char* method,
                                            neighbour_model model) {
  for (int i = 0; i < neighbour_count; ++i) {
    if (neighbour_table[i].model == model &&
        std::strcmp(neighbour_table[i].method, method) == 0) {
      return &neighbour_table[i];
    }
  }
  return nullptr;
}

release_scales scales_of(const char* method, neighbour_model model,
                         int height, float epsilon) {
  const neighbour_entry* entry = find_neighbour_entry(method, model);
  if (entry == nullptr || entry->scales == nullptr) {
    throw std::logic_error(std::string("no scales for method ") + method +
                           " under " + neighbours_name(model));
  }
  return entry->scales(height, epsilon);
}
