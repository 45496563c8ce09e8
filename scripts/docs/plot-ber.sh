#!/usr/bin/env bash
# Draws the DUE and SDC rates per word against the raw bit-error rate p, on
# log-log axes, from CSV outputs of rs-sweep --ber: lines from --exact-only
# runs, points with their 95% Wilson intervals from simulated runs, one
# colour per word length and number of marked bytes (as-built rule).
# Usage: scripts/docs/plot-ber.sh OUT.png CSV...     (needs gnuplot)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 OUT.png CSV..." >&2
  exit 2
fi
png=$1
shift
command -v gnuplot >/dev/null || { echo "$0: gnuplot is not installed (Debian: gnuplot-nox)" >&2; exit 1; }

data=$(mktemp)
trap 'rm -f "$data"' EXIT
# Rows "p exact|rate low high" per series, keyed by (length, erasures,
# outcome, exact or simulated); columns found by their names in each header.
awk -F, '
  FNR == 1 { delete col; for (i = 1; i <= NF; i++) col[$i] = i; sim = ("rate" in col); next }
  $(col["model"]) != "ber" || $(col["rule"]) != "as-built" { next }
  {
    o = $(col["outcome"])
    if (o != "due" && o != "sdc") next
    config = $(col["length"]) " " $(col["erasures"])
    configs[config] = 1
    p = $(col["value"])
    if (sim) {
      if ($(col["rate"]) <= 0) next
      row = p " " $(col["rate"]) " " $(col["ci_low"]) " " $(col["ci_high"])
    } else {
      if ($(col["exact"]) <= 0) next
      row = p " " $(col["exact"])
    }
    key = config " " o " " (sim ? "sim" : "exact")
    block[key] = block[key] row "\n"
  }
  END {
    n = 0
    for (c in configs) list[n++] = c
    # Longest words first, then more marked bytes.
    for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {
      split(list[i], a, " "); split(list[j], b, " ")
      if (a[1] + 0 < b[1] + 0 || (a[1] == b[1] && a[2] + 0 > b[2] + 0)) { t = list[i]; list[i] = list[j]; list[j] = t }
    }
    for (i = 0; i < n; i++) {
      split(list[i], a, " ")
      printf "# config %d %s %s\n", i, a[1], a[2] > "/dev/stderr"
      for (k = 0; k < 4; k++) {
        o = (k < 2 ? "due" : "sdc"); kind = (k % 2 == 0 ? "exact" : "sim")
        key = list[i] " " o " " kind
        printf "%s", (key in block ? block[key] : "NaN NaN NaN NaN\n")
        printf "\n\n"
      }
    }
  }' "$@" >"$data" 2>"$data.configs"

colours=("#c0392b" "#2471a3" "#1e8449" "#7d3c98" "#b9770e" "#17202a")
plot=""
i=0
while read -r _ _ index length erasures; do
  c=${colours[$((index % ${#colours[@]}))]}
  name="RS($length,$((length - 2)))"
  ((erasures > 0)) && name="$name, $erasures marked"
  base=$((4 * index))
  plot+="\"$data\" index $base using 1:2 with lines lw 2 lc rgb \"$c\" title \"DUE, $name\", "
  plot+="\"\" index $((base + 1)) using 1:2:3:4 with yerrorbars pt 7 ps 0.7 lc rgb \"$c\" notitle, "
  plot+="\"\" index $((base + 2)) using 1:2 with lines lw 2 dt 2 lc rgb \"$c\" title \"SDC, $name\", "
  plot+="\"\" index $((base + 3)) using 1:2:3:4 with yerrorbars pt 5 ps 0.7 lc rgb \"$c\" notitle, "
  i=$((i + 1))
done <"$data.configs"
rm -f "$data.configs"
((i > 0)) || { echo "$0: no rows of --ber runs in the input" >&2; exit 1; }

gnuplot <<GNUPLOT
set terminal pngcairo size 1000,700 font "sans,12"
set output "$png"
set title "Detected-uncorrectable (DUE, solid) and silent (SDC = dme + gs, dashed) words\nagainst the raw bit-error rate: exact rates, and simulated points with 95% intervals"
set xlabel "raw bit-error rate p (every bit of the free bytes flips independently)"
set ylabel "share of words"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [1e-12:1e-2]
set grid xtics ytics
set key left top box opaque
plot ${plot%, }
GNUPLOT
