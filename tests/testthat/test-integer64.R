# bit64's integer64 (bigint columns of DBI clients) read as the numbers it
# holds, not as the doubles its bits would be.

plain_numbers <- grid_fn("plain_numbers")

int64 <- function(text) {
  skip_if_not_installed("bit64")
  bit64::as.integer64(text)
}

# An integer64 built from its bits without bit64: the int64 v >= 0 below
# 2^31 is the little-endian pair (v, 0) of int32 halves.
int64_bits <- function(v) {
  bits <- readBin(writeBin(as.integer(rbind(v, 0L)), raw(), endian = "little"),
                  "double", n = length(v), endian = "little")
  structure(bits, class = "integer64")
}

test_that("integer64 values convert to their numbers exactly below 2^53", {
  text <- c("0", "5", "-5", "2147483648", "-9007199254740991",
            "9007199254740991", "9007199254740992", "9007199254740993",
            "9007199254740995", "-9007199254740993", "4611686018427387904",
            "9223372036854775807", "-9223372036854775807", NA)
  # Above 2^53 the nearest double, ties to even: 2^53 + 1 to 2^53, 2^53 + 3
  # to 2^53 + 4.
  want <- c(0, 5, -5, 2^31, -(2^53 - 1), 2^53 - 1, 2^53, 2^53, 2^53 + 4,
            -2^53, 2^62, 2^63, -2^63, NA)
  expect_identical(plain_numbers(int64(text)), want)
  expect_identical(plain_numbers(int64_bits(c(5L, 100L, 2000L))),
                   c(5, 100, 2000))
  # Anything else is left as it is.
  for (x in list(c(1.5, NA), 1:3, c(TRUE, NA), as.Date("2024-01-01"))) {
    expect_identical(plain_numbers(x), x)
  }
})

test_that("integer64 data release as the same numbers in double", {
  x <- int64(c("5", "100", "2000"))
  # No noise: uniforms of 0.5 draw Laplace values of 0.
  released <- with_uniforms(0.5, quietly(dp_cdf(
    x, 1, 0, 3000, 10, noise = "seeded", smooth = FALSE)))$value
  # Whole numbers by type: each bin read at its last whole value.
  expect_true(released$discrete)
  expect_identical(unname(quantile(released, c(0.2, 0.5, 0.9))),
                   c(9, 109, 2009))
  data <- c(-3, 0, 7, 2^53 - 1, NA, 41, 41, 99)
  wide <- int64(c("-3", "0", "7", "9007199254740991", NA, "41", "41", "99"))
  for (method in method_names) {
    for (grid in list(list(lower = 0, upper = 100, bin_width = 10),
                      list(breaks = c(0, 5, 40, 100)))) {
      set.seed(6)
      got <- quietly(do.call(dp_cdf, c(list(wide, 1), grid, list(
        method = method, branching = 2, noise = "seeded", na_value = 41))))
      set.seed(6)
      want <- quietly(do.call(dp_cdf, c(list(data, 1), grid, list(
        method = method, branching = 2, noise = "seeded", na_value = 41,
        discrete = TRUE))))
      got$call <- want$call <- NULL
      expect_identical(got, want, label = method)
    }
  }
})

test_that("integer64 bounds, widths, breaks and counts are their numbers", {
  counts <- c(3, 0, 12, 5)
  set.seed(4)
  want <- quietly(dp_cdf_counts(counts, 1, 10, 40, 10, na_value = 20,
                                noise = "seeded"))
  set.seed(4)
  got <- quietly(dp_cdf_counts(int64(c("3", "0", "12", "5")), 1, int64("10"),
                               int64("40"), int64("10"),
                               na_value = int64("20"), noise = "seeded"))
  got$call <- want$call <- NULL
  expect_identical(got, want)
  expect_identical(got$lower, 10)
  expect_identical(dp_grid(breaks = int64(c("-7", "0", "9007199254740991"))),
                   c(-7, 0))
  expect_identical(dp_grid(int64("-5"), 5, int64("5")), c(-5, 0, 5))
})

test_that("integer64 parameters must be exact and not missing", {
  big <- int64("9007199254740992")
  cases <- list(
    list(args = list(lower = int64(NA)), kind = "value", argument = "lower"),
    list(args = list(upper = big), kind = "value", argument = "upper"),
    list(args = list(lower = -big), kind = "value", argument = "lower"),
    list(args = list(na_value = int64(NA)), kind = "value",
         argument = "na_value"),
    list(args = list(bin_width = big), kind = "value",
         argument = "bin_width"),
    list(args = list(bin_width = int64(c("1", "2"))), kind = "type",
         argument = "bin_width"),
    list(args = list(lower = NULL, upper = NULL, bin_width = NULL,
                     breaks = c(int64("0"), big)), kind = "value",
         argument = "breaks")
  )
  base <- list(x = c(1, 5), epsilon = 1, lower = 0, upper = 9, bin_width = 1)
  for (case in cases) {
    args <- modifyList(base, case$args)
    expect_quorvanta_error(do.call(dp_cdf, args), case$kind, case$argument,
                           case_label(case$args))
  }
  # Counts: NA is not a count, and above 2^53 the total is too large.
  for (counts in list(int64(c("1", NA)), int64(c("1", "9007199254740993")))) {
    expect_quorvanta_error(dp_cdf_counts(counts, 1, 0, 1), "value", "counts",
                           "counts")
  }
})

test_that("the int64 NA counts as a missing value", {
  released <- with_uniforms(0.5, quietly(dp_cdf(
    int64(c(NA, "1", NA, "3")), 1, 0, 3, na_value = 2, noise = "seeded",
    smooth = FALSE)))$value
  expect_identical(released$estimate, c(0, 0.25, 0.75, 1))
  # Without bit64 loaded or used: the same bits, built by hand.
  na <- structure(readBin(as.raw(c(rep(0, 7), 0x80)), "double",
                          endian = "little"), class = "integer64")
  expect_identical(plain_numbers(na), NA_real_)
})
