# Binning speed: the histogram of dp_cdf()'s real-valued grid next to
# TreeCDF()'s integer binning, which truncates and has a multiply-and-shift
# path for whole widths and a table for others (within its release and on
# its own), and next to anyNA(x), the floor of any pass over the data. Grids
# of decimal widths and of breaks are timed too (breaks on their own: the
# integer binning has none).
#
# Run against the installed package: Rscript bench/binning.R
# (with R_LIBS pointing at the library to measure). One core.
library(CDF.Quorvanta)

real_histogram <- get("real_histogram", asNamespace("CDF.Quorvanta"))
breaks_histogram <- get0("breaks_histogram", asNamespace("CDF.Quorvanta"))
n <- 1e7
runs <- 7

median_time <- function(f) {
  times <- vapply(seq_len(runs), function(i) system.time(f())[["elapsed"]], 1)
  stats::median(times)
}

# TreeCDF() with an unknown method bins nothing: the release of "H" on a
# small grid is a few ms, so TreeCDF("H") less that is its binning. The
# counts release on the same grid is measured and subtracted likewise.
release_only <- function(bins) {
  counts <- rep(1, bins)
  options <- list(epsilon = 1, bin_count = as.integer(bins),
                  branching = 16L, method = "H")
  median_time(function() {
    .Call("CDF_Quorvanta_Release", counts, options, PACKAGE = "CDF.Quorvanta")
  })
}

grids <- list(
  list(label = "width 1, 1000 bins", lower = 0, upper = 999, width = 1),
  list(label = "width 0.7, 1428 bins", lower = 0, upper = 999, width = 0.7),
  list(label = "width 1, 100000 bins", lower = 0, upper = 99999, width = 1),
  # Decimal widths: edges looked up, then computed per value.
  list(label = "width 0.01, 100001 bins", lower = 0, upper = 1000,
       width = 0.01),
  list(label = "width 0.001, 1000001 bins", lower = 0, upper = 1000,
       width = 0.001),
  # Grids of breaks, searched by halves: nothing of TreeCDF() to compare.
  list(label = "100 log-spaced breaks", lower = 1, upper = 1e4,
       breaks = exp(seq(0, log(1e4), length.out = 100))),
  list(label = "10000 log-spaced breaks", lower = 1, upper = 1e4,
       breaks = exp(seq(0, log(1e4), length.out = 10000)))
)

cat(sprintf("CDF.Quorvanta %s; R %s; n = %g, median of %d runs\n",
            utils::packageVersion("CDF.Quorvanta"), getRversion(), n, runs))
set.seed(1)
rows <- list()
for (grid in grids) {
  span <- grid$upper - grid$lower
  of_breaks <- !is.null(grid$breaks)
  if (of_breaks && is.null(breaks_histogram)) next
  bins <- if (of_breaks) length(grid$breaks) - 1 else
    floor(span / grid$width) + 1
  for (data in c("uniform", "with 10% NA")) {
    x <- runif(n, grid$lower - 0.02 * span, grid$upper + 0.02 * span)
    if (data != "uniform") x[sample.int(n, n / 10)] <- NA
    base <- median_time(function() anyNA(x))
    old <- direct <- NA_real_
    if (!of_breaks) {
      release <- release_only(bins)
      old <- median_time(function() {
        TreeCDF(1, bins, 16L, "H", grid$lower, grid$upper, grid$width, x)
      }) - release
      # The same integer binning without a release around it.
      direct <- median_time(function() {
        .Call("CDF_Quorvanta_Histogram", x, as.integer(bins),
              as.integer(grid$lower), as.integer(grid$upper), grid$width,
              PACKAGE = "CDF.Quorvanta")
      })
    }
    new <- if (of_breaks) {
      median_time(function() breaks_histogram(x, grid$breaks, grid$lower))
    } else {
      median_time(function() {
        real_histogram(x, grid$lower, grid$width, bins, grid$lower)
      })
    }
    rows[[length(rows) + 1]] <- data.frame(
      grid = grid$label, data = data,
      anyNA_ms = round(1e3 * base, 1),
      TreeCDF_binning_ms = round(1e3 * old, 1),
      integer_histogram_ms = round(1e3 * direct, 1),
      real_binning_ms = round(1e3 * new, 1),
      real_over_TreeCDF = round(new / old, 2),
      real_over_integer = round(new / direct, 2),
      stringsAsFactors = FALSE)
  }
}
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
cat("TreeCDF_binning: TreeCDF(\"H\") less the counts release on the same grid.\n")
cat("integer_histogram: TreeCDF()'s binning on its own (truncated values).\n")
