#!/usr/bin/env python3
# Writes the showcase's own scene file, showcase.ds2: the materials the scene nodes draw with
# (sea, particle flow, particle field, tubes, the serpent, the crystal), a crystal model that
# carries spherical-harmonic transfer data, a serpent model with the path it swims along, and
# the splines the particles flow on. The records are laid out by the scene writer of the moth
# example. Usage: make_scene.py [OUT]
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "moth"))
from make_scene import SceneFile, cross, normalise  # noqa: E402


class ShowcaseScene(SceneFile):
    """The moth's writer, plus the two records it lacks: splines and transfer data."""

    def spline(self, knots, closed=False):
        data = self.floats([c for k in knots for c in k])
        at = self.alloc(8)
        struct.pack_into("<HH", self.b, at, 1 if closed else 0, len(knots))
        self.rel(at + 4, data)
        return at

    def splines(self, name, splines):
        node = self.node(14, name)
        self.u32(node + 29, len(splines))
        self.rel(node + 33, self.table(splines))
        return node

    def model(self, name, mesh_index, sh=0):
        node = self.node(2, name)
        self.u32(node + 29, 1)
        indices = self.alloc(4)
        self.u32(indices, mesh_index)
        self.rel(node + 33, indices)
        self.rel(node + 37, sh)
        return node

    def sh(self, order, terms, values):
        data = self.floats(values)
        at = self.alloc(12)
        self.b[at], self.b[at + 1] = order, terms
        self.u32(at + 4, len(values))
        self.rel(at + 8, data)
        return at


# ---- spherical harmonics: the engine's real basis, order 3 (9 coefficients) ----

def sh_basis(d):
    """The nine basis values at the unit direction d, in the engine's order and signs."""
    x, y, z = normalise(d)
    c0, c1 = 0.28209479, 0.48860251
    c2, c3, c4 = 1.09254843, 0.31539157, 0.54627421
    return [c0, -c1 * y, c1 * z, -c1 * x,
            c2 * x * y, -c2 * y * z, c3 * (3 * z * z - 1), -c2 * x * z, c4 * (x * x - y * y)]


def diffuse_transfer(d):
    """Transfer of a diffuse surface facing d: dotted with a lighting it gives the light the
    surface sends back (a directional light of colour 1 straight on gives 1)."""
    lobe = [1.0, 2.0 / 3, 1.0 / 4]  # the clamped cosine per band, divided by pi
    return [b * lobe[int(math.isqrt(i))] for i, b in enumerate(sh_basis(d))]


# The crystal's transfer: term 0 is the ambient (the lighting's average), terms 1 to 6 the
# light arriving from +X, -X, +Y, -Y, +Z, -Z of the model. The shader blends the six by the
# normal, an "ambient cube" that the engine re-lights whenever the crystal turns. Ice blue.
CRYSTAL_ALBEDO = (0.75, 0.9, 1.0)
CUBE_DIRECTIONS = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]


def crystal_transfer():
    ambient = [0.28209479] + [0.0] * 8
    values = []
    for group in [ambient] + [diffuse_transfer(d) for d in CUBE_DIRECTIONS]:
        for albedo in CRYSTAL_ALBEDO:
            values += [v * albedo for v in group]
    return values


# ---- meshes ----

def crystal_mesh():
    """A long double pyramid of eight facets a side, flat-shaded: position and normal."""
    ring = [(math.cos(a * math.pi / 4), math.sin(a * math.pi / 4)) for a in range(8)]
    top, bottom = (0, 0, 2.2), (0, 0, -1.4)
    vertices, indices = [], []
    for i in range(8):
        (ax, ay), (bx, by) = ring[i], ring[(i + 1) % 8]
        for tip, order in ((top, 1), (bottom, -1)):
            tri = [(ax, ay, 0), (bx, by, 0), tip][::order]
            n = normalise(cross([tri[1][k] - tri[0][k] for k in range(3)],
                                [tri[2][k] - tri[0][k] for k in range(3)]))
            base = len(vertices) // 6
            for p in tri:
                vertices += list(p) + list(n)
            indices += [base, base + 1, base + 2]
    return vertices, indices


def serpent_mesh(length=6.0, rings=72, sides=8):
    """A body along Y from -length/2 to length/2, fattest behind the head: position, normal,
    texture coordinate (around, along). The path deform shader bends it along its path."""
    vertices, indices = [], []
    for r in range(rings):
        v = r / (rings - 1)
        y = (v - 0.5) * length
        radius = 0.05 + 0.3 * math.sin(math.pi * v ** 0.7)
        for s in range(sides + 1):
            a = 2 * math.pi * s / sides
            n = (math.cos(a), 0.0, math.sin(a))
            vertices += [radius * n[0], y, radius * n[2]] + list(n) + [s / sides, v]
    for r in range(rings - 1):
        for s in range(sides):
            o = r * (sides + 1) + s
            p = o + sides + 1
            indices += [o, p, o + 1, o + 1, p, p + 1]
    return vertices, indices


# ---- splines ----

def trefoil(knots=64, scale=2.2):
    """The serpent's path: a trefoil knot, closed (the last knot repeats the first)."""
    out = []
    for i in range(knots):
        t = 2 * math.pi * i / (knots - 1)
        out.append((scale * (math.sin(t) + 2 * math.sin(2 * t)),
                    scale * 0.8 * -math.sin(3 * t),
                    scale * (math.cos(t) - 2 * math.cos(2 * t))))
    return out


def vortex(index, count=6, knots=14):
    """One arm of a whirl: out from the centre and up, turning as it climbs."""
    out = []
    for i in range(knots):
        f = i / (knots - 1)
        a = 2 * math.pi * index / count + f * 4.0
        r = 0.3 + 4.5 * f
        out.append((r * math.cos(a), -3.0 + 7.0 * f * f, r * math.sin(a)))
    return out


def write(path):
    f = ShowcaseScene()
    ramp = f.texture("ramp.png")
    names = [("Sea", "sea.fx", []), ("Flow", "flow.fx", []), ("Field", "field.fx", [0]),
             ("Tube", "tube.fx", []), ("Serpent", "serpent.fx", []), ("Crystal", "crystal.fx", [])]
    materials = [f.material(n, fx, t) for n, fx, t in names]

    vertices, indices = crystal_mesh()
    crystal_geometry = f.mesh(0x005, vertices, len(vertices) // 6, indices, 5)
    vertices, indices = serpent_mesh()
    serpent_geometry = f.mesh(0x105, vertices, len(vertices) // 8, indices, 4)

    crystal = f.model("Crystal", 0, f.sh(3, 6, crystal_transfer()))
    serpent = f.model("Serpent", 1)
    serpent_path = f.splines("SerpentPath", [f.spline(trefoil())])
    flows = f.splines("Flows", [f.spline(vortex(i)) for i in range(6)])

    root = f.node(7, "Scene Root")
    f.children(root, [crystal, serpent, serpent_path, flows])
    f.finish([crystal_geometry, serpent_geometry], [ramp], materials, root)
    with open(path, "wb") as out:
        out.write(f.b)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "showcase.ds2"))
