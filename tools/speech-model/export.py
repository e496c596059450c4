"""Writes a trained model as a Whisper-style checkpoint folder: model.safetensors (half precision),
config.json, generation_config.json and tokenizer.json. The model converter turns that folder into
the engine's model folder format."""
import argparse
import json
import os
import struct

import numpy as np
import torch

import tokenizer as tk
from model import Whisper
from train import CONFIG, plain_weights


def write_safetensors(path, tensors):
    header, offset, blobs = {}, 0, []
    for name, array in tensors.items():
        data = np.ascontiguousarray(array.astype(np.float16)).tobytes()
        header[name] = {"dtype": "F16", "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    raw = json.dumps(header, separators=(",", ":")).encode()
    raw += b" " * (-len(raw) % 8)
    with open(path + ".tmp", "wb") as f:
        f.write(struct.pack("<Q", len(raw)))
        f.write(raw)
        for b in blobs:
            f.write(b)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True, help="weights written by train.py (.pt, or a checkpoint .opt)")
    ap.add_argument("--out", required=True, help="checkpoint folder to write")
    a = ap.parse_args()
    weights = plain_weights(a.weights)  # sets CONFIG's depths
    model = Whisper(CONFIG)
    model.load(weights)
    tensors = {"model." + k: v.detach().numpy() for k, v in model.state_dict().items()}
    # The table as the encoder adds it (scaled, perhaps in the place channels only): the engine adds it as it stands.
    tensors["model.encoder.embed_positions.weight"] = model.encoder.table().numpy()
    os.makedirs(a.out, exist_ok=True)
    write_safetensors(os.path.join(a.out, "model.safetensors"), tensors)
    # Every cross-attention head of the last decoder layer aligns text with audio.
    heads = [[CONFIG["decoder_layers"] - 1, h] for h in range(CONFIG["decoder_attention_heads"])]
    config = dict(CONFIG, architectures=["WhisperForConditionalGeneration"], model_type="whisper",
                  activation_function="gelu", layer_norm_eps=1e-5, scale_embedding=False,
                  bos_token_id=tk.EOT, eos_token_id=tk.EOT, pad_token_id=tk.EOT,
                  decoder_start_token_id=tk.SOT, alignment_heads=heads)
    with open(os.path.join(a.out, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    with open(os.path.join(a.out, "generation_config.json"), "w") as f:
        json.dump(dict(alignment_heads=heads, decoder_start_token_id=tk.SOT, eos_token_id=tk.EOT,
                       no_timestamps_token_id=tk.NOTIMESTAMPS, is_multilingual=True,
                       lang_to_id={f"<|{c}|>": tk.lang_token(c) for c in tk.WHISPER_LANGUAGES},
                       task_to_id={"transcribe": tk.TRANSCRIBE, "translate": tk.TRANSLATE}), f, indent=2)
    with open(os.path.join(a.out, "tokenizer_config.json"), "w") as f:
        json.dump(dict(tokenizer_class="WhisperTokenizer", bos_token="<|endoftext|>", eos_token="<|endoftext|>",
                       unk_token="<|endoftext|>", pad_token="<|endoftext|>", add_prefix_space=False,
                       model_max_length=1024), f, indent=2)
    with open(os.path.join(a.out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tk.Tokenizer().tokenizer_json(), f, ensure_ascii=False)


if __name__ == "__main__":
    main()
