#!/usr/bin/python3
"""The Linux bundle's module ships stripped: no symbol table and no debug sections, while the
linker's output that the build keeps still has them (so the reader does see them). The
environment names both files: ZARNE_SHIPPED_MODULE and ZARNE_UNSTRIPPED_MODULE."""

import os
import struct
import unittest

ELF_MAGIC = b"\x7fELF"
ELFCLASS64 = 2
ELFDATA2LSB = 1
SHT_SYMTAB = 2
SHT_NOBITS = 8
SHF_ALLOC = 0x2


class ElfFormatError(Exception):
    """The file is not a well-formed 64-bit little-endian ELF file."""


def elf_sections(path):
    """{name: (type, flags, contents)} of the sections of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != ELF_MAGIC or len(data) < 64:
        raise ElfFormatError("%s: not an ELF file" % path)
    if data[4] != ELFCLASS64 or data[5] != ELFDATA2LSB:
        raise ElfFormatError("%s: not 64-bit little-endian" % path)
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    if entry_size != 64 or names_index >= count or section_offset + count * 64 > len(data):
        raise ElfFormatError("%s: bad section header table" % path)
    headers = [struct.unpack_from("<IIQQQQ", data, section_offset + 64 * i) for i in range(count)]
    _, _, _, _, names_offset, names_size = headers[names_index]
    names = data[names_offset:names_offset + names_size]

    def name(offset):
        end = names.find(b"\0", offset)
        if end < 0:
            raise ElfFormatError("%s: unterminated section name" % path)
        return names[offset:end].decode("ascii", "replace")

    sections = {}
    for name_offset, kind, flags, _, offset, size in headers[1:]:
        contents = b"" if kind == SHT_NOBITS else data[offset:offset + size]
        sections[name(name_offset)] = (kind, flags, contents)
    return sections


def symbol_and_debug_sections(path):
    return sorted(name for name, (kind, _, _) in elf_sections(path).items()
                  if kind == SHT_SYMTAB or name.startswith((".debug", ".zdebug", ".gnu_debuglink")))


class StrippedModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shipped = os.environ.get("ZARNE_SHIPPED_MODULE", "")
        cls.unstripped = os.environ.get("ZARNE_UNSTRIPPED_MODULE", "")
        if not cls.shipped or not cls.unstripped:
            raise AssertionError("ZARNE_SHIPPED_MODULE and ZARNE_UNSTRIPPED_MODULE must name the modules")

    def test_shipped_module_has_no_symbol_table_or_debug_sections(self):
        self.assertEqual(symbol_and_debug_sections(self.shipped), [])

    def test_the_build_keeps_the_symbols_beside_it(self):
        self.assertIn(".symtab", symbol_and_debug_sections(self.unstripped))
        shipped, unstripped = os.path.getsize(self.shipped), os.path.getsize(self.unstripped)
        print("shipped %d bytes, unstripped %d bytes" % (shipped, unstripped))
        self.assertLess(shipped, unstripped)

    def test_loaded_sections_are_those_of_the_linked_module(self):
        # Stripping takes away what is not loaded and must leave the code and data as linked.
        def loaded(path):
            return {name: contents for name, (_, flags, contents) in elf_sections(path).items()
                    if flags & SHF_ALLOC}

        shipped, unstripped = loaded(self.shipped), loaded(self.unstripped)
        self.assertIn(".text", shipped)
        self.assertIn(".dynsym", shipped)
        self.assertEqual(sorted(shipped), sorted(unstripped))
        for name in shipped:
            with self.subTest(section=name):
                self.assertTrue(shipped[name] == unstripped[name], "contents differ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
