# A small corpus of the fuzz harness (tests/fuzz); tools/fuzz.R runs
# bigger ones. Cases run in child processes, so that a crash fails this test
# instead of ending the suite. Under the sanitizers the children get no
# address-space limit (their shadow memory needs terabytes of it) and cases
# that could allocate more than a budget are left out instead.
fuzz_helper <- function() fuzz_harness()
fuzz_memory_kb <- function() {
  as.numeric(Sys.getenv("CDF_QUORVANTA_FUZZ_MEMORY", "1000000"))
}
fuzz_budget <- function() {
  as.numeric(Sys.getenv("CDF_QUORVANTA_FUZZ_BUDGET", "Inf"))
}

test_that("random arguments give a value or an R error, never a crash", {
  cases <- fuzz_cases(300, seed = 20261223)
  memory <- fuzz_physical_memory()
  cases <- Filter(function(k) fuzz_case_bytes(k, memory) <= fuzz_budget(), cases)
  results <- fuzz_run_children(cases, fuzz_helper(), memory_kb = fuzz_memory_kb())
  expect_identical(results$id, vapply(cases, `[[`, 0L, "id"))
  expect_true(all(results$verdict == "ok"),
              label = paste(fuzz_report(results, cases), collapse = "\n"))
  # The corpus reaches values, every conversion error, every check and the
  # memory check.
  expect_true(all(c("value", "Rcpp::not_compatible", "std::invalid_argument",
                    "std::bad_alloc", "std::length_error") %in% results$kind))
  expect_true(any(grepl("of working storage", results$detail)))
  # The counts entry reaches values, the release from the data it must
  # equal, and each rule on the counts.
  counts <- results[vapply(cases, `[[`, "", "entry") == "Release", ]
  expect_true("value" %in% counts$kind)
  expect_true(any(grepl("= release from the data", counts$detail)))
  for (rule in c("counts must hold", "every count must be", "less than 2\\^53")) {
    expect_true(any(grepl(rule, counts$detail)), label = rule)
  }
  # Releases under add/remove neighbours reach values, for every method.
  added <- vapply(cases, function(k) !is.null(k$args$neighbours), NA)
  method <- vapply(cases, function(k) {
    m <- k$args$method$value
    if (is.character(m) && length(m) == 1) m else ""
  }, "")
  for (m in c("H", "S2", "SUB")) {
    expect_true("value" %in% results$kind[added & method == m], label = m)
  }
})

test_that("the harness names the case that crashed or hung and goes on", {
  cases <- fuzz_cases(6, seed = 3)
  cases[[2]]$entry <- "Signal"
  cases[[4]]$entry <- "Sleep"
  cases[[4]]$seconds <- 60
  results <- fuzz_run_children(cases, fuzz_helper(), memory_kb = fuzz_memory_kb(),
                               case_timeout = 3)
  expect_identical(results$id, 1:6)
  expect_identical(results$verdict, c("ok", "crash", "ok", "timeout", "ok", "ok"))
  expect_match(fuzz_report(results, cases)[-1], "case 2: Signal", all = FALSE)
})

test_that("an allocation that fails after draws leaves R's generator advanced by them", {
  skip_if(fuzz_memory_kb() == 0, "the probe needs an address-space limit")
  skip_if_not(file.exists("/proc/self/status"), "the probe reads /proc/self/status")
  for (probe in fuzz_run_probe(fuzz_helper())) {
    label <- probe$method
    expect_true(probe$found, label = label)
    # S2 draws once per bin before it allocates its cost tables; SUB with 2
    # bins draws twice before its path over branching + 1 boundaries.
    expect_identical(probe$draws, probe$expected, label = label)
    expect_identical(probe$class, "std::bad_alloc", label = label)
  }
})

test_that("generator states are matched to the number of draws between them", {
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]))
  for (generator in c("Mersenne-Twister", "Wichmann-Hill", "Knuth-TAOCP-2002")) {
    RNGkind(generator)
    for (draws in c(0, 1, 623, 624, 625, 5000)) {
      set.seed(11)
      from <- get(".Random.seed", globalenv())
      runif(draws)
      to <- get(".Random.seed", globalenv())
      expect_identical(fuzz_draws_between(from, to, limit = 1e4), draws,
                       label = paste(generator, draws))
    }
    set.seed(12)
    expect_identical(fuzz_draws_between(from, get(".Random.seed", globalenv()),
                                        limit = 1e4), NA_real_, label = generator)
  }
})
