#!/usr/bin/env bash
# Runs rs-lifetime for DDR4 x4 (RS(18,16), RS(36,32) with T = 2) and the
# DDR5 stack (with and without the on-die layer), every device of 16 Gb,
# at each --cell-ber, without marking and with --mark bank, each run to
# --precision 0.01 under its ceiling (scripts/docs/weak-run.sh); keeps each
# run's CSV in DIR (code-ber-mark.csv) and prints the Markdown table of
# P(DUE) and P(SDC) at the last year, by rule (and line rule on the DDR5
# stack). A figure whose 95% interval is a point is exact; one whose
# half-width is within 1% of it is written alone, to three digits (2.59e-02); any other
# with its 95% interval, 2.59e-02 [2.41e-02, 2.78e-02]; 0 only where the interval is [0, 0].
# Usage: scripts/docs/weak-table.sh RS-LIFETIME DIR [OPTION...]   (options go to every run)
# With TABLE_ONLY=1 the runs already in DIR are tabulated as they are.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 RS-LIFETIME DIR [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
shift 2
mkdir -p "$dir"
here=$(cd "$(dirname "$0")" && pwd)
codes=(
  "DDR4 RS(18,16)|ddr4-18"
  "DDR4 RS(36,32) T=2|ddr4-36"
  "DDR5 on-die SEC|ddr5-sec"
  "DDR5 no on-die|ddr5-none"
)
bers=(0 1e-7 1e-6 1e-5)
for entry in "${codes[@]}"; do
  [[ ${TABLE_ONLY:-0} == 1 ]] && break
  file=${entry#*|}
  for ber in "${bers[@]}"; do
    for mark in never bank; do
      "$here/weak-run.sh" "$prog" "$file" "$ber" "$mark" "$@" > "$dir/$file-$ber-$mark.csv"
    done
  done
done
echo "| code | --cell-ber | rule | line rule | P(DUE) | P(SDC) | P(DUE), mark bank | P(SDC), mark bank |"
echo "|---|---|---|---|---|---|---|---|"
for entry in "${codes[@]}"; do
  name=${entry%%|*}
  file=${entry#*|}
  for ber in "${bers[@]}"; do
    awk -F, -v name="$name" -v ber="$ber" '
      function show(v, lo, hi) {
        if (hi == 0) return "0"
        if (v > 0 && (hi - lo) / 2 <= 0.01 * v) return sprintf("%.2e", v)
        return sprintf("%s [%s, %s]", (v > 0 ? sprintf("%.2e", v) : "0"), (lo > 0 ? sprintf("%.2e", lo) : "0"), sprintf("%.2e", hi))
      }
      FNR == 1 { f++; ddr5 = ($3 == "line_rule") }
      FNR > 1 {
        o = ddr5 ? $4 : $3
        key = $2 (ddr5 ? "|" $3 : "|-")
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
        if ($1 > last[f]) last[f] = $1
        c = ddr5 ? 5 : 4
        p[f, $1, key, o] = $c + 0; lo[f, $1, key, o] = $(c + 1) + 0; hi[f, $1, key, o] = $(c + 2) + 0
      }
      END {
        for (i = 1; i <= n; i++) {
          split(order[i], k, "|")
          if (k[1] == "strict" || k[1] == "symbol-count") continue
          printf "| %s | %s | %s | %s", name, ber, k[1], k[2]
          for (j = 1; j <= 2; j++)
            for (m = 1; m <= 2; m++) {
              o = (m == 1 ? "due" : "sdc"); y = last[j]; key = order[i]
              printf " | %s", show(p[j, y, key, o], lo[j, y, key, o], hi[j, y, key, o])
            }
          print " |"
        }
      }' "$dir/$file-$ber-never.csv" "$dir/$file-$ber-bank.csv"
  done
done
