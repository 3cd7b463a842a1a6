import unittest

import numpy as np

import material


class Material (unittest.TestCase):
    def test_every_set_is_reproducible_from_its_seed_and_spans_the_levels (self):
        for name in material.SEEDS:
            with self.subTest (name=name):
                a = material.make_set (name, count=6)
                b = material.make_set (name, count=6)
                for x, y in zip (a, b):
                    self.assertEqual (np.asarray (x).tobytes(), np.asarray (y).tobytes())
                peaks = 20 * np.log10 (np.max (np.abs (a[0]), axis=1))
                self.assertTrue (np.all (peaks <= 0.01) and np.all (peaks >= -40.01))
                self.assertTrue (np.all (np.isfinite (a[0])))

    def test_sets_differ_and_peaks_span_forty_db (self):
        train, _, _ = material.make_set ("train", count=40)
        test, _, _ = material.make_set ("test", count=40)
        self.assertFalse (np.array_equal (train[:6], test[:6]))
        peaks = 20 * np.log10 (np.max (np.abs (train), axis=1))
        self.assertTrue (np.all (peaks <= 0.01) and np.all (peaks >= -40.01))
        self.assertGreater (np.ptp (peaks), 20.0)
        self.assertEqual (train.shape[1], 44100)
        self.assertTrue (np.all (np.isfinite (train)))

    def test_plucked_note_has_its_pitch (self):
        rng = np.random.default_rng (5)
        for note in (material.LOWEST_NOTE, 57, material.HIGHEST_NOTE):
            with self.subTest (note=note):
                f0 = material.midi_to_hz (note)
                x = material.pluck (rng, f0, 44100, 2.0, 0.9)
                spectrum = np.abs (np.fft.rfft (x[4410:4410 + 32768] * np.hanning (32768)))
                freqs = np.fft.rfftfreq (32768, 1 / 44100)
                band = (freqs > f0 * 0.7) & (freqs < f0 * 1.3)
                peak = freqs[band][np.argmax (spectrum[band])]
                self.assertAlmostEqual (1200 * np.log2 (peak / f0), 0.0, delta=15.0)


if __name__ == "__main__":
    unittest.main()
