# A cost matrix from (i, j, cost) triples; every other step costs +Inf.
costs_of <- function(n, steps = list()) {
  m <- matrix(Inf, n + 1, n + 1)
  for (s in steps) m[s[1] + 1, s[2] + 1] <- s[3]
  m
}

rows_of <- function(m) lapply(seq_len(nrow(m)), function(r) m[r, ])

test_that("dijkstra follows the tie-breaks and the unreached boundaries", {
  cases <- list(
    list(name = "n = 0", n = 0, steps = list(), path = 0L),
    list(name = "n = 1", n = 1, steps = list(c(0, 1, 3)), path = 0:1),
    list(name = "n = 1, infinite cost", n = 1, steps = list(), path = 0:1),
    list(name = "n = 1, NaN cost", n = 1, steps = list(c(0, 1, NaN)),
         path = 0:1),
    list(name = "n = 2, split", n = 2,
         steps = list(c(0, 1, 1), c(1, 2, 1), c(0, 2, 3)), path = 0:2),
    # Boundary 0 relaxes boundary 2 first; the equal candidate from 1 loses.
    list(name = "n = 2, equal", n = 2,
         steps = list(c(0, 1, 1), c(1, 2, 1), c(0, 2, 2)), path = c(0L, 2L)),
    list(name = "n = 3 tie", n = 3,
         steps = list(c(0, 1, 1), c(0, 2, 1), c(1, 2, 5), c(1, 3, 1),
                      c(2, 3, 1), c(0, 3, 5)),
         path = c(0L, 1L, 3L)),
    list(name = "all NaN", n = 4,
         steps = lapply(list(c(0, 1), c(0, 4), c(2, 3), c(3, 4)),
                        function(s) c(s, NaN)),
         path = c(0L, 4L)),
    list(name = "all infinite", n = 5, steps = list(), path = c(0L, 5L)),
    # Boundary 1 is never reached, yet relaxes from DBL_MAX: the negative
    # cost reaches 3, and the walk back stops at 1.
    list(name = "unreached start", n = 3, steps = list(c(1, 3, -1e308)),
         path = c(0L, 1L, 3L))
  )
  for (case in cases) {
    m <- costs_of(case$n, case$steps)
    expect_identical(internals()$path_dense(rows_of(m), case$n), case$path,
                     label = case$name)
    expect_identical(model_dijkstra(m, case$n), case$path, label = case$name)
  }
})

test_that("dijkstra2 takes the listed steps only, in list order", {
  n4 <- costs_of(4, list(c(0, 1, 1), c(1, 2, 1), c(0, 2, 3), c(2, 3, 1),
                         c(3, 4, 1), c(2, 4, 1.5), c(0, 4, 0)))
  tie <- costs_of(3, list(c(0, 1, 1), c(0, 2, 1), c(1, 3, 1), c(2, 3, 1)))
  cases <- list(
    list(name = "n = 0", costs = costs_of(0), n = 0, lists = list(),
         path = 0L),
    list(name = "unlisted cheap step", costs = n4, n = 4,
         lists = list(1:2, 2L, 3:4, 4L), path = c(0L, 1L, 2L, 4L)),
    list(name = "empty list", costs = n4, n = 4,
         lists = list(1:2, integer(0), 3:4, 4L), path = c(0L, 2L, 4L)),
    list(name = "n never listed", costs = n4, n = 4,
         lists = list(1:2, 2L, 3L, integer(0)), path = c(0L, 4L)),
    list(name = "smallest start wins a tie", costs = tie, n = 3,
         lists = list(1:2, 3L, 3L), path = c(0L, 1L, 3L))
  )
  for (case in cases) {
    got <- internals()$path_listed(rows_of(case$costs), case$n, case$lists)
    expect_identical(got, case$path, label = case$name)
    expect_identical(model_dijkstra2(case$costs, case$n, case$lists),
                     case$path, label = case$name)
  }
})

test_that("malformed costs and lists are errors, not reads out of bounds", {
  path <- internals()
  expect_error(path$path_dense(list(c(0, 1)), 2), class = "std::out_of_range")
  expect_error(path$path_dense(list(c(0, 1, 2), c(0, 1)), 2),
               class = "std::out_of_range")
  expect_error(path$path_dense(list(), -1), class = "std::invalid_argument")
  rows <- rows_of(costs_of(3))
  for (lists in list(list(1L, 1L, 3L), list(4L, 2L, 3L), list(1L, 2L))) {
    expect_error(path$path_listed(rows, 3, lists), class = "std::out_of_range")
  }
  expect_error(path$path_listed(list(c(0, 1)), 3, list(3L, 2L, 3L)),
               class = "std::out_of_range")
})

test_that("the paths agree with the slow model on random costs", {
  set.seed(404)
  for (trial in 1:150) {
    n <- sample(0:7, 1)
    # Small integers make ties common and sums exact; a few steps missing.
    m <- matrix(sample(c(0:4, Inf), (n + 1)^2, replace = TRUE,
                       prob = c(rep(1, 5), 0.5)), n + 1, n + 1)
    if (trial %% 3 == 0) m[] <- m + rnorm(length(m))
    lists <- lapply(seq_len(n) - 1, function(i) {
      ends <- seq_len(n - i) + i
      ends[sample.int(length(ends), sample(0:length(ends), 1))]
    })
    label <- paste("trial", trial)
    got <- internals()$path_dense(rows_of(m), n)
    expect_identical(got, model_dijkstra(m, n), label = label)
    expect_identical(internals()$path_listed(rows_of(m), n, lists),
                     model_dijkstra2(m, n, lists), label = label)
    # The dense path is a cheapest partition: compare with every one.
    if (n > 0 && trial %% 3 != 0) {
      cost_of <- function(path) {
        total <- 0
        for (k in seq_len(length(path) - 1)) {
          total <- total + m[path[k] + 1, path[k + 1] + 1]
        }
        total
      }
      best <- Inf
      for (mask in seq_len(2^(n - 1)) - 1) {
        bits <- bitwShiftL(1L, seq_len(n - 1) - 1L)
        inner <- which(bitwAnd(as.integer(mask), bits) > 0)
        best <- min(best, cost_of(c(0, inner, n)))
      }
      if (is.finite(best)) expect_identical(cost_of(got), best, label = label)
    }
  }
})
