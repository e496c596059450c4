"""Trains a small Marian-architecture translator on the synthetic corpus and writes it in the
public checkpoint layout (config.json, model.safetensors, source.spm, target.spm, vocab.json), the
folder convert-translation-checkpoint reads.

  train.py --source en --target ru --out DIR [--steps N] [--threads 4]
"""
import argparse
import json
import math
import os
import random
import struct
import time

import numpy as np
import sentencepiece as spm
import torch
import torch.nn as nn
import torch.nn.functional as F

import corpus

EOS, UNK = "</s>", "<unk>"


def train_spm(sentences, prefix, size):
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(sentences), model_prefix=prefix, vocab_size=size, model_type="unigram",
        character_coverage=1.0, bos_id=-1, eos_id=-1, unk_id=0, hard_vocab_limit=False)
    return spm.SentencePieceProcessor(model_file=prefix + ".model")


def build_vocab(processors):
    """vocab.json: </s> 0, <unk> 1, every normal piece of the processors, <pad> last."""
    vocab = {EOS: 0, UNK: 1}
    for sp in processors:
        for i in range(sp.get_piece_size()):
            if sp.is_unknown(i) or sp.is_control(i):
                continue
            vocab.setdefault(sp.id_to_piece(i), len(vocab))
    vocab["<pad>"] = len(vocab)
    return vocab


def sinusoids(positions, dim):
    table = np.zeros((positions, dim))
    p = np.arange(positions)[:, None]
    j = np.arange(dim // 2)[None, :]
    angle = p / np.power(10000.0, 2 * j / dim)
    table[:, :dim // 2] = np.sin(angle)
    table[:, dim // 2:] = np.cos(angle)
    return torch.tensor(table, dtype=torch.float32)


class Attention(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.heads = heads
        self.q_proj, self.k_proj, self.v_proj, self.out_proj = (nn.Linear(d, d) for _ in range(4))

    def forward(self, x, source, mask):
        b, t, d = x.shape
        h = self.heads
        q = (self.q_proj(x) * (d // h) ** -0.5).view(b, t, h, -1).transpose(1, 2)
        k = self.k_proj(source).view(b, source.shape[1], h, -1).transpose(1, 2)
        v = self.v_proj(source).view(b, source.shape[1], h, -1).transpose(1, 2)
        scores = q @ k.transpose(-1, -2) + mask
        return self.out_proj((scores.softmax(-1) @ v).transpose(1, 2).reshape(b, t, d))


class EncoderLayer(nn.Module):
    def __init__(self, d, heads, ffn):
        super().__init__()
        self.self_attn = Attention(d, heads)
        self.self_attn_layer_norm = nn.LayerNorm(d)
        self.fc1, self.fc2 = nn.Linear(d, ffn), nn.Linear(ffn, d)
        self.final_layer_norm = nn.LayerNorm(d)

    def forward(self, x, mask):
        x = self.self_attn_layer_norm(x + self.self_attn(x, x, mask))
        return self.final_layer_norm(x + self.fc2(F.silu(self.fc1(x))))


class DecoderLayer(nn.Module):
    def __init__(self, d, heads, ffn):
        super().__init__()
        self.self_attn = Attention(d, heads)
        self.self_attn_layer_norm = nn.LayerNorm(d)
        self.encoder_attn = Attention(d, heads)
        self.encoder_attn_layer_norm = nn.LayerNorm(d)
        self.fc1, self.fc2 = nn.Linear(d, ffn), nn.Linear(ffn, d)
        self.final_layer_norm = nn.LayerNorm(d)

    def forward(self, x, encoded, self_mask, cross_mask):
        x = self.self_attn_layer_norm(x + self.self_attn(x, x, self_mask))
        x = self.encoder_attn_layer_norm(x + self.encoder_attn(x, encoded, cross_mask))
        return self.final_layer_norm(x + self.fc2(F.silu(self.fc1(x))))


class Marian(nn.Module):
    def __init__(self, vocab_size, pad, d, heads, ffn, encoder_layers, decoder_layers, positions=512):
        super().__init__()
        self.pad, self.d = pad, d
        self.shared = nn.Embedding(vocab_size, d)
        nn.init.normal_(self.shared.weight, std=d ** -0.5)
        self.register_buffer("positions", sinusoids(positions, d))
        self.encoder_layers = nn.ModuleList(EncoderLayer(d, heads, ffn) for _ in range(encoder_layers))
        self.decoder_layers = nn.ModuleList(DecoderLayer(d, heads, ffn) for _ in range(decoder_layers))
        self.final_logits_bias = nn.Parameter(torch.zeros(1, vocab_size))

    def embed(self, ids):
        return self.shared(ids) * math.sqrt(self.d) + self.positions[:ids.shape[1]]

    def encode(self, source):
        mask = torch.where(source == self.pad, -1e9, 0.0)[:, None, None, :]
        x = self.embed(source)
        for layer in self.encoder_layers:
            x = layer(x, mask)
        return x, mask

    def decode(self, target_in, encoded, cross_mask):
        t = target_in.shape[1]
        causal = torch.triu(torch.full((t, t), -1e9), 1)
        x = self.embed(target_in)
        for layer in self.decoder_layers:
            x = layer(x, encoded, causal, cross_mask)
        return x @ self.shared.weight.T + self.final_logits_bias


class Data:
    def __init__(self, source, target, folder, vocab_size):
        rng = random.Random(7)
        sample = [corpus.sentence(rng) for _ in range(20000)]
        side = {"en": 0, "ru": 1}
        self.source, self.target = side[source], side[target]
        self.sp_source = train_spm([s[self.source] for s in sample], os.path.join(folder, "source"), vocab_size)
        self.sp_target = train_spm([s[self.target] for s in sample], os.path.join(folder, "target"), vocab_size)
        self.vocab = build_vocab([self.sp_source, self.sp_target])
        self.pad = self.vocab["<pad>"]
        self.held = set(corpus.held_out())
        self.rng = random.Random(11)

    def ids(self, sp, text):
        return [self.vocab.get(p, 1) for p in sp.encode(text, out_type=str)] + [0]

    def batch(self, size):
        pairs = []
        while len(pairs) < size:
            pair = corpus.sentence(self.rng)
            if pair not in self.held:
                pairs.append(pair)
        src = [self.ids(self.sp_source, p[self.source]) for p in pairs]
        tgt = [self.ids(self.sp_target, p[self.target]) for p in pairs]
        return self.pad_rows(src), self.pad_rows(tgt)

    def pad_rows(self, rows):
        width = max(map(len, rows))
        return torch.tensor([r + [self.pad] * (width - len(r)) for r in rows])


def greedy(model, data, text, limit=64):
    source = torch.tensor([data.ids(data.sp_source, text)])
    encoded, mask = model.encode(source)
    out = [data.pad]
    for _ in range(limit):
        logits = model.decode(torch.tensor([out]), encoded, mask)[0, -1]
        logits[data.pad] = -1e9
        token = int(logits.argmax())
        if token == 0:
            break
        out.append(token)
    pieces = {i: p for p, i in data.vocab.items()}
    return data.sp_target.decode_pieces([pieces[i] for i in out[1:] if i > 1])


def word_accuracy(pairs):
    errors = words = 0
    for hypothesis, reference in pairs:
        h, r = hypothesis.split(), reference.split()
        row = list(range(len(h) + 1))
        for i, rw in enumerate(r, 1):
            previous, row[0] = row[0], i
            for j, hw in enumerate(h, 1):
                previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (rw != hw))
        errors += row[-1]
        words += len(r)
    return 1 - errors / words


def write_safetensors(path, tensors):
    header, offset, blobs = {}, 0, []
    for name, array in tensors.items():
        data = np.ascontiguousarray(array, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))


def export(model, data, args):
    t = {k: v.detach().numpy() for k, v in model.state_dict().items()}
    out = {"model.shared.weight": t["shared.weight"], "model.encoder.embed_tokens.weight": t["shared.weight"],
           "model.decoder.embed_tokens.weight": t["shared.weight"],
           "model.encoder.embed_positions.weight": t["positions"], "model.decoder.embed_positions.weight": t["positions"],
           "final_logits_bias": t["final_logits_bias"]}
    for side in ("encoder", "decoder"):
        for name, value in t.items():
            if name.startswith(side + "_layers."):
                out["model.%s.layers.%s" % (side, name[len(side) + 8:])] = value
    write_safetensors(os.path.join(args.out, "model.safetensors"), out)
    config = {
        "model_type": "marian", "architectures": ["MarianMTModel"], "vocab_size": len(data.vocab),
        "d_model": args.width, "encoder_layers": args.layers, "decoder_layers": args.layers,
        "encoder_attention_heads": args.heads, "decoder_attention_heads": args.heads,
        "encoder_ffn_dim": args.ffn, "decoder_ffn_dim": args.ffn, "activation_function": "swish",
        "max_position_embeddings": 512, "scale_embedding": True, "static_position_embeddings": True,
        "normalize_before": False, "share_encoder_decoder_embeddings": True, "tie_word_embeddings": True,
        "pad_token_id": data.pad, "eos_token_id": 0, "decoder_start_token_id": data.pad,
        "bad_words_ids": [[data.pad]], "num_beams": 4, "max_length": 512, "forced_eos_token_id": 0,
    }
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    with open(os.path.join(args.out, "vocab.json"), "w") as f:
        json.dump(data.vocab, f, ensure_ascii=False, indent=0)
    for name in ("source", "target"):
        os.replace(os.path.join(args.out, name + ".model"), os.path.join(args.out, name + ".spm"))
        os.remove(os.path.join(args.out, name + ".vocab"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, choices=["en", "ru"])
    ap.add_argument("--target", required=True, choices=["en", "ru"])
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", type=int, default=3000)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--width", type=int, default=64)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--ffn", type=int, default=256)
    ap.add_argument("--layers", type=int, default=2)
    ap.add_argument("--spm-size", type=int, default=200)
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    torch.manual_seed(3)
    os.makedirs(args.out, exist_ok=True)
    data = Data(args.source, args.target, args.out, args.spm_size)
    model = Marian(len(data.vocab), data.pad, args.width, args.heads, args.ffn, args.layers, args.layers)
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=0.01)
    warmup = 200
    schedule = torch.optim.lr_scheduler.LambdaLR(
        optimizer, lambda s: min(1.0, (s + 1) / warmup) * 0.5 * (1 + math.cos(math.pi * min(1.0, s / args.steps))))
    began = time.time()
    for step in range(1, args.steps + 1):
        source, target = data.batch(args.batch)
        target_in = torch.cat([torch.full((target.shape[0], 1), data.pad), target[:, :-1]], 1)
        encoded, mask = model.encode(source)
        logits = model.decode(target_in, encoded, mask)
        loss = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), target.reshape(-1), ignore_index=data.pad,
                               label_smoothing=0.1)
        optimizer.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimizer.step()
        schedule.step()
        if step % 250 == 0 or step == args.steps:
            print("step %d loss %.3f %.0f s" % (step, loss.item(), time.time() - began), flush=True)
    model.eval()
    side = {"en": 0, "ru": 1}
    with torch.no_grad():
        pairs = [(greedy(model, data, p[side[args.source]]), p[side[args.target]]) for p in corpus.held_out()]
    print("held-out word accuracy %.4f" % word_accuracy(pairs))
    for hypothesis, reference in pairs[:3]:
        print(" ", hypothesis, "|", reference)
    export(model, data, args)


if __name__ == "__main__":
    main()
