#!/usr/bin/env python3
"""Draws the page icons (PNG and ICO) from the product mark of ui/public/favicon.svg.

The build machines have no SVG rasteriser, so the mark's few shapes are drawn
here directly, 4x4 supersampled: the rounded tile, the block letter, the
spectrum arc and dot. Run it after changing the mark:
    python3 tools/make_icons.py ui/public
"""
import struct
import sys
import zlib
from pathlib import Path

SPECTRUM = [(0.0, (0xC6, 0x79, 0xC4)), (0.25, (0xFA, 0x3D, 0x1D)), (0.5, (0xFF, 0xB0, 0x05)),
            (0.75, (0xE1, 0xE1, 0xFE)), (1.0, (0x03, 0x58, 0xF7))]
# The letter, as rectangles (x0, y0, x1, y1) in the 32-unit canvas of favicon.svg.
LETTER = [(10.5, 7.5, 13.7, 20.0), (18.3, 7.5, 21.5, 20.0), (13.7, 12.3, 18.3, 15.1)]
ARC = [((1 - t) ** 2 * 9 + 2 * (1 - t) * t * 15 + t * t * 21,
        (1 - t) ** 2 * 24.5 + 2 * (1 - t) * t * 27.5 + t * t * 24.5) for t in [i / 48 for i in range(49)]]
SS = 4


def spectrum(x, y):
    # Gradient from (4, 28) to (28, 4).
    t = ((x - 4) * 24 + (28 - y) * 24) / (24 * 24 * 2)
    t = min(1.0, max(0.0, t))
    for (t0, c0), (t1, c1) in zip(SPECTRUM, SPECTRUM[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return SPECTRUM[-1][1]


def in_round_rect(x, y, w=32, h=32, r=10):
    if not (0 <= x <= w and 0 <= y <= h):
        return False
    cx = min(max(x, r), w - r)
    cy = min(max(y, r), h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_arc(x, y):
    if not (7.5 <= x <= 22.5 and 23 <= y <= 27.5):
        return False
    for (ax, ay), (bx, by) in zip(ARC, ARC[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        if (x - px) ** 2 + (y - py) ** 2 <= 1.0:
            return True
    return False


def sample(x, y):
    """Colour and alpha of one sample point, painted bottom to top."""
    if not in_round_rect(x, y):
        return (0, 0, 0), 0.0
    colour, alpha = (0, 0, 0), 0.06
    if any(x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in LETTER):
        colour, alpha = (0, 0, 0), 1.0
    if near_arc(x, y) or (x - 24.5) ** 2 + (y - 23.8) ** 2 <= 4:
        colour, alpha = spectrum(x, y), 1.0
    return colour, alpha


def render(size):
    rows = []
    scale = 32 / size
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    (cr, cg, cb), ca = sample((px + (sx + 0.5) / SS) * scale, (py + (sy + 0.5) / SS) * scale)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            n = SS * SS
            if a == 0:
                row += bytes(4)
            else:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)])
        rows.append(bytes(row))
    return png(size, b''.join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def ico(images):
    """An icon file whose entries are PNG images (accepted by every current reader)."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(data for _, data in images)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else 'ui/public')
    sizes = {size: render(size) for size in (16, 32, 48, 180)}
    (out / 'favicon-16.png').write_bytes(sizes[16])
    (out / 'favicon-32.png').write_bytes(sizes[32])
    (out / 'apple-touch-icon.png').write_bytes(sizes[180])
    (out / 'favicon.ico').write_bytes(ico([(16, sizes[16]), (32, sizes[32]), (48, sizes[48])]))


if __name__ == '__main__':
    main()
