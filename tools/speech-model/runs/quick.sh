#!/usr/bin/env bash
# Quick reads of the places where the nearest models tie the test model, a model at a time, stopping at its
# first miss: quick.sh NAME… (each $SM2/mNAME). First the three sets at 10, 15 and 20 s, then, if those
# hold, 10 s on the other six sets (quick.py's bounds). Logs in $SM3/quick. Not the swap measure: a model
# that passes goes on to measure.sh (long12.sh, then rest.sh), then rest.sh with SEEDS="101 … 106".
set -uo pipefail
. "$(dirname "$0")/common.sh"
out=$SM3/quick
mkdir -p "$out"
cd "$HERE"
for m in "$@"; do
  for s in 2026 7 3; do
    $PY engine_eval.py --model "$SM2/m$m" --count 100 --jobs 5 --exclude "$BANKS" --parts positions \
        --positions 10,15,20 --seed "$s" > "$out/$m-A-$s.log" 2>&1 &
  done
  wait
  $PY runs/quick.py A "$m" || continue
  for s in 101 102 103 104 105 106; do
    $PY engine_eval.py --model "$SM2/m$m" --count 100 --jobs 3 --exclude "$BANKS" --parts positions \
        --positions 10 --seed "$s" > "$out/$m-B-$s.log" 2>&1 &
  done
  wait
  $PY runs/quick.py B "$m"
done
