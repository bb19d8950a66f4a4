# The grid of dp_cdf() on real values, dates and times.
#
# Every consumer of the binning rule takes its edges from bin_edges(): the
# grid of a release, print(), plot(), quantile() and the SQL of a database
# release. Edge i is lower + i * bin_width in double, the product and the
# sum each rounded; bin i holds [edge i, edge i + 1), bin 0 also everything
# below, the last bin also everything above.

# The edges of bin_count bins from lower, as doubles.
bin_edges <- function(lower, bin_width, bin_count) {
  .Call("CDF_Quorvanta_GridEdges", as.double(lower), as.double(bin_width),
        as.double(bin_count), PACKAGE = "CDF.Quorvanta")
}

# One more than the largest i with edge i <= upper. Grids beyond the limit
# come back as some count above it.
grid_bin_count <- function(lower, upper, bin_width) {
  grid_shape(lower, upper, bin_width)[1]
}

# The bin count, then the first i (from 0) whose edge equals edge i + 1, or
# -1 where none does (or the grid is beyond the limit).
grid_shape <- function(lower, upper, bin_width) {
  .Call("CDF_Quorvanta_GridBinCount", as.double(lower), as.double(upper),
        as.double(bin_width), PACKAGE = "CDF.Quorvanta")
}

# The count of every bin, with missing and non-finite values counted as
# na_value. x is a plain vector of numbers on the grid's scale.
real_histogram <- function(x, lower, bin_width, bin_count, na_value) {
  .Call("CDF_Quorvanta_RealHistogram", x, as.double(lower),
        as.double(bin_width), as.double(bin_count), as.double(na_value),
        PACKAGE = "CDF.Quorvanta")
}

# Errors of the compiled code as classed errors of the package. The checks
# in R keep dp_cdf() away from the core's own rules, so what remains is the
# machine: memory, or a size that cannot be allocated.
call_core <- function(expr, call) {
  tryCatch(expr, "C++Error" = function(e) {
    classes <- class(e)
    kind <- if (any(c("std::bad_alloc", "std::length_error") %in% classes)) {
      "memory"
    } else {
      "core"
    }
    message <- conditionMessage(e)
    if ("std::bad_alloc" %in% classes) {
      message <- "not enough memory for the release (std::bad_alloc)"
    }
    quorvanta_abort(kind, NA_character_, message, call)
  })
}

# The scale of a grid: how bounds and data of a class map to the doubles
# the core bins, and back.
#
# * "number": as they are;
# * "Date": days since 1970-01-01;
# * "POSIXct": seconds since 1970-01-01 UTC, shown in the time zone of
#   `lower`;
# * "difftime": in the units of `lower`.
new_scale <- function(kind, tz = NULL, units = NULL) {
  list(kind = kind, tz = tz, units = units)
}

scale_of <- function(value) {
  if (inherits(value, "Date")) return(new_scale("Date"))
  if (inherits(value, "POSIXt")) {
    tz <- attr(as.POSIXct(value), "tzone")
    return(new_scale("POSIXct", tz = if (is.null(tz)) "" else tz[1]))
  }
  if (inherits(value, "difftime")) {
    return(new_scale("difftime", units = units(value)))
  }
  new_scale("number")
}

scale_label <- function(scale) {
  switch(scale$kind, number = "a number", Date = "a Date",
         POSIXct = "a date-time (POSIXct)", difftime = "a difftime")
}

# The doubles of values of the scale's class (checked by the caller).
as_scale_number <- function(value, scale) {
  switch(scale$kind,
         number = as.double(value),
         Date = as.double(unclass(value)),
         POSIXct = as.double(unclass(as.POSIXct(value))),
         difftime = as.double(value, units = scale$units))
}

# And back: doubles as values of the scale's class.
from_scale_number <- function(value, scale) {
  switch(scale$kind,
         number = value,
         Date = structure(value, class = "Date"),
         POSIXct = structure(value, class = c("POSIXct", "POSIXt"),
                             tzone = scale$tz),
         difftime = structure(value, class = "difftime",
                              units = scale$units))
}

format_scale_value <- function(value, scale) {
  if (scale$kind == "number") {
    return(format(value, digits = 15, trim = TRUE, scientific = FALSE))
  }
  format(from_scale_number(value, scale), trim = TRUE)
}

# Seconds in a unit of a bin width; months and years have no fixed length.
unit_seconds <- c(s = 1, sec = 1, secs = 1, second = 1, seconds = 1,
                  min = 60, mins = 60, minute = 60, minutes = 60,
                  h = 3600, hour = 3600, hours = 3600,
                  d = 86400, day = 86400, days = 86400,
                  week = 604800, weeks = 604800)

difftime_seconds <- c(secs = 1, mins = 60, hours = 3600, days = 86400,
                      weeks = 604800)

# A bin width in seconds from a string such as "1 day" or "30 mins"; NA if
# the string is not one.
parse_width <- function(text) {
  parts <- regmatches(text, regexec(
    "^\\s*([0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?)?\\s*([A-Za-z]+)\\s*$", text))[[1]]
  if (length(parts) == 0) return(NA_real_)
  unit <- tolower(parts[4])
  if (!unit %in% names(unit_seconds)) return(NA_real_)
  amount <- if (parts[2] == "") 1 else as.double(parts[2])
  amount * unit_seconds[[unit]]
}

# The bin width on the scale's numbers: a number, or for dates and times a
# difftime or a string.
check_bin_width <- function(bin_width, scale, call) {
  rule <- switch(scale$kind,
    number = "a single finite number above 0",
    Date = paste("a single finite number of days above 0, a difftime or a",
                 'string such as "1 day" or "2 weeks"'),
    POSIXct = paste("a single finite number of seconds above 0, a difftime",
                    'or a string such as "1 hour" or "15 mins"'),
    difftime = sprintf(paste("a single finite number above 0 in %s, a",
                             'difftime or a string such as "1 hour"'),
                       scale$units))
  seconds <- NULL
  if (scale$kind != "number" && is.character(bin_width) &&
      length(bin_width) == 1 && !is.na(bin_width)) {
    seconds <- parse_width(bin_width)
    if (is.na(seconds)) {
      quorvanta_abort("value", "bin_width", sprintf(
        "`bin_width` must be %s, not %s (months and years have no fixed length)",
        rule, encodeString(bin_width, quote = '"')), call)
    }
  } else if (scale$kind != "number" && inherits(bin_width, "difftime") &&
             length(bin_width) == 1) {
    seconds <- as.double(bin_width, units = "secs")
  }
  value <- if (is.null(seconds)) {
    check_number(bin_width, "bin_width", rule, call)
  } else {
    switch(scale$kind, Date = seconds / 86400, POSIXct = seconds,
           difftime = seconds / difftime_seconds[[scale$units]])
  }
  if (!(is.finite(value) && value > 0)) {
    quorvanta_abort("value", "bin_width", sprintf(
      "`bin_width` must be %s, not %s", rule, show_number(value)), call)
  }
  value
}

# A bound, or na_value: a single finite value of the scale's class.
check_bound <- function(value, argument, scale, call) {
  rule <- sprintf("a single finite %s",
                  sub("^an? ", "", scale_label(scale)))
  matches <- identical(scale_of(value)$kind, scale$kind) &&
    (scale$kind != "number" || (is.numeric(value) && !is.object(value)))
  if (!matches || length(value) != 1) {
    quorvanta_abort("type", argument,
                    sprintf("`%s` must be %s", argument, rule), call)
  }
  number <- as_scale_number(value, scale)
  if (!is.finite(number)) {
    quorvanta_abort("value", argument, sprintf(
      "`%s` must be %s, not %s", argument, rule, show_number(number)), call)
  }
  number
}

# The grid of lower, upper and bin_width. The bounds set the scale; the
# result holds the bounds and width as doubles on it, and the bin count.
check_real_grid <- function(lower, upper, bin_width, call) {
  scale <- scale_of(lower)
  low <- check_bound(lower, "lower", scale, call)
  high <- check_bound(upper, "upper", scale, call)
  width <- check_bin_width(bin_width, scale, call)
  if (low > high) {
    quorvanta_abort("value", "lower", sprintf(
      "`lower` must not be greater than `upper` (%s > %s)",
      format_scale_value(low, scale), format_scale_value(high, scale)), call)
  }
  shape <- grid_shape(low, high, width)
  bin_count <- shape[1]
  if (bin_count > release_limits$max_bin_count) {
    quorvanta_abort("grid", "bin_width", sprintf(paste(
      "`bin_width` must leave the grid at most 1073741823 bins, but",
      "(upper - lower) / bin_width is about %s"),
      show_number(floor((high - low) / width))), call)
  }
  # Far from zero a small width can round away: lower + i * bin_width then
  # repeats, and a bin between two equal edges could never hold a value.
  repeated <- shape[2]
  if (repeated >= 0) {
    quorvanta_abort("grid", "bin_width", sprintf(paste(
      "`bin_width` is too small for numbers near %s: the grid's edges",
      "%s and %s are the same double"),
      format_scale_value(low + repeated * width, scale), show_number(repeated),
      show_number(repeated + 1)), call)
  }
  list(lower = low, upper = high, bin_width = width, bin_count = bin_count,
       scale = scale)
}

# The value missing and non-finite data count as: a finite value of the
# grid's class in [lower, upper]. NULL means lower.
check_na_value <- function(na_value, grid, call) {
  if (is.null(na_value)) return(grid$lower)
  value <- check_bound(na_value, "na_value", grid$scale, call)
  if (value < grid$lower || value > grid$upper) {
    quorvanta_abort("value", "na_value", sprintf(
      "`na_value` must lie in [lower, upper] = [%s, %s], not %s",
      format_scale_value(grid$lower, grid$scale),
      format_scale_value(grid$upper, grid$scale),
      format_scale_value(value, grid$scale)), call)
  }
  value
}

# The data as the doubles of the grid's scale: a vector of numbers or
# logicals for a plain grid, of the grid's class otherwise. Only the class,
# type and length are read, never the values; with `empty`, where the
# length is private (add/remove neighbours), not even that.
check_scaled_data <- function(x, scale, call, empty = FALSE) {
  if (scale$kind == "number") {
    if (is.object(x) && !is.null(scale_of(x)$kind) &&
        scale_of(x)$kind != "number") {
      quorvanta_abort("type", "x", sprintf(
        "`x` is %s, so `lower` and `upper` must be too", scale_label(
          scale_of(x))), call)
    }
    check_data(x, call, empty)
    return(x)
  }
  if (scale_of(x)$kind != scale$kind || !is.atomic(x) ||
      !typeof(x) %in% c("double", "integer")) {
    quorvanta_abort("type", "x", sprintf(
      "`x` must be %s vector, as `lower` and `upper` are", scale_label(scale)),
      call)
  }
  if (length(x) == 0 && !empty) {
    quorvanta_abort("type", "x", "`x` must hold at least one value", call)
  }
  # The core reads the numbers under the class: no copy of the data, except
  # for a difftime in other units than the bounds.
  if (scale$kind == "difftime" && units(x) != scale$units) {
    return(as.double(x, units = scale$units))
  }
  x
}

# The grid values of a release, one per bin: the start of each bin, in the
# class of the bounds.
grid_values <- function(grid) {
  from_scale_number(bin_edges(grid$lower, grid$bin_width, grid$bin_count),
                    grid$scale)
}
