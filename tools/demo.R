# The release a data steward would publish: the private CDF of the Old
# Faithful waiting times (minutes between eruptions) with the defaults,
# secure noise and the smoothed reading, with its 95% band, next to the
# exact empirical CDF. Prints the release and a few of its figures, and
# plots it to demo-cdf.png in the current directory (or to the path given
# as the first argument). The noise is secure: every run draws afresh.
library(CDF.Quorvanta)

waiting <- datasets::faithful$waiting
# The bounds come from what is known of the geyser, not from the data.
lower <- 40
upper <- 100
epsilon <- 1
args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args) > 0) args[1] else "demo-cdf.png"

cat("Expected error, predicted from the parameters before the release:\n")
print(dp_cdf_accuracy(epsilon, lower, upper, n = length(waiting)))
# Whole minutes: each bin is read at its own minute.
released <- dp_cdf(waiting, epsilon = epsilon, lower = lower, upper = upper,
                   discrete = TRUE)
cat("\n")
print(released)

exact <- stats::ecdf(waiting)
rows <- as.data.frame(released)
band <- confint(released)
truth <- exact(rows$x)
shown <- which(rows$x %% 5 == 0 & rows$x > lower & rows$x < upper)
table <- data.frame(waiting_at_most = as.integer(rows$x[shown]),
                    exact = truth[shown],
                    smoothed = rows$smoothed[shown],
                    band_low = band[shown, 1], band_high = band[shown, 2],
                    raw = rows$estimate[shown])
cat("\nThe published CDF (smoothed) and its pointwise 95% band, next to the",
    "exact one:\n")
print(format(table, digits = 2, nsmall = 3), row.names = FALSE)

covered <- mean(truth >= band[, 1] & truth <= band[, 2])
cat(sprintf(paste0("\nlargest |published - exact| over the grid: %.3f ",
                   "(raw estimates %.3f)\n"),
            max(abs(rows$smoothed - truth)), max(abs(rows$estimate - truth))))
cat(sprintf("exact CDF inside the pointwise band at %.0f%% of the grid\n",
            100 * covered))
probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
cat("quantiles, private and exact:\n")
print(rbind(private = quantile(released, probs),
            exact = quantile(waiting, probs, type = 1)))

grDevices::png(png_path, width = 1600, height = 1000, res = 200)
plot(released, overlay = exact, xlab = "waiting time (minutes)",
     legend = "topleft",
     main = sprintf("Old Faithful waiting times, epsilon = %g", epsilon))
invisible(grDevices::dev.off())
cat(sprintf("\nplot: %s\n", png_path))
