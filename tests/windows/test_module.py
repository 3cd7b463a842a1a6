#!/usr/bin/python3
"""The cross-built Windows module as Windows sees it before any of its code runs: a 64-bit
DLL that needs nothing beyond Windows' own DLLs, exports the VST3 entry points and carries
the product's version resource, and ships stripped. ZARNE_WINDOWS_MODULE names the module
file, ZARNE_WINDOWS_UNSTRIPPED_MODULE the linker's output that the build keeps beside it."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_module  # noqa: E402

MODULE = os.environ.get("ZARNE_WINDOWS_MODULE", "")
UNSTRIPPED_MODULE = os.environ.get("ZARNE_WINDOWS_UNSTRIPPED_MODULE", "")

# DLLs that every 64-bit Windows has. MinGW's run-times (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) and the image libraries must be linked in, or hosts fail to load us.
WINDOWS_SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll",
    "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "uxtheme.dll", "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll",
    "winspool.drv", "ws2_32.dll", "wsock32.dll",
}

EXPECTED_STRINGS = {
    "CompanyName": "Quillmoor",
    "FileDescription": "The Zarne ",
    "FileVersion": "1.0.0",
    "ProductName": "The Zarne ",
    "ProductVersion": "1.0.0",
}

US_ENGLISH = 0x409
WESTERN_EUROPEAN_CODE_PAGE = 1252


def require_modules():
    # Run by scripts/test on every machine: a missing module is a failure, never a skip.
    if not MODULE or not UNSTRIPPED_MODULE:
        raise AssertionError("ZARNE_WINDOWS_MODULE and ZARNE_WINDOWS_UNSTRIPPED_MODULE must be set")
    for path in (MODULE, UNSTRIPPED_MODULE):
        if not os.path.isfile(path):
            raise AssertionError("%s is missing: run scripts/build-windows first" % path)


def symbols_and_debug_sections(module):
    return module.symbol_count, [name for name in module.section_names()
                                 if name.startswith((".debug", ".zdebug", "/"))]


def loaded_sections(module):
    """{(name, address, size): raw contents} of the sections other than debug ones."""
    return {(name, rva, size): module.data[offset:offset + raw_size]
            for name, rva, size, offset, raw_size in module.sections
            if not name.startswith((".debug", ".zdebug", "/"))}


class BuiltModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_modules()
        cls.module = pe_module.PeModule.from_file(MODULE)

    def test_is_a_64_bit_dll(self):
        self.assertEqual(self.module.magic, pe_module.PE32_PLUS_MAGIC)
        self.assertEqual(self.module.machine, pe_module.IMAGE_FILE_MACHINE_AMD64)
        self.assertTrue(self.module.characteristics & pe_module.IMAGE_FILE_DLL)

    def test_imports_only_windows_system_dlls(self):
        imports = {name.lower() for name in self.module.imported_dlls()}
        self.assertIn("kernel32.dll", imports)
        self.assertEqual(imports - WINDOWS_SYSTEM_DLLS, set())

    def test_exports_the_vst3_module_entry_points(self):
        self.assertTrue({"GetPluginFactory", "InitDll", "ExitDll"} <= set(self.module.exported_names()))

    def test_ships_without_coff_symbols_or_debug_sections(self):
        self.assertEqual(symbols_and_debug_sections(self.module), (0, []))

    def test_the_build_keeps_the_symbols_beside_it(self):
        unstripped = pe_module.PeModule.from_file(UNSTRIPPED_MODULE)
        symbols, _ = symbols_and_debug_sections(unstripped)
        print("shipped %d bytes, unstripped %d bytes with %d COFF symbols"
              % (len(self.module.data), len(unstripped.data), symbols))
        self.assertGreater(symbols, 1000)
        # The same code and data at the same addresses: only what is not loaded went.
        shipped_sections, unstripped_sections = loaded_sections(self.module), loaded_sections(unstripped)
        self.assertEqual(list(shipped_sections), list(unstripped_sections))
        for name, contents in shipped_sections.items():
            with self.subTest(section=name):
                self.assertTrue(contents == unstripped_sections[name], "contents differ")

    def test_version_resource_is_one_us_english_resource(self):
        found = list(self.module.resources(pe_module.RT_VERSION))
        self.assertEqual([(name, language) for name, language, _ in found], [(1, US_ENGLISH)])

    def test_version_strings(self):
        info = pe_module.version_info(self.module)
        self.assertEqual(info["strings"], {"040904E4": EXPECTED_STRINGS})
        self.assertEqual(info["translations"], [(US_ENGLISH, WESTERN_EUROPEAN_CODE_PAGE)])

    def test_fixed_part_carries_only_the_file_version(self):
        fixed = pe_module.version_info(self.module)["fixed"]
        self.assertEqual(pe_module.four_part_version(fixed["file_version_ms"], fixed["file_version_ls"]),
                         "1.0.0.0")
        for field in ("product_version_ms", "product_version_ls", "flags_mask", "flags", "os",
                      "file_type", "file_subtype", "date_ms", "date_ls"):
            with self.subTest(field=field):
                self.assertEqual(fixed[field], 0)


class ReaderErrorTest(unittest.TestCase):
    """A damaged module must be reported, not read as garbage."""

    @classmethod
    def setUpClass(cls):
        require_modules()
        with open(MODULE, "rb") as f:
            cls.data = f.read()

    def test_damaged_modules_are_refused(self):
        pe_offset = int.from_bytes(self.data[0x3C:0x40], "little")
        cases = {
            "not a module": b"#!/bin/sh\necho hello\n" * 8,
            "cut after the headers": self.data[:4096],
            "cut inside the PE header": self.data[:pe_offset + 10],
            "wrong PE signature": self.data[:pe_offset] + b"PX\0\0" + self.data[pe_offset + 4:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(pe_module.PeFormatError):
                    pe_module.version_info(pe_module.PeModule(data))

    def test_command_line_reports_bad_files_with_status_2(self):
        with tempfile.TemporaryDirectory() as folder:
            text_file = os.path.join(folder, "notes.txt")
            with open(text_file, "w") as f:
                f.write("not a module\n")
            for path, message in ((os.path.join(folder, "missing.vst3"), "cannot read"),
                                  (text_file, "no MZ header")):
                with self.subTest(path=os.path.basename(path)):
                    run = subprocess.run([sys.executable, pe_module.__file__, path],
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 2)
                    self.assertIn(message, run.stderr)

    def test_command_line_prints_the_resource(self):
        run = subprocess.run([sys.executable, pe_module.__file__, MODULE], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("040904E4 ProductName 'The Zarne '", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
