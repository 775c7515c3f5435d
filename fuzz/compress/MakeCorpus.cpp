// Writes a few small scene-form buffers as fuzzing seeds: packed text, a packed float buffer,
// a long run and a stored buffer.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compress/Compress.h"

namespace {

// Packs the image and writes it as one seed; false when packing, opening, writing or closing
// fails.
bool Write(const std::string& folder, const char* name, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> packed;
    if (!CmpCompressSceneForm(image.data(), image.size(), packed)) return false;
    std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(packed.data(), 1, packed.size(), f) == packed.size();
    // fclose comes first in the test so that the file is closed after a short write too. Its
    // result counts because buffered bytes may only reach the disk then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cmp_make_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Whole phrases come back with small changes, which gives the packer matches to find.
    const std::string text =
        "float4x4 World : WORLD;\nfloat4x4 View : VIEW;\ntexture Diffuse;\n"
        "sampler2D DiffuseSampler = sampler_state { Texture = <Diffuse>; };\n"
        "float4 PS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(DiffuseSampler, uv); }\n"
        "float4 PS2(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(DiffuseSampler, uv * 2); }\n";
    std::vector<float> floats;
    // i % 16 makes the same 64 bytes come round six times in the 384.
    for (int i = 0; i < 96; ++i) floats.push_back(std::sin(float(i % 16) * 0.39f));
    const uint8_t* fp = reinterpret_cast<const uint8_t*>(floats.data());
    std::vector<uint8_t> stored;
    // 97 is odd, so the 40 values all differ modulo 256 (13, 110, 207, 48 and on): no byte repeats
    // and there is nothing to match.
    for (unsigned i = 0; i < 40; ++i) stored.push_back(uint8_t(i * 97 + 13));

    // Stops at the first seed that fails, and the exit code is then 1.
    bool ok = Write(folder, "text", std::vector<uint8_t>(text.begin(), text.end())) &&
              Write(folder, "floats", std::vector<uint8_t>(fp, fp + floats.size() * 4)) &&
              Write(folder, "run", std::vector<uint8_t>(5000, 'z')) &&
              Write(folder, "stored", stored);
    return ok ? 0 : 1;
}
