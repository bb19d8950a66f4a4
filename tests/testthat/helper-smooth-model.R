# Slow models of Smooth, written as its formula: running prefix sums, the
# mean of every interval, then the two reductions, with plain loops in the
# library's order (sum() and cumsum() accumulate in long double).

model_our_max <- function(v, k) {
  result <- 0
  for (i in seq_len(max(k, 0))) {
    if (!is.na(v[i]) && v[i] > result) result <- v[i]
  }
  result
}

model_our_min <- function(v, k) {
  result <- .Machine$double.xmax
  for (i in seq_len(max(k, 0))) {
    if (!is.na(v[i]) && v[i] < result) result <- v[i]
  }
  result
}

# Element-wise R arithmetic is the same IEEE subtraction and division, so
# each row of means is computed as a vector; nothing is summed there.
model_smooth <- function(x) {
  y <- as.double(x)
  n <- length(y)
  s <- numeric(n + 1)
  for (i in seq_len(n)) s[i + 1] <- s[i] + y[i]
  m <- numeric(n)
  for (r in seq_len(n)) {
    starts <- seq_len(r)
    m[r] <- model_our_max((s[r + 1] - s[starts]) / (r - starts + 1), r)
  }
  f <- numeric(n)
  for (k in seq_len(n)) f[k] <- model_our_min(m[k:n], n - k + 1)
  f
}

# The same formula in C++ with the library's reductions, for inputs too
# long for the R model; compiled once per session against the installed
# headers. smooth_reference("name") is a function calling that routine.
smooth_reference <- function(routine) {
  dll <- compiled_dll("smooth_reference.cpp",
                      include = system.file("include", package = "CDF.Quorvanta"))
  function(...) .Call(routine, ..., PACKAGE = dll[["name"]])
}

# Random inputs with the cases the formula treats specially: ties,
# negatives, constant runs, values whose sums overflow, and (in about half
# of them) one or two of -0, tiny values, +Inf, -Inf, NA or NaN.
random_smooth_input <- function(n) {
  x <- switch(sample(4, 1),
    rnorm(n, sd = sample(c(1e-3, 1, 1e3), 1)),
    sample(c(-1, 0, 0.1, 0.2, 0.3, 1), n, replace = TRUE),
    rep(round(rnorm(n), 1), sample(1:6, n, replace = TRUE))[seq_len(n)],
    sample(c(-1, 1, 1), n, replace = TRUE) * 10^runif(n, 305, 308)
  )
  if (n > 0 && runif(1) < 0.5) {
    special <- c(-0, -0, 1e-320, -1e-320, Inf, Inf, Inf, -Inf, NA, NaN)
    where <- sample(n, min(n, sample(2, 1)))
    x[where] <- sample(special, length(where), replace = TRUE)
  }
  x
}
