# The weighted monotone fit against its min-max formula.

test_that("the monotone fit is the weighted isotonic regression, clamped", {
  set.seed(31)
  for (k in 1:80) {
    n <- sample(1:15, 1)
    y <- sort(stats::runif(n, -0.2, 1.2)) + stats::rnorm(n, 0, 0.3)
    v <- stats::rexp(n)
    # Some exact values, as a release's last bin and its like.
    v[stats::runif(n) < 0.1] <- 0
    expect_equal(estimators()$monotone_cdf_of(y, v), model_monotone_cdf(y, v),
                 tolerance = 1e-14, label = k)
  }
})

test_that("the fit is a CDF: non-decreasing, in [0, 1], ending at 1", {
  set.seed(32)
  y <- cumsum(stats::rnorm(200, 0.005, 0.05))
  v <- stats::rexp(200)
  fit <- estimators()$monotone_cdf_of(y, v)
  expect_true(all(diff(fit) >= 0))
  expect_true(all(fit >= 0 & fit <= 1))
  expect_identical(fit[200], 1)
  # Monotone input inside [0, 1] stays as it is.
  y <- c(0.1, 0.2, 0.2, 0.7, 1)
  expect_identical(estimators()$monotone_cdf_of(y, c(1, 2, 3, 4, 0)), y)
})

test_that("weights decide which side of a violation wins", {
  # A precise 0.6 before an imprecise 0.2: the pooled value stays near 0.6.
  fit <- estimators()$monotone_cdf_of(c(0.6, 0.2, 1), c(0.01, 1, 0))
  expect_equal(fit[1:2], rep((0.6 / 0.01 + 0.2) / (1 / 0.01 + 1), 2))
  fit <- estimators()$monotone_cdf_of(c(0.6, 0.2, 1), c(1, 0.01, 0))
  expect_equal(fit[1:2], rep((0.6 + 0.2 / 0.01) / (1 + 1 / 0.01), 2))
})
