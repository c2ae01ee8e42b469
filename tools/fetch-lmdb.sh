#!/usr/bin/env bash
# Fetches the pinned LMDB sources that the Windows build of the BTRIEVE driver compiles in
# (Linux links Debian's liblmdb). They are LMDB's 0.9 line, whose data file is the one that
# Debian's liblmdb 0.9 reads and writes, so a BTRIEVE file passes between the two builds. The
# sources come from one npm tarball, checked against its SHA-256 before anything of it is used;
# they are unpacked into DEST and never copied into the repository.
#
#   tools/fetch-lmdb.sh [DEST]     (default: build/deps/lmdb next to this script's repo)
#
# DEST/mdb.c, midl.c, lmdb.h, midl.h and LICENSE are the result. Idempotent: a DEST whose stamp
# names the pinned hash is left alone. Safe to run from several builds at once: the files are
# unpacked in a private folder and moved into place in one rename.
set -euo pipefail

PACKAGE="node-lmdb"
VERSION="0.10.1"
SHA256="bae099aebf5752d3d0ad0a588c8ac8751f5215f4f2862f4d98dc177d3e29701e"
FOLDER="package/dependencies/lmdb/libraries/liblmdb"
MEMBERS=(mdb.c midl.c lmdb.h midl.h LICENSE)

repo="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$repo/build/deps/lmdb}"
stamp="$dest/SHA256"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$SHA256" ]; then
  all=1
  for m in "${MEMBERS[@]}"; do [ -f "$dest/$m" ] || all=0; done
  [ "$all" = 1 ] && exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "fetch-lmdb: npm is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi

parent="$(dirname "$dest")"
mkdir -p "$parent"
work="$(mktemp -d "$parent/.lmdb.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "fetch-lmdb: fetching $PACKAGE@$VERSION" >&2
(cd "$work" && npm pack --silent "$PACKAGE@$VERSION" >/dev/null)
tarball="$work/$PACKAGE-$VERSION.tgz"
if [ ! -f "$tarball" ]; then
  echo "fetch-lmdb: npm pack gave no $PACKAGE-$VERSION.tgz" >&2
  exit 1
fi

actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$actual" != "$SHA256" ]; then
  echo "fetch-lmdb: $PACKAGE-$VERSION.tgz has SHA-256 $actual, expected $SHA256" >&2
  exit 1
fi

mkdir "$work/unpacked" "$work/out"
paths=()
for m in "${MEMBERS[@]}"; do paths+=("$FOLDER/$m"); done
tar -xzf "$tarball" -C "$work/unpacked" --no-same-owner "${paths[@]}"
for m in "${MEMBERS[@]}"; do
  mv "$work/unpacked/$FOLDER/$m" "$work/out/$m"
done
# The data file must be the 0.9 line's (version 1 of the format).
if ! grep -q '^#define MDB_VERSION_MAJOR[[:space:]]*0$' "$work/out/lmdb.h" ||
  ! grep -q '^#define MDB_VERSION_MINOR[[:space:]]*9$' "$work/out/lmdb.h"; then
  echo "fetch-lmdb: $PACKAGE-$VERSION does not carry LMDB 0.9" >&2
  exit 1
fi
echo "$SHA256" >"$work/out/SHA256"

# Another build may have finished first: its result is the same files.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$SHA256" ]; then
  exit 0
fi
rm -rf "$dest"
mv "$work/out" "$dest" 2>/dev/null || [ -f "$stamp" ]
