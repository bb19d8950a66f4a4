// Simultaneous bands: the distribution of the largest standardised error of
// a released CDF, by simulating the noise of the released structure.
//
// Every estimator here is linear in the released values and n, and exact
// for a noiseless release, so its error is the estimator applied to the
// noise alone with n = 0. Given the structure (partition, drawn nodes) the
// release noise is independent of the data, so the simulation needs no data
// and spends no budget.
//
// Each released value's noise is a sum of `draws` independent draws:
//   reproducible noise: continuous Laplace draws, each of variance
//     variance / draws (a "SUB" leaf is the mean of its K draws);
//   secure noise: discrete Laplace draws Z on the integer total, divided by
//     `divisor` (1 for a count, the bins of a segment for its value), so
//     that Var(Z) = variance * divisor^2 / draws.
//
// The generator is private to the simulation (xoshiro256**, seeded by the
// caller): R's stream is neither read nor advanced.
//
// Header-only and free of R so that tests compile it on its own.
#ifndef CDF_QUORVANTA_BANDS_H
#define CDF_QUORVANTA_BANDS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <CDF.Quorvanta/count_tree.h>
#include <CDF.Quorvanta/segment_estimators.h>
#include <CDF.Quorvanta/tree_estimators.h>

class simulation_generator {
 public:
  explicit simulation_generator(std::uint64_t seed) {
    for (std::uint64_t& word : state_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  // Uniform on (0, 1), never 0 or 1.
  double uniform() {
    return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53;
  }
  // Laplace of scale s: symmetric, exponential tails.
  double laplace(double s) {
    const double e = -s * std::log(uniform());
    return (next() >> 63) ? e : -e;
  }
  // Discrete Laplace of scale t: the difference of two geometric counts of
  // ratio exp(-1/t).
  double discrete_laplace(double t) {
    return std::floor(-t * std::log(uniform())) -
           std::floor(-t * std::log(uniform()));
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  std::uint64_t state_[4];
};

// The noise of one released value, as the simulation draws it.
struct value_noise {
  double variance = 0.0;
  double draws = 1.0;
  double divisor = 1.0;
};

namespace bands_detail {

// A per-draw sampler for one released value: the Laplace scale of each
// draw, or the discrete scale t with Var(Z) = 1 / (2 sinh^2(1 / (2 t))).
struct sampler {
  double scale = 0.0;
  double draws = 1.0;
  double divisor = 1.0;
  bool discrete = false;

  double draw(simulation_generator& g) const {
    double sum = 0.0;
    for (double k = 0; k < draws; k += 1) {
      sum += discrete ? g.discrete_laplace(scale) : g.laplace(scale);
    }
    return discrete ? sum / divisor : sum;
  }
};

inline sampler sampler_of(const value_noise& v, bool discrete) {
  if (!(v.variance >= 0.0 && std::isfinite(v.variance)) ||
      !(v.draws >= 1.0 && v.draws <= 64.0) || !(v.divisor > 0.0)) {
    throw std::invalid_argument("a released value's noise needs a finite "
                                "variance, 1..64 draws and a positive divisor");
  }
  sampler s;
  s.draws = v.draws;
  s.divisor = v.divisor;
  s.discrete = discrete;
  if (discrete) {
    const double per_draw = v.variance * (v.divisor * v.divisor) / v.draws;
    s.scale = per_draw > 0.0
                  ? 1.0 / (2.0 * std::asinh(1.0 / std::sqrt(2.0 * per_draw)))
                  : 0.0;
  } else {
    s.scale = std::sqrt(v.variance / v.draws / 2.0);
  }
  return s;
}

// The largest |error| / sd over the bins but the last, whose sd is 0.
inline double largest(const std::vector<double>& error,
                      const std::vector<double>& sd) {
  double m = 0.0;
  for (std::size_t i = 0; i + 1 < error.size(); ++i) {
    if (sd[i] > 0.0) m = std::max(m, std::fabs(error[i]) / sd[i]);
  }
  return m;
}

// The two-sided estimate a * wa + c * wc in counts, for the simulation.
inline std::vector<double> tree_direct_counts(const tree_release& r) {
  return tree_two_sided_counts(r).count;
}

inline std::vector<double> segment_direct_counts(const segment_release& r) {
  const int bins = r.bin_count;
  std::vector<double> value(static_cast<std::size_t>(bins));
  for (std::size_t k = 0; k + 1 < r.boundaries.size(); ++k) {
    for (int i = r.boundaries[k]; i < r.boundaries[k + 1]; ++i) {
      value[i] = r.value[k];
    }
  }
  std::vector<double> suffix(static_cast<std::size_t>(bins) + 1, 0.0);
  for (int i = bins - 1; i >= 0; --i) suffix[i] = suffix[i + 1] + value[i];
  std::vector<double> out(static_cast<std::size_t>(bins), 0.0);
  double a = 0.0;
  for (int i = 0; i + 1 < bins; ++i) {
    a += value[i];
    const double wa = static_cast<double>(bins - 1 - i) / bins;
    const double wc = static_cast<double>(i + 1) / bins;
    out[i] = a * wa + (r.n - suffix[i + 1]) * wc;
  }
  out[bins - 1] = r.n;
  return out;
}

}  // namespace bands_detail

// Sorted largest standardised errors of `simulations` noisy copies of a
// tree release: segment k's leaves carry leaf_noise[k], drawn node (L, j)
// node_noise[L][j]. sd is the standard error (counts) of each estimate.
inline std::vector<double> tree_band_maxima(
    const tree_release& r, const std::vector<value_noise>& leaf_noise,
    const std::vector<std::vector<value_noise> >& node_noise, bool discrete,
    bool consistent, const std::vector<double>& sd, int simulations,
    std::uint64_t seed) {
  using namespace bands_detail;
  tree_release noise = r;
  noise.n = 0.0;
  // Checks the structure once, before any simulation.
  tree_consistent(noise, false);
  if (leaf_noise.size() != r.leaf_value.size() ||
      node_noise.size() != r.node_value.size() ||
      sd.size() != static_cast<std::size_t>(r.bin_count) || simulations < 1) {
    throw std::invalid_argument("the band needs the noise of every value");
  }
  std::vector<sampler> leaves;
  for (const value_noise& v : leaf_noise) leaves.push_back(sampler_of(v, discrete));
  std::vector<std::vector<sampler> > nodes(node_noise.size());
  for (std::size_t L = 0; L < node_noise.size(); ++L) {
    if (node_noise[L].size() != r.node_value[L].size()) {
      throw std::invalid_argument("the band needs the noise of every node");
    }
    for (std::size_t j = 0; j < node_noise[L].size(); ++j) {
      nodes[L].push_back(r.node_variance[L][j] < tree_estimators_detail::unmeasured
                             ? sampler_of(node_noise[L][j], discrete)
                             : sampler());
    }
  }
  // A noisy total: its draw too, and each share's error read to first
  // order, e_P - F e_T, as its variance is (tree_noisy_total_cdf()).
  const bool noisy_total = r.noisy_total;
  sampler root;
  std::vector<double> share;
  if (noisy_total) {
    value_noise total;
    total.variance = r.root_variance;
    root = sampler_of(total, discrete);
    share = tree_noisy_total_cdf(r, consistent, false).estimate;
  }
  simulation_generator g(seed);
  std::vector<double> maxima(static_cast<std::size_t>(simulations));
  for (int s = 0; s < simulations; ++s) {
    if (noisy_total) noise.n = root.draw(g);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      noise.leaf_value[k] = leaves[k].draw(g);
    }
    for (std::size_t L = 0; L < nodes.size(); ++L) {
      for (std::size_t j = 0; j < nodes[L].size(); ++j) {
        if (r.node_variance[L][j] < tree_estimators_detail::unmeasured) {
          noise.node_value[L][j] = nodes[L][j].draw(g);
        }
      }
    }
    std::vector<double> error =
        consistent ? tree_consistent(noise, false).estimate
                   : tree_direct_counts(noise);
    if (noisy_total) {
      const double total = consistent ? error.back() : noise.n;
      for (std::size_t i = 0; i < error.size(); ++i) {
        error[i] -= share[i] * total;
      }
    }
    maxima[s] = largest(error, sd);
  }
  std::sort(maxima.begin(), maxima.end());
  return maxima;
}

inline std::vector<double> segment_band_maxima(
    const segment_release& r, const std::vector<value_noise>& value_noise_of,
    bool discrete, bool consistent, const std::vector<double>& sd,
    int simulations, std::uint64_t seed) {
  using namespace bands_detail;
  segment_release noise = r;
  noise.n = 0.0;
  segment_consistent(noise);
  if (value_noise_of.size() != r.value.size() ||
      sd.size() != static_cast<std::size_t>(r.bin_count) || simulations < 1) {
    throw std::invalid_argument("the band needs the noise of every value");
  }
  std::vector<sampler> values;
  for (const value_noise& v : value_noise_of) {
    values.push_back(sampler_of(v, discrete));
  }
  // A noisy total: each share's error read to first order, e_P - F e_T,
  // as its variance is (segment_noisy_total_cdf()).
  std::vector<double> share;
  if (r.noisy_total) share = segment_noisy_total_cdf(r, false).estimate;
  simulation_generator g(seed);
  std::vector<double> maxima(static_cast<std::size_t>(simulations));
  for (int s = 0; s < simulations; ++s) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      noise.value[k] = values[k].draw(g);
    }
    std::vector<double> error;
    if (r.noisy_total) {
      error = segment_prefix_counts(noise);
      const double total = error.back();
      for (std::size_t i = 0; i < error.size(); ++i) {
        error[i] -= share[i] * total;
      }
    } else {
      error = consistent ? segment_consistent(noise).estimate
                         : segment_direct_counts(noise);
    }
    maxima[s] = largest(error, sd);
  }
  std::sort(maxima.begin(), maxima.end());
  return maxima;
}

#endif
