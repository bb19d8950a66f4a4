# The method table of the core is the one list of methods: R reads it.

test_that("the table's names are dp_cdf()'s methods, its first the default", {
  for (f in list(dp_cdf, dp_cdf_counts)) {
    expect_identical(eval(formals(f)$method), method_names)
  }
  set.seed(1); default <- quietly(dp_cdf(c(1, 4, 4, 7), 1, 0, 9,
                                         noise = "seeded"))
  set.seed(1); first <- quietly(dp_cdf(c(1, 4, 4, 7), 1, 0, 9,
                                       method = method_names[1],
                                       noise = "seeded"))
  default$call <- first$call <- NULL
  expect_identical(default, first)
})

test_that("only the tree methods need branching^h within an int", {
  # A tree over 65538 bins with branching 2^16 + 1 has (2^16 + 1)^2 leaf
  # positions, more than an int counts; "S2" keeps the value without a tree.
  for (method in method_names) {
    code <- quote(dp_cdf(c(1, 2), 1, 0, 65537, method = method,
                         branching = 65537, neighbours = "replace"))
    if (method %in% tree_methods) {
      expect_error(eval(code), class = "quorvanta_error_grid", label = method)
    } else {
      expect_identical(quietly(eval(code))$branching, 65537, label = method)
    }
  }
})
