#!/usr/bin/env bash
# Runs rs-lifetime for the codes of x4 modules side by side, without marking
# and with --mark bank, keeps each run's CSV in DIR (code-mark.csv, for
# plot-parity.sh) and prints the Markdown table of P(DUE) and P(SDC) at the
# last year under each rule.
# Usage: scripts/docs/parity-table.sh RS-LIFETIME DIR [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 RS-LIFETIME DIR [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
shift 2
mkdir -p "$dir"
# name, then the options that make the code; RS(N,N-2) with --correct 1 so
# that strict is there beside the other three rules.
codes=(
  "RS(18,16)|--devices 18 --parity 2 --correct 1"
  "RS(36,32) T=1|--devices 36 --parity 4 --correct 1"
  "RS(36,32) T=2|--devices 36 --parity 4 --correct 2"
  "RS(20,16)|--devices 20 --parity 4 --correct 2"
  "RS(10,8)|--devices 10 --parity 2 --correct 1"
)
for entry in "${codes[@]}"; do
  name=${entry%%|*}
  file=$(echo "$name" | tr -d '(), =' | tr 'A-Z' 'a-z')
  for mark in never bank; do
    # shellcheck disable=SC2086
    "$prog" ${entry#*|} --mark "$mark" --format csv "$@" > "$dir/$file-$mark.csv"
  done
done
echo "| code | rule | P(DUE) | P(SDC) | P(DUE), mark bank | P(SDC), mark bank |"
echo "|---|---|---|---|---|---|"
for entry in "${codes[@]}"; do
  name=${entry%%|*}
  file=$(echo "$name" | tr -d '(), =' | tr 'A-Z' 'a-z')
  for rule in as-built bounded strict symbol-count; do
    awk -F, -v name="$name" -v rule="$rule" '
      FNR == 1 { f++ }
      FNR > 1 && $2 == rule && $1 > last[f] { last[f] = $1 }
      FNR > 1 && $2 == rule { p[f, $1, $3] = $4 + 0 }
      END {
        printf "| %s | %s", name, rule
        for (i = 1; i <= 2; i++) printf " | %.4e | %.4e", p[i, last[i], "due"], p[i, last[i], "sdc"]
        print " |"
      }' "$dir/$file-never.csv" "$dir/$file-bank.csv"
  done
done
