// Unpacking speed of our stream format beside zlib's inflate, on 10 MB of mixed data: effect
// source text and a mesh-like vertex and index buffer, half and half.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "compress/Compress.h"

namespace {

using Bytes = std::vector<uint8_t>;
// This is 10,485,760 bytes, of which 5,242,880 are text and as many mesh data.
constexpr size_t kDataSize = 10u << 20;

Bytes TextPart(size_t size) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QM_TESTDATA_DIR "/fx"))
        if (e.is_regular_file()) files.push_back(e.path());
    // A directory is listed in no fixed order; without the sort the text, and with it the packed
    // sizes, could differ between machines.
    std::sort(files.begin(), files.end());
    Bytes all;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        all.insert(all.end(), std::istreambuf_iterator<char>(in), {});
    }
    // Whole copies of the joined files are appended until there is enough, then the surplus is cut
    // off. The folder must hold at least one non-empty file, as the loop ends only by growing.
    Bytes text;
    while (text.size() < size) text.insert(text.end(), all.begin(), all.end());
    text.resize(size);
    return text;
}

// Meshes of rippled grids: per vertex position, normal and texture coordinates as floats,
// then 16-bit triangle indices; each mesh a little different.
Bytes MeshPart(size_t size) {
    Bytes out;
    for (unsigned mesh = 0; out.size() < size; ++mesh) {
        // 181 x 181 makes 32,761 vertices, so the highest index, 32,760, fits in 16 bits. A mesh
        // is 1,048,352 bytes of vertices and 388,800 of indices: of the 5,242,880 bytes wanted,
        // three meshes go in whole and the fourth is cut within its vertices.
        const unsigned side = 181;
        const float freq = 5.0f + float(mesh % 7), phase = 0.37f * float(mesh);
        std::vector<float> v;
        for (unsigned y = 0; y < side; ++y)
            for (unsigned x = 0; x < side; ++x) {
                float fx = float(x) / float(side - 1), fy = float(y) / float(side - 1);
                float h = 0.2f * std::sin(fx * freq + phase) * std::cos(fy * freq * 0.8f);
                float nx = -std::cos(fx * freq + phase), nz = std::sin(fy * freq * 0.8f);
                // The 1 is the normal's upward part before scaling; it keeps len at 1 or more, so
                // the divisions below never meet zero.
                float len = std::sqrt(nx * nx + 1.0f + nz * nz);
                float vertex[8] = {fx * 20.0f, h,        fy * 20.0f, nx / len,
                                   1.0f / len, nz / len, fx,         fy};
                v.insert(v.end(), vertex, vertex + 8);
            }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
        out.insert(out.end(), p, p + v.size() * sizeof(float));
        for (unsigned y = 0; y + 1 < side; ++y)
            for (unsigned x = 0; x + 1 < side; ++x) {
                // a is a corner of the grid cell and c the vertex one row on: the first cell gives
                // the triangles 0, 181, 1 and 1, 181, 182.
                uint16_t a = uint16_t(y * side + x), c = uint16_t(a + side);
                uint16_t tri[6] = {a, c, uint16_t(a + 1), uint16_t(a + 1), c, uint16_t(c + 1)};
                const uint8_t* t = reinterpret_cast<const uint8_t*>(tri);
                out.insert(out.end(), t, t + sizeof(tri));
            }
    }
    out.resize(size);
    return out;
}

struct Data {
    Bytes raw, ours, zlib;
    Data() {
        raw = TextPart(kDataSize / 2);
        Bytes mesh = MeshPart(kDataSize - raw.size());
        raw.insert(raw.end(), mesh.begin(), mesh.end());
        CmpCompress(raw.data(), raw.size(), ours);
        // n goes into compress2 as the room available, here zlib's upper bound for this input, and
        // comes back as the length written.
        uLongf n = compressBound(raw.size());
        zlib.resize(n);
        compress2(zlib.data(), &n, raw.data(), raw.size(), 9);
        zlib.resize(n);
    }
};

// Built at the first call and shared by the benchmarks, which call it ahead of their loops so that
// making and packing the data is not timed.
const Data& GetData() {
    static const Data data;
    return data;
}

void Report(benchmark::State& state, size_t packed) {
    const Data& d = GetData();
    // Speed counts unpacked bytes in both directions, so the two formats compare directly however
    // small their packed forms are.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.raw.size()));
    state.counters["packed_bytes"] = double(packed);
    state.counters["ratio_pct"] = 100.0 * double(packed) / double(d.raw.size());
}

void BM_CmpDecompress(benchmark::State& state) {
    const Data& d = GetData();
    Bytes out(d.raw.size());
    for (auto _ : state) {
        int ok = CmpDecompress(d.ours.data(), d.ours.size(), out.data(), out.size());
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("CmpDecompress failed");
    }
    // Compared after the loop, to keep a 10 MB comparison out of the time; it checks what the last
    // pass wrote.
    if (out != d.raw) state.SkipWithError("CmpDecompress gave other bytes");
    Report(state, d.ours.size());
}

void BM_ZlibInflate(benchmark::State& state) {
    const Data& d = GetData();
    Bytes out(d.raw.size());
    for (auto _ : state) {
        // uncompress overwrites n with the length it wrote, so the room has to be set again before
        // every call.
        uLongf n = out.size();
        int rc = uncompress(out.data(), &n, d.zlib.data(), d.zlib.size());
        benchmark::DoNotOptimize(rc);
        if (rc != Z_OK) state.SkipWithError("uncompress failed");
    }
    if (out != d.raw) state.SkipWithError("uncompress gave other bytes");
    Report(state, d.zlib.size());
}

void BM_CmpCompress(benchmark::State& state) {
    const Data& d = GetData();
    Bytes packed;
    for (auto _ : state) {
        CmpCompress(d.raw.data(), d.raw.size(), packed);
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, packed.size());
}

void BM_ZlibCompress9(benchmark::State& state) {
    const Data& d = GetData();
    Bytes packed(compressBound(d.raw.size()));
    uLongf n = 0;
    for (auto _ : state) {
        // Reset for the same reason as in the inflate case; after the loop n holds the last pass's
        // packed size, which is what gets reported.
        n = packed.size();
        compress2(packed.data(), &n, d.raw.data(), d.raw.size(), 9);
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, n);
}

BENCHMARK(BM_CmpDecompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CmpCompress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibCompress9)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
