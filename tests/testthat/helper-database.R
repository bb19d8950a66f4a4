# Engines for the database tests, and a slow model of the grid's rule.
#
# SQLite runs in memory. PostgreSQL is the throwaway server of
# tools/postgres.sh, found through QUORVANTA_PG_HOST, _PORT, _USER and
# _DBNAME; ClickHouse the cluster of three shards of tools/clickhouse.sh,
# found through QUORVANTA_CH_HOST, _PORT (the first node), _PORTS (every
# node) and _CLUSTER (both started by `make test-db` and by .ci/run).
# Without a server the tests skip, except under CI=true, where a missing
# engine is a failure.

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

ch_node <- function(port, env = parent.frame()) {
  con <- DBI::dbConnect(RClickhouse::clickhouse(),
                        host = Sys.getenv("QUORVANTA_CH_HOST"), port = port)
  withr::defer(DBI::dbDisconnect(con), envir = env)
  con
}

ch_ports <- function() {
  as.integer(strsplit(trimws(Sys.getenv("QUORVANTA_CH_PORTS")), " +")[[1]])
}

# The first node, where the tests' Distributed tables live. A query that
# fails leaves an RClickhouse connection unusable: after an error the
# engine is meant to raise, open another.
ch_connection <- function(env = parent.frame()) {
  needs_db_packages("RClickhouse")
  if (Sys.getenv("QUORVANTA_CH_HOST") == "") {
    skip_or_fail(paste("no ClickHouse cluster: run `make test-db`, or",
                       "`tools/clickhouse.sh start` and source",
                       ".clickhouse/env"))
  }
  ch_node(as.integer(Sys.getenv("QUORVANTA_CH_PORT")), env)
}

# ClickHouse runs on a Distributed table over three shards.
engines <- list(sqlite = sqlite_connection, postgres = pg_connection,
                clickhouse = ch_connection)

# The methods a release by group can test: those with a release under
# add/remove neighbours, which grouped releases need. Read from the core's
# neighbour table, so that a method is tested here as soon as it has one.
grouped_methods <- function() {
  table <- CDF.Quorvanta:::neighbour_table
  intersect(method_names, table$method[table$neighbours == "add_remove"])
}

# Every column Nullable: the tests hold NULLs in any of them.
ch_types <- c(integer = "Int32", bigint = "Int64",
              "double precision" = "Float64", date = "Date",
              timestamp = "DateTime", text = "String")

# A table of the given columns spread over the shards, row i on shard
# i %% 3 (in each node's table <name>_local), read through a Distributed
# table <name> on the first node; with `shards = FALSE`, one table on the
# first node alone. RClickhouse sends doubles exactly but NaN as NULL, so
# NaN goes in as the engine's literal, one row at a time.
write_clickhouse <- function(con, name, data, types, shards = TRUE) {
  types <- paste0("Nullable(", ch_types[types], ")")
  nan <- vapply(data, function(column) any(is.nan(column)), TRUE)
  if (any(nan) && ncol(data) > 1) stop("NaN only in a table of one column")
  columns <- paste(DBI::dbQuoteIdentifier(con, names(data)), types,
                   collapse = ", ")
  # Through a table of plain column names: RClickhouse's inserts do not
  # quote the names.
  fill <- function(node, name, rows) {
    table <- DBI::dbQuoteIdentifier(node, name)
    staging <- paste0(name, "_staging")
    plain <- paste0("c", seq_along(rows))
    for (target in c(table, staging)) {
      DBI::dbExecute(node, paste("DROP TABLE IF EXISTS", target))
    }
    DBI::dbExecute(node, sprintf(
      "CREATE TABLE %s (%s) ENGINE = MergeTree ORDER BY tuple()", table,
      columns))
    DBI::dbExecute(node, sprintf(
      "CREATE TABLE %s (%s) ENGINE = MergeTree ORDER BY tuple()", staging,
      paste(plain, types, collapse = ", ")))
    names(rows) <- plain
    nans <- if (ncol(rows) == 1) is.nan(rows[[1]]) else logical(nrow(rows))
    if (any(!nans)) {
      DBI::dbWriteTable(node, staging, rows[!nans, , drop = FALSE],
                        append = TRUE, row.names = FALSE)
    }
    for (k in seq_len(sum(nans))) {
      DBI::dbExecute(node, sprintf("INSERT INTO %s SELECT nan", staging))
    }
    DBI::dbExecute(node, sprintf("INSERT INTO %s SELECT %s FROM %s", table,
                                 paste(plain, collapse = ", "), staging))
    DBI::dbExecute(node, paste("DROP TABLE", staging))
  }
  quoted <- DBI::dbQuoteIdentifier(con, name)
  if (!shards) {
    fill(con, name, data)
    return(dplyr::tbl(con, name))
  }
  ports <- ch_ports()
  shard <- (seq_len(nrow(data)) - 1) %% length(ports)
  for (k in seq_along(ports)) {
    node <- ch_node(ports[k])
    fill(node, paste0(name, "_local"), data[shard == k - 1, , drop = FALSE])
  }
  local <- DBI::dbQuoteIdentifier(con, paste0(name, "_local"))
  DBI::dbExecute(con, paste("DROP TABLE IF EXISTS", quoted))
  DBI::dbExecute(con, sprintf(
    "CREATE TABLE %s AS %s ENGINE = Distributed(%s, default, %s)", quoted,
    local, Sys.getenv("QUORVANTA_CH_CLUSTER"), local))
  dplyr::tbl(con, name)
}

# A temporary table of the given columns. SQLite binds doubles exactly.
# PostgreSQL's driver writes doubles with 15 digits, so the values go in as
# literals of 17 digits, which its parser rounds correctly, with their SQL
# types given by `types` (name -> type, PostgreSQL's names; ClickHouse
# takes those of ch_types).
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
  if (inherits(con, "ClickhouseConnection")) {
    return(write_clickhouse(con, name, data, types[names(data)]))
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

# The value of expr and the messages of the warnings it gave.
with_warnings <- function(expr) {
  warnings <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

# The release but its call.
release_fields <- function(released) released[names(released) != "call"]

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
