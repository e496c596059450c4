"""The mean of several weights of one model (runs that went on from one encoder), as plain weights (.pt).
Runs that each mend something else, averaged, often keep what each mended: the mean of run28, run29
and run30 read the language right everywhere and the long files alike twice, which none of them did
alone. A 0-step train.py run with --init-from the mean writes it as a compact checkpoint (.opt)."""
import argparse
from types import SimpleNamespace

import torch

from train import depth, grown, plain_weights


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="plain weights to write (.pt)")
    ap.add_argument("weights", nargs="+", help="weights written by train.py (.pt, or checkpoints .opt)")
    ap.add_argument("--away-from", help="weights of the same start: write these plus --scale times the mean's"
                    " step from them (a scale above 1 goes on past the mean). Weights with fewer layers are"
                    " grown to the mean's depth first, their new layers' output projections zero and the"
                    " rest the mean's: the added layers' outputs then scale as every other step does")
    ap.add_argument("--scale", type=float, default=1.0)
    a = ap.parse_args()
    if a.scale != 1.0 and not a.away_from:
        ap.error("--scale needs --away-from")
    states = [plain_weights(p) for p in a.weights]
    mean = {k: (sum(s[k].float() for s in states) / len(states)) if v.is_floating_point() else v
            for k, v in states[0].items()}
    if a.away_from:
        base = plain_weights(a.away_from)
        if base.keys() != mean.keys():
            shape = SimpleNamespace(**{stack: SimpleNamespace(layers=range(depth(mean, stack)))
                                       for stack in ("encoder", "decoder")})
            base = grown(base, shape, fresh=mean)
        if base.keys() != mean.keys():
            raise SystemExit("the weights are not of one model")
        mean = {k: base[k].float() + a.scale * (v - base[k].float()) if v.is_floating_point() else v
                for k, v in mean.items()}
    torch.save({k: v.to(states[0][k].dtype) for k, v in mean.items()}, a.out)


if __name__ == "__main__":
    main()
