#!/usr/bin/env bash
# The merge job of run-sweep.sh: merge.sh RS_SWEEP PARTS DIR OUTPUT merges
# DIR/part-1.json .. DIR/part-PARTS.json into OUTPUT, which appears only once
# it is complete. Every part is named, so a missing one is reported by name.
set -euo pipefail
sweep=$1
parts=$2
dir=$3
output=$4
files=()
for ((i = 1; i <= parts; i++)); do
  files+=("$dir/part-$i.json")
done
"$sweep" merge "${files[@]}" --format json >"$output.tmp"
mv "$output.tmp" "$output"
