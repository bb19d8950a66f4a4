# The estimators of a release and what is read from them afterwards: the
# monotone fit and the bands. All of it works on released values only.

estimator_names <- c("consistent", "direct")
band_types <- c("pointwise", "simultaneous")

# One of `choices`, matched exactly; the default (the whole vector) picks
# the first.
check_choice <- function(value, choices, argument, call) {
  if (identical(value, choices)) return(choices[1])
  quoted <- encodeString(choices, quote = '"')
  rule <- paste("one of", paste(quoted[-length(quoted)], collapse = ", "),
                "or", quoted[length(quoted)])
  if (!is.character(value) || length(value) != 1 || is.object(value)) {
    quorvanta_abort("type", argument,
                    sprintf("`%s` must be a single string, %s", argument,
                            rule), call)
  }
  if (is.na(value) || !(value %in% choices)) {
    quorvanta_abort("value", argument,
                    sprintf("`%s` must be %s (matched exactly), not %s",
                            argument, rule, encodeString(value, quote = '"')),
                    call)
  }
  value
}

# The variances that warnings read: TreeCDF()'s, which follow the
# parameters and n only, not the released partition.
reference_variance <- function(released) {
  if (is.null(released$reference_variance)) released$variance else
    released$reference_variance
}

check_estimator <- function(estimator, call) {
  check_choice(estimator, estimator_names, "estimator", call)
}

# The monotone fit of the estimates, weighted by their inverse variances,
# clamped to [0, 1] and ending at 1.
monotone_fit <- function(estimate, variance) {
  .Call("CDF_Quorvanta_MonotoneCDF", as.double(estimate), as.double(variance),
        PACKAGE = "CDF.Quorvanta")
}

# The band's simulations: enough that the order statistic for `level`
# exists with room on both sides; k / (simulations + 1) is then the
# coverage of the k-th largest maximum.
band_simulations <- function(level) {
  max(999, ceiling(20 / (1 - level)) - 1)
}

band_simulation_limit <- 1e6

# A fixed seed of the simulation's own generator: the band of a release is
# the same every time it is asked for, and R's stream is never used.
band_seed <- 20101

# The bins whose estimate is read at a segment's end: there the CDF is
# measured without spreading. Every bin for "H"; without a structure, every
# bin too.
segment_ends <- function(x) {
  bins <- length(x$estimate)
  ends <- rep(TRUE, bins)
  boundaries <- x$structure$boundaries
  if (is.null(boundaries)) return(ends)
  last <- pmin(boundaries[-1], bins)
  ends[] <- FALSE
  ends[last] <- TRUE
  ends
}

# The half-width of the simultaneous band, in standard errors of the bins at
# segments' ends: the level-quantile of the largest |error| / sd over those
# bins, simulated from the noise of the released structure. Inside a
# segment the band follows from its ends (see raw_band()).
simultaneous_critical <- function(x, level, call) {
  if (is.null(x$structure)) {
    quorvanta_abort("value", "type", paste(
      "`type` \"simultaneous\" needs the released structure, which this",
      "object does not hold"), call)
  }
  simulations <- band_simulations(level)
  if (simulations > band_simulation_limit) {
    quorvanta_abort("value", "level", sprintf(paste(
      "`level` must be at most %s for a simultaneous band: it needs",
      "20 / (1 - level) simulated releases, at most %s"),
      format(1 - 20 / (band_simulation_limit + 1), digits = 15),
      format(band_simulation_limit, scientific = FALSE)), call)
  }
  # In counts, as the CDF divides them: by n, at least 1 when it is noisy.
  # A standard error of 0 leaves a bin out of the maximum.
  sd <- ifelse(segment_ends(x), sqrt(x$variance) * max(x$n, 1), 0)
  maxima <- .Call("CDF_Quorvanta_BandMaxima", x$structure, x$estimator, sd,
                  as.integer(simulations), band_seed,
                  PACKAGE = "CDF.Quorvanta")
  maxima[ceiling(level * (simulations + 1))]
}

# The band of a release for half-widths of `z` standard errors. At a
# segment's end, estimate +- z * sd, clamped by clamp_band(). Before it,
# inside a segment of "S2" or "SUB" whose total is spread evenly, the true
# CDF is monotone and so lies between its values at the end of the segment
# before (0 before the first) and at the segment's own end: the lower limit
# of the one and the upper limit of the other hold it whatever the data are
# inside. The noise there is the ends' noise: a pointwise band takes both
# ends at the pointwise z, so that it misses only when one of them does.
segment_band <- function(x, z) {
  bins <- length(x$estimate)
  ends <- segment_ends(x)
  half <- z * sqrt(x$variance)
  band <- clamp_band(x$estimate - half, x$estimate + half)
  lower <- band$lower
  upper <- band$upper
  # The end at or after each bin, and the one before its segment.
  end_at <- rev(cummin(rev(ifelse(ends, seq_len(bins), bins))))
  end_before <- c(0L, cummax(ifelse(ends, seq_len(bins), 0L))[-bins])
  inner <- !ends
  upper[inner] <- upper[end_at[inner]]
  lower[inner] <- ifelse(end_before[inner] == 0, 0,
                         lower[pmax(end_before[inner], 1L)])
  list(lower = lower, upper = upper)
}

# The band of a release: z is the normal quantile (pointwise) or the
# simulated critical value (simultaneous).
release_band <- function(x, level, type, call) {
  z <- if (type == "pointwise") {
    stats::qnorm(1 - (1 - level) / 2)
  } else {
    simultaneous_critical(x, level, call)
  }
  segment_band(x, z)
}

# Raw limits [lower, upper] of half-width w into [0, 1] as
# [min(lower, 1 - w), max(upper, w)], clamped. The result holds the raw
# interval's part in [0, 1], where the CDF lies, so coverage never falls;
# and an estimate that noise took past 0 or 1 keeps an interval w wide
# rather than one of no width at a bound that is not known to be reached.
clamp_band <- function(lower, upper) {
  half <- (upper - lower) / 2
  list(lower = pmin(pmax(pmin(lower, 1 - half), 0), 1),
       upper = pmin(pmax(pmax(upper, half), 0), 1))
}
