#!/usr/bin/env bash
# One task of run-sweep.sh's job array: task.sh RS_SWEEP PARTS DIR OPTIONS...
# writes part $SLURM_ARRAY_TASK_ID of PARTS to DIR/part-I.json. The file
# appears only once it is complete.
set -euo pipefail
sweep=$1
parts=$2
dir=$3
shift 3
i=${SLURM_ARRAY_TASK_ID:?not a task of a Slurm job array}
"$sweep" "$@" --part "$i/$parts" --format json >"$dir/part-$i.json.tmp"
mv "$dir/part-$i.json.tmp" "$dir/part-$i.json"
