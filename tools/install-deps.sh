#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake make g++ g++-multilib
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libsqlite3-dev:i386 sqlite3
  lib32asan8 lib32ubsan1
  g++-mingw-w64-i686 g++-mingw-w64-i686-posix googletest wine wine32:i386
  libgcrypt-mingw-w64-dev xvfb
  libcli11-dev nlohmann-json3-dev
  python3
  python3-dbfread gdal-bin
  liblmdb-dev:i386
  time
  clang libclang-rt-14-dev
  libsodium-dev:i386
  unixodbc-dev:i386 odbc-postgresql:i386 libsqliteodbc:i386 postgresql
)

# Tools that may come from elsewhere than Debian's packages (a machine's own Node.js brings
# npm): installed from Debian only when the command is missing.
COMMANDS=(npm)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
for c in "${COMMANDS[@]}"; do
  command -v "$c" >/dev/null 2>&1 || missing+=("$c")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# LMDB's own tools for i386, with which the tests look into BTRIEVE files: unpacked, not
# installed (the machine's amd64 tools refuse files of the i386 build).
LMDB_TOOLS=/opt/dynfile/lmdb-utils-i386
if [ ! -x "$LMDB_TOOLS/usr/bin/mdb_copy" ]; then
  lmdb_tmp=$(mktemp -d)
  if ! (cd "$lmdb_tmp" && apt-get download -qq lmdb-utils:i386 2>/dev/null); then
    $SUDO apt-get update -qq
    (cd "$lmdb_tmp" && apt-get download -qq lmdb-utils:i386)
  fi
  $SUDO mkdir -p "$LMDB_TOOLS"
  $SUDO dpkg-deb -x "$lmdb_tmp"/lmdb-utils_*_i386.deb "$LMDB_TOOLS"
  rm -rf "$lmdb_tmp"
fi
