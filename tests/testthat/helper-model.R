# Slow models of the release, written from its definitions with plain loops
# in the library's order of evaluation, so that results can be compared with
# identical(). (sum() and cumsum() accumulate in long double: avoid them.)

as_float <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4), "double", size = 4)
}

# A uniform source: next_u() returns the generator's next value. Seeded
# sources read runif(), which returns unif_rand() itself.
seeded_uniforms <- function(seed) {
  set.seed(seed)
  function() runif(1)
}

scripted_uniforms <- function(values) {
  k <- 0
  function() {
    k <<- k + 1
    values[(k - 1) %% length(values) + 1]
  }
}

model_noise <- function(next_u, scale) {
  repeat {
    U <- next_u()
    if (U > 0 && U < 1) break
  }
  u <- U - 0.5
  s <- if (u < 0) -1 else 1
  t <- 1 - (abs(u) + abs(u))
  0 - ((scale * s) * log(t))
}

model_histogram <- function(data, bin_count, lower, upper, bin_width) {
  counts <- numeric(bin_count)
  for (x in as.double(data)) {
    t <- if (is.na(x) || !(abs(x) < 2^31)) -2147483648 else trunc(x)
    offset <- if (t < lower) 0 else min(t, upper) - lower
    index <- floor(offset / bin_width)
    counts[index + 1] <- counts[index + 1] + 1
  }
  counts
}

model_height <- function(bin_count, branching) {
  ceiling(log(bin_count) / log(branching))
}

# tree[[L + 1]][j + 1] is node j of level L.
model_h_tree <- function(counts, n, branching, height, next_u, scale) {
  bin_count <- length(counts)
  width <- branching^height
  prefix <- numeric(width + 1)
  for (j in seq_len(width)) {
    prefix[j + 1] <- prefix[j] + if (j <= bin_count) counts[j] else 0
  }
  tree <- lapply(0:height, function(level) numeric(branching^(height - level)))
  tree[[height + 1]][1] <- n
  for (level in rev(seq_len(height) - 1)) {
    w <- branching^level
    for (j in seq_len(branching^(height - level)) - 1) {
      if (level == 0 && j > bin_count) break
      count <- prefix[w * (j + 1) + 1] - prefix[w * j + 1]
      tree[[level + 1]][j + 1] <- count + model_noise(next_u, scale)
    }
  }
  tree
}

model_range_sum <- function(first, last, branching, height, tree) {
  node <- function(level, j) tree[[level + 1]][j + 1]
  if (height == 0) return(list(sum = 0 + node(0, 0), count = 1))
  sum <- 0
  count <- 0
  level <- 0
  repeat {
    while (first %% branching != 0 && first < last) {
      sum <- sum + node(level, first)
      first <- first + 1
      count <- count + 1
    }
    while (first < last && last %% branching != branching - 1) {
      sum <- sum + node(level, last)
      last <- last - 1
      count <- count + 1
    }
    if (first == last) {
      return(list(sum = sum + node(level, first), count = count + 1))
    }
    first <- first %/% branching
    last <- last %/% branching
    level <- level + 1
    if (first > last) return(list(sum = sum, count = count))
    if (level == height) {
      return(list(sum = sum + node(height, 0), count = count + 1))
    }
  }
}

model_combine <- function(a, u, c, v, n, divisor, factor) {
  wa <- v / (u + v)
  wc <- u / (u + v)
  c(estimate = (a * wa) / n + (c * wc) / n,
    variance = (u * wa * wa * 8 / divisor * factor +
                  v * wc * wc * 8 / divisor * factor) / (n * n))
}

model_tree_estimate <- function(tree, bin_count, n, branching, height,
                                divisor, factor) {
  estimate <- numeric(bin_count)
  variance <- numeric(bin_count)
  for (i in seq_len(bin_count - 1) - 1) {
    left <- model_range_sum(0, i, branching, height, tree)
    right <- model_range_sum(i + 1, bin_count - 1, branching, height, tree)
    r <- model_combine(left$sum, left$count, n - right$sum, right$count, n,
                       divisor, factor)
    estimate[i + 1] <- r[["estimate"]]
    variance[i + 1] <- r[["variance"]]
  }
  estimate[bin_count] <- 1
  variance[bin_count] <- 0
  c(estimate, variance)
}

# Shortest segment path over boundaries 0..n. steps(i) gives the ends and
# costs of the steps from boundary i, in relaxation order.
model_shortest_path <- function(n, steps) {
  distance <- rep(.Machine$double.xmax, n + 1)
  predecessor <- rep(-1, n + 1)
  distance[1] <- 0
  for (i in seq_len(n) - 1) {
    s <- steps(i)
    for (k in seq_along(s$ends)) {
      j <- s$ends[k]
      candidate <- distance[i + 1] + s$costs[k]
      if (isTRUE(distance[j + 1] > candidate)) {
        distance[j + 1] <- candidate
        predecessor[j + 1] <- i
      }
    }
  }
  path <- numeric(0)
  u <- n
  while (u != 0 && u != -1) {
    path <- c(u, path)
    u <- predecessor[u + 1]
  }
  as.integer(c(0, path))
}

# costs[i + 1, j + 1] is the segment from boundary i to boundary j.
model_dijkstra <- function(costs, n) {
  model_shortest_path(n, function(i) {
    ends <- seq_len(n - i) + i
    list(ends = ends, costs = costs[i + 1, ends + 1])
  })
}

# adjacency[[i + 1]] lists the ends of the steps from boundary i.
model_dijkstra2 <- function(costs, n, adjacency) {
  model_shortest_path(n, function(i) {
    ends <- adjacency[[i + 1]]
    list(ends = ends, costs = costs[i + 1, ends + 1])
  })
}

model_prefix <- function(values, width = length(values)) {
  sums <- numeric(width + 1)
  for (k in seq_len(width)) {
    sums[k + 1] <- sums[k] + if (k <= length(values)) values[k] else 0
  }
  sums
}

# The dense cost matrix of "S2", DBL_MAX off the upper triangle.
model_s2_costs <- function(noisy, c, d) {
  n <- length(noisy)
  py <- model_prefix(noisy)
  pyy <- model_prefix(noisy * noisy)
  costs <- matrix(.Machine$double.xmax, n + 1, n + 1)
  for (i in seq_len(n) - 1) {
    for (j in (i + 1):n) {
      L <- j - i
      A <- 2 * (1 / d + 1 / (sqrt(L) * d))^2
      S <- if (L == 1) 0 else
        ((pyy[j + 1] - pyy[i + 1]) - (py[j + 1] - py[i + 1])^2 / L) -
          (L - 1) * (2.8284271247461903 / c)^2
      costs[i + 1, j + 1] <- if (A > A + S) A else A + S
    }
  }
  costs
}

# "S2": the per-bin values, the path and the number of noise draws.
model_s2 <- function(counts, c, d, next_u) {
  n <- length(counts)
  noisy <- numeric(n)
  for (k in seq_len(n)) noisy[k] <- model_noise(next_u, 2 / c) + counts[k]
  px <- model_prefix(counts)
  path <- model_dijkstra(model_s2_costs(noisy, c, d), n)
  values <- numeric(n)
  for (k in seq_len(length(path) - 1)) {
    a <- path[k]
    b <- path[k + 1]
    L <- b - a
    y <- model_noise(next_u, 1 / d + 1 / (d * L))
    values[(a + 1):b] <- (px[b + 1] - px[a + 1]) / L + y
  }
  list(values = values, path = path, draws = n + length(path) - 1)
}

model_bin_estimate <- function(values, bin_count, n, divisor) {
  estimate <- numeric(bin_count)
  variance <- numeric(bin_count)
  for (i in seq_len(bin_count - 1) - 1) {
    a <- 0
    for (k in 0:i) a <- a + values[k + 1]
    suffix <- 0
    for (k in (i + 1):(bin_count - 1)) suffix <- suffix + values[k + 1]
    u <- i + 1
    v <- bin_count - 1 - i
    wa <- v / (u + v)
    wc <- u / (u + v)
    estimate[i + 1] <- (a * wa) / n + ((n - suffix) * wc) / n
    variance[i + 1] <- (u * wa * wa * 8 / divisor +
                          v * wc * wc * 8 / divisor) / (n * n)
  }
  estimate[bin_count] <- 1
  variance[bin_count] <- 0
  c(estimate, variance)
}

# The candidate segments of "SUB" as a dense matrix with adjacency lists.
model_sub_candidates <- function(noisy, branching, c, d) {
  bin_count <- length(noisy)
  h <- model_height(bin_count, branching)
  width <- branching^h
  py <- model_prefix(noisy, width)
  pyy <- model_prefix(noisy * noisy, width)
  costs <- matrix(0, width + 1, width + 1)
  adjacency <- rep(list(integer(0)), width)
  for (l in seq_len(h) - 1) {
    L <- branching^l
    for (j in seq(0, width - 1, by = L)) {
      S <- py[j + L + 1] - py[j + 1]
      E <- (pyy[j + L + 1] - pyy[j + 1]) - S^2 / L
      V <- 2 * h^2 * (1 / (d * sqrt(L * (l + 1))) + 1 / d)^2
      cost_t <- (E + V) - (L - 1) * (2.8284271247461903 / c)^2
      costs[j + 1, j + L + 1] <- if (V > cost_t) V else cost_t
      adjacency[[j + 1]] <- c(adjacency[[j + 1]], as.integer(j + L))
    }
  }
  list(costs = costs, adjacency = adjacency, width = width)
}

model_sub_path <- function(noisy, branching, c, d) {
  m <- model_sub_candidates(noisy, branching, c, d)
  model_dijkstra2(m$costs, m$width, m$adjacency)
}

# "SUB": rows 0..h-1 of the tree (row h is the caller's), the path, the
# number of draws and the number of nodes that failed the consistency test.
model_sub <- function(counts, branching, c, d, next_u) {
  bin_count <- length(counts)
  h <- model_height(bin_count, branching)
  width <- branching^h
  noisy <- numeric(bin_count)
  for (i in seq_len(bin_count)) {
    noisy[i] <- max(counts[i] + model_noise(next_u, 2 / c), 0)
  }
  px <- model_prefix(counts, width)
  path <- model_sub_path(noisy, branching, c, d)
  tree <- lapply(0:h, function(level) numeric(branching^(h - level)))
  draws <- bin_count
  for (k in seq_len(length(path) - 1)) {
    left <- path[k]
    right <- path[k + 1]
    len <- right - left
    K <- ceiling(log(len) / log(branching)) + 1
    sum <- 0
    for (t in seq_len(K)) sum <- sum + model_noise(next_u, h / d + h / (len * d))
    draws <- draws + K
    tree[[1]][(left + 1):right] <- sum / K + (px[right + 1] - px[left + 1]) / len
  }
  if (bin_count < width) tree[[1]][(bin_count + 1):width] <- 0
  fails <- 0
  for (m in seq_len(max(h - 1, 0))) {
    for (j in seq_len(branching^(h - m)) - 1) {
      s <- 0
      for (t in seq_len(branching) - 1) s <- s + tree[[m]][j * branching + t + 1]
      if (abs(s - branching * tree[[m]][j * branching + 1]) > 0.001) {
        s <- px[(j + 1) * branching^m + 1] - px[j * branching^m + 1] +
          model_noise(next_u, 2 * h / d)
        fails <- fails + 1
      }
      tree[[m + 1]][j + 1] <- s
    }
  }
  list(tree = tree, path = path, draws = draws + fails, fails = fails)
}

model_tree_cdf <- function(epsilon, bin_count, branching, method, lower,
                           upper, bin_width, data, next_u) {
  eps <- as_float(epsilon)
  # A double, as in the library: n * n must not overflow an int.
  n <- as.double(length(data))
  counts <- model_histogram(data, bin_count, lower, upper, bin_width)
  height <- model_height(bin_count, branching)
  if (method == "H") {
    tree <- model_h_tree(counts, n, branching, height, next_u,
                         (height + height) / eps)
    return(model_tree_estimate(tree, bin_count, n, branching, height,
                               as_float(eps * eps), height * height))
  }
  if (method == "S2") {
    half <- eps * 0.5
    s2 <- model_s2(counts, half, half, next_u)
    return(model_bin_estimate(s2$values, bin_count, n, half * half))
  }
  if (method == "SUB") {
    sub <- model_sub(counts, branching, 0.25 * eps, (eps * 3) * 0.25, next_u)
    tree <- sub$tree
    tree[[height + 1]][1] <- n
    return(model_tree_estimate(tree, bin_count, n, branching, height,
                               (0.75 * eps) * (0.75 * eps), height * height))
  }
  numeric(2 * bin_count)
}

# Waiting times with values the binning treats specially.
odd_waiting <- c(datasets::faithful$waiting, NA, NaN, Inf, -Inf, 1e300, -5,
                 2.9, -0.9, 200)

# A release of odd_waiting on bins of width bin_width from 40, under a seed,
# against the slow model on the same uniforms.
expect_release_matches_model <- function(method, bin_count, branching,
                                         epsilon, seed, bin_width = 1) {
  upper <- 40 + floor(bin_count * bin_width) - 1
  set.seed(seed)
  got <- TreeCDF(epsilon, bin_count, branching, method, 40, upper, bin_width,
                 odd_waiting)
  want <- model_tree_cdf(epsilon, bin_count, branching, method, 40, upper,
                         bin_width, odd_waiting, seeded_uniforms(seed))
  expect_identical(got, want, label = sprintf(
    "%s: bins %d, branching %d, width %g, epsilon %g", method, bin_count,
    branching, bin_width, epsilon))
}
