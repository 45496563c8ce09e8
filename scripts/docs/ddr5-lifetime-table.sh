#!/usr/bin/env bash
# Runs rs-lifetime on the DDR5 stack with the on-die layer and without it,
# each without marking and with --mark bank, keeps each run's CSV in DIR
# (ddr5-ONDIE-MARK.csv) and prints the Markdown table of P(DUE) and P(SDC)
# at the last year by on-die layer, rule and line rule (an outcome no
# lifetime showed is 0).
# Usage: scripts/docs/ddr5-lifetime-table.sh RS-LIFETIME DIR [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 RS-LIFETIME DIR [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
shift 2
mkdir -p "$dir"
for od in sec none; do
  for mark in never bank; do
    "$prog" --stack ddr5 --on-die $od --mark $mark --format csv "$@" > "$dir/ddr5-$od-$mark.csv"
  done
done
echo "| on-die | rule | line rule | P(DUE) | P(SDC) | P(DUE), mark bank | P(SDC), mark bank |"
echo "|---|---|---|---|---|---|---|"
for od in sec none; do
  label=$od
  [[ $od == sec ]] && label=SEC
  awk -F, -v label="$label" '
    function show(x) { return x == 0 ? "0" : sprintf("%.4e", x) }
    FNR == 1 { f++; next }
    {
      key = $2 " | " $3
      if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      if ($1 > last[f]) last[f] = $1
      p[f, $1, key, $4] = $5 + 0
    }
    END {
      for (i = 1; i <= n; i++) {
        printf "| %s | %s", label, order[i]
        for (j = 1; j <= f; j++)
          printf " | %s | %s", show(p[j, last[j], order[i], "due"]), show(p[j, last[j], order[i], "sdc"])
        print " |"
      }
    }' "$dir/ddr5-$od-never.csv" "$dir/ddr5-$od-bank.csv"
done
