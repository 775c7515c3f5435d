// Input: a scene file, packed or not. What UnpackSceneFile accepts is read through every view,
// the way the scene module and the nodes read it; the sanitizers catch any read outside.
#include <cstring>
#include <vector>

#include "runtime/Log.h"
#include "scene/SceneFile.h"

using namespace NScene;

namespace {

// Volatile, so the compiler must keep the reads that feed it; otherwise they could be dropped and
// the sanitizers would have nothing to check.
volatile float g_sink;

// width is the number of floats in a key, from 1 to 4: v has room for four, and 0 would index
// before it.
void Curve(SceneCurve c, uint32_t width) {
    float v[4];
    for (uint32_t i = 0; i < c.KeyCount(); ++i) {
        c.Value(i, width, v);
        g_sink = g_sink + c.Time(i) + v[width - 1];
    }
}

void Mesh(SceneMesh m) {
    Gr::VertexElement elements[16];
    uint32_t stride = 0;
    SceneVertexElements(m.Format(), elements, &stride);
    const uint8_t* v = m.Vertices();
    // Touches the first byte of each vertex, and the next line the last byte of the last one. With
    // a stride of 32 and 3 vertices that is 0, 32 and 64, then 95.
    for (uint32_t i = 0; v && i < m.VertexCount(); ++i) g_sink = g_sink + v[size_t(stride) * i];
    if (m.VertexCount() && stride) g_sink = g_sink + v[size_t(stride) * m.VertexCount() - 1];
    const uint8_t* ix = m.Indices();
    const size_t width = m.Index32() ? 4 : 2;
    // The last byte is enough to show that the array fits: six 16-bit indices end at byte 11.
    if (m.IndexCount()) g_sink = g_sink + ix[width * m.IndexCount() - 1];
}

// Reads what any node has, then only the fields that belong to its type, then goes down into the
// children.
void Node(const SceneImage& image, SceneNode n) {
    g_sink = g_sink + float(std::strlen(n.Name())) + float(std::strlen(NodeTypeName(n.Type())));
    Curve(n.Position(), 3);
    Curve(n.Rotation(), 4);
    Curve(n.Scale(), 1);
    if (n.Type() == NODE_CAMERA) {
        g_sink = g_sink + n.Near() + n.Far();
        Curve(n.FieldOfView(), 1);
    } else if (n.Type() == NODE_MODEL) {
        for (uint32_t i = 0; i < n.MeshCount(); ++i) Mesh(image.Mesh(n.MeshIndex(i)));
        // The record is optional, and its floats are read only when it tests true.
        if (SceneShRecord sh = n.Sh())
            for (uint32_t i = 0; i < sh.FloatCount(); ++i) g_sink = g_sink + sh.Float(i);
        // The result is dropped; the lookup itself is what is being exercised.
        image.ModelMaterial(n);
    } else if (n.Type() == NODE_SPLINES) {
        float k[3];
        for (uint32_t i = 0; i < n.SplineCount(); ++i)
            for (uint32_t j = 0; j < n.Spline(i).KnotCount(); ++j) n.Spline(i).Knot(j, k);
    }
    for (uint32_t i = 0; i < n.ChildCount(); ++i) Node(image, n.Child(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser, so the four log slots are set to null once, on the first input, and
    // not again for each one.
    static const bool quiet = [] {
        for (unsigned slot = 0; slot < 4; ++slot) SetLogSink(slot, nullptr);
        return true;
    }();
    (void)quiet;
    // Packed sizes beyond this only cost the fuzzer memory.
    if (size >= 4 && ReadU32(data) != kSceneSignature && ReadU32(data) > (1u << 20)) return -1;
    std::vector<uint8_t> file(data, data + size), image;
    uint32_t meshCount = 0;
    // A refusal is a valid outcome and ends the input here; the views below are built only on an
    // accepted image.
    if (UnpackSceneFile(u"fuzz.ds2", file, image, &meshCount) != SceneUnpack::kOk) return 0;
    // The view is given a pointer into image, so image must stay alive and unchanged while scene
    // is used.
    SceneImage scene(image.data(), meshCount);
    if (SceneNode root = scene.Root()) Node(scene, root);
    for (uint32_t i = 0; i < scene.TextureCount(); ++i)
        g_sink = g_sink + float(std::strlen(scene.Texture(i).File()));
    for (uint32_t i = 0; i < scene.MaterialCount(); ++i) {
        SceneMaterial m = scene.Material(i);
        for (uint32_t t = 0; t < m.TextureCount(); ++t) scene.Texture(m.TextureIndex(t)).IsCube();
        g_sink = g_sink + float(std::strlen(m.Name()) + std::strlen(m.EffectFile()));
    }
    // Goes through the whole mesh table, so meshes that no model node refers to are read as well.
    for (uint32_t i = 0; i < scene.MeshCount(); ++i) Mesh(scene.Mesh(i));
    // Fixed names, so the searches run whether or not the scene holds a match.
    scene.FindNode("camera01");
    scene.FindMaterial("stone");
    return 0;
}
