#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) by year for the three rules from rs-lifetime's CSV
# outputs, one line per rule and file (the file's marking in the key).
# Usage: scripts/docs/plot-lifetime.sh OUT.png FILE.csv...
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 OUT.png FILE.csv..." >&2
  exit 2
fi
out=$1
shift
command -v gnuplot >/dev/null || { echo "$0: gnuplot is needed (Debian package gnuplot-nox)" >&2; exit 1; }
plots() {
  local outcome=$1 sep="" f mark rule dash=1
  shift
  for f in "$@"; do
    mark=$(awk -F, 'NR == 2 { print $18 }' "$f")
    for rule in as-built bounded symbol-count; do
      printf '%s"< awk -F, '"'"'$2 == \\"%s\\" && $3 == \\"%s\\" && $4 > 0'"'"' %s" using 1:4:5:6 with yerrorlines dt %d title "%s, marking %s"' \
        "$sep" "$rule" "$outcome" "$f" "$dash" "$rule" "$mark"
      sep=", "
    done
    dash=$((dash + 1))
  done
}
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font "sans,10"
set output "$out"
set datafile separator ","
set logscale y
set format y "10^{%L}"
set xlabel "years in service"
set grid
set key top left
set multiplot layout 1,2 title "RS(18,16) module, field rates, 3 h scrub: probability by year (95% intervals)"
set title "P(DUE by year)"
plot $(plots due "$@")
set title "P(SDC by year) (symbol-count: none)"
plot $(plots sdc "$@")
unset multiplot
GNUPLOT
