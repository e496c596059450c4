"""quick.sh's bounds: quick.py A|B NAME prints the figures and exits 0 when they are the test model's or
better. A: the mean of sets 2026, 7 and 3 at 10, 15 and 20 s; B: Russian and English at 10 s over the nine
sets (A's three and 101-106)."""
import json
import os
import sys

out = os.path.join(os.environ.get("SM3", "/work/sm3"), "quick")
# The test model's figures (three sets; nine sets at 10 s: Russian as a sum, 0.535 rounds to 0.059).
THREE = {"en at 10s": .109, "en at 15s": .100, "en at 20s": .121,
         "ru at 10s": .071, "ru at 15s": .056, "ru at 20s": .074}
NINE_RU_10_SUM, NINE_EN_10 = 0.535, 0.118


def report(name, stage, seed):
    with open(os.path.join(out, f"{name}-{stage}-{seed}.log")) as f:
        return json.loads(f.read().strip().splitlines()[-1])


stage, name = sys.argv[1], sys.argv[2]
three = [report(name, "A", s) for s in (2026, 7, 3)]
if stage == "A":
    ok, shown = True, []
    for key, bound in THREE.items():
        wer = round(sum(r[key]["wer"] for r in three) / 3, 3)
        right = min(r[key]["language"] for r in three)
        ok &= wer <= bound and right >= 0.95
        shown.append(f"{key.replace(' at ', ' ')} {wer:.3f}{'' if wer <= bound else '!'}")
else:
    nine = three + [report(name, "B", s) for s in (101, 102, 103, 104, 105, 106)]
    ru = sum(r["ru at 10s"]["wer"] for r in nine)
    en = sum(r["en at 10s"]["wer"] for r in nine) / 9
    ok = ru <= NINE_RU_10_SUM and en <= NINE_EN_10
    shown = [f"ru 10s over nine {ru / 9:.4f} (sum {ru:.3f})", f"en 10s over nine {en:.4f}"]
print(f"{name} {stage}: " + ", ".join(shown) + (" holds" if ok else " misses"), flush=True)
sys.exit(0 if ok else 1)
