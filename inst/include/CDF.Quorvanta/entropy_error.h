// The failure of the operating system's random source. Its own type, so
// that the R code can tell it from every other failure and raise
// "quorvanta_error_entropy"; R sees the class as
// "cdf_quorvanta::entropy_error".
#ifndef CDF_QUORVANTA_ENTROPY_ERROR_H
#define CDF_QUORVANTA_ENTROPY_ERROR_H

#include <stdexcept>
#include <string>

namespace cdf_quorvanta {

class entropy_error : public std::runtime_error {
 public:
  explicit entropy_error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace cdf_quorvanta

#endif
