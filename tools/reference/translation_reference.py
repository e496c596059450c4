#!/usr/bin/python3
"""Independent NumPy forward pass of a translation model folder (TextTranslator.mlmodelc), for the
runtime's reference test.

Everything is computed in float64 from the formulas, sharing no code with the C++ runtime:
post-norm encoder and decoder blocks, swish feed-forward, static sinusoidal positions, embeddings
scaled by sqrt(D), logits through the shared embedding plus final_logits_bias. The decoder is run
over whole prefixes with a causal mask (no cache), so the runtime's cache is checked too.

  translation_reference.py --model FOLDER --rows 5,6,0;7,0 --out OUT
                           [--forced 3,4,5] [--max-length N] [--beams K]

Writes OUT/encoder.bin [rows][longest][D] (float32; padding positions too), with --forced
OUT/logits.bin [rows][1 + forced][V] (the decoder start token, then the forced tokens), and
OUT/greedy.json and OUT/beam.json: the translated tokens of each row (start and end left out).
"""
import argparse
import json
import os
import struct

import numpy as np


def read_stage(folder):
    with open(os.path.join(folder, "model.json")) as f:
        description = json.load(f)
    with open(os.path.join(folder, description["weights"]), "rb") as f:
        blob = f.read()
    (header_size,) = struct.unpack("<Q", blob[:8])
    header = json.loads(blob[8:8 + header_size])
    kinds = {"F16": "<f2", "F32": "<f4", "F64": "<f8"}
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        start, end = entry["data_offsets"]
        data = blob[8 + header_size + start:8 + header_size + end]
        tensors[name] = np.frombuffer(data, dtype=kinds[entry["dtype"]]).reshape(entry["shape"]).astype(np.float64)
    dims = {k: (v[0] if isinstance(v, list) and len(v) == 1 else v) for k, v in description["dimensions"].items()}
    return dims, tensors


def positions(count, width):
    table = np.zeros((count, width))
    p = np.arange(count)[:, None]
    j = np.arange(width // 2)[None, :]
    angle = p / np.power(10000.0, 2.0 * j / width)
    table[:, :width // 2] = np.sin(angle)
    table[:, width // 2:] = np.cos(angle)
    return table


def layer_norm(x, prefix, t):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * t[prefix + ".weight"] + t[prefix + ".bias"]


def linear(x, prefix, t):
    return x @ t[prefix + ".weight"].T + t[prefix + ".bias"]


def softmax(x):
    e = np.exp(x - x.max(-1, keepdims=True))
    return e / e.sum(-1, keepdims=True)


def attention(x, source, mask, prefix, t, heads):
    """x [T][D] queries, source [S][D], mask [T][S] additive."""
    d = x.shape[-1]
    hw = d // heads
    q = linear(x, prefix + ".q_proj", t) * hw ** -0.5
    k = linear(source, prefix + ".k_proj", t)
    v = linear(source, prefix + ".v_proj", t)
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(h * hw, (h + 1) * hw)
        out[:, s] = softmax(q[:, s] @ k[:, s].T + mask) @ v[:, s]
    return linear(out, prefix + ".out_proj", t)


def swish(x):
    return x / (1.0 + np.exp(-x))


def block_tail(x, prefix, t):
    return layer_norm(x + linear(swish(linear(x, prefix + ".fc1", t)), prefix + ".fc2", t), prefix + ".final_layer_norm", t)


def embed(tokens, dims, t):
    d = dims["width"]
    return t["shared.weight"][tokens] * np.sqrt(d) + positions(len(tokens), d)


def encode(row, longest, dims, t):
    """One source row padded to `longest` → [longest][D]; padding keys are not attended."""
    padded = list(row) + [dims["pad_token"]] * (longest - len(row))
    x = embed(padded, dims, t)
    mask = np.where(np.arange(longest) < len(row), 0.0, -np.inf)[None, :]
    for i in range(dims["encoder_layers"]):
        p = "encoder.layers.%d" % i
        x = layer_norm(x + attention(x, x, mask, p + ".self_attn", t, dims["heads"]), p + ".self_attn_layer_norm", t)
        x = block_tail(x, p, t)
    return x


def decode(tokens, encoded, length, dims, t):
    """Logits [len(tokens)][V] of a prefix over one encoded row of `length` tokens."""
    x = embed(tokens, dims, t)
    n = len(tokens)
    causal = np.triu(np.full((n, n), -np.inf), 1)
    source = encoded[:length]
    for i in range(dims["decoder_layers"]):
        p = "decoder.layers.%d" % i
        x = layer_norm(x + attention(x, x, causal, p + ".self_attn", t, dims["heads"]), p + ".self_attn_layer_norm", t)
        x = layer_norm(x + attention(x, source, np.zeros((n, length)), p + ".encoder_attn", t, dims["heads"]),
                       p + ".encoder_attn_layer_norm", t)
        x = block_tail(x, p, t)
    return x @ t["shared.weight"].T + t["final_logits_bias"]


def log_softmax(x):
    m = x.max()
    return x - (m + np.log(np.exp(x - m).sum()))


def greedy(encoded, length, dims, t, max_length):
    tokens = [dims["decoder_start_token"]]
    for step in range(max_length):
        if step + 1 == max_length:
            break
        logits = decode(tokens, encoded, length, dims, t)[-1]
        logits[dims["pad_token"]] = -np.inf
        token = int(np.argmax(logits))
        if token == dims["end_token"]:
            break
        tokens.append(token)
    return tokens[1:]


def beam(encoded, length, dims, t, max_length, k, penalty=1.0):
    """Beam search: the best 2k continuations, an ended one kept when among the first k, done when
    k have ended and the best live score (normalised) cannot beat the worst of them."""
    end, pad, v = dims["end_token"], dims["pad_token"], dims["vocabulary"]
    live = [(0.0, [])]
    ended = []
    for step in range(max_length):
        last = step + 1 == max_length
        norm = float(step + 1) ** penalty
        candidates = []
        for j, (score, seq) in enumerate(live):
            lp = log_softmax(decode([dims["decoder_start_token"]] + seq, encoded, length, dims, t)[-1])
            lp[pad] = -np.inf
            if last:
                keep = lp[end]
                lp[:] = -np.inf
                lp[end] = keep
            order = sorted(range(v), key=lambda i: (-lp[i], i))[:min(2 * k, v)]
            candidates += [(score + lp[i], j * v + i) for i in order if lp[i] != -np.inf]
        candidates.sort(key=lambda c: (-c[0], c[1]))
        next_live = []
        for rank, (score, index) in enumerate(candidates):
            if len(next_live) == k:
                break
            parent, token = divmod(index, v)
            if token == end:
                if rank < k:
                    ended.append((score / norm, live[parent][1]))
                continue
            next_live.append((score, live[parent][1] + [token]))
        ended.sort(key=lambda e: -e[0])  # stable: earlier ones first among equals
        ended = ended[:k]
        over = not next_live or (len(ended) >= k and next_live[0][0] / norm <= ended[-1][0])
        if over:
            break
        live = next_live
    return ended[0][1] if ended else []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--rows", required=True, help="token rows: 5,6,0;7,0")
    ap.add_argument("--out", required=True)
    ap.add_argument("--forced", default="")
    ap.add_argument("--max-length", type=int, default=0)
    ap.add_argument("--beams", type=int, default=4)
    a = ap.parse_args()
    dims, t = read_stage(os.path.join(a.model, "TextTranslator.mlmodelc"))
    rows = [[int(x) for x in r.split(",")] for r in a.rows.split(";")]
    longest = max(map(len, rows))
    os.makedirs(a.out, exist_ok=True)
    encoded = [encode(r, longest, dims, t) for r in rows]
    np.asarray(encoded, dtype="<f4").tofile(os.path.join(a.out, "encoder.bin"))
    if a.forced:
        forced = [dims["decoder_start_token"]] + [int(x) for x in a.forced.split(",")]
        logits = [decode(forced, e, len(r), dims, t) for e, r in zip(encoded, rows)]
        np.asarray(logits, dtype="<f4").tofile(os.path.join(a.out, "logits.bin"))
    max_length = min(a.max_length or dims["positions"], dims["positions"])
    with open(os.path.join(a.out, "greedy.json"), "w") as f:
        json.dump([greedy(e, len(r), dims, t, max_length) for e, r in zip(encoded, rows)], f)
    with open(os.path.join(a.out, "beam.json"), "w") as f:
        json.dump([beam(e, len(r), dims, t, max_length, a.beams) for e, r in zip(encoded, rows)], f)


if __name__ == "__main__":
    main()
