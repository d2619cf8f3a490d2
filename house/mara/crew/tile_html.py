"""Mara's own tile codec: pages as .tiles text, written and read without gototarn.

A tile text is a gzip member of the page written as base-36 tiles of the alphabet a-z then
0-9 (a = 0 ... 9 = 35), one tile for every two payload bytes:

- dense (version 2, what both gototarn and this module write): tiles of exactly four symbols
  with nothing between them: the version 2, the payload length split into a high and a low
  tile, then the pairs, and the odd last byte alone;
- spaced (version 1, what gototarn's native programs write): the same values, each at least
  four symbols wide, separated by single spaces.

The tile doctor imports this module and checks that both sides read each other's tiles, so it
is kept independent of gototarn on purpose: standard library only, and every decision (which
layout, which lengths, which errors) is made here again rather than borrowed.
"""

import zlib

ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789"
_VALUE = {ch: i for i, ch in enumerate(ALPHABET)}
_U32_MAX = 0xFFFFFFFF
LAW = "crew tongue · gzip + base36 · dense v2 write · v1/v2 read"


class TileError(ValueError):
    pass


def tile4(value):
    """The four-symbol tile of a value below 36**4."""
    if not 0 <= value < 36**4:
        raise TileError("tile4 range {}".format(value))
    return (
        ALPHABET[value // 46656]
        + ALPHABET[(value // 1296) % 36]
        + ALPHABET[(value // 36) % 36]
        + ALPHABET[value % 36]
    )


def untile(text):
    """The value a tile spells; any length is read as long as it fits in 32 bits."""
    value = 0
    for ch in text:
        digit = _VALUE.get(ch)
        if digit is None:
            raise TileError("bad tile char {!r}".format(ch))
        value = value * 36 + digit
        if value > _U32_MAX:
            raise TileError("tile overflow")
    return value


def gzip_member(raw, level=6):
    """One gzip member with a fixed header (no name, time 0), so equal pages give equal tiles."""
    xfl = 2 if level >= 9 else (4 if level < 2 else 0)
    header = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, xfl, 255])
    deflate = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = deflate.compress(raw) + deflate.flush()
    trailer = (zlib.crc32(raw) & _U32_MAX).to_bytes(4, "little") + (
        len(raw) & _U32_MAX
    ).to_bytes(4, "little")
    return header + body + trailer


def gunzip_first(payload):
    """The content of the first gzip member; anything after it is ignored."""
    inflate = zlib.decompressobj(16 + zlib.MAX_WBITS)
    try:
        out = inflate.decompress(payload) + inflate.flush()
    except zlib.error as e:
        raise TileError("gunzip: {}".format(e)) from None
    if not inflate.eof:
        raise TileError("gunzip: truncated gzip member")
    return out


def dense_text(payload):
    n = len(payload)
    if n > _U32_MAX:
        raise TileError("html gzip too large")
    parts = [tile4(2), tile4(n >> 16), tile4(n & 0xFFFF)]
    for i in range(0, n - 1, 2):
        parts.append(tile4(payload[i] * 256 + payload[i + 1]))
    if n % 2:
        parts.append(tile4(payload[-1]))
    return "".join(parts)


def spaced_text(payload):
    """The version 1 layout, as gototarn's native programs write it (tests read it back)."""

    def wide(value):
        symbols = ""
        while value:
            symbols = ALPHABET[value % 36] + symbols
            value //= 36
        return symbols.rjust(4, "a")

    n = len(payload)
    values = [1, n >> 16, n & 0xFFFF]
    values += [payload[i] * 256 + payload[i + 1] for i in range(0, n - 1, 2)]
    if n % 2:
        values.append(payload[-1])
    return " ".join(wide(v) for v in values)


def _payload(values, n, short_message):
    out = bytearray()
    for v in values:
        if len(out) >= n:
            break
        if n - len(out) >= 2:
            out.append((v >> 8) & 255)
            out.append(v & 255)
        else:
            out.append(v & 255)
    if len(out) != n:
        raise TileError(short_message.format(len(out), n))
    return bytes(out)


def decode(tile_text):
    """The packed bytes of a dense or spaced tile text (white space around it allowed)."""
    if isinstance(tile_text, (bytes, bytearray)):
        try:
            tile_text = bytes(tile_text).decode("utf-8")
        except UnicodeDecodeError as e:
            raise TileError("tiles utf8: {}".format(e)) from None
    text = tile_text.strip()
    if not text:
        raise TileError("tiles empty")
    raw = text.encode("utf-8")
    if any(ch.isspace() for ch in text) or len(raw) < 12:
        tokens = text.split()
        if len(tokens) < 3:
            raise TileError("tiles too short")
        version = untile(tokens[0])
        if version != 1:
            raise TileError("bad tile version {}".format(version))
        n = (untile(tokens[1]) << 16) | untile(tokens[2])
        # Only as many tokens as the length needs are read; a trailer of extra tiles is ignored.
        needed = (n + 1) // 2
        payload = _payload(
            (untile(t) for t in tokens[3 : 3 + needed]), n, "tile payload len {} want {}"
        )
    else:
        if len(raw) % 4:
            raise TileError("v2 tiles len {} not multiple of 4".format(len(raw)))
        values = []
        for i in range(0, len(raw), 4):
            try:
                group = raw[i : i + 4].decode("utf-8")
            except UnicodeDecodeError as e:
                raise TileError("v2 utf8: {}".format(e)) from None
            values.append(untile(group))
        if values[0] != 2:
            raise TileError("bad tile version {}".format(values[0]))
        n = (values[1] << 16) | values[2]
        payload = _payload(values[3:], n, "v2 tile payload len {} want {}")
    return gunzip_first(payload)


def pack_html(text, level=6):
    """Pack a page (text, or bytes as they are) into dense tiles.

    Returns ok, tiles (the text without its line feed), n_tiles, tile_bytes (the size of the
    .tiles file, line feed included), plain_bytes and law; on failure ok is false and error says
    why.
    """
    try:
        raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        tiles = dense_text(gzip_member(raw, level))
    except (TileError, TypeError, UnicodeEncodeError) as e:
        return {"ok": False, "error": str(e), "law": LAW}
    return {
        "ok": True,
        "tiles": tiles,
        "n_tiles": len(tiles) // 4,
        "tile_bytes": len(tiles) + 1,
        "plain_bytes": len(raw),
        "law": LAW,
    }


def unpack_html(tile_text):
    """Unpack a tile text of either layout.

    Returns ok and html: text when the page is UTF-8, else its bytes unchanged, so a page that is
    not text still comes back byte for byte. On failure ok is false and error says why.
    """
    try:
        raw = decode(tile_text)
    except TileError as e:
        return {"ok": False, "error": str(e)}
    try:
        html = raw.decode("utf-8")
    except UnicodeDecodeError:
        html = raw
    return {"ok": True, "html": html, "plain_bytes": len(raw)}
