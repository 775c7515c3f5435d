// The package reader on arbitrary files: the input is written to a file, opened as the
// package, and every entry is listed and read, by index and by name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/Package.h"
#include "runtime/Text.h"

namespace {

// /dev/shm is held in memory on Linux, which keeps a file written for every input cheap. The
// process id keeps parallel fuzzer processes apart.
std::string ScratchPath() {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/qm-fuzz-package-" + std::to_string(getpid()) + ".dat";
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    // The path is the same for each input, so O_TRUNC is needed to drop the tail of a longer one
    // before it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An empty
    // input skips the loop and leaves an empty file, which counts as success.
    while (ok && size > 0) {
        ssize_t n = write(fd, data, size);
        ok = n > 0;
        if (ok) {
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    static const std::u16string widePath = ToWide(path);
    if (!WriteInput(path, data, size)) return 0;
    if (OpenPackage(widePath.c_str())) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < PackageEntryCount(); ++i) {
            std::u16string name;
            bool isStream = false;
            uint64_t streamSize = 0;
            bool known = PackageEntryInfo(i, name, isStream, streamSize);
            bool read = ReadPackageStream(i, bytes);
            // A read may fail, but one that succeeds must agree with the listing: a known entry,
            // marked as a stream, of exactly the listed size.
            if (read && (!known || !isStream || bytes.size() != streamSize)) __builtin_trap();
            // Looks the entry up by name under a made-up folder. The result is ignored, as either
            // outcome is allowed.
            ReadPackageFile((u"folder\\" + name).c_str(), bytes);
        }
        ClosePackage();
    }
    unlink(path.c_str());
    return 0;
}
