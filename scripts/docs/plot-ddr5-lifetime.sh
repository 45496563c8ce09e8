#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) at the last year against --cell-ber for DDR4 x4
# (RS(18,16), RS(36,32) with T = 2) and the DDR5 stack with and without the
# on-die layer, from the CSVs in DIR named CODE-BER.csv (CODE one of
# ddr4-18, ddr4-36, ddr5-sec, ddr5-none), under as-built (line rule free on
# the DDR5 stack), each point with its 95% interval as an error bar. A
# figure of 0 whose interval is not [0, 0] (no lifetime showed it) is drawn
# as an arrow down from its upper bound; one of exactly 0 has no point.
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
    # Columns: ber, then for due and for sdc: figure, low, high (NaN where
    # there is no point), upper bound of an unseen figure (NaN otherwise).
    awk -F, -v ber="$ber" '
      FNR == 1 { ddr5 = ($3 == "line_rule") }
      FNR > 1 && $1 > last { last = $1 }
      FNR > 1 && $2 == "as-built" && (!ddr5 || $3 == "free") {
        c = ddr5 ? 5 : 4; o = ddr5 ? $4 : $3
        p[$1, o] = $c + 0; lo[$1, o] = $(c + 1) + 0; hi[$1, o] = $(c + 2) + 0
      }
      END {
        printf "%s", ber
        for (i = 1; i <= 2; i++) {
          o = (i == 1 ? "due" : "sdc"); v = p[last, o]; l = lo[last, o]; h = hi[last, o]
          if (v > 0) printf " %s %s %s NaN", v, (l > 0 ? l : 1e-12), h
          else if (h > 0) printf " NaN NaN NaN %s", h
          else printf " NaN NaN NaN NaN"
        }
        printf "\n"
      }' "$f"
  done | sort -g > "$data/$code"
done
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font "sans,10"
set output "$out"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [5e-10:2e-4]
set yrange [1e-9:2]
set grid
set key bottom right
set xlabel "--cell-ber (each cell weak with this probability)"
set style line 1 lc rgb "#1f77b4" pt 7 ps 0.8
set style line 2 lc rgb "#ff7f0e" pt 5 ps 0.8
set style line 3 lc rgb "#2ca02c" pt 9 ps 0.9
set style line 4 lc rgb "#d62728" pt 11 ps 0.9
set bars 2
set multiplot layout 1,2 title "16 Gb devices, field rates, 3 h scrub, 7 years, as-built (DDR5: line rule free); bars: 95% intervals, arrow: upper bound of none seen"
do for [o=0:1] {
  set title (o == 0 ? "P(DUE by year 7)" : "P(SDC by year 7)")
  c = 2 + 4 * o
  plot "$data/ddr4-18" using 1:c:c+1:c+2 with yerrorlines ls 1 title "DDR4 x4 RS(18,16)", \
       "$data/ddr4-36" using 1:c:c+1:c+2 with yerrorlines ls 2 title "DDR4 x4 RS(36,32) T=2", \
       "$data/ddr5-sec" using 1:c:c+1:c+2 with yerrorlines ls 3 title "DDR5, on-die SEC", \
       "$data/ddr5-none" using 1:c:c+1:c+2 with yerrorlines ls 4 title "DDR5, no on-die layer", \
       for [i=1:4] "$data/".word("ddr4-18 ddr4-36 ddr5-sec ddr5-none", i) using 1:c+3:(0):(-0.9*column(c+3)) \
         with vectors head filled size screen 0.008,25 ls i lw 1.5 notitle
}
unset multiplot
GNUPLOT
