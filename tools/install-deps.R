# Installs the named packages that are missing, from the repository set in
# the machine's R options. Falls back to the user library when the default
# one is not writable, so that the package itself can be installed there too.
packages <- commandArgs(trailingOnly = TRUE)

lib <- .libPaths()[1]
if (file.access(lib, 2) != 0) {
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
}

minimum <- c(testthat = "3.0.0")
missing <- Filter(function(pkg) {
  if (!requireNamespace(pkg, quietly = TRUE)) return(TRUE)
  !is.na(minimum[pkg]) && utils::packageVersion(pkg) < minimum[pkg]
}, packages)

if (length(missing) > 0) {
  message("Installing ", paste(missing, collapse = ", "), " into ", lib)
  utils::install.packages(missing, lib = lib)
  still <- Filter(function(pkg) !requireNamespace(pkg, quietly = TRUE), missing)
  if (length(still) > 0) stop("could not install ", paste(still, collapse = ", "))
}
