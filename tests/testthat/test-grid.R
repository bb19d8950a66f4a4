bin_edges <- grid_fn("bin_edges")
grid_bin_count <- grid_fn("grid_bin_count")
real_histogram <- grid_fn("real_histogram")

# Grids on dyadic widths, which doubles hold exactly, and on decimal widths,
# whose edges are the doubles nearest the decimals; some start off zero or
# far from it.
edge_grids <- list(
  list(lower = -2, upper = 3, bin_width = 0.25),
  list(lower = 0, upper = 7.5, bin_width = 0.5),
  list(lower = 0, upper = 1, bin_width = 0.01),
  list(lower = 0, upper = 3, bin_width = 0.1),
  list(lower = 0, upper = 10, bin_width = 0.1),
  list(lower = 0.3, upper = 2.3, bin_width = 0.1),
  list(lower = -1, upper = 1, bin_width = 1),
  list(lower = 1e6 + 0.5, upper = 1e6 + 1.5, bin_width = 1e-3),
  list(lower = -7.3, upper = 1e4, bin_width = 0.7),
  list(lower = 1e12 + 0.1, upper = 1e12 + 3, bin_width = 0.1),
  list(lower = 0, upper = 5e6, bin_width = 123456.7),
  # Decimals whose numerators would pass 2^53, and doubles with no short
  # decimal: the plain rule.
  list(lower = 99999999999999.9, upper = 99999999999999.9 + 2,
       bin_width = 0.05),
  list(lower = 0.1 + 0.2, upper = 2, bin_width = 0.1),
  list(lower = 0, upper = 2, bin_width = 1 / 3)
)

test_that("the edges follow the grid's rule and end the grid at upper", {
  grids <- c(edge_grids, list(
    list(lower = 5, upper = 5, bin_width = 0.5),
    list(lower = 0, upper = 1, bin_width = 100),
    # Edges so close to lower that they repeat.
    list(lower = 1e16, upper = 1e16 + 8, bin_width = 0.5),
    list(lower = 1e15 + 0.5, upper = 1e15 + 1, bin_width = 0.1),
    # upper - lower overflows a double.
    list(lower = -1e308, upper = 1e308, bin_width = 1e308),
    list(lower = -1e308, upper = 1e308, bin_width = 7e307)
  ))
  for (grid in grids) {
    label <- paste(grid, collapse = " ")
    bins <- grid_bin_count(grid$lower, grid$upper, grid$bin_width)
    expect_identical(bins, model_bin_count(grid$lower, grid$upper,
                                           grid$bin_width), label = label)
    edges <- model_edges(grid$lower, grid$bin_width, bins)
    expect_identical(bin_edges(grid$lower, grid$bin_width, bins), edges,
                     label = label)
    # The first edge equal to the next, from 0, or -1.
    expect_identical(grid_fn("grid_shape")(grid$lower, grid$upper,
                                           grid$bin_width),
                     c(bins, anyDuplicated(edges) - 2 +
                             (anyDuplicated(edges) == 0)), label = label)
  }
  # 35 * 0.01 rounds above 0.35; the edge is the double 0.35 itself.
  expect_gt(35 * 0.01, 0.35)
  expect_identical(bin_edges(0, 0.01, 101)[36], 0.35)
  expect_identical(bin_edges(0, 0.1, 101), as.double(0:100) / 10)
})

test_that("a grid is decimal exactly when its numerators stay below 2^53", {
  grid_decimal <- grid_fn("grid_decimal")
  # lower, bin_width and c(L, W, 10^k), or nothing for the plain rule.
  cases <- list(
    list(0, 0.01, c(0, 1, 100)), list(0.3, 0.1, c(3, 1, 10)),
    list(-7.3, 0.7, c(-73, 7, 10)), list(0.25, 0.1, c(25, 10, 100)),
    list(1e6 + 0.5, 1e-3, c(1000000500, 1, 1000)),
    list(0, 1e-22, c(0, 1, 1e22)), list(5, 0.1, c(50, 1, 10)),
    list(1e12 + 0.1, 0.1, c(10000000000001, 1, 10)),
    # |L| + (2^30 - 1) W must stay below 2^53: W = 2^23 does, 2^23 + 1
    # does not.
    list(0, 838860.8, c(0, 8388608, 10)), list(0, 838860.9, numeric(0)),
    list(-838860.8, 838860.8, numeric(0)),
    list(99999999999999.9, 0.01, numeric(0)), list(0, 1e-23, numeric(0)),
    # Exactly their decimals: the product and the sum are exact already.
    list(0, 0.25, numeric(0)), list(-2, 0.5, numeric(0)),
    list(3, 7, numeric(0)), list(0.125, 2, numeric(0)),
    # No decimal of at most 15 digits reads back as these.
    list(0.1 + 0.2, 0.1, numeric(0)), list(0, 1 / 3, numeric(0)),
    list(0, 0.1234567890123456, numeric(0))
  )
  for (case in cases) {
    expect_identical(grid_decimal(case[[1]], case[[2]]), case[[3]],
                     label = paste(case[[1]], case[[2]]))
  }
})

test_that("integer and dyadic grids keep lower + i * bin_width", {
  # The two roundings of the plain rule, written out.
  plain <- function(lower, bin_width, bins) {
    edges <- numeric(bins)
    for (i in seq_len(bins) - 1) edges[i + 1] <- lower + i * bin_width
    edges
  }
  grids <- list(c(-2, 0.25, 21), c(0, 0.5, 16), c(40, 1, 61),
                c(-7, 3, 50), c(0.125, 0.375, 1000), c(1.6e9, 0.5, 21),
                c(-2^31, 2^31 - 1, 3), c(2^52, 0.5, 17))
  for (grid in grids) {
    expect_identical(bin_edges(grid[1], grid[2], grid[3]),
                     plain(grid[1], grid[2], grid[3]),
                     label = paste(grid, collapse = " "))
  }
})

test_that("grids beyond the bin limit come back above it", {
  limit <- 1073741823
  cases <- list(c(0, 10, 1e-300), c(0, limit, 1), c(-1e308, 1e308, 1),
                c(0, 1, 2^-40))
  for (case in cases) {
    expect_gt(grid_bin_count(case[1], case[2], case[3]), limit)
  }
  expect_identical(grid_bin_count(0, limit - 1, 1), limit)
})

test_that("values on an edge start its bin, one ulp below stays before", {
  for (grid in edge_grids) {
    bins <- grid_bin_count(grid$lower, grid$upper, grid$bin_width)
    edges <- bin_edges(grid$lower, grid$bin_width, bins)
    near <- c(edges, real_binning()$ulp_neighbours(edges),
              grid$lower - c(1, 1e300), grid$upper + c(0, 1, 1e300),
              -.Machine$double.xmax, .Machine$double.xmax)
    label <- paste(grid, collapse = " ")
    got <- real_histogram(near, grid$lower, grid$bin_width, bins, grid$lower)
    expect_identical(got, model_real_histogram(near, grid$lower,
                                               grid$bin_width, bins,
                                               grid$lower), label = label)
    # Each edge alone: bin i exactly.
    at <- vapply(seq_along(edges), function(i) {
      which(real_histogram(edges[i], grid$lower, grid$bin_width, bins,
                           grid$lower) == 1)
    }, 1L)
    first <- !duplicated(edges, fromLast = TRUE)
    expect_identical(at[first], seq_along(edges)[first], label = label)
  }
})

test_that("real values fall in the bin their floor names", {
  # Truncation toward zero once put (-1, 1) in one bin.
  expect_identical(real_histogram(c(-1.5, -0.5, 0.5, 1.5), -2, 1, 4, -2),
                   c(1, 1, 1, 1))
  # Proportions on a width of 0.01 spread over the grid.
  p <- c(0.004, 0.015, 0.5, 0.996, 1)
  expect_identical(which(real_histogram(p, 0, 0.01, 101, 0) > 0),
                   c(1L, 2L, 51L, 100L, 101L))
  # Every decimal a grid of hundredths or tenths prints starts its bin:
  # 0.35 is not in the bin before, though 35 * 0.01 exceeds it.
  hundredths <- read_decimal(0:100, 2)
  expect_identical(real_histogram(hundredths, 0, 0.01, 101, 0), rep(1, 101))
  tenths <- read_decimal(0:100, 1)
  expect_identical(real_histogram(tenths, 0, 0.1, 101, 0), rep(1, 101))
  released <- with_uniforms(0.5, quietly(dp_cdf(
    0.35, 1, 0, 1, 0.01, noise = "seeded", smooth = FALSE)))$value
  expect_identical(released$estimate[35:36], c(0, 1))
})

test_that("the histogram equals the slow model on every counting path", {
  set.seed(4)
  odd <- c(NaN, NA, Inf, -Inf, 1e300, -1e300, -0, 0, 5e-324)
  grids <- list(
    # int tables, with and without flushes
    list(lower = -3.5, bin_width = 0.25, bins = 40),
    list(lower = 0, bin_width = 0.01, bins = 16384),
    # one int table; edges looked up, then computed
    list(lower = 0, bin_width = 0.01, bins = 16385),
    list(lower = -100.3, bin_width = 0.007, bins = 40000),
    list(lower = -3, bin_width = 1e-5, bins = 2^18 + 1),
    # 1 / bin_width overflows: the guess divides
    list(lower = 0, bin_width = 5e-324, bins = 6)
  )
  for (grid in grids) {
    top <- grid$lower + grid$bins * grid$bin_width
    data <- c(odd, runif(5003, grid$lower - 1, top + 1),
              rep(grid$lower + 3 * grid$bin_width, 40))
    data <- data[sample.int(length(data))]
    na_value <- grid$lower + 2.5 * grid$bin_width
    want <- model_real_histogram(data, grid$lower, grid$bin_width, grid$bins,
                                 na_value)
    label <- paste(grid, collapse = " ")
    expect_identical(real_histogram(data, grid$lower, grid$bin_width,
                                    grid$bins, na_value), want, label = label)
    expect_identical(real_binning()$real_counts_in_blocks(
      data, grid$lower, grid$bin_width, grid$bins, na_value, 7), want,
      label = label)
  }
})

test_that("grids of int edges bin every double as the slow model does", {
  int_max <- 2^31 - 1
  # lower, bin_width, bins and the rule binning them: int edges binned from
  # the floor, and grids just past the int range, which compare against the
  # edges.
  int <- "integer"
  below <- "integer below zero"
  grids <- list(
    list(c(0, 1, 1000), int), list(c(-7, 10, 14), below),
    list(c(-1000, 3, 700), below), list(c(-5, 1, 1), below),
    list(c(-2^31, 1, 5), below), list(c(int_max - 12, 4, 4), int),
    list(c(-2^31 + 1, 2^31 - 1, 2), below), list(c(-3, int_max, 2), below),
    list(c(3, 2, 20000), int), list(c(-20, 1, 20000), below),
    list(c(-2^31, int_max, 2), below), list(c(int_max - 12, 4, 5), "table"),
    list(c(0, int_max, 3), "table"), list(c(-2^31, 2^31, 2), "table"),
    list(c(-2^31 - 1, 1, 5), "table"), list(c(0.5, 1, 10), "table"),
    list(c(0, 1.5, 10), "table")
  )
  for (case in grids) {
    grid <- case[[1]]
    lower <- grid[1]
    width <- grid[2]
    bins <- grid[3]
    expect_identical(real_binning()$real_bin_rule(lower, width, bins),
                     case[[2]], label = paste(grid, collapse = " "))
    edges <- model_edges(lower, width, bins)
    top <- edges[bins]
    # Edges, their neighbours and halves, doubles one ulp below the next
    # integer, values beyond the int range and the non-finite.
    ends <- c(lower, top, lower + 1, top - 1)
    x <- c(edges, real_binning()$ulp_neighbours(c(edges, ends + 1)),
           edges + 0.5, edges - 0.5, ends + 1 - 2^-30, 1 - 2^-53, -2^-53,
           -0.5, -0, 5e-324, -5e-324, 2^31, -2^31, 2^31 - 0.5,
           -2^31 - 0.5, 2^32 + 0.5, -2^32, 1e15 + 0.5, 2^53, -2^53,
           1e300, -1e300, .Machine$double.xmax, -.Machine$double.xmax,
           NA, NaN, Inf, -Inf, runif(300, lower - 5, top + 5))
    for (na_value in c(lower, lower + 0.5 * width, top + 1e300, lower - 1)) {
      label <- paste(c(grid, na_value), collapse = " ")
      want <- model_real_histogram(x, lower, width, bins, na_value)
      expect_identical(real_histogram(x, lower, width, bins, na_value), want,
                       label = label)
      expect_identical(real_binning()$real_counts_in_blocks(
        x, lower, width, bins, na_value, 5), want, label = label)
    }
  }
})

test_that("missing and non-finite values count as na_value", {
  missing <- list(NA, NaN, Inf, -Inf, NA_integer_)
  for (value in missing) {
    for (na_value in c(0, 0.5, 0.75, 2)) {
      got <- real_histogram(c(value, value), 0, 0.25, 9, na_value)
      want <- real_histogram(c(na_value, na_value), 0, 0.25, 9, 0)
      expect_identical(got, want, label = paste(value, na_value))
    }
  }
  expect_identical(real_histogram(c(1L, NA, 3L), 0, 1, 4, 3), c(0, 1, 0, 2))
})

test_that("integer data on an integer grid bin as TreeCDF() bins them", {
  data <- c(odd_waiting[is.finite(odd_waiting) & abs(odd_waiting) < 2^31 &
                          odd_waiting == trunc(odd_waiting)],
            38:102, NA, NaN, Inf, -Inf)
  grids <- list(c(40, 100, 1), c(40, 100, 3), c(-7, 130, 10), c(45, 45, 1))
  for (grid in grids) {
    bins <- floor((grid[2] - grid[1]) / grid[3]) + 1
    counts <- real_histogram(data, grid[1], grid[3], bins, grid[1])
    expect_identical(counts, model_histogram(data, bins, grid[1], grid[2],
                                             grid[3]))
    for (method in c("H", "S2", "SUB")) {
      label <- paste(c(grid, method), collapse = " ")
      # At the reference scales, which dp_cdf() keeps for "H" only.
      state <- rng_state_after(
        got <- grid_fn("release_counts")(counts, list(
          epsilon = 1, bin_count = as.integer(bins), branching = 3L,
          method = method, scales = "reference", noise = "seeded")),
        seed = 5)
      want_state <- rng_state_after(
        want <- TreeCDF(1, bins, 3, method, grid[1], grid[2], grid[3], data),
        seed = 5)
      expect_identical(c(got$estimate, got$variance), want, label = label)
      expect_identical(state, want_state, label = label)
    }
  }
})

test_that("the grid entry points check what they index with", {
  calls <- list(
    quote(bin_edges(NaN, 1, 3)), quote(bin_edges(0, 0, 3)),
    quote(bin_edges(0, 1, 0)), quote(bin_edges(0, 1, 2.5)),
    quote(bin_edges(0, 1, 2^30)), quote(bin_edges(0, Inf, 3)),
    quote(grid_bin_count(1, 0, 1)), quote(grid_bin_count(0, Inf, 1)),
    quote(grid_bin_count(0, 1, -1)),
    quote(real_histogram(1, 0, 1, -1, 0)),
    quote(real_histogram(1, 0, 1, 3, NaN)),
    quote(real_histogram(1, Inf, 1, 3, 0))
  )
  rm_seed <- function() {
    if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
  }
  for (code in calls) {
    rm_seed()
    expect_error(eval(code), class = "std::invalid_argument",
                 label = deparse(code))
    # Nothing here draws: no generator state is created.
    expect_false(exists(".Random.seed", globalenv()))
  }
  expect_error(real_histogram("a", 0, 1, 3, 0), class = "Rcpp::not_compatible")
  set.seed(1)
})

test_that("dates, date-times and durations bin on their numbers", {
  check_real_grid <- grid_fn("check_real_grid")
  grid_values <- grid_fn("grid_values")
  day <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-03-30 12:00", tz = "Europe/Paris")
  cases <- list(
    list(lower = day, upper = day + 90, width = "1 week", step = 7,
         bins = 13),
    list(lower = day, upper = day + 90, width = 7, step = 7, bins = 13),
    list(lower = day, upper = day + 1, width = "6 hours", step = 0.25,
         bins = 5),
    list(lower = day, upper = day + 30, width = as.difftime(2, units = "days"),
         step = 2, bins = 16),
    # Fixed lengths: across the change to summer time too.
    list(lower = noon, upper = noon + 86400, width = "1 hour", step = 3600,
         bins = 25),
    list(lower = noon, upper = noon + 3600, width = "15 min", step = 900,
         bins = 5),
    list(lower = noon, upper = noon + 60, width = 7.5, step = 7.5, bins = 9),
    list(lower = as.difftime(0, units = "mins"),
         upper = as.difftime(2, units = "hours"), width = "15 mins",
         step = 15, bins = 9),
    list(lower = as.difftime(1, units = "hours"),
         upper = as.difftime(3, units = "hours"), width = 0.5, step = 0.5,
         bins = 5)
  )
  for (case in cases) {
    label <- paste(format(case$lower), format(case$width))
    grid <- check_real_grid(case$lower, case$upper, case$width, NULL)
    expect_identical(grid$bin_width, case$step, label = label)
    expect_identical(grid$bin_count, case$bins, label = label)
    values <- grid_values(grid)
    expect_identical(class(values), class(case$lower), label = label)
    expect_identical(attr(values, "tzone"), attr(case$lower, "tzone"),
                     label = label)
    expect_identical(attr(values, "units"), attr(case$lower, "units"),
                     label = label)
    expect_equal(as.double(unclass(values)) - as.double(unclass(values[1])),
                 (seq_len(case$bins) - 1) * case$step, label = label)
  }
  bad <- list(
    list(args = list(day, day + 9, "1 month"), kind = "value",
         argument = "bin_width"),
    list(args = list(day, day + 9, "a day or two"), kind = "value",
         argument = "bin_width"),
    list(args = list(day, day + 9, "-1 day"), kind = "value",
         argument = "bin_width"),
    list(args = list(day, day + 9, as.difftime(-1, units = "days")),
         kind = "value", argument = "bin_width"),
    list(args = list(day, 9, 1), kind = "type", argument = "upper"),
    list(args = list(day, noon, 1), kind = "type", argument = "upper"),
    list(args = list(0, 9, "1 day"), kind = "type", argument = "bin_width"),
    list(args = list(day, as.Date(NA), 1), kind = "value", argument = "upper"),
    list(args = list(day + 1, day, 1), kind = "value", argument = "lower"),
    list(args = list(day, day + 1, 1e-20), kind = "grid",
         argument = "bin_width")
  )
  for (case in bad) {
    expect_quorvanta_error(do.call(check_real_grid, c(case$args, list(NULL))),
                           case$kind, case$argument,
                           paste(format(case$args[[3]]), case$argument))
  }
})

test_that("only calendar units are told they have no fixed length", {
  day <- as.Date("2024-01-01")
  hint <- "(months and years have no fixed length)"
  cases <- list(
    list(width = "1 month", hint = TRUE), list(width = "2 Months", hint = TRUE),
    list(width = "year", hint = TRUE), list(width = "1 quarter", hint = TRUE),
    list(width = "-1 month", hint = TRUE),
    list(width = "-1 hour", hint = FALSE), list(width = "-2 days", hint = FALSE),
    list(width = "1 fortnight", hint = FALSE),
    list(width = "a day or two", hint = FALSE)
  )
  for (case in cases) {
    err <- expect_quorvanta_error(check_real_grid(day, day + 9, case$width,
                                                  NULL),
                                  "value", "bin_width", case$width)
    expect_identical(grepl(hint, conditionMessage(err), fixed = TRUE),
                     case$hint, label = case$width)
  }
})

test_that("errors of the compiled code arrive as classed package errors", {
  call_core <- grid_fn("call_core")
  raise <- function(classes, message = "from C++") {
    stop(structure(class = c(classes, "C++Error", "error", "condition"),
                   list(message = message, call = NULL)))
  }
  cases <- list(
    list(classes = "std::bad_alloc", kind = "memory"),
    list(classes = "std::length_error", kind = "memory"),
    list(classes = "std::invalid_argument", kind = "core"),
    list(classes = "Rcpp::not_compatible", kind = "core"),
    list(classes = "std::out_of_range", kind = "core")
  )
  for (case in cases) {
    err <- expect_error(call_core(raise(case$classes), quote(f())),
                        class = paste0("quorvanta_error_", case$kind))
    expect_s3_class(err, "quorvanta_error")
    expect_identical(err$call, quote(f()))
    expect_match(conditionMessage(err), if (case$classes == "std::bad_alloc")
      "not enough memory" else "from C++", fixed = TRUE)
  }
  # A real one from the core.
  expect_error(call_core(TreeCDF(1, -1, 2, "H", 0, 0, 1, 1), NULL),
               class = "quorvanta_error_memory")
  expect_identical(call_core(1 + 1, NULL), 2)
})

test_that("the grid entry points take any objects without harm", {
  # Values, or R errors, for every combination of odd arguments; the
  # session must survive them all. Valid counts stay small: a grid of the
  # largest count would allocate gigabytes.
  odd <- list(NULL, list(), "a", NA, NA_real_, NaN, -Inf, Inf, 0, -1, 1, 2.5,
              2^31, -2^31, 1e300, -1e300, 5e-324, 1073741824,
              c(1, 2), 1:3, TRUE, 1i, as.raw(1), integer(0), quote(x),
              as.Date("2024-01-01"))
  data <- list(numeric(0), c(NA, NaN, Inf, -Inf, 1e308, -1e308, 0.5),
               1:10, c(TRUE, NA), "x", NULL, list(1))
  set.seed(3)
  outcomes <- character(0)
  for (k in 1:2500) {
    pick <- function() odd[[sample(length(odd), 1)]]
    which <- sample(8, 1)
    result <- tryCatch({
      if (which == 1) {
        .Call("CDF_Quorvanta_GridBinCount", pick(), pick(), pick(),
              PACKAGE = "CDF.Quorvanta")
      } else if (which == 2) {
        .Call("CDF_Quorvanta_GridEdges", pick(), pick(),
              sample(list(1, 2, 7, 1e4, pick()), 1)[[1]],
              PACKAGE = "CDF.Quorvanta")
      } else if (which == 3) {
        .Call("CDF_Quorvanta_RealHistogram", data[[sample(length(data), 1)]],
              pick(), pick(), sample(list(1, 3, 2^15, pick()), 1)[[1]],
              pick(), PACKAGE = "CDF.Quorvanta")
      } else if (which == 4) {
        .Call("CDF_Quorvanta_GridEdgeAt", pick(), pick(),
              sample(list(0:3, c(-2^53, 2^53), pick()), 1)[[1]],
              PACKAGE = "CDF.Quorvanta")
      } else if (which == 5) {
        .Call("CDF_Quorvanta_GridDecimal", pick(), pick(),
              PACKAGE = "CDF.Quorvanta")
      } else if (which == 6) {
        .Call("CDF_Quorvanta_BreaksHistogram",
              data[[sample(length(data), 1)]],
              sample(list(c(0, 1, 5), c(-1e308, 1e308), pick()), 1)[[1]],
              pick(), PACKAGE = "CDF.Quorvanta")
      } else if (which == 7) {
        bits <- data[[sample(length(data), 1)]]
        if (!is.null(bits)) class(bits) <- "integer64"
        .Call("CDF_Quorvanta_Integer64", bits, PACKAGE = "CDF.Quorvanta")
      } else {
        .Call("CDF_Quorvanta_LargestBinCount",
              sample(list("H", "S2", "SUB", "nope", pick()), 1)[[1]], pick(),
              sample(list(TRUE, FALSE, pick()), 1)[[1]],
              PACKAGE = "CDF.Quorvanta")
      }
    }, error = function(e) "error")
    outcomes[k] <- if (identical(result, "error")) "error" else
      if (is.double(result)) "value" else "other"
  }
  expect_setequal(unique(outcomes), c("error", "value"))
})
