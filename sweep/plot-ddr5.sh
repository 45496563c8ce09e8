#!/usr/bin/env bash
# Draws P(DUE) and P(SDC) per line of the DDR5 stack against the raw
# bit-error rate p, on log-log axes, from CSV outputs of
# rs-sweep --stack ddr5 --ber (as-built rule, free line rule): points with
# their 95% Wilson intervals, one colour per on-die layer (sec, none).
# Points with no event are left out.
# Usage: sweep/plot-ddr5.sh OUT.png CSV...     (needs gnuplot)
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
  $(col["model"]) != "ber" || $(col["rule"]) != "as-built" || $(col["line_rule"]) != "free" { next }
  $(col["outcome"]) != "due" && $(col["outcome"]) != "sdc" { next }
  $(col["count"]) + 0 == 0 { next }
  { print $(col["value"]), $(col["rate"]), $(col["ci_low"]), $(col["ci_high"]) > (dir "/" $(col["on_die"]) "-" $(col["outcome"])) }
' "$@"
for f in sec-due sec-sdc none-due none-sdc; do
  [[ -s $dir/$f ]] || echo "1 NaN NaN NaN" > "$dir/$f"
done

gnuplot <<GNUPLOT
set terminal pngcairo size 900,620 font ",11"
set output "$png"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [1e-9:1e-2]
set yrange [1e-9:1]
set xlabel "raw bit-error rate p (every bit of every chip)"
set ylabel "probability per 64-byte line read"
set title "DDR5 x4 line, RS(10,8) per codeword, as-built rule (simulated, 95% intervals)"
set key top left
set grid
plot "$dir/sec-due" using 1:2:3:4 with yerrorlines lw 2 pt 7 lc rgb "#1f77b4" title "P(DUE), on-die SEC", \
     "$dir/sec-sdc" using 1:2:3:4 with yerrorlines lw 2 pt 5 dt 2 lc rgb "#1f77b4" title "P(SDC), on-die SEC", \
     "$dir/none-due" using 1:2:3:4 with yerrorlines lw 2 pt 7 lc rgb "#d62728" title "P(DUE), no on-die ECC", \
     "$dir/none-sdc" using 1:2:3:4 with yerrorlines lw 2 pt 5 dt 2 lc rgb "#d62728" title "P(SDC), no on-die ECC"
GNUPLOT
