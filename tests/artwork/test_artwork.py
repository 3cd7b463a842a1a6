#!/usr/bin/python3
"""Checks the committed face images: format, sizes, sprite grid, pointer sweep, and that
every tile the editor draws over the background meets it without a seam."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RESOURCES = os.path.join(REPO, "resources")
GENERATOR = os.path.join(REPO, "tools", "artwork", "render_artwork.py")

FRAME_W, FRAME_H, COLUMNS, ROWS = 208, 192, 8, 16
FRAMES = COLUMNS * ROWS
KNOB_RECTS = [(40, 88, 208, 192), (352, 88, 208, 192), (664, 80, 208, 192)]
LED_RECT = (16, 264, 80, 72)
SWITCH_RECT = (568, 544, 96, 96)
WARNING_BAND_Y = 688

SIZES = {
    "zarn_background_2.jpg": (912, 768),
    "zarn_knob0_sheet.jpg": (1664, 3072),
    "zarn_knob1_sheet.jpg": (1664, 3072),
    "zarn_knob2_sheet.jpg": (1664, 3072),
    "zarn_led_on.jpg": (80, 72),
    "zarn_switch_unpressed.jpg": (96, 96),
    "zarn_switch_pressed.jpg": (96, 96),
}


def load(name, folder=RESOURCES):
    with Image.open(os.path.join(folder, name)) as im:
        return np.asarray(im.convert("RGB"), dtype=np.float64)


def crop(img, rect):
    x, y, w, h = rect
    return img[y:y + h, x:x + w]


def border(img, width=2):
    """The outermost rows and columns of an image, as one array of pixels."""
    return np.concatenate([img[:width].reshape(-1, 3), img[-width:].reshape(-1, 3),
                           img[:, :width].reshape(-1, 3), img[:, -width:].reshape(-1, 3)])


def frame(sheet, k):
    row, col = divmod(k, COLUMNS)
    return sheet[row * FRAME_H:(row + 1) * FRAME_H, col * FRAME_W:(col + 1) * FRAME_W]


def jpeg_markers(data):
    """The marker bytes of a JPEG up to the start of scan."""
    markers, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        markers.append(marker)
        if marker == 0xDA:
            break
        i += 2 + int.from_bytes(data[i + 2:i + 4], "big")
    return markers


def pointer_angles(sheet):
    """Clockwise angle from straight up of the pointer in each frame, in degrees.

    The pointer is what stands out brighter than the median of all frames at that spot,
    which the static knob body and the surround never do."""
    luma = sheet.mean(axis=2)
    stack = np.stack([frame(luma, k) for k in range(FRAMES)])
    median = np.median(stack, axis=0)
    ys, xs = np.mgrid[0:FRAME_H, 0:FRAME_W]
    dx, dy = xs + 0.5 - FRAME_W / 2, ys + 0.5 - FRAME_H / 2
    r = np.hypot(dx, dy)
    ring = (r > 24) & (r < 72)
    angles = []
    for k in range(FRAMES):
        weight = np.clip(stack[k] - median - 40, 0, None) * ring
        if weight.sum() == 0:
            angles.append(float("nan"))
            continue
        ux, uy = (weight * dx / r).sum(), (weight * dy / r).sum()
        angles.append(np.degrees(np.arctan2(ux, -uy)))
    return np.array(angles)


class ImageFormatTest(unittest.TestCase):
    def test_every_image_is_a_plain_baseline_rgb_jpeg_of_its_size(self):
        total = 0
        for name, size in SIZES.items():
            with self.subTest(image=name):
                path = os.path.join(RESOURCES, name)
                with open(path, "rb") as f:
                    data = f.read()
                total += len(data)
                markers = jpeg_markers(data)
                self.assertIn(0xC0, markers, "no baseline frame header")
                self.assertFalse({0xC1, 0xC2, 0xC3} & set(markers), "not a baseline JPEG")
                self.assertNotIn(0xE1, markers, "carries EXIF")
                self.assertNotIn(0xE2, markers, "carries an ICC profile")
                with Image.open(path) as im:
                    self.assertEqual(im.format, "JPEG")
                    self.assertEqual(im.mode, "RGB")
                    self.assertEqual(len(im.getbands()), 3)
                    self.assertEqual(im.size, size)
        self.assertLess(total, 5 * 1024 * 1024, "images too large to embed")


class SpriteSheetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.background = load("zarn_background_2.jpg")
        cls.sheets = [load("zarn_knob%d_sheet.jpg" % i) for i in range(3)]

    def test_every_frame_meets_the_background_under_its_knob_without_a_seam(self):
        for i, sheet in enumerate(self.sheets):
            edge = border(crop(self.background, KNOB_RECTS[i]))
            for k in range(FRAMES):
                diff = np.abs(border(frame(sheet, k)) - edge).mean()
                if diff > 2.5:
                    self.fail("sheet %d frame %d: border differs from background by %.2f" % (i, k, diff))

    def test_pointer_sweeps_clockwise_in_even_steps_from_lower_left_to_lower_right(self):
        for i, sheet in enumerate(self.sheets):
            with self.subTest(sheet=i):
                a = pointer_angles(sheet)
                self.assertFalse(np.isnan(a).any(), "pointer not found in some frame")
                self.assertAlmostEqual(a[0], -135.0, delta=6.0)
                self.assertAlmostEqual(a[-1], 135.0, delta=6.0)
                self.assertLess(a[63], 0.0)
                self.assertGreater(a[64], 0.0)
                self.assertLess(abs(a[63] + a[64]), 1.5, "not upright between frames 63 and 64")
                steps = np.diff(a)
                self.assertGreater(steps.min(), 1.4, "pointer stalls or turns back")
                self.assertLess(steps.max(), 2.9, "pointer jumps")

    def test_sheets_share_the_knob_and_differ_in_their_surrounds(self):
        ys, xs = np.mgrid[0:FRAME_H, 0:FRAME_W]
        knob = np.hypot(xs + 0.5 - FRAME_W / 2, ys + 0.5 - FRAME_H / 2) < 60
        for k in (0, 64, 127):
            frames = [frame(s, k) for s in self.sheets]
            for j in (1, 2):
                self.assertLess(np.abs(frames[0][knob] - frames[j][knob]).mean(), 3.0)
                self.assertGreater(np.abs(border(frames[0]) - border(frames[j])).mean(), 3.0)


class TileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.background = load("zarn_background_2.jpg")

    def test_tiles_match_the_background_at_their_edges(self):
        for name, rect in [("zarn_led_on.jpg", LED_RECT),
                           ("zarn_switch_unpressed.jpg", SWITCH_RECT),
                           ("zarn_switch_pressed.jpg", SWITCH_RECT)]:
            with self.subTest(tile=name):
                under = crop(self.background, rect)
                tile = load(name)
                self.assertLess(np.abs(border(tile) - border(under)).mean(), 3.0)

    def test_background_shows_the_footswitch_at_rest_and_the_led_unlit(self):
        at_rest = load("zarn_switch_unpressed.jpg")
        self.assertLess(np.abs(at_rest - crop(self.background, SWITCH_RECT)).mean(), 2.0)
        pushed = load("zarn_switch_pressed.jpg")
        self.assertGreater(np.abs(pushed[28:68, 28:68] - at_rest[28:68, 28:68]).mean(), 4.0)
        lit = load("zarn_led_on.jpg")
        dark = crop(self.background, LED_RECT)
        centre = (slice(26, 46), slice(30, 50))
        self.assertGreater(lit[centre][..., 0].mean(), dark[centre][..., 0].mean() + 60)

    def test_lit_led_leaves_the_part_under_knob_0_as_the_background(self):
        # Knob 0's opaque frame is drawn over the tile's top right with the unlit background
        # as its surround: any glow there would show cut off. Both images keep the JPEG block
        # grid there, so untouched pixels decode identically.
        kx, ky, kw, kh = KNOB_RECTS[0]
        lx, ly, lw, lh = LED_RECT
        covered = (slice(0, ky + kh - ly), slice(kx - lx, lw))
        lit = load("zarn_led_on.jpg")[covered]
        dark = crop(self.background, LED_RECT)[covered]
        self.assertEqual(lit.shape, (16, 56, 3))
        self.assertEqual(np.abs(lit - dark).max(), 0.0, "the lit LED reaches under knob 0")
        # Still lit just below: the check is not passing on an unlit tile.
        below = (slice(ky + kh - ly, lh), slice(kx - lx, lw))
        self.assertGreater(np.abs(load("zarn_led_on.jpg")[below] - crop(self.background, LED_RECT)[below]).max(), 60)

    def test_warning_band_is_plain_enclosure(self):
        # Above the rounded bottom edge, the paint alone varies only with its texture and sheen.
        band = self.background[WARNING_BAND_Y:-28, 40:-40].mean(axis=2)
        self.assertLess(band.max() - band.min(), 25, "something is drawn where the warning strip lies")


class WarningFontTest(unittest.TestCase):
    def test_warning_line_fits_the_editor_width_at_height_10_5(self):
        from PIL import ImageFont
        path = os.path.join(RESOURCES, "KarmillaBold.ttf")
        self.assertTrue(os.path.exists(os.path.join(RESOURCES, "KarmillaBold-LICENSE.txt")))
        font = ImageFont.truetype(path, 1000)
        ascent, descent = font.getmetrics()          # JUCE's font height is ascent + descent
        width = font.getlength("WARNING: This beta version is optimised for 44.1kHz.") * 10.5 / (ascent + descent)
        self.assertLess(width, 342 - 8)
        self.assertGreater(width, 150, "implausibly narrow: metrics misread")


class GeneratorTest(unittest.TestCase):
    def run_generator(self, *args):
        return subprocess.run([sys.executable, GENERATOR] + list(args),
                              capture_output=True, text=True, timeout=600)

    def test_two_runs_write_the_same_bytes_as_each_other_and_the_committed_pixels(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            runs = [subprocess.Popen([sys.executable, GENERATOR, "--out", d],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) for d in (a, b)]
            for p in runs:
                _, err = p.communicate(timeout=600)
                self.assertEqual(p.returncode, 0, err.decode())
            for name in SIZES:
                with self.subTest(image=name):
                    with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
                        self.assertEqual(fa.read(), fb.read(), "generator is not deterministic")
                    # Pixels rather than bytes: another CPU may round a last bit differently.
                    diff = np.abs(load(name, a) - load(name))
                    self.assertLess(diff.mean(), 0.5, "committed image is not what the generator makes")

    def test_missing_output_folder_is_an_error(self):
        result = self.run_generator("--out", "/nonexistent/artwork")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("does not exist", result.stderr)


if __name__ == "__main__":
    unittest.main()
