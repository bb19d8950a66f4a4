# The product entry point, its result laid out as TreeCDF() lays out its own.
counts_release <- function(epsilon, bin_count, branching, method, lower,
                           upper, bin_width, counts) {
  released <- .Call("CDF_Quorvanta_Release", counts,
                    list(epsilon = epsilon, bin_count = bin_count,
                         branching = branching, method = method, lower = lower,
                         upper = upper, bin_width = bin_width),
                    PACKAGE = "CDF.Quorvanta")
  c(released$estimate, released$variance)
}


test_that("counts give exactly the release of the raw data, for every method", {
  shapes <- list(
    list(lower = 40, upper = 100, bin_width = 1, branching = 16),
    list(lower = 40, upper = 100, bin_width = 2.5, branching = 3),
    list(lower = 40, upper = 70, bin_width = 0.3, branching = 4),
    list(lower = 55, upper = 80, bin_width = 7, branching = 2),
    list(lower = 60, upper = 60, bin_width = 1, branching = 2)
  )
  for (shape in shapes) {
    bins <- length(dp_grid(shape$lower, shape$upper, shape$bin_width))
    # odd_waiting has NA, NaN, infinities and values outside the grid.
    counts <- model_real_histogram(odd_waiting, shape$lower, shape$bin_width,
                                   bins, shape$lower)
    models <- neighbour_table
    for (m in seq_along(models$method)) {
      method <- models$method[m]
      # NA stands for the default, which is to smooth.
      for (smooth in c(FALSE, TRUE, NA)) {
        label <- paste(method, models$neighbours[m], shape$bin_width,
                       shape$lower, smooth)
        args <- list(epsilon = 0.8, lower = shape$lower, upper = shape$upper,
                     bin_width = shape$bin_width, method = method,
                     branching = shape$branching, smooth = smooth,
                     noise = "seeded", neighbours = models$neighbours[m])
        if (is.na(smooth)) args$smooth <- NULL
        raw_state <- rng_state_after(
          raw <- do.call(dp_cdf, c(list(odd_waiting), args)), seed = 21)
        counts_state <- rng_state_after(
          from_counts <- do.call(dp_cdf_counts, c(list(counts), args)),
          seed = 21)
        expect_identical(without_call(from_counts), without_call(raw),
                         label = label)
        expect_identical(counts_state, raw_state, label = label)
        expect_identical(is.null(from_counts$smoothed), isFALSE(smooth),
                         label = label)
      }
    }
  }
})

test_that("integer counts and negative zeros are the same counts", {
  counts <- c(3, 0, 0, 1, 7, 0, 2)
  set.seed(2); want <- without_call(dp_cdf_counts(counts, 1, 0, 6, method = "S2",
                                                 noise = "seeded",
                                                 neighbours = "replace"))
  set.seed(2); got <- without_call(dp_cdf_counts(as.integer(counts), 1, 0, 6,
                                                method = "S2", noise = "seeded",
                                                neighbours = "replace"))
  expect_identical(got, want)
  zeros <- ifelse(counts == 0, -0, counts)
  for (method in method_names) {
    set.seed(2); want <- counts_release(1, 7, 2, method, 0, 6, 1, counts)
    set.seed(2); got <- counts_release(1, 7, 2, method, 0, 6, 1, zeros)
    # identical() takes -0 for 0: compare the bits.
    expect_identical(writeBin(got, raw()), writeBin(want, raw()),
                     label = method)
  }
})

test_that("bad counts raise classed errors before any draw", {
  cases <- list(
    list(counts = "1", kind = "type"),
    list(counts = list(1, 2, 3), kind = "type"),
    list(counts = NULL, kind = "type"),
    list(counts = c(TRUE, FALSE, TRUE, TRUE), kind = "type"),
    list(counts = factor(1:4), kind = "type"),
    list(counts = c(1, 2, 3), kind = "type"),
    list(counts = c(1, 2, 3, 4, 5), kind = "type"),
    list(counts = numeric(0), kind = "type"),
    list(counts = c(1, -1, 3, 4), kind = "value"),
    list(counts = c(1, 2, 0.5, 4), kind = "value"),
    list(counts = c(1, 2, NA, 4), kind = "value"),
    list(counts = c(1, 2, NaN, 4), kind = "value"),
    list(counts = c(1, Inf, 3, 4), kind = "value"),
    list(counts = c(1L, NA, 3L, 4L), kind = "value"),
    list(counts = c(0, 0, 0, 0), kind = "value"),
    list(counts = c(2^52, 2^52, 0, 0), kind = "value"),
    list(counts = c(1e300, 0, 0, 0), kind = "value")
  )
  for (case in cases) {
    label <- paste(deparse(case$counts), collapse = "")
    state <- rng_state_after(
      err <- expect_error(dp_cdf_counts(case$counts, 1, 0, 3,
                                        neighbours = "replace"),
                          class = paste0("quorvanta_error_", case$kind),
                          label = label))
    expect_identical(err$argument, "counts", label = label)
    expect_s3_class(err, "quorvanta_error")
    expect_identical(state, rng_state_after(NULL), label = label)
  }
  # Under add/remove the total is private: no values is a histogram too.
  empty <- quietly(dp_cdf_counts(c(0, 0, 0, 0), 1, 0, 3))
  expect_identical(empty$estimate[4], 1)
  expect_true(all(is.finite(empty$variance)))
})

test_that("the parameters of dp_cdf_counts() are checked as dp_cdf()'s", {
  base <- list(counts = c(1, 0, 0, 0, 2, 0, 0, 0, 0, 1), epsilon = 1,
               lower = 0, upper = 9, bin_width = 1, method = "H",
               branching = 2, smooth = FALSE, neighbours = "replace")
  for (case in bad_parameters) {
    expect_quorvanta_error(call_with(dp_cdf_counts, base, case$args),
                           case$kind, case$argument, case_label(case$args))
  }
})

test_that("counts may total up to 2^53 - 1, released exactly as n", {
  set.seed(4)
  got <- dp_cdf_counts(c(2^52, 2^52 - 1), 1, 0, 1, neighbours = "replace")
  expect_identical(got$n, 2^53 - 1)
  expect_identical(got$estimate[2], 1)
  expect_true(is.finite(got$estimate[1]))
})

test_that("the counts entry point checks its parameters as TreeCDF() does", {
  # Same texts and classes; its eighth argument is the histogram.
  cases <- list(
    list(epsilon = "1"), list(epsilon = c(1, 2)), list(bin_count = "10"),
    list(method = 1), list(method = c("H", "S2")), list(lower = 0:1),
    list(bin_count = 0), list(bin_count = 2^30, method = "nope"),
    list(branching = 0), list(epsilon = 1e-50), list(epsilon = 1e39),
    list(bin_width = -1), list(lower = 5, upper = 4),
    list(lower = -2e9, upper = 2e9, bin_width = 1e9), list(upper = 10),
    list(bin_count = 65537, branching = 65536, upper = 0),
    list(bin_count = -1), list(branching = 1), list(branching = 1, method = "SUB")
  )
  good <- list(epsilon = 1, bin_count = 10, branching = 2, method = "H",
               lower = 0, upper = 9, bin_width = 1)
  for (case in cases) {
    args <- unname(modifyList(good, case))
    label <- case_label(case)
    low <- tryCatch(do.call(TreeCDF, c(args, list(c(1, 5, 5, 9)))),
                    error = identity)
    state <- rng_state_after(
      got <- tryCatch(do.call(counts_release, c(args, list(numeric(10)))),
                      error = identity))
    expect_s3_class(got, "C++Error")
    expect_identical(class(got), class(low), label = label)
    expect_identical(conditionMessage(got), conditionMessage(low),
                     label = label)
    expect_identical(state, rng_state_after(NULL), label = label)
  }
  # The histogram converts as the data do.
  for (counts in list("1", list(1), NULL)) {
    err <- expect_error(counts_release(1, 1, 2, "H", 0, 0, 1, counts),
                        class = "Rcpp::not_compatible")
    expect_identical(conditionMessage(err), "not compatible with requested type")
  }
})

test_that("the counts entry point rejects histograms binning cannot make", {
  count_rule <- function(k) paste0(
    "every count must be a finite, non-negative whole number: count ", k,
    " (from 1) is not")
  cases <- list(
    list(counts = c(1, 2), message = "counts must hold bin_count = 3 values, not 2"),
    list(counts = numeric(4), message = "counts must hold bin_count = 3 values, not 4"),
    list(counts = c(1, -1, 0), message = count_rule(2)),
    list(counts = c(1, 1, 2.5), message = count_rule(3)),
    list(counts = c(NA, 1, 1), message = count_rule(1)),
    list(counts = c(1, NaN, 1), message = count_rule(2)),
    list(counts = c(1, 1, -Inf), message = count_rule(3)),
    list(counts = c(Inf, 1, 1), message = count_rule(1)),
    list(counts = c(1, NA_integer_, 1L), message = count_rule(2)),
    list(counts = c(2^52, 2^52, 0),
         message = "the counts must sum to less than 2^53 = 9007199254740992"),
    list(counts = c(2^53, 0, 0),
         message = "the counts must sum to less than 2^53 = 9007199254740992")
  )
  for (method in c(method_names, "nope")) {
    for (case in cases) {
      label <- paste(method, paste(deparse(case$counts), collapse = ""))
      state <- rng_state_after(
        err <- expect_error(counts_release(1, 3, 2, method, 0, 2, 1,
                                           case$counts),
                            class = "std::invalid_argument", label = label))
      expect_identical(conditionMessage(err), case$message, label = label)
      expect_identical(state, rng_state_after(NULL), label = label)
    }
  }
})

test_that("the counts entry point equals TreeCDF() where the data have no values", {
  # A histogram of zeros is the release of empty data; an unknown method
  # returns zeros and draws nothing.
  for (method in c(method_names, "nope")) {
    want_state <- rng_state_after(want <- TreeCDF(1, 6, 2, method, 0, 5, 1,
                                                  numeric(0)))
    state <- rng_state_after(got <- counts_release(1, 6, 2, method, 0, 5, 1,
                                                   numeric(6)))
    expect_identical(got, want, label = method)
    expect_identical(state, want_state, label = method)
  }
  expect_identical(counts_release(1, 0, 2, "nope", 0, 6, 1, numeric(0)),
                   numeric(0))
})

test_that("a failed counts call leaves R's generator in sync", {
  for (k in 1:3) {
    expect_error(counts_release(1, 3, 2, "H", 0, 2, 1, c(1, -1, 0)),
                 class = "C++Error")
  }
  expect_identical(rng_state_after(counts_release(1, 10, 4, "H", 0, 9, 1,
                                                  c(1, 1, 1, numeric(7)))),
                   rng_state_after(runif(15)))
})
