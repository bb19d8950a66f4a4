// Estimators of the CDF from a released partition ("S2"): every bin of a
// segment holds the segment's value, one noise draw shared by its bins.
//
// The consistent estimate fits the segment totals under the constraint that
// they sum to n (generalised least squares with the constraint) and spreads
// each total uniformly over its bins, as the release does. The two-sided
// reading is the one TreeCDF() makes; its variance here counts a segment's
// draw once per bin it enters, on each side.
//
// Header-only and free of R so that tests compile it on its own.
#ifndef CDF_QUORVANTA_SEGMENT_ESTIMATORS_H
#define CDF_QUORVANTA_SEGMENT_ESTIMATORS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include <CDF.Quorvanta/tree_estimators.h>

struct segment_release {
  int bin_count = 0;
  double n = 0.0;
  // Ascending from 0 to bin_count.
  std::vector<int> boundaries;
  // Per segment: the value of each of its bins, and its variance.
  std::vector<double> value;
  std::vector<double> variance;
  // Under add/remove neighbours n is not released apart: it is the sum of
  // the released totals, and the CDF their shares.
  bool noisy_total = false;
};

namespace segment_estimators_detail {

inline void check(const segment_release& r) {
  const std::vector<int>& p = r.boundaries;
  if (r.bin_count < 1 || p.size() < 2 || p.front() != 0 ||
      p.back() != r.bin_count) {
    throw std::invalid_argument("segment boundaries must run from 0 to bin_count");
  }
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    if (p[k + 1] <= p[k]) {
      throw std::invalid_argument("segment boundaries must ascend");
    }
  }
  const std::size_t segments = p.size() - 1;
  if (r.value.size() != segments || r.variance.size() != segments) {
    throw std::invalid_argument("one value and variance per segment");
  }
  for (double v : r.variance) {
    if (!(v >= 0.0 && v < std::numeric_limits<double>::infinity())) {
      throw std::invalid_argument("segment variances must be finite and >= 0");
    }
  }
}

}  // namespace segment_estimators_detail

inline prefix_estimate segment_consistent(const segment_release& r) {
  segment_estimators_detail::check(r);
  const std::size_t segments = r.value.size();
  const int bins = r.bin_count;
  // A segment's total T = L * value, of variance tau = L^2 * variance.
  std::vector<double> y(segments), tau(segments);
  double sum_y = 0.0, sum_tau = 0.0;
  for (std::size_t k = 0; k < segments; ++k) {
    const double length = r.boundaries[k + 1] - r.boundaries[k];
    y[k] = length * r.value[k];
    tau[k] = (length * length) * r.variance[k];
    sum_y += y[k];
    sum_tau += tau[k];
  }
  // Variances of the totals to the right of each segment, summed from the
  // right so that the last bins keep their precision.
  std::vector<double> after(segments, 0.0);
  for (std::size_t k = segments - 1; k > 0; --k) after[k - 1] = after[k] + tau[k];

  prefix_estimate out;
  out.estimate.assign(static_cast<std::size_t>(bins), 0.0);
  out.variance.assign(static_cast<std::size_t>(bins), 0.0);
  const double residual = r.n - sum_y;
  double before = 0.0, before_tau = 0.0;
  for (std::size_t k = 0; k < segments; ++k) {
    const int a = r.boundaries[k];
    const int b = r.boundaries[k + 1];
    const double length = b - a;
    const double total =
        sum_tau > 0.0 ? y[k] + (tau[k] / sum_tau) * residual : y[k];
    for (int i = a; i < b; ++i) {
      const double f = static_cast<double>(i - a + 1) / length;
      out.estimate[i] = before + f * total;
      // c' Sigma c for c = 1 on the segments before, f on this one, with
      // Sigma = diag(tau) - tau tau' / sum(tau), written without the
      // cancellation of its two terms.
      if (sum_tau > 0.0) {
        const double P = before_tau + f * tau[k];
        const double rest = after[k] + (1.0 - f) * tau[k];
        const double v = P * (rest / sum_tau) - (f * (1.0 - f)) * tau[k];
        out.variance[i] = v > 0.0 ? v : 0.0;
      }
    }
    before += total;
    before_tau += tau[k];
  }
  out.estimate[bins - 1] = r.n;
  out.variance[bins - 1] = 0.0;
  return out;
}

// The sum of the released segment totals, in segment order.
inline double segment_totals_sum(const segment_release& r) {
  double sum = 0.0;
  for (std::size_t k = 0; k < r.value.size() && k + 1 < r.boundaries.size();
       ++k) {
    const double length = r.boundaries[k + 1] - r.boundaries[k];
    sum += length * r.value[k];
  }
  return sum;
}

// The prefix counts of a partition read as released: each segment's total
// spread evenly over its bins. The last is the sum of the totals.
inline std::vector<double> segment_prefix_counts(const segment_release& r) {
  std::vector<double> out(static_cast<std::size_t>(r.bin_count), 0.0);
  double before = 0.0;
  for (std::size_t k = 0; k < r.value.size(); ++k) {
    const int a = r.boundaries[k];
    const int b = r.boundaries[k + 1];
    const double length = b - a;
    const double total = length * r.value[k];
    for (int i = a; i < b; ++i) {
      out[i] = before + (static_cast<double>(i - a + 1) / length) * total;
    }
    before += total;
  }
  return out;
}

// The CDF of a partition whose total is the sum of its noisy totals (n not
// known): with nothing to fit, both estimators read the share P / T of the
// released prefix P in the released total T. To first order its error is
// (e_P - F e_T) / T; with the independent draws e_j of the totals,
// e_P - F e_T = (1 - F) (e_j before) + (f - F) e_k - F (e_j after) for the
// bin at fraction f of segment k, whose variance is summed below. T is read
// as at least 1.
inline total_cdf segment_noisy_total_cdf(const segment_release& r,
                                         bool variances = true) {
  segment_estimators_detail::check(r);
  const std::size_t segments = r.value.size();
  const int bins = r.bin_count;
  total_cdf out;
  out.estimate.assign(static_cast<std::size_t>(bins), 0.0);
  out.variance.assign(out.estimate.size(), 0.0);
  const std::vector<double> prefix = segment_prefix_counts(r);
  out.total = prefix[bins - 1];
  const double d = cdf_divisor(out.total);
  std::vector<double> tau(segments), after(segments, 0.0);
  for (std::size_t k = 0; k < segments; ++k) {
    const double length = r.boundaries[k + 1] - r.boundaries[k];
    tau[k] = (length * length) * r.variance[k];
  }
  for (std::size_t k = segments - 1; k > 0; --k) after[k - 1] = after[k] + tau[k];
  double before = 0.0;
  for (std::size_t k = 0; k < segments; ++k) {
    const int a = r.boundaries[k];
    const int b = r.boundaries[k + 1];
    const double length = b - a;
    for (int i = a; i < b && i + 1 < bins; ++i) {
      const double F = clamp_share(prefix[i] / d);
      out.estimate[i] = F;
      if (variances) {
        const double f = static_cast<double>(i - a + 1) / length;
        const double v = ((1.0 - F) * (1.0 - F)) * before +
                         ((f - F) * (f - F)) * tau[k] + (F * F) * after[k];
        out.variance[i] = v / (d * d);
      }
    }
    before += tau[k];
  }
  out.estimate[bins - 1] = 1.0;
  out.variance[bins - 1] = 0.0;
  return out;
}

// Exact variance (counts scale) of the two-sided estimate a * wa + c * wc
// with a the sum of bins 0..i and c = n minus the sum of bins i+1.. : the
// segment that holds bins i and i + 1 enters both sides with one draw.
inline std::vector<double> segment_direct_variance(const segment_release& r) {
  segment_estimators_detail::check(r);
  const std::size_t segments = r.value.size();
  const int bins = r.bin_count;
  std::vector<double> tau(segments), after(segments, 0.0);
  for (std::size_t k = 0; k < segments; ++k) {
    const double length = r.boundaries[k + 1] - r.boundaries[k];
    tau[k] = (length * length) * r.variance[k];
  }
  for (std::size_t k = segments - 1; k > 0; --k) after[k - 1] = after[k] + tau[k];

  std::vector<double> variance(static_cast<std::size_t>(bins), 0.0);
  double before = 0.0;
  for (std::size_t k = 0; k < segments; ++k) {
    const int a = r.boundaries[k];
    const int b = r.boundaries[k + 1];
    for (int i = a; i < b && i + 1 < bins; ++i) {
      const double wa = static_cast<double>(bins - 1 - i) / bins;
      const double wc = static_cast<double>(i + 1) / bins;
      const double left = i - a + 1;
      const double right = b - 1 - i;
      const double shared = wa * left - wc * right;
      double v = (wa * wa) * before + (wc * wc) * after[k];
      v += (shared * shared) * r.variance[k];
      variance[i] = v;
    }
    before += tau[k];
  }
  return variance;
}

#endif
