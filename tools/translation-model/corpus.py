"""A synthetic English-Russian parallel corpus over the test speech model's vocabulary.

Words of both vocabularies that translate one another form a dictionary; sentences are random
sequences of phrases (noun phrases, verbs, adverbs, prepositional phrases) built from it. English
writes "the" before a noun phrase without a determiner or number and Russian has no article, so
neither direction is a word-for-word copy; numbers are digits on both sides. Each Russian word
stands for one English word, so both directions are deterministic.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speech-model"))
import vocab  # noqa: E402

NOUNS = dict(pair.split(":") for pair in """
time:время water:вода day:день word:слово man:человек year:год place:место work:работа hand:рука
house:дом world:мир city:город earth:земля head:голова life:жизнь night:ночь school:школа tree:дерево
river:река sea:море book:книга paper:бумага picture:картина letter:письмо mother:мама father:папа
children:ребёнок country:страна end:конец side:сторона part:часть eye:глаз car:машина form:образ
thing:дело kind:вид
""".split())
VERBS = dict(pair.split(":") for pair in """
see:видеть know:знать think:думать make:делать say:сказать tell:говорить live:жить look:смотреть
read:читать write:писать find:найти open:открыть close:закрыть start:начать stop:кончить ask:спросить
want:хотеть play:играть hear:слушать walk:гулять answer:ответить
""".split())
ADJECTIVES = dict(pair.split(":") for pair in """
new:новый old:старый big:большой small:маленький good:хороший long:длинный high:высокий white:белый
first:первый last:последний hard:трудный other:другой light:светлый
""".split())
DETERMINERS = dict(pair.split(":") for pair in """
this:этот that:тот his:его all:все our:наш some:несколько which:который every:каждый any:любой
""".split())
COUNTS = dict(pair.split(":") for pair in "one:один two:два three:три".split())
ADVERBS = dict(pair.split(":") for pair in """
always:всегда now:сейчас here:здесь there:там very:очень together:вместе only:только also:тоже
then:потом still:ещё where:где when:когда why:почему how:как what:что who:кто because:потому
""".split())
PREPOSITIONS = dict(pair.split(":") for pair in """
after:после before:перед without:без between:между under:под through:через for:для
""".split())
PRONOUNS = dict(pair.split(":") for pair in "she:она they:они".split())
ARTICLE = "the"

DICTIONARY = {}
for _table in (NOUNS, VERBS, ADJECTIVES, DETERMINERS, COUNTS, ADVERBS, PREPOSITIONS, PRONOUNS):
    DICTIONARY.update(_table)


def _check():
    english, russian = set(vocab.ENGLISH), set(vocab.RUSSIAN)
    for en, ru in DICTIONARY.items():
        assert en in english, en
        assert ru in russian, ru
    assert len(set(DICTIONARY.values())) == len(DICTIONARY), "a Russian word stands for two English ones"
    assert ARTICLE in english


_check()


def noun_phrase(rng):
    """(english words, russian words)"""
    en, ru = [], []
    pick = rng.random()
    if pick < 0.25:
        d = rng.choice(list(DETERMINERS))
        en.append(d)
        ru.append(DETERMINERS[d])
    elif pick < 0.4:
        if rng.random() < 0.5:
            c = rng.choice(list(COUNTS))
            en.append(c)
            ru.append(COUNTS[c])
        else:
            n = rng.choice(vocab.NUMBERS)
            en.append(n)
            ru.append(n)
    else:
        en.append(ARTICLE)
    for _ in range(rng.choice([0, 0, 1, 1, 2])):
        a = rng.choice(list(ADJECTIVES))
        en.append(a)
        ru.append(ADJECTIVES[a])
    n = rng.choice(list(NOUNS))
    en.append(n)
    ru.append(NOUNS[n])
    return en, ru


def sentence(rng, min_words=3, max_words=16):
    """One random sentence pair (english, russian) as strings."""
    while True:
        en, ru = [], []
        for _ in range(rng.randint(2, 6)):
            kind = rng.random()
            if kind < 0.4:
                e, r = noun_phrase(rng)
            elif kind < 0.6:
                v = rng.choice(list(VERBS))
                e, r = [v], [VERBS[v]]
            elif kind < 0.72:
                a = rng.choice(list(ADVERBS))
                e, r = [a], [ADVERBS[a]]
            elif kind < 0.8:
                p = rng.choice(list(PRONOUNS))
                e, r = [p], [PRONOUNS[p]]
            else:
                p = rng.choice(list(PREPOSITIONS))
                e, r = noun_phrase(rng)
                e, r = [p] + e, [PREPOSITIONS[p]] + r
            en += e
            ru += r
        if min_words <= len(en) <= max_words:
            return " ".join(en), " ".join(ru)


def held_out(count=200, seed=99):
    rng = random.Random(seed)
    return [sentence(rng) for _ in range(count)]


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--heldout":
        with open(sys.argv[2], "w") as f:
            f.writelines("%s\t%s\n" % pair for pair in held_out())
    else:
        rng = random.Random(1)
        for _ in range(5):
            print(*sentence(rng), sep="\n", end="\n\n")
