# The discrete Laplace sampler driven from C++ test code (cpp/), compiled
# once per session against the installed headers.
sampler <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      Rcpp::sourceCpp(test_path("cpp", "discrete_laplace.cpp"), env = env,
                      cacheDir = tempfile("discrete_laplace"))
    }
    env
  }
})

# P(Z = z) of the discrete Laplace of scale t.
discrete_laplace_pmf <- function(z, t) tanh(1 / (2 * t)) * exp(-abs(z) / t)

# Chi-square statistic and degrees of freedom of integer draws against the
# pmf of scale t: one cell per value whose expected count is at least
# `min_expected`, the rest of each tail pooled into one cell.
chisq_discrete_laplace <- function(draws, t, min_expected = 20) {
  n <- length(draws)
  # Values of |z| up to `top` have cells of their own.
  top <- 0
  while (n * discrete_laplace_pmf(top + 1, t) >= min_expected) top <- top + 1
  cells <- -top:top
  expected <- n * discrete_laplace_pmf(cells, t)
  # P(Z > top) = P(Z < -top) = e^(-(top + 1) / t) / (1 + e^(-1 / t)).
  tail <- n * exp(-(top + 1) / t) / (1 + exp(-1 / t))
  observed <- tabulate(match(draws, cells), length(cells))
  observed <- c(sum(draws < -top), observed, sum(draws > top))
  expected <- c(tail, expected, tail)
  list(statistic = sum((observed - expected)^2 / expected),
       df = length(observed) - 1)
}
