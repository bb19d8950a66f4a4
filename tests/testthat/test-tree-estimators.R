# The tree estimators against dense generalised least squares and against
# the two-sided estimate expanded into its draws.

tree_cases <- list(
  # bin_count, branching, height: powers and not, and one level more than
  # the exact logarithm, as the driver's height can come out.
  list(10, 3, 3), list(10, 4, 2), list(7, 2, 3), list(13, 5, 2),
  list(8, 2, 4), list(9, 3, 3), list(40, 16, 2), list(2, 2, 1),
  list(30, 3, 4), list(17, 4, 3)
)

test_that("the consistent estimate of an \"H\" tree is the dense GLS fit", {
  set.seed(11)
  for (case in tree_cases) {
    r <- h_release(case[[1]], case[[2]], case[[3]], n = 100)
    got <- estimators()$tree_consistent_of(r)
    want <- dense_tree_gls(r)
    label <- paste(unlist(case), collapse = "/")
    expect_equal(got$estimate / r$n, want$estimate / r$n, tolerance = 1e-12,
                 label = label)
    expect_equal(got$variance, want$variance, tolerance = 1e-12, label = label)
  }
})

test_that("the consistent estimate of segment trees is the dense GLS fit", {
  # Random tilings with draws on some nodes above the segments and some
  # inside them (read as a share of the segment's total).
  set.seed(12)
  for (k in 1:60) {
    case <- tree_cases[[(k - 1) %% length(tree_cases) + 1]]
    r <- random_tree_release(case[[1]], case[[2]], case[[3]],
                             split = stats::runif(1), drawn = stats::runif(1),
                             drawn_above = stats::runif(1))
    got <- estimators()$tree_consistent_of(r)
    want <- dense_tree_gls(r)
    label <- paste(c(unlist(case), k), collapse = "/")
    expect_equal(got$estimate / r$n, want$estimate / r$n, tolerance = 1e-12,
                 label = label)
    # Absolute: a single segment spread over the bins has variance 0.
    expect_lt(max(abs(got$variance - want$variance)),
              1e-12 * max(1, want$variance))
  }
})

test_that("with a noisy root it is the classic estimator, the dense fit", {
  set.seed(16)
  for (case in tree_cases[1:6]) {
    r <- h_release(case[[1]], case[[2]], case[[3]], n = 100)
    r$root_variance <- 2
    got <- estimators()$tree_consistent_of(r)
    want <- dense_tree_gls(r)
    label <- paste(unlist(case), collapse = "/")
    expect_equal(got$estimate, want$estimate, tolerance = 1e-12, label = label)
    expect_equal(got$variance, want$variance, tolerance = 1e-12, label = label)
  }
})

test_that("the consistent estimate ends at n, exactly", {
  set.seed(13)
  r <- random_tree_release(30, 3, 4)
  got <- estimators()$tree_consistent_of(r)
  expect_identical(got$estimate[30], 100)
  expect_identical(got$variance[30], 0)
  # One bin: the root alone.
  one <- list(bin_count = 1L, branching = 2L, height = 0L, n = 5,
              boundaries = 0:1, leaf_value = 3, leaf_variance = 1,
              node_value = list(), node_variance = list())
  expect_identical(estimators()$tree_consistent_of(one),
                   list(estimate = 5, variance = 0))
})

test_that("the walk of the two-sided estimate takes tree_range_sum's nodes", {
  # Distinct powers of two per node: a sum shows which nodes it took.
  next_power <- 0
  tree <- lapply(0:3, function(level) {
    values <- 2^(next_power + seq_len(3^(3 - level)) - 1)
    next_power <<- next_power + length(values)
    values
  })
  for (first in 0:26) {
    for (last in first:26) {
      got <- estimators()$range_nodes(first, last, 3, 3, tree)
      expect_identical(got$visited, got$sum)
      expect_identical(got$count, got$summed)
    }
  }
})

test_that("the two-sided variance counts every draw as often as it enters", {
  set.seed(14)
  for (case in tree_cases) {
    r <- h_release(case[[1]], case[[2]], case[[3]])
    expect_equal(estimators()$tree_direct_variance_of(r),
                 model_tree_direct_variance(r), tolerance = 1e-12,
                 label = paste(unlist(case), collapse = "/"))
  }
  for (k in 1:40) {
    case <- tree_cases[[(k - 1) %% length(tree_cases) + 1]]
    r <- random_tree_release(case[[1]], case[[2]], case[[3]],
                             split = stats::runif(1), drawn = stats::runif(1),
                             drawn_above = stats::runif(1))
    expect_equal(estimators()$tree_direct_variance_of(r),
                 model_tree_direct_variance(r), tolerance = 1e-12,
                 label = paste(c(unlist(case), k), collapse = "/"))
  }
})

test_that("with one draw per node the two-sided variance is TreeCDF's formula", {
  # "H": u nodes on the left, v on the right, each of variance s2.
  set.seed(15)
  r <- h_release(10, 4, 2, n = 50, variance = 3)
  tree <- estimators()$tree_of_release(r)
  want <- numeric(10)
  for (i in 0:8) {
    u <- model_range_sum(0, i, 4, 2, tree)$count
    v <- model_range_sum(i + 1, 9, 4, 2, tree)$count
    wa <- v / (u + v)
    wc <- u / (u + v)
    want[i + 1] <- (u * wa^2 + v * wc^2) * 3
  }
  expect_equal(estimators()$tree_direct_variance_of(r), want, tolerance = 1e-14)
})

test_that("the released tree sums undrawn nodes as the release does", {
  # Leaves of a segment hold its value, padding 0; an undrawn node is the
  # sum of its children in index order, a drawn one its draw.
  r <- list(bin_count = 6L, branching = 2L, height = 3L, n = 6,
            boundaries = c(0L, 4L, 8L), leaf_value = c(0.1, 0.7),
            leaf_variance = c(1, 1),
            node_value = list(numeric(0), c(0, 0, 5.5), c(0, 0)),
            node_variance = list(numeric(0), c(Inf, Inf, 2), c(Inf, Inf)))
  tree <- estimators()$tree_of_release(r)
  expect_identical(tree[[1]], c(0.1, 0.1, 0.1, 0.1, 0.7, 0.7))
  expect_identical(tree[[2]], c(0.1 + 0.1, 0.1 + 0.1, 5.5))
  expect_identical(tree[[3]], c((0.1 + 0.1) + (0.1 + 0.1), 5.5 + 0))
  expect_identical(tree[[4]], 6)
})

test_that("malformed releases are refused before any read", {
  good <- list(bin_count = 6L, branching = 2L, height = 3L, n = 6,
               boundaries = c(0L, 4L, 6L), leaf_value = c(1, 1),
               leaf_variance = c(1, 1),
               node_value = list(numeric(0), numeric(0), numeric(0)),
               node_variance = list(numeric(0), numeric(0), numeric(0)))
  expect_silent(estimators()$tree_consistent_of(good))
  broken <- list(
    unaligned = list(boundaries = c(0L, 3L, 6L)),
    short = list(boundaries = c(0L, 4L, 5L)),
    overhang = list(boundaries = c(0L, 4L, 6L, 8L),
                    leaf_value = rep(1, 3), leaf_variance = rep(1, 3)),
    wider = list(boundaries = c(0L, 4L, 6L, 8L, 16L),
                 leaf_value = rep(1, 4), leaf_variance = rep(1, 4)),
    start = list(boundaries = c(2L, 4L, 6L)),
    values = list(leaf_value = 1),
    variance = list(leaf_variance = c(1, NaN)),
    infinite = list(leaf_variance = c(1, Inf)),
    rows = list(node_value = list(numeric(0), numeric(0))),
    row_size = list(node_value = list(numeric(0), c(1, 2), numeric(0)),
                    node_variance = list(numeric(0), c(1, 2), numeric(0))),
    height = list(height = 2L),
    wide = list(height = 31L),
    branching = list(branching = 1L)
  )
  for (name in names(broken)) {
    r <- good
    r[names(broken[[name]])] <- broken[[name]]
    expect_error(estimators()$tree_consistent_of(r),
                 class = "std::invalid_argument", label = name)
    expect_error(estimators()$tree_direct_variance_of(r),
                 class = "std::invalid_argument", label = name)
  }
})

test_that("with a noisy total the fit's covariances with it are the dense fit's", {
  # Under add/remove the root is a noisy count: each prefix estimate's
  # error covaries with the fitted total's, which the CDF divides by.
  set.seed(17)
  releases <- lapply(tree_cases, function(case) {
    h_release(case[[1]], case[[2]], case[[3]], n = 100)
  })
  for (k in 1:20) {
    case <- tree_cases[[(k - 1) %% length(tree_cases) + 1]]
    releases[[length(releases) + 1]] <- random_tree_release(
      case[[1]], case[[2]], case[[3]], split = stats::runif(1),
      drawn = stats::runif(1), drawn_above = stats::runif(1))
  }
  for (k in seq_along(releases)) {
    r <- releases[[k]]
    r$root_variance <- stats::rexp(1) + 0.5
    got <- estimators()$tree_consistent_total_of(r)
    want <- dense_tree_gls(r)
    bins <- r$bin_count
    label <- paste(bins, r$branching, r$height, k)
    expect_equal(got$estimate, want$estimate, tolerance = 1e-12, label = label)
    expect_lt(max(abs(got$total_covariance - want$total_covariance)),
              1e-12 * max(1, want$variance), label = label)
    expect_equal(got$total_variance, want$variance[bins], tolerance = 1e-12,
                 label = label)
    # The last prefix is the total.
    expect_equal(got$total_covariance[bins], got$total_variance,
                 tolerance = 1e-12, label = label)
  }
  # An exact root: no covariances.
  exact <- estimators()$tree_consistent_total_of(releases[[1]])
  expect_length(exact$total_covariance, 0)
  expect_identical(exact$total_variance, 0)
})

test_that("a noisy total's CDF is the share of it, to first order", {
  set.seed(18)
  for (case in tree_cases) {
    # Totals of many values, of fewer than one and below 0: the CDF then
    # divides by 1 and is clamped.
    for (n in c(100, 0.4, -3)) {
      r <- h_release(case[[1]], case[[2]], case[[3]], n = 100)
      r$n <- n
      r$root_variance <- 4
      for (consistent in c(TRUE, FALSE)) {
        label <- paste(c(unlist(case), n, consistent), collapse = "/")
        got <- estimators()$tree_noisy_total_cdf_of(r, consistent)
        want <- model_noisy_total_cdf(r, consistent)
        expect_equal(got$estimate, want$estimate, tolerance = 1e-12,
                     label = label)
        expect_lt(max(abs(got$variance - want$variance)),
                  1e-12 * max(1, want$variance), label = label)
        expect_equal(got$total, want$total, tolerance = 1e-12, label = label)
        expect_true(all(got$estimate >= 0 & got$estimate <= 1), label = label)
      }
    }
  }
})

test_that("with an exact root the share of the total is the replace reading", {
  set.seed(19)
  r <- h_release(10, 4, 2, n = 100)
  got <- estimators()$tree_noisy_total_cdf_of(r, TRUE)
  want <- estimators()$tree_consistent_of(r)
  expect_equal(got$estimate, pmin(pmax(want$estimate / 100, 0), 1),
               tolerance = 1e-14)
  expect_equal(got$variance, want$variance / 100^2, tolerance = 1e-14)
  expect_identical(got$total, 100)
})
