# The value of code run from a seed.
seeded <- function(seed, code) {
  set.seed(seed)
  code
}

# Sets environment variables (NA: unset) and options for one expression.
with_settings <- function(env = character(), options = list(), code) {
  old_env <- Sys.getenv(names(env), unset = NA, names = TRUE)
  old_options <- options(options)
  on.exit({
    options(old_options)
    for (name in names(old_env)) {
      if (is.na(old_env[[name]])) Sys.unsetenv(name) else
        do.call(Sys.setenv, as.list(old_env[name]))
    }
  })
  for (name in names(env)) {
    if (is.na(env[[name]])) Sys.unsetenv(name) else
      do.call(Sys.setenv, as.list(env[name]))
  }
  code
}

test_that("the default threads follow the option, the thread limit and R CMD check", {
  # The cores this process may use, mc.cores aside (cases below set it).
  cores <- as.integer(with_settings(
    c(`_R_CHECK_LIMIT_CORES_` = NA), list(mc.cores = NULL),
    parallelly::availableCores()))
  free <- c(OMP_THREAD_LIMIT = NA, `_R_CHECK_LIMIT_CORES_` = NA)
  cases <- list(
    list(name = "the machine", env = free, want = min(cores, 1024L)),
    list(name = "a thread limit", env = c(OMP_THREAD_LIMIT = "1",
                                          `_R_CHECK_LIMIT_CORES_` = NA),
         want = 1L),
    list(name = "no thread limit", env = c(OMP_THREAD_LIMIT = "x",
                                           `_R_CHECK_LIMIT_CORES_` = NA),
         want = min(cores, 1024L)),
    list(name = "R CMD check", env = c(OMP_THREAD_LIMIT = NA,
                                       `_R_CHECK_LIMIT_CORES_` = "TRUE"),
         want = min(cores, 2L)),
    list(name = "check limit off", env = c(OMP_THREAD_LIMIT = NA,
                                           `_R_CHECK_LIMIT_CORES_` = "false"),
         want = min(cores, 1024L)),
    # The cores parallel::mclapply() was told to take.
    list(name = "mc.cores", env = free, options = list(mc.cores = 1),
         want = 1L),
    list(name = "mc.cores and a thread limit",
         env = c(OMP_THREAD_LIMIT = "2", `_R_CHECK_LIMIT_CORES_` = NA),
         options = list(mc.cores = 3), want = min(cores, 2L)),
    # The option is the user's word, above every limit.
    list(name = "option", env = c(OMP_THREAD_LIMIT = "1"),
         options = list(CDF.Quorvanta.threads = 3), want = 3L),
    list(name = "too many", env = free,
         options = list(CDF.Quorvanta.threads = 1e6), want = 1024L)
  )
  for (case in cases) {
    options <- modifyList(list(CDF.Quorvanta.threads = NULL, mc.cores = NULL),
                          as.list(case$options), keep.null = TRUE)
    got <- with_settings(case$env, options, default_threads())
    expect_identical(got, case$want, label = case$name)
  }
})

test_that("a process pinned to some cores takes only those", {
  skip_on_os(c("windows", "mac", "solaris"))
  taskset <- Sys.which("taskset")
  if (!nzchar(taskset)) skip("taskset (util-linux) is not installed")
  # The cores this process may run on, as "0-3,8".
  affinity <- suppressWarnings(system2(taskset, c("-cp", Sys.getpid()),
                                       stdout = TRUE, stderr = FALSE))
  listed <- sub(".*:\\s*", "", affinity[1])
  ranges <- strsplit(strsplit(listed, ",")[[1]], "-")
  allowed <- unlist(lapply(ranges, function(r) {
    r <- as.integer(r)
    seq(r[1], r[length(r)])
  }))
  if (length(allowed) == 0 || anyNA(allowed)) {
    skip(paste("cannot read this process's CPU affinity:", affinity[1]))
  }
  rscript <- file.path(R.home("bin"), "Rscript")
  libraries <- paste0("R_LIBS=", shQuote(paste(.libPaths(),
                                               collapse = .Platform$path.sep)))
  # Free of the limits this session may run under.
  threads_on <- function(cpus) {
    out <- system2("env", c("-u", "OMP_THREAD_LIMIT", "-u",
                            "_R_CHECK_LIMIT_CORES_", libraries, taskset, "-c",
                            paste(cpus, collapse = ","), rscript, "--vanilla",
                            "-e",
                            shQuote("cat(CDF.Quorvanta::default_threads())")),
                   stdout = TRUE)
    as.integer(out[length(out)])
  }
  expect_identical(threads_on(allowed[1]), 1L)
  if (length(allowed) >= 2) expect_identical(threads_on(allowed[1:2]), 2L)
})

test_that("a bad thread option is an error naming the option", {
  cases <- list(list(value = "2", class = "quorvanta_error_type"),
                list(value = c(1, 2), class = "quorvanta_error_type"),
                list(value = 0, class = "quorvanta_error_value"),
                list(value = 2.5, class = "quorvanta_error_value"),
                list(value = NA_real_, class = "quorvanta_error_value"))
  for (case in cases) {
    err <- expect_error(
      with_settings(options = list(CDF.Quorvanta.threads = case$value),
                    code = default_threads()),
      class = case$class)
    expect_identical(err$argument, "CDF.Quorvanta.threads")
  }
})

test_that("progress is shown only in interactive sessions, and can be turned off", {
  show <- CDF.Quorvanta:::show_progress
  # Tests are not interactive: never a bar, whatever the expected time.
  expect_false(show(1e6))
  cases <- list(list(option = NULL, seconds = 100, want = TRUE),
                list(option = FALSE, seconds = 100, want = FALSE),
                list(option = TRUE, seconds = 1, want = FALSE))
  for (case in cases) {
    got <- with_settings(options = list(CDF.Quorvanta.progress = case$option),
                         code = show(case$seconds, interactive = TRUE))
    expect_identical(got, case$want)
  }
})

test_that("every method releases the same on 1 and on 4 threads", {
  set.seed(31)
  bins <- 3000
  counts <- tabulate(c(round(rnorm(2e4, bins / 3, bins / 20)),
                       sample.int(bins, 2e4, replace = TRUE) - 1) + 1, bins)
  for (method in method_names) {
    one <- seeded(7, dp_cdf_counts(counts, 1, 0, bins - 1, method = method,
                                   noise = "seeded", threads = 1,
                                   neighbours = "replace"))
    four <- seeded(7, dp_cdf_counts(counts, 1, 0, bins - 1, method = method,
                                    noise = "seeded", threads = 4,
                                    neighbours = "replace"))
    expect_identical(four$estimate, one$estimate, label = method)
    expect_identical(four$variance, one$variance, label = method)
    # TreeCDF() on the option's threads against its 8-argument entry point.
    data <- rep(seq_len(bins) - 1, counts)
    old <- options(CDF.Quorvanta.threads = 4L)
    threaded <- seeded(7, TreeCDF(1, bins, 16, method, 0, bins - 1, 1,
                                      data))
    options(old)
    plain <- seeded(7, .Call("CDF_Quorvanta_TreeCDF", 1, bins, 16, method,
                                 0, bins - 1, 1, data,
                                 PACKAGE = "CDF.Quorvanta"))
    expect_identical(threaded, plain, label = method)
  }
})

test_that("a bad threads argument is an error naming it", {
  counts <- c(3, 1, 4)
  cases <- list(list(value = "4", class = "quorvanta_error_type"),
                list(value = NULL, class = "quorvanta_error_type"),
                list(value = -1, class = "quorvanta_error_value"),
                list(value = Inf, class = "quorvanta_error_value"))
  for (case in cases) {
    err <- expect_error(dp_cdf_counts(counts, 1, 0, 2, threads = case$value),
                        class = case$class)
    expect_identical(err$argument, "threads")
    expect_error(dp_cdf(c(0, 1, 2), 1, 0, 2, threads = case$value),
                 class = case$class)
  }
})

test_that("a progress bar changes nothing and prints nothing", {
  set.seed(3)
  counts <- rpois(500, 4)
  options <- list(epsilon = 1, bin_count = 500L, branching = 16L,
                  method = "S2", threads = 2L)
  plain <- seeded(9, CDF.Quorvanta:::release_counts(counts, options))
  # Shown by cli only after 2 s: this release is over long before.
  expect_silent(shown <- seeded(
    9, CDF.Quorvanta:::release_counts(counts, c(options, progress = TRUE))))
  expect_identical(shown, plain)
  expect_silent(smoothed <- .Call("CDF_Quorvanta_SmoothProgress", counts,
                                  TRUE, PACKAGE = "CDF.Quorvanta"))
  expect_identical(smoothed, Smooth(counts))
})

test_that("a forked child releases on one thread instead of waiting for lost ones", {
  skip_on_os("windows")
  bins <- 20000
  counts <- rep(c(3, 0, 7, 1), length.out = bins)
  release <- function() {
    dp_cdf_counts(counts, 1, 0, bins - 1, method = "S2", noise = "seeded",
                  threads = 4, neighbours = "replace")$estimate
  }
  # Here the threads start, and a fork keeps their traces but not them.
  here <- seeded(2, release())
  job <- parallel::mcparallel(seeded(2, release()))
  # The child needs a fraction of a second; a minute means it hangs.
  got <- parallel::mccollect(job, wait = FALSE, timeout = 60)
  if (is.null(got)) tools::pskill(job$pid)
  expect_identical(got[[1]], here)
})
