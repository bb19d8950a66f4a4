# The "S2" estimators against dense GLS and the two-sided estimate expanded
# into its draws.

test_that("the consistent estimate of a partition is the dense GLS fit", {
  set.seed(21)
  for (k in 1:60) {
    bins <- sample(c(1:12, 25, 40), 1)
    r <- random_segment_release(bins, sample(seq_len(bins), 1))
    got <- estimators()$segment_consistent_of(r)
    want <- dense_segment_gls(r)
    expect_equal(got$estimate / r$n, want$estimate / r$n, tolerance = 1e-12,
                 label = k)
    expect_lt(max(abs(got$variance - want$variance)),
              1e-12 * max(1, want$variance))
    expect_identical(got$estimate[bins], r$n)
    expect_identical(got$variance[bins], 0)
  }
})

test_that("one segment spreads n evenly, with no variance", {
  r <- list(bin_count = 4L, n = 8, boundaries = c(0L, 4L), value = 3,
            variance = 2)
  expect_identical(estimators()$segment_consistent_of(r),
                   list(estimate = c(2, 4, 6, 8), variance = rep(0, 4)))
})

test_that("the two-sided variance counts a shared draw once per bin", {
  set.seed(22)
  for (k in 1:40) {
    bins <- sample(c(2:12, 25, 40), 1)
    r <- random_segment_release(bins, sample(seq_len(bins), 1))
    expect_equal(estimators()$segment_direct_variance_of(r),
                 model_segment_direct_variance(r), tolerance = 1e-12,
                 label = k)
  }
  # Bins of their own: TreeCDF's formula (u wa^2 + v wc^2) s2.
  r <- list(bin_count = 5L, n = 10, boundaries = 0:5, value = rep(2, 5),
            variance = rep(3, 5))
  i <- 1:4
  wa <- (5 - i) / 5
  wc <- i / 5
  expect_equal(estimators()$segment_direct_variance_of(r),
               c((i * wa^2 + (5 - i) * wc^2) * 3, 0), tolerance = 1e-15)
})

test_that("malformed partitions are refused", {
  good <- list(bin_count = 4L, n = 8, boundaries = c(0L, 1L, 4L),
               value = c(1, 1), variance = c(1, 1))
  broken <- list(
    end = list(boundaries = c(0L, 1L, 5L)),
    order = list(boundaries = c(0L, 3L, 3L, 4L), value = c(1, 1, 1),
                 variance = c(1, 1, 1)),
    start = list(boundaries = c(1L, 2L, 4L)),
    values = list(value = 1),
    variance = list(variance = c(1, -1))
  )
  for (name in names(broken)) {
    r <- good
    r[names(broken[[name]])] <- broken[[name]]
    expect_error(estimators()$segment_consistent_of(r),
                 class = "std::invalid_argument", label = name)
    expect_error(estimators()$segment_direct_variance_of(r),
                 class = "std::invalid_argument", label = name)
  }
})
