# Releases under add/remove neighbours: "H" with a noisy root against its
# slow model, its variances on data shaped like users' data, and the
# methods that have no such release yet.

# The seeded "H" release under add/remove from its definition: the root,
# n plus a draw, first; then the levels below as under replace; every node
# at (h + 1) / epsilon.
model_add_remove_h <- function(epsilon, branching, counts, next_u) {
  bins <- length(counts)
  h <- model_height(bins, branching)
  s <- (h + 1) / as_float(epsilon)
  n <- 0
  for (count in counts) n <- n + count
  root <- n + model_noise(next_u, s)
  tree <- model_h_tree(counts, root, branching, h, next_u, s)
  v <- 2 * s * s
  rows <- lapply(seq_len(h) - 1, function(level) {
    if (level == 0) numeric(0) else
      tree[[level + 1]][seq_len(level_nodes(bins, branching, level))]
  })
  list(bin_count = as.integer(bins), branching = as.integer(branching),
       height = as.integer(h), n = root, root_variance = v,
       boundaries = as.integer(0:bins),
       leaf_value = tree[[1]][seq_len(bins)],
       # A tree of one bin is its root alone.
       leaf_variance = rep(if (h == 0) 0 else v, bins),
       node_value = rows,
       node_variance = lapply(rows, function(row) rep(v, length(row))))
}

test_that("\"H\" draws the noisy root first, then every level as under replace", {
  shapes <- list(list(bins = 10, branching = 4), list(bins = 16, branching = 4),
                 list(bins = 1, branching = 2), list(bins = 2, branching = 2),
                 list(bins = 27, branching = 3), list(bins = 29, branching = 2))
  for (shape in shapes) {
    counts <- rep(c(7, 0, 2, 31, 1), length.out = shape$bins)
    for (estimator in estimator_names) {
      label <- paste(shape$bins, shape$branching, estimator)
      state <- rng_state_after(
        got <- quietly(dp_cdf_counts(counts, 0.7, 0, shape$bins - 1,
                                     branching = shape$branching,
                                     noise = "seeded", estimator = estimator,
                                     smooth = FALSE)), seed = 3)
      want <- model_add_remove_h(0.7, shape$branching, counts,
                                 seeded_uniforms(3))
      # One more draw than under replace: the root's.
      expect_identical(state, rng_state_after({
        runif(1)
        TreeCDF(0.7, shape$bins, shape$branching, "H", 0, shape$bins - 1, 1,
                rep(seq_along(counts) - 1, counts))
      }, seed = 3), label = label)
      s <- got$structure
      expect_identical(s$n, want$n, label = label)
      expect_identical(s$root_variance, want$root_variance, label = label)
      expect_identical(s$value, want$leaf_value, label = label)
      expect_identical(s$variance, want$leaf_variance, label = label)
      expect_identical(s$node_value, want$node_value, label = label)
      cdf <- model_noisy_total_cdf(want, estimator == "consistent")
      expect_equal(got$estimate, cdf$estimate, tolerance = 1e-12,
                   label = label)
      expect_equal(got$variance, cdf$variance, tolerance = 1e-10,
                   label = label)
      expect_equal(got$n, cdf$total, tolerance = 1e-12, label = label)
      expect_identical(got$neighbours, "add_remove")
    }
  }
})

test_that("a release from data equals the release from its counts", {
  for (estimator in estimator_names) {
    set.seed(4)
    raw <- quietly(dp_cdf(odd_waiting, 0.5, 40, 100, branching = 4,
                          noise = "seeded", estimator = estimator))
    counts <- model_real_histogram(odd_waiting, 40, 1, 61, 40)
    set.seed(4)
    from_counts <- quietly(dp_cdf_counts(counts, 0.5, 40, 100, branching = 4,
                                         noise = "seeded",
                                         estimator = estimator))
    raw$call <- from_counts$call <- NULL
    expect_identical(raw, from_counts, label = estimator)
  }
})

test_that("every method has a release under both models, and a misspelt model is refused", {
  for (method in method_names) {
    expect_setequal(neighbour_table$neighbours[neighbour_table$method == method],
                    c("replace", "add_remove"))
  }
  # The classic estimator reads no noisy total: refused by the core before
  # any draw, the R state untouched.
  expect_error(release_counts(rep(1, 10), list(
    epsilon = 1, bin_count = 10L, branching = 2L, method = "S2",
    neighbours = "add_remove")), class = "std::invalid_argument")
  expect_quorvanta_error(dp_cdf(stop("read"), 1, 0, 9, neighbours = "add/remove"),
                         "value", "neighbours", "a model")
})

test_that("the core's neighbours option: replace without it, checked with it", {
  counts <- c(3, 0, 1, 4, 0, 2)
  options <- list(epsilon = 0.7, bin_count = 6L, branching = 2L,
                  method = "H", noise = "seeded", estimator = "consistent")
  set.seed(8); bare <- release_counts(counts, options)
  set.seed(8); replace <- release_counts(counts,
                                         c(options, neighbours = "replace"))
  expect_identical(bare, replace)
  expect_identical(bare$n, 10)
  cases <- list(
    list(options = c(options, neighbours = "add/remove"),
         message = 'neighbours must be "replace" or "add_remove"'),
    # A noisy total has no reference reading.
    list(options = c(options[-6], neighbours = "add_remove"),
         message = paste("a release under add_remove neighbours needs a",
                         "method and an estimator")),
    list(options = modifyList(options, list(method = "nope",
                                            neighbours = "add_remove")),
         message = paste("a release under add_remove neighbours needs a",
                         "method and an estimator")))
  for (case in cases) {
    state <- rng_state_after(err <- expect_error(
      release_counts(counts, case$options), class = "std::invalid_argument"))
    expect_identical(conditionMessage(err), case$message)
    expect_identical(state, rng_state_after(NULL))
  }
})

# Data past the bounds on both sides, in four shapes, on 48 bins of a tree
# of height 3: n = 1000 values.
shaped_data <- local({
  set.seed(2026)
  list(
    flat = stats::runif(1000, -2, 50),
    skewed = stats::rlnorm(1000, 2.5, 0.6),
    spiky = c(rep(5, 400), rep(20, 300), rep(33, 200),
              stats::runif(100, -10, 60)),
    heavy = 24 + 4 * stats::rt(1000, df = 1.5)
  )
})

# `runs` secure add/remove releases of `counts` (48 bins) by the release
# path of dp_cdf_counts() without its checks: the sample variance of each
# estimate over the reported one within 0.8 and 1.25, and the mean within 6
# standard errors of the truth, on the bins more than 5 standard errors
# from 0 and 1, where the clamp bites.
expect_repeated_variances <- function(counts, method, estimator, runs,
                                      label) {
  truth <- cumsum(counts) / sum(counts)
  options <- list(epsilon = 1, bin_count = 48L, branching = 4L,
                  method = method, noise = "secure", estimator = estimator,
                  neighbours = "add_remove")
  estimates <- variances <- matrix(0, runs, 48)
  for (r in seq_len(runs)) {
    released <- release_counts(counts, options)
    estimates[r, ] <- released$estimate
    variances[r, ] <- released$variance
  }
  reported <- colMeans(variances)
  sd <- sqrt(reported)
  inside <- pmin(truth, 1 - truth) > 5 * sd
  expect_gt(sum(inside), 20, label = label)
  ratio <- apply(estimates, 2, stats::var)[inside] / reported[inside]
  expect_true(all(ratio > 0.8 & ratio < 1.25),
              label = paste(label, paste(round(ratio, 3), collapse = " ")))
  z <- (colMeans(estimates) - truth)[inside] / (sd[inside] / sqrt(runs))
  expect_true(all(abs(z) < 6),
              label = paste(label, paste(round(z, 2), collapse = " ")))
}

test_that("the reported variances are those of repeated releases, to first order", {
  # 3000 secure releases per shape and estimator, by the release path of
  # dp_cdf_counts() without its checks. The ratio of the sample
  # variance to the reported one has a standard error of at most
  # sqrt(5 / 3000) = 0.041 (a kurtosis of at most 6, the Laplace's), so
  # bounds of 0.8 and 1.25 lie 4.9 and 6 standard errors away; means lie
  # within 6 standard errors of the truth. Over the 8 cases and their bins
  # the false-alarm rate is below 1e-3. Bins within 5 standard errors of
  # 0 or 1, where the clamp bites, are left out.
  runs <- 3000
  for (shape in names(shaped_data)) {
    x <- shaped_data[[shape]]
    counts <- model_real_histogram(x, 0, 1, 48, 0)
    for (estimator in estimator_names) {
      expect_repeated_variances(counts, "H", estimator, runs,
                                paste(shape, estimator))
    }
  }
})

test_that("95% simultaneous bands of a noisy total cover skewed CDFs", {
  # 300 releases per case, each estimator once and each noise once: a true
  # coverage of 95% leaves [0.90, 0.99] with probability below 0.1% per
  # case.
  counts <- model_real_histogram(shaped_data$skewed, 0, 1, 48, 0)
  truth <- cumsum(counts) / sum(counts)
  set.seed(56)
  cases <- list(c("seeded", "consistent"), c("secure", "direct"))
  for (case in cases) {
    noise <- case[1]
    estimator <- case[2]
    {
      covered <- 0
      for (k in 1:300) {
        released <- dp_cdf_counts(counts, 1, 0, 47, branching = 4,
                                  noise = noise, estimator = estimator,
                                  smooth = FALSE, threads = 1)
        band <- confint(released, type = "simultaneous")
        covered <- covered + all(band[, 1] <= truth + 1e-12 &
                                   truth - 1e-12 <= band[, 2])
      }
      label <- paste(noise, estimator)
      expect_gte(covered / 300, 0.90, label = label)
      expect_lte(covered / 300, 0.99, label = label)
    }
  }
})

test_that("a total below one value divides by 1, clamped, without a word", {
  # Uniforms near 0 draw large negative noise: the root's, first, makes the
  # released total negative.
  uniforms <- c(0.001, 0.5, 0.4, 0.6, 0.5, 0.3)
  for (estimator in estimator_names) {
    got <- with_uniforms(uniforms, withCallingHandlers(
      dp_cdf(numeric(0), 1, 0, 9, branching = 4, noise = "seeded",
             estimator = estimator, smooth = FALSE),
      quorvanta_warning = function(w) invokeRestart("muffleWarning")))$value
    want <- model_add_remove_h(1, 4, numeric(10),
                               scripted_uniforms(uniforms))
    expect_lt(want$n, 0)
    cdf <- model_noisy_total_cdf(want, estimator == "consistent")
    expect_equal(got$estimate, cdf$estimate, tolerance = 1e-12,
                 label = estimator)
    expect_true(all(got$estimate >= 0 & got$estimate <= 1))
    expect_identical(got$estimate[10], 1)
    expect_lt(got$n, 0)
    expect_output(print(got), "Private CDF of about 0 values")
    expect_true(all(is.finite(got$variance)))
  }
})

test_that("\"S2\" and \"SUB\" under add/remove: honest intervals and bands, an unbiased n", {
  # 150 releases per shape, method and estimator, seeded (secure as well
  # on spiky data, the consistent estimator); the band of a segment release simulates
  # its noisy total. Pointwise: the mean over releases of the share of bins
  # covered; were every bin's miss to come together, its standard error
  # would be at most sqrt(0.95 * 0.05 / 150) = 0.018, so 0.9 lies 2.8 of
  # them below 0.95 (far more, as misses are spread). Simultaneous: a
  # coverage of 95% falls below 132 of 150 with probability 5e-5. n: the
  # mean released n within 4.5 standard errors of the true n (7e-6).
  # Over the 18 cases the false-alarm rate is below 1e-3.
  runs <- 150
  # The partition methods: "H" is checked above.
  methods <- setdiff(method_names, "H")
  covers <- function(band, truth) {
    band[, 1] <= truth + 1e-12 & truth - 1e-12 <= band[, 2]
  }
  cases <- expand.grid(shape = names(shaped_data), method = methods,
                       estimator = estimator_names, noise = c("seeded",
                                                              "secure"),
                       stringsAsFactors = FALSE)
  cases <- cases[cases$noise == "seeded" | (cases$shape == "spiky" &
                                             cases$estimator == "consistent"), ]
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- paste(case, collapse = " ")
    counts <- model_real_histogram(shaped_data[[case$shape]], 0, 1, 48, 0)
    truth <- cumsum(counts) / sum(counts)
    point <- band <- n <- numeric(runs)
    for (k in seq_len(runs)) {
      set.seed(1000 * i + k)
      r <- dp_cdf_counts(counts, 1, 0, 47, method = case$method,
                         branching = 4, noise = case$noise,
                         estimator = case$estimator, smooth = FALSE,
                         threads = 1)
      point[k] <- mean(covers(confint(r), truth)[-48])
      band[k] <- all(covers(confint(r, type = "simultaneous"), truth))
      n[k] <- r$n
    }
    expect_gte(mean(point), 0.9, label = label)
    expect_gte(sum(band), 132, label = label)
    z <- (mean(n) - sum(counts)) / (stats::sd(n) / sqrt(runs))
    expect_lt(abs(z), 4.5, label = label)
  }
})

test_that("\"S2\" and \"SUB\" under add/remove report the variances of repeated releases", {
  # As for "H" above: 3000 secure releases per shape, method and
  # estimator; ratios of the sample variance to the reported one within
  # 0.8 and 1.25 (4.9 and 6 standard errors), means within 6 standard
  # errors; bins within 5 standard errors of 0 or 1 left out. Over the 16
  # cases and their bins the false-alarm rate is below 1e-3.
  runs <- 3000
  for (method in setdiff(method_names, "H")) {
    for (shape in names(shaped_data)) {
      counts <- model_real_histogram(shaped_data[[shape]], 0, 1, 48, 0)
      for (estimator in estimator_names) {
        expect_repeated_variances(counts, method, estimator, runs,
                                  paste(method, shape, estimator))
      }
    }
  }
})
