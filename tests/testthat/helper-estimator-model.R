# Slow models of the estimators: dense generalised least squares with the
# exact facts as constraints, and the two-sided estimate expanded into its
# independent draws. They share nothing with the library's algorithms.

estimators <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      old_flags <- Sys.getenv("PKG_CXXFLAGS", unset = NA)
      Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
      on.exit(if (is.na(old_flags)) Sys.unsetenv("PKG_CXXFLAGS") else
        Sys.setenv(PKG_CXXFLAGS = old_flags))
      Rcpp::sourceCpp(test_path("cpp", "estimators.cpp"), env = env,
                      cacheDir = tempfile("estimators"))
    }
    env
  }
})

# Nodes of level L that hold a bin.
level_nodes <- function(bin_count, branching, level) {
  ceiling(bin_count / branching^level)
}

# A random tiling of the bins by aligned nodes, as "SUB" chooses one: each
# node below the root becomes a segment with probability 1 - split.
random_segments <- function(bin_count, branching, height, split) {
  starts <- numeric(0)
  end <- 0
  visit <- function(level, j) {
    width <- branching^level
    a <- j * width
    if (a >= bin_count) return(invisible())
    if (level > 0 && (level == height || stats::runif(1) < split)) {
      for (t in seq_len(branching) - 1) visit(level - 1, j * branching + t)
    } else {
      starts <<- c(starts, a)
      end <<- a + width
    }
  }
  visit(height, 0)
  as.integer(c(starts, end))
}

# A release over those segments: noisy leaves, and draws on each node with
# probability `drawn` (on inner nodes above the segments with probability
# `drawn_above`).
random_tree_release <- function(bin_count, branching, height, split = 0.5,
                                drawn = 0.2, drawn_above = 0.5, n = 100) {
  boundaries <- random_segments(bin_count, branching, height, split)
  segments <- length(boundaries) - 1
  rows_value <- vector("list", height)
  rows_variance <- vector("list", height)
  for (level in seq_len(height) - 1) {
    count <- level_nodes(bin_count, branching, level)
    width <- branching^level
    start <- (seq_len(count) - 1) * width
    # A node lies above the segments when a segment starts inside it, past
    # its first position, or when it is longer than the segment at its start.
    seg_at <- findInterval(start, boundaries)
    seg_length <- diff(boundaries)[seg_at]
    above <- seg_length < width
    p <- ifelse(above, drawn_above, drawn)
    take <- stats::runif(count) < p
    rows_value[[level + 1]] <- stats::rnorm(count, 20, 5)
    rows_variance[[level + 1]] <- ifelse(take, stats::rexp(count) + 0.1, Inf)
  }
  list(bin_count = as.integer(bin_count), branching = as.integer(branching),
       height = as.integer(height), n = n, boundaries = boundaries,
       leaf_value = stats::rnorm(segments, n / bin_count, 2),
       leaf_variance = stats::rexp(segments) + 0.1,
       node_value = rows_value, node_variance = rows_variance)
}

# "H": a segment per bin and a draw on every node below the root.
h_release <- function(bin_count, branching, height, n = 100, variance = 2) {
  rows_value <- vector("list", height)
  rows_variance <- vector("list", height)
  for (level in seq_len(height) - 1) {
    count <- level_nodes(bin_count, branching, level)
    rows_value[[level + 1]] <- if (level == 0) numeric(0) else
      stats::rnorm(count, n * branching^level / bin_count, 3)
    rows_variance[[level + 1]] <- if (level == 0) numeric(0) else
      rep(variance, count)
  }
  list(bin_count = as.integer(bin_count), branching = as.integer(branching),
       height = as.integer(height), n = n,
       boundaries = as.integer(0:bin_count),
       leaf_value = stats::rnorm(bin_count, n / bin_count, 3),
       leaf_variance = rep(variance, bin_count),
       node_value = rows_value, node_variance = rows_variance)
}

# Equality-constrained GLS with dense matrices: unknowns the bins' counts;
# constraints sum = n (or the root a measurement) and equal bins within a
# segment; measurements the segments' totals and every drawn node. Returns
# the prefix estimates, their variances and their covariances with the
# total's (counts scale).
dense_tree_gls <- function(r) {
  bins <- r$bin_count
  # One bin holds all n values.
  if (bins == 1) {
    root <- if (is.null(r$root_variance)) 0 else r$root_variance
    return(list(estimate = r$n, variance = root, total_covariance = root))
  }
  b <- r$branching
  rows <- list()
  y <- numeric(0)
  v <- numeric(0)
  add <- function(first, last, value, variance) {
    last <- min(last, bins - 1)
    if (first > last) return(invisible())
    a <- numeric(bins)
    a[(first:last) + 1] <- 1
    rows[[length(rows) + 1]] <<- a
    y[length(y) + 1] <<- value
    v[length(v) + 1] <<- variance
  }
  # The root: exact, or a measurement like any other.
  root <- if (is.null(r$root_variance)) 0 else r$root_variance
  constraints <- list()
  d <- numeric(0)
  if (root == 0) {
    constraints <- list(rep(1, bins))
    d <- r$n
  } else {
    add(0, bins - 1, r$n, root)
  }
  for (k in seq_len(length(r$boundaries) - 1)) {
    first <- r$boundaries[k]
    last <- min(r$boundaries[k + 1], bins) - 1
    real <- last - first + 1
    add(first, last, real * r$leaf_value[k], real^2 * r$leaf_variance[k])
    while (first < last) {
      e <- numeric(bins)
      e[first + 1] <- 1
      e[first + 2] <- -1
      constraints[[length(constraints) + 1]] <- e
      d <- c(d, 0)
      first <- first + 1
    }
  }
  for (level in seq_len(r$height) - 1) {
    variances <- r$node_variance[[level + 1]]
    for (j in seq_along(variances) - 1) {
      if (is.finite(variances[j + 1])) {
        add(j * b^level, (j + 1) * b^level - 1, r$node_value[[level + 1]][j + 1],
            variances[j + 1])
      }
    }
  }
  A <- do.call(rbind, rows)
  M <- t(A) %*% (A / v)
  P <- lower.tri(diag(bins), diag = TRUE) * 1
  fit <- function(x, cov) {
    prefix <- P %*% cov %*% t(P)
    list(estimate = as.vector(P %*% x), variance = pmax(diag(prefix), 0),
         total_covariance = prefix[, bins])
  }
  if (length(constraints) == 0) {
    cov <- solve(M)
    return(fit(cov %*% (t(A) %*% (y / v)), cov))
  }
  E <- do.call(rbind, constraints)
  K <- rbind(cbind(M, t(E)), cbind(E, matrix(0, nrow(E), nrow(E))))
  G <- solve(K)
  G11 <- G[seq_len(bins), seq_len(bins), drop = FALSE]
  x <- G11 %*% (t(A) %*% (y / v)) + G[seq_len(bins), -seq_len(bins), drop = FALSE] %*% d
  fit(x, G11 %*% M %*% G11)
}

# The CDF of a noisy total from the dense fit, by the delta method.
model_noisy_total_cdf <- function(r, consistent) {
  bins <- r$bin_count
  clamp <- function(x) pmin(pmax(x, 0), 1)
  if (consistent) {
    fit <- dense_tree_gls(r)
    total <- fit$estimate[bins]
    d <- max(total, 1)
    f <- clamp(fit$estimate / d)
    v <- (fit$variance - 2 * f * fit$total_covariance +
            f^2 * fit$variance[bins]) / d^2
  } else {
    tree <- estimators()$tree_of_release(r)
    total <- r$n
    d <- max(total, 1)
    f <- numeric(bins)
    v <- numeric(bins)
    sides <- model_tree_direct_variance(r)
    for (i in seq_len(bins - 1) - 1) {
      a <- model_range_sum(0, i, r$branching, r$height, tree)
      c <- model_range_sum(i + 1, bins - 1, r$branching, r$height, tree)
      wa <- c$count / (a$count + c$count)
      wc <- a$count / (a$count + c$count)
      f[i + 1] <- clamp((a$sum * wa + (r$n - c$sum) * wc) / d)
      v[i + 1] <- (sides[i + 1] + (wc - f[i + 1])^2 * r$root_variance) / d^2
    }
  }
  f[bins] <- 1
  v[bins] <- 0
  list(estimate = f, variance = pmax(v, 0), total = total)
}

# The same for "S2": segment totals constrained to sum to n.
dense_segment_gls <- function(r) {
  tree <- list(bin_count = r$bin_count, branching = 2L, height = 0L, n = r$n,
               boundaries = r$boundaries, leaf_value = r$value,
               leaf_variance = r$variance, node_value = list(),
               node_variance = list())
  dense_tree_gls(tree)
}

random_segment_release <- function(bin_count, segments, n = 100) {
  inner <- sort(sample(seq_len(bin_count - 1), segments - 1))
  boundaries <- as.integer(c(0, inner, bin_count))
  list(bin_count = as.integer(bin_count), n = n, boundaries = boundaries,
       value = stats::rnorm(segments, n / bin_count, 2),
       variance = stats::rexp(segments) + 0.1)
}

# The two-sided estimate's variance from its draws: the released tree as a
# matrix of coefficients, node by draw, built by the rules of the release
# (a drawn node holds its draw, a real leaf its segment's, any other node
# the sum of its children), then each side read by model_range_sum on the
# tree of one draw's coefficients.
model_tree_direct_variance <- function(r) {
  bins <- r$bin_count
  b <- r$branching
  h <- r$height
  segments <- length(r$boundaries) - 1
  # Draws: one per segment, then one per drawn node.
  draw_variance <- r$leaf_variance
  source <- vector("list", h)
  for (level in seq_len(h) - 1) {
    variances <- r$node_variance[[level + 1]]
    index <- rep(NA_integer_, level_nodes(bins, b, level))
    for (j in seq_along(variances)) {
      if (is.finite(variances[j])) {
        draw_variance <- c(draw_variance, variances[j])
        index[j] <- length(draw_variance)
      }
    }
    source[[level + 1]] <- index
  }
  sources <- length(draw_variance)
  coefficient <- vector("list", h + 1)
  for (level in 0:h) {
    count <- level_nodes(bins, b, level)
    m <- matrix(0, count, sources)
    for (j in seq_len(count) - 1) {
      if (level < h && !is.na(source[[level + 1]][j + 1])) {
        m[j + 1, source[[level + 1]][j + 1]] <- 1
      } else if (level == 0) {
        m[j + 1, findInterval(j, r$boundaries)] <- 1
      } else if (level < h) {
        below <- coefficient[[level]]
        children <- j * b + seq_len(b)
        children <- children[children <= nrow(below)]
        m[j + 1, ] <- colSums(below[children, , drop = FALSE])
      }
    }
    coefficient[[level + 1]] <- m
  }
  variance <- numeric(bins)
  for (i in seq_len(bins - 1) - 1) {
    left <- numeric(sources)
    right <- numeric(sources)
    for (s in seq_len(sources)) {
      tree <- lapply(coefficient, function(m) m[, s])
      a <- model_range_sum(0, i, b, h, tree)
      c <- model_range_sum(i + 1, bins - 1, b, h, tree)
      left[s] <- a$sum
      right[s] <- c$sum
    }
    wa <- c$count / (a$count + c$count)
    wc <- a$count / (a$count + c$count)
    variance[i + 1] <- sum((wa * left - wc * right)^2 * draw_variance)
  }
  variance
}

# "S2": bin k holds its segment's value; a draw enters each side once per
# bin of its segment on that side.
model_segment_direct_variance <- function(r) {
  bins <- r$bin_count
  segment <- findInterval(seq_len(bins) - 1, r$boundaries)
  variance <- numeric(bins)
  for (i in seq_len(bins - 1)) {
    wa <- (bins - i) / bins
    wc <- i / bins
    coef <- numeric(length(r$value))
    for (k in seq_len(bins)) {
      s <- segment[k]
      coef[s] <- coef[s] + if (k <= i) wa else -wc
    }
    variance[i] <- sum(coef^2 * r$variance)
  }
  variance
}

# Weighted isotonic fit by its min-max formula: fit[i] is the largest over
# j <= i of the smallest over k >= i of the weighted mean of j..k, where
# exact values (variance 0) outweigh every other. Clamped to [0, 1], the
# last value 1.
model_monotone_cdf <- function(estimate, variance) {
  n <- length(estimate)
  fit <- numeric(n)
  mean_of <- function(j, k) {
    y <- estimate[j:k]
    v <- variance[j:k]
    if (any(v == 0)) return(mean(y[v == 0]))
    sum(y / v) / sum(1 / v)
  }
  if (n > 1) {
    for (i in seq_len(n - 1)) {
      fit[i] <- max(vapply(seq_len(i), function(j) {
        min(vapply(i:(n - 1), function(k) mean_of(j, k), 0))
      }, 0))
    }
  }
  fit <- pmin(pmax(fit, 0), 1)
  fit[n] <- 1
  fit
}

# The variance a bin inside a segment adds for the even spread of the
# segment's total (CDF scale): M^2 ((f - 1/2)^2 + 1/12), M the estimated
# mass of the segment, f the share of its bins up to the bin.
model_spreading <- function(boundaries, bin_count, estimate) {
  extra <- numeric(bin_count)
  for (k in seq_len(length(boundaries) - 1)) {
    a <- boundaries[k]
    if (a >= bin_count) break
    e <- min(boundaries[k + 1], bin_count)
    L <- e - a
    if (L < 2) next
    before <- if (a == 0) 0 else estimate[a]
    mass <- max(estimate[e] - before, 0)
    for (i in a:(e - 2)) {
      f <- (i - a + 1) / L
      extra[i + 1] <- mass^2 * ((f - 0.5)^2 + 1 / 12)
    }
  }
  extra
}

# What a seeded release of dp_cdf() makes public, from the slow models of
# the methods ("H" as TreeCDF() draws it, "S2" and "SUB" at their true
# scales): the structure it records (values as the release computes them,
# variances of the reproducible noise), and the direct and consistent CDFs
# read from it, their variances with the spreading inside segments.
model_release <- function(epsilon, bin_count, branching, method, lower, upper,
                          bin_width, data, next_u) {
  eps <- as_float(epsilon)
  n <- as.double(length(data))
  counts <- model_histogram(data, bin_count, lower, upper, bin_width)
  h <- model_height(bin_count, branching)
  rows <- function(fill) {
    lapply(seq_len(h) - 1, function(level) {
      if (level == 0) numeric(0) else
        rep(fill, level_nodes(bin_count, branching, level))
    })
  }
  if (method == "S2") {
    s2 <- model_product_s2(counts, epsilon, next_u)
    r <- list(bin_count = as.integer(bin_count), n = n,
              boundaries = s2$boundaries, value = s2$value,
              variance = s2$variance)
    values <- rep(s2$value, diff(s2$boundaries))
    direct <- model_bin_estimate(values, bin_count, n, 1)[seq_len(bin_count)]
    consistent <- dense_segment_gls(r)
    consistent$variance <- consistent$variance + n * n *
      model_spreading(r$boundaries, bin_count, consistent$estimate / n)
    return(list(structure = r, direct = direct,
                direct_variance = model_segment_direct_variance(r) / (n * n) +
                  model_spreading(r$boundaries, bin_count, direct),
                consistent = consistent))
  }
  if (method == "H") {
    s <- (h + h) / eps
    tree <- model_h_tree(counts, n, branching, h, next_u, s)
    v <- if (h == 0) 0 else 2 * s * s
    node_value <- rows(0)
    for (level in seq_len(max(h - 1, 0))) {
      node_value[[level + 1]] <-
        tree[[level + 1]][seq_along(node_value[[level + 1]])]
    }
    r <- list(bin_count = as.integer(bin_count),
              branching = as.integer(branching), height = as.integer(h),
              n = n, boundaries = as.integer(0:bin_count),
              leaf_value = tree[[1]][seq_len(bin_count)],
              leaf_variance = rep(v, bin_count),
              node_value = node_value, node_variance = rows(v))
  } else {
    sub <- model_product_sub(counts, epsilon, branching, next_u)
    node_value <- rows(0)
    node_variance <- rows(Inf)
    for (level in seq_len(max(h - 1, 0))) {
      node_value[[level + 1]] <- sub$node_value[[level + 1]]
      node_variance[[level + 1]] <- sub$node_variance[[level + 1]]
    }
    r <- list(bin_count = as.integer(bin_count),
              branching = as.integer(branching), height = as.integer(h),
              n = n, boundaries = sub$boundaries, leaf_value = sub$value,
              leaf_variance = sub$variance, node_value = node_value,
              node_variance = node_variance)
  }
  # The tree the two-sided estimate reads: leaves from the segments, drawn
  # nodes as drawn, the others summed from their children in index order.
  tree <- lapply(0:h, function(level) numeric(branching^(h - level)))
  for (k in seq_len(length(r$boundaries) - 1)) {
    last <- min(r$boundaries[k + 1], bin_count)
    tree[[1]][(r$boundaries[k] + 1):last] <- r$leaf_value[k]
  }
  for (level in seq_len(max(h - 1, 0))) {
    for (j in seq_len(branching^(h - level)) - 1) {
      variances <- r$node_variance[[level + 1]]
      if (j < length(variances) && is.finite(variances[j + 1])) {
        tree[[level + 1]][j + 1] <- r$node_value[[level + 1]][j + 1]
      } else {
        s <- 0
        for (t in seq_len(branching) - 1) {
          s <- s + tree[[level]][j * branching + t + 1]
        }
        tree[[level + 1]][j + 1] <- s
      }
    }
  }
  tree[[h + 1]][1] <- n
  direct <- model_tree_estimate(tree, bin_count, n, branching, h, 1,
                                1)[seq_len(bin_count)]
  consistent <- dense_tree_gls(r)
  consistent$variance <- consistent$variance + n * n *
    model_spreading(r$boundaries, bin_count, consistent$estimate / n)
  list(structure = r, direct = direct,
       direct_variance = estimators()$tree_direct_variance_of(r) / (n * n) +
         model_spreading(r$boundaries, bin_count, direct),
       consistent = consistent)
}
