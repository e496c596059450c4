"""Weights on the line from T (wide8mean.opt, or --start) to B, with parts of them taken at steps of their own,
to tell which part carries a reading: steps.py OUT B --rest R [--part PREFIX=S …] [--time-rows S [--from LO --to HI]]
writes T + S×(B−T) for the weights whose names begin with a PREFIX (the longest that fits wins), for the
time tokens' rows of the token table in [LO, HI) seconds with --time-rows, and T + R×(B−T) everywhere else."""
import argparse
import os
import sys

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, here)
import torch  # noqa: E402

import train  # noqa: E402
from tokenizer import TIME0  # noqa: E402

TABLE = "decoder.embed_tokens.weight"


def part(text):
    prefix, sep, scale = text.rpartition("=")
    if not sep or not prefix:
        raise argparse.ArgumentTypeError(f"{text!r} is not PREFIX=S")
    return prefix, float(scale)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", help="plain weights to write (.pt)")
    ap.add_argument("b", help="weights of the same start (.pt or a pack)")
    ap.add_argument("--start", default=os.path.join(here, "checkpoints", "wide8mean.opt"),
                    help="T, the weights the steps start from (.pt or a pack)")
    ap.add_argument("--rest", type=float, required=True, help="step along T→B for every weight not chosen")
    ap.add_argument("--part", type=part, action="append", default=[], help="PREFIX=S: the weights named so")
    ap.add_argument("--time-rows", type=float, help="step for the chosen time rows of the token table")
    ap.add_argument("--from", dest="lo", type=float, help="first second of the chosen time rows (0)")
    ap.add_argument("--to", dest="hi", type=float, help="second past the last chosen time row (all to 30 s)")
    a = ap.parse_args()
    if a.time_rows is None and (a.lo is not None or a.hi is not None):
        ap.error("--from and --to need --time-rows")
    a.lo = 0.0 if a.lo is None else a.lo
    a.hi = 30.02 if a.hi is None else a.hi
    start = train.plain_weights(a.start)
    b = train.plain_weights(a.b)
    if b.keys() != start.keys():
        raise SystemExit("the weights are not of one model")
    for prefix, _ in a.part:
        if not any(k.startswith(prefix) for k in start):
            raise SystemExit(f"no weight is named {prefix}…")
    out = {}
    for k, v in start.items():
        if not v.is_floating_point():
            out[k] = v
            continue
        # The longest prefix wins; of one prefix given twice, the later.
        fits = [(len(p), i, s) for i, (p, s) in enumerate(a.part) if k.startswith(p)]
        scale = max(fits)[2] if fits else a.rest
        if k == TABLE and a.time_rows is not None:
            # One row a time token, 0.02 s apart from 0 to 30 s.
            rows = torch.full((v.shape[0], 1), scale)
            first, last = TIME0 + round(a.lo * 50), min(TIME0 + round(a.hi * 50), v.shape[0])
            rows[first:last] = a.time_rows
            scale = rows
        out[k] = (v.float() + scale * (b[k].float() - v.float())).to(v.dtype)
    torch.save(out, a.out)


if __name__ == "__main__":
    main()
