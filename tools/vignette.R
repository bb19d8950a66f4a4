# Builds the vignettes with the installed package into inst/doc, where
# R CMD INSTALL of the sources finds them and installs them, so that
# vignette() shows them. Exits with status 3, having built nothing, when
# pandoc, knitr or rmarkdown is missing: the vignette is then read from
# vignettes/ in the sources.
unavailable <- 3

missing <- c(
  if (!nzchar(Sys.which("pandoc"))) "pandoc",
  Filter(function(pkg) !requireNamespace(pkg, quietly = TRUE),
         c("knitr", "rmarkdown")))
if (length(missing) > 0) {
  message("The vignette is not built, for want of ",
          paste(missing, collapse = " and "),
          ": read vignettes/releasing-a-private-cdf.Rmd instead.")
  quit(status = unavailable)
}

out <- file.path("inst", "doc")
dir.create(out, recursive = TRUE, showWarnings = FALSE)
for (file in list.files("vignettes", pattern = "[.]Rmd$", full.names = TRUE)) {
  # Built beside its data files, as R CMD build does; only the page and its
  # code are kept.
  built <- tools::buildVignette(file, dir = "vignettes", tangle = TRUE,
                                quiet = TRUE)
  products <- file.path("vignettes", basename(unlist(built)))
  products <- products[!grepl("[.]Rmd$", products)]
  if (!all(file.copy(products, out, overwrite = TRUE))) {
    stop("cannot copy ", paste(products, collapse = ", "), " to ", out)
  }
  unlink(products)
  message("Built ", paste(file.path(out, basename(products)),
                          collapse = " and "))
}
