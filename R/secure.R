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

noise_names <- c("secure", "seeded")

check_noise <- function(noise, call) {
  # The default, the whole vector of names, picks the first.
  if (identical(noise, noise_names)) return(noise_names[1])
  rule <- '"secure" or "seeded"'
  if (!is.character(noise) || length(noise) != 1 || is.object(noise)) {
    quorvanta_abort("type", "noise",
                    sprintf("`noise` must be a single string, %s", rule), call)
  }
  if (is.na(noise) || !(noise %in% noise_names)) {
    quorvanta_abort("value", "noise",
                    sprintf("`noise` must be %s (matched exactly), not %s",
                            rule, encodeString(noise, quote = '"')), call)
  }
  noise
}

# The largest noise scale A / (B epsilon) that a secure release of `method`
# can draw on this grid, whatever the data, as the core computes it for
# dp_cdf(): "S2" and "SUB" choose their partition at 40 / epsilon, and
# "SUB" draws its values at most at 40 h / (19 epsilon).
secure_largest_scale <- function(method, epsilon, bin_count, branching,
                                 neighbours = "replace") {
  h <- ceiling(log(bin_count) / log(branching))
  # Under add/remove every node of "H", the root too, is at (h + 1) / eps;
  # "S2" and "SUB" draw at half their replace scales, "SUB"'s paths one
  # value (the root) longer, and "SUB" of one bin draws its total at 1 / eps.
  if (identical(neighbours, "add_remove")) {
    return(switch(method,
      H = (h + 1) / epsilon,
      S2 = 20 / epsilon,
      SUB = if (h < 1) 1 / epsilon else
        max(20 / epsilon, (20 * (h + 1)) / (19 * epsilon))
    ))
  }
  switch(method,
    H = (2 * h) / epsilon,
    S2 = 40 / epsilon,
    SUB = max(40 / epsilon, (40 * h) / (19 * epsilon))
  )
}

# The sampler takes scales up to 2^62; the rule leaves a factor of 2 so
# that its exact rounding never refuses what this double test allowed.
check_secure_epsilon <- function(epsilon, method, bin_count, branching,
                                 call, neighbours = "replace") {
  largest <- secure_largest_scale(method, epsilon, bin_count, branching,
                                  neighbours)
  if (largest > 2^61) {
    quorvanta_abort("value", "epsilon", sprintf(paste(
      "`epsilon` is too small for secure noise on this grid: the largest",
      "noise scale would be %s, above 2^61"), show_number(largest)), call)
  }
  invisible(epsilon)
}

# The noise of a checked release: the name, and for "secure" the rule on
# its scales.
check_release_noise <- function(noise, args, call) {
  noise <- check_noise(noise, call)
  if (noise == "secure") {
    check_secure_epsilon(args$epsilon, args$method, args$bin_count,
                         args$branching, call, args$neighbours)
  }
  noise
}

# "noise: secure, epsilon spent 0.999999999999091", for print() and
# summary(). The spent epsilon shows enough digits to tell it from epsilon.
# A printed release keeps saying what the warning said when it was made.
noise_label <- function(x) {
  spent <- format(x$epsilon_spent, digits = 15)
  label <- if (identical(x$noise, "seeded")) {
    sprintf("noise: seeded, for reproduction and tests, not publication; epsilon spent %s",
            spent)
  } else {
    sprintf("noise: %s, epsilon spent %s", x$noise, spent)
  }
  if (isTRUE(x$epsilon > epsilon_protective)) {
    label <- sprintf("%s (epsilon above %s protects little)", label,
                     format(epsilon_protective))
  }
  label
}

# Smooth() of a release's estimates, without entering R's generator: the
# same fit, to the last bit.
smooth_fit <- function(x) {
  .Call("CDF_Quorvanta_SmoothFit", x, PACKAGE = "CDF.Quorvanta")
}
