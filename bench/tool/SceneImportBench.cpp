// Importing a generated glTF of about a million triangles: the whole import, plain and packed,
// beside the library's parse alone (with and without the import's post-processing), and the
// player's load of each output (reading the file, unpacking and checking it). Output sizes are
// reported as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/File.h"
#include "runtime/Text.h"
#include "scene/SceneFile.h"
#include "tool/SceneImport.h"

namespace fs = std::filesystem;

namespace {

// 709 x 709 vertices on a gently curved sheet: 1,002,528 triangles.
constexpr uint32_t kSide = 709;

// Made on the first call and kept for the whole run. The process id in the name keeps two runs at
// once from writing over each other, and main removes the folder at the end.
const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("qm_import_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// Writes the sheet as a binary glTF once per run.
const std::string& Input() {
    // The lambda runs on the first call only, so the benchmarks all share one generated file.
    static const std::string path = [] {
        // Two separate blocks, not interleaved: the buffer views further down rely on the first
        // kSide * kSide triples being positions and the next as many being normals.
        std::vector<float> attributes;  // positions, then normals
        attributes.reserve(size_t(kSide) * kSide * 6);
        // Heights step through 0 to 0.6, inside the accessor's declared maximum of 1: column 3 of
        // row 4 gives 12 % 7 = 5, so 0.5.
        for (uint32_t r = 0; r < kSide; ++r)
            for (uint32_t c = 0; c < kSide; ++c)
                attributes.insert(attributes.end(), {float(c), float(r), float((c * r) % 7) * 0.1f});
        for (uint32_t i = 0; i < kSide * kSide; ++i) attributes.insert(attributes.end(), {0, 0, 1});
        std::vector<uint32_t> indices;
        indices.reserve(size_t(kSide - 1) * (kSide - 1) * 6);
        for (uint32_t r = 0; r + 1 < kSide; ++r)
            for (uint32_t c = 0; c + 1 < kSide; ++c) {
                // v is the cell's first corner and v + kSide the one a row further on. The first
                // cell gives the triangles 0, 1, 710 and 0, 710, 709, which share the diagonal and
                // wind the same way. 708 x 708 cells of two triangles make the total stated above.
                const uint32_t v = r * kSide + c;
                indices.insert(indices.end(), {v, v + 1, v + kSide + 1, v, v + kSide + 1, v + kSide});
            }
        // Twelve bytes are three floats, so the positions or the normals alone take 502,681 x 12 =
        // 6,032,172 bytes.
        const size_t vertexBytes = size_t(kSide) * kSide * 12;
        const size_t indexBytes = indices.size() * 4;
        // The layout is positions at 0, normals at vertexBytes and indices at 2 * vertexBytes. The
        // offsets in the JSON below repeat it, so change both together.
        std::string bin(2 * vertexBytes + indexBytes, '\0');
        std::memcpy(bin.data(), attributes.data(), 2 * vertexBytes);
        std::memcpy(bin.data() + 2 * vertexBytes, indices.data(), indexBytes);
        const float extent = float(kSide - 1);
        // The primitive names accessors 0, 1 and 2 for positions, normals and indices, and each
        // accessor uses the view of the same number. The position bounds are written out because
        // glTF requires them on that accessor.
        std::string json =
            "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
            "\"nodes\":[{\"name\":\"Sheet\",\"mesh\":0}],"
            "\"meshes\":[{\"name\":\"Sheet\",\"primitives\":[{\"attributes\":{\"POSITION\":0,"
            "\"NORMAL\":1},\"indices\":2}]}],"
            "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}],"
            "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" +
            std::to_string(vertexBytes) + "},{\"buffer\":0,\"byteOffset\":" +
            std::to_string(vertexBytes) + ",\"byteLength\":" + std::to_string(vertexBytes) +
            "},{\"buffer\":0,\"byteOffset\":" + std::to_string(2 * vertexBytes) +
            ",\"byteLength\":" + std::to_string(indexBytes) + "}],"
            "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" +
            std::to_string(kSide * kSide) + ",\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[" +
            std::to_string(extent) + "," + std::to_string(extent) + ",1]},"
            "{\"bufferView\":1,\"componentType\":5126,\"count\":" + std::to_string(kSide * kSide) +
            ",\"type\":\"VEC3\"},{\"bufferView\":2,\"componentType\":5125,\"count\":" +
            std::to_string(indices.size()) + ",\"type\":\"SCALAR\"}]}";
        // A glTF chunk must end on a 4-byte boundary, and spaces are harmless after JSON. A length
        // of 4n + 1 gets three spaces; the outer % 4 turns the 4 of an already aligned length into
        // 0. This has to come before the lengths below are taken.
        json.append((4 - json.size() % 4) % 4, ' ');
        // Copies the value in the machine's own byte order, which gives a valid file on a
        // little-endian machine, as the format is little-endian.
        auto word = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        std::string glb;
        word(glb, 0x46546C67);
        word(glb, 2);
        // The length of the whole file: a 12-byte header, then two chunks, each with 8 bytes of
        // length and type before its data.
        word(glb, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
        word(glb, uint32_t(json.size()));
        word(glb, 0x4E4F534A);
        glb += json;
        // No padding is needed here, as the buffer holds only 4-byte floats and indices.
        word(glb, uint32_t(bin.size()));
        word(glb, 0x004E4942);
        glb += bin;
        const fs::path p = Folder() / "sheet.glb";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(p, std::ios::binary).write(glb.data(), std::streamsize(glb.size()));
        return p.string();
    }();
    return path;
}

// Plain and packed outputs have different names, so both stay in the folder and BM_PlayerLoad can
// pick up what BM_SceneImport wrote.
SceneImportOptions Options(bool packed) {
    SceneImportOptions options;
    options.input = Input();
    options.packed = packed;
    options.output = (Folder() / (packed ? "packed.ds2" : "plain.ds2")).string();
    return options;
}

// Argument 0 times the bare parse, 1 adds the post-processing steps.
void BM_AssimpParse(benchmark::State& state) {
    const unsigned flags = state.range(0) ? aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                                aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace |
                                                aiProcess_SortByPType | aiProcess_ValidateDataStructure |
                                                aiProcess_FlipUVs
                                          : 0u;
    for (auto _ : state) {
        // A new importer for each iteration. It owns the scene it returns, so the pointer is good
        // only until the end of the loop body, and freeing the scene is part of the measured time.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(Input(), flags);
        if (!scene) state.SkipWithError(importer.GetErrorString());
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_AssimpParse)->ArgName("postprocess")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SceneImport(benchmark::State& state) {
    const SceneImportOptions options = Options(state.range(0) != 0);
    std::string problem;
    for (auto _ : state)
        if (!ImportScene(options, &problem)) state.SkipWithError(problem.c_str());
    // Read after the loop, because the output exists only once an import has run.
    state.counters["output_bytes"] = double(fs::file_size(options.output));
    state.counters["input_bytes"] = double(fs::file_size(Input()));
}
BENCHMARK(BM_SceneImport)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the player does when a scene resource loads: the whole file read, unpacked when packed,
// and every reference checked.
void BM_PlayerLoad(benchmark::State& state) {
    const SceneImportOptions options = Options(state.range(0) != 0);
    std::string problem;
    // When BM_SceneImport has been filtered out, the output is made here, outside the timed loop;
    // otherwise the existing file is used again.
    if (!fs::exists(options.output) && !ImportScene(options, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const std::u16string name = ToWide(options.output.c_str());
    for (auto _ : state) {
        // Declared inside the loop so that each load starts with empty vectors and pays for its
        // own allocations.
        std::vector<uint8_t> file, image;
        uint32_t meshes = 0;
        if (!FileReadAll(name.c_str(), file) ||
            NScene::UnpackSceneFile(name.c_str(), file, image, &meshes) != NScene::SceneUnpack::kOk)
            state.SkipWithError("the scene does not load");
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_PlayerLoad)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the scratch folder can be removed once the
// benchmarks have finished.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // leaves the exit code at 0.
    fs::remove_all(Folder(), ignored);
    return 0;
}
