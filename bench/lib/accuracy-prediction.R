# dp_cdf_accuracy() against the errors of real releases: per method, data
# shape and epsilon, the observed mean of the largest and of the mean
# absolute error of the default reading (consistent, smoothed) next to the
# prediction for an even spread and the range over the typical spreads.
#
# Part of bench/accuracy.R; on its own:
#   Rscript -e 'source("bench/lib/accuracy-prediction.R"); prediction_tables()'
# Secure noise by default (ACCURACY_NOISE=seeded for the reproducible one).

# Data shaped like users' data on an income grid, some of it past the
# bounds: log-normal incomes, point masses at round amounts over a uniform
# background, a Pareto tail, and flat.
prediction_shapes <- function(n, upper) {
  set.seed(2027)
  list(
    skewed = stats::rlnorm(n, 10.3, 0.9),
    spiky = c(sample(c(2e4, 3e4, 5e4, 5e4, 1e5), round(0.6 * n), TRUE),
              stats::runif(n - round(0.6 * n), 0, upper)),
    heavy = 5000 * (1 - stats::runif(n))^(-1 / 1.1),
    flat = stats::runif(n, 0, upper)
  )
}

prediction_tables <- function(reps = 100L, predictor_reps = 100L,
                              noise = Sys.getenv("ACCURACY_NOISE", "secure"),
                              cores = 3L) {
  library(CDF.Quorvanta)
  configs <- list(list(n = 1e5, lower = 0, upper = 3e5, bin_width = 1000),
                  list(n = 1e4, lower = 0, upper = 3e5, bin_width = 1000))
  rows <- list()
  for (config in configs) {
    shapes <- prediction_shapes(config$n, config$upper)
    for (epsilon in c(1, 0.1)) {
      for (method in c("H", "S2", "SUB")) {
        predicted <- dp_cdf_accuracy(epsilon, config$lower, config$upper,
                                     config$bin_width, method, n = config$n,
                                     reps = predictor_reps)
        # The baseline: the figure of the direct, unsmoothed reading that
        # the prediction gave before it followed the default.
        before <- dp_cdf_accuracy(epsilon, config$lower, config$upper,
                                  config$bin_width, method, n = config$n,
                                  reps = predictor_reps, estimator = "direct",
                                  smooth = FALSE, range = FALSE)
        for (name in names(shapes)) {
          x <- shapes[[name]]
          # The CDF at each bin's end: the share of the clamped values
          # below it, 1 for the last bin.
          clamped <- pmin(pmax(x, config$lower), config$upper)
          ends <- c(dp_grid(config$lower, config$upper,
                            config$bin_width)[-1], Inf)
          truth <- vapply(ends, function(end) mean(clamped < end), 0)
          errors <- parallel::mclapply(seq_len(reps), function(r) {
            if (noise == "seeded") set.seed(r)
            released <- suppressWarnings(dp_cdf(
              x, epsilon, config$lower, config$upper, config$bin_width,
              method, noise = noise, threads = 1))
            error <- abs(released$smoothed - truth)
            c(max(error), mean(error))
          }, mc.cores = cores, mc.set.seed = FALSE)
          errors <- do.call(rbind, errors)
          rows[[length(rows) + 1]] <- data.frame(
            n = config$n, epsilon = epsilon, method = method, data = name,
            obs_max = mean(errors[, 1]), before_max = before$max_error,
            pred_max = predicted$max_error,
            max_low = predicted$max_error_range[1],
            max_high = predicted$max_error_range[2],
            obs_mean = mean(errors[, 2]), pred_mean = predicted$mean_error,
            mean_low = predicted$mean_error_range[1],
            mean_high = predicted$mean_error_range[2],
            obs_max_se = stats::sd(errors[, 1]) / sqrt(reps),
            obs_mean_se = stats::sd(errors[, 2]) / sqrt(reps),
            pred_max_se = max(predicted$shapes$max_error_se),
            pred_mean_se = max(predicted$shapes$mean_error_se))
        }
      }
    }
  }
  table <- do.call(rbind, rows)
  # The prediction for an even spread over the observed error, and whether
  # the observed error lies in the range, give or take 2 Monte Carlo
  # standard errors of the two (the largest of the spreads' for the range).
  table$max_ratio <- table$pred_max / table$obs_max
  table$mean_ratio <- table$pred_mean / table$obs_mean
  slack_max <- 2 * sqrt(table$obs_max_se^2 + table$pred_max_se^2)
  slack_mean <- 2 * sqrt(table$obs_mean_se^2 + table$pred_mean_se^2)
  table$max_in <- table$obs_max >= table$max_low - slack_max &
    table$obs_max <= table$max_high + slack_max
  table$mean_in <- table$obs_mean >= table$mean_low - slack_mean &
    table$obs_mean <= table$mean_high + slack_mean
  cat(sprintf(paste0("dp_cdf_accuracy() against observed errors of the",
                     " default reading: %s noise, %d releases per cell,",
                     " %d simulated per spread\n"), noise, reps,
              predictor_reps))
  cat("grid 0..3e5 by 1000 (301 bins); errors x 1000; before = the figure",
      "of the direct, unsmoothed reading; ratio = prediction (even spread) /",
      "observed; in = observed within the range\n")
  shown <- table
  for (column in c("obs_max", "before_max", "pred_max", "max_low",
                   "max_high", "obs_mean", "pred_mean", "mean_low",
                   "mean_high")) {
    shown[[column]] <- round(1000 * shown[[column]], 3)
  }
  shown$max_ratio <- round(shown$max_ratio, 2)
  shown$mean_ratio <- round(shown$mean_ratio, 2)
  print(shown[c("n", "epsilon", "method", "data", "obs_max", "before_max",
                "pred_max", "max_ratio", "max_low", "max_high", "max_in")],
        row.names = FALSE)
  cat("\n")
  print(shown[c("n", "epsilon", "method", "data", "obs_mean", "pred_mean",
                "mean_ratio", "mean_low", "mean_high", "mean_in")],
        row.names = FALSE)
  h <- table[table$method == "H", ]
  cat(sprintf(paste0("\n\"H\": prediction within 25%% of the observed error",
                     " in %d of %d cells (largest) and %d of %d (mean)\n"),
              sum(abs(h$max_ratio - 1) <= 0.25), nrow(h),
              sum(abs(h$mean_ratio - 1) <= 0.25), nrow(h)))
  cat(sprintf("observed error within the range: %d of %d cells (largest), %d of %d (mean)\n",
              sum(table$max_in), nrow(table), sum(table$mean_in),
              nrow(table)))
  invisible(table)
}
