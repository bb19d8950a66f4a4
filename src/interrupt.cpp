#include "interrupt.h"

#include <cli/progress.h>

namespace {

// Units of the bar: a fraction in thousandths.
const double bar_units = 1000;

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt() jumps when an interrupt is pending; the top-level
// context stops that jump here, so no C++ frame is skipped.
bool interrupt_pending() {
  return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

struct new_bar {
  SEXP bar;
};

void make_bar(void* data) {
  SEXP config = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_VECTOR_ELT(config, 0, Rf_mkString("releasing"));
  SET_STRING_ELT(names, 0, Rf_mkChar("name"));
  SET_VECTOR_ELT(config, 1, Rf_ScalarLogical(TRUE));
  SET_STRING_ELT(names, 1, Rf_mkChar("clear"));
  Rf_setAttrib(config, R_NamesSymbol, names);
  SEXP bar = PROTECT(cli_progress_bar(bar_units, config));
  R_PreserveObject(bar);
  static_cast<new_bar*>(data)->bar = bar;
  UNPROTECT(3);
}

struct bar_value {
  SEXP bar;
  double value;
};

void set_bar(void* data) {
  const bar_value* update = static_cast<bar_value*>(data);
  cli_progress_set(update->bar, update->value);
}

void close_bar(void* data) { cli_progress_done(static_cast<SEXP>(data)); }

}  // namespace

r_checkpoint::r_checkpoint(bool progress) : bar_(R_NilValue) {
  if (!progress) return;
  // A bar that cannot be made (cli failing) is no reason to stop.
  new_bar made = {R_NilValue};
  if (R_ToplevelExec(make_bar, &made)) bar_ = made.bar;
}

r_checkpoint::~r_checkpoint() {
  if (bar_ == R_NilValue) return;
  R_ToplevelExec(close_bar, bar_);
  R_ReleaseObject(bar_);
}

void r_checkpoint::reached(double fraction) {
  if (interrupt_pending()) throw Rcpp::internal::InterruptedException();
  if (bar_ != R_NilValue && CLI_SHOULD_TICK) {
    bar_value update = {bar_, fraction * bar_units};
    R_ToplevelExec(set_bar, &update);
  }
}
