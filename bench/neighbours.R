# Every method under add/remove neighbours against replace at the same
# epsilon: the error of the CDF and the coverage of its bands, on flat,
# skewed, spiky and heavy-tailed data with values past both bounds, on
# grids of 10 to 1e5 bins (trees of height 1 to 5, branching 16).
#
# "H": under replace every node below the exact root is at 2h / epsilon;
# under add/remove every node, the root too, is at (h + 1) / epsilon: less
# noise per node once h >= 2, for a noisy total. "S2" and "SUB": half the
# replace scales, the total read from their own noisy values ("SUB"'s
# paths one value, the root, longer). "S2" is left out at 1e5 bins, where
# one release takes about 10 s (its partition's search).
#
# Prints, as means over the repetitions, per grid, data and epsilon:
#   KS: the largest absolute error of the default reading (the consistent
#       estimate, then its weighted monotone fit), replace and add/remove,
#       and their ratio; raw: the same for the consistent estimate itself;
#   MAE: the mean absolute error of the default reading;
#   cover: the coverage of the 95% pointwise intervals, averaged over the
#       bins, and (up to 1000 bins) of the 95% simultaneous band.
#
#   Rscript bench/neighbours.R [repetitions (200)] [cores (3)]
#
# Secure noise; about 10 minutes on 2 cores with 100 repetitions.
library(CDF.Quorvanta)
options(width = 200)

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 200L
cores <- if (length(args) >= 2) as.integer(args[2]) else 3L
branching <- 16
grids <- c(10, 100, 1000, 1e4, 1e5)
epsilons <- c(0.5, 1)
simultaneous_up_to <- 1000
methods <- eval(formals(dp_cdf)$method)
# Grids a method cannot take in reasonable time.
too_slow <- list(S2 = 1e5)

# n values of each shape on [0, bins), some past both ends.
shapes <- list(
  flat = function(n, bins) stats::runif(n, -0.05 * bins, 1.05 * bins),
  skewed = function(n, bins) bins * stats::rlnorm(n, -1.6, 0.8),
  spiky = function(n, bins) {
    spikes <- floor(bins * c(0.05, 0.2, 0.21, 0.5, 0.9))
    c(sample(spikes, 0.7 * n, replace = TRUE),
      stats::runif(0.3 * n, -0.1 * bins, 1.1 * bins))
  },
  heavy = function(n, bins) bins / 2 + bins / 40 * stats::rt(n, df = 1.2)
)

counts_of <- function(x, bins) {
  as.double(tabulate(pmin(pmax(floor(x), 0), bins - 1) + 1, bins))
}

one_cell <- function(cell) {
  bins <- cell$bins
  set.seed(cell$seed)
  counts <- counts_of(shapes[[cell$shape]](max(1e4, 10 * bins), bins), bins)
  truth <- cumsum(counts) / sum(counts)
  rows <- lapply(c("replace", "add_remove"), function(model) {
    out <- replicate(reps, {
      released <- dp_cdf_counts(counts, cell$epsilon, 0, bins - 1,
                                method = cell$method, branching = branching,
                                neighbours = model, threads = 1)
      point <- confint(released)
      band <- if (bins <= simultaneous_up_to) {
        confint(released, type = "simultaneous")
      }
      c(ks = max(abs(released$smoothed - truth)),
        raw = max(abs(released$estimate - truth)),
        mae = mean(abs(released$smoothed - truth)),
        point = mean(point[, 1] <= truth + 1e-12 &
                       truth - 1e-12 <= point[, 2]),
        band = if (is.null(band)) NA else
          all(band[, 1] <= truth + 1e-12 & truth - 1e-12 <= band[, 2]))
    })
    rowMeans(out)
  })
  names(rows) <- c("replace", "add_remove")
  data.frame(
    method = cell$method, bins = bins, h = ceiling(log(bins) / log(branching)), data = cell$shape,
    epsilon = cell$epsilon,
    ks_rep = rows$replace[["ks"]], ks_ar = rows$add_remove[["ks"]],
    ks_ratio = rows$add_remove[["ks"]] / rows$replace[["ks"]],
    raw_ratio = rows$add_remove[["raw"]] / rows$replace[["raw"]],
    mae_rep = rows$replace[["mae"]], mae_ar = rows$add_remove[["mae"]],
    cover_rep = rows$replace[["point"]], cover_ar = rows$add_remove[["point"]],
    band_rep = rows$replace[["band"]], band_ar = rows$add_remove[["band"]])
}

cells <- expand.grid(bins = grids, shape = names(shapes), epsilon = epsilons,
                     stringsAsFactors = FALSE)
# The same data for every method.
cells$seed <- seq_len(nrow(cells)) * 101
cells <- do.call(rbind, lapply(methods, function(m) {
  kept <- !(cells$bins %in% too_slow[[m]])
  cbind(method = m, cells[kept, ], stringsAsFactors = FALSE)
}))
# The slowest cells first, so that the workers finish together.
cells <- cells[order(-cells$bins), ]
started <- proc.time()[["elapsed"]]
results <- parallel::mclapply(split(cells, seq_len(nrow(cells))), one_cell,
                              mc.cores = cores, mc.preschedule = FALSE)
table <- do.call(rbind, results)
table <- table[order(match(table$method, methods), table$epsilon,
                     table$bins, match(table$data, names(shapes))), ]
shown <- table
for (column in c("ks_rep", "ks_ar", "mae_rep", "mae_ar")) {
  shown[[column]] <- signif(shown[[column]], 3)
}
for (column in c("ks_ratio", "raw_ratio", "cover_rep", "cover_ar", "band_rep",
                 "band_ar")) {
  shown[[column]] <- round(shown[[column]], 3)
}
cat(sprintf(paste0("Every method under add/remove (ar) and replace (rep), ",
                   "branching %d, secure noise, %d releases per cell\n\n"),
            branching, reps))
print(shown, row.names = FALSE)
cat("\nAdd/remove KS over replace KS, and the coverage, per method:\n")
for (m in methods) {
  t <- table[table$method == m, ]
  deep <- t$h >= 2
  cat(sprintf(paste0("%-4s h >= 2: KS ratio %.3f to %.3f (median %.3f; raw ",
                     "consistent %.3f to %.3f); h = 1: %.3f to %.3f;\n",
                     "     pointwise cover rep %.3f to %.3f, ar %.3f to %.3f; ",
                     "band ar %.3f to %.3f\n"),
              m, min(t$ks_ratio[deep]), max(t$ks_ratio[deep]),
              stats::median(t$ks_ratio[deep]), min(t$raw_ratio[deep]),
              max(t$raw_ratio[deep]), min(t$ks_ratio[!deep]),
              max(t$ks_ratio[!deep]), min(t$cover_rep), max(t$cover_rep),
              min(t$cover_ar), max(t$cover_ar),
              min(t$band_ar, na.rm = TRUE), max(t$band_ar, na.rm = TRUE)))
}
cat(sprintf("Wall time: %.0f s\n", proc.time()[["elapsed"]] - started))
