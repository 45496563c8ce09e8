#!/usr/bin/env bash
# Runs one rs-sweep as a Slurm job array of PARTS tasks, one part each, and a
# merge job that waits for the whole array and writes the merged JSON.
#
#   examples/slurm/run-sweep.sh [--wait] PARTS OUTPUT.json [rs-sweep options...]
#
# Task I of the array (Slurm numbers them 1..PARTS) runs
#   rs-sweep OPTIONS --part I/PARTS --format json
# into OUTPUT.json.parts/part-I.json; the merge job runs only if every task
# succeeded (afterok) and writes OUTPUT.json. All tasks use one seed: the one
# given with --seed, or one drawn here once and printed. rs-sweep is taken
# from $RS_SWEEP when set, otherwise from PATH; its path must be the same on
# the compute nodes. With --wait the script returns when the merge job has
# ended, with its exit status.
set -euo pipefail

usage() {
  echo "usage: $0 [--wait] PARTS OUTPUT.json [rs-sweep options...]" >&2
  exit 2
}

wait_for_merge=0
if [[ ${1:-} == --wait ]]; then
  wait_for_merge=1
  shift
fi
(($# >= 2)) || usage
parts=$1
output=$2
shift 2
[[ $parts =~ ^[1-9][0-9]{0,6}$ ]] && ((parts <= 1000000)) ||
  { echo "$0: PARTS must be a whole number from 1 to 1000000, not '$parts'" >&2; exit 2; }

seed=""
args=()
while (($# > 0)); do
  case "$1" in
    --part | --part=* | --format | --format=* | --until | --until=*)
      echo "$0: ${1%%=*} is set by this script (parts, JSON) or cannot be split into parts" >&2
      exit 2
      ;;
    --seed)
      (($# >= 2)) || usage
      seed=$2
      shift 2
      ;;
    --seed=*)
      seed=${1#--seed=}
      shift
      ;;
    *)
      args+=("$1")
      shift
      ;;
  esac
done
if [[ -z $seed ]]; then
  seed=$(od -An -N8 -tu8 /dev/urandom | tr -d ' \n')
  echo "run-sweep: seed $seed (drawn once for every part)" >&2
fi
args+=(--seed "$seed")

sweep=$(command -v "${RS_SWEEP:-rs-sweep}") || { echo "$0: rs-sweep not found (set RS_SWEEP or PATH)" >&2; exit 1; }
[[ $sweep == /* ]] || sweep="$PWD/$sweep"
here=$(cd "$(dirname "$0")" && pwd)
output_dir=$(cd "$(dirname "$output")" && pwd)
output="$output_dir/$(basename "$output")"
parts_dir="$output.parts"
mkdir -p "$parts_dir"

array_id=$(sbatch --parsable --job-name=rs-sweep --array="1-$parts" --output="$parts_dir/task-%a.log" \
  "$here/task.sh" "$sweep" "$parts" "$parts_dir" "${args[@]}")
array_id=${array_id%%;*}
echo "run-sweep: job array $array_id, $parts tasks, parts in $parts_dir" >&2

merge_opts=(--parsable --job-name=rs-sweep-merge --dependency="afterok:$array_id" --kill-on-invalid-dep=yes
  --output="$parts_dir/merge.log")
if ((wait_for_merge)); then
  status=0
  merge_id=$(sbatch "${merge_opts[@]}" --wait "$here/merge.sh" "$sweep" "$parts" "$parts_dir" "$output") || status=$?
  merge_id=${merge_id%%;*}
  # A merge cancelled because a task failed ends with status 0 for sbatch
  # --wait: only the job's own state tells.
  state=$(scontrol show job "$merge_id" -o 2>/dev/null | grep -o 'JobState=[A-Z_]*' || true)
  if ((status == 0)) && [[ $state == JobState=COMPLETED ]]; then
    echo "run-sweep: merged into $output" >&2
    exit 0
  fi
  echo "run-sweep: the merge job $merge_id did not succeed (${state:-state unknown}, status $status); see $parts_dir" >&2
  exit $((status == 0 ? 1 : status))
fi
merge_id=$(sbatch "${merge_opts[@]}" "$here/merge.sh" "$sweep" "$parts" "$parts_dir" "$output")
echo "run-sweep: merge job ${merge_id%%;*} writes $output once every task has succeeded" >&2
