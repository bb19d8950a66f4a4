// The monotone fit of a released CDF: weighted least squares over the
// non-decreasing sequences, each estimate weighted by its inverse variance,
// clamped to [0, 1] and ending at 1 (the last estimate is exact).
//
// Pool-adjacent-violators in one pass. Clamping the unconstrained fit is the
// fit constrained to [0, 1]: a box bound cuts every block's mean alike.
//
// Header-only and free of R so that tests compile it on its own.
#ifndef CDF_QUORVANTA_ISOTONIC_H
#define CDF_QUORVANTA_ISOTONIC_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace isotonic_detail {

// A run of pooled estimates. Exact ones (variance 0) outweigh all others,
// and a run of only weightless ones (variance infinite or NaN) takes their
// plain mean.
struct block {
  double weight = 0.0, weighted = 0.0;
  double exact = 0.0, exact_sum = 0.0;
  double count = 0.0, plain_sum = 0.0;
  std::size_t length = 0;

  double mean() const {
    if (exact > 0.0) return exact_sum / exact;
    if (weight > 0.0) return weighted / weight;
    return plain_sum / count;
  }
  void add(const block& b) {
    weight += b.weight;
    weighted += b.weighted;
    exact += b.exact;
    exact_sum += b.exact_sum;
    count += b.count;
    plain_sum += b.plain_sum;
    length += b.length;
  }
};

}  // namespace isotonic_detail

inline std::vector<double> monotone_cdf(const std::vector<double>& estimate,
                                        const std::vector<double>& variance) {
  using isotonic_detail::block;
  const std::size_t n = estimate.size();
  std::vector<double> fit(n, 0.0);
  if (n == 0) return fit;
  std::vector<block> stack;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    block b;
    const double y = estimate[i];
    const double v = i < variance.size() ? variance[i] : NAN;
    if (v == 0.0) {
      b.exact = 1.0;
      b.exact_sum = y;
    } else if (v > 0.0 && std::isfinite(v)) {
      b.weight = 1.0 / v;
      b.weighted = y / v;
    }
    b.count = 1.0;
    b.plain_sum = y;
    b.length = 1;
    while (!stack.empty() && stack.back().mean() > b.mean()) {
      b.add(stack.back());
      stack.pop_back();
    }
    stack.push_back(b);
  }
  std::size_t i = 0;
  for (const block& b : stack) {
    double m = b.mean();
    if (!(m > 0.0)) m = 0.0;  // NaN too
    if (m > 1.0) m = 1.0;
    for (std::size_t t = 0; t < b.length; ++t) fit[i++] = m;
  }
  fit[n - 1] = 1.0;
  return fit;
}

#endif
