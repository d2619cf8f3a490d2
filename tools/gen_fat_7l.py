#!/usr/bin/env python3
"""Writes examples/fixtures/fat_7l.html: a large HTML page of our own making.

The compress phase packs this page as its "tongue" and the learn report measures it, so it
should compress the way real pages do: repeated markup and class names, navigation blocks that
recur, tables of figures, and prose that is varied but drawn from a limited vocabulary. The
text comes from a fixed seed, so the file is the same on every run.
"""
import random
import sys

SEED = 7
TARGET_BYTES = 300_000

WORDS = (
    "river tile tongue probe gate brain discern feed challenge source carry mail inbox "
    "digest wedge steal answer curious cite disk window phase tick chore rotation cursor "
    "watch door house kid leave compress gzip base thirty six symbol dense spaced payload "
    "header trailer length cache hash content key entry hit miss receipt density learn "
    "book fixture memory trail plain note law oskar mara tilda fenn rolf bimo carver "
    "wordmiser lang chat main allowlist status verdict green red huge context alexa gemini "
    "bytes ratio measure save percent small cpu native compile cargo rust generated "
    "manifest program step print write pack unpack same parse refuse exit reason block "
    "indent string escape number comment keyword token lexer parser tree printer form"
).split()

SECTIONS = ["Rivers", "Tiles", "Gates", "Probes", "Phases", "Mail", "Cache", "Doors"]


def sentence(rng):
    n = rng.randint(6, 18)
    words = [rng.choice(WORDS) for _ in range(n)]
    words[0] = words[0].capitalize()
    if rng.random() < 0.3:
        words.insert(rng.randint(1, n - 1), str(rng.randint(2, 4096)))
    return " ".join(words) + rng.choice([".", ".", ".", "!", "?"])


def paragraph(rng):
    return " ".join(sentence(rng) for _ in range(rng.randint(2, 6)))


def nav(rng):
    items = "".join(
        f'<li class="nav-item"><a class="nav-link" href="/{s.lower()}/">{s}</a></li>'
        for s in SECTIONS
    )
    return f'<nav class="site-nav" aria-label="main"><ul class="nav-list">{items}</ul></nav>\n'


def table(rng):
    rows = []
    for i in range(rng.randint(4, 12)):
        plain = rng.randint(1_000, 9_000_000)
        tiles = int(plain * rng.uniform(0.2, 0.9))
        rows.append(
            f'<tr class="row-{i % 2}"><td class="name">{rng.choice(WORDS)}_{i}</td>'
            f'<td class="num">{plain}</td><td class="num">{tiles}</td>'
            f'<td class="pct">{100 * (1 - tiles / plain):.1f}%</td></tr>'
        )
    head = '<tr><th>name</th><th>plain_B</th><th>tiles_B</th><th>save</th></tr>'
    return f'<table class="figures"><thead>{head}</thead><tbody>{"".join(rows)}</tbody></table>\n'


def article(rng, k):
    title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 5))).title()
    parts = [f'<article class="post" id="post-{k}">\n<h2 class="post-title">{title}</h2>\n']
    parts.append(f'<p class="meta">phase {rng.randint(1, 37)} · {rng.choice(SECTIONS)}</p>\n')
    for _ in range(rng.randint(2, 5)):
        parts.append(f"<p>{paragraph(rng)}</p>\n")
    if rng.random() < 0.4:
        parts.append(table(rng))
    if rng.random() < 0.5:
        items = "".join(f"<li>{sentence(rng)}</li>" for _ in range(rng.randint(3, 7)))
        parts.append(f'<ul class="points">{items}</ul>\n')
    parts.append("</article>\n")
    return "".join(parts)


def page():
    rng = random.Random(SEED)
    head = (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Fat seven-layer page · Tarn fixture</title>\n<style>\n"
        "body{font-family:sans-serif;margin:0 auto;max-width:52em;line-height:1.5}\n"
        ".site-nav{border-bottom:1px solid #ccc}.nav-list{display:flex;gap:1em;list-style:none}\n"
        ".post{margin:2em 0}.post-title{font-size:1.4em}.meta{color:#666;font-size:.9em}\n"
        ".figures{border-collapse:collapse}.figures td,.figures th{padding:.2em .6em}\n"
        ".row-1{background:#f4f4f4}.num,.pct{text-align:right}\n</style>\n</head>\n<body>\n"
    )
    out = [head, nav(rng)]
    k = 0
    while sum(map(len, out)) < TARGET_BYTES:
        out.append(article(rng, k))
        if k % 9 == 8:
            out.append(nav(rng))
        k += 1
    out.append('<footer class="site-foot"><p>Made for the Tarn tests · no real site</p></footer>\n')
    out.append("</body>\n</html>\n")
    return "".join(out)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "examples/fixtures/fat_7l.html"
    with open(target, "w", encoding="utf-8") as f:
        f.write(page())
