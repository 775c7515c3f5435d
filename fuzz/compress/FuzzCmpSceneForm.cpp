// Input: a scene-file form buffer. It is unpacked as it stands; then what came out (or, when
// nothing did, the input's own bytes) is packed and unpacked again, which must give it back.
#include <vector>

#include "FuzzLimits.h"
#include "compress/Compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && FuzzSizeWord(data) > kFuzzMaxUnpacked) return -1;
    std::vector<uint8_t> out;
    const bool unpacked = CmpDecompressSceneForm(data, size, out);
    if (unpacked && out.size() != FuzzSizeWord(data)) __builtin_trap();
    if (!unpacked && !out.empty()) __builtin_trap();

    const std::vector<uint8_t> image =
        unpacked && !out.empty() ? std::move(out) : std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> packed, back;
    if (!CmpCompressSceneForm(image.data(), image.size(), packed)) __builtin_trap();
    if (!CmpDecompressSceneForm(packed.data(), packed.size(), back)) __builtin_trap();
    if (back != image) __builtin_trap();
    return 0;
}
