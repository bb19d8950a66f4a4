#' Plot a private CDF with ggplot2
#'
#' `autoplot()` draws a release as [plot()][plot.dp_cdf] does, as a ggplot:
#' the raw estimates as a step line, the band of [confint()][confint.dp_cdf]
#' as a ribbon around them, the smoothed CDF over them and, optionally, a
#' function on top, such as the exact empirical CDF of the data for a
#' check. The result is a ggplot object, to which layers, scales and
#' themes add as usual. It is there once ggplot2 is loaded.
#'
#' The plot is built from one long data frame per layer, whose column
#' `group` names the release, so that several releases (one per group of
#' the data, say) share one picture with one colour each.
#'
#' @param object An object of class `"dp_cdf"`.
#' @param overlay `NULL` or a function of one numeric vector drawn on top,
#'   for instance `ecdf(data)`; step functions are drawn as steps, other
#'   functions as lines. For dates and date-times it receives the numbers
#'   under the class (days, seconds), as [stats::ecdf()] of such data
#'   expects.
#' @param band `"pointwise"`, `"simultaneous"` or `"none"`: the band of
#'   [confint()][confint.dp_cdf] drawn as the ribbon, or none.
#' @param level Confidence level of the band, strictly between 0 and 1.
#' @param ... Not used.
#'
#' @return A ggplot object.
#'
#' @seealso [plot.dp_cdf()] for the same picture in base graphics,
#'   [tidy.dp_cdf()] for its rows.
#'
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   waiting <- datasets::faithful$waiting
#'   released <- dp_cdf(waiting, 1, 40, 100)
#'   ggplot2::autoplot(released, overlay = ecdf(waiting))
#'   ggplot2::autoplot(released, band = "simultaneous") +
#'     ggplot2::labs(x = "waiting (minutes)")
#' }
#' @exportS3Method ggplot2::autoplot
autoplot.dp_cdf <- function(object, overlay = NULL,
                            band = c("pointwise", "simultaneous", "none"),
                            level = 0.95, ...) {
  call <- sys.call()
  level <- check_level(level, call)
  band <- check_choice(band, c(band_types, "none"), "band", call)
  if (!is.null(overlay) && !is.function(overlay)) {
    quorvanta_abort("type", "overlay",
                    "`overlay` must be NULL or a function", call)
  }
  plot <- cdf_ggplot(list(object), level, band, overlay)
  name <- object$call$x
  plot + ggplot2::labs(title = default_title(object),
                       x = if (is.name(name)) as.character(name) else NULL)
}

# The pronoun of the columns in ggplot2's mappings, which ggplot2 supplies
# when it evaluates them.
utils::globalVariables(".data")

# The layers of one or more releases, each row tagged with its release's
# name in `group`: the curves and the band as the paths plot() draws (steps
# at the reading points, the band between them), and the overlay.
cdf_plot_frames <- function(releases, level, band, overlay) {
  if (is.null(names(releases))) names(releases) <- seq_along(releases)
  lines <- list()
  ribbons <- list()
  for (group in names(releases)) {
    release <- current_release(releases[[group]])
    scale <- release_scale(release)
    ends <- range(break_numbers(release))
    rows <- tidy.dp_cdf(release, conf.level = level,
                        type = if (band == "none") "pointwise" else band)
    curve_frame <- function(curve, y) {
      path <- cdf_path(release, y, ends)
      data.frame(group = group, curve = curve,
                 x = from_scale_number(path$x, scale), y = path$y)
    }
    lines[[length(lines) + 1]] <- curve_frame("private CDF", rows$estimate)
    if (!is.null(release$smoothed)) {
      lines[[length(lines) + 1]] <- curve_frame("smoothed", rows$smoothed)
    }
    if (band != "none") {
      path <- band_path(release, list(lower = rows$conf.low,
                                      upper = rows$conf.high), ends)
      ribbons[[group]] <- data.frame(
        group = group, x = from_scale_number(path$x, scale),
        low = path$lower, high = path$upper)
    }
  }
  frames <- list(lines = do.call(rbind, lines),
                 ribbon = if (length(ribbons) > 0) do.call(rbind, ribbons))
  if (!is.null(overlay)) {
    frames$overlay <- overlay_frame(overlay, releases[[1]], frames$lines$x)
  }
  frames
}

# The overlay over the plotted range, on the numbers under the grid's
# class: at a step function's own jumps, else at 501 points.
overlay_frame <- function(overlay, release, at) {
  scale <- release_scale(release)
  span <- range(as.double(unclass(at)))
  points <- if (inherits(overlay, "stepfun")) {
    jumps <- stats::knots(overlay)
    sort(unique(c(span, jumps[jumps > span[1] & jumps < span[2]])))
  } else {
    seq(span[1], span[2], length.out = 501)
  }
  data.frame(group = "overlay", x = from_scale_number(points, scale),
             y = overlay(points),
             curve = if (inherits(overlay, "ecdf")) "empirical CDF" else
               "overlay",
             step = inherits(overlay, "stepfun"))
}

# One release as plot() draws it; several with one colour each.
cdf_ggplot <- function(releases, level, band, overlay = NULL) {
  frames <- cdf_plot_frames(releases, level, band, overlay)
  several <- length(releases) > 1
  plot <- ggplot2::ggplot() +
    ggplot2::geom_hline(yintercept = c(0, 1), linetype = 3, colour = "grey60")
  if (!is.null(frames$ribbon)) {
    label <- sprintf("%s%% %s band", format(100 * level), band)
    plot <- plot + if (several) {
      ggplot2::geom_ribbon(
        ggplot2::aes(x = .data$x, ymin = .data$low, ymax = .data$high,
                     fill = .data$group, group = .data$group),
        data = frames$ribbon, alpha = 0.2)
    } else {
      ggplot2::geom_ribbon(
        ggplot2::aes(x = .data$x, ymin = .data$low, ymax = .data$high,
                     fill = label),
        data = frames$ribbon)
    }
    if (!several) {
      plot <- plot + ggplot2::scale_fill_manual(
        NULL, values = stats::setNames("grey85", label))
    }
  }
  lines <- frames$lines
  # The smoothed CDF over the raw one, thicker.
  widths <- c("private CDF" = 0.5, smoothed = 1, "empirical CDF" = 0.5,
              overlay = 0.5)
  if (several) {
    plot <- plot + ggplot2::geom_path(
      ggplot2::aes(x = .data$x, y = .data$y, colour = .data$group,
                   linetype = .data$curve,
                   group = interaction(.data$group, .data$curve),
                   linewidth = .data$curve),
      data = lines)
  } else {
    plot <- plot + ggplot2::geom_path(
      ggplot2::aes(x = .data$x, y = .data$y, colour = .data$curve,
                   group = .data$curve, linewidth = .data$curve),
      data = lines)
  }
  if (!is.null(frames$overlay)) {
    shown <- frames$overlay
    geom <- if (shown$step[1]) ggplot2::geom_step else ggplot2::geom_line
    plot <- plot + if (several) {
      # The groups have the colours: the overlay stays grey.
      geom(ggplot2::aes(x = .data$x, y = .data$y, linetype = .data$curve,
                        linewidth = .data$curve),
           data = shown, colour = "grey30")
    } else {
      geom(ggplot2::aes(x = .data$x, y = .data$y, colour = .data$curve,
                        linewidth = .data$curve),
           data = shown)
    }
  }
  curves <- unique(c(lines$curve, frames$overlay$curve))
  plot <- plot + ggplot2::scale_linewidth_manual(NULL, values = widths[curves],
                                                 guide = "none")
  if (several) {
    types <- c("private CDF" = "22", smoothed = "solid",
               "empirical CDF" = "solid", overlay = "solid")
    plot <- plot + ggplot2::scale_linetype_manual(NULL,
                                                  values = types[curves])
  } else {
    colours <- c("private CDF" = "black", smoothed = "steelblue",
                 "empirical CDF" = "firebrick", overlay = "firebrick")
    plot <- plot + ggplot2::scale_colour_manual(NULL,
                                                values = colours[curves])
  }
  plot + ggplot2::labs(y = "CDF", colour = NULL, linetype = NULL,
                       fill = NULL)
}
