# With every uniform at 0.5 the noise is exactly 0, so the estimates show
# the histogram: estimate[i] is the fraction of values in bins 0..i.
zero_noise_cdf <- function(data, bin_count, lower, upper, bin_width,
                           branching = 2) {
  got <- with_uniforms(0.5, TreeCDF(1, bin_count, branching, "H", lower,
                                    upper, bin_width, data))$value
  got[seq_len(bin_count)]
}

test_that("every method equals the slow model under a scripted stream", {
  # 0 and 1 are skipped; the data have ties, gaps and a run of equal bins.
  uniforms <- c(0.1, 0, 0.93, 0.5, 0.37, 1, 0.61, 0.999, 0.002, 0.71)
  data <- c(3, 3, 7, 0, 9, 1, 1, 1, 4, 12, 12, 12, 12, 6)
  for (method in method_names) {
    for (epsilon in c(2.5, 40)) {
      label <- paste(method, "epsilon", epsilon)
      got <- with_uniforms(uniforms, TreeCDF(epsilon, 13, 3, method, 0, 12, 1,
                                             data))
      next_u <- scripted_uniforms(uniforms)
      want <- model_tree_cdf(epsilon, 13, 3, method, 0, 12, 1, data, next_u)
      expect_identical(got$value, want, label = label)
      expect_identical(got$taken, environment(next_u)$k, label = label)
    }
  }
})

test_that("values are truncated, then clamped, then binned", {
  data <- c(-5, 0, 2.9, -0.9, 3, 100, NaN, NA, Inf, -Inf, 2^31, -2^31 - 1,
            2147483647.5, 7)
  # bin 0: -5, 0, -0.9 and the six values without an int; 2.9 -> 2;
  # 3 -> 3; 100, 2147483647.5 and 7 clamp to upper.
  counts <- c(9, 0, 1, 1, 3)
  expect_equal(zero_noise_cdf(data, 5, 0, 4, 1), cumsum(counts) / 14,
               tolerance = 1e-15)
})

test_that("bins have width bin_width from lower", {
  data <- 10:19
  # (v - 10) / 2.5: 0, 0.4, 0.8 | 1.2, 1.6 | 2, 2.4, 2.8 | 3.2, 3.6
  expect_equal(zero_noise_cdf(data, 4, 10, 19, 2.5), c(3, 5, 8, 10) / 10,
               tolerance = 1e-15)
  # A grid that ends before the last bin leaves the top bins empty.
  expect_equal(zero_noise_cdf(data, 6, 10, 19, 2.5), c(3, 5, 8, 10, 10, 10) / 10,
               tolerance = 1e-15)
})

test_that("the lowest int as lower keeps the values without an int in bin 0", {
  lower <- -2^31
  expect_equal(zero_noise_cdf(c(NaN, lower + 1, lower + 2), 3, lower, lower + 2, 1),
               c(1, 2, 3) / 3, tolerance = 1e-15)
})

test_that("non-double data are coerced as R coerces them", {
  cases <- list(
    list(data = c(3L, 1L, NA, 4L), as_double = c(3, 1, NA, 4)),
    list(data = c(TRUE, FALSE, NA, TRUE), as_double = c(1, 0, NA, 1)),
    list(data = as.raw(c(3, 1, 200)), as_double = c(3, 1, 200)),
    list(data = complex(real = c(3, 1, 2), imaginary = c(0, 5, NaN)),
         as_double = c(3, 1, NA))
  )
  for (case in cases) {
    set.seed(4); got <- TreeCDF(1, 8, 2, "H", 0, 7, 1, case$data)
    set.seed(4); want <- TreeCDF(1, 8, 2, "H", 0, 7, 1, case$as_double)
    expect_identical(got, want, label = typeof(case$data))
  }
})

test_that("attributes of the data do not matter", {
  data <- c(a = 1, b = 5, c = 2)
  set.seed(4); got <- TreeCDF(1, 8, 2, "H", 0, 7, 1, matrix(data, 1))
  set.seed(4); want <- TreeCDF(1, 8, 2, "H", 0, 7, 1, unname(data))
  expect_identical(got, want)
})

test_that("an unrecognised method returns zeros and draws nothing", {
  for (method in c("h", "sub", "S2 ", "", "HH", NA_character_)) {
    expect_identical(rng_state_after(got <- TreeCDF(1, 7, 2, method, 0, 6, 1, 1:5)),
                     rng_state_after(NULL))
    expect_identical(got, numeric(14), label = method)
  }
  # It bins nothing, so the grid is not checked.
  expect_identical(TreeCDF(-1, 3, -4, "nope", 9, 0, -1, 1:5), numeric(6))
  expect_identical(TreeCDF(1, 0, 2, "nope", 0, 6, 1, 1:5), numeric(0))
})

test_that("empty data give non-finite estimates but a last entry of 1 and 0", {
  set.seed(1)
  got <- TreeCDF(1, 6, 2, "H", 0, 5, 1, numeric(0))
  expect_length(got, 12)
  expect_false(any(is.finite(got[c(1:5, 7:11)])))
  expect_identical(got[c(6, 12)], c(1, 0))
})

test_that("epsilon is held in single precision", {
  float_01 <- as_float(0.1)
  expect_false(float_01 == 0.1)
  for (epsilon in c(0.1 + 1e-12, float_01)) {
    set.seed(8); got <- TreeCDF(epsilon, 20, 3, "H", 0, 19, 1, 0:19)
    set.seed(8); want <- TreeCDF(0.1, 20, 3, "H", 0, 19, 1, 0:19)
    expect_identical(got, want)
  }
})

test_that("scalar arguments are coerced as R coerces them", {
  set.seed(3); want <- TreeCDF(2, 12, 3, "H", 0, 11, 1, 0:11)
  variants <- list(
    list(2L, 12.9, 3.2, "H", 0.7, 11L, 1L, 0:11),
    list(TRUE + 1, 12L, as.raw(3), "H", FALSE, 11, TRUE, 0:11),
    list(2 + 0i, 12 + 0i, 3, "H", 0, 11 + 3i, 1, 0:11)
  )
  for (args in variants) {
    set.seed(3)
    expect_identical(do.call(TreeCDF, args), want)
  }
})

test_that("a huge branching needs no memory beyond the bins", {
  set.seed(6)
  got <- TreeCDF(1, 3, .Machine$integer.max, "H", 0, 2, 1, c(0, 1, 1, 2))
  expect_length(got, 6)
  expect_identical(got[c(3, 6)], c(1, 0))
})
