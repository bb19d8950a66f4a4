# Time and peak memory of methods "S2" and "SUB" at scale, next to method
# "H" on the same data and grid and to a baseline process that only loads
# the package and makes the data.
#
# Run against the installed package: Rscript bench/partition.R
# (with R_LIBS pointing at the library to measure). Each case runs in a
# child process under /usr/bin/time -v: the library allocates in C++, which
# R's own memory profiling does not see.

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
