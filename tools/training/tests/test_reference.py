import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

import reference

HERE = os.path.dirname (os.path.abspath (__file__))
SCRIPT = os.path.join (os.path.dirname (HERE), "reference.py")
FS = reference.SAMPLE_RATE


def sine (frequency, amplitude, seconds=0.25):
    t = np.arange (int (seconds * FS)) / FS
    return amplitude * np.sin (2.0 * np.pi * frequency * t)


def complex_gain (x, y, frequency):
    """Gain and phase of y against the sine x, fitted over the settled second half."""
    half = slice (len (x) // 2, len (x))
    t = np.arange (len (x))[half] / FS
    basis = np.stack ([np.sin (2 * np.pi * frequency * t), np.cos (2 * np.pi * frequency * t)], axis=1)
    cx = np.linalg.lstsq (basis, x[half], rcond=None)[0]
    cy = np.linalg.lstsq (basis, y[half], rcond=None)[0]
    return complex (cy[0], cy[1]) / complex (cx[0], cx[1])


class SmallSignal (unittest.TestCase):
    def test_gain_stage_matches_its_circuit_equations_at_1khz (self):
        for gain in (0.0, 0.25, 0.5, 0.75, 1.0):
            with self.subTest (gain=gain):
                # Small enough that the diodes stay in their linear region even at +40 dB.
                x = sine (1000.0, 20e-6)
                measured = complex_gain (x, reference.gain_stage (x, gain), 1000.0)
                expected = reference.preamp_response (gain, 1000.0)[0] * reference.clipper_small_signal (1000.0)[0]
                self.assertAlmostEqual (abs (measured) / abs (expected), 1.0, delta=2e-3)
                self.assertAlmostEqual (np.angle (measured / expected), 0.0, delta=2e-3)

    def test_gain_knob_spans_unity_to_forty_db (self):
        self.assertAlmostEqual (abs (reference.preamp_response (0.0, 1000.0)[0]), 1.0, delta=0.01)
        self.assertAlmostEqual (20 * np.log10 (abs (reference.preamp_response (1.0, 3000.0)[0])), 40.0, delta=1.0)
        gains = [abs (reference.preamp_response (g, 1000.0)[0]) for g in np.linspace (0, 1, 11)]
        self.assertTrue (np.all (np.diff (gains) > 0))

    def test_tone_stage_matches_its_circuit_equations_at_1khz (self):
        for treble in (0.0, 0.25, 0.5, 0.75, 1.0):
            with self.subTest (treble=treble):
                x = sine (1000.0, 0.1)
                measured = complex_gain (x, reference.tone_stage (x, treble), 1000.0)
                expected = reference.tone_response (treble, 1000.0)[0]
                self.assertAlmostEqual (abs (measured) / abs (expected), 1.0, delta=1e-3)
                self.assertAlmostEqual (np.angle (measured / expected), 0.0, delta=2e-3)

    def test_treble_moves_the_highs_twelve_db_each_way (self):
        level = reference.TONE_LEVEL
        for treble, db in ((0.0, -12.0), (0.5, 0.0), (1.0, 12.0)):
            with self.subTest (treble=treble):
                # Well above the shelf, and corrected for the stage's own low-pass.
                f = 6000.0
                low_pass = 1.0 / abs (1.0 + 1j * f / reference.F_TONE_LP)
                high = abs (reference.tone_response (treble, f)[0]) / (level * low_pass)
                self.assertAlmostEqual (20 * np.log10 (high), db, delta=1.5)
                self.assertAlmostEqual (abs (reference.tone_response (treble, 20.0)[0]) / level, 1.0, delta=0.01)


class Clipper (unittest.TestCase):
    def test_output_is_bounded_by_the_diodes (self):
        t = np.arange (FS // 4) / FS
        for name, x in (("full-scale sine", sine (110.0, 1.0)),
                        ("square", np.sign (np.sin (2 * np.pi * 330 * t))),
                        ("noise", np.random.default_rng (1).uniform (-1, 1, FS // 4))):
            for gain in (0.0, 1.0):
                with self.subTest (signal=name, gain=gain):
                    y = reference.gain_stage (x, gain)
                    self.assertTrue (np.all (np.isfinite (y)))
                    # Band-limiting a clipped signal raises its peaks, but not past full scale.
                    self.assertLess (np.max (np.abs (y)), 1.0)
            self.assertGreater (np.max (np.abs (reference.gain_stage (x, 1.0))), 0.5)

    def test_diodes_hold_any_drive_below_their_forward_drop (self):
        for volts in (0.5, 4.5, 100.0):
            with self.subTest (volts=volts):
                v = reference.diode_clipper (np.concatenate ([np.full (4000, volts), np.full (4000, -volts)]))
                self.assertLess (np.max (np.abs (v)), 0.8)
                self.assertGreater (np.max (np.abs (v)), min (0.4, 0.9 * volts))

    def test_newton_solves_each_trapezoidal_step (self):
        fs = FS * reference.OVERSAMPLING
        u = 4.5 * np.sin (2 * np.pi * 1000 * np.arange (2000) / fs)[None, :]
        v, iterations = reference.solve_clipper_rows (u, fs, return_iterations=True)
        self.assertLessEqual (iterations, 12)

        def f (v_, u_):
            return ((u_ - v_) / reference.R_C - 2 * reference.I_S * np.sinh (v_ / (reference.N_DIODE * reference.V_T))) / reference.C_C

        previous = np.concatenate ([[0.0], v[0, :-1]])
        u_previous = np.concatenate ([[0.0], u[0, :-1]])
        residual = v[0] - previous - (0.5 / fs) * (f (previous, u_previous) + f (v[0], u[0]))
        self.assertLess (np.max (np.abs (residual)), 1e-9)

    def test_chunks_solved_side_by_side_match_one_long_run (self):
        fs = FS * reference.OVERSAMPLING
        u = np.random.default_rng (2).normal (0, 2.0, 30000)
        whole = reference.solve_clipper_rows (u[None, :], fs)[0]
        chunked = reference.diode_clipper (u, fs, chunk=1000)
        self.assertLess (np.max (np.abs (whole - chunked)), 1e-9)

    def test_rows_are_processed_independently (self):
        x = np.stack ([sine (220.0, 0.5), sine (440.0, 0.05)])
        together = reference.gain_stage_rows (x, [1.0, 0.25])
        np.testing.assert_allclose (together[0], reference.gain_stage (x[0], 1.0), atol=1e-12)
        np.testing.assert_allclose (together[1], reference.gain_stage (x[1], 0.25), atol=1e-12)

    def test_knobs_outside_their_range_are_refused (self):
        for value in (-0.01, 1.01, float ("nan")):
            with self.subTest (value=value):
                with self.assertRaises (reference.ReferenceError):
                    reference.gain_stage (np.zeros (10), value)
                with self.assertRaises (reference.ReferenceError):
                    reference.tone_stage (np.zeros (10), value)


class CommandLine (unittest.TestCase):
    def setUp (self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup (self.folder.cleanup)

    def path (self, name):
        return os.path.join (self.folder.name, name)

    def run_cli (self, *args):
        return subprocess.run ([sys.executable, SCRIPT, *args], capture_output=True, text=True)

    def test_renders_stereo_through_both_stages (self):
        x = np.stack ([sine (220.0, 0.5, 0.2), sine (330.0, 0.05, 0.2)], axis=1)
        soundfile.write (self.path ("in.wav"), x, FS, subtype="FLOAT")
        result = self.run_cli (self.path ("in.wav"), self.path ("out.wav"), "--gain", "0.7", "--treble", "0.3")
        self.assertEqual (result.returncode, 0, result.stderr)
        y, rate = soundfile.read (self.path ("out.wav"), always_2d=True)
        self.assertEqual (rate, FS)
        self.assertEqual (y.shape, x.shape)
        for channel in range (2):
            expected = reference.chain (x[:, channel], 0.7, 0.3)
            np.testing.assert_allclose (y[:, channel], expected, atol=1e-6)

    def test_errors_exit_with_status_2_and_a_message (self):
        soundfile.write (self.path ("ok.wav"), sine (220, 0.1, 0.05), FS)
        soundfile.write (self.path ("48k.wav"), sine (220, 0.1, 0.05), 48000)
        with open (self.path ("junk.wav"), "wb") as f:
            f.write (b"RIFF not really a wave file")
        cases = [
            ("missing file", [self.path ("absent.wav"), self.path ("o.wav")], "cannot read"),
            ("not audio", [self.path ("junk.wav"), self.path ("o.wav")], "cannot read"),
            ("wrong rate", [self.path ("48k.wav"), self.path ("o.wav")], "48000 Hz"),
            ("gain too high", [self.path ("ok.wav"), self.path ("o.wav"), "--gain", "1.5"], "--gain"),
            ("treble negative", [self.path ("ok.wav"), self.path ("o.wav"), "--treble", "-0.1"], "--treble"),
            ("unwritable output", [self.path ("ok.wav"), self.path ("no/such/dir/o.wav")], "cannot write"),
        ]
        for name, args, message in cases:
            with self.subTest (name):
                result = self.run_cli (*args)
                self.assertEqual (result.returncode, 2)
                self.assertIn (message, result.stderr)
        self.assertFalse (os.path.exists (self.path ("o.wav")))


if __name__ == "__main__":
    unittest.main()
