"""Where the two sentences said in one breath are read wrong: pairs.py MODEL… For each language, the words
wrong by the sentence of the pair (first or second) and the word's third within it, read in the pair
alone and in the sentence alone at 0 s, then the pair's words wrong by their place in it. Reads, for
each set (SEEDS, default the twelve of the long files), the logs that
  ev.sh MODEL windows --seed S --show-errors
  ev.sh MODEL positions --positions 0 --seed S --show-errors
leave in $SM3/ev."""
import collections
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from engine_eval import bank_sentences, held_out_sentences  # noqa: E402
from errkinds import PAIRS, PLACES, errors, words_wrong  # noqa: E402

SM2 = os.environ.get("SM2", "/work/sm2")
EV = os.path.join(os.environ.get("SM3", "/work/sm3"), "ev")
BANKS = ",".join(os.path.join(SM2, f"{b}.npz") for b in ("wide-weighted", "wide", "bank-en-us", "bank-ru-wide"))
SEEDS = [int(s) for s in os.environ.get("SEEDS", "2026 1 2 3 4 5 6 7 8 9 10 11").split()]


def shown(path, key, header):
    """{said: heard} of the sentences the log shows read wrong under KEY."""
    return {" ".join(said): heard for said, heard in errors(path, header).get(key, [])}


def wrong(said, shown_wrong):
    """Per word said: 1 when it is replaced, dropped, or followed by words not said."""
    heard = shown_wrong.get(" ".join(said))
    return [0] * len(said) if heard is None else words_wrong(said, heard)


def main():
    exclude = bank_sentences(BANKS)
    for model in sys.argv[1:]:
        for lang in ("en", "ru"):
            thirds, places = collections.Counter(), collections.Counter()
            for seed in SEEDS:
                sentences = held_out_sentences(lang, 100, seed, exclude)
                alone = shown(os.path.join(EV, f"{model}-positions-seed{seed}.log"), (lang, 0), PLACES)
                pairs = shown(os.path.join(EV, f"{model}-windows-seed{seed}.log"), (lang,), PAIRS)
                for k in range(len(sentences) // 2):
                    a, b = sentences[2 * k], sentences[2 * k + 1]
                    in_pair = wrong(a + b, pairs)
                    for i, w in enumerate(in_pair):
                        places[min(i // 2, 6), "n"] += 1
                        places[min(i // 2, 6), "wrong"] += w
                    for half, words, off in ((0, a, 0), (1, b, len(a))):
                        by_itself = wrong(words, alone)
                        for i in range(len(words)):
                            key = (half, min(2, 3 * i // len(words)))
                            thirds[key, "n"] += 1
                            thirds[key, "alone"] += by_itself[i]
                            thirds[key, "pair"] += in_pair[off + i]
            print(f"{model} {lang}, words wrong alone / in the pair:")
            for half in (0, 1):
                cells = [f"{thirds[(half, t), 'alone'] / thirds[(half, t), 'n']:.3f} / "
                         f"{thirds[(half, t), 'pair'] / thirds[(half, t), 'n']:.3f}" for t in range(3)]
                print(f"  sentence {half + 1}, by thirds: " + ", ".join(cells))
            print("  the pair's words 1-2, 3-4, …, 13 on: "
                  + ", ".join(f"{places[j, 'wrong'] / places[j, 'n']:.3f}" for j in range(7)))


if __name__ == "__main__":
    main()
