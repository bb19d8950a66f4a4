# A private CDF of the Old Faithful waiting times (minutes between
# eruptions) released with each method, next to the exact empirical CDF:
# a table of a few grid points and a plot, written to demo-cdf.png in the
# current directory (or to the path given as the first argument).
library(CDF.Quorvanta)

waiting <- datasets::faithful$waiting
# The bounds come from what is known of the geyser, not from the data.
lower <- 40
upper <- 100
epsilon <- 1
methods <- eval(formals(dp_cdf)$method)
args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args) > 0) args[1] else "demo-cdf.png"

releases <- lapply(methods, function(method) {
  # Seeded, so that the demo draws the same picture every time; a release
  # to publish keeps the secure default.
  set.seed(2026)
  # Whole minutes: each bin is read at its own minute.
  dp_cdf(waiting, epsilon = epsilon, lower = lower, upper = upper,
         method = method, smooth = TRUE, noise = "seeded", discrete = TRUE)
})
names(releases) <- methods
exact <- stats::ecdf(waiting)
grid <- releases$H$x

shown <- which(grid %% 5 == 0 & grid > lower & grid < upper)
table <- data.frame(waiting_at_most = as.integer(grid[shown]),
                    exact = exact(grid[shown]))
for (method in methods) {
  table[[method]] <- releases[[method]]$estimate[shown]
  table[[paste0(method, "_se")]] <- sqrt(releases[[method]]$variance[shown])
}

cat(sprintf(paste0("faithful$waiting: %d values, epsilon = %g, grid %g..%g",
                   " (%d bins), seeded noise, seed 2026\n\n"),
            length(waiting), epsilon, lower, upper, length(grid)))
print(format(table, digits = 2, nsmall = 3), row.names = FALSE)
cat("\nlargest |private - exact| over the grid:\n")
for (method in methods) {
  released <- releases[[method]]
  cat(sprintf("  %-3s  %.3f, smoothed %.3f\n", method,
              max(abs(released$estimate - exact(grid))),
              max(abs(released$smoothed - exact(grid)))))
}

colours <- c(H = "#1b4f9c", S2 = "#c0392b", SUB = "#27864a")
grDevices::png(png_path, width = 1600, height = 1000, res = 200)
plot(exact, do.points = FALSE, verticals = TRUE, col = "grey55", lwd = 4,
     xlim = c(lower, upper), ylim = c(-0.1, 1.1),
     main = sprintf("Old Faithful waiting times: private CDFs, epsilon = %g",
                    epsilon),
     xlab = "waiting time (minutes)", ylab = "CDF")
for (method in methods) {
  # The raw estimates, as released: as.stepfun() would give the smoothed.
  lines(releases[[method]]$x, releases[[method]]$estimate, type = "s",
        col = colours[method], lwd = 1.5)
}
legend("bottomright", inset = c(0.01, 0.03), bg = "white", box.col = "white",
       lwd = c(4, rep(1.5, 3)), col = c("grey55", colours),
       legend = c("exact ECDF", paste("private,", methods)))
invisible(grDevices::dev.off())
cat(sprintf("\nplot: %s\n", png_path))
