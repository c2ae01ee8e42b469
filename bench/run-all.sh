#!/usr/bin/env bash
# Runs every benchmark of a build directory and ends with the ratio lines of all of them.
#   bench/run-all.sh build/i386 [benchmark-filter]
set -euo pipefail
build=${1:-build/i386}
filter=${2:-}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
found=0
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  if [ -n "$filter" ]; then
    "$exe" --benchmark_filter="$filter" | tee -a "$summary"
  else
    "$exe" | tee -a "$summary"
  fi
done
if [ "$found" = 0 ]; then
  echo "no benchmarks in $build/bench (is libbenchmark-dev:i386 installed?)" >&2
  exit 1
fi
echo
echo "== summary (lower is better)"
grep '^ratio ' "$summary" || echo "(no ratio lines)"
