#!/usr/bin/env bash
# Runs every benchmark of a build directory and the whole-job comparisons (jobs.sh), then
# prints one summary table of every ratio line, with its aim from aims.txt and whether it is
# met.
#   bench/run-all.sh build/i386 [benchmark-filter]
# Environment: DYNFILE_BENCH_JOB_SIZES (record counts of jobs.sh, default "200000 1000000"),
# DYNFILE_BENCH_JOB_ROUNDS (default 5), DYNFILE_BENCH_NO_JOBS=1 to leave jobs.sh out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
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
if [ "${DYNFILE_BENCH_NO_JOBS:-0}" != 1 ]; then
  echo "== jobs.sh"
  "$here/jobs.sh" "$build" "${DYNFILE_BENCH_JOB_SIZES:-200000 1000000}" \
    "${DYNFILE_BENCH_JOB_ROUNDS:-5}" | tee -a "$summary"
fi

echo
echo "== summary (lower is better)"
"$here/summary.sh" "$here/aims.txt" <"$summary"
