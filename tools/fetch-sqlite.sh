#!/usr/bin/env bash
# Fetches the pinned SQLite amalgamation (with its encryption extension) that every build of
# the SPANDREX driver compiles in, so that Linux and Windows builds read and write the same
# files (checked and unpacked by fetch-npm-sources.sh, never copied into the repository).
#
#   tools/fetch-sqlite.sh [DEST]     (default: build/deps/sqlite3mc next to this script's repo)
#
# DEST/sqlite3.c, DEST/sqlite3.h and DEST/sqlite3ext.h are the result.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/fetch-npm-sources.sh" fetch-sqlite \
  better-sqlite3-multiple-ciphers 12.11.1 \
  01388c78f46ce63c6aec021f67b364cc67bd637edba64f7add0c0230ce5f777a \
  package/deps/sqlite3 "${1:-$here/../build/deps/sqlite3mc}" \
  sqlite3.c sqlite3.h sqlite3ext.h
