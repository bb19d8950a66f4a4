# Header-only pieces of the library, compiled once per session for tests
# that call them directly. Compiled without contraction into fused
# multiply-adds, as the package is: the tests compare doubles exactly. With
# OpenMP, as the package is, so that threads are threads.
internals <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      old <- Sys.getenv(c("PKG_CXXFLAGS", "PKG_LIBS"), unset = NA)
      Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off $(SHLIB_OPENMP_CXXFLAGS)",
                 PKG_LIBS = "$(SHLIB_OPENMP_CXXFLAGS)")
      on.exit(for (name in names(old)) {
        if (is.na(old[[name]])) Sys.unsetenv(name) else
          do.call(Sys.setenv, as.list(old[name]))
      })
      Rcpp::sourceCpp(test_path("cpp", "internals.cpp"), env = env,
                      cacheDir = tempfile("internals"))
    }
    env
  }
})

# The threads the tests run the library on: CDF_QUORVANTA_TEST_THREADS, 2
# by default (as many as R CMD check allows). Every exact test holds for
# any number; TreeCDF() takes it from the option.
test_threads <- function() {
  threads <- suppressWarnings(
    as.integer(Sys.getenv("CDF_QUORVANTA_TEST_THREADS", "2")))
  if (is.na(threads) || threads < 1) 1L else threads
}
options(CDF.Quorvanta.threads = test_threads())
