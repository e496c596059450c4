"""Utterance bank: random sentences of the fixed vocabulary spoken by espeak-ng with varied voices.

Windows are composed from the bank while training (see train.py), so every step sees new placements,
pauses, gains and noise.
"""
import argparse
import os
import random
import subprocess
from multiprocessing import Pool

import numpy as np

from audio import synthesize
from vocab import LANGUAGES, NUMBERS

VOICES = {
    "en": ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-029"],
    "ru": ["ru", "ru-lv"],
}
VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+m5", "+m6", "+f1", "+f2", "+f3", "+f4", "+klatt", "+klatt2"]
# --wide: every espeak-ng voice of the two languages (the MBROLA ones need voices Debian does not ship),
# every variant but the held-out ones, speeds 100-240 and pitches 0-99.
WIDE_VOICES = {
    "en": ["en-us", "en-us-nyc", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029"],
    "ru": ["ru", "ru-lv"],
}
# Never trained on: the voices the evaluation calls new.
HELD_OUT_VARIANTS = ["m7", "f5", "klatt4", "Andy", "belinda", "john", "linda", "robert"]


def wide_variants():
    listing = subprocess.run(["espeak-ng", "--voices=variant"], check=True, capture_output=True, text=True).stdout
    names = sorted(line.split()[4].split("/")[-1] for line in listing.splitlines()[1:])
    return [""] + ["+" + n for n in names if n not in HELD_OUT_VARIANTS]


# The vocabulary runs from the most common word down; weighted draws follow that order roughly as
# speech does, so that short common words ("the") are heard often and in many neighbourhoods.
WEIGHTS = {lang: [1.0 / (rank + 10) for rank in range(len(words))] for lang, words in LANGUAGES.items()}


def sentence(lang, rng, weighted=False, length=(2, 7), stress=(), stress_share=0.0):
    words = LANGUAGES[lang]
    n = rng.randint(*length)
    out = []
    for _ in range(n):
        if stress and rng.random() < stress_share:
            out.append(rng.choice(stress))
        elif rng.random() < 0.08:
            out.append(rng.choice(NUMBERS))
        else:
            out.append(rng.choices(words, WEIGHTS[lang])[0] if weighted else rng.choice(words))
    return out


def _make(args):
    lang, seed, weighted, voices, variants, wide, length, speeds, stress, stress_share = args
    rng = random.Random(seed)
    words = sentence(lang, rng, weighted, length, stress.get(lang, ()), stress_share)
    voice = rng.choice(voices or (WIDE_VOICES if wide else VOICES)[lang]) + rng.choice(variants)
    speed, pitch = (rng.randint(*speeds), rng.randint(0, 99)) if wide else (rng.randint(125, 205), rng.randint(25, 75))
    audio = synthesize(" ".join(words), voice, speed, pitch)
    return lang, words, (np.clip(audio, -1, 1) * 32767).astype(np.int16)


def build(count, seed, processes, weighted=False, voice=None, wide=False, variants=None, length=(2, 7),
          speeds=(100, 240), stress=(), stress_share=0.0):
    languages = [l for l in ("en", "ru") if voice is None or voice in (WIDE_VOICES if wide else VOICES)[l]]
    variants = variants or (wide_variants() if wide else VARIANTS)
    # Each stressed word goes to the language whose vocabulary holds it (numbers to both).
    by_lang = {l: [w for w in stress if w in LANGUAGES[l] or w in NUMBERS] for l in languages}
    jobs = [(lang, seed * 1_000_003 + i * 2 + k, weighted, [voice] if voice else None, variants, wide, length, speeds,
             by_lang, stress_share)
            for i in range(count) for k, lang in enumerate(languages)]
    with Pool(processes) as pool:
        items = pool.map(_make, jobs, chunksize=16)
    return [it for it in items if len(it[2]) > 1600]


def pair(text):
    """LO,HI as two numbers."""
    return tuple(map(int, text.split(",")))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=4000, help="utterances per language")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    ap.add_argument("--processes", type=int, default=os.cpu_count())
    ap.add_argument("--weighted", action="store_true", help="draw common words more often, as in speech")
    ap.add_argument("--voice", help="only this voice (and its language), e.g. en-us, which has one voice of six")
    ap.add_argument("--wide", action="store_true", help="every voice and variant but the held-out ones, speeds"
                                                        " 100-240, pitches 0-99")
    ap.add_argument("--words", type=pair, default="2,7", help="LO,HI: how many words a sentence has (2-7);"
                    " longer ones are said in one breath, as the long files' pairs of sentences are")
    ap.add_argument("--held-out", action="store_true", help="with --wide: the held-out variants only")
    ap.add_argument("--speeds", type=pair, default="100,240", help="LO,HI: with --wide, the speeds drawn from")
    ap.add_argument("--stress", default="", help="comma-separated words (of the vocabulary) drawn more often: each"
                    " word of a sentence is one of them with the chance --stress-share, so that words the model"
                    " hears alike come up side by side")
    ap.add_argument("--stress-share", type=float, default=0.5)
    a = ap.parse_args()
    stress = [w for w in a.stress.split(",") if w]
    unknown = [w for w in stress if w not in NUMBERS and all(w not in words for words in LANGUAGES.values())]
    if unknown:
        ap.error(f"not in the vocabulary: {', '.join(unknown)}")
    bank = build(a.count, a.seed, a.processes, a.weighted, a.voice, a.wide,
                 ["+" + v for v in HELD_OUT_VARIANTS] if a.held_out else None, a.words, a.speeds,
                 stress, a.stress_share)
    np.savez(a.out, langs=np.array([b[0] for b in bank]), texts=np.array([" ".join(b[1]) for b in bank]),
             lengths=np.array([len(b[2]) for b in bank]), audio=np.concatenate([b[2] for b in bank]))
    print(len(bank), "utterances,", sum(len(b[2]) for b in bank) / 16000 / 3600, "hours")
