// image-info and image-convert: what a picture file holds, and writing its first level in
// another file format. A refusal names the reader's reason.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/File.h"
#include "image/GrImage.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Text.h"
#include "tool/Tool.h"

namespace {

// Decodes picture files in memory, either to describe them or to save their top level in another
// format. Both commands set up an ErrorCapture before the first read, pass the bytes from ReadFile
// to GrImageDecode, and on failure print what the capture reports, so it has to exist before the
// calls whose errors it is asked for. Wrong usage and an output name of unknown type are settled
// before the input is read.
const char* KindName(unsigned kind) {
    return kind == GR_KIND_CUBE ? "cube" : kind == GR_KIND_VOLUME ? "volume" : "plain";
}

bool ReadFile(const char* command, const char* path, std::vector<uint8_t>& bytes,
              const ErrorCapture& capture) {
    std::u16string wide = ToWide(path);
    if (FileReadAll(wide.c_str(), bytes)) return true;
    std::fprintf(stderr, "%s: %s: %s\n", command, path,
                 capture.LastError("cannot read the file").c_str());
    return false;
}

}  // namespace

int ImageInfoCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "image-info";
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", name);
        return kExitUsage;
    }
    ErrorCapture capture(kCaptureSlot);
    std::vector<uint8_t> bytes;
    if (!ReadFile(name, argv[1], bytes, capture)) return kExitFailure;
    GrImageInfo info;
    // The null image pointer asks for the description only. It fills info, which supplies the
    // reader's name for the message if the full decode below fails.
    if (!GrImageDecode(bytes.data(), bytes.size(), nullptr, &info)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[1],
                     capture.LastError("not an image file of a supported kind").c_str());
        return kExitFailure;
    }
    // Checking the header alone would let damaged pixel data pass: decode it too.
    GrImage* image = nullptr;
    GrImageInfo decoded;
    if (!GrImageDecode(bytes.data(), bytes.size(), &image, &decoded)) {
        std::fprintf(stderr, "%s: %s: %s reader refused the file: %s\n", name, argv[1], info.reader,
                     capture.LastError("damaged image data").c_str());
        return kExitFailure;
    }
    GrImageFree(image);
    std::printf("reader: %s\nformat: %s\nsize: %ux%u", info.reader, GrFormatName(info.format),
                info.width, info.height);
    // A volume of 8 slices prints as "64x64x8", other kinds as "64x64".
    if (info.kind == GR_KIND_VOLUME) std::printf("x%u", info.depth);
    // The level count comes from the full decode, while size, kind and format come from the first
    // pass. The decoded format gets its own line only when the two formats differ.
    std::printf("\nlevels: %u\nkind: %s\n", decoded.levels, KindName(info.kind));
    if (decoded.format != info.format)
        std::printf("decoded format: %s\n", GrFormatName(decoded.format));
    return kExitOk;
}

int ImageConvertCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "image-convert";
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT (OUT ending in .png, .tga, .bmp or .dds)\n", name);
        return kExitUsage;
    }
    std::u16string out = ToWide(argv[2]);
    unsigned type = GrFileTypeFromPath(out.c_str());
    if (type == GR_FILE_NONE) {
        std::fprintf(stderr, "%s: %s: the output must end in .png, .tga, .bmp or .dds\n", name,
                     argv[2]);
        return kExitUsage;
    }
    ErrorCapture capture(kCaptureSlot);
    std::vector<uint8_t> bytes;
    if (!ReadFile(name, argv[1], bytes, capture)) return kExitFailure;
    GrImage* decoded = nullptr;
    GrImageInfo info;
    if (!GrImageDecode(bytes.data(), bytes.size(), &decoded, &info)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[1],
                     capture.LastError("not an image file of a supported kind").c_str());
        return kExitFailure;
    }
    // GrImagePtr takes over the decoded image, so the returns below need no GrImageFree.
    GrImagePtr image(decoded);
    // Level 0 only; a cube keeps its first face.
    GrImagePtr top(GrImageAllocate(image->format, image->width, image->height, 1));
    // The size is that of the new one-level image, not of the source, so the copy stops after
    // level 0: a tightly packed 4x4 picture at 4 bytes a pixel copies 64 bytes even if smaller
    // levels follow.
    if (top) std::memcpy(top->data, image->data, top->dataSize);
    if (!top || !GrImageSaveToFile(top.get(), out.c_str())) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[2],
                     capture.LastError("cannot write the file").c_str());
        return kExitFailure;
    }
    return kExitOk;
}
