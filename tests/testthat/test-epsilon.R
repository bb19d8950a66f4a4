# The double nearest in single precision, as the seeded release holds
# epsilon (R has no float: writeBin() converts).
as_float <- function(x) readBin(writeBin(x, raw(), size = 4), "double",
                                size = 4)

# The epsilon warnings of a call, other warnings muffled.
epsilon_warnings <- function(code) {
  caught <- list()
  withCallingHandlers(code, quorvanta_warning = function(w) {
    if (inherits(w, "quorvanta_warning_epsilon")) {
      caught[[length(caught) + 1]] <<- w
    }
    invokeRestart("muffleWarning")
  })
  caught
}

# Just below single precision's largest value, whose float rounds up to
# it; and between it and the overflow, whose float rounds down.
float_top <- c(3.4028234e38, 3.40282350e38)

test_that("an epsilon above 10 warns, from the parameter alone", {
  releases <- list(
    vector = function(epsilon, method, noise, data) {
      dp_cdf(data, epsilon, 40, 100, method = method, noise = noise)
    },
    counts = function(epsilon, method, noise, data) {
      counts <- tabulate(pmin(pmax(data, 40), 100) - 39, 61)
      dp_cdf_counts(counts, epsilon, 40, 100, method = method, noise = noise)
    })
  # Two datasets far apart: the warnings must not tell them apart.
  set.seed(11)
  spiky <- c(rep(41, 200), 99, rep(70, 5))
  heavy <- round(40 + rexp(150, 0.05))
  for (release in names(releases)) for (method in method_names) {
    for (noise in c("secure", "seeded")) {
      for (epsilon in c(0.5, 10, 10.000001, 1e30, float_top)) {
        label <- paste(release, method, noise, format(epsilon, digits = 9))
        got <- lapply(list(spiky, heavy), function(data) {
          epsilon_warnings(releases[[release]](epsilon, method, noise, data))
        })
        expect_length(got[[1]], if (epsilon > 10) 1 else 0)
        expect_identical(lapply(got[[2]], conditionMessage),
                         lapply(got[[1]], conditionMessage), label = label)
      }
    }
  }
  w <- epsilon_warnings(dp_cdf(c(50, 60), 1e30, 40, 100))[[1]]
  expect_s3_class(w, c("quorvanta_warning_epsilon", "quorvanta_warning",
                       "warning"))
  expect_match(conditionMessage(w), "`epsilon` is 1e+30, above 10", fixed = TRUE)
})

test_that("print() and summary() say so too", {
  for (epsilon in c(10, 11)) {
    released <- quietly(dp_cdf(datasets::faithful$waiting, epsilon, 40, 100))
    said <- c(capture.output(print(released)),
              capture.output(print(summary(released))))
    expect_identical(sum(grepl("(epsilon above 10 protects little)", said,
                               fixed = TRUE)), if (epsilon > 10) 2L else 0L)
  }
})

test_that("a secure release never reports a spend above epsilon", {
  waiting <- datasets::faithful$waiting
  exact <- ecdf(waiting)(40:100)
  epsilons <- c(10.5, 1e7, 3e7, 1e15, 9e18, 1e19, 1e30, float_top)
  for (method in method_names) for (epsilon in epsilons) {
    label <- paste(method, format(epsilon, digits = 9))
    released <- quietly(dp_cdf(waiting, epsilon, 40, 100, method = method,
                               branching = 4))
    expect_lte(released$epsilon_spent, epsilon, label = label)
    expect_gt(released$epsilon_spent, 0, label = label)
    # Within a part in 2^39 while the scales can be that fine.
    if (epsilon <= 1e7) {
      expect_gte(released$epsilon_spent, epsilon * (1 - 2^-39), label = label)
    }
    # From 1e15 the scales are below 1e-12: the noise is 0 but for a chance
    # below exp(-1e12).
    if (epsilon >= 1e15) {
      expect_equal(released$estimate, exact, tolerance = 1e-12, label = label)
    }
    # From 1e30 they are all 2^-62, which spends far less.
    if (epsilon >= 1e30) {
      expect_lt(released$epsilon_spent, epsilon * 1e-8, label = label)
    }
  }
  # "H" of height 2 draws one scale, 3 / epsilon under add/remove and
  # 4 / epsilon under replace, rounded up to 2^-62.
  expect_identical(quietly(dp_cdf(waiting, 1e30, 40, 100))$epsilon_spent,
                   3 * 2^62)
  expect_identical(quietly(dp_cdf(waiting, 1e30, 40, 100,
                                  neighbours = "replace"))$epsilon_spent,
                   2^64)
})

test_that("a seeded release reports the single-precision epsilon its scales use", {
  # Above epsilon where the float rounds up (0.7, just below the largest
  # float) and far above it where single precision has few digits left.
  epsilons <- c(0.7, 1e30, float_top, 1e-40, 1.5 * 2^-149)
  for (method in method_names) for (epsilon in epsilons) {
    label <- paste(method, format(epsilon, digits = 9))
    set.seed(3)
    released <- quietly(dp_cdf(c(41, 55, 70), epsilon, 40, 100,
                               method = method, noise = "seeded",
                               bin_width = 10))
    expect_identical(released$epsilon_spent, as_float(epsilon), label = label)
  }
  expect_gt(as_float(float_top[1]), float_top[1])
  expect_identical(as_float(1.5 * 2^-149), 2^-148)
})

test_that("a noisy total too precise to tell from 0 still reads as a share", {
  # At a huge epsilon the noise's variance rounds to 0; an empty histogram
  # then releases a total of 0, which the CDF must not divide by.
  for (method in c("H", "S2", "SUB")) for (bins in c(1, 3, 40)) {
    for (estimator in c("consistent", "direct")) {
      label <- paste(method, bins, estimator)
      r <- quietly(dp_cdf_counts(rep(0, bins), 3.4e38, 0, bins - 1,
                                 method = method, estimator = estimator))
      expect_false(anyNA(r$estimate), label = label)
      expect_identical(r$estimate[bins], 1, label = label)
      expect_identical(r$variance[bins], 0, label = label)
      expect_identical(r$n, 0, label = label)
    }
  }
})
