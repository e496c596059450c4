"""How a window's first pass ends, step by step: reads the 30 s window of a long file saved by
`engine_eval.py --save-long` at each given start through the engine, then runs the same tokens through
the PyTorch model and prints, for every step of the pass's last segment, the chosen token's log
probability beside the summed log probability of the time tokens (the engine takes a time token when
that sum beats every other token), the most likely time and the end token's log probability. A window
whose last segment has no end time shows where the end token overtook the segment's end time."""
import argparse
import tempfile

import torch

import tokenizer as tk
from audio import SAMPLE_RATE, log_mel
from engine_eval import Engine, add_engine_arguments, read_long
from model import Whisper
from train import CONFIG, plain_weights
from window_scan import WINDOW, first_pass, window_at


def main():
    ap = argparse.ArgumentParser()
    add_engine_arguments(ap)
    ap.add_argument("--weights", required=True, help="the same model's checkpoint (.opt) or weights (.pt)")
    ap.add_argument("file", help="a long-LANG-SEED.wav file with its .json beside it")
    ap.add_argument("starts", nargs="+", type=float, help="window starts (seconds)")
    a = ap.parse_args()
    weights = plain_weights(a.weights)  # sets CONFIG's depths and width
    model = Whisper(CONFIG)
    model.load(weights)
    model.eval()
    tok = tk.Tokenizer()
    engine = Engine(a.cli, a.model, tempfile.mkdtemp(prefix="end-step-"))
    audio, places, lang = read_long(a.file)
    for start in a.starts:
        cut = window_at(audio, start)
        segments, _ = engine.passes(cut, lang)
        first = first_pass(segments)
        print(f"window at {start:g} s, heard: "
              + "; ".join(f"{start + g['start']:.2f}-{start + g['end']:.2f} {g['text'].strip()}" for g in first))
        print("  said: " + "; ".join(f"{p[0]:.2f}-{p[1]:.2f}" for p in places
                                     if p[0] < start + WINDOW and p[1] > start))
        if not first:
            continue
        # The segments' tokens hold the prompt and every time token, and the end token after an open segment.
        seq = [t for g in first for t in g["tokens"] if t != tk.EOT]
        with torch.no_grad():
            enc = model.encoder(torch.from_numpy(log_mel(cut[:int(WINDOW * SAMPLE_RATE)]))[None])
            lp = model.logits(model.decoder.hidden(torch.tensor([seq + [tk.EOT]]), enc)[0]).float().log_softmax(-1)
        stamps = [i for i, t in enumerate(seq) if t >= tk.TIME0]
        opening = stamps[-2] if seq[-1] >= tk.TIME0 and len(stamps) > 1 else stamps[-1]
        print(f"  {'next token':>14} {'its lp':>7} {'times':>7} {'best time':>9} {'end':>7}")
        # After a closed last segment the engine may have read a time token more, which the segments drop.
        for i in range(opening, len(seq) - (seq[-1] >= tk.TIME0)):
            nxt = seq[i + 1] if i + 1 < len(seq) else tk.EOT
            row = lp[i]
            if nxt == tk.EOT:
                name = "(end)"
            elif nxt >= tk.TIME0:
                name = f"<{start + (nxt - tk.TIME0) * 0.02:.2f}>"
            else:
                name = tok.decode([nxt]).strip()
            best = start + int(row[tk.TIME0:].argmax()) * 0.02
            print(f"  {name:>14} {row[nxt].item():7.2f} {torch.logsumexp(row[tk.TIME0:], 0).item():7.2f} "
                  f"{best:9.2f} {row[tk.EOT].item():7.2f}")


if __name__ == "__main__":
    main()
