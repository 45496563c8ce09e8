#!/usr/bin/env bash
# Runs rs-sweep --stack ddr5 at the --ber points of the options with the
# on-die layer (sec) and without it (none), keeps each run's CSV in DIR
# (ber-ONDIE.csv) and prints the Markdown table of P(DUE) and P(SDC) per
# line under as-built and both line rules, with each point's method and the
# widest relative half-width of the row's four rates (an exact point's bound
# against its rate).
# Usage: scripts/docs/ddr5-ber-table.sh RS-SWEEP DIR --ber P,P... [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 RS-SWEEP DIR --ber P,P... [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
shift 2
mkdir -p "$dir"
for od in sec none; do
  "$prog" --stack ddr5 --on-die $od --format csv "$@" > "$dir/ber-$od.csv"
done
echo "| p | on-die | method | P(DUE) free | P(SDC) free | P(DUE) one-chip | P(SDC) one-chip | widest ± |"
echo "|---|---|---|---|---|---|---|---|"
# Columns: on_die $3, value $5, rule $6, line_rule $7, outcome $8, rate $11,
# ci_low $12, ci_high $13, exact $14, method $17, bound $18. Rows go by p,
# the on-die layer first.
awk -F, '
  FNR == 1 { next }
  $6 == "as-built" && ($8 == "due" || $8 == "sdc") {
    if (!($5 in seen)) { seen[$5] = 1; order[++n] = $5 }
    k = $5 SUBSEP $3
    method[k] = $17
    exact = $17 == "exact"
    r = exact ? $14 + 0 : $11 + 0
    v[k, $7, $8] = sprintf("%.4e", r)
    w = exact ? $18 / r : ($13 - $12) / 2 / r
    if (w > widest[k]) widest[k] = w
  }
  END {
    for (i = 1; i <= n; i++)
      for (o = 1; o <= 2; o++) {
        od = o == 1 ? "sec" : "none"
        k = order[i] SUBSEP od
        printf "| %s | %s | %s | %s | %s | %s | %s | %.2g %% |\n", order[i], od, method[k],
          v[k, "free", "due"], v[k, "free", "sdc"], v[k, "one-chip", "due"], v[k, "one-chip", "sdc"], 100 * widest[k]
      }
  }' "$dir/ber-sec.csv" "$dir/ber-none.csv"
