# Code shown to users must never suggest that set.seed() governs a secure
# release: a seed is for simulated data, seeded noise or TreeCDF().

random_data <- c("sample", "sample.int", paste0("r", c(
  "norm", "unif", "beta", "binom", "pois", "exp", "gamma", "lnorm", "t",
  "chisq", "cauchy", "weibull", "logis", "geom", "hyper", "nbinom", "f",
  "multinom")))

# The problems of one piece of code, in the order it runs: a release with
# secure noise while a seed waits to be used, and a seed nothing uses.
seed_problems <- function(exprs, where) {
  pending <- NULL
  problems <- character()
  name_of <- function(call) {
    f <- call[[1]]
    if (is.call(f) && is.name(f[[1]]) &&
        as.character(f[[1]]) %in% c("::", ":::")) {
      f <- f[[3]]
    }
    if (is.name(f)) as.character(f) else ""
  }
  seeded <- function(call, f) {
    call <- tryCatch(match.call(f, call), error = function(e) call)
    identical(call$noise, "seeded")
  }
  visit <- function(e) {
    if (!is.call(e)) return(invisible())
    name <- name_of(e)
    # A function's body runs where it is called: read it in place.
    if (name == "function") return(visit(e[[3]]))
    # Arguments first, as they run; an empty one (x[, 1]) is no call.
    arguments <- as.list(e)[-1]
    for (i in seq_along(arguments)) {
      if (is.call(arguments[[i]])) visit(arguments[[i]])
    }
    if (name == "set.seed") {
      pending <<- paste(deparse(e), collapse = " ")
    } else if (name %in% c(random_data, "TreeCDF")) {
      pending <<- NULL
    } else if (name %in% c("dp_cdf", "dp_cdf_counts")) {
      f <- getExportedValue("CDF.Quorvanta", name)
      if (seeded(e, f)) {
        pending <<- NULL
      } else if (!is.null(pending)) {
        problems <<- c(problems, sprintf(
          "%s: %s before a secure release, %s", where, pending,
          paste(deparse(e), collapse = " ")))
        pending <<- NULL
      }
    }
  }
  for (e in exprs) visit(e)
  if (!is.null(pending)) {
    problems <- c(problems, sprintf("%s: %s is never used", where, pending))
  }
  problems
}

# The R code of the chunks of an R Markdown file or of a README's blocks.
markdown_code <- function(path, opening) {
  lines <- readLines(path, warn = FALSE)
  inside <- FALSE
  code <- character()
  for (line in lines) {
    if (!inside && grepl(opening, line)) {
      inside <- TRUE
    } else if (inside && grepl("^```\\s*$", line)) {
      inside <- FALSE
    } else if (inside) {
      code <- c(code, line)
    }
  }
  parse(text = code, keep.source = FALSE)
}

test_that("the check finds a seed before a secure release, and only that", {
  cases <- list(
    list(code = "set.seed(1); r <- dp_cdf(x, 1, 0, 9)", problems = 1),
    list(code = "set.seed(1); r <- dp_cdf(x, 1, 0, 9, noise = 'seeded')",
         problems = 0),
    # Positional arguments reach noise too.
    list(code = "set.seed(1); dp_cdf_counts(k, 1, 0, 9, 1, 'H', 16, TRUE,
                 'seeded')", problems = 0),
    list(code = "set.seed(1); x <- stats::rbeta(9, 2, 5); dp_cdf(x, 1, 0, 1)",
         problems = 0),
    list(code = "set.seed(1); dp_cdf(stats::rbeta(9, 2, 5), 1, 0, 1)",
         problems = 0),
    list(code = "set.seed(1); TreeCDF(1, 3, 2, 'H', 0, 2, 1, 0:2)",
         problems = 0),
    list(code = "lapply(1:2, function(i) { set.seed(i); dp_cdf(x, 1, 0, 9) })",
         problems = 1),
    list(code = "set.seed(1); summary(r)", problems = 1),
    list(code = "r <- dp_cdf(x, 1, 0, 9); set.seed(2); y <- runif(3)",
         problems = 0)
  )
  for (case in cases) {
    got <- seed_problems(parse(text = case$code, keep.source = FALSE), "case")
    expect_length(got, case$problems)
  }
})

test_that("no example sets a seed for a secure release", {
  pages <- tools::Rd_db("CDF.Quorvanta")
  expect_gt(length(pages), 10)
  problems <- character()
  for (page in names(pages)) {
    file <- tempfile(fileext = ".R")
    tools::Rd2ex(pages[[page]], file)
    if (!file.exists(file)) next
    problems <- c(problems, seed_problems(parse(file, keep.source = FALSE),
                                          page))
  }
  expect_identical(problems, character())
})

test_that("nor does the vignette, nor the README", {
  vignettes <- list.files(system.file("doc", package = "CDF.Quorvanta"),
                          pattern = "[.]Rmd$", full.names = TRUE)
  readme <- test_path("..", "..", "README.md")
  sources <- c(vignettes, if (file.exists(readme)) readme)
  if (length(sources) == 0) {
    skip("neither an installed vignette nor the README is at hand")
  }
  for (path in sources) {
    opening <- if (grepl("[.]Rmd$", path)) "^```\\{r" else "^```r\\s*$"
    expect_identical(seed_problems(markdown_code(path, opening),
                                   basename(path)),
                     character())
  }
})
