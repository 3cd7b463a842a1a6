#!/usr/bin/python3
"""The Windows module as a Windows host meets it: the Windows build of plughost, run under
Wine, loads the cross-built module, and what it sees and renders must match what the Linux
plughost sees and renders with the Linux module.

Environment: ZARNE_WINE (wine64), ZARNE_WINEPREFIX (made by wine_prefix.sh),
ZARNE_WINDOWS_PLUGHOST, ZARNE_WINDOWS_BUNDLE, ZARNE_LINUX_PLUGHOST, ZARNE_LINUX_BUNDLE."""

import os
import random
import signal
import struct
import subprocess
import tempfile
import unittest

import numpy as np
import soundfile
from PIL import Image

ENV_NAMES = ("ZARNE_WINE", "ZARNE_WINEPREFIX", "ZARNE_WINDOWS_PLUGHOST", "ZARNE_WINDOWS_BUNDLE",
             "ZARNE_LINUX_PLUGHOST", "ZARNE_LINUX_BUNDLE")
MISSING = [name for name in ENV_NAMES if not os.environ.get(name)]
ENV = {name: os.environ.get(name, "") for name in ENV_NAMES}

# Both builds run the same float32 code; only the C libraries' exp and tanh may differ in
# their last bit, and the recurrent state carries such differences along a little.
RENDER_TOLERANCE = 1e-5

TRAILER_SIZE = 60

# xvfb-run -a searches upwards from -n for a free display; a random start keeps it from
# racing another suite's X server for the same number.
XVFB = ["xvfb-run", "-a", "-n", str(random.randint(200, 20000)), "-s", "-screen 0 1024x768x24"]
FACE_SIZE = (342, 288)
WARNING_STRIP_HEIGHT = 30


def require_environment():
    # Run by scripts/test on every machine: what is missing fails the test, never skips it.
    if MISSING:
        raise AssertionError("not set: " + " ".join(MISSING))
    for name, exists in (("ZARNE_WINE", os.path.isfile), ("ZARNE_WINDOWS_PLUGHOST", os.path.isfile),
                         ("ZARNE_WINDOWS_BUNDLE", os.path.isdir), ("ZARNE_LINUX_PLUGHOST", os.path.isfile),
                         ("ZARNE_LINUX_BUNDLE", os.path.isdir)):
        if not exists(ENV[name]):
            raise AssertionError("%s is missing (%s): run scripts/build-windows first" % (ENV[name], name))


def windows_path(path):
    """Wine maps the Linux root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_in_own_session(command, env, timeout):
    """Runs the command in a process group of its own, so that a hang is ended whole:
    xvfb-run's X server and Wine's processes would otherwise outlive the test."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stdout, stderr = b"", b""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                stdout, stderr = process.communicate(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        process.wait()
        stderr += b"\n(killed after %d s)" % timeout
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def run_windows(*args, timeout=180, display=False):
    env = dict(os.environ)
    # Nothing is written outside the prefix, not even Mesa's shader cache under Xvfb.
    env.update(WINEPREFIX=ENV["ZARNE_WINEPREFIX"], WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d",
               XDG_CACHE_HOME=os.path.join(ENV["ZARNE_WINEPREFIX"], "cache"), MESA_SHADER_CACHE_DISABLE="true")
    command = [ENV["ZARNE_WINE"], ENV["ZARNE_WINDOWS_PLUGHOST"], *args]
    if display:
        # Wine's desktop process stays tied to the X display of the session that started it,
        # so a windowed run gets a session of its own that ends before its Xvfb does.
        wineserver = os.path.join(os.path.dirname(ENV["ZARNE_WINE"]), "wineserver")
        subprocess.run([wineserver, "-k"], env=env, capture_output=True)
        command = XVFB + ["sh", "-c", '"$@"; status=$?; "%s" -k; exit $status' % wineserver, "sh"] + command
    run = run_in_own_session(command, env, timeout)
    # JUCE's "\r\n" goes through the C library's text mode, which adds a "\r" of its own.
    run.stdout = run.stdout.decode("utf-8", "replace").replace("\r", "")
    run.stderr = run.stderr.decode("utf-8", "replace").replace("\r", "")
    return run


def run_linux(*args, timeout=180, display=False):
    command = [ENV["ZARNE_LINUX_PLUGHOST"], *args]
    if display:
        command = XVFB + command
    run = run_in_own_session(command, None, timeout)
    run.stdout = run.stdout.decode("utf-8", "replace")
    run.stderr = run.stderr.decode("utf-8", "replace")
    return run


def guitar_like_clip(rate, channels, seconds=1.5):
    """Plucked decaying partials with a soft attack noise, different on each channel."""
    rng = np.random.default_rng(1234)
    t = np.arange(int(rate * seconds)) / rate
    clip = np.zeros((t.size, channels))
    for channel in range(channels):
        for onset, f0 in ((0.0, 110.0), (0.5, 146.8), (0.9, 196.0 * (1 + 0.01 * channel))):
            local = np.clip(t - onset, 0.0, None)
            envelope = (t >= onset) * np.exp(-local * 3.0)
            note = sum(np.sin(2 * np.pi * f0 * k * local) / k for k in range(1, 6))
            clip[:, channel] += 0.25 * envelope * note
        clip[:, channel] += 0.02 * rng.standard_normal(t.size) * np.exp(-t * 8.0)
    return np.clip(clip, -0.95, 0.95).astype(np.float32)


class WineEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_environment()

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zarne-wine-")
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def check(self, run):
        self.assertEqual(run.returncode, 0, "stdout:\n%s\nstderr:\n%s" % (run.stdout, run.stderr))
        return run.stdout

    def render_both(self, name, clip, rate, settings):
        source = self.path(name + "-in.wav")
        soundfile.write(source, clip, rate, subtype="FLOAT")
        linux_out, windows_out = self.path(name + "-linux.wav"), self.path(name + "-windows.wav")
        options = [arg for setting in settings for arg in ("--set", setting)] + ["--block", "512"]
        self.check(run_linux("render", ENV["ZARNE_LINUX_BUNDLE"], source, linux_out, *options))
        self.check(run_windows("render", windows_path(ENV["ZARNE_WINDOWS_BUNDLE"]),
                               windows_path(source), windows_path(windows_out), *options))
        linux, linux_rate = soundfile.read(linux_out, dtype="float32", always_2d=True)
        windows, windows_rate = soundfile.read(windows_out, dtype="float32", always_2d=True)
        self.assertEqual((linux_rate, windows_rate), (rate, rate))
        self.assertEqual(linux.shape, clip.shape)
        self.assertEqual(windows.shape, clip.shape)
        return clip, linux, windows

    def test_identity_and_parameters_match_the_linux_build(self):
        windows = self.check(run_windows("info", windows_path(ENV["ZARNE_WINDOWS_BUNDLE"])))
        linux = self.check(run_linux("info", ENV["ZARNE_LINUX_BUNDLE"]))
        for text in ('"The Zarne', "vendor:     Quillmoor", "version:    1.0.0", "x86_64-win",
                     '3520        "Gain"                "Gain"',
                     '3521        "Treble"              "Treble"',
                     '3522        "Output"              "Output"',
                     '3523        "BypassOff"           "BypassOf"',
                     '"Bypass"              "Bypass"'):
            with self.subTest(text=text):
                self.assertIn(text, windows)

        def without_paths(report):
            return [line for line in report.splitlines()
                    if not line.startswith("file:")]

        self.assertEqual(without_paths(windows), without_paths(linux))

    def test_render_matches_the_linux_build(self):
        cases = (
            ("stereo-44k", 44100, 2, ["Gain=0.8", "Treble=0.3", "Output=0.7"]),
            ("mono-48k", 48000, 1, []),
            ("stereo-96k-clean", 96000, 2, ["Gain=0.1", "Treble=0.9"]),
        )
        for name, rate, channels, settings in cases:
            with self.subTest(name):
                clip, linux, windows = self.render_both(name, guitar_like_clip(rate, channels), rate, settings)
                difference = float(np.max(np.abs(linux - windows)))
                print("%s: max abs difference Linux vs Windows %.3g" % (name, difference))
                self.assertTrue(np.all(np.isfinite(windows)))
                self.assertGreater(float(np.max(np.abs(windows - clip))), 1e-3, "the plug-in did nothing")
                self.assertLessEqual(difference, RENDER_TOLERANCE)

    def test_footswitch_passes_the_input_through(self):
        clip = guitar_like_clip(44100, 2, seconds=0.5)
        _, linux, windows = self.render_both("footswitch", clip, 44100, ["BypassOff=1"])
        np.testing.assert_array_equal(windows, clip)
        np.testing.assert_array_equal(linux, clip)

    def test_state_stream_matches_the_linux_build(self):
        settings = ["--set", "Gain=0.25", "--set", "Treble=0.75"]
        windows_file, linux_file = self.path("windows.state"), self.path("linux.state")
        self.check(run_windows("state", windows_path(ENV["ZARNE_WINDOWS_BUNDLE"]), *settings,
                               "--save", windows_path(windows_file)))
        self.check(run_linux("state", ENV["ZARNE_LINUX_BUNDLE"], *settings, "--save", linux_file))
        with open(windows_file, "rb") as f:
            stream = f.read()
        with open(linux_file, "rb") as f:
            self.assertEqual(stream, f.read())

        # The processor's block ("VC2!", length, XML, a zero byte), then the wrapper's trailer.
        self.assertEqual(stream[:4], b"VC2!")
        (length,) = struct.unpack_from("<I", stream, 4)
        xml = stream[8:8 + length]
        self.assertTrue(xml.startswith(b"<?xml"), xml[:40])
        self.assertTrue(xml.endswith(b"</TheZarneQuillmoor>"), xml[-40:])
        for parameter, value in (("p0", "0.25"), ("p1", "0.75"), ("p2", "1.0"), ("p3", "0.0")):
            self.assertIn(('<PARAM id="%s" value="%s"/>' % (parameter, value)).encode(), xml)
        self.assertEqual(stream[8 + length:9 + length], b"\0")
        trailer = stream[9 + length:]
        self.assertEqual(len(trailer), TRAILER_SIZE)
        self.assertIn(b"Bypass", trailer)
        self.assertTrue(trailer.endswith(b"JUCEPrivateData"), trailer)

        # A project saved on Linux opens on Windows with the same settings.
        loaded = self.check(run_windows("state", windows_path(ENV["ZARNE_WINDOWS_BUNDLE"]),
                                        "--load", windows_path(linux_file)))
        self.assertIn("Gain = 0.25", loaded)
        self.assertIn("Treble = 0.75", loaded)


class WineEditorTest(unittest.TestCase):
    """The editor opened by the Windows host in a real window under Wine and Xvfb."""

    @classmethod
    def setUpClass(cls):
        require_environment()

    def snapshots(self, rate):
        folder = tempfile.TemporaryDirectory(prefix="zarne-wine-editor-")
        self.addCleanup(folder.cleanup)
        windows_png = os.path.join(folder.name, "windows-%d.png" % rate)
        linux_png = os.path.join(folder.name, "linux-%d.png" % rate)
        run = run_windows("editor", windows_path(ENV["ZARNE_WINDOWS_BUNDLE"]), "--snapshot",
                          windows_path(windows_png), "--rate", str(rate), display=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        run = run_linux("editor", ENV["ZARNE_LINUX_BUNDLE"], "--snapshot", linux_png, "--rate", str(rate),
                        display=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        keep = os.environ.get("ZARNE_KEEP_SNAPSHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in (windows_png, linux_png):
                Image.open(path).save(os.path.join(keep, os.path.basename(path)))
        return (np.asarray(Image.open(windows_png).convert("RGB"), dtype=np.float32),
                np.asarray(Image.open(linux_png).convert("RGB"), dtype=np.float32))

    def test_face_matches_the_linux_editor(self):
        for rate, warning in ((48000, True), (44100, False)):
            with self.subTest(rate=rate):
                windows, linux = self.snapshots(rate)
                self.assertEqual((windows.shape[1], windows.shape[0]), FACE_SIZE)
                self.assertGreater(float(windows.std()), 20.0, "the face is blank")
                # Same images, same software renderer; only the fonts' rasterisers differ.
                difference = float(np.mean(np.abs(windows - linux)))
                print("%d Hz: mean abs difference Windows vs Linux face %.2f of 255" % (rate, difference))
                self.assertLess(difference, 2.0)

                strip = windows[-WARNING_STRIP_HEIGHT:]
                red_dominant = float(np.mean((strip[..., 0] > strip[..., 1] + 40) & (strip[..., 0] > strip[..., 2] + 40)))
                if warning:
                    self.assertGreater(red_dominant, 0.5, "no warning strip at %d Hz" % rate)
                else:
                    self.assertLess(red_dominant, 0.1, "a warning strip at 44.1 kHz")


if __name__ == "__main__":
    unittest.main(verbosity=2)
