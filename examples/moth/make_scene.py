#!/usr/bin/env python3
# Writes the example's scene, lantern.ds2: a lantern (a box carrying the moth picture) that
# turns, and a camera that circles it, both animated by key curves, as a modelling tool would
# export them. Usage: make_scene.py [OUT]
import math
import os
import struct
import sys


class SceneFile:
    """Records appended one after another; every reference is relative to its own field."""

    def __init__(self):
        self.b = bytearray(43)
        struct.pack_into("<II", self.b, 0, 0x4E454353, 11)  # "SCEN", version 11

    def alloc(self, n):
        at = len(self.b)
        self.b += bytes(n)
        return at

    def u32(self, at, v):
        struct.pack_into("<I", self.b, at, v & 0xFFFFFFFF)

    def rel(self, field, target):
        self.u32(field, target - field if target else 0)

    def string(self, s):
        data = s.encode() + b"\0"
        at = self.alloc(len(data))
        self.b[at:at + len(data)] = data
        return at

    def floats(self, values):
        at = self.alloc(4 * len(values))
        struct.pack_into("<%df" % len(values), self.b, at, *values)
        return at

    def table(self, targets):
        at = self.alloc(4 * len(targets))
        for i, t in enumerate(targets):
            self.rel(at + 4 * i, t)
        return at

    def curve(self, times, values):
        t, v = self.floats(times), self.floats(values)
        at = self.alloc(12)
        self.u32(at, len(times))
        self.rel(at + 4, t)
        self.rel(at + 8, v)
        return at

    def node(self, kind, name, position=0, rotation=0, extra=0):
        n = self.string(name)
        at = self.alloc(29 + extra)
        self.b[at] = kind
        for offset, target in ((1, n), (5, position), (9, rotation)):
            self.rel(at + offset, target)
        return at


def quaternion(m):
    """The unit quaternion (x, y, z, w) of a rotation given by its columns (x, y, z axes)."""
    (xx, xy, xz), (yx, yy, yz), (zx, zy, zz) = m
    trace = xx + yy + zz
    if trace > 0:
        s = math.sqrt(trace + 1) * 2
        return ((yz - zy) / s, (zx - xz) / s, (xy - yx) / s, s / 4)
    if xx > yy and xx > zz:
        s = math.sqrt(1 + xx - yy - zz) * 2
        return (s / 4, (yx + xy) / s, (zx + xz) / s, (yz - zy) / s)
    if yy > zz:
        s = math.sqrt(1 + yy - xx - zz) * 2
        return ((yx + xy) / s, s / 4, (zy + yz) / s, (zx - xz) / s)
    s = math.sqrt(1 + zz - xx - yy) * 2
    return ((zx + xz) / s, (zy + yz) / s, s / 4, (xy - yx) / s)


def normalise(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def box(half):
    """24 vertices (position, normal, texture coordinate) and 36 indices."""
    vertices, indices = [], []
    for axis in range(3):
        for sign in (1, -1):
            n = [0, 0, 0]
            n[axis] = sign
            u = [0, 0, 0]
            u[(axis + 1) % 3] = 1
            v = cross(n, u)
            base = len(vertices) // 8
            for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [half * (n[i] + a * u[i] + b * v[i]) for i in range(3)]
                vertices += p + n + [(a + 1) / 2, (1 - b) / 2]
            indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return vertices, indices


def write(path):
    f = SceneFile()
    picture = f.string("moth.png")
    texture = f.alloc(5)
    f.rel(texture, picture)
    name, effect, slots = f.string("Lantern"), f.string("lantern.fx"), f.alloc(4)
    material = f.alloc(16)
    f.rel(material, name)
    f.rel(material + 4, effect)
    f.u32(material + 8, 1)
    f.rel(material + 12, slots)

    vertices, indices = box(0.5)
    index_data = f.alloc(2 * len(indices))
    struct.pack_into("<%dH" % len(indices), f.b, index_data, *indices)
    vertex_data = f.floats(vertices)
    mesh = f.alloc(28)
    f.u32(mesh + 4, 0x105)  # position, normal, one texture coordinate set
    f.u32(mesh + 8, len(indices))
    f.rel(mesh + 12, index_data)
    f.u32(mesh + 16, len(vertices) // 8)
    f.rel(mesh + 20, vertex_data)

    # The camera circles at radius 6 and height 2 over the demo's 16 seconds, looking at the
    # lantern; the lantern turns about its vertical axis and bobs.
    times = [i * 0.5 for i in range(33)]
    eye, turn = [], []
    for t in times:
        a = t / 16 * 2 * math.pi
        p = (6 * math.sin(a), 2 + 0.5 * math.sin(a * 3), 6 * math.cos(a))
        z = normalise(p)  # the camera looks along its -Z axis
        x = normalise(cross((0, 1, 0), z))
        y = cross(z, x)
        eye += p
        turn += quaternion((x, y, z))
    camera = f.node(0, "Camera01", f.curve(times, eye), f.curve(times, turn), extra=12)
    struct.pack_into("<ff", f.b, camera + 29, 0.1, 100)
    f.rel(camera + 37, f.curve([0, 8, 16], [0.9, 0.7, 0.9]))

    spin = []
    for t in times:
        half = t * 0.4
        spin += (0, math.sin(half), 0, math.cos(half))
    bob = []
    for t in times:
        bob += (0, 0.3 * math.sin(t * 1.3), 0)
    lantern = f.node(2, "Lantern", f.curve(times, bob), f.curve(times, spin), extra=12)
    f.u32(lantern + 29, 1)
    f.rel(lantern + 33, f.alloc(4))  # mesh index 0

    root = f.node(7, "Scene Root")
    f.u32(root + 21, 2)
    f.rel(root + 25, f.table([camera, lantern]))
    f.rel(19, f.table([mesh]))
    f.u32(23, 1)
    f.rel(27, f.table([texture]))
    f.u32(31, 1)
    f.rel(35, f.table([material]))
    f.rel(39, root)
    with open(path, "wb") as out:
        out.write(f.b)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "lantern.ds2"))
