"""Reads a long file saved by `engine_eval.py --save-long` through the engine one 30 s window at a
time, from many starts, and counts the windows whose first pass skips an utterance: the seek moves past
an utterance that began in the window and that none of the pass's segments reads. That is how the long
files lose utterances, found here without the chance of where the seek happens to land.

Each such window is put down to its cause: "open" (the pass ends on a segment with no end time, so the
seek takes the window as read whole), "single" (one closed segment and no pair of adjacent time
tokens, also read whole), "silence" (no segment at all) or "jump" (the time tokens pass over it)."""
import argparse
import os
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

from audio import SAMPLE_RATE
from engine_eval import Engine, add_engine_arguments, read_long

WINDOW = 30.0
LEAD = 0.5  # a segment may start this much before its utterance; an utterance must begin this far before the seek


def window_at(audio, start):
    """31 s from `start`, so that the engine, which starts no pass in a file's last second, reads the whole
    window; a second pass begins where the first one's seek landed, and none means it took the window whole."""
    return audio[int(start * SAMPLE_RATE):int((start + WINDOW + 1) * SAMPLE_RATE)]


def first_pass(segments):
    return [g for g in segments if g["seek"] == 0]


def skipped(segments, advance, start, places):
    """The utterances (by their start) the first pass over the window at `start` moves past unread, and
    the cause."""
    first = first_pass(segments)

    def reads(g, p):
        a, b = start + g["start"], start + g["end"]
        if b <= a:  # no end time: the utterance it begins in
            return p[0] - LEAD <= a < p[1]
        return min(b, p[1]) - max(a, p[0]) > min(LEAD, (p[1] - p[0]) / 2)

    lost = [p[0] for p in places
            if start <= p[0] < start + advance - LEAD and not any(reads(g, p) for g in first)]
    if not lost:
        return [], None
    if not first:
        return lost, "silence"
    if first[-1]["end"] <= first[-1]["start"] and advance >= WINDOW:
        return lost, "open"
    if len(first) == 1 and advance >= WINDOW:
        return lost, "single"
    return lost, "jump"


def main():
    ap = argparse.ArgumentParser()
    add_engine_arguments(ap)
    ap.add_argument("--step", type=float, default=0.5, help="seconds between window starts")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("files", nargs="+", help="long-LANG-SEED.wav files with their .json beside them")
    a = ap.parse_args()
    engine = Engine(a.cli, a.model, tempfile.mkdtemp(prefix="window-scan-"))
    pool = ThreadPoolExecutor(a.jobs)
    total_windows = total_bad = 0
    total_causes = Counter()
    # Whether the windows end inside an utterance, all of them and those that skip one.
    ending, bad_ending = Counter(), Counter()
    for path in a.files:
        audio, places, lang = read_long(path)
        last = len(audio) / SAMPLE_RATE - WINDOW - 1
        starts = [k * a.step for k in range(int(last / a.step) + 1)]
        results = pool.map(lambda s: engine.passes(window_at(audio, s), lang), starts)
        lost_from, causes = {}, Counter()
        for s, (segments, passes) in zip(starts, results):
            lost, cause = skipped(segments, passes[1] if len(passes) > 1 else WINDOW, s, places)
            in_speech = any(p[0] <= s + WINDOW < p[1] for p in places)
            ending[in_speech] += 1
            if cause:
                causes[cause] += 1
                bad_ending[in_speech] += 1
            for at in lost:
                lost_from.setdefault(at, []).append(s)
        bad = sum(causes.values())
        total_windows += len(starts)
        total_bad += bad
        total_causes.update(causes)
        where = "; ".join(f"{at:.2f} s from {len(v)} start{'s' if len(v) > 1 else ''} ({v[0]:g}-{v[-1]:g} s)"
                          for at, v in sorted(lost_from.items()))
        print(f"{os.path.basename(path)}: {bad} of {len(starts)} windows skip an utterance"
              + (f" ({', '.join(f'{k} {n}' for k, n in sorted(causes.items()))}): {where}" if bad else ""), flush=True)
    print(f"in all: {total_bad} of {total_windows} windows ({total_bad / max(1, total_windows):.3f})"
          + (f"; {', '.join(f'{k} {n}' for k, n in sorted(total_causes.items()))}" if total_bad else ""))
    print(f"ending inside an utterance: {bad_ending[True]} of the {total_bad} that skip one, "
          f"{ending[True]} of all {total_windows}")


if __name__ == "__main__":
    main()
