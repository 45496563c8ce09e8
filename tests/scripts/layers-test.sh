#!/usr/bin/env bash
# The layers of engine/ and lifetime/ (engine/README.md, lifetime/README.md):
# a file includes project headers only from its own folder, a folder below
# it, or the experiment's codec in src/; a file of lifetime/ also from the
# engine's folders. None includes a program's folder (sweep/, python/) or a
# folder above its own. Exits 1 naming every include that breaks it.
set -euo pipefail
root=${1:?usage: layers-test.sh PROJECT_ROOT}

# What each folder may include besides itself, per tree.
declare -A engine=(
  [run]=""
  [codes]="run"
  [ddr5]="run"
  [model]="run codes ddr5"
  [exact]="run codes ddr5 model"
)
engine_folders="run codes ddr5 model exact"
declare -A lifetime=(
  [module]=""
  [x4]="module"
  [history]="module x4"
  [weak]="module x4 history"
  [ddr5stack]="module x4 history weak"
  [estimate]="module x4 history weak ddr5stack"
  [program]="module x4 history weak ddr5stack estimate"
)

status=0
# check TREE NAME_OF_ITS_MAP EXTRA: EXTRA are folders every folder of TREE may use.
check() {
  local tree=$1 extra=$3
  local -n may=$2
  local dir file header target
  for dir in "${!may[@]}"; do
    [[ -d $root/$tree/$dir ]] || { echo "$tree/$dir: missing" >&2; status=1; }
  done
  for file in $(cd "$root/$tree" && find . -name '*.h' -o -name '*.cpp' | sort); do
    file=${file#./}
    dir=$(dirname "$file")
    if [[ -z ${may[$dir]+set} ]]; then
      echo "$tree/$file: not in a layer's folder" >&2
      status=1
      continue
    fi
    while IFS= read -r header; do
      case $header in
        ecc.h | pcg_basic.h) continue ;;
      esac
      target=${header%%/*}
      if [[ $header != */* ]]; then
        echo "$tree/$file: includes \"$header\" without its folder" >&2
        status=1
      elif [[ $target != "$dir" && " ${may[$dir]} $extra " != *" $target "* ]]; then
        echo "$tree/$file: includes \"$header\", which $dir may not use" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$root/$tree/$file")
  done
}
check engine engine ""
check lifetime lifetime "$engine_folders"
exit $status
