#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) per line of the DDR5 stack against the raw
# bit-error rate p, on log-log axes, from CSV outputs of
# rs-sweep --stack ddr5 --ber (as-built rule): one panel per line rule (free,
# one-chip), one colour per on-die layer (sec, none), every point with its
# interval: an exact point's [exact, exact + bound], a stratified or
# simulated point's rate and 95% interval. Points of rate 0 are left out.
# Usage: scripts/docs/plot-ddr5.sh OUT.png CSV...     (needs gnuplot)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 OUT.png CSV..." >&2
  exit 2
fi
png=$1
shift
command -v gnuplot >/dev/null || { echo "$0: gnuplot is not installed (Debian: gnuplot-nox)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk -F, -v dir="$dir" '
  FNR == 1 { delete col; for (i = 1; i <= NF; i++) col[$i] = i; next }
  $(col["model"]) != "ber" || $(col["rule"]) != "as-built" { next }
  $(col["outcome"]) != "due" && $(col["outcome"]) != "sdc" { next }
  {
    if ($(col["method"]) == "exact") {
      y = $(col["exact"]); lo = y; hi = y + $(col["bound"])
    } else {
      y = $(col["rate"]); lo = $(col["ci_low"]); hi = $(col["ci_high"])
    }
    if (y + 0 <= 0) next
    print $(col["value"]), y, lo, hi > (dir "/" $(col["line_rule"]) "-" $(col["on_die"]) "-" $(col["outcome"]))
  }
' "$@"
for lr in free one-chip; do
  for f in sec-due sec-sdc none-due none-sdc; do
    [[ -s $dir/$lr-$f ]] || echo "1 NaN NaN NaN" > "$dir/$lr-$f"
  done
done

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,640 font ",11"
set output "$png"
set multiplot layout 1,2 title "DDR5 x4 line, RS(10,8) per codeword, as-built rule: exact, or exact + stratified (95% intervals)"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [5e-10:2e-2]
set yrange [1e-32:1]
set xlabel "raw bit-error rate p (every bit of every chip)"
set ylabel "probability per 64-byte line read"
set key top left
set grid
do for [lr in "free one-chip"] {
  set title "line rule ".lr
  plot "$dir/".lr."-sec-due" using 1:2:3:4 with yerrorlines lw 2 pt 7 lc rgb "#1f77b4" title "P(DUE), on-die SEC", \
       "$dir/".lr."-sec-sdc" using 1:2:3:4 with yerrorlines lw 2 pt 5 dt 2 lc rgb "#1f77b4" title "P(SDC), on-die SEC", \
       "$dir/".lr."-none-due" using 1:2:3:4 with yerrorlines lw 2 pt 7 lc rgb "#d62728" title "P(DUE), no on-die ECC", \
       "$dir/".lr."-none-sdc" using 1:2:3:4 with yerrorlines lw 2 pt 5 dt 2 lc rgb "#d62728" title "P(SDC), no on-die ECC"
}
unset multiplot
GNUPLOT
