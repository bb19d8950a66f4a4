# The estimators as dp_cdf() reports them: the structure it keeps, the
# mended straddling segment, the weighted fit and the bands.

test_that("the kept structure refits to the release's own estimates", {
  models <- neighbour_table
  for (m in seq_along(models$method)) {
    method <- models$method[m]
    for (estimator in estimator_names) {
      label <- paste(method, models$neighbours[m], estimator)
      set.seed(51)
      got <- dp_cdf(odd_waiting, 0.5, 40, 100, 2, method, 4,
                    noise = "seeded", estimator = estimator,
                    neighbours = models$neighbours[m])
      refit <- .Call("CDF_Quorvanta_Refit", got$structure, estimator,
                     PACKAGE = "CDF.Quorvanta")
      expect_identical(refit$estimate, got$estimate, label = label)
      expect_identical(refit$variance, got$variance, label = label)
    }
  }
})

test_that("the consistent estimate is never less precise than the direct one", {
  # At the segments' ends, where the variance is the noise's alone (inside
  # a segment each adds the spread of its own estimated mass).
  for (method in method_names) {
    set.seed(52)
    consistent <- dp_cdf(odd_waiting, 1, 40, 100, method = method,
                         branching = 4, noise = "seeded",
                         neighbours = "replace")
    set.seed(52)
    direct <- dp_cdf(odd_waiting, 1, 40, 100, method = method, branching = 4,
                     noise = "seeded", estimator = "direct",
                     neighbours = "replace")
    ends <- pmin(consistent$structure$boundaries[-1], 61)
    expect_true(all(consistent$variance[ends] <=
                      direct$variance[ends] * (1 + 1e-12)), label = method)
  }
})

test_that("no segment spreads its total past the last bin", {
  # Ten bins under a tree of 16 leaves, every draw 0 (uniforms of 0.5):
  # TreeCDF()'s "SUB" chooses [8, 12), whose count it spreads over two real
  # bins and two zeroed ones. dp_cdf()'s keeps the last bin apart and
  # releases each total over real bins only: without noise, exact.
  counts <- c(rep(10, 8), 1, 1)
  truth <- cumsum(counts) / sum(counts)
  data <- rep(0:9, counts)
  reference <- with_uniforms(0.5, TreeCDF(1, 10, 4, "SUB", 0, 9, 1, data))
  expect_gt(max(abs(reference$value[1:10] - truth)), 0.005)
  for (estimator in estimator_names) {
    got <- with_uniforms(0.5, dp_cdf(data, 1, 0, 9, method = "SUB",
                                     branching = 4, noise = "seeded",
                                     estimator = estimator,
                                     neighbours = "replace"))
    expect_identical(tail(got$value$structure$boundaries, 2), c(9L, 10L))
    expect_equal(got$value$estimate, truth, tolerance = 1e-14,
                 label = estimator)
  }
})

test_that("a simultaneous band holds its pointwise band and leaves R's stream", {
  set.seed(54)
  released <- dp_cdf(odd_waiting, 0.5, 40, 100, method = "S2",
                     noise = "seeded", neighbours = "replace")
  before <- .Random.seed
  band <- confint(released, type = "simultaneous")
  expect_identical(.Random.seed, before)
  expect_identical(confint(released, type = "simultaneous"), band)
  pointwise <- confint(released)
  expect_true(all(band[, 1] <= pointwise[, 1] & band[, 2] >= pointwise[, 2]))
  expect_identical(dimnames(band), dimnames(pointwise))
  # Without a stream at all, none is created.
  rm(".Random.seed", envir = globalenv())
  on.exit(set.seed(1))
  confint(released, parm = released$x[1:3], type = "simultaneous",
          level = 0.9)
  expect_false(exists(".Random.seed", envir = globalenv()))
})

test_that("95% simultaneous bands cover flat CDFs 90% to 99% of the time", {
  # 300 releases per tree method, estimator and noise of exactly flat
  # counts, where no segment has a bias: a true coverage of 95% leaves
  # [0.90, 0.99] with probability below 0.1% per case. ("S2" merges flat
  # bins into one segment, whose CDF is then exact; its bands are tested on
  # a fixed partition.) Secure bands simulate discrete draws.
  counts <- rep(20, 48)
  truth <- (1:48) / 48
  set.seed(55)
  for (noise in c("seeded", "secure")) {
    for (method in tree_methods) {
      for (estimator in estimator_names) {
        covered <- 0
        for (k in 1:300) {
          released <- dp_cdf_counts(counts, 1, 0, 47, method = method,
                                    branching = 4, noise = noise,
                                    estimator = estimator,
                                    neighbours = "replace")
          band <- confint(released, type = "simultaneous")
          # Bins of variance 0 are exact up to rounding.
          covered <- covered + all(band[, 1] <= truth + 1e-12 &
                                     truth - 1e-12 <= band[, 2])
        }
        label <- paste(noise, method, estimator)
        expect_gte(covered / 300, 0.90, label = label)
        expect_lte(covered / 300, 0.99, label = label)
      }
    }
  }
})

test_that("a secure release keeps a structure of discrete draws", {
  released <- dp_cdf(odd_waiting, 1, 40, 100, method = "SUB", branching = 4,
                     neighbours = "replace")
  expect_identical(released$noise, "secure")
  expect_true(released$structure$discrete)
  # Every leaf of a segment is an integer total over its divisor.
  s <- released$structure
  expect_equal(s$value * s$divisor, round(s$value * s$divisor),
               tolerance = 1e-12)
  set.seed(59)
  seeded <- dp_cdf(odd_waiting, 1, 40, 100, noise = "seeded")
  expect_false(seeded$structure$discrete)
})

test_that("band types are checked and a band needs the structure", {
  released <- dp_cdf(odd_waiting, 1, 40, 100)
  cases <- list(list(type = "Simultaneous", kind = "value", plot = "value"),
                list(type = 2, kind = "type", plot = "type"),
                list(type = NA_character_, kind = "value", plot = "type"))
  for (case in cases) {
    expect_quorvanta_error(confint(released, type = case$type), case$kind,
                           "type", label = deparse(case$type))
    grDevices::pdf(NULL)
    expect_quorvanta_error(plot(released, band = case$type), case$plot,
                           "band", label = deparse(case$type))
    grDevices::dev.off()
  }
  expect_quorvanta_error(confint(released, level = 1 - 1e-6,
                                 type = "simultaneous"), "value", "level",
                         label = "level near 1")
  released$structure <- NULL
  expect_quorvanta_error(confint(released, type = "simultaneous"), "value",
                         "type", label = "no structure")
  expect_silent(confint(released))
})

test_that("a damaged structure is refused, never read out of bounds", {
  tree <- dp_cdf(odd_waiting, 1, 40, 100, method = "SUB", branching = 4,
                 neighbours = "replace")
  segments <- dp_cdf(odd_waiting, 1, 40, 100, method = "S2",
                     neighbours = "replace")
  noisy_root <- dp_cdf(odd_waiting, 1, 40, 100, branching = 4)
  damage <- list(
    boundaries = function(s) { s$boundaries <- s$boundaries[-2]; s },
    shifted = function(s) { s$boundaries <- s$boundaries + 1L; s },
    values = function(s) { s$value <- s$value[-1]; s },
    draws = function(s) { s$draws <- s$draws * 100; s },
    divisor = function(s) { s$divisor[1] <- 0; s },
    variance = function(s) { s$variance[1] <- NaN; s },
    rows = function(s) { s$node_value <- 1:3; s },
    row = function(s) {
      if (length(s$node_variance) > 0) {
        s$node_variance[[length(s$node_variance)]] <- 1
      }
      s
    },
    height = function(s) { s$height <- 40L; s },
    bins = function(s) { s$bin_count <- s$bin_count + 5L; s },
    shape = function(s) { s$shape <- "other"; s },
    root = function(s) { s$root_variance <- -1; s },
    unmeasured_root = function(s) { s$root_variance <- Inf; s }
  )
  for (name in names(damage)) {
    for (released in list(tree, segments, noisy_root)) {
      broken <- released
      broken$structure <- damage[[name]](released$structure)
      # Some damage leaves a segment release whole (it has no rows).
      if (identical(broken$structure, released$structure)) next
      label <- paste(released$method, name)
      result <- tryCatch(confint(broken, type = "simultaneous"),
                         error = function(e) "refused")
      expect_true(identical(result, "refused") || is.matrix(result),
                  label = label)
      expect_error(.Call("CDF_Quorvanta_Refit", broken$structure,
                         "nonsense", PACKAGE = "CDF.Quorvanta"),
                   label = label)
    }
  }
})

test_that("plot() draws either band", {
  released <- dp_cdf(odd_waiting, 1, 40, 100, smooth = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(released, band = "simultaneous"), released)
  expect_identical(plot(released), released)
})

test_that("the consistent estimate is the dense fit of what was released", {
  data <- c(datasets::faithful$waiting, NA, -5, 101, 55L)
  for (method in method_names) {
    for (grid in list(c(40, 70, 1), c(40, 70, 3))) {
      label <- paste(c(method, grid), collapse = " ")
      bins <- floor((grid[2] - grid[1]) / grid[3]) + 1
      set.seed(12)
      got <- suppressWarnings(dp_cdf(data, 0.7, grid[1], grid[2], grid[3],
                                     method, 3, noise = "seeded",
                                     neighbours = "replace"))
      want <- model_release(0.7, bins, 3, method, grid[1], grid[2], grid[3],
                            data, seeded_uniforms(12))
      n <- length(data)
      expect_equal(got$estimate, want$consistent$estimate / n,
                   tolerance = 1e-12, label = label)
      expect_equal(got$variance, want$consistent$variance / n^2,
                   tolerance = 1e-12, label = label)
      expect_identical(got$estimate[bins], 1)
      expect_identical(got$variance[bins], 0)
    }
  }
})
