"""Trains the test speech model on windows composed from an utterance bank.

Curriculum: short windows first (cheap: encoder attention grows with the square of the length),
then full 30-second windows, so the model also knows the silent padding the engine adds.
"""
import argparse
import copy
import json
import math
import os
import random
import subprocess
import shutil
import time
from multiprocessing import Pool

import numpy as np
import torch
import torch.nn.functional as F

import tokenizer as tk
from audio import SAMPLE_RATE, log_mel
from model import Whisper, place_table

CONFIG = dict(num_mel_bins=80, d_model=128, encoder_layers=3, encoder_attention_heads=4, decoder_layers=3,
              decoder_attention_heads=4, encoder_ffn_dim=512, decoder_ffn_dim=512, max_source_positions=1500,
              max_target_positions=448, vocab_size=tk.VOCAB_SIZE)


VOICE = {"en": "en-us", "ru": "ru"}


def _phonemes(job):
    lang, word = job
    ipa = subprocess.run(["espeak-ng", "-v", VOICE[lang], "-q", "--ipa", word], check=True, capture_output=True,
                         text=True).stdout
    return [c for c in ipa if not c.isspace() and c not in "ˈˌ\u200d"]


def phoneme_table(tok):
    """Phonemes of every word as espeak-ng says it in each language: (lang, token) -> phoneme indices."""
    jobs = [(lang, w) for lang in ("en", "ru") for w in tk.LANGUAGES[lang] + tk.NUMBERS]
    with Pool(min(4, os.cpu_count())) as pool:
        spelled = pool.map(_phonemes, jobs)
    symbols = sorted({c for p in spelled for c in p})
    index = {c: k + 1 for k, c in enumerate(symbols)}  # 0 is the blank
    table = {(lang, tok.word_ids[w]): [index[c] for c in p] for (lang, w), p in zip(jobs, spelled)}
    return table, len(symbols) + 1


class Bank:
    def __init__(self, paths, shares=None, run_on_shares=None, late_shares=None):
        """One bank or several, their paths separated by commas. SHARES weighs each bank's utterances in
        the draw (1 each when not given, which draws as a single bank would); RUN_ON_SHARES, when given,
        weighs them in the windows cut from a long recording (`run_on`) instead, LATE_SHARES in the
        windows of one utterance at --late-at (`late`)."""
        parts = [np.load(p) for p in paths.split(",")]
        for name, given in (("--bank-share", shares), ("--bank-share-run-on", run_on_shares),
                            ("--bank-share-late", late_shares)):
            if given is not None and len(given) != len(parts):
                raise SystemExit(f"{name} needs one weight for each of the {len(parts)} banks")
        self.langs = [l for d in parts for l in d["langs"]]
        self.texts = [t.split() for d in parts for t in d["texts"]]
        lengths = np.concatenate([d["lengths"] for d in parts])
        self.offsets = np.concatenate([[0], np.cumsum(lengths)])
        self.audio = parts[0]["audio"] if len(parts) == 1 else np.concatenate([d["audio"] for d in parts])
        self.by_lang = {lang: [i for i, l in enumerate(self.langs) if l == lang] for lang in ("en", "ru")}
        sizes = [len(d["langs"]) for d in parts]
        self.weights = self.weigh(shares, sizes)
        self.run_on_weights = self.weights if run_on_shares is None else self.weigh(run_on_shares, sizes)
        self.late_weights = self.weights if late_shares is None else self.weigh(late_shares, sizes)

    def weigh(self, shares, sizes):
        if shares is None or all(w == 1 for w in shares):
            return None
        weight = np.repeat(np.asarray(shares, dtype=np.float64), sizes)
        totals = {lang: np.cumsum(weight[ids]) for lang, ids in self.by_lang.items()}
        if min(shares) < 0 or any(not len(t) or t[-1] <= 0 for t in totals.values()):
            raise SystemExit("bank shares must not be negative and must leave utterances of both languages")
        return totals

    def draw(self, lang, rng, run_on=False, late=False):
        """One utterance of LANG, each bank weighed by its share (its run-on share in a `run_on` window,
        its late share in a `late` one)."""
        weights = self.run_on_weights if run_on else self.late_weights if late else self.weights
        if weights is None:
            return rng.choice(self.by_lang[lang])
        total = weights[lang]
        # A bank of share 0 adds nothing to the running sum, so the search never lands on it.
        k = int(np.searchsorted(total, rng.random() * total[-1], side="right"))
        return self.by_lang[lang][min(k, len(total) - 1)]

    def utterance(self, i):
        return self.audio[self.offsets[i]:self.offsets[i + 1]].astype(np.float32) / 32767.0


def compose(bank, tok, lang, seconds, rng, timestamps=True, max_utterances=None, offset=0.0, speech=None):
    """A window of `seconds` with utterances placed one after another; returns audio, tokens, placements.

    With an offset the window is a crop of a longer one that starts `offset` seconds later: its
    timestamps count from the longer window's start (placements stay relative to the crop). With
    `speech` seconds, utterances stand only in that first part of the window."""
    total = int(seconds * SAMPLE_RATE)
    room = int(min(seconds, speech or seconds) * SAMPLE_RATE)
    audio = np.zeros(total, dtype=np.float32)
    t = rng.uniform(0.0, 0.3)
    placed = []
    limit = max_utterances or rng.randint(1, 12)
    for _ in range(limit):
        i = bank.draw(lang, rng)
        u = bank.utterance(i) * rng.uniform(0.4, 1.2)
        start = int(t * SAMPLE_RATE)
        if start + len(u) > room - int(0.1 * SAMPLE_RATE):
            break
        audio[start:start + len(u)] += u
        placed.append((start / SAMPLE_RATE, (start + len(u)) / SAMPLE_RATE, bank.texts[i]))
        t = (start + len(u)) / SAMPLE_RATE + rng.uniform(0.25, 1.5)
    # Noise everywhere but, half of the time, after the recording's end (the engine pads with zeros).
    noise = rng.uniform(0.0005, 0.006)
    end = total if rng.random() < 0.5 or not placed else min(total, int((placed[-1][1] + rng.uniform(0.2, 2)) * SAMPLE_RATE))
    audio[:end] += np.random.default_rng(rng.randrange(1 << 30)).normal(0, noise, end).astype(np.float32)
    prompt = [tk.SOT, tk.lang_token(lang), tk.TRANSCRIBE]
    body = []
    if timestamps:
        for k, (s, e, words) in enumerate(placed):
            body.append(tk.TIME0 if k == 0 else tk.time_token(s + offset))
            body += tok.encode_words(words)
            body.append(tk.time_token(e + offset))
    else:
        prompt.append(tk.NOTIMESTAMPS)
        for _, _, words in placed:
            body += tok.encode_words(words)
    return audio, prompt + body + [tk.EOT], placed


def word_shares(words, lang, tok, phonemes):
    """Where each word ends within its utterance, as a fraction of it (shared out by phoneme counts)."""
    counts = np.array([max(1, len(phonemes[lang, t])) for t in tok.encode_words(words)], dtype=np.float64)
    return np.cumsum(counts) / counts.sum()


def noise(n, rng):
    """Background noise of a random colour (white to brown: spectrum falling as 1/f^a, a in 0..2) and level."""
    gen = np.random.default_rng(rng.randrange(1 << 30))
    white = gen.normal(0, 1, n)
    slope = rng.uniform(0.0, 2.0) if rng.random() < 0.6 else 0.0
    if slope > 0:
        spec = np.fft.rfft(white)
        f = np.arange(len(spec), dtype=np.float64)
        f[0] = 1
        white = np.fft.irfft(spec / f ** (slope / 2), n)
        white /= white.std() + 1e-9
    return (white * math.exp(rng.uniform(math.log(0.0003), math.log(0.03)))).astype(np.float32)


# Deferring targets (compose_anywhere(defer=True)): how late in the window an utterance after the first
# may start and still be read there (the short windows' reach), and how far before the next one's start
# the seek is put.
# The reach is drawn for each window: at one fixed reach the time tokens just before it were mostly the
# lone marks of deferred utterances, and a first utterance starting there came back as a mark far off.
DEFER_REACH, DEFER_MARGIN = (7.0, 13.0), 0.3
# Where the first utterance of "f" windows starts (seconds; --first-at): a stretch where reading fails
# can be shown more often than windows placed anywhere show it.
FIRST_AT = [8.0, 12.0]
# Where the lone utterance of "p" windows starts (seconds; --late-at), and their share of Russian
# (--ru-share-late; None: as other windows): the places late in a window read worse than the early
# ones, and a window with more after its first utterance does not show a sentence standing alone there.
LATE_AT = [10.0, 22.0]
RU_SHARE_LATE = [None]
# How often windows labelled s or p have timestamps (--stamp-single): the live engine decodes single
# utterances without them, but a lone utterance's first time is where the place code's near repeats (8.64 s
# apart) put a sentence far from where it lies, and only stamped windows teach it.
STAMP_SINGLE = [0.5]
# The range of utterance levels in windows with speech anywhere (--levels).
LEVELS = [0.08, 1.5]
# How often an utterance in windows with speech anywhere follows the one before with no pause, read as
# one segment with it (--join): people say several sentences in one breath, and a decoder that only
# saw one sentence per segment drops words from the second half of a long one.
JOIN = [0.0, 0.5, 0.0]  # windows with speech anywhere, windows cut as the seek cuts a long file, single windows
# How often windows with speech anywhere (also those with a late first utterance) and those cut as from a
# long file get deferring targets (--defer): a window that reads a later utterance where another leaves it
# teaches neither.
DEFER = [0.0]
# Share of windows in Russian (--ru-share); None keeps the even draw, and with it the random stream of
# earlier runs.
RU_SHARE = [None]
# Spectral warp: the largest stretch either way, its own generator (so that a run with it draws the same
# windows as one without) and the stretch for Russian windows when it differs (None: the same).
WARP = [0.0, None, None]
# Loss weight of the step after a segment's end time (--stop-weight), where the decoder chooses between
# the end of text, the next segment and the next window's start: a window ended there while speech remains
# in it is taken by the seek as read whole, and what follows is never read.
STOP_WEIGHT = [1.0]
# The same for the step after a segment's last word, whose target is its end time (--end-weight): a window
# whose text ends right after the words has a single time token, and the seek takes it as read whole too.
END_WEIGHT = [1.0]
# The same for the step whose target is a segment's last word (--word-weight): a decoder that puts the end
# time there instead ends the segment a word early, most often in slow speech.
WORD_WEIGHT = [1.0]
# With --keep: the weight of the held divergence at the steps around a segment's end (--keep-end-weight).
KEEP_END_WEIGHT = [1.0]
# Insertions (--insert): the share of windows whose decoder inputs get tokens that are not in the targets,
# a repeat of the words before them or stray words, mostly at a segment's end; no loss teaches them, and
# the step after them has the right next token (mostly the segment's end time) as its target. A window
# read freely falls into such repeats, and one that then ends with no end time is taken by the seek as
# read whole. Its own generator, so that a run with it draws the same windows as one without; the word ids.
INSERT = [0.0, None, None]


def compose_anywhere(bank, tok, lang, seconds, rng, phonemes, timestamps=True, offset=0.0, max_utterances=None,
                     defer=False, first_at=None, single=False, run_on=False, late=False):
    """A window with speech wherever it may lie: leading silence of any length, utterances with pauses,
    speech up to the end, a first utterance already under way, a last one cut off by the window's end,
    noise and level changes. The targets follow the engine's seek: every whole utterance as
    <|start|> words <|end|>; an utterance cut off at the end adds only its start time, which is where the
    next window begins (when nothing came before it, the words heard before the end, ending at the end).
    With `defer` the targets read the first utterance and those after it that start within a reach
    drawn from DEFER_REACH (seconds); the next one gets only a time a little before its start, where the
    engine's seek puts the next window, so that it is read near that window's start, where a small model
    reads best. (The first must be read where it lies: the timestamp rules let no segment close without
    text.)
    With `run_on` the window is one of a long recording cut where the engine's seek cuts it: it begins at
    (or inside) an utterance, utterances of one or two sentences follow with pauses of 0.5-3 s to the end.
    With `single` the window holds one whole utterance and silence or noise around it, half of the time
    within its first 3 s (a live utterance) and otherwise anywhere it fits: the targets end after it, with
    no mark of anything to come (with --join-single the utterance is now and then two sentences in one breath);
    with `first_at` too it starts within that range (as far in as it fits).
    Returns audio, tokens, (start, end, words) for the words in the targets, and the words of every
    utterance heard in the window (the encoder's phoneme targets: speech the decoder leaves to a later
    window is still speech)."""
    total = int(seconds * SAMPLE_RATE)
    audio = np.zeros(total, dtype=np.float32)
    placed, cut = [], None
    limit = 1 if single else 15 if run_on else max_utterances or rng.randint(1, 15)
    join = JOIN[1] if run_on else JOIN[2] if single else JOIN[0]
    r = rng.random()
    chosen = bank.draw(lang, rng, late=late) if single else None
    if single:
        room = max(0.0, seconds - (bank.offsets[chosen + 1] - bank.offsets[chosen]) / SAMPLE_RATE - 0.2)
        if first_at:
            t = rng.uniform(min(first_at[0], room), min(first_at[1], room))
        else:
            t = rng.uniform(0.0, min(3.0, room)) if rng.random() < 0.5 else rng.uniform(0.0, room)
    elif first_at:
        t = rng.uniform(*first_at)
    elif run_on:
        t = None if r < 0.2 else rng.uniform(0.0, 0.4)
    elif r < 0.15:
        t = None  # the window begins inside an utterance
    elif r < 0.45:
        t = rng.uniform(0.0, 0.5)
    else:
        t = rng.uniform(0.0, seconds - 1.0)
    pauses = (0.5, 3.0) if run_on else (0.1, rng.choice((1.0, 1.5, 3.0, 5.0)))
    for k in range(limit):
        i = chosen if chosen is not None else bank.draw(lang, rng, run_on)
        words = bank.texts[i]
        u = bank.utterance(i) * math.exp(rng.uniform(math.log(LEVELS[0]), math.log(LEVELS[1])))
        if t is None:
            if len(words) < 2:
                t = 0.0
                continue
            ends = word_shares(words, lang, tok, phonemes)
            w = rng.randint(1, len(words) - 1)
            first = max(0, int(ends[w - 1] * len(u) - rng.uniform(0.0, 0.04) * SAMPLE_RATE))
            u, words = u[first:], words[w:]
            start = 0
        else:
            start = int(t * SAMPLE_RATE)
        if start >= total - int(0.2 * SAMPLE_RATE):
            break
        if start + len(u) > total:
            # Cut off by the window's end (or, half of the time, not placed at all).
            if rng.random() < 0.5 or len(words) < 2:
                break
            audio[start:] += u[:total - start]
            ends = word_shares(words, lang, tok, phonemes)
            heard = int(np.searchsorted(ends * len(u), total - start - int(0.05 * SAMPLE_RATE), side="right"))
            cut = (start / SAMPLE_RATE, (start + ends[heard - 1] * len(u)) / SAMPLE_RATE if heard else None, words[:heard])
            break
        audio[start:start + len(u)] += u
        placed.append((start / SAMPLE_RATE, (start + len(u)) / SAMPLE_RATE, words))
        # (A single window draws only when it may join, so that runs without it keep their windows.)
        if (len(placed) < limit or (single and join > 0)) and rng.random() < join:
            # The next sentence right after this one, in the same breath: one segment.
            j = bank.draw(lang, rng, run_on, late)
            v = bank.utterance(j)
            v *= np.abs(u).max() / max(1e-4, np.abs(v).max())
            at = start + len(u) + int(rng.uniform(0.0, 0.1) * SAMPLE_RATE)
            if at + len(v) <= total:
                audio[at:at + len(v)] += v
                s0, _, first_words = placed.pop()
                placed.append((s0, (at + len(v)) / SAMPLE_RATE, first_words + bank.texts[j]))
                start, u = at, v
        t = (start + len(u)) / SAMPLE_RATE + rng.uniform(*pauses)
    # Level changes: a slow ramp over the window now and then.
    if rng.random() < 0.3:
        audio *= np.linspace(math.exp(rng.uniform(-1.5, 0.5)), math.exp(rng.uniform(-1.5, 0.5)), total, dtype=np.float32)
    # Noise everywhere but, half of the time, after the recording's end (the engine pads with zeros);
    # a quarter of the windows have none at all: digital silence around the speech, as in files made by
    # programs (and the tests).
    last = cut[0] if cut else placed[-1][1] if placed else 0.0
    end = total if rng.random() < 0.5 or cut else min(total, int((last + rng.uniform(0.2, 3)) * SAMPLE_RATE))
    if rng.random() >= 0.25:
        audio[:end] += noise(end, rng)
    np.clip(audio, -1.0, 1.0, out=audio)
    prompt = [tk.SOT, tk.lang_token(lang), tk.TRANSCRIBE]
    heard = [words for _, _, words in placed] + ([cut[2]] if cut and cut[2] else [])
    if defer and placed:
        read, later = [], cut[0] if cut else None
        reach = rng.uniform(*DEFER_REACH)
        for s, e, words in placed:
            if not read or s <= reach:
                read.append((s, e, words))
            else:
                later = s
                break
        body = []
        for s, e, words in read:
            body += [tk.time_token(s + offset)] + tok.encode_words(words) + [tk.time_token(e + offset)]
        if later is not None:
            body.append(tk.time_token(max(read[-1][1], later - DEFER_MARGIN) + offset))
        return audio, prompt + body + [tk.EOT], read, heard
    body, spoken = [], list(placed)
    lone = cut and not placed
    if lone and cut[2]:
        spoken.append((cut[0], cut[1], cut[2]))
    if timestamps:
        for s, e, words in placed:
            body += [tk.time_token(s + offset)] + tok.encode_words(words) + [tk.time_token(e + offset)]
        if cut and placed:
            body.append(tk.time_token(cut[0] + offset))
        elif lone and cut[2]:
            body += [tk.time_token(cut[0] + offset)] + tok.encode_words(cut[2]) + [tk.time_token(seconds + offset)]
    else:
        prompt.append(tk.NOTIMESTAMPS)
        for _, _, words in spoken:
            body += tok.encode_words(words)
    return audio, prompt + body + [tk.EOT], spoken, heard


def batch(bank, tok, seconds, size, rng, row_of, phonemes, crop=False, speech=None, anywhere=False):
    mels, seqs, spoken, spans = [], [], [], []
    frames = int(seconds * 50)  # encoder positions of 20 ms
    # Half of the crops stand anywhere in a 30-second window, so that every encoder position and
    # timestamp token is learned without paying for attention over 1500 positions.
    # With crop "r" every crop stands at a place of its own, never at the start on purpose: a decoder
    # that finds words by how far into the window they are (which windows starting at 0 reward) must
    # find them from the time tokens and the audio instead.
    positions = CONFIG["max_source_positions"]
    if crop == "r":
        first = torch.tensor([rng.randrange(0, positions - frames + 1) for _ in range(size)])
    else:
        first = rng.randrange(0, positions - frames + 1) if crop and rng.random() < 0.5 else 0
    for b in range(size):
        share = RU_SHARE_LATE[0] if anywhere == "p" and RU_SHARE_LATE[0] is not None else RU_SHARE[0]
        lang = rng.choice(("en", "ru")) if share is None else ("ru" if rng.random() < share else "en")
        offset = (int(first[b]) if crop == "r" else first) / 50
        if anywhere:
            single, run_on = anywhere in ("s", "p"), anywhere == "l"
            defer = anywhere == "d" or (DEFER[0] > 0 and anywhere in (True, "f", "l") and rng.random() < DEFER[0])
            # Single utterances go without timestamps now and then, as the live engine decodes them.
            stamped = defer or run_on or rng.random() < (STAMP_SINGLE[0] if single else 0.8)
            audio, seq, placed, heard = compose_anywhere(bank, tok, lang, seconds, rng, phonemes,
                                                         timestamps=stamped, offset=offset, defer=defer,
                                                         first_at=FIRST_AT if anywhere == "f" else
                                                         LATE_AT if anywhere == "p" else None, single=single,
                                                         run_on=run_on, late=anywhere == "p")
        else:
            audio, seq, placed = compose(bank, tok, lang, seconds, rng, timestamps=rng.random() < 0.8,
                                         offset=offset, speech=speech)
            heard = [words for _, _, words in placed]
        warp = WARP[2] if lang == "ru" and WARP[2] is not None else WARP[0]
        mels.append(log_mel(audio, WARP[1].uniform(1 - warp, 1 + warp) if warp > 0 else 1.0))
        seqs.append(seq)
        spoken.append([p for words in heard for t in tok.encode_words(words) for p in phonemes[lang, t]])
        spans.append(word_spans(placed, lang, tok, phonemes))
    inserted = [insert(s) for s in seqs] if INSERT[0] > 0 else [set() for _ in seqs]
    longest = max(len(s) for s in seqs)
    inputs = torch.full((size, longest - 1), tk.EOT, dtype=torch.long)
    targets = torch.full((size, longest - 1), -100, dtype=torch.long)
    for b, s in enumerate(seqs):
        inputs[b, :len(s) - 1] = torch.tensor(s[:-1])
        # No loss on the start-of-transcript step's input; every later token is a target.
        targets[b, :len(s) - 1] = torch.tensor([row_of[x] for x in s[1:]])
        for i in inserted[b]:
            targets[b, i - 1] = -100
    sounds = (torch.tensor([p for w in spoken for p in w], dtype=torch.long), torch.tensor([len(w) for w in spoken]))
    # Where each word target's query should look: its stretch of audio, widened by a quarter of a second.
    guide = torch.zeros((size, longest - 1, frames), dtype=torch.bool)
    guided = torch.zeros((size, longest - 1), dtype=torch.bool)
    for b, s in enumerate(seqs):
        k = 0
        for j in range(1, len(s)):
            if s[j] < tk.EOT and j not in inserted[b]:
                guide[b, j - 1, stretch(*spans[b][k], frames)] = True
                k += 1
                guided[b, j - 1] = True
    return torch.from_numpy(np.stack(mels)), inputs, targets, sounds, (guide, guided), first


def insert(seq):
    """With the share INSERT[0], puts 1-4 tokens into `seq` (in place) right after a word: at a segment's
    end (a word before a time token) seven times in ten where there is one; a repeat of the words before
    them seven times in ten, else stray words. Returns the indices of the tokens put in."""
    g = INSERT[1]
    if g.random() >= INSERT[0]:
        return set()
    spoken = [j for j in range(1, len(seq) - 1) if seq[j] < tk.EOT]
    ends = [j for j in spoken if seq[j + 1] >= tk.TIME0]
    if not spoken:
        return set()
    j = g.choice(ends) if ends and g.random() < 0.7 else g.choice(spoken)
    m = g.randint(1, 4)
    if g.random() < 0.7:
        k = j
        while k > j - m and seq[k] < tk.EOT:
            k -= 1
        added = seq[k + 1:j + 1]
    else:
        added = [int(INSERT[2][g.randrange(len(INSERT[2]))]) for _ in range(m)]
    seq[j + 1:j + 1] = added
    return set(range(j + 1, j + 1 + len(added)))


# How far a word's guide (see stretch) reaches past its stretch of audio on either side, in seconds.
GUIDE_MARGIN = 0.25


def first_word_at(guide, guided):
    """Where each window's first word starts (seconds from the window's start; 0 for a window without
    words), from the guide of its first word target (stretch's inverse at the word's start)."""
    row = guided.float().argmax(1)
    mask = guide[torch.arange(guide.shape[0]), row]
    at = mask.float().argmax(1) / 50
    return torch.where(guided.any(1), torch.where(at > 0, at + GUIDE_MARGIN, at), torch.zeros_like(at))


def stretch(start, end, frames):
    """Where a word's query should look: the encoder positions of its stretch, widened by a quarter of a second."""
    return slice(max(0, int((start - GUIDE_MARGIN) * 50)), min(frames, int((end + GUIDE_MARGIN) * 50) + 1))


def word_spans(placed, lang, tok, phonemes):
    """Rough times of each word: an utterance's length shared out by the words' phoneme counts."""
    out = []
    for start, end, words in placed:
        counts = [max(1, len(phonemes[lang, t])) for t in tok.encode_words(words)]
        total, done = sum(counts), 0
        for c in counts:
            out.append((start + (end - start) * done / total, start + (end - start) * (done + c) / total))
            done += c
    return out


def inside(weights, mask):
    """How much of the heads' attention [b, h, t, s] falls inside `mask` [b, t, s]: [b, h, t]."""
    return (weights * mask[:, None].to(weights.dtype)).sum(-1)


def led(weights, mask, rows):
    """A guide's loss: how little of the heads' attention falls inside `mask`, on `rows`."""
    return -torch.log(inside(weights, mask).clamp_min(1e-4)).mean(1)[rows].mean()


def position_fit(enc, code, ridge=0.0):
    """The least-squares linear read of the positional code [n, d] from encoder outputs [n, d]: weights
    [d + 1, d] (the last row the bias) in double precision. A ridge keeps the weights small where the
    outputs hardly vary, so that the read survives the encoder's next steps."""
    x = torch.cat([enc, torch.ones(len(enc), 1, dtype=enc.dtype)], 1).double()
    return torch.linalg.solve(x.t() @ x + ridge * torch.eye(x.shape[1], dtype=torch.double), x.t() @ code.double())


def scores(model, hidden, rows, table):
    """The logits of the used rows, and one constant zero logit that stands for every unused token (their
    embeddings stay zero)."""
    logits = model.logits(hidden, rows, table)
    return torch.cat([logits, torch.zeros(*logits.shape[:-1], 1)], dim=-1)


def segment_ends(inputs):
    """Where segments end, as three masks over the steps: the step whose input is a segment's last word
    (its target the end time), the step after it (the decision after the end time) and the step whose
    target is that last word."""
    # A word followed by a time token closes a segment.
    closes = (inputs[:, :-1] < tk.EOT) & (inputs[:, 1:] >= tk.TIME0)
    last_word, stop = torch.zeros_like(inputs, dtype=torch.bool), torch.zeros_like(inputs, dtype=torch.bool)
    last_word[:, :-1], stop[:, 1:] = closes, closes
    final = torch.zeros_like(inputs, dtype=torch.bool)
    final[:, :-2] = closes[:, 1:]
    return last_word, stop, final


def loss_of(model, ctc, rows, mel, inputs, targets, sounds, guide, first=0, enc=None, lead_first=False,
            position=None, readings=None, teacher=None, kept_rows=None, rest_teacher=None, teacher_enc=None,
            held_rows=None, rest_hold=0.0, rest_until=None, rest_ear=False, rest_rows=None):
    """With `enc` given (a frozen encoder's output), the encoder and its phoneme classifier are left out;
    the first layer's guide (see own_stretch) only with `lead_first`, else None; the position loss only
    with a `position` head, else None. `readings` (share, passes, generator) mixes the model's own
    readings into the inputs (see own_readings). With a `teacher` (the model as it started; it hears
    `mel` itself unless the encoder is frozen), the mean divergence of the decoder's scores from the
    teacher's at each target step is added as a sixth value (else None); `kept_rows` (one bool a
    window) limits it to those windows; `teacher_enc` (frozen only) is the teacher's own encoder output,
    which it then hears in place of `enc`. A `rest_teacher` holds the other windows to its own scores: the
    seventh value (else None); with `rest_ear` it hears `teacher_enc` too, with `rest_rows` (one bool a
    window) it holds only those of the other windows. With `held_rows` (one bool a
    window; not frozen), the encoder's output on those windows is held to the teacher's: the eighth value
    (else None); with `rest_hold`, the other windows' output is held too, `rest_hold` times as strongly (with
    `rest_until`, only its first `rest_until` seconds)."""
    frozen = enc is not None
    if not frozen:
        enc = model.encoder(mel, first)
    weights = []
    table = model.decoder.table()
    if readings is not None:
        inputs = own_readings(model, enc.detach(), inputs, targets, rows, table.detach(), *readings)
    logits = scores(model, model.decoder.hidden(inputs, enc, weights, table), rows, table)
    last_word, stop, final = segment_ends(inputs)
    if STOP_WEIGHT[0] == 1.0 and END_WEIGHT[0] == 1.0 and WORD_WEIGHT[0] == 1.0:
        ce = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), targets.reshape(-1), ignore_index=-100)
    else:
        each = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), targets.reshape(-1), ignore_index=-100,
                               reduction="none").reshape(targets.shape)
        w = (torch.where(stop, STOP_WEIGHT[0], 1.0) * torch.where(last_word, END_WEIGHT[0], 1.0)
             * torch.where(final, WORD_WEIGHT[0], 1.0) * (targets != -100))
        ce = (each * w).sum() / w.sum()
    def divergence(source, at, end_weight=1.0, ear=None):
        windows = at.any(1)
        if not windows.any():
            return logits.sum() * 0.0  # no window of a kept kind in this batch
        # The source reads only the windows it holds: with two sources, each its own share of the batch.
        with torch.no_grad():
            known = source.decoder.table()
            heard = (enc if ear is None else ear)[windows] if frozen else source.encoder(
                mel[windows], first[windows] if torch.is_tensor(first) else first)
            reference = scores(source, source.decoder.hidden(inputs[windows], heard, None, known), rows, known)
        ours, theirs = logits[at].log_softmax(-1), reference[at[windows]].log_softmax(-1)
        if end_weight == 1.0:
            return F.kl_div(ours, theirs, log_target=True, reduction="batchmean")
        each = F.kl_div(ours, theirs, log_target=True, reduction="none").sum(-1)
        # The steps around a segment's end, where the decoder chooses between ending and reading on.
        w = torch.where((last_word | stop)[at], end_weight, 1.0)
        return (each * w).sum() / len(each)

    kept = rested = None
    if teacher is not None:
        # What the model read before the run, at the same steps: the draw may move only where its
        # windows pull harder than the divergence, so what they do not show is kept.
        steps = targets != -100
        kept = divergence(teacher, steps if kept_rows is None else steps & kept_rows[:, None], KEEP_END_WEIGHT[0],
                          teacher_enc)
        if rest_teacher is not None:
            rest = ~kept_rows if rest_rows is None else ~kept_rows & rest_rows
            rested = divergence(rest_teacher, steps & rest[:, None], ear=teacher_enc if rest_ear else None)
    held = None
    if held_rows is not None and not frozen:
        # The scores on the training windows can stay while what the encoder hears drifts, and the long
        # files read the drift: the output itself, relative to the teacher's own size.
        def drift(chosen, frames=None):
            with torch.no_grad():
                theirs = teacher.encoder(mel[chosen], first[chosen] if torch.is_tensor(first) else first)
            ours = enc[chosen]
            if frames is not None:
                ours, theirs = ours[:, :frames], theirs[:, :frames]
            return (ours - theirs).pow(2).mean() / theirs.pow(2).mean()
        held = drift(held_rows) if held_rows.any() else enc.sum() * 0.0
        rest = ~held_rows
        if rest_hold > 0 and rest.any():
            held = held + rest_hold * drift(rest, None if rest_until is None else max(1, int(rest_until * 50)))
    # Connectionist temporal classification of the phonemes straight from the encoder: it makes the
    # encoder hear speech sounds long before the decoder's cross-attention has learned where to look.
    # Training only; the head is not part of the exported model.
    if frozen:
        aux = torch.zeros(())
    else:
        log_probs = ctc(enc).log_softmax(-1).transpose(0, 1)
        frames = torch.full((mel.shape[0],), enc.shape[1], dtype=torch.long)
        aux = F.ctc_loss(log_probs, sounds[0], frames, sounds[1], blank=0, zero_infinity=True)
    # The last layer's cross-attention heads, which align text with audio, are led to each word's
    # stretch of audio: alignment is otherwise slow to emerge from scratch, and word times need it.
    mask, rows_guided = guide
    lead = led(weights[-1], mask, rows_guided)
    # The first layer's heads are led to where the input token itself was spoken: a word to its own
    # stretch (found by its sound, wherever it lies), a time token to its moment, so that the later
    # layers have a place in the window to read on from.
    own = None
    if lead_first:
        own, has_own = own_stretch(inputs, mask, rows_guided, first)
        own = led(weights[0], own, has_own) if has_own.any() else torch.zeros(())
    # The encoder's output must still tell where in the window it is (the time tokens and the decoder's
    # search for a time's moment need it) when the positional table is weak: a linear read of the
    # table's code from the output, training only like the phoneme classifier.
    place = None
    if position is not None and not frozen:
        code = model.encoder.positions(first, enc.shape[1])
        place = F.mse_loss(position(enc), code.expand(enc.shape[0], -1, -1))
    return ce, aux, lead, own, place, kept, rested, held


def own_readings(model, enc, inputs, targets, rows, table, share, passes, g):
    """The decoder's inputs with about `share` of their words and times replaced by what the model reads
    there itself (greedy, given the inputs before it; the targets stay). Each pass reads again after the
    last one's mix, so that later mistakes follow earlier ones, as when a window is read freely: a
    model taught only on the right words loses its way after its own."""
    tokens = torch.cat([rows, torch.tensor([tk.EOT])])  # the last score stands for the unused rows
    kind = lambda t: torch.where(t < tk.EOT, 1, torch.where(t >= tk.TIME0, 2, 0))
    # Input j + 1 is what target j reads; only words and times are swapped, each for its own kind.
    after = torch.zeros_like(inputs, dtype=torch.bool)
    after[:, 1:] = targets[:, :-1] >= 0
    chosen = after & (kind(inputs) > 0) & (torch.rand(inputs.shape, generator=g) < share)
    mixed = inputs
    with torch.no_grad():
        for _ in range(passes):
            logits = scores(model, model.decoder.hidden(mixed, enc, None, table), rows, table)
            read = torch.full_like(inputs, tk.EOT)
            read[:, 1:] = tokens[logits[:, :-1].argmax(-1)]
            mixed = torch.where(chosen & (kind(read) == kind(inputs)), read, inputs)
    return mixed


def own_stretch(inputs, mask, rows_guided, first=0):
    """Where each input token was spoken, as a mask over encoder positions: a word's stretch is the guide
    of the row before it (whose target it was), a time token's the 0.1 s around its time."""
    own, has = torch.zeros_like(mask), torch.zeros_like(rows_guided)
    own[:, 1:], has[:, 1:] = mask[:, :-1], rows_guided[:, :-1]
    frames = mask.shape[-1]
    times = inputs >= tk.TIME0
    at = inputs - tk.TIME0 - (first[:, None] if torch.is_tensor(first) else first)
    times &= (at >= 0) & (at < frames)
    near = (torch.arange(frames)[None, None] - at[..., None]).abs() <= 5
    own |= near & times[..., None]
    return own, has | times


class EncodedWindows:
    """For --frozen-encoder: windows whose encoder output is computed once (without gradients, a third
    of a training step's encoder cost) and then serves several decoder steps; new windows push out
    the oldest. With an `ear` (another model), its encoder's output is kept as well for the windows whose
    kind `hears` (the others would never be read by it)."""

    def __init__(self, capacity, ear=None, hears=lambda kind: True):
        self.capacity, self.items, self.ear, self.hears = capacity, [], ear, hears

    @torch.no_grad()
    def add(self, model, count, make, kind=""):
        while count > 0:
            mel, inputs, targets, _, (guide, guided), first = make(min(6, count))
            enc = model.encoder(mel, first)
            heard = self.ear.encoder(mel, first) if self.ear is not None and self.hears(kind) else None
            for b in range(mel.shape[0]):
                n = int((targets[b] != -100).sum())
                self.items.append((enc[b].clone(), inputs[b, :n].clone(), targets[b, :n].clone(), guide[b, :n].clone(),
                                   guided[b, :n].clone(), kind, None if heard is None else heard[b].clone()))
            count -= mel.shape[0]
        del self.items[:max(0, len(self.items) - self.capacity)]

    def sample(self, size, rng):
        picked = [self.items[i] for i in rng.sample(range(len(self.items)), min(size, len(self.items)))]
        longest = max(len(p[1]) for p in picked)
        frames = picked[0][0].shape[0]
        inputs = torch.full((len(picked), longest), tk.EOT, dtype=torch.long)
        targets = torch.full((len(picked), longest), -100, dtype=torch.long)
        guide = torch.zeros((len(picked), longest, frames), dtype=torch.bool)
        guided = torch.zeros((len(picked), longest), dtype=torch.bool)
        for b, (_, i, t, g, gd, _, _) in enumerate(picked):
            inputs[b, :len(i)], targets[b, :len(t)], guide[b, :len(i)], guided[b, :len(i)] = i, t, g, gd
        kinds = [p[5] for p in picked]
        # A window the ear does not hold stands in with the frozen output: its rows are never read.
        heard = None if self.ear is None else torch.stack([p[0] if p[6] is None else p[6] for p in picked])
        return torch.stack([p[0] for p in picked]), inputs, targets, (guide, guided), kinds, heard


def parse_phase(text):
    """"5/30<10/30a:32/6/6:400" -> ([(label, seconds, speech seconds or None, crop, anywhere, batch size), ...],
    steps)."""
    labels, sizes, steps = text.split(":")
    labels, sizes = labels.split("/"), [int(n) for n in sizes.split("/")]
    kinds = []
    for k in range(max(len(labels), len(sizes))):
        label = labels[k % len(labels)]
        seconds, _, speech = label.rstrip("acdflprs").partition("<")
        anywhere = next((c for c in "dflsp" if c in label), "a" in label)
        crop = "r" if "r" in label else "c" in label
        kinds.append((label, int(seconds), float(speech) if speech else None, crop, anywhere,
                      sizes[k % len(sizes)]))
    return kinds, int(steps)


def new_layers(have, want):
    """The layers a stack grown from `have` to `want` layers adds: identity layers put in before the last one."""
    return range(have - 1, want - 1)


def grown(state, model, fresh=None):
    """Weights of a model with fewer encoder or decoder layers, with identity layers (zero output
    projections) put in before the last one, so that the grown model starts out computing what the
    small one did. The new layers' other weights come from `fresh` (default: the model's own)."""
    out = dict(state)
    fresh = model.state_dict() if fresh is None else fresh
    for stack in ("encoder", "decoder"):
        have, want = depth(state, stack), len(getattr(model, stack).layers)
        if have == want:
            continue
        if have > want:
            raise ValueError(f"the weights have {have} {stack} layers, the model {want}")
        prefix = f"{stack}.layers."
        # Layer i of the grown model comes from the small model's layer source[i]; the others are new.
        source = {i: i for i in range(have - 1)} | {want - 1: have - 1}
        out = {k: v for k, v in out.items() if not k.startswith(prefix)}
        for k, v in fresh.items():
            if not k.startswith(prefix):
                continue
            i, name = k.split(".", 3)[2:]
            if int(i) in source:
                out[k] = state[f"{prefix}{source[int(i)]}.{name}"]
            elif name.endswith(("out_proj.weight", "out_proj.bias", "fc2.weight", "fc2.bias")):
                out[k] = torch.zeros_like(v)
            else:
                out[k] = v
    return out


def grown_params(model, initial):
    """The ids of the parameters in the layers that growing `initial`'s weights to `model` adds."""
    return {id(p) for stack in ("encoder", "decoder")
            for i in new_layers(depth(initial, stack), len(getattr(model, stack).layers))
            for p in getattr(model, stack).layers[i].parameters()}


def carried_moments(optimizer, params, added):
    """The optimizer state of the weights a model grew from, reindexed for its parameters `params` (in
    the optimizer's order): the shared weights keep their moments, the `added` ones (ids) start without."""
    kept = [k for k, p in enumerate(params) if id(p) not in added]
    if len(optimizer["param_groups"]) != 1 or len(kept) != len(optimizer["param_groups"][0]["params"]):
        raise ValueError("the optimizer state does not belong to the weights grown from")
    return {kept[int(i)]: st for i, st in optimizer["state"].items()}


def noisy(inputs, share, words, rng):
    """The decoder's inputs with `share` of their words swapped for random ones (time and special tokens
    stay): in a window read freely, the words before a place are the model's own, mistakes and all."""
    g = torch.Generator().manual_seed(rng.randrange(1 << 31))
    swap = (inputs < tk.EOT) & (torch.rand(inputs.shape, generator=g) < share)
    return torch.where(swap, words[torch.randint(len(words), inputs.shape, generator=g)], inputs)


def token_rows(tok):
    """The ids the model uses, and the row of each among them (the logits are computed for these only)."""
    rows = torch.tensor(tok.used_ids())
    return rows, {int(t): k for k, t in enumerate(rows)}


def compact(model, opt, ctc, step, rows, params, position=None):
    """Everything a --resume needs, small enough to commit: the used token rows only (the others stay
    zero), the weights in half precision (as the exported model has them; the rounding is far below
    one step's change), the optimizer's moments in bfloat16."""
    table = model.decoder.embed_tokens.weight
    index = next((i for i, p in enumerate(params) if p is table), -1)  # -1: the table is not trained
    weights = dict(model.state_dict())
    weights["decoder.embed_tokens.weight"] = table.detach()[rows].clone()
    weights = {k: v.half() if v.is_floating_point() else v for k, v in weights.items()}
    weights.update(model.encoder_settings())  # after the rounding: the settings stay exact
    optimizer = opt.state_dict()
    optimizer["state"] = {i: {name: (v[rows] if i == index and v.dim() else v).to(torch.bfloat16)
                              if name.startswith("exp_avg") else v for name, v in st.items()}
                          for i, st in optimizer["state"].items()}
    state = {"model": weights, "optimizer": optimizer, "ctc": ctc.state_dict(), "step": step, "rows": rows,
             "embedding_row": index}
    if position is not None:
        state["position"] = position.state_dict()
    return state


def expanded(state):
    """The inverse of `compact`: full-size token table and float32 moments."""
    rows, index = state["rows"], state["embedding_row"]
    weights = {k: v.float() if v.is_floating_point() else v for k, v in state["model"].items()}
    small = weights["decoder.embed_tokens.weight"]
    weights["decoder.embed_tokens.weight"] = torch.zeros(CONFIG["vocab_size"], small.shape[1]).index_copy_(0, rows, small)
    for i, st in state["optimizer"]["state"].items():
        for name in ("exp_avg", "exp_avg_sq"):
            v = st[name].float()
            if i == index:
                v = torch.zeros(CONFIG["vocab_size"], v.shape[1]).index_copy_(0, rows, v)
            st[name] = v
    return weights, state["optimizer"]


def time_code(place, periods=None):
    """The code the time tokens' embeddings are learned over: with the encoder's place kept apart, its own table
    (time token k stands for encoder position k), else None (sinusoids over all channels)."""
    return place_table(tk.VOCAB_SIZE - tk.TIME0, CONFIG["d_model"], place, periods) if place else None


def follow_place(model):
    """Points the time code at the encoder's place code as loaded (its periods come with the weights)."""
    if model.decoder.time_code is not None and model.encoder.place:
        model.decoder.time_code.code = time_code(model.encoder.place, model.encoder.periods)


def depth(weights, stack):
    """The number of encoder or decoder layers in the given weights (0 if they hold none)."""
    prefix = f"{stack}.layers."
    return 1 + max((int(k.split(".")[2]) for k in weights if k.startswith(prefix)), default=-1)


# Heads keep this width as a model grows wider (widen.py doubles the heads with the width).
HEAD_WIDTH = 32


def fit_config(weights):
    """Sets CONFIG's depths and width to those of the given weights (models grow by layers and widen.py)."""
    for stack in ("encoder", "decoder"):
        layers = depth(weights, stack)
        if layers:
            CONFIG[f"{stack}_layers"] = layers
    if "encoder.conv1.weight" in weights:
        d = weights["encoder.conv1.weight"].shape[0]
        CONFIG.update(d_model=d, encoder_ffn_dim=4 * d, decoder_ffn_dim=4 * d,
                      encoder_attention_heads=d // HEAD_WIDTH, decoder_attention_heads=d // HEAD_WIDTH)


def plain_weights(path):
    """The plain model weights of a .pt, or of a checkpoint (.opt) with its time code folded in; CONFIG's
    depths follow them."""
    state = torch.load(path)
    if "rows" not in state:
        fit_config(state)
        return state
    weights, _ = expanded(state)
    fit_config(weights)
    model = Whisper(CONFIG)
    if any(k.startswith("decoder.time_code.") for k in weights):
        model.decoder.use_time_code(tk.TIME0, tk.VOCAB_SIZE - tk.TIME0)
    model.load(weights)
    follow_place(model)
    return model.folded()


def lang_tokens(text, flag):
    """The language tokens of a flag's comma-separated codes (none for an empty text)."""
    codes = [code for code in text.split(",") if code]
    if any(code not in tk.WHISPER_LANGUAGES for code in codes):
        raise SystemExit(f"{flag}: not a language code in {text}")
    return torch.tensor([tk.lang_token(code) for code in codes], dtype=torch.long)


def numbers(text):
    """A comma-separated list of numbers, as the command line gives it."""
    return [float(x) for x in text.split(",")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bank", required=True, help="utterance bank; several are separated by commas")
    ap.add_argument("--bank-share", type=numbers, default=None,
                    help="a weight for each bank's utterances in the draw, in --bank's order (default: 1 each)")
    ap.add_argument("--bank-share-run-on", type=numbers, default=None,
                    help="the same for the windows labelled l (cut from a long recording); default: --bank-share")
    ap.add_argument("--bank-share-late", type=numbers, default=None,
                    help="the same for the windows labelled p (one utterance at --late-at); default: --bank-share")
    ap.add_argument("--out", required=True)
    ap.add_argument("--phases", default="5:32:1500,10:16:1500,30:8:400", help="seconds:batch:steps,...; seconds ending in c: half the batches are crops placed anywhere in 30 s;"
                         " ending in a: speech anywhere in the window (compose_anywhere), also a with c;"
                         " ending in d: the same with deferring targets (timestamps always);"
                         " ending in f: the same with the first utterance starting within --first-at;"
                         " ending in s: one whole utterance, nothing after it;"
                         " ending in p: the same, starting within --late-at;"
                         " ending in r: every window a crop at a place of its own anywhere in 30 s;"
                         " 5/30:32/6:400 alternates the two kinds of batch step by step; 30<10 is a 30 s window with"
                         " speech in its first 10 s only")
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--ctc", type=float, default=0.5, help="weight of the encoder's phoneme classification loss")
    ap.add_argument("--lead", type=float, default=0.5, help="weight of the cross-attention guide")
    ap.add_argument("--encoder-position-scale", type=float, help="weight of the encoder's positional table"
                    " (see model.Encoder); a --resume keeps the checkpoint's")
    ap.add_argument("--lead-first", type=float, default=0.0, help="weight of the first decoder layer's guide to"
                    " each input token's own stretch of audio (see own_stretch)")
    ap.add_argument("--position-ramp", type=int, default=0, help="steps over which the positional table's weight"
                    " goes from 1 to --encoder-position-scale, so that the decoder follows the encoder as it changes")
    ap.add_argument("--position-loss", type=float, default=0.0, help="weight of a linear read of the positional"
                    " code from the encoder's output (see loss_of); a --resume keeps the checkpoint's head")
    ap.add_argument("--init-from", help="start from these model weights (.pt, with the classifier of the .opt beside"
                                        " it if there is one) with a new optimizer; weights with fewer decoder layers grow")
    ap.add_argument("--place-dims", type=int, default=0, help="keep the encoder's place apart in this many channels"
                    " (see model.Encoder.set_place); the others then see nothing of the place")
    ap.add_argument("--place-periods", type=numbers, default=None,
                    help="with --place-dims: the place code's periods in positions, one for every four channels"
                    " (by default spaced evenly on a log scale from 16 to 4000; periods near whole-number ratios"
                    " of each other come round together, and times that far apart look alike)")
    ap.add_argument("--place-fade", type=int, default=0, help="with --place-dims: steps over which the plain table"
                    " and the weights that reach the place channels fade out, so that the decoder follows")
    ap.add_argument("--place-attention", action="store_true", help="with --place-dims: the encoder's attention"
                    " queries and keys may read the place channels")
    ap.add_argument("--warp", type=float, default=0.0, help="stretch each window's spectrum along frequency"
                    " by a factor drawn from 1 +- this (0.1: 0.9-1.1), as voices of other lengths of vocal tract")
    ap.add_argument("--warp-ru", type=float, default=None, help="--warp for the Russian windows alone"
                    " (the stretch helps other English voices more than Russian ones); --warp when not given")
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--keep-bad", action="store_true", help="save each skipped batch and the weights before it")
    ap.add_argument("--resume", action="store_true", help="continue from the OUT.pt/OUT.opt checkpoint")
    ap.add_argument("--save-every", type=int, default=100, help="steps between checkpoints")
    ap.add_argument("--keep-saves", action="store_true", help="also keep the plain weights of every save as"
                    " OUT.sSTEP.pt, for means of a run's last saves")
    ap.add_argument("--time-code", action="store_true", help="learn the time tokens' embeddings as a map of the"
                                                            " encoder's positional code (see model.TimeCode)")
    ap.add_argument("--time-lr", type=float, default=1.0, help="with --time-code: the time code's learning rate"
                    " as a multiple of --lr")
    ap.add_argument("--first-at", type=numbers, default=FIRST_AT,
                    help="LO,HI: where the first utterance of windows labelled f starts (seconds)")
    ap.add_argument("--late-at", type=numbers, default=LATE_AT,
                    help="LO,HI: where the lone utterance of windows labelled p starts (seconds)")
    ap.add_argument("--ru-share-late", type=float, default=None,
                    help="share of Russian in windows labelled p (default: as --ru-share)")
    ap.add_argument("--stamp-single", type=float, default=STAMP_SINGLE[0],
                    help="share of windows labelled s or p whose targets have timestamps")
    ap.add_argument("--levels", type=numbers, default=LEVELS,
                    help="LO,HI: the range of utterance levels in windows with speech anywhere")
    ap.add_argument("--join", type=float, default=JOIN[0], help="how often an utterance in windows with speech"
                    " anywhere runs on into a second sentence with no pause, read as one segment")
    ap.add_argument("--join-long", type=float, default=JOIN[1], help="the same in windows labelled l")
    ap.add_argument("--join-single", type=float, default=JOIN[2], help="the same in windows labelled s: the one"
                    " utterance is then two sentences said in one breath")
    ap.add_argument("--defer", type=float, default=DEFER[0], help="how often windows labelled a, f or l get deferring"
                    " targets (as those labelled d): utterances beyond a reach of 7-13 s are left to the next window")
    ap.add_argument("--stop-weight", type=float, default=STOP_WEIGHT[0], help="loss weight of the step after a"
                    " segment's end time: the end of text, the next segment or the next window's start")
    ap.add_argument("--end-weight", type=float, default=END_WEIGHT[0], help="loss weight of the step after a"
                    " segment's last word (its target is the segment's end time)")
    ap.add_argument("--word-weight", type=float, default=WORD_WEIGHT[0], help="loss weight of the step whose"
                    " target is a segment's last word")
    ap.add_argument("--insert", type=float, default=0.0, help="share of windows whose decoder inputs get a"
                    " repeat or stray words that the targets step over (see insert)")
    ap.add_argument("--ru-share", type=float, default=None, help="share of windows in Russian (default: an"
                    " even draw)")
    ap.add_argument("--decoder-layers", type=int, default=None, help="grow the decoder of --init-from to this"
                    " many layers (identity layers put in before the last one)")
    ap.add_argument("--encoder-layers", type=int, default=None, help="the same for the encoder")
    ap.add_argument("--grow-seed", type=int, default=None, help="draw the random start of the layers that"
                    " --encoder-layers or --decoder-layers add from this seed instead of --seed, so that draws"
                    " differing in --seed alone start alike (and their saves can be averaged)")
    ap.add_argument("--grown-lr", type=float, default=1.0, help="the rate of the layers that --encoder-layers"
                    " or --decoder-layers add, as a multiple of --lr")
    ap.add_argument("--keep-moments", action="store_true", help="with --init-from: the optimizer starts from the"
                    " moments of the .opt beside it for every weight the two models share (new layers start"
                    " without); the step count and the rate's schedule start anew")
    ap.add_argument("--input-noise", type=float, default=0.0, help="the share of the words given to the decoder as"
                    " what came before that are swapped for random words (the targets stay), so that it learns to"
                    " read on after its own mistakes")
    ap.add_argument("--own-readings", type=float, default=0.0, help="the share of the words and times given to"
                    " the decoder as what came before that are replaced by what the model itself reads there"
                    " (see own_readings)")
    ap.add_argument("--own-passes", type=int, default=2, help="with --own-readings: readings after readings")
    ap.add_argument("--frozen-encoder", action="store_true", help="train the decoder only, on encoder outputs"
                    " computed once per window and reused (full 30 s windows; crops labelled r are encoded every"
                    " step); a --resume keeps the mode")
    ap.add_argument("--keep", type=float, default=0.0, help="weight of the divergence of the decoder's scores"
                    " from those of the weights the run started from (which, with the whole model trained, hear"
                    " each window with their own encoder)")
    ap.add_argument("--pull", type=float, default=0.0, help="weight of the squared distance of the weights from"
                    " those the run started from (a pull in weight space, where --keep pulls the scores)")
    ap.add_argument("--keep-from", default="", help="with --keep: the scores of these weights (a .pt or a"
                    " checkpoint of the same shape) are kept, not those of the weights the run started from")
    ap.add_argument("--keep-kinds", default="", help="with --keep: only windows of these kinds (letters of"
                    " the phases' labels, e.g. afs), so that the others may move freely")
    ap.add_argument("--keep-langs", default="", help="with --keep: only windows in these languages (codes,"
                    " e.g. en), so that the others may move freely; with --keep-kinds, windows of both")
    ap.add_argument("--keep-either", action="store_true", help="with --keep-kinds and --keep-langs: windows of"
                    " those kinds or in those languages are held, not only windows of both")
    ap.add_argument("--keep-own-encoder", action="store_true", help="with --keep-from and --frozen-encoder: the"
                    " held scores are those of --keep-from hearing each window through its own encoder (not the"
                    " frozen one), so that a decoder over one encoder can be held to a model with another")
    ap.add_argument("--keep-end-weight", type=float, default=KEEP_END_WEIGHT[0], help="with --keep: the"
                    " weight of the divergence at the step after a segment's last word and the one after its end"
                    " time (1: like every other step)")
    ap.add_argument("--hold-encoder", type=float, default=0.0, help="with --keep-from, whole model: weight of"
                    " the encoder's output's squared distance from that of --keep-from (relative to its size)")
    ap.add_argument("--hold-langs", default="", help="with --hold-encoder: only windows in these languages (codes)")
    ap.add_argument("--hold-kinds", default="", help="with --hold-encoder: only windows of these kinds (letters of"
                    " the phases' labels); with --hold-langs, windows of those kinds or in those languages")
    ap.add_argument("--hold-rest-until", type=float, default=None, help="with --hold-rest: hold only the first"
                    " these seconds of the windows it holds (the start of speech, where the rest may move)")
    ap.add_argument("--hold-rest", type=float, default=0.0, help="with --hold-langs or --hold-kinds: weight of"
                    " the same hold on the windows they leave out")
    ap.add_argument("--keep-before", type=float, default=None, help="with --keep-kinds and --keep-rest: a window"
                    " of a held kind is held to --keep-from only if its first word starts before these seconds"
                    " into the window, else to --keep-rest-from (the late places may keep another's readings)")
    ap.add_argument("--keep-after", type=float, default=None, help="with --keep-kinds and --keep-rest: a window"
                    " of a held kind is held to --keep-from only if its first word starts at or after these"
                    " seconds into the window, else to --keep-rest-from (the early places may keep another's)")
    ap.add_argument("--keep-early", type=float, default=None, help="with --keep: also hold the windows whose"
                    " first word starts before these seconds into the window (and those without words), whatever"
                    " their kind or language (the readings of speech at a window's start)")
    ap.add_argument("--keep-early-kinds", default="", help="with --keep-early: only windows of these kinds"
                    " (letters of the phases' labels)")
    ap.add_argument("--keep-rest", type=float, default=0.0, help="with --keep-kinds or --keep-langs: weight of"
                    " the divergence of the windows they leave out from the scores of --keep-rest-from")
    ap.add_argument("--keep-rest-kinds", default="", help="with --keep-rest: only the windows of these kinds"
                    " (letters of the phases' labels) among those --keep leaves out are held, the others move freely")
    ap.add_argument("--keep-rest-from", default="", help="with --keep-rest: the weights whose scores those"
                    " windows keep (a .pt or a checkpoint; a model grown from them keeps theirs)")
    ap.add_argument("--keep-rest-own-encoder", action="store_true", help="with --keep-rest, --keep-own-encoder"
                    " and --keep-either: --keep-rest-from hears each window through --keep-from's encoder (for"
                    " weights that share it), so that the windows left free are held to that model's own readings")
    ap.add_argument("--train-only", default="", help="train only the weights whose names begin with one of"
                    " these prefixes (comma-separated, e.g. decoder.layers.0.); the rest stay as they start."
                    " A --resume takes the same prefixes")
    ap.add_argument("--cache", type=int, default=400, help="--frozen-encoder: windows kept")
    ap.add_argument("--fresh", type=int, default=24, help="--frozen-encoder: new windows every --refresh steps")
    ap.add_argument("--refresh", type=int, default=20)
    a = ap.parse_args()
    FIRST_AT[:] = a.first_at
    LATE_AT[:] = a.late_at
    RU_SHARE_LATE[0] = a.ru_share_late
    STAMP_SINGLE[0] = a.stamp_single
    LEVELS[:] = a.levels
    JOIN[0], JOIN[1], JOIN[2] = a.join, a.join_long, a.join_single
    DEFER[0] = a.defer
    RU_SHARE[0] = a.ru_share
    WARP[:] = [a.warp, random.Random(a.seed * 31 + 1), a.warp_ru]
    STOP_WEIGHT[0] = a.stop_weight
    END_WEIGHT[0] = a.end_weight
    WORD_WEIGHT[0] = a.word_weight
    KEEP_END_WEIGHT[0] = a.keep_end_weight
    INSERT[:2] = [a.insert, random.Random(a.seed * 31 + 2)]
    torch.set_num_threads(a.threads)
    # oneDNN's convolution backward in this PyTorch build returns wildly wrong encoder gradients now
    # and then (up to 1e23, differing between identical runs); the plain kernels are exact.
    torch.backends.mkldnn.enabled = False
    torch.manual_seed(a.seed)
    rng = random.Random(a.seed)
    np.random.seed(a.seed)

    tok = tk.Tokenizer()
    bank = Bank(a.bank, a.bank_share, a.bank_share_run_on, a.bank_share_late)
    rows, row_of = token_rows(tok)
    words = rows[rows < tk.EOT]
    INSERT[2] = words
    phonemes, classes = phoneme_table(tok)

    # The depths: those of the weights trained on, unless grown.
    initial = plain_weights(a.init_from) if a.init_from else None
    if a.resume and os.path.exists(a.out + ".opt"):
        plain_weights(a.out + ".opt")
    if a.decoder_layers:
        CONFIG["decoder_layers"] = a.decoder_layers
    if a.encoder_layers:
        CONFIG["encoder_layers"] = a.encoder_layers
    model = Whisper(CONFIG)
    with torch.no_grad():
        emb = model.decoder.embed_tokens.weight
        emb.normal_(0, 0.02)
        unused = torch.ones(emb.shape[0], dtype=torch.bool)
        unused[rows] = False
        emb[unused] = 0
        model.decoder.embed_positions.weight.normal_(0, 0.02)
    ctc = torch.nn.Linear(CONFIG["d_model"], classes)
    position = torch.nn.Linear(CONFIG["d_model"], CONFIG["d_model"]) if a.position_loss > 0 else None
    fitted = False
    moments = None
    if a.init_from:
        fresh = None
        if a.grow_seed is not None:
            # Another model drawn beside the global stream, so --seed's draws stay as they were.
            with torch.random.fork_rng():
                torch.manual_seed(a.grow_seed)
                fresh = Whisper(CONFIG).state_dict()
        model.load(grown(initial, model, fresh))
        state = os.path.splitext(a.init_from)[0] + ".opt"
        if a.keep_moments and not os.path.exists(state):
            raise SystemExit(f"--keep-moments: no {state}")
        if os.path.exists(state):
            state = torch.load(state)
            if a.keep_moments:
                moments = state
            ctc.load_state_dict(state["ctc"])
            if position is not None and "position" in state:
                position.load_state_dict(state["position"])
                fitted = True
    # A fade to a place kept apart starts from the table the initial weights had (a --resume sets it by the step).
    fade_from = model.encoder.position_scale
    if a.encoder_position_scale is not None:
        model.encoder.position_scale = a.encoder_position_scale
    place_scale = model.encoder.position_scale
    if a.place_dims:
        model.encoder.set_place(a.place_dims, a.place_periods)
        model.encoder.place_attention = a.place_attention
        if not a.place_fade:
            model.encoder.confine()

    def fade(step):
        """During --place-fade: the plain table's weight for this step (falling to 0)."""
        if a.place_dims and a.place_fade:
            model.encoder.legacy = fade_from * max(0.0, 1.0 - step / a.place_fade)
            model.encoder.position_scale = place_scale * min(1.0, step / a.place_fade)

    def ramp(step):
        if a.position_ramp > 0 and a.encoder_position_scale is not None:
            model.encoder.position_scale = 1.0 + (a.encoder_position_scale - 1.0) * min(1.0, step / a.position_ramp)
    if a.time_code:
        model.decoder.use_time_code(tk.TIME0, tk.VOCAB_SIZE - tk.TIME0, time_code(a.place_dims, a.place_periods))
    def scorer(path):
        """Frozen weights whose scores a draw keeps; a grown model keeps those of the small one."""
        trained = dict(CONFIG)
        weights = plain_weights(path)  # sets CONFIG to their depths; the scorer takes the trained model's
        CONFIG.update(trained)
        source = Whisper(CONFIG)
        source.load(grown(weights, source))
        source.encoder.place_attention = a.place_attention
        return source.requires_grad_(False)

    teacher = None
    if a.keep > 0 and a.keep_from:
        teacher = scorer(a.keep_from)
    elif a.keep > 0:
        teacher = copy.deepcopy(model).requires_grad_(False)  # before a --resume: the weights the run began with
    # Like the teacher, taken before a --resume, so that a resumed run is pulled toward the same weights.
    anchor = [p.detach().clone() for p in model.parameters()] if a.pull > 0 else None
    if (a.keep_kinds or a.keep_from or a.keep_langs) and not a.keep > 0:
        raise SystemExit("--keep-kinds, --keep-langs and --keep-from take --keep")
    if a.keep_own_encoder and not (a.keep_from and a.frozen_encoder):
        raise SystemExit("--keep-own-encoder takes --keep-from and --frozen-encoder")
    if a.keep_either and not (a.keep_kinds and a.keep_langs):
        raise SystemExit("--keep-either takes --keep-kinds and --keep-langs")
    ear = teacher if a.keep_own_encoder else None
    # Whether a window of this kind (its phase label) is held by --keep, when --keep-kinds names some.
    of_kinds = lambda kind, letters: any(c in letters for c in kind.lstrip("0123456789.<"))
    kept_kind = lambda kind: not a.keep_kinds or of_kinds(kind, a.keep_kinds)
    # Which windows the ear hears: held by language, a window of any kind may be held.
    # Early windows are held whatever their kind unless --keep-early-kinds names some.
    early_kind = lambda kind: a.keep_early is not None and (not a.keep_early_kinds
                                                            or of_kinds(kind, a.keep_early_kinds))
    hears = (lambda kind: True) if a.keep_either else lambda kind: kept_kind(kind) or early_kind(kind)
    # One bool a window: whether its kind is one of these letters.
    rows_of_kinds = lambda kinds, letters: torch.tensor([of_kinds(k, letters) for k in kinds])
    rest_teacher = None
    if a.keep_rest > 0 or a.keep_rest_from:
        if not (a.keep_rest > 0 and a.keep_rest_from and (a.keep_kinds or a.keep_langs)):
            raise SystemExit("--keep-rest and --keep-rest-from go together, with --keep-kinds or --keep-langs")
        rest_teacher = scorer(a.keep_rest_from)
    if a.keep_rest_kinds and not a.keep_rest > 0:
        raise SystemExit("--keep-rest-kinds takes --keep-rest")
    if a.keep_rest_own_encoder and not (rest_teacher is not None and a.keep_own_encoder and a.keep_either):
        raise SystemExit("--keep-rest-own-encoder takes --keep-rest, --keep-own-encoder and --keep-either")
    if a.keep_early is not None and not a.keep > 0 or a.keep_early_kinds and a.keep_early is None:
        raise SystemExit("--keep-early takes --keep, and --keep-early-kinds takes --keep-early")
    for flag, given in (("--keep-before", a.keep_before), ("--keep-after", a.keep_after)):
        if given is not None and not (a.keep_kinds and a.keep_rest > 0):
            raise SystemExit(f"{flag} takes --keep-kinds and --keep-rest")
    kept_langs = lang_tokens(a.keep_langs, "--keep-langs")
    # The holds that go by where each window's speech starts.
    by_start = any(x is not None for x in (a.keep_before, a.keep_after, a.keep_early))
    holding = a.hold_encoder > 0 and a.keep_from and not a.frozen_encoder
    if (a.hold_encoder > 0 or a.hold_langs or a.hold_kinds) and not holding:
        raise SystemExit("--hold-encoder takes --keep-from and the whole model; --hold-langs and --hold-kinds"
                         " take --hold-encoder")
    held_langs = lang_tokens(a.hold_langs, "--hold-langs")
    if a.hold_rest_until is not None and not a.hold_rest > 0:
        raise SystemExit("--hold-rest-until takes --hold-rest")
    if a.hold_rest > 0 and not (holding and (a.hold_langs or a.hold_kinds)):
        raise SystemExit("--hold-rest takes --hold-encoder with --hold-langs or --hold-kinds")
    params = list(model.decoder.parameters()) if a.frozen_encoder else list(model.parameters()) + list(ctc.parameters())
    if a.train_only:
        prefixes = tuple(p for p in a.train_only.split(",") if p)
        named = {id(p): n for n, p in model.named_parameters()}
        for prefix in prefixes:
            if not any(n.startswith(prefix) for n in named.values()):
                raise SystemExit(f"--train-only: no weight's name begins with {prefix}")
        chosen = {id(p) for p in params if named.get(id(p), "").startswith(prefixes)}
        if not chosen:
            raise SystemExit("--train-only: none of these weights is trained in this mode")
        for p in params:
            if id(p) not in chosen:
                p.requires_grad_(False)
        params = [p for p in params if id(p) in chosen]
    if position is not None and not a.frozen_encoder:
        params += list(position.parameters())
    # The time code gets a rate of its own: it learns where the time tokens point, which at the rate that
    # suits the rest moves too slowly to undo what the first runs left in the rows.
    groups = [{"params": params, "scale": 1.0}]
    if a.time_code and a.time_lr != 1.0:
        timed = set(map(id, model.decoder.time_code.parameters()))
        rest, own = [p for p in params if id(p) not in timed], [p for p in params if id(p) in timed]
        params = rest + own  # the optimizer's order, which the checkpoint's state follows
        groups = [{"params": rest, "scale": 1.0}, {"params": own, "scale": a.time_lr}]
    if a.grown_lr != 1.0:
        # The layers a growth adds start from nothing; at the rate that suits the trained ones they would
        # hardly take part within a run.
        if initial is None:
            raise SystemExit("--grown-lr needs --init-from (also on a --resume)")
        added = grown_params(model, initial)
        groups = [dict(g, params=[p for p in g["params"] if id(p) not in added]) for g in groups]
        groups.append({"params": [p for p in params if id(p) in added], "scale": a.grown_lr})
        params = [p for g in groups for p in g["params"]]
    opt = torch.optim.AdamW(groups, lr=a.lr, weight_decay=0.01, betas=(0.9, 0.98))
    if moments is not None:
        if a.frozen_encoder or (a.time_code and a.time_lr != 1.0):
            raise SystemExit("--keep-moments takes the whole model with one rate for the weights it had")
        fresh = opt.state_dict()
        fresh["state"] = carried_moments(expanded(moments)[1], params, grown_params(model, initial))
        opt.load_state_dict(fresh)

    step = 0
    if a.resume and os.path.exists(a.out + ".opt"):
        state = torch.load(a.out + ".opt")
        if "rows" in state:
            weights, optimizer = expanded(state)
        else:
            weights, optimizer = state["model"] if "model" in state else torch.load(a.out + ".pt"), state["optimizer"]
        model.load(weights)
        follow_place(model)  # the checkpoint's place code, whatever the flags say
        opt.load_state_dict(optimizer)
        ctc.load_state_dict(state["ctc"])
        if position is not None and "position" in state:
            position.load_state_dict(state["position"])
            fitted = True
        step = state["step"]
        rng.seed(a.seed + step)
    if position is not None and not fitted and not a.frozen_encoder:
        # A new head starts as the least-squares read of the code from the encoder as it is, so that its
        # first gradients ask the encoder to keep its position, not to fit a random map.
        ramp(step)
        with torch.no_grad():
            mel = batch(bank, tok, 30, 8, random.Random(a.seed), row_of, phonemes, anywhere=True)[0]
            w = position_fit(model.encoder(mel).reshape(-1, CONFIG["d_model"]),
                             model.encoder.embed_positions.repeat(mel.shape[0], 1), ridge=1e-3)
            position.weight.copy_(w[:-1].t())
            position.bias.copy_(w[-1])
    phases = [parse_phase(p) for p in a.phases.split(",")]
    total = sum(steps for _, steps in phases)
    warmup = max(1, min(50 if a.init_from else 200, total // 10))
    done = 0
    started = time.time()
    cache = EncodedWindows(a.cache, ear, hears)

    def save():
        # The plain weights for export and --init-from; everything a --resume needs beside them.
        torch.save(model.folded(), a.out + ".pt")
        if a.keep_saves:
            shutil.copyfile(a.out + ".pt", f"{a.out}.s{step}.pt")
        torch.save(compact(model, opt, ctc, step, rows, params, position), a.out + ".opt")
    for kinds, steps in phases:
        full = [kind for kind in kinds if not kind[3]]  # the kinds that refresh the frozen encoder's cache
        for k in range(steps):
            done += 1
            if done <= step:
                continue  # finished before the resume
            # Alternating kinds keep what the long windows teach while the short ones teach words cheaply.
            label, seconds, speech, crop, anywhere, size = kinds[k % len(kinds)]
            lr = a.lr * min(1.0, (step + 1) / warmup) * (0.5 * (1 + math.cos(math.pi * step / total)) * 0.95 + 0.05)
            for g in opt.param_groups:
                g["lr"] = lr * g.get("scale", 1.0)
            ramp(step)
            fade(step)
            if a.frozen_encoder and not (crop == "r" or (not crop and seconds == 30)):
                raise ValueError("--frozen-encoder takes full 30 s windows and crops (r) only")
            if a.frozen_encoder and not crop:
                if step % a.refresh == 0 or len(cache.items) < size:
                    # Alternating kinds take turns refreshing (the batch steps only draw from the cache).
                    fresh_label, _, fresh_speech, _, fresh_anywhere, _ = full[(step // a.refresh) % len(full)]
                    cache.add(model, a.fresh, lambda n: batch(bank, tok, seconds, n, rng, row_of, phonemes, False,
                                                              fresh_speech, fresh_anywhere), fresh_label)
                enc, inputs, targets, guide, cached_kinds, teacher_enc = cache.sample(size, rng)
                mel, sounds, first = None, None, 0
            else:
                enc, cached_kinds, teacher_enc = None, [label] * size, None
                mel, inputs, targets, sounds, guide, first = batch(bank, tok, seconds, size, rng, row_of, phonemes,
                                                                   crop, speech, anywhere)
                if a.frozen_encoder:
                    # A crop's encoder output is cheap, and a cached one would repeat a few places: one per step.
                    with torch.no_grad():
                        enc = model.encoder(mel, first)
                        teacher_enc = ear.encoder(mel, first) if ear is not None and hears(label) else None
                    mel, sounds = None, None
            if a.input_noise > 0:
                inputs = noisy(inputs, a.input_noise, words, rng)
            kept_rows = None
            starts = first_word_at(*guide) if by_start else None
            if a.keep_kinds:
                kept_rows = rows_of_kinds(cached_kinds, a.keep_kinds)
                if a.keep_before is not None:
                    kept_rows &= starts < a.keep_before
                if a.keep_after is not None:
                    kept_rows &= starts >= a.keep_after
            if len(kept_langs):
                # The language token stands in each window's inputs, after any prompt.
                spoken = torch.isin(inputs, kept_langs).any(1)
                if kept_rows is None:
                    kept_rows = spoken
                else:
                    kept_rows = kept_rows | spoken if a.keep_either else kept_rows & spoken
            if a.keep_early is not None:
                early = starts < a.keep_early
                if a.keep_early_kinds:
                    early &= rows_of_kinds(cached_kinds, a.keep_early_kinds)
                kept_rows = early if kept_rows is None else kept_rows | early
            held_rows = None
            if a.hold_encoder > 0:
                held_rows = torch.isin(inputs, held_langs).any(1) if len(held_langs) else None
                if a.hold_kinds:
                    by_kind = rows_of_kinds(cached_kinds, a.hold_kinds)
                    held_rows = by_kind if held_rows is None else held_rows | by_kind
                if held_rows is None:
                    held_rows = torch.ones(len(inputs), dtype=torch.bool)
            readings = None
            if a.own_readings > 0:
                readings = (a.own_readings, a.own_passes, torch.Generator().manual_seed(rng.randrange(1 << 31)))
            ce, aux, lead, lead_first, place, kept, rested, held = loss_of(
                model, ctc, rows, mel, inputs, targets, sounds, guide, first, enc, lead_first=a.lead_first > 0,
                position=position, readings=readings, teacher=teacher, kept_rows=kept_rows,
                rest_teacher=rest_teacher, teacher_enc=teacher_enc, held_rows=held_rows,
                rest_hold=a.hold_rest / a.hold_encoder if a.hold_encoder > 0 else 0.0,
                rest_until=a.hold_rest_until, rest_ear=a.keep_rest_own_encoder,
                rest_rows=rows_of_kinds(cached_kinds, a.keep_rest_kinds) if a.keep_rest_kinds else None)
            loss = ce + a.ctc * aux + a.lead * lead
            if held is not None:
                loss = loss + a.hold_encoder * held
            if kept is not None:
                loss = loss + a.keep * kept
            if rested is not None:
                loss = loss + a.keep_rest * rested
            if lead_first is not None:
                loss = loss + a.lead_first * lead_first
            if place is not None:
                loss = loss + a.position_loss * place
            if anchor is not None:
                loss = loss + a.pull * sum((p - p0).pow(2).sum() for p, p0 in zip(model.parameters(), anchor))
            opt.zero_grad()
            loss.backward()
            if step >= a.place_fade:
                model.encoder.confine(grads=True)
            norm = torch.nn.utils.clip_grad_norm_(params, 1.0)
            if not (torch.isfinite(loss) and torch.isfinite(norm)):
                # One bad step must not poison the weights (and the checkpoint after it).
                print(f"step {step + 1}: loss {loss.item()} gradient norm {norm.item()}, skipped", flush=True)
                if a.keep_bad:
                    torch.save({"mel": mel, "inputs": inputs, "targets": targets, "model": model.state_dict()},
                               f"{a.out}.bad{step + 1}.pt")
                opt.zero_grad()
                step += 1
                continue
            opt.step()
            # Fading: the confined weights shrink so that, left alone, they would fall linearly to 0 at the fade's end.
            model.encoder.confine(keep=max(0.0, 1.0 - 1.0 / (a.place_fade - step)) if step < a.place_fade else 0.0)
            with torch.no_grad():
                model.decoder.embed_tokens.weight[unused] = 0  # weight decay must not move them either
            step += 1
            if step % 25 == 0 or step <= 3:
                print(f"step {step}/{total} window {label}s loss {ce.item():.4f} ctc {aux.item():.4f} lead {lead.item():.3f} "
                      f"{f'first {lead_first.item():.3f} ' if lead_first is not None else ''}"
                      f"{f'place {place.item():.3f} ' if place is not None else ''}"
                      f"{f'kept {kept.item():.4f} ' if kept is not None else ''}"
                      f"{f'rest {rested.item():.4f} ' if rested is not None else ''}"
                      f"{f'held {held.item():.4f} ' if held is not None else ''}lr {lr:.2e} "
                      f"elapsed {time.time() - started:.0f}s", flush=True)
            if step % a.save_every == 0:
                save()
    save()
    with open(a.out + ".json", "w") as f:
        json.dump(dict(config=CONFIG, phases=a.phases, lr=a.lr, seed=a.seed, seconds=time.time() - started), f)


if __name__ == "__main__":
    main()
