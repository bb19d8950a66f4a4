test_that("the long loops report progress on the calling thread and stop on a throw", {
  set.seed(12)
  cases <- list(
    list(loop = "S2", values = rnorm(3000, 20, 5), threads = 1L),
    list(loop = "S2", values = rnorm(3000, 20, 5), threads = 4L),
    list(loop = "SUB", values = as.double(rpois(2^17, 3)), threads = 1L),
    # Rising values: no end reaches the minimum 0, so every end is visited.
    list(loop = "Smooth", values = sort(runif(5e4)) + 1, threads = 1L)
  )
  for (case in cases) {
    label <- paste(case$loop, case$threads, "threads")
    run <- internals()$loop_checkpoints(case$loop, case$values, case$threads, 0L)
    expect_false(run$stopped, label = label)
    expect_true(run$on_caller, label = label)
    expect_gte(length(run$fractions), 2, label = label)
    expect_false(is.unsorted(run$fractions), label = label)
    expect_true(all(run$fractions > 0 & run$fractions <= 1), label = label)
    # The throw leaves the loop at once, from any number of threads.
    stop <- internals()$loop_checkpoints(case$loop, case$values, case$threads, 2L)
    expect_true(stop$stopped, label = label)
    expect_identical(stop$fractions, run$fractions[1:2], label = label)
  }
})

test_that("SIGINT stops a long \"S2\" release and R is back at its prompt", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  session <- callr::r_session$new(
    options = callr::r_session_options(libpath = .libPaths()))
  on.exit(session$close(), add = TRUE)
  bins <- 2e6
  for (threads in c(1L, 4L)) {
    label <- paste(threads, "threads")
    # Hours of work: only the interrupt ends it.
    session$call(function(bins, threads) {
      counts <- rep(c(3, 0, 7, 1), length.out = bins)
      set.seed(5)
      released <- tryCatch(
        CDF.Quorvanta::dp_cdf_counts(counts, 1, 0, bins - 1, method = "S2",
                                     noise = "seeded", threads = threads,
                                     neighbours = "replace"),
        interrupt = function(e) "interrupted")
      list(released = released, seed = .Random.seed)
    }, list(bins = bins, threads = threads))
    # Well into the partition: the noisy histogram takes milliseconds.
    Sys.sleep(3)
    session$interrupt()
    # A wide margin over the 1 s an interrupt may take (bench/interrupt.R
    # measures it): the release would run for hours.
    expect_identical(session$poll_process(10000), "ready", label = label)
    result <- session$read()
    expect_null(result$error, label = label)
    expect_identical(result$result$released, "interrupted", label = label)
    # As after an error in the partition: the n draws of the noisy
    # histogram taken, none of the release.
    expect_identical(result$result$seed, rng_state_after(runif(bins), seed = 5),
                     label = label)
  }
  expect_identical(session$run(function() 1 + 1), 2)
})
