"""One model's encoder with another's decoder, as plain weights (.pt): parts.py --encoder A --decoder B --out C.
Both must come from one start (draws of the test model or means of them), so the decoder still reads
what the other encoder writes."""
import argparse

import torch

from train import plain_weights


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encoder", required=True, help="weights whose encoder is kept (.pt or .opt)")
    ap.add_argument("--decoder", required=True, help="weights whose decoder is kept (.pt or .opt)")
    ap.add_argument("--out", required=True, help="plain weights to write (.pt)")
    a = ap.parse_args()
    enc, dec = plain_weights(a.encoder), plain_weights(a.decoder)
    if enc.keys() != dec.keys():
        raise SystemExit("the two weights are not of one model")
    torch.save({k: enc[k] if k.startswith("encoder.") else dec[k] for k in dec}, a.out)


if __name__ == "__main__":
    main()
