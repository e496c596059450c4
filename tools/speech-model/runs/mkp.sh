#!/usr/bin/env bash
# The packed mean of some weights as an engine model folder: mkp.sh NAME W.pt… (a path twice counts twice)
# The mean goes to $SM3/raw-NAME, its 0-step half-precision pack to $SM3/pack-NAME/m.opt, and the model
# made from the pack (as the test model is made from its .opt) to $SM2/mNAME.
set -euo pipefail
. "$(dirname "$0")/common.sh"
name=$1; shift
mkdir -p "$SM3/raw-$name" "$SM3/pack-$name"
cd "$HERE"
$PY average.py --out "$SM3/raw-$name/mean.pt" "$@" > "$SM3/raw-$name/log" 2>&1
$PY train.py "${WIDE_FLAGS[@]}" --bank "$SM2/bank-en-us.npz" --init-from "$SM3/raw-$name/mean.pt" \
    --phases 30s:32/6:0 --out "$SM3/pack-$name/m" > "$SM3/pack-$name/log" 2>&1
"$HERE/runs/mk.sh" "$name" "$SM3/pack-$name/m.opt"
