# Smooth against stats::isoreg on the same data in the same run, for the
# package's own use (a noisy CDF), random normal values and a decreasing
# sequence. Prints median times side by side; isoreg is skipped where its
# time, extrapolated from its growth over the two previous sizes, would pass
# 60 s.
#
# Run against the installed package: Rscript bench/smooth.R
library(CDF.Quorvanta)

sizes <- c(1e3, 1e4, 1e5, 1e6)
isoreg_limit <- 60

make_inputs <- function(n) {
  cdf <- cumsum(rexp(n))
  list(
    noisy_cdf = cdf / cdf[n] + rnorm(n, sd = 0.003),
    normal = rnorm(n),
    decreasing = sort(rnorm(n), decreasing = TRUE)
  )
}

seconds <- function(t) as.numeric(t)

show_time <- function(s) {
  if (is.na(s)) return(NA_character_)
  if (s < 1e-3) sprintf("%.0f us", s * 1e6) else
    if (s < 1) sprintf("%.1f ms", s * 1e3) else sprintf("%.2f s", s)
}

# isoreg's next time from its last two (sizes grow tenfold): the growth
# exponent seen so far, kept between linear and quadratic.
predict_isoreg <- function(times) {
  if (length(times) < 2) return(0)
  last <- times[length(times)]
  exponent <- log10(last / times[length(times) - 1])
  last * 10^min(max(exponent, 1), 2)
}

set.seed(2026)
rows <- list()
isoreg_times <- list()  # per input, at the sizes so far
for (n in sizes) {
  inputs <- make_inputs(n)
  for (name in names(inputs)) {
    x <- inputs[[name]]
    predicted <- predict_isoreg(isoreg_times[[name]])
    run_isoreg <- predicted <= isoreg_limit
    timing <- if (run_isoreg) {
      bench::mark(Smooth = Smooth(x), isoreg = stats::isoreg(x),
                  check = FALSE, filter_gc = FALSE)
    } else {
      bench::mark(Smooth = Smooth(x), check = FALSE, filter_gc = FALSE)
    }
    smooth_s <- seconds(timing$median[1])
    isoreg_s <- if (run_isoreg) seconds(timing$median[2]) else Inf
    isoreg_times[[name]] <- c(isoreg_times[[name]], isoreg_s)
    difference <- if (run_isoreg) {
      max(abs(Smooth(x) - pmax(0, stats::isoreg(x)$yf)))
    } else {
      NA_real_
    }
    rows[[length(rows) + 1]] <- data.frame(
      n = format(n, scientific = FALSE, big.mark = ","),
      input = name,
      Smooth = show_time(smooth_s),
      isoreg = if (run_isoreg) show_time(isoreg_s) else
        sprintf("skipped, ~%.0f s", predicted),
      ratio = if (run_isoreg) sprintf("%.1f", isoreg_s / smooth_s) else "",
      max_diff = if (run_isoreg) sprintf("%.1e", difference) else "",
      stringsAsFactors = FALSE
    )
  }
}

cat("Smooth vs stats::isoreg: median time of bench::mark, one core\n")
cat(sprintf("R %s, %s\n\n", getRversion(), R.version$platform))
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
cat("\nratio: isoreg time / Smooth time;",
    "max_diff: max |Smooth(x) - pmax(0, isoreg(x)$yf)|.\n")
cat(sprintf(paste("isoreg is skipped where its time, extrapolated from its",
                  "growth over the two previous sizes, would pass %g s.\n"),
            isoreg_limit))
