#!/usr/bin/env bash
# One whole-model draw (encoder and decoder) from the test model: whole.sh NAME SEED THREADS LR [train.py flags]
# The long bank only in windows labelled l; PHASES in the environment replaces the phases. Saves every
# 50 steps in $SM3/NAME (m.sSTEP.pt); add --resume to go on after a stop.
set -euo pipefail
. "$(dirname "$0")/common.sh"
name=$1 seed=$2 threads=$3 lr=$4; shift 4
mkdir -p "$SM3/$name"
cd "$HERE"
OMP_NUM_THREADS=$threads exec $PY train.py "${DRAW_FLAGS[@]}" --threads "$threads" --lr "$lr" \
    --phases "${PHASES:-30l/30a/30f/30l/30s:8/8/8/8/8:250}" --out "$SM3/$name/m" --seed "$seed" "$@" \
    >> "$SM3/$name/log" 2>&1
