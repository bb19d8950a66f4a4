# A statistical privacy audit of the release, in plain R so that
# tools/privacy-audit.R can source this file as well.
#
# For two neighbouring datasets D and D' (under replace: the same size, one
# record changed; under add/remove: D' is D with one record more), the
# release is run many times on each. Events on the output are picked on
# a pilot sample; on a fresh sample, each kept event E gives a lower
# confidence bound on the privacy loss,
#   log(lower_CP(P[M(D) in E]) / upper_CP(P[M(D') in E])),
# with one-sided Clopper-Pearson bounds. A bound above epsilon refutes the
# claim P[M(D) in E] <= exp(epsilon) P[M(D') in E].

audit_cp_lower <- function(k, n, alpha) {
  ifelse(k > 0, stats::qbeta(alpha, k, n - k + 1), 0)
}

audit_cp_upper <- function(k, n, alpha) {
  ifelse(k < n, stats::qbeta(1 - alpha, k + 1, n - k), 1)
}

# k_num of n_num runs on one dataset and k_den of n_den on the other fell in
# the event; each Clopper-Pearson bound is taken at level alpha.
audit_loss_bound <- function(k_num, n_num, k_den, n_den, alpha) {
  log(audit_cp_lower(k_num, n_num, alpha) / audit_cp_upper(k_den, n_den, alpha))
}

# A mechanism is a function of the data alone: TreeCDF() for seeded noise
# at the reference scales (a replace release), the product release (the
# package's internal path of dp_cdf(), without its argument checks, at each
# method's true sensitivity) otherwise, by default for secure noise and
# under add/remove. Under replace both give the estimates then the
# variances; under add/remove the product release, with its default
# estimator, gives the estimates, the variances and the released n.
#
# The data are a vector; or a data frame whose rows with `keep` are
# released (a filtered table: the filter is part of the mechanism); or,
# with `groups`, a list(x, by) released by those keys, each group's output
# after the one before. The layout of the output is the mechanism's
# attribute "layout".
#
# `claimed` (add/remove only) is the epsilon whose variances the release
# reports: a release at twice the budget claiming the variances of the
# budget is the release with every scale halved, its own variances telling
# nothing. The released structure's variances are put at the claimed scale
# and refitted; every value of it must be at one scale.
audit_release <- function(method, epsilon, bin_count, branching, lower,
                          upper, bin_width, noise = "seeded",
                          neighbours = "replace", groups = NULL,
                          scales = if (noise == "secure" ||
                                       neighbours == "add_remove")
                            "product" else "reference",
                          claimed = epsilon) {
  force(method)
  force(epsilon)
  if (claimed != epsilon && neighbours != "add_remove") {
    stop("claimed variances are for add/remove releases")
  }
  layout <- list(bin_count = bin_count, groups = max(1, length(groups)),
                 n = neighbours == "add_remove")
  one <- if (scales == "product") {
    ns <- asNamespace("CDF.Quorvanta")
    grid <- list(bin_count = bin_count, lower = lower, upper = upper,
                 bin_width = bin_width)
    options <- list(epsilon = epsilon, bin_count = as.integer(bin_count),
                    branching = as.integer(branching), method = method,
                    lower = as.integer(lower), upper = as.integer(upper),
                    bin_width = bin_width, noise = noise, scales = "product")
    if (layout$n) {
      options$neighbours <- "add_remove"
      options$estimator <- "consistent"
    }
    ratio <- if (claimed != epsilon) {
      at <- function(e) {
        audit_count_variance(ns$release_counts(
          numeric(bin_count), modifyList(options, list(epsilon = e)))$structure)
      }
      at(claimed) / at(epsilon)
    }
    function(data) {
      released <- ns$release_counts(ns$histogram(data, grid), options)
      if (!is.null(ratio)) {
        s <- released$structure
        audit_count_variance(s)
        s$variance <- s$variance * ratio
        s$root_variance <- s$root_variance * ratio
        s$node_variance <- lapply(s$node_variance, `*`, ratio)
        released$variance <- .Call("CDF_Quorvanta_Refit", s,
                                   options$estimator,
                                   PACKAGE = "CDF.Quorvanta")$variance
      }
      c(released$estimate, released$variance,
        if (layout$n) released$n)
    }
  } else {
    function(data) {
      TreeCDF(epsilon, bin_count, branching, method, lower, upper, bin_width,
              data)
    }
  }
  mechanism <- function(data) {
    if (is.data.frame(data)) data <- data$value[data$keep]
    if (is.null(groups)) return(one(data))
    unlist(lapply(groups, function(key) one(data$x[data$by %in% key])))
  }
  structure(mechanism, layout = layout)
}

# The variance of one noisy count in a released structure whose values
# are all at one scale (a segment's value is its total over its length).
audit_count_variance <- function(s) {
  length <- diff(s$boundaries)
  per_count <- c(s$variance * length^2, unlist(s$node_variance),
                 if (s$root_variance > 0) s$root_variance)
  per_count <- per_count[per_count > 0]
  if (length(per_count) == 0 ||
      any(abs(per_count / per_count[1] - 1) > 1e-12)) {
    stop("the released values are not all at one scale")
  }
  per_count[1]
}

audit_layout <- function(mechanism, bin_count) {
  layout <- attr(mechanism, "layout")
  if (is.null(layout)) layout <- list(bin_count = bin_count, groups = 1,
                                      n = FALSE)
  layout
}

# The columns of group g's estimates and variances, and of its n (none
# under replace).
audit_columns <- function(layout, g) {
  k <- layout$bin_count
  start <- (g - 1) * (2 * k + layout$n)
  list(estimate = start + seq_len(k), variance = start + k + seq_len(k),
       n = if (layout$n) start + 2 * k + 1 else integer(0))
}

# One row per run; run r starts from set.seed(seeds[r]).
audit_sample <- function(mechanism, data, seeds) {
  set.seed(seeds[1])
  width <- length(mechanism(data))
  out <- vapply(seeds, function(seed) {
    set.seed(seed)
    mechanism(data)
  }, numeric(width))
  t(out)
}

# Statistics whose tails the events cut, per group: every estimate but the
# last (which is 1), every bin's estimated mass and, under add/remove, the
# released n, the counts it gives (shares times n) and, for the bin the
# record is added to, its count and n high together; under replace the
# difference of the masses of the two bins the record moved between. Under
# replace the variances depend only on the parameters and n, which
# neighbours share; under add/remove they are read from released values. Any variance that varies in the pilot is audited
# too (`extra`, columns of the output).
audit_features <- function(out, bin_count, from, to, extra = integer(0),
                           layout = list(bin_count = bin_count, groups = 1,
                                         n = FALSE), group = 1,
                           center = NULL) {
  k <- layout$bin_count
  features <- list()
  labels <- character(0)
  for (g in seq_len(layout$groups)) {
    columns <- audit_columns(layout, g)
    prefix <- if (layout$groups > 1) sprintf("group %d: ", g) else ""
    estimate <- out[, columns$estimate, drop = FALSE]
    mass <- estimate - cbind(0, estimate[, -k, drop = FALSE])
    features <- c(features, list(estimate[, -k, drop = FALSE], mass,
                                 out[, columns$n, drop = FALSE]))
    labels <- c(labels, paste0(prefix, c(
      sprintf("estimate[%d]", seq_len(k - 1) - 1),
      sprintf("mass[%d]", seq_len(k) - 1),
      if (layout$n) "n")))
    if (layout$n) {
      # The released counts: a share times the released n joins values
      # that a record added moves together (a leaf and the root).
      n <- out[, columns$n]
      features <- c(features, list(estimate[, -k, drop = FALSE] * n,
                                   mass * n))
      labels <- c(labels, paste0(prefix, c(
        sprintf("count below %d", seq_len(k - 1)),
        sprintf("count[%d]", seq_len(k) - 1))))
    }
    if (is.null(from) && layout$n && g == group) {
      # A record added raises the count of its bin and n together: both
      # high at once is the event of a release that spends on each, each
      # measured from its median on D (`center`, from the pilot).
      if (is.null(center)) center <- c(0, 0)
      features <- c(features, list(pmin(mass[, to + 1] * n - center[1],
                                        n - center[2])))
      labels <- c(labels, paste0(prefix, sprintf("min(count[%d], n)", to)))
    }
    if (!is.null(from) && g == group) {
      features <- c(features, list(mass[, to + 1] - mass[, from + 1]))
      labels <- c(labels, paste0(prefix,
                                 sprintf("mass[%d] - mass[%d]", to, from)))
    }
  }
  features <- do.call(cbind, c(features, list(out[, extra, drop = FALSE])))
  colnames(features) <- c(labels, audit_variance_labels(extra, layout))
  features
}

# "variance[2]", or "group 2: variance[0]", for columns of the output.
audit_variance_labels <- function(columns, layout) {
  if (length(columns) == 0) return(character(0))
  k <- layout$bin_count
  width <- 2 * k + layout$n
  group <- (columns - 1) %/% width + 1
  bin <- (columns - 1) %% width - k
  prefix <- if (layout$groups > 1) sprintf("group %d: ", group) else ""
  paste0(prefix, sprintf("variance[%d]", bin))
}

audit_varying_variances <- function(out_d, out_d_prime, bin_count,
                                    layout = list(bin_count = bin_count,
                                                  groups = 1, n = FALSE)) {
  columns <- unlist(lapply(seq_len(layout$groups), function(g) {
    audit_columns(layout, g)$variance
  }))
  both <- rbind(out_d, out_d_prime)[, columns, drop = FALSE]
  columns[apply(both, 2, function(v) any(v != v[1]))]
}

# Number of values of x above each threshold.
audit_count_above <- function(x, thresholds) {
  length(x) - findInterval(thresholds, sort(x))
}

# Candidate events "feature > t" and "feature <= t", with t at pilot
# quantiles, both directions. Each is scored by its bound on the pilot at the
# level the test will use, and the best `keep` are returned.
audit_pick_events <- function(pilot_d, pilot_d_prime, alpha, keep,
                              probs = c(0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                        0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.9,
                                        0.95, 0.98, 0.99, 0.995, 0.998,
                                        0.999)) {
  n_d <- nrow(pilot_d)
  n_p <- nrow(pilot_d_prime)
  candidates <- lapply(seq_len(ncol(pilot_d)), function(j) {
    pooled <- c(pilot_d[, j], pilot_d_prime[, j])
    t <- unique(stats::quantile(pooled, probs, names = FALSE, type = 1))
    above_d <- audit_count_above(pilot_d[, j], t)
    above_p <- audit_count_above(pilot_d_prime[, j], t)
    grid <- expand.grid(k = seq_along(t), side = c(">", "<="),
                        numerator = c("D", "D'"), stringsAsFactors = FALSE)
    k_d <- ifelse(grid$side == ">", above_d[grid$k], n_d - above_d[grid$k])
    k_p <- ifelse(grid$side == ">", above_p[grid$k], n_p - above_p[grid$k])
    pilot <- ifelse(grid$numerator == "D",
                    audit_loss_bound(k_d, n_d, k_p, n_p, alpha),
                    audit_loss_bound(k_p, n_p, k_d, n_d, alpha))
    data.frame(feature = j, threshold = t[grid$k], side = grid$side,
               numerator = grid$numerator, pilot = pilot,
               stringsAsFactors = FALSE)
  })
  candidates <- do.call(rbind, candidates)
  candidates <- candidates[order(-candidates$pilot), , drop = FALSE]
  candidates[seq_len(min(keep, nrow(candidates))), , drop = FALSE]
}

# Bounds of the kept events on the test sample.
audit_score_events <- function(events, test_d, test_d_prime, alpha) {
  n_d <- nrow(test_d)
  n_p <- nrow(test_d_prime)
  in_event <- function(x, e) {
    if (e$side == ">") sum(x > e$threshold) else sum(x <= e$threshold)
  }
  events$k_d <- vapply(seq_len(nrow(events)), function(i) {
    in_event(test_d[, events$feature[i]], events[i, ])
  }, numeric(1))
  events$k_d_prime <- vapply(seq_len(nrow(events)), function(i) {
    in_event(test_d_prime[, events$feature[i]], events[i, ])
  }, numeric(1))
  events$bound <- ifelse(
    events$numerator == "D",
    audit_loss_bound(events$k_d, n_d, events$k_d_prime, n_p, alpha),
    audit_loss_bound(events$k_d_prime, n_p, events$k_d, n_d, alpha))
  events
}

# A neighbouring pair under replace: the same base data with one record at
# `value` or at `value_prime`, which fall in bins `from` and `to`
# (from < to).
audit_pair <- function(name, base, value, value_prime, from, to) {
  list(name = name, d = c(base, value), d_prime = c(base, value_prime),
       from = from, to = to)
}

# Under add/remove: D, and D with one record more, in bin `to` (of group
# `group` for a grouped release).
audit_added_pair <- function(name, d, d_prime, to, group = 1) {
  list(name = name, d = d, d_prime = d_prime, from = NULL, to = to,
       group = group)
}

# Audits one mechanism on a list of pairs. `runs` releases per dataset on
# the test sample and `pilot_runs` on the pilot; `keep` events per pair go
# to the test. The bounds of a family of `family` pairs (these and any
# audited alongside) hold together with probability 1 - level: each of the
# 2 * keep * family Clopper-Pearson bounds is taken at
# level / (2 * keep * family). Run r of block b of pair p is seeded with
# seed + ((p - 1) * 4 + b - 1) * max(runs, pilot_runs) + r, so that no two
# runs share a seed.
audit_mechanism <- function(mechanism, pairs, bin_count, runs,
                            pilot_runs = runs, keep = 8, level = 0.05,
                            seed = 0, family = length(pairs)) {
  alpha <- level / (2 * keep * family)
  stride <- max(runs, pilot_runs)
  rows <- lapply(seq_along(pairs), function(p) {
    pair <- pairs[[p]]
    seeds <- function(block, count) seed + ((p - 1) * 4 + block - 1) * stride +
      seq_len(count)
    pilot_d <- audit_sample(mechanism, pair$d, seeds(1, pilot_runs))
    pilot_p <- audit_sample(mechanism, pair$d_prime, seeds(2, pilot_runs))
    layout <- audit_layout(mechanism, bin_count)
    extra <- audit_varying_variances(pilot_d, pilot_p, bin_count, layout)
    group <- if (is.null(pair$group)) 1 else pair$group
    center <- if (layout$n && is.null(pair$from)) {
      columns <- audit_columns(layout, group)
      n <- pilot_d[, columns$n]
      estimate <- pilot_d[, columns$estimate, drop = FALSE]
      mass <- estimate[, pair$to + 1] -
        if (pair$to > 0) estimate[, pair$to] else 0
      c(stats::median(mass * n), stats::median(n))
    }
    features <- function(out) {
      audit_features(out, bin_count, pair$from, pair$to, extra, layout,
                     group, center)
    }
    events <- audit_pick_events(features(pilot_d), features(pilot_p), alpha,
                                keep)
    test_d <- features(audit_sample(mechanism, pair$d, seeds(3, runs)))
    test_p <- features(audit_sample(mechanism, pair$d_prime, seeds(4, runs)))
    scored <- audit_score_events(events, test_d, test_p, alpha)
    scored$feature <- colnames(test_d)[scored$feature]
    cbind(pair = pair$name, scored, stringsAsFactors = FALSE)
  })
  events <- do.call(rbind, rows)
  best <- events[which.max(events$bound), , drop = FALSE]
  list(events = events, best = best, bound = best$bound, alpha = alpha,
       runs = runs, pilot_runs = pilot_runs)
}

# Rejects the claim when some bound exceeds the claimed epsilon.
audit_rejects <- function(audit, epsilon) isTRUE(audit$bound > epsilon)

# Hard neighbours on a grid of bin_count bins of width 1 from lower: the
# record moved across the whole range (from below lower to above upper, so
# that clamping is crossed too), across the middle (different branches of
# the tree and, on spiky data, different segments), and between the two
# bins at either edge. Two bases: the record alone (n = 1) and spiky counts
# that keep the partition methods' segments short.
audit_pairs <- function(bin_count, lower = 0) {
  upper <- lower + bin_count - 1
  mid <- bin_count %/% 2
  moves <- list(
    list("whole range", lower - 1000, upper + 1000, 0, bin_count - 1),
    list("middle", lower + mid - 1, lower + mid, mid - 1, mid),
    list("low edge", lower, lower + 1, 0, 1),
    list("high edge", upper - 1, upper, bin_count - 2, bin_count - 1)
  )
  spiky <- rep(lower + seq_len(bin_count) - 1,
               times = ifelse(seq_len(bin_count) %% 2 == 1, 40, 0))
  bases <- list(alone = numeric(0), spiky = spiky)
  pairs <- list()
  for (base_name in names(bases)) {
    for (m in moves) {
      pairs[[length(pairs) + 1]] <- audit_pair(
        paste(m[[1]], base_name, sep = ", "), bases[[base_name]], m[[2]],
        m[[3]], m[[4]], m[[5]])
    }
  }
  pairs
}

# Hard neighbours under add/remove on the same grid: a record added at the
# low edge (below lower, so that clamping is crossed), in the middle and at
# the high edge (above upper), to the spiky base and into an empty dataset.
audit_added_pairs <- function(bin_count, lower = 0) {
  upper <- lower + bin_count - 1
  mid <- bin_count %/% 2
  adds <- list(list("low edge", lower - 1000, 0),
               list("middle", lower + mid, mid),
               list("high edge", upper + 1000, bin_count - 1))
  spiky <- rep(lower + seq_len(bin_count) - 1,
               times = ifelse(seq_len(bin_count) %% 2 == 1, 40, 0))
  bases <- list(empty = numeric(0), spiky = spiky)
  pairs <- list()
  for (base_name in names(bases)) {
    for (a in adds) {
      base <- bases[[base_name]]
      pairs[[length(pairs) + 1]] <- audit_added_pair(
        paste(a[[1]], if (base_name == "empty") "into an empty dataset" else
          base_name, sep = ", "), base, c(base, a[[2]]), a[[3]])
    }
  }
  pairs
}

# A release by groups "a" and "b" whose added record lands in group "b",
# and a filtered table whose added row passes the filter. The keys and the
# filter are those of audit_grouped_release() and the rows' `keep`.
audit_group_keys <- c("a", "b")

audit_grouped_pairs <- function(bin_count, lower = 0) {
  upper <- lower + bin_count - 1
  x <- rep(lower + seq_len(bin_count) - 1, times = 10)
  by <- rep(c("a", "b", "c"), length.out = length(x))
  grouped <- audit_added_pair(
    "group b, high edge", list(x = x, by = by),
    list(x = c(x, upper + 1000), by = c(by, "b")), bin_count - 1, group = 2)
  table <- data.frame(value = x, keep = seq_along(x) %% 2 == 0)
  filtered <- audit_added_pair(
    "filtered table, low edge", table,
    rbind(table, data.frame(value = lower - 1000, keep = TRUE)), 0)
  list(grouped, filtered)
}

# Floating-point Laplace noise (Mironov, 2012). R's Mersenne-Twister
# unif_rand() returns k * 2^-32 for a 32-bit k >= 1 (k = 0 becomes half of
# 1 / (2^32 - 1)), so a noisy count takes at most 2^32 values, and the sets
# of values reachable from neighbouring counts barely overlap.
mt_step <- 2^-32
mt_zero_fixup <- 0.5 * 2.328306437080797e-10

# A count plus one draw, as the library computes it.
laplace_release <- function(count, scale, U) {
  u <- U - 0.5
  s <- ifelse(u < 0, -1, 1)
  count + (0 - ((scale * s) * log(1 - (abs(u) + abs(u)))))
}

# TRUE where y is exactly count + noise for some generator output. The
# release does not decrease as k grows, so it is enough to bracket y between
# a k whose release is below y and one whose release reaches it (starting
# from the inverse of the noise), bisect to the first k that reaches y, and
# compare.
could_come_from <- function(y, count, scale) {
  top <- 2^32 - 1
  release_k <- function(k) laplace_release(count, scale, k * mt_step)
  z <- y - count
  U <- 0.5 + sign(z) * (1 - exp(-abs(z) / scale)) / 2
  lo <- pmin(pmax(round(U / mt_step), 1), top)
  hi <- lo
  step <- 1
  repeat {
    down <- lo > 1 & release_k(lo) >= y
    up <- hi < top & release_k(hi) < y
    if (!any(down | up)) break
    lo[down] <- pmax(lo[down] - step, 1)
    hi[up] <- pmin(hi[up] + step, top)
    step <- step * 2
  }
  repeat {
    open <- hi - lo > 1
    if (!any(open)) break
    mid <- floor((lo + hi) / 2)
    reach <- release_k(mid) >= y
    hi[open & reach] <- mid[open & reach]
    lo[open & !reach] <- mid[open & !reach]
  }
  release_k(lo) == y | release_k(hi) == y |
    laplace_release(count, scale, mt_zero_fixup) == y
}

# Draws `runs` releases of `count` from R's generator under `seed` and
# reports how often they could have come from count itself (always, if the
# search is right) and from count - 1 and count + 1.
mironov_demo <- function(count, scale, runs, seed) {
  set.seed(seed)
  y <- laplace_release(count, scale, stats::runif(runs))
  data.frame(count = count, scale = scale, runs = runs,
             own = mean(could_come_from(y, count, scale)),
             below_excluded = mean(!could_come_from(y, count - 1, scale)),
             above_excluded = mean(!could_come_from(y, count + 1, scale)))
}
