"""One model's encoder with another's decoder, as plain weights (.pt): parts.py --encoder A --decoder B --out C.
Both must come from one start (draws of the test model or means of them), so the decoder still reads
what the other encoder writes. --low L --below N takes the encoder's convolutions and its first N layers
from L instead."""
import argparse
import re

import torch

from train import plain_weights


def from_low(key, below):
    if key.startswith("encoder.conv"):
        return True
    m = re.match(r"encoder\.layers\.(\d+)\.", key)
    return bool(m) and int(m.group(1)) < below


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encoder", required=True, help="weights whose encoder is kept (.pt or .opt)")
    ap.add_argument("--decoder", required=True, help="weights whose decoder is kept (.pt or .opt)")
    ap.add_argument("--low", help="weights whose encoder convolutions and first --below layers are kept")
    ap.add_argument("--below", type=int, default=0, help="encoder layers taken from --low (with the convolutions)")
    ap.add_argument("--out", required=True, help="plain weights to write (.pt)")
    a = ap.parse_args()
    enc, dec = plain_weights(a.encoder), plain_weights(a.decoder)
    low = plain_weights(a.low) if a.low else None
    if enc.keys() != dec.keys() or (low is not None and low.keys() != dec.keys()):
        raise SystemExit("the weights are not of one model")

    def pick(k):
        if not k.startswith("encoder."):
            return dec[k]
        return low[k] if low is not None and from_low(k, a.below) else enc[k]

    torch.save({k: pick(k) for k in dec}, a.out)


if __name__ == "__main__":
    main()
