#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) at the last year for each code and rule, without
# marking and with --mark bank, from the CSVs parity-table.sh leaves in DIR.
# A probability of 0 has no bar (it lies below the scale).
# Usage: scripts/docs/plot-parity.sh OUT.png DIR
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 OUT.png DIR" >&2
  exit 2
fi
out=$1
dir=$2
command -v gnuplot >/dev/null || { echo "$0: gnuplot is needed (Debian package gnuplot-nox)" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One line per code and marking: the code, then P at the last year for each
# rule (as-built, bounded, strict, symbol-count), DUE first, then SDC.
for file in rs1816 rs3632t1 rs3632t2 rs2016 rs108; do
  for mark in never bank; do
    awk -F, -v file="$file" -v mark="$mark" '
      BEGIN {
        n["rs1816"] = "RS(18,16)"; n["rs3632t1"] = "RS(36,32) T=1"; n["rs3632t2"] = "RS(36,32) T=2"
        n["rs2016"] = "RS(20,16)"; n["rs108"] = "RS(10,8)"
      }
      NR > 1 && $1 > last { last = $1 }
      NR > 1 { p[$1, $2, $3] = $4 + 0 }
      END {
        printf "\"%s\" %s", n[file], mark
        split("due sdc", o, " ")
        split("as-built bounded strict symbol-count", r, " ")
        for (i = 1; i <= 2; i++) for (j = 1; j <= 4; j++) {
          v = p[last, r[j], o[i]]
          printf " %s", (v > 0 ? sprintf("%.6e", v) : "1e-30")
        }
        print ""
      }' "$dir/$file-$mark.csv" >> "$data"
  done
done
titles='as-built bounded strict symbol-count'
gnuplot <<GNUPLOT
set terminal pngcairo size 1300,900 font "sans,10"
set output "$out"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set format y "10^{%L}"
set yrange [1e-10:1e-2]
set grid ytics
set key top right
set xtics rotate by -20
set multiplot layout 2,2 title "x4 modules, field rates, 3 h scrub, 7 years: P(DUE) and P(SDC) by code and rule (strict: bounded-distance, radius T)"
do for [outcome in "DUE SDC"] {
  do for [mark in "never bank"] {
    set title sprintf("P(%s by year 7), marking %s", outcome, mark)
    off = outcome eq "DUE" ? 3 : 7
    plot for [j=0:3] sprintf("< grep ' %s ' $data", mark) using (column(off+j)):xtic(1) title word("$titles", j+1)
  }
}
unset multiplot
GNUPLOT
