#!/usr/bin/env bash
# Runs rs-lifetime at each --cell-ber of a list, keeps each run's table in DIR
# (cell-ber-P.txt) and prints the Markdown table of P(DUE) and P(SDC) under
# as-built, P(SDC) under bounded, at the last year, and the share of
# as-built's failures by what covers the failing codeword (no fault, one
# fault, two or more), as the program's table gives them.
# Usage: scripts/docs/cell-ber-table.sh RS-LIFETIME DIR P,P... [OPTION...]   (options go to every run)
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 RS-LIFETIME DIR P,P... [OPTION...]" >&2
  exit 2
fi
prog=$1
dir=$2
IFS=, read -ra bers <<< "$3"
shift 3
mkdir -p "$dir"
for ber in "${bers[@]}"; do
  "$prog" --cell-ber "$ber" --format table "$@" > "$dir/cell-ber-$ber.txt"
done
echo "| p | P(DUE) as-built | P(SDC) as-built | P(SDC) bounded | no fault | one fault | two or more |"
echo "|---|---|---|---|---|---|---|"
for ber in "${bers[@]}"; do
  # The table's rows are "YEAR RULE OUTCOME PROBABILITY [LOW, HIGH] FIT"; the
  # causes come in the lines after "by what covers the failing codeword:".
  awk -v ber="$ber" '
    $1 ~ /^[0-9]+$/ && NF >= 4 { if ($1 + 0 > last) last = $1 + 0; p[$1 + 0, $2, $3] = $4 + 0 }
    /by what covers the failing codeword:/ { causes = 1; next }
    causes && $1 == "as-built" {
      match($0, /no fault [0-9.]+%/); none = substr($0, RSTART + 9, RLENGTH - 9)
      match($0, /one fault [0-9.]+%/); one = substr($0, RSTART + 10, RLENGTH - 10)
      match($0, /two or more faults [0-9.]+%/); more = substr($0, RSTART + 19, RLENGTH - 19)
      causes = 0
    }
    END {
      if (none == "") { print "cell-ber-table: no failure causes in the run at " ber > "/dev/stderr"; exit 1 }
      printf "| %s | %.4e | %.4e | %.4e | %s | %s | %s |\n", ber,
        p[last, "as-built", "due"], p[last, "as-built", "sdc"], p[last, "bounded", "sdc"], none, one, more
    }' "$dir/cell-ber-$ber.txt"
done
