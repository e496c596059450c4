"""The voices (seeds 2026, 7, 3: each and the mean) and the places and pairs (seed 2026) of each model named, from
the logs of ev.sh: sumv.py MODEL…  A log not there yet is left out."""
import json
import os
import sys

ev = os.path.join(os.environ.get("SM3", "/work/sm3"), "ev")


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
    voices = [r for r in (report(model, "voices", s) for s in (2026, 7, 3)) if r]
    for lang in ("en", "ru"):
        for kind in ("speed 110", "speed 230", "held-out variants"):
            key = f"{lang} {kind}"
            wers = [r[key]["wer"] for r in voices if key in r]
            if wers:
                each = ", ".join(f"{w:.3f}" for w in wers)
                print(f"  {key}: {each}: {sum(wers) / len(wers):.3f}")
    places = report(model, "positions", 2026)
    if places:
        for lang in ("en", "ru"):
            row = [places[k] for k in places if k.startswith(f"{lang} at ")]
            print(f"  {lang} places: " + ", ".join(f"{r['wer']:.3f}" for r in row)
                  + "; language right at least " + f"{min(r['language'] for r in row):.2f}")
    pairs = report(model, "windows", 2026)
    if pairs:
        print("  pairs alone: " + ", ".join(f"{pairs[f'{lang} windows']['pairs_alone']:.3f}" for lang in ("en", "ru")))
