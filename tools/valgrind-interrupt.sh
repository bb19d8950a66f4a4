#!/usr/bin/env bash
# valgrind's memcheck on an interrupted "S2" release, on one thread and on
# two: SIGINT arrives while the partition runs, the release must unwind,
# free everything and hand R the interrupt. Fails on any memcheck error
# and on any block definitely or indirectly lost. KEEP_LOGS=1 keeps the
# logs.
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP_LOGS:-}" ] && trap - EXIT && echo "logs in $work"

cat > "$work/run.R" <<'SCRIPT'
library(CDF.Quorvanta)
threads <- as.integer(commandArgs(trailingOnly = TRUE)[1])
bins <- 200000
counts <- rep(c(3, 0, 7, 1), length.out = bins)
set.seed(1)
cat("started\n")
released <- tryCatch(
  dp_cdf_counts(counts, 1, 0, bins - 1, method = "S2", noise = "seeded",
                threads = threads),
  interrupt = function(e) "interrupted")
cat(if (identical(released, "interrupted")) "interrupted" else "finished",
    "\n")
SCRIPT

status=0
for threads in 1 2; do
  log="$work/vg.$threads.log"
  out="$work/out.$threads"
  # "Possibly lost" are the thread-local blocks of threads alive at exit
  # (OpenMP's pool, cli's timer): not leaks, so not errors here.
  "$R" -d "valgrind --error-exitcode=42 --leak-check=full --errors-for-leak-kinds=definite,indirect --suppressions=tools/valgrind.supp --log-file=$log" \
    --vanilla --no-echo -f "$work/run.R" --args "$threads" > "$out" 2>&1 &
  pid=$!
  # R starts slowly under valgrind; the release is well under way a few
  # seconds after it says so.
  for _ in $(seq 600); do
    grep -q started "$out" 2>/dev/null && break
    sleep 0.5
  done
  sleep 5
  kill -INT "$pid"
  code=0
  wait "$pid" || code=$?
  echo "threads $threads: $(tr -d '\n' < "$out" | sed 's/started//'), exit $code"
  grep -h "ERROR SUMMARY\|definitely lost\|indirectly lost" "$log" |
    sed 's/^==[0-9]*== /valgrind: /'
  if ! grep -q interrupted "$out"; then status=1; fi
  if [ "$code" != 0 ]; then status=1; fi
  # A lost block whose allocation stack passes through the package.
  if awk '/(definitely|indirectly) lost in loss record/ {keep = 1; block = ""}
          keep {block = block $0 "\n"}
          keep && /^==[0-9]+== *$/ {if (block ~ /CDF\.Quorvanta/) {printf "%s", block; found = 1}; keep = 0}
          END {exit !found}' "$log"; then
    echo "valgrind: CDF.Quorvanta lost memory on the interrupt"
    status=1
  fi
done
exit "$status"
