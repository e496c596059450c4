"""Reads a long file saved by `engine_eval.py --save-long` through the engine one 30 s window at a
time, from many starts, and counts the windows that leave an utterance open (a segment with no end
time) although the utterance ends inside the window. The seek takes such a window as read whole, so
this is the fault that loses utterances in the long files, found without the chance of where the
seek happens to land."""
import argparse
import json
import os
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from audio import SAMPLE_RATE
from engine_eval import Engine, add_engine_arguments

WINDOW = 30.0
MARGIN = 1.0  # an utterance ending this close to the window's end may rightly stay open


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == SAMPLE_RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32767


def wrongly_open(segments, start, places):
    """The utterances (by their start) left open although they end well inside the window."""
    found = []
    for g in segments:
        if g["end"] > g["start"]:
            continue
        at = start + g["start"]
        said = [p for p in places if p[0] - 0.5 <= at < p[1]]
        if said and said[0][1] < start + WINDOW - MARGIN:
            found.append(said[0][0])
    return found


def main():
    ap = argparse.ArgumentParser()
    add_engine_arguments(ap)
    ap.add_argument("--step", type=float, default=0.5, help="seconds between window starts")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("files", nargs="+", help="long-LANG-SEED.wav files with their .json beside them")
    a = ap.parse_args()
    engine = Engine(a.cli, a.model, tempfile.mkdtemp(prefix="window-scan-"))
    pool = ThreadPoolExecutor(a.jobs)
    total_windows = total_open = 0
    for path in a.files:
        audio = read_wav(path)
        with open(os.path.splitext(path)[0] + ".json") as f:
            info = json.load(f)
        places, lang = [tuple(p) for p in info["places"]], info["language"]
        # 31 s so that the engine, which starts no window in a file's last second, reads the whole window.
        last = len(audio) / SAMPLE_RATE - WINDOW - 1
        starts = [k * a.step for k in range(int(last / a.step) + 1)]
        cut = int((WINDOW + 1) * SAMPLE_RATE)
        results = pool.map(lambda s: engine.transcribe(audio[int(s * SAMPLE_RATE):int(s * SAMPLE_RATE) + cut], lang),
                           starts)
        bad = {}
        for s, r in zip(starts, results):
            segments = [g for g in r[2] if g["start"] < WINDOW]
            for at in wrongly_open(segments, s, places):
                bad.setdefault(at, []).append(s)
        windows_open = sum(len(v) for v in bad.values())
        total_windows += len(starts)
        total_open += windows_open
        where = "; ".join(f"{at:.2f} s from {len(v)} start{'s' if len(v) > 1 else ''} ({v[0]:g}-{v[-1]:g} s)" for at, v in sorted(bad.items()))
        print(f"{os.path.basename(path)}: {windows_open} of {len(starts)} windows leave an utterance open"
              + (f": {where}" if where else ""), flush=True)
    print(f"in all: {total_open} of {total_windows} windows ({total_open / max(1, total_windows):.3f})")


if __name__ == "__main__":
    main()
