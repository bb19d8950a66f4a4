// Runs every method of the table, under every neighbour model it has a
// release under, without R, through a noise source that adds nothing and
// checks each scale it is handed: the exact rational on the total,
// numerator / (denominator * epsilon), must be the reproducible double
// scale carried to the total (the mean's per-draw scale times L / K for a
// segment). Linking this without R shows the numeric core needs none.
#include <cmath>
#include <cstdio>
#include <vector>

#include "methods.h"
#include "neighbours.h"
#include "secure_noise.h"

namespace {

struct checking_source : noise_source {
  explicit checking_source(float epsilon) : epsilon(epsilon) {}
  float epsilon;
  int calls = 0;
  int wrong = 0;

  void check(double total_scale, const noise_scale& s) {
    ++calls;
    const double exact = static_cast<double>(s.numerator) /
                         (static_cast<double>(s.denominator) * epsilon);
    if (!(std::fabs(exact / total_scale - 1.0) <= 1e-12)) {
      ++wrong;
      std::printf("scale %.17g on the total, %.17g from the double\n", exact,
                  total_scale);
    }
  }
  double count(double c, const noise_scale& s) override {
    check(s.seeded, s);
    return c;
  }
  double segment_value(double total, double length, double draws,
                       const noise_scale& s) override {
    check(length * s.seeded / draws, s);
    return total / length;
  }
  double count_variance(const noise_scale&) const override { return 0.0; }
  double segment_variance(double, double, const noise_scale&) const override {
    return 0.0;
  }
};

}  // namespace

int main() {
  // Uneven counts, so that the partitions cut segments of many lengths.
  std::vector<double> counts;
  for (int i = 0; i < 300; ++i) {
    counts.push_back((i * 37) % 11 + (i % 50 == 0 ? 400 : 0));
  }
  double n = 0.0;
  for (double c : counts) n += c;
  int failed = 0;
  for (bool reference : {true, false}) {
    std::printf("%s scales\n", reference ? "reference" : "product");
    for (float epsilon : {0.1f, 1.0f, 3.7f}) {
      for (int branching : {2, 3, 16}) {
        // Every method under every neighbour model it has a release under;
        // the reference is a replace release only.
        for (int e = 0; e < neighbour_count; ++e) {
          const neighbour_entry& model = neighbour_table[e];
          if (reference && model.model != neighbour_model::replace) continue;
          const method_entry* method = find_method(model.method);
          if (method == nullptr) return 1;
          checking_source source(epsilon);
          release_input in = {epsilon, static_cast<int>(counts.size()),
                              branching, counts, n};
          in.neighbours = model.model;
          in.reference_scales = reference;
          release_output out;
          out.estimate.assign(counts.size(), 0.0);
          out.variance.assign(counts.size(), 0.0);
          method->run(in, source, out);
          std::printf("%-4s %-10s epsilon %-4g branching %-3d: %5d scales, "
                      "%d wrong\n", method->name, neighbours_name(model.model),
                      epsilon, branching, source.calls, source.wrong);
          if (source.calls == 0 || source.wrong > 0) failed = 1;

          // The secure source on the same release, from the double epsilon.
          const double budget = epsilon;
          if (model.largest_scale != nullptr) {
            check_secure_scale(model.largest_scale(budget, in.bin_count,
                                                   branching));
          } else {
            check_secure_scales(method->name, budget, in.bin_count, branching,
                                reference);
          }
          secure_noise secure(budget);
          method->run(in, secure, out);
          std::printf("     secure: epsilon spent %.17g\n", secure.spent());
          if (!(secure.spent() <= budget && secure.spent() > 0.0)) failed = 1;
        }
      }
    }
  }
  return failed;
}
