# ALTREP vectors (compact sequences, wrappers) are read through R's
# accessors under protection: an R error there unwinds the C++ frames, and
# the caller's object is not expanded in place.
test_that("ALTREP data give the release of the plain vector", {
  inputs <- list(compact_double = as.numeric(0:4999),
                 compact_int = 0:4999,
                 wrapper = sort(c(7, 2, 5, 2, 9)),
                 deferred_double = as.numeric(as.character(1:50)))
  for (name in names(inputs)) {
    x <- inputs[[name]]
    plain <- x + 0
    for (method in method_names) {
      set.seed(5); got <- TreeCDF(1, 100, 4, method, 0, 99, 50, x)
      set.seed(5); want <- TreeCDF(1, 100, 4, method, 0, 99, 50, plain)
      expect_identical(got, want, label = paste(name, method))
    }
    expect_identical(Smooth(x), Smooth(plain), label = name)
  }
})

test_that("a compact sequence stays compact through a release and Smooth", {
  x <- as.numeric(seq_len(1e6))
  used <- function() gc()[2, 1]
  before <- used()
  set.seed(1)
  TreeCDF(1, 10, 2, "H", 0, 9, 1, x)
  Smooth(x)
  # Expanded in place, x would keep 1e6 more cells of doubles.
  expect_lt(used() - before, 1e5)
})
