#!/usr/bin/env bash
# The long files of the twelve sets (seeds 2026 and 1-11), four at a time (PAR=N: N), then their sums:
# long12.sh MODEL…
set -euo pipefail
. "$(dirname "$0")/common.sh"
pids=()
for model in "$@"; do
  for s in 2026 1 2 3 4 5 6 7 8 9 10 11; do
    while [ "$(jobs -rp | wc -l)" -ge "${PAR:-4}" ]; do sleep 1; done
    JOBS=2 "$(dirname "$0")/ev.sh" "$model" long --seed "$s" --show-long > /dev/null & pids+=($!)
  done
done
# A plain wait would let the sums read an old log of a set whose reading failed.
for pid in "${pids[@]}"; do wait "$pid"; done
$PY "$(dirname "$0")/sumlong.py" "$@"
