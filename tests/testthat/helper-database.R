# Engines for the database tests, and a slow model of the grid's rule.
#
# SQLite runs in memory. PostgreSQL is the throwaway server of
# tools/postgres.sh (started by `make test-db` and by .ci/run), found
# through QUORVANTA_PG_HOST, _PORT, _USER and _DBNAME. Without it the tests
# skip, except under CI=true, where a missing engine is a failure.

on_ci <- function() identical(Sys.getenv("CI"), "true")

skip_or_fail <- function(message) {
  if (on_ci()) testthat::fail(paste("on CI:", message))
  testthat::skip(message)
}

needs_db_packages <- function(client) {
  for (package in c("DBI", "dbplyr", "dplyr", client)) {
    if (!requireNamespace(package, quietly = TRUE)) {
      skip_or_fail(sprintf("package %s is not installed", package))
    }
  }
}

sqlite_connection <- function(env = parent.frame()) {
  needs_db_packages("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con), envir = env)
  con
}

pg_connection <- function(env = parent.frame()) {
  needs_db_packages("RPostgreSQL")
  host <- Sys.getenv("QUORVANTA_PG_HOST")
  if (host == "") {
    skip_or_fail(paste("no PostgreSQL server: run `make test-db`, or",
                       "`tools/postgres.sh start` and source .postgres/env"))
  }
  con <- DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = host,
                        port = as.integer(Sys.getenv("QUORVANTA_PG_PORT")),
                        user = Sys.getenv("QUORVANTA_PG_USER"),
                        dbname = Sys.getenv("QUORVANTA_PG_DBNAME"))
  withr::defer(DBI::dbDisconnect(con), envir = env)
  DBI::dbExecute(con, "SET client_min_messages = warning")
  # dbplyr notes now and then that this driver predates its newer
  # interface; that is no concern of these tests.
  withr::local_options(rlib_warning_verbosity = "quiet", .local_envir = env)
  con
}

engines <- list(sqlite = sqlite_connection, postgres = pg_connection)

# A temporary table of the given columns. SQLite binds doubles exactly.
# PostgreSQL's driver writes doubles with 15 digits, so the values go in as
# literals of 17 digits, which its parser rounds correctly, with their SQL
# types given by `types` (name -> type).
write_table <- function(con, name, data, types = NULL) {
  if (inherits(con, "SQLiteConnection")) {
    DBI::dbWriteTable(con, name, data, temporary = TRUE, overwrite = TRUE)
    return(dplyr::tbl(con, name))
  }
  if (is.null(types)) {
    types <- vapply(data, function(column) {
      if (inherits(column, "Date")) return("date")
      if (inherits(column, "POSIXct")) return("timestamp")
      if (is.integer(column)) return("integer")
      if (is.character(column)) return("text")
      "double precision"
    }, "")
  }
  quoted <- DBI::dbQuoteIdentifier(con, name)
  DBI::dbExecute(con, paste("DROP TABLE IF EXISTS", quoted))
  DBI::dbExecute(con, sprintf(
    "CREATE TEMPORARY TABLE %s (%s)", quoted,
    paste(DBI::dbQuoteIdentifier(con, names(data)), types[names(data)],
          collapse = ", ")))
  literal <- function(column) {
    if (inherits(column, "Date")) {
      out <- sprintf("'%s'", format(column))
    } else if (inherits(column, "POSIXct")) {
      out <- sprintf("'%s'", format(column, "%Y-%m-%d %H:%M:%S", tz = "UTC"))
    } else if (is.character(column)) {
      out <- DBI::dbQuoteString(con, column)
    } else {
      out <- sprintf("'%.17g'", as.double(column))
      out[is.nan(column)] <- "'NaN'"
      out[column %in% Inf] <- "'Infinity'"
      out[column %in% -Inf] <- "'-Infinity'"
    }
    out[is.na(column) & !is.nan(column)] <- "NULL"
    out
  }
  values <- do.call(paste, c(lapply(data, literal), sep = ", "))
  for (rows in split(values, ceiling(seq_along(values) / 500))) {
    DBI::dbExecute(con, sprintf("INSERT INTO %s VALUES %s", quoted,
                                paste0("(", rows, ")", collapse = ", ")))
  }
  dplyr::tbl(con, name)
}

# The rule, slowly: the edges of model_edges() (helper-grid.R); a finite
# value's bin is the largest i < bin_count whose edge is at most the value
# (0 below the first edge), found by looking at every edge; anything else
# counts as na_value.
model_counts <- function(x, lower, bin_width, bin_count, na_value) {
  edges <- model_edges(lower, bin_width, bin_count)
  x <- as.double(unclass(x))
  x[!is.finite(x)] <- as.double(unclass(na_value))
  counts <- numeric(bin_count)
  for (value in x) {
    bin <- 0
    for (i in seq_len(bin_count)) if (edges[i] <= value) bin <- i - 1
    counts[bin + 1] <- counts[bin + 1] + 1
  }
  counts
}

# Neighbouring doubles, exactly.
ulp_step <- function(x, direction) {
  if (x == 0) return(direction * 2^-1074)
  exponent <- floor(log2(abs(x)))
  if (2^exponent > abs(x)) exponent <- exponent - 1
  if (2^(exponent + 1) <= abs(x)) exponent <- exponent + 1
  spacing <- 2^max(exponent - 52, -1074)
  # Moving toward 0 from a power of 2 takes the finer spacing below it.
  toward_zero <- sign(x) != direction
  if (toward_zero && abs(x) == 2^exponent && exponent > -1022) {
    spacing <- spacing / 2
  }
  x + direction * spacing
}
next_up <- function(x) vapply(x, ulp_step, 0, direction = 1)
next_down <- function(x) vapply(x, ulp_step, 0, direction = -1)

# The values that test a grid: every edge and the doubles either side of
# it, values outside the bounds, and what counts as na_value.
grid_values <- function(lower, upper, bin_width, bin_count) {
  edges <- model_edges(lower, bin_width, bin_count)
  outside <- c(lower - bin_width, lower - abs(lower) - 1, upper,
               next_up(upper), upper + bin_width, upper + abs(upper) + 1)
  c(edges, next_down(edges), next_up(edges), outside, NA, NaN, Inf, -Inf)
}
