#!/usr/bin/env bash
# The engine's layers (engine/README.md): a file includes project headers
# only from its own folder, a folder below it, or the experiment's codec in
# src/; never a program's folder. Exits 1 naming every include that breaks it.
set -euo pipefail
root=${1:?usage: engine-layers-test.sh PROJECT_ROOT}
cd "$root/engine"

# What each folder may include besides itself.
declare -A may=(
  [run]=""
  [codes]="run"
  [ddr5]="run"
  [model]="run codes ddr5"
  [exact]="run codes ddr5 model"
)
status=0
for dir in "${!may[@]}"; do
  [[ -d $dir ]] || { echo "engine/$dir: missing" >&2; status=1; continue; }
done
for file in $(find . -name '*.h' -o -name '*.cpp' | sort); do
  dir=$(dirname "${file#./}")
  if [[ -z ${may[$dir]+set} ]]; then
    echo "engine/${file#./}: not in a layer's folder" >&2
    status=1
    continue
  fi
  while IFS= read -r header; do
    case $header in
      ecc.h | pcg_basic.h) continue ;;
    esac
    target=${header%%/*}
    if [[ $header != */* ]]; then
      echo "engine/${file#./}: includes \"$header\" without its folder" >&2
      status=1
    elif [[ $target != "$dir" && " ${may[$dir]} " != *" $target "* ]]; then
      echo "engine/${file#./}: includes \"$header\", which $dir may not use" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
exit $status
