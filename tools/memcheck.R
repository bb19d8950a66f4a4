# Runs in one R process, for valgrind: chosen test files, then a fuzz corpus
# in-process (cases that could allocate more than the budget are left out:
# valgrind runs without a memory limit). Prints "N passed, N failed".
#
# Left out by default: test-arguments, whose exact messages print doubles
# that R parses in long double, which valgrind computes in double only;
# test-smooth and test-estimate, which take minutes under valgrind (the
# corpus calls Smooth on vectors up to 1e6 long).
#
#   R -d valgrind --vanilla -f tools/memcheck.R --args [--cases N] [--seed S]
#     [--budget BYTES] [--filter REGEX]
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1]
}
count <- as.integer(option("cases", "300"))
seed <- as.integer(option("seed", "1"))
budget <- as.numeric(option("budget", "5e8"))
filter <- option("filter", "entry-points|tree-cdf|storage|altrep|noise|hierarchical|s2|sub|groups|budget")

suppressPackageStartupMessages({
  library(testthat)
  library(CDF.Quorvanta)
})
results <- test_dir("tests/testthat", filter = filter, package = "CDF.Quorvanta",
                    load_package = "installed", stop_on_failure = FALSE,
                    reporter = ProgressReporter$new(show_praise = FALSE))
totals <- as.data.frame(results)
passed <- sum(totals$passed)
failed <- sum(totals$failed) + sum(totals$error)

source("tests/fuzz/fuzz.R")
memory <- fuzz_physical_memory()
cases <- Filter(function(k) fuzz_case_bytes(k, memory) <= budget,
                fuzz_cases(count, seed))
log <- tempfile("memcheck", fileext = ".log")
started <- Sys.time()
fuzz_run_logged(cases, log)
outcomes <- fuzz_read_log(log)$done
writeLines(fuzz_report(outcomes, cases))
cat(sprintf("fuzz: %d cases in %.0f s\n", nrow(outcomes),
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
passed <- passed + sum(outcomes$verdict == "ok")
failed <- failed + sum(outcomes$verdict != "ok") + length(cases) - nrow(outcomes)

cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
