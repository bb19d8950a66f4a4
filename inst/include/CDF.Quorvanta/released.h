// What a release makes public, as its estimators and bands read it, and the
// measurement each released value is.
//
// "H": each node below the root is its count plus one draw (variance
//   count_variance of the node scale); leaves are one-bin segments. The
//   root is n, exact; under add/remove neighbours it is n plus a draw of
//   the same scale, drawn before the levels below (tree.root_variance).
// "S2": each segment's value is its mean count plus one draw shared by its
//   bins (variance segment_variance(L, 1, scale)); L times it measures the
//   segment's total. The segment totals sum to n, exactly.
// "SUB": each chosen segment is an aligned node; every bin of it holds the
//   same value, its mean count plus the mean of K draws (variance
//   segment_variance(L, K, scale)), so L times it measures the segment's
//   total and its bins are not measured one by one. An inner node that
//   failed the consistency test is its count plus one draw (variance
//   count_variance of the inner scale); one that passed is the sum of its
//   children and carries nothing of its own. The root is n, exact.
//   The segment that straddles the last bin spreads its total over padding
//   positions that are then zeroed: its value, times L / (its real bins),
//   is the mean over its real bins. That rescaling reads released values
//   and public facts (bin_count, the segment's length) only: it is
//   post-processing, costs no budget, and leaves every scale as drawn.
//
// Header-only and free of R so that tests compile it on its own.
#ifndef CDF_QUORVANTA_RELEASED_H
#define CDF_QUORVANTA_RELEASED_H

#include <vector>

#include <CDF.Quorvanta/bands.h>
#include <CDF.Quorvanta/segment_estimators.h>
#include <CDF.Quorvanta/tree_estimators.h>

struct released_structure {
  enum shape_kind { nothing, tree_shaped, segment_shaped };
  shape_kind shape = nothing;
  // Secure noise: discrete draws on integer totals.
  bool discrete = false;
  tree_release tree;
  segment_release segments;
  // The noise of each segment's value (tree or partition), and of each
  // drawn node of the tree (rows as tree.node_variance).
  std::vector<value_noise> segment_noise;
  std::vector<std::vector<value_noise> > node_noise;
};

// What a partition method released, recorded as it goes.
struct partition_record {
  std::vector<int> path;
  // Per segment: its value, the variance of its noise and its draws.
  std::vector<double> value;
  std::vector<double> variance;
  std::vector<double> draws;
  // "SUB": the inner nodes drawn afresh.
  std::vector<int> node_level;
  std::vector<int> node_index;
  std::vector<double> node_value;
  std::vector<double> node_variance;
};

#endif
