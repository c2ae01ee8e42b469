#!/usr/bin/env bash
# Whole jobs of the dynfile program held against the tools a user would pick instead, on the
# same table: Bench, ten fields (LONG, STRING, DECIMAL, SHORT) with a unique key on Id and a
# duplicate key on City and Day.
#
#   dump:    dynfile dump --format csv         vs  sqlite3 -csv -header SELECT * (file order)
#   convert: dynfile convert (Code STRING(4) to LONG, Filler dropped, Total = Price * Qty)
#            vs  sqlite3: CREATE TABLE, INSERT ... SELECT, CREATE INDEX in a new database
#            vs  sqlite3_same_keys: the same, with the indexes the converted file has: a plain
#                rowid table with a UNIQUE index on Id beside the City and Day index
#            vs  ogr2ogr: the same SELECT copied into a new SQLite database, then the same two
#                keys made on it with the sqlite3 shell (ogr2ogr copies rows, not indexes;
#                without them the new file would hold less than the converted one)
#
# Why two SQL references for convert: sqlite3_insert_select is what a user would write (Id as
# the table's INTEGER PRIMARY KEY, so one index to build) and carries the aim; a SPANDREX file
# keeps its record id apart from its keys and so builds two indexes, which sqlite3_same_keys
# builds too. The gap between the two lines is the part of the ratio that the second index
# explains; the rest is the conversion's own cost. sqlite3_same_keys has no aim.
#
# Both sides read the same rows from a file already on disk and write the same rows to a new
# one (the dump: the same CSV to a file, checked equal after the run). Each round runs the job
# and its reference one after the other, alternating which goes first; the ratio of a round
# is job / reference, and the median of the rounds is printed with its spread (lowest and
# highest). Wall time and peak memory come from GNU time for each process.
#
#   bench/jobs.sh BUILD_DIR [SIZES] [ROUNDS]      (defaults: 200000 1000000, 5 rounds)
set -euo pipefail

build=${1:-build/i386}
sizes=${2:-"200000 1000000"}
rounds=${3:-5}
dynfile=$(realpath "$build/tools/dynfile/dynfile")
for tool in sqlite3 ogr2ogr /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "jobs.sh: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$dynfile" ] || { echo "jobs.sh: no $dynfile (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

write_dictionaries() {
  cat >old.txd <<'EOF'
[DICTIONARY]
VERSION('1.0')

[FILES]
Bench FILE,PRE(BEN),DRIVER('SPANDREX'),NAME('old.spx'),CREATE
ById     KEY(BEN:Id),PRIMARY
ByCity   KEY(BEN:City,BEN:Day),DUP
__Record RECORD
Id         LONG
Name       STRING(40)
City       STRING(30)
Amount     DECIMAL(9,2)
Qty        LONG
Day        LONG
Code       STRING(4)
Price      DECIMAL(7,2)
Flags      SHORT
Filler     STRING(13)
         END
       END
EOF
  sed -e 's/PRE(BEN)/PRE(NEW)/; s/BEN:/NEW:/g; s/old\.spx/new.spx/' \
      -e 's/^Code       STRING(4)/Code       LONG/; s/^Filler     STRING(13)/Total      DECIMAL(11,2)/' \
      old.txd >new.txd
}

# N rows of CSV with a header naming the fields.
write_rows() {
  awk -v n="$1" 'BEGIN {
    print "Id,Name,City,Amount,Qty,Day,Code,Price,Flags,Filler"
    for (i = 1; i <= n; i++)
      printf "%d,Customer %d Longname,City %d,%d.%02d,%d,%d,%d,%d.%02d,%d,f%d\n",
             i, (i * 7919) % 100000, i % 500, (i * 37) % 1000000, i % 100, i % 97 + 1,
             70000 + i % 3000, i % 10000, (i * 13) % 10000, i % 100, i % 32000, i % 1000
  }' >rows.csv
}

# The same rows in a SQLite table of the same shape with the same two indexes.
write_reference_database() {
  rm -f ref.db
  sqlite3 ref.db <<'EOF'
CREATE TABLE bench(Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Amount NUMERIC, Qty INTEGER,
                   Day INTEGER, Code TEXT, Price NUMERIC, Flags INTEGER, Filler TEXT);
.mode csv
.import --skip 1 rows.csv bench
CREATE INDEX bench_city ON bench(City, Day);
EOF
}

cat >convert.sql <<'EOF'
ATTACH 'refnew.db' AS n;
BEGIN;
CREATE TABLE n.bench(Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Amount NUMERIC, Qty INTEGER,
                     Day INTEGER, Code INTEGER, Price NUMERIC, Flags INTEGER, Total NUMERIC);
INSERT INTO n.bench SELECT Id, Name, City, Amount, Qty, Day, CAST(Code AS INTEGER), Price,
                           Flags, Price * Qty FROM bench;
CREATE INDEX n.bench_city ON bench(City, Day);
COMMIT;
EOF
cat >convert_same_keys.sql <<'EOF'
ATTACH 'refkeys.db' AS n;
BEGIN;
CREATE TABLE n.bench(Id INTEGER, Name TEXT, City TEXT, Amount NUMERIC, Qty INTEGER,
                     Day INTEGER, Code INTEGER, Price NUMERIC, Flags INTEGER, Total NUMERIC);
INSERT INTO n.bench SELECT Id, Name, City, Amount, Qty, Day, CAST(Code AS INTEGER), Price,
                           Flags, Price * Qty FROM bench ORDER BY Id;
CREATE UNIQUE INDEX n.bench_id ON bench(Id);
CREATE INDEX n.bench_city ON bench(City, Day);
COMMIT;
EOF
select_new="SELECT Id, Name, City, Amount, Qty, Day, CAST(Code AS INTEGER) AS Code, Price, Flags, Price * Qty AS Total FROM bench"

# Runs a command; appends "seconds peak_kb" to the file $1 (wall time to the nanosecond, the
# peak memory from GNU time).
timed() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o time.out "$@" || { echo "jobs.sh: failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(awk -v d=$((end - start)) 'BEGIN { printf "%.6f", d / 1e9 }') $(tail -1 time.out)" >>"$out"
}

# One job's commands; each leaves its output in a fresh place.
run_dump() { "$dynfile" dump old.txd Bench --format csv >dump.csv 2>/dev/null; }
# The decimals with their two places, as the dump writes a DECIMAL(9,2).
run_sqlite3_csv() {
  sqlite3 -csv -header ref.db "SELECT Id, Name, City, printf('%.2f', Amount) AS Amount, Qty, Day,
    Code, printf('%.2f', Price) AS Price, Flags, Filler FROM bench ORDER BY Id" >ref.csv
}
run_convert() {
  rm -f new.spx
  "$dynfile" convert new.txd Bench old.spx --name new.spx --quiet \
    --assign 'Total = OLD:Price * OLD:Qty' >/dev/null 2>&1
}
run_sqlite3_insert_select() { rm -f refnew.db && sqlite3 ref.db <convert.sql; }
run_sqlite3_same_keys() { rm -f refkeys.db && sqlite3 ref.db <convert_same_keys.sql; }
run_ogr2ogr() {
  rm -f ogr.db && ogr2ogr -f SQLite ogr.db ref.db -nln bench -sql "$select_new" &&
    sqlite3 ogr.db "CREATE UNIQUE INDEX bench_id ON bench(id); CREATE INDEX bench_city ON bench(city, day);"
}
export dynfile select_new
export -f run_dump run_sqlite3_csv run_convert run_sqlite3_insert_select run_sqlite3_same_keys \
  run_ogr2ogr

# median, lowest and highest of the numbers on stdin
stats() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'; }

# compare JOB REFERENCE N: alternating rounds, then one ratio line and the figures of both sides.
compare() {
  local job=$1 reference=$2 n=$3
  rm -f a.times b.times
  run_"$job"
  run_"$reference"  # warm-up of both, not counted
  for ((r = 0; r < rounds; ++r)); do
    if ((r % 2 == 0)); then
      timed a.times bash -c "run_$job"
      timed b.times bash -c "run_$reference"
    else
      timed b.times bash -c "run_$reference"
      timed a.times bash -c "run_$job"
    fi
  done
  read -r jm jl jh < <(cut -d' ' -f1 a.times | stats)
  read -r rm_ rl rh < <(cut -d' ' -f1 b.times | stats)
  read -r jmem _ jmemh < <(cut -d' ' -f2 a.times | stats)
  read -r rmem _ _ < <(cut -d' ' -f2 b.times | stats)
  read -r ratio low high < <(paste -d' ' a.times b.times | awk '{ printf "%.6f\n", ($3 > 0 ? $1 / $3 : 0) }' | stats)
  printf '%s at %d records: %.3f s (%.3f to %.3f), peak %.0f KB (up to %.0f); %s: %.3f s (%.3f to %.3f), peak %.0f KB\n' \
    "$job" "$n" "$jm" "$jl" "$jh" "$jmem" "$jmemh" "$reference" "$rm_" "$rl" "$rh" "$rmem"
  printf 'ratio %s vs %s (%d records): %.2f (spread %.2f to %.2f, %d rounds)\n' \
    "$job" "$reference" "$n" "$ratio" "$low" "$high" "$rounds"
  echo "$n $jm $jmem" >>"$job-$reference.scaling"
}

write_dictionaries
for n in $sizes; do
  write_rows "$n"
  rm -f old.spx
  "$dynfile" create old.txd Bench >/dev/null
  "$dynfile" load old.txd Bench rows.csv >/dev/null
  write_reference_database
  compare dump sqlite3_csv "$n"
  # The same rows, fields and order; the reference quotes its texts, which the comparison
  # ignores.
  if ! cmp -s <(tr -d '"' <ref.csv) dump.csv; then
    echo "jobs.sh: dump and sqlite3 -csv differ at $n records" >&2
    exit 1
  fi
  compare convert sqlite3_insert_select "$n"
  compare convert sqlite3_same_keys "$n"
  compare convert ogr2ogr "$n"
done

# Growth from the smallest to the largest size: time per record and peak memory.
for f in *.scaling; do
  [ "$(wc -l <"$f")" -ge 2 ] || continue
  awk -v job="${f%.scaling}" 'NR == 1 { n1 = $1; t1 = $2; m1 = $3 } END {
    printf "%s: %d to %d records: time x%.2f for x%.1f records (per record x%.2f), peak memory x%.2f\n",
           job, n1, $1, $2 / t1, $1 / n1, ($2 / $1) / (t1 / n1), $3 / m1 }' "$f"
done
