#!/usr/bin/python3
"""kernel_symbols.py NM KERNEL MATHS OBJECT...: every symbol that a build of the model step for
a wider instruction set than the rest of the program defines for the linker must be its own: in zarne::kernels::KERNEL, or
instantiated for the maths of its instruction set (zarne::MATHS, as an Eigen routine left out
of line is). A shared one would let the linker keep one build's copy for all of them, and a
portable caller could then run AVX2 code."""

import subprocess
import sys

# Not code: MinGW's section symbols, the exception-handling personality's reference, and
# AddressSanitizer's markers of the file's own globals.
COMPILER_MADE = (".", "DW.ref.__gxx_personality_v0", "__odr_asan.")


def strays(nm, kernel, maths, objects):
    """The symbols the objects define that are not the build's own."""
    own = f"zarne::kernels::{kernel}::"
    instantiated = f"zarne::{maths}::"
    found = []

    for path in objects:
        listing = subprocess.run([nm, "--defined-only", "--extern-only", "--demangle", path],
                                 check=True, capture_output=True, text=True).stdout
        for line in listing.splitlines():
            name = line.split(maxsplit=2)[-1]
            if name.startswith(COMPILER_MADE):
                continue
            if not name.startswith(own) and instantiated not in name:
                found.append(f"{path}: {name}")

    return found


def main():
    nm, kernel, maths, objects = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    shared = strays(nm, kernel, maths, objects)

    if shared:
        print("symbols shared with other builds of the step:\n" + "\n".join(shared))
        return 1

    print(f"the {kernel} build defines only its own symbols")
    return 0


if __name__ == "__main__":
    sys.exit(main())
