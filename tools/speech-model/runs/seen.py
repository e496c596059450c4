"""Long utterances the model was trained on against held-out ones of the same length, each alone at 0 s
through the engine: seen.py MODEL [COUNT]. For each language, the word error and the words wrong by their
place in the utterance (1-4, 5-8, 9-11, 12 on) of COUNT (150) utterances of `long-words` as trained (their
voices), of the same sentences in the measure's voice at speed 160, and of held-out sentences of 8-14
words in that voice. MODEL as in $SM2/mMODEL or a path."""
import collections
import os
import random
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from audio import synthesize  # noqa: E402
from corpus import sentence  # noqa: E402
from engine_eval import VOICE, Engine, bank_sentences, same_words, with_tail  # noqa: E402
from evaluate import normalise  # noqa: E402
from errkinds import words_wrong  # noqa: E402
from train import Bank  # noqa: E402

SM2 = os.environ.get("SM2", "/work/sm2")
CLI = os.path.join(HERE, "..", "..", "..", "build", "tools", "ondrel-cli")
PLACES = ((0, 4), (4, 8), (8, 11), (11, 99))


def main():
    model = sys.argv[1] if os.path.isdir(sys.argv[1]) else os.path.join(SM2, "m" + sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    engine = Engine(CLI, model, tempfile.mkdtemp(prefix="seen-"))
    pool = ThreadPoolExecutor(os.cpu_count())
    bank = Bank(os.path.join(SM2, "long-words.npz"))
    exclude = bank_sentences(",".join(os.path.join(SM2, f"{b}.npz")
                                      for b in ("wide-weighted", "wide", "bank-en-us", "bank-ru-wide", "long-words")))
    for lang in ("en", "ru"):
        ids = bank.by_lang[lang][:count]
        rng, unseen = random.Random(140 + (lang == "ru")), []
        while len(unseen) < count:
            words = sentence(lang, rng, length=(8, 14))
            if " ".join(words) not in exclude:
                unseen.append(words)
        trained = [bank.texts[i] for i in ids]

        def voiced(sentences):
            return list(zip(sentences, pool.map(lambda w: synthesize(" ".join(w), VOICE[lang], 160, 50), sentences)))
        sets = {
            "trained": [(bank.texts[i], bank.utterance(i)) for i in ids],
            "trained sentences, measure's voice": voiced(trained),
            "held out, measure's voice": voiced(unseen),
        }
        for name, jobs in sets.items():
            results = list(pool.map(lambda j: engine.transcribe(with_tail(j[1]), lang), jobs))
            c = collections.Counter()
            for (words, _), r in zip(jobs, results):
                for k, bad in enumerate(words_wrong(same_words(words), same_words(normalise(r[0])))):
                    q = next(q for q, (lo, hi) in enumerate(PLACES) if lo <= k < hi)
                    c[q, "n"] += 1
                    c[q, "w"] += bad
            said = [c[q, "n"] for q in range(len(PLACES))]
            bad = [c[q, "w"] for q in range(len(PLACES))]
            cells = ", ".join(f"{b / max(1, n):.3f}" for b, n in zip(bad, said))
            print(f"{os.path.basename(model)} {lang} {name}: word error {sum(bad) / sum(said):.3f}; "
                  f"by place 1-4, 5-8, 9-11, 12 on: {cells} (of {', '.join(map(str, said))} words)", flush=True)


if __name__ == "__main__":
    main()
