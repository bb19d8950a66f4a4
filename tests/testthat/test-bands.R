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

# The bands of dp_cdf(): inside a segment, between the limits at its ends.

# Lower and upper limits of the pointwise 95% band with the noise's
# standard error alone: what the band was before it read the segments.
noise_only_band <- function(x) {
  spread <- model_spreading(x$structure$boundaries, length(x$estimate),
                            x$estimate)
  half <- stats::qnorm(0.975) * sqrt(pmax(x$variance - spread, 0))
  cbind(pmin(pmax(x$estimate - half, 0), 1), pmin(pmax(x$estimate + half, 0), 1))
}

covers <- function(band, truth) {
  band[, 1] <= truth + 1e-12 & truth - 1e-12 <= band[, 2]
}

test_that("a spiky CDF inside a segment is covered, where the noise's band misses", {
  # Spikes of 25 values over one value per bin: at epsilon 1 (replace) the
  # noisy histogram (scale 40) cannot see them, so "S2" and "SUB" merge them into
  # long segments and spread them evenly. 150 releases per method: a true
  # coverage of 0.95 gives a pointwise mean below 0.93 with probability
  # below 1e-3 (the releases' coverage fractions have an sd near 0.1) and
  # a simultaneous rate below 0.9 with probability 7e-4.
  counts <- rep(1, 40)
  counts[c(10, 23, 32)] <- 25
  truth <- cumsum(counts) / sum(counts)
  keep <- seq_len(39)
  for (method in method_names) {
    point <- noise <- simultaneous <- numeric(150)
    for (k in seq_len(150)) {
      set.seed(k)
      x <- dp_cdf_counts(counts, 1, 0, 39, method = method, branching = 4,
                         noise = "seeded", smooth = FALSE,
                         neighbours = "replace")
      band <- confint(x)
      point[k] <- mean(covers(band, truth)[keep])
      noise[k] <- mean(covers(noise_only_band(x), truth)[keep])
      simultaneous[k] <- all(covers(confint(x, type = "simultaneous"), truth))
      # Inside a segment: the lower limit at the end before, the upper one
      # at its own end.
      ends <- pmin(x$structure$boundaries[-1], 40)
      end_at <- ends[findInterval(seq_len(40) - 1, x$structure$boundaries)]
      inner <- !(seq_len(40) %in% ends)
      expect_identical(unname(band[inner, 2]), unname(band[end_at[inner], 2]))
    }
    expect_gte(mean(point), 0.93, label = method)
    expect_gte(mean(simultaneous), 0.9, label = method)
    # "H" has no segments; the partitions' even spread misses the spikes.
    if (method != "H") expect_lt(mean(noise), 0.85, label = method)
  }
})

test_that("the bin before a spiky last bin does not claim to know its CDF", {
  # Incomes with a tenth past the upper bound: the last bin holds them all,
  # and is a segment of its own, so the CDF before it is measured with the
  # noise of a released total, never spread over the spike.
  set.seed(81)
  x <- pmin(stats::rlnorm(2000, log(30), 0.6), 200)
  counts <- tabulate(pmin(floor(x / 4), 49) + 1, 50)
  counts[50] <- counts[50] + 200
  truth <- cumsum(counts) / sum(counts)
  n <- sum(counts)
  # The smallest scales under add/remove: "H" (h + 1) / eps, "S2" a total
  # at 20 / (19 eps), "SUB" a value on a path of two at least.
  smallest <- c(H = 3 / 1, S2 = 20 / 19, SUB = 40 / 19)
  for (method in method_names) {
    inside <- 0
    for (k in 1:60) {
      set.seed(k)
      r <- dp_cdf_counts(counts, 1, 0, 49, method = method, branching = 8,
                         noise = "seeded", smooth = FALSE)
      # A tenth of the standard error of one noisy count, at the least.
      expect_gt(sqrt(r$variance[49]), 0.1 * sqrt(2) * smallest[[method]] / n,
                label = method)
      band <- confint(r)[49, ]
      inside <- inside + (band[1] <= truth[49] && truth[49] <= band[2])
    }
    # Binomial(60, 0.95) falls below 51 with probability 0.3%.
    expect_gte(inside, 51, label = method)
  }
})

test_that("bands hold on skewed, spiky, heavy-tailed, bimodal and flat data", {
  # 64 bins, 500 values, epsilon 1, values past both bounds. 60 releases
  # per case: a pointwise mean below 0.9 where the coverage is 0.95 is 4
  # standard errors away.
  set.seed(82)
  shapes <- list(
    skewed = stats::rlnorm(500, log(20), 0.9),
    spiky = c(sample(c(5, 30, 31, 50), 300, replace = TRUE),
              stats::runif(200, -5, 70)),
    heavy = 1 / stats::runif(500)^(1 / 1.2),
    bimodal = c(stats::rnorm(170, 15, 3), stats::rnorm(330, 45, 6)),
    flat = stats::runif(500, 0, 64))
  for (shape in names(shapes)) {
    counts <- tabulate(pmin(pmax(floor(shapes[[shape]]), 0), 63) + 1, 64)
    truth <- cumsum(counts) / sum(counts)
    for (method in method_names) {
      for (estimator in estimator_names) {
        point <- numeric(60)
        for (k in seq_len(60)) {
          set.seed(k)
          r <- dp_cdf_counts(counts, 1, 0, 63, method = method,
                             branching = 4, noise = "seeded",
                             estimator = estimator, smooth = FALSE)
          point[k] <- mean(covers(confint(r), truth)[-64])
        }
        expect_gte(mean(point), 0.9,
                   label = paste(shape, method, estimator))
      }
    }
  }
})
