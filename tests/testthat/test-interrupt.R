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
