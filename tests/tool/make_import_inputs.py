#!/usr/bin/env python3
# Writes the inputs of the scene-import tests into the folder given: small glTF, GLB, OBJ and
# Collada files made here, so the tests download nothing. For the animated scene it also
# writes, in anim-expected.txt, the world positions of its nodes at three times as glTF defines
# them (linear translation, spherical rotation, parent times child), evaluated here and not by
# the importer: "time node x y z" a line.
import base64
import json
import math
import os
import struct
import sys
import zlib


def floats(values):
    return struct.pack("<%df" % len(values), *values)


class Gltf:
    """A glTF document with one buffer that views and accessors are appended to."""

    def __init__(self):
        self.doc = {"asset": {"version": "2.0"}, "buffers": [], "bufferViews": [],
                    "accessors": []}
        self.data = bytearray()

    def view(self, data):
        while len(self.data) % 4:
            self.data.append(0)
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": len(self.data),
                                        "byteLength": len(data)})
        self.data += data
        return len(self.doc["bufferViews"]) - 1

    def accessor(self, values, kind, component=5126, bounds=False):
        width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[kind]
        fmt = {5126: "f", 5125: "I", 5123: "H"}[component]
        a = {"bufferView": self.view(struct.pack("<%d%s" % (len(values), fmt), *values)),
             "componentType": component, "count": len(values) // width, "type": kind}
        if bounds:
            a["min"] = [min(values[i::width]) for i in range(width)]
            a["max"] = [max(values[i::width]) for i in range(width)]
        self.doc["accessors"].append(a)
        return len(self.doc["accessors"]) - 1

    def mesh(self, name, positions, indices, normals=None, uvs=None, material=None,
             index_type=5123):
        attributes = {"POSITION": self.accessor(positions, "VEC3", bounds=True)}
        if normals:
            attributes["NORMAL"] = self.accessor(normals, "VEC3")
        if uvs:
            attributes["TEXCOORD_0"] = self.accessor(uvs, "VEC2")
        primitive = {"attributes": attributes,
                     "indices": self.accessor(indices, "SCALAR", index_type)}
        if material is not None:
            primitive["material"] = material
        self.doc.setdefault("meshes", []).append({"name": name, "primitives": [primitive]})
        return len(self.doc["meshes"]) - 1

    def save_gltf(self, path):
        self.doc["buffers"] = [{"byteLength": len(self.data), "uri":
                                "data:application/octet-stream;base64," +
                                base64.b64encode(bytes(self.data)).decode()}]
        with open(path, "w") as f:
            json.dump(self.doc, f)

    def save_glb(self, path):
        while len(self.data) % 4:
            self.data.append(0)
        self.doc["buffers"] = [{"byteLength": len(self.data)}]
        text = json.dumps(self.doc).encode()
        text += b" " * (-len(text) % 4)
        body = (struct.pack("<II", len(text), 0x4E4F534A) + text +
                struct.pack("<II", len(self.data), 0x004E4942) + bytes(self.data))
        with open(path, "wb") as f:
            f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)


def png(width, height, rgb_rows):
    raw = b"".join(b"\0" + bytes(row) for row in rgb_rows)
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# A square of half-size 1 in the XY plane facing +Z, texture origin at its top left.
SQUARE = [-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0]
SQUARE_NORMALS = [0, 0, 1] * 4
SQUARE_UVS = [0, 1, 1, 1, 1, 0, 0, 0]
SQUARE_INDICES = [0, 1, 2, 0, 2, 3]


def axis_angle(axis, angle):
    s = math.sin(angle / 2)
    return [axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2)]


# The animated scene: "Parent" moves and turns about Y; its child "Child" (a red square) is
# turned 45 degrees about Z and moves up; "Camera" moves back.
PARENT_T = ([0, 1, 2], [[0, 0, 0], [2, 0, 0], [2, 2, 0]])
PARENT_R = ([0, 2], [axis_angle([0, 1, 0], 0), axis_angle([0, 1, 0], math.pi / 2)])
CHILD_T = ([0, 2], [[1, 0, 0], [1, 1, 0]])
CHILD_R = axis_angle([0, 0, 1], math.pi / 4)
CAMERA_T = ([0, 2], [[1, 0.5, 10], [1.5, 0.5, 12]])
YFOV, ASPECT = 0.8, 1.5


def segment(keys, t):
    """The key index i and fraction s such that t lies s of the way from key i - 1 to key i;
    s is 1 at or after the last key and i 0 before the first."""
    times = keys[0]
    if t <= times[0]:
        return 0, 1.0
    for i in range(1, len(times)):
        if t <= times[i]:
            return i, (t - times[i - 1]) / (times[i] - times[i - 1])
    return len(times) - 1, 1.0


def lerp(keys, t):
    i, s = segment(keys, t)
    values = keys[1]
    if s == 1.0:
        return values[i]
    return [a + s * (b - a) for a, b in zip(values[i - 1], values[i])]


def slerp(keys, t):
    i, s = segment(keys, t)
    values = keys[1]
    if s == 1.0:
        return values[i]
    a, b = values[i - 1], values[i]
    d = sum(x * y for x, y in zip(a, b))
    if d < 0:
        b, d = [-x for x in b], -d
    theta = math.acos(min(1.0, d))
    if theta < 1e-9:
        return a
    wa = math.sin((1 - s) * theta) / math.sin(theta)
    wb = math.sin(s * theta) / math.sin(theta)
    return [wa * x + wb * y for x, y in zip(a, b)]


def rotate(q, v):
    x, y, z, w = q
    m = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [sum(m[r][c] * v[c] for c in range(3)) for r in range(3)]


def expected_positions():
    lines = []
    for t in (0.0, 1.0, 2.0):
        parent = lerp(PARENT_T, t)
        child_local = lerp(CHILD_T, t)
        child = [p + d for p, d in zip(parent, rotate(slerp(PARENT_R, t), child_local))]
        for name, p in (("Parent", parent), ("Child", child), ("Camera", lerp(CAMERA_T, t))):
            lines.append("%g %s %.9g %.9g %.9g" % (t, name, p[0], p[1], p[2]))
    return "\n".join(lines) + "\n"


def animated(folder):
    g = Gltf()
    g.doc["materials"] = [{"name": "Red", "pbrMetallicRoughness":
                           {"baseColorFactor": [1, 0, 0, 1]}}]
    g.mesh("Square", SQUARE, SQUARE_INDICES, SQUARE_NORMALS, SQUARE_UVS, material=0)
    g.doc["cameras"] = [{"type": "perspective", "perspective":
                         {"yfov": YFOV, "aspectRatio": ASPECT, "znear": 0.25, "zfar": 80}}]
    g.doc["nodes"] = [{"name": "Parent", "children": [1]},
                      {"name": "Child", "mesh": 0, "rotation": CHILD_R},
                      {"name": "Camera", "camera": 0}]
    g.doc["scenes"] = [{"nodes": [0, 2]}]
    g.doc["scene"] = 0
    samplers, channels = [], []

    def channel(node, path, times, values, kind):
        samplers.append({"input": g.accessor(times, "SCALAR", bounds=True),
                         "output": g.accessor([v for key in values for v in key], kind),
                         "interpolation": "LINEAR"})
        channels.append({"sampler": len(samplers) - 1, "target": {"node": node, "path": path}})

    channel(0, "translation", PARENT_T[0], PARENT_T[1], "VEC3")
    channel(0, "rotation", PARENT_R[0], PARENT_R[1], "VEC4")
    channel(1, "translation", CHILD_T[0], CHILD_T[1], "VEC3")
    channel(2, "translation", CAMERA_T[0], CAMERA_T[1], "VEC3")
    g.doc["animations"] = [{"name": "Move", "samplers": samplers, "channels": channels}]
    g.save_gltf(os.path.join(folder, "anim.gltf"))
    with open(os.path.join(folder, "anim-expected.txt"), "w") as f:
        f.write(expected_positions())


def textured_quad(folder):
    # Top row red, green; bottom row blue, white; and a flat normal map.
    picture = png(2, 2, [[255, 0, 0, 0, 255, 0], [0, 0, 255, 255, 255, 255]])
    g = Gltf()
    g.mesh("Quad", SQUARE, SQUARE_INDICES, SQUARE_NORMALS, SQUARE_UVS, material=0)
    flat = png(1, 1, [[128, 128, 255]])
    g.doc["images"] = [{"bufferView": g.view(picture), "mimeType": "image/png"},
                       {"bufferView": g.view(flat), "mimeType": "image/png"}]
    g.doc["samplers"] = [{"magFilter": 9728, "minFilter": 9728}]
    g.doc["textures"] = [{"source": 0, "sampler": 0}, {"source": 1}]
    g.doc["materials"] = [{"name": "Picture", "normalTexture": {"index": 1},
                           "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    g.doc["nodes"] = [{"name": "Quad", "mesh": 0}]
    g.doc["scenes"] = [{"nodes": [0]}]
    g.save_glb(os.path.join(folder, "quad.glb"))


# 350 x 200 vertices at (column, row, 0); two triangles per cell.
BIG_COLUMNS, BIG_ROWS = 350, 200


def big(folder):
    positions, indices = [], []
    for r in range(BIG_ROWS):
        for c in range(BIG_COLUMNS):
            positions += [c, r, 0]
    for r in range(BIG_ROWS - 1):
        for c in range(BIG_COLUMNS - 1):
            v = r * BIG_COLUMNS + c
            indices += [v, v + 1, v + BIG_COLUMNS + 1, v, v + BIG_COLUMNS + 1, v + BIG_COLUMNS]
    g = Gltf()
    g.mesh("Grid", positions, indices, index_type=5125)
    g.doc["nodes"] = [{"name": "Grid", "mesh": 0}]
    g.doc["scenes"] = [{"nodes": [0]}]
    g.save_gltf(os.path.join(folder, "big.gltf"))


def stretched(folder):
    g = Gltf()
    g.mesh("Square", SQUARE, SQUARE_INDICES, SQUARE_NORMALS)
    g.doc["nodes"] = [{"name": "Stretched", "mesh": 0, "scale": [1, 2, 3]},
                      {"name": "Even", "mesh": 0, "scale": [2, 2, 2]}]
    g.doc["scenes"] = [{"nodes": [0, 1]}]
    g.save_gltf(os.path.join(folder, "stretched.gltf"))


def unordered(folder):
    # Key times must ascend; these go back.
    g = Gltf()
    g.doc["nodes"] = [{"name": "Backwards"}]
    g.doc["scenes"] = [{"nodes": [0]}]
    g.doc["animations"] = [{"samplers": [{"input": g.accessor([0, 2, 1], "SCALAR", bounds=True),
                                          "output": g.accessor([0, 0, 0, 1, 0, 0, 2, 0, 0], "VEC3")}],
                            "channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}]}]
    g.save_gltf(os.path.join(folder, "unordered.gltf"))


def external_textures(folder):
    # One texture beside the file, one whose name the format cannot hold.
    with open(os.path.join(folder, "wall.png"), "wb") as f:
        f.write(png(1, 1, [[0, 255, 0]]))
    for name, uri in (("external.gltf", "wall.png"), ("longname.gltf", "x" * 300 + ".png")):
        g = Gltf()
        g.mesh("Square", SQUARE, SQUARE_INDICES, SQUARE_NORMALS, SQUARE_UVS, material=0)
        g.doc["images"] = [{"uri": uri}]
        g.doc["textures"] = [{"source": 0}]
        g.doc["materials"] = [{"name": "Wall", "pbrMetallicRoughness":
                               {"baseColorTexture": {"index": 0}}}]
        g.doc["nodes"] = [{"name": "Wall", "mesh": 0}]
        g.doc["scenes"] = [{"nodes": [0]}]
        g.save_gltf(os.path.join(folder, name))


def damaged(folder):
    with open(os.path.join(folder, "damaged.gltf"), "w") as f:
        f.write('{"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"na')


def obj(folder):
    with open(os.path.join(folder, "tri.mtl"), "w") as f:
        f.write("newmtl Blue\nKd 0 0 1\n")
    with open(os.path.join(folder, "tri.obj"), "w") as f:
        f.write("mtllib tri.mtl\no Tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                "vn 0 0 1\nusemtl Blue\nf 1//1 2//1 4//1 3//1\n")


# A Collada file with Z up: its node 5 up, its triangle's third corner 1 up from the node.
COLLADA = """<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries>
    <geometry id="tri" name="Tri"><mesh>
      <source id="tri-pos"><float_array id="tri-pos-array" count="9">0 0 0 1 0 0 0 0 1</float_array>
        <technique_common><accessor source="#tri-pos-array" count="3" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="tri-vtx"><input semantic="POSITION" source="#tri-pos"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#tri-vtx" offset="0"/><p>0 1 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="Scene" name="Scene">
      <node id="Up" name="Up"><translate>0 0 5</translate><instance_geometry url="#tri"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
"""


def collada(folder):
    with open(os.path.join(folder, "up.dae"), "w") as f:
        f.write(COLLADA)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    for make in (animated, textured_quad, big, stretched, damaged, obj, collada, unordered,
                 external_textures):
        make(folder)


if __name__ == "__main__":
    main()
