// The checkpoint of a call from R: stops on a user interrupt and, when
// asked, shows a progress bar. R-facing glue: runs on the R thread only,
// which is where every loop calls its checkpoint.
#ifndef CDF_QUORVANTA_INTERRUPT_H
#define CDF_QUORVANTA_INTERRUPT_H

#include <Rcpp.h>

#include <CDF.Quorvanta/checkpoint.h>

class r_checkpoint : public checkpoint {
 public:
  // progress: show a cli progress bar (the R side decides: interactive,
  // the option, and an expected time of more than a few seconds).
  explicit r_checkpoint(bool progress);
  ~r_checkpoint();
  r_checkpoint(const r_checkpoint&) = delete;
  r_checkpoint& operator=(const r_checkpoint&) = delete;

  // A pending interrupt throws Rcpp's interrupt exception: the call unwinds,
  // freeing what it holds, and its entry point hands R the interrupt.
  void reached(double fraction) override;

 private:
  SEXP bar_;  // preserved while it lives; R NULL without a bar
};

#endif
