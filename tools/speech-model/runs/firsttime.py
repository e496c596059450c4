#!/usr/bin/env python3
"""Where a model puts a lone sentence's first time token: firsttime.py MODEL_DIR… [--count N] [--seed S]
[--at SECONDS]. Held-out sentences (as engine_eval.py draws them) spoken by the training voices, each alone
in a 30 s window at a place drawn from 0-27 s (or all at --at), read through the engine. A first time more
than half a second from the speech's start is a far one (the place code's near repeats put such a
sentence 8.64 or 17.26 s off, and a time past the window's end leaves it unread); an empty text is a lost
one. Prints the far and lost readings by band of 3 s, and a JSON line last."""
import argparse
import json
import os
import random
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from engine_eval import SAMPLE_RATE, VOICE, Engine, bank_sentences, held_out_sentences  # noqa: E402
from audio import synthesize  # noqa: E402
import tokenizer as tk  # noqa: E402


def first_time(segments):
    for s in segments:
        for t in s["tokens"]:
            if t >= tk.TIME0:
                return (t - tk.TIME0) * 0.02
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("models", nargs="+")
    ap.add_argument("--cli", default=os.path.join(HERE, "../../../build/tools/ondrel-cli"))
    ap.add_argument("--count", type=int, default=200, help="sentences per language")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--at", type=float, default=None, help="put every sentence here (seconds)")
    ap.add_argument("--exclude", default=os.environ.get("BANKS", ""))
    ap.add_argument("--jobs", type=int, default=15)
    a = ap.parse_args()
    exclude = bank_sentences(a.exclude)
    pool = ThreadPoolExecutor(a.jobs)
    jobs = []
    for lang in ("en", "ru"):
        rng = random.Random(a.seed * 31 + (lang == "ru"))
        sentences = held_out_sentences(lang, a.count, a.seed, exclude)
        spoken = list(pool.map(lambda w: synthesize(" ".join(w), VOICE[lang], 160, 50), sentences))
        for words, u in zip(sentences, spoken):
            at = a.at if a.at is not None else rng.uniform(0.0, 27.0)
            audio = np.zeros(30 * SAMPLE_RATE, dtype=np.float32)
            start = int(at * SAMPLE_RATE)
            u = u[:len(audio) - start]
            audio[start:start + len(u)] = u
            # The speech's own start: espeak-ng leads with a little silence.
            loud = np.flatnonzero(np.abs(u) > 0.01)
            onset = at + (float(loud[0]) / SAMPLE_RATE if len(loud) else 0.0)
            jobs.append((lang, words, audio, onset))
    report = {}
    for model in a.models:
        folder = tempfile.mkdtemp(prefix="first-time-")
        engine = Engine(a.cli, model, folder)
        results = list(pool.map(lambda j: engine.transcribe(j[2]), jobs))
        os.rmdir(folder)
        counts = {}
        for (lang, _, _, onset), (text, _, segments) in zip(jobs, results):
            t = first_time(segments)
            band = int(onset // 3) * 3
            c = counts.setdefault(lang, {"far": 0, "lost": 0, "n": 0, "bands": {}})
            c["n"] += 1
            lost, far = int(not text.strip()), int(t is None or abs(t - onset) > 0.5)
            c["lost"] += lost
            c["far"] += far
            if far or lost:
                b = c["bands"].setdefault(band, [0, 0])
                b[0] += far
                b[1] += lost
        name = os.path.basename(os.path.normpath(model))
        for lang, c in counts.items():
            bands = ", ".join(f"{k}-{k + 3} s {v[0]}/{v[1]}" for k, v in sorted(c["bands"].items()))
            print(f"{name} {lang}: {c['far']} far, {c['lost']} lost of {c['n']} (far/lost by start: {bands})", flush=True)
        report[name] = {lang: {k: c[k] for k in ("far", "lost", "n")} for lang, c in counts.items()}
    print(json.dumps(report))


if __name__ == "__main__":
    main()
