/* A user-supplied uniform generator that replays a scripted stream, end
 * points included, and counts how many values were taken. */
#include <stdlib.h>
#include <string.h>

#include <R_ext/Random.h>
#include <Rinternals.h>

static double *stream = NULL;
static R_xlen_t stream_length = 0;
static R_xlen_t taken = 0;
static double current = 0.5;

double *user_unif_rand(void) {
  if (stream_length > 0) current = stream[taken % stream_length];
  taken++;
  return &current;
}

SEXP scripted_set(SEXP values) {
  R_xlen_t n = XLENGTH(values);
  double *copy = n > 0 ? (double *) malloc(n * sizeof(double)) : NULL;
  if (n > 0 && copy == NULL) error("out of memory");
  if (n > 0) memcpy(copy, REAL(values), n * sizeof(double));
  free(stream);
  stream = copy;
  stream_length = n;
  taken = 0;
  return R_NilValue;
}

SEXP scripted_taken(void) { return ScalarReal((double) taken); }
