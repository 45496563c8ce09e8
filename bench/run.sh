#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and measures:
#  - Google Benchmark per-call times of the codec, of the codec with P parity
#    symbols, the experiment and the sweep;
#  - instructions per trial under callgrind, of one full run of the experiment
#    program and of rs-sweep with --jobs 1 (both rules scored) in 18-byte
#    words for --errors 3, --bit-errors 3, --pattern S+B, --ber 1e-3 and
#    --erasures 1 --errors 1;
#  - the time of the exact rates of the slowest scenarios, one and two marked
#    bytes in 255-byte words, with --jobs 1 and with one process per core;
#  - the wall-clock speed-up of rs-sweep with one worker per core over --jobs 1,
#    side by side on the same sweep of 2*10^7 trials;
#  - the Python module's decode_many per word beside the C++ per-word decode
#    (BM_decode_word_18), when the module is built.
# Usage: bench/run.sh [--no-benchmarks] [--no-callgrind] [--no-parallel]
# Instruction counts do not drift with machine load: compare those across changes.
set -euo pipefail
cd "$(dirname "$0")/.."

run_benchmarks=1
run_callgrind=1
run_parallel=1
for arg in "$@"; do
  case "$arg" in
    --no-benchmarks) run_benchmarks=0 ;;
    --no-callgrind) run_callgrind=0 ;;
    --no-parallel) run_parallel=0 ;;
    *) echo "usage: $0 [--no-benchmarks] [--no-callgrind] [--no-parallel]" >&2; exit 2 ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
experiment=build/bench/3-random-errors-1CW-baseline-test-chk
sweep=build/bench/sweep/rs-sweep

if ((run_benchmarks)); then
  build/bench/bench/codec_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  build/bench/bench/parity_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  build/bench/bench/sweep_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  if [[ -d build/bench/python/rs18 ]]; then
    cxx_ns=$(build/bench/bench/codec_bench --benchmark_filter='^BM_decode_word_18$' --benchmark_repetitions=5 \
      --benchmark_format=json | /usr/bin/python3 -c \
      'import json, sys; print(min(b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"))')
    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_decode.py "$cxx_ns"
  fi
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of one command under callgrind.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$@" >"$out/stdout" 2>"$out/log" || {
    cat "$out/log" >&2
    echo "callgrind run failed: $*" >&2
    exit 1
  }
  # Worker processes forked for the exact rates report their own counts: take
  # the first process's.
  local pid
  pid=$(sed -n '1s/^==\([0-9]*\)==.*/\1/p' "$out/log")
  sed -n "s/^==$pid== Collected : \([0-9]*\).*/\1/p" "$out/log"
}

if ((run_callgrind)); then
  total=$(instructions "$experiment")
  trials=$(sed -n 's/^ total iterations = \([0-9]*\) $/\1/p' "$out/stdout")
  echo "experiment: $total instructions for $trials trials = $((total / trials)) per trial"

  # The difference between two sweep lengths leaves out the fixed start-up
  # cost (the exact rates).
  for scenario in "--errors 3" "--bit-errors 3" "--pattern S+B" "--ber 1e-3" "--erasures 1 --errors 1"; do
    read -r -a opts <<<"$scenario"
    short=$(instructions "$sweep" "${opts[@]}" --trials 16384 --seed 1 --jobs 1 --format csv)
    long=$(instructions "$sweep" "${opts[@]}" --trials 278528 --seed 1 --jobs 1 --format csv)
    echo "rs-sweep $scenario, 18 bytes, both rules, --jobs 1: $(( (long - short) / (278528 - 16384) )) instructions per trial"
  done
fi

for scenario in "--erasures 1 --errors 1" "--erasures 2 --errors 1"; do
  read -r -a opts <<<"$scenario"
  for jobs in 1 "$(nproc)"; do
    start=$(date +%s.%N)
    "$sweep" --length 255 "${opts[@]}" --exact-only --jobs "$jobs" --format csv >/dev/null
    end=$(date +%s.%N)
    printf 'exact rates, 255 bytes, %s: %.2f s with --jobs %d\n' "$scenario" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$jobs"
  done
done

if ((run_parallel)); then
  cores=$(nproc)
  args=(--errors 1-18 --trials 1111112 --seed 1 --format csv)  # 2*10^7 trials
  seconds() {
    local start end
    start=$(date +%s.%N)
    "$sweep" "${args[@]}" "$@" >"$out/$1$2.csv"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
  }
  t1=$(seconds --jobs 1)
  tn=$(seconds --jobs "$cores")
  cmp -s "$out/--jobs1.csv" "$out/--jobs$cores.csv" || { echo "counts differ between --jobs 1 and --jobs $cores" >&2; exit 1; }
  printf 'rs-sweep 2*10^7 trials: --jobs 1 %.2f s, --jobs %d %.2f s: speed-up %.2f = %.2f x cores\n' \
    "$t1" "$cores" "$tn" "$(awk -v a="$t1" -v b="$tn" 'BEGIN { print a / b }')" \
    "$(awk -v a="$t1" -v b="$tn" -v c="$cores" 'BEGIN { print a / b / c }')"
fi
