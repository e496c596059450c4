"""Drops from a bank every utterance whose sentence a measure holds out (the voices, places and long
files of seeds 2026, 7, 3 and 1-11, and the seeds 101-106 a near candidate is also read on):
drop_held_out.py IN.npz OUT.npz BANKS, BANKS as ev.sh excludes them.
A bank of short sentences drawn after the measures' banks can meet their held-out sentences by chance."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from engine_eval import bank_sentences, held_out_sentences  # noqa: E402

SEEDS = [2026, 7, 3] + list(range(1, 12)) + list(range(101, 107))


def main():
    src, dst, banks = sys.argv[1:4]
    exclude = bank_sentences(banks)
    # The measures draw at most a few hundred sentences a language; the first N of a longer draw are the same.
    held = {" ".join(w) for seed in SEEDS for lang in ("en", "ru") for w in held_out_sentences(lang, 300, seed, exclude)}
    d = dict(np.load(src))  # NpzFile reads an array again on every access
    keep = np.array([str(t) not in held for t in d["texts"]])
    offsets = np.concatenate([[0], np.cumsum(d["lengths"])])
    audio = np.concatenate([d["audio"][offsets[i]:offsets[i + 1]] for i in np.flatnonzero(keep)])
    np.savez(dst, langs=d["langs"][keep], texts=d["texts"][keep], lengths=d["lengths"][keep], audio=audio)
    print(f"kept {keep.sum()} of {len(keep)} utterances")


if __name__ == "__main__":
    main()
