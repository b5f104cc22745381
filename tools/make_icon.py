#!/usr/bin/env python3
"""Draws the program icon (a parcel with an upward arrow) and writes
resources/app.ico with images of 16, 24, 32 and 48 px in 256 colours and one
of 256 px as a PNG with an alpha channel (what Windows shows at high DPI and
in large icon views).

Python 3 standard library only. Usage: make_icon.py [output.ico]
"""

import os
import struct
import sys
import zlib

# Shapes in unit coordinates (0..1, y downwards), painted in order.
# Each is (polygon, fill, outline colour or None).
BOX_FRONT = [(0.08, 0.52), (0.64, 0.52), (0.64, 0.95), (0.08, 0.95)]
BOX_SIDE = [(0.64, 0.52), (0.92, 0.40), (0.92, 0.83), (0.64, 0.95)]
BOX_TOP = [(0.08, 0.52), (0.36, 0.40), (0.92, 0.40), (0.64, 0.52)]
TAPE = [(0.30, 0.52), (0.42, 0.52), (0.42, 0.95), (0.30, 0.95)]
ARROW = [(0.50, 0.03), (0.84, 0.36), (0.63, 0.36), (0.63, 0.66),
         (0.37, 0.66), (0.37, 0.36), (0.16, 0.36)]

TAN, TAN_DARK, TAN_LIGHT = (214, 163, 92), (173, 120, 56), (236, 199, 140)
BROWN = (92, 56, 20)
TAPE_COLOUR = (245, 232, 200)
GREEN, GREEN_DARK = (52, 178, 72), (18, 96, 34)

LAYERS = [
    (BOX_FRONT, TAN, BROWN),
    (BOX_SIDE, TAN_DARK, BROWN),
    (BOX_TOP, TAN_LIGHT, BROWN),
    (TAPE, TAPE_COLOUR, None),
    (ARROW, GREEN, GREEN_DARK),
]

SUBSAMPLES = 4  # per axis


def inside(polygon, x, y):
    result = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def edge_distance(polygon, x, y):
    best = float("inf")
    for i, (ax, ay) in enumerate(polygon):
        bx, by = polygon[(i + 1) % len(polygon)]
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) /
                         (dx * dx + dy * dy)))
        px, py = ax + t * dx - x, ay + t * dy - y
        best = min(best, (px * px + py * py) ** 0.5)
    return best


def sample(x, y, stroke):
    """Colour at a unit-space point, or None when nothing covers it."""
    colour = None
    for polygon, fill, edge in LAYERS:
        if inside(polygon, x, y):
            outline = edge is not None and edge_distance(polygon, x, y) < stroke
            colour = edge if outline else fill
    return colour


def render(size):
    """Rows of (r, g, b, coverage 0..1), top row first."""
    # About one pixel of outline; thinner below 32 px, which it would
    # otherwise swamp, and as thick as at 32 px, for its size, above.
    stroke = (0.6 if size < 32 else max(1.0, size / 32)) / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (px + (sx + 0.5) / SUBSAMPLES) / size
                    y = (py + (sy + 0.5) / SUBSAMPLES) / size
                    c = sample(x, y, stroke)
                    if c is not None:
                        hits.append(c)
            colour = (tuple(sum(c[k] for c in hits) // len(hits)
                            for k in range(3)) if hits else (0, 0, 0))
            row.append(colour + (len(hits) / SUBSAMPLES ** 2,))
        rows.append(row)
    return rows


def opaque(rows):
    """Rows of (r, g, b) or None (transparent) for a 1-bit mask."""
    return [[None if c[3] < 0.5 else c[:3] for c in row] for row in rows]


def png(rows):
    """The image as a PNG: 8-bit RGBA, no filtering."""
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for r, g, b, a in row
                                 for v in (r, g, b, round(a * 255)))
                   for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def palette_for(images):
    """A shared 256-entry palette; index 0 is black for transparent pixels."""
    colours = sorted({c for rows in images for row in rows for c in row
                      if c is not None})
    shift = 0
    while len(colours) > 255:  # merge near colours until they fit
        shift += 1
        colours = sorted({tuple((v >> shift) << shift for v in c)
                          for c in colours})
    palette = [(0, 0, 0)] + colours
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, shift


def nearest(palette, colour):
    return min(range(1, 256), key=lambda i: sum(
        (palette[i][k] - colour[k]) ** 2 for k in range(3)))


def bitmap(rows, palette):
    """The icon image: BITMAPINFOHEADER, palette, XOR and AND masks."""
    size = len(rows)
    lookup = {}
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, colour in enumerate(row):
            if colour is None:
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                if colour not in lookup:
                    lookup[colour] = nearest(palette, colour)
                line[x] = lookup[colour]
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0,
                         len(xor) + len(mask), 0, 0, 256, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0)
                       for r, g, b in palette)
    return header + colours + bytes(xor) + bytes(mask)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = (sys.argv[1] if len(sys.argv) > 1 else
              os.path.join(here, "..", "resources", "app.ico"))
    sizes = [16, 24, 32, 48]
    images = [opaque(render(s)) for s in sizes]
    palette, _ = palette_for(images)
    # (size, bits per pixel, image)
    entries = [(s, 8, bitmap(rows, palette)) for s, rows in zip(sizes, images)]
    entries.append((256, 32, png(render(256))))
    data = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, bits, blob in entries:
        # Width and height (0 = 256), colour count (0 = 256 or more),
        # reserved, planes, bits.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1,
                            bits, len(blob), offset)
        offset += len(blob)
    blobs = [blob for _, _, blob in entries]
    data += b"".join(blobs)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
