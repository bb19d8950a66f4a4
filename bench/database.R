# A release from a table of 1e7 rows: the histogram counted in the engine
# (one GROUP BY, then the release from the counts) against pulling the
# column into R and releasing from the vector, both with seeded noise so
# that the two can be compared. Times (best of three) and
# R's memory (gc()'s "max used" over the call) side by side, on SQLite (a
# file) and, when tools/postgres.sh and tools/clickhouse.sh have started
# them, PostgreSQL and ClickHouse: a Distributed table over its three
# shards, and one shard holding every row. Then the release by group, 10
# keys of a column `g` (one query counting by key and bin, against pulling
# both columns and releasing the vector by its keys).
#
# Run against the installed package: Rscript bench/database.R [rows
# [engines]] (with R_LIBS pointing at the library to measure; rows 1e7 by
# default, engines a comma-separated subset of sqlite,postgres,clickhouse).
library(CDF.Quorvanta)

for (package in c("DBI", "RSQLite", "dbplyr", "dplyr")) {
  if (!requireNamespace(package, quietly = TRUE)) {
    cat("bench/database.R: needs", package, "\n")
    quit(status = 0)
  }
}

args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) > 0) as.numeric(args[1]) else 1e7
wanted <- if (length(args) > 1) strsplit(args[2], ",")[[1]] else
  c("sqlite", "postgres", "clickhouse")
epsilon <- 1
lower <- 0
upper <- 100
widths <- c(1, 0.01)
repeats <- 3

# In the engine: dp_cdf() on the lazy table where it takes one, else the
# same two steps it takes.
in_engine <- function(table, bin_width) {
  if ("column" %in% names(formals(dp_cdf))) {
    return(dp_cdf(table, epsilon, lower, upper, bin_width, noise = "seeded",
                  column = "x"))
  }
  bin_count <- length(dp_grid(lower, upper, bin_width))
  counts <- CDF.Quorvanta:::db_histogram(table, "x", lower, bin_width,
                                         bin_count, lower)
  dp_cdf_counts(counts, epsilon, lower, upper, bin_width, noise = "seeded")
}

pulled <- function(table, bin_width) {
  x <- dplyr::pull(table, x)
  dp_cdf(x, epsilon, lower, upper, bin_width, noise = "seeded")
}

keys <- paste0("g", 0:9)

grouped_in_engine <- function(table, bin_width) {
  dp_cdf(table, epsilon, lower, upper, bin_width, noise = "seeded",
         column = "x", by = "g", groups = keys)
}

grouped_pulled <- function(table, bin_width) {
  rows <- dplyr::collect(dplyr::select(table, x, g))
  dp_cdf(rows$x, epsilon, lower, upper, bin_width, noise = "seeded",
         by = rows$g, groups = keys)
}

estimates <- function(release) {
  if (inherits(release, "dp_cdf_groups")) {
    return(lapply(as.list(release), function(r) r$estimate))
  }
  release$estimate
}

# Seconds of the fastest run, and the most memory R held during one run
# beyond what it held before, in MB.
measure <- function(f, table, bin_width) {
  times <- numeric(repeats)
  for (k in seq_len(repeats)) {
    invisible(gc())
    set.seed(1)
    times[k] <- system.time(f(table, bin_width))[["elapsed"]]
  }
  before <- sum(gc(reset = TRUE)[, 2])
  set.seed(1)
  result <- f(table, bin_width)
  peak <- sum(gc()[, 6])
  list(time = min(times), memory = peak - before, result = result)
}

# What building and rendering the SQL alone costs R: a constant, whatever
# the table's size.
sql_only <- function(table, bin_width) {
  bin_count <- length(dp_grid(lower, upper, bin_width))
  dbplyr::sql_render(CDF.Quorvanta:::db_histogram_query(
    table, "x", lower, bin_width, bin_count, lower))
}

report <- function(engine, table) {
  built <- measure(sql_only, table, 0.01)
  cat(sprintf("%-11s building the SQL alone: %.2f s %8.1f MB\n", engine,
              built$time, built$memory))
  for (bin_width in widths) {
    engine_run <- measure(in_engine, table, bin_width)
    pull_run <- measure(pulled, table, bin_width)
    same <- identical(engine_run$result$estimate, pull_run$result$estimate)
    cat(sprintf(paste(
      "%-11s %6d bins  in engine %6.2f s %8.1f MB   pulled %6.2f s %8.1f MB",
      "  same release: %s\n"),
      engine, length(engine_run$result$estimate), engine_run$time,
      engine_run$memory, pull_run$time, pull_run$memory, same))
  }
  if (!"groups" %in% names(formals(dp_cdf))) return(invisible())
  for (bin_width in widths) {
    engine_run <- measure(grouped_in_engine, table, bin_width)
    pull_run <- measure(grouped_pulled, table, bin_width)
    same <- identical(estimates(engine_run$result),
                      estimates(pull_run$result))
    cat(sprintf(paste(
      "%-11s %6d bins by %d keys  in engine %6.2f s %8.1f MB   pulled",
      "%6.2f s %8.1f MB  same release: %s\n"),
      engine, length(dp_grid(lower, upper, bin_width)), length(keys),
      engine_run$time, engine_run$memory, pull_run$time, pull_run$memory,
      same))
  }
}

cat(sprintf(paste("%.0f rows, normal(50, 15) to 2 decimals, keys g0 to g9",
                  "evenly; grid [%g, %g]\n"), rows, lower, upper))

# SQLite, in a file as a steward would keep it.
bench_sqlite <- function() {
  file <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), file)
  set.seed(2)
  DBI::dbWriteTable(con, "big", data.frame(
    x = round(rnorm(rows, 50, 15), 2),
    g = keys[sample.int(length(keys), rows, replace = TRUE)],
    stringsAsFactors = FALSE))
  report("SQLite", dplyr::tbl(con, "big"))
  invisible(DBI::dbDisconnect(con))
  unlink(file)
}

bench_postgres <- function() {
  host <- Sys.getenv("QUORVANTA_PG_HOST")
  if (host != "" && requireNamespace("RPostgreSQL", quietly = TRUE)) {
    con <- DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = host,
                          port = as.integer(Sys.getenv("QUORVANTA_PG_PORT")),
                          user = Sys.getenv("QUORVANTA_PG_USER"),
                          dbname = Sys.getenv("QUORVANTA_PG_DBNAME"))
    options(rlib_warning_verbosity = "quiet")
    invisible(DBI::dbExecute(con, "SET client_min_messages = warning"))
    invisible(DBI::dbExecute(con, "DROP TABLE IF EXISTS quorvanta_bench"))
    # Made in the server: sending 1e7 rows through the driver takes longer
    # than the whole benchmark.
    invisible(DBI::dbExecute(con, sprintf(paste(
      "CREATE TABLE quorvanta_bench AS SELECT round((50 + 15 *",
      "sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()))::numeric, 2)",
      "::float8 AS x, 'g' || floor(10 * random())::int AS g",
      "FROM generate_series(1, %.0f)"), rows)))
    invisible(DBI::dbExecute(con, "ANALYZE quorvanta_bench"))
    report("PostgreSQL", dplyr::tbl(con, "quorvanta_bench"))
    invisible(DBI::dbExecute(con, "DROP TABLE quorvanta_bench"))
    invisible(DBI::dbDisconnect(con))
  } else {
    cat("PostgreSQL: not running (tools/postgres.sh start; . .postgres/env)\n")
  }
}

bench_clickhouse <- function() {
  host <- Sys.getenv("QUORVANTA_CH_HOST")
  if (host != "" && requireNamespace("RClickhouse", quietly = TRUE)) {
    connect <- function(port) {
      DBI::dbConnect(RClickhouse::clickhouse(), host = host, port = port)
    }
    ports <- as.integer(strsplit(trimws(Sys.getenv("QUORVANTA_CH_PORTS")),
                                 " +")[[1]])
    # Made in each server, a third of the rows each: normal(50, 15) to two
    # decimals by Box and Muller from two of its uniforms.
    for (k in seq_along(ports)) {
      node <- connect(ports[k])
      invisible(DBI::dbExecute(node, "DROP TABLE IF EXISTS bench_local"))
      invisible(DBI::dbExecute(node, paste(
        "CREATE TABLE bench_local (x Float64, g String) ENGINE = MergeTree",
        "ORDER BY tuple()")))
      invisible(DBI::dbExecute(node, sprintf(paste(
        "INSERT INTO bench_local SELECT round(50 + 15 * sqrt(-2 * log((rand()",
        "+ 1) / 4294967297)) * cos(2 * pi() * rand(1) / 4294967296), 2),",
        "concat('g', toString(rand(2) %% 10)) FROM numbers(%.0f)"), floor(rows / length(ports)) +
          (k <= rows %% length(ports)))))
      invisible(DBI::dbDisconnect(node))
    }
    con <- connect(ports[1])
    invisible(DBI::dbExecute(con, "DROP TABLE IF EXISTS bench"))
    invisible(DBI::dbExecute(con, sprintf(paste(
      "CREATE TABLE bench AS bench_local ENGINE = Distributed(%s, default,",
      "bench_local)"), Sys.getenv("QUORVANTA_CH_CLUSTER"))))
    invisible(DBI::dbExecute(con, "DROP TABLE IF EXISTS bench_one"))
    invisible(DBI::dbExecute(con, paste(
      "CREATE TABLE bench_one (x Float64, g String) ENGINE = MergeTree",
      "ORDER BY tuple()")))
    invisible(DBI::dbExecute(con,
                             "INSERT INTO bench_one SELECT x, g FROM bench"))
    report("CH 3 shards", dplyr::tbl(con, "bench"))
    report("CH 1 shard", dplyr::tbl(con, "bench_one"))
    invisible(DBI::dbExecute(con, "DROP TABLE bench"))
    invisible(DBI::dbExecute(con, "DROP TABLE bench_one"))
    invisible(DBI::dbDisconnect(con))
    for (port in ports) {
      node <- connect(port)
      invisible(DBI::dbExecute(node, "DROP TABLE bench_local"))
      invisible(DBI::dbDisconnect(node))
    }
  } else {
    cat("ClickHouse: not running (tools/clickhouse.sh start;",
        ". .clickhouse/env)\n")
  }
}

for (engine in wanted) {
  switch(engine, sqlite = bench_sqlite(), postgres = bench_postgres(),
         clickhouse = bench_clickhouse(), stop("no engine ", engine))
}
