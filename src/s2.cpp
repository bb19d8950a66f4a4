#include "release.h"

#include "estimators.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <CDF.Quorvanta/partition.h>

void S2(const std::vector<double>& counts, std::vector<double>& bin_values,
        double epsilon_partition, double epsilon_release, int bin_count,
        noise_source& noise, int threads, checkpoint* progress,
        partition_record* record) {
  no_progress none;
  checkpoint& check = progress != nullptr ? *progress : none;
  const int n = bin_count;
  // A negative size cannot be allocated; fail before any draw.
  if (n < 0) throw std::bad_alloc();
  if (counts.size() < static_cast<std::size_t>(n) ||
      bin_values.size() < static_cast<std::size_t>(n)) {
    throw std::invalid_argument("S2 needs bin_count counts and bin values");
  }
  const double d = epsilon_release;

  // The partition sees the noisy counts only; the released values rest on
  // the true ones.
  std::vector<double> noisy(static_cast<std::size_t>(n));
  std::vector<double> true_sum(static_cast<std::size_t>(n) + 1, 0.0);
  if (n > 0) {
    // Sensitivity 2 on half the budget.
    const noise_scale scale = {2.0 / epsilon_partition, 4, 1};
    for (int k = 0; k < n; ++k) {
      noisy[k] = noise.count(counts[k], scale);
      true_sum[k + 1] = true_sum[k] + counts[k];
      if (k % checkpoint_steps == checkpoint_steps - 1) {
        check.reached(0.01 * (k + 1) / n);
      }
    }
  }

  const std::vector<int> path =
      s2_partition(noisy, n, epsilon_partition, epsilon_release, threads,
                   checkpoint_stage(check, 0.01, 0.99));

  // One draw per segment, left to right. The double scale is that of the
  // mean, (L + 1) / (d L); on the total it is L times that, 2 (L + 1) / eps.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const int a = path[k];
    const int b = path[k + 1];
    const double length = b - a;
    const noise_scale scale = {1.0 / d + 1.0 / (d * length),
                               2 * (static_cast<std::uint64_t>(b - a) + 1), 1};
    const double value =
        noise.segment_value(true_sum[b] - true_sum[a], length, 1.0, scale);
    std::fill(bin_values.begin() + a, bin_values.begin() + b, value);
    if (record != nullptr) {
      record->value.push_back(value);
      record->variance.push_back(noise.segment_variance(length, 1.0, scale));
      record->draws.push_back(1.0);
    }
  }
  if (record != nullptr) record->path = path;
}

namespace {

// "S2" at its true sensitivity. One record replaced moves one count down by
// one and another up by one. The partition is chosen from the noisy counts
// alone, so it is public when the totals are drawn; given it, the segment
// totals move by one in two segments, or not at all.
//
//   released              L1 change  budget      scale on the count
//   bin counts (choose)   2          1/20 eps    40 / eps
//   segment totals        2          19/20 eps   40 / (19 eps)
//
// Every released total is read into the CDF; the noisy counts only choose
// which totals. On the data of bench/accuracy.R (1000 bins) the releases
// are more accurate the less the choice takes, down to about a twentieth,
// below which it changes little: with a quarter their mean error is a
// seventh larger ("SUB": a fifth), with a half a half larger.
const budget_part s2_choice = {2, 1, 20};
const budget_part s2_totals = {2, 19, 20};

// Under add/remove one record added or removed moves one count by one and
// one segment total by one: the same split at half the scales. n is not
// released apart: the segment totals sum to the released total, which the
// CDF divides by (see segment_noisy_total_cdf()), and the partition is
// priced with the sum of the noisy counts.
const budget_part s2_choice_added = {1, 1, 20};
const budget_part s2_totals_added = {1, 19, 20};

// What the partition weighs: each segment adds the noise of its total to
// the running sums after it, K V / 6 over the bins on average (V the
// variance of one total); a spike's spread counts L / 6; the band's mass a
// quarter.
const double s2_spike_share = 6.0;
const double s2_mass_weight = 0.25;

void release_s2_product(const release_input& in, noise_source& noise,
                        release_output& out) {
  const int n = in.bin_count;
  const bool added = in.neighbours == neighbour_model::add_remove;
  const noise_scale choice =
      product_scale(added ? s2_choice_added : s2_choice, in.epsilon);
  const noise_scale totals =
      product_scale(added ? s2_totals_added : s2_totals, in.epsilon);
  no_progress none;
  checkpoint& whole = in.progress != nullptr ? *in.progress : none;
  checkpoint_stage partition(whole, 0.0, 0.8);

  std::vector<double> noisy(static_cast<std::size_t>(n));
  std::vector<double> true_sum(static_cast<std::size_t>(n) + 1, 0.0);
  for (int k = 0; k < n; ++k) {
    noisy[k] = noise.count(in.counts[k], choice);
    true_sum[k + 1] = true_sum[k] + in.counts[k];
    if (k % checkpoint_steps == checkpoint_steps - 1) {
      partition.reached(0.01 * (k + 1) / n);
    }
  }
  const double total_variance = noise.count_variance(totals);
  const cdf_paths::product_pricing pricing = {
      noise.count_variance(choice), priced_total(in, noisy), s2_spike_share,
      s2_mass_weight};
  const std::vector<int> path = s2_product_partition(
      noisy, n, pricing, n * total_variance / 6.0, in.threads,
      checkpoint_stage(partition, 0.01, 0.99));

  // One draw per segment total, left to right; the bins get (T + Z) / L.
  partition_record record;
  record.path = path;
  std::vector<double> bin_values(static_cast<std::size_t>(n), 0.0);
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const int a = path[k];
    const int b = path[k + 1];
    const double length = b - a;
    const noise_scale scale = {totals.seeded / length, totals.numerator,
                               totals.denominator};
    const double value =
        noise.segment_value(true_sum[b] - true_sum[a], length, 1.0, scale);
    std::fill(bin_values.begin() + a, bin_values.begin() + b, value);
    record.value.push_back(value);
    record.variance.push_back(noise.segment_variance(length, 1.0, scale));
    record.draws.push_back(1.0);
  }
  record_s2(record, in, out.released);
  // A noisy total has no reference reading: dp_cdf()'s estimators read
  // the record.
  if (added) return;
  // The two-sided reading with every value read as a one-bin segment's:
  // variances of the parameters and n alone, for the warnings.
  checkpoint_stage estimation(whole, 0.8, 0.2);
  bin_estimate(bin_values, n, in.n, 8.0, out.estimate, out.variance,
               total_variance, in.threads, estimation);
}

}  // namespace

void release_s2(const release_input& in, noise_source& noise,
                release_output& out) {
  if (!in.reference_scales || in.neighbours == neighbour_model::add_remove) {
    release_s2_product(in, noise, out);
    return;
  }
  const double eps = in.epsilon;
  std::vector<double> bin_values(static_cast<size_t>(in.bin_count), 0.0);
  const double half = eps * 0.5;
  no_progress none;
  checkpoint& whole = in.progress != nullptr ? *in.progress : none;
  // The partition and the suffix sums of the estimates: both of n^2 / 2
  // steps, the first some three times as long.
  checkpoint_stage partition(whole, 0.0, 0.75);
  partition_record record;
  S2(in.counts, bin_values, half, half, in.bin_count, noise, in.threads,
     &partition, &record);
  checkpoint_stage estimation(whole, 0.75, 0.25);
  if (noise.reference_variances()) {
    bin_estimate(bin_values, in.bin_count, in.n, half * half, out.estimate,
                 out.variance, 1.0, in.threads, estimation);
  } else {
    // As the reference formula does, every value is read as a one-bin
    // segment's, with the source's variance for that segment.
    const noise_scale one_bin = {1.0 / half + 1.0 / half, 4, 1};
    bin_estimate(bin_values, in.bin_count, in.n, 8.0, out.estimate,
                 out.variance, noise.segment_variance(1.0, 1.0, one_bin),
                 in.threads, estimation);
  }
  record_s2(record, in, out.released);
}
