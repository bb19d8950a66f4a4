# The simultaneous band's simulation: its noise, and the coverage of the
# bands it gives on releases drawn independently in R.

laplace_draws <- function(k, variance) {
  s <- sqrt(variance / 2)
  stats::rexp(k, 1 / s) * sample(c(-1, 1), k, replace = TRUE)
}

test_that("simulated noise has the released variance and support", {
  # 2e5 draws: the sample variance is within 3% of the truth except with
  # probability below 1e-6 (its relative sd is about 0.5%).
  cases <- list(
    list(variance = 2, draws = 1, divisor = 1, discrete = FALSE),
    list(variance = 5, draws = 3, divisor = 1, discrete = FALSE),
    list(variance = 0.3, draws = 1, divisor = 1, discrete = TRUE),
    list(variance = 50, draws = 3, divisor = 4, discrete = TRUE),
    list(variance = 1e4, draws = 1, divisor = 1, discrete = TRUE)
  )
  for (case in cases) {
    x <- estimators()$simulated_noise(case$variance, case$draws, case$divisor,
                                      case$discrete, 2e5, 7)
    label <- paste(unlist(case), collapse = "/")
    expect_lt(abs(stats::var(x) / case$variance - 1), 0.03, label = label)
    if (case$discrete) {
      expect_identical(x * case$divisor, round(x * case$divisor), label = label)
    }
  }
})

test_that("the simulation follows its own seed only", {
  set.seed(41)
  r <- h_release(10, 3, 3)
  sd <- sqrt(estimators()$tree_consistent_of(r)$variance)
  noise <- list(variance = r$leaf_variance, draws = rep(1, 10),
                divisor = rep(1, 10))
  before <- .Random.seed
  a <- estimators()$tree_band_maxima_of(r, noise, FALSE, TRUE, sd, 50, 3)
  expect_identical(.Random.seed, before)
  expect_identical(estimators()$tree_band_maxima_of(r, noise, FALSE, TRUE, sd,
                                                    50, 3), a)
  expect_false(identical(estimators()$tree_band_maxima_of(r, noise, FALSE,
                                                          TRUE, sd, 50, 4), a))
  expect_false(is.unsorted(a))
})

test_that("95% simultaneous bands cover whole CDFs 93% to 97% of the time", {
  # 1000 releases per case, noise drawn in R: a true coverage of 95% falls
  # outside [0.93, 0.97] with probability about 0.4%.
  set.seed(42)
  truth <- rep(1000 / 30, 30)
  r <- h_release(30, 3, 4, n = 1000, variance = 8)
  for (consistent in c(TRUE, FALSE)) {
    sd <- sqrt(if (consistent) estimators()$tree_consistent_of(r)$variance else
      estimators()$tree_direct_variance_of(r))
    noise <- list(variance = r$leaf_variance, draws = rep(1, 30),
                  divisor = rep(1, 30))
    maxima <- estimators()$tree_band_maxima_of(r, noise, FALSE, consistent, sd,
                                               2000, 1)
    critical <- maxima[ceiling(0.95 * 2000)]
    covered <- 0
    for (k in 1:1000) {
      noisy <- r
      noisy$leaf_value <- truth + laplace_draws(30, 8)
      for (level in seq_len(r$height - 1)) {
        w <- 3^level
        count <- length(r$node_value[[level + 1]])
        total <- vapply(seq_len(count) - 1, function(j) {
          sum(truth[(j * w + 1):min((j + 1) * w, 30)])
        }, 0)
        noisy$node_value[[level + 1]] <- total + laplace_draws(count, 8)
      }
      estimate <- if (consistent) {
        estimators()$tree_consistent_of(noisy)$estimate
      } else {
        tree <- estimators()$tree_of_release(noisy)
        model_tree_estimate(tree, 30, 1000, 3, 4, 1, 1)[1:30] * 1000
      }
      error <- abs(estimate - cumsum(truth))[-30] / sd[-30]
      covered <- covered + all(error <= critical)
    }
    expect_gte(covered / 1000, 0.93, label = paste("consistent", consistent))
    expect_lte(covered / 1000, 0.97, label = paste("consistent", consistent))
  }
})

test_that("partition bands cover with one shared draw per segment", {
  # As above: 1000 releases, false alarm about 0.4% per case. Few segments
  # make the error far from normal, so the critical value must come from
  # Laplace draws.
  set.seed(43)
  r <- list(bin_count = 12L, n = 600, boundaries = c(0L, 2L, 7L, 12L),
            value = c(50, 50, 50), variance = c(40, 10, 20))
  truth <- rep(50, 12)
  for (consistent in c(TRUE, FALSE)) {
    sd <- sqrt(if (consistent) estimators()$segment_consistent_of(r)$variance
               else estimators()$segment_direct_variance_of(r))
    noise <- list(variance = r$variance, draws = rep(1, 3), divisor = rep(1, 3))
    maxima <- estimators()$segment_band_maxima_of(r, noise, FALSE, consistent,
                                                  sd, 2000, 2)
    critical <- maxima[ceiling(0.95 * 2000)]
    covered <- 0
    for (k in 1:1000) {
      noisy <- r
      noisy$value <- 50 + laplace_draws(1, 40)
      noisy$value <- c(noisy$value[1], 50 + laplace_draws(1, 10),
                       50 + laplace_draws(1, 20))
      estimate <- if (consistent) {
        estimators()$segment_consistent_of(noisy)$estimate
      } else {
        v <- rep(noisy$value, diff(r$boundaries))
        vapply(1:12, function(i) {
          wa <- (12 - i) / 12
          wc <- i / 12
          sum(v[1:i]) * wa + (600 - sum(v[-(1:i)])) * wc
        }, 0)
      }
      error <- abs(estimate - cumsum(truth))[-12] / sd[-12]
      covered <- covered + all(error <= critical)
    }
    expect_gte(covered / 1000, 0.93, label = paste("consistent", consistent))
    expect_lte(covered / 1000, 0.97, label = paste("consistent", consistent))
  }
})
