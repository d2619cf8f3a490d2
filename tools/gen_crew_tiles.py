#!/usr/bin/env python3
"""Writes the tiles fixtures that come from outside gototarn's own tile layer.

- examples/fixtures/hello_crew.tiles: examples/fixtures/hello_tile.html packed by Mara's module
  (house/mara/crew/tile_html.py), dense layout; door_tile.tn unpacks it.
- examples/fixtures/carry_v1.tiles: examples/fixtures/carry_v1.txt in the spaced layout that
  natively compiled programs write; tile_carry.tn unpacks it.

The gzip header carries no time, so the files are the same on every run.
"""
import sys
from pathlib import Path

root = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "house" / "mara" / "crew"))
import tile_html  # noqa: E402

fixtures = root / "examples" / "fixtures"
hello = tile_html.pack_html((fixtures / "hello_tile.html").read_bytes())
(fixtures / "hello_crew.tiles").write_text(hello["tiles"] + "\n", encoding="ascii")
carry = (fixtures / "carry_v1.txt").read_bytes()
spaced = tile_html.spaced_text(tile_html.gzip_member(carry, 9))
(fixtures / "carry_v1.tiles").write_text(spaced + "\n", encoding="ascii")
