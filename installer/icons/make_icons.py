"""Draws the installer's icon (a download arrow on the page's cyan-to-blue
gradient) at the sizes the program and the desktop entry use, plus the raw
32 x 32 RGBA the window icon is built from. Run it after changing the artwork:

    python3 make_icons.py
"""
import struct
import zlib

PRIMARY_FROM = (0x78, 0xDC, 0xCA)
PRIMARY_TO = (0x78, 0xB5, 0xFF)
MARK = (0x08, 0x11, 0x1F)
ARROW = [(128, 196), (70, 132), (104, 132), (104, 60), (152, 60), (152, 132), (186, 132)]


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def render(size, samples=4):
    scale = 256.0 / size
    pixels = bytearray()
    for row in range(size):
        for column in range(size):
            covered = 0
            marked = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) * scale
                    y = (row + (sy + 0.5) / samples) * scale
                    if not inside_rounded(x, y, 8, 8, 248, 248, 56):
                        continue
                    covered += 1
                    if inside_polygon(x, y, ARROW) or inside_rounded(x, y, 64, 204, 192, 220, 8):
                        marked += 1
            total = samples * samples
            t = min(1.0, max(0.0, ((column + 0.5) + (row + 0.5)) / (2.0 * size)))
            base = [PRIMARY_FROM[k] + (PRIMARY_TO[k] - PRIMARY_FROM[k]) * t for k in range(3)]
            mix = marked / covered if covered else 0.0
            colour = [round(base[k] * (1 - mix) + MARK[k] * mix) for k in range(3)]
            pixels += bytes(colour + [round(255 * covered / total)])
    return bytes(pixels)


def write_png(path, size, rgba):
    raw = b"".join(b"\x00" + rgba[row * size * 4:(row + 1) * size * 4] for row in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for size in (16, 24, 32, 48, 64, 256):
    pixels = render(size)
    write_png(f"icon-{size}.png", size, pixels)
    if size == 32:
        with open("icon-32.rgba", "wb") as out:
            out.write(pixels)
