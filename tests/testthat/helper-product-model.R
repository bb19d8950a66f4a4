# Slow models of dp_cdf()'s "S2" and "SUB", which draw at the scales their
# true sensitivity needs, written from their derivation with plain loops in
# the library's order of evaluation so that releases compare with
# identical(). They return what the release makes public: the structure's
# boundaries, values and variances, and the number of draws.

# The scales of the derivation, on the counts, from the single-precision
# epsilon: l1 change over (share * epsilon).
# As the library computes A / (B * epsilon): A = change * denominator.
model_product_scale <- function(a, b, eps) a / (b * eps)

model_running <- function(values) {
  sums <- numeric(length(values) + 1)
  for (k in seq_along(values)) sums[k + 1] <- sums[k] + values[k]
  sums
}

# The prices of a segment of bins i..j-1 (0-based boundaries), as the
# partition computes them.
model_shape_prices <- function(noisy, count_variance, n, spike_share,
                               mass_weight) {
  bins <- length(noisy)
  sum <- model_running(noisy)
  squares <- model_running(noisy * noisy)
  slope <- sum[bins + 1] / bins
  level <- numeric(bins + 1)
  for (k in 0:bins) level[k + 1] <- sum[k + 1] - slope * k
  q1 <- q2 <- q3 <- numeric(bins + 1)
  for (k in seq_len(bins) - 1) {
    c <- level[k + 2]
    q1[k + 2] <- q1[k + 1] + c
    q2[k + 2] <- q2[k + 1] + c * c
    q3[k + 2] <- q3[k + 1] + (k + 1) * c
  }
  v <- count_variance
  function(i, j) {
    if (j - i < 2) return(0)
    L <- j - i
    inverse <- 1 / L
    m <- sum[j + 1] - sum[i + 1]
    singles <- ((squares[j + 1] - squares[i + 1]) - m * m * inverse) -
      (L - 1) * v
    base <- level[i + 1]
    d1 <- q1[j + 1] - q1[i + 1]
    s2 <- ((q2[j + 1] - q2[i + 1]) - 2 * base * d1) + L * base * base
    s3 <- ((q3[j + 1] - q3[i + 1]) - i * d1) - base * (L * (L + 1) * 0.5)
    top <- level[j + 1] - base
    bridge <- ((s2 - 2 * top * s3 * inverse) +
                 top * top * ((L + 1) * (2 * L + 1) / (6 * L))) -
      (L * L - 1) * (v / 6)
    spread <- singles * L * (1 / spike_share)
    spread <- if (isTRUE(bridge > spread)) bridge else spread
    spread <- if (isTRUE(spread > 0)) spread else 0
    share <- L * (n / bins)
    seen <- m - 2 * sqrt(L * v)
    seen <- if (isTRUE(seen > share)) seen else share
    spread + (L * (mass_weight / 4)) * (seen * seen)
  }
}

# The total the partition is priced with: n under replace; under
# add/remove, where n is private, the sum of the noisy counts (at least 1).
model_priced_n <- function(counts, noisy, neighbours) {
  bins <- length(counts)
  if (neighbours == "replace") return(model_running(counts)[bins + 1])
  total <- model_running(noisy)[bins + 1]
  if (total > 1) total else 1
}

model_product_s2 <- function(counts, epsilon, next_u,
                             neighbours = "replace") {
  eps <- as_float(epsilon)
  bins <- length(counts)
  # 1/20 of the budget chooses, 19/20 draws the totals; sensitivity 2, or
  # 1 under add/remove.
  change <- if (neighbours == "replace") 2 else 1
  choice <- model_product_scale(20 * change, 1, eps)
  totals <- model_product_scale(20 * change, 19, eps)
  noisy <- numeric(bins)
  for (k in seq_len(bins)) noisy[k] <- counts[k] + model_noise(next_u, choice)
  n <- model_priced_n(counts, noisy, neighbours)
  cost <- model_shape_prices(noisy, 2 * choice * choice, n, 6, 0.25)
  segment <- bins * (2 * totals * totals) / 6
  # The first and the last bin are segments of their own.
  distance <- c(0, rep(.Machine$double.xmax, bins))
  from <- rep(-1, bins + 1)
  for (j in seq_len(bins)) {
    starts <- if (bins >= 2 && j == bins) bins - 1 else if (j > 1)
      seq_len(j - 1) else 0
    best <- .Machine$double.xmax
    for (i in starts) {
      candidate <- distance[i + 1] + (segment + cost(i, j))
      if (isTRUE(best > candidate)) {
        best <- candidate
        from[j + 1] <- i
      }
    }
    distance[j + 1] <- best
  }
  path <- bins
  while (path[1] != 0) path <- c(from[path[1] + 1], path)
  px <- model_running(counts)
  value <- variance <- numeric(length(path) - 1)
  for (k in seq_along(value)) {
    a <- path[k]
    b <- path[k + 1]
    L <- b - a
    s <- totals / L
    value[k] <- model_noise(next_u, s) + (px[b + 1] - px[a + 1]) / L
    variance[k] <- 2 * s * s / 1
  }
  list(boundaries = as.integer(path), value = value, variance = variance,
       divisor = as.double(diff(path)), draws = bins + length(value))
}

model_product_sub <- function(counts, epsilon, branching, next_u,
                              neighbours = "replace") {
  eps <- as_float(epsilon)
  bins <- length(counts)
  n <- model_running(counts)[bins + 1]
  h <- model_height(bins, branching)
  # 1/20 chooses; 19/20 over the values on each path, 2 per replaced
  # record, or 1 per added one, with the root (drawn last) on every path.
  added <- neighbours == "add_remove"
  change <- if (added) 1 else 2
  root <- if (added) 1 else 0
  value_scale <- function(path) model_product_scale(20 * change * path, 19, eps)
  choice <- model_product_scale(20 * change, 1, eps)
  # One bin: its count is n, and nothing is drawn, or under add/remove n
  # with the whole budget.
  if (h == 0) {
    total <- n
    draws <- 0
    if (added) {
      total <- n + model_noise(next_u, model_product_scale(1, 1, eps))
      draws <- 1
    }
    return(list(boundaries = 0:1, value = total, variance = 0, divisor = 1,
                node_value = list(), node_variance = list(), levels = 0,
                draws = draws, n = total))
  }
  noisy <- numeric(bins)
  for (k in seq_len(bins)) noisy[k] <- counts[k] + model_noise(next_u, choice)
  n <- model_priced_n(counts, noisy, neighbours)
  cost <- model_shape_prices(noisy, 2 * choice * choice, n, 12, 0.05)
  nodes <- function(l) ceiling(bins / branching^l)
  # The cheapest tiling by aligned nodes below the root; nodes above the
  # leaves that hold the first or the last bin are never segments.
  best <- split <- vector("list", h)
  for (l in seq_len(h) - 1) {
    w <- branching^l
    v <- 2 * value_scale(h - l + root) * value_scale(h - l + root)
    best[[l + 1]] <- numeric(nodes(l))
    split[[l + 1]] <- logical(nodes(l))
    for (j in seq_len(nodes(l)) - 1) {
      a <- j * w
      e <- min(a + w, bins)
      own <- if (l > 0 && bins >= 2 && (a == 0 || e == bins))
        .Machine$double.xmax else (e - a) * v + cost(a, e)
      if (l > 0) {
        children <- 0
        for (c in (j * branching):min(j * branching + branching - 1,
                                       nodes(l - 1) - 1)) {
          children <- children + best[[l]][c + 1]
        }
        if (children < own) {
          own <- children
          split[[l + 1]][j + 1] <- TRUE
        }
      }
      best[[l + 1]][j + 1] <- own
    }
  }
  starts <- levels <- integer(0)
  visit <- function(l, j) {
    if (l > 0 && (l == h || split[[l + 1]][j + 1])) {
      for (c in (j * branching):min(j * branching + branching - 1,
                                     nodes(l - 1) - 1)) visit(l - 1, c)
    } else {
      starts <<- c(starts, j * branching^l)
      levels <<- c(levels, l)
    }
  }
  visit(h, 0)
  # Released values on the longest path through each node: its segment and
  # the nodes above it up to the root's children.
  depth <- lapply(0:h, function(l) numeric(nodes(l)))
  for (k in seq_along(starts)) {
    depth[[levels[k] + 1]][starts[k] / branching^levels[k] + 1] <- 1
  }
  for (l in seq_len(h)) {
    for (c in seq_len(nodes(l - 1)) - 1) {
      if (depth[[l]][c + 1] == 0) next
      p <- c %/% branching
      depth[[l + 1]][p + 1] <- max(depth[[l + 1]][p + 1], depth[[l]][c + 1] + 1)
    }
  }
  longest <- function(l, j) (h - 1 - l) + depth[[l + 1]][j + 1] + root
  px <- model_running(counts)
  value <- variance <- divisor <- numeric(length(starts))
  for (k in seq_along(starts)) {
    a <- starts[k]
    e <- min(a + branching^levels[k], bins)
    s <- value_scale(longest(levels[k], a / branching^levels[k])) / (e - a)
    value[k] <- model_noise(next_u, s) + (px[e + 1] - px[a + 1]) / (e - a)
    variance[k] <- 2 * s * s / 1
    divisor[k] <- e - a
  }
  draws <- bins + length(value)
  node_value <- node_variance <- vector("list", h)
  for (l in seq_len(h - 1)) {
    node_value[[l + 1]] <- numeric(nodes(l))
    node_variance[[l + 1]] <- rep(Inf, nodes(l))
    for (j in seq_len(nodes(l)) - 1) {
      # Drawn: a node that holds a segment below it, not one of its own.
      segment <- any(starts == j * branching^l & levels == l)
      if (depth[[l + 1]][j + 1] == 0 || segment) next
      s <- value_scale(longest(l, j))
      a <- j * branching^l
      e <- min(a + branching^l, bins)
      node_value[[l + 1]][j + 1] <- (px[e + 1] - px[a + 1]) +
        model_noise(next_u, s)
      node_variance[[l + 1]][j + 1] <- 2 * s * s
      draws <- draws + 1
    }
  }
  total <- n
  if (added) {
    # The root at the scale of the longest path, which passes it.
    path <- 1
    for (j in seq_len(nodes(h - 1)) - 1) {
      if (depth[[h]][j + 1] > 0) path <- max(path, longest(h - 1, j))
    }
    total <- model_running(counts)[bins + 1] +
      model_noise(next_u, value_scale(path))
    draws <- draws + 1
  }
  last <- length(starts)
  list(boundaries = as.integer(c(starts, starts[last] +
                                   branching^levels[last])),
       value = value, variance = variance, divisor = divisor,
       node_value = node_value, node_variance = node_variance,
       levels = levels, draws = draws, n = total)
}
