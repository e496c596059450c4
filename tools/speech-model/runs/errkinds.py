"""What kind of errors a measure's log holds (one written with engine_eval.py --show-errors):
errkinds.py LOG… For each language and place: the sentences read wrong, the words wrong, of those the
words for words that espeak-ng speaks alike (no model can hear them apart), and the sentences read with
words after the last one."""
import collections
import difflib
import functools
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from train import _phonemes  # noqa: E402


PLACES = r"(\w\w) speech at (\d+) s"
PAIRS = r"(\w\w) two sentences as one utterance alone"  # a windows log's pairs: keyed (language,)


def errors(path, header=PLACES):
    """{(language, place): [(said, heard)]} from the log, the sentences under each line HEADER matches
    (its groups, the later ones numbers, make the key)."""
    out, where = {}, None
    lines = open(path, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        m = re.match(header, line)
        if m:
            where = (m.group(1), *map(int, m.groups()[1:]))
            out[where] = []
            continue
        m = re.match(r"\s+\d+ of \d+ \[\w+\] said: (.*)", line)
        if m and where and i + 1 < len(lines) and "heard:" in lines[i + 1]:
            out[where].append((m.group(1).split(), lines[i + 1].split("heard:", 1)[1].split()))
    return out


def words_wrong(said, heard):
    """Per word of SAID (a word list) against HEARD (one too): 1 when it is replaced, dropped, or followed
    by words not said."""
    bad = [0] * len(said)
    for op, i1, i2, _, _ in difflib.SequenceMatcher(None, said, heard, autojunk=False).get_opcodes():
        if op in ("replace", "delete"):
            bad[i1:i2] = [1] * (i2 - i1)
        elif op == "insert":
            bad[min(i1, len(said) - 1)] = 1
    return bad


@functools.lru_cache(None)
def sound(text, lang):
    return "".join(_phonemes((lang, text)))  # as the training's phoneme targets hear it


def main():
    for path in sys.argv[1:]:
        print(path)
        for (lang, place), pairs in errors(path).items():
            c = collections.Counter()
            for said, heard in pairs:
                c["sentences"] += 1
                if len(heard) > len(said) and heard[:len(said)] == said:
                    c["read on"] += 1
                for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, said, heard).get_opcodes():
                    if op == "equal":
                        continue
                    n = max(i2 - i1, j2 - j1)
                    c["words"] += n
                    if op == "replace" and sound(" ".join(said[i1:i2]), lang) == sound(" ".join(heard[j1:j2]), lang):
                        c["alike"] += n
            print(f"  {lang} at {place} s: {c['sentences']} sentences wrong, {c['words']} words, {c['alike']} of"
                  f" them alike in sound; {c['read on']} read on past the last word")


if __name__ == "__main__":
    main()
