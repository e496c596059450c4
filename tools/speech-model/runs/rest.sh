#!/usr/bin/env bash
# The swap measure past the long files (the places and the voices over seeds 2026, 7 and 3, the pairs alone,
# then sumv.py's sums), for a model whose long files (long12.sh) were worth going on with: rest.sh NAME…
# SEEDS="…" in the environment measures the places and voices over other seeds, without the pairs
# (sumv.py reads the same).
set -euo pipefail
. "$(dirname "$0")/common.sh"
here=$(dirname "$0")
for m in "$@"; do
  for part in positions voices; do
    for s in ${SEEDS:-2026 7 3}; do JOBS=${JOBS:-15} "$here/ev.sh" "$m" "$part" --seed "$s" > /dev/null; done
  done
  [ -n "${SEEDS:-}" ] || JOBS=${JOBS:-15} "$here/ev.sh" "$m" windows --seed 2026 > /dev/null
  $PY "$here/sumv.py" "$m"
done
