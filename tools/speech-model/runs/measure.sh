#!/usr/bin/env bash
# The whole swap measure of each model named: the twelve long-file sets, the places and the voices over
# seeds 2026, 7 and 3, the pairs alone (2026), then sumv.py's sums: measure.sh NAME…
# (about 13 min a model on 15 free cores; nothing else should run beside it, nor a build of ondrel-cli:
# a training run beside it stalls both, so stop one with kill -STOP and go on with kill -CONT).
set -euo pipefail
here=$(dirname "$0")
for m in "$@"; do
  PAR=${PAR:-7} "$here/long12.sh" "$m"
  "$here/rest.sh" "$m"
done
