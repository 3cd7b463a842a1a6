#!/usr/bin/python3
"""Renders the pedal face, the knob sprite sheets, the LED and the footswitch tiles.

Everything is drawn from code: height fields give normals, a fixed light and a
synthetic studio environment shade them, and each picture is rendered at SS times
its size and box-filtered down. Noise comes from a seeded generator, so two runs
write the same bytes.

Usage: render_artwork.py [--out DIR] [--contact-sheet PNG]
"""

import argparse
import io
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

SS = 3                      # supersampling factor
WIDTH, HEIGHT = 912, 768    # face, 8 px per design unit
FRAME_W, FRAME_H = 208, 192
COLUMNS, ROWS = 8, 16
FRAMES = COLUMNS * ROWS
SWEEP_DEGREES = 270.0

# Rectangles (x, y, w, h) in face pixels; the editor draws these at 3/8.
KNOB_RECTS = [(40, 88, 208, 192), (352, 88, 208, 192), (664, 80, 208, 192)]
LED_RECT = (16, 264, 80, 72)
SWITCH_RECT = (568, 544, 96, 96)
WARNING_BAND_Y = 688        # the warning strip covers everything below

KNOB_LABELS = ["GAIN", "TREBLE", "OUTPUT"]
SEED = 20270101

JPEG_QUALITY = 93

LIGHT = np.array([-0.45, -0.55, 0.70])
LIGHT = LIGHT / np.linalg.norm(LIGHT)
HALF = LIGHT + np.array([0.0, 0.0, 1.0])
HALF = HALF / np.linalg.norm(HALF)

PAINT = np.array([0.016, 0.085, 0.080])     # deep teal powder coat
LETTERING = np.array([0.93, 0.87, 0.72])    # cream enamel
KNOB_BLACK = np.array([0.035, 0.035, 0.038])
POINTER_WHITE = np.array([0.96, 0.95, 0.90])

FONT_DIR_CANDIDATES = [
    "/usr/share/fonts/truetype/karmilla",
    "/usr/share/fonts/opentype/league-spartan",
]


def fail(message):
    print("render_artwork: " + message, file=sys.stderr)
    sys.exit(1)


def find_font(file_name):
    for folder in FONT_DIR_CANDIDATES:
        path = os.path.join(folder, file_name)
        if os.path.exists(path):
            return path
    fail("font %s not found (install fonts-karmilla and fonts-league-spartan)" % file_name)


# ---------------------------------------------------------------- helpers

def grid(w, h, ss=SS, x0=0.0, y0=0.0):
    """Sample centres, in output pixels, of a w x h area rendered at ss."""
    xs = x0 + (np.arange(w * ss) + 0.5) / ss
    ys = y0 + (np.arange(h * ss) + 0.5) / ss
    return np.meshgrid(xs, ys)


def downsample(a, ss=SS):
    h, w = a.shape[0] // ss, a.shape[1] // ss
    if a.ndim == 2:
        return a.reshape(h, ss, w, ss).mean(axis=(1, 3))
    return a.reshape(h, ss, w, ss, a.shape[2]).mean(axis=(1, 3))


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def gaussian(a, sigma):
    """Separable Gaussian blur with edge clamping."""
    radius = max(1, int(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    pad = np.pad(a, radius, mode="edge")
    tmp = sum(k[i] * pad[:, i:i + a.shape[1]] for i in range(len(k)))
    return sum(k[i] * tmp[i:i + a.shape[0], :] for i in range(len(k)))


def resize(a, w, h):
    return np.asarray(Image.fromarray(a.astype(np.float32), "F").resize((w, h), Image.BILINEAR),
                      dtype=np.float64)


def blur(a, sigma):
    """Gaussian blur; wide kernels run on a coarser grid, which they cannot tell from the fine one."""
    f = int(sigma // 2)
    if f < 2:
        return gaussian(a, sigma)
    h, w = a.shape
    ph, pw = -h % f, -w % f
    coarse = np.pad(a, ((0, ph), (0, pw)), mode="edge")
    coarse = coarse.reshape((h + ph) // f, f, (w + pw) // f, f).mean(axis=(1, 3))
    coarse = gaussian(coarse, sigma / f)
    return resize(coarse, (w + pw), (h + ph))[:h, :w]


def normals(height, ss=SS):
    """Unit normals of a height field given in output pixels."""
    gy, gx = np.gradient(height)
    gx *= ss
    gy *= ss
    n = np.stack([-gx, -gy, np.ones_like(height)], axis=-1)
    return n / np.linalg.norm(n, axis=-1, keepdims=True)


def lambert(n):
    return np.clip(n @ LIGHT, 0.0, 1.0)


def blinn(n, power):
    return np.clip(n @ HALF, 0.0, 1.0) ** power


def environment(n):
    """Studio reflection seen by a mirror surface with normal n (for chrome)."""
    nz = n[..., 2]
    r = np.stack([2 * nz * n[..., 0], 2 * nz * n[..., 1], 2 * nz * nz - 1], axis=-1)
    softbox = 2.4 * np.exp(-(1.0 - np.clip(r @ LIGHT, -1, 1)) / 0.025)
    strip_dir = np.array([0.75, 0.25, 0.6])
    strip_dir /= np.linalg.norm(strip_dir)
    strip = 0.9 * np.exp(-(1.0 - np.clip(r @ strip_dir, -1, 1)) / 0.012)
    zenith = 0.15 + 0.34 * np.clip(r[..., 2], 0, 1) ** 6 - 0.06 * r[..., 0] - 0.05 * r[..., 1]
    horizon = 0.55 * np.exp(-((r[..., 2] - 0.08) / 0.10) ** 2)    # bright band at grazing angles
    floor = np.where(r[..., 2] < -0.02, -0.08, 0.0)
    e = zenith + horizon + floor + softbox + strip
    tint = np.array([0.92, 0.95, 1.0])
    return np.clip(e, 0.03, None)[..., None] * tint


def fbm(rng, h, w, scales, weights):
    """Smooth value noise: sum of blurred white noise at several scales."""
    total = np.zeros((h, w))
    for s, wt in zip(scales, weights):
        n = rng.standard_normal((h, w))
        total += wt * blur(n, s) * s
    return total


def text_mask(w, h, items, ss=SS):
    """items: (text, font path, size px, centre x, baseline-centre y, tracking px)."""
    img = Image.new("L", (w * ss, h * ss), 0)
    draw = ImageDraw.Draw(img)
    for text, path, size, cx, cy, tracking in items:
        font = ImageFont.truetype(path, int(round(size * ss)))
        advances = [font.getlength(ch) for ch in text]
        total = sum(advances) + tracking * ss * (len(text) - 1)
        x = cx * ss - total / 2.0
        for ch, adv in zip(text, advances):
            draw.text((x, cy * ss), ch, font=font, fill=255, anchor="ls")
            x += adv + tracking * ss
    return np.asarray(img, dtype=np.float64) / 255.0


def to_image(rgb):
    return Image.fromarray(np.clip(np.round(rgb * 255.0), 0, 255).astype(np.uint8), "RGB")


def gamma(rgb):
    """Linear light to display values."""
    return np.clip(rgb, 0.0, 1.0) ** (1.0 / 2.2)


# ---------------------------------------------------------------- the face

class Face:
    """The enclosure top, in linear light at SS; a view on a window of the whole face."""

    def __init__(self):
        rng = np.random.default_rng(SEED)
        w, h = WIDTH * SS, HEIGHT * SS
        x, y = grid(WIDTH, HEIGHT)
        self.x, self.y = x, y

        # Rounded, die-cast edge.
        bevel = 24.0
        d = np.minimum.reduce([x, y, WIDTH - x, HEIGHT - y])
        t = np.clip(d / bevel, 0, 1)
        height = 12.0 * np.sqrt(1.0 - (1.0 - t) ** 2)

        # Orange-peel powder coat.
        height = height + fbm(rng, h, w, [1.2 * SS, 3.0 * SS], [0.030, 0.020])

        # Printed lettering stands a hair proud of the paint.
        karmilla = os.path.join(REPO, "resources", "KarmillaBold.ttf")
        if not os.path.exists(karmilla):
            fail("missing font %s" % karmilla)
        spartan = find_font("LeagueSpartan-Bold.otf")
        items = []
        for (kx, ky, kw, kh), label in zip(KNOB_RECTS, KNOB_LABELS):
            items.append((label, karmilla, 36, kx + kw / 2, ky + kh + 38, 4.0))
        items.append(("ON", karmilla, 24, LED_RECT[0] + LED_RECT[2] / 2, LED_RECT[1] + LED_RECT[3] + 28, 3.0))
        items.append(("OVERDRIVE", karmilla, 34, 300, 612, 11.0))
        items.append(("QUILLMOOR", karmilla, 22, 300, 652, 9.0))
        ink = text_mask(WIDTH, HEIGHT, [("The Zarne", spartan, 150, 456, 496, 2.0)] + items)
        ink = np.maximum(ink, ((np.abs(y - 530) < 2.0) & (np.abs(x - 456) < 330)).astype(np.float64))
        self.x, self.y = x, y
        for kx, ky, kw, kh in KNOB_RECTS:
            ink = np.maximum(ink, self.scale_ticks(kx + kw / 2.0, ky + kh / 2.0))
        height = height + 0.4 * blur(ink, 0.6 * SS)

        self.ink = ink
        self.height = height
        self.chrome = np.zeros((h, w))
        self.chrome_height = np.zeros((h, w))
        self.occluders = np.zeros((h, w))     # low parts: screws, bezel, footswitch
        self.tall = np.zeros((h, w))          # the knobs, which throw longer shadows
        self.dim = np.zeros((h, w))

        for sx, sy in [(40, 40), (WIDTH - 40, 40), (40, 640), (WIDTH - 40, 640)]:
            self.add_screw(sx, sy, angle=(sx * 7 + sy * 3) % 90)

    def scale_ticks(self, cx, cy):
        """Eleven printed ticks round a knob, over the pointer's sweep."""
        ticks = np.zeros_like(self.x)
        sl, dx, dy = self.local(cx, cy, 92)
        r = np.hypot(dx, dy)
        part = np.zeros_like(r)
        for i in range(11):
            theta = np.deg2rad(-SWEEP_DEGREES / 2 + SWEEP_DEGREES * i / 10)
            ux, uy = np.sin(theta), -np.cos(theta)
            along = dx * ux + dy * uy
            across = np.abs(-dx * uy + dy * ux)
            outer = 90.0 if i in (0, 10) else 87.0
            part = np.maximum(part, ((along > 79.0) & (along < outer) & (across < 1.6)).astype(np.float64))
        ticks[sl] = part
        return ticks

    def window(self, x0, y0, x1, y1):
        """A copy of the face between the given face pixels, to re-render one control."""
        part = Face.__new__(Face)
        sl = (slice(y0 * SS, y1 * SS), slice(x0 * SS, x1 * SS))
        for name in ["x", "y", "ink", "height", "chrome", "chrome_height", "occluders", "tall", "dim"]:
            setattr(part, name, getattr(self, name)[sl].copy())
        return part

    def local(self, cx, cy, radius):
        """Slices, x and y offsets of the samples around (cx, cy) within radius."""
        x0 = max(0, int(np.searchsorted(self.x[0], cx - radius - 1)))
        x1 = int(np.searchsorted(self.x[0], cx + radius + 1))
        y0 = max(0, int(np.searchsorted(self.y[:, 0], cy - radius - 1)))
        y1 = int(np.searchsorted(self.y[:, 0], cy + radius + 1))
        sl = (slice(y0, y1), slice(x0, x1))
        return sl, self.x[sl] - cx, self.y[sl] - cy

    def add_screw(self, cx, cy, angle):
        sl, dx, dy = self.local(cx, cy, 20)
        r = np.hypot(dx, dy)
        head = 13.0
        inside = r < head
        dome = 3.0 + 4.0 * np.sqrt(np.clip(1 - (r / head) ** 2, 0, 1))
        a = np.deg2rad(angle)
        u = dx * np.cos(a) + dy * np.sin(a)
        v = -dx * np.sin(a) + dy * np.cos(a)
        slot = ((np.abs(u) < 1.7) | (np.abs(v) < 1.7)) & (r < head * 0.72)
        dome = np.where(slot, 1.0, dome)
        self.chrome[sl] = np.where(inside, 1.0, self.chrome[sl])
        self.chrome_height[sl] = np.where(inside, dome, self.chrome_height[sl])
        self.dim[sl] = np.maximum(self.dim[sl], 0.6 * slot)
        self.occluders[sl] = np.maximum(self.occluders[sl], inside)
        # Countersink in the paint.
        self.height[sl] -= 1.5 * smoothstep(head + 3.5, head, r) * (r >= head)

    def add_disc_occluder(self, cx, cy, radius, tall=False):
        target = self.tall if tall else self.occluders
        sl, dx, dy = self.local(cx, cy, radius)
        target[sl] = np.maximum(target[sl], np.hypot(dx, dy) < radius)

    def shade(self):
        n = normals(self.height)
        # blur() sigmas of 15 and 4.5 samples: variant() keeps its windows in register with them.
        long_shadow = np.roll(blur(self.tall, 5.0 * SS), (int(11 * SS), int(8 * SS)), axis=(0, 1))
        short_shadow = np.roll(blur(self.occluders, 1.5 * SS), (int(4 * SS), int(3 * SS)), axis=(0, 1))
        contact = blur(np.maximum(self.occluders, self.tall), 1.5 * SS)
        shadow = np.maximum(long_shadow * 0.62, short_shadow * 0.5)
        occl = (1.0 - shadow - 0.25 * contact)[..., None]
        ink = self.ink[..., None]
        albedo = PAINT * (1 - ink) + LETTERING * ink
        # Point light and camera at finite distance: the satin finish shows a broad sheen.
        p = np.stack([self.x, self.y, self.height], axis=-1)
        lv = np.array([150.0, -350.0, 1100.0]) - p
        lv /= np.linalg.norm(lv, axis=-1, keepdims=True)
        vv = np.array([WIDTH / 2, HEIGHT / 2, 1600.0]) - p
        vv /= np.linalg.norm(vv, axis=-1, keepdims=True)
        hv = lv + vv
        hv /= np.linalg.norm(hv, axis=-1, keepdims=True)
        ndh = np.clip(np.sum(n * hv, axis=-1), 0, 1)[..., None]
        diffuse = np.clip(np.sum(n * lv, axis=-1), 0, 1)[..., None]
        spec = (0.10 + 0.08 * ink) * ndh ** 18 + (0.30 + 0.2 * ink) * ndh ** 160
        rgb = (albedo * (0.22 + 0.95 * diffuse) + spec) * occl
        # Chrome parts: screws, bezel, footswitch.
        c = self.chrome > 0
        if np.any(c):
            cn = normals(self.chrome_height)[c]
            chrome_rgb = environment(cn) * 0.85 + 0.5 * blinn(cn, 80)[..., None]
            chrome_rgb *= (1.0 - self.dim[c])[..., None]
            rgb[c] = chrome_rgb
        return rgb


# ---------------------------------------------------------------- knob

KNOB_SKIRT = 74.0
KNOB_CAP = 52.0
KNOB_INSERT = 21.0


class Knob:
    """A black skirted knob with an aluminium insert; fixed light, turning pointer."""

    def __init__(self):
        x, y = grid(FRAME_W, FRAME_H)
        cx, cy = FRAME_W / 2.0, FRAME_H / 2.0
        dx, dy = x - cx, y - cy
        r = np.hypot(dx, dy)
        phi = np.arctan2(dy, dx)
        self.dx, self.dy, self.r = dx, dy, r

        skirt = np.clip((KNOB_SKIRT - r) / (KNOB_SKIRT - KNOB_CAP - 4), 0, 1)
        h = 3.0 + 11.0 * np.sqrt(skirt)
        # Knurled cap wall seen as a chamfer, then a gently domed top.
        chamfer = np.clip((KNOB_CAP - r) / 5.0, 0, 1)
        knurl = 0.45 * np.cos(phi * 48) * ((r > KNOB_CAP - 5) & (r < KNOB_CAP))
        top = 14.0 + 16.0 * chamfer + knurl
        dome = 2.5 * np.clip(1 - (r / (KNOB_CAP - 5)) ** 2, 0, 1)
        h = np.where(r < KNOB_CAP, top + dome, h)
        # Aluminium insert, slightly recessed.
        insert = r < KNOB_INSERT
        h = np.where(insert, 30.5 + 0.03 * np.sin(r * 9.0), h)
        h = np.where(r > KNOB_SKIRT, 0.0, h)
        n = normals(h)

        self.alpha = smoothstep(KNOB_SKIRT + 0.5, KNOB_SKIRT - 0.5, r)
        edge = smoothstep(KNOB_SKIRT - 1.5, KNOB_SKIRT, r)
        diffuse = lambert(n)
        self.diffuse = diffuse
        plastic_spec = 0.55 * blinn(n, 90) + 0.10 * blinn(n, 12) + 0.05 * edge
        # Concentric brushing gives a radial streak towards the light.
        phi_light = np.arctan2(LIGHT[1], LIGHT[0])
        streak = np.abs(np.cos(phi - phi_light)) ** 8
        rings = 0.08 * np.sin(r * 37.0) + 0.06 * np.sin(r * 91.0)
        alu = (0.42 + 0.40 * streak + rings) * (0.6 + 0.4 * diffuse)
        self.insert = smoothstep(KNOB_INSERT + 0.3, KNOB_INSERT - 0.3, r)
        self.spec = plastic_spec
        self.alu = np.clip(alu, 0, None)
        ring_dark = smoothstep(KNOB_INSERT + 1.4, KNOB_INSERT + 0.2, r) * (1 - self.insert)
        self.base = KNOB_BLACK * (1.0 - 0.6 * ring_dark[..., None])
        self.on_cap = r < KNOB_CAP - 5

    def frame(self, k):
        """Premultiplied RGB and alpha of frame k at output size."""
        theta = np.deg2rad(-SWEEP_DEGREES / 2 + SWEEP_DEGREES * k / (FRAMES - 1))
        ux, uy = np.sin(theta), -np.cos(theta)
        along = self.dx * ux + self.dy * uy
        across = np.abs(-self.dx * uy + self.dy * ux)
        # Line on the cap top, tick on the skirt.
        cap_line = (along > KNOB_INSERT + 4) & (along < KNOB_CAP - 7) & (across < 3.2)
        skirt_tick = (along > KNOB_CAP + 3) & (along < KNOB_SKIRT - 3) & (across < 2.6)
        m = (cap_line | skirt_tick).astype(np.float64)[..., None]
        albedo = self.base * (1 - m) + POINTER_WHITE * m
        lit = albedo * (0.22 + 0.9 * self.diffuse[..., None]) + self.spec[..., None] * (1 - 0.6 * m)
        ins = self.insert[..., None]
        lit = lit * (1 - ins) + self.alu[..., None] * np.array([0.97, 0.98, 1.0]) * ins
        a = self.alpha[..., None]
        return downsample(gamma(lit) * a), downsample(self.alpha)


# ---------------------------------------------------------------- LED and footswitch

LED_BEZEL = 24.0
LED_LENS = 14.0
# Knob 0's sprite frame is opaque and drawn after the LED, over the tile's top right
# (x >= 40, y < 280): the LED sits low in its rectangle so that its glow stays below it.
LED_DROP = 8.0
LED_CENTRE = (LED_RECT[0] + LED_RECT[2] / 2.0, LED_RECT[1] + LED_RECT[3] / 2.0 + LED_DROP)
LED_KNOB_CORNER = (KNOB_RECTS[0][0], KNOB_RECTS[0][1] + KNOB_RECTS[0][3])


def led_into(face):
    sl, dx, dy = face.local(*LED_CENTRE, LED_BEZEL + 2)
    r = np.hypot(dx, dy)
    bezel = r < LED_BEZEL
    t = np.clip((LED_BEZEL - r) / (LED_BEZEL - LED_LENS), 0, 1)
    ring = 2.0 + 5.0 * np.sin(np.pi * 0.5 * np.sqrt(t))
    face.chrome[sl] = np.where(bezel & (r >= LED_LENS), 1.0, face.chrome[sl])
    face.chrome_height[sl] = np.where(bezel, ring, face.chrome_height[sl])
    face.add_disc_occluder(*LED_CENTRE, LED_BEZEL)


def led_lens(face, lit, rgb):
    """Paints the lens, dark or lit, into a shaded face."""
    sl, dx, dy = face.local(*LED_CENTRE, LED_RECT[2])
    r = np.hypot(dx, dy)
    lens = smoothstep(LED_LENS + 0.4, LED_LENS - 0.4, r)[..., None]
    dome = np.clip(1 - (r / LED_LENS) ** 2, 0, 1)[..., None]
    nx, ny = 0.8 * dx / LED_LENS, 0.8 * dy / LED_LENS
    n = np.stack([nx, ny, np.sqrt(np.clip(1 - nx ** 2 - ny ** 2, 0.05, 1))], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    spec = (0.9 * blinn(n, 120) + 0.15 * blinn(n, 10))[..., None]
    if lit:
        body = np.array([1.0, 0.16, 0.08]) * (0.55 + 1.6 * dome ** 1.5)
        body = body + np.array([1.0, 0.85, 0.6]) * np.exp(-(r / (LED_LENS * 0.35)) ** 2)[..., None]
    else:
        body = np.array([0.12, 0.012, 0.008]) * (0.4 + 0.8 * dome)
    part = rgb[sl] * (1 - lens) + (body + spec) * lens
    if lit:
        # Glow on the bezel and the paint, faded out before the tile's edges and, a little
        # clear of it, before the knob that covers the tile's top right.
        x0, y0, w, h = LED_RECT
        fx, fy = face.x[sl], face.y[sl]
        edge = np.minimum.reduce([fx - x0, fy - y0, x0 + w - fx, y0 + h - fy])
        kx, ky = LED_KNOB_CORNER
        knob = np.hypot(np.maximum(kx - fx, 0.0), np.maximum(fy - ky, 0.0))
        glow = np.exp(-((r - LED_LENS) / 9.0) ** 2) * (r >= LED_LENS) * smoothstep(0.0, 7.0, edge) \
            * smoothstep(2.0, 10.0, knob)
        part = part + np.array([0.9, 0.10, 0.04]) * 0.55 * glow[..., None]
    rgb[sl] = part


SWITCH_NUT = 40.0       # hex nut, centre to corner
SWITCH_COLLAR = 30.0
SWITCH_CAP = 21.0
SWITCH_CENTRE = (SWITCH_RECT[0] + SWITCH_RECT[2] / 2.0, SWITCH_RECT[1] + SWITCH_RECT[3] / 2.0)


def switch_into(face, pressed):
    sl, dx, dy = face.local(*SWITCH_CENTRE, SWITCH_NUT + 2)
    r = np.hypot(dx, dy)
    phi = np.arctan2(dy, dx) + np.deg2rad(15)
    sector = np.pi / 3
    hex_r = r * np.cos(np.mod(phi, sector) - sector / 2)     # distance towards the flats
    apothem = SWITCH_NUT * np.cos(sector / 2)
    nut = hex_r < apothem
    nut_h = 6.0 + 2.5 * np.clip((apothem - hex_r) / 4.0, 0, 1)
    nut_h = nut_h - 2.0 * smoothstep(SWITCH_NUT - 8, SWITCH_NUT, r)
    collar = r < SWITCH_COLLAR
    threads = 0.35 * np.sin(r * 3.2) * ((r > SWITCH_CAP + 2) & (r < SWITCH_COLLAR))
    collar_h = 9.0 + 3.0 * np.clip((SWITCH_COLLAR - r) / 3.0, 0, 1) + threads
    cap_r = SWITCH_CAP - (2.5 if pressed else 0.0)
    cap = r < cap_r
    cap_h = (7.0 if pressed else 13.0) + 9.0 * np.sqrt(np.clip(1 - (r / cap_r) ** 2, 0, 1))
    h = np.where(nut, nut_h, 0.0)
    h = np.where(collar, collar_h, h)
    h = np.where(cap, cap_h, h)
    part = nut | collar
    face.chrome[sl] = np.where(part, 1.0, face.chrome[sl])
    face.chrome_height[sl] = np.where(part, h, face.chrome_height[sl])
    if pressed:
        # The plunger sits down in its collar: a dark gap, and less light on the cap.
        gap = smoothstep(cap_r + 3.5, cap_r, r) * (r >= cap_r)
        face.dim[sl] = np.maximum(face.dim[sl], np.maximum(0.85 * gap, 0.30 * cap))
    face.add_disc_occluder(*SWITCH_CENTRE, SWITCH_NUT - 3)


# ---------------------------------------------------------------- assembly

def crop(img, rect):
    x, y, w, h = rect
    return img[y:y + h, x:x + w]


def variant(face, rect, change):
    """Re-renders only the area around rect after change(part) has altered it."""
    margin, align = 48, 14    # blur() works on coarse grids of 2 and 7 samples: keep them in register
    x, y, w, h = rect
    x0, y0 = max(0, (x - margin) // align * align), max(0, (y - margin) // align * align)
    x1, y1 = min(WIDTH, x + w + margin), min(HEIGHT, y + h + margin)
    part = face.window(x0, y0, x1, y1)
    rgb = change(part)
    return crop(downsample(gamma(rgb)), (x - x0, y - y0, w, h))


def render_all():
    """Returns {file name: RGB float array} for all seven images."""
    face = Face()
    for kx, ky, kw, kh in KNOB_RECTS:
        face.add_disc_occluder(kx + kw / 2.0, ky + kh / 2.0, KNOB_SKIRT, tall=True)
    led_into(face)
    at_rest = face.window(0, 0, WIDTH, HEIGHT)
    switch_into(at_rest, pressed=False)
    rgb = at_rest.shade()
    led_lens(at_rest, False, rgb)
    bare = downsample(gamma(rgb))

    def lit(part):
        switch_into(part, pressed=False)
        out = part.shade()
        led_lens(part, True, out)
        return out

    def pushed(part):
        switch_into(part, pressed=True)
        out = part.shade()
        led_lens(part, False, out)
        return out

    knob = Knob()
    frames = [knob.frame(k) for k in range(FRAMES)]

    images = {}
    background = bare.copy()
    for i, rect in enumerate(KNOB_RECTS):
        surround = crop(bare, rect)
        sheet = np.zeros((FRAME_H * ROWS, FRAME_W * COLUMNS, 3))
        for k, (premul, alpha) in enumerate(frames):
            row, col = divmod(k, COLUMNS)
            sheet[row * FRAME_H:(row + 1) * FRAME_H, col * FRAME_W:(col + 1) * FRAME_W] = \
                premul + surround * (1 - alpha[..., None])
        images["zarn_knob%d_sheet.jpg" % i] = sheet
        # The face carries each knob at its middle position too, so that it reads whole on its own.
        premul, alpha = frames[FRAMES // 2]
        x, y, w, h = rect
        background[y:y + h, x:x + w] = premul + surround * (1 - alpha[..., None])
    images["zarn_background_2.jpg"] = background
    images["zarn_led_on.jpg"] = variant(face, LED_RECT, lit)
    images["zarn_switch_unpressed.jpg"] = crop(bare, SWITCH_RECT)
    images["zarn_switch_pressed.jpg"] = variant(face, SWITCH_RECT, pushed)
    return images


def jpeg_bytes(rgb):
    buf = io.BytesIO()
    to_image(rgb).save(buf, format="JPEG", quality=JPEG_QUALITY, subsampling=0,
                       progressive=False, optimize=False)
    return buf.getvalue()


# ---------------------------------------------------------------- contact sheet

EDITOR_W, EDITOR_H = 342, 288


def editor_rect(rect):
    x, y, w, h = rect
    return (x * 3 // 8, y * 3 // 8, w * 3 // 8, h * 3 // 8)


def compose_editor(images, knob_values, led_lit, pushed):
    """Draws the face the way the editor does: every image scaled by 3/8 onto its rectangle."""
    def scaled(im, size):
        return im.resize(size, Image.LANCZOS)

    face = scaled(images["zarn_background_2.jpg"], (EDITOR_W, EDITOR_H))
    if led_lit:
        x, y, w, h = editor_rect(LED_RECT)
        face.paste(scaled(images["zarn_led_on.jpg"], (w, h)), (x, y))
    for i, value in enumerate(knob_values):
        k = int(min(max(np.floor((FRAMES - 1) * value + 0.5), 0), FRAMES - 1))
        row, col = divmod(k, COLUMNS)
        sheet = images["zarn_knob%d_sheet.jpg" % i]
        frame = sheet.crop((col * FRAME_W, row * FRAME_H, (col + 1) * FRAME_W, (row + 1) * FRAME_H))
        x, y, w, h = editor_rect(KNOB_RECTS[i])
        face.paste(scaled(frame, (w, h)), (x, y))
    x, y, w, h = editor_rect(SWITCH_RECT)
    tile = images["zarn_switch_pressed.jpg" if pushed else "zarn_switch_unpressed.jpg"]
    face.paste(scaled(tile, (w, h)), (x, y))
    return face


WARNING_TEXT = "WARNING: This beta version is optimised for 44.1kHz."
WARNING_HEIGHT = 10.5


def warning_em_size(font_path):
    """Pixel em size at which the font's ascent plus descent, JUCE's font height, is 10.5."""
    ascent, descent = ImageFont.truetype(font_path, 1000).getmetrics()
    return WARNING_HEIGHT * 1000.0 / (ascent + descent)


def warning_width(font_path):
    """Unhinted width in pixels of the warning line at JUCE height 10.5."""
    return ImageFont.truetype(font_path, 1000).getlength(WARNING_TEXT) * warning_em_size(font_path) / 1000.0


def draw_warning(face, font_path):
    band = Image.new("RGBA", (EDITOR_W, 30), (128, 0, 0, 128))
    base = face.convert("RGBA")
    base.alpha_composite(band, (0, EDITOR_H - 30))
    font = ImageFont.truetype(font_path, int(round(warning_em_size(font_path))))
    draw = ImageDraw.Draw(base)
    draw.text((EDITOR_W / 2, EDITOR_H - 15), WARNING_TEXT,
              font=font, fill=(255, 255, 255, 255), anchor="mm")
    return base.convert("RGB")


def contact_sheet(images_dir, out_path):
    names = ["zarn_background_2.jpg", "zarn_led_on.jpg", "zarn_switch_unpressed.jpg",
             "zarn_switch_pressed.jpg"] + ["zarn_knob%d_sheet.jpg" % i for i in range(3)]
    images = {}
    for n in names:
        path = os.path.join(images_dir, n)
        if not os.path.exists(path):
            fail("missing image %s" % path)
        images[n] = Image.open(path).convert("RGB")
    faces = [
        ("knobs 0, LED dark", [0, 0, 0], False, False, False),
        ("knobs 0.5, LED lit", [0.5, 0.5, 0.5], True, False, False),
        ("knobs 1, LED lit, switch pushed", [1, 1, 1], True, True, False),
        ("mixed, 48 kHz warning", [0.25, 0.7, 0.5], True, False, True),
    ]
    pad, label_h = 16, 22
    sheet = Image.new("RGB", (2 * EDITOR_W + 3 * pad, 2 * (EDITOR_H + label_h) + 3 * pad), (24, 24, 26))
    draw = ImageDraw.Draw(sheet)
    label_font = ImageFont.truetype(find_font("Karmilla-Bold.ttf"), 14)
    font_path = os.path.join(REPO, "resources", "KarmillaBold.ttf")
    for i, (label, values, led, pushed, warning) in enumerate(faces):
        face = compose_editor(images, values, led, pushed)
        if warning and os.path.exists(font_path):
            face = draw_warning(face, font_path)
        col, row = i % 2, i // 2
        x = pad + col * (EDITOR_W + pad)
        y = pad + row * (EDITOR_H + label_h + pad)
        draw.text((x, y), label, font=label_font, fill=(220, 220, 220))
        sheet.paste(face, (x, y + label_h))
    sheet.save(out_path, format="PNG", optimize=False)


# ---------------------------------------------------------------- main

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(REPO, "resources"),
                        help="folder for the seven JPEGs (default: resources/)")
    parser.add_argument("--contact-sheet", metavar="PNG",
                        help="also compose a contact sheet of editor faces from the JPEGs in --out")
    parser.add_argument("--sheet-only", action="store_true",
                        help="only compose the contact sheet from existing JPEGs")
    parser.add_argument("--measure-font", metavar="TTF",
                        help="print the em size and width of the warning line in this font, then stop")
    args = parser.parse_args(argv)
    if args.measure_font:
        if not os.path.exists(args.measure_font):
            fail("font %s does not exist" % args.measure_font)
        print("em size %.2f px, warning line %.1f px wide at height %.1f"
              % (warning_em_size(args.measure_font), warning_width(args.measure_font), WARNING_HEIGHT))
        return 0
    if not os.path.isdir(args.out):
        fail("output folder %s does not exist" % args.out)

    if not args.sheet_only:
        for name, rgb in sorted(render_all().items()):
            with open(os.path.join(args.out, name), "wb") as f:
                f.write(jpeg_bytes(rgb))
    if args.contact_sheet:
        contact_sheet(args.out, args.contact_sheet)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
