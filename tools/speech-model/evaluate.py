"""Greedy decoding of held-out windows in PyTorch: word error rate, language accuracy, segment times."""
import argparse
import random
import re

import numpy as np
import torch
import torch.nn.functional as F

import tokenizer as tk
from audio import SAMPLE_RATE, log_mel
from model import Whisper
from train import CONFIG, Bank, compose_anywhere, inside, plain_weights, batch, compose, phoneme_table, position_fit, stretch, token_rows, word_spans


def normalise(text):
    return re.sub(r"[^\w\s]", " ", text.lower()).split()


def edit_distance(a, b):
    d = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, d[0] = d[0], i
        for j, y in enumerate(b, 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (x != y))
    return d[len(b)]


@torch.no_grad()
def decode(model, mel, tok):
    enc = model.encoder(torch.from_numpy(mel)[None])
    langs = torch.tensor([tk.lang_token(c) for c in tk.WHISPER_LANGUAGES])
    h = model.decoder.hidden(torch.tensor([[tk.SOT]]), enc)
    lang = tk.WHISPER_LANGUAGES[int(model.logits(h[:, -1], langs).argmax())]
    seq = [tk.SOT, tk.lang_token(lang), tk.TRANSCRIBE]
    while len(seq) < 224:
        h = model.decoder.hidden(torch.tensor([seq]), enc)
        logits = model.logits(h[:, -1])
        if len(seq) == 3:
            logits[:, :tk.TIME0] = -float("inf")  # the first token is the time speech starts, as in the engine
        nxt = int(logits.argmax())
        if nxt == tk.EOT:
            break
        seq.append(nxt)
    return lang, seq[3:]


def segments_of(tokens, tok):
    segs, start, words = [], None, []
    for t in tokens:
        if t >= tk.TIME0:
            s = (t - tk.TIME0) * 0.02
            if start is None:
                start = s
            else:
                segs.append((start, s, tok.decode(words)))
                start, words = None, []
        else:
            words.append(t)
    return segs


@torch.no_grad()
def word_accuracy_by_time(model, bank, tok, seconds, windows, anywhere=False):
    """Teacher-forced: how often the most likely next token is the right word, by where the word is
    spoken, and how much of the last layer's cross-attention falls inside the word's stretch. It shows
    which stretches of the window the model has learned to find and read. The first words of
    utterances (the input a start time) are given apart, with the first layer's share: there the place
    is known from the time token alone, so they show whether the time is found and whether it is read."""
    rows, row_of = token_rows(tok)
    phonemes, _ = phoneme_table(tok)
    mel, inputs, targets, _, (guide, guided), _ = batch(bank, tok, seconds, windows, random.Random(5), row_of, phonemes,
                                                        anywhere=anywhere)
    weights = []
    hidden = model.decoder.hidden(inputs, model.encoder(mel, 0), weights)
    right = model.logits(hidden, rows).argmax(-1) == targets
    share = inside(weights[-1], guide).mean(1)  # [b, t], heads averaged
    first_share = inside(weights[0], guide).mean(1)
    after_time = inputs >= tk.TIME0
    start = guide.float().argmax(-1) / 50.0
    bands = sorted({0, 5, 10, 20, 30, int(seconds)} & set(range(int(seconds) + 1)))
    for lo, hi in zip(bands, bands[1:]):
        words = guided & (start >= lo) & (start < hi)
        if words.any():
            print(f"words spoken {lo}-{hi}s: {int(words.sum())}, next-token accuracy {right[words].float().mean():.3f}, "
                  f"attention inside the word {share[words].mean():.2f}")
    for lo, hi in zip(bands, bands[1:]):
        words = guided & after_time & (start >= lo) & (start < hi)
        if words.any():
            print(f"first words {lo}-{hi}s: {int(words.sum())}, accuracy {right[words].float().mean():.3f}, attention "
                  f"inside the word: first layer {first_share[words].mean():.2f}, last {share[words].mean():.2f}")


@torch.no_grad()
def by_utterance(model, bank, tok, windows):
    """In windows as the engine's seek cuts a long file (train.py's windows labelled l), by the utterance's
    place in the window: the teacher-forced next-word accuracy (the words before it given right) and the
    word error of free greedy decoding (the words before it the model's own). Where the first holds and
    the second grows with the place, the model reads late utterances but loses its way after its own
    mistakes."""
    rows, _ = token_rows(tok)
    phonemes, _ = phoneme_table(tok)
    rng = random.Random(11)
    for lang in ("en", "ru"):
        forced, free = {}, {}
        for _ in range(windows):
            audio, seq, _, _ = compose_anywhere(bank, tok, lang, 30, rng, phonemes, run_on=True)
            mel = log_mel(audio)
            hidden = model.decoder.hidden(torch.tensor([seq[:-1]]), model.encoder(torch.from_numpy(mel)[None]))
            guess = rows[model.logits(hidden, rows).argmax(-1)[0]]
            place, reading = -1, False  # reading: between an utterance's start and end times
            for t, g in zip(seq[1:], guess.tolist()):
                if t >= tk.TIME0:
                    place += not reading
                    reading = not reading
                elif reading and t < tk.EOT:
                    n = forced.setdefault(min(place, 6), [0, 0])
                    n[0], n[1] = n[0] + (g == t), n[1] + 1
            heard = segments_of(decode(model, mel, tok)[1], tok)
            # seq[3:] skips the prompt (start, language, task); a last utterance cut off has no end and no words.
            for place, (s, e, text) in enumerate(segments_of(seq[3:-1], tok)):
                got = " ".join(h[2] for h in heard if s - 0.3 <= (h[0] + h[1]) / 2 <= e + 0.3).split()
                n = free.setdefault(min(place, 6), [0, 0])
                n[0], n[1] = n[0] + edit_distance(text.split(), got), n[1] + len(text.split())
        print(f"{lang} by the utterance's place (7 = seventh or later): teacher-forced next-word accuracy "
              + ", ".join(f"{k + 1}: {v[0] / v[1]:.3f}" for k, v in sorted(forced.items()))
              + "; free decoding word error " + ", ".join(f"{k + 1}: {v[0] / v[1]:.3f}" for k, v in sorted(free.items())),
              flush=True)


@torch.no_grad()
def word_probe(model, bank, tok, utterances=400):
    """Whether a word sounds alike to the encoder wherever it lies in the window: a linear classifier of
    words on the encoder output averaged over each word's stretch, trained on English utterances placed
    in the first 6 s (and another on utterances placed anywhere in 0-24 s), then tested on others placed
    early and late. Accuracy that falls with the place means the decoder must learn each place anew; it
    shows before any decoder has learned to read there."""
    phonemes, _ = phoneme_table(tok)
    english = bank.by_lang["en"]

    def words_at(rng, count, lo, hi):
        features, labels = [], []
        for _ in range(count):
            i = rng.choice(english)
            u = bank.utterance(i)[:SAMPLE_RATE * 6]
            at = rng.uniform(lo, hi)
            audio = np.random.default_rng(rng.randrange(1 << 30)).normal(0, 0.002, 30 * SAMPLE_RATE).astype(np.float32)
            audio[int(at * SAMPLE_RATE):int(at * SAMPLE_RATE) + len(u)] += u
            enc = model.encoder(torch.from_numpy(log_mel(audio))[None])[0]
            words = bank.texts[i]
            for token, (start, end) in zip(tok.encode_words(words),
                                           word_spans([(at, at + len(u) / SAMPLE_RATE, words)], "en", tok, phonemes)):
                if end * 50 > enc.shape[0]:
                    break
                features.append(enc[int(start * 50):max(int(start * 50) + 1, int(end * 50))].mean(0))
                labels.append(token)
        return torch.stack(features), labels

    tests = [(lo, hi, *words_at(random.Random(lo + 7), utterances // 3, lo, hi))
             for lo, hi in ((0, 6), (8, 12), (15, 20), (20, 24))]
    # Trained at 0-6 s: what a reader of early speech makes of late speech. Trained at 0-24 s: whether
    # one linear reader serves every place at all (then the decoder, not the encoder, is what is missing).
    for lo, hi in ((0, 6), (0, 24)):
        features, labels = words_at(random.Random(1), utterances, lo, hi)
        classes = {c: k for k, c in enumerate(sorted(set(labels)))}
        probe = torch.nn.Linear(features.shape[1], len(classes))
        opt = torch.optim.Adam(probe.parameters(), 1e-2)
        target = torch.tensor([classes[w] for w in labels])
        with torch.enable_grad():
            for _ in range(300):
                opt.zero_grad()
                F.cross_entropy(probe(features), target).backward()
                opt.step()
        for a, b, features, labels in tests:
            known = [k for k, w in enumerate(labels) if w in classes]
            right = probe(features[known]).argmax(-1) == torch.tensor([classes[labels[k]] for k in known])
            print(f"probe trained at {lo}-{hi} s, words placed at {a}-{b} s: {len(known)}, "
                  f"accuracy {right.float().mean():.2f}")


@torch.no_grad()
def position_read(model, bank, tok, windows=16):
    """Whether the encoder's output still tells where in the window it is: a least-squares linear read of
    the positional code (the table at full weight) from the output of windows with speech anywhere, fitted
    on three quarters of them; each frame of the others is then placed where the read code best matches
    the table. The decoder finds a time token's moment the same way (a linear key), so an error of many
    frames means it cannot."""
    rows, row_of = token_rows(tok)
    phonemes, _ = phoneme_table(tok)
    mel = batch(bank, tok, 30, windows, random.Random(5), row_of, phonemes, anywhere=True)[0]
    enc = model.encoder(mel, 0).double()
    code = model.encoder.embed_positions.double()
    fit = windows * 3 // 4
    w = position_fit(enc[:fit].reshape(-1, enc.shape[-1]), code.repeat(fit, 1))
    read = enc[fit:].reshape(-1, enc.shape[-1]) @ w[:-1] + w[-1]
    error = ((read @ code.t()).argmax(-1) - torch.arange(enc.shape[1]).repeat(windows - fit)).abs().double()
    print(f"position read from the encoder output: median error {error.median():.0f} frames, "
          f"90th percentile {error.quantile(0.9):.0f} (a frame is 20 ms)")


@torch.no_grad()
def single_utterances(model, bank, tok, count=40):
    """Teacher-forced reading of single utterances (under 4.5 s), each alone in a window of zeros with its
    start time as the first token, placed at 0, 10 and 20 s of a 30 s window and at 10 and 20 s as a 5 s
    crop (the decoder then sees only those 250 encoder positions: nothing to search). Word accuracy, the
    first words' apart, and the mean share of the last and first decoder layers' attention inside each
    word's stretch (widened by a quarter of a second)."""
    rows, row_of = token_rows(tok)
    phonemes, _ = phoneme_table(tok)
    rng = random.Random(3)
    picks = []
    while len(picks) < count:
        lang = rng.choice(("en", "ru"))
        i = rng.choice(bank.by_lang[lang])
        if len(bank.utterance(i)) < 4.5 * SAMPLE_RATE:
            picks.append((lang, i))
    for at, crop in ((0, False), (10, False), (20, False), (10, True), (20, True)):
        seconds, frames = (5, 250) if crop else (30, 1500)
        start = 0.2 if crop else at + 0.2
        offset = at if crop else 0
        mels, seqs, guides = [], [], []
        for lang, i in picks:
            u = bank.utterance(i)
            audio = np.zeros(seconds * SAMPLE_RATE, np.float32)
            audio[int(start * SAMPLE_RATE):int(start * SAMPLE_RATE) + len(u)] += u
            end = start + len(u) / SAMPLE_RATE
            words = bank.texts[i]
            seqs.append([tk.SOT, tk.lang_token(lang), tk.TRANSCRIBE, tk.time_token(start + offset)] +
                        tok.encode_words(words) + [tk.time_token(end + offset)])
            guide = torch.zeros(len(words), frames, dtype=torch.bool)
            for k, (a, b) in enumerate(word_spans([(start, end, words)], lang, tok, phonemes)):
                guide[k, stretch(a, b, frames)] = True
            guides.append(guide)
            mels.append(log_mel(audio))
        mels = torch.from_numpy(np.stack(mels))
        enc = torch.cat([model.encoder(mels[k:k + 10], int(offset * 50)) for k in range(0, len(mels), 10)])
        right, first, last_share, first_share = [], [], [], []
        for b, seq in enumerate(seqs):
            weights = []
            hidden = model.decoder.hidden(torch.tensor([seq[:-1]]), enc[b:b + 1], weights)
            n = len(guides[b])
            predicted = model.logits(hidden[0, 3:3 + n], rows).argmax(-1)
            ok = predicted == torch.tensor([row_of[x] for x in seq[4:4 + n]])
            right.append(ok.float().mean())
            first.append(ok[0].float())
            last_share.append(inside(weights[-1][:, :, 3:3 + n], guides[b][None]).mean())
            first_share.append(inside(weights[0][:, :, 3:3 + n], guides[b][None]).mean())
        mean = lambda x: float(torch.stack(x).mean())
        print(f"utterance at {at} s {'in a 5 s crop' if crop else 'of a 30 s window'}: word accuracy {mean(right):.2f}, "
              f"first words {mean(first):.2f}, attention inside the word: last layer {mean(last_share):.2f}, "
              f"first {mean(first_share):.2f}")


def edit_table(ref, hyp):
    """The edit distances of every pair of prefixes, for tracing a minimal alignment back."""
    n, m = len(ref), len(hyp)
    d = np.zeros((n + 1, m + 1), dtype=np.int32)
    d[:, 0], d[0, :] = np.arange(n + 1), np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i, j] = min(d[i - 1, j] + 1, d[i, j - 1] + 1, d[i - 1, j - 1] + (ref[i - 1] != hyp[j - 1]))
    return d


def charged(ref, hyp):
    """The errors of a minimal edit alignment charged to each reference word (an insertion to the word
    before it)."""
    n, m = len(ref), len(hyp)
    if not n:
        return []
    d = edit_table(ref, hyp)
    cost, i, j = [0] * n, n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and d[i, j] == d[i - 1, j - 1] + (ref[i - 1] != hyp[j - 1]):
            cost[i - 1] += ref[i - 1] != hyp[j - 1]
            i, j = i - 1, j - 1
        elif i > 0 and d[i, j] == d[i - 1, j] + 1:
            cost[i - 1] += 1
            i -= 1
        else:
            cost[max(i - 1, 0)] += 1
            j -= 1
    return cost


@torch.no_grad()
def by_word(model, bank, tok, count):
    """Utterances of the bank alone at a window's start, by a word's place in its utterance: the
    teacher-forced next-word accuracy (the words before it given right) and free decoding's errors
    charged to it. Where the first holds and the second grows, the decoder loses its way after its own
    mistakes; where both grow, the later words of a long utterance are not heard."""
    rows, _ = token_rows(tok)
    for lang in ("en", "ru"):
        forced, free = {}, {}
        for i in bank.by_lang[lang][:count]:
            u, words = bank.utterance(i), bank.texts[i]
            audio = np.zeros(30 * SAMPLE_RATE, dtype=np.float32)
            at = int(0.2 * SAMPLE_RATE)
            audio[at:at + len(u)] = u[:len(audio) - at]
            mel = log_mel(audio)
            seq = [tk.SOT, tk.lang_token(lang), tk.TRANSCRIBE, tk.TIME0] + tok.encode_words(words)
            hidden = model.decoder.hidden(torch.tensor([seq]), model.encoder(torch.from_numpy(mel)[None]))
            guess = rows[model.logits(hidden[:, 3:-1], rows).argmax(-1)[0]].tolist()
            for k, (g, t) in enumerate(zip(guess, seq[4:])):
                n = forced.setdefault(min(k // 2, 6), [0, 0])
                n[0], n[1] = n[0] + (g == t), n[1] + 1
            tokens = decode(model, mel, tok)[1]
            got = normalise(tok.decode([t for t in tokens if t < tk.EOT]))
            for k, c in enumerate(charged(words, got)):
                n = free.setdefault(min(k // 2, 6), [0, 0])
                n[0], n[1] = n[0] + c, n[1] + 1
        names = [f"{2 * k + 1}-{2 * k + 2}" if k < 6 else "13+" for k in range(7)]
        print(f"{lang} by the word's place in its utterance: teacher-forced next-word accuracy "
              + ", ".join(f"{names[k]}: {v[0] / v[1]:.3f}" for k, v in sorted(forced.items()))
              + "; free decoding's errors " + ", ".join(f"{names[k]}: {v[0] / v[1]:.3f} ({v[1]})"
                                                        for k, v in sorted(free.items())), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True)
    ap.add_argument("--bank", required=True)
    ap.add_argument("--windows", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--by-time", action="store_true", help="teacher-forced word accuracy by where words are spoken")
    ap.add_argument("--anywhere", action="store_true", help="--by-time on windows with speech anywhere")
    ap.add_argument("--word-probe", action="store_true", help="whether the encoder hears a word alike wherever it lies"
                    " (see word_probe)")
    ap.add_argument("--position-read", action="store_true", help="whether the encoder's output still tells the"
                    " place in the window (see position_read)")
    ap.add_argument("--single", action="store_true", help="single utterances alone in a window, early and late, and"
                    " as crops (see single_utterances)")
    ap.add_argument("--by-utterance", action="store_true", help="teacher-forced accuracy and free decoding's word"
                    " error by the utterance's place in windows cut as from a long file (see by_utterance)")
    ap.add_argument("--by-word", action="store_true", help="teacher-forced accuracy and free decoding's errors by"
                    " a word's place in its utterance, the bank's utterances alone (see by_word)")
    ap.add_argument("--position-scale", type=float, help="run the encoder with its positional table at this weight"
                    " (see model.Encoder), as a trial of what a run with that weight could reach")
    a = ap.parse_args()
    torch.set_num_threads(4)
    weights = plain_weights(a.weights)  # sets CONFIG's depths
    model = Whisper(CONFIG)
    model.load(weights)
    if a.position_scale is not None:
        model.encoder.position_scale = a.position_scale
    model.eval()
    tok = tk.Tokenizer()
    bank = Bank(a.bank)
    if a.word_probe:
        word_probe(model, bank, tok)
        return
    if a.position_read:
        position_read(model, bank, tok)
        return
    if a.single:
        single_utterances(model, bank, tok)
        return
    if a.by_utterance:
        by_utterance(model, bank, tok, a.windows)
        return
    if a.by_word:
        by_word(model, bank, tok, a.windows)
        return
    if a.by_time:
        word_accuracy_by_time(model, bank, tok, int(a.seconds), a.windows, a.anywhere)
        return
    rng = random.Random(12345)
    for lang in ("en", "ru"):
        errors = words = right_lang = 0
        offsets = []
        for _ in range(a.windows):
            audio, _, placed = compose(bank, tok, lang, a.seconds, rng, max_utterances=rng.randint(1, 4))
            got_lang, tokens = decode(model, log_mel(audio), tok)
            right_lang += got_lang == lang
            ref = [w for _, _, ws in placed for w in ws]
            hyp = normalise(tok.decode(tokens))
            errors += edit_distance(ref, hyp)
            words += len(ref)
            segs = segments_of(tokens, tok)
            for (s, e, _), (gs, ge, _) in zip(placed, segs):
                offsets.append(max(abs(s - gs) if gs > 0 else 0, abs(e - ge)))
        print(f"{lang}: WER {errors / max(1, words):.3f}  language {right_lang}/{a.windows}  "
              f"segment time error median {np.median(offsets) if offsets else float('nan'):.2f}s "
              f"p90 {np.percentile(offsets, 90) if offsets else float('nan'):.2f}s")


if __name__ == "__main__":
    main()
