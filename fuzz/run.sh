#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 30),
# starting from the seed corpus in fuzz/corpus. New inputs go to a scratch
# directory; a finding is kept in fuzz-findings/ and fails the run.
# Usage: fuzz/run.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in encode_decode correct merge_input; do
  mkdir -p "$scratch/$target" fuzz-findings
  echo "fuzz_$target: ${seconds}s"
  if ! build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=fuzz-findings/"$target"- "$scratch/$target" fuzz/corpus/"$target" \
      >"$scratch/$target.log" 2>&1; then
    tail -n 40 "$scratch/$target.log"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units|cov:)' "$scratch/$target.log" | tail -n 2 || true
  fi
done
rmdir fuzz-findings 2>/dev/null || true
exit "$status"
