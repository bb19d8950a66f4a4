# The secure noise: exact discrete Laplace noise from the operating
# system's generator.

# Evaluates `expr`, a .Call into the library, and turns a failure of the
# system's random source into an error of class "quorvanta_error_entropy".
# Nothing of the release survives it: the error leaves no result behind.
with_entropy_errors <- function(expr, call = NULL) {
  tryCatch(expr, "cdf_quorvanta::entropy_error" = function(e) {
    quorvanta_abort("entropy", "noise", paste0(
      "The system's random source is unavailable, so no secure noise ",
      "can be drawn: ", conditionMessage(e)), call)
  })
}

# `count` draws of the discrete Laplace of scale a / (b * epsilon), rounded
# up exactly, with that scale as p / 2^k (p the nearest double), the
# epsilon it spends and its exact variance. For tests and benchmarks.
secure_draws <- function(a, b, epsilon, count) {
  with_entropy_errors(.Call("CDF_Quorvanta_SecureDraws", as.double(a),
                            as.double(b), as.double(epsilon),
                            as.integer(count), PACKAGE = "CDF.Quorvanta"))
}
