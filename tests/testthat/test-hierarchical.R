faithful_h <- function(bin_count, branching, epsilon = 1, data = datasets::faithful$waiting) {
  function() TreeCDF(epsilon, bin_count, branching, "H", 40, 39 + bin_count, 1, data)
}

test_that("\"H\" equals the slow model under a seed", {
  shapes <- list(
    list(bin_count = 10, branching = 4), list(bin_count = 16, branching = 4),
    list(bin_count = 125, branching = 5), list(bin_count = 61, branching = 2),
    list(bin_count = 1, branching = 3), list(bin_count = 2, branching = 2),
    list(bin_count = 100, branching = 16), list(bin_count = 70, branching = 3)
  )
  for (shape in shapes) {
    for (epsilon in c(1, 0.1, 7.3)) {
      expect_release_matches_model("H", shape$bin_count, shape$branching,
                                   epsilon, seed = 99)
    }
  }
})

test_that("\"H\" equals the slow model on more values than an int can square", {
  data <- rep(datasets::faithful$waiting, 200)
  set.seed(12)
  got <- TreeCDF(1, 61, 4, "H", 40, 100, 1, data)
  expect_identical(got, model_tree_cdf(1, 61, 4, "H", 40, 100, 1, data,
                                       seeded_uniforms(12)))
})

test_that("zero noise gives the empirical CDF and the variance formula", {
  data <- c(0, 1, 1, 2, 5, 5, 5, 9, 9, 7, 3)
  got <- with_uniforms(0.5, TreeCDF(2, 10, 4, "H", 0, 9, 1, data))$value
  n <- length(data)
  expect_equal(got[1:10], ecdf(data)(0:9), tolerance = 1e-15)
  # epsilon 2: D = 4 and G = h^2 = 4, so one term has variance 8.
  u <- c(1, 2, 3, 1, 2, 3, 4, 2, 3)      # nodes covering 0..i
  v <- c(6, 5, 4, 3, 5, 4, 3, 2, 1)      # nodes covering i + 1..9
  wa <- v / (u + v)
  wc <- u / (u + v)
  want <- (u * wa * wa * 8 / 4 * 4 + v * wc * wc * 8 / 4 * 4) / (n * n)
  expect_identical(got[11:20], c(want, 0))
  expect_identical(got[10], 1)
})

test_that("\"H\" makes one draw per noisy node, leaf bin_count included", {
  cases <- list(
    list(bin_count = 10, branching = 4, draws = 4 + 11),
    list(bin_count = 16, branching = 4, draws = 4 + 16),
    list(bin_count = 1, branching = 2, draws = 0),
    list(bin_count = 2, branching = 2, draws = 2),
    list(bin_count = 5, branching = 2, draws = 2 + 4 + 6),
    # Exact powers: 125 = 5^3 comes out one level higher (h = 4, B = 625),
    # 1000 = 10^3 does not (h = 3, B = 1000).
    list(bin_count = 125, branching = 5, draws = 5 + 25 + 125 + 126),
    list(bin_count = 1000, branching = 10, draws = 10 + 100 + 1000)
  )
  for (case in cases) {
    release <- faithful_h(case$bin_count, case$branching)
    expect_identical(rng_state_after(release()),
                     rng_state_after(runif(case$draws)),
                     label = sprintf("bins %d, branching %d", case$bin_count,
                                     case$branching))
  }
})

test_that("the height comes from the floating-point quotient", {
  # With zero noise the variance of the first bin shows G = h^2: for 125
  # bins and branching 5, u = 1 and v = 4 + 4 + 4 nodes (levels 0 to 2).
  got <- with_uniforms(0.5, faithful_h(125, 5)())$value
  u <- 1; v <- 12; n <- 272
  wa <- v / (u + v); wc <- u / (u + v)
  expect_identical(got[126], (u * wa * wa * 8 / 1 * 16 + v * wc * wc * 8 / 1 * 16) / (n * n))
})

test_that("\"H\" is reproducible under set.seed", {
  release <- faithful_h(61, 4)
  set.seed(2026); first <- release()
  set.seed(2026); second <- release()
  set.seed(2027); third <- release()
  expect_identical(first, second)
  expect_false(identical(first, third))
})

test_that("one bin is the root alone", {
  expect_identical(rng_state_after(got <- faithful_h(1, 2)()),
                   rng_state_after(NULL))
  expect_identical(got, c(1, 0))
})
