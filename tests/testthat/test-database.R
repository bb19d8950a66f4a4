# The histogram counted by the engine against the slow model of the rule,
# on SQLite, PostgreSQL and a Distributed table of ClickHouse over three
# shards.

db_histogram <- CDF.Quorvanta:::db_histogram
db_histogram_query <- CDF.Quorvanta:::db_histogram_query

# Grids of every shape the rule meets: dyadic and decimal widths, negative
# bounds, integers, large offsets, widths at the spacing of the doubles
# (edges merge, the guess can be two bins off), bounds at the end of the
# doubles (the edges off the grid overflow), one and two bins.
db_grids <- list(
  list(lower = 0, upper = 2, bin_width = 0.25),
  list(lower = 0, upper = 1, bin_width = 0.01),
  list(lower = 0, upper = 10, bin_width = 0.1),
  list(lower = -2, upper = 3, bin_width = 0.1),
  list(lower = -7.3, upper = 30, bin_width = 0.7),
  list(lower = 1e12 + 0.1, upper = 1e12 + 3, bin_width = 0.1),
  list(lower = 40, upper = 100, bin_width = 1),
  list(lower = -7.5, upper = 10, bin_width = 2.5),
  list(lower = 1.6e9, upper = 1.6e9 + 10, bin_width = 0.5),
  list(lower = 2^52, upper = 2^52 + 8, bin_width = 0.5),
  list(lower = -1.79e308, upper = -1.7e308, bin_width = 1e306),
  list(lower = 5, upper = 5, bin_width = 1),
  list(lower = 0, upper = 1, bin_width = 1)
)

test_that("the engine writes every constant as the same double", {
  values <- c(0.1, 0.01, -0.3, 1 / 3, 2^-1074, 2^-1022, 3 * 2^-1060,
              .Machine$double.xmax, -1e300, 2^60, 2^31, -2^31, 123456789.123,
              1.6e9 + 0.5, 7)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    type <- CDF.Quorvanta:::db_double_type(con)
    table <- write_table(con, "one", data.frame(id = 1L))
    for (value in values) {
      expr <- CDF.Quorvanta:::db_exact(value, type)
      # The widening a column would get when it meets this constant.
      wide <- CDF.Quorvanta:::db_cast(expr, type)
      got <- dplyr::pull(do.call(dplyr::transmute, list(table, v = wide)))
      expect_identical(as.double(got), value,
                       label = sprintf("%s: %.17g", engine, value))
      # And as the query writes it, without dbplyr's translation.
      written <- CDF.Quorvanta:::db_cast(
        CDF.Quorvanta:::db_constant(value, con), type)
      got <- dplyr::pull(do.call(dplyr::transmute, list(table, v = written)))
      expect_identical(as.double(got), value,
                       label = sprintf("%s, written: %.17g", engine, value))
    }
  }
})

test_that("the engine bins a double column by the grid's rule", {
  set.seed(17)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    for (grid in db_grids) {
      bin_count <- model_bin_count(grid$lower, grid$upper, grid$bin_width)
      x <- grid_values(grid$lower, grid$upper, grid$bin_width, bin_count)
      span <- grid$upper - grid$lower
      x <- c(x, grid$lower + runif(50, -0.1, 1.1) * span)
      table <- write_table(con, "values", data.frame(x = x))
      # na_value at the bottom, and just below an edge inside the grid.
      inside <- next_down(model_edges(grid$lower, grid$bin_width,
                                      bin_count)[ceiling(bin_count / 2)])
      for (na_value in unique(c(grid$lower, max(grid$lower, inside)))) {
        label <- sprintf("%s, lower %.17g, width %.17g, na_value %.17g",
                         engine, grid$lower, grid$bin_width, na_value)
        expect_identical(
          db_histogram(table, "x", grid$lower, grid$bin_width, bin_count,
                       na_value),
          model_counts(x, grid$lower, grid$bin_width, bin_count, na_value),
          label = label)
      }
    }
  }
})

test_that("the guess is never further from the bin than its window", {
  # The claim the SQL's few comparisons rest on, checked in R's doubles
  # (the same IEEE operations) at every edge and either side of it.
  grids <- c(db_grids, list(
    list(lower = 1e15, upper = 1e15 + 3, bin_width = 0.125),
    list(lower = -3e15, upper = -3e15 + 1, bin_width = 0.3),
    list(lower = 0.1, upper = 0.9, bin_width = 0.1),
    list(lower = -1, upper = 1, bin_width = 1e-3),
    list(lower = 123456789.123, upper = 123456789.2, bin_width = 1e-3),
    list(lower = 0, upper = 1e-18, bin_width = 1e-22)
  ))
  for (grid in grids) {
    bin_count <- model_bin_count(grid$lower, grid$upper, grid$bin_width)
    window <- CDF.Quorvanta:::db_window(grid$lower, grid$bin_width,
                                        bin_count, NULL)
    edges <- model_edges(grid$lower, grid$bin_width, bin_count)
    x <- c(edges, next_down(edges), next_up(edges))
    # The values the guess is used for.
    x <- x[x >= edges[min(2, bin_count)] & x < edges[bin_count]]
    guess <- floor((x - grid$lower) / grid$bin_width)
    bins <- vapply(x, function(v) sum(edges <= v) - 1, 0)
    expect_lte(max(c(0, abs(guess - bins))), window$steps,
               label = sprintf("lower %.17g, width %.17g", grid$lower,
                               grid$bin_width))
  }
  # Where the width is a fraction of the spacing at lower, two bins off.
  window <- CDF.Quorvanta:::db_window(2^52, 0.5, 17, NULL)
  expect_identical(window$steps, 2)
})

test_that("integer, bigint and numeric columns bin as their doubles", {
  set.seed(3)
  integers <- c(-50L, -1L, 0L, 39L, 40L, 41L, 99L, 100L, 101L, 2000L, NA,
                sample(-20L:120L, 40, replace = TRUE))
  decimals <- c(-7.6, -7.5, -7.4, -5, -0.01, 0, 0.07, 2.5, 4.99, 5, 9.99,
                10, 10.01, 1e6, NA, round(runif(30, -10, 12), 2))
  cases <- list(
    list(x = integers, type = "integer", lower = 40, upper = 100, width = 1),
    list(x = integers, type = "bigint", lower = -7.5, upper = 10, width = 2.5),
    list(x = decimals, type = "numeric", lower = -7.5, upper = 10, width = 2.5),
    list(x = decimals, type = "numeric(12, 2)", lower = 0, upper = 10,
         width = 0.01)
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    for (case in cases) {
      # RClickhouse reads no Decimal column (a query can cast one).
      if (engine == "clickhouse" && grepl("numeric", case$type)) next
      # SQLite has one integer type; its numeric columns hold doubles.
      table <- write_table(con, "typed", data.frame(x = case$x),
                           types = c(x = case$type))
      # bigint may come back as integer64: its doubles, exactly here.
      pulled <- as.double(dplyr::pull(table, x))
      bin_count <- model_bin_count(case$lower, case$upper, case$width)
      expect_identical(
        db_histogram(table, "x", case$lower, case$width, bin_count,
                     case$lower),
        model_counts(pulled, case$lower, case$width, bin_count, case$lower),
        label = sprintf("%s %s", engine, case$type))
    }
  }
})

test_that("dates bin by their days and timestamps by their seconds", {
  day <- as.Date("2020-03-01")
  dates <- c(day + c(-400, -1, 0, 1, 6, 7, 8, 62, 63, 64, 69, 70, 71, 900),
             as.Date(NA), day + 0:40)
  start <- as.POSIXct("2021-06-01 00:00:00", tz = "UTC")
  times <- c(start + c(-86400, -1, 0, 1, 3599, 3600, 3601, 86399, 86400,
                       90000, 86400 * 30), as.POSIXct(NA), start + 0:30 * 997)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "dates", data.frame(d = dates))
    if (engine == "postgres") {
      # Infinite dates read as NA in R: they count as na_value.
      DBI::dbExecute(con,
                     "INSERT INTO dates VALUES ('infinity'), ('-infinity')")
    }
    # The driver warns that it reads them as NA.
    pulled <- suppressWarnings(dplyr::pull(table, d))
    # Weeks from day; na_value is the third week's first day.
    expect_identical(
      db_histogram(table, "d", as.double(day), 7, 10, as.double(day) + 14,
                   "date"),
      model_counts(pulled, as.double(day), 7, 10, as.double(day) + 14),
      label = paste(engine, "date"))
    types <- if (engine == "postgres") c("timestamp", "timestamptz") else NA
    for (type in types) {
      table <- write_table(con, "times", data.frame(t = times),
                           types = if (!is.na(type)) c(t = type))
      pulled <- as.double(dplyr::pull(table, t))
      expect_identical(
        db_histogram(table, "t", as.double(start), 3600, 24,
                     as.double(start), "time"),
        model_counts(pulled, as.double(start), 3600, 24, as.double(start)),
        label = paste(engine, type))
    }
  }
})

test_that("filters, joins and groups on the lazy table are kept", {
  set.seed(11)
  data <- data.frame(id = 1:200, region = rep(c("N", "S"), 100),
                     x = round(runif(200, -1, 11), 1))
  keep <- data.frame(id = seq(1L, 200L, by = 3L))
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    people <- write_table(con, "people", data)
    chosen <- write_table(con, "chosen", keep)
    subset <- data$region == "N" & data$id %in% keep$id
    query <- dplyr::group_by(
      dplyr::inner_join(dplyr::filter(people, region == "N"), chosen,
                        by = "id"), region)
    expect_identical(db_histogram(query, "x", 0, 0.5, 21, 0),
                     model_counts(data$x[subset], 0, 0.5, 21, 0),
                     label = engine)
  }
})

test_that("bad columns and grids the engine cannot bin are refused", {
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "mixed", data.frame(
      x = c(1.5, 2), word = c("a", "b"), d = as.Date(c("2020-01-01", NA))))
    cases <- list(
      list(column = 1, kind = "type", argument = "column"),
      list(column = c("x", "x"), kind = "type", argument = "column"),
      list(column = NA_character_, kind = "type", argument = "column"),
      list(column = "y", kind = "value", argument = "column"),
      list(column = "word", kind = "type", argument = "column"),
      # 1e16 is 2 apart from its neighbours: edges every 1e-3 cannot differ.
      list(column = "x", lower = 1e16, width = 1e-3, kind = "grid",
           argument = "bin_width"),
      list(column = "x", lower = -1.7e308, width = 1.7e306, bins = 201,
           kind = "grid", argument = "upper")
    )
    # The driver of PostgreSQL reads a date column as text, SQLite as days;
    # only SQLite keeps dates as numbers, and never as text; RClickhouse
    # reads every type as it is.
    if (engine != "postgres") {
      cases <- c(cases, list(list(column = "word", date = TRUE,
                                  kind = "type", argument = "column")))
    }
    if (engine != "sqlite") {
      cases <- c(cases, list(
        list(column = "d", kind = "type", argument = "column"),
        list(column = "x", date = TRUE, kind = "type", argument = "column")))
    }
    for (case in cases) {
      case <- modifyList(list(lower = 0, width = 1, bins = 3, date = FALSE),
                         case)
      condition <- expect_error(
        db_histogram(table, case$column, case$lower, case$width, case$bins,
                     0, if (case$date) "date" else "number"),
        class = paste0("quorvanta_error_", case$kind))
      expect_identical(condition$argument, case$argument)
    }
  }
})

test_that("a column's name reaches the engine quoted, whatever it holds", {
  name <- "x`\"]; DROP TABLE odd; --"
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    data <- data.frame(c(0.5, 1.5, 1.5, NA))
    names(data) <- name
    table <- write_table(con, "odd", data)
    expect_identical(db_histogram(table, name, 0, 1, 3, 2), c(1, 2, 1),
                     label = engine)
    expect_identical(nrow(DBI::dbGetQuery(con, "SELECT * FROM odd")), 4L,
                     label = engine)
  }
})

test_that("bins the engine returns no row for count 0", {
  con <- sqlite_connection()
  table <- write_table(con, "sparse", data.frame(x = c(3, 3, 97)))
  counts <- db_histogram(table, "x", 0, 1, 101, 0)
  expect_identical(counts, replace(numeric(101), c(4, 98), c(2, 1)))
  rows <- dplyr::collect(db_histogram_query(table, "x", 0, 1, 101, 0))
  expect_identical(nrow(rows), 2L)
  # Rows no grid has are refused, not released.
  fill <- CDF.Quorvanta:::db_fill_counts
  for (bad in list(c(0, 101), c(0, 0), c(0, 1.5), c(0, NA), c(-1, 3))) {
    expect_error(fill(data.frame(bin = bad, count = c(1, 1)), 101),
                 class = "quorvanta_error_core")
  }
})

test_that("counts that come back as integer64 are read exactly", {
  skip_if_not_installed("bit64")
  fill <- CDF.Quorvanta:::db_fill_counts
  big <- 2^52 + 1
  rows <- data.frame(bin = bit64::as.integer64(c(0, 3, 2)),
                     count = bit64::as.integer64(c("4503599627370497", "1",
                                                   "2147483648")))
  expect_identical(fill(rows, 5), c(big, 0, 2^31, 1, 0))
  for (bad in list(c(0, NA), c(-1, 2), c(0, 5))) {
    rows <- data.frame(bin = bit64::as.integer64(bad),
                       count = bit64::as.integer64(c(1, 1)))
    expect_error(fill(rows, 5), class = "quorvanta_error_core")
  }
  rows <- data.frame(bin = bit64::as.integer64(c(0, 1)),
                     count = bit64::as.integer64(c(1, NA)))
  expect_error(fill(rows, 5), class = "quorvanta_error_core")
})

test_that("computed columns release as when pulled, SQLite's untyped too", {
  set.seed(8)
  data <- data.frame(waiting = c(40, 39.5, 99.75, 100, 101, NA,
                                 round(runif(60, 35, 105), 2)))
  # SQLite reports no type for these when no row comes back.
  computed <- list(
    twice = function(t) dplyr::mutate(t, v = waiting * 2),
    numeric = function(t) dplyr::mutate(t, v = as.numeric(waiting)),
    plus = function(t) dplyr::mutate(t, v = waiting + 0),
    stored = function(t) dplyr::compute(dplyr::mutate(t, v = waiting * 2))
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "computed", data)
    for (name in names(computed)) {
      # RClickhouse's compute() fails in dbplyr's analyze step.
      if (engine == "clickhouse" && name == "stored") next
      query <- computed[[name]](table)
      pulled <- dplyr::pull(query, v)
      set.seed(6)
      from_table <- dp_cdf(query, 1, 60, 220, 2.5, noise = "seeded",
                           column = "v")
      set.seed(6)
      from_vector <- dp_cdf(pulled, 1, 60, 220, 2.5, noise = "seeded")
      expect_identical(release_fields(from_table),
                       release_fields(from_vector),
                       label = paste(engine, name))
    }
  }
})

test_that("one SELECT reads the table and counts, a nest where it must", {
  # A distributed engine sends only the innermost SELECT to its shards:
  # with the GROUP BY in it, each shard returns a count per bin, not rows.
  x <- c(-1, 0.5, 1.5, 1.5, 2.5, 7, NA, 3, 3.25, 9.75)
  data <- data.frame(x = x, region = rep(c("N", "S"), 5))
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "flat", data)
    north <- dplyr::filter(table, region == "N")
    for (case in list(list(t = table, keep = TRUE),
                      list(t = north, keep = data$region == "N"))) {
      sql <- dp_cdf_sql(case$t, 0, 10, 2.5, column = "x")
      expect_identical(lengths(gregexpr("SELECT", sql)), 1L, label = engine)
      expect_identical(db_histogram(case$t, "x", 0, 2.5, 4, 0),
                       model_counts(x[case$keep], 0, 2.5, 4, 0),
                       label = engine)
    }
    # A LIMIT comes before the count: nested.
    first <- utils::head(dplyr::arrange(table, x), 4)
    sql <- dp_cdf_sql(first, 0, 10, 2.5, column = "x")
    expect_gt(lengths(gregexpr("SELECT", sql)), 1L)
    pulled <- dplyr::pull(first, x)
    expect_length(pulled, 4)
    expect_identical(db_histogram(first, "x", 0, 2.5, 4, 0),
                     model_counts(pulled, 0, 2.5, 4, 0), label = engine)
  }
})

test_that("ClickHouse's dates and times bin to the ends of their range", {
  first <- as.Date("1970-01-01")
  last <- as.Date("2105-12-31")
  days <- c(first, first + 1, first + 6, first + 7, last - 7, last - 1, last,
            as.Date(NA), seq(first, last, by = "997 days"))
  # DateTime holds the seconds of an unsigned 32-bit integer.
  top <- as.POSIXct(2^32 - 1, origin = "1970-01-01", tz = "UTC")
  zero <- as.POSIXct(0, origin = "1970-01-01", tz = "UTC")
  times <- c(zero, zero + 1, top - 1, top, as.POSIXct(NA),
             zero + round(seq(0, 2^32 - 1, length.out = 30)))
  cases <- list(
    list(x = days, args = list(lower = first, upper = last,
                               bin_width = "520 weeks", na_value = first)),
    list(x = times, args = list(lower = zero, upper = top,
                                bin_width = "520 weeks", method = "S2"))
  )
  con <- ch_connection()
  for (case in cases) {
    table <- write_table(con, "ends", data.frame(v = case$x))
    pulled <- dplyr::pull(table, v)
    expect_identical(sort(as.double(pulled)), sort(as.double(case$x)))
    set.seed(12)
    from_table <- with_warnings(do.call(dp_cdf, c(
      list(table, 1), case$args, list(noise = "seeded", column = "v"))))
    set.seed(12)
    from_vector <- with_warnings(do.call(dp_cdf, c(
      list(case$x, 1), case$args, list(noise = "seeded"))))
    expect_identical(release_fields(from_table$value),
                     release_fields(from_vector$value),
                     label = class(case$x)[1])
    expect_identical(from_table$warnings, from_vector$warnings)
  }
})

test_that("a Distributed table releases as one shard holding every row", {
  set.seed(13)
  grid <- list(lower = -2, upper = 3, bin_width = 0.1)
  bin_count <- model_bin_count(grid$lower, grid$upper, grid$bin_width)
  x <- c(grid_values(grid$lower, grid$upper, grid$bin_width, bin_count),
         rexp(200, 2) - 2, 1e308, -1e308, 2^-1074)
  con <- ch_connection()
  spread <- write_table(con, "spread", data.frame(x = x))
  whole <- write_clickhouse(con, "whole", data.frame(x = x), "double precision",
                            shards = FALSE)
  # Every shard holds its third of the rows.
  shard <- (seq_along(x) - 1) %% 3
  for (k in 1:3) {
    node <- ch_node(ch_ports()[k])
    held <- DBI::dbGetQuery(node, "SELECT count(*) AS n FROM spread_local")$n
    expect_identical(as.double(held), as.double(sum(shard == k - 1)))
  }
  for (method in method_names) {
    releases <- lapply(list(spread, whole), function(table) {
      set.seed(2)
      release_fields(do.call(dp_cdf, c(list(table, 1), grid, list(
        method = method, noise = "seeded", column = "x", na_value = 0))))
    })
    expect_identical(releases[[1]], releases[[2]], label = method)
  }
  expect_identical(
    db_histogram(spread, "x", grid$lower, grid$bin_width, bin_count, 0),
    model_counts(x, grid$lower, grid$bin_width, bin_count, 0))
})

test_that("dp_cdf() on a table is the release of the pulled column", {
  set.seed(5)
  x <- c(-1e6, -3, -1, 0, 1, 4, 5, 6, 59, 60, 61, 1e9, NA,
         sample(-5:65, 80, replace = TRUE))
  # "H" under add/remove neighbours, the default; the others under replace.
  cases <- list(
    list(lower = 0, upper = 60, bin_width = 1, method = "H", branching = 16),
    list(lower = 0, upper = 60, bin_width = 5, method = "S2", branching = 16,
         neighbours = "replace"),
    list(lower = -2, upper = 60, bin_width = 2.5, method = "SUB",
         branching = 3, smooth = TRUE, neighbours = "replace")
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    for (type in c("integer", "double precision")) {
      values <- if (type == "integer") as.integer(x) else as.double(x)
      table <- write_table(con, "released", data.frame(x = values),
                           types = c(x = type))
      pulled <- dplyr::pull(table, x)
      for (case in cases) {
        set.seed(21)
        from_table <- do.call(dp_cdf, c(list(table, 1), case,
                                        list(noise = "seeded", column = "x")))
        after_table <- .Random.seed
        set.seed(21)
        from_vector <- do.call(dp_cdf, c(list(pulled, 1), case,
                                         list(noise = "seeded")))
        label <- sprintf("%s %s %s", engine, type, case$method)
        expect_identical(release_fields(from_table),
                         release_fields(from_vector), label = label)
        expect_identical(after_table, .Random.seed, label = label)
      }
    }
  }
})

test_that("dp_cdf() refuses a column without a table and a table without one", {
  con <- sqlite_connection()
  table <- write_table(con, "small", data.frame(x = c(1, 2, 3)))
  cases <- list(
    list(x = c(1, 2, 3), column = "x", kind = "type", argument = "column"),
    list(x = table, column = NULL, kind = "type", argument = "column"),
    list(x = dplyr::filter(table, x > 10), column = "x", kind = "type",
         argument = "x")
  )
  for (case in cases) {
    condition <- expect_error(dp_cdf(case$x, 1, 0, 5, column = case$column,
                                     neighbours = "replace"),
                              class = paste0("quorvanta_error_", case$kind))
    expect_identical(condition$argument, case$argument)
  }
  # Under add/remove the number of rows is private: an empty table is
  # released like any other.
  empty <- quietly(dp_cdf(dplyr::filter(table, x > 10), 1, 0, 5,
                          column = "x"))
  expect_s3_class(empty, "dp_cdf")
  expect_identical(empty$estimate[6], 1)
})

# Rows for releases by group: skewed, spiky and past the bounds, with keys
# of three types. One key holds quotes, a backslash and SQL; rows with keys
# no release asks for, and rows without a key, are there too.
hostile_key <- "s'); DROP TABLE keyed; -- \\' \""
keyed_rows <- local({
  set.seed(71)
  size <- 360
  x <- c(round(stats::rlnorm(size - 60, 2.5, 1.3), 1), rep(20, 40),
         -5, -0.05, 0, 30, 99.95, 100, 1e4, 2e5, 1e300, rep(NA, 11))
  region <- sample(c("north", "south", hostile_key, "elsewhere", NA), size,
                   replace = TRUE, prob = c(0.45, 0.25, 0.1, 0.1, 0.1))
  code <- sample(c(1L, 2L, 7L, 8L, NA), size, replace = TRUE)
  day <- as.Date("2024-01-01") + sample(c(0, 1, 31, 45, NA), size,
                                        replace = TRUE)
  data.frame(x = x, region = region, code = code, day = day,
             stringsAsFactors = FALSE)
})

test_that("a table's release by group is that of the pulled rows", {
  integers <- list(lower = 0, upper = 100, bin_width = 1)
  decimals <- list(lower = -2, upper = 30, bin_width = 0.1)
  breaks <- list(breaks = c(0, 1, 10, 100, 1000, 1e4))
  # Keys in another order than the data's, keys no row has (a fraction in
  # an integer column among them), NA asked for or not; a filtered table,
  # grouped with group_by() to give its `by`.
  everywhere <- c("south", hostile_key, NA, "west", "north")
  cases <- list(
    list(by = "region", groups = everywhere, grid = integers),
    list(by = "region", groups = everywhere, grid = breaks, filter = TRUE,
         group_by = TRUE),
    list(by = "region", groups = c("north", "south"), grid = decimals,
         filter = TRUE),
    list(by = "code", groups = c(7, 2.5, 99, 1), grid = breaks),
    # Keys of a double column, a fraction and a huge one among them.
    list(by = "x", groups = c(20, -0.05, 1e300, 0.1, NA), grid = integers),
    list(by = "day", grid = decimals, filter = TRUE,
         groups = as.Date(c("2024-02-01", "2024-01-01", "2030-01-01", NA)))
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "keyed", keyed_rows)
    for (method in grouped_methods()) {
      for (case in cases) {
        query <- if (isTRUE(case$filter)) {
          dplyr::filter(table, code != 8L)
        } else {
          table
        }
        pulled <- dplyr::collect(query)
        # SQLite keeps dates as their days.
        if (!inherits(pulled$day, "Date")) {
          pulled$day <- structure(as.double(pulled$day), class = "Date")
        }
        args <- c(list(1), case$grid, list(method = method, noise = "seeded",
                                           groups = case$groups))
        if (isTRUE(case$group_by)) {
          query <- dplyr::group_by(query, !!as.name(case$by))
        } else {
          args$by <- case$by
        }
        set.seed(31)
        from_table <- do.call(dp_cdf, c(list(query, column = "x"), args))
        after <- .Random.seed
        args$by <- pulled[[case$by]]
        set.seed(31)
        from_rows <- do.call(dp_cdf, c(list(pulled$x), args))
        label <- paste(engine, method, case$by, names(case$grid)[3])
        expect_s3_class(from_table, "dp_cdf_groups")
        expect_identical(lapply(as.list(from_table), release_fields),
                         lapply(as.list(from_rows), release_fields),
                         label = label)
        expect_identical(from_table$keys, case$groups, label = label)
        expect_identical(after, .Random.seed, label = label)
      }
    }
    # The keyed rows are all still there.
    expect_identical(nrow(DBI::dbGetQuery(con, "SELECT * FROM keyed")),
                     nrow(keyed_rows), label = engine)
  }
})

test_that("one query counts by key and bin where the table is read", {
  keys <- c("south", hostile_key, NA, "west")
  expected <- function(rows) {
    lapply(keys, function(key) {
      model_counts(rows$x[rows$region %in% key], 0, 5, 21, 0)
    })
  }
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "keyed", keyed_rows)
    sql <- dp_cdf_sql(table, 0, 100, 5, column = "x", by = "region",
                      groups = keys)
    # The GROUP BY sits in the SELECT that reads the table, which a
    # distributed engine sends to its shards; the outer SELECT turns each
    # key of the few counted rows into its place among the keys.
    expect_identical(lengths(gregexpr("SELECT", sql)), 2L, label = engine)
    expect_identical(lengths(gregexpr("GROUP BY", sql)), 1L, label = engine)
    inner <- sub("^.*?\nFROM \\(\n?", "", sql, perl = TRUE)
    expect_match(inner, paste0("FROM ", DBI::dbQuoteIdentifier(con, "keyed"),
                               "\nWHERE [^\n]*\nGROUP BY "), fixed = FALSE,
                 label = engine)
    rows <- DBI::dbGetQuery(con, sql)
    expect_named(rows, c("group", "bin", "count"))
    histogram <- CDF.Quorvanta:::db_group_histograms(rows, length(keys), 21)
    expect_identical(lapply(seq_along(keys), histogram), expected(keyed_rows),
                     label = engine)
    # A LIMIT comes before the count: nested, as exact.
    first <- utils::head(dplyr::arrange(table, x, region, code, day), 150)
    nested <- dp_cdf_sql(first, 0, 100, 5, column = "x", by = "region",
                         groups = keys)
    expect_gt(lengths(gregexpr("SELECT", nested)), 2L)
    expect_identical(
      db_histogram(first, "x", 0, 5, 21, 0, by = "region", keys = keys),
      expected(dplyr::collect(first)), label = engine)
  }
  # Rows with a key and bin twice, or a group outside the keys, are not
  # released.
  fill <- CDF.Quorvanta:::db_group_histograms
  for (bad in list(list(group = c(0, 0), bin = c(1, 1)),
                   list(group = c(0, 2), bin = c(1, 1)),
                   list(group = c(0, NA), bin = c(1, 1)),
                   list(group = c(0, 0.5), bin = c(1, 1)))) {
    rows <- data.frame(group = bad$group, bin = bad$bin, count = c(1, 1))
    expect_error(fill(rows, 2, 3), class = "quorvanta_error_core")
  }
})

test_that("keys that hold quotes or SQL reach the engine as literals", {
  keys <- c(hostile_key, "a\\'b", "\\", "''", "\"`]", "x' OR '1'='1",
            "\u00e9t\u00e9", "")
  data <- data.frame(x = rep(c(0.5, 1.5, 2.5), length(keys)),
                     key = rep(keys, each = 3), stringsAsFactors = FALSE)
  want <- rep(list(c(1, 1, 1)), length(keys))
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "quoted", data)
    expect_identical(db_histogram(table, "x", 0, 1, 3, 0, by = "key",
                                  keys = keys), want, label = engine)
    # A key no row has: one that an unquoted OR would make match all.
    expect_identical(db_histogram(table, "x", 0, 1, 3, 0, by = "key",
                                  keys = "' OR ''='"), list(c(0, 0, 0)),
                     label = engine)
    if (engine == "postgres") {
      # Where the server reads backslashes in strings as escapes.
      DBI::dbExecute(con, "SET client_min_messages = error")
      DBI::dbExecute(con, "SET standard_conforming_strings = off")
      expect_identical(db_histogram(table, "x", 0, 1, 3, 0, by = "key",
                                    keys = keys), want, label = "scs off")
      DBI::dbExecute(con, "SET standard_conforming_strings = on")
    }
    expect_identical(nrow(DBI::dbGetQuery(con, "SELECT * FROM quoted")),
                     nrow(data), label = engine)
  }
})

test_that("columns named as the query's own count as any other", {
  data <- data.frame(bin = c(0.5, 1.5, 1.5, NA, 7), count = c(1, 2, 3, 4, 5),
                     key = c("a", "b", "a", "a", "c"),
                     group = c("b", "b", "a", "a", "a"),
                     stringsAsFactors = FALSE)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "named", data)
    expect_identical(db_histogram(table, "bin", 0, 1, 3, 2), c(1, 2, 2),
                     label = engine)
    expect_identical(db_histogram(table, "count", 0, 1, 3, 0), c(0, 1, 4),
                     label = engine)
    expect_identical(
      db_histogram(table, "bin", 0, 1, 3, 0, by = "key", keys = c("a", "c")),
      list(c(2, 1, 0), c(0, 0, 1)), label = engine)
    expect_identical(
      db_histogram(table, "count", 0, 1, 3, 0, by = "group",
                   keys = c("a", "b")),
      list(c(0, 0, 3), c(0, 1, 1)), label = engine)
  }
})

test_that("a table is released by group or refused, never pooled", {
  con <- sqlite_connection()
  table <- write_table(con, "regions", data.frame(
    x = c(1, 2, 3, 4), region = c("a", "b", "a", "b"), code = 1:4,
    other = c("u", "v", "u", "v"), stringsAsFactors = FALSE))
  by_region <- dplyr::group_by(table, region)
  cases <- list(
    # Grouped without the public keys.
    list(x = by_region, kind = "type", argument = "groups"),
    list(x = table, by = "region", kind = "type", argument = "groups"),
    list(x = dplyr::group_by(table, region, other), groups = "a",
         kind = "unsupported", argument = "x"),
    list(x = by_region, by = "other", groups = "a", kind = "value",
         argument = "by"),
    list(x = table, groups = c("a", "b"), kind = "type", argument = "by"),
    list(x = table, by = c("region", "other"), groups = "a", kind = "type",
         argument = "by"),
    list(x = table, by = "nowhere", groups = "a", kind = "value",
         argument = "by"),
    list(x = table, by = "region", groups = c(1, 2), kind = "type",
         argument = "groups"),
    list(x = table, by = "code", groups = c("1", "2"), kind = "type",
         argument = "groups"),
    list(x = table, by = "code", groups = c(1, NaN), kind = "value",
         argument = "groups"),
    list(x = table, by = "region", groups = c("a", "a"), kind = "value",
         argument = "groups"),
    list(x = by_region, groups = "a", neighbours = "replace",
         kind = "value", argument = "neighbours")
  )
  for (case in cases) {
    given <- case[intersect(c("by", "groups", "neighbours"), names(case))]
    condition <- expect_error(
      do.call(dp_cdf, c(list(case$x, 1, 0, 5, column = "x"), given)),
      class = paste0("quorvanta_error_", case$kind))
    expect_identical(condition$argument, case$argument)
  }
  # Ungrouped, the table is released whole; grouped, by its groups, at the
  # cost of one release.
  expect_s3_class(quietly(dp_cdf(dplyr::ungroup(by_region), 1, 0, 5,
                                 column = "x")), "dp_cdf")
  budget <- dp_budget(2)
  released <- dp_cdf(by_region, 1, 0, 5, column = "x",
                     groups = c("b", "a", "c"), budget = budget)
  expect_s3_class(released, "dp_cdf_groups")
  expect_identical(budget$spent, 1)
  expect_identical(budget$ledger$by, "region")
  expect_identical(budget$ledger$groups, 3L)
  expect_output(print(released), "3 groups by region")
})

test_that("a column's type gives the default reading", {
  day <- as.Date("2024-01-01")
  start <- as.POSIXct("2024-01-01", tz = "UTC")
  data <- data.frame(i = c(1L, 4L, 9L), b = c(1L, 4L, 9L), d = c(1, 4, 9),
                     day = day + c(1, 4, 9), t = start + c(1, 4, 9))
  types <- c(i = "integer", b = "bigint", d = "double precision",
             day = "date", t = "timestamp")
  cases <- list(
    list(column = "i", discrete = TRUE),
    list(column = "b", discrete = TRUE),
    list(column = "d", discrete = FALSE),
    # Whole numbers, but not every break is.
    list(column = "i", width = 2.5, discrete = FALSE),
    list(column = "day", lower = day, upper = day + 10, discrete = TRUE),
    list(column = "t", lower = start, upper = start + 10, discrete = FALSE),
    # SQLite tells no type for a computed column: not whole.
    list(column = "i", computed = TRUE, discrete = FALSE)
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "typed", data, types = types)
    for (case in cases) {
      case <- modifyList(list(lower = 0, upper = 10, width = 1,
                              computed = FALSE), case)
      if (case$computed && engine != "sqlite") next
      query <- if (case$computed) dplyr::mutate(table, i = i + 0L) else table
      released <- quietly(dp_cdf(query, 1, case$lower, case$upper,
                                 case$width, column = case$column))
      label <- paste(engine, case$column, case$width, case$computed)
      expect_identical(released$discrete, case$discrete, label = label)
      breaks <- released$breaks
      ends <- breaks[-1] - if (case$discrete) 1 else 0
      ends[length(ends)] <- breaks[length(breaks)]
      expect_identical(released$x, ends, label = label)
      # Said otherwise, the reading follows `discrete`.
      if (!case$discrete && all(unclass(breaks) == trunc(unclass(breaks)))) {
        whole <- quietly(dp_cdf(query, 1, case$lower, case$upper, case$width,
                                column = case$column, discrete = TRUE))
        expect_true(whole$discrete, label = label)
      }
    }
  }
})

test_that("dp_cdf_sql() is the query dp_cdf() runs", {
  x <- c(-1, 0, 0.5, 2.25, 2.5, 2.75, 10, NA, Inf)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "shown", data.frame(x = x))
    sql <- dp_cdf_sql(table, 0, 10, 2.5, na_value = 5, column = "x")
    expect_s3_class(sql, "sql")
    rows <- DBI::dbGetQuery(con, sql)
    expect_identical(CDF.Quorvanta:::db_fill_counts(rows, 5),
                     model_counts(x, 0, 2.5, 5, 5), label = engine)
  }
  con <- sqlite_connection()
  table <- write_table(con, "shown", data.frame(x = x))
  cases <- list(
    list(args = list(x, 0, 10, column = "x"), argument = "x"),
    list(args = list(table, 0, 10), argument = "column"),
    list(args = list(table, 0, 10, na_value = 11, column = "x"),
         argument = "na_value")
  )
  for (case in cases) {
    condition <- expect_error(do.call(dp_cdf_sql, case$args),
                              class = "quorvanta_error")
    expect_identical(condition$argument, case$argument)
  }
})

test_that("a table's real values, dates and times release as when pulled", {
  edges <- function(lower, width, count) lower + (seq_len(count) - 1) * width
  around <- function(e) c(e, next_down(e), next_up(e))
  set.seed(9)
  shares <- c(around(edges(0, 0.01, 101)), -0.5, 1.5, NA, NaN, Inf, -Inf,
              runif(40))
  scores <- c(around(edges(-2, 0.1, 51)), -3, 3, 4, NA, rnorm(40))
  day <- as.Date("2024-01-01")
  days <- c(day + c(-30, -1, 0, 6, 7, 8, 13, 14, 365, 400), as.Date(NA),
            day + sample(0:365, 40, replace = TRUE))
  start <- as.POSIXct("2024-03-01 00:00:00", tz = "UTC")
  times <- c(start + c(-1, 0, 1, 3599, 3600, 3601, 86399, 86400, 1e6),
             as.POSIXct(NA), start + sample(0:86399, 40))
  cases <- list(
    list(x = shares, args = list(lower = 0, upper = 1, bin_width = 0.01,
                                 method = "H", na_value = 0.5)),
    list(x = scores, args = list(lower = -2, upper = 3, bin_width = 0.1,
                                 method = "S2", neighbours = "replace")),
    list(x = scores, args = list(lower = -2, upper = 3, bin_width = 0.25,
                                 method = "SUB", branching = 3,
                                 smooth = TRUE, neighbours = "replace")),
    list(x = days, args = list(lower = day, upper = day + 364,
                               bin_width = "1 week", na_value = day + 100)),
    list(x = times, args = list(lower = start, upper = start + 86399,
                                bin_width = "1 hour", method = "S2",
                                neighbours = "replace"))
  )
  # SQLite hands dates and times back as their numbers.
  as_class <- function(values, like) {
    if (inherits(like, "Date") && !inherits(values, "Date")) {
      return(structure(as.double(values), class = "Date"))
    }
    if (inherits(like, "POSIXct") && !inherits(values, "POSIXct")) {
      return(as.POSIXct(as.double(values), tz = "UTC", origin = "1970-01-01"))
    }
    values
  }
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    for (case in cases) {
      table <- write_table(con, "real", data.frame(v = case$x))
      pulled <- as_class(dplyr::pull(table, v), case$x)
      set.seed(4)
      from_table <- with_warnings(do.call(dp_cdf, c(
        list(table, 1), case$args, list(noise = "seeded", column = "v"))))
      set.seed(4)
      from_vector <- with_warnings(do.call(dp_cdf, c(
        list(pulled, 1), case$args, list(noise = "seeded"))))
      label <- paste(engine, class(case$x)[1], case$args$bin_width)
      expect_identical(release_fields(from_table$value),
                       release_fields(from_vector$value), label = label)
      # Date columns are whole days, read at each bin's last day.
      expect_identical(from_table$value$discrete, inherits(case$x, "Date"),
                       label = label)
      # The warnings read the parameters and n only: the same.
      expect_identical(from_table$warnings, from_vector$warnings,
                       label = label)
    }
  }
})

test_that("the SQL's edges are the grid's edges", {
  for (grid in db_grids) {
    bin_count <- model_bin_count(grid$lower, grid$upper, grid$bin_width)
    expect_identical(
      CDF.Quorvanta:::r_edge(seq_len(bin_count) - 1, grid$lower,
                             grid$bin_width),
      CDF.Quorvanta:::bin_edges(grid$lower, grid$bin_width, bin_count))
    # And the bin na_value gets is the one the vector release gives it.
    values <- grid_values(grid$lower, grid$upper, grid$bin_width, bin_count)
    values <- values[is.finite(values)]
    ours <- vapply(values, CDF.Quorvanta:::db_value_bin, 0, grid$lower,
                   grid$bin_width, bin_count)
    theirs <- vapply(values, function(value) {
      counts <- CDF.Quorvanta:::real_histogram(value, grid$lower,
                                               grid$bin_width, bin_count, 0)
      which(counts == 1) - 1
    }, 0)
    expect_identical(ours, theirs)
  }
})

test_that("a decimal edge holds its value in the engine as in R", {
  # 35 * 0.01 is the double above 0.35: the edge is 0.35 itself.
  x <- c(0.35, 0.07, 0.29, 0.57, 0.3, 0.7)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "decimals", data.frame(x = x))
    counts <- db_histogram(table, "x", 0, 0.01, 101, 0)
    expect_identical(which(counts > 0), c(8L, 30L, 31L, 36L, 58L, 71L),
                     label = engine)
    tenths <- db_histogram(table, "x", 0, 0.1, 11, 0)
    expect_identical(tenths, c(1, 0, 1, 2, 0, 1, 0, 1, 0, 0, 0),
                     label = engine)
  }
})

test_that("the engine bins on breaks as the slow model does", {
  set.seed(23)
  grids <- list(
    c(0, 1, 10, 100, 1000, 1e4),
    c(-3.5, -1, -0.25, 0, 0.1, 0.30000000000000004, 7),
    c(2, 3),
    c(1e15, 1e15 + 0.125, 2e15),
    c(-1.7e308, -1e300, 0, 5e-324, 1e300, 1.7e308),
    exp(seq(log(1), log(1e6), length.out = 300))
  )
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    for (breaks in grids) {
      finite <- c(breaks, next_down(breaks), next_up(breaks),
                  breaks[1] - 1, breaks[length(breaks)] + 1)
      top <- breaks[length(breaks)]
      inside <- if (is.finite(top - breaks[1])) c(breaks[1], top) else
        c(-1e6, 1e6)
      x <- c(finite[is.finite(finite)], NA, NaN, Inf, -Inf,
             runif(30, inside[1], inside[2]))
      table <- write_table(con, "breaks", data.frame(x = x))
      for (na_value in breaks[c(1, length(breaks) %/% 2 + 1)]) {
        label <- sprintf("%s, %s breaks from %.17g, na_value %.17g", engine,
                         length(breaks), breaks[1], na_value)
        expect_identical(
          db_histogram(table, "x", breaks[1], NA, length(breaks) - 1,
                       na_value, breaks = breaks),
          model_breaks_histogram(x, breaks, na_value), label = label)
      }
    }
  }
})

test_that("a release on breaks from a table is the release of the column", {
  set.seed(19)
  x <- c(-5, 0, 1, 9.99, 10, 99, 100, 5000, 1e4, 2e4, NA,
         round(rlnorm(60, 4, 2)))
  breaks <- c(0, 1, 10, 100, 1000, 1e4)
  day <- as.Date("2024-01-01")
  days <- c(day + c(-3, 0, 30, 31, 59, 60, 200), as.Date(NA))
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    table <- write_table(con, "incomes", data.frame(x = x))
    pulled <- dplyr::pull(table, x)
    for (method in method_names) {
      set.seed(3)
      from_table <- quietly(dp_cdf(table, 1, method = method, noise = "seeded",
                                   breaks = breaks, column = "x",
                                   neighbours = "replace"))
      set.seed(3)
      from_vector <- quietly(dp_cdf(pulled, 1, method = method,
                                    noise = "seeded", breaks = breaks,
                                    neighbours = "replace"))
      label <- paste(engine, method)
      expect_identical(release_fields(from_table),
                       release_fields(from_vector), label = label)
    }
    dated <- write_table(con, "days", data.frame(d = days))
    expect_identical(
      db_histogram(dated, "d", as.double(day), NA, 2, as.double(day), "date",
                   breaks = as.double(day + c(0, 31, 60))),
      c(4, 4), label = engine)
    sql <- dp_cdf_sql(table, breaks = breaks, na_value = 10, column = "x")
    expect_identical(
      CDF.Quorvanta:::db_fill_counts(DBI::dbGetQuery(con, sql), 5),
      model_breaks_histogram(x, breaks, 10), label = engine)
  }
  # More bins than the query can hold.
  con <- sqlite_connection()
  table <- write_table(con, "wide", data.frame(x = 1))
  expect_quorvanta_error(dp_cdf(table, 1, breaks = 0:4097, column = "x"),
                         "grid", "breaks", "4097 bins")
  expect_s3_class(dp_cdf_sql(table, breaks = 0:4096, column = "x"), "sql")
})
