#!/usr/bin/python3
"""Independent NumPy forward pass of a Whisper model folder, for the runtime's reference test.

Everything is computed in float64 from the formulas, with NumPy's own FFT and the C library's
erf, sharing no code with the C++ runtime. Results are written as raw little-endian float32 files.

  whisper_reference.py --model FOLDER --audio samples.f32 --out OUT
                       [--tokens 50258,50259,...] [--prefill TASK:LANGUAGE ...]

Writes OUT/mel.bin [M][frames], and with an AudioEncoder: OUT/encoder.bin [D][positions]; with
a TextDecoder and --tokens: OUT/logits.bin [n][V], OUT/keys.bin and OUT/values.bin [n][layers*D]
(each step's keys and values, layer after layer), OUT/alignment.bin [n][positions] (mean over the
alignment heads); with --prefill: OUT/prefill_TASK_LANGUAGE_keys.bin and _values.bin [layers*D][3],
the decoder's cache for (start of transcript, language, task) over the encoder output of silence.
"""
import argparse
import json
import math
import os
import struct

import numpy as np

_ERF = np.frompyfunc(math.erf, 1, 1)


def read_stage(folder):
    with open(os.path.join(folder, "model.json")) as f:
        description = json.load(f)
    tensors = {}
    weights = description.get("weights")
    if weights:
        with open(os.path.join(folder, weights), "rb") as f:
            blob = f.read()
        (header_size,) = struct.unpack("<Q", blob[:8])
        header = json.loads(blob[8:8 + header_size])
        base = 8 + header_size
        kinds = {"F16": "<f2", "F32": "<f4", "F64": "<f8", "I32": "<i4"}
        for name, entry in header.items():
            if name == "__metadata__":
                continue
            start, end = entry["data_offsets"]
            array = np.frombuffer(blob[base + start:base + end], dtype=kinds[entry["dtype"]])
            tensors[name] = array.reshape(entry["shape"]).astype(np.float64)
    dims = {k: (v[0] if isinstance(v, list) and len(v) == 1 else v) for k, v in description["dimensions"].items()}
    return description, dims, tensors


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = f / (200.0 / 3.0)
    logarithmic = 15.0 + np.log(np.maximum(f, 1e-12) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(f >= 1000.0, logarithmic, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    linear = m * (200.0 / 3.0)
    logarithmic = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
    return np.where(m >= 15.0, logarithmic, linear)


def mel_filters(n_mels, n_fft, sample_rate):
    freqs = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sample_rate / 2), n_mels + 2))
    lower = (freqs[None, :] - edges[:-2, None]) / (edges[1:-1] - edges[:-2])[:, None]
    upper = (edges[2:, None] - freqs[None, :]) / (edges[2:] - edges[1:-1])[:, None]
    weights = np.maximum(0.0, np.minimum(lower, upper))
    return weights * (2.0 / (edges[2:] - edges[:-2]))[:, None]


def log_mel(audio, n_mels, n_fft=400, hop=160, sample_rate=16000):
    padded = np.pad(audio.astype(np.float64), n_fft // 2, mode="reflect")
    frames = 1 + (len(padded) - n_fft) // hop
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(padded[index] * window, axis=1)
    power = (np.abs(spectrum) ** 2)[:-1]  # the last frame is dropped
    mel = mel_filters(n_mels, n_fft, sample_rate) @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def layer_norm(x, prefix, t):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * t[prefix + ".weight"] + t[prefix + ".bias"]


def gelu(x):
    return 0.5 * x * (1.0 + _ERF(x / math.sqrt(2.0)).astype(np.float64))


def linear(x, prefix, t, bias=True):
    y = x @ t[prefix + ".weight"].T
    return y + t[prefix + ".bias"] if bias else y


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def attention(x, source, prefix, t, heads, causal):
    q = linear(x, prefix + ".query", t)
    k = linear(source, prefix + ".key", t, bias=False)
    v = linear(source, prefix + ".value", t)
    n, width = q.shape
    hw = width // heads
    out = np.zeros_like(q)
    weights = []
    for h in range(heads):
        s = q[:, h * hw:(h + 1) * hw] @ k[:, h * hw:(h + 1) * hw].T / math.sqrt(hw)
        if causal:
            s = s + np.triu(np.full((n, n), -np.inf), 1)
        w = softmax(s)
        weights.append(w)
        out[:, h * hw:(h + 1) * hw] = w @ v[:, h * hw:(h + 1) * hw]
    return linear(out, prefix + ".out", t), k, v, weights


def conv1d(x, weight, bias, stride):
    # x [channels][time], weight [out][in][3], padding 1
    padded = np.pad(x, ((0, 0), (1, 1)))
    length = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((weight.shape[0], length))
    for k in range(3):
        taps = padded[:, k:k + stride * (length - 1) + 1:stride]
        out += weight[:, :, k] @ taps
    return out + bias[:, None]


def encode(mel, dims, t):
    x = gelu(conv1d(mel, t["conv1.weight"], t["conv1.bias"], 1))
    x = gelu(conv1d(x, t["conv2.weight"], t["conv2.bias"], 2)).T
    x = x + t["positional_embedding"]
    for i in range(dims["n_audio_layer"]):
        p = "blocks.%d" % i
        x = x + attention(layer_norm(x, p + ".attn_ln", t), layer_norm(x, p + ".attn_ln", t), p + ".attn", t,
                          dims["n_audio_head"], False)[0]
        x = x + linear(gelu(linear(layer_norm(x, p + ".mlp_ln", t), p + ".mlp.0", t)), p + ".mlp.2", t)
    return layer_norm(x, "ln_post", t)  # [positions][D]


def decode(tokens, encoded, dims, t):
    n = len(tokens)
    x = t["token_embedding.weight"][tokens] + t["positional_embedding"][:n]
    keys, values, cross = [], [], {}
    for i in range(dims["n_text_layer"]):
        p = "blocks.%d" % i
        a = layer_norm(x, p + ".attn_ln", t)
        out, k, v, _ = attention(a, a, p + ".attn", t, dims["n_text_head"], True)
        keys.append(k)
        values.append(v)
        x = x + out
        out, _, _, w = attention(layer_norm(x, p + ".cross_attn_ln", t), encoded, p + ".cross_attn", t,
                                 dims["n_text_head"], False)
        cross[i] = w
        x = x + out
        x = x + linear(gelu(linear(layer_norm(x, p + ".mlp_ln", t), p + ".mlp.0", t)), p + ".mlp.2", t)
    logits = layer_norm(x, "ln", t) @ t["token_embedding.weight"].T
    return logits, np.concatenate(keys, axis=1), np.concatenate(values, axis=1), cross


def save(path, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--audio", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--tokens", default="")
    parser.add_argument("--prefill", nargs="*", default=[])
    parser.add_argument("--encoder-mel", help="mel [M][frames] float32 to encode instead of the computed one")
    parser.add_argument("--decoder-encoded", help="encoder output [D][positions] float32 to decode against")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    _, mel_dims, _ = read_stage(os.path.join(args.model, "MelSpectrogram.mlmodelc"))
    n_mels = mel_dims["n_mels"]
    audio = np.fromfile(args.audio, dtype="<f4")
    mel = log_mel(audio, n_mels)
    save(os.path.join(args.out, "mel.bin"), mel)

    encoder_folder = os.path.join(args.model, "AudioEncoder.mlmodelc")
    if not os.path.isdir(encoder_folder):
        return
    _, enc_dims, enc_t = read_stage(encoder_folder)
    if args.encoder_mel:
        mel = np.fromfile(args.encoder_mel, dtype="<f4").astype(np.float64).reshape(n_mels, -1)
    encoded = encode(mel, enc_dims, enc_t)
    save(os.path.join(args.out, "encoder.bin"), encoded.T)

    decoder_folder = os.path.join(args.model, "TextDecoder.mlmodelc")
    if not os.path.isdir(decoder_folder):
        return
    _, dec_dims, dec_t = read_stage(decoder_folder)
    if args.decoder_encoded:
        encoded = np.fromfile(args.decoder_encoded, dtype="<f4").astype(np.float64).reshape(encoded.shape[1], -1).T
    if args.tokens:
        tokens = [int(v) for v in args.tokens.split(",")]
        logits, keys, values, cross = decode(tokens, encoded, dec_dims, dec_t)
        save(os.path.join(args.out, "logits.bin"), logits)
        save(os.path.join(args.out, "keys.bin"), keys)
        save(os.path.join(args.out, "values.bin"), values)
        heads = dec_dims.get("alignment_heads", [])
        if isinstance(heads, int):
            heads = [heads]
        pairs = list(zip(heads[0::2], heads[1::2]))
        if pairs:
            alignment = sum(cross[layer][head] for layer, head in pairs) / len(pairs)
            save(os.path.join(args.out, "alignment.bin"), alignment)
    if args.prefill:
        silent = encode(log_mel(np.zeros_like(audio), n_mels), enc_dims, enc_t)
        _, prefill_dims, _ = read_stage(os.path.join(args.model, "TextDecoderContextPrefill.mlmodelc"))
        sot = prefill_dims["start_of_transcript"]
        for item in args.prefill:
            task, language = (int(v) for v in item.split(":"))
            task_token = prefill_dims["translate_token"] if task == 1 else prefill_dims["transcribe_token"]
            _, keys, values, _ = decode([sot, language, task_token], silent, dec_dims, dec_t)
            save(os.path.join(args.out, "prefill_%d_%d_keys.bin" % (task, language)), keys.T)
            save(os.path.join(args.out, "prefill_%d_%d_values.bin" % (task, language)), values.T)


if __name__ == "__main__":
    main()
