#!/usr/bin/env python3
"""Writes the package fuzzer's seed corpus: tiny compound files built by our own writer
(tests/package/cfb.py), so the seeds do not depend on the library under test. Run it from
anywhere; it rewrites corpus/."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "package"))
sys.dont_write_bytecode = True
from cfb import compound_file  # noqa: E402

SEEDS = {
    "small.dat": [("script.xml", b"<demo/>\r\n"), ("x_y.png", b"\x89PNG\r\n")],
    "big.dat": [("big.bin", bytes(range(256)) * 20), ("a", b"a")],
    "storage.dat": [("sub", [("inner", b"inner")]), ("splash.tga", b"\0" * 18)],
    "names.dat": [("\u00c4pfel.txt", b"1"), ("\U0001F600.bin", b"2"), ("A" * 31, b"3")],
    "empty.dat": [],
    "sector4096.dat": [("script.xml", b"<demo/>"), ("big.bin", b"\x55" * 4100)],
}

if __name__ == "__main__":
    folder = os.path.join(HERE, "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, entries in SEEDS.items():
        shift = 12 if "4096" in name else 9
        with open(os.path.join(folder, name), "wb") as f:
            f.write(compound_file(entries, shift))
    with open(os.path.join(folder, "text.txt"), "wb") as f:
        f.write(b"not a package\r\n")
