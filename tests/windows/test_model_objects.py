#!/usr/bin/python3
"""The Windows build's objects of the model step, as the linker and the processor meet them:
the builds for wider instruction sets than the rest of the module define only their own
symbols (so the linker cannot hand a portable caller their code), and hold no aligned vector
move, since MinGW's GCC assumes a stack alignment for its spills that Windows does not give it.

Environment: ZARNE_WINDOWS_BUILD_DIR, ZARNE_MINGW_NM, ZARNE_MINGW_OBJDUMP."""

import glob
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
import kernel_symbols  # noqa: E402

ENV_NAMES = ("ZARNE_WINDOWS_BUILD_DIR", "ZARNE_MINGW_NM", "ZARNE_MINGW_OBJDUMP")
MISSING = [name for name in ENV_NAMES if not os.environ.get(name)]
ENV = {name: os.environ.get(name, "") for name in ENV_NAMES}

ALIGNED_MOVE = re.compile(r"\b(v?movaps|v?movapd|v?movdqa|vmovdqa32|vmovdqa64|v?movntps)\b")


class WindowsModelObjectsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Run by scripts/test on every machine: what is missing fails the test, never skips it.
        if MISSING:
            raise AssertionError("not set: " + " ".join(MISSING))

    def objects(self):
        pattern = os.path.join(ENV["ZARNE_WINDOWS_BUILD_DIR"], "source", "model", "CMakeFiles",
                               "zarne_model_*.dir", "ModelKernel.cpp.obj")
        found = {os.path.basename(os.path.dirname(path))[len("zarne_model_"):-len(".dir")]: path
                 for path in glob.glob(pattern)}
        self.assertIn("x86_64", found)
        self.assertIn("x86_64_v3", found, "the Windows module carries the AVX2 build")
        return found

    def test_the_avx_builds_define_only_their_own_symbols(self):
        for kernel, path in self.objects().items():
            if kernel == "x86_64":
                continue
            with self.subTest(build=kernel):
                maths = {"x86_64_v3": "avx2_fma"}[kernel]
                self.assertEqual(kernel_symbols.strays(ENV["ZARNE_MINGW_NM"], kernel, maths, [path]), [])

    def test_the_avx_builds_make_no_aligned_vector_move(self):
        for kernel, path in self.objects().items():
            if kernel == "x86_64":
                continue
            with self.subTest(build=kernel):
                listing = subprocess.run([ENV["ZARNE_MINGW_OBJDUMP"], "-d", path],
                                         check=True, capture_output=True, text=True).stdout
                self.assertIn("ymm", listing, "this is an AVX build")
                aligned = [line for line in listing.splitlines() if ALIGNED_MOVE.search(line)]
                self.assertEqual(aligned, [])


if __name__ == "__main__":
    unittest.main()
