#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, then checks that SPANDREX, .DBF, VARNAK and
# BTRIEVE files pass between the Linux and the Windows builds unchanged.
#
#   tests/windows/run-wine-tests.sh [WINDOWS_BUILD [I386_BUILD]]   (default build/windows build/i386)
#
# Wine gets a prefix of its own in a temporary folder, a virtual display of its own (Xvfb, for
# the system's message boxes) and one persistent wineserver for the whole run; all of them are
# stopped at the end, also on failure. The test programs find the DLLs in <build>/bin through
# WINEPATH. Several runs (of several clones) may go on at once on one machine: none shares a
# prefix, a display or a server with another.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
windows_build="$(cd "${1:-$repo/build/windows}" && pwd)"
i386_build="$(cd "${2:-$repo/build/i386}" && pwd)"
dynfile="$i386_build/tools/dynfile/dynfile"
jobs="${JOBS:-6}"

for tool in wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "run-wine-tests: $tool is missing" >&2; exit 1; }
done
[ -x "$dynfile" ] || { echo "run-wine-tests: $dynfile is not built" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/dynfile-wine.XXXXXX")"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY
cross="$scratch/cross"
mkdir -p "$cross"
export DYNFILE_CROSS_DIR="$cross"

xvfb_pid=""
stop() {
  # The server keeps its socket in a folder of its own under the temporary folder, which the
  # prefix names (Debian's Wine); it is removed with the prefix once the server has ended
  # (wineserver -k waits for that).
  local server_dir=""
  [ -f "$WINEPREFIX/wineserver" ] && server_dir="$(cat "$WINEPREFIX/wineserver" 2>/dev/null)"
  wineserver -k >/dev/null 2>&1 || true
  if [[ "$server_dir" =~ ^wine-[A-Za-z0-9]{6}$ ]]; then rm -rf "${TMPDIR:-/tmp}/$server_dir"; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM

# A display that no other server holds: Xvfb picks the first free one itself and writes its
# number once it takes connections, so that two runs starting at once cannot both pick one (a
# look at the lock files first would leave that open).
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 </dev/null >"$scratch/xvfb.log" 2>&1 \
  3>"$scratch/display" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display="$(tr -dc '0-9' <"$scratch/display" 2>/dev/null || true)"
if [ -z "$display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "run-wine-tests: no virtual display could be started:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

# The prefix is made once, before the tests start in parallel; the server stays up meanwhile.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
export WINEPATH="$(winepath -w "$windows_build/bin" 2>/dev/null)"

# The Linux build writes the files that the Windows build reads (and the other way round
# below): the customers plain, and in owned.txd the customers with an owner and ENCRYPT and the
# products with an owner alone.
(cd "$cross" && cp "$repo/examples/shop.txd" "$repo/examples/"{customers,products}.csv . &&
  sed -e "s/^\(Customer FILE,.*\),CREATE/\1,OWNER('Ow.ner 1'),ENCRYPT,CREATE/" \
    -e "s/^\(Product  FILE,.*\),CREATE/\1,OWNER('Ow.ner 2'),CREATE/" shop.txd >owned.txd &&
  grep -q "OWNER('Ow.ner 1'),ENCRYPT" owned.txd && grep -q "OWNER('Ow.ner 2')" owned.txd &&
  "$dynfile" create shop.txd Customer --name linux.SPX >/dev/null 2>&1 &&
  "$dynfile" load shop.txd Customer customers.csv --name linux.SPX >/dev/null 2>&1 &&
  "$dynfile" create owned.txd Customer --name linux-owned.SPX >/dev/null 2>&1 &&
  "$dynfile" load owned.txd Customer customers.csv --name linux-owned.SPX >/dev/null 2>&1 &&
  "$dynfile" create owned.txd Product --name linux-products.SPX >/dev/null 2>&1 &&
  "$dynfile" load owned.txd Product products.csv --name linux-products.SPX >/dev/null 2>&1)

# In dbf.txd the customers are a dBase4 file (a .DBF with its .DBT memo file) without the
# phone numbers, which a .DBF column cannot hold as an array; dbf-customers.csv is the
# customers without them.
(cd "$cross" &&
  sed -e "s/^\(Customer FILE,.*\)DRIVER('SPANDREX')/\1DRIVER('dBase4')/" -e '/^Phones /d' \
    shop.txd >dbf.txd && grep -q "DRIVER('dBase4')" dbf.txd &&
  python3 -c '
import csv
rows = list(csv.reader(open("customers.csv", newline="")))
keep = [i for i, h in enumerate(rows[0]) if not h.startswith("Phones")]
with open("dbf-customers.csv", "w", newline="") as out:
    w = csv.writer(out, lineterminator="\n")
    for row in rows:
        w.writerow([row[i] if i < len(row) else "" for i in keep])
' &&
  "$dynfile" create dbf.txd Customer --name linux.dbf >/dev/null 2>&1 &&
  "$dynfile" load dbf.txd Customer dbf-customers.csv --name linux.dbf >/dev/null 2>&1)

# The keyed drivers: in vnk.txd the customers are a VARNAK file with an owner and ENCRYPT
# (vnk-no-owner.txd: the same without them, with its key file), in btr.txd a BTRIEVE file.
(cd "$cross" &&
  sed -e "s/^\(Customer FILE,.*\)DRIVER('SPANDREX')\(.*\),CREATE/\1DRIVER('VARNAK')\2,OWNER('Ow.ner 1'),ENCRYPT,CREATE/" \
    shop.txd >vnk.txd &&
  sed -e "s/^\(Customer FILE,.*\)DRIVER('SPANDREX')/\1DRIVER('VARNAK')/" shop.txd >vnk-no-owner.txd &&
  sed -e "s/^\(Customer FILE,.*\)DRIVER('SPANDREX')/\1DRIVER('BTRIEVE')/" shop.txd >btr.txd &&
  grep -q "DRIVER('VARNAK').*OWNER('Ow.ner 1'),ENCRYPT" vnk.txd &&
  grep -q "DRIVER('VARNAK')" vnk-no-owner.txd && grep -q "DRIVER('BTRIEVE')" btr.txd &&
  "$dynfile" create vnk.txd Customer --name linux.vnk >/dev/null 2>&1 &&
  "$dynfile" load vnk.txd Customer customers.csv --name linux.vnk >/dev/null 2>&1 &&
  "$dynfile" create vnk-no-owner.txd Customer --name linux-plain.vnk >/dev/null 2>&1 &&
  "$dynfile" load vnk-no-owner.txd Customer customers.csv --name linux-plain.vnk >/dev/null 2>&1 &&
  "$dynfile" create btr.txd Customer --name linux.btr >/dev/null 2>&1 &&
  "$dynfile" load btr.txd Customer customers.csv --name linux.btr >/dev/null 2>&1)

status=0
# A program that hangs (Wine's own process exit has been seen to stall on a loaded machine) is
# run once more; one that hangs again, or fails, fails the run.
run_tests() {  # [ctest options]
  ctest --test-dir "$windows_build" -j "$jobs" --timeout 300 --repeat after-timeout:2 \
    --output-on-failure "$@"
}
run_tests || status=1

# A program that failed with "wine client error" in its output had its connection to the
# wineserver cut under it (seen once on a busy machine: "recvmsg: Connection reset by peer").
# Nothing of this run ends or shares that server before stop() does: it is this run's own, made
# persistent above, in a prefix and a temporary folder that no other run uses; and a server
# ended on purpose makes its programs hang (the timeout above), not print this. Wine's client
# prints it when the server drops a thread's connection, as it does when the process ends while
# a thread is inside a call to the server: a fault inside Wine, outside these tests. Such a
# program is run once more (with a persistent server again, should it have gone). A program
# that failed without that error, or that fails again, fails the run; the closing count then
# says so.
testing="$windows_build/Testing/Temporary"
# A program that Wine ended under it can also leave with success: its output in ctest's log
# then stops before GoogleTest's closing "[  PASSED  ]" line (seen on a loaded machine: every
# program of a run cut off after its first test, each "passed"). Such a program did not pass;
# it is run once more like the ones above.
cut_short() {  # the programs of ctest's log that succeeded without GoogleTest's closing line
  [ -f "$testing/LastTest.log" ] || return 0
  awk '
    /^"[^"]*" start time:/ { name = $0; sub(/^"/, "", name); sub(/" start time:.*/, "", name); closed = 0 }
    /^\[  PASSED  \]/ { closed = 1 }
    /^Test Passed\./ { if (!closed) print name }' "$testing/LastTest.log" | sort -u
}
mapfile -t cut < <(cut_short)
if [ -f "$testing/LastTest.log" ] &&
  { [ "$status" -ne 0 ] || [ "${#cut[@]}" -gt 0 ]; }; then
  failed=()
  if [ -f "$testing/LastTestsFailed.log" ]; then
    mapfile -t failed < <(sed -n 's/^[0-9]*://p' "$testing/LastTestsFailed.log")
  fi
  # The programs whose output (in ctest's log, one block per run) holds the error.
  mapfile -t lost < <(awk '
    /^"[^"]*" start time:/ { name = $0; sub(/^"/, "", name); sub(/" start time:.*/, "", name); hit = 0 }
    /wine client error/ { hit = 1 }
    /^"[^"]*" end time:/ { if (hit) print name; hit = 0 }' "$testing/LastTest.log" | sort -u)
  again=("${cut[@]}")
  still_failed=0
  for name in "${failed[@]}"; do
    if printf '%s\n' "${lost[@]}" | grep -qxF -- "$name"; then
      again+=("$name")
    else
      still_failed=$((still_failed + 1))
    fi
  done
  if [ "${#again[@]}" -gt 0 ]; then
    total="$(ctest --test-dir "$windows_build" -N | sed -n 's/^Total Tests: //p')"
    echo "run-wine-tests: ${again[*]}: cut short by Wine (the connection to the wineserver" \
      "cut, or the output ended before the tests did); run once more" >&2
    wineserver -p </dev/null >/dev/null 2>&1 || true  # a new one when it has gone
    regex="^($(IFS='|'; echo "${again[*]}"))\$"
    rerun="$scratch/rerun.log"
    rerun_status=0
    run_tests -R "$regex" >"$rerun" 2>&1 || rerun_status=1
    # The count of the second run covers only its programs: the run's count follows below.
    sed 's/tests failed out of/of the programs run once more failed, out of/' "$rerun"
    rerun_failed="$(sed -nE 's/.* ([0-9]+) tests failed out of [0-9]+.*/\1/p' "$rerun" | tail -1)"
    [ -n "$rerun_failed" ] || rerun_failed="${#again[@]}"
    # (a rerun that failed without a count, e.g. a build missing, fails them all)
    if [ "$rerun_status" -ne 0 ] && [ "$rerun_failed" -eq 0 ]; then rerun_failed="${#again[@]}"; fi
    mapfile -t cut < <(cut_short)  # the second run's log: cut short again is a failure
    if [ "${#cut[@]}" -gt 0 ]; then
      echo "run-wine-tests: ${cut[*]}: cut short again" >&2
      rerun_failed=$((rerun_failed + ${#cut[@]}))
    fi
    bad=$((still_failed + rerun_failed))
    echo "run-wine-tests: with the programs run once more, $bad tests failed out of $total"
    if [ "$bad" -eq 0 ]; then status=0; else status=1; fi
  fi
fi

# The files that the Windows build wrote read on Linux as the ones that Linux wrote.
cross_passed=0
cross_failed=0
compare() {  # DICT FILE LINUX-DATA WINE-DATA [dump options]
  local dict=$1 file=$2 linux=$3 wine=$4
  shift 4
  if [ -f "$cross/$wine" ] &&
    (cd "$cross" && "$dynfile" dump "$dict" "$file" --name "$linux" "$@" >linux.txt 2>/dev/null &&
      "$dynfile" dump "$dict" "$file" --name "$wine" "$@" >wine.txt 2>/dev/null &&
      [ "$(wc -l <linux.txt)" -gt 1 ] && cmp -s linux.txt wine.txt); then
    cross_passed=$((cross_passed + 1))
  else
    echo "cross-files: $wine (Windows) dumps unlike $linux (Linux): $file $*" >&2
    [ -f "$cross/wine.txt" ] && diff "$cross/linux.txt" "$cross/wine.txt" >&2 || true
    cross_failed=$((cross_failed + 1))
  fi
}
for key in ById ByName BySince; do
  compare shop.txd Customer linux.SPX wine.SPX --key "$key"
done
compare owned.txd Customer linux-owned.SPX wine-owned.SPX --key ByName
compare owned.txd Product linux-products.SPX wine-products.SPX --key ByCode
for key in ById ByName BySince; do
  compare dbf.txd Customer linux.dbf wine.dbf --key "$key"
done
for key in ById ByName BySince; do
  compare vnk.txd Customer linux.vnk wine.vnk --key "$key"
  compare vnk-no-owner.txd Customer linux-plain.vnk wine-plain.vnk --key "$key"
  compare btr.txd Customer linux.btr wine.btr --key "$key"
done
echo "cross-files: $cross_passed passed, $cross_failed failed"
[ "$cross_failed" -eq 0 ] || status=1
exit "$status"
