#!/usr/bin/env bash
# One decoder-alone draw (from wide8mean.opt unless --init-from says otherwise): draw.sh NAME SEED THREADS [flags]
# PHASES in the environment replaces the phases (the late-first mix by default). Saves every 50
# steps in $SM3/NAME (m.sSTEP.pt); add --resume to go on after a stop.
set -euo pipefail
. "$(dirname "$0")/common.sh"
name=$1 seed=$2 threads=$3; shift 3
mkdir -p "$SM3/$name"
cd "$HERE"
OMP_NUM_THREADS=$threads exec $PY train.py "${DRAW_FLAGS[@]}" --threads "$threads" --frozen-encoder --fresh 24 \
    --refresh 8 --lr 3e-5 --phases "${PHASES:-30l/30a/30f/30l/30s:16/16/16/16/16:450}" \
    --out "$SM3/$name/m" --seed "$seed" "$@" >> "$SM3/$name/log" 2>&1
