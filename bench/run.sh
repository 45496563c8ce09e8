#!/usr/bin/env bash
# Builds the release configuration with the benchmarks, runs them, then counts
# the instructions of one full run of the real program under callgrind.
# Usage: bench/run.sh [--no-benchmarks] [--no-callgrind]
# Instruction counts do not drift with machine load: compare those across changes.
set -euo pipefail
cd "$(dirname "$0")/.."

run_benchmarks=1
run_callgrind=1
for arg in "$@"; do
  case "$arg" in
    --no-benchmarks) run_benchmarks=0 ;;
    --no-callgrind) run_callgrind=0 ;;
    *) echo "usage: $0 [--no-benchmarks] [--no-callgrind]" >&2; exit 2 ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

if ((run_benchmarks)); then
  build/bench/bench/codec_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi

if ((run_callgrind)); then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    build/bench/3-random-errors-1CW-baseline-test-chk >"$out/report" 2>"$out/log"
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log")
  trials=$(sed -n 's/^ total iterations = \([0-9]*\) $/\1/p' "$out/report")
  if [[ -z "$total" || -z "$trials" ]]; then
    cat "$out/log" >&2
    echo "callgrind run failed" >&2
    exit 1
  fi
  echo "instructions: $total for $trials trials = $((total / trials)) per trial"
fi
