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

    def texture(self, name, cube=False):
        n = self.string(name)
        at = self.alloc(5)
        self.rel(at, n)
        self.b[at + 4] = 1 if cube else 0
        return at

    def material(self, name, effect, textures):
        n, e = self.string(name), self.string(effect)
        slots = self.alloc(4 * len(textures))
        for i, t in enumerate(textures):
            self.u32(slots + 4 * i, t)
        at = self.alloc(16)
        self.rel(at, n)
        self.rel(at + 4, e)
        self.u32(at + 8, len(textures))
        self.rel(at + 12, slots)
        return at

    def mesh(self, flags, vertices, count, indices, material):
        """vertices: count vertices of floats laid out by the flags; 16-bit indices."""
        index_data = self.alloc(2 * len(indices))
        struct.pack_into("<%dH" % len(indices), self.b, index_data, *indices)
        vertex_data = self.floats(vertices)
        at = self.alloc(28)
        self.u32(at + 4, flags)
        self.u32(at + 8, len(indices))
        self.rel(at + 12, index_data)
        self.u32(at + 16, count)
        self.rel(at + 20, vertex_data)
        self.u32(at + 24, material)
        return at

    def node(self, kind, name, position=0, rotation=0, scale=0):
        """The common part, and room for the part of cameras (0), models (2) and splines (14)."""
        n = self.string(name)
        at = self.alloc(29 + {0: 12, 2: 12, 14: 8}.get(kind, 0))
        self.b[at] = kind
        for offset, target in ((1, n), (5, position), (9, rotation), (13, scale)):
            self.rel(at + offset, target)
        return at

    def children(self, node, kids):
        self.u32(node + 21, len(kids))
        self.rel(node + 25, self.table(kids))

    def finish(self, meshes, textures, materials, root):
        self.rel(19, self.table(meshes))
        self.u32(23, len(textures))
        self.rel(27, self.table(textures))
        self.u32(31, len(materials))
        self.rel(35, self.table(materials))
        self.rel(39, root)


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
    texture = f.texture("moth.png")
    material = f.material("Lantern", "lantern.fx", [0])
    vertices, indices = box(0.5)
    mesh = f.mesh(0x105, vertices, len(vertices) // 8, indices, 0)  # position, normal, uv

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
    camera = f.node(0, "Camera01", f.curve(times, eye), f.curve(times, turn))
    struct.pack_into("<ff", f.b, camera + 29, 0.1, 100)
    f.rel(camera + 37, f.curve([0, 8, 16], [0.9, 0.7, 0.9]))

    spin, bob = [], []
    for t in times:
        spin += (0, math.sin(t * 0.4), 0, math.cos(t * 0.4))
        bob += (0, 0.3 * math.sin(t * 1.3), 0)
    lantern = f.node(2, "Lantern", f.curve(times, bob), f.curve(times, spin))
    f.u32(lantern + 29, 1)
    f.rel(lantern + 33, f.alloc(4))  # mesh index 0

    root = f.node(7, "Scene Root")
    f.children(root, [camera, lantern])
    f.finish([mesh], [texture], [material], root)
    with open(path, "wb") as out:
        out.write(f.b)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "lantern.ds2"))
