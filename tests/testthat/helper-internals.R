# Header-only pieces of the library, compiled once per session for tests
# that call them directly. Compiled without contraction into fused
# multiply-adds, as the package is: the tests compare doubles exactly.
internals <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      old_flags <- Sys.getenv("PKG_CXXFLAGS", unset = NA)
      Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
      on.exit(if (is.na(old_flags)) Sys.unsetenv("PKG_CXXFLAGS") else
        Sys.setenv(PKG_CXXFLAGS = old_flags))
      Rcpp::sourceCpp(test_path("cpp", "internals.cpp"), env = env,
                      cacheDir = tempfile("internals"))
    }
    env
  }
})
