#!/usr/bin/env bash
# Runs one rs-lifetime as a Slurm job array of PARTS tasks, one part each, and
# a merge job that waits for the whole array and writes the merged JSON:
#
#   examples/slurm/run-lifetime.sh [--wait] PARTS OUTPUT.json [rs-lifetime options...]
#
# rs-lifetime has the parts, seed and merge of rs-sweep, so this is
# run-sweep.sh with rs-lifetime in its place (from $RS_LIFETIME when set,
# otherwise from PATH). --precision cannot be split into parts.
set -euo pipefail
for arg in "$@"; do
  case "$arg" in
    --precision | --precision=*)
      echo "$0: --precision cannot be split into parts (a part cannot see the others' results)" >&2
      exit 2
      ;;
  esac
done
lifetime=$(command -v "${RS_LIFETIME:-rs-lifetime}") ||
  { echo "$0: rs-lifetime not found (set RS_LIFETIME or PATH)" >&2; exit 1; }
RS_SWEEP=$lifetime exec "$(dirname "$0")/run-sweep.sh" "$@"
