#!/usr/bin/env bash
# Runs rs-lifetime on one module without marking, with --mark bank and with
# --mark bit, keeps each run's CSV in DIR (life-MARK.csv) and prints the
# Markdown table of P(DUE) and P(SDC) at the last year by rule (an outcome
# no lifetime showed is 0).
# Usage: scripts/docs/lifetime-table.sh RS-LIFETIME DIR [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 RS-LIFETIME DIR [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
shift 2
mkdir -p "$dir"
marks=(never bank bit)
for mark in "${marks[@]}"; do
  "$prog" --mark "$mark" --format csv "$@" > "$dir/life-$mark.csv"
done
echo "| rule | P(DUE) | P(SDC) | P(DUE), mark bank | P(SDC), mark bank | P(DUE), mark bit | P(SDC), mark bit |"
echo "|---|---|---|---|---|---|---|"
awk -F, '
  function show(x) { return x == 0 ? "0" : sprintf("%.4e", x) }
  FNR == 1 { f++; next }
  {
    if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
    if ($1 > last[f]) last[f] = $1
    p[f, $1, $2, $3] = $4 + 0
  }
  END {
    for (i = 1; i <= n; i++) {
      printf "| %s", order[i]
      for (j = 1; j <= f; j++)
        printf " | %s | %s", show(p[j, last[j], order[i], "due"]), show(p[j, last[j], order[i], "sdc"])
      print " |"
    }
  }' "$dir/life-never.csv" "$dir/life-bank.csv" "$dir/life-bit.csv"
