#!/usr/bin/env bash
# Compiles the numeric core alone, without R's or Rcpp's headers, and runs
# every method through a noise source that checks the scales it gets.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${CXX:-g++}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$CXX" -std=gnu++14 -O1 -Wall -I inst/include -I src -o "$out/scales" \
  tools/standalone/scales.cpp src/hierarchical.cpp src/s2.cpp src/sub.cpp \
  src/estimate.cpp src/methods.cpp src/storage.cpp src/release_rules.cpp \
  src/secure_noise.cpp src/entropy.cpp src/estimators.cpp src/neighbours.cpp
"$out/scales"
