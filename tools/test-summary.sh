#!/usr/bin/env bash
# The one closing line of make test: every test of every run added up, as
# "N passed, N failed". Each argument is the log of one ctest run; a run that left no log, or
# a log without ctest's closing count (its build failed), counts as one failed test. Lines
# "name: N passed, N failed" in a log (checks run beside ctest) are added too.
#   tools/test-summary.sh build/ctest-i386.log build/ctest-asan.log ...
set -uo pipefail
passed=0
failed=0
for log in "$@"; do
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" 2>/dev/null | tail -1)
  if [ -z "$line" ]; then
    echo "test-summary: $log: no test count (the run did not finish)" >&2
    failed=$((failed + 1))
    continue
  fi
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  all=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  passed=$((passed + all - bad))
  failed=$((failed + bad))
  # Checks outside ctest in the same log report as "name: N passed, N failed".
  while read -r p f; do
    passed=$((passed + p))
    failed=$((failed + f))
  done < <(sed -nE 's/^[a-z-]+: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$log")
  # What the run was, so that the closing count is not taken for single test cases: a ctest
  # test is a whole program of GoogleTest cases or one replay of fuzz inputs.
  echo "$(basename "$log" .log): $((all - bad)) of $all ctest programs passed"
done
echo "$passed passed, $failed failed"
