# Scripted uniforms: a user-supplied generator, compiled once per session,
# replays a fixed stream (cycled) and counts the values taken from it.
scripted_unif_dll <- function() compiled_dll("scripted_unif.c")

# Runs `code` with every unif_rand() taken from `uniforms` (cycled) and
# returns its value together with the number of uniforms it took.
with_uniforms <- function(uniforms, code) {
  dll <- scripted_unif_dll()
  old_kind <- RNGkind()
  had_seed <- exists(".Random.seed", envir = globalenv())
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
  })
  RNGkind("user-supplied")
  .Call("scripted_set", as.double(uniforms), PACKAGE = dll[["name"]])
  value <- force(code)
  taken <- .Call("scripted_taken", PACKAGE = dll[["name"]])
  list(value = value, taken = taken)
}

# R's generator state after `code` runs from `seed`: two calls that leave the
# same state took the same number of uniforms.
rng_state_after <- function(code, seed = 1) {
  set.seed(seed)
  force(code)
  get(".Random.seed", envir = globalenv())
}
