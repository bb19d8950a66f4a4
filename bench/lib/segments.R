# The data-adaptive methods against "H" and against Laplace noise on every
# bin cumulated, with the calibration of their bands, on data shaped like
# users' data. Sourced by bench/accuracy.R; every function here is its own.
#
# A cell is a data shape, a size n, a grid of K bins and an epsilon. Its data
# are drawn once (a fixed seed per cell); the releases are then repeated,
# every method from its own stream. Each release is read by both estimators,
# smoothed as dp_cdf() smooths by default, and its bands are those of
# confint().

# Values of a shape, and the range the grid covers: the grid's last bin
# collects everything above it (incomes past the upper bound, the Pareto
# tail), the first everything below.
segments_shape_values <- function(shape, n) {
  switch(shape,
    income = stats::rlnorm(n, log(45000), 0.8),
    spiky = {
      # Point masses holding 60% of the values, over a uniform background.
      spikes <- c(0.07, 0.21, 0.33, 0.5, 0.52, 0.68, 0.81, 0.9)
      k <- stats::rbinom(1, n, 0.6)
      c(sample(spikes, k, replace = TRUE, prob = c(3, 1, 2, 5, 1, 2, 1, 3)),
        stats::runif(n - k))
    },
    pareto = 1 / stats::runif(n)^(1 / 1.1),
    bimodal = c(stats::rnorm(n %/% 3, 0.3, 0.05),
                stats::rnorm(n - n %/% 3, 0.7, 0.08)),
    flat = stats::runif(n),
    stop("unknown shape ", shape))
}
segments_shape_range <- function(shape) {
  switch(shape, income = c(0, 150000), pareto = c(1, 200), c(0, 1))
}
segments_shapes <- c("income", "spiky", "pareto", "bimodal", "flat")
segments_shape_labels <- c(
  income = "log-normal incomes, 6.7% past the upper bound",
  spiky = "8 point masses (60%) over a uniform background",
  pareto = "Pareto(1.1) from 1, 0.3% past 200: a sparse tail",
  bimodal = "two normals, 1/3 and 2/3",
  flat = "uniform")

# The histogram of a cell on K bins of width 1 from 0: the values scaled so
# that the shape's range spans the grid, clamped into its end bins.
segments_counts <- function(shape, n, bins, seed) {
  set.seed(seed)
  x <- segments_shape_values(shape, n)
  range <- segments_shape_range(shape)
  width <- (range[2] - range[1]) / (bins - 1)
  i <- floor((pmin(pmax(x, range[1]), range[2]) - range[1]) / width)
  as.double(tabulate(pmin(i, bins - 1) + 1, bins))
}

segments_refit <- function(structure, estimator) {
  .Call("CDF_Quorvanta_Refit", structure, estimator, PACKAGE = "CDF.Quorvanta")
}
segments_monotone <- function(estimate, variance) {
  .Call("CDF_Quorvanta_MonotoneCDF", estimate, variance,
        PACKAGE = "CDF.Quorvanta")
}

# One repetition of a cell: for each method and estimator, the errors of the
# default reading, the raw squared error and the bands' coverage and width;
# for Laplace noise on each bin (scale 2 / epsilon under replace, over n;
# 1 / epsilon under add/remove, over the noisy total), the errors of its
# cumulated counts.
segments_rep <- function(counts, epsilon, rep, noise, methods,
                         neighbours = "add_remove") {
  bins <- length(counts)
  n <- sum(counts)
  truth <- cumsum(counts) / n
  keep <- seq_len(bins - 1)
  rows <- list()
  for (method in methods) {
    set.seed(rep * 7919 + match(method, methods))
    released <- suppressWarnings(dp_cdf_counts(
      counts, epsilon, 0, bins - 1, method = method, branching = 16,
      smooth = FALSE, noise = noise, neighbours = neighbours))
    for (estimator in c("consistent", "direct")) {
      fit <- released
      if (estimator == "direct") {
        fit[c("estimate", "variance")] <- segments_refit(released$structure,
                                                         "direct")
        fit$estimator <- "direct"
      }
      smooth <- segments_monotone(fit$estimate, fit$variance)
      point <- stats::confint(fit)
      band <- stats::confint(fit, type = "simultaneous")
      inside <- function(b) b[, 1] <= truth + 1e-12 & truth - 1e-12 <= b[, 2]
      rows[[length(rows) + 1]] <- data.frame(
        method = method, estimator = estimator,
        mae = mean(abs(smooth - truth)), ks = max(abs(smooth - truth)),
        squared = mean((fit$estimate - truth)[keep]^2),
        pointwise = mean(inside(point)[keep]),
        simultaneous = all(inside(band)),
        half = mean((point[keep, 2] - point[keep, 1]) / 2),
        segments = length(released$structure$boundaries) - 1,
        stringsAsFactors = FALSE)
    }
  }
  set.seed(rep * 7919 + 17)
  change <- if (neighbours == "replace") 2 else 1
  noisy <- cumsum(counts + stats::rexp(bins, epsilon / change) *
                    sample(c(-1, 1), bins, TRUE))
  laplace <- noisy / if (neighbours == "replace") n else max(noisy[bins], 1)
  rows[[length(rows) + 1]] <- data.frame(
    method = "Laplace", estimator = "cumulated",
    mae = mean(abs(laplace - truth)), ks = max(abs(laplace - truth)),
    squared = mean((laplace - truth)[keep]^2), pointwise = NA,
    simultaneous = NA, half = NA, segments = bins, stringsAsFactors = FALSE)
  do.call(rbind, rows)
}

# Every cell of the grid of cases, `reps` repetitions each on `cores`
# workers: one row per cell, method and estimator, with the means over the
# repetitions.
segments_run <- function(cases, reps, cores, noise = "secure",
                         methods = c("H", "S2", "SUB"),
                         neighbours = "add_remove") {
  out <- list()
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    counts <- segments_counts(case$shape, case$n, case$bins, 1000 + k)
    started <- Sys.time()
    reps_out <- parallel::mclapply(seq_len(reps), function(rep) {
      segments_rep(counts, case$epsilon, rep, noise, methods, neighbours)
    }, mc.cores = cores, mc.set.seed = FALSE)
    failed <- !vapply(reps_out, is.data.frame, TRUE)
    if (any(failed)) stop(reps_out[[which(failed)[1]]])
    all <- do.call(rbind, reps_out)
    key <- paste(all$method, all$estimator)
    means <- lapply(split(all, factor(key, unique(key))), function(d) {
      data.frame(method = d$method[1], estimator = d$estimator[1],
                 mae = mean(d$mae), ks = mean(d$ks),
                 rmse = sqrt(mean(d$squared)),
                 pointwise = mean(d$pointwise), simultaneous = mean(d$simultaneous),
                 half = mean(d$half), segments = mean(d$segments),
                 stringsAsFactors = FALSE)
    })
    cell <- do.call(rbind, means)
    cell <- cbind(case[rep(1, nrow(cell)), c("shape", "n", "bins", "epsilon")],
                  cell, row.names = NULL)
    cell$seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    out[[k]] <- cell
  }
  do.call(rbind, out)
}

# The figures of each cell against its "H" default (consistent, smoothed)
# and against Laplace noise cumulated.
segments_summary <- function(results) {
  key <- paste(results$shape, results$n, results$bins, results$epsilon)
  h <- results[results$method == "H" & results$estimator == "consistent", ]
  lap <- results[results$method == "Laplace", ]
  at <- function(table, column) table[[column]][match(key, paste(
    table$shape, table$n, table$bins, table$epsilon))]
  out <- results[results$method != "Laplace", ]
  k <- match(rownames(out), rownames(results))
  data.frame(
    shape = out$shape, n = out$n, bins = out$bins, epsilon = out$epsilon,
    method = out$method, estimator = out$estimator,
    mae = out$mae, mae_vs_H = out$mae / at(h, "mae")[k],
    ks_vs_H = out$ks / at(h, "ks")[k],
    mae_vs_laplace = out$mae / at(lap, "mae")[k],
    ks_vs_laplace = out$ks / at(lap, "ks")[k],
    pointwise = out$pointwise, simultaneous = out$simultaneous,
    half_over_rmse = out$half / out$rmse, segments = out$segments,
    stringsAsFactors = FALSE)
}

segments_print <- function(summary, reps, noise, neighbours = "add_remove") {
  cat(sprintf(paste0(
    "Data-adaptive methods, %s noise, %s neighbours, %d releases per cell: the default ",
    "reading (smoothed) of each\nestimator against \"H\"'s (consistent) and ",
    "against Laplace noise on each bin cumulated (< 1:\nbetter); coverage of ",
    "95%% pointwise intervals (goal 0.93 to 0.97) and simultaneous bands\n",
    "(goal >= 0.93); mean pointwise half-width over the RMSE of the estimate ",
    "(goal <= 4).\n\n"), noise, neighbours, reps))
  for (shape in unique(summary$shape)) {
    cat(sprintf("%s: %s\n", shape, segments_shape_labels[[shape]]))
    rows <- summary[summary$shape == shape, ]
    rows$shape <- NULL
    rows$mae <- signif(rows$mae, 3)
    for (column in c("mae_vs_H", "ks_vs_H", "mae_vs_laplace", "ks_vs_laplace",
                     "half_over_rmse")) {
      rows[[column]] <- round(rows[[column]], 2)
    }
    rows$pointwise <- round(rows$pointwise, 3)
    rows$simultaneous <- round(rows$simultaneous, 3)
    rows$segments <- round(rows$segments)
    print(rows, row.names = FALSE)
    cat("\n")
  }
  adaptive <- summary[summary$method != "H" & summary$estimator == "consistent", ]
  cell <- paste(adaptive$n, adaptive$bins, adaptive$epsilon, adaptive$shape)
  best <- tapply(adaptive$mae_vs_H, cell, min)
  sparse <- tapply(adaptive$n * adaptive$epsilon <= 100 &
                     adaptive$bins >= 1000, cell, any)
  cat(sprintf(paste0(
    "Better of \"S2\" and \"SUB\" (consistent, smoothed) against \"H\": ",
    "where n * epsilon <= 100 over >= 1000 bins\n%s; elsewhere at most ",
    "%.2f (median %.2f).\n"),
    paste(sprintf("%s %.2f", names(best)[sparse], best[sparse]),
          collapse = ", "),
    max(best[!sparse]), stats::median(best[!sparse])))
  bands <- summary
  cat(sprintf(paste0(
    "Pointwise coverage %.3f to %.3f, simultaneous %.3f to %.3f, ",
    "half-width over RMSE at most %.2f.\n"),
    min(bands$pointwise), max(bands$pointwise), min(bands$simultaneous),
    max(bands$simultaneous), max(bands$half_over_rmse)))
}

# The tables of every cell: five shapes, n of 1000 and 1e5, grids of 100,
# 1000 and 4096 bins, epsilon 0.1 and 1. Writes segments.csv to out_dir
# when given.
segments_main <- function(reps = 200, cores = 3, noise = "secure",
                          out_dir = NA_character_,
                          bins = c(100L, 1000L, 4096L),
                          neighbours = "add_remove") {
  cases <- expand.grid(shape = segments_shapes, n = c(1000, 1e5),
                       bins = bins, epsilon = c(0.1, 1),
                       stringsAsFactors = FALSE)
  started <- Sys.time()
  results <- segments_run(cases, reps, cores, noise, neighbours = neighbours)
  summary <- segments_summary(results)
  segments_print(summary, reps, noise, neighbours)
  cat(sprintf("%d cells, %d cores, %.0f s\n", nrow(cases), cores,
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
  if (!is.na(out_dir)) {
    dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
    utils::write.csv(summary, file.path(out_dir, "segments.csv"),
                     row.names = FALSE)
  }
  invisible(summary)
}

# Run on its own: Rscript bench/lib/segments.R [repetitions (200)]
#   [directory for segments.csv] [bins, e.g. 100,1000]
if (sys.nframe() == 0) {
  suppressMessages(library(CDF.Quorvanta))
  args <- commandArgs(trailingOnly = TRUE)
  segments_main(
    reps = if (length(args) >= 1) as.integer(args[1]) else 200L,
    out_dir = if (length(args) >= 2 && args[2] != "-") args[2] else
      NA_character_,
    bins = if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else
      c(100L, 1000L, 4096L),
    noise = Sys.getenv("ACCURACY_NOISE", "secure"))
}
