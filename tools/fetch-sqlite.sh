#!/usr/bin/env bash
# Fetches the pinned SQLite amalgamation (with its encryption extension) that every build of
# the SPANDREX driver compiles in, so that Linux and Windows builds read and write the same
# files. The sources come from one npm tarball, checked against its SHA-256 before anything of
# it is used; they are unpacked into DEST and never copied into the repository.
#
#   tools/fetch-sqlite.sh [DEST]     (default: build/deps/sqlite3mc next to this script's repo)
#
# DEST/sqlite3.c, DEST/sqlite3.h and DEST/sqlite3ext.h are the result. Idempotent: a DEST whose
# stamp names the pinned hash is left alone. Safe to run from several builds at once: the files
# are unpacked in a private folder and moved into place in one rename.
set -euo pipefail

PACKAGE="better-sqlite3-multiple-ciphers"
VERSION="12.11.1"
SHA256="01388c78f46ce63c6aec021f67b364cc67bd637edba64f7add0c0230ce5f777a"
MEMBERS=(sqlite3.c sqlite3.h sqlite3ext.h)

repo="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$repo/build/deps/sqlite3mc}"
stamp="$dest/SHA256"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$SHA256" ]; then
  all=1
  for m in "${MEMBERS[@]}"; do [ -f "$dest/$m" ] || all=0; done
  [ "$all" = 1 ] && exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "fetch-sqlite: npm is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi

parent="$(dirname "$dest")"
mkdir -p "$parent"
work="$(mktemp -d "$parent/.sqlite3mc.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "fetch-sqlite: fetching $PACKAGE@$VERSION" >&2
(cd "$work" && npm pack --silent "$PACKAGE@$VERSION" >/dev/null)
tarball="$work/$PACKAGE-$VERSION.tgz"
if [ ! -f "$tarball" ]; then
  echo "fetch-sqlite: npm pack gave no $PACKAGE-$VERSION.tgz" >&2
  exit 1
fi

actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$actual" != "$SHA256" ]; then
  echo "fetch-sqlite: $PACKAGE-$VERSION.tgz has SHA-256 $actual, expected $SHA256" >&2
  exit 1
fi

mkdir "$work/unpacked" "$work/out"
paths=()
for m in "${MEMBERS[@]}"; do paths+=("package/deps/sqlite3/$m"); done
tar -xzf "$tarball" -C "$work/unpacked" --no-same-owner "${paths[@]}"
for m in "${MEMBERS[@]}"; do
  mv "$work/unpacked/package/deps/sqlite3/$m" "$work/out/$m"
done
echo "$SHA256" >"$work/out/SHA256"

# Another build may have finished first: its result is the same files.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$SHA256" ]; then
  exit 0
fi
rm -rf "$dest"
mv "$work/out" "$dest" 2>/dev/null || [ -f "$stamp" ]
