#!/usr/bin/env bash
# The long files of the twelve sets (seeds 2026 and 1-11), four at a time (PAR=N: N), then their sums:
# long12.sh MODEL…
set -euo pipefail
. "$(dirname "$0")/common.sh"
# Each reading leaves its exit status here: waiting on many pids one by one fails once bash has let one go.
status=$(mktemp -d)
trap 'rm -rf "$status"' EXIT
for model in "$@"; do
  for s in 2026 1 2 3 4 5 6 7 8 9 10 11; do
    while [ "$(jobs -rp | wc -l)" -ge "${PAR:-4}" ]; do sleep 1; done
    { if JOBS=2 "$(dirname "$0")/ev.sh" "$model" long --seed "$s" --show-long > /dev/null; then echo 0; else echo 1; fi \
        > "$status/$(basename "$model")-$s"; } &
  done
done
wait
# A failed reading would leave the sums an old log of its set.
failed=$(grep -L -x 0 "$status"/* || true)
if [ -n "$failed" ]; then
  echo "readings failed: $(basename -a $failed | tr '\n' ' ')" >&2
  exit 1
fi
$PY "$(dirname "$0")/sumlong.py" "$@"
