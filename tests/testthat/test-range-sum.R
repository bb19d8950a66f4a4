# A tree with distinct powers of two per node shows exactly which nodes a
# range sum took.
power_tree <- function(branching, height) {
  next_power <- 0
  lapply(0:height, function(level) {
    nodes <- branching^(height - level)
    values <- 2^(next_power + seq_len(nodes) - 1)
    next_power <<- next_power + nodes
    values
  })
}

test_that("tree_range_sum takes the documented nodes", {
  tree <- power_tree(4, 2)  # leaves 2^0..2^15, level 1 2^16..2^19, root 2^20
  leaf <- function(j) 2^j
  node1 <- function(j) 2^(16 + j)
  cases <- list(
    list(first = 2, last = 13, nodes = c(leaf(2), leaf(3), leaf(13), leaf(12),
                                         node1(1), node1(2))),
    list(first = 0, last = 7, nodes = c(node1(1), node1(0))),
    list(first = 0, last = 15, nodes = 2^20),
    list(first = 5, last = 5, nodes = leaf(5)),
    list(first = 4, last = 7, nodes = node1(1)),
    list(first = 1, last = 15, nodes = c(leaf(1), leaf(2), leaf(3), node1(1),
                                         node1(2), node1(3)))
  )
  for (case in cases) {
    got <- internals()$range_sum(case$first, case$last, 4, 2, tree)
    total <- 0
    for (x in case$nodes) total <- total + x
    expect_identical(got$sum, total, label = paste(case$first, case$last))
    expect_identical(got$count, length(case$nodes),
                     label = paste(case$first, case$last))
  }
})

test_that("tree_range_sum of a height-0 tree is the root", {
  got <- internals()$range_sum(0, 0, 2, 0, list(7.5))
  expect_identical(got, list(sum = 7.5, count = 1L))
})

test_that("tree_range_sum agrees with the slow model on every range", {
  set.seed(11)
  for (shape in list(c(2, 4), c(3, 3), c(5, 2), c(16, 1))) {
    branching <- shape[1]
    height <- shape[2]
    tree <- lapply(0:height, function(l) rnorm(branching^(height - l)))
    width <- branching^height
    got <- list()
    want <- list()
    for (first in 0:(width - 1)) {
      for (last in first:(width - 1)) {
        got[[length(got) + 1]] <-
          internals()$range_sum(first, last, branching, height, tree)
        w <- model_range_sum(first, last, branching, height, tree)
        want[[length(want) + 1]] <- list(sum = w$sum, count = as.integer(w$count))
      }
    }
    expect_identical(got, want, label = paste("branching", branching))
  }
})
