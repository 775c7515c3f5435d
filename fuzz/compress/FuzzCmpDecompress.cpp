// Input: a 32-bit little-endian output size, then the stream. The output block has exactly
// that size, so the sanitizers catch any write past it.
#include <cstring>
#include <memory>

#include "FuzzLimits.h"
#include "compress/Compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t dstLen = FuzzSizeWord(data);
    if (dstLen > kFuzzMaxUnpacked) return -1;
    const size_t srcLen = size - 4;
    // A copy of exactly the stream's size, so reads past it are caught too.
    std::unique_ptr<uint8_t[]> src(new uint8_t[srcLen ? srcLen : 1]);
    if (srcLen) std::memcpy(src.get(), data + 4, srcLen);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[dstLen ? dstLen : 1]);
    int result = CmpDecompress(src.get(), srcLen, dst.get(), dstLen);
    if (result != 0 && result != 1) __builtin_trap();
    if (result == 1 && srcLen == dstLen && std::memcmp(src.get(), dst.get(), dstLen) != 0)
        __builtin_trap();
    return 0;
}
