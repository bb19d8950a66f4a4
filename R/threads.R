# Threads and progress of the long releases. The work of a call is known
# from its parameters alone (never from the data), so both are decided
# before it starts.

# Beyond this many threads a call gains nothing and a typo would start a
# million of them.
threads_most <- 1024L

#' Threads and progress of long releases
#'
#' Method `"S2"` spends its time on a shortest path whose work grows with
#' the square of the number of bins; it runs on several threads, with
#' results identical to the last bit whatever their number. Every long loop
#' stops when the user interrupts (Ctrl-C or Esc), leaving R's random
#' state as an error would.
#'
#' @details
#' * `getOption("CDF.Quorvanta.threads")`: the default `threads` of
#'   [dp_cdf()], [dp_cdf_counts()] and the number [TreeCDF()] uses. Unset,
#'   it is the number of cores this process may use,
#'   [parallelly::availableCores()]: the machine's cores within the CPU
#'   affinity (`taskset`), the cgroup limits of a container, the option
#'   `mc.cores`, scheduler allocations (Slurm, PBS, SGE, ...) and at most 2
#'   under `R CMD check` (when `_R_CHECK_LIMIT_CORES_` is set); then at
#'   most `OMP_THREAD_LIMIT`. At most 1024 threads are used.
#' * In a forked child of the session (as [parallel::mclapply()] makes),
#'   releases run on one thread: OpenMP's threads do not survive a fork.
#' * `getOption("CDF.Quorvanta.progress")`: `FALSE` turns off the progress
#'   bar that an interactive session shows for a release or a smoothing
#'   expected to take more than a few seconds. Nothing is shown in
#'   non-interactive sessions.
#'
#' @return `default_threads()`: the number of threads a release takes when
#'   none is given.
#' @examples
#' default_threads()
#' @export
default_threads <- function() {
  option <- getOption("CDF.Quorvanta.threads")
  if (is.null(option)) {
    return(machine_threads())
  }
  check_threads(option, NULL, argument = "CDF.Quorvanta.threads")
}

# The cores this process may use, which may be far fewer than the
# machine's, within OMP_THREAD_LIMIT, and at most 2 under R CMD check,
# whose CRAN policy allows no more (availableCores() knows that limit too;
# it stays here whatever methods parallelly is set to use).
machine_threads <- function() {
  cores <- parallelly::availableCores()
  if (length(cores) != 1 || is.na(cores) || cores < 1) cores <- 1L
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT")))
  if (!is.na(limit) && limit >= 1) cores <- min(cores, limit)
  check_limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check_limit) && !identical(tolower(check_limit), "false")) {
    cores <- min(cores, 2L)
  }
  as.integer(min(cores, threads_most))
}

# A whole number of threads from 1 on; more than threads_most count as
# threads_most.
check_threads <- function(threads, call, argument = "threads") {
  value <- check_int(threads, argument, call, minimum = 1)
  as.integer(min(value, threads_most))
}

# Seconds of expected work from which a progress bar is made; cli shows it
# once the call has run for 2 s.
progress_after <- 1

# Rough costs on one core, from bench/ on a 2020s x86-64 machine: a
# candidate step of "S2", a node or a bin of the tree methods' levels (with
# a secure draw, twice a seeded one), a data value binned, a value smoothed
# (rising values, the slowest seen).
seconds_per <- c(s2_step = 1e-9, tree_node = 5e-8, value = 2e-9,
                 smoothed = 4e-7)

# The expected seconds of a release from its parameters: the bins, the
# tree, the values to bin (0 from counts) and the threads.
release_seconds <- function(method, bin_count, branching, values, threads) {
  seconds <- values * seconds_per[["value"]]
  if (identical(method, "S2")) {
    steps <- bin_count * (bin_count + 1) / 2
    # The threads of "S2" share one machine: count them at three quarters.
    seconds <- seconds + steps * seconds_per[["s2_step"]] /
      max(1, 0.75 * threads)
  } else {
    height <- ceiling(log(bin_count) / log(branching))
    nodes <- branching^height * branching / (branching - 1)
    seconds <- seconds + (nodes + bin_count * height) *
      seconds_per[["tree_node"]]
  }
  seconds
}

# OpenMP's threads do not survive a fork: in a child of the process that
# loaded the package (parallel::mclapply()), a parallel region would wait
# for them for ever. There everything runs on the calling thread.
usable_threads <- function(threads) {
  if (!identical(Sys.getpid(), loaded_in)) 1L else threads
}

# The threads and the progress bar of a release from checked arguments.
release_threads <- function(args) {
  usable_threads(if (is.null(args$threads)) 1L else args$threads)
}
release_progress <- function(args) {
  show_progress(release_seconds(args$method, args$bin_count, args$branching,
                                0, release_threads(args)))
}

# Whether TreeCDF() shows a progress bar. Its arguments are not checked
# yet (the core does that, with its own errors): anything unusual means no
# bar.
tree_cdf_progress <- function(method, bin_count, branching, data, threads) {
  if (!interactive()) return(FALSE)
  seconds <- tryCatch(
    release_seconds(as.character(method)[1], as.double(bin_count)[1],
                    as.double(branching)[1], as.double(length(data)),
                    threads),
    error = function(e) 0, warning = function(w) 0)
  isTRUE(show_progress(seconds))
}

# Whether a call of about `seconds` shows a progress bar.
show_progress <- function(seconds, interactive = base::interactive()) {
  interactive && !isFALSE(getOption("CDF.Quorvanta.progress")) &&
    seconds > progress_after
}

# The expected seconds of Smooth() on `length` values.
smooth_seconds <- function(length) length * seconds_per[["smoothed"]]
