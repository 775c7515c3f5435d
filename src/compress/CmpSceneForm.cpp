/*
 * Puts the unpacked size in front of a packed stream, because the reader needs that exact number
 * to size its buffer and to recognise stored data.
 */
#include <cstring>

#include "compress/Compress.h"
#include "runtime/Log.h"

bool CmpCompressSceneForm(const void* src, size_t srcLen, std::vector<uint8_t>& out) {
    out.clear();
    if (srcLen > UINT32_MAX) return false;
    std::vector<uint8_t> stream;
    if (!CmpCompress(src, srcLen, stream)) return false;
    uint32_t size = uint32_t(srcLen);
    out.reserve(4 + stream.size());
    // Shifting fixes the byte order on any host: 70000 (0x11170) becomes 70 11 01 00.
    for (unsigned i = 0; i < 4; ++i) out.push_back(uint8_t(size >> (8 * i)));
    out.insert(out.end(), stream.begin(), stream.end());
    return true;
}

bool CmpDecompressSceneForm(const void* src, size_t srcLen, std::vector<uint8_t>& out) {
    out.clear();
    if (srcLen < 4) {
        LogMessage(LOG_ERROR, "CmpDecompressSceneForm(): no unpacked size in %u bytes",
                   unsigned(srcLen));
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(src);
    uint32_t size =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    out.resize(size);
    // The size word is left out of the source length, since equality with size marks stored bytes;
    // empty input compares 0 with 0 and succeeds.
    if (!CmpDecompress(p + 4, srcLen - 4, out.data(), size)) {
        out.clear();
        return false;
    }
    return true;
}
