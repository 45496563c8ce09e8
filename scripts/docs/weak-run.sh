#!/usr/bin/env bash
# Runs rs-lifetime once for the DDR4 against DDR5 table and picture: CODE
# (ddr4-18, ddr4-36, ddr5-sec, ddr5-none; every device of 16 Gb) at
# --cell-ber BER with --mark MARK, to --precision 0.01 under a --lifetimes
# ceiling sized so that the run takes about a minute or less on 8 jobs (the
# cost of a lifetime grows with the rate, and RS(36,32) T=2's decisions are
# costly). Prints the CSV.
# Usage: scripts/docs/weak-run.sh RS-LIFETIME CODE BER MARK [OPTION...]   (options go to the run)
set -euo pipefail
if (($# < 4)); then
  echo "usage: $0 RS-LIFETIME CODE BER MARK [OPTION...]" >&2
  exit 2
fi
prog=$1 code=$2 ber=$3 mark=$4
shift 4
geometry=(--banks 32 --rows 65536 --columns 2048)
case $code in
  ddr4-18) opts=(--devices 18 "${geometry[@]}") ;;
  ddr4-36) opts=(--devices 36 --parity 4 --correct 2 "${geometry[@]}") ;;
  ddr5-sec) opts=(--stack ddr5) ;;
  ddr5-none) opts=(--stack ddr5 --on-die none) ;;
  *) echo "$0: unknown code $code" >&2; exit 2 ;;
esac
# The ceilings, by code, rate and mark (timed on 8 jobs of 15 cores;
# marking makes RS(36,32) T=2's lifetimes at 1e-7 three times as costly).
case $code-$ber-$mark in
  ddr4-18-0-*) n=2e6 ;;
  ddr4-18-*) n=1e5 ;;
  ddr4-36-0-*) n=4e7 ;;
  ddr4-36-1e-9-*) n=2e6 ;;
  ddr4-36-1e-8-*) n=1.5e5 ;;
  ddr4-36-1e-7-bank) n=2048 ;;
  ddr4-36-1e-[76]-*) n=3072 ;;
  ddr4-36-1e-[54]-*) n=1e5 ;;
  ddr5-*-0-* | ddr5-*-1e-9-* | ddr5-*-1e-8-*) n=2e8 ;;
  ddr5-sec-1e-7-*) n=2e7 ;;
  ddr5-sec-1e-6-*) n=1.5e6 ;;
  ddr5-sec-1e-5-*) n=1.5e5 ;;
  ddr5-none-1e-7-* | ddr5-none-1e-5-*) n=8e6 ;;
  ddr5-none-1e-6-*) n=4e6 ;;
  ddr5-*-1e-4-*) n=1e6 ;;
  *) echo "$0: no ceiling for $code at $ber" >&2; exit 2 ;;
esac
exec "$prog" "${opts[@]}" --cell-ber "$ber" --mark "$mark" --precision 0.01 --lifetimes "$n" --format csv "$@"
