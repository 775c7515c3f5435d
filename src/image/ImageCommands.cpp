/*
 * Implements two command-line tools around GrImageDecode: one prints what an image file holds, the
 * other rewrites its top level as another file type. Both check their arguments first, then create
 * a ReasonCapture, read the whole input into memory and decode it from there. While the capture
 * lives, errors the library logs land in g_reason, and a failure message quotes the latest of them
 * or a fallback text. The capture therefore has to exist before the first library call whose
 * reason matters.
 */
#include "image/ImageCommands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "files/File.h"
#include "image/GrImage.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr unsigned kSinkSlot = 1;

// The library logs why it refused a file; the command repeats the last such reason. A log sink
// is a plain function, so what it keeps is process-wide; the command's capture clears it.
struct Reason {
    std::mutex lock;
    std::u16string text;
};
Reason g_reason;

// Only LOG_ERROR messages are kept, each replacing the one before, so a message of another level
// logged later does not hide the reason.
int KeepReason(unsigned level, const char16_t* text) {
    if (level == LOG_ERROR) {
        std::lock_guard<std::mutex> g(g_reason.lock);
        g_reason.text = text;
    }
    return 0;
}

// Use one at a time: the sink slot and g_reason are shared, so a second capture would clear the
// first one's text and its destructor would unhook the sink for both.
class ReasonCapture {
public:
    ReasonCapture() {
        std::lock_guard<std::mutex> g(g_reason.lock);
        // Cleared before the sink goes in, so a reason left by an earlier command is not quoted
        // for this one.
        g_reason.text.clear();
        SetLogSink(kSinkSlot, KeepReason);
    }
    ~ReasonCapture() { SetLogSink(kSinkSlot, nullptr); }
    // Returns a copy made under the lock, so the caller's text does not change if KeepReason runs
    // again.
    std::string Reason(const char* fallback) const {
        std::lock_guard<std::mutex> g(g_reason.lock);
        return g_reason.text.empty() ? std::string(fallback) : ToUtf8(g_reason.text);
    }
};

const char* KindName(unsigned kind) {
    return kind == GR_KIND_CUBE ? "cube" : kind == GR_KIND_VOLUME ? "volume" : "plain";
}

bool ReadFile(const char* command, const char* path, std::vector<uint8_t>& bytes,
              const ReasonCapture& capture) {
    std::u16string wide = ToWide(path);
    if (FileReadAll(wide.c_str(), bytes)) return true;
    std::fprintf(stderr, "%s: %s: %s\n", command, path,
                 capture.Reason("cannot read the file").c_str());
    return false;
}

}  // namespace

int ImageInfoCommand(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "image-info";
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", name);
        return kExitUsage;
    }
    ReasonCapture capture;
    std::vector<uint8_t> bytes;
    if (!ReadFile(name, argv[1], bytes, capture)) return kExitFailure;
    GrImageInfo info;
    // With a null image pointer only the header is checked, which yields the format as stored in
    // the file.
    if (!GrImageDecode(bytes.data(), bytes.size(), nullptr, &info)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[1],
                     capture.Reason("not an image file of a supported kind").c_str());
        return kExitFailure;
    }
    // Checking the header alone would let damaged pixel data pass: decode it too.
    GrImage* image = nullptr;
    GrImageInfo decoded;
    if (!GrImageDecode(bytes.data(), bytes.size(), &image, &decoded)) {
        std::fprintf(stderr, "%s: %s: %s reader refused the file: %s\n", name, argv[1], info.reader,
                     capture.Reason("damaged image data").c_str());
        return kExitFailure;
    }
    GrImageFree(image);
    std::printf("reader: %s\nformat: %s\nsize: %ux%u", info.reader, GrFormatName(info.format),
                info.width, info.height);
    if (info.kind == GR_KIND_VOLUME) std::printf("x%u", info.depth);
    std::printf("\nlevels: %u\nkind: %s\n", decoded.levels, KindName(info.kind));
    // A full decode passes GR_P8 images through Depalettize, so the format in memory can differ
    // from the stored one.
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
    // The extension is judged before the input is opened, so a bad output name counts as wrong
    // usage and costs no decoding.
    unsigned type = GrFileTypeFromPath(out.c_str());
    if (type == GR_FILE_NONE) {
        std::fprintf(stderr, "%s: %s: the output must end in .png, .tga, .bmp or .dds\n", name,
                     argv[2]);
        return kExitUsage;
    }
    ReasonCapture capture;
    std::vector<uint8_t> bytes;
    if (!ReadFile(name, argv[1], bytes, capture)) return kExitFailure;
    GrImage* image = nullptr;
    GrImageInfo info;
    if (!GrImageDecode(bytes.data(), bytes.size(), &image, &info)) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[1],
                     capture.Reason("not an image file of a supported kind").c_str());
        return kExitFailure;
    }
    // Level 0 only; a cube keeps its first face.
    GrImage* top = GrImageAllocate(image->format, image->width, image->height, 1);
    int r = top ? 0 : -2;
    // Level 0 of the first face lies at the start of the pixel data, so copying top->dataSize
    // bytes takes just that picture.
    if (top) std::memcpy(top->data, image->data, top->dataSize);
    GrImageFree(image);
    bool ok = r == 0 && GrImageSaveToFile(top, out.c_str());
    GrImageFree(top);
    if (!ok) {
        std::fprintf(stderr, "%s: %s: %s\n", name, argv[2],
                     capture.Reason("cannot write the file").c_str());
        return kExitFailure;
    }
    return kExitOk;
}
