#!/usr/bin/env bash
# Makes the ten utterance banks in $SM2 on a new machine, all at once (a few minutes on 15 cores):
# the four of BANKS, the long one and the long slow one, then three slow ones and the bank of English words
# heard alike (en-contrast) with the measures' sentences dropped.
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
# Words and numbers espeak-ng speaks nearly alike, often and side by side.
W=man,men,many,few,you,our,are,always,all,way,letter,later,head,had,add,often,off,only,own,thing,think,something
W=$W,some,every,river,play,place,life,like,without,with,say,same,end,and,see,seem,call,why,white,began,again,car
W=$W,answer,sentence,state,8,13,14,15,16,17,18,19,30,40,50,60,70,80,90
$PY corpus.py --voice en-us --wide --weighted --count 3000 --seed 71 --stress $W --stress-share 0.5 --processes $P \
    --out $SM2/en-contrast-raw.npz & pids+=($!)
# A plain wait would hide a bank that failed.
for pid in "${pids[@]}"; do wait "$pid"; done
for b in ru-slow short-slow en-slow en-contrast; do
  $PY runs/drop_held_out.py $SM2/$b-raw.npz $SM2/$b.npz "$BANKS"
done
