// Writes scene files for tests: records are appended one after another and refer to each other
// by relative offsets, as an exporter lays them out. Offsets returned are from the file start.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

class SceneBuilder {
public:
    SceneBuilder() : bytes(43, 0) {
        U32(0, 0x4E454353);
        U32(4, 11);
    }

    size_t Alloc(size_t n) {
        size_t at = bytes.size();
        bytes.resize(at + n, 0);
        return at;
    }
    void U8(size_t at, uint8_t v) { bytes[at] = v; }
    void U16(size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    void U32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void F32(size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }
    // The rel at field pointing to target (0: none).
    void Rel(size_t field, size_t target) {
        U32(field, target ? uint32_t(int64_t(target) - int64_t(field)) : 0);
    }

    // Where the rel at field points.
    size_t Target(size_t field) const {
        uint32_t rel;
        std::memcpy(&rel, &bytes[field], 4);
        return size_t(int64_t(field) + int32_t(rel));
    }

    size_t String(const char* s) {
        size_t at = Alloc(std::strlen(s) + 1);
        std::memcpy(&bytes[at], s, std::strlen(s));
        return at;
    }
    size_t Floats(const std::vector<float>& v) {
        size_t at = Alloc(4 * v.size());
        for (size_t i = 0; i < v.size(); ++i) F32(at + 4 * i, v[i]);
        return at;
    }
    size_t Words(const std::vector<uint32_t>& v) {
        size_t at = Alloc(4 * v.size());
        for (size_t i = 0; i < v.size(); ++i) U32(at + 4 * i, v[i]);
        return at;
    }
    // An array of rels to the given records.
    size_t Rels(const std::vector<size_t>& targets) {
        size_t at = Alloc(4 * targets.size());
        for (size_t i = 0; i < targets.size(); ++i) Rel(at + 4 * i, targets[i]);
        return at;
    }

    // values: keys x width floats.
    size_t Curve(const std::vector<float>& times, const std::vector<float>& values) {
        size_t t = Floats(times), v = Floats(values);
        size_t at = Alloc(12);
        U32(at, uint32_t(times.size()));
        Rel(at + 4, t);
        Rel(at + 8, v);
        return at;
    }

    size_t Texture(const char* file, uint8_t flags = 0) {
        size_t name = String(file);
        size_t at = Alloc(5);
        Rel(at, name);
        U8(at + 4, flags);
        return at;
    }
    size_t Material(const char* name, const char* effect, const std::vector<uint32_t>& textures) {
        size_t n = String(name), e = String(effect);
        size_t list = textures.empty() ? 0 : Words(textures);
        size_t at = Alloc(16);
        Rel(at, n);
        Rel(at + 4, e);
        U32(at + 8, uint32_t(textures.size()));
        Rel(at + 12, list);
        return at;
    }
    // vertices: the raw vertex bytes (vertexCount x stride); indices written 16- or 32-bit
    // as the vertex count asks.
    size_t Mesh(uint32_t format, uint32_t vertexCount, const std::vector<uint8_t>& vertices,
                const std::vector<uint32_t>& indices, uint32_t material) {
        const bool wide = vertexCount >= 65535;
        size_t ix = Alloc(indices.size() * (wide ? 4 : 2));
        for (size_t i = 0; i < indices.size(); ++i) {
            if (wide)
                U32(ix + 4 * i, indices[i]);
            else
                U16(ix + 2 * i, uint16_t(indices[i]));
        }
        size_t vx = Alloc(vertices.size());
        if (!vertices.empty()) std::memcpy(&bytes[vx], vertices.data(), vertices.size());
        size_t at = Alloc(28);
        U32(at + 4, format);
        U32(at + 8, uint32_t(indices.size()));
        Rel(at + 12, indices.empty() ? 0 : ix);
        U32(at + 16, vertexCount);
        Rel(at + 20, vertices.empty() ? 0 : vx);
        U32(at + 24, material);
        return at;
    }
    static std::vector<uint8_t> Positions(const std::vector<float>& xyz) {
        std::vector<uint8_t> out(4 * xyz.size());
        std::memcpy(out.data(), xyz.data(), out.size());
        return out;
    }

    // A node with its common part and the type's own part (zeros, to be filled by the
    // helpers below).
    size_t Node(uint8_t type, const char* name, size_t position = 0, size_t rotation = 0,
                size_t scale = 0) {
        size_t n = name ? String(name) : 0;
        size_t extra = type == 14 ? 8 : (type == 0 || type == 2) ? 12 : 0;
        size_t at = Alloc(29 + extra);
        U8(at, type);
        Rel(at + 1, n);
        Rel(at + 5, position);
        Rel(at + 9, rotation);
        Rel(at + 13, scale);
        return at;
    }
    void Children(size_t node, const std::vector<size_t>& children) {
        size_t list = Rels(children);
        U32(node + 21, uint32_t(children.size()));
        Rel(node + 25, list);
    }
    void Camera(size_t node, float nearZ, float farZ, size_t fov) {
        F32(node + 29, nearZ);
        F32(node + 33, farZ);
        Rel(node + 37, fov);
    }
    void Model(size_t node, const std::vector<uint32_t>& meshes, size_t sh = 0) {
        size_t list = Words(meshes);
        U32(node + 29, uint32_t(meshes.size()));
        Rel(node + 33, list);
        Rel(node + 37, sh);
    }
    size_t Spline(bool closed, const std::vector<float>& knots) {
        size_t k = Floats(knots);
        size_t at = Alloc(8);
        U16(at, closed ? 1 : 0);
        U16(at + 2, uint16_t(knots.size() / 3));
        Rel(at + 4, k);
        return at;
    }
    void Splines(size_t node, const std::vector<size_t>& splines) {
        size_t list = Rels(splines);
        U32(node + 29, uint32_t(splines.size()));
        Rel(node + 33, list);
    }
    size_t Sh(uint8_t order, uint8_t terms, const std::vector<float>& floats) {
        size_t f = Floats(floats);
        size_t at = Alloc(12);
        U8(at, order);
        U8(at + 1, terms);
        U32(at + 4, uint32_t(floats.size()));
        Rel(at + 8, f);
        return at;
    }

    // The header's tables and root.
    void Finish(const std::vector<size_t>& meshes, const std::vector<size_t>& textures,
                const std::vector<size_t>& materials, size_t root) {
        if (!meshes.empty()) Rel(19, Rels(meshes));
        U32(23, uint32_t(textures.size()));
        if (!textures.empty()) Rel(27, Rels(textures));
        U32(31, uint32_t(materials.size()));
        if (!materials.empty()) Rel(35, Rels(materials));
        Rel(39, root);
    }

    std::vector<uint8_t> bytes;
};

// A scene with something of every kind, and where its records are:
//   root "Scene Root" (transform)
//     "Camera01" (camera: near 1, far 500, field of view 0.5 then 1.0)
//     "Group" (transform) > "Box" (model: mesh 0, order-2 SH data)
//     "box" (model: meshes 1 and 0)
//     "Paths" (splines: a closed triangle, an open two-knot line)
// Textures "wall.png" and the cube "sky.dds"; materials "Stone" (stone.fx, wall.png) and
// "Sky" (sky.fx, sky.dds then wall.png). Mesh 0: a quad with one texture coordinate set
// (flags 0x0101) on material 0; mesh 1: a triangle of positions only on material 1.
struct RichScene {
    SceneBuilder b;
    size_t root, camera, group, box, box2, paths, mesh0, mesh1, wall, sky, stone, skyMaterial;
    size_t positionCurve, spline0, sh;

    RichScene() {
        wall = b.Texture("wall.png");
        sky = b.Texture("sky.dds", 1);
        stone = b.Material("Stone", "stone.fx", {0});
        skyMaterial = b.Material("Sky", "sky.fx", {1, 0});
        // x, y, z, u, v
        const float quad[] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0};
        std::vector<uint8_t> quadBytes(sizeof quad);
        std::memcpy(quadBytes.data(), quad, sizeof quad);
        mesh0 = b.Mesh(0x0101, 4, quadBytes, {0, 1, 2, 0, 2, 3}, 0);
        mesh1 = b.Mesh(0x0001, 3, SceneBuilder::Positions({0, 0, 0, 3, 0, 0, 0, 4, 0}),
                       {0, 1, 2}, 1);

        positionCurve = b.Curve({0, 1, 2}, {0, 0, 0, 10, 0, 0, 20, 0, 0});
        size_t fov = b.Curve({0, 1}, {0.5f, 1.0f});
        camera = b.Node(0, "Camera01", positionCurve);
        b.Camera(camera, 1, 500, fov);
        std::vector<float> transfer(3 * 4, 0.25f);
        sh = b.Sh(2, 0, transfer);
        box = b.Node(2, "Box");
        b.Model(box, {0}, sh);
        group = b.Node(7, "Group");
        b.Children(group, {box});
        box2 = b.Node(2, "box");
        b.Model(box2, {1, 0});
        paths = b.Node(14, "Paths");
        spline0 = b.Spline(true, {0, 0, 0, 1, 0, 0, 0, 1, 0});
        b.Splines(paths, {spline0, b.Spline(false, {0, 0, 0, 0, 0, 5})});
        root = b.Node(7, "Scene Root");
        b.Children(root, {camera, group, box2, paths});
        b.Finish({mesh0, mesh1}, {wall, sky}, {stone, skyMaterial}, root);
    }
};
