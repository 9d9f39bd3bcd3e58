#!/usr/bin/env python3
"""Person cutout for covers: a simple stand-in that runs no segmentation model.

    extract_cover_person.py --input <picture.png> --output <person.png>

The colour that dominates the picture's border is taken for the background
and keyed out: pixels close to it become transparent, pixels far from it stay
opaque, with a soft ramp between. Works for a person in front of a plain
backdrop; anything else keeps its background. Exit 0 leaves an RGBA PNG of the
input's size; any failure exits non-zero with the reason on stderr.

Reads 8-bit RGB and RGBA PNG files (what the application hands it) with the
standard library only, so it runs on any Python 3.
"""

import argparse
import struct
import sys
import zlib
from collections import Counter

# Distances (largest channel difference, 0-255) below NEAR are background,
# above FAR are kept; between them the alpha ramps.
NEAR = 28
FAR = 64
MAX_PIXELS = 40_000_000


class PictureError(Exception):
    pass


def read_png(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PictureError("not a PNG file")
    at = 8
    header = None
    compressed = []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise PictureError("PNG without header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise PictureError("only 8-bit RGB or RGBA PNG files without interlacing are read")
    if width == 0 or height == 0 or width * height > MAX_PIXELS:
        raise PictureError("picture size %dx%d is out of bounds" % (width, height))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(compressed))
    stride = width * channels
    if len(raw) != (stride + 1) * height:
        raise PictureError("PNG data is truncated")
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        unfilter(kind, row, previous, channels)
        rows.append(row)
        previous = row
    pixels = bytearray()
    for row in rows:
        if channels == 4:
            pixels += row
        else:
            rgba = bytearray(width * 4)
            rgba[0::4] = row[0::3]
            rgba[1::4] = row[1::3]
            rgba[2::4] = row[2::3]
            rgba[3::4] = b"\xff" * width
            pixels += rgba
    return width, height, pixels


def unfilter(kind, row, previous, channels):
    if kind == 0:
        return
    length = len(row)
    if kind == 1:
        for i in range(channels, length):
            row[i] = (row[i] + row[i - channels]) & 0xFF
    elif kind == 2:
        for i in range(length):
            row[i] = (row[i] + previous[i]) & 0xFF
    elif kind == 3:
        for i in range(length):
            left = row[i - channels] if i >= channels else 0
            row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(length):
            a = row[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            row[i] = (row[i] + predictor) & 0xFF
    else:
        raise PictureError("unknown PNG row filter %d" % kind)


def write_png(path, width, height, pixels):
    stride = width * 4
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as handle:
        handle.write(b"\x89PNG\r\n\x1a\n")
        handle.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        handle.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        handle.write(chunk(b"IEND", b""))


def border_colour(width, height, pixels):
    """The mean colour of the most common (coarsely quantised) border colour."""
    positions = set()
    for x in range(width):
        positions.add(x)
        positions.add((height - 1) * width + x)
    for y in range(height):
        positions.add(y * width)
        positions.add(y * width + width - 1)
    buckets = Counter()
    members = {}
    for position in positions:
        r, g, b = pixels[position * 4], pixels[position * 4 + 1], pixels[position * 4 + 2]
        key = (r >> 4, g >> 4, b >> 4)
        buckets[key] += 1
        members.setdefault(key, []).append((r, g, b))
    key, _ = buckets.most_common(1)[0]
    chosen = members[key]
    return tuple(sum(colour[i] for colour in chosen) // len(chosen) for i in range(3))


def key_out(width, height, pixels):
    br, bg, bb = border_colour(width, height, pixels)
    ramp = bytes(0 if d <= NEAR else 255 if d >= FAR else (d - NEAR) * 255 // (FAR - NEAR) for d in range(256))
    for i in range(0, width * height * 4, 4):
        d = max(abs(pixels[i] - br), abs(pixels[i + 1] - bg), abs(pixels[i + 2] - bb))
        alpha = ramp[d]
        if alpha < 255:
            pixels[i + 3] = pixels[i + 3] * alpha // 255
    return pixels


def main():
    parser = argparse.ArgumentParser(description="Cut the person out of a cover picture (border colour keyed out).")
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    try:
        width, height, pixels = read_png(options.input)
        write_png(options.output, width, height, key_out(width, height, pixels))
    except (OSError, PictureError, zlib.error) as error:
        print("extract_cover_person: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
