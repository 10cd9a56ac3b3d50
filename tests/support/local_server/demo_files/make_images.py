#!/usr/bin/env python3
"""Makes the demo seed's sample images (PNG, standard library only).

Run from anywhere; writes beside this script:
  title-screen.png      the key art posted in Night Owl Studio's #art
  ridge-loop.png        a trail photo posted in Weekend Hikers' #trails
  icon-<server>.png     the demo servers' icons
  avatar-<account>.png  a few accounts' avatars
The pictures are drawn from simple shapes, so the same script always makes
the same files.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, pixel):
    """Writes an RGB PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            r, g, b = pixel(x, y)
            rows += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))),
                           max(0, min(255, int(b)))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def title_screen(x, y):
    # A night sky over hills, a moon and an owl's two eyes.
    w, h = 320, 180
    sky = mix((18, 22, 58), (88, 52, 120), y / h)
    if (x - 250) ** 2 + (y - 45) ** 2 < 22 ** 2:
        return (240, 232, 200)
    hill = h * 0.72 + 14 * math.sin(x / 37.0)
    if y > hill:
        return mix((30, 40, 34), (12, 16, 14), (y - hill) / (h - hill + 1))
    for cx in (140, 180):
        d = (x - cx) ** 2 + (y - 95) ** 2
        if d < 14 ** 2:
            return (250, 200, 60) if d > 5 ** 2 else (20, 20, 20)
    if (x * 7 + y * 13) % 97 == 0 and y < h * 0.6:
        return (255, 255, 255)
    return sky


def ridge_loop(x, y):
    # Mountains at dawn: three ridges in front of a warm sky.
    h = 180
    colour = mix((250, 190, 120), (120, 170, 220), y / h)
    for depth, (base, amp, freq, shade) in enumerate(
            ((70, 22, 29.0, (110, 120, 150)), (100, 18, 41.0, (70, 90, 110)),
             (130, 12, 23.0, (40, 60, 50)))):
        if y > base + amp * math.sin(x / freq + depth):
            colour = shade
    return colour


def icon(colour, accent, shape):
    def pixel(x, y):
        cx, cy = x - 32, y - 32
        inside = {
            "moon": cx * cx + cy * cy < 20 ** 2 and (cx - 8) ** 2 + (cy - 6) ** 2 > 16 ** 2,
            "peak": y > 18 and abs(cx) < (y - 18) * 0.9 and y < 50,
            "book": abs(cx) < 18 and abs(cy) < 14 and abs(cx) > 1,
            "wave": abs(cy - 10 * math.sin(cx / 6.0)) < 4,
            "bubble": (cx * cx) / 400 + (cy * cy) / 225 < 1 or (cx > 4 and cy > 8 and cx - cy < 6 and y < 52),
        }[shape]
        return accent if inside else colour
    return pixel


def avatar(colour, skin):
    def pixel(x, y):
        cx, cy = x - 32, y - 32
        if cx * cx + (cy + 8) ** 2 < 12 ** 2:
            return skin
        if cy > 8 and (cx * cx) / 600 + ((cy - 28) ** 2) / 400 < 1:
            return skin
        return colour
    return pixel


def main():
    png("title-screen.png", 320, 180, title_screen)
    png("ridge-loop.png", 320, 180, ridge_loop)
    icons = {
        "studio": ((30, 30, 70), (250, 200, 60), "moon"),
        "hikers": ((60, 120, 80), (240, 240, 230), "peak"),
        "book": ((130, 60, 50), (245, 230, 200), "book"),
        "synth": ((40, 40, 40), (0, 220, 200), "wave"),
        "lang": ((50, 90, 160), (255, 255, 255), "bubble"),
    }
    for name, (colour, accent, shape) in icons.items():
        png("icon-%s.png" % name, 64, 64, icon(colour, accent, shape))
    avatars = {
        "demo": ((90, 110, 200), (240, 210, 180)),
        "ines": ((200, 90, 120), (200, 160, 130)),
        "tomas": ((80, 150, 90), (230, 200, 170)),
        "priya": ((220, 150, 40), (150, 100, 70)),
    }
    for name, (colour, skin) in avatars.items():
        png("avatar-%s.png" % name, 64, 64, avatar(colour, skin))


if __name__ == "__main__":
    main()
