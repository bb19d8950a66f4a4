# Fuzzing of the three .Call entry points with random argument combinations.
#
# Cases are generated in the parent from a seed and run by child R processes
# (fuzz-child.R), which log each case before running it: a crash or a hang
# then names the case that caused it, and the parent carries on with a new
# child from the next case. tools/fuzz.R is the command line; the tests run
# a small corpus. Sourced on its own by both, so it uses base R only.

# The method table of the installed package: list(name, tree).
fuzz_methods <- function() {
  .Call("CDF_Quorvanta_methods", PACKAGE = "CDF.Quorvanta")
}

# An argument value: `value` as is, or `expr` evaluated in the child (large
# and ALTREP vectors are built there, not serialised). `bytes` is what the
# value costs the call beyond its own size: the double copy that a
# conversion makes of a non-double or ALTREP vector. `odd` marks data that
# a valid release should not get (not numbers, or too large).
fuzz_value <- function(label, value = NULL, expr = NULL, bytes = 0,
                       odd = FALSE) {
  item <- list(label = label, bytes = bytes, odd = odd)
  if (is.null(expr)) item["value"] <- list(value) else item$expr <- expr
  item
}

fuzz_materialize <- function(item) {
  if (is.null(item$expr)) item$value else eval(item$expr, globalenv())
}

# Values of every R type and of the numeric limits, offered for any argument.
fuzz_any_values <- function() {
  v <- fuzz_value
  list(
    v("NULL", NULL), v("logical(0)", logical(0)), v("NA", NA),
    v("TRUE", TRUE), v("FALSE", FALSE), v("NA_integer_", NA_integer_),
    v("0L", 0L), v("1L", 1L), v("-1L", -1L),
    v("integer.max", .Machine$integer.max),
    v("-integer.max", -.Machine$integer.max), v("integer(0)", integer(0)),
    v("1:2", 1:2), v("NA_real_", NA_real_), v("NaN", NaN), v("Inf", Inf),
    v("-Inf", -Inf), v("-0", -0), v("0", 0), v("0.5", 0.5), v("1", 1),
    v("2", 2), v("-1", -1), v("1e-300", 1e-300), v("5e-324", 5e-324),
    v("1e300", 1e300), v("double.xmax", .Machine$double.xmax),
    v("2^31", 2^31), v("2^31 - 1", 2^31 - 1), v("-2^31", -2^31),
    v("2^31 - 0.5", 2^31 - 0.5), v("2^53", 2^53), v("numeric(0)", numeric(0)),
    v("c(1, 2)", c(1, 2)), v("NA_character_", NA_character_), v("\"\"", ""),
    v("\"H\"", "H"), v("\"S2\"", "S2"), v("\"SUB\"", "SUB"), v("\"x\"", "x"),
    v("\"1\"", "1"), v("character(0)", character(0)),
    v("c(\"H\", \"S2\")", c("H", "S2")), v("list()", list()),
    v("list(1)", list(1)), v("list(\"H\")", list("H")),
    v("factor(\"H\")", factor("H")), v("factor(10)", factor(10)),
    v("1+0i", complex(real = 1, imaginary = 0)),
    v("NaN+0i", complex(real = NaN, imaginary = 0)),
    v("2+NaNi", complex(real = 2, imaginary = NaN)),
    v("complex NA", NA_complex_), v("1e10+1i", complex(real = 1e10, imaginary = 1)),
    v("raw 0", as.raw(0)), v("raw 255", as.raw(255)), v("raw(0)", raw(0)),
    v("sum", sum), v("function(x) x", function(x) x),
    v("globalenv()", expr = quote(globalenv())),
    v("new.env()", expr = quote(new.env())),
    v("symbol", quote(x)), v("call", quote(f(x))),
    v("expression", expression(1)), v("pairlist", as.pairlist(list(1))),
    v("matrix(1)", matrix(1)), v("array 1x1x1", array(2, c(1, 1, 1))),
    v("classed 1", structure(1, class = "foo")),
    v("S4 object", expr = quote(methods::getClass("numeric"))),
    v("external pointer",
      expr = quote(getNativeSymbolInfo("CDF_Quorvanta_Smooth",
                                       "CDF.Quorvanta")$address)),
    v("deferred as.character(2.5)", expr = quote(as.character(2.5))),
    v("compact as.numeric(1:1)", expr = quote(as.numeric(1:1))),
    v("wrapper sort(3)", expr = quote(sort(c(3)))),
    v("runif(1e5)", expr = quote(runif(1e5)))
  )
}

# Values aimed at one argument: its edges and what it typically takes.
fuzz_role_values <- function(role) {
  v <- fuzz_value
  nums <- function(xs) lapply(xs, function(x) v(format(x, digits = 17), x))
  switch(role,
    epsilon = c(nums(c(0, -0, -1, 1e-50, 1e-45, 1e-38, 1e-30, 0.001, 0.1,
                       0.5, 1, 2.5, 10, 1e6, 1e38, 3.4e38,
                       3.4028235677973366e38, 1e39, Inf, -Inf, NaN)),
                list(v("NA", NA), v("1L", 1L), v("TRUE", TRUE),
                     v("1+0i", 1 + 0i), v("raw 1", as.raw(1)))),
    bin_count = c(nums(c(0, 1, 2, 3, 7, 10, 13, 16, 27, 64, 100, 125, 1000,
                         1024, 4096, 10000, -1, -2^31 + 1, 2^31 - 1, 2^31,
                         2^30, 2^30 - 1, 2^29, 2^28, 1e8, 1e9, 0.5, 1.9,
                         12.9, NaN, Inf)),
                  list(v("NA", NA), v("10L", 10L), v("TRUE", TRUE),
                       v("raw 10", as.raw(10)), v("10+0i", 10 + 0i),
                       v("10+NaNi", complex(real = 10, imaginary = NaN)))),
    branching = c(nums(c(-1, 0, 1, 2, 3, 4, 5, 10, 16, 1000, 46340, 65536,
                         1e5, 2^27, 1e9, 2^31 - 1, 2^31, -2^31 + 1, 1.5,
                         NaN)),
                  list(v("NA", NA), v("2L", 2L), v("raw 2", as.raw(2)))),
    method = list(v("\"H\"", "H"), v("\"S2\"", "S2"), v("\"SUB\"", "SUB"),
                  v("\"H\"", "H"), v("\"S2\"", "S2"), v("\"SUB\"", "SUB"),
                  v("\"h\"", "h"), v("\"sub\"", "sub"), v("\"s2\"", "s2"),
                  v("\"S2 \"", "S2 "), v("\"\"", ""), v("\"HH\"", "HH"),
                  v("NA_character_", NA_character_), v("\"\\u00e9\"", "\u00e9"),
                  v("strrep(\"H\", 1e4)", strrep("H", 1e4)),
                  v("c(\"H\", \"H\")", c("H", "H")),
                  v("character(0)", character(0)), v("1", 1), v("NULL", NULL),
                  v("factor(\"H\")", factor("H")), v("list(\"H\")", list("H")),
                  v("deferred as.character(1)", expr = quote(as.character(1)))),
    bound = c(nums(c(0, 9, -1, 1, 5, 100, 1000, -1000, 10000, -2^31 + 1,
                     2^31 - 1, 2^31, -2^31, 1e9, -1e9, 2e9, -2e9, 0.5, -0.5,
                     2.9, -0.9, NaN, Inf)),
              list(v("NA", NA), v("9L", 9L), v("raw 9", as.raw(9)))),
    bin_width = c(nums(c(1, 0.5, 2, 2.5, 0.1, 1e-3, 1e-300, 5e-324, 1e300,
                         .Machine$double.xmax, Inf, 0, -0, -1, NaN, -Inf,
                         1e9, 2^31)),
                  list(v("NA", NA), v("1L", 1L), v("TRUE", TRUE),
                       v("1+0i", 1 + 0i))),
    data = fuzz_data_values(),
    x = fuzz_smooth_values()
  )
}

fuzz_special_doubles <- c(NaN, NA, Inf, -Inf, -0, 0, 1e308, -1e308, 2^31,
                          -2^31, 2^31 - 0.5, -2^31 - 1, .Machine$double.xmin,
                          5e-324, .Machine$double.xmax, 2.9, -0.9)

fuzz_data_values <- function() {
  v <- fuzz_value
  list(
    v("numeric(0)", numeric(0)), v("c(1, 5, 5, 9)", c(1, 5, 5, 9)),
    v("0:20", as.double(0:20)), v("special doubles", fuzz_special_doubles),
    v("NA", NA), v("NaN", NaN), v("-0", -0), v("integer with NA", c(3L, NA, -7L)),
    v("logical with NA", c(TRUE, NA, FALSE)),
    v("complex with NaN parts",
      complex(real = c(1, NaN, 3, 1e300), imaginary = c(0, 1, NaN, 0))),
    v("raw", as.raw(c(0, 1, 9, 255))), v("factor", factor(c("a", "b", "a"))),
    v("named", c(a = 1, b = 2)), v("matrix", matrix(as.double(1:20), 4)),
    v("classed", structure(1:5, class = "foo")),
    v("rep(0, 1e5)", expr = quote(rep(0, 1e5)), bytes = 0),
    v("runif(1e5, -1e4, 1e4)", expr = quote(runif(1e5, -1e4, 1e4))),
    v("rnorm(1e6) * 100", expr = quote(rnorm(1e6) * 100)),
    v("sample(-5:20, 1e5)", expr = quote(sample(-5:20, 1e5, TRUE)),
      bytes = 8e5),
    v("runif(1e4) * 1e10 and specials",
      expr = bquote(c(runif(1e4) * 1e10, .(fuzz_special_doubles)))),
    v("compact 1:1e7", expr = quote(1:1e7), bytes = 8e7),
    v("compact as.numeric(1:1e6)", expr = quote(as.numeric(1:1e6)),
      bytes = 8e6),
    v("wrapper sort(runif(1e4) * 100)", expr = quote(sort(runif(1e4) * 100)),
      bytes = 8e4),
    v("deferred strings", expr = quote(as.character(1:3)), odd = TRUE),
    v("compact 1:3e9 (24 GB as doubles)", expr = quote(1:3e9), bytes = 2.4e10,
      odd = TRUE),
    v("NULL", NULL, odd = TRUE), v("\"1\"", "1", odd = TRUE),
    v("list(1, 2)", list(1, 2), odd = TRUE), v("sum", sum, odd = TRUE),
    v("globalenv()", expr = quote(globalenv()), odd = TRUE)
  )
}

fuzz_smooth_values <- function() {
  v <- fuzz_value
  list(
    v("numeric(0)", numeric(0)), v("1", 1), v("NA", NA), v("NaN", NaN),
    v("Inf", Inf), v("-Inf", -Inf), v("-0", -0),
    v("c(1, 5, 2, 3)", c(1, 5, 2, 3)), v("special doubles", fuzz_special_doubles),
    v("c(-1e308, 1e308, 1e308)", c(-1e308, 1e308, 1e308)),
    v("rep(double.xmax, 10)", rep(.Machine$double.xmax, 10)),
    v("c(1, Inf, 2, -Inf)", c(1, Inf, 2, -Inf)),
    v("c(1, 2, Inf, 3)", c(1, 2, Inf, 3)),
    v("c(3, NaN, 1)", c(3, NaN, 1)),
    v("integer with NA", c(3L, NA, 1L)), v("logical", c(TRUE, FALSE, NA)),
    v("complex", complex(real = c(2, 1, NaN), imaginary = c(0, 1, 0))),
    v("raw", as.raw(c(9, 3, 200))), v("factor", factor(c("b", "a"))),
    v("matrix", matrix(c(4, 3, 2, 1), 2)),
    v("rnorm(1e6)", expr = quote(rnorm(1e6))),
    v("cumsum noise 1e5", expr = quote(cumsum(rnorm(1e5)) + rnorm(1e5, 0, 50))),
    v("1e300 * rnorm(1e4)", expr = quote(1e300 * rnorm(1e4))),
    v("rev(1:1e5) doubles", expr = quote(as.double(1e5:1))),
    v("compact 1:1e6", expr = quote(1:1e6), bytes = 8e6),
    v("compact as.numeric(1:1e5)", expr = quote(as.numeric(1:1e5)),
      bytes = 8e5),
    v("wrapper sort(runif(1e4))", expr = quote(sort(runif(1e4))),
      bytes = 8e4),
    v("compact seq_len(2^31 - 1)", expr = quote(seq_len(2^31 - 1)),
      bytes = 8 * (2^31 - 1)),
    v("compact seq_len(2^31)", expr = quote(seq_len(2^31)),
      bytes = 8 * 2^31),
    v("NULL", NULL), v("\"1\"", "1"), v("list(1)", list(1)), v("sum", sum),
    v("globalenv()", expr = quote(globalenv())), v("symbol", quote(x))
  )
}

fuzz_roles <- c(epsilon = "epsilon", bin_count = "bin_count",
                branching = "branching", method = "method", lower = "bound",
                upper = "bound", bin_width = "bin_width", data = "data")

fuzz_pick <- function(pool) pool[[sample.int(length(pool), 1)]]

# A release that passes every check: the grid fits the bins.
fuzz_valid_release <- function(bin_counts = c(1, 2, 3, 5, 10, 16, 27, 61, 100,
                                              125, 1000, 2000)) {
  v <- fuzz_value
  bin_count <- sample(bin_counts, 1)
  bin_width <- sample(c(1, 0.5, 2.5, 3, 1e-3, 1e6), 1)
  lower <- sample(c(0, -5, 40, -2^31 + 1, 2^31 - 1e6, -1e9), 1)
  span <- min(floor((bin_count - 1) * bin_width), 2^31 - 1 - lower)
  upper <- lower + span
  epsilon <- sample(c(0.1, 1, 2.5, 1e-3, 50), 1)
  branching <- sample(c(2, 3, 4, 5, 16, 1000), 1)
  method <- sample(fuzz_methods()$name, 1)
  list(epsilon = v(format(epsilon), epsilon),
       bin_count = v(format(bin_count), bin_count),
       branching = v(format(branching), branching),
       method = v(paste0("\"", method, "\""), method),
       lower = v(format(lower, digits = 17), lower),
       upper = v(format(upper, digits = 17), upper),
       bin_width = v(format(bin_width), bin_width),
       data = fuzz_pick(Filter(function(item) !item$odd, fuzz_data_values())))
}

# Counts for the Release entry, for a bin_count that converts to the int `bins`
# (NA for none): every R type, the lengths around bins, and histograms that
# are valid or break one rule. `length` is the length the counts will have.
# Beyond `cap` bins plain vectors would cost the child too much, so only
# compact sequences take those lengths.
fuzz_counts_values <- function(bins, cap = 2^23) {
  n <- if (is.na(bins) || bins < 0) 10 else bins
  counts <- function(label, expr, len, bytes = 0) {
    item <- fuzz_value(label, expr = expr, bytes = bytes)
    item$length <- len
    item
  }
  lens <- unique(c(0, 1, max(n - 1, 0), n, n + 1, n + 1e6))
  items <- list()
  add <- function(...) items[[length(items) + 1]] <<- counts(...)
  for (len in lens) {
    if (len <= cap + 1e6) {
      add(sprintf("rep(1, %.0f)", len), bquote(rep(1, .(len))), len)
      add(sprintf("integer sample(0:9, %.0f)", len),
          bquote(sample(0:9, .(len), TRUE)), len, 8 * len)
    }
    if (len >= 1 && len <= 2^31 - 1) {
      add(sprintf("compact 0:%.0f", len - 1), bquote(0:.(len - 1)), len, 8 * len)
    }
  }
  if (n <= cap) {
    # Every type at the right length, with the values of a valid histogram.
    typed <- list(
      "logical" = quote(rep(c(TRUE, FALSE), length.out = N)),
      "logical with NA" = quote(replace(rep(TRUE, N), sample.int(N, 1), NA)),
      "complex" = quote(complex(real = rep(2, N), imaginary = 0)),
      "complex with imaginary parts" = quote(complex(real = rep(2, N), imaginary = 1)),
      "complex with NaN" = quote(replace(rep(2 + 0i, N), sample.int(N, 1),
                                         complex(real = NaN, imaginary = 0))),
      "raw" = quote(as.raw(sample(0:255, N, TRUE))),
      "integer.max each" = quote(rep(.Machine$integer.max, N)),
      "integer with NA" = quote(replace(rep(3L, N), sample.int(N, 1), NA)),
      "compact as.numeric(1:N)" = quote(as.numeric(seq_len(N))),
      "wrapper sort" = quote(sort(as.double(sample(0:4, N, TRUE)))),
      "matrix" = quote(matrix(1, N, 1)),
      "named" = quote(stats::setNames(rep(1, N), seq_len(N))),
      "classed" = quote(structure(rep(1, N), class = "foo")),
      "zeros" = quote(rep(0, N)),
      "-0 somewhere" = quote(replace(rep(1, N), sample.int(N, 1), -0)),
      "all -0" = quote(rep(-0, N)),
      "total 2^53 - 1 in one bin" = quote(replace(rep(0, N), sample.int(N, 1), 2^53 - 1)),
      "total just below 2^53" = quote(rep(floor((2^53 - 1) / N), N)),
      "2^53 - 1 then 1" = quote(c(2^53 - 1, rep(1, N - 1))),
      "2^53 - 1 then 2, rounding to 2^53" = quote(c(2^53 - 1, rep(2, N - 1))),
      "2^52 each" = quote(rep(2^52, N)),
      "2^53 somewhere" = quote(replace(rep(0, N), sample.int(N, 1), 2^53)),
      "1e300 somewhere" = quote(replace(rep(1, N), sample.int(N, 1), 1e300)),
      "double.xmax each" = quote(rep(.Machine$double.xmax, N)),
      "negative" = quote(replace(rep(1, N), sample.int(N, 1), -1)),
      "-5e-324" = quote(replace(rep(1, N), sample.int(N, 1), -5e-324)),
      "fractional" = quote(replace(rep(1, N), sample.int(N, 1), 0.5)),
      "5e-324" = quote(replace(rep(1, N), sample.int(N, 1), 5e-324)),
      "2^52 + 0.5" = quote(replace(rep(1, N), sample.int(N, 1), 2^52 + 0.5)),
      "NA" = quote(replace(rep(1, N), sample.int(N, 1), NA)),
      "NaN" = quote(replace(rep(1, N), sample.int(N, 1), NaN)),
      "Inf" = quote(replace(rep(1, N), sample.int(N, 1), Inf)),
      "-Inf" = quote(replace(rep(1, N), sample.int(N, 1), -Inf)),
      "NaN last" = quote(c(rep(1, N - 1), NaN)),
      "strings" = quote(as.character(rep(1, N))),
      "list" = quote(as.list(rep(1, N))),
      "factor" = quote(factor(rep(1, N))))
    bytes <- c("logical" = 8, "logical with NA" = 8, "complex" = 8,
               "complex with imaginary parts" = 8, "complex with NaN" = 8,
               "raw" = 8, "integer.max each" = 8, "integer with NA" = 8,
               "compact as.numeric(1:N)" = 8, "wrapper sort" = 8)
    m <- max(n, 1)
    for (label in names(typed)) {
      extra <- if (label %in% names(bytes)) 8 * m else 0
      add(paste0(sub("1:N", paste0("1:", m), label, fixed = TRUE), " [", m, "]"),
          do.call(substitute, list(typed[[label]], list(N = m))), m, extra)
    }
  }
  c(items, list(counts("NULL", quote(NULL), 0), counts("NA", quote(NA), 1),
                counts("\"1\"", quote("1"), 1), counts("sum", quote(sum), 1),
                counts("globalenv()", quote(globalenv()), 0)))
}

# A valid histogram for `bins` bins.
fuzz_valid_counts <- function(bins) {
  pool <- fuzz_counts_values(bins)
  good <- c("^rep\\(1, ", "^integer sample", "^compact 0:", "^logical \\[",
            "^complex \\[", "^raw", "^integer.max", "^compact as.numeric",
            "^wrapper", "^matrix", "^named", "^zeros", "-0", "^total")
  keep <- Filter(function(item) {
    item$length == bins && any(vapply(good, grepl, NA, item$label))
  }, pool)
  fuzz_pick(keep)
}

# The histogram the release makes of `x` on its grid: values without an int
# count in the first bin, the others are truncated and clamped.
fuzz_histogram <- function(x, bin_count, lower, upper, bin_width) {
  t <- trunc(x)
  t[is.na(t) | abs(x) >= 2^31] <- lower
  offset <- pmin(pmax(t, lower), upper) - lower
  tabulate(trunc(offset / bin_width) + 1, bin_count)
}

# A small valid grid with data on and off it, released once from the data
# and once from its histogram.
fuzz_histogram_case <- function() {
  v <- fuzz_value
  bin_count <- sample(c(1:20, 27, 64), 1)
  bin_width <- sample(c(1, 0.5, 2.5, 3, 0.1, 7), 1)
  lower <- sample(-50:50, 1)
  upper <- lower + floor((bin_count - 1) * bin_width) - sample(0:1, 1)
  upper <- max(lower, upper)
  epsilon <- sample(c(0.1, 1, 2.5, 1e-3, 50), 1)
  branching <- sample(c(2, 3, 4, 5, 16), 1)
  method <- sample(fuzz_methods()$name, 1)
  size <- sample(c(0, 1, 5, 50, 1000), 1)
  span <- upper - lower + 10
  data <- v(sprintf("%d values in [%d, %d] and specials", size, lower - 5,
                    upper + 5),
            expr = bquote(c(runif(.(size), .(lower - 5), .(upper + 5)),
                            sample(fuzz_special_doubles, .(min(size, 5))))))
  counts <- v("histogram of the data", expr = NULL)
  counts$length <- bin_count
  list(args = list(epsilon = v(format(epsilon), epsilon),
                   bin_count = v(format(bin_count), bin_count),
                   branching = v(format(branching), branching),
                   method = v(paste0("\"", method, "\""), method),
                   lower = v(format(lower), lower),
                   upper = v(format(upper), upper),
                   bin_width = v(format(bin_width), bin_width),
                   counts = counts),
       source = data)
}

# `count` cases, the same ones for the same seed. Each case carries its own
# seeds for building its values and for the call.
fuzz_cases <- function(count, seed = 1) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, globalenv()))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  any_values <- fuzz_any_values()
  role_names <- c(unique(fuzz_roles), "x")
  roles <- lapply(role_names, fuzz_role_values)
  names(roles) <- role_names
  pick_for <- function(name) {
    if (runif(1) < 0.25) fuzz_pick(any_values) else fuzz_pick(roles[[fuzz_roles[[name]]]])
  }
  rng_kinds <- c(rep("Mersenne-Twister", 8), "Wichmann-Hill",
                 "Marsaglia-Multicarry", "Super-Duper", "Knuth-TAOCP-2002",
                 "L'Ecuyer-CMRG")
  lapply(seq_len(count), function(id) {
    style <- sample(c("smooth", "mutate", "grid", "valid", "counts-grid",
                      "counts-mutate", "counts-valid", "counts-histogram"), 1,
                    prob = c(0.12, 0.34, 0.19, 0.1, 0.06, 0.07, 0.06, 0.06))
    source <- NULL
    if (style == "counts-histogram") {
      made <- fuzz_histogram_case()
      args <- made$args
      source <- made$source
      entry <- "Release"
    } else if (startsWith(style, "counts-")) {
      args <- if (style == "counts-grid") lapply(names(fuzz_roles), pick_for) else
        fuzz_valid_release(c(1, 2, 3, 10, 27, 100, 1000, 2000, 1e5, 2^20, 2^22))
      # "S2" takes minutes beyond a few thousand bins; the tree methods take
      # the large grids.
      if (style != "counts-grid" && identical(args$method$value, "S2") &&
          args$bin_count$value > 2000) {
        args <- fuzz_valid_release()
      }
      names(args) <- names(fuzz_roles)
      names(args)[8] <- "counts"
      if (style == "counts-mutate") {
        for (name in sample(names(fuzz_roles)[-8], sample(0:2, 1))) {
          args[[name]] <- pick_for(name)
        }
      }
      bins <- if (is.null(args$bin_count$expr)) fuzz_as_int(args$bin_count$value) else NA
      args$counts <- if (style == "counts-valid") fuzz_valid_counts(bins) else
        fuzz_pick(fuzz_counts_values(bins))
      # Every other one with the secure noise, which must never touch R's
      # generator, value or error. Chosen by id, not drawn: the rest of the
      # corpus stays as it was.
      if (id %% 2 == 0) args$noise <- fuzz_value('"secure"', "secure")
      # Every third under add/remove neighbours, with an estimator, which
      # such a release needs: a noisy root and its estimators.
      if (id %% 3 == 0) {
        args$neighbours <- fuzz_value('"add_remove"', "add_remove")
        args$estimator <- if (id %% 2 == 0) {
          fuzz_value('"consistent"', "consistent")
        } else {
          fuzz_value('"direct"', "direct")
        }
      }
      entry <- "Release"
    } else if (style == "smooth") {
      args <- list(x = if (runif(1) < 0.85) fuzz_pick(roles$x) else fuzz_pick(any_values))
      entry <- "Smooth"
    } else {
      args <- if (style == "grid") lapply(names(fuzz_roles), pick_for) else
        fuzz_valid_release()
      names(args) <- names(fuzz_roles)
      if (style == "mutate") {
        for (name in sample(names(fuzz_roles), sample(1:3, 1))) {
          args[[name]] <- pick_for(name)
        }
      }
      entry <- "TreeCDF"
    }
    list(id = id, entry = entry, style = style, args = args, source = source,
         rng_kind = sample(rng_kinds, 1), value_seed = sample.int(1e6, 1),
         call_seed = sample.int(1e6, 1))
  })
}

fuzz_describe <- function(case) {
  parts <- vapply(case$args, `[[`, "", "label")
  sprintf("case %d: %s(%s) [RNG %s, seed %d]", case$id, case$entry,
          paste(names(parts), "=", parts, collapse = ", "), case$rng_kind,
          case$call_seed)
}

# The int a scalar converts to, as the package converts it (NA for none).
fuzz_as_int <- function(x) {
  if (length(x) != 1) return(NA_integer_)
  from_real <- function(r) {
    if (is.na(r) || r >= 2^31 || r <= -2^31) NA_integer_ else as.integer(trunc(r))
  }
  switch(typeof(x),
    integer = , logical = as.integer(unclass(x)),
    double = from_real(unclass(x)),
    complex = if (is.nan(Im(x)) || is.na(Im(x))) NA_integer_ else from_real(Re(x)),
    raw = as.integer(x),
    NA_integer_)
}

fuzz_physical_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character(0),
                   warning = function(w) character(0))
  total <- grep("^MemTotal:", info, value = TRUE)
  if (length(total) != 1) return(Inf)
  as.numeric(gsub("[^0-9]", "", total)) * 1024
}

# Bytes a case may allocate, by the package's own estimate (storage.cpp)
# plus the copies its values make; used only to leave out cases that would
# need more than a run without a memory limit can give (under valgrind or
# the sanitizers). 0 when the checks reject the case first, as they do when
# the estimate exceeds this machine's memory.
fuzz_case_bytes <- function(case, memory = fuzz_physical_memory()) {
  items <- case$args
  own <- sum(vapply(items, `[[`, 0, "bytes"))
  rejected <- function(need) need > 1.01 * memory
  if (case$entry == "Smooth") {
    n <- if (is.null(items$x$expr)) length(items$x$value) else items$x$bytes / 8
    if (n > 2^31 - 1) return(0)
    need <- .Call("CDF_Quorvanta_smooth_bytes", as.double(n),
                  PACKAGE = "CDF.Quorvanta")
    if (rejected(need)) return(0)
    return(need + own)
  }
  value_of <- function(name) {
    if (is.null(items[[name]]$expr)) items[[name]]$value else NULL
  }
  n <- fuzz_as_int(value_of("bin_count"))
  b <- fuzz_as_int(value_of("branching"))
  method <- value_of("method")
  if (is.na(n) || n < 0 || n > 2^30 - 1) return(own)
  methods <- fuzz_methods()
  known <- is.character(method) && length(method) == 1 &&
    method %in% methods$name
  counts <- case$entry == "Release"
  # Counts of another length are rejected before the release allocates.
  if (counts && !identical(as.numeric(items$counts$length), as.numeric(n))) {
    return(own)
  }
  if (known && methods$tree[match(method, methods$name)]) {
    if (is.na(b) || b < 2 || n < 1) return(own)
    if (b^ceiling(log(n) / log(b)) > 2^31 - 1) return(own)
  }
  need <- .Call("CDF_Quorvanta_release_bytes", if (known) method else "",
                n, if (is.na(b)) 2L else b, PACKAGE = "CDF.Quorvanta")
  if (rejected(need)) return(own)
  # The counts path also copies the histogram, which the check leaves out.
  if (counts) need <- need + 8 * n
  need + own
}

# Runs one case here and judges it. Returns a list with `verdict` ("ok" or
# "bad"), `kind` ("value" or the error's first class) and `detail`.
fuzz_run_case <- function(case, reference = fuzz_sync_reference()) {
  # Entries that test the harness itself: a child that dies, one that hangs.
  if (case$entry == "Signal") tools::pskill(Sys.getpid(), tools::SIGKILL)
  if (case$entry == "Sleep") {
    Sys.sleep(case$seconds)
    return(list(verdict = "ok", kind = "sleep", detail = ""))
  }
  set.seed(case$value_seed, kind = "Mersenne-Twister")
  args <- lapply(case$args, fuzz_materialize)
  if (!is.null(case$source)) {
    data <- fuzz_materialize(case$source)
    args$counts <- fuzz_histogram(data, args$bin_count, args$lower, args$upper,
                                  args$bin_width)
    if (runif(1) < 0.5) args$counts <- as.double(args$counts)
  }
  # What a value must look like, worked out before the call.
  want_length <- if (case$entry == "Smooth") {
    as.numeric(length(args$x))
  } else {
    2 * as.numeric(fuzz_as_int(args$bin_count))
  }
  method <- if (case$entry != "Smooth") args$method
  suppressWarnings(RNGkind(case$rng_kind))
  set.seed(case$call_seed)
  before <- get(".Random.seed", globalenv())
  symbol <- paste0("CDF_Quorvanta_", case$entry)
  # Release takes the histogram and the other arguments as a named list.
  call_args <- if (case$entry == "Release") {
    list(args$counts, args[names(args) != "counts"])
  } else {
    unname(args)
  }
  warnings <- character(0)
  result <- withCallingHandlers(
    tryCatch(do.call(.Call, c(list(symbol), call_args,
                              list(PACKAGE = "CDF.Quorvanta")), quote = TRUE),
             error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  after <- get(".Random.seed", globalenv())
  problems <- character(0)
  if (case$entry == "Release" && !inherits(result, "error")) {
    parts <- c("estimate", "variance", "n", "epsilon_spent")
    # With an estimator also what was released.
    if (!is.null(args$estimator)) {
      parts <- c(parts, "structure", "reference_variance")
      result$structure <- NULL
    }
    if (!is.list(result) || !identical(names(result), parts[parts != "structure"]) ||
        !all(vapply(result, function(v) is.double(v) && is.null(attributes(v)), NA))) {
      problems <- c(problems, "Release did not return list(estimate, variance, n, epsilon_spent)")
      result <- NA
    } else {
      result <- c(result$estimate, result$variance)
    }
  }
  if (length(warnings) > 0) {
    problems <- c(problems, paste("warning:", warnings[1]))
  }
  if (identical(args$noise, "secure") && !identical(after, before)) {
    problems <- c(problems, "a secure release touched R's generator")
  }
  if (inherits(result, "error")) {
    kind <- class(result)[1]
    message <- conditionMessage(result)
    detail <- message
    allocation <- kind == "std::bad_alloc" ||
      grepl("^cannot allocate", message)
    known <- c("Rcpp::not_compatible", "std::invalid_argument",
               "std::length_error", "std::bad_alloc")
    if (!is.character(message) || length(message) != 1 || !nzchar(message)) {
      problems <- c(problems, "error without a message")
    }
    if (!(kind %in% known) && !allocation) {
      problems <- c(problems, paste("unexpected error class", kind))
    }
    if (!identical(after, before)) {
      # Only a failed allocation can come after draws; the state must then
      # be the one those draws leave.
      draws <- if (allocation) fuzz_draws_between(before, after) else NA
      if (is.na(draws)) {
        problems <- c(problems, "R's generator state is not the one of any number of draws")
      } else {
        detail <- sprintf("%s [after %d draws]", detail, draws)
      }
    }
  } else {
    kind <- "value"
    detail <- sprintf("double[%d]", length(result))
    if (!is.double(result) || !is.null(attributes(result))) {
      problems <- c(problems, paste("result is not a plain double vector but",
                                    typeof(result)))
    } else if (!identical(as.numeric(length(result)), want_length)) {
      problems <- c(problems, sprintf("result of length %.0f, not %.0f",
                                      as.numeric(length(result)), want_length))
    } else if (case$entry != "Smooth" && length(result) > 0) {
      bins <- length(result) / 2
      if (method %in% fuzz_methods()$name) {
        if (!identical(result[c(bins, 2 * bins)], c(1, 0))) {
          problems <- c(problems, "last estimate and variance are not 1 and 0")
        }
      } else if (any(result != 0) || !identical(after, before)) {
        problems <- c(problems, "an unknown method drew or returned non-zeros")
      }
    }
  }
  if (!is.null(case$source)) {
    # The histogram of the data must give the release of the data itself,
    # value and draws alike.
    if (kind != "value") {
      problems <- c(problems, "the histogram of valid data is rejected")
    } else if (length(problems) == 0) {
      suppressWarnings(RNGkind(case$rng_kind))
      set.seed(case$call_seed)
      from_data <- .Call("CDF_Quorvanta_TreeCDF", args$epsilon, args$bin_count,
                         args$branching, args$method, args$lower, args$upper,
                         args$bin_width, data, PACKAGE = "CDF.Quorvanta")
      if (!identical(result, from_data) ||
          !identical(get(".Random.seed", globalenv()), after)) {
        problems <- c(problems, "the release from the histogram is not the one from the data")
      }
      detail <- paste(detail, "= release from the data")
    }
  }
  rm(result, args)
  sync <- fuzz_sync_check(reference)
  if (!is.null(sync)) problems <- c(problems, sync)
  list(verdict = if (length(problems) == 0) "ok" else "bad", kind = kind,
       detail = if (length(problems) == 0) detail else
         paste(c(problems, detail), collapse = "; "))
}

# Number of draws that take the generator state `from` to `to`, or NA when
# none up to `limit` does. Mersenne-Twister walks whole blocks of 624 draws,
# then the offset inside the block; other generators go one draw at a time,
# up to 1e5.
fuzz_draws_between <- function(from, to, limit = 2e8) {
  if (to[1] != from[1]) return(NA_real_)
  start <- from
  on.exit(assign(".Random.seed", start, globalenv()))
  assign(".Random.seed", from, globalenv())
  if (from[1] %% 100 != 3) {
    for (k in 0:min(limit, 1e5)) {
      if (identical(get(".Random.seed", globalenv()), to)) return(as.numeric(k))
      runif(1)
    }
    return(NA_real_)
  }
  draws <- 0
  while (draws <= limit) {
    now <- get(".Random.seed", globalenv())
    if (identical(now[-(1:2)], to[-(1:2)])) {
      k <- draws + (to[2] - now[2])
      if (k >= 0) {
        assign(".Random.seed", from, globalenv())
        fuzz_skip_draws(k)
        if (identical(get(".Random.seed", globalenv()), to)) return(as.numeric(k))
      }
    }
    fuzz_skip_draws(624)
    draws <- draws + 624
  }
  NA_real_
}

fuzz_skip_draws <- function(k) {
  while (k > 0) {
    step <- min(k, 1e6)
    runif(step)
    k <- k - step
  }
}

# A failed call that left Rcpp's random-number scope open would stop later
# calls from loading and storing R's generator state: a release from a set
# state must give the same values and state every time.
fuzz_sync_reference <- function() {
  kind <- RNGkind()
  on.exit(suppressWarnings(RNGkind(kind[1], kind[2], kind[3])))
  RNGkind("Mersenne-Twister")
  set.seed(99)
  runif(3)
  state <- get(".Random.seed", globalenv())
  value <- .Call("CDF_Quorvanta_TreeCDF", 1, 8, 2, "H", 0, 7, 1, c(0, 3, 3, 7),
                 PACKAGE = "CDF.Quorvanta")
  list(state = state, value = value, after = get(".Random.seed", globalenv()))
}

fuzz_sync_check <- function(reference) {
  kind <- RNGkind()
  on.exit(suppressWarnings(RNGkind(kind[1], kind[2], kind[3])))
  RNGkind("Mersenne-Twister")
  assign(".Random.seed", reference$state, globalenv())
  value <- .Call("CDF_Quorvanta_TreeCDF", 1, 8, 2, "H", 0, 7, 1, c(0, 3, 3, 7),
                 PACKAGE = "CDF.Quorvanta")
  if (!identical(value, reference$value) ||
      !identical(get(".Random.seed", globalenv()), reference$after)) {
    return("R's generator is out of sync after the call")
  }
  NULL
}

fuzz_clean <- function(text) gsub("[\t\r\n]+", " ", text)

# Runs cases in this process, appending "start" before and "done" after
# each to `log` (each line written and closed at once, so it survives a
# crash). Cases run in order from the first; returns nothing.
fuzz_run_logged <- function(cases, log) {
  reference <- fuzz_sync_reference()
  for (case in cases) {
    cat("start\t", case$id, "\n", sep = "", file = log, append = TRUE)
    started <- proc.time()[["elapsed"]]
    outcome <- fuzz_run_case(case, reference)
    seconds <- proc.time()[["elapsed"]] - started
    cat("done\t", case$id, "\t", outcome$verdict, "\t", outcome$kind, "\t",
        fuzz_clean(outcome$detail), "\t", format(seconds, digits = 3), "\n",
        sep = "", file = log, append = TRUE)
  }
  invisible()
}

fuzz_read_log <- function(log) {
  lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
  fields <- strsplit(lines, "\t", fixed = TRUE)
  done <- Filter(function(f) f[1] == "done" && length(f) >= 4, fields)
  starts <- vapply(Filter(function(f) f[1] == "start", fields),
                   function(f) as.integer(f[2]), 0L)
  list(
    done = data.frame(
      id = vapply(done, function(f) as.integer(f[2]), 0L),
      verdict = vapply(done, `[`, "", 3), kind = vapply(done, `[`, "", 4),
      detail = vapply(done, function(f) if (length(f) >= 5) f[5] else "", ""),
      seconds = vapply(done, function(f) if (length(f) >= 6) as.numeric(f[6]) else NA, 0),
      stringsAsFactors = FALSE),
    last_start = if (length(starts) > 0) starts[length(starts)] else NA_integer_)
}

fuzz_child_script <- function(helper) {
  file.path(dirname(helper), "fuzz-child.R")
}

# Runs `cases` in child processes, one after another, each under `ulimit -v
# memory_kb` (0: none) and killed when one case takes longer than
# `case_timeout` seconds. A child that dies or hangs is replaced by a new
# one from the next case. Returns a data frame: id, verdict ("ok", "bad",
# "crash", "timeout"), kind, detail.
fuzz_run_children <- function(cases, helper, memory_kb = 4e6,
                              case_timeout = 120, dir = tempfile("fuzz")) {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  rows <- list()
  remaining <- cases
  round <- 0
  while (length(remaining) > 0) {
    round <- round + 1
    prefix <- file.path(dir, sprintf("child%03d", round))
    batch <- paste0(prefix, ".rds")
    log <- paste0(prefix, ".log")
    err <- paste0(prefix, ".err")
    status <- paste0(prefix, ".status")
    pid_file <- paste0(prefix, ".pid")
    saveRDS(remaining, batch)
    limit <- if (memory_kb > 0) sprintf("ulimit -v %.0f && ", memory_kb) else ""
    command <- sprintf(
      "%s%s --vanilla %s %s %s %s %s 2> %s; echo $? > %s",
      limit, shQuote(rscript), shQuote(fuzz_child_script(helper)),
      shQuote(helper), shQuote(batch), shQuote(log), shQuote(pid_file),
      shQuote(err), shQuote(status))
    system2("sh", c("-c", shQuote(command)), wait = FALSE)
    seen <- -1
    last_change <- Sys.time()
    killed <- FALSE
    while (!file.exists(status) || length(readLines(status, warn = FALSE)) == 0) {
      Sys.sleep(0.05)
      size <- if (file.exists(log)) file.size(log) else 0
      if (size != seen) {
        seen <- size
        last_change <- Sys.time()
      } else if (!killed &&
                 difftime(Sys.time(), last_change, units = "secs") > case_timeout &&
                 file.exists(pid_file)) {
        tools::pskill(as.integer(readLines(pid_file, warn = FALSE)[1]),
                      tools::SIGKILL)
        killed <- TRUE
      }
    }
    code <- as.integer(readLines(status, warn = FALSE)[1])
    parsed <- fuzz_read_log(log)
    rows[[length(rows) + 1]] <- parsed$done
    finished <- parsed$done$id
    ids <- vapply(remaining, `[[`, 0L, "id")
    if (code == 0 && all(ids %in% finished)) break
    # The case started last and never finished caused the end.
    culprit <- parsed$last_start
    if (is.na(culprit) || culprit %in% finished) {
      # The child failed outside any case (start-up, say): give up on the
      # rest rather than loop.
      tail_err <- fuzz_clean(paste(utils::tail(readLines(err, warn = FALSE), 5),
                                   collapse = " | "))
      rows[[length(rows) + 1]] <- data.frame(
        id = setdiff(ids, finished), verdict = "crash", kind = "child",
        detail = sprintf("child exited with %d outside a case: %s", code, tail_err),
        seconds = NA, stringsAsFactors = FALSE)
      break
    }
    tail_err <- fuzz_clean(paste(utils::tail(readLines(err, warn = FALSE), 8),
                                 collapse = " | "))
    rows[[length(rows) + 1]] <- data.frame(
      id = culprit, verdict = if (killed) "timeout" else "crash",
      kind = if (killed) "timeout" else sprintf("exit %d", code),
      detail = if (killed) sprintf("no progress in %g s", case_timeout) else tail_err,
      seconds = NA, stringsAsFactors = FALSE)
    remaining <- remaining[!(ids %in% c(finished, culprit))]
  }
  result <- do.call(rbind, rows)
  result[order(result$id), , drop = FALSE]
}

# Splits the cases into `jobs` groups run side by side (forked workers).
fuzz_run_parallel <- function(cases, helper, jobs = 1, ...) {
  if (jobs <= 1 || length(cases) < 2) return(fuzz_run_children(cases, helper, ...))
  groups <- split(cases, rep_len(seq_len(jobs), length(cases)))
  dir <- tempfile("fuzz")
  parts <- parallel::mclapply(seq_along(groups), function(g) {
    fuzz_run_children(groups[[g]], helper, dir = file.path(dir, g), ...)
  }, mc.cores = jobs, mc.preschedule = FALSE)
  failed <- vapply(parts, inherits, NA, "try-error")
  if (any(failed)) stop("a fuzz worker failed: ", parts[[which(failed)[1]]])
  result <- do.call(rbind, parts)
  result[order(result$id), , drop = FALSE]
}

# An allocation that fails after the draws: the RNG state must then be the
# one those draws left. Runs in a child (fuzz-child.R "probe") under `ulimit
# -v memory_kb`: a ballast vector leaves about `free` bytes of address space,
# and the size of the release shrinks step by step from one that fails
# before its first draw until one fails after its draws. "S2" draws once
# per bin, then allocates its cost tables (about as much again); "SUB" with
# 2 bins and branching B allocates B leaves before its 2 draws and a path
# over B + 1 boundaries after them.
fuzz_after_draws_probe <- function(method, memory_kb, free = 64e6, seed = 7) {
  gc()
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) "")
  used <- grep("^VmSize:", status, value = TRUE)
  if (length(used) != 1) {
    return(list(found = FALSE, method = method, outcomes = "no /proc/self/status"))
  }
  used <- as.numeric(gsub("[^0-9]", "", used)) * 1024
  ballast <- raw(max(0, memory_kb * 1024 - used - free))
  if (method == "S2") {
    sizes <- free / 40 / 1.15^(0:6)
    release <- function(size) {
      .Call("CDF_Quorvanta_TreeCDF", 1, size, 2, "S2", 0, 9, 1, c(0, 3, 9),
            PACKAGE = "CDF.Quorvanta")
    }
    per_bin <- function(size) floor(size)
  } else {
    sizes <- free / 6 / 1.15^(0:10)
    release <- function(size) {
      .Call("CDF_Quorvanta_TreeCDF", 1, 2, size, "SUB", 0, 1, 1, c(0, 1, 1),
            PACKAGE = "CDF.Quorvanta")
    }
    per_bin <- function(size) 2
  }
  RNGkind("Mersenne-Twister")
  set.seed(seed)
  start <- get(".Random.seed", globalenv())
  outcomes <- character(0)
  for (size in sizes) {
    assign(".Random.seed", start, globalenv())
    result <- tryCatch(release(size), error = function(e) e)
    state <- get(".Random.seed", globalenv())
    gc()
    if (!inherits(result, "error")) {
      outcomes <- c(outcomes, "value")
      break
    }
    if (identical(state, start)) {
      outcomes <- c(outcomes, "before")
      next
    }
    draws <- fuzz_draws_between(start, state, limit = 2 * per_bin(size) + 1e4)
    return(list(found = TRUE, method = method, size = size,
                class = class(result)[1], message = conditionMessage(result),
                draws = draws, expected = per_bin(size)))
  }
  list(found = FALSE, method = method, outcomes = paste(outcomes, collapse = " "))
}

# Runs the probe for each method in one child under `memory_kb`.
fuzz_run_probe <- function(helper, methods = c("S2", "SUB"), memory_kb = 1e6,
                           dir = tempfile("probe")) {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  out <- file.path(dir, "probe.rds")
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- sprintf("ulimit -v %.0f && %s --vanilla %s %s probe %s %s %.0f",
                     memory_kb, shQuote(rscript),
                     shQuote(fuzz_child_script(helper)), shQuote(helper),
                     shQuote(out), paste(methods, collapse = ","), memory_kb)
  code <- system2("sh", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE)
  if (!file.exists(out)) stop("the probe failed: ", paste(code, collapse = "\n"))
  readRDS(out)
}

# Counts by verdict and kind, and the lines of every case that is not "ok".
fuzz_report <- function(results, cases) {
  by_id <- setNames(cases, vapply(cases, function(k) as.character(k$id), ""))
  lines <- character(0)
  table <- as.data.frame(table(verdict = results$verdict, kind = results$kind),
                         stringsAsFactors = FALSE)
  table <- table[table$Freq > 0, ]
  lines <- c(lines, sprintf("%8d  %-7s %s", table$Freq, table$verdict, table$kind))
  bad <- results[results$verdict != "ok", , drop = FALSE]
  for (k in seq_len(nrow(bad))) {
    lines <- c(lines, sprintf("%s: %s\n    %s", toupper(bad$verdict[k]),
                              bad$detail[k],
                              fuzz_describe(by_id[[as.character(bad$id[k])]])))
  }
  lines
}
