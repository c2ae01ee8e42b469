#!/usr/bin/env bash
# Fetches source files that a build compiles in from one pinned npm tarball: the tarball is
# checked against its SHA-256 before anything of it is used, and the named members of one of
# its folders are unpacked into DEST, never into the repository. Used by fetch-sqlite.sh and
# fetch-lmdb.sh, which name what they pin.
#
#   tools/fetch-npm-sources.sh NAME PACKAGE VERSION SHA256 FOLDER DEST MEMBER...
#
# NAME prefixes the messages. Idempotent: a DEST whose stamp (DEST/SHA256) names the pinned
# hash and holds every member is left alone. Safe to run from several builds at once: the
# files are unpacked in a private folder and moved into place in one rename.
set -euo pipefail

name=$1 package=$2 version=$3 sha256=$4 folder=$5 dest=$6
shift 6
members=("$@")
stamp="$dest/SHA256"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ]; then
  all=1
  for m in "${members[@]}"; do [ -f "$dest/$m" ] || all=0; done
  [ "$all" = 1 ] && exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "$name: npm is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi

parent="$(dirname "$dest")"
mkdir -p "$parent"
work="$(mktemp -d "$parent/.$(basename "$dest").XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "$name: fetching $package@$version" >&2
(cd "$work" && npm pack --silent "$package@$version" >/dev/null)
tarball="$work/$package-$version.tgz"
if [ ! -f "$tarball" ]; then
  echo "$name: npm pack gave no $package-$version.tgz" >&2
  exit 1
fi

actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$actual" != "$sha256" ]; then
  echo "$name: $package-$version.tgz has SHA-256 $actual, expected $sha256" >&2
  exit 1
fi

mkdir "$work/unpacked" "$work/out"
paths=()
for m in "${members[@]}"; do paths+=("$folder/$m"); done
tar -xzf "$tarball" -C "$work/unpacked" --no-same-owner "${paths[@]}"
for m in "${members[@]}"; do
  mv "$work/unpacked/$folder/$m" "$work/out/$m"
done
echo "$sha256" >"$work/out/SHA256"

# Another build may have finished first: its result is the same files.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sha256" ]; then
  exit 0
fi
rm -rf "$dest"
mv "$work/out" "$dest" 2>/dev/null || [ -f "$stamp" ]
