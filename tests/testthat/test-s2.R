s2_release <- function(bin_count, epsilon = 1, data = odd_waiting,
                       branching = 2, bin_width = 1) {
  upper <- 40 + floor(bin_count * bin_width) - 1
  function() TreeCDF(epsilon, bin_count, branching, "S2", 40, upper,
                     bin_width, data)
}

test_that("\"S2\" equals the slow model under a seed", {
  shapes <- list(
    list(bin_count = 1), list(bin_count = 2), list(bin_count = 3),
    list(bin_count = 17), list(bin_count = 61),
    list(bin_count = 30, bin_width = 2)
  )
  for (shape in shapes) {
    bin_width <- if (is.null(shape$bin_width)) 1 else shape$bin_width
    for (epsilon in c(1, 0.1, 7.3)) {
      expect_release_matches_model("S2", shape$bin_count, 2, epsilon,
                                   seed = 17, bin_width = bin_width)
    }
  }
})

test_that("\"S2\" equals the slow model past a block of ends, on 1 and 4 threads", {
  # 700 bins: the partition in three blocks, the estimates in 44 groups of
  # chains, the last one short.
  old <- options(CDF.Quorvanta.threads = 1L)
  on.exit(options(old))
  expect_release_matches_model("S2", 700, 2, 1, seed = 23)
  options(CDF.Quorvanta.threads = 4L)
  expect_release_matches_model("S2", 700, 2, 1, seed = 23)
})

test_that("the partition follows the documented edge cases", {
  cases <- list(
    list(noisy = numeric(0), path = 0L),
    list(noisy = 7, path = 0:1),
    # Two equal noisy counts always merge; two far apart never do.
    list(noisy = c(5, 5), path = c(0L, 2L)),
    list(noisy = c(-3.25, -3.25), path = c(0L, 2L)),
    list(noisy = c(0, 1000), path = 0:2),
    list(noisy = rep(3, 6), path = c(0L, 6L)),
    list(noisy = c(0, 0, 0, 500, 500, 500), path = c(0L, 3L, 6L))
  )
  for (case in cases) {
    label <- paste(case$noisy, collapse = " ")
    expect_identical(internals()$s2_path(case$noisy, 1, 1, test_threads()), case$path,
                     label = label)
    n <- length(case$noisy)
    expect_identical(model_dijkstra(model_s2_costs(case$noisy, 1, 1), n),
                     case$path, label = label)
  }
})

test_that("costs and partition agree with the slow model on random histograms", {
  set.seed(4242)
  for (trial in 1:120) {
    n <- sample(1:14, 1)
    c_eps <- exp(runif(1, log(0.05), log(20)))
    d_eps <- exp(runif(1, log(0.05), log(20)))
    # Integer counts (ties, equal runs) or continuous ones, sometimes
    # negative, as an unclamped noisy histogram can be.
    noisy <- switch(trial %% 3 + 1,
                    as.double(sample(0:3, n, replace = TRUE)),
                    rnorm(n, 10, 8 / c_eps),
                    round(rnorm(n, 0, 30)))
    label <- paste("trial", trial)
    costs <- model_s2_costs(noisy, c_eps, d_eps)
    expect_identical(internals()$s2_cost_matrix(noisy, c_eps, d_eps), costs,
                     label = label)
    expect_identical(internals()$s2_path(noisy, c_eps, d_eps, test_threads()),
                     model_dijkstra(costs, n), label = label)
  }
})

test_that("the partition is the same on 1 and 4 threads, ties included", {
  set.seed(99)
  # Runs of equal integer counts: many segments cost exactly the same.
  runs <- function(n, values) {
    as.double(rep_len(rep(sample(values, n, TRUE), sample(1:40, n, TRUE)), n))
  }
  with_gaps <- rnorm(1500, 50, 20)
  with_gaps[c(200, 900)] <- c(Inf, NaN)
  cases <- list(
    list(name = "equal runs", noisy = runs(3000, 0:3), c = 1, d = 1,
         ties = FALSE),
    # Both terms underflow to 0: every partition into the runs costs 0, so
    # every end is a tie that the smallest start must win.
    list(name = "zero costs", noisy = runs(2000, c(0, 5)), c = 1e200,
         d = 1e200, ties = TRUE),
    list(name = "continuous", noisy = rnorm(2500, 10, 8), c = 0.5, d = 0.5,
         ties = FALSE),
    list(name = "negative", noisy = round(rnorm(1800, 0, 30)), c = 2, d = 0.1,
         ties = FALSE),
    # NaN costs from the first Inf on: never a step.
    list(name = "Inf and NaN", noisy = with_gaps, c = 1, d = 1, ties = FALSE),
    # One past a block of ends, and one past four.
    list(name = "257 bins", noisy = runs(257, 0:2), c = 1, d = 1,
         ties = FALSE),
    list(name = "1025 bins", noisy = runs(1025, 0:9), c = 1, d = 1,
         ties = FALSE)
  )
  for (case in cases) {
    push <- internals()$s2_path_push(case$noisy, case$c, case$d)
    for (threads in c(1L, 4L, test_threads())) {
      expect_identical(internals()$s2_path(case$noisy, case$c, case$d, threads),
                       push, label = paste(case$name, threads, "threads"))
    }
    if (case$ties) {
      expect_gt(internals()$s2_tied_ends(case$noisy, case$c, case$d), 100,
                label = paste(case$name, "tied ends"))
    }
  }
})

test_that("\"S2\" draws n times, then once per segment", {
  shapes <- list(list(bin_count = 61, epsilon = 1),
                 list(bin_count = 40, epsilon = 30),
                 list(bin_count = 5, epsilon = 0.01))
  segments <- integer(0)
  for (shape in shapes) {
    model <- model_s2(
      model_histogram(odd_waiting, shape$bin_count, 40,
                      39 + shape$bin_count, 1),
      as_float(shape$epsilon) * 0.5, as_float(shape$epsilon) * 0.5,
      seeded_uniforms(8))
    segments <- c(segments, length(model$path) - 1)
    expect_identical(
      rng_state_after(s2_release(shape$bin_count, shape$epsilon)(), seed = 8),
      rng_state_after(runif(model$draws), seed = 8),
      label = sprintf("bins %d, epsilon %g", shape$bin_count, shape$epsilon))
  }
  # The cases cover a few segments, nearly one per bin, and a single one.
  expect_identical(segments, c(9, 36, 1))
})

test_that("one bin takes one histogram draw and one release draw", {
  for (branching in c(2, 0, 1, -7)) {
    got <- with_uniforms(c(0.3, 0.8), TreeCDF(1, 1, branching, "S2", 0, 0, 1,
                                              c(0, 0, 0)))
    expect_identical(got, list(value = c(1, 0), taken = 2))
  }
})

test_that("a single segment gives every bin the same released value", {
  # Equal counts and no histogram noise: the cheapest partition is one
  # segment, released with one draw of scale 1/d + 1/(6 d).
  data <- rep(0:5, each = 4)
  uniforms <- c(rep(0.5, 6), 0.9)
  got <- with_uniforms(uniforms, TreeCDF(2, 6, 2, "S2", 0, 5, 1, data))
  expect_identical(got$taken, 7)
  next_u <- scripted_uniforms(uniforms)
  model <- model_s2(rep(4, 6), 1, 1, next_u)
  expect_identical(model$path, c(0L, 6L))
  y <- model_noise(scripted_uniforms(0.9), 1 / 1 + 1 / (1 * 6))
  expect_identical(model$values, rep(24 / 6 + y, 6))
  expect_identical(got$value, model_bin_estimate(model$values, 6, 24, 1))
  # Equal bin values cancel from the weighted average: the uniform CDF.
  expect_equal(got$value[1:6], (1:6) / 6, tolerance = 1e-14)
})

test_that("unit segments without noise give the empirical CDF", {
  # A large budget makes every spread outweigh the noise terms, so each bin
  # is its own segment and releases its own count.
  data <- c(0, 1, 1, 2, 5, 5, 5, 9, 9, 7, 3, 3, 3, 3)
  got <- with_uniforms(0.5, TreeCDF(1000, 10, 2, "S2", 0, 9, 1, data))
  expect_identical(got$taken, 20)
  n <- length(data)
  expect_equal(got$value[1:10], ecdf(data)(0:9), tolerance = 1e-15)
  u <- 1:9
  v <- 9:1
  wa <- v / (u + v)
  wc <- u / (u + v)
  divisor <- (1000 * 0.5) * (1000 * 0.5)
  want <- (u * wa * wa * 8 / divisor + v * wc * wc * 8 / divisor) / (n * n)
  expect_identical(got$value[11:20], c(want, 0))
})

test_that("\"S2\" ignores branching", {
  release <- function(branching) {
    set.seed(31)
    TreeCDF(1, 61, branching, "S2", 40, 100, 1, odd_waiting)
  }
  reference <- release(2)
  for (branching in list(0, 1, -7, 1e6, NA_integer_)) {
    expect_identical(release(branching), reference,
                     label = paste("branching", branching))
  }
})

test_that("\"S2\" is reproducible under set.seed", {
  release <- s2_release(61)
  set.seed(2026); first <- release()
  set.seed(2026); second <- release()
  set.seed(2027); third <- release()
  expect_identical(first, second)
  expect_false(identical(first, third))
})

# dp_cdf()'s "S2", at the scales of its true sensitivity.

# A seeded release of `counts` on a grid of unit bins from 0, under `seed`.
product_release <- function(method, counts, epsilon, seed, branching = 16,
                            neighbours = "add_remove") {
  set.seed(seed)
  dp_cdf_counts(counts, epsilon, 0, length(counts) - 1, method = method,
                branching = branching, noise = "seeded", smooth = FALSE,
                neighbours = neighbours)
}

# Spiky counts over a sparse background, and a flat run that merges.
spiky_counts <- function(bins, seed) {
  set.seed(seed)
  counts <- stats::rpois(bins, 2)
  spikes <- min(3, bins)
  counts[sample(bins, spikes)] <- c(60, 35, 90)[seq_len(spikes)]
  counts[seq_len(bins %/% 3)] <- 4
  as.double(counts)
}

test_that("dp_cdf()'s \"S2\" equals its slow model under a seed", {
  cases <- list(list(bins = 1, epsilon = 1), list(bins = 2, epsilon = 1),
                list(bins = 3, epsilon = 0.5), list(bins = 40, epsilon = 0.3),
                list(bins = 90, epsilon = 2), list(bins = 300, epsilon = 0.1))
  for (case in cases) for (model in c("replace", "add_remove")) {
    counts <- spiky_counts(case$bins, case$bins)
    label <- sprintf("%d bins, epsilon %g, %s", case$bins, case$epsilon,
                     model)
    state <- rng_state_after(
      got <- product_release("S2", counts, case$epsilon, 99,
                             neighbours = model), 99)
    want <- model_product_s2(counts, case$epsilon, seeded_uniforms(99),
                             model)
    s <- got$structure
    expect_identical(s$boundaries, want$boundaries, label = label)
    expect_identical(s$value, want$value, label = label)
    expect_identical(s$variance, want$variance, label = label)
    expect_identical(s$divisor, want$divisor, label = label)
    expect_identical(s$draws, rep(1, length(want$value)), label = label)
    # n + one draw per segment, nothing else.
    set.seed(99)
    runif(want$draws)
    expect_identical(state, get(".Random.seed", envir = globalenv()),
                     label = label)
  }
})

test_that("dp_cdf()'s \"S2\" keeps the first and the last bin apart", {
  # Flat counts would merge into one segment; the ends stay bins of their
  # own, whatever the data.
  for (seed in 1:5) {
    got <- product_release("S2", rep(3, 50), 1, seed)$structure$boundaries
    expect_identical(got[c(1, 2)], 0:1)
    expect_identical(rev(got)[c(2, 1)], 49:50)
  }
})

test_that("a seeded \"S2\" release of dp_cdf() follows the seed, not TreeCDF()", {
  counts <- spiky_counts(61, 3)
  data <- rep(40:100, counts)
  first <- product_release("S2", counts, 1, 5)
  second <- product_release("S2", counts, 1, 5)
  expect_identical(first$estimate, second$estimate)
  set.seed(5)
  reference <- TreeCDF(1, 61, 2, "S2", 40, 100, 1, data)
  set.seed(5)
  direct <- dp_cdf(data, 1, 40, 100, method = "S2", noise = "seeded",
                   estimator = "direct", smooth = FALSE)
  expect_false(identical(direct$estimate, reference[1:61]))
})

test_that("dp_cdf()'s \"S2\" is the same release on 1 and 4 threads", {
  # 3000 bins: the partition's ends in blocks that several threads fold.
  counts <- spiky_counts(3000, 8)
  one <- product_release("S2", counts, 0.5, 13)
  set.seed(13)
  four <- dp_cdf_counts(counts, 0.5, 0, 2999, method = "S2", noise = "seeded",
                        smooth = FALSE, threads = 4)
  expect_identical(four$structure, one$structure)
  expect_identical(four$estimate, one$estimate)
  expect_gt(length(one$structure$value), 10)
})
