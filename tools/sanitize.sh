#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (a temporary R_MAKEVARS_USER) into its own library, then runs the test
# suite and a fuzz corpus against it with the sanitizer runtime preloaded
# (R itself is not instrumented). Fails on any test failure or report.
#   SANITIZE_CASES  fuzz cases (default 2000)
#   JOBS            parallel builds and fuzz children (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
cases=${SANITIZE_CASES:-2000}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
lib=$PWD/.lib/sanitize
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$lib" "$work/pkg" "$work/logs"

# Built from a copy, so the work tree keeps no instrumented objects.
tar --exclude=./.git --exclude=./.lib -cf - . | tar -C "$work/pkg" -xf -
rm -f "$work"/pkg/src/*.o "$work"/pkg/src/*.so
flags="-g -O1 -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer"
cat > "$work/Makevars" <<MAKEVARS
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS
# The load test would run without the runtime preloaded.
MAKEFLAGS="-j$jobs" R_MAKEVARS_USER="$work/Makevars" \
  "$R" CMD INSTALL --no-multiarch --no-test-load --library="$lib" "$work/pkg"

cxx=$("$R" CMD config CXX | awk '{print $1}')
asan=$("$cxx" -print-file-name=libasan.so)
ubsan=$("$cxx" -print-file-name=libubsan.so)
status=0
(
  # ASan must come first among the libraries; the tests' own helpers
  # compile and load uninstrumented, with the runtime still preloaded.
  export LD_PRELOAD="$asan $ubsan"
  export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:detect_odr_violation=0:log_path=$work/logs/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$work/logs/ubsan"
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
  # No address-space limit for the fuzz children (the shadow memory needs
  # terabytes of it): cases that could allocate more than 2 GB are left out.
  export CDF_QUORVANTA_FUZZ_MEMORY=0 CDF_QUORVANTA_FUZZ_BUDGET=2e9
  rc=0
  "$RSCRIPT" tools/run-tests.R || rc=1
  "$RSCRIPT" tools/fuzz.R --cases "$cases" --jobs "$jobs" --memory 0 --budget 2e9 || rc=1
  exit $rc
) || status=1

if [ -n "$(ls -A "$work/logs")" ]; then
  echo "sanitize: reports:"
  for report in "$work"/logs/*; do
    echo "== $report"
    head -n 80 "$report"
  done
  status=1
else
  echo "sanitize: no AddressSanitizer or UndefinedBehaviorSanitizer report"
fi
exit "$status"
