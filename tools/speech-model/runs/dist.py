"""How far weights lie from the test model's, in squared distance, all of them and the encoder's alone:
dist.py W…  (a .pt or a pack). Every draw starts from the test model, so a draw's --pull weighs about the first.
The time tokens' rows of the token table are given apart: they move most and carry little of what is read."""
import os
import sys

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, here)
import train  # noqa: E402
from tokenizer import TIME0  # noqa: E402

start = train.plain_weights(os.path.join(here, "checkpoints", "wide8mean.opt"))
for path in sys.argv[1:]:
    w = train.plain_weights(path)
    sq = {k: (w[k].float() - start[k].float()).pow(2).sum().item() for k in start if k in w}
    enc = sum(v for k, v in sq.items() if k.startswith("encoder"))
    table = "decoder.embed_tokens.weight"
    times = (w[table][TIME0:].float() - start[table][TIME0:].float()).pow(2).sum().item()
    print(f"{path}: {sum(sq.values()):.3f}, encoder {enc:.3f}, time rows {times:.3f}")
