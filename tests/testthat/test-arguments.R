# Good arguments, changed one at a time.
good <- list(epsilon = 1, bin_count = 10, branching = 2, method = "H",
             lower = 0, upper = 9, bin_width = 1, data = c(1, 5, 5, 9))
release_with <- function(...) {
  args <- modifyList(good, list(...), keep.null = TRUE)
  do.call(TreeCDF, unname(args))
}

test_that("arguments that cannot be converted fail with the conversion texts", {
  single <- "expecting a single value"
  type <- "not compatible with requested type"
  cases <- list(
    list(args = list(epsilon = c(1, 2)), message = single),
    list(args = list(epsilon = NULL), message = single),
    list(args = list(epsilon = "1"), message = type),
    list(args = list(epsilon = list(1)), message = type),
    list(args = list(bin_count = integer(0)), message = single),
    list(args = list(bin_count = "10"), message = type),
    list(args = list(branching = c(2, 3)), message = single),
    list(args = list(branching = sum), message = type),
    list(args = list(method = 1), message = "expecting a string"),
    list(args = list(method = NULL), message = "expecting a string"),
    list(args = list(method = factor("H")), message = "expecting a string"),
    list(args = list(method = c("H", "S2")), message = single),
    list(args = list(method = character(0)), message = single),
    list(args = list(bin_width = "1"), message = type),
    list(args = list(lower = 0:1), message = single),
    list(args = list(upper = list(9)), message = type),
    list(args = list(data = "1"), message = type),
    list(args = list(data = list(1, 2)), message = type),
    list(args = list(data = NULL), message = type),
    # Conversion runs in the order epsilon, bin_count, branching, method,
    # bin_width, lower, upper, data.
    list(args = list(epsilon = "1", bin_count = 1:2), message = type),
    list(args = list(method = 1, branching = 1:2), message = single),
    list(args = list(bin_width = "1", lower = 1:2), message = type),
    list(args = list(lower = "0", upper = 1:2), message = type),
    list(args = list(upper = 1:2, data = "x"), message = single),
    list(args = list(epsilon = 1:2, method = "nope"), message = single)
  )
  for (case in cases) {
    label <- paste(names(case$args), collapse = ", ")
    err <- expect_error(do.call(release_with, case$args),
                        class = "Rcpp::not_compatible", label = label)
    expect_identical(conditionMessage(err), case$message, label = label)
    expect_identical(class(err), c("Rcpp::not_compatible", "C++Error",
                                   "error", "condition"))
  }
})

test_that("arguments outside the limits fail before any draw, whatever the data", {
  cases <- list(
    list(args = list(bin_count = 0), message = "bin_count must be at least 1"),
    list(args = list(bin_count = 0, method = "S2"),
         message = "bin_count must be at least 1"),
    list(args = list(bin_count = 2^30, method = "nope"),
         message = "bin_count must be at most 1073741823: the result holds 2 x bin_count values"),
    list(args = list(branching = 0), message = "branching must be at least 2"),
    list(args = list(branching = -3, method = "SUB"),
         message = "branching must be at least 2"),
    list(args = list(branching = NA), message = "branching must be at least 2"),
    list(args = list(epsilon = 0), message = "epsilon must be finite and positive"),
    list(args = list(epsilon = -1, method = "S2"),
         message = "epsilon must be finite and positive"),
    list(args = list(epsilon = NaN), message = "epsilon must be finite and positive"),
    list(args = list(epsilon = NA), message = "epsilon must be finite and positive"),
    list(args = list(epsilon = Inf), message = "epsilon must be finite and positive"),
    # Finite doubles whose float is 0 or infinite.
    list(args = list(epsilon = 1e-50), message = "epsilon must be finite and positive"),
    list(args = list(epsilon = 1e39), message = "epsilon must be finite and positive"),
    list(args = list(bin_width = 0), message = "bin_width must be positive"),
    list(args = list(bin_width = -1, method = "SUB"),
         message = "bin_width must be positive"),
    list(args = list(bin_width = NaN), message = "bin_width must be positive"),
    list(args = list(lower = 5, upper = 4),
         message = "lower must not be greater than upper"),
    list(args = list(lower = -2e9, upper = 2e9, bin_width = 1e9),
         message = "upper - lower must be at most 2147483647"),
    list(args = list(upper = 10),
         message = "bin_count must be at least floor((upper - lower) / bin_width) + 1 = 11"),
    list(args = list(bin_width = 0.5),
         message = "bin_count must be at least floor((upper - lower) / bin_width) + 1 = 19"),
    list(args = list(bin_width = 1e-300, method = "S2"),
         message = "bin_count must be at least floor((upper - lower) / bin_width) + 1 = 9e+300"),
    list(args = list(bin_count = 65537, branching = 65536, upper = 0),
         message = "branching^h must be at most 2147483647, with h = ceil(log(bin_count) / log(branching)) = 2"),
    list(args = list(bin_count = 1291^2 + 1, branching = 1291, method = "SUB",
                     upper = 0),
         message = "branching^h must be at most 2147483647, with h = ceil(log(bin_count) / log(branching)) = 3")
  )
  datasets <- list(numeric(0), c(1, 5, 5, 9), c(NaN, -Inf, Inf, 1e300, -1e300))
  for (case in cases) {
    label <- paste(names(case$args), unlist(case$args), collapse = ", ")
    for (data in datasets) {
      args <- modifyList(case$args, list(data = data))
      state <- rng_state_after(
        err <- expect_error(do.call(release_with, args),
                            class = "std::invalid_argument", label = label))
      expect_identical(conditionMessage(err), case$message, label = label)
      expect_identical(state, rng_state_after(NULL), label = label)
    }
  }
})

test_that("sizes that cannot be allocated fail as allocation errors", {
  cases <- list(
    list(bin_count = -1), list(bin_count = -1, method = "nope"),
    list(bin_count = NA, method = "S2"),
    list(branching = 1), list(branching = 1, method = "SUB")
  )
  for (args in cases) {
    err <- expect_error(do.call(release_with, args), class = "std::bad_alloc")
    expect_identical(conditionMessage(err), "std::bad_alloc")
    expect_identical(class(err), c("std::bad_alloc", "C++Error", "error",
                                   "condition"))
  }
})

test_that("\"S2\" takes any branching", {
  for (branching in c(-5, 0, 1, 2, NA)) {
    expect_length(release_with(method = "S2", branching = branching), 20)
  }
})

test_that("extreme data values never fail", {
  data <- c(NaN, NA, Inf, -Inf, 1e308, -1e308, 2^31, -2^31, 2^31 - 0.5,
            .Machine$double.xmin, -0)
  for (method in method_names) {
    set.seed(1)
    got <- release_with(method = method, data = data)
    expect_length(got, 20)
    expect_identical(got[c(10, 20)], c(1, 0))
  }
})

test_that("no combination of odd arguments crashes", {
  # Every call either returns 2 x bin_count values or raises a known error.
  # Sizes stay small: "SUB" needs memory for branching^h leaf positions.
  values <- list(NA, NaN, -Inf, Inf, -1, 0, 1, 2, 3, 7, 1e3, -2^31, 2^31,
                 0.5, "x", NULL, list(), 1:2)
  pick <- function(name) {
    pool <- if (name == "method") c(as.list(c(method_names, "x")), values) else values
    pool[[sample(length(pool), 1)]]
  }
  known <- c("Rcpp::not_compatible", "std::invalid_argument", "std::bad_alloc")
  set.seed(20261222)
  outcomes <- character(0)
  for (k in 1:3000) {
    args <- good
    changed <- sample(setdiff(names(good), "data"), sample(1:4, 1))
    for (name in changed) args[name] <- list(pick(name))
    result <- tryCatch(do.call(TreeCDF, unname(args)), error = function(e) e)
    outcomes[k] <- if (inherits(result, "error")) {
      if (any(class(result) %in% known)) "error" else conditionMessage(result)
    } else if (is.double(result) && length(result) == 2 * as.integer(args$bin_count)) {
      "value"
    } else {
      "bad value"
    }
  }
  expect_setequal(unique(outcomes), c("error", "value"))
})
