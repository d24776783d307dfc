#!/usr/bin/env python3
"""Draws the program's pictures into ui/resources/.

bitmap 155 (banner_155.bmp)  485 x 59, 24-bit: a night-blue to teal band with
                             a satellite on its orbit sending to a position
                             mark on the curve of the earth
icons 136/138/139/156        16 x 16 step icons (failed, done, running, warning)
zelfwupd-64/256.png          application icon

Pure Python (zlib only), anti-aliased by supersampling, so the output is the
same on every machine. Run from anywhere: tools/make_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "ui", "resources")
SS = 4  # samples per pixel along each axis


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(map(float, fill)) for _ in range(w)] for _ in range(h)]

    def shade(self, fn):
        """Sets every pixel from fn(x, y) -> (r, g, b), pixel centres."""
        for y in range(self.h):
            for x in range(self.w):
                r, g, b = fn(x + 0.5, y + 0.5)
                self.px[y][x] = [r, g, b, 255.0]

    def fill(self, inside, colour, box=None):
        """Blends colour (r, g, b[, a]) over the pixels, weighted by the share
        of samples where inside(x, y) holds."""
        r, g, b = colour[:3]
        alpha = (colour[3] if len(colour) > 3 else 255) / 255.0
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        step = 1.0 / SS
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step):
                            hits += 1
                if not hits:
                    continue
                a = alpha * hits / (SS * SS)
                p = self.px[y][x]
                out_a = a + p[3] / 255.0 * (1 - a)
                if out_a <= 0:
                    continue
                for i, c in enumerate((r, g, b)):
                    p[i] = (c * a + p[i] * p[3] / 255.0 * (1 - a)) / out_a
                p[3] = out_a * 255.0

    def rgba_rows(self):
        return [bytes(min(255, max(0, int(round(v)))) for p in row for v in p) for row in self.px]


# Shapes: functions of a point, true inside.
def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, a0=-math.pi, a1=math.pi):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.atan2(y - cy, x - cx)
        return abs(d - r) <= width / 2 and a0 <= a <= a1
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside


def stroke(points, width):
    """A polyline of the given width with round joins and caps."""
    def inside(x, y):
        for (xa, ya), (xb, yb) in zip(points, points[1:]):
            dx, dy = xb - xa, yb - ya
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
            if math.hypot(x - xa - t * dx, y - ya - t * dy) <= width / 2:
                return True
        return False
    return inside


def rotated_rect(cx, cy, w, h, angle):
    c, s = math.cos(angle), math.sin(angle)
    pts = [(-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)]
    return polygon([(cx + px * c - py * s, cy + px * s + py * c) for px, py in pts])


def ellipse_stroke(cx, cy, rx, ry, angle, width):
    c, s = math.cos(angle), math.sin(angle)

    def inside(x, y):
        u = (x - cx) * c + (y - cy) * s
        v = -(x - cx) * s + (y - cy) * c
        # distance to the ellipse, first-order estimate
        f = (u / rx) ** 2 + (v / ry) ** 2 - 1
        g = 2 * math.hypot(u / (rx * rx), v / (ry * ry))
        return g > 0 and abs(f) / g <= width / 2
    return inside


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def satellite(cv, cx, cy, scale, angle):
    """Body, two solar wings and a dish, rotated by angle."""
    c, s = math.cos(angle), math.sin(angle)

    def at(dx, dy):
        return cx + (dx * c - dy * s) * scale, cy + (dx * s + dy * c) * scale

    box = (cx - 16 * scale, cy - 16 * scale, cx + 16 * scale, cy + 16 * scale)
    for side in (-1, 1):
        wx, wy = at(side * 9.0, 0)
        cv.fill(rotated_rect(wx, wy, 10 * scale, 5 * scale, angle), (58, 120, 190), box)
        for k in (-1, 0, 1):
            lx, ly = at(side * 9.0 + k * 2.6, 0)
            cv.fill(rotated_rect(lx, ly, 0.5 * scale, 5 * scale, angle), (150, 195, 235), box)
        sx, sy = at(side * 4.0, 0)
        cv.fill(rotated_rect(sx, sy, 2.5 * scale, 0.9 * scale, angle), (200, 205, 215), box)
    cv.fill(rotated_rect(cx, cy, 5 * scale, 5 * scale, angle), (235, 238, 242), box)
    dx, dy = at(0, 4.2)
    cv.fill(disc(dx, dy, 1.6 * scale), (250, 200, 80), box)


def position_mark(cv, x, y, size, colour=(255, 196, 64)):
    """A map pin whose point sits at (x, y)."""
    r = size * 0.45
    cy = y - size
    box = (x - size, y - 2 * size, x + size, y + 1)
    cv.fill(polygon([(x, y), (x - r * 0.85, cy + r * 0.5), (x + r * 0.85, cy + r * 0.5)]), colour, box)
    cv.fill(disc(x, cy, r), colour, box)
    cv.fill(disc(x, cy, r * 0.42), (20, 50, 80), box)


def banner():
    w, h = 485, 59
    cv = Canvas(w, h)
    left, right = (10, 32, 64), (22, 110, 128)

    def sky(x, y):
        base = lerp(left, right, (x / w) ** 1.2)
        return lerp(base, (255, 255, 255), 0.10 * (1 - y / h))
    cv.shade(sky)
    # the earth's limb low on the right, with a faint graticule
    ex, ey, er = 420.0, 250.0, 212.0
    cv.fill(disc(ex, ey, er), (12, 58, 88, 200), (200, 30, w, h))
    cv.fill(ring(ex, ey, er, 1.6), (120, 200, 220, 160), (200, 30, w, h))
    for k in range(1, 6):
        cv.fill(ring(ex, ey, er - 9 * k, 0.7), (120, 190, 210, 45), (200, 30, w, h))
    for lon in (-0.42, -0.24, -0.08, 0.08, 0.24):
        cv.fill(ellipse_stroke(ex, ey, er * abs(math.sin(lon)) + 0.01, er, 0, 0.7),
                (120, 190, 210, 35), (200, 30, w, h))
    # the orbit across the band and the satellite on it
    cv.fill(ellipse_stroke(300, 80, 260, 58, -0.05, 0.9), (200, 230, 245, 90), (0, 0, w, h))
    sx, sy = 372.0, 22.0
    # signal arcs from the satellite towards the position mark
    for k, r in enumerate((7, 11, 15)):
        cv.fill(ring(sx, sy, r, 1.3, 0.55, 1.45), (255, 214, 110, 200 - 45 * k),
                (sx - 20, sy - 20, sx + 20, sy + 20))
    satellite(cv, sx, sy, 1.15, -0.45)
    position_mark(cv, 392.0, 52.0, 9.0)
    # a few stars on the dark side
    for x, y, r in ((38, 12, 0.8), (96, 40, 0.6), (150, 9, 0.7), (212, 27, 0.6), (262, 8, 0.8),
                    (118, 20, 0.5), (318, 44, 0.5), (60, 48, 0.6), (182, 50, 0.5)):
        cv.fill(disc(x, y, r), (230, 240, 255, 170), (x - 2, y - 2, x + 2, y + 2))
    return cv


def icon(kind):
    cv = Canvas(16, 16)
    c = 8.0
    if kind == 138:  # done: white check mark on a green disc
        cv.fill(disc(c, c, 7.6), (24, 120, 44))
        cv.fill(disc(c, c, 6.7), (46, 160, 68))
        cv.fill(stroke([(4.4, 8.3), (6.9, 10.8), (11.6, 5.4)], 2.0), (255, 255, 255))
    elif kind == 139:  # running: green triangle pointing right on a white disc
        cv.fill(disc(c, c, 7.6), (130, 130, 130))
        cv.fill(disc(c, c, 6.8), (255, 255, 255))
        cv.fill(polygon([(5.6, 3.9), (12.2, 8.0), (5.6, 12.1)]), (40, 150, 60))
    elif kind == 156:  # warning: black exclamation mark on a yellow triangle
        cv.fill(polygon([(8.0, 0.6), (15.6, 14.9), (0.4, 14.9)]), (120, 90, 0))
        cv.fill(polygon([(8.0, 2.4), (14.0, 13.9), (2.0, 13.9)]), (250, 200, 20))
        cv.fill(stroke([(8.0, 5.6), (8.0, 9.4)], 1.8), (0, 0, 0))
        cv.fill(disc(8.0, 11.8, 1.05), (0, 0, 0))
    elif kind == 136:  # failed: white cross on a red disc
        cv.fill(disc(c, c, 7.6), (150, 24, 16))
        cv.fill(disc(c, c, 6.7), (214, 48, 32))
        cv.fill(stroke([(5.2, 5.2), (10.8, 10.8)], 2.0), (255, 255, 255))
        cv.fill(stroke([(10.8, 5.2), (5.2, 10.8)], 2.0), (255, 255, 255))
    return cv


def app_icon(size):
    """Rounded square in the banner's colours with the satellite and a position mark."""
    k = size / 64.0
    cv = Canvas(size, size)
    top, bottom = (16, 48, 88), (22, 120, 136)
    sky = Canvas(size, size)
    sky.shade(lambda x, y: lerp(top, bottom, y / size))
    r = 12 * k

    def rounded(x, y):
        dx = max(r - x, 0, x - (size - r))
        dy = max(r - y, 0, y - (size - r))
        return dx * dx + dy * dy <= r * r
    # paint the gradient through the rounded mask
    for y in range(size):
        for x in range(size):
            col = tuple(sky.px[y][x][:3])
            cv.fill(lambda px, py: rounded(px, py), col + (255,), (x, y, x + 1, y + 1))
    cv.fill(ellipse_stroke(32 * k, 40 * k, 28 * k, 10 * k, -0.35, 1.6 * k), (200, 230, 245, 150))
    for i, rr in enumerate((8, 13, 18)):
        cv.fill(ring(22 * k, 20 * k, rr * k, 2.2 * k, 0.35, 1.25), (255, 214, 110, 230 - 50 * i))
    satellite(cv, 22 * k, 20 * k, 1.6 * k, -0.5)
    position_mark(cv, 42 * k, 54 * k, 14 * k)
    return cv


def write_png(path, cv):
    raw = b"".join(b"\x00" + row for row in cv.rgba_rows())

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", cv.w, cv.h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def write_bmp24(path, cv):
    row_len = (cv.w * 3 + 3) // 4 * 4
    rows = []
    for row in reversed(cv.rgba_rows()):  # bottom row first
        bgr = b"".join(bytes((row[i + 2], row[i + 1], row[i])) for i in range(0, len(row), 4))
        rows.append(bgr + b"\x00" * (row_len - len(bgr)))
    pixels = b"".join(rows)
    off = 14 + 40
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off))
        f.write(struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, 0, 2835, 2835, 0, 0))
        f.write(pixels)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_bmp24(os.path.join(OUT, "banner_155.bmp"), banner())
    names = {136: "step_failed", 138: "step_done", 139: "step_running", 156: "step_warning"}
    for ident, name in names.items():
        write_png(os.path.join(OUT, f"icon_{ident}_{name}.png"), icon(ident))
    for size in (64, 256):
        write_png(os.path.join(OUT, f"zelfwupd-{size}.png"), app_icon(size))


if __name__ == "__main__":
    main()
