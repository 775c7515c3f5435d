// The compiled-effect loader on arbitrary bytes: refused or loaded, never a crash or a read
// outside the blob. Each input is tried as it is and with its header's length and hash made
// to fit, so mutations reach the description behind the hash check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effectfile/EffectFile.h"
#include "runtime/Hash.h"

namespace {

void Exercise(const uint8_t* data, size_t size) {
    FxEffect e;
    if (!LoadCompiledEffect(data, size, e)) return;
    // What the material layer does with a loaded effect must stay in bounds as well.
    std::vector<uint8_t> block = e.InitialUniforms();
    std::vector<float> values(4096, 1.5f);
    for (auto& p : e.parameters)
        WriteParameter(p, values.data(), values.size(), block.data(), block.size());
    for (auto& t : e.techniques)
        for (auto& pass : t.passes) {
            const FxProgram* prog = pass.SelectProgram(1 << 20);
            if (!prog || prog->vertexGlsl.empty()) __builtin_trap();
            for (auto& s : pass.samplers)
                if (s.sampler >= e.samplers.size()) __builtin_trap();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Exercise(data, size);
    if (size >= 16) {
        std::vector<uint8_t> fixed(data, data + size);
        std::memcpy(fixed.data(), kCompiledMagic, 4);
        uint32_t version = kCompiledVersion;
        uint32_t length = uint32_t(size - 16);
        uint32_t hash = HashBytes(fixed.data() + 16, length);
        for (int i = 0; i < 4; ++i) {
            fixed[4 + i] = uint8_t(version >> (8 * i));
            fixed[8 + i] = uint8_t(length >> (8 * i));
            fixed[12 + i] = uint8_t(hash >> (8 * i));
        }
        Exercise(fixed.data(), fixed.size());
    }
    return 0;
}
