# Set-up and checks. Every target installs what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install demo test test-db bench check clean fuzz valgrind \
  valgrind-interrupt sanitize audit standalone

deps:
	$(RSCRIPT) tools/install-deps.R Rcpp cli parallelly testthat callr

# With pandoc on the PATH the vignette is built with the package just
# installed, into inst/doc, and installed with it: the second install
# compiles nothing, it finds the objects of the first. inst/doc goes again
# afterwards, so that R CMD build never meets stale outputs. Without
# pandoc, tools/vignette.R says where to read the vignette (status 3) and
# the first install stands.
install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .
	@if command -v pandoc >/dev/null 2>&1; then \
	  $(RSCRIPT) tools/install-deps.R knitr rmarkdown || exit 1; fi
	@status=0; $(RSCRIPT) tools/vignette.R || status=$$?; \
	if [ $$status -eq 0 ]; then \
	  $(R) CMD INSTALL --no-multiarch .; status=$$?; rm -rf inst/doc; \
	  exit $$status; \
	elif [ $$status -ne 3 ]; then exit $$status; fi
	@touch $(STAMP)

# The other targets reinstall only when a source changed since the last
# install from here. --preclean all the same: make's rules for src/ do not
# see the headers.
STAMP := .install-stamp
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/*.h src/*.c \
  src/Makevars* vignettes/*.Rmd vignettes/*.csv) \
  $(shell find inst -type f -not -path 'inst/doc/*' 2>/dev/null)
$(STAMP): $(SOURCES)
	$(MAKE) install

demo: $(STAMP)
	$(RSCRIPT) tools/demo.R

test: $(STAMP)
	$(RSCRIPT) tools/run-tests.R

# The database tests on SQLite in memory, a throwaway PostgreSQL server and
# a throwaway ClickHouse cluster of three shards, all on 127.0.0.1; the
# servers are stopped whatever the outcome.
test-db: $(STAMP)
	$(RSCRIPT) tools/install-deps.R DBI RSQLite dbplyr dplyr RPostgreSQL \
	  RClickhouse withr
	tools/postgres.sh start && tools/clickhouse.sh start; \
	. ./.postgres/env && . ./.clickhouse/env && \
	  $(RSCRIPT) tools/run-tests.R database; \
	status=$$?; tools/clickhouse.sh stop; tools/postgres.sh stop; \
	exit $$status

bench: $(STAMP)
	$(RSCRIPT) tools/install-deps.R bench callr
	for script in bench/*.R; do $(RSCRIPT) "$$script" || exit 1; done

# A CRAN-style check of the tarball, vignettes built. Two checks are turned
# off because they need the internet: the remote incoming checks (they look
# the package up on CRAN, which only ever says "New submission") and the
# system clock check of the file timestamps (it asks a time server).
# pandoc (to build the vignette) and qpdf (or the check warns) must be on
# the PATH.
check: deps
	$(RSCRIPT) tools/install-deps.R knitr rmarkdown DBI RSQLite dbplyr dplyr
	rm -f CDF.Quorvanta_*.tar.gz
	$(R) CMD build .
	_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	_R_CHECK_FORCE_SUGGESTS_=false \
	  $(R) CMD check --as-cran --no-manual CDF.Quorvanta_*.tar.gz
	@if grep -q '^Status:.*WARNING' CDF.Quorvanta.Rcheck/00check.log; then \
	  echo "R CMD check ended with warnings" >&2; exit 1; fi

# Random arguments at the entry points, each case in a child process.
FUZZ_CASES ?= 20000
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
fuzz: $(STAMP)
	$(RSCRIPT) tools/fuzz.R --cases $(FUZZ_CASES) --jobs $(JOBS) --probe

# The empirical privacy audit of every method; AUDIT_RUNS per dataset.
AUDIT_RUNS ?= 10000
audit: $(STAMP)
	$(RSCRIPT) tools/privacy-audit.R $(AUDIT_RUNS) $(JOBS)

# Memory checks: valgrind on the installed package; the sanitizers build
# their own into .lib/sanitize.
valgrind: $(STAMP)
	R="$(R)" tools/valgrind.sh

# The same on a long "S2" release that SIGINT stops: no leak on the way out.
valgrind-interrupt: $(STAMP)
	R="$(R)" tools/valgrind-interrupt.sh

sanitize: deps
	R="$(R)" RSCRIPT="$(RSCRIPT)" JOBS="$(JOBS)" tools/sanitize.sh

# The numeric core compiled without R, every method's noise scales checked.
standalone:
	tools/standalone.sh

clean:
	rm -rf src/*.o src/*.so CDF.Quorvanta_*.tar.gz CDF.Quorvanta.Rcheck demo-cdf.png \
	  inst/doc $(STAMP)
