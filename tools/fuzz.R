# Fuzzes the .Call entry points CDF_Quorvanta_TreeCDF,
# CDF_Quorvanta_Release and CDF_Quorvanta_Smooth of the installed
# package with random arguments.
#
#   Rscript tools/fuzz.R [--cases N] [--seed S] [--jobs J] [--memory KB]
#                        [--timeout SECONDS] [--budget BYTES] [--in-process]
#                        [--probe] [--case ID] [--list] [--out FILE]
#
# Cases run in child processes under `ulimit -v KB` (default 4000000; 0 for
# none), so a crash or a hang is reported with the case that caused it and
# the run goes on. --in-process runs them in this process instead (for
# valgrind). --budget leaves out cases that could allocate more than BYTES
# (for runs without a memory limit). --probe also checks that an allocation
# failing after draws leaves R's generator advanced by those draws. --case
# runs one case; --list prints the cases without running them; --out writes
# every outcome to FILE, one tab-separated line per case.
# Exits 1 when any case is not "ok".
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1]
}
flag <- function(name) paste0("--", name) %in% args

helper <- normalizePath("tests/fuzz/fuzz.R")
source(helper)
suppressPackageStartupMessages(library(CDF.Quorvanta))

count <- as.integer(option("cases", "2000"))
seed <- as.integer(option("seed", "1"))
jobs <- as.integer(option("jobs", "1"))
memory_kb <- as.numeric(option("memory", "4000000"))
timeout <- as.numeric(option("timeout", "120"))
budget <- as.numeric(option("budget", "Inf"))
only <- option("case", NA)

# Children side by side must fit the machine together, or the kernel's
# out-of-memory killer ends them: each gets its share of the memory.
physical <- fuzz_physical_memory()
if (!flag("in-process") && jobs > 1 && is.finite(physical)) {
  share <- 0.75 * physical / jobs
  if (memory_kb > 0 && memory_kb * 1024 > share) {
    memory_kb <- max(1e6, floor(share / 1024))
    cat(sprintf("each of %d children gets %.0f KB of address space\n", jobs, memory_kb))
  }
  if (memory_kb == 0 && budget > share) {
    budget <- share
    cat(sprintf("each of %d children gets a budget of %.3g bytes\n", jobs, budget))
  }
}

started <- Sys.time()
cases <- fuzz_cases(count, seed)
if (!is.na(only)) cases <- cases[as.integer(only)]
if (flag("list")) {
  writeLines(vapply(cases, fuzz_describe, ""))
  quit(status = 0)
}
if (is.finite(budget)) {
  fits <- vapply(cases, function(k) fuzz_case_bytes(k, physical) <= budget, NA)
  cat(sprintf("%d of %d cases left out: they could allocate more than %.3g bytes\n",
              sum(!fits), length(cases), budget))
  cases <- cases[fits]
}

count_kinds <- function(cases) {
  styles <- table(vapply(cases, `[[`, "", "style"))
  labels <- unlist(lapply(cases, function(k) {
    paste(names(k$args), vapply(k$args, `[[`, "", "label"))
  }))
  sprintf("%d cases (%s), %d distinct argument values",
          length(cases), paste(names(styles), styles, sep = " ", collapse = ", "),
          length(unique(labels)))
}
cat(count_kinds(cases), "\n")

if (flag("in-process")) {
  log <- tempfile("fuzz", fileext = ".log")
  fuzz_run_logged(cases, log)
  results <- fuzz_read_log(log)$done
} else {
  results <- fuzz_run_parallel(cases, helper, jobs = jobs, memory_kb = memory_kb,
                               case_timeout = timeout)
}
out <- option("out", NA)
if (!is.na(out)) {
  results$case <- vapply(cases, fuzz_describe, "")[match(results$id, vapply(cases, `[[`, 0L, "id"))]
  utils::write.table(results, out, sep = "\t", quote = FALSE, row.names = FALSE)
}
lines <- fuzz_report(results, cases)
writeLines(lines)
if (!is.na(only)) {
  writeLines(vapply(cases, fuzz_describe, ""))
  writeLines(paste("  ->", results$verdict, results$kind, results$detail))
}
failed <- sum(results$verdict != "ok") + length(setdiff(
  vapply(cases, `[[`, 0L, "id"), results$id))

if (flag("probe")) {
  probes <- fuzz_run_probe(helper)
  for (p in probes) {
    if (isTRUE(p$found)) {
      good <- identical(p$draws, p$expected)
      cat(sprintf("probe %s (size %.0f): %s (%s) after its %.0f draws per bin: R's generator %s\n",
                  p$method, p$size, p$class, p$message, p$expected,
                  if (good) "advanced by exactly those draws" else
                    paste("advanced by", format(p$draws), "draws: WRONG")))
      if (!good) failed <- failed + 1
    } else {
      cat(sprintf("probe %s: no failure after draws found (%s)\n", p$method,
                  p$outcomes))
    }
  }
}

cat(sprintf("fuzz: %d ok, %d not ok, %.0f s\n", length(cases) - failed, failed,
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
quit(status = if (failed > 0) 1 else 0)
