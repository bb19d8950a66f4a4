# Growth of time and peak memory in bin_count for methods "H", "SUB" and
# "S2", on the same number of values at every size. "H" and "SUB" should
# grow near-linearly, "S2" quadratically in time and linearly in memory.
#
# Run against the installed package: Rscript bench/scaling.R
# (with R_LIBS pointing at the library to measure). Each run is a child
# process under /usr/bin/time -v: the library allocates in C++, which R's
# own memory profiling does not see. A method stops at the first size whose
# time, extrapolated from its growth so far, would pass 60 s.

lib <- dirname(find.package("CDF.Quorvanta"))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                value = TRUE)[1])),
                 "lib", "child.R"))

sizes <- c(1e2, 1e3, 1e4, 3e4, 1e5, 3e5, 1e6)
methods <- c("H", "SUB", "S2")
values <- 1e6
branching <- 16L
limit <- 60

# Peak memory of the calls themselves, in the child: before each call the
# kernel's high-water mark of resident memory is reset (Linux), so the peak
# it reaches during the call, less the resident size before it, is the
# memory the call added. NA where the mark cannot be reset. The child maps
# every allocation of 64 KB or more afresh, and the calls skip
# system.time()'s gc(): pages that making the data or a collection left
# free would otherwise hide the call's own.
child_env <- "MALLOC_MMAP_THRESHOLD_=65536"
memory_probe <- c(
  "status_kb <- function(field) {",
  "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'),",
  "               value = TRUE)",
  "  if (length(line) == 1) as.numeric(gsub('[^0-9]', '', line)) else NA",
  "}",
  "added_kb <- NA",
  "measure <- function(call) {",
  "  before <- status_kb('VmRSS')",
  "  reset <- tryCatch({cat('5', file = '/proc/self/clear_refs'); TRUE},",
  "                    error = function(e) FALSE)",
  "  seconds <- system.time(call, gcFirst = FALSE)[['elapsed']]",
  "  if (reset) added_kb <<- max(added_kb, status_kb('VmHWM') - before,",
  "                              na.rm = TRUE)",
  "  seconds",
  "}",
  "invisible(status_kb('VmRSS'))",
  "invisible(gc())"
)

# The child's code: make the data, then time the method once, and twice
# more when a run is short; prints the median elapsed seconds and the most
# memory a call added.
child_code <- function(bins, method) {
  paste(
    sprintf("library(CDF.Quorvanta, lib.loc = %s)", deparse(lib)),
    "set.seed(1)",
    # A bumpy distribution over the grid: runs of equal and of varied counts.
    sprintf("bins <- %d", bins),
    sprintf("data <- c(round(rnorm(%d, bins / 3, bins / 20)),", values / 2),
    sprintf("          sample.int(bins, %d, replace = TRUE) - 1)", values / 2),
    paste(memory_probe, collapse = "\n"),
    sprintf(paste("run <- function() measure(TreeCDF(1, bins, %d, %s, 0,",
                  "bins - 1, 1, data))"), branching, deparse(method)),
    "seconds <- run()",
    "if (seconds < 1) seconds <- c(seconds, run(), run())",
    "cat('seconds', median(seconds), '\\n')",
    "cat('added_kb', added_kb, '\\n')",
    sep = "\n")
}

run_child <- function(code) {
  out <- run_script(code, env = child_env)
  list(
    seconds = child_field(out, "seconds"),
    added_mb = child_field(out, "added_kb") / 1024,
    rss_mb = peak_rss_kb(out) / 1024
  )
}

# The next time from the last two: the growth exponent seen so far, kept
# between linear and quadratic.
predict_time <- function(times, sizes_so_far, next_size) {
  k <- length(times)
  if (k < 2) return(0)
  step <- log10(sizes_so_far[k] / sizes_so_far[k - 1])
  exponent <- log10(times[k] / times[k - 1]) / step
  times[k] * (next_size / sizes_so_far[k])^min(max(exponent, 1), 2)
}

# Growth exponent between consecutive sizes: 1 is linear, 2 quadratic.
# Memory under 1 MB is mostly page noise and gets none.
growth <- function(x, sizes_run, floor = 0) {
  k <- seq_along(x)[-1]
  ratio <- ifelse(x[k] > floor & x[k - 1] > floor, x[k] / x[k - 1], NA)
  out <- c(NA, log(ratio) / log(sizes_run[k] / sizes_run[k - 1]))
  ifelse(is.finite(out), sprintf("%.2f", out), "")
}

cat(sprintf("CDF.Quorvanta %s from %s\n", utils::packageVersion("CDF.Quorvanta",
                                                               lib.loc = lib), lib))
cat(sprintf(paste("%g values, branching %d, bin_width 1; median of 3 calls",
                  "under 1 s, else one call;\npeak RSS of the whole child",
                  "process\n"), values, branching))
if (!file.exists(time_tool)) cat("(no /usr/bin/time: peak memory not measured)\n")

for (method in methods) {
  rows <- list()
  times <- numeric(0)
  sizes_run <- numeric(0)
  added <- numeric(0)
  for (bins in sizes) {
    predicted <- predict_time(times, sizes_run, bins)
    if (predicted > limit) {
      rows[[length(rows) + 1]] <- data.frame(
        bin_count = format(bins, scientific = TRUE),
        seconds = sprintf("skipped, ~%.0f s", predicted), time_growth = "",
        peak_rss_mb = "", added_mb = "", bytes_per_bin = "",
        memory_growth = "", stringsAsFactors = FALSE)
      break
    }
    r <- run_child(child_code(bins, method))
    times <- c(times, r$seconds)
    sizes_run <- c(sizes_run, bins)
    mb <- r$added_mb
    added <- c(added, mb)
    rows[[length(rows) + 1]] <- data.frame(
      bin_count = format(bins, scientific = TRUE),
      seconds = sprintf("%.4f", r$seconds), time_growth = "",
      peak_rss_mb = sprintf("%.1f", r$rss_mb),
      added_mb = sprintf("%.2f", mb),
      bytes_per_bin = if (mb >= 1) sprintf("%.0f", mb * 2^20 / bins) else "",
      memory_growth = "", stringsAsFactors = FALSE)
  }
  table <- do.call(rbind, rows)
  ran <- seq_along(times)
  table$time_growth[ran] <- growth(times, sizes_run)
  table$memory_growth[ran] <- growth(added, sizes_run, floor = 1)
  cat(sprintf("\nMethod %s\n", method))
  print(table, row.names = FALSE, right = FALSE)
}
cat(paste("\nadded_mb: the most resident memory a call added to the",
          "child (its high-water\nmark reset before each call);",
          "peak_rss_mb: the whole child's peak;\nbytes_per_bin: added_mb",
          "per bin, level where memory is linear.\n"))
cat(paste("growth: log(ratio) / log(bin_count ratio) from the row above,",
          "for the time and for\nadded_mb (1 linear, 2 quadratic; none",
          "under 1 MB, where pages are noise).\n"))
cat(paste("\"SUB\" lays its tree over branching^h leaf positions, h =",
          "ceil(log(bin_count) / log(branching)),\nso its memory steps at",
          "powers of branching: 16^4 = 65536, 16^5 = 1048576.\n"))
cat(sprintf(paste("A method stops where its time, extrapolated from its",
                  "growth so far, would pass %g s.\n"), limit))
