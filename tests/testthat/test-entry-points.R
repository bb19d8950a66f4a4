test_that("a failed call leaves R's generator in sync", {
  # A random-number scope left open by a failure would stop later calls
  # from loading and storing R's generator state.
  for (k in 1:3) {
    expect_error(TreeCDF(1, 10, 2, "H", 0, 9, -1, 1:3), class = "C++Error")
    expect_error(TreeCDF(1, -1, 2, "H", 0, 9, 1, 1:3), class = "C++Error")
    expect_error(TreeCDF("1", 10, 2, "H", 0, 9, 1, 1:3), class = "C++Error")
  }
  expect_identical(rng_state_after(TreeCDF(1, 10, 4, "H", 0, 9, 1, 1:3)),
                   rng_state_after(runif(15)))
})

test_that("the result is a plain double vector", {
  set.seed(1)
  got <- TreeCDF(1, 4, 2, "H", 0, 3, 1, c(a = 1, b = 2))
  expect_type(got, "double")
  expect_null(attributes(got))
})
