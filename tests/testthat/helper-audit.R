# The privacy audit lives in tests/audit, which tools/privacy-audit.R
# sources too.
source(test_path("..", "audit", "audit.R"), local = TRUE)
