# Releases by group: one release per public key, together at the cost of
# one (parallel composition under add/remove neighbours).

#' @name dp_cdf
#' @rdname dp_cdf
#' @param by Release by group: `NULL` (the default) for one release of all
#'   the values, a vector as long as `x` holding each value's key (a
#'   factor, character, numbers, logicals or dates), or for a data frame or
#'   a database table the name of its key column. A data frame or table
#'   grouped with `dplyr::group_by()` by one column gives that column.
#'   Needs `neighbours = "add_remove"`.
#' @param groups The public keys to release, in the order wanted: a vector
#'   without duplicates. Every key gets a release, also keys no value has;
#'   values whose key is not among them are left out, without a word. `NA`
#'   is a key only if `groups` lists it. Keys are matched as [match()]
#'   matches them. `NULL` (the default) takes the levels of a factor `by`,
#'   and is an error for any other `by`: the keys seen in the data are
#'   private, a factor's levels are what its maker declared.
#' @section Releases by group:
#' With `by` (and `groups`), `dp_cdf()` releases the values of each key of
#' `groups` as a release of its own, on the same grid and parameters, and
#' returns them together as an object of class `"dp_cdf_groups"`. Under
#' add/remove neighbours a record is in one group, so adding or removing it
#' changes one group's release only: all of them together are
#' `epsilon`-differentially private, and a budget is charged `epsilon`
#' once. Each group's size is released with noise like the rest: a key
#' without values is released too (its CDF says nothing, and its noisy `n`
#' is near 0), and nothing tells which keys the data hold. Under replace
#' neighbours a record could move between groups and change two exact
#' sizes, so grouped releases refuse `neighbours = "replace"`.
#'
#' Under `noise = "seeded"` the groups draw in the order of `groups`, each
#' exactly as its own release would: `dp_cdf()` of the values of the first
#' key, then of the second, and so on, under one seed. A grouped release
#' raises none of the warnings of a single release: its groups' sizes are
#' noisy and some may be small or empty by design; read their standard
#' errors.
#'
#' `x[[key]]` is the `"dp_cdf"` release of one key; [print()][print.dp_cdf_groups],
#' [plot()][plot.dp_cdf_groups], [as.data.frame()][as.data.frame.dp_cdf_groups],
#' [quantile()][quantile.dp_cdf_groups] and
#' [confint()][confint.dp_cdf_groups] show them all.
#'
#' A lazy table is released by group in the engine, with one query that
#' counts by key and bin: `by` names its key column, or a table grouped
#' with `dplyr::group_by()` by one column gives it (`groups` is required
#' all the same; a grouped table is never released pooled). See "Data in a
#' database".
NULL

# The keys of a grouped release: `groups`, or the levels of a factor `by`.
check_groups <- function(groups, by, call) {
  if (is.null(groups)) {
    if (is.factor(by)) return(levels(by))
    quorvanta_abort("type", "groups", paste(
      "`groups` must list the public keys to release (every key gets a",
      "release, also one no value has): the keys seen in the data are",
      "private. A factor `by` may stand for them with its levels"), call)
  }
  if (!is.atomic(groups) || length(groups) == 0 || is.array(groups)) {
    quorvanta_abort("type", "groups",
                    "`groups` must be a vector of at least one key", call)
  }
  if (anyDuplicated(groups)) {
    quorvanta_abort("value", "groups", sprintf(
      "`groups` must not repeat a key: %s appears twice",
      encodeString(format(groups[anyDuplicated(groups)]), quote = '"')),
      call)
  }
  if (is.factor(groups)) groups <- as.character(groups)
  groups
}

# `by` of a vector release: a vector of keys as long as the data. Only its
# type and length are read here.
check_by <- function(by, length, call) {
  if (is.null(by) || !is.atomic(by) || length(dim(by)) > 1) {
    quorvanta_abort("type", "by", paste(
      "`by` must be a vector of keys (a factor, strings, numbers, logicals",
      "or dates), one per value of `x`"), call)
  }
  # Without the lengths: under add/remove that of `x` is private.
  if (length(by) != length) {
    quorvanta_abort("type", "by",
                    "`by` must hold one key per value of `x`", call)
  }
  by
}

# The rows of each key, in the order of `keys`; rows with other keys are in
# none. One pass: a match, then a stable radix order.
group_rows <- function(by, keys) {
  index <- match(by, keys)
  sizes <- tabulate(index, length(keys))
  order <- order(index, na.last = NA, method = "radix")
  ends <- cumsum(sizes)
  lapply(seq_along(keys), function(k) {
    if (sizes[k] == 0) return(integer(0))
    order[(ends[k] - sizes[k] + 1):ends[k]]
  })
}

key_names <- function(keys) {
  names <- as.character(keys)
  names[is.na(keys)] <- "NA"
  names
}

# The grouped release of `values` (checked, on the grid's scale) by the
# keys `by`.
release_vector_groups <- function(values, by, keys, args, budget, entry,
                                  stored, by_label, call) {
  rows <- group_rows(by, keys)
  histogram <- function(k) {
    call_core(grid_histogram(values[rows[[k]]], args), call)
  }
  release_groups(histogram, keys, args, budget, entry, stored, by_label,
                 call)
}

# The grouped release from each key's histogram, `histogram(k)` for the
# k-th key (binned from a vector, or counted by a database): group by
# group in the order of `keys`, each as its own release. The budget is
# charged once, before the first draw.
release_groups <- function(histogram, keys, args, budget, entry, stored,
                           by_label, call) {
  spend_budget(budget, entry, call)
  options <- release_options(args)
  releases <- lapply(seq_along(keys), function(k) {
    released <- call_core(with_entropy_errors(
      release_counts(histogram(k), options), call), call)
    new_dp_cdf(released, args, stored)
  })
  names(releases) <- key_names(keys)
  structure(
    list(groups = releases, keys = keys, by = by_label,
         epsilon = args$epsilon, method = args$method,
         branching = args$branching, neighbours = args$neighbours,
         noise = args$noise, estimator = args$estimator, call = stored),
    class = "dp_cdf_groups")
}

#' Releases by group
#'
#' Methods for the `"dp_cdf_groups"` object that [dp_cdf()] returns with
#' `by`: one `"dp_cdf"` release per key of `groups`, on one grid. `x[[key]]`
#' is the release of one key (matched as [match()] matches), and
#' `as.list()` gives them all, named by key. Every method reads released
#' values only.
#'
#' @param x,object An object of class `"dp_cdf_groups"`.
#' @param i One key of the groups.
#' @param panels `FALSE` (the default) for every group on one plot, in
#'   colours named by a legend; `TRUE` for one panel each, with its band,
#'   as [plot()][plot.dp_cdf] draws a release.
#' @param col Colours of the groups on one plot; by default evenly spaced
#'   hues.
#' @param legend `TRUE` for a legend of the keys, or its position; `FALSE`
#'   for none.
#' @param probs,type As for [quantile()][quantile.dp_cdf].
#' @param parm,level As for [confint()][confint.dp_cdf].
#' @param row.names,optional As for [as.data.frame()].
#' @param ... For `plot()`, graphical parameters of the frame (`main`,
#'   `xlab`, ...) or, with `panels = TRUE`, arguments of
#'   [plot()][plot.dp_cdf]; for `confint()`, its `type`; otherwise not used.
#'
#' @return `print()` and `plot()` return `x` invisibly. `as.data.frame()`:
#'   one row per key and bin, a column `key` first, then the columns of
#'   [as.data.frame()][as.data.frame.dp_cdf] of a release. `quantile()`: a
#'   matrix with a row per key and a column per probability for a grid of
#'   numbers; for dates and times, a data frame of that shape whose
#'   columns keep the grid's class. `confint()`: an array with a row per
#'   bin asked for, a column per bound and a layer per key, named by key.
#'
#' @examples
#' faithful <- datasets::faithful
#' kind <- ifelse(faithful$eruptions < 3, "short", "long")
#' released <- dp_cdf(faithful$waiting, 1, 40, 100, by = kind,
#'                    groups = c("short", "long", "none seen"))
#' released
#' released[["short"]]
#' quantile(released, c(0.25, 0.5, 0.75))
#' plot(released)
#' head(as.data.frame(released))
#' @name dp_cdf_groups
NULL

#' @rdname dp_cdf_groups
#' @export
`[[.dp_cdf_groups` <- function(x, i, ...) {
  keys <- .subset2(x, "keys")
  if (length(i) != 1 || !is.atomic(i)) {
    quorvanta_abort("type", "i", "`i` must be one key of the groups",
                    sys.call())
  }
  at <- match(i, keys)
  if (is.na(at)) {
    quorvanta_abort("value", "i", sprintf(
      "`i` must be one of the keys of the groups, not %s",
      encodeString(format(i), quote = '"')), sys.call())
  }
  .subset2(x, "groups")[[at]]
}

#' @rdname dp_cdf_groups
#' @export
as.list.dp_cdf_groups <- function(x, ...) x$groups

#' @rdname dp_cdf_groups
#' @export
print.dp_cdf_groups <- function(x, ...) {
  releases <- x$groups
  first <- releases[[1]]
  cat(sprintf("Private CDFs of %s%s (dp_cdf_groups)\n",
              count_of(length(releases), "group"),
              if (is.na(x$by)) "" else paste(" by", x$by)))
  cat(sprintf("  %s, for all groups together\n", method_label(first)))
  cat(sprintf("  %s\n", neighbours_label(first)))
  if (!is.null(first$noise)) cat(sprintf("  noise: %s\n", first$noise))
  cat(sprintf("  grid: %s\n", grid_label(length(first$x), first$bin_width,
                                          first$lower, first$upper,
                                          release_scale(first))))
  scale <- release_scale(first)
  table <- data.frame(
    key = key_names(x$keys),
    n = vapply(releases, size_label, ""),
    median = vapply(releases, function(r) {
      show_value(stats::median(r), scale)
    }, ""),
    stringsAsFactors = FALSE)
  print(table, row.names = FALSE, right = FALSE)
  invisible(x)
}

# Evenly spaced hues, distinct on screen and in grey.
group_colours <- function(count) {
  grDevices::hcl(h = seq(15, 375, length.out = count + 1)[seq_len(count)],
                 c = 100, l = 55)
}

#' @rdname dp_cdf_groups
#' @export
plot.dp_cdf_groups <- function(x, panels = FALSE, col = NULL, legend = TRUE,
                               ...) {
  call <- sys.call()
  panels <- check_flag(panels, "panels", call)
  releases <- x$groups
  names <- key_names(x$keys)
  if (panels) {
    rows <- ceiling(sqrt(length(releases)))
    old <- graphics::par(mfrow = c(rows, ceiling(length(releases) / rows)))
    on.exit(graphics::par(old))
    for (k in seq_along(releases)) {
      graphics::plot(releases[[k]], main = names[k], ...)
    }
    return(invisible(x))
  }
  if (is.null(col)) col <- group_colours(length(releases))
  col <- rep_len(col, length(releases))
  first <- releases[[1]]
  frame <- list(xlab = "x", ylab = "CDF",
                main = sprintf('Private CDFs by group: method "%s", epsilon %s',
                               x$method, format(x$epsilon)),
                ylim = c(0, 1))
  frame[names(list(...))] <- NULL
  do.call(graphics::plot, c(list(c(first$lower, first$upper), c(NA, NA),
                                 type = "n"), frame, list(...)))
  graphics::abline(h = c(0, 1), lty = 3, col = "grey60")
  for (k in seq_along(releases)) {
    graphics::lines(releases[[k]], col = col[k], lwd = 2)
  }
  if (!isFALSE(legend)) {
    position <- if (isTRUE(legend)) "bottomright" else legend
    graphics::legend(position, legend = names, col = col, lwd = 2, bty = "n",
                     inset = 0.02)
  }
  invisible(x)
}

#' @rdname dp_cdf_groups
#' @export
as.data.frame.dp_cdf_groups <- function(x, row.names = NULL,
                                        optional = FALSE, ...) {
  releases <- x$groups
  parts <- lapply(seq_along(releases), function(k) {
    frame <- as.data.frame(releases[[k]])
    key <- x$keys[rep(k, nrow(frame))]
    cbind(data.frame(key = key, stringsAsFactors = FALSE), frame)
  })
  out <- do.call(rbind, parts)
  row.names(out) <- row.names
  out
}

#' @rdname dp_cdf_groups
#' @export
quantile.dp_cdf_groups <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9),
                                   type = 1, ...) {
  releases <- x$groups
  values <- lapply(releases, stats::quantile, probs = probs, type = type)
  names <- key_names(x$keys)
  columns <- names(values[[1]])
  scale <- release_scale(releases[[1]])
  if (scale$kind == "number") {
    out <- matrix(unlist(lapply(values, as.double)), nrow = length(values),
                  byrow = TRUE, dimnames = list(names, columns))
    return(out)
  }
  out <- lapply(seq_along(columns), function(j) {
    from_scale_number(vapply(values, function(v) as.double(unclass(v))[j], 0),
                      scale)
  })
  names(out) <- columns
  out <- as.data.frame(out, check.names = FALSE, stringsAsFactors = FALSE)
  row.names(out) <- names
  out
}

#' @rdname dp_cdf_groups
#' @export
confint.dp_cdf_groups <- function(object, parm, level = 0.95, ...) {
  releases <- object$groups
  every_bin <- missing(parm)
  intervals <- lapply(releases, function(r) {
    if (every_bin) stats::confint(r, level = level, ...) else
      stats::confint(r, parm = parm, level = level, ...)
  })
  first <- intervals[[1]]
  array(unlist(intervals), dim = c(dim(first), length(intervals)),
        dimnames = c(dimnames(first), list(key_names(object$keys))))
}
