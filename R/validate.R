# Checks of the user-level arguments. They read the parameters and the type
# and length of the data, never the data values, and reject everything the
# compiled core would reject, so that its errors cannot be reached from
# dp_cdf() and dp_cdf_counts().

# Raises an error of class "quorvanta_error_<kind>". `argument` names the
# offending argument; `call` is the user-level call.
quorvanta_abort <- function(kind, argument, message, call = NULL) {
  condition <- structure(
    class = c(paste0("quorvanta_error_", kind), "quorvanta_error", "error",
              "condition"),
    list(message = message, call = call, argument = argument)
  )
  stop(condition)
}

# A single number: numeric (not logical), length 1. Returns it as a double.
check_number <- function(value, argument, rule, call) {
  if (!is.numeric(value) || length(value) != 1 || is.object(value)) {
    quorvanta_abort("type", argument,
                    sprintf("`%s` must be %s", argument, rule), call)
  }
  as.double(value)
}

show_number <- function(value) format(value, digits = 17)

# A single finite number above 0.
check_positive <- function(value, argument, call) {
  rule <- "a single finite number above 0"
  value <- check_number(value, argument, rule, call)
  if (!(is.finite(value) && value > 0)) {
    quorvanta_abort("value", argument,
                    sprintf("`%s` must be %s, not %s", argument, rule,
                            show_number(value)), call)
  }
  value
}

# Epsilon is held in single precision by the reproducible release: it must
# stay finite and above 0 there.
check_epsilon <- function(epsilon, call) {
  value <- check_positive(epsilon, "epsilon", call)
  if (!(value > release_limits$epsilon_lowest &&
        value < release_limits$epsilon_overflow)) {
    quorvanta_abort("value", "epsilon", paste0(
      "`epsilon` must stay finite and above 0 in single precision, that is ",
      "lie strictly between 2^-150 and 3.4028235677973366e+38, not ",
      show_number(value)), call)
  }
  value
}

# A whole number in R's integer range.
check_int <- function(value, argument, call, minimum = -.Machine$integer.max) {
  rule <- sprintf("a single whole number from %s to 2147483647",
                  show_number(minimum))
  value <- check_number(value, argument, rule, call)
  if (!(is.finite(value) && value == trunc(value) && value >= minimum &&
        value <= .Machine$integer.max)) {
    quorvanta_abort("value", argument,
                    sprintf("`%s` must be %s, not %s", argument, rule,
                            show_number(value)), call)
  }
  value
}

# One of the names of the method table (method_names, read from the core).
check_method <- function(method, call) {
  # The default, the whole vector of names, picks the first.
  if (identical(method, method_names)) return(method_names[1])
  quoted <- encodeString(method_names, quote = '"')
  rule <- paste("one of", paste(quoted[-length(quoted)], collapse = ", "),
                "or", quoted[length(quoted)])
  if (!is.character(method) || length(method) != 1 || is.object(method)) {
    quorvanta_abort("type", "method",
                    sprintf("`method` must be a single string, %s", rule),
                    call)
  }
  if (is.na(method) || !(method %in% method_names)) {
    quorvanta_abort("value", "method",
                    sprintf("`method` must be %s (matched exactly), not %s",
                            rule, encodeString(method, quote = '"')), call)
  }
  method
}

check_flag <- function(value, argument, call) {
  message <- sprintf("`%s` must be TRUE or FALSE", argument)
  if (!is.logical(value) || length(value) != 1) {
    quorvanta_abort("type", argument, message, call)
  }
  if (is.na(value)) quorvanta_abort("value", argument, message, call)
  isTRUE(value)
}

# The data: a vector of numbers or logicals, read by the core as doubles.
# Under replace its length is released anyway (n), and an empty vector has
# no CDF; under add/remove (`empty`) the length is private and an empty
# vector is released like any other. The values are never looked at here.
check_data <- function(x, call, empty = FALSE) {
  if (!is.atomic(x) || !(is.numeric(x) || is.logical(x)) ||
      !(typeof(x) %in% c("double", "integer", "logical"))) {
    quorvanta_abort("type", "x",
                    "`x` must be a numeric (double, integer or logical) vector",
                    call)
  }
  if (length(x) == 0 && !empty) {
    quorvanta_abort("type", "x", "`x` must hold at least one value", call)
  }
  invisible(x)
}

# A histogram: bin_count finite, non-negative whole counts with a positive
# total below 2^53, so that the total is exact in a double. These describe
# the shape of a valid histogram; the checks are those of the core, plus a
# total of 0, which like empty data has no CDF. The type is checked first,
# before the other arguments; check_counts() the rest, and returns the total.
check_counts_type <- function(counts, call) {
  if (!is.atomic(counts) || !is.numeric(counts) ||
      !(typeof(counts) %in% c("double", "integer"))) {
    quorvanta_abort("type", "counts",
                    "`counts` must be a numeric (double or integer) vector",
                    call)
  }
  invisible(counts)
}

check_counts <- function(counts, bin_count, call, empty = FALSE) {
  if (length(counts) != bin_count) {
    quorvanta_abort("type", "counts", sprintf(
      "`counts` must hold one count per bin of the grid: %s values, not %s",
      show_number(bin_count), show_number(length(counts))), call)
  }
  values <- as.double(counts)
  bad <- which(!(is.finite(values) & values >= 0 & values == trunc(values)))
  if (length(bad) > 0) {
    quorvanta_abort("value", "counts", sprintf(
      "`counts` must be finite, non-negative whole numbers: count %s is not",
      show_number(bad[1])), call)
  }
  # Whole, non-negative counts: every partial sum below 2^53 is exact, so
  # the core's running sum reaches 2^53 exactly when the true total does,
  # and so does this one, in double or in long double.
  total <- sum(values)
  if (total >= release_limits$counts_total) {
    quorvanta_abort("value", "counts",
                    "`counts` must sum to less than 2^53 = 9007199254740992",
                    call)
  }
  # Under add/remove (`empty`) the total is private: 0 is released too.
  if (total == 0 && !empty) {
    quorvanta_abort("value", "counts",
                    "`counts` must hold at least one value in total", call)
  }
  total
}

# Fan-out of the tree, and a grid the method can take. "S2" has no tree but
# keeps the value, checked alike; the tree methods need branching^h leaf
# positions in an int, and every method a release within the machine's
# memory. `given`: whether the user set branching. A tree too wide for a
# branching the user did not set is the grid's fault, and named so.
check_branching <- function(branching, method, grid, call, given = TRUE,
                            estimator = TRUE) {
  value <- check_int(branching, "branching", call,
                     minimum = release_limits$min_branching)
  bin_count <- grid$bin_count
  if (given && method %in% tree_methods) {
    # The height as the core computes it, the quotient used as it comes.
    height <- ceiling(log(bin_count) / log(value))
    if (value^height > release_limits$max_tree_width) {
      quorvanta_abort("grid", "branching", sprintf(paste(
        "`branching`^h must be at most 2147483647, with",
        "h = ceiling(log(bin_count) / log(branching)) = %s and",
        "bin_count = %s"), show_number(height), show_number(bin_count)),
        call)
    }
  }
  check_grid_size(grid, method, value, estimator, call)
  value
}

# The bins the method can take here: c(on this machine, without the memory
# bound, bytes of memory). With `estimator`, as dp_cdf() releases.
largest_bin_count <- function(method, branching, estimator = TRUE) {
  .Call("CDF_Quorvanta_LargestBinCount", method, as.integer(branching),
        estimator, PACKAGE = "CDF.Quorvanta")
}

# A grid of more bins than the method can take names the grid and that
# largest count, from the same bounds as the core's own checks.
check_grid_size <- function(grid, method, branching, estimator, call) {
  largest <- largest_bin_count(method, branching, estimator)
  if (grid$bin_count <= largest[1]) return(invisible())
  tree <- method %in% tree_methods
  what <- if (tree) {
    sprintf('method "%s" with branching %s', method, whole(branching))
  } else {
    sprintf('method "%s"', method)
  }
  bound <- if (largest[1] < largest[2]) {
    sprintf("in this machine's %.1f GiB of memory", largest[3] / 2^30)
  } else if (tree) {
    "in a tree of at most 2147483647 leaf positions"
  } else {
    "in one result"
  }
  scale <- grid$scale
  argument <- if (is.null(grid$breaks)) "bin_width" else "breaks"
  shown <- if (is.null(grid$breaks)) {
    sprintf("from `lower` = %s to `upper` = %s in bins of `bin_width` = %s",
            format_scale_value(grid$lower, scale),
            format_scale_value(grid$upper, scale),
            show_width(grid$bin_width, scale))
  } else {
    sprintf("of `breaks` from %s to %s", format_scale_value(grid$lower, scale),
            format_scale_value(grid$upper, scale))
  }
  advice <- if (is.null(grid$breaks)) "a wider `bin_width`" else
    "fewer `breaks`"
  quorvanta_abort("grid", argument, sprintf(paste(
    "The grid %s has %s bins, more than %s can take: at most %s bins %s.",
    "Choose %s."), shown, whole(grid$bin_count), what, whole(largest[1]),
    bound, advice), call)
}

check_level <- function(level, call, argument = "level") {
  rule <- "a single number strictly between 0 and 1"
  value <- check_number(level, argument, rule, call)
  if (!(is.finite(value) && value > 0 && value < 1)) {
    quorvanta_abort("value", argument,
                    sprintf("`%s` must be %s, not %s", argument, rule,
                            show_number(value)), call)
  }
  value
}

check_probs <- function(probs, call) {
  if (!is.numeric(probs) || is.object(probs)) {
    quorvanta_abort("type", "probs", "`probs` must be a numeric vector", call)
  }
  if (anyNA(probs) || any(probs < 0 | probs > 1)) {
    quorvanta_abort("value", "probs",
                    "`probs` must be numbers from 0 to 1, without NA", call)
  }
  as.double(probs)
}
