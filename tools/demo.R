# A private CDF of the Old Faithful waiting times (minutes between
# eruptions), released with method "H", next to the exact empirical CDF.
# The smoothed column is the non-decreasing fit of the private estimates.
library(CDF.Quorvanta)

waiting <- datasets::faithful$waiting
lower <- 40L
upper <- 100L
bin_width <- 1
bin_count <- 61L
epsilon <- 1

set.seed(2026)
released <- TreeCDF(epsilon, bin_count, 4L, "H", lower, upper, bin_width,
                    waiting)
edge <- lower + seq_len(bin_count) - 1
table <- data.frame(
  waiting_at_most = edge,
  private_cdf = released[seq_len(bin_count)],
  std_error = sqrt(released[bin_count + seq_len(bin_count)]),
  smoothed = Smooth(released[seq_len(bin_count)]),
  exact_cdf = stats::ecdf(waiting)(edge)
)

cat(sprintf("faithful$waiting: %d values, epsilon = %g, method \"H\", %d bins\n\n",
            length(waiting), epsilon, bin_count))
print(format(table, digits = 3), row.names = FALSE)
cat(sprintf("\nlargest |private - exact|: %.4f\n",
            max(abs(table$private_cdf - table$exact_cdf))))
