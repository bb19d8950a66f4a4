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
