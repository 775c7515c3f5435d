// The water's cost per distinct time: the 64 x 64 transform alone, and a whole advance
// (spectrum evolved, one transform or three with choppiness, 4225 vertices with normals and
// 4096 texels rebuilt) on the headless device. Advancing again to the same time is free.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "demo/Demo.h"
#include "gl/GlDevice.h"
#include "runtime/Heap.h"
#include "scene/WaterFft.h"
#include "scene/WaterNode.h"

namespace {

void BM_WaterFft64x64(benchmark::State& state) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> data(2 * 64 * 64);
    for (float& v : data) v = dist(gen);
    for (auto _ : state) {
        NScene::WaterFft64x64(data.data());
        for (float& v : data) v *= 1.0f / 64;  // keeps the values from growing
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_WaterFft64x64);

const char kEffect[] =
    "shared float4x4 WorldViewProjection;"
    "float4 vs(float4 position:POSITION):POSITION{return mul(position, WorldViewProjection);}"
    "float4 ps():COLOR{return float4(0,1,0,1);}"
    "technique regular{pass p0{VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// Argument: choppiness in hundredths.
void BM_WaterAdvance(benchmark::State& state) {
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    auto* device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
    if (!device->Initialize()) {
        state.SkipWithError(device->GetInitError());
        device->Release();
        demo->Release();
        return;
    }
    demo->SetDevice(device);
    Gr::IMaterial* material = device->CreateMaterial(sizeof kEffect, kEffect);
    auto* scene = QM_NEW(NScene::CScene, device);
    auto* water = QM_NEW(NScene::CFxNodeWater, *scene, "sea", material);
    material->Release();
    water->AddRef();
    water->SetChoppiness(float(state.range(0)) / 100);
    float t = 0;
    for (auto _ : state) {
        t += 0.016f;
        water->Advance(t, 0.016f);
    }
    water->Release();
    scene->Release();
    demo->Release();
}
BENCHMARK(BM_WaterAdvance)->Arg(0)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

