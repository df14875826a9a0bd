#!/usr/bin/env python3
"""Draws the program's pictures: the frame's wallpaper, the splash picture of
one calculator design, the check-mark icon of the demonstration window, the
glyphs of the frame's navigation toolbar and the program's desktop icon. Pure Python (no imaging library), so anyone can rerun
it: `python3 assets/draw_assets.py` rewrites the files beside this script.

Shapes are drawn by sampling each pixel on a 4x4 grid (coverage gives smooth
edges), then written as BMP, ICO (32-bit BMP entries with an AND mask) and PNG.
"""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel side


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(fill) for _ in range(w)] for _ in range(h)]

    def blend(self, x, y, color, cover):
        if cover <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        r, g, b = color[:3]
        a = (color[3] / 255.0 if len(color) > 3 else 1.0) * cover
        d = self.px[y][x]
        da = d[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            d[i] = int(round((c * a + d[i] * da * (1 - a)) / oa))
        d[3] = int(round(oa * 255))

    def shape(self, inside, color, box=None):
        """Fills the pixels whose samples satisfy inside(x, y) (float coords)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                n = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            n += 1
                if n:
                    self.blend(x, y, color, n / (SS * SS))

    def rect(self, x0, y0, x1, y1, color, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.shape(inside, color, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    def circle(self, cx, cy, r, color):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color,
                   (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def thick_line(self, pts, width, color):
        """A polyline with round joins and caps."""
        hw = width / 2.0
        segs = list(zip(pts, pts[1:]))

        def inside(x, y):
            for (ax, ay), (bx, by) in segs:
                dx, dy = bx - ax, by - ay
                t = ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)
                t = min(1.0, max(0.0, t))
                px, py = ax + t * dx, ay + t * dy
                if (x - px) ** 2 + (y - py) ** 2 <= hw * hw:
                    return True
            return False
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, color, (min(xs) - hw - 1, min(ys) - hw - 1, max(xs) + hw + 1, max(ys) + hw + 1))

    def polygon(self, pts, color):
        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, color, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))


# ---- writers ---------------------------------------------------------------

def write_bmp24(path, cv):
    row = (cv.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(cv.h - 1, -1, -1):
        line = bytearray()
        for x in range(cv.w):
            r, g, b, _ = cv.px[y][x]
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    hdr = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(hdr + info + data)


def ico_entry(cv):
    """A 32-bit BMP image for an ICO file: header with double height, the
    pixels bottom-up as BGRA, then the 1-bit AND mask."""
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pix = bytearray()
    for y in range(cv.h - 1, -1, -1):
        for x in range(cv.w):
            r, g, b, a = cv.px[y][x]
            pix += bytes((b, g, r, a))
    mrow = ((cv.w + 31) // 32) * 4
    mask = bytearray()
    for y in range(cv.h - 1, -1, -1):
        bits = bytearray(mrow)
        for x in range(cv.w):
            if cv.px[y][x][3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return info + pix + mask


def write_ico(path, canvases):
    out = struct.pack("<HHH", 0, 1, len(canvases))
    blobs = [ico_entry(c) for c in canvases]
    offset = 6 + 16 * len(canvases)
    for c, b in zip(canvases, blobs):
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(b), offset)
        offset += len(b)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


def write_png(path, cv):
    raw = bytearray()
    for y in range(cv.h):
        raw += b"\0"
        for x in range(cv.w):
            raw += bytes(cv.px[y][x])

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cv.w, cv.h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- pictures --------------------------------------------------------------

def wallpaper():
    """A quiet grey tile with a faint woven texture; it repeats seamlessly."""
    rnd = random.Random(1957)
    n = 64
    cv = Canvas(n, n, (0, 0, 0, 255))
    for y in range(n):
        for x in range(n):
            weave = 6 * math.sin(2 * math.pi * (x + y) / 16.0) * math.sin(2 * math.pi * (x - y) / 16.0)
            v = int(150 + weave + rnd.uniform(-4, 4))
            cv.px[y][x] = [v, v, min(255, v + 4), 255]
    return cv


def check_mark(size):
    cv = Canvas(size, size)
    s = size / 32.0
    cv.circle(16 * s, 16 * s, 15 * s, (30, 110, 40, 255))
    cv.circle(16 * s, 15.2 * s, 13.6 * s, (70, 170, 70, 255))
    cv.circle(13 * s, 11 * s, 7 * s, (255, 255, 255, 50))
    cv.thick_line([(8.5 * s, 16.5 * s), (13.5 * s, 21.5 * s), (23.5 * s, 10 * s)], max(2.2, 4.2 * s),
                  (255, 255, 255, 255))
    return cv


def calculator_body(cv, x0, y0, w, h, scale):
    """A pocket calculator: case, display, a 4x4 grid of keys."""
    cv.rect(x0 + 2 * scale, y0 + 3 * scale, x0 + w + 2 * scale, y0 + h + 3 * scale, (0, 0, 0, 70), 5 * scale)
    cv.rect(x0, y0, x0 + w, y0 + h, (58, 66, 84, 255), 5 * scale)
    cv.rect(x0 + 1 * scale, y0 + 1 * scale, x0 + w - 1 * scale, y0 + h - 1 * scale, (80, 90, 112, 255), 4 * scale)
    m = 4 * scale
    dh = h * 0.2
    cv.rect(x0 + m, y0 + m, x0 + w - m, y0 + m + dh, (186, 208, 170, 255), 2 * scale)
    cols, rows = 4, 4
    gx0, gy0 = x0 + m, y0 + 2 * m + dh
    gw, gh = w - 2 * m, h - (3 * m + dh)
    kw, kh = gw / cols, gh / rows
    for r in range(rows):
        for c in range(cols):
            color = (228, 228, 232, 255) if c < 3 else (236, 150, 60, 255)
            if r == 0 and c < 3:
                color = (170, 176, 190, 255)
            cv.rect(gx0 + c * kw + 0.9 * scale, gy0 + r * kh + 0.9 * scale,
                    gx0 + (c + 1) * kw - 0.9 * scale, gy0 + (r + 1) * kh - 0.9 * scale, color, 1.5 * scale)
    return dh, m


def splash():
    """A night-blue panel with stars, a pointed hat and a calculator."""
    w, h = 120, 176
    rnd = random.Random(42)
    cv = Canvas(w, h, (0, 0, 0, 255))
    for y in range(h):
        t = y / float(h - 1)
        for x in range(w):
            cv.px[y][x] = [int(18 + 30 * t), int(30 + 50 * t), int(88 + 80 * t), 255]
    for _ in range(40):
        x, y = rnd.uniform(2, w - 2), rnd.uniform(2, h * 0.55)
        r = rnd.choice((0.5, 0.6, 0.8, 1.1))
        cv.circle(x, y, r, (255, 255, 230, 230))
    # a crescent moon
    cv.shape(lambda x, y: (x - 96) ** 2 + (y - 22) ** 2 <= 121 and (x - 101) ** 2 + (y - 18) ** 2 > 100,
             (250, 236, 170, 255), (84, 10, 108, 34))
    # the hat: a cone with a band and a brim, stars on it
    cv.polygon([(24, 78), (60, 10), (70, 20), (92, 78)], (92, 58, 160, 255))
    cv.polygon([(24, 78), (60, 10), (56, 30), (40, 78)], (118, 84, 190, 255))
    cv.rect(26, 68, 90, 76, (238, 196, 70, 255), 2)
    cv.rect(10, 76, 106, 84, (72, 44, 130, 255), 4)
    for (sx, sy) in ((52, 44), (68, 56), (60, 30)):
        cv.polygon([(sx + 4 * math.cos(a * math.pi / 5 - math.pi / 2) * (1 if a % 2 == 0 else 0.45),
                     sy + 4 * math.sin(a * math.pi / 5 - math.pi / 2) * (1 if a % 2 == 0 else 0.45))
                    for a in range(10)], (250, 226, 120, 255))
    calculator_body(cv, 30, 92, 60, 76, 1.0)
    return cv


def app_icon(size):
    cv = Canvas(size, size)
    s = size / 64.0
    calculator_body(cv, 12 * s, 5 * s, 40 * s, 54 * s, s)
    # a small green check on the corner says "the value is taken"
    cv.circle(48 * s, 48 * s, 12 * s, (255, 255, 255, 255))
    cv.circle(48 * s, 48 * s, 10.5 * s, (60, 160, 60, 255))
    cv.thick_line([(42.5 * s, 48.5 * s), (46.5 * s, 52.5 * s), (54 * s, 43.5 * s)], 3.2 * s, (255, 255, 255, 255))
    return cv


# ---- the frame's navigation toolbar: 16 x 16 glyphs ------------------------

NAVY = (28, 52, 120, 255)


def tri(cv, cx, y0, y1, half, color=NAVY):
    """A triangle pointing up (y0 < y1: apex at y0) or down (y0 > y1)."""
    cv.polygon([(cx, y0), (cx + half, y1), (cx - half, y1)], color)


def nav_arrows(bar, count, down):
    cv = Canvas(16, 16)
    h = 5.0
    top = 8 - (count * h + (3 if bar else 0)) / 2.0
    y = top
    if bar and not down:
        cv.rect(3, y, 13, y + 2, NAVY)
        y += 3
    for _ in range(count):
        if down:
            tri(cv, 8, y + h, y, 5)
        else:
            tri(cv, 8, y, y + h, 5)
        y += h
    if bar and down:
        cv.rect(3, y + 1, 13, y + 3, NAVY)
    return cv


def nav_locate():
    cv = Canvas(16, 16)
    cv.thick_line([(9.5, 9.5), (14, 14)], 2.6, (90, 60, 30, 255))
    cv.circle(6.5, 6.5, 5.2, NAVY)
    cv.circle(6.5, 6.5, 3.6, (214, 232, 250, 255))
    cv.circle(5.4, 5.2, 1.2, (255, 255, 255, 255))
    return cv


def nav_select():
    cv = Canvas(16, 16)
    cv.thick_line([(2.5, 8.5), (6.5, 12.5), (13.5, 3.5)], 2.8, (30, 130, 40, 255))
    return cv


def nav_insert():
    cv = Canvas(16, 16)
    cv.rect(2.5, 1.5, 11.5, 14.5, (120, 120, 130, 255))
    cv.rect(3.5, 2.5, 10.5, 13.5, (255, 255, 255, 255))
    for y in (5, 7.5, 10):
        cv.rect(5, y, 9, y + 0.9, (150, 160, 180, 255))
    cv.rect(10, 7, 15.5, 9.4, (30, 130, 40, 255))
    cv.rect(11.55, 5.45, 13.95, 10.95, (30, 130, 40, 255))
    return cv


def nav_change():
    cv = Canvas(16, 16)
    cv.thick_line([(3.5, 12.5), (12, 4)], 3.4, (220, 170, 40, 255))
    cv.thick_line([(11.2, 4.8), (12.8, 3.2)], 3.4, (200, 90, 90, 255))
    cv.polygon([(1.5, 14.5), (2.4, 11.2), (4.8, 13.6)], (60, 50, 40, 255))
    cv.rect(1.5, 14.5, 14.5, 15.3, NAVY)
    return cv


def nav_delete():
    cv = Canvas(16, 16)
    red = (190, 30, 30, 255)
    cv.thick_line([(3.5, 3.5), (12.5, 12.5)], 2.8, red)
    cv.thick_line([(12.5, 3.5), (3.5, 12.5)], 2.8, red)
    return cv


def nav_history():
    cv = Canvas(16, 16)
    cv.circle(8, 8, 7, NAVY)
    cv.circle(8, 8, 5.6, (255, 255, 255, 255))
    cv.thick_line([(8, 4), (8, 8), (11, 9.5)], 1.5, NAVY)
    return cv


NAV_ICONS = {
    "nav_top.png": lambda: nav_arrows(True, 1, False),
    "nav_pageup.png": lambda: nav_arrows(False, 2, False),
    "nav_up.png": lambda: nav_arrows(False, 1, False),
    "nav_down.png": lambda: nav_arrows(False, 1, True),
    "nav_pagedown.png": lambda: nav_arrows(False, 2, True),
    "nav_bottom.png": lambda: nav_arrows(True, 1, True),
    "nav_locate.png": nav_locate,
    "nav_select.png": nav_select,
    "nav_insert.png": nav_insert,
    "nav_change.png": nav_change,
    "nav_delete.png": nav_delete,
    "nav_history.png": nav_history,
}


def main():
    write_bmp24(os.path.join(HERE, "grey.bmp"), wallpaper())
    write_bmp24(os.path.join(HERE, "WIZSPLSH.BMP"), splash())
    write_ico(os.path.join(HERE, "WIZOK.ICO"), [check_mark(16), check_mark(32)])
    for n in (48, 128):
        write_png(os.path.join(HERE, "sumsdemo-%d.png" % n), app_icon(n))
    for name, draw in NAV_ICONS.items():
        write_png(os.path.join(HERE, name), draw())


if __name__ == "__main__":
    main()
