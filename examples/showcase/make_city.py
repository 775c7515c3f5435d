#!/usr/bin/env python3
# Writes city.gltf, the scene of the showcase's city section, as a modelling tool would export
# it: towers, glass and a ground plane as meshes with glTF materials, a beacon ring that turns
# on the tallest tower, and a camera that flies down the avenue, both animated by keys. The
# build turns it into city.ds2 with `quelmoth-tool scene-import`. Usage: make_city.py [OUT]
import base64
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "moth"))
from make_scene import box, cross, normalise, quaternion  # noqa: E402

FLIGHT = 14.0  # seconds: the length of the city section


class Document:
    """A glTF document whose one buffer is embedded; accessors are appended to it."""

    def __init__(self):
        self.doc = {"asset": {"version": "2.0", "generator": "make_city.py"}, "bufferViews": [],
                    "accessors": [], "meshes": [], "nodes": [], "materials": []}
        self.data = bytearray()

    def accessor(self, values, kind, component=5126):
        width = {"SCALAR": 1, "VEC3": 3, "VEC4": 4, "VEC2": 2}[kind]
        packed = struct.pack("<%d%s" % (len(values), "f" if component == 5126 else "H"), *values)
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": len(self.data),
                                        "byteLength": len(packed)})
        self.data += packed + bytes(-len(packed) % 4)
        accessor = {"bufferView": len(self.doc["bufferViews"]) - 1, "componentType": component,
                    "count": len(values) // width, "type": kind}
        if kind in ("VEC3", "SCALAR") and component == 5126:  # glTF wants bounds on these
            accessor["min"] = [min(values[i::width]) for i in range(width)]
            accessor["max"] = [max(values[i::width]) for i in range(width)]
        self.doc["accessors"].append(accessor)
        return len(self.doc["accessors"]) - 1

    def material(self, name, colour, emissive=(0, 0, 0)):
        self.doc["materials"].append({"name": name, "emissiveFactor": list(emissive),
                                      "pbrMetallicRoughness": {"baseColorFactor": list(colour)}})
        return len(self.doc["materials"]) - 1

    def mesh(self, name, boxes, material):
        """One mesh of boxes, each (centre, half sizes): positions, normals, uvs."""
        positions, normals, uvs, indices = [], [], [], []
        unit, unit_indices = box(1.0)
        for centre, half in boxes:
            base = len(positions) // 3
            for v in range(len(unit) // 8):
                p, n, uv = unit[8 * v:8 * v + 3], unit[8 * v + 3:8 * v + 6], unit[8 * v + 6:8 * v + 8]
                positions += [centre[k] + half[k] * p[k] for k in range(3)]
                normals += n
                uvs += uv
            indices += [base + i for i in unit_indices]
        primitive = {"attributes": {"POSITION": self.accessor(positions, "VEC3"),
                                    "NORMAL": self.accessor(normals, "VEC3"),
                                    "TEXCOORD_0": self.accessor(uvs, "VEC2")},
                     "indices": self.accessor(indices, "SCALAR", 5123), "material": material}
        self.doc["meshes"].append({"name": name, "primitives": [primitive]})
        return len(self.doc["meshes"]) - 1

    def node(self, **fields):
        self.doc["nodes"].append(fields)
        return len(self.doc["nodes"]) - 1

    def save(self, path):
        self.doc["buffers"] = [{"byteLength": len(self.data), "uri": "data:application/octet-stream;base64,"
                                + base64.b64encode(bytes(self.data)).decode()}]
        with open(path, "w") as out:
            json.dump(self.doc, out, indent=1)


def height(i, j):
    """Tower heights: taller towards the centre, varied by a fixed pattern (no randomness)."""
    centre = 1.0 - (abs(i) + abs(j)) / 12.0
    return 2.0 + 9.0 * centre * (0.55 + 0.45 * math.sin(i * 2.3 + j * 1.7) ** 2)


def city(doc):
    towers, glass = [], []
    for i in range(-5, 6):
        for j in range(-5, 6):
            if i == 0:
                continue  # the avenue the camera flies down
            h = height(i, j)
            towers.append(((i * 3.0, h / 2, j * 3.0), (1.0, h / 2, 1.0)))
            # A band of glass every other storey, a little proud of the wall.
            for level in range(1, int(h), 2):
                glass.append(((i * 3.0, level + 0.3, j * 3.0), (1.05, 0.25, 1.05)))
    concrete = doc.material("Concrete", (0.55, 0.55, 0.6, 1))
    window = doc.material("Glass", (0.2, 0.6, 1.0, 1), (0.1, 0.4, 0.9))
    ground = doc.material("Ground", (0.15, 0.1, 0.2, 1))
    neon = doc.material("Neon", (1.0, 0.2, 0.7, 1), (1.0, 0.2, 0.7))
    nodes = [doc.node(name="Towers", mesh=doc.mesh("Towers", towers, concrete)),
             doc.node(name="Windows", mesh=doc.mesh("Windows", glass, window)),
             doc.node(name="Ground", mesh=doc.mesh("Ground", [((0, -0.05, 0), (40, 0.05, 40))], ground))]
    # The beacon: four bars in a cross over the tallest tower, turning once every 4 seconds.
    bars = [((0, 0, 0), (1.6, 0.08, 0.08)), ((0, 0, 0), (0.08, 0.08, 1.6))]
    tallest = max(((i, j) for i in range(-5, 6) for j in range(-5, 6) if i), key=lambda c: height(*c))
    top = (tallest[0] * 3.0, height(*tallest) + 0.8, tallest[1] * 3.0)
    beacon = doc.node(name="Beacon", mesh=doc.mesh("Beacon", bars, neon), translation=list(top))
    return nodes + [beacon], beacon


def camera_keys():
    """Down the avenue at street level, then up and round the tallest towers."""
    times = [0.5 * k for k in range(int(FLIGHT / 0.5) + 1)]
    eye, turn = [], []
    for t in times:
        f = t / FLIGHT
        p = (1.2 * math.sin(f * math.pi * 3), 1.5 + 14.0 * f * f, 20.0 - 26.0 * f)
        # Ten ahead, but no further than the last towers: rising, it looks down onto them.
        at = (0.0, 3.0 + 3.0 * f, max(-12.0, p[2] - 10.0))
        z = normalise([p[k] - at[k] for k in range(3)])  # the camera looks along its -Z axis
        x = normalise(cross((0, 1, 0), z))
        eye += p
        turn += quaternion((x, cross(z, x), z))
    return times, eye, turn


def write(path):
    doc = Document()
    scene_nodes, beacon = city(doc)
    doc.doc["cameras"] = [{"type": "perspective",
                           "perspective": {"yfov": 0.9, "aspectRatio": 16 / 9, "znear": 0.1, "zfar": 200}}]
    camera = doc.node(name="Camera", camera=0)
    doc.doc["scenes"] = [{"nodes": scene_nodes + [camera]}]
    doc.doc["scene"] = 0
    times, eye, turn = camera_keys()
    spin_times = [0.5 * k for k in range(int(FLIGHT / 0.5) + 1)]
    spin = []
    for t in spin_times:
        a = t * math.pi / 4  # half the angle: a quaternion turns by twice its own
        spin += [0.0, math.sin(a), 0.0, math.cos(a)]
    samplers, channels = [], []
    for node, path_name, keys, values, kind in ((camera, "translation", times, eye, "VEC3"),
                                                (camera, "rotation", times, turn, "VEC4"),
                                                (beacon, "rotation", spin_times, spin, "VEC4")):
        samplers.append({"input": doc.accessor(keys, "SCALAR"), "output": doc.accessor(values, kind),
                         "interpolation": "LINEAR"})
        channels.append({"sampler": len(samplers) - 1, "target": {"node": node, "path": path_name}})
    doc.doc["animations"] = [{"name": "Flight", "samplers": samplers, "channels": channels}]
    doc.save(path)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "city.gltf"))
