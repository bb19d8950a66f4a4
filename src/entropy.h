// Random words from the operating system's cryptographic generator, for
// the secure noise. No other source is ever used: when the system's fails,
// the release fails (entropy_error) rather than fall back to a weaker one.
#ifndef CDF_QUORVANTA_ENTROPY_H
#define CDF_QUORVANTA_ENTROPY_H

#include <cstddef>
#include <cstdint>

#include <CDF.Quorvanta/entropy_error.h>

namespace cdf_quorvanta {

// Fills buffer[0..size-1] from the system's generator or throws
// entropy_error.
void system_random_bytes(unsigned char* buffer, std::size_t size);

// A buffered source of 64-bit words for one release. Create it where the
// release starts and let it die with the release: a buffer that outlived
// the call would be copied by fork(), and two children would draw the same
// noise. The buffer is wiped when the source dies.
class system_words {
 public:
  system_words() = default;
  ~system_words();
  system_words(const system_words&) = delete;
  system_words& operator=(const system_words&) = delete;

  std::uint64_t next_u64();

 private:
  // Refills start small and double: a release of a few draws then asks
  // the system for few bytes.
  static const std::size_t size = 4096;
  static const std::size_t first_fill = 256;
  unsigned char buffer_[size];
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
};

}  // namespace cdf_quorvanta

#endif
