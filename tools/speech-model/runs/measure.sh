#!/usr/bin/env bash
# The whole swap measure of each model named: the twelve long-file sets, the places and the voices over
# seeds 2026, 7 and 3, the pairs alone (2026), then sumv.py's sums: measure.sh NAME…
# (about 8 min a model on 15 free cores; nothing else should run beside it, nor a build of ondrel-cli).
set -euo pipefail
. "$(dirname "$0")/common.sh"
here=$(dirname "$0")
for m in "$@"; do
  PAR=${PAR:-7} "$here/long12.sh" "$m"
  for s in 2026 7 3; do JOBS=${JOBS:-15} "$here/ev.sh" "$m" positions --seed "$s" > /dev/null; done
  for s in 2026 7 3; do JOBS=${JOBS:-15} "$here/ev.sh" "$m" voices --seed "$s" > /dev/null; done
  JOBS=${JOBS:-15} "$here/ev.sh" "$m" windows --seed 2026 > /dev/null
  $PY "$here/sumv.py" "$m"
done
