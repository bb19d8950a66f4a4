# The product entry point: counts and a named list of options in, a named
# list out.
release_call <- function(counts, options) {
  .Call("CDF_Quorvanta_Release", counts, options, PACKAGE = "CDF.Quorvanta")
}
options_of <- function(...) {
  modifyList(list(epsilon = 0.7, bin_count = 6L, branching = 2L, method = "H",
                  lower = 0L, upper = 5L, bin_width = 1), list(...))
}
counts <- c(3, 0, 1, 4, 0, 2)

test_that("the result is list(estimate, variance, n, epsilon_spent) with the reference values", {
  data <- rep(0:5, counts)
  for (method in method_names) {
    state <- rng_state_after(got <- release_call(counts, options_of(method = method)))
    want_state <- rng_state_after(want <- TreeCDF(0.7, 6, 2, method, 0, 5, 1, data))
    expect_identical(names(got), c("estimate", "variance", "n", "epsilon_spent"))
    expect_identical(c(got$estimate, got$variance), want, label = method)
    expect_identical(got$n, 10)
    # The seeded scales are those of epsilon in single precision.
    expect_identical(got$epsilon_spent, 0.699999988079071)
    expect_identical(state, want_state, label = method)
  }
})

test_that("the grid, the noise and the scales are optional options", {
  for (method in method_names) {
    set.seed(3); want <- release_call(counts, options_of(method = method))
    set.seed(3); bare <- release_call(counts, options_of(method = method)[
      c("epsilon", "bin_count", "branching", "method")])
    set.seed(3); seeded <- release_call(counts,
                                        options_of(method = method, noise = "seeded"))
    set.seed(3); reference <- release_call(
      counts, options_of(method = method, scales = "reference"))
    set.seed(3); product <- release_call(
      counts, options_of(method = method, scales = "product"))
    expect_identical(bare, want, label = method)
    expect_identical(seeded, want, label = method)
    expect_identical(reference, want, label = method)
    # "H"'s scales are already its true ones.
    expect_identical(identical(product, want), method == "H", label = method)
  }
})

test_that("bad options raise classed errors", {
  cases <- list(
    list(options = c(epsilon = 1), class = "Rcpp::not_compatible",
         message = "options must be a named list"),
    list(options = unname(options_of()), class = "std::invalid_argument",
         message = "options must hold epsilon"),
    list(options = options_of()[-4], class = "std::invalid_argument",
         message = "options must hold method"),
    list(options = options_of(noise = "nope"), class = "std::invalid_argument",
         message = 'noise must be "seeded" or "secure"'),
    list(options = options_of(noise = 1), class = "Rcpp::not_compatible",
         message = "expecting a string"),
    list(options = options_of(scales = "true"), class = "std::invalid_argument",
         message = 'scales must be "reference" or "product"'),
    list(options = options_of(scales = NA_character_),
         class = "std::invalid_argument",
         message = 'scales must be "reference" or "product"'),
    list(options = options_of(upper = 6L), class = "std::invalid_argument",
         message = "bin_count must be at least floor((upper - lower) / bin_width) + 1 = 7")
  )
  for (case in cases) {
    state <- rng_state_after(
      err <- expect_error(release_call(counts, case$options), class = case$class))
    expect_identical(conditionMessage(err), case$message)
    expect_identical(state, rng_state_after(NULL))
  }
})

test_that("a release that draws nothing leaves R's generator untouched", {
  # No .Random.seed before: a generator scope would create one.
  had_seed <- exists(".Random.seed", envir = globalenv())
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, envir = globalenv()))
  rm(".Random.seed", envir = globalenv())
  got <- release_call(counts, options_of(method = "nope"))
  expect_identical(got$estimate, numeric(6))
  expect_error(release_call(counts, options_of(epsilon = -1)),
               class = "std::invalid_argument")
  expect_false(exists(".Random.seed", envir = globalenv()))
})
