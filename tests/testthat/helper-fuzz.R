# The fuzz harness lives in tests/fuzz, which tools/fuzz.R sources too.
fuzz_harness <- function() normalizePath(test_path("..", "fuzz", "fuzz.R"))
source(fuzz_harness(), local = TRUE)
