#!/usr/bin/env python3
"""Writes examples/learn/book_plain.txt: a book-length plain text of our own making.

The learn report measures how well tiles carry a long text, so this one should read like a
book: chapters with titles, paragraphs of sentences built from a cast, places and deeds that
recur the way they do in a real story, and dialogue. The text comes from a fixed seed, so
the file is the same on every run.
"""
import random
import textwrap
from pathlib import Path

SEED = 14
TARGET_BYTES = 220_000

CAST = ["Mara", "Tilda", "Oskar", "Fenn", "Rolf", "Bimo", "the carver", "the old watcher"]
PLACES = [
    "the river bank", "the house by the weir", "the cold cellar", "the mill door",
    "the long kitchen", "the reed bed", "the stone bridge", "the attic with the maps",
    "the boat shed", "the orchard wall",
]
THINGS = [
    "a bundle of letters", "the tide table", "a lantern", "the ledger of small debts",
    "a tin of tiles", "the brass key", "a map of the shallows", "the broken clock",
    "a jar of river stones", "the last loaf", "a coil of rope", "the watcher's notebook",
]
DEEDS = [
    "carried {thing} down to {place}", "counted the days since the flood",
    "read {thing} twice before saying anything", "left {thing} on the sill for {other}",
    "mended the gate with more patience than skill", "watched the water rise along {place}",
    "asked {other} what the letters had meant", "kept the fire going until morning",
    "wrote the names of the boats in {thing}", "walked the length of {place} without a word",
    "set {thing} down and listened", "promised {other} to come back before the frost",
]
FEELINGS = [
    "quietly", "without hurry", "as if it were the most ordinary thing in the world",
    "with a care that surprised everyone", "half in jest", "against their better judgement",
    "the way one does in a house that remembers", "while the rain kept on",
]
SAYINGS = [
    "The river does not wait for anyone.", "Write it down, or it never happened.",
    "A door that answers is worth two that are painted.", "Small work, every day.",
    "Nothing is lost that is kept on disk.", "Ask the one who was there.",
    "We carry what we can and leave the rest to the tide.", "Cite it or lose it.",
    "Every house has one door that sticks.", "Tomorrow the water will be lower.",
]
SEASONS = ["In the spring", "Late that summer", "When the leaves turned", "In the dead of winter",
           "On the morning of the fair", "Some nights later", "By the second week"]


def deed(rng, who):
    other = rng.choice([c for c in CAST if c != who])
    return rng.choice(DEEDS).format(thing=rng.choice(THINGS), place=rng.choice(PLACES), other=other)


def sentence(rng):
    who = rng.choice(CAST)
    kind = rng.random()
    if kind < 0.45:
        s = "{} {} {}.".format(who, deed(rng, who), rng.choice(FEELINGS))
    elif kind < 0.65:
        s = "{}, {} {}.".format(rng.choice(SEASONS), who, deed(rng, who))
    elif kind < 0.8:
        s = "\u201c{}\u201d said {}.".format(rng.choice(SAYINGS).rstrip("."), who)
    elif kind < 0.92:
        other = rng.choice([c for c in CAST if c != who])
        s = "{} and {} {}, and neither of them spoke of it again.".format(
            who, other, deed(rng, who))
    else:
        s = "Nobody at {} could say why.".format(rng.choice(PLACES))
    return s[0].upper() + s[1:]


def paragraph(rng):
    text = " ".join(sentence(rng) for _ in range(rng.randint(3, 8)))
    return textwrap.fill(text, width=78)


def main():
    rng = random.Random(SEED)
    out = ["THE RIVER HOUSE", "", "A story in plain text, kept for the learn report.", ""]
    size = sum(len(line) + 1 for line in out)
    chapter = 0
    while size < TARGET_BYTES:
        chapter += 1
        title = "Chapter {}: {}".format(chapter, rng.choice(PLACES).capitalize())
        block = ["", title, ""]
        for _ in range(rng.randint(8, 14)):
            block += [paragraph(rng), ""]
        size += sum(len(line.encode("utf-8")) + 1 for line in block)
        out += block
    out += ["", "THE END"]
    target = Path(__file__).resolve().parents[1] / "examples" / "learn" / "book_plain.txt"
    target.write_text("\n".join(out) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
