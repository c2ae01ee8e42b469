#!/usr/bin/env bash
# The main job on the example shop, in a scratch folder: list the dictionary's files, show a
# definition and the layout the library makes of it, create and load the data files, dump the
# customers by name, convert them to the second structure with expressions, and dump the
# result; then make a dBase III file of the suppliers, import its definition from the file and
# dump it. Every step is a run of the command-line program, shown as it is typed.
#   examples/run-demo.sh [build-dir]
set -euo pipefail
build=${1:-build/i386}
here=$(cd "$(dirname "$0")" && pwd)
dynfile="$(cd "$build" && pwd)/tools/dynfile/dynfile"
[ -x "$dynfile" ] || { echo "run-demo: $dynfile is not built" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dynfile-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$here"/*.txd "$here"/*.csv "$scratch"/
cd "$scratch"

step() {
  echo
  printf '$ dynfile'
  printf ' %q' "$@"
  echo
  "$dynfile" "$@"
}

echo "== dynfile demo in $scratch"
step files shop.txd
step text shop.txd Customer
step layout shop.txd Customer
step deftext shop.txd Customer

for file in Customer Product Orders Lines; do
  step create shop.txd "$file"
done
step load shop.txd Customer customers.csv
step load shop.txd Product products.csv
step load shop.txd Orders orders.csv
step load shop.txd Lines lines.csv

step dump shop.txd Customer --key ByName
step dump shop.txd Lines --format json
step dump shop.txd Customer --where 'CUS:Balance > 1000' --columns Id,Name,Since,Balance
step count shop.txd Orders

step import customers.SPX
step convert shop_v2.txd Customer customers.SPX \
  --assign 'FullName = UPPER(OLD:Name)' \
  --assign 'Rank = INT(OLD:Balance / 1000)'
step layout shop_v2.txd Customer
step dump shop_v2.txd Customer --key ByRank
echo
echo "== the old customers file was kept as its backup:"
ls -1 ./*.SPX

# The suppliers in a dBase III file: made and filled through its dictionary, then described by
# the dBase3 driver alone (as for a file that another program wrote) and dumped with that
# description.
step create suppliers.txd Supplier
step load suppliers.txd Supplier suppliers.csv
step import suppliers.dbf --driver dBase3
{ printf "[DICTIONARY]\nVERSION('1.0')\n\n[FILES]\n"; "$dynfile" import suppliers.dbf --driver dBase3; } \
  > imported.txd
step dump imported.txd suppliers
