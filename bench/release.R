# Method "H" at scale against the floor of any pass over the data, anyNA(x),
# and against base R's ways to the same counts and to a CDF:
# tabulate(findInterval(x, breaks)) and ecdf(x). All on the same vector of
# doubles in one run; then the peak memory of each, one child process per
# case, next to a baseline child that only makes the vector.
#
# Run against the installed package: Rscript bench/release.R
# (with R_LIBS pointing at the library to measure).
library(CDF.Quorvanta)

lib <- dirname(find.package("CDF.Quorvanta"))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                value = TRUE)[1])),
                 "lib", "child.R"))

sizes <- c(1e6, 1e7, 1e8)
target_size <- 1e7
bin_count <- 1000L
branching <- 16L
lower <- 0L
upper <- 999L
ecdf_limit <- 60  # seconds for one ecdf() call, extrapolated

# Uniform over the grid, about 2% beyond each end.
make_data <- sprintf("x <- runif(%%.0f, %d, %d)", lower - 20L, upper + 21L)
# The last bin takes everything above, the first everything below: the
# bins of TreeCDF for these data.
breaks <- c(-Inf, lower + seq_len(bin_count - 1L), Inf)

calls <- list(
  H = quote(TreeCDF(1, bin_count, branching, "H", lower, upper, 1, x)),
  anyNA = quote(anyNA(x)),
  tabulate = quote(tabulate(findInterval(x, breaks), bin_count)),
  ecdf = quote(ecdf(x))
)

show_time <- function(s) {
  if (is.na(s)) return(NA_character_)
  if (s < 1e-3) sprintf("%.0f us", s * 1e6) else
    if (s < 1) sprintf("%.1f ms", s * 1e3) else sprintf("%.2f s", s)
}

show_bytes <- function(bytes) {
  if (is.na(bytes)) return(NA_character_)
  if (abs(bytes) < 2^20) sprintf("%.0f KB", bytes / 2^10) else
    sprintf("%.1f MB", bytes / 2^20)
}

# ecdf's next time from its last two (sizes grow tenfold): the growth seen
# so far, kept at least linear.
predict_ecdf <- function(times) {
  if (length(times) < 2) return(0)
  last <- times[length(times)]
  last * 10^max(log10(last / times[length(times) - 1]), 1)
}

# One child: make the data, run the call once. Returns the child's peak RSS
# (from /usr/bin/time -v) and the resident memory the call itself added:
# the kernel's high-water mark is reset just before the call (Linux), and
# allocations of 64 KB or more are mapped afresh rather than taken from
# pages left free, which would hide them.
child_env <- "MALLOC_MMAP_THRESHOLD_=65536"
run_child <- function(n, call) {
  code <- paste(
    sprintf("library(CDF.Quorvanta, lib.loc = %s)", deparse(lib)),
    "set.seed(1)",
    sprintf(make_data, n),
    sprintf("bin_count <- %dL; branching <- %dL; lower <- %dL; upper <- %dL",
            bin_count, branching, lower, upper),
    "breaks <- c(-Inf, lower + seq_len(bin_count - 1L), Inf)",
    "status_kb <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'),",
    "               value = TRUE)",
    "  if (length(line) == 1) as.numeric(gsub('[^0-9]', '', line)) else NA",
    "}",
    "invisible(status_kb('VmRSS'))",
    "invisible(gc())",
    "before <- status_kb('VmRSS')",
    "reset <- tryCatch({cat('5', file = '/proc/self/clear_refs'); TRUE},",
    "                  error = function(e) FALSE)",
    if (is.null(call)) "NULL" else paste(deparse(call), collapse = " "),
    "cat('added_kb', if (reset) status_kb('VmHWM') - before else NA, '\\n')",
    sep = "\n")
  out <- run_script(code, env = child_env)
  list(peak = peak_rss_kb(out) * 1024,
       added = child_field(out, "added_kb") * 1024)
}

cat(sprintf("CDF.Quorvanta %s from %s\n",
            utils::packageVersion("CDF.Quorvanta", lib.loc = lib), lib))
cat(sprintf("R %s, %s; one core\n", getRversion(), R.version$platform))
cat(sprintf(paste("TreeCDF(1, %d, %d, \"H\", %d, %d, 1, x) on x = runif(n,",
                  "%d, %d)\n"), bin_count, branching, lower, upper,
            lower - 20L, upper + 21L))

set.seed(1)
timing_rows <- list()
memory_rows <- list()
ratios <- list()
ecdf_times <- numeric(0)
for (n in sizes) {
  eval(parse(text = sprintf(make_data, n)))
  predicted <- predict_ecdf(ecdf_times)
  run_ecdf <- predicted <= ecdf_limit
  cases <- if (run_ecdf) calls else calls[names(calls) != "ecdf"]
  iterations <- if (n >= 1e8) 3 else 5
  marks <- bench::mark(exprs = cases, iterations = iterations, check = FALSE,
                       filter_gc = FALSE)
  median_s <- setNames(as.numeric(marks$median), names(cases))
  if (run_ecdf) ecdf_times <- c(ecdf_times, median_s[["ecdf"]])

  # Memory, one child per case.
  baseline <- run_child(n, NULL)
  for (name in names(cases)) {
    r <- run_child(n, cases[[name]])
    if (n == target_size && name == "H") h_added <- r$added
    memory_rows[[length(memory_rows) + 1]] <- data.frame(
      n = format(n, scientific = TRUE), case = name,
      mem_alloc = show_bytes(as.numeric(marks$mem_alloc[names(cases) == name])),
      call_added = show_bytes(r$added), peak_rss = show_bytes(r$peak),
      baseline_rss = show_bytes(baseline$peak),
      over_baseline = show_bytes(r$peak - baseline$peak),
      stringsAsFactors = FALSE)
  }

  timing_rows[[length(timing_rows) + 1]] <- data.frame(
    n = format(n, scientific = TRUE),
    H = show_time(median_s[["H"]]),
    anyNA = show_time(median_s[["anyNA"]]),
    tabulate = show_time(median_s[["tabulate"]]),
    ecdf = if (run_ecdf) show_time(median_s[["ecdf"]]) else
      sprintf("skipped, ~%.0f s", predicted),
    H_over_anyNA = sprintf("%.2f", median_s[["H"]] / median_s[["anyNA"]]),
    tabulate_over_H = sprintf("%.1f", median_s[["tabulate"]] / median_s[["H"]]),
    ecdf_over_H = if (run_ecdf) {
      sprintf("%.0f", median_s[["ecdf"]] / median_s[["H"]])
    } else {
      ""
    },
    stringsAsFactors = FALSE)
  if (n == target_size) ratios <- median_s
  rm(x)
  invisible(gc())
}

cat("\nMedian time of bench::mark (5 runs, 3 at 1e8)\n")
print(do.call(rbind, timing_rows), row.names = FALSE, right = FALSE)
cat("tabulate: tabulate(findInterval(x, breaks), bin_count), the same counts.\n")
cat(sprintf(paste("ecdf is skipped where its time, extrapolated from the",
                  "previous sizes, would pass %g s.\n"), ecdf_limit))

cat("\nMemory: R allocations of one call (bench::mark mem_alloc); in a child",
    "that makes x and\nruns the call once, the resident memory the call",
    "added (call_added) and the child's\npeak RSS, next to a baseline child",
    "that only makes x.\n")
if (!file.exists(time_tool)) cat("(no /usr/bin/time: peak RSS not measured)\n")
print(do.call(rbind, memory_rows), row.names = FALSE, right = FALSE)

cat(sprintf("\nAt n = %g: H / anyNA = %.2f (target at most 4), ", target_size,
            ratios[["H"]] / ratios[["anyNA"]]))
cat(sprintf("tabulate / H = %.1f (target at least 10);\n",
            ratios[["tabulate"]] / ratios[["H"]]))
cat(sprintf(paste("H added %s to the child: target O(bin_count), no copy",
                  "of x (x itself is %s).\n"), show_bytes(h_added),
            show_bytes(8 * target_size)))
