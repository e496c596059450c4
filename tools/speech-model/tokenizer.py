"""Whisper-style byte-level BPE tokenizer for the test model.

Every word of the vocabulary (with its leading space) is one token, reached through a chain of
merges; special tokens sit at the ids multilingual Whisper models use (vocabulary size 51865).
"""
import json

from vocab import LANGUAGES, NUMBERS

# Language tokens of multilingual Whisper models, in id order from 50259.
WHISPER_LANGUAGES = (
    "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la "
    "mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be "
    "tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su"
).split()
assert len(WHISPER_LANGUAGES) == 99

EOT = 50257
SOT = 50258
LANG0 = 50259
TRANSLATE = 50358
TRANSCRIBE = 50359
SOLM = 50360
SOPREV = 50361
NOSPEECH = 50362
NOTIMESTAMPS = 50363
TIME0 = 50364
VOCAB_SIZE = 51865


def lang_token(code):
    return LANG0 + WHISPER_LANGUAGES.index(code)


def time_token(seconds):
    return TIME0 + max(0, min(1500, int(round(seconds / 0.02))))


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return bs, [chr(c) for c in cs]


class Tokenizer:
    def __init__(self):
        order, chars = bytes_to_unicode()
        self.byte_char = dict(zip(order, chars))
        self.char_byte = {c: b for b, c in self.byte_char.items()}
        self.vocab = {c: i for i, c in enumerate(chars)}  # the 256 byte tokens
        self.merges = []
        self.word_ids = {}
        words = []
        for lang in ("en", "ru"):
            words += LANGUAGES[lang]
        words += NUMBERS
        for word in words:
            self.word_ids[word] = self._chain(" " + word)
        self.id_token = {i: t for t, i in self.vocab.items()}

    def _chain(self, text):
        pieces = [self.byte_char[b] for b in text.encode("utf-8")]
        current = pieces[0]
        for nxt in pieces[1:]:
            merged = current + nxt
            if merged not in self.vocab:
                self.merges.append(f"{current} {nxt}")
                self.vocab[merged] = len(self.vocab)
            current = merged
        return self.vocab[current]

    def encode_words(self, words):
        return [self.word_ids[w] for w in words]

    def decode(self, ids):
        out = bytearray()
        for i in ids:
            if i >= EOT:
                continue
            out += bytes(self.char_byte[c] for c in self.id_token[i])
        return out.decode("utf-8", errors="replace")

    def used_ids(self):
        """Ordinary ids that carry words, plus every special and time token."""
        return sorted(set(self.word_ids.values())) + list(range(EOT, VOCAB_SIZE))

    def tokenizer_json(self):
        vocab = dict(self.vocab)
        assert len(vocab) < EOT
        for i in range(len(vocab), EOT):
            vocab[f"<unused{i}>"] = i
        added = []
        specials = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|{c}|>" for c in WHISPER_LANGUAGES] + [
            "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>", "<|notimestamps|>"]
        for k, content in enumerate(specials):
            added.append(dict(id=EOT + k, content=content, single_word=False, lstrip=False, rstrip=False,
                              normalized=False, special=True))
        for k in range(1501):
            added.append(dict(id=TIME0 + k, content=f"<|{k * 0.02:.2f}|>", single_word=False, lstrip=False,
                              rstrip=False, normalized=False, special=False))
        assert added[-1]["id"] == VOCAB_SIZE - 1
        return {
            "version": "1.0",
            "truncation": None,
            "padding": None,
            "added_tokens": added,
            "normalizer": None,
            "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
            "post_processor": None,
            "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
            "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                      "end_of_word_suffix": "", "fuse_unk": False, "vocab": vocab, "merges": self.merges},
        }


if __name__ == "__main__":
    t = Tokenizer()
    print(len(t.vocab), "tokens,", len(t.merges), "merges")
    ids = t.encode_words(["hello" if "hello" in t.word_ids else "water", "привет" if "привет" in t.word_ids else "дом", "42"])
    print(ids, repr(t.decode(ids)))
    json.dumps(t.tokenizer_json())
