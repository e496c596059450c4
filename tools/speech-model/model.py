"""A small Whisper-architecture model (encoder-decoder transformer) in PyTorch.

Parameter names follow the common Whisper checkpoint layout ("model.encoder.conv1.weight", ...),
so the model converter reads the exported weights like any Whisper checkpoint.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F


# A saved state's entry for Encoder.position_scale (present only when it is not 1).
POSITION_SCALE = "encoder.position_scale"
# A saved state's entry for Encoder.place (present only when the encoder keeps its place apart).
PLACE_DIMS = "encoder.place_dims"
# A saved state's entry for Encoder.periods (present only when they are not place_table's even log spacing).
PLACE_PERIODS = "encoder.place_periods"
# A saved state's entry for Encoder.legacy (present only while it is not 0).
LEGACY = "encoder.legacy"


def sinusoids(length, channels, max_timescale=10000):
    assert channels % 2 == 0
    log_timescale_increment = math.log(max_timescale) / (channels // 2 - 1)
    inv_timescales = torch.exp(-log_timescale_increment * torch.arange(channels // 2))
    scaled_time = torch.arange(length)[:, None] * inv_timescales[None, :]
    return torch.cat([torch.sin(scaled_time), torch.cos(scaled_time)], dim=1)


def even_periods(dims, shortest=16.0, longest=4000.0):
    """place_table's own periods for `dims` place channels: dims / 4 of them, evenly spaced on a log scale."""
    count = dims // 4
    return shortest * (longest / shortest) ** (torch.arange(count) / max(1, count - 1))


def place_table(length, channels, dims, periods=None):
    """A positional table that lives in the last `dims` channels only (zeros elsewhere): for each of
    dims / 4 periods (in positions; by default spaced evenly on a log scale) sin, cos, -sin and -cos. Every
    row then has the same sum (0) and the same sum of squares, so a layer norm over all channels treats
    every place alike, and the other channels see nothing of the place."""
    assert dims % 4 == 0 and 0 < dims <= channels
    count = dims // 4
    if periods is None:
        periods = even_periods(dims)
    else:
        assert len(periods) == count, "one period for every four place channels"
        periods = torch.tensor(periods, dtype=torch.float32)
    angle = torch.arange(length)[:, None] * (2 * math.pi / periods)[None, :]
    code = torch.stack([angle.sin(), angle.cos(), -angle.sin(), -angle.cos()], dim=2).reshape(length, dims)
    table = torch.zeros(length, channels)
    table[:, channels - dims:] = code
    return table


class Attention(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.heads = heads
        self.q_proj = nn.Linear(d, d)
        self.k_proj = nn.Linear(d, d, bias=False)
        self.v_proj = nn.Linear(d, d)
        self.out_proj = nn.Linear(d, d)

    def forward(self, x, kv=None, mask=None, return_weights=False):
        b, t, d = x.shape
        kv = x if kv is None else kv
        h = self.heads
        # Scaling the queries rather than the scores: the same product, without a pass (and its
        # backward) over every [positions x positions] score of a 30-second window.
        q = self.q_proj(x).view(b, t, h, d // h).transpose(1, 2) * (1.0 / math.sqrt(d // h))
        k = self.k_proj(kv).view(b, kv.shape[1], h, d // h).transpose(1, 2)
        v = self.v_proj(kv).view(b, kv.shape[1], h, d // h).transpose(1, 2)
        scores = q @ k.transpose(-1, -2)
        if mask is not None:
            scores = scores + mask
        w = scores.softmax(-1)
        out = (w @ v).transpose(1, 2).reshape(b, t, d)
        out = self.out_proj(out)
        return (out, w) if return_weights else out


class Block(nn.Module):
    def __init__(self, d, heads, cross):
        super().__init__()
        self.self_attn = Attention(d, heads)
        self.self_attn_layer_norm = nn.LayerNorm(d)
        self.cross = cross
        if cross:
            self.encoder_attn = Attention(d, heads)
            self.encoder_attn_layer_norm = nn.LayerNorm(d)
        self.fc1 = nn.Linear(d, 4 * d)
        self.fc2 = nn.Linear(4 * d, d)
        self.final_layer_norm = nn.LayerNorm(d)

    def forward(self, x, enc=None, mask=None, weights=None):
        x = x + self.self_attn(self.self_attn_layer_norm(x), mask=mask)
        if self.cross:
            attended, w = self.encoder_attn(self.encoder_attn_layer_norm(x), kv=enc, return_weights=True)
            x = x + attended
            if weights is not None:
                weights.append(w)
        x = x + self.fc2(F.gelu(self.fc1(self.final_layer_norm(x))))
        return x


class Conv1d(nn.Conv1d):
    """Conv1d as patches times weights: plain matrix products, no convolution kernels."""

    def forward(self, x):
        k, stride, pad = self.kernel_size[0], self.stride[0], self.padding[0]
        patches = F.pad(x, (pad, pad)).unfold(2, k, stride)  # [b, c, t, k]
        patches = patches.permute(0, 2, 1, 3).reshape(x.shape[0], patches.shape[2], -1)
        out = patches @ self.weight.reshape(self.out_channels, -1).t() + self.bias
        return out.transpose(1, 2)


class Encoder(nn.Module):
    def __init__(self, n_mels, d, heads, layers, ctx):
        super().__init__()
        self.conv1 = Conv1d(n_mels, d, 3, padding=1)
        self.conv2 = Conv1d(d, d, 3, stride=2, padding=1)
        self.register_buffer("plain", sinusoids(ctx, d), persistent=False)
        self.register_buffer("embed_positions", self.plain, persistent=False)
        # The positional table's weight against the audio's features. At full weight the features of a
        # sound come out differently at each place in the window (a word learned at 2 s is not known at
        # 15 s); smaller, they stay alike everywhere and the position is still there for the time tokens.
        # The exported table is the scaled one, so the engine computes the same.
        self.position_scale = 1.0
        self.layers = nn.ModuleList([Block(d, heads, False) for _ in range(layers)])
        self.layer_norm = nn.LayerNorm(d)
        self.place = 0
        # The place code's periods, None for place_table's own.
        self.periods = None
        # While a run moves to a place kept apart, the plain table over all channels fades out at this weight.
        self.legacy = 0.0
        # Whether the layers' attention may find its places by the place channels (queries and keys read them;
        # values and feed-forward never do): neighbours are then found by where they are, not by sound alone.
        self.place_attention = False

    def set_place(self, dims, periods=None):
        """Keeps the place apart from the sound: the table lives in the last `dims` channels (see
        place_table), which no layer reads or writes (see confine); they reach the output as the table
        put them in. The other channels are then computed alike at every place, so what the decoder
        learns to read at one place it reads at all, and its keys still find a time's moment."""
        self.place = dims
        self.periods = list(periods) if dims and periods is not None else None
        ctx, d = self.embed_positions.shape
        self.embed_positions = place_table(ctx, d, dims, self.periods) if dims else self.plain

    def table(self):
        """The table as the encoder adds it: [positions, d]."""
        table = self.position_scale * self.embed_positions
        if self.legacy:
            table = table + self.legacy * self.plain
        return table

    @torch.no_grad()
    def confine(self, grads=False, keep=0.0):
        """Zeroes the weights (or their gradients) through which the layers would read or write the place
        channels; with `keep` scales them by it instead, to fade them out."""
        if not self.place:
            return
        s = slice(self.embed_positions.shape[1] - self.place, None)

        def scale(t, *index):
            t = t.grad if grads else t
            if t is not None:
                t[index] *= keep
        scale(self.conv2.weight, s)
        scale(self.conv2.bias, s)
        for layer in self.layers:
            a = layer.self_attn
            for lin in ((a.v_proj, layer.fc1) if self.place_attention else (a.q_proj, a.k_proj, a.v_proj, layer.fc1)):
                scale(lin.weight, slice(None), s)
            for lin in (a.out_proj, layer.fc2):
                scale(lin.weight, s)
                scale(lin.bias, s)

    def positions(self, offset, length, table=None):
        """The table's rows (by default embed_positions') from `offset` on: [length, d], or [b, length, d]
        for one offset a window."""
        table = self.embed_positions if table is None else table
        if torch.is_tensor(offset):
            return table[offset[:, None] + torch.arange(length)]
        return table[offset: offset + length]

    def forward(self, mel, offset=0):  # mel: [b, n_mels, 3000]; offset: first position (a tensor: one a window), for crops
        x = F.gelu(self.conv1(mel))
        x = F.gelu(self.conv2(x)).transpose(1, 2)
        x = x + self.position_scale * self.positions(offset, x.shape[1])
        if self.legacy:
            x = x + self.legacy * self.positions(offset, x.shape[1], self.plain)
        for layer in self.layers:
            x = layer(x)
        return self.layer_norm(x)


class TimeCode(nn.Module):
    """Training only: the time tokens' embeddings as a learned map of the encoder's positional code of
    their time (time token k stands for encoder position k), plus each row's own part. Every time token
    then learns from its neighbours, also the late ones that short windows never show.
    `Whisper.folded` writes the sum into the plain rows, which is all the exported model has."""

    def __init__(self, first, count, d, code=None):
        super().__init__()
        self.first = first
        self.register_buffer("code", sinusoids(count, d) if code is None else code, persistent=False)
        self.proj = nn.Linear(d, d, bias=False)

    def rows(self):
        return self.proj(self.code)


class Decoder(nn.Module):
    def __init__(self, vocab, d, heads, layers, ctx):
        super().__init__()
        self.embed_tokens = nn.Embedding(vocab, d)
        self.embed_positions = nn.Embedding(ctx, d)
        self.layers = nn.ModuleList([Block(d, heads, True) for _ in range(layers)])
        self.layer_norm = nn.LayerNorm(d)
        self.time_code = None

    def use_time_code(self, first, count, code=None):
        """Adds a TimeCode to the `count` time rows from id `first` (over `code` [count, d], by default
        sinusoids); it starts at zero, so the rows stay what they were."""
        code = TimeCode(first, count, self.embed_tokens.weight.shape[1], code)
        nn.init.zeros_(code.proj.weight)
        self.time_code = code

    def table(self):
        w = self.embed_tokens.weight
        if self.time_code is None:
            return w
        first, rows = self.time_code.first, self.time_code.rows()
        return torch.cat([w[:first], w[first:first + len(rows)] + rows, w[first + len(rows):]])

    def hidden(self, tokens, enc, weights=None, table=None):
        """Hidden states; with a list in `weights`, each layer's cross-attention weights [b, h, t, s] go in."""
        t = tokens.shape[1]
        x = F.embedding(tokens, self.table() if table is None else table) + self.embed_positions.weight[:t]
        mask = torch.full((t, t), float("-inf")).triu(1)
        for layer in self.layers:
            x = layer(x, enc, mask, weights)
        return self.layer_norm(x)


class Whisper(nn.Module):
    def __init__(self, cfg):
        super().__init__()
        self.cfg = cfg
        self.encoder = Encoder(cfg["num_mel_bins"], cfg["d_model"], cfg["encoder_attention_heads"],
                               cfg["encoder_layers"], cfg["max_source_positions"])
        self.decoder = Decoder(cfg["vocab_size"], cfg["d_model"], cfg["decoder_attention_heads"],
                               cfg["decoder_layers"], cfg["max_target_positions"])

    def logits(self, hidden, rows=None, table=None):
        w = self.decoder.table() if table is None else table
        return hidden @ (w if rows is None else w[rows]).t()

    def folded(self):
        """State for export and evaluation: the plain Whisper parameters."""
        state = {k: v for k, v in self.state_dict().items() if not k.startswith("decoder.time_code.")}
        state["decoder.embed_tokens.weight"] = self.decoder.table().detach().clone()
        state.update(self.encoder_settings())
        return state

    def encoder_settings(self):
        """The encoder's table settings a saved state carries beside the weights (those not at their
        defaults), as `load` reads them back."""
        settings = {}
        if self.encoder.position_scale != 1.0:
            settings[POSITION_SCALE] = torch.tensor(self.encoder.position_scale, dtype=torch.float64)
        if self.encoder.place:
            settings[PLACE_DIMS] = torch.tensor(self.encoder.place)
        if self.encoder.periods is not None:
            settings[PLACE_PERIODS] = torch.tensor(self.encoder.periods, dtype=torch.float64)
        if self.encoder.legacy:
            settings[LEGACY] = torch.tensor(self.encoder.legacy, dtype=torch.float64)
        return settings

    def load(self, state):
        """load_state_dict for states of `folded` and checkpoints, which may carry the positional scale."""
        state = dict(state)
        scale = state.pop(POSITION_SCALE, None)
        self.encoder.position_scale = 1.0 if scale is None else float(scale)
        periods = state.pop(PLACE_PERIODS, None)
        self.encoder.set_place(int(state.pop(PLACE_DIMS, 0)), None if periods is None else periods.tolist())
        legacy = state.pop(LEGACY, None)
        self.encoder.legacy = 0.0 if legacy is None else float(legacy)
        self.load_state_dict(state)
