#!/usr/bin/env python3
"""Where two models' readings at the places part, from two ev.sh positions logs of one seed written with
--show-errors: errs.py A.log B.log [--at ru:10,ru:15]. For each place the words wrong in each (counted as
the measure counts them), then every sentence the two read with a different number of words wrong, with what
each heard."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from engine_eval import words_wrong  # noqa: E402
from errkinds import errors  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--at", default="", help="places as language:seconds, comma separated (default: all)")
    args = ap.parse_args()
    # A sentence missing from a log was read exactly.
    a, b = ({place: {" ".join(s): h for s, h in pairs} for place, pairs in errors(p).items()}
            for p in (args.a, args.b))
    wanted = [(p.split(":")[0], int(p.split(":")[1])) for p in args.at.split(",") if p]
    for place in wanted or sorted(set(a) | set(b)):
        pa, pb = a.get(place, {}), b.get(place, {})
        na = {s: words_wrong(s.split(), " ".join(h)) for s, h in pa.items()}
        nb = {s: words_wrong(s.split(), " ".join(h)) for s, h in pb.items()}
        print(f"{place[0]} at {place[1]} s: A {sum(na.values())} words wrong, B {sum(nb.values())}")
        for said in sorted(set(pa) | set(pb)):
            if na.get(said, 0) != nb.get(said, 0):
                print(f"  A {na.get(said, 0)}, B {nb.get(said, 0)}: said {said}")
                print(f"    A heard: {' '.join(pa.get(said, said.split()))}")
                print(f"    B heard: {' '.join(pb.get(said, said.split()))}")


if __name__ == "__main__":
    main()
