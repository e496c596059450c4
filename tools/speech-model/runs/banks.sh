#!/usr/bin/env bash
# Makes the nine utterance banks in $SM2 on a new machine, all at once (a few minutes on 15 cores):
# the four of BANKS, the long one and the long slow one, then three slow ones with the measures' sentences dropped.
set -euo pipefail
. "$(dirname "$0")/common.sh"
mkdir -p "$SM2"
cd "$HERE"
P=${PROCESSES:-2}
pids=()
$PY corpus.py --wide --weighted --count 4000 --seed 12 --processes $P --out $SM2/wide-weighted.npz & pids+=($!)
$PY corpus.py --wide --count 4000 --seed 11 --processes $P --out $SM2/wide.npz & pids+=($!)
$PY corpus.py --count 2500 --seed 3 --weighted --voice en-us --processes $P --out $SM2/bank-en-us.npz & pids+=($!)
$PY corpus.py --count 2500 --seed 5 --weighted --voice ru --wide --processes $P \
    --out $SM2/bank-ru-wide.npz & pids+=($!)
$PY corpus.py --wide --weighted --count 1500 --seed 21 --words 8,14 --processes $P \
    --out $SM2/long-words.npz & pids+=($!)
$PY corpus.py --wide --weighted --count 1500 --seed 31 --words 8,14 --speeds 100,130 --processes $P \
    --out $SM2/long-slow.npz & pids+=($!)
$PY corpus.py --count 2000 --seed 41 --weighted --voice ru --wide --speeds 100,130 --processes $P \
    --out $SM2/ru-slow-raw.npz & pids+=($!)
$PY corpus.py --wide --weighted --count 1500 --seed 51 --speeds 100,120 --processes $P \
    --out $SM2/short-slow-raw.npz & pids+=($!)
$PY corpus.py --voice en-us --wide --weighted --speeds 100,125 --count 2000 --seed 61 --processes $P \
    --out $SM2/en-slow-raw.npz & pids+=($!)
# A plain wait would hide a bank that failed.
for pid in "${pids[@]}"; do wait "$pid"; done
for b in ru-slow short-slow en-slow; do
  $PY runs/drop_held_out.py $SM2/$b-raw.npz $SM2/$b.npz "$BANKS"
done
