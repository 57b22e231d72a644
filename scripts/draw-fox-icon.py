#!/usr/bin/env python3
"""Draws the pixel-art fox head used as the tray image (512x512) and the window icon (32x32).

The head is laid out on a 32x32 grid and each grid cell becomes a 16x16 block in the large image.
Writes RGBA PNGs with zlib only (no imaging library needed):
    python3 scripts/draw-fox-icon.py <out folder>
"""
import struct
import sys
import zlib

T = (0, 0, 0, 0)
OR = (232, 119, 46, 255)
DK = (168, 76, 24, 255)
CR = (255, 244, 230, 255)
BK = (43, 29, 20, 255)
PK = (240, 150, 140, 255)
HI = (255, 255, 255, 255)


def cell(x, y):
    """Colour of grid cell (x, y); the head is symmetric about x = 15.5."""
    mx = x if x < 16 else 31 - x  # mirrored column, 0..15 from the edge
    # ears: triangles with the tip at the top
    if 2 <= y <= 13:
        left = 3 + (y - 2) // 3 if y < 14 else 0
        ear_l, ear_r = 3, 3 + (y - 2)  # widening downwards
        if ear_l <= mx <= min(ear_r, 11) and mx >= 3:
            if mx == ear_l or mx == min(ear_r, 11) or y == 2:
                return BK
            if y >= 5 and ear_l + 1 < mx < min(ear_r, 11) - 0 and mx <= 8:
                return PK
            return OR
    # head: a wide rounded shape from row 10 to row 28
    if 10 <= y <= 28:
        half = {10: 9, 11: 11, 12: 12, 13: 13, 14: 13, 15: 14, 16: 14, 17: 14, 18: 14, 19: 14, 20: 13,
                21: 12, 22: 11, 23: 10, 24: 9, 25: 7, 26: 6, 27: 4, 28: 3}[y]
        edge = 15.5 - half
        col = x + 0.5
        if col < edge or col > 31 - edge:
            return None
        if abs(col - edge) < 1 or abs(col - (31 - edge)) < 1 or y == 28 or (y == 10):
            return BK
        # eyes
        if y in (16, 17) and mx in (9, 10):
            return HI if (y == 16 and mx == 10) else BK
        # nose
        if y in (25, 26) and mx == 15:
            return BK
        if y == 24 and mx in (14, 15):
            return BK
        # cream cheeks and muzzle
        if y >= 19 and (mx <= 2 + (y - 19) * 2 or mx >= 12):
            return CR
        if y >= 20 and 6 <= mx:
            return CR
        # darker fur on the forehead stripe
        if y in (11, 12) and mx >= 14:
            return DK
        return OR
    return None


def grid():
    rows = []
    for y in range(32):
        row = []
        for x in range(32):
            c = cell(x, y)
            row.append(T if c is None else c)
        rows.append(row)
    return rows


def png(width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    g = grid()
    with open(f"{out}/fox-head-512.png", "wb") as f:
        f.write(png(512, 512, lambda x, y: g[y // 16][x // 16]))
    with open(f"{out}/fox-head-32.png", "wb") as f:
        f.write(png(32, 32, lambda x, y: g[y][x]))


if __name__ == "__main__":
    main()
