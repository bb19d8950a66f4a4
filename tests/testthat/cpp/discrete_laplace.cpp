// Drives the discrete Laplace sampler with scripted, seeded and failing
// bit sources, and checks its scale rounding with plain big integers.
// [[Rcpp::depends(CDF.Quorvanta)]]
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <CDF.Quorvanta/discrete_laplace.h>
#include <CDF.Quorvanta/entropy_error.h>

namespace {

using cdf_noise::i128;

std::uint64_t parse_u64(const std::string& text) {
  return static_cast<std::uint64_t>(std::stoull(text));
}

// Bits from a string of '0' and '1', first character first; running out
// fails as the system's source would.
class scripted_bits {
 public:
  explicit scripted_bits(const std::string& script) : script_(script) {}
  std::uint64_t next_bits(int k) {
    std::uint64_t x = 0;
    for (int i = 0; i < k; ++i) {
      if (used_ >= script_.size()) {
        throw cdf_quorvanta::entropy_error("the script ran out of bits");
      }
      x = (x << 1) | (script_[used_++] == '1' ? 1u : 0u);
    }
    return x;
  }
  int used() const { return static_cast<int>(used_); }

 private:
  std::string script_;
  std::size_t used_ = 0;
};

// xoshiro256**, seeded through splitmix64: a fixed stream for the
// goodness-of-fit tests.
class seeded_words {
 public:
  explicit seeded_words(std::uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t next_u64() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  std::uint64_t s_[4];
};

// Words from a list, then a failure.
class listed_words {
 public:
  explicit listed_words(std::vector<std::uint64_t> words) : words_(words) {}
  std::uint64_t next_u64() {
    if (next_ >= words_.size()) {
      throw cdf_quorvanta::entropy_error("no more words");
    }
    return words_[next_++];
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t next_ = 0;
};

// Unsigned big integers, 32-bit limbs, least significant first: the
// slow and obvious arithmetic that the exact tests are checked against.
typedef std::vector<std::uint32_t> big;

big big_of(std::uint64_t x) {
  return big{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x >> 32)};
}

big big_times(const big& a, std::uint64_t m) {
  big out(a.size() + 2, 0);
  const std::uint64_t lo = static_cast<std::uint32_t>(m);
  const std::uint64_t hi = m >> 32;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    std::uint64_t v = out[i] + a[i] * lo;
    out[i] = static_cast<std::uint32_t>(v);
    carry = v >> 32;
    std::size_t j = i + 1;
    v = out[j] + a[i] * hi + carry;
    out[j] = static_cast<std::uint32_t>(v);
    carry = v >> 32;
    for (++j; carry != 0; ++j) {
      v = out[j] + carry;
      out[j] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
  }
  return out;
}

big big_shifted(const big& a, int bits) {
  big out(a.size() + bits / 32 + 1, 0);
  for (std::size_t i = 0; i < a.size() * 32; ++i) {
    if ((a[i / 32] >> (i % 32)) & 1u) {
      const std::size_t j = i + bits;
      out[j / 32] |= 1u << (j % 32);
    }
  }
  return out;
}

int big_compare(big a, big b) {
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  for (std::size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// Sign of x 2^ex - y 2^ey.
int big_compare_scaled(const big& x, int ex, const big& y, int ey) {
  const int low = std::min(ex, ey);
  return big_compare(big_shifted(x, ex - low), big_shifted(y, ey - low));
}

// m 2^e = x for a finite double x > 0.
void split(double x, std::uint64_t& m, int& e) {
  const double f = std::frexp(x, &e);
  m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  e -= 53;
}

// Sign of (p / 2^k) - A / (B x), exactly.
int scale_minus_target(std::uint64_t p, int k, std::uint64_t a,
                       std::uint64_t b, double x) {
  std::uint64_t m;
  int e;
  split(x, m, e);
  return big_compare_scaled(big_times(big_times(big_of(p), b), m), e,
                            big_of(a), k);
}

// Sign of y - A 2^k / (B p), exactly.
int spent_minus_exact(double y, std::uint64_t a, std::uint64_t b,
                      std::uint64_t p, int k) {
  std::uint64_t m;
  int e;
  split(y, m, e);
  return big_compare_scaled(big_times(big_times(big_of(m), b), p), e,
                            big_of(a), k);
}

}  // namespace

// One discrete Laplace draw of scale p / 2^k from scripted bits: the value
// and the number of bits it took.
// [[Rcpp::export]]
Rcpp::List scripted_laplace(std::string script, std::string p, int k) {
  scripted_bits bits(script);
  const i128 z = cdf_noise::discrete_laplace(bits, parse_u64(p), k);
  return Rcpp::List::create(Rcpp::Named("value") = static_cast<double>(z),
                            Rcpp::Named("used") = bits.used());
}

// [[Rcpp::export]]
Rcpp::List scripted_uniform_below(std::string script, std::string m) {
  scripted_bits bits(script);
  const std::uint64_t x = cdf_noise::uniform_below(bits, parse_u64(m));
  return Rcpp::List::create(Rcpp::Named("value") = static_cast<double>(x),
                            Rcpp::Named("used") = bits.used());
}

// [[Rcpp::export]]
Rcpp::List scripted_bernoulli_exp(std::string script, std::string u,
                                  std::string p) {
  scripted_bits bits(script);
  const bool x = cdf_noise::bernoulli_exp(bits, parse_u64(u), parse_u64(p));
  return Rcpp::List::create(Rcpp::Named("value") = x,
                            Rcpp::Named("used") = bits.used());
}

// [[Rcpp::export]]
Rcpp::List scripted_geometric(std::string script) {
  scripted_bits bits(script);
  const std::uint64_t v = cdf_noise::geometric(bits);
  return Rcpp::List::create(Rcpp::Named("value") = static_cast<double>(v),
                            Rcpp::Named("used") = bits.used());
}

// count draws of scale p / 2^k from the seeded stream.
// [[Rcpp::export]]
Rcpp::NumericVector seeded_laplace(int count, std::string p, int k,
                                   double seed) {
  seeded_words words(static_cast<std::uint64_t>(seed));
  cdf_noise::word_bits<seeded_words> bits(words);
  const std::uint64_t numerator = parse_u64(p);
  Rcpp::NumericVector out(count);
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<double>(cdf_noise::discrete_laplace(bits, numerator, k));
  }
  return out;
}

// Draws from a stream of `words` words that then fails: the failure must
// come through, with no draws.
// [[Rcpp::export]]
Rcpp::NumericVector failing_laplace(int words, int count) {
  listed_words source(std::vector<std::uint64_t>(words, 0x5555555555555555ULL));
  cdf_noise::word_bits<listed_words> bits(source);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(static_cast<double>(cdf_noise::discrete_laplace(bits, 3, 0)));
  }
  return Rcpp::NumericVector(out.begin(), out.end());
}

// Reads `widths` bits at a time from seeded words, both through word_bits
// and one bit at a time from the same words; the count of reads on which
// they disagree.
// [[Rcpp::export]]
int word_bits_mismatches(Rcpp::IntegerVector widths, double seed) {
  seeded_words a(static_cast<std::uint64_t>(seed));
  seeded_words b(static_cast<std::uint64_t>(seed));
  cdf_noise::word_bits<seeded_words> bits(a);
  std::uint64_t word = 0;
  int left = 0;
  int mismatches = 0;
  for (R_xlen_t i = 0; i < widths.size(); ++i) {
    std::uint64_t want = 0;
    for (int j = 0; j < widths[i]; ++j) {
      if (left == 0) {
        word = b.next_u64();
        left = 64;
      }
      want = (want << 1) | ((word >> (left - 1)) & 1u);
      --left;
    }
    if (bits.next_bits(widths[i]) != want) ++mismatches;
  }
  return mismatches;
}

// The scale chosen for A / (B epsilon), checked in big integers: it covers
// the target, p - 1 would not, and the spent epsilon is the smallest double
// at or above A / (B t).
// [[Rcpp::export]]
Rcpp::List scale_rounding(std::string a_text, std::string b_text,
                          double epsilon) {
  const std::uint64_t a = parse_u64(a_text);
  const std::uint64_t b = parse_u64(b_text);
  const cdf_noise::discrete_scale s = cdf_noise::round_scale_up(a, b, epsilon);
  const bool covers = scale_minus_target(s.p, s.k, a, b, epsilon) >= 0;
  const bool tight = s.p == 1 || scale_minus_target(s.p - 1, s.k, a, b, epsilon) < 0;
  const bool spent_above = spent_minus_exact(s.spent, a, b, s.p, s.k) >= 0;
  const bool spent_tight =
      spent_minus_exact(std::nextafter(s.spent, 0.0), a, b, s.p, s.k) < 0;
  return Rcpp::List::create(
      Rcpp::Named("p") = std::to_string(s.p), Rcpp::Named("k") = s.k,
      Rcpp::Named("spent") = s.spent, Rcpp::Named("covers") = covers,
      Rcpp::Named("tight") = tight, Rcpp::Named("spent_above") = spent_above,
      Rcpp::Named("spent_tight") = spent_tight,
      Rcpp::Named("p_bits") = cdf_noise::bit_length64(s.p));
}

// [[Rcpp::export]]
double laplace_variance(std::string p, int k) {
  return cdf_noise::discrete_laplace_variance(parse_u64(p), k);
}
