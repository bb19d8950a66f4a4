# The audit must catch a release whose noise is too small and pass the real
# one at the same sample size. The broken release halves every Laplace
# scale; on the grids below that is the release at twice the budget with the
# variances of the claimed one, which the slow models confirm bit for bit.

# The slow model with every noise scale halved.
halved_model <- local({
  env <- new.env(parent = environment(model_tree_cdf))
  noise <- model_noise
  env$model_noise <- function(next_u, scale) noise(next_u, scale / 2)
  for (name in c("model_tree_cdf", "model_h_tree", "model_s2", "model_sub")) {
    f <- get(name)
    environment(f) <- env
    assign(name, f, envir = env)
  }
  env$model_tree_cdf
})

# The variances depend on the parameters and n only: kept per n.
halved_release <- function(method, epsilon, bin_count, branching) {
  upper <- bin_count - 1
  variance <- bin_count + seq_len(bin_count)
  claimed <- list()
  function(data) {
    n <- length(data)
    if (n > length(claimed) || is.null(claimed[[n]])) {
      # Without touching the caller's stream.
      state <- get(".Random.seed", envir = globalenv())
      claimed[[n]] <<- TreeCDF(epsilon, bin_count, branching, method, 0,
                               upper, 1, numeric(n))[variance]
      assign(".Random.seed", state, envir = globalenv())
    }
    out <- TreeCDF(2 * epsilon, bin_count, branching, method, 0, upper, 1,
                   data)
    out[variance] <- claimed[[n]]
    out
  }
}

test_that("the broken release is the model with half the noise", {
  # With bin_count = branching the tree has one level and SUB's segments are
  # single bins whatever the costs, so doubling the budget only halves the
  # draws; S2's costs would change, so it is not built this way.
  data <- c(0, 0, 1, 3, 3, 3, -7, 12)
  for (method in tree_methods) {
    for (seed in 1:5) {
      set.seed(seed)
      got <- halved_release(method, 1, 4, 4)(data)
      want <- halved_model(1, 4, 4, method, 0, 3, 1, data,
                           seeded_uniforms(seed))
      expect_identical(got, want, label = paste(method, "seed", seed))
    }
  }
})

test_that("Clopper-Pearson bounds agree with binom.test", {
  cases <- expand.grid(k = c(0, 1, 17, 99, 100), alpha = c(0.05, 1e-4))
  for (i in seq_len(nrow(cases))) {
    k <- cases$k[i]
    alpha <- cases$alpha[i]
    lower <- stats::binom.test(k, 100, alternative = "greater",
                               conf.level = 1 - alpha)$conf.int[1]
    upper <- stats::binom.test(k, 100, alternative = "less",
                               conf.level = 1 - alpha)$conf.int[2]
    expect_equal(audit_cp_lower(k, 100, alpha), lower, tolerance = 1e-12)
    expect_equal(audit_cp_upper(k, 100, alpha), upper, tolerance = 1e-12)
  }
  expect_identical(audit_loss_bound(0, 100, 50, 100, 0.05), -Inf)
  # 90 of 100 against 10 of 100 is a ratio of 9, above 1 with confidence.
  bound <- audit_loss_bound(90, 100, 10, 100, 0.05)
  expect_gt(bound, 0)
  expect_lt(bound, log(9))
})

test_that("the audit rejects H with half the noise and passes the real H", {
  pairs <- audit_pairs(4)
  real <- audit_mechanism(audit_release("H", 1, 4, 4, 0, 3, 1), pairs, 4,
                          runs = 10000, seed = 1)
  broken <- audit_mechanism(halved_release("H", 1, 4, 4), pairs, 4,
                            runs = 10000, seed = 1)
  expect_identical(real$alpha, 0.05 / (2 * 8 * length(pairs)))
  expect_false(audit_rejects(real, 1))
  expect_true(audit_rejects(broken, 1))
  # Moving the record across the whole range shifts both end leaves.
  expect_match(broken$best$pair, "^whole range")
})

test_that("the audit rejects SUB with half the noise and passes the real SUB", {
  pairs <- audit_pairs(4)[1]
  real <- audit_mechanism(audit_release("SUB", 2, 4, 4, 0, 3, 1), pairs, 4,
                          runs = 20000, seed = 7)
  broken <- audit_mechanism(halved_release("SUB", 2, 4, 4), pairs, 4,
                            runs = 20000, seed = 7)
  expect_false(audit_rejects(real, 2))
  expect_true(audit_rejects(broken, 2))
})

test_that("a noisy count reveals which count it came from", {
  # The premise: the default generator's outputs lie on the 2^-32 grid.
  set.seed(11)
  U <- runif(10000)
  expect_true(all(U / mt_step == round(U / mt_step)))

  # The primitive is the library's: two leaves, counts 2 and 1, scale 2.
  got <- with_uniforms(c(0.3, 0.85), TreeCDF(1, 2, 2, "H", 0, 1, 1,
                                             c(0, 0, 1)))$value[1]
  leaf0 <- laplace_release(2, 2, 0.3)
  leaf1 <- laplace_release(1, 2, 0.85)
  expect_identical(got, (leaf0 * 0.5) / 3 + ((3 - leaf1) * 0.5) / 3)

  small <- mironov_demo(10, 2, 2000, 1)
  expect_identical(small$own, 1)
  expect_identical(small$below_excluded, 1)
  expect_identical(small$above_excluded, 1)
  # Once the count's own rounding step is coarser than the noise's, every
  # output is reachable from the neighbours too: the search does find them.
  huge <- mironov_demo(2^40, 2, 200, 1)
  expect_identical(huge$own, 1)
  expect_identical(huge$above_excluded, 0)
})

# A secure release with half of every scale: the secure release at twice
# the budget, reporting the variances of the claimed one, which depend on
# the parameters and n only.
halved_secure_release <- function(method, epsilon, bin_count, branching) {
  upper <- bin_count - 1
  variance <- bin_count + seq_len(bin_count)
  claimed <- list()
  real <- audit_release(method, 2 * epsilon, bin_count, branching, 0, upper,
                        1, noise = "secure")
  reference <- audit_release(method, epsilon, bin_count, branching, 0, upper,
                             1, noise = "secure")
  function(data) {
    n <- length(data)
    if (n > length(claimed) || is.null(claimed[[n]])) {
      claimed[[n]] <<- reference(numeric(n))[variance]
    }
    out <- real(data)
    out[variance] <- claimed[[n]]
    out
  }
}

test_that("the audit passes secure H and rejects it with half the scale", {
  # The record moved across the whole range, alone and among spikes: the
  # halved release's bound is near 1.45 there, the real one's near 0.63.
  pairs <- audit_pairs(4)[c(1, 5)]
  real <- audit_mechanism(audit_release("H", 1, 4, 4, 0, 3, 1, "secure"),
                          pairs, 4, runs = 10000, seed = 1)
  broken <- audit_mechanism(halved_secure_release("H", 1, 4, 4), pairs, 4,
                            runs = 10000, seed = 1)
  expect_false(audit_rejects(real, 1))
  expect_true(audit_rejects(broken, 1))
})

test_that("the audit passes secure S2 and SUB at their scales, not at half", {
  # dp_cdf()'s scales, from each method's sensitivity. The record moved
  # across the whole range, alone and among spikes: the real releases'
  # bounds are near 0.55, the halved ones' near 1.25.
  pairs <- audit_pairs(4)[c(1, 5)]
  for (method in c("S2", "SUB")) {
    real <- audit_mechanism(audit_release(method, 1, 4, 4, 0, 3, 1, "secure"),
                            pairs, 4, runs = 10000, seed = 7)
    broken <- audit_mechanism(halved_secure_release(method, 1, 4, 4), pairs,
                              4, runs = 10000, seed = 7)
    expect_false(audit_rejects(real, 1), label = method)
    expect_true(audit_rejects(broken, 1), label = method)
  }
})

test_that("the audit passes secure H under add/remove and rejects half the scale", {
  # D against D plus one record: into an empty dataset, among spikes, into
  # one group of a grouped release and into a filtered table. At 10000
  # releases per dataset the real release's bounds are near 0.7 (a leaf
  # and the root, each at half the loss, seen together through a count and
  # n), those of the release with every scale halved (at twice the budget)
  # near 1.6; the family is every pair the audit has for add/remove.
  added <- audit_added_pairs(4)
  others <- audit_grouped_pairs(4)
  family <- length(added) + length(others)
  release <- function(epsilon, groups = NULL) {
    audit_release("H", epsilon, 4, 4, 0, 3, 1, "secure", "add_remove",
                  groups)
  }
  pairs <- c(added[c(2, 6)], others[2])
  expect_identical(vapply(pairs, `[[`, "", "name"),
                   c("middle, into an empty dataset", "high edge, spiky",
                     "filtered table, low edge"))
  real <- audit_mechanism(release(1), pairs, 4, runs = 10000, seed = 1,
                          family = family)
  grouped <- audit_mechanism(release(1, audit_group_keys), others[1], 4,
                             runs = 10000, seed = 1, family = family)
  expect_false(audit_rejects(real, 1))
  expect_false(audit_rejects(grouped, 1))
  # The released n, the counts and the variances, which read it, are among
  # the events.
  expect_true(any(grepl("^n$|count", real$events$feature)))
  expect_true(any(grepl("^group 2: ", grouped$events$feature)))
  broken <- audit_mechanism(release(2), pairs[2:3], 4, runs = 10000,
                            seed = 1, family = family)
  expect_true(audit_rejects(broken, 1))
})

test_that("added pairs differ by one record, in the bin they name", {
  histogram <- function(x) tabulate(pmin(pmax(floor(x), 0), 3) + 1, 4)
  for (pair in audit_added_pairs(4)) {
    expect_identical(length(pair$d_prime), length(pair$d) + 1L,
                     label = pair$name)
    expect_identical(histogram(pair$d_prime) - histogram(pair$d),
                     as.integer(seq_len(4) - 1 == pair$to), label = pair$name)
  }
  grouped <- audit_grouped_pairs(4)
  b <- function(d) d$x[d$by == "b"]
  expect_identical(histogram(b(grouped[[1]]$d_prime)) -
                     histogram(b(grouped[[1]]$d)), c(0L, 0L, 0L, 1L))
  kept <- function(d) d$value[d$keep]
  expect_identical(histogram(kept(grouped[[2]]$d_prime)) -
                     histogram(kept(grouped[[2]]$d)), c(1L, 0L, 0L, 0L))
})

test_that("the audit passes secure S2 and SUB under add/remove and rejects half the scale", {
  # D against D plus one record: into an empty dataset, among spikes, into
  # a filtered table and into one group of a grouped release. The broken
  # release is the one at twice the budget reporting the variances of the
  # claimed one. At 4000 releases per dataset every pair's bound is near
  # 0.82 for the real "S2" (a record moves one segment total, drawn with
  # 19/20 of epsilon: its loss is 0.95, and no visible pair has less) and
  # near 1.75 halved; for "SUB" near 0.5 real and 1.3 to 1.5 halved (a
  # record moves a leaf and the root, each with half the loss, which only
  # the count and n high together show).
  added <- audit_added_pairs(4)
  others <- audit_grouped_pairs(4)
  family <- length(added) + length(others)
  pairs <- c(added[c(2, 4)], others[2])
  expect_identical(vapply(pairs, `[[`, "", "name"),
                   c("middle, into an empty dataset", "low edge, spiky",
                     "filtered table, low edge"))
  for (method in c("S2", "SUB")) {
    release <- function(epsilon, groups = NULL) {
      audit_release(method, epsilon, 4, 4, 0, 3, 1, "secure", "add_remove",
                    groups, claimed = 1)
    }
    audit <- function(epsilon, groups = NULL, on = pairs) {
      audit_mechanism(release(epsilon, groups), on, 4, runs = 4000, seed = 1,
                      family = family)
    }
    real <- audit(1)
    grouped <- audit(1, audit_group_keys, others[1])
    expect_false(audit_rejects(real, 1), label = method)
    expect_false(audit_rejects(grouped, 1), label = method)
    broken <- audit(2)
    broken_grouped <- audit(2, audit_group_keys, others[1])
    # Every pair alone shows the halved scales.
    worst <- tapply(broken$events$bound, broken$events$pair, max)
    expect_true(all(worst > 1), label = paste(method, toString(round(worst, 2))))
    expect_true(audit_rejects(broken_grouped, 1), label = method)
  }
})

test_that("claimed variances are put at the claimed scale, one scale only", {
  # On one level every value is at one scale, which the claimed variances
  # replace by the claimed budget's.
  ns <- asNamespace("CDF.Quorvanta")
  for (method in c("S2", "SUB")) {
    options <- function(epsilon) {
      list(epsilon = epsilon, bin_count = 4L, branching = 4L,
           method = method, lower = 0L, upper = 3L, bin_width = 1,
           noise = "secure", scales = "product", neighbours = "add_remove",
           estimator = "consistent")
    }
    per_count <- function(epsilon) {
      audit_count_variance(ns$release_counts(numeric(4),
                                             options(epsilon))$structure)
    }
    # A discrete Laplace's variance falls faster than its scale's square.
    expect_gt(per_count(1) / per_count(2), 4, label = method)
  }
  expect_error(audit_release("S2", 2, 4, 4, 0, 3, 1, "secure", claimed = 1),
               "add/remove")
  expect_error(audit_count_variance(list(boundaries = 0:2, variance = c(1, 2),
                                         node_variance = list(),
                                         root_variance = 0)),
               "one scale")
})
