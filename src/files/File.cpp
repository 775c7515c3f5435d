/*
 * Reads whole files through a cache in which handles to one path share a descriptor. FileOpen
 * finds or creates the cached file and may start a read; FileGetData takes over that read or
 * starts its own, waits for it and returns a pointer into the buffer, from which FileReleaseData
 * finds the buffer again. Handles and buffers each hold a reference to the file, which is closed
 * when the last one goes. One lock guards the table, the counts and the read states, while the
 * disk read runs outside it.
 */
#include "files/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "exec/Workers.h"
#include "files/Path.h"
#include "runtime/Hash.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/RefObject.h"
#include "runtime/Text.h"

namespace IExeFile {

class CFileBuffer;

// One per full path, shared by every handle and buffer that reads it.
class CBaseFile : public THashLink, public THashKeyStr<char16_t> {
public:
    explicit CBaseFile(const char16_t* fullPath) : THashKeyStr<char16_t>(fullPath) {}
    virtual ~CBaseFile() = default;
    uint32_t refs = 0;
};

class CStandaloneFile : public CBaseFile {
public:
    CStandaloneFile(const char16_t* fullPath, int fd, uint64_t size)
        : CBaseFile(fullPath), fd(fd), size(size) {}
    ~CStandaloneFile() override {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    uint64_t size;
    // Owns one buffer reference, which passes to the FileGetData call that takes it.
    CFileBuffer* pending = nullptr;  // read started by FILE_READ_NOW, not yet taken
};

enum class ReadState { kNotStarted, kReading, kDone };

// The data follows the header in the same block, then two zero bytes.
class CFileBuffer : public CCompletion {
public:
    void Complete(unsigned worker) override;
    uint32_t refs = 0;
    uint32_t uses = 0;
    ReadState state = ReadState::kNotStarted;
    bool error = false;
    size_t size = 0;
    CStandaloneFile* file = nullptr;
    uint8_t* data = nullptr;  // just past this object, in the same block
};

// Rounded up to a multiple of 16 (100 bytes would become 112). FileReleaseData subtracts the same
// constant to get from the data back to the object.
constexpr size_t kBufferHeader = (sizeof(CFileBuffer) + 15) / 16 * 16;

}  // namespace IExeFile

namespace IFile {
class CFileHandle : public CRefObject {
public:
    IExeFile::CStandaloneFile* file = nullptr;
    unsigned flags = 0;

protected:
    void Destroy() override;
};
}  // namespace IFile

using IExeFile::CFileBuffer;
using IExeFile::CStandaloneFile;
using IExeFile::ReadState;

namespace {

struct Cache {
    std::mutex lock;
    std::condition_variable done;
    TStrHashTable<IExeFile::CBaseFile, char16_t, THashKeyStrCmpI<char16_t>> files;
};

Cache& C() {
    static Cache* c = new Cache;  // reads may still complete on workers during exit
    return *c;
}

// Under the lock.
void DropFileRef(CStandaloneFile* f) {
    if (--f->refs == 0) {
        C().files.Remove(f);
        HeapDelete(f);
    }
}

// Under the lock.
void DropBufferRef(CFileBuffer* b) {
    if (--b->refs == 0) {
        // Saved first, because the buffer is gone by the time its reference to the file is
        // dropped.
        CStandaloneFile* f = b->file;
        // The object was placed in a raw block that also holds the data, so destruction and
        // freeing are separate steps.
        b->~CFileBuffer();
        QM_FREE(b);
        DropFileRef(f);
    }
}

bool ReadWhole(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        // pread takes its own offset, so several reads of the shared descriptor do not disturb
        // each other.
        ssize_t r = ::pread(fd, data + got, size - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size taken at open, so a file that has shrunk since
        // then fails.
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Under the lock: a new buffer for the file, its read started.
CFileBuffer* StartRead(CStandaloneFile* f, std::unique_lock<std::mutex>& held) {
    size_t size = static_cast<size_t>(f->size);
    void* mem = QM_ALLOC(IExeFile::kBufferHeader + size + 2, 0);
    auto* b = new (mem) CFileBuffer;
    b->data = static_cast<uint8_t*>(mem) + IExeFile::kBufferHeader;
    b->size = size;
    b->file = f;
    b->refs = 1;
    b->data[size] = 0;
    b->data[size + 1] = 0;
    ++f->refs;
    // Nothing to read: data already points at the two zero bytes.
    if (size == 0) {
        b->state = ReadState::kDone;
        return b;
    }
    b->state = ReadState::kReading;
    ++b->refs;  // the read's own reference
    if (WorkersRunning()) {
        PostCompletion(b);
    } else {
        // Without workers the read runs right here. Complete takes this non-recursive lock itself,
        // so it must be free during the call; the caller's reference keeps the buffer alive.
        held.unlock();
        b->Complete(0);
        held.lock();
    }
    return b;
}

}  // namespace

void IExeFile::CFileBuffer::Complete(unsigned) {
    // No lock is needed for the bytes, since readers wait for kDone, and the read's own reference
    // keeps buffer and file alive.
    bool ok = ReadWhole(file->fd, data, size);
    std::lock_guard<std::mutex> g(C().lock);
    error = !ok;
    state = ReadState::kDone;
    C().done.notify_all();
    // Comes last because it may free this object, as when the handle was closed before the read
    // ended.
    DropBufferRef(this);
}

void IFile::CFileHandle::Destroy() {
    {
        std::lock_guard<std::mutex> g(C().lock);
        if (file) {
            // Closing a handle gives up a read that nobody has taken, even if other handles stay
            // open; a later FileGetData then starts a new one.
            if (CFileBuffer* b = file->pending) {
                file->pending = nullptr;
                DropBufferRef(b);
            }
            DropFileRef(file);
        }
    }
    HeapDelete(this);
}

IFile::CFileHandle* FileOpen(const char16_t* path, unsigned flags) {
    char16_t full[kMaxPath];
    if (!PathFull(path, full, kMaxPath)) {
        LogMessageW(LOG_ERROR, u"FileOpen: bad path '%s'", path);
        return nullptr;
    }
    char16_t onDisk[kMaxPath];
    // The spelling found on disk serves both as the cache key and as the name to open.
    PathCase pc = PathResolveCase(full, onDisk, kMaxPath);
    if (pc == PathCase::kMissing || pc == PathCase::kAmbiguous) return nullptr;

    std::unique_lock<std::mutex> g(C().lock);
    auto* f = static_cast<CStandaloneFile*>(C().files.Find(onDisk));
    if (!f) {
        // Linux has no sharing modes: every open is a shared read, whatever the flags ask.
        std::string narrow = ToOsPath(std::u16string_view(onDisk, StrLenW(onDisk)));
        int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            LogMessage(LOG_ERROR, "Error, %s, %s:%u, 0x%x", "GetFileSize", __FILE__, __LINE__,
                       static_cast<unsigned>(errno));
            ::close(fd);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            LogMessage(LOG_ERROR, "Error, %s, %s:%u, 0x%x", "!FILE_TYPE_DISK", __FILE__, __LINE__,
                       0u);
            ::close(fd);
            return nullptr;
        }
        f = QM_NEW(CStandaloneFile, onDisk, fd, static_cast<uint64_t>(st.st_size));
        C().files.Insert(f);
    }
    ++f->refs;
    auto* h = QM_NEW(IFile::CFileHandle);
    h->file = f;
    h->flags = flags;
    h->AddRef();
    // One early read per file is kept: a second open with this flag finds it pending and starts
    // none.
    if ((flags & FILE_READ_NOW) && !f->pending) f->pending = StartRead(f, g);
    return h;
}

IFile::CFileHandle* FileOpen(const char* path, unsigned flags) {
    std::u16string wide = FromOsPath(path);
    if (wide.size() >= kMaxPath) return nullptr;
    return FileOpen(wide.c_str(), flags);
}

const uint8_t* FileGetData(IFile::CFileHandle* handle, size_t* size) {
    if (!handle) return nullptr;
    std::unique_lock<std::mutex> g(C().lock);
    CStandaloneFile* f = handle->file;
    CFileBuffer* b = f->pending;
    // Taking the pending buffer empties the slot, so the next call reads the file again into a
    // buffer of its own.
    if (b)
        f->pending = nullptr;
    else
        b = StartRead(f, g);
    // The condition is shared by all reads, so a waiter can wake for another buffer and must check
    // its own.
    C().done.wait(g, [b] { return b->state == ReadState::kDone; });
    if (b->error) {
        LogMessage(LOG_ERROR, "Disk %s failed", "read");
        DropBufferRef(b);
        return nullptr;
    }
    ++b->uses;
    if (size) *size = b->size;
    // The caller now owns the buffer's reference, so the data stays valid even after the handle is
    // closed.
    return b->data;
}

void FileReleaseData(const void* data) {
    if (!data) return;
    // Works only for the exact pointer FileGetData returned, not for one moved further into the
    // data.
    auto* b = reinterpret_cast<CFileBuffer*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - IExeFile::kBufferHeader);
    std::lock_guard<std::mutex> g(C().lock);
    --b->uses;
    DropBufferRef(b);
}

void FileClose(IFile::CFileHandle* handle) {
    if (handle) handle->Release();
}

bool FileWriteAll(const char* path, const void* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing flushes what stdio still holds, so a full disk may show up only here.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool FileReadAll(const char16_t* path, std::vector<uint8_t>& out) {
    IFile::CFileHandle* h = FileOpen(path, FILE_READ_NOW | FILE_SHARE_READ);
    if (!h) return false;
    size_t size = 0;
    const uint8_t* data = FileGetData(h, &size);
    if (data) {
        out.assign(data, data + size);
        FileReleaseData(data);
    }
    FileClose(h);
    // An empty file succeeds too, since its data pointer is not null.
    return data != nullptr;
}

size_t FileCacheCount() {
    std::lock_guard<std::mutex> g(C().lock);
    return C().files.Count();
}
