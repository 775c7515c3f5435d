// RenderArea headless at 1024 x 768: a thousand models of a thousand triangles each (static
// geometry, one material), and ten thousand instances of a twelve-triangle cube drawn with
// GL instancing and with the per-instance loop. Each iteration is one frame ending with
// glFinish; the counters give draw calls and triangles per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "gr/MaterialToken.h"
#include "runtime/Heap.h"

namespace {

// Times whole frames drawn by a headless device. Each benchmark keeps a Scene on its stack, opens
// it, fills it with models and passes the state to Frames, so all the setup falls before the timed
// loop. Strip and Cube return geometry that the caller pushes onto the scene's objects list, and
// Add puts the models there too. The Scene destructor then releases everything, the device last.
// Both instancing benchmarks share the body of Instances and differ only in one device option.
constexpr uint32_t kW = 1024, kH = 768;

const Gr::VertexElement kFormat[] = {{Gr::VERTEX_FLOAT3, Gr::USAGE_POSITION},
                                     {Gr::VERTEX_COLOR, Gr::USAGE_COLOR},
                                     {Gr::VERTEX_END, 0}};
// Must match kFormat byte for byte, three floats and then a packed 32-bit colour, because Strip
// and Cube write this struct straight into locked vertex memory.
struct Vertex {
    float x, y, z;
    uint32_t argb;
};

// vsRows gets the world transform as three rows with the translation in w: with r0 = (1, 0, 0,
// -25) and p.w = 1, dot(r0, p) is x - 25. vsLoop does the same job from the shared World matrix,
// and BM_ThousandModels picks "plain" by name.
const char kEffect[] =
    "shared float4x4 WorldViewProjection;\n"
    "shared float4x3 World;\n"
    "shared float4x4 ViewProjection;\n"
    "struct VsOut { float4 p : POSITION; float4 c : COLOR0; };\n"
    "VsOut vs(float4 p : POSITION, float4 c : COLOR0) {\n"
    "    VsOut o; o.p = mul(p, WorldViewProjection); o.c = c; return o; }\n"
    "VsOut vsRows(float4 p : POSITION, float4 c : COLOR0, float4 r0 : TEXCOORD5,\n"
    "             float4 r1 : TEXCOORD6, float4 r2 : TEXCOORD7) {\n"
    "    VsOut o; float3 w = float3(dot(r0, p), dot(r1, p), dot(r2, p));\n"
    "    o.p = mul(float4(w, 1), ViewProjection); o.c = c; return o; }\n"
    "VsOut vsLoop(float4 p : POSITION, float4 c : COLOR0) {\n"
    "    VsOut o; o.p = mul(float4(mul(p, World), 1), ViewProjection); o.c = c; return o; }\n"
    "float4 ps(float4 c : COLOR0) : COLOR { return c; }\n"
    "technique rows < bool instanced = true; > { pass {\n"
    "    VertexShader = compile vs_2_0 vsRows(); PixelShader = compile ps_2_0 ps(); } }\n"
    "technique loop { pass {\n"
    "    VertexShader = compile vs_2_0 vsLoop(); PixelShader = compile ps_2_0 ps(); } }\n"
    "technique plain { pass {\n"
    "    VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";

struct Scene {
    Gl::CGlDevice* device = nullptr;
    Gr::IArea* area = nullptr;
    Gr::ICamera* camera = nullptr;
    Gr::IMaterial* material = nullptr;
    std::vector<Gr::IRefCount*> objects;

    // On failure the state is already marked as skipped and the caller must return at once; only
    // device is set by then, which the destructor allows for.
    bool Open(benchmark::State& state, uint32_t options) {
        device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS | options);
        if (!device->Initialize()) {
            state.SkipWithError(device->GetInitError());
            return false;
        }
        device->SetStatsOverlay(false);
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, kW);
        device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, kH);
        device->ApplyDisplaySettings();
        area = device->CreateArea();
        camera = device->CreateCamera(area);
        const float eye[3] = {0, 0, 40}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera->SetPerspective(eye, target, up, 1.0f, float(kW) / float(kH), 1, 100);
        // sizeof counts the closing NUL as well as the text.
        material = device->CreateMaterial(sizeof kEffect, kEffect);
        return true;
    }
    // Releases in reverse order of creation, since the device made everything else. The null
    // checks cover a scene whose Open failed.
    ~Scene() {
        for (Gr::IRefCount* o : objects) o->Release();
        if (material) material->Release();
        if (camera) camera->Release();
        if (area) area->Release();
        if (device) device->Release();
    }
    // The model returned is borrowed: objects holds the reference that gets released. The geometry
    // g is not recorded here, so callers push it themselves.
    Gr::IModel* Add(Gr::IGeometry* g) {
        Gr::IModel* m = device->CreateModel(1, &g, &material, nullptr, 0);
        area->AddModel(m);
        objects.push_back(m);
        return m;
    }
    void Frame() {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        device->RenderArea(camera);
        device->EndFrame();
        // Waits until GL has finished the frame; without it the timer could stop with commands
        // still queued.
        glFinish();
    }
    void Frames(benchmark::State& state) {
        // The first frame also compiles the driver's state variants.
        Frame();
        uint32_t calls = 0, tris = 0;
        for (auto _ : state) {
            // Taken as differences around Frame, which relies on the statistics running on through
            // a frame instead of being reset inside it. After the loop, calls and tris hold the
            // last frame's figures.
            uint32_t c0 = Gr::g_frameStats.drawCalls, t0 = Gr::g_frameStats.triangles;
            Frame();
            calls = Gr::g_frameStats.drawCalls - c0;
            tris = Gr::g_frameStats.triangles - t0;
        }
        state.counters["draws"] = calls;
        state.counters["triangles"] = tris;
    }
};

// A strip of 500 quads (1000 triangles) of a tenth of a unit.
Gr::IGeometry* Strip(Gl::CGlDevice* d) {
    Gr::IGeometry* g = d->CreateGeometry(kFormat, 0, Gr::GEOMETRY_NONE);
    // 501 columns of two vertices, bottom then top; the last column is at x = 500 * 0.002 = 1.
    auto* v = static_cast<Vertex*>(g->LockVertices(1002));
    for (uint32_t i = 0; i < 501; ++i) {
        float x = float(i) * 0.002f;
        v[2 * i] = {x, 0, 0, 0xFF80C0FF};
        v[2 * i + 1] = {x, 0.1f, 0, 0xFF4080FF};
    }
    g->UnlockVertices();
    auto* idx = static_cast<uint16_t*>(g->LockIndices(3000));
    // Neighbouring quads share a column. Quad 0 gives 0, 1, 2 and 2, 1, 3; quad 499 starts at 998
    // and reaches 1001, the last vertex.
    for (uint16_t q = 0; q < 500; ++q) {
        uint16_t a = uint16_t(2 * q);
        const uint16_t tri[6] = {a, uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 2),
                                 uint16_t(a + 1), uint16_t(a + 3)};
        std::memcpy(idx + q * 6, tri, sizeof tri);
    }
    g->UnlockIndices();
    return g;
}

// A cube of half-size 0.05: 8 vertices, 12 triangles.
Gr::IGeometry* Cube(Gl::CGlDevice* d, Gr::GeometryFlags flags) {
    Gr::IGeometry* g = d->CreateGeometry(kFormat, 0, flags);
    auto* v = static_cast<Vertex*>(g->LockVertices(8));
    // Bits 0, 1 and 2 of i choose the sign of x, y and z, so vertex 5 is (+, -, +). The largest
    // colour product, for i = 7, still fits in 24 bits and leaves the alpha at FF.
    for (uint32_t i = 0; i < 8; ++i)
        v[i] = {i & 1 ? 0.05f : -0.05f, i & 2 ? 0.05f : -0.05f, i & 4 ? 0.05f : -0.05f,
                0xFF000000u | (i * 0x1F3F7Fu)};
    g->UnlockVertices();
    // Two triangles per face, in the order -z, +z, -x, +x, -y, +y, following the bit numbering of
    // the vertices above.
    static const uint16_t kFaces[36] = {0, 1, 2, 2, 1, 3, 4, 6, 5, 5, 6, 7, 0, 2, 4, 4, 2, 6,
                                        1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 6, 3, 7};
    std::memcpy(g->LockIndices(36), kFaces, sizeof kFaces);
    g->UnlockIndices();
    return g;
}

void BM_ThousandModels(benchmark::State& state) {
    Scene s;
    if (!s.Open(state, 0)) return;
    s.material->SetTechnique(Gr::TechniqueToken("plain"));
    for (uint32_t i = 0; i < 1000; ++i) {
        // Every model gets a geometry of its own, so no vertex or index buffer is shared between
        // the thousand.
        Gr::IGeometry* g = Strip(s.device);
        s.objects.push_back(g);
        Gr::IModel* m = s.Add(g);
        // Three rows of four with the translation in the fourth column. The grid has 40 columns
        // and 25 rows: model 999 lands at x = -16 + 39 * 0.8 = 15.2, y = -12 + 24 = 12.
        float at[12] = {1, 0, 0, -16 + float(i % 40) * 0.8f, 0, 1, 0, -12 + float(i / 40) * 1.0f,
                        0, 0, 1, 0};
        m->SetTransform(at);
        // The strip's farthest corner is about 1.005 from its origin, so 1.5 encloses it.
        m->SetBoundingRadius(1.5f);
    }
    s.Frames(state);
}

void Instances(benchmark::State& state, uint32_t options) {
    Scene s;
    if (!s.Open(state, options)) return;
    Gr::IGeometry* g = Cube(s.device, Gr::GEOMETRY_INSTANCED);
    s.objects.push_back(g);
    Gr::IModel* m = s.Add(g);
    float* rows = m->LockInstances(10000);
    for (uint32_t i = 0; i < 10000; ++i) {
        // Here the translation is in the last row of a full 4x4, unlike the twelve floats given to
        // SetTransform. Instance 9999 lands at x = 24.5, y = 14.7 in a grid of 100 by 100.
        const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                               -25 + float(i % 100) * 0.5f, -15 + float(i / 100) * 0.3f, 0, 1};
        std::memcpy(rows + i * 16, mat, sizeof mat);
    }
    m->UnlockInstances();
    s.Frames(state);
}

void BM_TenThousandInstancesInstanced(benchmark::State& state) {
    Instances(state, 0);
}
void BM_TenThousandInstancesLoop(benchmark::State& state) {
    Instances(state, Gr::DEVICE_NO_INSTANCING);
}

// Wall time is used because CPU time would leave out any wait inside glFinish.
BENCHMARK(BM_ThousandModels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandInstancesInstanced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandInstancesLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
