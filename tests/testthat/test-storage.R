# Sizes that fit every int but not the machine fail with an R error before
# anything is allocated. Each case below needs more memory than the
# machines this runs on; on a larger one it would allocate it, so it is
# skipped there.
machine_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character(0),
                   warning = function(w) character(0))
  total <- grep("^MemTotal:", info, value = TRUE)
  if (length(total) != 1) return(NA)
  as.numeric(gsub("[^0-9]", "", total)) * 1024
}

beyond_memory <- function(gib) {
  memory <- machine_memory()
  !is.na(memory) && memory < gib * 2^30
}

skip_unless_beyond_memory <- function(gib) {
  skip_if_not(beyond_memory(gib),
              sprintf("the machine's memory is unknown or more than %g GiB", gib))
}

beyond <- function(what, gib) {
  paste0("^", what, " needs ", sprintf("%.1f", gib), " GiB of working storage, ",
         "more than the [0-9]+\\.[0-9] GiB of memory of this machine$")
}

test_that("releases too large for the machine fail before any draw, whatever the data", {
  # The bytes counted per method: 32 per bin for the zeros of an unknown
  # method; for the known ones 40 per bin (estimates, variances, result,
  # histogram) plus what the method holds.
  cases <- list(
    list(args = list(1, 2^30 - 1, 2, "nope", 0, 9, 1), gib = 32,
         what = "an unknown method with bin_count = 1073741823"),
    list(args = list(1, 2^30 - 1, 2, "H", 0, 9, 1), gib = 64,
         what = paste("method \"H\" with bin_count = 1073741823, branching = 2",
                      "\\(branching\\^h = 1073741824\\)")),
    list(args = list(1, 2^30 - 1, 46340, "H", 0, 9, 1), gib = 56,
         what = paste("method \"H\" with bin_count = 1073741823, branching = 46340",
                      "\\(branching\\^h = 2147395600\\)")),
    list(args = list(1, 2^30 - 1, 7, "S2", 0, 9, 1), gib = 124,
         what = "method \"S2\" with bin_count = 1073741823"),
    # SUB holds all branching^h leaf positions and a path over them: two
    # bins cost 56 GiB when branching^h is the largest int.
    list(args = list(1, 2, 2^31 - 1, "SUB", 0, 1, 1), gib = 56,
         what = paste("method \"SUB\" with bin_count = 2, branching = 2147483647",
                      "\\(branching\\^h = 2147483647\\)")),
    list(args = list(1, 2^30 - 1, 1290, "SUB", 0, 9, 1), gib = 128,
         what = paste("method \"SUB\" with bin_count = 1073741823, branching = 1290",
                      "\\(branching\\^h = 2146689000\\)"))
  )
  datasets <- list(numeric(0), c(1, 5, 5, 9), c(NaN, -Inf, Inf, 1e300))
  skip_unless_beyond_memory(max(vapply(cases, `[[`, 0, "gib")))
  for (case in Filter(function(case) beyond_memory(case$gib), cases)) {
    for (data in datasets) {
      state <- rng_state_after(
        err <- expect_error(do.call(TreeCDF, c(case$args, list(data))),
                            class = "std::length_error", label = case$what))
      expect_match(conditionMessage(err), beyond(case$what, case$gib))
      expect_identical(state, rng_state_after(NULL), label = case$what)
    }
  }
})

test_that("the memory check comes after every other rule", {
  skip_unless_beyond_memory(64)
  cases <- list(
    list(args = list(0, 2^30 - 1, 2, "H", 0, 9, 1),
         message = "epsilon must be finite and positive"),
    list(args = list(1, 2^30 - 1, 1, "SUB", 0, 9, 1), class = "std::bad_alloc",
         message = "std::bad_alloc"),
    list(args = list(1, 2^30 - 1, 2, "S2", 9, 0, 1),
         message = "lower must not be greater than upper"),
    list(args = list(1, 2^30 - 1, 2, "H", 0, 9, 2^-1000),
         message = "bin_count must be at least floor((upper - lower) / bin_width) + 1 = 9.64357746467641e+301"),
    list(args = list(1, 2^30 - 1, 65536, "SUB", 0, 9, 1),
         message = "branching^h must be at most 2147483647, with h = ceil(log(bin_count) / log(branching)) = 2"),
    list(args = list(1, 2^30, 2, "nope", 0, 9, 1),
         message = "bin_count must be at most 1073741823: the result holds 2 x bin_count values")
  )
  for (case in cases) {
    class <- if (is.null(case$class)) "std::invalid_argument" else case$class
    err <- expect_error(do.call(TreeCDF, c(case$args, list(1:3))), class = class)
    expect_identical(conditionMessage(err), case$message)
  }
})

test_that("Smooth on more values than the machine can smooth fails before converting them", {
  # 40 bytes per value: a double copy, prefix sums, the fit, two int
  # vectors and the block tree. A compact sequence has a length without
  # its values.
  skip_unless_beyond_memory(72)
  x <- seq_len(2^31 - 1)
  state <- rng_state_after(err <- expect_error(Smooth(x), class = "std::length_error"))
  expect_match(conditionMessage(err), beyond("Smooth on 2147483647 values", 72))
  expect_identical(state, rng_state_after(NULL))
})
