# How long a long "S2" release takes to give R back after SIGINT: a child
# R session starts one (hours of work), gets SIGINT after 3 s and is timed
# until its prompt is back, on 1 thread and on N.
#
# Run against the installed package: Rscript bench/interrupt.R [N]
# (with R_LIBS pointing at the library to measure; N defaults to
# default_threads()). Needs callr.
library(CDF.Quorvanta)
threads <- suppressWarnings(as.integer(commandArgs(trailingOnly = TRUE)[1]))
if (is.na(threads)) threads <- default_threads()
bins <- 2e6
repeats <- 3

session <- callr::r_session$new(
  options = callr::r_session_options(libpath = .libPaths()))
latency <- function(k) {
  session$call(function(bins, threads) {
    counts <- rep(c(3, 0, 7, 1), length.out = bins)
    tryCatch(CDF.Quorvanta::dp_cdf_counts(counts, 1, 0, bins - 1,
                                          method = "S2", threads = threads,
                                          neighbours = "replace"),
             interrupt = function(e) "interrupted")
  }, list(bins = bins, threads = k))
  Sys.sleep(3)
  start <- Sys.time()
  session$interrupt()
  state <- session$poll_process(60000)
  seconds <- as.double(difftime(Sys.time(), start, units = "secs"))
  result <- session$read()
  if (state != "ready" || !identical(result$result, "interrupted")) {
    stop("the release did not stop on the interrupt")
  }
  seconds
}
rows <- lapply(c(1L, threads), function(k) {
  seconds <- vapply(seq_len(repeats), function(i) latency(k), 0)
  data.frame(threads = k, median_s = median(seconds), max_s = max(seconds))
})
session$close()
cat(sprintf("\"S2\" on %g bins, SIGINT after 3 s; %d repeats\n", bins, repeats))
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat("target: back at the prompt within 1 s\n")
