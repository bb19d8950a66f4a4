# Running one measurement in a fresh R process: the library allocates in
# C++, which R's own memory profiling does not see, so peak memory comes
# from /usr/bin/time -v where the machine has it.

rscript <- file.path(R.home("bin"), "Rscript")
time_tool <- "/usr/bin/time"

# The child's output lines, stderr included.
run_script <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  if (file.exists(time_tool)) {
    system2(time_tool, c("-v", shQuote(rscript), shQuote(script)),
            stdout = TRUE, stderr = TRUE, env = env)
  } else {
    system2(rscript, shQuote(script), stdout = TRUE, stderr = TRUE, env = env)
  }
}

# The number the child printed after `name`; "none" reads as NA.
child_field <- function(out, name) {
  line <- grep(paste0("^", name, " "), out, value = TRUE)
  if (length(line) != 1) stop("child failed:\n", paste(out, collapse = "\n"))
  value <- strsplit(trimws(line), " +")[[1]][2]
  if (value == "none") NA_real_ else as.numeric(value)
}

# Peak resident set size of the child in KB, NA without /usr/bin/time.
peak_rss_kb <- function(out) {
  line <- grep("Maximum resident set size", out, value = TRUE)
  if (length(line) == 1) as.numeric(sub(".*: *", "", line)) else NA_real_
}
