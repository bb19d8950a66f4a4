# Runs the whole suite against the installed package and prints the totals
# as "N passed, N failed"; exits non-zero on any failure or error. An
# argument runs only the test files whose names match it.
library(testthat)
# Every failure counted, so that the totals below are complete.
options(testthat.progress.max_fails = Inf)
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args) > 0) args[1] else NULL

# Snapshot tests run here; R CMD check skips them, as on CRAN.
if (Sys.getenv("NOT_CRAN") == "") Sys.setenv(NOT_CRAN = "true")

results <- test_dir("tests/testthat", filter = filter,
                    package = "CDF.Quorvanta",
                    load_package = "installed", stop_on_failure = FALSE,
                    reporter = ProgressReporter$new(show_praise = FALSE))
totals <- as.data.frame(results)
passed <- sum(totals$passed)
failed <- sum(totals$failed) + sum(totals$error)
skipped <- sum(totals$skipped)

if (skipped > 0) cat(sprintf("%d skipped\n", skipped))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
