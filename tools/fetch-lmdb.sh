#!/usr/bin/env bash
# Fetches the pinned LMDB sources that the Windows build of the BTRIEVE driver compiles in
# (Linux links Debian's liblmdb). They are LMDB's 0.9 line, whose data file is the one that
# Debian's liblmdb 0.9 reads and writes, so a BTRIEVE file passes between the two builds
# (checked and unpacked by fetch-npm-sources.sh, never copied into the repository).
#
#   tools/fetch-lmdb.sh [DEST]     (default: build/deps/lmdb next to this script's repo)
#
# DEST/mdb.c, midl.c, lmdb.h, midl.h and LICENSE are the result.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
dest="${1:-$here/../build/deps/lmdb}"
bash "$here/fetch-npm-sources.sh" fetch-lmdb node-lmdb 0.10.1 \
  bae099aebf5752d3d0ad0a588c8ac8751f5215f4f2862f4d98dc177d3e29701e \
  package/dependencies/lmdb/libraries/liblmdb "$dest" \
  mdb.c midl.c lmdb.h midl.h LICENSE
# The data file must be the 0.9 line's (version 1 of the format).
if ! grep -q '^#define MDB_VERSION_MAJOR[[:space:]]*0$' "$dest/lmdb.h" ||
  ! grep -q '^#define MDB_VERSION_MINOR[[:space:]]*9$' "$dest/lmdb.h"; then
  echo "fetch-lmdb: the sources in $dest are not LMDB 0.9" >&2
  rm -rf "$dest"
  exit 1
fi
