bits <- function(value, width) {
  if (width == 0) return("")
  paste(rev(as.integer(intToBits(value))[seq_len(width)]), collapse = "")
}
zeros <- function(n) strrep("0", n)

test_that("scripted bits give the exact draws", {
  # In the bits: U, then Bernoulli(exp(-U / p)) as draws of
  # Bernoulli(U / (p j)) for j = 1, 2, ... until one fails, then V the same
  # way with U = p = 1 (j = 1 takes no bit), then the sign bit.
  cases <- list(
    list(bits = "10", p = "1", k = 0, value = 0, used = 2L,
         why = "V = 0, sign +"),
    list(bits = "1110", p = "1", k = 0, value = 0, used = 4L,
         why = "Y = 0 with sign - is drawn again"),
    list(bits = "00111", p = "1", k = 0, value = -1, used = 5L,
         why = "V = 1, sign -"),
    list(bits = "0110110", p = "1", k = 0, value = 1, used = 7L,
         why = "3 drawn below 3 is rejected, not reduced"),
    list(bits = "0011110", p = "1", k = 1, value = 0, used = 7L,
         why = "t = 1/2: V = 1 floors to Y = 0, sign - drawn again"),
    list(bits = "00100110", p = "1", k = 1, value = 1, used = 8L,
         why = "t = 1/2: V = 2 floors to Y = 1"),
    list(bits = "1000101011011", p = "3", k = 0, value = -1, used = 13L,
         why = "U = 2 rejected at j = 2, then U = 1 accepted"),
    list(bits = "1000110010111011", p = "5", k = 1, value = -2, used = 16L,
         why = "t = 5/2: U = 4 floors to Y = 2")
  )
  for (case in cases) {
    got <- sampler()$scripted_laplace(case$bits, case$p, case$k)
    expect_identical(got, list(value = case$value, used = case$used),
                     label = case$why)
  }
})

test_that("a uniform draw rejects values from m up, every one", {
  for (m in 1:17) {
    width <- if (m == 1) 0 else floor(log2(m - 1)) + 1
    for (v in seq_len(2^width) - 1) {
      # A rejected value is followed by a draw of 0.
      got <- sampler()$scripted_uniform_below(
        paste0(bits(v, width), zeros(width)), as.character(m))
      want <- if (v < m) list(value = v, used = as.integer(width)) else
        list(value = 0, used = as.integer(2 * width))
      expect_identical(got, want, label = sprintf("m = %d, v = %d", m, v))
    }
  }
})

test_that("Bernoulli(exp(-u/p)) splits its draw where p j overflows", {
  # p = 2^63 + 1: from j = 2 on, p j has no 64-bit value and the draw is
  # Bernoulli(u / p) and Bernoulli(1 / j), 64 bits and then bit_length(j - 1).
  p <- "9223372036854775809"
  u <- "9223372036854775808"
  fail_at_2 <- paste0(zeros(64), zeros(64), "1")
  expect_identical(sampler()$scripted_bernoulli_exp(fail_at_2, u, p),
                   list(value = FALSE, used = 129L))
  fail_at_3 <- paste0(zeros(64), zeros(64), "0", zeros(64), "10")
  expect_identical(sampler()$scripted_bernoulli_exp(fail_at_3, u, p),
                   list(value = TRUE, used = 195L))
  # A draw of 1 / j past its first bits: j = 3 needs two, "11" is rejected.
  expect_identical(sampler()$scripted_geometric("011011"),
                   list(value = 1, used = 6L))
})

test_that("a failing bit source fails the draw", {
  # Each draw takes bits from 64-bit words; with none left the source's
  # error comes through and no draw is returned.
  expect_length(sampler()$failing_laplace(4, 3), 3)
  expect_error(sampler()$failing_laplace(0, 1),
               class = "cdf_quorvanta::entropy_error")
  expect_error(sampler()$failing_laplace(1, 1000),
               class = "cdf_quorvanta::entropy_error")
})

test_that("words become bits across word boundaries", {
  set.seed(3)
  widths <- sample(c(0:64, 64, 63, 1), 5000, replace = TRUE)
  expect_identical(sampler()$word_bits_mismatches(widths, 17), 0L)
})

test_that("draws fit the exact pmf of their rational scale", {
  # Each test has a false-alarm rate of 1e-4 under a correct sampler; the
  # seeds are fixed, so the outcome is too.
  third <- sampler()$scale_rounding("1", "1", 3)
  scales <- list(
    list(p = "1", k = 1), list(p = "1", k = 0), list(p = "16", k = 0),
    list(p = "1000", k = 0), list(p = third$p, k = third$k)
  )
  for (i in seq_along(scales)) {
    s <- scales[[i]]
    t <- as.numeric(s$p) / 2^s$k
    draws <- sampler()$seeded_laplace(2e6, s$p, s$k, 100 + i)
    fit <- chisq_discrete_laplace(draws, t)
    expect_lt(fit$statistic, qchisq(1 - 1e-4, fit$df),
              label = sprintf("chi-square at t = %g (%d df)", t, fit$df))
  }
})

test_that("scales are rounded up exactly, and their spent epsilon too", {
  cases <- list(
    list("2", "1", 1), list("2", "1", 0.5), list("3", "1", 0.75),
    list("4", "1", 0.1), list("1", "1", 1 / 3), list("62", "1", 1e-3),
    list("248", "3", 0.7), list("4", "1", 1e-12), list("1", "1", 3e-19),
    list("2", "1", 1e10), list("2", "1", 1e30),
    list("2", "1", .Machine$double.xmax),
    list("133143986300", "96", 1e-6),
    list("4611686018427387904", "4096", 1),
    list("4611686018427387904", "1", 1e6)
  )
  for (case in cases) {
    got <- sampler()$scale_rounding(case[[1]], case[[2]], case[[3]])
    label <- sprintf("A = %s, B = %s, epsilon = %s", case[[1]], case[[2]],
                     format(case[[3]], digits = 17))
    # p / 2^k >= A / (B epsilon) > (p - 1) / 2^k, and the spent epsilon is
    # the smallest double at or above A / (B p / 2^k), so at most epsilon.
    expect_true(got$covers, label = label)
    expect_true(got$tight, label = label)
    expect_true(got$spent_above, label = label)
    expect_true(got$spent_tight, label = label)
    expect_lte(got$spent, case[[3]], label = label)
    expect_gte(got$k, 0, label = label)
    expect_lte(got$k, 62, label = label)
    # About 40 bits wherever the denominator leaves room.
    if (got$k > 0 && got$k < 62) {
      expect_gte(got$p_bits, 39, label = label)
      expect_lte(got$p_bits, 42, label = label)
    }
  }
  # Targets that a double holds exactly are met exactly.
  expect_identical(sampler()$scale_rounding("2", "1", 0.5)$spent, 0.5)
  expect_identical(sampler()$scale_rounding("3", "1", 0.75)$spent, 0.75)
  # Below 2^-62 the scale is 2^-62.
  expect_identical(sampler()$scale_rounding("2", "1", 1e30)[c("p", "k")],
                   list(p = "1", k = 62L))
})

test_that("scales above 2^62 are refused", {
  for (epsilon in c(1e-19, 2^-1074, 1e-300)) {
    expect_error(sampler()$scale_rounding("1", "1", epsilon),
                 class = "std::invalid_argument")
  }
  expect_error(sampler()$scale_rounding("1", "4097", 1),
               class = "std::invalid_argument")
})

test_that("the variance is the exact one, at every scale", {
  # Against the series 2 * sum(z^2 P(Z = z)), summed from its small end.
  series <- function(t) {
    z <- rev(seq_len(ceiling(80 * t) + 40))
    2 * sum(z^2 * discrete_laplace_pmf(z, t))
  }
  cases <- list(list("1", 5), list("1", 1), list("1", 0), list("16", 0),
                list("1000", 0), list("3", 2))
  for (case in cases) {
    t <- as.numeric(case[[1]]) / 2^case[[2]]
    expect_equal(sampler()$laplace_variance(case[[1]], case[[2]]), series(t),
                 tolerance = 1e-13, label = sprintf("t = %g", t))
  }
  # Large scales, where 1 - exp(-1/t) cancels: 2 t^2 - 1/6.
  expect_equal(sampler()$laplace_variance("2305843009213693952", 0), 2^123,
               tolerance = 1e-15)
  expect_equal(sampler()$laplace_variance("4611686018427387904", 40),
               2 * 2^44 - 1 / 6, tolerance = 1e-15)
  # Tiny scales: the variance underflows to 0, not to NaN.
  expect_identical(sampler()$laplace_variance("1", 62), 0)
})
