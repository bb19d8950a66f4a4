# Header-only pieces of the library, compiled once per session for tests
# that call them directly.
internals <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      Rcpp::sourceCpp(test_path("internals.cpp"), env = env,
                      cacheDir = tempfile("internals"))
    }
    env
  }
})
