"""A model twice as wide that computes what the given one does, as plain weights (.pt) for train.py
--init-from: every channel of the residual streams, every head and every feed-forward unit is there twice.
A layer norm over a vector of pairs sees the same mean and variance, so it gives the same pairs; each layer
that reads the stream halves its weights, so it sums the same; the heads keep their width (train.py's
HEAD_WIDTH), so their scores are the same. The decoder's last layer norm is halved, since the token table,
which also turns its output into logits, is there twice. The place channels stay last, each period twice.

Copies stay copies under training (they get the same gradients), so each copy of a weight gets a little
noise (--noise, a share of the weight's spread) to let them part."""
import argparse

import torch

from model import LEGACY, PLACE_DIMS, PLACE_PERIODS, Whisper, even_periods
from train import CONFIG, fit_config, plain_weights


def widen(state, noise, generator):
    d = state["encoder.conv1.weight"].shape[0]
    place = int(state.get(PLACE_DIMS, torch.tensor(0)))
    if float(state.get(LEGACY, torch.tensor(0.0))):
        raise SystemExit("the weights are still fading to their place table (legacy weight above 0)")
    main = d - place
    # Where each channel of the wide stream comes from: the sound channels twice, then the place channels twice.
    stream = torch.cat([torch.arange(main), torch.arange(main), torch.arange(main, d), torch.arange(main, d)])

    def twice(n):
        return torch.cat([torch.arange(n), torch.arange(n)])

    def part(t, dim=0):
        """A little noise on the second copy of each head or unit only (rows of the layers that compute
        them, columns of those that read them), so that the first copy keeps its weights."""
        if noise <= 0:
            return t
        t = t.clone()
        copy = t.narrow(dim, t.shape[dim] // 2, t.shape[dim] // 2)
        copy += noise * t.std() * torch.randn(copy.shape, generator=generator)
        return t

    out = {}
    for key, v in state.items():
        if not torch.is_tensor(v) or not v.is_floating_point() or key in (PLACE_PERIODS, LEGACY) or v.dim() == 0:
            out[key] = v
            continue
        parts = key.split(".")
        if key == "encoder.conv1.weight":
            w = v[stream]
        elif key == "encoder.conv2.weight":
            w = v[stream][:, stream] / 2
        elif key in ("encoder.conv1.bias", "encoder.conv2.bias"):
            w = v[stream]
        elif key in ("decoder.embed_tokens.weight", "decoder.embed_positions.weight"):
            w = v[:, stream]
        elif "layer_norm" in key:
            w = v[stream] / (2 if key.startswith("decoder.layer_norm.") else 1)
        elif parts[-2] in ("q_proj", "k_proj", "v_proj"):
            w = part(v[twice(d)][:, stream] / 2) if parts[-1] == "weight" else v[twice(d)]
        elif parts[-2] == "out_proj":
            w = part(v[stream][:, twice(d)] / 2, 1) if parts[-1] == "weight" else v[stream]
        elif parts[-2] == "fc1":
            w = part(v[twice(v.shape[0])][:, stream] / 2) if parts[-1] == "weight" else v[twice(v.shape[0])]
        elif parts[-2] == "fc2":
            w = part(v[stream][:, twice(v.shape[1])] / 2, 1) if parts[-1] == "weight" else v[stream]
        else:
            raise SystemExit(f"no rule to widen {key}")
        out[key] = w.contiguous()
    if place:
        periods = state.get(PLACE_PERIODS)
        periods = (periods if periods is not None else even_periods(place)).tolist()
        out[PLACE_DIMS] = torch.tensor(2 * place)
        out[PLACE_PERIODS] = torch.tensor(periods + periods, dtype=torch.float64)
    return out


def largest_difference(narrow, wide):
    """The largest difference between the two models' logits on a random window and a few tokens."""
    logits = []
    generator = torch.Generator().manual_seed(0)
    mel = torch.randn(1, CONFIG["num_mel_bins"], 2 * CONFIG["max_source_positions"], generator=generator)
    tokens = torch.tensor([[50258, 50259, 50359, 50364, 429, 456, 931]])
    for state in (narrow, wide):
        fit_config(state)
        model = Whisper(dict(CONFIG))
        model.load(state)
        with torch.no_grad():
            logits.append(model.logits(model.decoder.hidden(tokens, model.encoder(mel))))
    return (logits[0] - logits[1]).abs().max().item(), logits[0].abs().max().item()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("weights", help="weights written by train.py or average.py (.pt, or a checkpoint .opt)")
    ap.add_argument("--out", required=True, help="plain weights to write (.pt)")
    ap.add_argument("--noise", type=float, default=0.01, help="noise on the copies, a share of each weight's spread")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--check", action="store_true", help="print how far the wide model's logits are from the"
                    " narrow one's on a random window (with --noise 0: float rounding only)")
    a = ap.parse_args()
    narrow = plain_weights(a.weights)
    wide = widen(narrow, a.noise, torch.Generator().manual_seed(a.seed))
    torch.save(wide, a.out)
    if a.check:
        difference, size = largest_difference(narrow, wide)
        print(f"largest logit difference {difference:.3g} (largest logit {size:.3g})")
    if PLACE_DIMS in wide:
        periods = ",".join(repr(p) for p in wide[PLACE_PERIODS].tolist())
        print(f"train.py flags for the wide model: --place-dims {int(wide[PLACE_DIMS])} --place-periods {periods}")


if __name__ == "__main__":
    main()
