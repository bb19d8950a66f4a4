test_that("the system's draws fit the exact pmf", {
  # No seed exists for the system's generator: this test fails by chance
  # with probability 1e-6.
  got <- secure_draws(2, 1, 1, 1e6)
  t <- got$p / 2^got$k
  expect_gte(t, 2)
  fit <- chisq_discrete_laplace(got$draws, t)
  expect_lt(fit$statistic, qchisq(1 - 1e-6, fit$df))
  expect_identical(got$spent, 2 / t)
})

test_that("secure draws leave R's generator alone", {
  set.seed(42)
  before <- .Random.seed
  secure_draws(2, 1, 1, 1000)
  expect_identical(.Random.seed, before)

  # Without a seed none is created: R's generator is never entered.
  had <- exists(".Random.seed", envir = globalenv())
  if (had) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", saved, envir = globalenv()))
  rm(".Random.seed", envir = globalenv())
  secure_draws(2, 1, 1, 1000)
  expect_false(exists(".Random.seed", envir = globalenv()))
})

test_that("forked children draw different noise", {
  skip_on_os("windows")
  # The parent draws first, so that any buffer it kept would reach both
  # children.
  parent <- secure_draws(2, 1, 0.01, 64)$draws
  jobs <- lapply(1:2, function(i) {
    parallel::mcparallel(secure_draws(2, 1, 0.01, 64)$draws)
  })
  children <- parallel::mccollect(jobs)
  expect_length(children, 2)
  # 64 draws of scale 200 coincide with probability far below 1e-100.
  expect_false(identical(children[[1]], children[[2]]))
  expect_false(identical(children[[1]], parent))
})

test_that("a failed random source is an entropy error and no result", {
  thrower <- sampler()$failing_laplace
  result <- "untouched"
  err <- expect_error(result <- with_entropy_errors(thrower(0, 1)),
                      class = "quorvanta_error_entropy")
  expect_s3_class(err, "quorvanta_error")
  expect_identical(err$argument, "noise")
  expect_identical(result, "untouched")
  # Other failures pass through as they are.
  expect_error(with_entropy_errors(stop("other")), "other",
               class = "simpleError")
})

test_that("secure noise is the default of both releases", {
  for (f in list(dp_cdf, dp_cdf_counts)) {
    expect_identical(eval(formals(f)$noise), c("secure", "seeded"))
  }
  expect_identical(quietly(dp_cdf(c(1, 4, 4, 7), 1, 0, 9))$noise, "secure")
  expect_identical(quietly(dp_cdf_counts(c(1, 2), 1, 0, 1))$noise, "secure")
  # Positional calls of the arguments before it keep their meaning.
  got <- quietly(dp_cdf(c(1, 4, 4, 7), 1, 0, 9, 1, "S2", 4, TRUE,
                        neighbours = "replace"))
  expect_identical(got[c("method", "branching", "noise")],
                   list(method = "S2", branching = 4, noise = "secure"))
  expect_false(is.null(got$smoothed))
})

test_that("secure releases never touch R's generator", {
  had <- exists(".Random.seed", envir = globalenv())
  if (had) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", saved, envir = globalenv()))
  releases <- list(
    function(method, model) dp_cdf(odd_waiting, 0.5, 40, 100,
                                   method = method, branching = 3,
                                   neighbours = model),
    # The smoothed estimates too.
    function(method, model) dp_cdf(odd_waiting, 0.5, 40, 100,
                                   method = method, branching = 3,
                                   smooth = TRUE, neighbours = model),
    function(method, model) dp_cdf_counts(c(5, 0, 2, 9, 1), 0.5, 0, 4,
                                          method = method, branching = 2,
                                          neighbours = model)
  )
  models <- neighbour_table
  for (release in releases) {
    for (m in seq_along(models$method)) {
      method <- models$method[m]
      label <- paste(method, models$neighbours[m])
      set.seed(99)
      before <- .Random.seed
      quietly(release(method, models$neighbours[m]))
      expect_identical(.Random.seed, before, label = label)
      # Without a seed none is created.
      rm(".Random.seed", envir = globalenv())
      quietly(release(method, models$neighbours[m]))
      expect_false(exists(".Random.seed", envir = globalenv()), label = label)
    }
  }
})

test_that("forked children release different noise", {
  skip_on_os("windows")
  data <- rep(0:99, 3)
  parent <- dp_cdf(data, 0.1, 0, 99)$estimate
  jobs <- lapply(1:2, function(i) {
    parallel::mcparallel(dp_cdf(data, 0.1, 0, 99)$estimate)
  })
  children <- parallel::mccollect(jobs)
  expect_length(children, 2)
  # 100 leaves of scale 20 would have to coincide: far below 1e-100.
  expect_false(identical(children[[1]], children[[2]]))
  expect_false(identical(children[[1]], parent))
})

test_that("the spent epsilon is the rounded scales', never above epsilon", {
  models <- neighbour_table
  for (epsilon in c(1, 0.3, 1 / 3, 2.5e-3, 7)) {
    for (m in seq_along(models$method)) {
      got <- quietly(dp_cdf(odd_waiting, epsilon, 40, 100,
                            method = models$method[m], branching = 4,
                            neighbours = models$neighbours[m]))
      label <- paste(models$method[m], models$neighbours[m], epsilon)
      expect_lte(got$epsilon_spent, epsilon, label = label)
      expect_gte(got$epsilon_spent, epsilon * (1 - 2^-38), label = label)
    }
    # "H" draws one scale: 2 h / epsilon under replace, (h + 1) / epsilon
    # under add/remove (h = 3 here).
    h_release <- quietly(dp_cdf(odd_waiting, epsilon, 40, 100,
                                branching = 4, neighbours = "replace"))
    expect_identical(h_release$epsilon_spent,
                     secure_draws(6, 1, epsilon, 0)$spent)
    h_release <- quietly(dp_cdf(odd_waiting, epsilon, 40, 100,
                                branching = 4))
    expect_identical(h_release$epsilon_spent,
                     secure_draws(4, 1, epsilon, 0)$spent)
  }
  # A target that a double holds exactly is met exactly: 2 h / 0.5 = 8.
  expect_identical(dp_cdf(odd_waiting, 0.5, 40, 55)$epsilon_spent, 0.5)
})

test_that("H reports the exact variance of its discrete noise", {
  # Every node has the variance of the discrete Laplace at the rounded
  # scale 2 h / epsilon, carried through the two-sided estimate (summed
  # node by node there, hence equal to rounding).
  shapes <- list(list(bins = 2, branching = 2), list(bins = 10, branching = 4),
                 list(bins = 27, branching = 3), list(bins = 61, branching = 16))
  for (shape in shapes) {
    for (epsilon in c(1, 0.1)) {
      h <- model_height(shape$bins, shape$branching)
      v <- secure_draws(2 * h, 1, epsilon, 0)$variance
      counts <- rep(c(3, 0, 1), length.out = shape$bins)
      got <- quietly(dp_cdf_counts(counts, epsilon, 0, shape$bins - 1,
                                   branching = shape$branching,
                                   estimator = "direct",
                                   neighbours = "replace"))
      zeros <- lapply(0:h, function(level) {
        numeric(shape$branching^(h - level))
      })
      want <- model_tree_estimate(zeros, shape$bins, sum(counts),
                                  shape$branching, h, 8, v)
      expect_equal(got$variance, want[shape$bins + seq_len(shape$bins)],
                   tolerance = 1e-14,
                   label = paste(shape$bins, shape$branching, epsilon))
    }
  }
})

test_that("H's reported variance is the variance of repeated releases", {
  # 4000 releases: the ratio of sample to reported variance has a standard
  # error near 0.03; bounds of 0.8 and 1.25 are more than 6 of them away,
  # a false alarm below 1e-8 per bin.
  counts <- c(4, 0, 7, 1, 3, 3, 0, 2)
  runs <- replicate(4000, dp_cdf_counts(counts, 0.7, 0, 7, branching = 2,
                                        neighbours = "replace")$estimate)
  reported <- dp_cdf_counts(counts, 0.7, 0, 7, branching = 2,
                            neighbours = "replace")$variance
  empirical <- apply(runs, 1, var)
  ratio <- empirical[-8] / reported[-8]
  expect_true(all(ratio > 0.8 & ratio < 1.25), label = paste(ratio, collapse = " "))
  # Unbiased: the means lie within 6 standard errors of the true CDF.
  truth <- cumsum(counts) / sum(counts)
  z <- (rowMeans(runs) - truth)[-8] / sqrt(reported[-8] / 4000)
  expect_true(all(abs(z) < 6), label = paste(z, collapse = " "))
})

test_that("every secure output is one that the neighbouring data can give", {
  # Two bins under the root: estimate = (x * 0.5) / 3 + ((3 - y) * 0.5) / 3
  # for the noisy leaves x and y. Secure leaves are integers, and every
  # pair of integers has positive probability from any counts, so each
  # output found from integers is possible on the neighbour too. Seeded
  # leaves are doubles whose values give away the counts.
  from_leaves <- function(x, y) (x * 0.5) / 3 + ((3 - y) * 0.5) / 3
  integer_pair <- function(estimate) {
    d <- round(6 * estimate) - 3
    x <- -200:200
    any(from_leaves(x, x - d) == estimate)
  }
  d <- c(0, 0, 1)
  secure <- replicate(300, quietly(dp_cdf(d, 1, 0, 1, branching = 2,
                                          neighbours = "replace"))$estimate[1])
  expect_true(all(vapply(secure, integer_pair, NA)))
  set.seed(5)
  seeded <- replicate(300, quietly(dp_cdf(d, 1, 0, 1, branching = 2,
                                          noise = "seeded",
                                          neighbours = "replace"))$estimate[1])
  expect_lt(mean(vapply(seeded, integer_pair, NA)), 0.05)
})

test_that("R and the core refuse the same too small budgets", {
  # Around the budget whose largest scale is 2^61, for each method: R's
  # check and the core's fire together, before any draw. dp_cdf()'s
  # largest scales: "H" 2 h / eps; "S2" and "SUB" their choice's 40 / eps
  # ("SUB"'s values reach 40 h / (19 eps), above it only past 2^19 bins).
  rp <- "replace"
  ar <- "add_remove"
  shapes <- list(
    list(method = "H", bins = 10, branching = 2, a = 8, b = 1, model = rp),
    list(method = "S2", bins = 10, branching = 2, a = 40, b = 1, model = rp),
    list(method = "SUB", bins = 10, branching = 2, a = 40, b = 1, model = rp),
    list(method = "SUB", bins = 1, branching = 2, a = 40, b = 1, model = rp),
    # Every node at (h + 1) / epsilon, also the root alone of one bin.
    list(method = "H", bins = 10, branching = 2, a = 5, b = 1, model = ar),
    list(method = "H", bins = 1, branching = 2, a = 1, b = 1, model = ar))
  for (s in shapes) {
    edge <- s$a / (s$b * 2^61)
    for (epsilon in edge * c(1 - 2^-50, 1, 1 + 2^-50)) {
      label <- paste(s$method, s$model, s$bins, format(epsilon, digits = 17))
      counts <- rep(1, s$bins)
      r <- tryCatch(quietly(dp_cdf_counts(counts, epsilon, 0, s$bins - 1,
                                          method = s$method,
                                          branching = s$branching,
                                          neighbours = s$model)),
                    quorvanta_error_value = function(e) "refused")
      core <- tryCatch(release_counts(counts, list(
        epsilon = epsilon, bin_count = as.integer(s$bins),
        branching = as.integer(s$branching), method = s$method,
        scales = "product", noise = "secure", neighbours = s$model,
        estimator = "consistent")),
        "std::invalid_argument" = function(e) "refused")
      expect_identical(identical(r, "refused"), identical(core, "refused"),
                       label = label)
      expect_identical(identical(r, "refused"),
                       secure_largest_scale(s$method, epsilon, s$bins,
                                            s$branching, s$model) > 2^61,
                       label = label)
    }
    # Well inside, a release; well outside, refused.
    expect_s3_class(quietly(dp_cdf_counts(rep(1, s$bins), edge * 2, 0,
                                          s$bins - 1, method = s$method,
                                          branching = s$branching,
                                          neighbours = s$model)),
                    "dp_cdf")
    expect_error(dp_cdf_counts(rep(1, s$bins), edge / 2, 0, s$bins - 1,
                               method = s$method, branching = s$branching,
                               neighbours = s$model),
                 class = "quorvanta_error_value")
  }
})
