# Draws per second of the secure sampler, straight from the system's
# generator, at several scales; beside it R's own uniforms per second, the
# raw material of the seeded noise (one per draw).
#
# Run against the installed package: Rscript bench/noise.R
library(CDF.Quorvanta)

draws <- 2e6
scales <- c(0.5, 1, 2, 16, 1000, 1e6, 1e12)
secure_draws <- get("secure_draws", asNamespace("CDF.Quorvanta"))

# Best of three: the least disturbed by the other work on the machine.
best_seconds <- function(f) {
  min(vapply(1:3, function(i) system.time(f())[["elapsed"]], numeric(1)))
}

# A scale t is A / (B epsilon) with A = 2, B = 1.
rows <- lapply(scales, function(t) {
  seconds <- best_seconds(function() secure_draws(2, 1, 2 / t, draws))
  data.frame(scale = t, draws = draws, seconds = seconds,
             draws_per_second = draws / seconds)
})
table <- do.call(rbind, rows)
uniform_seconds <- best_seconds(function() runif(draws))
table$runif_per_second <- draws / uniform_seconds

cat("Secure discrete Laplace draws per second (system generator)\n")
print(transform(table,
                draws_per_second = sprintf("%.2fM", draws_per_second / 1e6),
                runif_per_second = sprintf("%.2fM", runif_per_second / 1e6)),
      row.names = FALSE)
