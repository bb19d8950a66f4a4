# One child of the fuzz harness (fuzz.R), started by Rscript:
#   fuzz-child.R HELPER CASES.rds LOG PIDFILE   runs the cases, logging each
#   fuzz-child.R HELPER probe OUT.rds METHODS KB   runs the after-draws probe
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
suppressPackageStartupMessages(library(CDF.Quorvanta))

if (args[2] == "probe") {
  methods <- strsplit(args[4], ",", fixed = TRUE)[[1]]
  saveRDS(lapply(methods, fuzz_after_draws_probe, memory_kb = as.numeric(args[5])),
          args[3])
} else {
  writeLines(as.character(Sys.getpid()), args[4])
  fuzz_run_logged(readRDS(args[2]), args[3])
}
