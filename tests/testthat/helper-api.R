# Argument cases shared by the tests of dp_cdf(), dp_cdf_counts() and
# dp_grid().

# Good arguments of dp_cdf(), changed one at a time. Under replace
# neighbours every method has a release.
good_release <- list(x = c(1, 5, 5, 9), epsilon = 1, lower = 0, upper = 9,
                     bin_width = 1, method = "H", branching = 2,
                     smooth = FALSE, noise = "seeded",
                     neighbours = "replace")

call_with <- function(f, base, args) {
  do.call(f, modifyList(base, args, keep.null = TRUE))
}

# One bad argument per case: the kind of error and the argument it names.
bad_parameters <- list(
  list(args = list(epsilon = "1"), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = c(1, 2)), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = NULL), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = NA), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = TRUE), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = 1i), kind = "type", argument = "epsilon"),
  list(args = list(epsilon = NA_real_), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = NaN), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = 0), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = -1), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = Inf), kind = "value", argument = "epsilon"),
  # Finite doubles whose single-precision value is 0 or infinite.
  list(args = list(epsilon = 1e-50), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = 2^-150), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = 1e39), kind = "value", argument = "epsilon"),
  list(args = list(epsilon = 3.4028235677973366e38), kind = "value",
       argument = "epsilon"),
  list(args = list(lower = "0"), kind = "type", argument = "lower"),
  list(args = list(lower = NULL), kind = "type", argument = "lower"),
  list(args = list(lower = TRUE), kind = "type", argument = "lower"),
  list(args = list(lower = as.Date("2024-01-01")), kind = "type",
       argument = "upper"),
  list(args = list(lower = NA_integer_), kind = "value", argument = "lower"),
  list(args = list(lower = -Inf), kind = "value", argument = "lower"),
  list(args = list(lower = NaN), kind = "value", argument = "lower"),
  list(args = list(lower = 10), kind = "value", argument = "lower"),
  list(args = list(upper = 1:2), kind = "type", argument = "upper"),
  list(args = list(upper = Inf), kind = "value", argument = "upper"),
  list(args = list(upper = 8.999, lower = 9), kind = "value",
       argument = "lower"),
  # Real bounds are fine; far ones only make too many bins.
  list(args = list(lower = -2^31), kind = "grid", argument = "bin_width"),
  list(args = list(upper = 2^31), kind = "grid", argument = "bin_width"),
  list(args = list(upper = 1e300, bin_width = 1e290), kind = "grid",
       argument = "bin_width"),
  # Edges that round to the same double.
  list(args = list(lower = 1e16, upper = 1e16 + 8, bin_width = 0.5),
       kind = "grid", argument = "bin_width"),
  list(args = list(bin_width = "1 day"), kind = "type",
       argument = "bin_width"),
  list(args = list(na_value = -1), kind = "value", argument = "na_value"),
  list(args = list(na_value = 9.5), kind = "value", argument = "na_value"),
  list(args = list(na_value = NA_real_), kind = "value",
       argument = "na_value"),
  list(args = list(na_value = c(1, 2)), kind = "type", argument = "na_value"),
  list(args = list(na_value = "1"), kind = "type", argument = "na_value"),
  list(args = list(bin_width = "1"), kind = "type", argument = "bin_width"),
  list(args = list(bin_width = NULL), kind = "type", argument = "bin_width"),
  list(args = list(bin_width = 0), kind = "value", argument = "bin_width"),
  list(args = list(bin_width = -1), kind = "value", argument = "bin_width"),
  list(args = list(bin_width = NaN), kind = "value", argument = "bin_width"),
  list(args = list(bin_width = Inf), kind = "value", argument = "bin_width"),
  list(args = list(method = 1), kind = "type", argument = "method"),
  list(args = list(method = c("H", "S2")), kind = "type", argument = "method"),
  list(args = list(method = character(0)), kind = "type", argument = "method"),
  list(args = list(method = factor("H")), kind = "type", argument = "method"),
  list(args = list(method = "h"), kind = "value", argument = "method"),
  # Matched exactly: no partial matching.
  list(args = list(method = "SU"), kind = "value", argument = "method"),
  list(args = list(method = NA_character_), kind = "value", argument = "method"),
  list(args = list(branching = "2"), kind = "type", argument = "branching"),
  list(args = list(branching = NA), kind = "type", argument = "branching"),
  list(args = list(branching = 1), kind = "value", argument = "branching"),
  list(args = list(branching = 2.5), kind = "value", argument = "branching"),
  list(args = list(branching = NA_real_), kind = "value", argument = "branching"),
  list(args = list(branching = 2^31), kind = "value", argument = "branching"),
  # "S2" ignores branching but keeps it, so it is checked all the same.
  list(args = list(branching = 0, method = "S2"), kind = "value",
       argument = "branching"),
  list(args = list(smooth = "yes"), kind = "type", argument = "smooth"),
  list(args = list(smooth = c(TRUE, FALSE)), kind = "type", argument = "smooth"),
  list(args = list(smooth = 1), kind = "type", argument = "smooth"),
  list(args = list(smooth = NA), kind = "value", argument = "smooth"),
  list(args = list(noise = 1), kind = "type", argument = "noise"),
  list(args = list(noise = c("secure", "secure")), kind = "type",
       argument = "noise"),
  list(args = list(noise = factor("secure")), kind = "type", argument = "noise"),
  list(args = list(noise = "Secure"), kind = "value", argument = "noise"),
  list(args = list(noise = "secur"), kind = "value", argument = "noise"),
  list(args = list(noise = NA_character_), kind = "value", argument = "noise"),
  # The largest scale of a secure release must stay within 2^61: "H" on a
  # tree of height 4, "S2" with a segment of all 10 bins.
  list(args = list(epsilon = 1e-18, noise = "secure"), kind = "value",
       argument = "epsilon"),
  list(args = list(epsilon = 2e-18, method = "S2", noise = "secure"),
       kind = "value", argument = "epsilon"),
  list(args = list(estimator = "Direct"), kind = "value",
       argument = "estimator"),
  list(args = list(estimator = NA_character_), kind = "value",
       argument = "estimator"),
  list(args = list(estimator = 1), kind = "type", argument = "estimator"),
  list(args = list(estimator = c("direct", "consistent")), kind = "type",
       argument = "estimator"),
  # Grids that cannot be built.
  list(args = list(upper = 2147483647), kind = "grid", argument = "bin_width"),
  list(args = list(upper = 2147483646, bin_width = 2), kind = "grid",
       argument = "bin_width"),
  list(args = list(bin_width = 1e-9), kind = "grid", argument = "bin_width"),
  list(args = list(bin_width = 5e-324), kind = "grid", argument = "bin_width"),
  list(args = list(upper = 65536, branching = 65536), kind = "grid",
       argument = "branching"),
  list(args = list(upper = 1291^2, branching = 1291, method = "SUB"),
       kind = "grid", argument = "branching")
)

expect_quorvanta_error <- function(code, kind, argument, label) {
  state <- rng_state_after(
    err <- expect_error(code, class = paste0("quorvanta_error_", kind),
                        label = label))
  expect_identical(class(err), c(paste0("quorvanta_error_", kind),
                                 "quorvanta_error", "error", "condition"),
                   label = label)
  expect_identical(err$argument, argument, label = label)
  expect_true(grepl(paste0("`", argument, "`"), conditionMessage(err),
                    fixed = TRUE), label = label)
  # Nothing was drawn.
  expect_identical(state, rng_state_after(NULL), label = label)
  invisible(err)
}

case_label <- function(args) {
  paste(names(args), vapply(args, function(a) paste(deparse(a), collapse = ""),
                            ""), sep = " = ", collapse = ", ")
}

# Runs code with the package's warnings about accuracy muffled: tests of
# other behaviour release on small data and coarse budgets on purpose.
quietly <- function(code) {
  withCallingHandlers(code, quorvanta_warning = function(w) {
    invokeRestart("muffleWarning")
  })
}

# A release without its call, which records how it was made.
without_call <- function(released) {
  released$call <- NULL
  released
}
