# The account of a steward's releases: sequential composition, checked
# before any data are read.

#' @name dp_cdf
#' @rdname dp_cdf
#' @section A steward's workflow:
#' \preformatted{
#' budget <- dp_budget(1)                      # the whole of what may be spent
#' long <- dplyr::filter(geyser, eruptions > 3)
#' dp_cdf(long, 0.4, 40, 100, column = "waiting", budget = budget)
#'                                             # spends 0.4: 0.6 remain
#' dp_cdf(people, 0.5, 0, 3e5, 1000, column = "income", by = "region",
#'        groups = c("north", "south", "east", "west"), budget = budget)
#'                                             # four releases, spends 0.5
#' budget                                      # total, spent, remaining, ledger
#' dp_cdf(people, 0.5, 0, 3e5, 1000, column = "age", budget = budget)
#'                                             # refused: 0.1 remains
#' }
#' * The filtered table is released from its own rows; how many there are
#'   is private, and released with noise (`n` is "about 175").
#' * The release by region is one release per key of `groups`, every key
#'   released (also one without rows), at the cost of one: a record is in
#'   one region. Keys are public: a factor's levels, or a list the steward
#'   writes, never the keys seen in the data.
#' * Each release checks the account before it reads anything, and the
#'   account sums the epsilons of the releases it allowed. The releases
#'   hold public parameters and released values only: they are safe to
#'   save and send (see Value).
#'
NULL

#' A privacy budget for a set of releases
#'
#' `dp_budget()` makes an accountant: pass it as `budget =` to [dp_cdf()]
#' and [dp_cdf_counts()], and every release deducts its `epsilon` from it.
#' It is an environment, so releases made inside functions and loops
#' deduct from the same account; a release that would spend more than
#' remains is refused before anything is read or drawn.
#'
#' The account follows sequential composition: the releases of one dataset
#' at `epsilon_1, epsilon_2, ...` are together differentially private at
#' their sum, which is what `spent` adds up. A grouped release (`by =`) is
#' one entry at its `epsilon`, whatever its number of groups: under
#' add/remove neighbours each record is in one group (parallel
#' composition).
#'
#' * A release is checked from its parameters alone, before its data
#'   argument is evaluated: a refused release reads nothing (an argument
#'   that would fail or take long is never run) and spends nothing.
#' * It spends its `epsilon` once the compiled release starts drawing
#'   noise, whatever happens next: a release that fails or is interrupted
#'   there still counts, since some noise may be out. One that fails
#'   before (a bad argument, the data's type, a database error) spends
#'   nothing.
#' * An account holds one neighbour model: `epsilon` under add/remove and
#'   under replace are not the same currency, and a release under the
#'   other model is refused.
#' * Sums of doubles round: a release fits when the sum stays within the
#'   total up to a part in 10^12, so that ten releases at 0.1 fit a total
#'   of 1.
#'
#' The ledger records, per release, the function, the data argument as
#' written (its expression when it is a name or a short call of names and
#' single constants other than `c()`, `<data>` otherwise), the column, the
#' `by` argument,
#' `epsilon`, the model, the number of groups (`NA` for a release of one
#' dataset) and the time. It never holds data values.
#'
#' @param epsilon The total budget, a finite number above 0.
#' @param neighbours `"add_remove"` (the default) or `"replace"`: the model
#'   of every release the account takes (see Privacy in [dp_cdf()]).
#' @param x An object of class `"dp_budget"`.
#' @param row.names,optional,... As for [as.data.frame()]; not used by
#'   `print()`.
#'
#' @return An object of class `"dp_budget"`: an environment with read-only
#'   fields `total`, `neighbours`, `spent`, `remaining` and `ledger` (a
#'   data frame, one row per release, as `as.data.frame()` returns it).
#'
#' @section Errors:
#' A release past what remains, or under the other neighbour model, raises
#' a condition of class `"quorvanta_error_budget"` (with `argument`
#' `"epsilon"` or `"budget"`); so does an attempt to assign a field.
#'
#' @examples
#' budget <- dp_budget(1)
#' waiting <- datasets::faithful$waiting
#' short <- datasets::faithful$eruptions < 3
#' all <- dp_cdf(waiting, 0.5, 40, 100, budget = budget)
#' by_kind <- dp_cdf(waiting, 0.5, 40, 100, by = short,
#'                   groups = c(TRUE, FALSE), budget = budget)
#' budget
#' # Nothing remains: this one is refused before `waiting` is read.
#' try(dp_cdf(waiting, 0.1, 40, 100, budget = budget))
#' @export
dp_budget <- function(epsilon, neighbours = c("add_remove", "replace")) {
  call <- sys.call()
  if (missing(epsilon)) abort_missing("epsilon", call)
  total <- check_positive(epsilon, "epsilon", call)
  neighbours <- check_choice(neighbours, neighbours_names, "neighbours", call)
  state <- new.env(parent = emptyenv())
  state$entries <- list()
  budget <- new.env(parent = emptyenv())
  read_only <- function(name, value) {
    force(value)
    makeActiveBinding(name, function(assigned) {
      if (!missing(assigned)) {
        quorvanta_abort("budget", "budget", sprintf(paste(
          "The fields of a `budget` are read-only: `%s` changes only as",
          "releases spend"), name))
      }
      value()
    }, budget)
  }
  read_only("total", function() total)
  read_only("neighbours", function() neighbours)
  read_only("spent", function() budget_spent(state))
  read_only("remaining", function() max(0, total - budget_spent(state)))
  read_only("ledger", function() budget_ledger(state))
  # For the releases that spend; not a field.
  assign(".state", state, envir = budget)
  class(budget) <- "dp_budget"
  # Active bindings stay unlocked, so that an assignment reaches them and
  # is refused with a classed error.
  lockBinding(".state", budget)
  lockEnvironment(budget)
  budget
}

# The sum of the entries' epsilons, in the order they were spent.
budget_spent <- function(state) {
  spent <- 0
  for (entry in state$entries) spent <- spent + entry$epsilon
  spent
}

budget_ledger <- function(state) {
  entries <- state$entries
  if (length(entries) == 0) {
    return(data.frame(
      "function" = character(0), data = character(0), column = character(0),
      by = character(0), epsilon = numeric(0), neighbours = character(0),
      groups = integer(0), time = .POSIXct(numeric(0)),
      check.names = FALSE, stringsAsFactors = FALSE))
  }
  field <- function(name, type) vapply(entries, `[[`, type, name)
  data.frame(
    "function" = field("fun", ""), data = field("data", ""),
    column = field("column", ""), by = field("by", ""),
    epsilon = field("epsilon", 0), neighbours = field("neighbours", ""),
    groups = field("groups", 0L),
    time = .POSIXct(field("time", 0)),
    check.names = FALSE, stringsAsFactors = FALSE)
}

# Sums that round may pass the total by this share of it.
budget_slack <- 1e-12

budget_fits <- function(budget, epsilon) {
  spent <- budget_spent(budget$.state)
  spent + epsilon <= budget$total * (1 + budget_slack)
}

# The checks of a release against its account, from the parameters alone:
# NULL for none, else an account of the release's model with room for its
# epsilon. Runs before the data argument is evaluated.
check_budget <- function(budget, epsilon, neighbours, call) {
  if (is.null(budget)) return(NULL)
  if (!inherits(budget, "dp_budget")) {
    quorvanta_abort("type", "budget",
                    "`budget` must be NULL or an account from dp_budget()",
                    call)
  }
  if (!identical(budget$neighbours, neighbours)) {
    quorvanta_abort("budget", "budget", sprintf(paste(
      "`budget` accounts for releases under %s neighbours, not %s: the",
      "epsilons of the two models are not the same currency"),
      neighbours_prose(budget$neighbours), neighbours_prose(neighbours)),
      call)
  }
  if (!budget_fits(budget, epsilon)) {
    quorvanta_abort("budget", "epsilon", sprintf(paste(
      "`epsilon` = %s is more than the %s that remains of `budget`",
      "(total %s, spent %s): the release is refused, nothing was read or",
      "drawn"), format(epsilon, digits = 15),
      format_epsilon(budget$remaining, budget$total),
      format(budget$total, digits = 15),
      format_epsilon(budget_spent(budget$.state), budget$total)), call)
  }
  budget
}

neighbours_prose <- function(neighbours) {
  if (identical(neighbours, "add_remove")) "add/remove" else "replace"
}

# Rounding of the sum below the slack shows as 0.
format_epsilon <- function(value, total) {
  if (abs(value) <= total * budget_slack) value <- 0
  format(value, digits = 12)
}

# Records a release once its noise is about to be drawn. Checked again:
# evaluating the data argument may itself have spent from this account.
spend_budget <- function(budget, entry, call) {
  if (is.null(budget)) return(invisible())
  check_budget(budget, entry$epsilon, entry$neighbours, call)
  entry$time <- as.double(Sys.time())
  state <- budget$.state
  state$entries[[length(state$entries) + 1]] <- entry
  invisible()
}

# What the ledger says of a release.
budget_entry <- function(fun, data, column, by, epsilon, neighbours,
                         groups = NA_integer_) {
  list(fun = fun, data = data,
       column = if (is.null(column)) NA_character_ else
         paste(as.character(column), collapse = ", "),
       by = by, epsilon = epsilon, neighbours = neighbours,
       groups = as.integer(groups))
}

#' @rdname dp_budget
#' @export
print.dp_budget <- function(x, ...) {
  cat(sprintf("Privacy budget (dp_budget) for %s neighbours\n",
              neighbours_prose(x$neighbours)))
  spent <- budget_spent(x$.state)
  cat(sprintf("  total %s, spent %s, remaining %s\n",
              format(x$total, digits = 12), format_epsilon(spent, x$total),
              format_epsilon(x$remaining, x$total)))
  ledger <- x$ledger
  if (nrow(ledger) == 0) {
    cat("  no releases yet\n")
    return(invisible(x))
  }
  cat(sprintf("  %s:\n", count_of(nrow(ledger), "release")))
  shown <- ledger
  shown$column[is.na(shown$column)] <- "-"
  shown$by[is.na(shown$by)] <- "-"
  shown$groups <- ifelse(is.na(shown$groups), "-", format(shown$groups))
  shown$neighbours <- vapply(shown$neighbours, neighbours_prose, "")
  shown$epsilon <- format(shown$epsilon, digits = 12)
  shown$time <- format(shown$time, "%Y-%m-%d %H:%M:%S")
  print(shown, row.names = FALSE, right = FALSE)
  invisible(x)
}

#' @rdname dp_budget
#' @export
as.data.frame.dp_budget <- function(x, row.names = NULL, optional = FALSE,
                                    ...) {
  ledger <- x$ledger
  if (!is.null(row.names)) row.names(ledger) <- row.names
  ledger
}

# The data argument as the ledger shows it: a name, or a short call made
# of names and single constants; anything else (a vector passed through
# do.call(), values typed in with c(), a long expression) as a
# placeholder, never its values.
data_label <- function(expr) {
  if (is.name(expr)) return(as.character(expr))
  if (is.call(expr) && !identical(expr[[1]], as.name("c")) &&
      only_names_and_scalars(expr)) {
    text <- deparse(expr, width.cutoff = 500L, nlines = 2L)
    if (length(text) == 1 && nchar(text) <= 60) return(text)
  }
  "<data>"
}

only_names_and_scalars <- function(expr) {
  if (is.name(expr)) return(TRUE)
  if (is.call(expr)) {
    return(all(vapply(as.list(expr), only_names_and_scalars, TRUE)))
  }
  is.atomic(expr) && length(expr) <= 1 && !is.object(expr)
}
