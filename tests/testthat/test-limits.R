# The limits live in the core; R's checks read them, and both sides reject
# exactly at the same boundary.

test_that("R's checks and the core's agree at each limit", {
  lim <- release_limits
  # Parameters just inside and just outside a limit, for both sides.
  cases <- list(
    list(name = "epsilon low",
         inside = list(epsilon = lim$epsilon_lowest * (1 + 2^-52)),
         outside = list(epsilon = lim$epsilon_lowest)),
    list(name = "epsilon high",
         inside = list(epsilon = lim$epsilon_overflow * (1 - 2^-52)),
         outside = list(epsilon = lim$epsilon_overflow))
  )
  good <- list(epsilon = 1, lower = 0, upper = 1, bin_width = 1,
               noise = "seeded")
  for (case in cases) {
    inside <- modifyList(good, case$inside)
    outside <- modifyList(good, case$outside)
    r_inside <- quietly(do.call(dp_cdf, c(list(c(0, 1)), inside)))
    expect_s3_class(r_inside, "dp_cdf")
    expect_error(do.call(dp_cdf, c(list(c(0, 1)), outside)),
                 class = "quorvanta_error", label = case$name)
    core <- function(args) {
      bins <- floor((args$upper - args$lower) / args$bin_width) + 1
      TreeCDF(args$epsilon, bins, 2, "H", args$lower, args$upper,
              args$bin_width, c(0, 1))
    }
    expect_length(core(inside), 2 * length(r_inside$x))
    expect_error(core(outside), class = "std::invalid_argument", label = case$name)
  }
})

test_that("the span limit is TreeCDF()'s alone: real grids have none", {
  lim <- release_limits
  inside <- list(lower = -(lim$max_span %/% 2), upper = lim$max_span %/% 2 + 1)
  outside <- list(lower = -(lim$max_span %/% 2) - 1,
                  upper = lim$max_span %/% 2 + 1)
  # A span of 2^31 - 1, then 2^31, which puts upper on the second edge.
  for (case in list(list(bounds = inside, bins = 1),
                    list(bounds = outside, bins = 2))) {
    released <- quietly(dp_cdf(c(0, 1), 1, case$bounds$lower,
                               case$bounds$upper, 2^31))
    expect_length(released$x, case$bins)
  }
  expect_length(TreeCDF(1, 2, 2, "H", inside$lower, inside$upper, 2^31, 0), 4)
  expect_error(TreeCDF(1, 2, 2, "H", outside$lower, outside$upper, 2^31, 0),
               class = "std::invalid_argument")
})

test_that("the bin count limit is the one of the core", {
  max_bins <- release_limits$max_bin_count
  # Grids of max_bins and max_bins + 1 bins, checked without building them.
  width <- 2
  fits <- check_real_grid(0, (max_bins - 1) * width, width, NULL)
  expect_identical(fits$bin_count, as.double(max_bins))
  expect_error(check_real_grid(0, max_bins * width, width, NULL),
               class = "quorvanta_error_grid")
  expect_error(TreeCDF(1, max_bins + 1, 2, "nope", 0, 0, 1, 0),
               class = "std::invalid_argument")
})

test_that("counts must total below the core's limit", {
  total <- release_limits$counts_total
  expect_identical(dp_cdf_counts(c(total - 1, 0), 1, 0, 1,
                                 neighbours = "replace")$n, total - 1)
  expect_error(dp_cdf_counts(c(total / 2, total / 2), 1, 0, 1),
               class = "quorvanta_error_value")
})
