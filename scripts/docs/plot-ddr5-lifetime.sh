#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) at the last year against --cell-ber for DDR4 x4
# (RS(18,16), RS(36,32) with T = 2) and the DDR5 stack with and without the
# on-die layer, from the CSVs in DIR named CODE-BER.csv (CODE one of
# ddr4-18, ddr4-36, ddr5-sec, ddr5-none), under as-built (line rule free on
# the DDR5 stack). A probability of 0 has no point (it lies below the scale).
# Usage: scripts/docs/plot-ddr5-lifetime.sh OUT.png DIR
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 OUT.png DIR" >&2
  exit 2
fi
out=$1
dir=$2
command -v gnuplot >/dev/null || { echo "$0: gnuplot is needed (Debian package gnuplot-nox)" >&2; exit 1; }
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
for code in ddr4-18 ddr4-36 ddr5-sec ddr5-none; do
  for f in "$dir/$code"-*.csv; do
    [[ -s $f ]] || continue
    ber=${f##*/$code-}
    ber=${ber%.csv}
    awk -F, -v ber="$ber" '
      FNR == 1 { ddr5 = ($3 == "line_rule") }
      FNR > 1 && $1 > last { last = $1 }
      FNR > 1 && $2 == "as-built" && (!ddr5 || $3 == "free") { p[$1, ddr5 ? $4 : $3] = (ddr5 ? $5 : $4) + 0 }
      END {
        due = p[last, "due"]; sdc = p[last, "sdc"]
        printf "%s %s %s\n", ber, (due > 0 ? due : "NaN"), (sdc > 0 ? sdc : "NaN")
      }' "$f"
  done | sort -g > "$data/$code"
done
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,500 font "sans,10"
set output "$out"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [5e-10:2e-4]
set yrange [1e-8:2]
set grid
set key bottom right
set xlabel "--cell-ber (each cell weak with this probability)"
set multiplot layout 1,2 title "16 Gb devices, field rates, 3 h scrub, 7 years, as-built (DDR5: line rule free)"
do for [o=2:3] {
  set title (o == 2 ? "P(DUE by year 7)" : "P(SDC by year 7)")
  plot "$data/ddr4-18" using 1:o with linespoints title "DDR4 x4 RS(18,16)", \
       "$data/ddr4-36" using 1:o with linespoints title "DDR4 x4 RS(36,32) T=2", \
       "$data/ddr5-sec" using 1:o with linespoints title "DDR5, on-die SEC", \
       "$data/ddr5-none" using 1:o with linespoints title "DDR5, no on-die layer"
}
unset multiplot
GNUPLOT
