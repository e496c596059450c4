# Shared by the helpers here: where banks, runs and models live, and the flags of the wide line.
SM2=${SM2:-/work/sm2}   # banks and model folders (mNAME)
SM3=${SM3:-/work/sm3}   # runs, means and measures
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PY=/usr/bin/python3
BANKS=$SM2/wide-weighted.npz,$SM2/wide.npz,$SM2/bank-en-us.npz,$SM2/bank-ru-wide.npz
PERIODS=16.0,48.27341079711914,145.6451416015625,439.4242858886719,1325.78173828125,4000.0
WIDE_FLAGS=(--place-dims 48 --place-periods "$PERIODS,$PERIODS" --encoder-position-scale 0.5 --lead-first 1.0
            --time-code --join 0.2 --ctc 0 --defer 1.0 --first-at 3,22)
# What every draw shares: its banks (the long one only in windows labelled l), its start (wide8mean.opt,
# the test model before deep4tenmean.opt; later draws give their own --init-from), and the rest of run109's command.
DRAW_FLAGS=(--bank "$BANKS,$SM2/long-words.npz" --bank-share 1,1,1,1,0 --bank-share-run-on 1,1,1,1,2
            "${WIDE_FLAGS[@]}" --save-every 50 --init-from checkpoints/wide8mean.opt --ru-share 0.6
            --stop-weight 3 --warp 0.1 --keep-saves)
