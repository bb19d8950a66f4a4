# A slow model of the real-valued grid, from its definition: edge i is
# lower + i * bin_width (R rounds the product and the sum on their own, as
# the core does), a value's bin is the last edge at or below it, bin 0 for
# values below the first. No floor() anywhere, so the core's guess is
# checked, not repeated.
model_edges <- function(lower, bin_width, bin_count) {
  edges <- numeric(bin_count)
  for (i in seq_len(bin_count) - 1) edges[i + 1] <- lower + i * bin_width
  edges
}

model_bin_count <- function(lower, upper, bin_width) {
  i <- 0
  while (lower + (i + 1) * bin_width <= upper) i <- i + 1
  i + 1
}

model_real_histogram <- function(x, lower, bin_width, bin_count, na_value) {
  x <- as.double(x)
  x[!is.finite(x)] <- na_value
  edges <- model_edges(lower, bin_width, bin_count)
  as.double(tabulate(pmax(findInterval(x, edges), 1), bin_count))
}

real_binning <- local({
  env <- NULL
  function() {
    if (is.null(env)) {
      env <<- new.env()
      Rcpp::sourceCpp(test_path("cpp", "real_binning.cpp"), env = env,
                      cacheDir = tempfile("real_binning"))
    }
    env
  }
})

grid_fn <- function(name) get(name, envir = asNamespace("CDF.Quorvanta"))

percent_names <- grid_fn("percent_names")
default_title <- grid_fn("default_title")
check_real_grid <- grid_fn("check_real_grid")
