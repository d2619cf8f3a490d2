#!/usr/bin/env python3
"""Mara's tile module against gototarn's tile layer: each side must read what the other writes.

Run by CTest with TARN_GOTOTARN naming the program to cross-check; every file goes to a
scratch folder and is given to the program by its absolute path.
"""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "house" / "mara" / "crew"))

import tile_html  # noqa: E402

GOTOTARN = os.environ.get("TARN_GOTOTARN", str(SOURCE / "build" / "gototarn"))
FIXTURES = SOURCE / "examples" / "fixtures"

# Pages that stress the byte pairing and the text/bytes split of unpack_html.
EDGE_PAGES = {
    "empty": b"",
    "one_byte": b"x",
    "odd_length": b"<p>odd</p>\n",
    "even_length": b"<p>even</p>\n",
    "multi_byte_utf8": "<p>é → · 水 🐟</p>\n".encode("utf-8"),
    "not_utf8": bytes([0xFF, 0x00, 0xC3, 0x28, 0x80]),
    "every_byte": bytes(range(256)) * 3,
}


def fixture_pages():
    return {name: (FIXTURES / name).read_bytes() for name in ("hello_tile.html", "fat_7l.html")}


def as_bytes(html):
    return html if isinstance(html, bytes) else html.encode("utf-8")


def gototarn(*args):
    return subprocess.run(
        [GOTOTARN, "tile", *args], capture_output=True, text=True, timeout=120
    )


class CrossTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def pages(self):
        return {**EDGE_PAGES, **fixture_pages()}

    def test_gototarn_reads_crew_tiles(self):
        for name, page in self.pages().items():
            with self.subTest(page=name):
                packed = tile_html.pack_html(page)
                self.assertTrue(packed["ok"], packed)
                tiles = self.tmp / (name + ".crew.tiles")
                tiles.write_text(packed["tiles"] + "\n", encoding="ascii")
                self.assertEqual(tiles.stat().st_size, packed["tile_bytes"])
                back = self.tmp / (name + ".back")
                run = gototarn("unpack", str(tiles), str(back))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(back.read_bytes(), page)

    def test_crew_reads_gototarn_tiles(self):
        for name, page in self.pages().items():
            with self.subTest(page=name):
                source = self.tmp / name
                source.write_bytes(page)
                tiles = self.tmp / (name + ".tarn.tiles")
                run = gototarn("pack", str(source), str(tiles))
                self.assertEqual(run.returncode, 0, run.stderr)
                back = tile_html.unpack_html(tiles.read_text(encoding="ascii"))
                self.assertTrue(back["ok"], back)
                self.assertEqual(as_bytes(back["html"]), page)

    def test_spaced_layout_read_by_both(self):
        # The layout gototarn's native programs write.
        for name, page in {"odd": b"spaced odd\n", "utf8": "→ ·\n".encode()}.items():
            with self.subTest(page=name):
                text = tile_html.spaced_text(tile_html.gzip_member(page, 9))
                self.assertEqual(as_bytes(tile_html.unpack_html(text)["html"]), page)
                tiles = self.tmp / (name + ".v1.tiles")
                tiles.write_text(text + "\n", encoding="ascii")
                back = self.tmp / (name + ".v1.back")
                run = gototarn("unpack", str(tiles), str(back))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(back.read_bytes(), page)
        # A five-symbol tile is read for its value: the high length tile written wider.
        tokens = tile_html.spaced_text(tile_html.gzip_member(b"wide\n")).split()
        tokens[1] = "a" + tokens[1]
        tiles = self.tmp / "wide.v1.tiles"
        tiles.write_text(" ".join(tokens) + "\n", encoding="ascii")
        run = gototarn("unpack", str(tiles), str(self.tmp / "wide.back"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual((self.tmp / "wide.back").read_bytes(), b"wide\n")
        self.assertEqual(tile_html.unpack_html(" ".join(tokens))["html"], "wide\n")


class FormatTest(unittest.TestCase):
    def test_tiles_of_known_values(self):
        for value, tile in [(0, "aaaa"), (2, "aaac"), (255, "aahd"), (1296, "abaa"), (65535, "boup")]:
            with self.subTest(value=value):
                self.assertEqual(tile_html.tile4(value), tile)
                self.assertEqual(tile_html.untile(tile), value)

    def test_dense_header_matches_gototarn(self):
        # Version 2, then the gzip header: 1f 8b, deflate and no flags, time 0, xfl and os 255.
        for level, fifth in [(6, "aahd"), (9, "aavl"), (1, "aa9t")]:
            with self.subTest(level=level):
                tiles = tile_html.pack_html("<p>x</p>", level)["tiles"]
                self.assertEqual(tiles[:4], "aaac")
                self.assertEqual(tiles[12:32], "agilabu6aaaaaaaa" + fifth)

    def test_payload_is_one_standard_gzip_member(self):
        page = "<p>gzip speaks for itself</p>"
        tiles = tile_html.pack_html(page)["tiles"]
        n = tile_html.untile(tiles[8:12])
        values = [tile_html.untile(tiles[i : i + 4]) for i in range(12, len(tiles), 4)]
        payload = bytearray()
        for v in values[: n // 2]:
            payload += bytes([v >> 8, v & 255])
        if n % 2:
            payload.append(values[-1])
        self.assertEqual(len(payload), n)
        self.assertEqual(gzip.decompress(bytes(payload)), page.encode())

    def test_white_space_around_is_allowed_and_trailing_tiles_ignored(self):
        tiles = tile_html.pack_html("<b>ws</b>")["tiles"]
        for text in ["  " + tiles + "\n", tiles + "\r\n", tiles + "aaaa"]:
            with self.subTest(text=text[-6:]):
                self.assertEqual(tile_html.unpack_html(text)["html"], "<b>ws</b>")

    def test_only_the_first_gzip_member_counts(self):
        page = b"first member"
        payload = tile_html.gzip_member(page) + tile_html.gzip_member(b"second")
        self.assertEqual(tile_html.unpack_html(tile_html.dense_text(payload))["html"], "first member")

    def test_broken_texts_are_refused_with_a_reason(self):
        good = tile_html.pack_html("<p>broken</p>")["tiles"]
        crc_flipped = tile_html.dense_text(
            tile_html.gzip_member(b"<p>broken</p>")[:-8] + b"\0\0\0\0" + (13).to_bytes(4, "little")
        )
        cases = [
            ("", "tiles empty"),
            ("   \n", "tiles empty"),
            ("a" * 11, "tiles too short"),
            ("aaac aaaa", "tiles too short"),
            ("a" * 13, "v2 tiles len 13 not multiple of 4"),
            ("aaab" + good[4:], "bad tile version 1"),
            ("aaac aaaa aaab aaaa", "bad tile version 2"),
            ("A" + good[1:], "bad tile char 'A'"),
            ("zzzzzzz aaaa aaaa", "tile overflow"),
            (good[:-4], "v2 tile payload len"),
            ("aaab aaaa aaae aaaa", "tile payload len 2 want 4"),
            ("aaa\u00e9aaa" + good[8:], "v2 utf8"),
            (crc_flipped, "gunzip:"),
        ]
        for text, reason in cases:
            with self.subTest(reason=reason):
                result = tile_html.unpack_html(text)
                self.assertFalse(result["ok"])
                self.assertIn(reason, result["error"])

    def test_pack_reports_sizes_and_law(self):
        page = "é" * 1000
        result = tile_html.pack_html(page)
        self.assertTrue(result["ok"])
        self.assertEqual(result["plain_bytes"], 2000)
        self.assertEqual(result["tile_bytes"], len(result["tiles"]) + 1)
        self.assertEqual(result["n_tiles"] * 4, len(result["tiles"]))
        self.assertIn("law", result)
        self.assertFalse(tile_html.pack_html(None)["ok"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
