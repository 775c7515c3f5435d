# Checks for the script test suites that run inside the player (quelmoth-player --script-test).
import os
import struct
import sys
import tempfile
import traceback
import zlib


class Suite:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, label):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            caller = traceback.extract_stack()[-2]
            print("FAIL %s (line %d)" % (label, caller.lineno))

    def equal(self, got, expected, label):
        self.check(got == expected, "%s: got %r, expected %r" % (label, got, expected))

    def near(self, got, expected, label, tolerance=1e-5):
        try:
            ok = len(got) == len(expected) and all(abs(a - b) <= tolerance for a, b in zip(got, expected))
        except TypeError:
            ok = abs(got - expected) <= tolerance
        self.check(ok, "%s: got %r, expected %r" % (label, got, expected))

    def raises(self, kind, message, function, *args):
        """The call raises exactly kind; message is the whole text, or None to skip it."""
        try:
            function(*args)
        except BaseException as e:
            ok = type(e) is kind and (message is None or str(e) == message)
            self.check(ok, "%s%r raised %s(%r), expected %s(%r)" % (
                getattr(function, "__name__", function), args, type(e).__name__, str(e), kind.__name__, message))
            return
        self.check(False, "%s%r did not raise %s" % (getattr(function, "__name__", function), args, kind.__name__))

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return self.failed


def scratch(name, data):
    """A file in the suite's scratch folder; returns its path."""
    folder = os.environ.get("QM_SCRIPT_SCRATCH") or tempfile.gettempdir()
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def png(width, height, rgba):
    """A PNG of one colour (r, g, b, a bytes)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))
