#!/usr/bin/env bash
# valgrind's memcheck on a subset of the tests and an in-process fuzz corpus
# (tools/memcheck.R), against the installed package. Fails on any memcheck
# error, and names every error whose stack passes through the package.
#   VALGRIND_CASES  fuzz cases (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
cases=${VALGRIND_CASES:-300}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

status=0
"$R" -d "valgrind --error-exitcode=42 --suppressions=tools/valgrind.supp --log-file=$logs/vg.%p.log" \
  --vanilla --no-echo -f tools/memcheck.R --args --cases "$cases" || status=$?

# One log per process valgrind ran (forks before an exec included).
grep -h "ERROR SUMMARY" "$logs"/vg.*.log | sed 's/^==[0-9]*== /valgrind: /' | sort | uniq -c
if grep -l -E "^==[0-9]+== +(at|by) .*CDF\.Quorvanta" "$logs"/vg.*.log >/dev/null 2>&1; then
  echo "valgrind: errors in CDF.Quorvanta's code:"
  for log in $(grep -l -E "^==[0-9]+== +(at|by) .*CDF\.Quorvanta" "$logs"/vg.*.log); do
    head -n 200 "$log"
  done
  status=1
fi
if [ "$status" = 42 ]; then
  echo "valgrind: memcheck errors (logs follow)"
  for log in "$logs"/vg.*.log; do
    grep -q "ERROR SUMMARY: 0 errors" "$log" || head -n 200 "$log"
  done
fi
exit "$status"
