# Facts that the compiled core owns, read once when the namespace loads:
# the method names in the order of the method table (the first is the
# default), those that read a count tree, and the limits of a release.
method_names <- NULL
# The process that loaded the package (see usable_threads()).
loaded_in <- NULL
tree_methods <- NULL
release_limits <- NULL
# The methods and the neighbour models each has a release under.
neighbour_table <- NULL

.onLoad <- function(libname, pkgname) {
  ns <- topenv()
  methods <- .Call("CDF_Quorvanta_methods", PACKAGE = "CDF.Quorvanta")
  assign("method_names", methods$name, ns)
  assign("tree_methods", methods$name[methods$tree], ns)
  assign("neighbour_table",
         .Call("CDF_Quorvanta_neighbours", PACKAGE = "CDF.Quorvanta"), ns)
  assign("release_limits",
         .Call("CDF_Quorvanta_limits", PACKAGE = "CDF.Quorvanta"), ns)
  assign("loaded_in", Sys.getpid(), ns)
}

# The product release from a histogram. `options` holds epsilon (the user's
# double), bin_count, branching, method and the grid; the result is
# list(estimate, variance, n).
release_counts <- function(counts, options) {
  .Call("CDF_Quorvanta_Release", counts, options, PACKAGE = "CDF.Quorvanta")
}

# The histogram of x on a checked grid, as the reference release bins it.
histogram <- function(x, grid) {
  .Call("CDF_Quorvanta_Histogram", x, as.integer(grid$bin_count),
        as.integer(grid$lower), as.integer(grid$upper), grid$bin_width,
        PACKAGE = "CDF.Quorvanta")
}
