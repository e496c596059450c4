#!/usr/bin/env bash
# A measure through the engine: ev.sh MODEL PARTS [engine_eval.py flags], MODEL as in $SM2/mMODEL
# (or a path). The log goes to $SM3/ev/MODEL-PARTS[-seedS].log; its last line is the JSON report.
set -euo pipefail
. "$(dirname "$0")/common.sh"
model=$1 parts=$2; shift 2
dir=$SM2/m$model; [ -d "$dir" ] || dir=$model
tag=$(basename "$model")-$parts$(printf '%s' "$*" | sed -n 's/.*--seed \([0-9]*\).*/-seed\1/p')
mkdir -p "$SM3/ev"
cd "$HERE"
$PY engine_eval.py --model "$dir" --count 100 --jobs "${JOBS:-8}" --exclude "$BANKS" --parts "$parts" "$@" \
    > "$SM3/ev/$tag.log" 2>&1
tail -n 1 "$SM3/ev/$tag.log"
