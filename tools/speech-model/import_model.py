"""Reads a model folder of ours (AudioEncoder.mlmodelc and TextDecoder.mlmodelc) back into train.py
weights (.pt), so that training can continue from a committed model whose source weights are gone.
The weights come back in half precision, as the folder stores them."""
import argparse
import json
import os
import re
import struct

import numpy as np
import torch

from model import Whisper
from train import CONFIG, fit_config

# Our stage tensor names -> the PyTorch model's, as the converter maps them the other way.
RENAMES = [
    (r"^blocks\.(\d+)\.attn\.query\.", r"layers.\1.self_attn.q_proj."),
    (r"^blocks\.(\d+)\.attn\.key\.", r"layers.\1.self_attn.k_proj."),
    (r"^blocks\.(\d+)\.attn\.value\.", r"layers.\1.self_attn.v_proj."),
    (r"^blocks\.(\d+)\.attn\.out\.", r"layers.\1.self_attn.out_proj."),
    (r"^blocks\.(\d+)\.attn_ln\.", r"layers.\1.self_attn_layer_norm."),
    (r"^blocks\.(\d+)\.cross_attn\.query\.", r"layers.\1.encoder_attn.q_proj."),
    (r"^blocks\.(\d+)\.cross_attn\.key\.", r"layers.\1.encoder_attn.k_proj."),
    (r"^blocks\.(\d+)\.cross_attn\.value\.", r"layers.\1.encoder_attn.v_proj."),
    (r"^blocks\.(\d+)\.cross_attn\.out\.", r"layers.\1.encoder_attn.out_proj."),
    (r"^blocks\.(\d+)\.cross_attn_ln\.", r"layers.\1.encoder_attn_layer_norm."),
    (r"^blocks\.(\d+)\.mlp_ln\.", r"layers.\1.final_layer_norm."),
    (r"^blocks\.(\d+)\.mlp\.0\.", r"layers.\1.fc1."),
    (r"^blocks\.(\d+)\.mlp\.2\.", r"layers.\1.fc2."),
    (r"^ln_post\.", "layer_norm."),
    (r"^ln\.", "layer_norm."),
    (r"^token_embedding\.weight$", "embed_tokens.weight"),
    (r"^positional_embedding$", "embed_positions.weight"),
]


def read_safetensors(path):
    with open(path, "rb") as f:
        raw = f.read()
    size = struct.unpack("<Q", raw[:8])[0]
    header = json.loads(raw[8:8 + size])
    types = {"F16": np.float16, "F32": np.float32, "F64": np.float64, "I32": np.int32}
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        data = np.frombuffer(raw[8 + size + begin:8 + size + end], dtype=types[entry["dtype"]])
        out[name] = data.reshape(entry["shape"]).astype(np.float32)
    return out


def ours_to_torch(name, prefix):
    for pattern, replacement in RENAMES:
        if re.match(pattern, name):
            return prefix + re.sub(pattern, replacement, name)
    return prefix + name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True, help="model folder, e.g. tests/fixtures/speech-model")
    ap.add_argument("--out", required=True, help=".pt weights to write")
    a = ap.parse_args()
    arrays = [(ours_to_torch(name, prefix), array)
              for stage, prefix in (("AudioEncoder", "encoder."), ("TextDecoder", "decoder."))
              for name, array in read_safetensors(os.path.join(a.model, stage + ".mlmodelc", "weights.safetensors")).items()]
    fit_config(dict(arrays))
    model = Whisper(CONFIG)
    state = {}
    for key, array in arrays:
        if key == "encoder.embed_positions.weight":
            # The fixed sinusoids, a buffer of the model, perhaps scaled (model.Encoder.position_scale)
            # and perhaps in the last channels only (model.Encoder.set_place): those are all the rows' nonzero ones.
            used = np.flatnonzero(np.abs(array).max(0) > 0)
            place = array.shape[1] - int(used[0]) if len(used) and used[0] > 0 else 0
            model.encoder.set_place(place)
            table = model.encoder.embed_positions.numpy()
            model.encoder.position_scale = round(float((array * table).sum() / (table * table).sum()), 4)
            continue
        state[key] = torch.from_numpy(array.copy())
    model.load_state_dict(state)  # strict: every parameter present, nothing left over
    torch.save(model.folded(), a.out)


if __name__ == "__main__":
    main()
