// Inputs for the round-trip tests: real text and a synthetic mesh.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cmptest {

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every effect file of the shared test data, in name order.
inline std::vector<std::filesystem::path> FxFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QM_TESTDATA_DIR "/fx"))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Vertices of a rippled grid (position, normal, texture coordinates as 32-bit floats) and
// 16-bit triangle indices, laid out like a mesh record's data.
inline std::vector<uint8_t> MeshLikeBuffer(unsigned side) {
    std::vector<float> v;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            float fx = float(x) / float(side - 1), fy = float(y) / float(side - 1);
            float h = 0.1f * std::sin(fx * 12.0f) * std::cos(fy * 9.0f);
            float nx = -1.2f * std::cos(fx * 12.0f) * std::cos(fy * 9.0f);
            float nz = 0.9f * std::sin(fx * 12.0f) * std::sin(fy * 9.0f);
            float len = std::sqrt(nx * nx + 1.0f + nz * nz);
            float vertex[8] = {
                fx * 10.0f - 5.0f, h, fy * 10.0f - 5.0f, nx / len, 1.0f / len, nz / len, fx, fy};
            v.insert(v.end(), vertex, vertex + 8);
        }
    std::vector<uint16_t> idx;
    for (unsigned y = 0; y + 1 < side; ++y)
        for (unsigned x = 0; x + 1 < side; ++x) {
            uint16_t a = uint16_t(y * side + x), b = uint16_t(a + 1), c = uint16_t(a + side),
                     d = uint16_t(c + 1);
            uint16_t tri[6] = {a, c, b, b, c, d};
            idx.insert(idx.end(), tri, tri + 6);
        }
    std::vector<uint8_t> out(v.size() * 4 + idx.size() * 2);
    std::memcpy(out.data(), v.data(), v.size() * 4);
    std::memcpy(out.data() + v.size() * 4, idx.data(), idx.size() * 2);
    return out;
}

}  // namespace cmptest
