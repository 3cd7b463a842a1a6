#!/usr/bin/python3
"""The demo's clip generator: deterministic, the promised format, and clear failures."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

REPO = os.path.normpath (os.path.join (os.path.dirname (os.path.abspath (__file__)), "..", ".."))
TOOL = os.path.join (REPO, "tools", "demo", "demo_clip.py")


def run (*args):
    return subprocess.run ([sys.executable, TOOL, *args], capture_output=True, text=True, check=False)


class DemoClipTest (unittest.TestCase):
    def setUp (self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup (self.folder.cleanup)

    def path (self, name):
        return os.path.join (self.folder.name, name)

    def test_two_runs_write_the_same_bytes (self):
        for name in ("a.wav", "b.wav"):
            self.assertEqual (run ("make", self.path (name)).returncode, 0)
        with open (self.path ("a.wav"), "rb") as a, open (self.path ("b.wav"), "rb") as b:
            self.assertEqual (a.read(), b.read())

    def test_clip_is_six_seconds_of_mono_float_peaking_at_minus_six_dbfs (self):
        self.assertEqual (run ("make", self.path ("clip.wav")).returncode, 0)
        info = soundfile.info (self.path ("clip.wav"))
        self.assertEqual ((info.samplerate, info.channels, info.subtype), (44100, 1, "FLOAT"))
        self.assertEqual (info.frames, 6 * 44100)
        data, _ = soundfile.read (self.path ("clip.wav"))
        self.assertAlmostEqual (float (np.max (np.abs (data))), 0.5, places=6)
        # Notes all the way through, not one burst: every half second until the fade has signal.
        for start in range (0, 11 * 22050, 22050):
            self.assertGreater (np.sqrt (np.mean (data[start:start + 22050] ** 2)), 1e-3, start)

    def test_levels_reports_peak_and_rms (self):
        soundfile.write (self.path ("half.wav"), np.full (4410, 0.5), 44100, subtype="FLOAT")
        result = run ("levels", self.path ("half.wav"))
        self.assertEqual (result.returncode, 0, result.stderr)
        self.assertIn ("peak   -6.0 dBFS  RMS   -6.0 dBFS", result.stdout)

    def test_bad_arguments_and_missing_files_exit_with_2 (self):
        for args in (("levels", self.path ("missing.wav")), ("make",), ("frobnicate", "x")):
            with self.subTest (args=args):
                result = run (*args)
                self.assertEqual (result.returncode, 2)
                self.assertTrue (result.stderr.strip())


if __name__ == "__main__":
    unittest.main()
