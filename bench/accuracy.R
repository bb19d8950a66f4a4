# Accuracy and calibration of every method and estimator, on datasets that
# ship with R and a skewed synthetic one of 1000 bins, for epsilon 0.1, 0.5,
# 1 and 2. Every release is made once; its two estimators, their weighted
# monotone fits, and the classic tree estimator with a noisy root (Hay,
# Rastogi, Miklau and Suciu) followed by an isotonic fit are all read from
# that same noise. A flat Laplace histogram, cumulated, is the baseline
# without structure.
#
# Prints, as means over the repetitions:
#   1. KS (largest absolute error) and MAE (mean absolute error) per cell;
#   2. the default "H" against Hay et al. + isotonic, cell by cell;
#   3. calibration on flat data: reported variance over empirical MSE, and
#      the coverage of 95% pointwise and simultaneous bands;
#   4. dp_cdf_accuracy() against observed errors (bench/lib/
#      accuracy-prediction.R, which also runs on its own).
#
# Run against the installed package:
#   Rscript bench/accuracy.R [repetitions (500)] [directory for CSV tables]
#     [repetitions of the calibration (2000)]
# Uses 4 cores (parallel::mclapply); about 12 minutes with the defaults.
# Secure noise by default; ACCURACY_NOISE=seeded for the reproducible one.
# The calibration needs many repetitions: on flat data "S2" makes a few
# long segments, so its squared errors are those of a few Laplace draws and
# their mean converges slowly; the tables print its Monte Carlo error.
library(CDF.Quorvanta)

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 500L
out_dir <- if (length(args) >= 2 && args[2] != "-") args[2] else NA_character_
calibration_reps <- if (length(args) >= 3) as.integer(args[3]) else 2000L
cores <- 4L
epsilons <- c(0.1, 0.5, 1, 2)
methods <- c("H", "S2", "SUB")
estimators <- c("consistent", "direct")
branching <- 16L
# The product's noise; "seeded" gives the same tables reproducibly.
noise <- Sys.getenv("ACCURACY_NOISE", "secure")

refit <- function(structure, estimator) {
  .Call("CDF_Quorvanta_Refit", structure, estimator, PACKAGE = "CDF.Quorvanta")
}
monotone <- function(estimate, variance) {
  .Call("CDF_Quorvanta_MonotoneCDF", estimate, variance,
        PACKAGE = "CDF.Quorvanta")
}
laplace <- function(k, scale) stats::rexp(k, 1 / scale) * sample(c(-1, 1), k, TRUE)

binned <- function(name, x, lower, upper, bin_width) {
  bins <- floor((upper - lower) / bin_width) + 1
  v <- pmin(pmax(trunc(x), lower), upper)
  counts <- tabulate(floor((v - lower) / bin_width) + 1, bins)
  list(name = name, counts = as.double(counts), lower = lower, upper = upper,
       bin_width = bin_width)
}

set.seed(1000)
datasets <- list(
  binned("faithful$waiting", datasets::faithful$waiting, 40, 100, 1),
  binned("quakes$depth", datasets::quakes$depth, 40, 680, 5),
  binned("rivers", datasets::rivers, 135, 3710, 25),
  binned("ChickWeight$weight", datasets::ChickWeight$weight, 35, 373, 2),
  binned("lognormal (1000 bins)", floor(stats::rlnorm(20000, 4.5, 0.9)), 0,
         999, 1)
)
flat <- list(name = "flat (1000 bins)", counts = rep(50, 1000), lower = 0,
             upper = 999, bin_width = 1)

columns <- c(as.vector(outer(c("H", "S2", "SUB"), c("cons", "dir"), paste,
                             sep = ".")))
columns <- c(columns, paste0(columns, "+mono"), "Hay+iso", "Laplace")

# The errors of every reading of one release of each method.
accuracy_rep <- function(d, epsilon, rep) {
  truth <- cumsum(d$counts) / sum(d$counts)
  ks <- mae <- stats::setNames(numeric(length(columns)), columns)
  record <- function(column, estimate) {
    ks[column] <<- max(abs(estimate - truth))
    mae[column] <<- mean(abs(estimate - truth))
  }
  for (method in methods) {
    set.seed(rep * 7919 + match(method, methods))
    released <- dp_cdf_counts(d$counts, epsilon, d$lower, d$upper,
                              d$bin_width, method = method,
                              branching = branching, smooth = FALSE,
                              noise = noise, neighbours = "replace")
    fits <- list(cons = released[c("estimate", "variance")],
                 dir = refit(released$structure, "direct"))
    for (short in names(fits)) {
      fit <- fits[[short]]
      column <- paste(method, short, sep = ".")
      record(column, fit$estimate)
      record(paste0(column, "+mono"), monotone(fit$estimate, fit$variance))
    }
    if (method == "H") {
      classic <- refit(released$structure, "classic")$estimate
      record("Hay+iso", pmin(pmax(stats::isoreg(classic)$yf, 0), 1))
    }
  }
  set.seed(rep * 7919 + 17)
  n <- sum(d$counts)
  record("Laplace", cumsum(d$counts + laplace(length(d$counts), 2 / epsilon)) / n)
  c(ks, mae)
}

# Squared errors, reported variances and coverage of one release per
# method and estimator on flat data.
calibration_rep <- function(d, epsilon, rep) {
  truth <- cumsum(d$counts) / sum(d$counts)
  bins <- length(truth)
  out <- list()
  for (method in methods) {
    set.seed(rep * 104729 + match(method, methods))
    released <- dp_cdf_counts(d$counts, epsilon, d$lower, d$upper,
                              d$bin_width, method = method,
                              branching = branching, smooth = FALSE,
                              noise = noise, neighbours = "replace")
    direct <- released
    direct[c("estimate", "variance")] <- refit(released$structure, "direct")
    direct$estimator <- "direct"
    for (fit in list(released, direct)) {
      error <- fit$estimate - truth
      point <- confint(fit)
      band <- confint(fit, type = "simultaneous")
      inside <- function(b) b[, 1] <= truth + 1e-12 & truth - 1e-12 <= b[, 2]
      out[[paste(method, fit$estimator)]] <- list(
        squared = error^2, variance = fit$variance,
        pointwise = mean(inside(point)[-bins]),
        simultaneous = all(inside(band)))
    }
  }
  out
}

run_reps <- function(f, d, epsilon, count = reps) {
  parallel::mclapply(seq_len(count), function(rep) f(d, epsilon, rep),
                     mc.cores = cores, mc.set.seed = FALSE)
}

started <- Sys.time()
accuracy <- list()
for (d in datasets) {
  for (epsilon in epsilons) {
    rows <- do.call(rbind, run_reps(accuracy_rep, d, epsilon))
    means <- colMeans(rows)
    accuracy[[length(accuracy) + 1]] <- data.frame(
      dataset = d$name, bins = length(d$counts), n = sum(d$counts),
      epsilon = epsilon,
      metric = rep(c("KS", "MAE"), each = length(columns)),
      reading = rep(columns, 2), value = unname(means))
  }
}
accuracy <- do.call(rbind, accuracy)

calibration <- list()
for (epsilon in epsilons) {
  results <- run_reps(calibration_rep, flat, epsilon, calibration_reps)
  for (key in names(results[[1]])) {
    parts <- lapply(results, `[[`, key)
    squared <- Reduce(`+`, lapply(parts, `[[`, "squared")) / calibration_reps
    variance <- Reduce(`+`, lapply(parts, `[[`, "variance")) / calibration_reps
    keep <- seq_len(length(squared) - 1)
    ratio <- variance[keep] / squared[keep]
    # The ratio of the means of each repetition's sums, and its standard
    # error by the delta method.
    a <- vapply(parts, function(p) sum(p$variance[keep]), 0)
    b <- vapply(parts, function(p) sum(p$squared[keep]), 0)
    relative <- sqrt((stats::var(a) / mean(a)^2 + stats::var(b) / mean(b)^2 -
                        2 * stats::cov(a, b) / (mean(a) * mean(b))) /
                       calibration_reps)
    calibration[[length(calibration) + 1]] <- data.frame(
      epsilon = epsilon, release = key,
      # NA where the release is exact ("S2" merges flat bins into one
      # segment, whose CDF is then exact up to rounding).
      variance_over_mse = if (sum(squared[keep]) < 1e-20) NA_real_ else
        sum(variance[keep]) / sum(squared[keep]),
      mc_se = if (sum(squared[keep]) < 1e-20) NA_real_ else
        relative * sum(variance[keep]) / sum(squared[keep]),
      bin_ratio_q05 = unname(stats::quantile(ratio, 0.05, na.rm = TRUE)),
      bin_ratio_q95 = unname(stats::quantile(ratio, 0.95, na.rm = TRUE)),
      pointwise = mean(vapply(parts, `[[`, 0, "pointwise")),
      simultaneous = mean(vapply(parts, `[[`, TRUE, "simultaneous")))
  }
}
calibration <- do.call(rbind, calibration)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

wide <- function(metric) {
  rows <- accuracy[accuracy$metric == metric, ]
  table <- reshape(rows[, c("dataset", "epsilon", "reading", "value")],
                   idvar = c("dataset", "epsilon"), timevar = "reading",
                   direction = "wide")
  names(table) <- sub("^value\\.", "", names(table))
  rownames(table) <- NULL
  table
}

cat(sprintf("%s noise, %d repetitions per cell, %d cores, %.0f s\n\n", noise,
            reps, cores, elapsed))
for (metric in c("KS", "MAE")) {
  cat(sprintf("%s, mean over repetitions (x 100)\n", metric))
  table <- wide(metric)
  table[columns] <- round(100 * table[columns], 2)
  print(table, row.names = FALSE, right = TRUE)
  cat("\n")
}

cat("Default \"H\" (consistent) and its weighted monotone fit over Hay et al. + isotonic (< 1: better)\n")
versus <- list()
for (metric in c("KS", "MAE")) {
  table <- wide(metric)
  versus[[metric]] <- data.frame(
    dataset = table$dataset, epsilon = table$epsilon, metric = metric,
    H.cons = table$H.cons / table$`Hay+iso`,
    `H.cons+mono` = table$`H.cons+mono` / table$`Hay+iso`,
    check.names = FALSE)
}
versus <- do.call(rbind, versus)
print(versus, digits = 3, row.names = FALSE)
cat(sprintf("cells where H.cons beats Hay+iso: %d of %d; mean ratio %.3f\n",
            sum(versus$H.cons <= 1), nrow(versus), mean(versus$H.cons)))
cat(sprintf("cells where H.cons+mono beats Hay+iso: %d of %d; mean ratio %.3f\n\n",
            sum(versus$`H.cons+mono` <= 1), nrow(versus),
            mean(versus$`H.cons+mono`)))

cat(sprintf("Calibration on flat data (1000 bins of 50), %d repetitions: reported variance / empirical\n",
            calibration_reps))
cat("MSE over all bins with its Monte Carlo standard error, its 5% and 95% quantiles over\n")
cat("bins, and the coverage of 95% bands (goal 0.93 to 0.97)\n")
print(calibration, digits = 3, row.names = FALSE)

if (!is.na(out_dir)) {
  dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
  utils::write.csv(accuracy, file.path(out_dir, "accuracy.csv"),
                   row.names = FALSE)
  utils::write.csv(calibration, file.path(out_dir, "calibration.csv"),
                   row.names = FALSE)
}

# ---- 4. The predictor of dp_cdf_accuracy() against observed errors -------
cat("\n")
source(file.path(dirname(sub("^--file=", "", grep("^--file=",
  commandArgs(FALSE), value = TRUE)[1])), "lib", "accuracy-prediction.R"))
prediction_tables(cores = cores)
# ---- The data-adaptive methods on data shaped like users' data ----
# bench/lib/segments.R: every method and estimator on five data shapes, two
# sizes, three grids and two budgets, against "H" and against Laplace noise
# cumulated, with the coverage and width of the bands. About 70 minutes on
# 3 cores with ACCURACY_SEGMENTS_REPS (200) releases per cell; it runs on
# its own with Rscript bench/lib/segments.R.
script <- sub("^--file=", "",
              grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
bench_dir <- if (is.na(script)) "bench" else dirname(script)
source(file.path(bench_dir, "lib", "segments.R"))
cat("\n")
segments_main(reps = as.integer(Sys.getenv("ACCURACY_SEGMENTS_REPS", "200")),
              cores = 3L, noise = noise, out_dir = out_dir)
