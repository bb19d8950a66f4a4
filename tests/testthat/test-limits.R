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

test_that("a grid too large for the method names the grid and the limit", {
  largest <- grid_fn("largest_bin_count")
  check_branching <- grid_fn("check_branching")
  memory <- largest("H", 16)[3]
  for (method in method_names) {
    for (branching in c(2, 16, 46341)) {
      label <- paste(method, branching)
      limit <- largest(method, branching)
      # Without the memory bound: the result's limit, or the last count
      # whose tree has at most 2^31 - 1 leaf positions.
      wide <- function(bins) {
        branching^ceiling(log(bins) / log(branching)) > 2147483647
      }
      if (method %in% tree_methods && wide(release_limits$max_bin_count)) {
        expect_false(wide(limit[2]), label = label)
        expect_true(wide(limit[2] + 1), label = label)
      } else {
        expect_identical(limit[2], as.double(release_limits$max_bin_count),
                         label = label)
      }
      expect_identical(limit[1], min(limit[2], limit[1]), label = label)
      expect_identical(limit[3], memory, label = label)
      # The same bound as the core's own check: the release alone fits at
      # the limit, one bin more does not.
      release_bytes <- function(bins) {
        .Call("CDF_Quorvanta_release_bytes", method, as.integer(bins),
              as.integer(branching), PACKAGE = "CDF.Quorvanta")
      }
      alone <- largest(method, branching, estimator = FALSE)
      expect_lte(release_bytes(alone[1]), memory, label = label)
      if (alone[1] < alone[2]) {
        expect_gt(release_bytes(alone[1] + 1), memory, label = label)
      }
      expect_lte(limit[1], alone[1], label = label)
      # At the limit the check passes; one bin more names the grid.
      grid <- list(lower = 0, upper = limit[1], bin_width = 1,
                   bin_count = limit[1], scale = grid_fn("new_scale")("number"))
      expect_identical(check_branching(branching, method, grid, NULL,
                                       given = FALSE), branching)
      grid$bin_count <- grid$upper <- limit[1] + 1
      err <- expect_quorvanta_error(
        check_branching(branching, method, grid, NULL, given = FALSE),
        "grid", "bin_width", label)
      expect_match(conditionMessage(err), sprintf(
        "has %s bins, more than method \"%s\".* at most %s bins",
        format(limit[1] + 1, scientific = FALSE), method,
        format(limit[1], scientific = FALSE)), label = label)
    }
  }
})

test_that("a grid of a billion bins blames the grid, not branching", {
  # A tree of 16^8 leaf positions passes an int, and that many bins pass
  # memory: the user set neither branching nor anything but the grid.
  limit <- grid_fn("largest_bin_count")("H", 16)[1]
  calls <- list(
    list(code = quote(dp_cdf(1:3, 1, 0, 1e9)), argument = "bin_width"),
    list(code = quote(dp_cdf_counts(1, 1, 0, 1e9)), argument = "bin_width"),
    list(code = quote(dp_cdf_accuracy(1, 0, 1e9, n = 10)),
         argument = "bin_width")
  )
  for (case in calls) {
    err <- expect_quorvanta_error(eval(case$code), "grid", case$argument,
                                  deparse(case$code))
    expect_match(conditionMessage(err), paste0(
      "The grid from `lower` = 0 to `upper` = 1000000000 in bins of ",
      "`bin_width` = 1 has 1000000001 bins"), fixed = TRUE)
    expect_false(grepl("`branching`", conditionMessage(err), fixed = TRUE))
  }
  # With branching set, a tree too wide is the branching's.
  expect_quorvanta_error(dp_cdf(1:3, 1, 0, 1e9, branching = 16), "grid",
                         "branching", "branching set")
  expect_quorvanta_error(dp_cdf(1:3, 1, 0, 1e9, method = "S2"), "grid",
                         "bin_width", "S2")
  # A grid of breaks that large names the breaks (checked without making
  # them).
  grid <- list(lower = 0, upper = 1e9, bin_count = limit + 1, breaks = c(0, 1),
               scale = grid_fn("new_scale")("number"))
  err <- expect_quorvanta_error(grid_fn("check_branching")(16, "H", grid, NULL,
                                                           given = FALSE),
                                "grid", "breaks", "breaks")
  expect_match(conditionMessage(err), "The grid of `breaks` from 0 to",
               fixed = TRUE)
})
