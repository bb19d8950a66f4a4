# The grid of dp_cdf() on real values, dates and times.
#
# Every consumer of the binning rule takes its edges from bin_edges() (or,
# for a grid of breaks, the breaks): the grid of a release, print(),
# plot(), quantile() and the SQL of a database release. Edge i is
# lower + i * bin_width in double, the product and the sum each rounded;
# for a decimal grid, the double nearest the decimal lower + i * bin_width.
# Bin i holds [edge i, edge i + 1), bin 0 also everything below, the last
# bin also everything above.

# The edges of bin_count bins from lower, as doubles.
bin_edges <- function(lower, bin_width, bin_count) {
  .Call("CDF_Quorvanta_GridEdges", as.double(lower), as.double(bin_width),
        as.double(bin_count), PACKAGE = "CDF.Quorvanta")
}

# Edge i for any whole i, also off the grid, by the same rule.
grid_edge_at <- function(i, lower, bin_width) {
  .Call("CDF_Quorvanta_GridEdgeAt", as.double(lower), as.double(bin_width),
        as.double(i), PACKAGE = "CDF.Quorvanta")
}

# c(L, W, 10^k) of a decimal grid, whose edge i is (L + i * W) / 10^k with
# whole L and W below 2^53; numeric(0) for a grid of the plain rule.
grid_decimal <- function(lower, bin_width) {
  .Call("CDF_Quorvanta_GridDecimal", as.double(lower), as.double(bin_width),
        PACKAGE = "CDF.Quorvanta")
}

# The K + 1 breaks b_0 < ... < b_K of a checked grid on the scale's numbers:
# bin i holds [b_i, b_(i+1)). The user's breaks, or the edges and upper: the
# last bin of a uniform grid ends at upper, which may be its own start.
grid_breaks <- function(args) {
  if (!is.null(args$breaks)) return(args$breaks)
  c(bin_edges(args$lower, args$bin_width, args$bin_count), args$upper)
}

# bit64's integer64, which DBI clients return for bigint columns: a double
# vector holding the bits of int64 values. Its numbers are read here,
# without bit64.
is_integer64 <- function(x) inherits(x, "integer64") && typeof(x) == "double"

# The numbers of x: those of an integer64 vector converted exactly below
# 2^53 in magnitude and to the nearest double above, its NA as NA; any
# other x as it is.
plain_numbers <- function(x) {
  if (!is_integer64(x)) return(x)
  .Call("CDF_Quorvanta_Integer64", x, PACKAGE = "CDF.Quorvanta")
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

# The same on a grid of breaks (strictly increasing doubles).
breaks_histogram <- function(x, breaks, na_value) {
  .Call("CDF_Quorvanta_BreaksHistogram", x, as.double(breaks),
        as.double(na_value), PACKAGE = "CDF.Quorvanta")
}

# The histogram of x on checked grid arguments, uniform or of breaks.
grid_histogram <- function(x, args) {
  if (!is.null(args$breaks)) {
    return(breaks_histogram(x, args$breaks, args$na_value))
  }
  real_histogram(x, args$lower, args$bin_width, args$bin_count, args$na_value)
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

# Whether a width string is in months, quarters or years, which seq() knows
# but a fixed-length bin cannot be.
calendar_unit <- function(text) {
  grepl("^\\s*[-+]?[0-9.eE+-]*\\s*(month|quarter|year)s?\\s*$", text,
        ignore.case = TRUE)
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
  if (scale$kind == "number" && is_integer64(bin_width) &&
      length(bin_width) == 1) {
    bin_width <- exact_number(bin_width, "bin_width", rule, call)
  }
  if (scale$kind != "number" && is.character(bin_width) &&
      length(bin_width) == 1 && !is.na(bin_width)) {
    seconds <- parse_width(bin_width)
    if (is.na(seconds)) {
      why <- if (calendar_unit(bin_width)) {
        " (months and years have no fixed length)"
      } else {
        ""
      }
      quorvanta_abort("value", "bin_width", sprintf(
        "`bin_width` must be %s, not %s%s", rule,
        encodeString(bin_width, quote = '"'), why), call)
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

# The numbers of an integer64 parameter, which must be exact in a double:
# a grid rounded in silence would not be the one the user set. Rounding is
# monotone, so a number below 2^53 in magnitude came from one below 2^53.
exact_number <- function(value, argument, rule, call) {
  number <- plain_numbers(value)
  big <- which(abs(number) >= 2^53)
  if (length(big) > 0) {
    quorvanta_abort("value", argument, sprintf(paste(
      "`%s` must be %s, and as an integer64 below 2^53 in magnitude so",
      "that a double holds it exactly: value %s is not"), argument, rule,
      whole(big[1])), call)
  }
  number
}

# A bound, or na_value: a single finite value of the scale's class.
check_bound <- function(value, argument, scale, call) {
  rule <- sprintf("a single finite %s",
                  sub("^an? ", "", scale_label(scale)))
  matches <- identical(scale_of(value)$kind, scale$kind) &&
    (scale$kind != "number" || (is.numeric(value) && !is.object(value)) ||
       is_integer64(value))
  if (!matches || length(value) != 1) {
    quorvanta_abort("type", argument,
                    sprintf("`%s` must be %s", argument, rule), call)
  }
  if (is_integer64(value)) value <- exact_number(value, argument, rule, call)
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
      "`bin_width` must leave the grid at most 1073741823 bins, but the",
      "grid from `lower` = %s to `upper` = %s in bins of `bin_width` = %s",
      "has about (upper - lower) / bin_width = %s"),
      format_scale_value(low, scale), format_scale_value(high, scale),
      show_width(width, scale), whole(floor((high - low) / width))),
      call)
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

# A grid of breaks: at least two finite, strictly increasing values, numbers
# (integer64 too) or of one class of dates and times, as bounds are. K =
# length(breaks) - 1 bins; bin i holds [breaks[i], breaks[i + 1]) from 1.
check_breaks <- function(breaks, call) {
  scale <- scale_of(breaks)
  rule <- paste("at least two finite, strictly increasing numbers, Dates,",
                "date-times (POSIXct) or difftimes")
  plain <- is.atomic(breaks) && typeof(breaks) %in% c("double", "integer") &&
    (!is.object(breaks) || scale$kind != "number" || is_integer64(breaks))
  if (!plain || length(breaks) < 2) {
    quorvanta_abort("type", "breaks",
                    sprintf("`breaks` must be %s", rule), call)
  }
  if (length(breaks) - 1 > release_limits$max_bin_count) {
    quorvanta_abort("grid", "breaks", sprintf(paste(
      "`breaks` must make at most 1073741823 bins, not %s"),
      whole(length(breaks) - 1)), call)
  }
  values <- if (is_integer64(breaks)) {
    exact_number(breaks, "breaks", rule, call)
  } else {
    as_scale_number(breaks, scale)
  }
  bad <- which(!is.finite(values))
  if (length(bad) > 0) {
    quorvanta_abort("value", "breaks", sprintf(
      "`breaks` must be %s: break %s is %s", rule, whole(bad[1]),
      show_number(values[bad[1]])), call)
  }
  order <- which(!(values[-1] > values[-length(values)]))
  if (length(order) > 0) {
    quorvanta_abort("value", "breaks", sprintf(
      "`breaks` must be %s: break %s (%s) does not exceed break %s (%s)",
      rule, whole(order[1] + 1), format_scale_value(values[order[1] + 1],
                                                    scale),
      whole(order[1]), format_scale_value(values[order[1]], scale)), call)
  }
  list(lower = values[1], upper = values[length(values)],
       bin_width = NA_real_, bin_count = length(values) - 1, scale = scale,
       breaks = values)
}

# The grid of a call: `breaks`, or `lower`, `upper` and `bin_width`, never
# both. Arguments the caller left out reach here missing, but not one that
# has a default: the caller says whether bin_width was given.
check_grid <- function(lower, upper, bin_width, breaks, call, width_given) {
  if (is.null(breaks)) {
    if (missing(lower)) abort_missing("lower", call)
    if (missing(upper)) abort_missing("upper", call)
    return(check_real_grid(lower, upper, bin_width, call))
  }
  given <- c(lower = !missing(lower), upper = !missing(upper),
             bin_width = width_given)
  if (any(given)) {
    quorvanta_abort("type", "breaks", sprintf(paste(
      "`breaks` replaces `lower`, `upper` and `bin_width`: give either",
      "`breaks` or those, not both (`%s` was given too)"),
      names(given)[given][1]), call)
  }
  check_breaks(breaks, call)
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
# logicals (integer64 too) for a plain grid, of the grid's class otherwise.
# Only the class, type and length are read, never the values; with `empty`,
# where the length is private (add/remove neighbours), not even that.
check_scaled_data <- function(x, scale, call, empty = FALSE) {
  if (scale$kind == "number") {
    if (is.object(x) && !is.null(scale_of(x)$kind) &&
        scale_of(x)$kind != "number") {
      quorvanta_abort("type", "x", sprintf(
        "`x` is %s, so `lower` and `upper` must be too", scale_label(
          scale_of(x))), call)
    }
    check_data(x, call, empty)
    return(plain_numbers(x))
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
  starts <- if (is.null(grid$breaks)) {
    bin_edges(grid$lower, grid$bin_width, grid$bin_count)
  } else {
    grid$breaks[-length(grid$breaks)]
  }
  from_scale_number(starts, grid$scale)
}

# Where each bin's estimate, the CDF at the bin's end, is read: the bin's
# end, or for whole-valued data the last whole value before it, which is
# what a value at most v means there; upper for the last bin, which holds
# everything clamped to it.
reading_points <- function(breaks, discrete) {
  bins <- length(breaks) - 1
  ends <- breaks[-1]
  if (discrete) ends <- ends - 1
  ends[bins] <- breaks[bins + 1]
  ends
}

# Whole numbers of the grid's unit, by type alone (never by value).
whole_typed <- function(x) {
  is.integer(x) || is.logical(x) || is_integer64(x) || inherits(x, "Date")
}

# Whole numbers within 2^53, where every whole double has its neighbours
# one unit away.
whole_numbers <- function(value) value == trunc(value) & abs(value) <= 2^53

# Whether the values are whole numbers of the grid's unit (1 for numbers, a
# day for dates, a second for date-times, one of the bounds' units for
# durations): `discrete`, or by default the type of the data (`x`; for a
# table `whole`, what its column's type says), else (counts) the class of
# the bounds. Public facts only.
check_discrete <- function(discrete, x, grid, call, whole = NULL) {
  breaks <- grid_breaks(grid)
  if (is.null(discrete)) {
    typed <- if (!is.null(whole)) {
      whole
    } else if (is.null(x)) {
      grid$scale$kind == "Date"
    } else {
      whole_typed(x) && !(grid$scale$kind == "difftime" &&
                            units(x) != grid$scale$units)
    }
    return(typed && all(whole_numbers(breaks)))
  }
  message <- "`discrete` must be NULL, TRUE or FALSE"
  if (!is.logical(discrete) || length(discrete) != 1) {
    quorvanta_abort("type", "discrete", message, call)
  }
  if (is.na(discrete)) quorvanta_abort("value", "discrete", message, call)
  if (discrete && !all(whole_numbers(breaks))) {
    quorvanta_abort("value", "discrete", sprintf(paste(
      "`discrete` is TRUE, but the grid's breaks are not all whole numbers",
      "of its unit within 2^53: %s is not"), format_scale_value(
        breaks[!whole_numbers(breaks)][1], grid$scale)), call)
  }
  discrete
}
