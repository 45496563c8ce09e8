#!/usr/bin/env bash
# Runs rs-lifetime for DDR4 x4 (RS(18,16), RS(36,32) with T = 2) and the
# DDR5 stack (with and without the on-die layer), every device of 16 Gb,
# at each --cell-ber, without marking and with --mark bank; keeps each run's
# CSV in DIR (code-ber-mark.csv) and prints the Markdown table of P(DUE) and
# P(SDC) at the last year, by rule (and line rule on the DDR5 stack).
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
geometry="--banks 32 --rows 65536 --columns 2048"
codes=(
  "DDR4 RS(18,16)|ddr4-18|--devices 18 $geometry"
  "DDR4 RS(36,32) T=2|ddr4-36|--devices 36 --parity 4 --correct 2 $geometry"
  "DDR5 on-die SEC|ddr5-sec|--stack ddr5"
  "DDR5 no on-die|ddr5-none|--stack ddr5 --on-die none"
)
bers=(0 1e-7 1e-6 1e-5)
for entry in "${codes[@]}"; do
  [[ ${TABLE_ONLY:-0} == 1 ]] && break
  rest=${entry#*|}
  file=${rest%%|*}
  for ber in "${bers[@]}"; do
    for mark in never bank; do
      # shellcheck disable=SC2086
      "$prog" ${rest#*|} --cell-ber "$ber" --mark "$mark" --format csv "$@" > "$dir/$file-$ber-$mark.csv"
    done
  done
done
echo "| code | --cell-ber | rule | line rule | P(DUE) | P(SDC) | P(DUE), mark bank | P(SDC), mark bank |"
echo "|---|---|---|---|---|---|---|---|"
for entry in "${codes[@]}"; do
  name=${entry%%|*}
  rest=${entry#*|}
  file=${rest%%|*}
  for ber in "${bers[@]}"; do
    awk -F, -v name="$name" -v ber="$ber" '
      FNR == 1 { f++; ddr5 = ($3 == "line_rule") }
      FNR > 1 {
        o = ddr5 ? $4 : $3
        key = $2 (ddr5 ? "|" $3 : "|-")
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
        if ($1 > last[f]) last[f] = $1
        p[f, $1, key, o] = (ddr5 ? $5 : $4) + 0
      }
      END {
        for (i = 1; i <= n; i++) {
          split(order[i], k, "|")
          if (k[1] == "strict" || k[1] == "symbol-count") continue
          printf "| %s | %s | %s | %s", name, ber, k[1], k[2]
          for (j = 1; j <= 2; j++) printf " | %.4e | %.4e", p[j, last[j], order[i], "due"], p[j, last[j], order[i], "sdc"]
          print " |"
        }
      }' "$dir/$file-$ber-never.csv" "$dir/$file-$ber-bank.csv"
  done
done
