import os
import tempfile
import unittest

import numpy as np

import weights

RESOURCES = os.path.join (os.path.dirname (os.path.abspath (__file__)), "..", "..", "..", "resources")
SHIPPED = [("zarngain0_gru32.bin", 32, 13956), ("zarntreble0_gru12.bin", 12, 2356)]


class ShippedArrays (unittest.TestCase):
    def test_have_the_plug_ins_size_and_only_normal_values_below_four (self):
        for name, hidden, size in SHIPPED:
            with self.subTest (name):
                path = os.path.join (RESOURCES, name)
                self.assertEqual (os.path.getsize (path), size)
                weights.check (weights.read (path, hidden), hidden)


class Checks (unittest.TestCase):
    def test_refuses_values_the_plug_in_must_not_carry (self):
        hidden = 12
        good = np.full (weights.count (hidden), 0.5, dtype=np.float32)
        weights.check (good, hidden)
        cases = [
            ("NaN", np.nan, "not finite"),
            ("infinity", -np.inf, "not finite"),
            ("zero", 0.0, "zero"),
            ("subnormal", 1e-40, "subnormal"),
            ("four", 4.0, "magnitude"),
            ("minus five", -5.0, "magnitude"),
        ]
        for name, value, message in cases:
            with self.subTest (name):
                bad = good.copy()
                bad[100] = value
                with self.assertRaisesRegex (weights.WeightError, message + ".*position 100"):
                    weights.check (bad, hidden)
        with self.assertRaisesRegex (weights.WeightError, "expected 589"):
            weights.check (good[:-1], hidden)

    def test_write_refuses_and_leaves_no_file (self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join (folder, "w.bin")
            bad = np.full (weights.count (12), 7.0, dtype=np.float32)
            with self.assertRaises (weights.WeightError):
                weights.write (path, bad, 12)
            self.assertFalse (os.path.exists (path))

    def test_round_trip_is_little_endian_float32 (self):
        values = np.linspace (-3.5, 3.5, weights.count (12)).astype (np.float32)
        values[values == 0] = 0.25
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join (folder, "w.bin")
            weights.write (path, values, 12)
            with open (path, "rb") as f:
                raw = f.read()
            self.assertEqual (len (raw), 2356)
            self.assertEqual (raw[:4], np.float32 (-3.5).astype ("<f4").tobytes())
            np.testing.assert_array_equal (weights.read (path, 12), values)
            with self.assertRaisesRegex (weights.WeightError, "2356 bytes"):
                weights.read (path, 32)


if __name__ == "__main__":
    unittest.main()
