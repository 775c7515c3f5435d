// Processor cost of the particle nodes: one frame of a full particle flow, and building a
// particle field. In a scene without a device the nodes simulate and build without writing
// geometry.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/Heap.h"
#include "scene/ParticleFieldNode.h"
#include "scene/ParticleFlowNode.h"

using namespace NScene;

static void BM_ParticleFlowAdvance(benchmark::State& state) {
    CScene* scene = QM_NEW(CScene, nullptr);
    auto* flow = QM_NEW(CParticleFlowNode, *scene, "flow", nullptr);
    flow->AddRef();
    flow->AddFlow(std::vector<CParticleFlowNode::Knot>{{0, 0, 0}, {10, 5, 0}, {20, 0, 5}, {30, 5, 10}});
    flow->SetLifeTime(8, 10);
    flow->SetPeriod(-1, 10.0f / float(state.range(0)));
    for (int i = 0; i < 600; ++i) flow->Advance(0, 1.0f / 60);
    for (auto _ : state) flow->Advance(0, 1.0f / 60);
    state.counters["particles"] = flow->GetParticleCount();
    flow->Release();
    scene->Release();
}
BENCHMARK(BM_ParticleFlowAdvance)->Arg(1000)->Arg(16000);

static void BM_ParticleFieldBuild(benchmark::State& state) {
    CScene* scene = QM_NEW(CScene, nullptr);
    auto* field = QM_NEW(CFxNodeParticleField, *scene, "field", nullptr);
    field->AddRef();
    int32_t density = int32_t(state.range(0));
    for (auto _ : state) {
        // Alternating counts so that every call rebuilds.
        field->SetDensity(density);
        density ^= 1;
    }
    field->Release();
    scene->Release();
}
BENCHMARK(BM_ParticleFieldBuild)->Arg(25000);

BENCHMARK_MAIN();
