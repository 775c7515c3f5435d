// Decode, header check and conversion to ARGB 8888 of arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "image/GrImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool limited = [] {
        // Keep single inputs cheap: a few tiny headers could otherwise ask for 1 GiB.
        GrImageSetMaxBytes(size_t(64) << 20);
        return true;
    }();
    (void)limited;
    GrImageInfo info;
    GrImageDecode(data, size, nullptr, &info);
    GrImage* image = nullptr;
    if (GrImageDecode(data, size, &image, &info) && image) {
        if (GrImage* argb = GrImageConvert(image, GR_ARGB8888)) GrImageFree(argb);
        GrImageFree(image);
    }
    return 0;
}
