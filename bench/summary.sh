#!/usr/bin/env bash
# Reads benchmark output on stdin and prints a table of its "ratio <job> vs <reference>: <x>"
# lines: the ratio, its aim from the aims file (see aims.txt) and whether the aim is met; under
# an aim not met, what the aims file says a profile showed of it.
#   bench/summary.sh bench/aims.txt <output
set -euo pipefail
aims=${1:?aims file}
awk -v aimsFile="$aims" '
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
  # The name a ratio is known by in the aims file: without a part in parentheses that
  # follows a blank (such as "(200000 records)").
  function key(s) { gsub(/ \([^)]*\)/, "", s); return trim(s) }
  BEGIN {
    while ((getline line < aimsFile) > 0) {
      if (line ~ /^[ \t]*(#|$)/) continue
      # "why <ratio>: <text>": what a profile showed about an aim that may not be met.
      if (line ~ /^why /) {
        colon = index(line, ": ")
        if (colon > 0) whyOf[trim(substr(line, 5, colon - 5))] = trim(substr(line, colon + 2))
        continue
      }
      if (match(line, /[ \t]+(<=|<)[ \t]*[0-9.]+[ \t]*$/)) {
        name = trim(substr(line, 1, RSTART - 1))
        aim = trim(substr(line, RSTART))
        gsub(/[ \t]+/, " ", aim)
        aimOf[name] = aim
      }
    }
    printf "%-62s %8s %8s  %s\n", "ratio", "value", "aim", "met"
  }
  /^ratio / {
    line = substr($0, 7)
    colon = index(line, ": ")
    if (colon == 0) next
    name = substr(line, 1, colon - 1)
    rest = substr(line, colon + 2)
    split(rest, parts, " ")
    value = parts[1] + 0
    k = key(name)
    seen[k] = 1
    aim = (k in aimOf) ? aimOf[k] : "-"
    met = "-"
    if (aim != "-") {
      split(aim, a, " ")
      if (a[1] == "<=") met = (value <= a[2] + 0) ? "yes" : "NO"
      else met = (value < a[2] + 0) ? "yes" : "NO"
    }
    printf "%-62s %8.2f %8s  %s\n", name, value, aim, met
    if (met == "NO" && (k in whyOf)) printf "    why: %s\n", whyOf[k]
  }
  # An aim whose ratio no benchmark printed is not met: it was not measured.
  END {
    for (k in aimOf) if (!(k in seen)) printf "%-62s %8s %8s  %s\n", k, "none", aimOf[k], "NO (not measured)"
  }
'
