# How much an epsilon protects. One record can change the probability of
# any output by a factor of up to exp(epsilon): at 10 that is 22026, enough
# to take an adversary from 1% to 99.6% sure of a fact about a person.
epsilon_protective <- 10

# Warns, from the parameter alone, when epsilon is above that.
warn_epsilon <- function(epsilon, call) {
  if (epsilon > epsilon_protective) {
    quorvanta_warn("epsilon", sprintf(paste(
      "`epsilon` is %s, above %s: one record can change the probability",
      "of any output by a factor of up to exp(epsilon), more than %s, so",
      "the release protects little and comes close to the exact CDF. See",
      "the Privacy section of ?dp_cdf."),
      format(epsilon), format(epsilon_protective),
      format(round(exp(epsilon_protective)), big.mark = ",")), call)
  }
  invisible(epsilon)
}
