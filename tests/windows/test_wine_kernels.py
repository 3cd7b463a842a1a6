#!/usr/bin/python3
"""Every build of the model step that the Windows module carries, run under Wine on this
machine's processor, must give what the same build gives on Linux, and the builds must agree
with each other. zarne_modelcheck runs the plug-in's two-model chain with the committed
weights on each build the processor can run.

Environment: ZARNE_WINE, ZARNE_WINEPREFIX (made by wine_prefix.sh), ZARNE_WINDOWS_MODELCHECK,
ZARNE_LINUX_MODELCHECK, ZARNE_GAIN_WEIGHTS, ZARNE_TREBLE_WEIGHTS."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

ENV_NAMES = ("ZARNE_WINE", "ZARNE_WINEPREFIX", "ZARNE_WINDOWS_MODELCHECK", "ZARNE_LINUX_MODELCHECK",
             "ZARNE_GAIN_WEIGHTS", "ZARNE_TREBLE_WEIGHTS")
MISSING = [name for name in ENV_NAMES if not os.environ.get(name)]
ENV = {name: os.environ.get(name, "") for name in ENV_NAMES}

# The builds differ only in how their fused multiply-adds round; over two seconds of audio the
# recurrent state carries that along to a few units in the sixth decimal at most.
BUILD_TOLERANCE = 1e-5


def windows_path(path):
    """Wine maps the Linux root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineModelBuildsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Run by scripts/test on every machine: what is missing fails the test, never skips it.
        if MISSING:
            raise AssertionError("not set: " + " ".join(MISSING))
        for name in ENV_NAMES[2:]:
            if not os.path.isfile(ENV[name]):
                raise AssertionError("%s is missing (%s): run scripts/build-windows first" % (ENV[name], name))

    def render(self, command, folder, to_path):
        os.makedirs(folder)
        env = dict(os.environ, WINEPREFIX=ENV["ZARNE_WINEPREFIX"], WINEDEBUG="-all",
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
        run = subprocess.run(command + [to_path(ENV["ZARNE_GAIN_WEIGHTS"]), to_path(ENV["ZARNE_TREBLE_WEIGHTS"]),
                                        to_path(folder)],
                             env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, "stdout:\n%s\nstderr:\n%s" % (run.stdout, run.stderr))
        names = run.stdout.replace("\r", "").split()
        return {name: np.fromfile(os.path.join(folder, name + ".f32"), dtype="<f4") for name in names}

    def test_every_build_matches_linux_and_the_others(self):
        with tempfile.TemporaryDirectory(prefix="zarne-modelcheck-") as folder:
            linux = self.render([ENV["ZARNE_LINUX_MODELCHECK"], "render"], os.path.join(folder, "linux"),
                                os.path.abspath)
            windows = self.render([ENV["ZARNE_WINE"], ENV["ZARNE_WINDOWS_MODELCHECK"], "render"],
                                  os.path.join(folder, "windows"), windows_path)

        # Same processor, same builds: Windows must not lose the AVX2 one, for instance.
        self.assertEqual(list(windows), list(linux))
        self.assertIn("x86-64", windows)

        for name, output in windows.items():
            with self.subTest(build=name):
                self.assertEqual(output.size, 2 * 44100)
                self.assertTrue(np.all(np.isfinite(output)))
                self.assertGreater(np.sqrt(np.mean(output ** 2)), 1e-3, "the chain answers")
                # The same compiler and flags on both: the same bits.
                np.testing.assert_array_equal(output, linux[name])

        first = windows["x86-64"]
        for name, output in windows.items():
            with self.subTest(against="x86-64", build=name):
                self.assertLess(np.max(np.abs(output - first)), BUILD_TOLERANCE)


if __name__ == "__main__":
    unittest.main()
