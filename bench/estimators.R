# The estimators of dp_cdf() at scale: a release of "H" read by each
# estimator (estimates and exact variances), next to the same release read
# the way TreeCDF() reads it, and the simultaneous band. The goal: "H" at
# 1e6 bins, estimates and variances, within 2 s.
#
# Run against the installed package: Rscript bench/estimators.R
library(CDF.Quorvanta)

release <- function(counts, estimator) {
  options <- list(epsilon = 1, bin_count = length(counts), branching = 16L,
                  method = "H", lower = 0L, upper = length(counts) - 1L,
                  bin_width = 1)
  if (!is.null(estimator)) options$estimator <- estimator
  .Call("CDF_Quorvanta_Release", counts, options, PACKAGE = "CDF.Quorvanta")
}

# The median of three runs, in seconds.
seconds <- function(expr) {
  expr <- substitute(expr)
  frame <- parent.frame()
  stats::median(vapply(1:3, function(i) {
    system.time(eval(expr, frame))[["elapsed"]]
  }, 0))
}

set.seed(1)
rows <- list()
for (bins in c(1e4, 1e5, 1e6)) {
  counts <- as.double(stats::rpois(bins, 20))
  rows[[length(rows) + 1]] <- data.frame(
    bins = format(bins, scientific = FALSE),
    treecdf_reading = seconds(release(counts, NULL)),
    consistent = seconds(release(counts, "consistent")),
    direct = seconds(release(counts, "direct")),
    smooth = seconds(dp_cdf_counts(counts, 1, 0, bins - 1, smooth = TRUE)),
    simultaneous_band = if (bins <= 1e5) {
      x <- dp_cdf_counts(counts, 1, 0, bins - 1)
      seconds(confint(x, type = "simultaneous"))
    } else NA_real_
  )
}
cat("Seconds for one release of \"H\" (branching 16), median of 3 runs;\n")
cat("treecdf_reading is the baseline: the same release read as TreeCDF() does\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
