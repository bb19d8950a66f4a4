# A slow model of the real-valued grid, from its definition: edge i is
# lower + i * bin_width (R rounds the product and the sum on their own, as
# the core does), or for a decimal grid the double nearest the decimal
# lower + i * bin_width, read from its numeral by the C library; a value's
# bin is the last edge at or below it, bin 0 for values below the first.
# No floor() anywhere, so the core's guess is checked, not repeated; no
# division either, so neither is the core's decimal edge.

# A double's shortest decimal m * 10^-k: the fewest digits k, a whole m of
# at most 15 digits that reads back as the double; NULL if none.
model_decimal <- function(v) {
  if (v == trunc(v)) return(list(m = v, k = 0))
  for (k in 1:22) {
    near <- round(v * 10^k)
    for (m in near + c(-1, 0, 1)) {
      if (abs(m) < 1e15 && read_decimal(m, k) == v) return(list(m = m, k = k))
    }
  }
  NULL
}

read_decimal <- function(numerator, k) {
  real_binning()$read_decimals(sprintf("%.0fe-%d", numerator, k))
}

# Whole L, W and the digits k of a decimal grid, whose edge i is the
# decimal (L + i W) 10^-k: both bounds decimals, k >= 1 and the numerators
# of the largest grid exact, below 2^53. NULL for the plain rule.
model_decimal_grid <- function(lower, bin_width) {
  l <- model_decimal(lower)
  w <- model_decimal(bin_width)
  if (is.null(l) || is.null(w)) return(NULL)
  k <- max(l$k, w$k)
  if (k == 0) return(NULL)
  scaled_lower <- l$m * 10^(k - l$k)
  scaled_width <- w$m * 10^(k - w$k)
  if (abs(scaled_lower) + (2^30 - 1) * scaled_width >= 2^53) return(NULL)
  list(lower = scaled_lower, width = scaled_width, k = k)
}

model_edge_at <- function(i, lower, bin_width) {
  form <- model_decimal_grid(lower, bin_width)
  if (is.null(form)) {
    edges <- numeric(length(i))
    for (j in seq_along(i)) edges[j] <- lower + i[j] * bin_width
    return(edges)
  }
  read_decimal(form$lower + i * form$width, form$k)
}

model_edges <- function(lower, bin_width, bin_count) {
  model_edge_at(seq_len(bin_count) - 1, lower, bin_width)
}

model_bin_count <- function(lower, upper, bin_width) {
  if (is.null(model_decimal_grid(lower, bin_width))) {
    i <- 0
    while (lower + (i + 1) * bin_width <= upper) i <- i + 1
    return(i + 1)
  }
  # Decimal edges never decrease: count those at or below upper, among
  # more than can be.
  edges <- model_edge_at(0:(ceiling((upper - lower) / bin_width) + 2),
                         lower, bin_width)
  as.double(sum(edges <= upper))
}

model_real_histogram <- function(x, lower, bin_width, bin_count, na_value) {
  x <- as.double(x)
  x[!is.finite(x)] <- na_value
  edges <- model_edges(lower, bin_width, bin_count)
  as.double(tabulate(pmax(findInterval(x, edges), 1), bin_count))
}

real_binning <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      Rcpp::sourceCpp(test_path("cpp", "real_binning.cpp"), env = env,
                      cacheDir = tempfile("real_binning"))
    }
    env
  }
})

grid_fn <- function(name) get(name, envir = asNamespace("CDF.Quorvanta"))

percent_names <- grid_fn("percent_names")
default_title <- grid_fn("default_title")
check_real_grid <- grid_fn("check_real_grid")

# The histogram on breaks, from the rule: a value's bin is the last break
# at or below it among the first K (bin 0 below the first), missing and
# non-finite values as na_value.
model_breaks_histogram <- function(x, breaks, na_value) {
  x <- as.double(x)
  x[!is.finite(x)] <- na_value
  bins <- length(breaks) - 1
  as.double(tabulate(pmax(findInterval(x, breaks[seq_len(bins)]), 1), bins))
}
