"""The voices (seeds 2026, 7, 3: each and the mean), the places (seeds 2026, 7 and 3 where measured, and their mean)
and the pairs (seed 2026) of each model named, from the logs of ev.sh: sumv.py MODEL…  A log not there yet is left out.
SEEDS="…" in the environment sums the places and voices of other seeds."""
import json
import os
import sys

ev = os.path.join(os.environ.get("SM3", "/work/sm3"), "ev")
seeds = [int(s) for s in os.environ.get("SEEDS", "2026 7 3").split()]


def report(model, parts, seed):
    path = os.path.join(ev, f"{os.path.basename(model)}-{parts}-seed{seed}.log")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        lines = f.read().strip().splitlines()
    try:
        return json.loads(lines[-1])
    except (IndexError, json.JSONDecodeError):
        return None


for model in sys.argv[1:]:
    print(f"{model}:")
    voices = [r for r in (report(model, "voices", s) for s in seeds) if r]
    for lang in ("en", "ru"):
        for kind in ("speed 110", "speed 230", "held-out variants"):
            key = f"{lang} {kind}"
            wers = [r[key]["wer"] for r in voices if key in r]
            if wers:
                each = ", ".join(f"{w:.3f}" for w in wers)
                print(f"  {key}: {each}: {sum(wers) / len(wers):.3f}")
    places = [(s, r) for s, r in ((s, report(model, "positions", s)) for s in seeds) if r]
    for lang in ("en", "ru"):
        rows = []
        for seed, r in places:
            row = [r[k] for k in r if k.startswith(f"{lang} at ")]
            rows.append([w["wer"] for w in row])
            print(f"  {lang} places (seed {seed}): " + ", ".join(f"{w['wer']:.3f}" for w in row)
                  + "; language right at least " + f"{min(w['language'] for w in row):.2f}")
        if len(rows) > 1:
            print(f"  {lang} places, mean of {len(rows)}: "
                  + ", ".join(f"{sum(c) / len(c):.3f}" for c in zip(*rows)))
    pairs = report(model, "windows", 2026)
    if pairs:
        print("  pairs alone: " + ", ".join(f"{pairs[f'{lang} windows']['pairs_alone']:.3f}" for lang in ("en", "ru")))
