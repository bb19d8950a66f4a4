# Compiles a C or C++ file of tests/testthat/cpp with R CMD SHLIB, once per
# session, and loads it; `include` adds header directories.
compiled_dll <- local({
  cache <- list()
  function(file, include = character(0)) {
    if (is.null(cache[[file]])) {
      name <- tools::file_path_sans_ext(file)
      dir <- tempfile(name)
      dir.create(dir)
      file.copy(test_path("cpp", file), dir)
      src <- file.path(dir, file)
      so <- file.path(dir, paste0(name, .Platform$dynlib.ext))
      env <- if (length(include) > 0) {
        paste0("PKG_CPPFLAGS=", paste0("-I", shQuote(include), collapse = " "))
      } else {
        character(0)
      }
      out <- system2(file.path(R.home("bin"), "R"),
                     c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                     env = env, stdout = TRUE, stderr = TRUE)
      if (!file.exists(so)) {
        stop("cannot compile ", file, ":\n", paste(out, collapse = "\n"))
      }
      cache[[file]] <<- dyn.load(so)
    }
    cache[[file]]
  }
})
