# Set-up and checks. Every target installs what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install demo test bench check clean

deps:
	$(RSCRIPT) tools/install-deps.R Rcpp testthat

install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

bench: install
	$(RSCRIPT) tools/install-deps.R bench
	for script in bench/*.R; do $(RSCRIPT) "$$script" || exit 1; done

check: deps
	$(R) CMD build --no-build-vignettes .
	_R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual CDF.Quorvanta_*.tar.gz

clean:
	rm -rf src/*.o src/*.so CDF.Quorvanta_*.tar.gz CDF.Quorvanta.Rcheck
