#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS (default 60) and prints, per target, the executions,
# the coverage reached and the crashes found. What a run finds stays under build/fuzz/<target>/:
# corpus/ (new inputs; the seeds in fuzz/corpus/<target>/ are only read), crashes/ (inputs that
# showed a fault) and log.txt. A crash ends that target's run; the script fails when any did.
# Usage: fuzz/run-fuzz.sh BUILD_DIR [TARGET...]
set -uo pipefail

build=${1:?usage: run-fuzz.sh BUILD_DIR [TARGET...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$here/.." && pwd)/build/fuzz
seconds=${FUZZ_SECONDS:-60}
# The targets write their inputs (and SPANDREX files) to scratch files: in memory, where there is
# room, so that syncs to a disk do not make up most of a run.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/targets/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

failed=0
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
printf '%-24s %12s %8s %8s %8s\n' target executions cov ft crashes
for t in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$t"
  if [ ! -x "$program" ]; then
    echo "run-fuzz: $program is not built" >&2
    exit 1
  fi
  dir="$out/$t"
  mkdir -p "$dir/corpus" "$dir/crashes"
  dict=()
  [ -f "$here/dictionaries/$t.dict" ] && dict=(-dict="$here/dictionaries/$t.dict")
  # Leak checks stay on: a leak is a finding like any other. A definition may ask for up to
  # 2 GB of record: such an allocation may fail (and must be handled), so it answers null
  # instead of ending the run, and the malloc limit sits above it.
  ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$program" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=1 -timeout=20 \
    -rss_limit_mb=4096 -malloc_limit_mb=4096 \
    -artifact_prefix="$dir/crashes/" "${dict[@]}" "$dir/corpus" "$here/corpus/$t" \
    >"$dir/log.txt" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log.txt" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log.txt" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$dir/crashes" -type f -newer "$stamp" | wc -l)  # found by this run
  printf '%-24s %12s %8s %8s %8s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  if [ $rc -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    echo "  found: $(grep -m1 -E 'ERROR: |runtime error|deadly signal|Timeout' "$dir/log.txt")"
    echo "  log: $dir/log.txt"
  fi
done
exit $failed
