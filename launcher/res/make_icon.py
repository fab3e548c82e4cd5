#!/usr/bin/env python3
"""Draws the Kestrove icon and writes kestrove.ico (sizes 16 to 256, 256 as PNG).

The mark: a dark rounded square holding an accent speech bubble with two sound
bars, in the setup palette (accent 255,122,89 on 31,26,23). Standard library only.

    python3 launcher/res/make_icon.py launcher/res/kestrove.ico
"""
import struct
import sys
import zlib

BACKGROUND = (31, 26, 23)
ACCENT = (255, 122, 89)
SIZES = (16, 20, 24, 32, 48, 64, 256)
SUPERSAMPLE = 4


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(u, v):
    """Colour at a point of the unit square, or None for transparent."""
    if not inside_rounded_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.22):
        return None
    # Speech bubble: a rounded body and a small tail at its lower left.
    body = inside_rounded_rect(u, v, 0.18, 0.20, 0.82, 0.70, 0.16)
    tail = 0.26 <= u <= 0.44 and 0.66 <= v <= 0.84 and (v - 0.66) <= (0.44 - u) * 1.0
    if body or tail:
        # Two dark sound bars inside the bubble.
        bar1 = inside_rounded_rect(u, v, 0.36, 0.34, 0.45, 0.56, 0.045)
        bar2 = inside_rounded_rect(u, v, 0.55, 0.29, 0.64, 0.61, 0.045)
        return BACKGROUND if (bar1 or bar2) else ACCENT
    return BACKGROUND


def render(size):
    """Rows of (r, g, b, a), top row first, anti-aliased by supersampling."""
    rows = []
    n = SUPERSAMPLE
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = shade((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c is not None:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            if a:
                row.append((r // a, g // a, b // a, a * 255 // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit BGRA device-independent bitmap with its AND mask, bottom row first."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((px[2], px[1], px[0], px[3])) for row in reversed(rows) for px in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main(out):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(rows) if size == 256 else dib(rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "kestrove.ico")
