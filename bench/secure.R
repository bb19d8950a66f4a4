# Secure against seeded noise on the same data: 1e7 values over 1000 bins,
# every method, through dp_cdf(). The goal: secure within 1.2 times seeded
# for "H". Best of three runs each.
#
# Run against the installed package: Rscript bench/secure.R
library(CDF.Quorvanta)

set.seed(1)
x <- runif(1e7, -20, 1020)
lower <- 0
upper <- 999
methods <- c("H", "S2", "SUB")

best_seconds <- function(f) {
  min(vapply(1:3, function(i) system.time(f())[["elapsed"]], numeric(1)))
}

rows <- lapply(methods, function(method) {
  seconds <- vapply(c("seeded", "secure"), function(noise) {
    best_seconds(function() {
      # The release alone: the fit is the same work for either noise.
      dp_cdf(x, 1, lower, upper, method = method, noise = noise,
             smooth = FALSE, neighbours = "replace")
    })
  }, numeric(1))
  data.frame(method = method, seeded_s = seconds[["seeded"]],
             secure_s = seconds[["secure"]],
             ratio = seconds[["secure"]] / seconds[["seeded"]])
})
table <- do.call(rbind, rows)
cat(sprintf("dp_cdf() on %.0e values, %d bins, epsilon 1: seconds, best of 3\n",
            length(x), upper - lower + 1))
print(transform(table, seeded_s = round(seeded_s, 3),
                secure_s = round(secure_s, 3), ratio = round(ratio, 2)),
      row.names = FALSE)
h <- table[table$method == "H", ]
cat(sprintf("\nH: secure / seeded = %.2f (goal: at most 1.2)\n", h$ratio))

# Where the noise dominates: "H" over many bins, from counts (about 1.07
# draws per bin with branching 16).
cat("\ndp_cdf_counts(), method \"H\", epsilon 1, many bins: seconds, best of 3\n")
many <- do.call(rbind, lapply(c(1e4, 1e5, 1e6), function(bins) {
  counts <- rep(3, bins)
  seconds <- vapply(c("seeded", "secure"), function(noise) {
    best_seconds(function() {
      dp_cdf_counts(counts, 1, 0, bins - 1, noise = noise)
    })
  }, numeric(1))
  data.frame(bins = bins, seeded_s = round(seconds[["seeded"]], 3),
             secure_s = round(seconds[["secure"]], 3),
             ratio = round(seconds[["secure"]] / seconds[["seeded"]], 2))
}))
print(many, row.names = FALSE)
