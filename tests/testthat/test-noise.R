# Two bins, branching 2: the tree is two noisy leaves under the root, so
# each estimate shows the two draws directly. counts (2, 1), n = 3, scale 2.
two_leaves <- function(uniforms) {
  with_uniforms(uniforms, TreeCDF(1, 2, 2, "H", 0, 1, 1, c(0, 0, 1)))
}
two_leaf_estimate <- function(leaf0, leaf1) (leaf0 * 0.5) / 3 + ((3 - leaf1) * 0.5) / 3
ln2 <- 0.6931471805599453

test_that("noise maps a uniform through the inverse Laplace CDF", {
  cases <- list(
    list(u = 0.5, noise = 0),
    list(u = 0.75, noise = 2 * ln2),
    list(u = 0.25, noise = -2 * ln2)
  )
  for (case in cases) {
    got <- two_leaves(case$u)
    expect_identical(got$taken, 2)
    expect_identical(got$value, c(two_leaf_estimate(2 + case$noise, 1 + case$noise),
                                  1, 4 / 9, 0), label = paste("U =", case$u))
  }
})

test_that("uniforms of exactly 0 or 1 are skipped", {
  got <- two_leaves(c(0, 1, 0.75, 1, 0, 0.25))
  expect_identical(got$taken, 6)
  expect_identical(got$value[1], two_leaf_estimate(2 + 2 * ln2, 1 - 2 * ln2))
})

test_that("noise of a seeded stream matches the slow model", {
  next_u <- seeded_uniforms(5)
  want <- two_leaf_estimate(2 + model_noise(next_u, 2), 1 + model_noise(next_u, 2))
  set.seed(5)
  expect_identical(TreeCDF(1, 2, 2, "H", 0, 1, 1, c(0, 0, 1))[1], want)
})
