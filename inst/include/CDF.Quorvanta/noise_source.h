// The noise seam: what a method releases, and the source that perturbs it.
//
// A method never draws noise itself. At each place where it releases
// something it calls its noise_source with the exact quantity and a
// noise_scale, and takes back the released value. The operations are named
// after what is released, so that a source can add its noise to the integer
// total (and only then divide) while another adds a double draw to a mean:
//
//   count(c, s)                         c + Z
//       an "H" node, an "S2" or "SUB" histogram bin (the caller clamps
//       "SUB"'s at 0), a redrawn "SUB" inner node;
//   segment_value(T, L, K, s)           T / L plus the noise of K draws
//       the value of every bin (leaf) of a segment of L bins whose true
//       total is T: "S2" (K = 1) and "SUB".
//
// A noise_scale carries the scale in both forms a source may need: the
// double the reproducible source uses, computed by the caller with its
// historical expression (never rewritten: the draws depend on every bit),
// and the exact rational numerator / (denominator * epsilon) of the same
// scale on the integer total, epsilon being the whole budget of the release.
// For "S2" segments and "SUB" leaves the double is the scale of one draw on
// the mean while the rational is that of the total (see each call site).
//
// The source also answers the variance of the noise it added to one
// released value, so that no estimator keeps a formula of its own.
//
// To add a source: derive from noise_source (its own header), give it an
// entry in the noise table of src/release_glue.cpp, and nothing else.
//
// Header-only and free of R, so that tests can compile it on its own.
#ifndef CDF_QUORVANTA_NOISE_SOURCE_H
#define CDF_QUORVANTA_NOISE_SOURCE_H

#include <cstdint>

struct noise_scale {
  double seeded;             // the scale of one reproducible Laplace draw
  std::uint64_t numerator;   // A: the scale on the total is A / (B * epsilon)
  std::uint64_t denominator; // B
};

class noise_source {
 public:
  virtual ~noise_source() {}

  // A count plus one draw.
  virtual double count(double count, const noise_scale& scale) = 0;

  // The value of each of the `length` bins of a segment whose true total is
  // `total`, perturbed by `draws` draws (a whole number, held as a double
  // as "SUB" computes it).
  virtual double segment_value(double total, double length, double draws,
                               const noise_scale& scale) = 0;

  // The variance of the noise in one value returned by count(), and by
  // segment_value() with the same arguments.
  virtual double count_variance(const noise_scale& scale) const = 0;
  virtual double segment_variance(double length, double draws,
                                  const noise_scale& scale) const = 0;

  // Whether a release reports the reference mechanism's own variance
  // formulas (TreeCDF's, from the single-precision epsilon) rather than
  // the variances this source answers.
  virtual bool reference_variances() const { return false; }
};

#endif
