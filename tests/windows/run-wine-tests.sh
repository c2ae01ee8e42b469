#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, then checks that SPANDREX, .DBF, VARNAK and
# BTRIEVE files pass between the Linux and the Windows builds unchanged.
#
#   tests/windows/run-wine-tests.sh [WINDOWS_BUILD [I386_BUILD]]   (default build/windows build/i386)
#
# Wine gets a prefix of its own in a temporary folder, a virtual display of its own (Xvfb, for
# the system's message boxes) and one persistent wineserver for the whole run; all of them are
# stopped at the end, also on failure. The test programs find the DLLs in <build>/bin through
# WINEPATH.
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
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM

# A display number that no other server holds.
for n in $(seq 90 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 </dev/null >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=":$n"
    break
  fi
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "run-wine-tests: no virtual display could be started" >&2; exit 1; }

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
ctest --test-dir "$windows_build" -j "$jobs" --timeout 300 --repeat after-timeout:2 \
  --output-on-failure || status=1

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
