"""Measures a model folder through the engine (ondrel-cli) on held-out sentences spoken by espeak-ng:
word error and language by where the speech lies in a 30 s window, a long file of many utterances
with pauses (run twice: the same text?), and voices: the training voices at several speeds and
held-out voice variants."""
import argparse
import json
import os
import random
import re
import subprocess
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from audio import SAMPLE_RATE, synthesize
from corpus import HELD_OUT_VARIANTS, sentence
from evaluate import charged, edit_distance, edit_table, normalise

VOICE = {"en": "en-us", "ru": "ru"}


def bank_sentences(paths):
    """The sentences of the banks in PATHS (comma-separated): what a measure does not hold out."""
    out = set()
    for path in filter(None, paths.split(",")):
        out |= set(str(t) for t in np.load(path)["texts"])
    return out


def held_out_sentences(lang, count, seed, exclude):
    rng = random.Random(seed * 7919 + (lang == "ru"))
    out = []
    while len(out) < count:
        words = sentence(lang, rng)
        if " ".join(words) not in exclude and words not in out:
            out.append(words)
    return out


# The vocabulary has some numbers both as digits and as words, which sound alike: word error counts
# them as one word, as the usual normalisers of speech recognition do.
SPOKEN_NUMBERS = {"one": "1", "two": "2", "three": "3", "four": "4", "один": "1", "два": "2", "три": "3"}


def same_words(words):
    return [SPOKEN_NUMBERS.get(w, w) for w in words]


def words_wrong(said, heard):
    """The words of SAID (a word list) that the text HEARD gets wrong, as every measure here counts them."""
    return edit_distance(same_words(said), same_words(normalise(heard)))


def with_tail(audio):
    """The engine starts no window in a file's last second, so a file as short as a fast three-word
    sentence would give no text at all: a second of silence after the speech keeps every file read."""
    return np.concatenate([audio, np.zeros(SAMPLE_RATE, dtype=np.float32)])


def write_wav(path, audio):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SAMPLE_RATE)
        w.writeframes((np.clip(audio, -1, 1) * 32767).astype("<i2").tobytes())


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == SAMPLE_RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32767


def read_long(path):
    """A long file saved by --save-long: its samples, its utterances' places (start, end, words) and its
    language."""
    with open(os.path.splitext(path)[0] + ".json") as f:
        info = json.load(f)
    return read_wav(path), [tuple(p) for p in info["places"]], info["language"]


class Engine:
    def __init__(self, cli, model, folder):
        self.cli, self.model, self.folder, self.count = cli, model, folder, 0

    def transcribe(self, audio, language=None):
        result, _ = self._run(audio, language)
        return result["text"], result["language"], result["segments"]

    def passes(self, audio, language=None):
        """The segments and where each of the engine's passes over the audio began (seconds)."""
        result, log = self._run(audio, language, ["--verbose"])
        return result["segments"], [float(m) for m in re.findall(r"Decoding (\d+(?:\.\d+)?)s - ", log)]

    def _run(self, audio, language, extra=()):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count}-{os.getpid()}-{id(audio)}.wav")
        write_wav(path, audio)
        command = [self.cli, "transcribe", path, "--model", self.model, "--json", *extra]
        if language:
            command += ["--language", language]
        done = subprocess.run(command, check=True, capture_output=True, text=True)
        os.remove(path)
        return json.loads(done.stdout), done.stderr


def alignment(ref, hyp):
    """For each reference word, whether it was heard (matched in a minimal edit alignment)."""
    n, m = len(ref), len(hyp)
    d = edit_table(ref, hyp)
    heard, i, j = [False] * n, n, m
    while i > 0 and j > 0:
        if d[i, j] == d[i - 1, j - 1] + (ref[i - 1] != hyp[j - 1]):
            heard[i - 1] = ref[i - 1] == hyp[j - 1]
            i, j = i - 1, j - 1
        elif d[i, j] == d[i - 1, j] + 1:
            i -= 1
        else:
            j -= 1
    return heard


def add_engine_arguments(ap):
    ap.add_argument("--model", required=True, help="model folder")
    ap.add_argument("--cli", default=os.path.join(os.path.dirname(__file__), "../../build/tools/ondrel-cli"))


def main():
    ap = argparse.ArgumentParser()
    add_engine_arguments(ap)
    ap.add_argument("--count", type=int, default=100, help="held-out sentences per language")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--exclude", default="", help="banks whose sentences are not held out (comma-separated)")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--parts", default="positions,long,voices", help="also: windows (what the long file is made"
                    " of: two-sentence utterances alone, then 30 s windows full of them)")
    ap.add_argument("--positions", default="0,5,10,15,20")
    ap.add_argument("--long", type=int, default=40, help="utterances in the long file")
    ap.add_argument("--show-long", action="store_true",
                    help="print the long file's utterances and the engine's segments by time")
    ap.add_argument("--show-errors", action="store_true",
                    help="print each placed or voiced sentence the engine did not read exactly: its errors,"
                    " what was said, what was heard")
    ap.add_argument("--save-long", metavar="DIR", help="also write each long file as DIR/long-LANG-SEED.wav "
                    "with its utterances' places in a .json beside it (for window_scan.py)")
    a = ap.parse_args()
    exclude = bank_sentences(a.exclude)
    parts = a.parts.split(",")
    folder = tempfile.mkdtemp(prefix="engine-eval-")
    engine = Engine(a.cli, a.model, folder)
    pool = ThreadPoolExecutor(a.jobs)
    report = {}

    def sentence_errors(job, result):
        return words_wrong(job[1], result[0])

    def word_error(jobs, results):
        errors = sum(sentence_errors(j, r) for j, r in zip(jobs, results))
        return errors / max(1, sum(len(j[1]) for j in jobs))

    def show_errors(jobs, results):
        if not a.show_errors:
            return
        for j, r in zip(jobs, results):
            errors = sentence_errors(j, r)
            if errors:
                tag = f"{errors} of {len(j[1])} [{r[1]}]"
                print(f"  {tag} said: {' '.join(j[1])}\n  {' ' * len(tag)} heard: {r[0].strip()}", flush=True)

    def score(jobs):
        """jobs: (lang, reference words, audio, language forced or None) -> word error rate, language share."""
        results = list(pool.map(lambda j: engine.transcribe(j[2], j[3]), jobs))
        right = sum(r[1] == j[0] for j, r in zip(jobs, results))
        return round(word_error(jobs, results), 3), round(right / len(jobs), 3), results

    for lang in ("en", "ru"):
        sentences = held_out_sentences(lang, a.count, a.seed, exclude)
        spoken = list(pool.map(lambda w: synthesize(" ".join(w), VOICE[lang], 160, 50), sentences))
        if "positions" in parts:
            for p in (float(x) for x in a.positions.split(",")):
                jobs = []
                for words, u in zip(sentences, spoken):
                    audio = np.zeros(30 * SAMPLE_RATE, dtype=np.float32)
                    start = int(p * SAMPLE_RATE)
                    u = u[:len(audio) - start]
                    audio[start:start + len(u)] = u
                    jobs.append((lang, words, audio, None))
                wer, right, results = score(jobs)
                report[f"{lang} at {p:g}s"] = dict(wer=wer, language=right)
                print(f"{lang} speech at {p:g} s of 30: word error {wer}, language right {right}", flush=True)
                show_errors(jobs, results)
        if "voices" in parts:
            for speed in (110, 230):
                jobs = [(lang, w, with_tail(synthesize(" ".join(w), VOICE[lang], speed, 50)), None)
                        for w in sentences[:a.count // 2]]
                wer, right, results = score(jobs)
                report[f"{lang} speed {speed}"] = dict(wer=wer, language=right)
                print(f"{lang} training voice at speed {speed}: word error {wer}, language right {right}", flush=True)
                show_errors(jobs, results)
            jobs = [(lang, w, with_tail(synthesize(" ".join(w), VOICE[lang] + "+" + HELD_OUT_VARIANTS[k % len(HELD_OUT_VARIANTS)],
                                                   160, 50)), None) for k, w in enumerate(sentences)]
            wer, right, results = score(jobs)
            report[f"{lang} held-out variants"] = dict(wer=wer, language=right)
            print(f"{lang} held-out voice variants ({', '.join(HELD_OUT_VARIANTS)}): word error {wer}, "
                  f"language right {right}", flush=True)
            n = len(HELD_OUT_VARIANTS)
            by_variant = [f"{name} {word_error(jobs[v::n], results[v::n]):.2f}" for v, name in enumerate(HELD_OUT_VARIANTS)]
            print(f"  by variant: {', '.join(by_variant)}", flush=True)
            show_errors(jobs, results)
        if "windows" in parts or "long" in parts:
            # Utterances of two held-out sentences each, what the long file is made of.
            count = max(a.long if "long" in parts else 0, len(sentences) // 2 if "windows" in parts else 0)
            pairs = [sentences[(2 * k) % len(sentences)] + sentences[(2 * k + 1) % len(sentences)] for k in range(count)]
            voiced = list(pool.map(lambda w: synthesize(" ".join(w), VOICE[lang], 160, 50), pairs))
        if "windows" in parts:
            # The long file one thing at a time: the utterances alone at 0 s, then 30 s windows filled with
            # them (pauses of 0.5-3 s) and the words missed by the utterance's place in the window's order.
            shown = len(sentences) // 2
            jobs = [(lang, w, with_tail(u), lang)
                    for w, u in zip(pairs[:shown], voiced[:shown])]
            wer, _, alone = score(jobs)
            rng = random.Random(a.seed)
            windows = []
            for _ in range(shown):
                pieces, refs, at = [], [], 0
                while True:
                    k = rng.randrange(shown)
                    pause = int(rng.uniform(0.5, 3.0) * SAMPLE_RATE if pieces else rng.uniform(0.0, 0.4) * SAMPLE_RATE)
                    if at + pause + len(voiced[k]) > 30 * SAMPLE_RATE:
                        break
                    pieces += [np.zeros(pause, dtype=np.float32), voiced[k]]
                    refs.append(same_words(pairs[k]))
                    at += pause + len(voiced[k])
                windows.append((refs, np.concatenate(pieces)))
            results = list(pool.map(lambda w: engine.transcribe(w[1], lang), windows))
            missed, errors, total = {}, 0, 0
            for (refs, _), r in zip(windows, results):
                ref, hyp = [w for words in refs for w in words], same_words(normalise(r[0]))
                errors, total = errors + edit_distance(ref, hyp), total + len(ref)
                heard, k = alignment(ref, hyp), 0
                for i, words in enumerate(refs):
                    m = missed.setdefault(min(i, 5), [0, 0])
                    m[0], m[1] = m[0] + len(words) - sum(heard[k:k + len(words)]), m[1] + len(words)
                    k += len(words)
            by_place = {i: round(m[0] / m[1], 3) for i, m in sorted(missed.items())}
            report[f"{lang} windows"] = dict(pairs_alone=wer, windows=round(errors / total, 3), missed_by_place=by_place)
            print(f"{lang} two sentences as one utterance alone: word error {wer}; 30 s windows of them: word error "
                  f"{round(errors / total, 3)}, words missed by the utterance's place (6 = sixth or later): "
                  + ", ".join(f"{i + 1}: {v}" for i, v in by_place.items()), flush=True)
            show_errors(jobs, alone)  # after the line above, as each part's errors follow its figure
        if "long" in parts:
            # 40 utterances with their pauses make about 3 minutes.
            rng = random.Random(a.seed)
            refs, voiced = pairs[:a.long], voiced[:a.long]
            pieces, places, at = [], [], 0
            for words, u in zip(refs, voiced):
                pause = int(rng.uniform(0.5, 3.0) * SAMPLE_RATE)
                pieces += [np.zeros(pause, dtype=np.float32), u]
                places.append(((at + pause) / SAMPLE_RATE, (at + pause + len(u)) / SAMPLE_RATE, " ".join(words)))
                at += pause + len(u)
            audio = np.concatenate(pieces)
            if a.save_long:
                os.makedirs(a.save_long, exist_ok=True)
                name = os.path.join(a.save_long, f"long-{lang}-{a.seed}")
                write_wav(name + ".wav", audio)
                with open(name + ".json", "w") as f:
                    json.dump(dict(language=lang, places=places), f, ensure_ascii=False)
            ref = same_words([w for words in refs for w in words])
            runs = [engine.transcribe(audio, lang) for _ in range(2)]
            texts = [r[0] for r in runs]
            if a.show_long:
                lines = [(s, f"said  {s:7.2f}-{e:7.2f} {w}") for s, e, w in places]
                lines += [(g["start"], f"heard {g['start']:7.2f}-{g['end']:7.2f} {g['text'].strip()}") for g in runs[0][2]]
                print("\n".join(line for _, line in sorted(lines, key=lambda x: x[0])), flush=True)
            hyp = same_words(normalise(texts[0]))
            heard, cost = alignment(ref, hyp), charged(ref, hyp)
            per, errors, k = [], [], 0
            for words in refs:
                per.append(sum(heard[k:k + len(words)]) / len(words))
                errors.append(sum(cost[k:k + len(words)]))
                k += len(words)
            wer = round(edit_distance(ref, hyp) / len(ref), 3)
            missing = sum(p < 0.5 for p in per)
            lost = sum(p == 0 for p in per)
            # What the words of the utterances that are there cost: a file can miss its goal on them alone.
            kept = [(e, len(w)) for w, p, e in zip(refs, per, errors) if p >= 0.5]
            rest = round(sum(e for e, _ in kept) / max(1, sum(n for _, n in kept)), 3)
            extra = len(hyp) - sum(heard)
            # A window whose text ends on words with no end time is taken by the seek as read whole: what
            # follows in it is lost. Counted on its own: "mostly missing" also counts utterances read badly.
            open_ended = sum(g["end"] <= g["start"] for g in runs[0][2])
            report[f"{lang} long"] = dict(seconds=round(len(audio) / SAMPLE_RATE, 1), wer=wer, missing=missing,
                                          hyp_words=len(hyp), ref_words=len(ref), same=texts[0] == texts[1],
                                          open_ended=open_ended, wer_present=rest, lost=lost)
            print(f"{lang} long file ({len(audio) / SAMPLE_RATE:.0f} s, {a.long} utterances): word error {wer}, "
                  f"utterances mostly missing {missing} (lost whole {lost}), words heard {len(hyp)} of {len(ref)} "
                  f"(unmatched {extra}), same text on a second run: {texts[0] == texts[1]}, "
                  f"segments with no end time {open_ended}, word error of the utterances not mostly missing {rest}",
                  flush=True)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
