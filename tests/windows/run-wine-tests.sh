#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, then checks that SPANDREX files pass between the
# Linux and the Windows builds unchanged.
#
#   tests/windows/run-wine-tests.sh [WINDOWS_BUILD [I386_BUILD]]   (default build/windows build/i386)
#
# Wine gets a prefix of its own in a temporary folder (no display is needed) and one persistent
# wineserver for the whole run, stopped at the end, also on failure. The test programs find the
# DLLs in <build>/bin through WINEPATH.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
windows_build="$(cd "${1:-$repo/build/windows}" && pwd)"
i386_build="$(cd "${2:-$repo/build/i386}" && pwd)"
dynfile="$i386_build/tools/dynfile/dynfile"
jobs="${JOBS:-6}"

for tool in wine wineserver; do
  command -v "$tool" >/dev/null || { echo "run-wine-tests: $tool is missing" >&2; exit 1; }
done
[ -x "$dynfile" ] || { echo "run-wine-tests: $dynfile is not built" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/dynfile-wine.XXXXXX")"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
unset WAYLAND_DISPLAY
cross="$scratch/cross"
mkdir -p "$cross"
export DYNFILE_CROSS_DIR="$cross"

stop() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The prefix is made once, before the tests start in parallel; the server stays up meanwhile.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
export WINEPATH="$(winepath -w "$windows_build/bin" 2>/dev/null)"

# The Linux build writes the file that the Windows build reads (and the other way round below).
(cd "$cross" && cp "$repo/examples/shop.txd" "$repo/examples/customers.csv" . &&
  "$dynfile" create shop.txd Customer --name linux.SPX >/dev/null &&
  "$dynfile" load shop.txd Customer customers.csv --name linux.SPX >/dev/null)

status=0
ctest --test-dir "$windows_build" -j "$jobs" --timeout 300 --output-on-failure || status=1

# The file that the Windows build wrote reads on Linux as the one that Linux wrote.
cross_passed=0
cross_failed=0
for key in ById ByName BySince; do
  if [ -f "$cross/wine.SPX" ] &&
    (cd "$cross" && "$dynfile" dump shop.txd Customer --name linux.SPX --key "$key" >linux.txt &&
      "$dynfile" dump shop.txd Customer --name wine.SPX --key "$key" >wine.txt &&
      [ -s linux.txt ] && cmp -s linux.txt wine.txt); then
    cross_passed=$((cross_passed + 1))
  else
    echo "cross-files: the Windows build's file dumps differently by $key on Linux" >&2
    [ -f "$cross/wine.txt" ] && diff "$cross/linux.txt" "$cross/wine.txt" >&2 || true
    cross_failed=$((cross_failed + 1))
  fi
done
echo "cross-files: $cross_passed passed, $cross_failed failed"
[ "$cross_failed" -eq 0 ] || status=1
exit "$status"
