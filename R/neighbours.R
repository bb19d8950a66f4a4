# The neighbour models of a release. Which methods have a release under
# which model is the core's neighbour table (src/neighbours.cpp), read when
# the namespace loads: each method's scales per model live beside their
# sensitivity argument there.

neighbours_names <- c("add_remove", "replace")

# One of the models, and one the method has a release under: refused from
# the parameters alone, before any data are read.
check_neighbours <- function(neighbours, method, call) {
  neighbours <- check_choice(neighbours, neighbours_names, "neighbours", call)
  known <- neighbour_table$method == method &
    neighbour_table$neighbours == neighbours
  if (!any(known)) {
    quorvanta_abort("unsupported", "neighbours", sprintf(paste(
      'Method "%s" has no release under `neighbours` = "%s" yet: use',
      'method "H", or neighbours = "replace" where the number of values is',
      "public (a census total, not a filtered table, a subset or a group)"),
      method, neighbours), call)
  }
  neighbours
}

# Releases made before the model was recorded are replace releases.
release_neighbours <- function(x) {
  if (is.null(x$neighbours)) "replace" else x$neighbours
}

noisy_size <- function(x) identical(release_neighbours(x), "add_remove")

# "175 values", or "about 175 values" for a noisy count: rounded, and never
# below 0, which a noisy count of few values can be.
size_label <- function(x) {
  if (!noisy_size(x)) return(count_of(x$n, "value"))
  sprintf("about %s", count_of(max(0, round(x$n)), "value"))
}

neighbours_label <- function(x) {
  if (noisy_size(x)) {
    "neighbours: add/remove one record; n is a noisy count"
  } else {
    "neighbours: replace one record; n is exact, so it must be public"
  }
}
