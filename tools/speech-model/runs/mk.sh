#!/usr/bin/env bash
# The mean of some weights as an engine model folder: mk.sh NAME W.pt… (a path twice counts twice)
# writes $SM3/tmp-NAME/mean.pt and the model $SM2/mNAME.
set -euo pipefail
. "$(dirname "$0")/common.sh"
name=$1; shift
tmp=$SM3/tmp-$name
mkdir -p "$tmp"
cd "$HERE"
$PY average.py --out "$tmp/mean.pt" "$@" > "$tmp/log" 2>&1
$PY export.py --weights "$tmp/mean.pt" --out "$tmp/checkpoint" >> "$tmp/log" 2>&1
rm -rf "$SM2/m$name"
"$ROOT/build/tools/convert-whisper-checkpoint" "$tmp/checkpoint" "$SM2/m$name" >> "$tmp/log" 2>&1
echo "$SM2/m$name"
