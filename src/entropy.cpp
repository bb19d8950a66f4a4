#include "entropy.h"

#include <cstring>
#include <string>

#if defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || \
    defined(__NetBSD__) || defined(__DragonFly__)
#include <errno.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>
#endif
#elif defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#endif

namespace cdf_quorvanta {

namespace {

[[noreturn]] void fail(const char* what, int error) {
  std::string message = "the system's random source failed: ";
  message += what;
  if (error != 0) {
    message += " (";
    message += std::strerror(error);
    message += ")";
  }
  throw entropy_error(message);
}

#if defined(__linux__)

// getrandom(2) with no flags: it blocks only until the kernel's pool is
// first seeded, then never. False when the kernel lacks it (ENOSYS) or a
// sandbox forbids it (EPERM), before any byte was written.
bool linux_getrandom(unsigned char* buffer, std::size_t size) {
#if defined(SYS_getrandom)
  std::size_t done = 0;
  while (done < size) {
    const long got = syscall(SYS_getrandom, buffer + done, size - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    const int error = got < 0 ? errno : 0;
    if (error == EINTR) continue;
    if ((error == ENOSYS || error == EPERM) && done == 0) return false;
    fail("getrandom", error);
  }
  return true;
#else
  (void)buffer;
  (void)size;
  return false;
#endif
}

class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The older interface: the same generator, read as a character device.
// A regular file at that path (a stale chroot) is refused, and so is an
// end of file, which a device never gives.
void read_urandom(unsigned char* buffer, std::size_t size) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("cannot open /dev/urandom", errno);
  const file_descriptor device(fd);
  struct stat status;
  if (fstat(device.get(), &status) != 0) fail("cannot stat /dev/urandom", errno);
  if (!S_ISCHR(status.st_mode)) fail("/dev/urandom is not a device", 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(device.get(), buffer + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      fail(got == 0 ? "end of file on /dev/urandom" : "read /dev/urandom",
           got == 0 ? 0 : errno);
    }
  }
}

#endif

}  // namespace

void system_random_bytes(unsigned char* buffer, std::size_t size) {
#if defined(__linux__)
  if (!linux_getrandom(buffer, size)) read_urandom(buffer, size);
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || \
    defined(__NetBSD__) || defined(__DragonFly__)
  // getentropy serves at most 256 bytes a call.
  while (size > 0) {
    const std::size_t chunk = size < 256 ? size : 256;
    if (getentropy(buffer, chunk) != 0) fail("getentropy", errno);
    buffer += chunk;
    size -= chunk;
  }
#elif defined(_WIN32)
  while (size > 0) {
    const ULONG chunk = size < 0x10000000 ? static_cast<ULONG>(size) : 0x10000000;
    const LONG status = BCryptGenRandom(NULL, buffer, chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) fail("BCryptGenRandom", 0);
    buffer += chunk;
    size -= chunk;
  }
#else
  (void)buffer;
  (void)size;
  fail("no system random source is known on this platform", 0);
#endif
}

const std::size_t system_words::size;
const std::size_t system_words::first_fill;

system_words::~system_words() {
  volatile unsigned char* bytes = buffer_;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

std::uint64_t system_words::next_u64() {
  if (used_ + sizeof(std::uint64_t) > filled_) {
    const std::size_t fill =
        filled_ == 0 ? first_fill : (2 * filled_ < size ? 2 * filled_ : size);
    // Marked empty first: a failed refill leaves nothing to be read.
    filled_ = 0;
    used_ = 0;
    system_random_bytes(buffer_, fill);
    filled_ = fill;
  }
  std::uint64_t word;
  std::memcpy(&word, buffer_ + used_, sizeof word);
  used_ += sizeof word;
  return word;
}

}  // namespace cdf_quorvanta
