// Checkpoints of the long loops: between chunks of work, on the calling
// thread, the loop reports how far it is. The caller's checkpoint may
// show progress or throw to stop the call; a loop holds nothing that its
// own destructors do not free, so a throw leaves nothing behind.
//
// Header-only and free of R, as the numeric cores that call it.
#ifndef CDF_QUORVANTA_CHECKPOINT_H
#define CDF_QUORVANTA_CHECKPOINT_H

#include <cstddef>

class checkpoint {
 public:
  // fraction: of the whole call, 0..1, non-decreasing.
  virtual void reached(double fraction) = 0;

 protected:
  ~checkpoint() {}
};

// For callers that want neither progress nor a way to stop.
class no_progress : public checkpoint {
 public:
  void reached(double) override {}
};

// One stage of a call: its own fractions 0..1 map onto
// [start, start + width) of the whole.
class checkpoint_stage : public checkpoint {
 public:
  checkpoint_stage(checkpoint& whole, double start, double width)
      : whole_(whole), start_(start), width_(width) {}
  void reached(double fraction) override {
    whole_.reached(start_ + width_ * fraction);
  }
  void operator()(double fraction) { reached(fraction); }

 private:
  checkpoint& whole_;
  double start_;
  double width_;
};

// Steps of a loop between two checkpoints: a few milliseconds of the
// cheapest loops, far below the 0.2 s that an interrupt may wait.
const std::ptrdiff_t checkpoint_steps = 1 << 20;

// body(first, last) for the chunks [first, last) of 0..count-1, in order,
// with a checkpoint after each.
template <typename Body, typename Checkpoint>
void in_chunks(std::ptrdiff_t count, std::ptrdiff_t chunk, Checkpoint&& check,
               Body&& body) {
  for (std::ptrdiff_t first = 0; first < count;) {
    const std::ptrdiff_t last = count - first < chunk ? count : first + chunk;
    body(first, last);
    first = last;
    check(static_cast<double>(first) / static_cast<double>(count));
  }
}

// body(i) for i = 0..count-1, on up to `threads` threads (OpenMP where the
// build has it), in chunks of `chunk` (>= 1) with a checkpoint after each
// on the calling thread. body must not throw; each i must be independent
// of every other, so the result is the same for any number of threads.
template <typename Body, typename Checkpoint>
void parallel_in_chunks(std::ptrdiff_t count, std::ptrdiff_t chunk,
                        int threads, Checkpoint&& check, Body&& body) {
  for (std::ptrdiff_t first = 0; first < count;) {
    const std::ptrdiff_t last = count - first < chunk ? count : first + chunk;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic) num_threads(threads) \
    if (threads > 1 && last - first > 1)
#endif
    for (std::ptrdiff_t i = first; i < last; ++i) body(i);
    first = last;
    check(static_cast<double>(first) / static_cast<double>(count));
  }
  (void)threads;
}

#endif
