#!/usr/bin/env bash
# Draws the CSV output of rs-sweep as a PNG: the rates of miscorrection (dme)
# and of undetected errors (gs) against the number of errors k, for both
# rules, on a log scale. Points are the observed rates with their 95% Wilson
# intervals; lines are the exact rates.
# Usage: scripts/docs/plot-sweep.sh SWEEP.csv OUT.png     (needs gnuplot)
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 SWEEP.csv OUT.png" >&2
  exit 2
fi
csv=$1
png=$2
command -v gnuplot >/dev/null || { echo "$0: gnuplot is not installed (Debian: gnuplot-nox)" >&2; exit 1; }

data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One block per series, in the order plotted below: k, rate, ci_low, ci_high,
# exact. The bounded rule's points sit a little to the right of their k so
# that both show where they coincide. Zero rates have no place on a log scale and are left out.
awk -F, '
  NR == 1 { next }
  { seed = $1; trials = $5 }
  {
    key = $3 "," $4
    if (key in series) {
      row = sprintf("%s %s %s %s %s", $2, ($7 > 0 ? $7 : "NaN"), $8, $9, ($10 > 0 ? $10 : "NaN"))
      block[series[key]] = block[series[key]] row "\n"
    }
  }
  BEGIN { series["as-built,dme"] = 0; series["bounded,dme"] = 1; series["as-built,gs"] = 2; series["bounded,gs"] = 3 }
  END {
    for (i = 0; i < 4; i++) printf "%s\n\n", block[i]
    printf "# seed %s trials %s\n", seed, trials
  }' "$csv" >"$data"
title=$(sed -n 's/^# seed \([0-9]*\) trials \([0-9]*\)$/RS(18,16), \2 trials per k, seed \1/p' "$data")

gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font "sans,11"
set output "$png"
set title "Miscorrected (dme) and undetected (gs) words with k random byte errors\n$title"
set xlabel "byte errors per codeword, k"
set ylabel "share of trials"
set logscale y
set format y "10^{%L}"
set xrange [0.5:18.5]
set yrange [5e-6:0.3]
set xtics 1
set grid ytics mytics
set key right center box opaque
plot "$data" index 0 using 1:5 with lines lw 2 lc rgb "#c0392b" title "as-built dme, exact", \
     ""      index 0 using 1:2:3:4 with yerrorbars pt 7 ps 0.8 lc rgb "#c0392b" title "as-built dme, observed", \
     ""      index 1 using 1:5 with lines lw 2 dt 2 lc rgb "#2471a3" title "bounded dme, exact", \
     ""      index 1 using (\$1+0.2):2:3:4 with yerrorbars pt 5 ps 0.8 lc rgb "#2471a3" title "bounded dme, observed", \
     ""      index 2 using 1:5 with lines lw 2 lc rgb "#1e8449" title "gs (both rules), exact", \
     ""      index 2 using 1:2:3:4 with yerrorbars pt 9 ps 0.9 lc rgb "#1e8449" title "as-built gs, observed", \
     ""      index 3 using (\$1+0.2):2:3:4 with yerrorbars pt 13 ps 0.7 lc rgb "#7d3c98" title "bounded gs, observed"
GNUPLOT
