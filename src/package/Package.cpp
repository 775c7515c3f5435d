/*
 * Directs the program's file reads and package building through one shared state, g_open, which
 * holds a reader, a writer or neither. OpenPackage and CreatePackage both go through ClosePackage
 * first, so switching packages commits one still being built. Written streams stay in the writer
 * until ClosePackage commits them or DiscardPackage drops them. Reads find a stream by mapped name
 * or by index, and fall back to the disk only when nothing is open.
 */
#include "package/Package.h"

#include "files/File.h"
#include "package/Storage.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// The open package, process-wide: at most one package is open, to read or to build.
struct OpenPackageState {
    // At most one of the two is set, since each is assigned only after ClosePackage has cleared
    // both.
    CPackageReader* reader = nullptr;
    CPackageWriter* writer = nullptr;
};
OpenPackageState g_open;

}  // namespace

std::u16string PackageStreamName(std::u16string_view path) {
    // Folders are dropped, so "a/x!1.dat" and "b/x_1.dat" both map to "x_1.dat". A path ending in
    // a separator gives an empty name.
    size_t start = path.find_last_of(u"\\/:");
    std::u16string name(start == std::u16string_view::npos ? path : path.substr(start + 1));
    for (char16_t& c : name)
        if (c == u'!') c = u'_';
    return name;
}

bool OpenPackage(const char16_t* path) {
    // Closing comes first, so after a failed open no package is open and ReadPackageFile reads
    // from disk.
    ClosePackage();
    std::string why;
    g_open.reader = CPackageReader::Open(ToOsPath(path).c_str(), &why);
    if (!g_open.reader)
        LogMessage(LOG_DEBUG, "OpenPackage - '%S' is not a package: %s", path, why.c_str());
    return g_open.reader != nullptr;
}

bool ClosePackage() {
    bool ok = true;
    if (g_open.writer) {
        // Commit must come before the delete, because the writer's destructor discards whatever is
        // not committed.
        ok = g_open.writer->Commit();
        HeapDelete(g_open.writer);
        g_open.writer = nullptr;
    }
    HeapDelete(g_open.reader);
    g_open.reader = nullptr;
    return ok;
}

void DiscardPackage() {
    // A package open for reading stays open.
    if (!g_open.writer) return;
    g_open.writer->Discard();
    HeapDelete(g_open.writer);
    g_open.writer = nullptr;
}

bool IsPackageOpen() {
    return g_open.reader || g_open.writer;
}
bool IsPackageBuilding() {
    return g_open.writer != nullptr;
}

bool ReadPackageFile(const char16_t* path, std::vector<uint8_t>& buffer) {
    // This return leaves buffer untouched, while a missing stream leaves it empty.
    if (g_open.writer) return false;
    if (!g_open.reader) return FileReadAll(path, buffer);
    buffer.clear();
    ptrdiff_t index = g_open.reader->Find(PackageStreamName(path));
    if (index < 0) return false;
    std::string why;
    if (g_open.reader->Read(static_cast<size_t>(index), buffer, &why)) return true;
    LogMessage(LOG_DEBUG, "ReadPackageFile - '%S': %s", path, why.c_str());
    return false;
}

size_t PackageEntryCount() {
    return g_open.reader ? g_open.reader->Count() : 0;
}

bool PackageEntryInfo(size_t index, std::u16string& name, bool& isStream, uint64_t& size) {
    if (!g_open.reader || index >= g_open.reader->Count()) return false;
    // Set before Stat, so the caller has the name even when a damaged entry makes the result
    // false.
    name = g_open.reader->Name(index);
    std::string why;
    if (g_open.reader->Stat(index, isStream, size, &why)) return true;
    LogMessage(LOG_DEBUG, "PackageEntryInfo - entry %u '%S': %s", static_cast<unsigned>(index),
               name.c_str(), why.c_str());
    return false;
}

bool ReadPackageStream(size_t index, std::vector<uint8_t>& buffer) {
    // Cleared first, so a bad index or a storage entry leaves no old bytes behind.
    buffer.clear();
    if (!g_open.reader || index >= g_open.reader->Count()) return false;
    std::string why;
    if (g_open.reader->Read(index, buffer, &why)) return true;
    LogMessage(LOG_DEBUG, "ReadPackageStream - entry %u '%S': %s", static_cast<unsigned>(index),
               g_open.reader->Name(index).c_str(), why.c_str());
    return false;
}

// ---- building ----

bool CreatePackage(const char16_t* path) {
    ClosePackage();
    g_open.writer = CPackageWriter::Create(ToOsPath(path).c_str());
    return g_open.writer != nullptr;
}

bool PackageWriteStream(const char16_t* name, size_t size, const void* bytes) {
    if (!g_open.writer) {
        LogMessage(LOG_ERROR, "PackageWriteStream - no package is being built for '%S'", name);
        return false;
    }
    // The mapping runs here too, so name may be a full path, and a '!' in it is replaced before
    // the writer's name check.
    return g_open.writer->Write(PackageStreamName(name), bytes, size, "PackageWriteStream");
}

bool PackageAddFile(const char16_t* path) {
    IFile::CFileHandle* file = FileOpen(path, FILE_READ_NOW | FILE_SHARE_READ);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (file) data = FileGetData(file, &size);
    // Failure is judged by the pointer, not the size, so a size of zero with valid data still
    // writes an empty stream.
    if (!data) {
        if (file) FileClose(file);
        LogMessage(LOG_ERROR, "PackageAddFile - couldn't open '%S'", path);
        return false;
    }
    // The writer copies the bytes, so the file's data can be released right after, whether or not
    // the write succeeded.
    bool ok = PackageWriteStream(path, size, data);
    FileReleaseData(data);
    FileClose(file);
    return ok;
}
