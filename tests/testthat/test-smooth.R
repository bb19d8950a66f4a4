xmax <- .Machine$double.xmax

# identical() does not tell -0 from +0; the fit never holds -0.
negative_zeros <- function(x) sum(x == 0 & 1 / x < 0, na.rm = TRUE)

# Inputs of the package's own kind and the shapes that stress the search:
# the best start far back (decreasing), close by (noisy CDF), near-ties
# everywhere (constant runs whose sums round).
structured_inputs <- function(n) {
  cdf <- cumsum(rexp(n))
  list(
    noisy_cdf = cdf / cdf[n] + rnorm(n, sd = 0.003),
    normal = rnorm(n),
    decreasing = sort(rnorm(n), decreasing = TRUE),
    constant = rep(0.1, n),
    stairs = 0.1 * (seq_len(n) %/% 37),
    ramp = seq(-1, 1, length.out = n),
    near_ties = 1 + rnorm(n, sd = 1e-15),
    large = rnorm(n, mean = 1e9),
    walk = cumsum(rnorm(n))
  )
}

test_that("Smooth gives the documented values on small cases", {
  cases <- list(
    list(x = numeric(0), want = numeric(0)),
    list(x = -3, want = 0),
    list(x = 2.5, want = 2.5),
    list(x = c(3, 1), want = c(2, 2)),
    list(x = c(3, 1, 2), want = c(2, 2, 2)),
    list(x = c(1, 0), want = c(0.5, 0.5)),
    list(x = c(1, 5, 2, 3), want = c(1, 10 / 3, 10 / 3, 10 / 3)),
    list(x = c(-1, -2), want = c(0, 0)),
    list(x = c(-2, 1), want = c(0, 1)),
    list(x = c(2, -4), want = c(0, 0)),
    list(x = c(0, 0.5, 0.5, 2, 7), want = c(0, 0.5, 0.5, 2, 7)),
    list(x = c(-0, -0), want = c(0, 0)),
    list(x = xmax, want = xmax),
    list(x = c(3L, 1L), want = c(2, 2)),
    list(x = c(TRUE, FALSE), want = c(0.5, 0.5)),
    list(x = as.raw(c(3, 1)), want = c(2, 2)),
    list(x = c(3 + 1i, 1 - 2i), want = c(2, 2)),
    list(x = c(1, NA, 3), want = c(0, 0, 0)),
    list(x = c(NaN, 5), want = c(0, 0)),
    list(x = c(4L, 9L, NA), want = c(0, 0, 0)),
    list(x = c(5, -Inf, 7), want = c(0, 0, 0)),
    list(x = c(1, Inf), want = c(1, xmax)),
    list(x = c(Inf, 1), want = c(xmax, xmax)),
    list(x = c(3, 1, Inf, 2), want = c(2, 2, xmax, xmax)),
    list(x = c(Inf, -Inf), want = c(0, 0)),
    list(x = c(1, Inf, NaN), want = c(0, 0, 0)),
    # The running sum overflows to +Inf at the third value.
    list(x = c(2, 1e308, 1e308, 1), want = c(2, 1e308, xmax, xmax)),
    list(x = c(-1e308, -1e308, 5), want = c(0, 0, 0)),
    # Finite sums whose difference overflows: the mean of x[2..3] is +Inf.
    list(x = c(-1e308, 1e308, 1e308), want = c(0, 1e308, xmax))
  )
  for (case in cases) {
    label <- paste(deparse(case$x), collapse = "")
    got <- Smooth(case$x)
    expect_identical(got, case$want, label = label)
    expect_identical(negative_zeros(got), 0L, label = label)
  }
})

test_that("Smooth equals the slow model on random short inputs", {
  set.seed(20240601)
  got <- list()
  want <- list()
  inputs <- list()
  for (trial in 1:500) {
    x <- random_smooth_input(sample(0:40, 1))
    inputs[[trial]] <- x
    got[[trial]] <- Smooth(x)
    want[[trial]] <- model_smooth(x)
  }
  expect_identical(got, want)
  expect_identical(sum(vapply(got, negative_zeros, 0L)), 0L)
  # The draw reaches every special case at least once.
  all_values <- unlist(inputs)
  expect_true(anyNA(all_values) && any(is.nan(all_values)))
  expect_true(any(all_values == Inf, na.rm = TRUE) &&
                any(all_values == -Inf, na.rm = TRUE))
  expect_true(any(all_values == 0 & 1 / all_values < 0, na.rm = TRUE))
})

test_that("Smooth equals the slow model on longer structured inputs", {
  set.seed(77)
  for (n in c(250, 700)) {
    inputs <- structured_inputs(n)
    # An infinity or an overflowing pair part-way leaves a finite head.
    inputs$with_inf <- replace(inputs$noisy_cdf, n %/% 2, Inf)
    inputs$overflow <- replace(inputs$normal, c(n - 40, n - 39), 1e308)
    got <- lapply(inputs, Smooth)
    want <- lapply(inputs, model_smooth)
    expect_identical(got, want, label = paste("n =", n))
  }
})

# Whether every running sum, added as the library adds them, is finite.
finite_sums <- function(x) {
  s <- 0
  for (v in x) {
    s <- s + v
    if (!is.finite(s)) return(FALSE)
  }
  TRUE
}

# First guesses that leave all the work to the search's bounds: the end
# itself, the first start, and random starts.
weak_guesses <- function(n) {
  ends <- seq_len(n) - 1L
  list(own = ends, first = integer(n),
       random = as.integer(floor(runif(n) * (ends + 1))))
}

test_that("Smooth and its search equal the literal formula on long inputs", {
  set.seed(78)
  inputs <- structured_inputs(12000)
  want <- lapply(inputs, smooth_reference("reference_smooth"))
  expect_identical(lapply(inputs, Smooth), want)
  guided <- smooth_reference("guided_smooth")
  for (kind in names(weak_guesses(1))) {
    got <- lapply(inputs, function(x) {
      guided(x, weak_guesses(length(x))[[kind]])
    })
    expect_identical(got, want, label = paste("guesses:", kind))
  }
})

test_that("the search equals the slow model on short inputs, any guesses", {
  set.seed(82)
  guided <- smooth_reference("guided_smooth")
  got <- list()
  want <- list()
  while (length(got) < 1500) {
    x <- random_smooth_input(sample(1:90, 1))
    if (!finite_sums(x)) next
    model <- model_smooth(x)
    for (guess in weak_guesses(length(x))) {
      got[[length(got) + 1]] <- guided(x, guess)
      want[[length(want) + 1]] <- model
    }
  }
  expect_identical(got, want)
})

test_that("Smooth agrees with isoreg on finite data", {
  set.seed(79)
  inputs <- c(structured_inputs(2000),
              list(integers = sample(-5:20, 3000, replace = TRUE),
                   positive = rexp(500), single_block = c(10, rep(0, 99))))
  for (name in names(inputs)) {
    x <- inputs[[name]]
    expect_equal(Smooth(x), pmax(0, stats::isoreg(x)$yf), tolerance = 1e-12,
                 label = name)
  }
})

test_that("a NaN, NA or -Inf anywhere makes every value 0", {
  set.seed(80)
  x <- structured_inputs(5000)$noisy_cdf
  for (bad in list(NaN, NA, -Inf)) {
    for (where in c(1, 2500, 5000)) {
      expect_identical(Smooth(replace(x, where, bad)), numeric(5000),
                       label = paste(bad, "at", where))
    }
  }
})

test_that("+Inf from position p on gives DBL_MAX from p on", {
  set.seed(81)
  reference <- smooth_reference("reference_smooth")
  x <- structured_inputs(5000)$noisy_cdf
  for (where in c(1, 2, 1234, 5000)) {
    want <- c(reference(x[seq_len(where - 1)]), rep(xmax, 5000 - where + 1))
    expect_identical(Smooth(replace(x, where, Inf)), want,
                     label = paste("+Inf at", where))
  }
  # Sums that overflow to +Inf behave the same way.
  y <- replace(x, c(3000, 3001), 1e308)
  expect_identical(Smooth(y), c(reference(y[1:3000]), rep(xmax, 2000)))
})

test_that("unconvertible input is an Rcpp::not_compatible error", {
  inputs <- list("a", letters, list(1, 2), NULL, function(x) x, quote(a),
                 expression(1))
  for (x in inputs) {
    err <- tryCatch(Smooth(x), error = function(e) e)
    expect_identical(conditionMessage(err),
                     "not compatible with requested type",
                     label = paste(class(x), collapse = " "))
    expect_identical(class(err), c("Rcpp::not_compatible", "C++Error",
                                   "error", "condition"))
  }
})

test_that("the result carries no attributes and leaves x unchanged", {
  inputs <- list(c(a = 3, b = 1), matrix(c(3, 1, 2, 5), 2),
                 structure(c(2, 1), class = "myclass", extra = "kept"),
                 factor(c("b", "a")), c(x = 3L, y = 1L))
  for (x in inputs) {
    before <- x
    got <- Smooth(x)
    expect_null(attributes(got))
    expect_identical(got, model_smooth(as.vector(unclass(x))))
    expect_identical(x, before)
  }
})

test_that("inputs longer than 2^31 - 1 are rejected before conversion", {
  # Compact sequences: their length is known without allocating them.
  for (x in list(seq_len(2^31), (-2^30):(2^30 + 5))) {
    err <- tryCatch(Smooth(x), error = function(e) e)
    expect_s3_class(err, "std::length_error")
    expect_match(conditionMessage(err), "more than 2147483647 elements")
  }
})

test_that("the reductions keep their start unless strictly beaten", {
  reduce_max <- smooth_reference("reduce_max")
  reduce_min <- smooth_reference("reduce_min")
  cases <- list(
    list(f = reduce_max, v = c(NaN, -1, 2, NaN), k = 4, want = 2),
    list(f = reduce_max, v = c(-1, -2), k = 2, want = 0),
    list(f = reduce_max, v = c(1, 9), k = 1, want = 1),
    list(f = reduce_max, v = c(1, 9), k = 0, want = 0),
    list(f = reduce_max, v = c(1, 9), k = -3, want = 0),
    list(f = reduce_max, v = c(1, 9), k = 5, want = 9),
    list(f = reduce_min, v = c(Inf, NaN), k = 2, want = xmax),
    list(f = reduce_min, v = c(3, 1, 0.5), k = 2, want = 1),
    list(f = reduce_min, v = 5, k = 0, want = xmax),
    list(f = reduce_min, v = c(4, 2), k = 9, want = 2)
  )
  for (case in cases) {
    expect_identical(case$f(case$v, case$k), case$want,
                     label = paste(deparse(case$v), case$k))
  }
  # -0 never replaces a +0 start, and +0 never replaces a -0 element.
  expect_identical(1 / reduce_max(c(-0, -0), 2), Inf)
  expect_identical(1 / reduce_min(c(-0, 0), 2), -Inf)
  expect_identical(1 / reduce_min(c(0, -0), 2), Inf)
})
