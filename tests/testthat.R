library(testthat)
library(CDF.Quorvanta)

test_check("CDF.Quorvanta")
