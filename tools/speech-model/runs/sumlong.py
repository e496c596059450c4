"""Sums the long files of the twelve sets for each model named: sumlong.py MODEL…"""
import json
import os
import sys

SEEDS = [2026] + list(range(1, 12))
ev = os.path.join(os.environ.get("SM3", "/work/sm3"), "ev")
for model in sys.argv[1:]:
    parts = []
    for lang in ("en", "ru"):
        rows = []
        for s in SEEDS:
            with open(os.path.join(ev, f"{os.path.basename(model)}-long-seed{s}.log")) as f:
                rows.append(json.loads(f.read().strip().splitlines()[-1])[f"{lang} long"])
        n = len(rows)
        wer = sum(r["wer"] for r in rows) / n
        present = sum(r["wer_present"] for r in rows) / n
        parts.append(f"{lang} {wer:.3f} (there {present:.3f}), {sum(r['missing'] for r in rows)} mostly missing, "
                     f"{sum(r['same'] for r in rows)} of {n} the same twice, "
                     f"{sum(r['open_ended'] for r in rows)} no end time, {sum(r['lost'] for r in rows)} lost whole")
    print(f"{model}: " + "; ".join(parts))
