# The histogram of a database column on the grid, counted by the engine with
# one GROUP BY, so that only bin_count counts ever reach R.
#
# The engine must put every value in the bin that the R side would: bin i
# holds [e_i, e_(i+1)) with e_i = lower + i * bin_width in double (for a
# decimal grid the double nearest that decimal), bin 0 also everything
# below, the last bin everything from its edge up, and a missing or
# non-finite value counts as na_value. So the SQL compares each value with
# edges computed in the engine by the same roundings (a product, then a
# sum; for a decimal grid an exact sum of whole numbers and one division),
# and uses the quotient (value - lower) / bin_width only as a guess of where
# to look. Nothing depends on how an engine divides integers, rounds a
# negative floor or casts a float to an integer. A grid of breaks compares
# each value with the breaks themselves, halving the bins at each step.
#
# The expression is built as R code and translated by dbplyr: the column is
# quoted as an identifier, and every constant is an integer literal (or an
# exact product of them), since a double printed in decimal need not parse
# back to the same double in every engine.

#' @name dp_cdf
#' @rdname dp_cdf
#' @param column For a table or a data frame `x`, the name of the column to
#'   release: one string. `NULL`, the default, for a vector `x`.
#' @section Data in a database:
#' `x` may also be a lazy table of dbplyr (a `tbl_sql`, on any DBI
#' connection) with `column` naming one of its columns. The engine then
#' computes the histogram on the grid with one `GROUP BY` query, of the
#' rows the table holds after any filter or join put on it, and the release
#' is made from those counts as by `dp_cdf_counts()`: R holds one count per
#' bin, never the rows. Under `noise = "seeded"` and the same seed the
#' release is identical to `dp_cdf()` on the column pulled into R. The
#' column holds numbers (integer, bigint, double, numeric or decimal, read
#' as doubles, as R reads them), dates or timestamps (with bounds that are a
#' `Date` or a `POSIXct`: days or seconds since 1970-01-01 UTC; a timestamp
#' without a time zone counts as UTC; SQLite keeps them as those numbers).
#' The column may be computed (`dplyr::mutate(w2 = waiting * 2)`), also in
#' SQLite, where such a column has no declared type: it is read with
#' SQLite's `CAST(... AS REAL)`, which turns text into the number it begins
#' with, or 0 (as for any column there). `NULL`, `NaN` and infinite values
#' count as `na_value`, as missing values of a vector do. The SQL compares
#' each value with the same edges as the release from a vector, computed
#' in the engine from constants it reads as exactly the same doubles, so no
#' engine's integer division, rounding or casts can move a value across an
#' edge; [dp_cdf_sql()] shows it.
#'
#' It is tested on SQLite, PostgreSQL and ClickHouse (through RClickhouse,
#' on a `Distributed` table over three shards: each shard counts its rows
#' and R receives one count per bin; `Date` columns hold 1970 to 2105 there,
#' `DateTime` columns seconds). Other engines get the standard SQL that
#' dbplyr translates for them (Spark SQL through sparklyr, DuckDB, ...),
#' untested.
#'
#' Privacy: the number of rows counted is released as the length of a
#' vector is: with noise under add/remove neighbours (the default), so a
#' filtered table is safe; exactly under replace. Which rows a connection
#' may read, and who may run the query, is the database's business: the
#' package counts what the connection returns. The noise is added in R, never in SQL: the engine
#' only counts, and its counts are exact, as private as the data.
#'
#' A grid of `breaks` is binned in the engine too, by comparisons with the
#' breaks (written as the same doubles) that halve the bins at each step:
#' up to 4096 bins, beyond which the query would grow too long. For more,
#' count the bins with your own query and release with `dp_cdf_counts()`.
#'
#' By default (`discrete = NULL`) the column's type says whether its values
#' are whole: an integer or bigint column, or a date column with date
#' bounds, is discrete on a grid of whole breaks; a double, numeric or
#' timestamp column is not, nor a computed column whose type the engine
#' does not tell (SQLite's). The type is read from a query that returns no
#' rows, never from the values.
#'
#' A table is released by group in the engine too: `by` names its key
#' column (or a table grouped with `dplyr::group_by()` by one column gives
#' it) and `groups` lists the public keys, as for a vector. One query counts
#' `GROUP BY key, bin`, in the `SELECT` that reads the table (on a
#' `Distributed` ClickHouse table each shard counts its own rows), of the
#' rows whose key is among `groups` only: the keys reach the engine as
#' literals quoted by the driver, never pasted into the SQL as they are,
#' and `NA` among them matches `NULL` keys. Rows with other keys are left
#' out in the engine, and a key no row has gets a release of zero counts.
#' R receives one count per key and bin that hold a row, and releases each
#' key as `dp_cdf()` releases a vector by group: under seeded noise the
#' result is identical to that of the pulled rows,
#' `dp_cdf(rows$x, ..., by = rows$key, groups = ...)`. The key column holds
#' strings, numbers, logicals or dates, and `groups` must be of a type
#' that compares with it (strings for a text column, numbers for a numeric
#' one, dates for a date column), else an error of kind `"type"` naming
#' `groups`. A table grouped by more than one column is refused (kind
#' `"unsupported"`), never released pooled.
#'
#' Errors: as for a vector, and of kind `"type"` or `"value"` for a
#' `column` that is not one string naming a column of numbers, dates or
#' timestamps (its type is read from a query that returns no rows), and of
#' kind `"grid"` for a grid the engine cannot bin safely: a `bin_width`
#' far below the spacing of the doubles near `lower`, whose edges merge,
#' an `upper - lower` beyond the doubles, or more than 4096 bins of
#' `breaks`.
NULL

#' The SQL of a release from a database table
#'
#' `dp_cdf_sql()` returns the query that [dp_cdf()] runs on a lazy table to
#' count the values of `column` in each bin of the grid, without running
#' it, so that a data steward can read what the engine will be asked. Its
#' rows are `(bin, count)`, bins from 0, one per bin that holds a value;
#' `dp_cdf()` fills the others with 0 and releases from the counts.
#'
#' With `by` (or a table grouped by one column) and `groups`, it is the
#' query of the release by group: the `SELECT` that reads the table keeps
#' the rows whose key is among `groups` (quoted as literals by the driver;
#' `NA` as `IS NULL`) and counts them `GROUP BY` key and bin; an outer
#' `SELECT` turns each key into its place among `groups`, so that its rows
#' are `(group, bin, count)`, groups from 0 in the order of `groups`, one
#' per key and bin that hold a value.
#'
#' The counts of the query are exact, not private: publish only what
#' `dp_cdf()` releases from them.
#'
#' @inheritParams dp_cdf
#' @param x A lazy table of dbplyr (`tbl_sql`).
#' @param column The name of the column of `x` to count: one string.
#' @param na_value The value that `NULL`, `NaN` and infinite values count
#'   as, in `[lower, upper]`; by default `lower`.
#' @param breaks As for [dp_cdf()]: `NULL`, or the breaks of the bins
#'   instead of `lower`, `upper` and `bin_width`, at most 4097 of them.
##' @param by,groups As for [dp_cdf()] on a table: `NULL`, or the name of
#'   the key column and the public keys to count.
#'
#' @return The SQL, of class `"sql"`: it prints as the query.
#'
#' @section Errors:
#' As for [dp_cdf()] on a table, with a field `argument` naming the
#' argument.
#'
#' @examples
#' if (requireNamespace("RSQLite", quietly = TRUE) &&
#'     requireNamespace("dbplyr", quietly = TRUE)) {
#'   con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
#'   DBI::dbWriteTable(con, "eruptions", datasets::faithful)
#'   eruptions <- dplyr::tbl(con, "eruptions")
#'   print(dp_cdf_sql(eruptions, 40, 100, 5, column = "waiting"))
#'   print(dp_cdf(eruptions, 1, 40, 100, 5, column = "waiting"))
#'   # By the length of the eruption, in the engine: one query.
#'   long <- dplyr::mutate(eruptions,
#'                         kind = ifelse(eruptions > 3, "long", "short"))
#'   print(dp_cdf_sql(long, 40, 100, 5, column = "waiting", by = "kind",
#'                    groups = c("short", "long")))
#'   print(dp_cdf(long, 1, 40, 100, 5, column = "waiting", by = "kind",
#'                groups = c("short", "long")))
#'   DBI::dbDisconnect(con)
#' }
#' @export
dp_cdf_sql <- function(x, lower, upper, bin_width = 1, na_value = lower,
                       column, breaks = NULL, by = NULL, groups = NULL) {
  call <- sys.call()
  if (missing(x)) abort_missing("x", call)
  if (!inherits(x, "tbl_sql")) {
    quorvanta_abort("type", "x",
                    "`x` must be a lazy table of dbplyr (tbl_sql)", call)
  }
  if (is.null(breaks) && missing(lower)) abort_missing("lower", call)
  if (is.null(breaks) && missing(upper)) abort_missing("upper", call)
  if (missing(column)) abort_missing("column", call)
  grid <- check_grid(lower, upper, bin_width, breaks, call,
                     width_given = !missing(bin_width))
  na_value <- check_na_value(if (!missing(na_value)) na_value, grid, call)
  key <- table_key(x, by, groups, call)
  keys <- if (!is.null(key)) check_groups(groups, NULL, call)
  dbplyr::sql_render(db_prepare(
    x, column, grid$lower, grid$bin_width, grid$bin_count, na_value,
    db_kind(grid$scale, call), call, grid$breaks, key, keys)$query)
}

# dp_cdf() on a lazy table of dbplyr (any DBI connection) bins `column` in
# the engine and releases from the counts; on anything else `column` has no
# meaning. TRUE for a table.
check_table <- function(x, column, call) {
  if (inherits(x, "tbl_sql")) return(TRUE)
  if (!is.null(column)) {
    quorvanta_abort("type", "column", paste(
      "`column` names a column of a database table, but `x` is not a lazy",
      "table of dbplyr (tbl_sql)"), call)
  }
  FALSE
}

# The key column of a table's release by group: `by`, or the one column
# of a table grouped with dplyr::group_by(); NULL for one release of all
# its rows. A grouped table is released by its groups or refused, never
# pooled. `by` and `groups` are parameters here, never data.
table_key <- function(x, by, groups, call) {
  grouping <- dplyr::group_vars(x)
  if (length(grouping) > 1) {
    quorvanta_abort("unsupported", "x", sprintf(paste(
      "`x` is grouped by %s columns (%s): releases by group take one key",
      "column; combine them into one, or give `by`"),
      length(grouping), paste(grouping, collapse = ", ")), call)
  }
  if (!is.null(by)) {
    if (!is.character(by) || length(by) != 1 || is.na(by)) {
      quorvanta_abort("type", "by", paste(
        "`by` must be a single string naming the key column of the table",
        "`x`"), call)
    }
    if (length(grouping) == 1 && !identical(by, grouping)) {
      quorvanta_abort("value", "by", sprintf(
        "`x` is grouped by %s, so `by` must be NULL or %s",
        grouping, encodeString(grouping, quote = '"')), call)
    }
    return(by)
  }
  if (length(grouping) == 1) return(grouping)
  if (!is.null(groups)) {
    quorvanta_abort("type", "by", paste(
      "`groups` lists keys, but `by` names no key column of the table",
      "`x`"), call)
  }
  NULL
}

# The counts of a table's release, prepared on the checked grid: the query
# (by the column `key` for the keys `keys`, or of all rows) and what the
# column's type says of its values (see db_prepare()). Nothing is counted
# yet.
table_query <- function(table, column, args, call, key = NULL, keys = NULL) {
  if (is.null(column)) {
    quorvanta_abort("type", "column", paste(
      "`column` must name the column of the table `x` to release"), call)
  }
  db_prepare(table, column, args$lower, args$bin_width, args$bin_count,
             args$na_value, db_kind(args$scale, call), call, args$breaks,
             key, keys)
}

# The histogram counted by the prepared query. Under replace the count of
# rows is released, as the length of a vector is, so an empty table may be
# refused as an empty vector is; under add/remove it is private, and an
# empty table is released.
table_histogram <- function(prepared, args, call) {
  counts <- db_fill_counts(dplyr::collect(prepared$query), args$bin_count,
                           call)
  if (sum(counts) == 0 && !identical(args$neighbours, "add_remove")) {
    quorvanta_abort("type", "x", "`x` must hold at least one row", call)
  }
  counts
}

# How the column maps to the doubles of the grid's scale.
db_kind <- function(scale, call) {
  switch(scale$kind,
    number = "number",
    Date = "date",
    POSIXct = "time",
    quorvanta_abort("type", "lower", paste(
      "`lower` and `upper` must be numbers, Dates or date-times (POSIXct)",
      "to bin a table's column"), call)
  )
}

# Counts of the values of `column` of the lazy table in each of bin_count
# bins: a double vector of length bin_count. `kind` is "number", or "date"
# or "time" to bin a date or timestamp column by its days or seconds since
# 1970-01-01 UTC, as R's Date and POSIXct hold them; lower, bin_width and
# na_value are doubles in those units, and so are `breaks`, which when
# given replace lower and bin_width (bin_count is then one less than their
# number). With `by`, the counts of each key of `keys` in the column `by`,
# a list in the order of `keys`.
db_histogram <- function(table, column, lower, bin_width, bin_count,
                         na_value, kind = "number", call = NULL,
                         breaks = NULL, by = NULL, keys = NULL) {
  query <- db_histogram_query(table, column, lower, bin_width, bin_count,
                              na_value, kind, call, breaks, by, keys)
  rows <- dplyr::collect(query)
  if (is.null(by)) return(db_fill_counts(rows, bin_count, call))
  histogram <- db_group_histograms(rows, length(keys), bin_count, call)
  lapply(seq_along(keys), histogram)
}

db_histogram_query <- function(table, column, lower, bin_width, bin_count,
                               na_value, kind = "number", call = NULL,
                               breaks = NULL, by = NULL, keys = NULL) {
  db_prepare(table, column, lower, bin_width, bin_count, na_value, kind,
             call, breaks, by, keys)$query
}

# The lazy query of the histogram, `query`: one row (bin, count) per bin
# that holds a value, bins from 0; with `by`, one row (group, bin, count)
# per key and bin that hold a value, group the key's place in `keys` from
# 0. And `whole`: whether the column's type holds whole numbers of the
# grid's unit (an integer type, or a date with date bounds), read with the
# column's checks from a query that returns no rows.
db_prepare <- function(table, column, lower, bin_width, bin_count,
                       na_value, kind = "number", call = NULL,
                       breaks = NULL, by = NULL, keys = NULL) {
  con <- dbplyr::remote_con(table)
  lower <- as.double(unclass(lower))
  na_value <- as.double(unclass(na_value))
  bin_width <- as.double(bin_width)
  bin_count <- as.double(bin_count)
  if (is.null(breaks)) {
    window <- db_window(lower, bin_width, bin_count, call)
  } else {
    breaks <- as.double(unclass(breaks))
    db_check_breaks(breaks, call)
  }

  table <- dplyr::ungroup(table)
  column_type <- db_check_column(table, column, kind, call, by)
  if (!is.null(by)) {
    literals <- db_key_literals(con, keys, column_type$key, call)
    table <- db_key_filter(table, by, literals, anyNA(keys))
  }
  aliases <- db_aliases(table, c("key", "bin", "count", "value"))
  # The value is written out in the bin's expression rather than read from
  # a subquery, so that one SELECT reads the table and counts.
  value <- db_value(con, kind, as.name(column))
  expression <- if (is.null(breaks)) {
    plan <- db_bin_plan(con, lower, bin_width, bin_count, window,
                        db_value_bin(na_value, lower, bin_width, bin_count))
    db_bin_expression(value, plan)
  } else {
    db_breaks_expression(value, breaks, con,
                         db_breaks_bin(na_value, breaks), aliases[["value"]])
  }
  count <- db_cast(quote(n()), db_double_type(con))
  query <- if (is.null(by)) {
    db_count(table, expression, count, con, aliases)
  } else {
    db_group_count(table, by, keys, literals, expression, count, con,
                   aliases)
  }
  list(query = query, whole = column_type$whole)
}

# The names the query gives its own columns: the wanted ones, or with a
# suffix where the table has a column of that name, since ClickHouse reads
# an alias wherever its name appears in the query (a column `bin` would
# become its own bin).
db_aliases <- function(table, wanted) {
  taken <- colnames(table)
  aliases <- vapply(wanted, function(name) {
    while (name %in% taken) name <- paste0(name, "_")
    name
  }, "")
  names(aliases) <- wanted
  aliases
}

# The rows (bin, count) of every bin that holds a value.
db_count <- function(table, expression, count, con, aliases) {
  bins <- do.call(dplyr::transmute,
                  stats::setNames(list(table, expression),
                                  c("", aliases[["bin"]])))
  counted <- db_flat_count(table, bins, count, con, aliases)
  if (is.null(counted)) {
    grouped <- do.call(dplyr::group_by, list(bins, as.name(aliases[["bin"]])))
    counted <- do.call(dplyr::summarise, stats::setNames(
      list(grouped, count), c("", aliases[["count"]])))
  }
  if (identical(unname(aliases[c("bin", "count")]), c("bin", "count"))) {
    return(counted)
  }
  do.call(dplyr::transmute, list(counted, bin = as.name(aliases[["bin"]]),
                                 count = as.name(aliases[["count"]])))
}

# The rows (group, bin, count) of every key and bin that hold a value: the
# engine counts by key and bin (GROUP BY key, bin, in the SELECT that reads
# the table), and the key of each of those few rows is then turned into
# its place among the keys by the engine's own equality, the one that
# chose the rows, so that no key is ever compared in R.
db_group_count <- function(table, by, keys, literals, expression, count,
                           con, aliases) {
  bins <- do.call(dplyr::transmute,
                  stats::setNames(list(table, expression),
                                  c("", aliases[["bin"]])))
  counted <- db_flat_count(table, bins, count, con, aliases, by)
  if (is.null(counted)) {
    keyed <- do.call(dplyr::transmute, stats::setNames(
      list(table, as.name(by), expression),
      c("", aliases[["key"]], aliases[["bin"]])))
    grouped <- do.call(dplyr::group_by, list(
      keyed, as.name(aliases[["key"]]), as.name(aliases[["bin"]])))
    counted <- do.call(dplyr::summarise, stats::setNames(
      list(grouped, count, "drop"), c("", aliases[["count"]], ".groups")))
  }
  key <- DBI::dbQuoteIdentifier(con, aliases[["key"]])
  given <- which(!is.na(literals))
  cases <- paste0(" WHEN ", key, " = ", literals[given], " THEN ", given - 1,
                  collapse = "")
  missing <- which(is.na(keys))
  if (length(missing) > 0) {
    cases <- paste0(cases, " WHEN ", key, " IS NULL THEN ", missing - 1)
  }
  place <- dbplyr::sql(paste0("CASE", cases, " ELSE NULL END"))
  do.call(dplyr::transmute, list(counted, group = place,
                                 bin = as.name(aliases[["bin"]]),
                                 count = as.name(aliases[["count"]])))
}

# The count of every bin (and key) in the SELECT that reads the table,
# where dbplyr would nest the GROUP BY around it: a distributed engine
# (ClickHouse) sends only the innermost SELECT to its shards, so that
# nested, every row would travel to one node to be counted there. NULL
# where the table's query is not one plain SELECT (a LIMIT, an order,
# DISTINCT) or dbplyr renders it otherwise than expected: the nested query
# is as exact. `aliases` names the columns of the rows; `key` is the key
# column of a count by key.
db_flat_count <- function(table, bins, count, con, aliases, key = NULL) {
  query <- bins$lazy_query
  if (!inherits(query, "lazy_select_query") || !db_plain(query)) {
    return(NULL)
  }
  alias <- function(name) DBI::dbQuoteIdentifier(con, aliases[[name]])
  # The table's FROM and WHERE, as dbplyr renders them under any select.
  head <- paste0("SELECT 0 AS ", alias("bin"), "\nFROM ")
  probe <- dbplyr::sql_render(do.call(dplyr::transmute, stats::setNames(
    list(table, 0L), c("", aliases[["bin"]]))))
  if (!startsWith(probe, head)) return(NULL)
  from <- substring(probe, nchar(head) + 1)
  # The expression a one-column select gives `name`, when it reads the
  # same FROM.
  selected <- function(query, name) {
    rendered <- dbplyr::sql_render(query)
    tail <- paste0(" AS ", alias(name), "\nFROM ", from)
    if (!startsWith(rendered, "SELECT ") || !endsWith(rendered, tail)) {
      return(NULL)
    }
    substring(rendered, nchar("SELECT ") + 1, nchar(rendered) - nchar(tail))
  }
  expression <- selected(bins, "bin")
  if (is.null(expression)) return(NULL)
  # ClickHouse groups by the names, which are no column of the table there:
  # written twice, a long expression would pass its limit on a query's size.
  by_name <- isTRUE(db_dialect(con)$compact)
  columns <- paste0(expression, " AS ", alias("bin"))
  grouping <- if (by_name) alias("bin") else expression
  names <- aliases[c("bin", "count")]
  if (!is.null(key)) {
    keyed <- do.call(dplyr::transmute, stats::setNames(
      list(table, as.name(key)), c("", aliases[["key"]])))
    key_expression <- selected(keyed, "key")
    if (is.null(key_expression)) return(NULL)
    columns <- paste0(key_expression, " AS ", alias("key"), ", ", columns)
    grouping <- paste0(if (by_name) alias("key") else key_expression, ", ",
                       grouping)
    names <- aliases[c("key", "bin", "count")]
  }
  count <- do.call(dbplyr::translate_sql, list(count, con = con,
                                               window = FALSE))
  # Elsewhere by the expressions: PostgreSQL reads a name in GROUP BY as a
  # column of the table first.
  sql <- paste0("SELECT ", columns, ", ", count, " AS ", alias("count"),
                "\nFROM ", from, "\nGROUP BY ", grouping)
  dplyr::tbl(con, dbplyr::sql(sql), vars = unname(names))
}

# A lazy query that is one SELECT of rows, a filter or computed columns at
# most: no LIMIT, order, DISTINCT or grouping.
db_plain <- function(query) {
  if (inherits(query, "lazy_base_query")) return(TRUE)
  inherits(query, "lazy_select_query") &&
    isTRUE(query$select_operation %in% c("select", "mutate")) &&
    length(query$group_by) == 0 && length(query$order_by) == 0 &&
    length(query$limit) == 0 && identical(query$distinct, FALSE)
}

# The column must exist and hold numbers (or, with date or time bounds,
# dates or times), and so must the key column `by` exist. Their types are
# read from a query that returns no rows, so that nothing here depends on
# the values; a type the engine does not report there is taken as what the
# bounds say, where the engine would cast any value to a number. The
# result: `whole`, whether the column's type holds whole numbers of the
# grid's unit (an integer type of the engine, or a date with date bounds;
# unknown types are not), and `key`, the key column as read with no rows.
db_check_column <- function(table, column, kind, call, by = NULL) {
  if (!is.character(column) || length(column) != 1 || is.na(column)) {
    quorvanta_abort("type", "column",
                    "`column` must be a single string naming a column", call)
  }
  if (!(column %in% colnames(table))) {
    quorvanta_abort("value", "column", sprintf(
      "`column` must name a column of the table; it has no column %s",
      encodeString(column, quote = '"')), call)
  }
  if (!is.null(by) && !(by %in% colnames(table))) {
    quorvanta_abort("value", "by", sprintf(
      "`by` must name a column of the table; it has no column %s",
      encodeString(by, quote = '"')), call)
  }
  probed <- db_probe(table, unique(c(column, by)))
  probe <- probed$rows[[column]]
  dialect <- db_dialect(dbplyr::remote_con(table))
  numeric <- (is.numeric(probe) || inherits(probe, "integer64")) &&
    !inherits(probe, c("Date", "POSIXt", "difftime"))
  untyped <- dialect$untyped && is.logical(probe)
  dates <- dialect$typed_dates
  ok <- untyped || switch(kind,
    date = if (dates == "numbers") numeric else inherits(probe, "Date") ||
      (dates == "types or text" && is.character(probe)),
    time = if (dates == "numbers") numeric else inherits(probe, "POSIXt") ||
      (dates == "types or text" && is.character(probe)),
    number = numeric
  )
  if (!ok) {
    wanted <- switch(kind, date = "a date", time = "a timestamp",
                     number = "a numeric")
    quorvanta_abort("type", "column", sprintf(
      "`column` must name %s column, not one read as %s", wanted,
      paste(class(probe), collapse = "/")), call)
  }
  type <- probed$types[[column]]
  whole <- switch(kind,
    date = TRUE,
    time = FALSE,
    number = !untyped && (whole_typed(probe) ||
      (!is.na(type) && grepl(dialect$whole_types, type, ignore.case = TRUE)))
  )
  list(whole = whole, key = if (!is.null(by)) probed$rows[[by]])
}

# The columns of the table as the driver reads them when no row comes
# back (`rows`, a data frame of none), and the engine's name of each one's
# type where the driver tells it (`types`, NA where it does not).
db_probe <- function(table, columns) {
  con <- dbplyr::remote_con(table)
  sql <- dbplyr::sql_render(utils::head(
    dplyr::select(table, dplyr::all_of(columns)), 0))
  result <- DBI::dbSendQuery(con, sql)
  on.exit(DBI::dbClearResult(result))
  rows <- DBI::dbFetch(result, n = -1)
  types <- tryCatch(db_dialect(con)$column_types(result, rows),
                    error = function(e) NULL)
  if (length(types) != ncol(rows)) types <- rep(NA_character_, ncol(rows))
  list(rows = rows, types = stats::setNames(as.character(types), columns))
}

# The keys as SQL literals of the key column's values, in the order of
# `keys`: strings quoted by the driver, logicals escaped by dbplyr, numbers
# written exactly (whole ones as integers), dates as DBI quotes them or, in
# an engine that keeps them as numbers, as their days. NA for the key NA
# (matched by IS NULL instead) and for a key the column cannot hold (a
# fraction in an integer column), which no row has. The keys' type must be
# one the column's type compares with as R's match() would: a mismatch is
# refused, from the types alone.
db_key_literals <- function(con, keys, probe, call) {
  dialect <- db_dialect(con)
  untyped <- dialect$untyped && is.logical(probe)
  dated <- inherits(probe, c("Date", "POSIXt", "difftime"))
  numeric <- (is.numeric(probe) || is_integer64(probe)) && !dated
  literals <- rep(NA_character_, length(keys))
  given <- !is.na(keys)
  refuse <- function(wanted) {
    quorvanta_abort("type", "groups", sprintf(paste(
      "`groups` must be %s to match the key column `by`, which reads as %s"),
      wanted, paste(class(probe), collapse = "/")), call)
  }
  if (inherits(keys, "Date")) {
    days <- as.double(unclass(keys))
    if (!all(days[given] == trunc(days[given]))) {
      quorvanta_abort("value", "groups", paste(
        "`groups` must be whole days to match a date column"), call)
    }
    if (dialect$typed_dates == "numbers" && (numeric || untyped)) {
      literals[given] <- db_key_numbers(days[given], con)
    } else if (inherits(probe, "Date") || untyped ||
               (dialect$typed_dates == "types or text" &&
                  is.character(probe))) {
      literals[given] <- as.character(DBI::dbQuoteLiteral(con, keys[given]))
    } else {
      refuse(if (numeric) "numbers, as that engine keeps dates" else
        "of the key column's type")
    }
  } else if (is.character(keys)) {
    if (!(is.character(probe) || untyped)) refuse("of the key column's type")
    literals[given] <- dialect$quote_string(con, enc2utf8(keys[given]))
  } else if (is.logical(keys)) {
    if (is.logical(probe)) {
      literals[given] <- as.character(dbplyr::escape(
        keys[given], collapse = NULL, con = con))
    } else if (numeric) {
      literals[given] <- db_key_numbers(as.double(keys[given]), con)
    } else {
      refuse("of the key column's type")
    }
  } else if (is.numeric(keys) || is_integer64(keys)) {
    if (!(numeric || untyped)) refuse("of the key column's type")
    numbers <- as.double(plain_numbers(keys))
    if (any(is.nan(numbers) | is.infinite(numbers)) ||
        (is_integer64(keys) && any(abs(numbers[given]) >= 2^53))) {
      quorvanta_abort("value", "groups", paste(
        "`groups` must be finite numbers (or NA), and an integer64 below",
        "2^53 in magnitude, to match a table's column"), call)
    }
    whole <- numbers == trunc(numbers)
    # A fraction is no value of an integer column: no row has that key.
    holds <- given & (whole | !(whole_typed(probe) && !untyped))
    literals[holds] <- db_key_numbers(numbers[holds], con)
  } else {
    quorvanta_abort("type", "groups", paste(
      "`groups` must be strings, numbers, logicals or dates to match a",
      "table's key column"), call)
  }
  literals
}

# Numbers as SQL: whole ones below 2^53 as integer literals, other ones by
# db_constant(), the same double in every engine.
db_key_numbers <- function(numbers, con) {
  vapply(numbers, function(number) {
    if (number == trunc(number) && abs(number) < 2^53) {
      return(sprintf("%.0f", number))
    }
    as.character(db_constant(number, con))
  }, "")
}

# The rows whose key is one of the keys: IN the literals, or NULL where the
# keys list NA. Rows of other keys are dropped here, in the engine. A table
# that is more than a plain SELECT is filtered as a subquery: dbplyr would
# put the WHERE before its LIMIT.
db_key_filter <- function(table, by, literals, missing) {
  if (!db_plain(table$lazy_query)) {
    table <- dplyr::tbl(dbplyr::remote_con(table),
                        dbplyr::sql(dbplyr::sql_render(table)),
                        vars = colnames(table))
  }
  key <- as.name(by)
  given <- literals[!is.na(literals)]
  conditions <- list()
  if (length(given) > 0) {
    listed <- dbplyr::sql(paste0("(", paste(given, collapse = ", "), ")"))
    conditions <- c(conditions, list(bquote(.(key) %in% .(listed))))
  }
  if (missing) conditions <- c(conditions, list(bquote(is.na(.(key)))))
  condition <- if (length(conditions) == 0) quote(1L == 0L) else
    Reduce(function(a, b) bquote(.(a) | .(b)), conditions)
  do.call(dplyr::filter, list(table, condition))
}

# The counts of every bin from the rows (bin, count) of the query; bins the
# engine returned no row for hold no value. Rows of any other shape mean an
# engine whose arithmetic is not that of doubles: nothing is released then.
db_fill_counts <- function(rows, bin_count, call = NULL) {
  bins <- as.double(plain_numbers(rows$bin))
  counts <- as.double(plain_numbers(rows$count))
  if (anyNA(bins) || any(bins != trunc(bins) | bins < 0 | bins >= bin_count) ||
      anyDuplicated(bins) || anyNA(counts)) {
    quorvanta_abort("core", NA_character_, paste(
      "the database returned bins outside the grid: its arithmetic is not",
      "that of IEEE doubles"), call)
  }
  result <- numeric(bin_count)
  result[bins + 1] <- counts
  result
}

# The counts of each of group_count keys from the rows (group, bin,
# count) of the query, as a function of the key's place (from 1) that
# gives its histogram, so that one key's counts are held at a time. Every
# row is checked first: a group or bin outside the grid, or a key and bin
# twice, mean an engine whose arithmetic or equality is not that of the
# query, and nothing is released then.
db_group_histograms <- function(rows, group_count, bin_count, call = NULL) {
  groups <- as.double(plain_numbers(rows$group))
  bins <- as.double(plain_numbers(rows$bin))
  counts <- as.double(plain_numbers(rows$count))
  if (anyNA(groups) || anyNA(bins) || anyNA(counts) ||
      any(groups != trunc(groups) | groups < 0 | groups >= group_count) ||
      any(bins != trunc(bins) | bins < 0 | bins >= bin_count) ||
      anyDuplicated(data.frame(groups, bins))) {
    quorvanta_abort("core", NA_character_, paste(
      "the database returned keys or bins outside the grid: its arithmetic",
      "is not that of IEEE doubles"), call)
  }
  rows_of <- split(seq_along(groups),
                   factor(groups, levels = seq_len(group_count) - 1))
  function(k) {
    at <- rows_of[[k]]
    result <- numeric(bin_count)
    result[bins[at] + 1] <- counts[at]
    result
  }
}

# What differs between the SQL engines, one entry each: the engine is
# recognised from the class of its connection, and an engine listed
# nowhere gets the standard entry, which PostgreSQL speaks. An entry gives
# only what differs from the standard one:
#   double     the SQL of a double type, which NULL must also fit (an
#              engine may evaluate every branch of a CASE, NULL rows too)
#   days, seconds
#              a date and a timestamp column as a double, the days or
#              seconds since 1970-01-01 UTC that R's Date and POSIXct hold
#   floor      the floor of a quotient that is never negative
#   greatest, least
#              the larger and the smaller of two numbers
#   untyped    TRUE where a column of no declared type (an expression, or
#              a table made from one) reads as logical when no row comes
#              back, and is to be cast
#   typed_dates
#              how a date or timestamp column reads when no row comes back:
#              "numbers" (the engine keeps them as numbers), "types" (as
#              Date or POSIXct) or "types or text" (a driver may read them
#              as text)
#   column_types
#              the engine's names of the types of a result's columns, from
#              the result and its rows (none), where the driver tells them
#   whole_types
#              a pattern of those names (any case) for integer types,
#              whose columns a driver may read as doubles (PostgreSQL's
#              bigint): their values are whole numbers
#   quote_string
#              strings as SQL literals (the keys of a release by group)
#   constant_double
#              the double type of constants, which are never NULL
#   compact    TRUE for ClickHouse's short forms, since the engine limits
#              a query's size (256 KiB) and its analysis of a grid of
#              breaks grew with the square of their number: constants from
#              64-bit integer literals (db_short_exact()), each row's value
#              named once among breaks, if() for CASE there, and GROUP BY
#              the query's own column names rather than their expressions
db_dialects <- list(
  standard = list(
    classes = character(),
    double = "DOUBLE PRECISION",
    # date_part() is a double (EXTRACT is a numeric in PostgreSQL from
    # version 14 on), and infinite for infinite dates where a difference of
    # dates would raise an error; midnights are whole multiples of 86400
    # seconds, so the quotient is exact.
    days = function(column, type) {
      bquote(.(db_cast(bquote(date_part("epoch", .(column))), type)) /
               86400L)
    },
    seconds = function(column, type) {
      db_cast(bquote(date_part("epoch", .(column))), type)
    },
    floor = function(expr) bquote(FLOOR(.(expr))),
    greatest = function(a, b) bquote(pmax(.(a), .(b), na.rm = TRUE)),
    least = function(a, b) bquote(pmin(.(a), .(b), na.rm = TRUE)),
    untyped = FALSE,
    typed_dates = "types or text",
    column_types = function(result, rows) DBI::dbColumnInfo(result)$type,
    whole_types = "^(smallint|integer|bigint|int|int2|int4|int8)$",
    quote_string = function(con, x) as.character(DBI::dbQuoteString(con, x)),
    constant_double = "DOUBLE PRECISION",
    compact = FALSE
  ),
  # RPostgreSQL's dbQuoteString() doubles quotes only, and a server with
  # standard_conforming_strings off reads a backslash before a quote as an
  # escape: libpq's escaping knows the connection's setting.
  postgresql = list(
    classes = "PostgreSQLConnection",
    quote_string = function(con, x) {
      escaped <- vapply(x, function(s) {
        RPostgreSQL::postgresqlEscapeStrings(con, s)
      }, "", USE.NAMES = FALSE)
      paste0("'", escaped, "'")
    }
  ),
  sqlite = list(
    classes = "SQLiteConnection",
    double = "REAL",
    # RSQLite stores dates and times as those numbers already.
    days = function(column, type) db_cast(column, type),
    seconds = function(column, type) db_cast(column, type),
    # CAST truncates, which is the floor there, and needs no math
    # functions.
    floor = function(expr) {
      bquote(CAST(.(expr) %AS% .(dbplyr::sql("INTEGER"))))
    },
    untyped = TRUE,
    typed_dates = "numbers",
    constant_double = "REAL",
    # Declared types are not told; R's classes say what they hold.
    column_types = function(result, rows) NULL
  ),
  # A CAST to a type that is not Nullable fails on a NULL row; FLOAT is
  # single precision. Dates are days (1970 to 2105) and DateTime seconds.
  # greatest() and least() are known in lower case only.
  clickhouse = list(
    classes = "ClickhouseConnection",
    double = "Nullable(Float64)",
    # Float literals are no way to write constants there: a Distributed
    # table sends the query to its shards with each one printed again in
    # decimal, which a shard cannot read back for a subnormal.
    constant_double = "Float64",
    compact = TRUE,
    days = function(column, type) db_cast(bquote(toFloat64(.(column))), type),
    seconds = function(column, type) {
      db_cast(bquote(toFloat64(toUnixTimestamp(.(column)))), type)
    },
    greatest = function(a, b) bquote(greatest(.(a), .(b))),
    least = function(a, b) bquote(least(.(a), .(b))),
    typed_dates = "types",
    # RClickhouse keeps them on the rows; its dbColumnInfo() fails.
    column_types = function(result, rows) attr(rows, "data.type"),
    whole_types = "^(Nullable\\()?(LowCardinality\\()?U?Int(8|16|32|64)\\)*$"
  ),
  # Spark SQL through sparklyr: not tested here.
  spark = list(
    classes = c("spark_connection", "DBISparkConnection"),
    double = "DOUBLE",
    constant_double = "DOUBLE"
  )
)

# The name of the connection's engine in db_dialects.
db_engine <- function(con) {
  for (engine in names(db_dialects)) {
    if (inherits(con, db_dialects[[engine]]$classes)) return(engine)
  }
  "standard"
}

# The connection's entry, completed by the standard one.
db_dialect <- function(con) {
  utils::modifyList(db_dialects$standard, db_dialects[[db_engine(con)]])
}

db_double_type <- function(con) dbplyr::sql(db_dialect(con)$double)

db_cast <- function(expr, type) bquote(CAST(.(expr) %AS% .(type)))

# The column as a double, as R would read it: numbers as doubles, dates as
# days and timestamps as seconds since 1970-01-01 UTC.
db_value <- function(con, kind, column) {
  dialect <- db_dialect(con)
  type <- db_double_type(con)
  switch(kind,
    number = db_cast(column, type),
    date = dialect$days(column, type),
    time = dialect$seconds(column, type)
  )
}

db_floor <- function(con, expr) db_dialect(con)$floor(expr)

# A finite double as an expression the engine evaluates to exactly that
# double. Whole numbers of an int are integer literals, which engines widen
# to double exactly when they meet one; any other value is m * 2^e with an
# odd integer m below 2^53, written as two integer literals of 26 and 27
# bits, widened and joined exactly, then scaled by powers of 2 of an int,
# each step exact because the value it reaches is a double.
db_exact <- function(x, type) {
  stopifnot(is.finite(x))
  if (x == trunc(x) && abs(x) <= .Machine$integer.max) {
    return(as.integer(x))
  }
  binary <- db_binary(x)
  mantissa <- binary$mantissa
  power <- binary$power
  high <- floor(mantissa / 2^26)
  low <- mantissa - high * 2^26
  value <- if (high == 0) {
    db_cast(as.integer(low), type)
  } else {
    bquote(.(db_cast(as.integer(high), type)) * 67108864L +
             .(as.integer(low)))
  }
  # The scale 2^|power| as balanced products of 2^30, widened first (a
  # product of integers overflows in some engines), in factors of at most
  # 2^990 so that none overflows; shallow, so the SQL nests little.
  operator <- if (power > 0) "*" else "/"
  steps <- abs(power)
  while (steps > 0) {
    chunk <- min(steps, 990)
    value <- call(operator, value, db_power_of_two(chunk, type))
    steps <- steps - chunk
  }
  if (x < 0) value <- call("-", value)
  value
}

# |x| = mantissa * 2^power for a finite x other than 0, the mantissa an odd
# integer below 2^53.
db_binary <- function(x) {
  magnitude <- abs(x)
  exponent <- floor(log2(magnitude))
  # log2 can round across a power of 2.
  if (2^exponent > magnitude) exponent <- exponent - 1
  if (2^(exponent + 1) <= magnitude) exponent <- exponent + 1
  # Scaled in two steps: 2^(52 - exponent) overflows for subnormals.
  shift <- 52 - exponent
  mantissa <- magnitude * 2^floor(shift / 2) * 2^(shift - floor(shift / 2))
  power <- -shift
  while (mantissa %% 2 == 0) {
    mantissa <- mantissa / 2
    power <- power + 1
  }
  list(mantissa = mantissa, power = power)
}

# A double as ClickHouse reads one exactly and briefly, from 64-bit integer
# literals: a whole number below 2^53 as itself, m * 2^-k for k up to 63 as
# m / 2^k (both widened exactly, then one division by a power of 2, which
# is exact). NULL for the others, which take the general form.
db_short_exact <- function(x) {
  if (x == trunc(x) && abs(x) < 2^53) return(sprintf("%.0f", x))
  binary <- db_binary(x)
  if (binary$power > 0 || binary$power < -63) return(NULL)
  sprintf("(%s%.0f / %.0f)", if (x < 0) "-" else "", binary$mantissa,
          2^-binary$power)
}

# 2^exponent: one integer literal up to 2^30, else a balanced product of
# widened ones.
db_power_of_two <- function(exponent, type) {
  factors <- c(rep(30, exponent %/% 30), exponent %% 30)
  factors <- factors[factors > 0]
  if (length(factors) == 1) return(as.integer(2^factors))
  product <- function(parts) {
    if (length(parts) == 1) return(db_cast(as.integer(2^parts), type))
    half <- length(parts) %/% 2
    call("*", product(parts[seq_len(half)]), product(parts[-seq_len(half)]))
  }
  product(factors)
}

# A constant as SQL, written once: the exact forms of large or tiny values
# are long, and appear several times in the expression (a grid of breaks
# has thousands, which dbplyr would take a minute to translate).
db_constant <- function(x, con) {
  dialect <- db_dialect(con)
  exact <- db_exact(x, dbplyr::sql(dialect$constant_double))
  if (is.integer(exact)) return(exact)
  short <- if (isTRUE(dialect$compact)) db_short_exact(x)
  if (!is.null(short)) return(dbplyr::sql(short))
  dbplyr::sql(paste0("(", db_exact_sql(exact), ")"))
}

# The SQL of db_exact()'s forms: integer literals, casts, the four
# operators and negation, every operation in parentheses.
db_exact_sql <- function(expr) {
  if (is.integer(expr)) return(format(expr, scientific = FALSE))
  operator <- as.character(expr[[1]])
  if (operator == "CAST") {
    cast <- expr[[2]]
    return(paste0("CAST(", db_exact_sql(cast[[2]]), " AS ",
                  as.character(cast[[3]]), ")"))
  }
  if (length(expr) == 2) return(paste0("(-", db_exact_sql(expr[[2]]), ")"))
  paste0("(", db_exact_sql(expr[[2]]), " ", operator, " ",
         db_exact_sql(expr[[3]]), ")")
}

# e_i = lower + i * bin_width for an index expression, as the R side
# computes it: the index widened to a double, one product, one sum. A
# product by 1 and a sum with 0 are exact and left out. A decimal grid's
# edge is (L + i * W) / 10^k: whole numbers below 2^53, so that sum and
# product are exact, then one division that rounds as R's does.
db_edge <- function(index, plan) {
  step <- db_cast(index, plan$type)
  decimal <- plan$decimal
  if (!is.null(decimal)) {
    if (decimal$width != 1) step <- bquote(.(step) * .(decimal$width_sql))
    if (decimal$lower != 0) step <- bquote(.(decimal$lower_sql) + .(step))
    return(bquote((.(step)) / .(decimal$scale_sql)))
  }
  if (plan$bin_width != 1) step <- bquote(.(step) * .(plan$width_sql))
  if (plan$lower != 0) step <- bquote(.(plan$lower_sql) + .(step))
  step
}

# Edge i as bin_edges() computes it, for any i and without the other
# edges.
r_edge <- function(i, lower, bin_width) grid_edge_at(i, lower, bin_width)

# The bin of one finite value by the grid's rule, in R: the quotient's
# floor as a guess, then moved while the edges say so. (The histogram of
# the vector release gives the same, but through bin_count doubles.)
db_value_bin <- function(x, lower, bin_width, bin_count) {
  last <- bin_count - 1
  guess <- floor((x - lower) / bin_width)
  g <- if (!(guess > 0)) 0 else min(guess, last)
  while (g > 0 && x < r_edge(g, lower, bin_width)) g <- g - 1
  while (g < last && x >= r_edge(g + 1, lower, bin_width)) g <- g + 1
  g
}

# How far the guess floor(fl(fl(x - lower) / bin_width)) can be from the
# bin b of a value x in [e_1, e_(K-1)), K = bin_count: a bound from the
# parameters alone, so that the SQL compares x with the few edges around
# the guess and never loops.
#
# With u = 2^-53 and t = (x - lower) / w exactly, every edge e_i, i < K, is
# within B = u (|lower| + (2 + u) (K - 1) w) of lower + i w, so e_b <= x <
# e_(b+1) gives b - B / w <= t < b + 1 + B / w. The two roundings of the
# guess's quotient move it from t by at most (2 + u) u t, with t below
# K - 1 + B / w. So the guess's floor is within s = ceiling(beta + tau) of
# b, beta = B / w and tau that rounding bound: s = 1 unless the width is
# near the spacing of the doubles at lower, where neighbouring edges merge.
#
# A decimal grid's edge is the decimal D_i = l + i d rounded once, where
# lower and w are l and d rounded: |e_i - D_i| <= u |D_i|, |l - lower| <=
# u' |lower| and |d - w| <= u' w with u' = u / (1 - u), so B there is at
# most u' (2 |lower| + 2 (K - 1) w) to first order, taken as
# (2 + 4u) u (|lower| + (K - 1) w).
db_window <- function(lower, bin_width, bin_count, call) {
  u <- 2^-53
  tiny <- 2^-1074
  # Scaled by u first: near the end of the doubles the sum would overflow.
  beta <- if (length(grid_decimal(lower, bin_width)) > 0) {
    ((2 + 4 * u) * u * abs(lower) +
       (2 + 4 * u) * u * (bin_count - 1) * bin_width + tiny) / bin_width
  } else {
    (u * abs(lower) + u * (2 + u) * (bin_count - 1) * bin_width +
       tiny) / bin_width
  }
  tau <- (2 + u) * u * (bin_count - 1 + beta) + tiny
  # Slack for the rounding of this bound itself.
  steps <- max(1, ceiling((beta + tau) * (1 + 1e-6)))
  # The offsets of values on the grid must be finite, or an engine that
  # raises on overflow would fail on some values and not others.
  if (!is.finite(r_edge(bin_count - 1, lower, bin_width) - lower)) {
    quorvanta_abort("grid", "upper", paste(
      "`upper` - `lower` must be finite to bin a table in the database"),
      call)
  }
  if (steps > db_max_window) {
    quorvanta_abort("grid", "bin_width", sprintf(paste(
      "`bin_width` must not be smaller than the spacing of doubles near",
      "`lower` to bin a table in the database: edges could be %s bins from",
      "their quotient's guess, more than %s"),
      show_number(steps), show_number(db_max_window)), call)
  }
  list(steps = steps, terms = min(2 * steps, bin_count - 1))
}

# Comparisons per value grow as twice this; grids that need more bin with
# edges that the doubles cannot tell apart.
db_max_window <- 16

# The bin of every row: finite values by the rule, the rest as na_value.
# Only values x in [e_1, e_(K-1)) need the guess g, and for them the offset
# and the quotient are finite and the quotient at least about 1/2, so no
# engine that checks its arithmetic (PostgreSQL raises on overflow and
# underflow) can fail on any value. Their bin b is within s of g, so it is
# lo + #{j = 1..2s : e_(lo + j) <= x} with lo = g - s: the edges never
# decrease in i, e_lo <= x and e_(lo + 2s + 1) > x. Edges off the grid are harmless where they are
# finite; where one is not, lo is clamped into the grid instead, which
# keeps b among the edges compared.
db_bin_plan <- function(con, lower, bin_width, bin_count, window, na_bin) {
  type <- db_double_type(con)
  last <- bin_count - 1
  steps <- window$steps
  off_grid <- r_edge(c(-steps, last + 2 * steps), lower, bin_width)
  clamped <- !all(is.finite(off_grid))
  form <- grid_decimal(lower, bin_width)
  decimal <- if (length(form) > 0) {
    list(lower = form[1], width = form[2],
         lower_sql = db_constant(form[1], con),
         width_sql = db_constant(form[2], con),
         scale_sql = db_constant(form[3], con))
  }
  list(
    con = con, type = type, lower = lower, bin_width = bin_width,
    last = last, steps = steps, clamped = clamped,
    terms = if (clamped) window$terms else 2 * steps,
    lower_sql = db_constant(lower, con),
    width_sql = db_constant(bin_width, con),
    decimal = decimal,
    first_edge = db_constant(r_edge(min(1, last), lower, bin_width), con),
    last_edge = db_constant(r_edge(last, lower, bin_width), con),
    na_bin = na_bin
  )
}

db_inside <- function(value, plan) {
  bquote(.(value) >= .(plan$first_edge) & .(value) < .(plan$last_edge))
}

# lo, for values inside only.
db_start_expression <- function(value, plan) {
  offset <- if (plan$lower == 0) value else
    bquote(.(value) - .(plan$lower_sql))
  quotient <- if (plan$bin_width == 1) offset else
    bquote(.(offset) / .(plan$width_sql))
  start <- bquote(.(db_floor(plan$con, quotient)) -
                    .(as.integer(plan$steps)))
  if (plan$clamped) {
    dialect <- db_dialect(plan$con)
    start <- dialect$greatest(0L, dialect$least(
      as.integer(plan$last - plan$terms), start))
  }
  start
}

# lo is written out where it is used, rather than computed once in a
# subquery: the engines inline such a subquery anyway, and there it would
# need its own test of the bounds to stay safe on every row.
db_bin_expression <- function(value, plan) {
  start <- db_start_expression(value, plan)
  middle <- start
  for (j in seq_len(plan$terms)) {
    edge <- db_edge(bquote(.(start) + .(as.integer(j))), plan)
    middle <- bquote(.(middle) +
                       case_when(.(value) >= .(edge) ~ 1L, TRUE ~ 0L))
  }
  # Most values lie inside; x - x is 0 exactly when x is finite.
  bquote(case_when(
    .(db_inside(value, plan)) ~ .(middle),
    .(value) - .(value) == 0L ~ case_when(
      .(value) < .(plan$first_edge) ~ 0L,
      TRUE ~ .(as.integer(plan$last))
    ),
    TRUE ~ .(as.integer(plan$na_bin))
  ))
}

# Bins of breaks the engine is asked to tell apart: each is one constant in
# the query, and each value meets log2 of their number.
db_max_breaks_bins <- 4096

db_check_breaks <- function(breaks, call) {
  if (length(breaks) - 1 > db_max_breaks_bins) {
    quorvanta_abort("grid", "breaks", sprintf(paste(
      "`breaks` must make at most %s bins to bin a table in the database,",
      "not %s: count them with a query of your own and release the counts",
      "with dp_cdf_counts()"), whole(db_max_breaks_bins),
      whole(length(breaks) - 1)), call)
  }
  invisible(breaks)
}

# The bin of one finite value on the breaks, in R: the number of inner
# breaks at or below it.
db_breaks_bin <- function(x, breaks) {
  inner <- breaks[-c(1, length(breaks))]
  sum(inner <= x)
}

# The bin of every row on a grid of breaks b_0 < ... < b_K: for a finite
# value the last i < K with b_i <= value (0 below b_1), found by comparing
# it with the middle break of the bins still possible, so log2(K)
# comparisons with constants that are the breaks exactly; anything else
# counts as na_value, in bin na_bin. The nested CASE is written out as SQL
# here: translated piece by piece it would take minutes for 4096 bins.
db_breaks_expression <- function(value, breaks, con, na_bin,
                                 alias = "value") {
  translate <- function(expr) {
    as.character(do.call(dbplyr::translate_sql, list(expr, con = con)))
  }
  column <- translate(value)
  finite <- translate(bquote(.(value) - .(value) == 0L))
  compact <- isTRUE(db_dialect(con)$compact)
  branch <- function(condition, yes, no) {
    paste0("CASE WHEN ", condition, " THEN ", yes, " ELSE ", no, " END")
  }
  if (compact) {
    name <- as.character(DBI::dbQuoteIdentifier(con, alias))
    # if() is NULL for a NULL condition, where CASE takes its ELSE.
    finite <- paste0("ifNull(((", column, " AS ", name, ") - ", name,
                     ") = 0, 0)")
    column <- name
    branch <- function(condition, yes, no) {
      paste0("if(", condition, ",", yes, ",", no, ")")
    }
  }
  constants <- vapply(breaks, function(b) {
    constant <- db_constant(b, con)
    if (is.integer(constant)) format(constant, scientific = FALSE) else
      as.character(constant)
  }, "")
  # The bin among first..last (from 0), for a value known to lie in
  # [b_first, b_(last + 1)) where those bounds exist.
  search <- function(first, last) {
    if (first == last) return(format(first, scientific = FALSE))
    middle <- (first + last + 1) %/% 2
    branch(paste0(column, "<", constants[middle + 1]),
           search(first, middle - 1), search(middle, last))
  }
  dbplyr::sql(branch(finite, search(0, length(breaks) - 2),
                     format(na_bin, scientific = FALSE)))
}
