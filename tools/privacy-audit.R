# A statistical privacy audit of every release, seeded and secure, and a
# demonstration of the floating-point weakness of the seeded Laplace draw.
#
#   Rscript tools/privacy-audit.R [runs] [cores]
#
# runs: releases per dataset in the test sample (the pilot sample that picks
# the events has as many); default 10000: a minute on 9 cores, eight
# minutes of CPU in all.
# cores: parallel workers (default: up to 9). Results do not depend on it.
#
# For every release, method, neighbour model and epsilon, neighbouring
# datasets on three grids are released `runs` times each: under replace one
# record changed, under add/remove one record added (at the edges, in the
# middle, into an empty dataset, into one group of a grouped release and
# into a filtered table). Events picked on a pilot sample give, on a fresh
# sample, lower confidence bounds on the privacy loss, all of a cell
# holding together at 95%. A bound above the claimed epsilon refutes the
# claim. The releases: TreeCDF() (seeded noise at the reference scales,
# replace only), and dp_cdf()'s, at each method's true sensitivity, with
# seeded and with secure noise. The methods and models audited are those of
# the package's neighbour table. The core lives in tests/audit/audit.R,
# which the tests use too.
library(CDF.Quorvanta)
options(width = 200)

script <- sub("^--file=", "",
              grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
root <- if (is.na(script)) "." else file.path(dirname(script), "..")
helper <- file.path(root, "tests", "audit", "audit.R")
if (!file.exists(helper)) stop("cannot find ", helper)
source(helper)

args <- commandArgs(TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 10000L
cores <- if (length(args) >= 2) {
  as.integer(args[2])
} else {
  min(9L, parallel::detectCores())
}
if (is.na(runs) || runs < 100) stop("runs must be a number of at least 100")
if (.Platform$OS.type == "windows") cores <- 1L

grids <- list(
  list(bin_count = 4, branching = 4),  # one level: leaves under the root
  list(bin_count = 8, branching = 2),  # three levels, no padding
  list(bin_count = 6, branching = 2)   # three levels, two padding leaves
)
methods <- eval(formals(dp_cdf)$method)
models <- CDF.Quorvanta:::neighbour_table
epsilons <- c(0.5, 1, 2)
keep <- 8
# Per grid and model: the pairs of the plain release, then those of the
# release by groups.
pairs_per_grid <- list(
  replace = lapply(grids, function(g) {
    list(plain = audit_pairs(g$bin_count), grouped = list())
  }),
  add_remove = lapply(grids, function(g) {
    others <- audit_grouped_pairs(g$bin_count)
    list(plain = c(audit_added_pairs(g$bin_count), others[2]),
         grouped = others[1])
  }))
family <- vapply(pairs_per_grid, function(model) {
  sum(vapply(model, function(p) length(p$plain) + length(p$grouped), 0))
}, 0)
# Seeds of grid g start past those of grid g - 1; every cell reuses them.
seed_base <- (seq_along(grids) - 1) * 32 * runs
if (max(seed_base) + 32 * runs > .Machine$integer.max) {
  stop("runs too large for distinct seeds")
}

cat(sprintf(paste0("Privacy audit, seeded and secure: %d releases per dataset in ",
                   "the test sample and %d in the pilot,\n%d (replace) and ",
                   "%d (add/remove) neighbouring pairs on %d grids per cell, ",
                   "%d events kept per pair, %d cores.\nPass a larger sample ",
                   "as the first argument, e.g. Rscript ",
                   "tools/privacy-audit.R 100000\n\n"),
            runs, runs, family[["replace"]], family[["add_remove"]],
            length(grids), keep, cores))

releases <- data.frame(
  label = c("TreeCDF() seeded", "dp_cdf() seeded", "dp_cdf() secure"),
  noise = c("seeded", "seeded", "secure"),
  scales = c("reference", "product", "product"), stringsAsFactors = FALSE)
noises <- releases$label
jobs <- expand.grid(grid = seq_along(grids), epsilon = epsilons,
                    model = seq_along(models$method), noise = noises,
                    stringsAsFactors = FALSE)
jobs$method <- models$method[jobs$model]
jobs$neighbours <- models$neighbours[jobs$model]
# TreeCDF() is a replace release only.
jobs <- jobs[!(jobs$noise == noises[1] & jobs$neighbours != "replace"), ]
started <- proc.time()[["elapsed"]]
results <- parallel::mclapply(seq_len(nrow(jobs)), function(i) {
  job <- jobs[i, ]
  g <- grids[[job$grid]]
  pairs <- pairs_per_grid[[job$neighbours]][[job$grid]]
  kind <- releases[releases$label == job$noise, ]
  release <- function(groups = NULL) {
    audit_release(job$method, job$epsilon, g$bin_count, g$branching, 0,
                  g$bin_count - 1, 1, kind$noise, job$neighbours, groups,
                  kind$scales)
  }
  t0 <- proc.time()[["elapsed"]]
  audits <- list(audit_mechanism(release(), pairs$plain, g$bin_count, runs,
                                 keep = keep, seed = seed_base[job$grid],
                                 family = family[[job$neighbours]]))
  if (length(pairs$grouped) > 0) {
    # Seeds past those of the plain pairs.
    audits[[2]] <- audit_mechanism(
      release(audit_group_keys), pairs$grouped, g$bin_count, runs,
      keep = keep, seed = seed_base[job$grid] + 4 * length(pairs$plain) * runs,
      family = family[[job$neighbours]])
  }
  audit <- audits[[which.max(vapply(audits, `[[`, 0, "bound"))]]
  audit$seconds <- proc.time()[["elapsed"]] - t0
  audit$grid <- sprintf("%d bins/b%d", g$bin_count, g$branching)
  audit
}, mc.cores = cores)

table <- do.call(rbind, lapply(split(seq_len(nrow(jobs)),
                                     paste(jobs$noise, jobs$method,
                                           jobs$neighbours, jobs$epsilon)),
                               function(rows) {
  cell <- results[rows]
  best <- cell[[which.max(vapply(cell, `[[`, numeric(1), "bound"))]]
  epsilon <- jobs$epsilon[rows[1]]
  data.frame(
    release = jobs$noise[rows[1]], method = jobs$method[rows[1]],
    neighbours = jobs$neighbours[rows[1]], epsilon = epsilon,
    bound = round(best$bound, 3),
    rejects = if (best$bound > epsilon) "YES" else "no",
    where = sprintf("%s, %s: %s %s %.3g (%s)", best$grid, best$best$pair,
                    best$best$feature, best$best$side,
                    best$best$threshold,
                    if (best$best$numerator == "D") "D over D'" else
                      "D' over D"),
    seconds = round(sum(vapply(cell, `[[`, numeric(1), "seconds")), 1),
    stringsAsFactors = FALSE)
}))
table <- table[order(match(table$release, noises),
                     match(table$method, methods), table$neighbours,
                     table$epsilon), ]
print(table, row.names = FALSE, right = FALSE)
cat(sprintf(paste0("\nbound: the largest 95%% lower confidence bound on ",
                   "the privacy loss over the cell's\nevents (%d per pair); ",
                   "rejects: bound above the claimed epsilon. seconds: CPU ",
                   "time of the cell.\nWall time: %.1f s.\n"),
            keep, proc.time()[["elapsed"]] - started))

# The Laplace draw over doubles (Mironov, 2012): an output y of count c is
# checked against every generator output for c - 1 and c + 1.
mironov_runs <- 100000
cat(sprintf(paste0("\nFloating-point Laplace noise: %d releases of a count ",
                   "c (y = c + noise, as the\nlibrary computes it); the ",
                   "share of outputs that no generator output could give\n",
                   "from c - 1 or c + 1, i.e. that reveal c exactly. ",
                   "Scale 2h/epsilon: 2 is h = 1 at\nepsilon 1, 6 is ",
                   "h = 3.\n\n"), mironov_runs))
demo <- do.call(rbind, lapply(c(0, 10, 1000, 1e6), function(count) {
  do.call(rbind, lapply(c(2, 6), function(scale) {
    mironov_demo(count, scale, mironov_runs, seed = 2012)
  }))
}))
demo$count <- format(demo$count, scientific = FALSE, big.mark = ",")
print(demo[, c("count", "scale", "runs", "own", "below_excluded",
               "above_excluded")], row.names = FALSE)
cat("\nown: outputs the search finds from c itself (checks the search).\n")
