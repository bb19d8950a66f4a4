# Time and peak memory of methods "S2" and "SUB" at scale, next to method
# "H" on the same data and grid and to a baseline process that only loads
# the package and makes the data. Then "S2" from 1e4 to 3e5 bins on one
# thread and on N, side by side in the same process.
#
# Run against the installed package: Rscript bench/partition.R [N]
# (with R_LIBS pointing at the library to measure; N defaults to
# default_threads()). Each case runs in a child process under
# /usr/bin/time -v: the library allocates in C++, which R's own memory
# profiling does not see.

lib <- dirname(find.package("CDF.Quorvanta"))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                value = TRUE)[1])),
                 "lib", "child.R"))
repeats <- 3

grids <- list(
  list(name = "S2 grid", method = "S2", bin_count = 20000L, branching = 16L,
       values = 1e5,
       targets = "S2: under 5 s, at most 50 MB over the baseline"),
  list(name = "SUB grid", method = "SUB", bin_count = 1000000L,
       branching = 16L, values = 1e6, targets = "SUB: under 5 s")
)

# The child's code: make the data, then run the method `repeats` times and
# print the median elapsed seconds of one call.
child_code <- function(grid, method) {
  paste(
    sprintf("library(CDF.Quorvanta, lib.loc = %s)", deparse(lib)),
    "set.seed(1)",
    # A bumpy distribution over the grid: runs of equal and of varied counts.
    sprintf("bins <- %d", grid$bin_count),
    sprintf("data <- c(round(rnorm(%d, bins / 3, bins / 20)),", grid$values / 2),
    sprintf("          sample.int(bins, %d, replace = TRUE) - 1)", grid$values / 2),
    if (is.null(method)) {
      "cat('seconds none\\n')"
    } else {
      paste(
        "seconds <- numeric(0)",
        sprintf("for (k in seq_len(%d)) seconds[k] <- system.time(", repeats),
        sprintf("  TreeCDF(1, bins, %d, %s, 0, bins - 1, 1, data))[['elapsed']]",
                grid$branching, deparse(method)),
        "cat('seconds', median(seconds), '\\n')",
        sep = "\n")
    },
    sep = "\n")
}

run_child <- function(code) {
  out <- run_script(code)
  list(seconds = child_field(out, "seconds"), rss_mb = peak_rss_kb(out) / 1024)
}

cat(sprintf("CDF.Quorvanta %s from %s\n", utils::packageVersion("CDF.Quorvanta",
                                                               lib.loc = lib), lib))
cat(sprintf("median of %d calls per method; peak RSS of the whole child process\n",
            repeats))
if (!file.exists(time_tool)) cat("(no /usr/bin/time: peak memory not measured)\n")

for (grid in grids) {
  cat(sprintf("\n%s: bin_count %d, branching %d, %g values\n", grid$name,
              grid$bin_count, grid$branching, grid$values))
  cases <- list(baseline = NULL, H = "H")
  cases[[grid$method]] <- grid$method
  rows <- lapply(names(cases), function(label) {
    r <- run_child(child_code(grid, cases[[label]]))
    data.frame(case = label, seconds = r$seconds, peak_rss_mb = r$rss_mb)
  })
  table <- do.call(rbind, rows)
  table$over_baseline_mb <- table$peak_rss_mb - table$peak_rss_mb[1]
  print(format(table, digits = 3), row.names = FALSE)
  cat(sprintf("targets: %s\n", grid$targets))
}

# "S2" on 1 and on N threads: one child per size runs both, so they meet
# the same machine; its peak memory covers both.
threads <- suppressWarnings(as.integer(commandArgs(trailingOnly = TRUE)[1]))
if (is.na(threads)) {
  threads <- CDF.Quorvanta::default_threads()
}
s2_sizes <- c(1e4, 3e4, 1e5, 3e5)

# With threads NULL: only the data, the baseline of the memory figure.
s2_child <- function(bins, threads) {
  paste(
    sprintf("library(CDF.Quorvanta, lib.loc = %s)", deparse(lib)),
    "set.seed(1)",
    sprintf("bins <- %d", as.integer(bins)),
    # Counts of a bumpy distribution: runs of equal and of varied counts.
    "counts <- tabulate(pmin(pmax(c(round(rnorm(bins, bins / 3, bins / 20)),",
    "  sample.int(bins, bins, replace = TRUE) - 1), 0), bins - 1) + 1, bins)",
    "run <- function(k) system.time(dp_cdf_counts(counts, 1, 0, bins - 1,",
    "  method = 'S2', noise = 'seeded', threads = k,",
    "  neighbours = 'replace'))[['elapsed']]",
    if (is.null(threads)) "" else paste(
      "cat('one', run(1), '\\n')",
      sprintf("cat('many', run(%d), '\\n')", threads), sep = "\n"),
    sep = "\n")
}

cat(sprintf("\n\"S2\" on 1 thread and on %d, in the same process\n", threads))
rows <- lapply(s2_sizes, function(bins) {
  base_rss <- peak_rss_kb(run_script(s2_child(bins, NULL))) / 1024
  out <- run_script(s2_child(bins, threads))
  data.frame(bins = bins, one_thread_s = child_field(out, "one"),
             threads = threads, many_threads_s = child_field(out, "many"),
             speedup = child_field(out, "one") / child_field(out, "many"),
             over_baseline_mb = peak_rss_kb(out) / 1024 - base_rss)
})
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat(paste("targets: 1e5 bins at most 2 s on 15 threads and 8 times faster",
          "than 1 thread; 3e5 bins at most 15 s; memory O(bins)\n"))
