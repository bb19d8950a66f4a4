sub_release <- function(bin_count, branching, epsilon = 1,
                        data = odd_waiting) {
  function() TreeCDF(epsilon, bin_count, branching, "SUB", 40,
                     39 + bin_count, 1, data)
}

# The model of "SUB" itself on the histogram a release would build.
sub_model <- function(bin_count, branching, epsilon = 1, data = odd_waiting,
                      next_u) {
  eps <- as_float(epsilon)
  model_sub(model_histogram(data, bin_count, 40, 39 + bin_count, 1),
            branching, 0.25 * eps, (eps * 3) * 0.25, next_u)
}

test_that("\"SUB\" equals the slow model under a seed", {
  shapes <- list(
    list(bin_count = 1, branching = 2), list(bin_count = 2, branching = 2),
    list(bin_count = 5, branching = 2), list(bin_count = 10, branching = 4),
    list(bin_count = 16, branching = 4), list(bin_count = 27, branching = 3),
    list(bin_count = 13, branching = 3), list(bin_count = 61, branching = 2),
    list(bin_count = 100, branching = 16), list(bin_count = 125, branching = 5)
  )
  for (shape in shapes) {
    for (epsilon in c(1, 0.1, 7.3)) {
      expect_release_matches_model("SUB", shape$bin_count, shape$branching,
                                   epsilon, seed = 23)
    }
  }
})

test_that("costs and partition agree with the slow model on random histograms", {
  set.seed(515)
  for (trial in 1:100) {
    branching <- sample(2:5, 1)
    bin_count <- sample(1:min(40, branching^3), 1)
    c_eps <- exp(runif(1, log(0.05), log(20)))
    d_eps <- exp(runif(1, log(0.05), log(20)))
    # Noisy counts are clamped at 0: integers give ties and equal runs.
    noisy <- switch(trial %% 3 + 1,
                    as.double(sample(0:3, bin_count, replace = TRUE)),
                    pmax(rnorm(bin_count, 5, 8 / c_eps), 0),
                    as.double(rpois(bin_count, 40)))
    label <- sprintf("trial %d, bins %d, branching %d", trial, bin_count,
                     branching)
    got <- internals()$sub_candidates(noisy, branching, c_eps, d_eps)
    want <- model_sub_candidates(noisy, branching, c_eps, d_eps)
    expect_identical(got[c("costs", "adjacency")],
                     want[c("costs", "adjacency")], label = label)
    expect_identical(internals()$sub_path(noisy, branching, c_eps, d_eps),
                     model_dijkstra2(want$costs, want$width, want$adjacency),
                     label = label)
  }
})

test_that("\"SUB\" draws per bin, K per segment, then per failed node", {
  shapes <- list(list(bin_count = 61, branching = 2),
                 list(bin_count = 100, branching = 4),
                 list(bin_count = 10, branching = 4),
                 list(bin_count = 125, branching = 5))
  fails <- 0
  for (shape in shapes) {
    model <- sub_model(shape$bin_count, shape$branching,
                       next_u = seeded_uniforms(3))
    fails <- fails + model$fails
    expect_identical(
      rng_state_after(sub_release(shape$bin_count, shape$branching)(),
                      seed = 3),
      rng_state_after(runif(model$draws), seed = 3),
      label = sprintf("bins %d, branching %d", shape$bin_count,
                      shape$branching))
  }
  # Nodes straddling segments fail the consistency test and draw.
  expect_true(fails > 0)
})

test_that("a segment of length branching^m takes m + 1 draws", {
  # Equal counts and no noise: the cheapest partition is the branching
  # segments of the level below the root, each of length len. K comes from
  # the quotient of the logarithms: for 125 = 5^3 it is just above 3.
  cases <- list(
    list(bin_count = 16, branching = 4, len = 4, draws = 2),
    list(bin_count = 16, branching = 2, len = 8, draws = 4),
    list(bin_count = 27, branching = 3, len = 9, draws = 3),
    list(bin_count = 125, branching = 5, len = 125, draws = 5)
  )
  for (case in cases) {
    label <- sprintf("bins %d, branching %d", case$bin_count, case$branching)
    data <- rep(seq_len(case$bin_count) - 1, each = 2)
    got <- with_uniforms(0.5, TreeCDF(1, case$bin_count, case$branching, "SUB",
                                      0, case$bin_count - 1, 1, data))
    width <- case$len * case$branching
    expect_identical(internals()$sub_path(rep(2, case$bin_count),
                                          case$branching, 0.25, 0.75),
                     as.integer(seq(0, width, by = case$len)), label = label)
    expect_identical(got$taken, case$bin_count + case$branching * case$draws,
                     label = label)
    # Exact counts in every node: the empirical CDF.
    expect_equal(got$value[seq_len(case$bin_count)],
                 seq_len(case$bin_count) / case$bin_count, tolerance = 1e-14,
                 label = label)
  }
})

test_that("positions past the last bin still take their segment draws", {
  # Two bins, branching 4: h = 1, so the only candidates are the four
  # leaves, and the two past the last bin draw once each as well.
  uniforms <- c(0.5, 0.5, 0.75, 0.25, 0.9, 0.1)
  got <- with_uniforms(uniforms, TreeCDF(4, 2, 4, "SUB", 0, 1, 1,
                                         c(0, 0, 1)))
  expect_identical(got$taken, 6)
  # epsilon_release 3 and h = 1: each leaf draw has scale 1/3 + 1/3.
  scale <- 1 / 3 + 1 / (1 * 3)
  leaf0 <- 0 + model_noise(scripted_uniforms(0.75), scale) / 1 + 2 / 1
  leaf1 <- 0 + model_noise(scripted_uniforms(0.25), scale) / 1 + 1 / 1
  divisor <- (0.75 * 4) * (0.75 * 4)
  variance <- (1 * 0.5 * 0.5 * 8 / divisor * 1 +
                 1 * 0.5 * 0.5 * 8 / divisor * 1) / (3 * 3)
  expect_identical(got$value, c((leaf0 * 0.5) / 3 + ((3 - leaf1) * 0.5) / 3, 1,
                                variance, 0))
})

test_that("one bin takes one histogram draw and one draw of scale 0", {
  got <- with_uniforms(c(0.3, 0.8), TreeCDF(1, 1, 2, "SUB", 0, 0, 1,
                                            c(0, 0, 0)))
  expect_identical(got, list(value = c(1, 0), taken = 2))
  model <- sub_model(1, 2, data = c(40, 40, 40),
                     next_u = scripted_uniforms(c(0.3, 0.8)))
  expect_identical(model$tree, list(3))
  expect_identical(model$draws, 2)
})

test_that("\"SUB\" rejects a branching below 2 before any draw", {
  cases <- list(list(branching = 1, class = "std::bad_alloc"),
                list(branching = 0, class = "std::invalid_argument"),
                list(branching = -3, class = "std::invalid_argument"),
                # 50000^2 leaf positions do not fit an int.
                list(branching = 50000, bin_count = 50001,
                     class = "std::invalid_argument"))
  for (case in cases) {
    bin_count <- if (is.null(case$bin_count)) 10 else case$bin_count
    state <- rng_state_after(expect_error(
      TreeCDF(1, bin_count, case$branching, "SUB", 0, 9, 1, 1:5),
      class = case$class))
    expect_identical(state, rng_state_after(NULL),
                     label = paste("branching", case$branching))
  }
})

test_that("\"SUB\" is reproducible under set.seed", {
  release <- sub_release(61, 4)
  set.seed(2026); first <- release()
  set.seed(2026); second <- release()
  set.seed(2027); third <- release()
  expect_identical(first, second)
  expect_false(identical(first, third))
})

# dp_cdf()'s "SUB", at the scales of its true sensitivity.

test_that("dp_cdf()'s \"SUB\" equals its slow model under a seed", {
  # Grids with and without positions past the last bin, one level to four.
  cases <- list(list(bins = 1, branching = 2), list(bins = 2, branching = 2),
                list(bins = 4, branching = 4), list(bins = 10, branching = 3),
                list(bins = 64, branching = 4), list(bins = 100, branching = 16),
                list(bins = 300, branching = 2))
  for (case in cases) {
    set.seed(case$bins)
    counts <- as.double(stats::rpois(case$bins, 3))
    counts[sample(case$bins, min(2, case$bins))] <- c(80, 40)[
      seq_len(min(2, case$bins))]
    label <- sprintf("%d bins, branching %d", case$bins, case$branching)
    for (epsilon in c(0.2, 2)) for (model in c("replace", "add_remove")) {
      label <- sprintf("%d bins, branching %d, %s", case$bins, case$branching,
                       model)
      set.seed(7)
      got <- dp_cdf_counts(counts, epsilon, 0, case$bins - 1, method = "SUB",
                           branching = case$branching, noise = "seeded",
                           smooth = FALSE, neighbours = model)
      state <- get(".Random.seed", envir = globalenv())
      s <- got$structure
      want <- model_product_sub(counts, epsilon, case$branching,
                                seeded_uniforms(7), model)
      # Under add/remove the released total; under replace n.
      expect_identical(s$n, want$n, label = label)
      if (case$bins == 1) {
        # One bin: its CDF is 1, and nothing is drawn but the total under
        # add/remove.
        expect_identical(s$value, want$value, label = label)
        expect_identical(got$estimate, 1, label = label)
        set.seed(7)
        runif(want$draws)
        expect_identical(state, get(".Random.seed", envir = globalenv()),
                         label = label)
        next
      }
      expect_identical(s$boundaries, want$boundaries, label = label)
      expect_identical(s$value, want$value, label = label)
      expect_identical(s$variance, want$variance, label = label)
      expect_identical(s$divisor, want$divisor, label = label)
      for (l in seq_len(s$height - 1)) {
        expect_identical(s$node_value[[l + 1]], want$node_value[[l + 1]],
                         label = paste(label, "level", l))
        expect_identical(s$node_variance[[l + 1]],
                         want$node_variance[[l + 1]],
                         label = paste(label, "level", l))
      }
      set.seed(7)
      runif(want$draws)
      expect_identical(state, get(".Random.seed", envir = globalenv()),
                       label = label)
    }
  }
})

test_that("dp_cdf()'s \"SUB\" keeps the first and the last bin apart", {
  for (seed in 1:5) {
    set.seed(seed)
    got <- dp_cdf_counts(rep(3, 200), 1, 0, 199, method = "SUB",
                         branching = 4, noise = "seeded")$structure
    expect_identical(got$boundaries[1:2], 0:1)
    last <- length(got$boundaries)
    expect_identical(got$boundaries[last - 1], 199L)
  }
})
