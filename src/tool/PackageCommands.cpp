// The commands on package files and on the compressed form of scene files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compress/Compress.h"
#include "files/File.h"
#include "package/Package.h"
#include "runtime/Text.h"
#include "tool/Tool.h"

namespace {

// Lists, extracts and extends package files, and converts scene files to and from their compressed
// form. The package calls take no handle: they work on one currently open package, so a function
// that opens one has to close or discard it on each way out before another is opened. Names arrive
// as UTF-8, pass through ToWideName for the library calls, and return through Printable for
// messages. Listing and extracting carry on past a bad entry and report failure at the end,
// whereas adding gives up the whole rewrite.
void Fail(const char* command, const std::string& file, const char* reason) {
    std::fprintf(stderr, "quelmoth-tool: %s: '%s': %s\n", command, file.c_str(), reason);
}

// A high surrogate directly followed by a low one is skipped as a pair; any other surrogate is
// alone. D83D DE00 passes, while DE00 D83D fails at its first unit and a D83D at the very end
// fails because nothing follows it.
bool HasLoneSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            ++i;
        else if (s[i] >= 0xD800 && s[i] < 0xE000)
            return true;
    }
    return false;
}

// Command-line names are UTF-8, and the libraries turn the UTF-16 they take back into the
// bytes they open. Only standard UTF-8 makes that round trip unchanged and without a lone
// surrogate (which a surrogate written as three bytes gives); any other name is refused.
bool ToWideName(const char* name, std::u16string& out) {
    out = FromOsPath(name);
    return !HasLoneSurrogate(out) && ToOsPath(out) == name;
}

std::string Printable(std::u16string_view name) {
    return ToOsPath(name);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    // One write may take only part of the data: if 4096 of 10000 bytes go out, p moves on by 4096
    // and 5904 remain. A call interrupted by a signal is repeated, and a return of 0 ends the loop
    // as a failure instead of spinning. With n at 0 nothing is written and the result is true.
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a whole file at dirFd/name (AT_FDCWD for a plain path); errno tells why it failed.
bool WriteFileAt(int dirFd, const char* name, const std::vector<uint8_t>& bytes) {
    // An existing file is emptied and overwritten. O_NOFOLLOW makes the open fail when the last
    // part of the name is a symbolic link, so the data is not written through it to some other
    // place.
    int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    // close can change errno, so the value left by a failed write is kept and put back for the
    // caller's message. If the writes succeeded and close fails, the early return leaves the errno
    // of close in place.
    int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

bool ReadInput(const char* command, const char* path, std::vector<uint8_t>& bytes) {
    std::u16string wide;
    if (!ToWideName(path, wide)) {
        Fail(command, path, "the name is not valid UTF-8");
        return false;
    }
    if (!FileReadAll(wide.c_str(), bytes)) {
        Fail(command, path, "cannot read the file");
        return false;
    }
    return true;
}

// On true a package is open and the caller has to close it; on false the reason has been printed
// and callers return without closing.
bool OpenInput(const char* command, const char* path) {
    std::u16string wide;
    if (!ToWideName(path, wide)) {
        Fail(command, path, "the name is not valid UTF-8");
        return false;
    }
    if (!OpenPackage(wide.c_str())) {
        Fail(command, path, "cannot open it as a package");
        return false;
    }
    return true;
}

// The name, kind and size of the open package's entry i; false (said) when it is damaged.
bool ReadEntry(const char* command, const char* package, size_t i, std::u16string& name,
               bool& isStream, uint64_t& size) {
    if (PackageEntryInfo(i, name, isStream, size)) return true;
    Fail(command, package, ("entry '" + Printable(name) + "' is damaged").c_str());
    return false;
}

// Damaged entries are reported and skipped, and storages are shown but not counted: streams of 100
// and 250 bytes beside one storage end in "2 streams, 350 bytes". The totals are printed even when
// the result is a failure.
int PackList(const char* package) {
    if (!OpenInput("pack-list", package)) return kExitFailure;
    int result = kExitOk;
    uint64_t total = 0;
    size_t streams = 0;
    for (size_t i = 0; i < PackageEntryCount(); ++i) {
        std::u16string name;
        bool isStream = false;
        uint64_t size = 0;
        if (!ReadEntry("pack-list", package, i, name, isStream, size)) {
            result = kExitFailure;
            continue;
        }
        if (!isStream) {
            std::printf("%12s  %s\n", "<storage>", Printable(name).c_str());
            continue;
        }
        std::printf("%12" PRIu64 "  %s\n", size, Printable(name).c_str());
        total += size;
        ++streams;
    }
    std::printf("%zu streams, %" PRIu64 " bytes\n", streams, total);
    ClosePackage();
    return result;
}

// A stream name from the package becomes one file name inside the target folder: anything
// that could name another place is refused.
bool SafeFileName(std::u16string_view name, std::string& out) {
    // "." and ".." contain none of the characters refused below, yet they name folders, so they
    // need a test of their own.
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
    // A lone surrogate has no UTF-8 form: such a name cannot become a file name.
    if (HasLoneSurrogate(name)) return false;
    out = ToOsPath(name);
    return true;
}

int PackExtract(const char* package, const char* dir) {
    if (!OpenInput("pack-extract", package)) return kExitFailure;
    // A folder that is already there is fine. EEXIST is also what a plain file of that name gives,
    // and the O_DIRECTORY open below then turns it down.
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        Fail("pack-extract", dir, std::strerror(errno));
        ClosePackage();
        return kExitFailure;
    }
    // The files are created relative to this descriptor, so they all land in the folder opened
    // here even if its path comes to mean something else during the run.
    int dirFd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        Fail("pack-extract", dir, std::strerror(errno));
        ClosePackage();
        return kExitFailure;
    }
    int result = kExitOk;
    std::set<std::string> written;
    for (size_t i = 0; i < PackageEntryCount(); ++i) {
        std::u16string name;
        bool isStream = false;
        uint64_t size = 0;
        if (!ReadEntry("pack-extract", package, i, name, isStream, size)) {
            result = kExitFailure;
            continue;
        }
        if (!isStream) {
            Fail("pack-extract", package,
                 ("skipped the storage '" + Printable(name) + "'").c_str());
            result = kExitFailure;
            continue;
        }
        std::string file;
        if (!SafeFileName(name, file)) {
            Fail("pack-extract", package,
                 ("refused the stream name '" + Printable(name) + "': not a plain file name")
                     .c_str());
            result = kExitFailure;
            continue;
        }
        // insert reports false when the name was used earlier in this run; without the test, the
        // second stream would overwrite the first one's file.
        if (!written.insert(file).second) {
            Fail("pack-extract", package,
                 ("the stream name '" + file + "' appears twice; kept the first").c_str());
            result = kExitFailure;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!ReadPackageStream(i, bytes)) {
            Fail("pack-extract", package, ("stream '" + file + "' is damaged").c_str());
            result = kExitFailure;
            continue;
        }
        if (!WriteFileAt(dirFd, file.c_str(), bytes)) {
            Fail("pack-extract", std::string(dir) + "/" + file, std::strerror(errno));
            result = kExitFailure;
            continue;
        }
        std::printf("%12zu  %s\n", bytes.size(), file.c_str());
    }
    ::close(dirFd);
    ClosePackage();
    return result;
}

// One stream held in memory while its package is rewritten. ReadExisting loads them all, so the
// memory needed grows with the size of the package.
struct KeptStream {
    std::u16string name;
    std::vector<uint8_t> bytes;
};

// Reads every stream of an existing package, so that rewriting it keeps them.
bool ReadExisting(const char* package, std::vector<KeptStream>& kept) {
    if (!OpenInput("pack-add", package)) return false;
    bool ok = true;
    // The first entry that cannot be kept ends the loop, since a rewrite without it would lose
    // data. kept may then be partly filled, and the caller must not use it.
    for (size_t i = 0; ok && i < PackageEntryCount(); ++i) {
        KeptStream s;
        bool isStream = false;
        uint64_t size = 0;
        // A storage is named before any read: reading it as a stream would call it damaged.
        bool known = PackageEntryInfo(i, s.name, isStream, size);
        if (known && !isStream) {
            Fail("pack-add", package,
                 ("holds the storage '" + Printable(s.name) +
                  "', which cannot be kept: packages hold only streams")
                     .c_str());
            ok = false;
        } else if (!known || !ReadPackageStream(i, s.bytes)) {
            Fail("pack-add", package, ("entry '" + Printable(s.name) + "' is damaged").c_str());
            ok = false;
        } else if (PackageStreamName(s.name) != s.name) {
            // The name would change on the way back in; refuse rather than rename.
            Fail("pack-add", package,
                 ("holds the invalid stream name '" + Printable(s.name) + "'").c_str());
            ok = false;
        } else {
            kept.push_back(std::move(s));
        }
    }
    // Closed on success and failure alike, because PackAdd goes on to create a package under the
    // same name.
    ClosePackage();
    return ok;
}

int PackAdd(const char* package, int count, char** files) {
    std::u16string widePackage;
    if (!ToWideName(package, widePackage)) {
        Fail("pack-add", package, "the name is not valid UTF-8");
        return kExitFailure;
    }
    std::vector<KeptStream> kept;
    struct stat st;
    // When stat fails, kept stays empty and the package starts with only the files given.
    // Everything that exists has to be in memory before CreatePackage is reached.
    if (::stat(package, &st) == 0 && !ReadExisting(package, kept)) {
        std::fprintf(stderr, "quelmoth-tool: pack-add: '%s' was not changed\n", package);
        return kExitFailure;
    }
    if (!CreatePackage(widePackage.c_str())) {
        Fail("pack-add", package, "cannot create the package");
        return kExitFailure;
    }
    bool ok = true;
    // The write stands before "&& ok" so that it runs for each stream even after one has failed;
    // the other way round, the first failure would skip the rest.
    for (const KeptStream& s : kept)
        ok = PackageWriteStream(s.name.c_str(), s.bytes.size(), s.bytes.data()) && ok;
    kept.clear();
    for (int i = 0; i < count; ++i) {
        std::u16string wide;
        if (!ToWideName(files[i], wide)) {
            Fail("pack-add", files[i], "the name is not valid UTF-8");
            ok = false;
        } else if (!PackageAddFile(wide.c_str())) {
            Fail("pack-add", files[i], "cannot add it to the package");
            ok = false;
        }
    }
    // The loop above goes through all the files, so one run names each one that cannot be added. A
    // single failure then discards the whole package instead of closing it, which is what the
    // message relies on.
    if (!ok) {
        DiscardPackage();
        std::fprintf(stderr, "quelmoth-tool: pack-add: '%s' was not changed\n", package);
        return kExitFailure;
    }
    // Closing is a step of the write that can fail, so its result decides the exit code here,
    // unlike after reading.
    if (!ClosePackage()) {
        Fail("pack-add", package, "cannot write the package");
        return kExitFailure;
    }
    return kExitOk;
}

// The input is read and converted entirely in memory before the output is opened. A failed
// conversion therefore leaves an existing output as it was, and input and output may be the same
// file.
int Convert(const char* command, const char* in, const char* out, bool compress) {
    std::vector<uint8_t> src, dst;
    if (!ReadInput(command, in, src)) return kExitFailure;
    bool ok = compress ? CmpCompressSceneForm(src.data(), src.size(), dst)
                       : CmpDecompressSceneForm(src.data(), src.size(), dst);
    if (!ok) {
        Fail(command, in, compress ? "cannot compress it" : "not valid compressed data");
        return kExitFailure;
    }
    if (!WriteFileAt(AT_FDCWD, out, dst)) {
        Fail(command, out, std::strerror(errno));
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int PackListCommand(int argc, char** argv) {
    if (argc != 2) return ToolUsage("pack-list takes one package file");
    return PackList(argv[1]);
}

int PackExtractCommand(int argc, char** argv) {
    if (argc != 3) return ToolUsage("pack-extract takes a package file and a folder");
    return PackExtract(argv[1], argv[2]);
}

int PackAddCommand(int argc, char** argv) {
    if (argc < 3) return ToolUsage("pack-add takes a package file and at least one file");
    // For "pack-add P a b", argc is 4, so the count is 2 and argv + 2 points at a.
    return PackAdd(argv[1], argc - 2, argv + 2);
}

int CompressCommand(int argc, char** argv) {
    if (argc != 3) return ToolUsage("compress and decompress take an input and an output file");
    // Serves both directions: the command's own name in argv[0] chooses, and anything other than
    // "compress" decompresses.
    return Convert(argv[0], argv[1], argv[2], std::strcmp(argv[0], "compress") == 0);
}
