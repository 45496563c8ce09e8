#!/usr/bin/env bash
# Runs rs-sweep --stack ddr5 --chip-faults ITEMS with the on-die layer (sec)
# and without it (none), keeps each run's CSV in DIR (faults-ONDIE.csv) and
# prints the Markdown table of P(DUE) and P(SDC) per line under both rules
# and line rules: the exact rate where there is one (0 and 1 as such), else
# the simulated rate marked *.
# Usage: scripts/docs/ddr5-faults-table.sh RS-SWEEP DIR ITEMS [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 RS-SWEEP DIR ITEMS [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
items=$3
shift 3
mkdir -p "$dir"
for od in sec none; do
  "$prog" --stack ddr5 --on-die $od --chip-faults "$items" --format csv "$@" > "$dir/faults-$od.csv"
done
echo "| on-die | item | rule | P(DUE) free | P(SDC) free | P(DUE) one-chip | P(SDC) one-chip |"
echo "|---|---|---|---|---|---|---|"
# Columns: on_die $3, value $5, rule $6, line_rule $7, outcome $8, rate $11, exact $14, method $17.
awk -F, '
  function show(x) { return x == 0 ? "0" : x == 1 ? "1" : sprintf("%.4e", x) }
  FNR == 1 { next }
  $8 == "due" || $8 == "sdc" {
    key = $3 " | " $5 " | " $6
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    v[key, $7, $8] = $17 == "simulated" ? show($11 + 0) "*" : show($14 + 0)
  }
  END {
    for (i = 1; i <= n; i++)
      printf "| %s | %s | %s | %s | %s |\n", order[i],
        v[order[i], "free", "due"], v[order[i], "free", "sdc"], v[order[i], "one-chip", "due"], v[order[i], "one-chip", "sdc"]
  }' "$dir/faults-sec.csv" "$dir/faults-none.csv"
