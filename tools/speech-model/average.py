"""The mean of several weights of one model (runs that went on from one encoder), as plain weights (.pt).
Runs that each mend something else, averaged, often keep what each mended: the mean of run28, run29
and run30 read the language right everywhere and the long files alike twice, which none of them did
alone. A 0-step train.py run with --init-from the mean writes it as a compact checkpoint (.opt)."""
import argparse

import torch

from train import plain_weights


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="plain weights to write (.pt)")
    ap.add_argument("weights", nargs="+", help="weights written by train.py (.pt, or checkpoints .opt)")
    a = ap.parse_args()
    states = [plain_weights(p) for p in a.weights]
    mean = {k: (sum(s[k].float() for s in states) / len(states)).to(v.dtype) if v.is_floating_point() else v
            for k, v in states[0].items()}
    torch.save(mean, a.out)


if __name__ == "__main__":
    main()
