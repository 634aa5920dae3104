#!/usr/bin/env python3
"""Draws every embedded picture and animation of the program.

Plain placeholder artwork in the palette of the main window's style sheet,
made only from shapes (standard library only: PNG and GIF are written by hand).
Run it from anywhere; it rewrites images/ and animation/ beside this script:

    python3 resources/generate_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The style sheet's colours.
TEAL = (0, 55, 51)
TEAL_DARK = (0, 40, 37)
TEAL_LIGHT = (0, 80, 74)
ICE = (188, 217, 233)
ICE_DARK = (138, 167, 183)
ORANGE = (245, 153, 1)
BLUE = (48, 140, 198)
WHITE = (255, 255, 255)
GREEN = (40, 220, 60)
GREEN_DIM = (20, 80, 30)
RED = (230, 40, 30)
RED_DIM = (90, 25, 20)
GREY = (110, 120, 125)

SS = 4  # sub-samples per axis for anti-aliasing


class Canvas:
    def __init__(self, w, h, bg=None):
        self.w, self.h = w, h
        fill = (bg + (255,)) if bg else (0, 0, 0, 0)
        self.px = [list(fill) for _ in range(w * h)]

    def blend(self, x, y, rgb, alpha):
        if alpha <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        p = self.px[y * self.w + x]
        a0 = p[3] / 255.0
        a = alpha + a0 * (1 - alpha)
        for i in range(3):
            c0 = p[i] * a0 * (1 - alpha)
            p[i] = int(round((rgb[i] * alpha + c0) / a)) if a > 0 else 0
        p[3] = int(round(a * 255))

    def shape(self, inside, rgb, opacity=1.0, box=None):
        """Fills every pixel by the share of its sub-samples for which inside(x, y) holds."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        step = 1.0 / SS
        offs = [(i + 0.5) * step for i in range(SS)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for oy in offs:
                    for ox in offs:
                        if inside(x + ox, y + oy):
                            hits += 1
                if hits:
                    self.blend(x, y, rgb, opacity * hits / (SS * SS))

    def gradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = tuple(int(round(top[i] + (bottom[i] - top[i]) * t)) for i in range(3))
            for x in range(self.w):
                self.px[y * self.w + x] = [c[0], c[1], c[2], 255]

    def png(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                raw.extend(self.px[y * self.w + x])
        def chunk(tag, data):
            c = tag + data
            return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
        data = (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))
        path = os.path.join(HERE, "images", name)
        with open(path, "wb") as f:
            f.write(data)


# Shape helpers: each returns a predicate of a point.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width / 2) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= (r + width / 2) ** 2


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rrect(x0, y0, x1, y1, r):
    def f(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return f


def polygon(pts):
    def f(x, y):
        inside = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside
    return f


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9
    def f(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return f


def union(*fs):
    return lambda x, y: any(f(x, y) for f in fs)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def arc(cx, cy, r, width, a0, a1):
    """A ring limited to the angles a0..a1 (degrees, counter-clockwise, 0 = right)."""
    base = ring(cx, cy, r, width)
    def f(x, y):
        if not base(x, y):
            return False
        ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
    return f


# A 5 x 7 pixel font for the few words drawn on the pictures.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "?": ["01110", "10001", "00001", "00110", "00100", "00000", "00100"],
    " ": ["00000"] * 7,
}


def text(canvas, s, x, y, scale, rgb, spacing=1):
    """Draws s with its top-left corner at (x, y); each font pixel is a rounded square."""
    cx = x
    for ch in s:
        rows = FONT[ch]
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "1":
                    px, py = cx + rx * scale, y + ry * scale
                    canvas.shape(rrect(px - 0.25, py - 0.25, px + scale + 0.25, py + scale + 0.25, scale * 0.2), rgb,
                                 box=(px - 1, py - 1, px + scale + 1, py + scale + 1))
        cx += (5 + spacing) * scale
    return cx


def text_width(s, scale, spacing=1):
    return len(s) * (5 + spacing) * scale - spacing * scale


# ---------------------------------------------------------------- pictures

def arrows():
    for name, pts in (("Arrow-down-navmenu.png", [(2, 4), (10, 4), (6, 9)]),
                      ("Arrow-up-navmenu.png", [(2, 8), (10, 8), (6, 3)])):
        c = Canvas(12, 12)
        c.shape(polygon(pts), TEAL)
        c.png(name)
    c = Canvas(12, 12)
    c.shape(union(segment(2, 4.5, 10, 4.5, 1.6), segment(2, 7.5, 10, 7.5, 1.6),
                  segment(8, 2, 4, 10, 1.4)), ORANGE)
    c.png("not-equal-to.png")
    # Step arrows of the dark spin boxes, in the theme's light text colour.
    for name, pts in (("spin-down.png", [(1, 2.5), (8, 2.5), (4.5, 6.5)]),
                      ("spin-up.png", [(1, 6.5), (8, 6.5), (4.5, 2.5)])):
        c = Canvas(9, 9)
        c.shape(polygon(pts), ICE)
        c.png(name)


def branches():
    line = ICE_DARK
    c = Canvas(16, 16)
    c.shape(rect(7.5, 0, 8.5, 16), line)
    c.png("branch-line.png")
    c = Canvas(16, 16)
    c.shape(union(rect(7.5, 0, 8.5, 16), rect(8.5, 7.5, 16, 8.5)), line)
    c.png("branch-more.png")
    c = Canvas(16, 16)
    c.shape(union(rect(7.5, 0, 8.5, 8.5), rect(8.5, 7.5, 16, 8.5)), line)
    c.png("branch-end.png")
    c = Canvas(16, 16)
    c.shape(polygon([(5, 3.5), (12, 8), (5, 12.5)]), ICE)
    c.png("branch-closed.png")
    c = Canvas(16, 16)
    c.shape(polygon([(3.5, 5), (12.5, 5), (8, 12)]), ICE)
    c.png("branch-open.png")


def background():
    # A quiet tile: the sheet's background colour with faint diagonal lines
    # whose period divides the tile, so it repeats without seams.
    n = 128
    c = Canvas(n, n, TEAL)
    for y in range(n):
        for x in range(n):
            d = (x + y) % 32
            shade = 0.5 + 0.5 * math.cos(d / 32 * 2 * math.pi)
            k = 1.0 - 0.12 * shade
            c.px[y * n + x] = [int(TEAL[0] * k), int(TEAL[1] * k + 2 * shade), int(TEAL[2] * k + 2 * shade), 255]
    c.png("dorvik-background.png")


def logo_mark(c, cx, cy, h, rgb):
    """The maker's mark: a capital D made of a bar and a half ring, with three sound arcs."""
    w = h * 0.62
    x0 = cx - w / 2
    stroke = h * 0.14
    c.shape(union(rect(x0, cy - h / 2, x0 + stroke, cy + h / 2),
                  arc(x0 + stroke * 0.5, cy, h / 2 - stroke / 2, stroke, 270, 90),
                  rect(x0, cy - h / 2, x0 + stroke * 1.5, cy - h / 2 + stroke),
                  rect(x0, cy + h / 2 - stroke, x0 + stroke * 1.5, cy + h / 2)), rgb)
    for i, r in enumerate((0.22, 0.34)):
        c.shape(arc(x0 + stroke * 0.5, cy, h * (0.5 + r), stroke * 0.45, 300, 60), rgb, 0.8 - 0.25 * i)


def logos():
    # Tall white mark of the status column, drawn at twice the label's size.
    c = Canvas(88, 160)
    logo_mark(c, 36, 50, 58, WHITE)
    text(c, "DORVIK", (88 - text_width("DORVIK", 2)) // 2, 106, 2, WHITE)
    text(c, "AUDIO", (88 - text_width("AUDIO", 2)) // 2, 128, 2, ICE)
    c.png("dorvik-logo-white-trans.png")

    c = Canvas(64, 64)
    logo_mark(c, 26, 32, 40, WHITE)
    c.png("dorvik-logo-white-trans-small.png")

    c = Canvas(64, 64)
    c.shape(rrect(2, 2, 62, 62, 12), TEAL)
    c.shape(minus(rrect(2, 2, 62, 62, 12), rrect(4, 4, 60, 60, 10)), ICE)
    logo_mark(c, 28, 32, 36, ORANGE)
    c.png("dorvik_logo.png")


def faders():
    # Handle, 21 x 44: a ridged cap with a centre line.
    c = Canvas(21, 44)
    c.shape(rrect(1, 1, 20, 43, 3), (60, 70, 75))
    c.shape(rrect(2, 2, 19, 42, 2), ICE_DARK)
    for y in (8, 13, 31, 36):
        c.shape(rect(4, y, 17, y + 1), (90, 110, 120))
    c.shape(rect(2, 21, 19, 23), ORANGE)
    c.png("fader_handle.png")
    c = Canvas(44, 21)
    c.shape(rrect(1, 1, 43, 20, 3), (60, 70, 75))
    c.shape(rrect(2, 2, 42, 19, 2), ICE_DARK)
    for x in (8, 13, 31, 36):
        c.shape(rect(x, 4, x + 1, 17), (90, 110, 120))
    c.shape(rect(21, 2, 23, 19), ORANGE)
    c.png("fader_handle_hor.png")

    def groove(w, h, name):
        c = Canvas(w, h)
        cx = w / 2
        c.shape(rrect(cx - 3, 8, cx + 3, h - 8, 3), TEAL_DARK)
        c.shape(minus(rrect(cx - 3, 8, cx + 3, h - 8, 3), rrect(cx - 2, 9, cx + 2, h - 9, 2)), (0, 0, 0))
        for i in range(11):
            y = 12 + i * (h - 24) / 10
            ln = 12 if i % 5 == 0 else 7
            c.shape(rect(cx - 8 - ln, y - 0.5, cx - 8, y + 0.5), ICE_DARK)
            c.shape(rect(cx + 8, y - 0.5, cx + 8 + ln, y + 0.5), ICE_DARK)
        c.png(name)
    groove(90, 210, "krv_fader_groove_90x210.png")
    groove(80, 176, "krv_fader_groove.png")


def gear(c, cx, cy, r, rgb, teeth=8):
    def inside(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        a = math.atan2(dy, dx)
        tooth = math.cos(a * teeth) > 0.25
        outer = r if tooth else r * 0.78
        return r * 0.32 < d <= outer
    c.shape(inside, rgb)


def mode_icons():
    c = Canvas(44, 44)
    gear(c, 22, 22, 17, ICE)
    c.shape(ring(22, 22, 10, 2), ICE_DARK)
    c.png("gear_small.png")

    # Two spotlights shining down on a stage.
    c = Canvas(44, 44)
    c.shape(polygon([(8, 8), (15, 5), (30, 38), (18, 40)]), ORANGE, 0.25)
    c.shape(polygon([(36, 8), (29, 5), (14, 38), (26, 40)]), ORANGE, 0.25)
    c.shape(rrect(4, 3, 16, 13, 3), ORANGE)
    c.shape(rrect(28, 3, 40, 13, 3), ORANGE)
    c.shape(rect(6, 40, 38, 42), ICE)
    c.png("spotlights.png")


def network_icons():
    def plug_pair(c, gap, rgb):
        # Two halves of a connector, joined or pulled apart.
        l = 22 - gap / 2
        r = 22 + gap / 2
        c.shape(union(rrect(l - 10, 15, l, 29, 2), rect(l - 18, 20.5, l - 10, 23.5),
                      rect(l, 17, l + 4, 19), rect(l, 25, l + 4, 27)), rgb)
        c.shape(union(rrect(r, 15, r + 10, 29, 2), rect(r + 10, 20.5, r + 18, 23.5)), rgb)
    c = Canvas(44, 44)
    plug_pair(c, 4, GREEN)
    c.png("Network_Connected.png")
    c = Canvas(44, 44)
    plug_pair(c, 14, RED)
    c.shape(union(segment(18, 8, 26, 14, 2), segment(26, 30, 18, 36, 2)), ICE_DARK)
    c.png("Network_Disconnected.png")

    def host(c, rgb, cross):
        c.shape(minus(rrect(7, 6, 37, 28, 3), rect(10, 9, 34, 25)), ICE)
        c.shape(rect(10, 9, 34, 25), TEAL_LIGHT)
        c.shape(union(rect(20, 28, 24, 33), rect(13, 33, 31, 35)), ICE)
        c.shape(union(rect(21, 35, 23, 40), rect(6, 39, 38, 41)), rgb)
        if cross:
            c.shape(union(segment(15, 12, 29, 22, 3), segment(29, 12, 15, 22, 3)), RED)
        else:
            c.shape(union(segment(14, 19, 19, 22, 2.2), segment(19, 22, 30, 12, 2.2)), GREEN)
    c = Canvas(44, 44)
    host(c, GREEN, False)
    c.png("network-connection-online-gr.png")
    c = Canvas(44, 44)
    host(c, GREY, True)
    c.png("network-offline-icon-gr.png")

    c = Canvas(24, 24)
    c.shape(circle(12, 12, 11), TEAL)
    for r in (3.5, 6.5, 9.5):
        c.shape(ring(12, 12, r, 1.2), ICE)
    c.shape(polygon([(12, 12), (23, 6), (23, 12)]), GREEN, 0.8)
    c.png("network-49.png")


def leds():
    for name, rgb, lit in (("green-led-on_medium.png", GREEN, True), ("green-led-off_medium.png", GREEN_DIM, False),
                           ("red-led-on_medium.png", RED, True), ("red-led-off_medium.png", RED_DIM, False)):
        c = Canvas(20, 20)
        if lit:
            c.shape(circle(10, 10, 9.5), rgb, 0.3)
        c.shape(circle(10, 10, 7.5), (20, 20, 20))
        c.shape(circle(10, 10, 6.5), rgb)
        c.shape(circle(8, 7.5, 2.2), WHITE, 0.55 if lit else 0.15)
        c.png(name)


def small_icons():
    c = Canvas(24, 24)
    c.shape(circle(12, 12, 11), ICE)
    c.shape(circle(12, 12, 9.5), BLUE)
    text(c, "?", 7, 5, 2, WHITE)
    c.png("help_icon.png")

    c = Canvas(24, 24)  # folder
    c.shape(union(rrect(2, 5, 10, 9, 1.5), rrect(2, 7, 22, 20, 1.5)), ORANGE)
    c.shape(polygon([(5, 11), (23, 11), (20, 20), (2, 20)]), (255, 190, 80))
    c.png("open.png")

    c = Canvas(24, 24)  # floppy disk
    c.shape(polygon([(3, 3), (18, 3), (21, 6), (21, 21), (3, 21)]), BLUE)
    c.shape(rect(7, 3, 16, 9), ICE)
    c.shape(rect(13, 4, 15, 8), BLUE)
    c.shape(rrect(6, 13, 18, 21, 1), WHITE)
    c.png("save.png")

    c = Canvas(16, 16)
    c.shape(polygon([(4, 2), (14, 8), (4, 14)]), TEAL)
    c.png("play.png")
    c = Canvas(16, 16)
    c.shape(rrect(3, 3, 13, 13, 1.5), TEAL)
    c.png("stop.png")

    def speaker(c):
        c.shape(union(rect(2, 6, 6, 12), polygon([(5, 6), (10, 2), (10, 16), (5, 12)])), TEAL)
    c = Canvas(20, 18)
    speaker(c)
    c.shape(arc(10, 9, 3.5, 1.4, 300, 60), TEAL)
    c.shape(arc(10, 9, 6.5, 1.4, 300, 60), TEAL)
    c.png("sound.png")
    c = Canvas(20, 18)
    speaker(c)
    c.shape(union(segment(12.5, 5.5, 18, 12.5, 1.8), segment(18, 5.5, 12.5, 12.5, 1.8)), (200, 20, 20))
    c.png("sound-off.png")


def splash():
    w, h = 480, 300
    c = Canvas(w, h)
    c.gradient((0, 70, 65), TEAL_DARK)
    c.shape(minus(rect(0, 0, w, h), rect(3, 3, w - 3, h - 3)), ICE_DARK)
    # Faint sound waves behind the mark.
    for i, r in enumerate((70, 100, 130, 160)):
        c.shape(arc(110, 118, r, 3, 320, 40), ICE, 0.18 - i * 0.03, box=(110, 0, w, h))
    logo_mark(c, 86, 118, 96, ORANGE)
    scale = 5
    text(c, "VARNOLITH", 176, 90, scale, WHITE)
    text(c, "DORVIK AUDIO", 178, 150, 3, ICE)
    text(c, "1.72", w - 20 - text_width("1.72", 3), h - 36, 3, ORANGE)
    c.shape(rect(176, 140, 176 + text_width("VARNOLITH", scale), 142), ORANGE, 0.9)
    c.png("splash.png")


# ---------------------------------------------------------------- animations

def lzw_encode(indices, min_code_size):
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    bitbuf = 0
    nbits = 0

    def emit(code, size):
        nonlocal bitbuf, nbits
        bitbuf |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            nbits -= 8

    code_size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = eoi + 1
    emit(clear, code_size)
    prefix = ()
    for idx in indices:
        cand = prefix + (idx,)
        if cand in table:
            prefix = cand
            continue
        emit(table[prefix], code_size)
        if next_code < 4096:
            table[cand] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear, code_size)
            table = {(i,): i for i in range(clear)}
            next_code = eoi + 1
            code_size = min_code_size + 1
        prefix = (idx,)
    if prefix:
        emit(table[prefix], code_size)
    emit(eoi, code_size)
    if nbits:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def write_gif(name, w, h, palette, frames, delay_cs, transparent=None):
    """palette: up to 256 RGB tuples; frames: lists of w*h palette indices."""
    bits = max(1, (len(palette) - 1).bit_length())
    size = 1 << bits
    pal = list(palette) + [(0, 0, 0)] * (size - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for rgb in pal:
        data += bytes(rgb)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    min_code = max(2, bits)
    for frame in frames:
        flags = 0x08 | (0x01 if transparent is not None else 0)  # dispose to background
        data += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay_cs, transparent or 0, 0)
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, w, h, 0)
        data.append(min_code)
        enc = lzw_encode(frame, min_code)
        for i in range(0, len(enc), 255):
            block = enc[i:i + 255]
            data.append(len(block))
            data += block
        data.append(0)
    data.append(0x3B)
    with open(os.path.join(HERE, "animation", name), "wb") as f:
        f.write(bytes(data))


def quantise(canvas, palette, transparent_index=None):
    """Maps each pixel to the nearest palette colour (alpha below half = transparent)."""
    out = []
    for p in canvas.px:
        if transparent_index is not None and p[3] < 128:
            out.append(transparent_index)
            continue
        best, bd = 0, 1e18
        for i, rgb in enumerate(palette):
            if i == transparent_index:
                continue
            d = sum((p[k] - rgb[k]) ** 2 for k in range(3))
            if d < bd:
                best, bd = i, d
        out.append(best)
    return out


def blend_palette(a, b, steps):
    return [tuple(int(round(a[k] + (b[k] - a[k]) * i / (steps - 1))) for k in range(3)) for i in range(steps)]


def radar():
    # Rings pulse out from the centre over a dark disc; 12 frames of 80 ms.
    w = h = 44
    palette = [(0, 0, 0)] + blend_palette(TEAL_DARK, GREEN, 14) + [ICE]
    frames = []
    n = 12
    for f in range(n):
        c = Canvas(w, h)
        c.shape(circle(22, 22, 20), TEAL_DARK)
        c.shape(ring(22, 22, 20, 1.2), ICE_DARK)
        for k in range(3):
            t = ((f / n) + k / 3) % 1.0
            r = 2 + t * 17
            c.shape(ring(22, 22, r, 2.2), GREEN, max(0.0, 1.0 - t))
        c.shape(circle(22, 22, 2.5), ICE)
        frames.append(quantise(c, palette, 0))
    write_gif("pulsed_radar.gif", w, h, palette, frames, 8, transparent=0)


def loading():
    # A small spinner: eight dots, one bright, the rest fading; 8 frames of 80 ms.
    w = h = 12
    palette = [(0, 0, 0)] + blend_palette(TEAL_LIGHT, ORANGE, 8)
    frames = []
    for f in range(8):
        c = Canvas(w, h)
        for i in range(8):
            a = i * math.pi / 4
            x, y = 6 + 4 * math.cos(a), 6 + 4 * math.sin(a)
            level = ((i - f) % 8) / 7
            col = palette[1 + int(round(level * 7))]
            c.shape(circle(x, y, 1.3), col)
        frames.append(quantise(c, palette, 0))
    write_gif("loading12x12.gif", w, h, palette, frames, 8, transparent=0)


def main():
    os.makedirs(os.path.join(HERE, "images"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "animation"), exist_ok=True)
    arrows()
    branches()
    background()
    logos()
    faders()
    mode_icons()
    network_icons()
    leds()
    small_icons()
    splash()
    radar()
    loading()


if __name__ == "__main__":
    main()
