#!/usr/bin/python3
"""A small reader of 64-bit Windows modules (PE32+): machine, kind, sections, COFF symbols,
imported DLLs, exported names and the version resource. Standard library only, so the check
runs wherever the cross-built module is, without MinGW or Wine."""

import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_DLL = 0x2000
PE32_PLUS_MAGIC = 0x20B
RT_VERSION = 16
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD


class PeFormatError(Exception):
    """The file is not a well-formed PE32+ module."""


class PeModule:
    """A PE32+ file read whole into memory; addresses are resolved through its sections."""

    def __init__(self, data):
        self.data = data
        if self._u16(0) != 0x5A4D:
            raise PeFormatError("no MZ header")
        pe = self._u32(0x3C)
        if self._bytes(pe, 4) != b"PE\0\0":
            raise PeFormatError("no PE signature")
        self.machine, sections, _, symbols_offset, self.symbol_count, optional_size, \
            self.characteristics = struct.unpack_from("<HHIIIHH", self._bytes(pe + 4, 20))
        # Section names longer than eight characters (GCC's .debug_* ones) are "/offset" into
        # the string table that follows the COFF symbols; a stripped module has neither.
        strings = symbols_offset + 18 * self.symbol_count if symbols_offset else 0
        optional = pe + 24
        self.magic = self._u16(optional)
        if self.magic != PE32_PLUS_MAGIC:
            raise PeFormatError("not PE32+ (optional header magic 0x%x)" % self.magic)
        directory_count = self._u32(optional + 108)
        self.directories = [struct.unpack_from("<II", self._bytes(optional + 112 + 8 * i, 8))
                            for i in range(min(directory_count, 16))]
        self.sections = []
        for i in range(sections):
            header = self._bytes(optional + optional_size + 40 * i, 40)
            name = header[:8].rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and name[1:].isdigit() and strings:
                name = self._string(strings + int(name[1:]))
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", header, 8)
            self.sections.append((name, rva, max(virtual_size, raw_size), raw_offset, raw_size))

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def _bytes(self, offset, size):
        if offset < 0 or offset + size > len(self.data):
            raise PeFormatError("truncated: %d bytes wanted at offset %d of %d"
                                % (size, offset, len(self.data)))
        return self.data[offset:offset + size]

    def _u16(self, offset):
        return struct.unpack("<H", self._bytes(offset, 2))[0]

    def _u32(self, offset):
        return struct.unpack("<I", self._bytes(offset, 4))[0]

    def _string(self, offset):
        end = self.data.find(b"\0", offset)
        if offset >= len(self.data) or end < 0:
            raise PeFormatError("section name outside the string table at offset %d" % offset)
        return self.data[offset:end].decode("ascii", "replace")

    def section_names(self):
        return [section[0] for section in self.sections]

    def offset_of(self, rva):
        for _, start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise PeFormatError("address 0x%x lies in uninitialised data" % rva)
                return raw_offset + rva - start
        raise PeFormatError("address 0x%x lies in no section" % rva)

    def _c_string(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeFormatError("unterminated name at 0x%x" % rva)
        return self.data[start:end].decode("ascii", "replace")

    def _directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        rva, size = self._directory(1)
        names = []
        if rva == 0:
            return names
        offset = self.offset_of(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self._bytes(offset, 20))
            if descriptor == (0, 0, 0, 0, 0):
                return names
            names.append(self._c_string(descriptor[3]))
            offset += 20

    def exported_names(self):
        rva, _ = self._directory(0)
        if rva == 0:
            return []
        header = self._bytes(self.offset_of(rva), 40)
        count, names_rva = struct.unpack_from("<I4xI", header, 24)
        names_offset = self.offset_of(names_rva) if count else 0
        return [self._c_string(self._u32(names_offset + 4 * i)) for i in range(count)]

    def resources(self, type_id):
        """Yields (name id, language id, data bytes) for every resource of the given type."""
        root_rva, _ = self._directory(2)
        if root_rva == 0:
            return
        root = self.offset_of(root_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self._bytes(directory + 12, 4))
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self._bytes(directory + 16 + 8 * i, 8))
                yield ident, target

        for ident, target in entries(root):
            if ident != type_id or not target & 0x80000000:
                continue
            for name, name_target in entries(root + (target & 0x7FFFFFFF)):
                if not name_target & 0x80000000:
                    continue
                for language, data_entry in entries(root + (name_target & 0x7FFFFFFF)):
                    data_rva, data_size = struct.unpack_from("<II", self._bytes(root + data_entry, 8))
                    yield name, language, self._bytes(self.offset_of(data_rva), data_size)


def _align4(offset):
    return (offset + 3) & ~3


def _read_block(data, offset):
    """One node of a version resource: (key, value bytes, value type, children, end offset)."""
    if offset + 6 > len(data):
        raise PeFormatError("version resource truncated")
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise PeFormatError("version resource node of bad length %d" % length)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise PeFormatError("version resource key without terminator")
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = _align4(key_end + 2)
    # Text values count UTF-16 characters, binary ones bytes.
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = _align4(value_start + value_size)
    while child < end:
        node = _read_block(data, child)
        children.append(node)
        child = _align4(node[4])
    return key, value, value_type, children, end


def _text(value):
    text = value.decode("utf-16-le")
    return text.split("\0", 1)[0]


def parse_version_info(data):
    """Reads a VS_VERSIONINFO block into a dict: 'fixed' (the fixed part's fields),
    'strings' ({block key: {name: text}}) and 'translations' ([(language, code page)])."""
    key, value, _, children, _ = _read_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise PeFormatError("version resource starts with '%s'" % key)
    if len(value) != 52:
        raise PeFormatError("fixed version part of %d bytes, not 52" % len(value))
    fields = struct.unpack("<13I", value)
    if fields[0] != VS_FIXEDFILEINFO_SIGNATURE:
        raise PeFormatError("fixed version part has signature 0x%x" % fields[0])
    names = ("signature", "struct_version", "file_version_ms", "file_version_ls",
             "product_version_ms", "product_version_ls", "flags_mask", "flags", "os",
             "file_type", "file_subtype", "date_ms", "date_ls")
    result = {"fixed": dict(zip(names, fields)), "strings": {}, "translations": []}
    for child_key, _, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, strings, _ in grandchildren:
                result["strings"][table_key] = {name: _text(text) for name, text, _, _, _ in strings}
        elif child_key == "VarFileInfo":
            for var_key, var_value, _, _, _ in grandchildren:
                if var_key == "Translation":
                    pairs = len(var_value) // 4
                    result["translations"] += list(struct.iter_unpack("<HH", var_value[:4 * pairs]))
    return result


def version_info(module):
    found = list(module.resources(RT_VERSION))
    if not found:
        raise PeFormatError("the module has no version resource")
    if len(found) != 1:
        raise PeFormatError("the module has %d version resources" % len(found))
    return parse_version_info(found[0][2])


def four_part_version(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def main(argv):
    if len(argv) != 2:
        print("usage: pe_module.py MODULE", file=sys.stderr)
        return 2
    try:
        module = PeModule.from_file(argv[1])
        info = version_info(module)
    except OSError as error:
        print("pe_module.py: cannot read %s: %s" % (argv[1], error.strerror), file=sys.stderr)
        return 2
    except PeFormatError as error:
        print("pe_module.py: %s: %s" % (argv[1], error), file=sys.stderr)
        return 2
    fixed = info["fixed"]
    print("machine 0x%x, %s" % (module.machine, "DLL" if module.characteristics & IMAGE_FILE_DLL else "EXE"))
    print("sections:", " ".join(module.section_names()))
    print("COFF symbols:", module.symbol_count)
    print("imports:", " ".join(module.imported_dlls()))
    print("exports:", " ".join(module.exported_names()))
    print("file version", four_part_version(fixed["file_version_ms"], fixed["file_version_ls"]),
          "product version", four_part_version(fixed["product_version_ms"], fixed["product_version_ls"]),
          "os 0x%x type 0x%x" % (fixed["os"], fixed["file_type"]))
    for table, strings in info["strings"].items():
        for name, text in strings.items():
            print("%s %s %r" % (table, name, text))
    for language, code_page in info["translations"]:
        print("translation 0x%x %d" % (language, code_page))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
