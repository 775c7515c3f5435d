/*
 * Supplies the process-wide heap, a tracking heap that records where each block was allocated, and
 * the reports on leaks and exhausted memory. Each block is preceded by a pointer to the heap that
 * made it, so MemFree, MemSize and MemRealloc go to that heap even after SetHeap has installed
 * another. Allocation failure does not return to the caller: it ends in OutOfMemory, which writes
 * a report and exits the process. The tracking heap adds a Record in front of the header and links
 * it into a locked list that the reports walk.
 */
#include "runtime/Heap.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/Format.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// The heap pointer sits in the word just before the caller's block.
IHeap*& HeaderWord(void* block) {
    return reinterpret_cast<IHeap**>(block)[-1];
}

// Never destroyed: the leak report at exit and other static destructors still call it, and
// a destroyed object's calls land on IHeap's pure virtual functions (gcc at -O0 aborts).
union NeverDestroyedHeap {
    CHeapCliRelease heap;
    // The constexpr constructor lets constinit below build the heap at compile time, before any
    // static constructor can ask for memory.
    constexpr NeverDestroyedHeap() : heap() {}
    ~NeverDestroyedHeap() {}
};

// The heap, process-wide: every block of the system comes from it (constant-initialised, so
// that static constructors can allocate), and out of memory shows through one hook.
constinit NeverDestroyedHeap g_cliHeap;
constinit std::atomic<IHeap*> g_heap{&g_cliHeap.heap};
constinit std::atomic<MessageBoxHook> g_boxHook{nullptr};

// Returns false when the sum does not fit in size_t. Without the test, SIZE_MAX plus a header of
// 16 would wrap to 15 and a tiny block would pass for a huge one.
bool SizeWithHeader(size_t size, size_t header, size_t* total) {
    return !__builtin_add_overflow(size, header, total);
}

}  // namespace

IHeap* GetHeap() {
    // The acquire load pairs with the exchange in SetHeap, so a thread that sees a new heap
    // pointer also sees the heap object fully built.
    return g_heap.load(std::memory_order_acquire);
}
IHeap* SetHeap(IHeap* heap) {
    // Null restores the built-in heap. The previous heap is returned and must stay alive while
    // blocks from it exist, since their headers still point to it.
    return g_heap.exchange(heap ? heap : &g_cliHeap.heap);
}
IHeap* HeapOfBlock(const void* block) {
    return HeaderWord(const_cast<void*>(block));
}

void* MemAlloc(size_t size, unsigned flags, const char* file, int line) {
    return GetHeap()->Alloc(size, flags, file, line);
}
void MemFree(void* block) {
    if (block) HeaderWord(block)->Free(block);
}
size_t MemSize(void* block) {
    // Unlike MemFree, this needs a real block, because the header is read without a null check.
    return HeaderWord(block)->Size(block);
}
void* MemRealloc(void* block, size_t size, unsigned flags, const char* file, int line) {
    // With no block there is nothing to extend in place, so only the HEAP_ZERO flag is passed on.
    if (!block) return GetHeap()->Alloc(size, flags & HEAP_ZERO, file, line);
    return HeaderWord(block)->Realloc(block, size, flags, file, line);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    g_boxHook.store(hook);
}

// ---- CHeapCliRelease ----

void* CHeapCliRelease::Alloc(size_t size, unsigned flags, const char* file, int line) {
    size_t total;
    // OutOfMemory does not come back, so total is valid below and callers get a block, never null.
    if (!SizeWithHeader(size, kHeapHeaderSize, &total)) OutOfMemory(file, line);
    void* raw = (flags & HEAP_ZERO) ? std::calloc(1, total) : std::malloc(total);
    if (!raw) OutOfMemory(file, line);
    void* block = static_cast<char*>(raw) + kHeapHeaderSize;
    // Written after calloc has cleared the memory, and needed before the block is handed out, as
    // MemFree finds its heap through this word.
    HeaderWord(block) = this;
    return block;
}

void CHeapCliRelease::Free(void* block) {
    if (block) std::free(static_cast<char*>(block) - kHeapHeaderSize);
}

size_t CHeapCliRelease::Size(void* block) {
    return malloc_usable_size(static_cast<char*>(block) - kHeapHeaderSize);
}

void* CHeapCliRelease::Realloc(void* block, size_t size, unsigned flags, const char* file,
                               int line) {
    if (!block) return Alloc(size, flags & HEAP_ZERO, file, line);
    size_t total;
    if (!SizeWithHeader(size, kHeapHeaderSize, &total)) {
        if (flags & HEAP_IN_PLACE) return nullptr;
        OutOfMemory(file, line);
    }
    char* raw = static_cast<char*>(block) - kHeapHeaderSize;
    if (flags & HEAP_IN_PLACE) {
        // The C allocator cannot extend a block, but the block may already be large enough.
        return malloc_usable_size(raw) >= total ? block : nullptr;
    }
    // realloc copies the header along with the data, so the heap pointer in front of the block
    // stays valid without being rewritten. total includes the header and is not zero even for size
    // 0, so this call does not turn into a free.
    void* moved = std::realloc(raw, total);
    if (!moved) OutOfMemory(file, line);
    return static_cast<char*>(moved) + kHeapHeaderSize;
}

// ---- CHeapTrack ----

// In front of the standard header: the list links and the caller's place.
struct CHeapTrack::Record {
    Record* next;
    Record* prev;
    const char* file;
    int line;
    size_t size;
    uint64_t pad;
};
// The prefix must not disturb the 16-byte alignment of the memory behind it; a new field in Record
// has to keep this multiple.
static_assert(sizeof(CHeapTrack::Record) % 16 == 0);

// The lock guards the list and the count together. The head is a sentinel that points to itself
// when the list is empty, so linking and unlinking have no null or end cases.
struct CHeapTrack::State {
    std::mutex lock;
    Record head{&head, &head, nullptr, 0, 0, 0};
    size_t count = 0;
};

namespace {
// Memory layout from the start of the raw allocation: Record, standard header, caller's block.
// RecordOf walks the same distance back.
constexpr size_t kTrackPrefix = sizeof(CHeapTrack::Record) + kHeapHeaderSize;
CHeapTrack::Record* RecordOf(void* block) {
    return reinterpret_cast<CHeapTrack::Record*>(static_cast<char*>(block) - kTrackPrefix);
}
}  // namespace

CHeapTrack::CHeapTrack() : state_(new State) {}
// Blocks of this heap must be freed before it is destroyed, as Free needs both the heap and its
// state.
CHeapTrack::~CHeapTrack() {
    delete state_;
}

uintptr_t CHeapTrack::Query(uintptr_t what) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // The only question answered is 0, the number of live blocks; other values give 0.
    return what == 0 ? state_->count : 0;
}

void CHeapTrack::Validate() {
    std::lock_guard<std::mutex> guard(state_->lock);
    size_t n = 0;
    for (Record* r = state_->head.next; r != &state_->head; r = r->next) {
        // Each step checks that the neighbour points back, which catches a Record whose links were
        // overwritten. The total is then compared with count.
        if (r->next->prev != r) QM_FATAL("CHeapTrack: broken block list");
        ++n;
    }
    if (n != state_->count) QM_FATAL("CHeapTrack: block count mismatch");
}

void CHeapTrack::EnumBlocks(BlockCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (Record* r = state_->head.next; r != &state_->head; r = r->next) {
        HeapBlockInfo info{r->file, r->line, r->size, reinterpret_cast<char*>(r) + kTrackPrefix};
        // The callback runs with the lock held, and std::mutex is not recursive, so it must not
        // allocate from or free to this heap. Blocks come in allocation order because Alloc links
        // at the tail.
        callback(info, context);
    }
}

void* CHeapTrack::Alloc(size_t size, unsigned flags, const char* file, int line) {
    size_t total;
    if (!SizeWithHeader(size, kTrackPrefix, &total)) OutOfMemory(file, line);
    void* raw = (flags & HEAP_ZERO) ? std::calloc(1, total) : std::malloc(total);
    if (!raw) OutOfMemory(file, line);
    auto* r = static_cast<Record*>(raw);
    r->file = file;
    r->line = line;
    r->size = size;
    void* block = static_cast<char*>(raw) + kTrackPrefix;
    HeaderWord(block) = this;
    // The lock covers only the linking. The Record is filled in first, while no other thread can
    // reach it, and the failure paths above run unlocked because the report takes this lock.
    std::lock_guard<std::mutex> guard(state_->lock);
    r->next = &state_->head;
    r->prev = state_->head.prev;
    r->prev->next = r;
    state_->head.prev = r;
    ++state_->count;
    return block;
}

void CHeapTrack::Free(void* block) {
    if (!block) return;
    Record* r = RecordOf(block);
    {
        // The record leaves the list before its memory is released, and the lock is dropped before
        // the call to free.
        std::lock_guard<std::mutex> guard(state_->lock);
        r->prev->next = r->next;
        r->next->prev = r->prev;
        --state_->count;
    }
    std::free(r);
}

size_t CHeapTrack::Size(void* block) {
    return malloc_usable_size(RecordOf(block)) - sizeof(Record);
}

void* CHeapTrack::Realloc(void* block, size_t size, unsigned flags, const char* file, int line) {
    if (!block) return Alloc(size, flags & HEAP_ZERO, file, line);
    size_t total;
    if (!SizeWithHeader(size, kTrackPrefix, &total)) {
        if (flags & HEAP_IN_PLACE) return nullptr;
        OutOfMemory(file, line);
    }
    Record* r = RecordOf(block);
    if (flags & HEAP_IN_PLACE) {
        // Only the recorded size changes here; file and line go on naming the earlier allocation.
        if (malloc_usable_size(r) < total) return nullptr;
        std::lock_guard<std::mutex> guard(state_->lock);
        r->size = size;
        return block;
    }
    // The record is taken out of the list while realloc may move it, or its neighbours would point
    // at released memory. Its own next and prev are copied with the contents, so the new address
    // can be linked back into the same place. The lock is held throughout so that the neighbours
    // cannot change in between.
    std::lock_guard<std::mutex> guard(state_->lock);
    r->prev->next = r->next;
    r->next->prev = r->prev;
    auto* moved = static_cast<Record*>(std::realloc(r, total));
    if (!moved) {
        // A failed realloc leaves the old block valid, so it is linked back and will appear in the
        // report. The lock has to be released by hand because OutOfMemory walks this list, and the
        // guard's destructor is not reached.
        r->prev->next = r;
        r->next->prev = r;
        state_->lock.unlock();
        OutOfMemory(file, line);
    }
    moved->prev->next = moved;
    moved->next->prev = moved;
    moved->size = size;
    moved->file = file;
    moved->line = line;
    return reinterpret_cast<char*>(moved) + kTrackPrefix;
}

// ---- reports ----

namespace {

struct ReportContext {
    int fd = -1;
    bool showBox = false;
    char16_t path[kMaxPath] = {};
};

void ReportBlock(const HeapBlockInfo& block, void* context) {
    auto* ctx = static_cast<ReportContext*>(context);
    if (ctx->fd < 0) {
        // Three bytes per UTF-16 unit is the most UTF-8 needs, so any path that fits in ctx fits
        // here.
        char path[kMaxPath * 3];
        WideToUtf8(path, sizeof(path), ctx->path);
        ctx->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (ctx->fd < 0) {
            LogMessageW(LOG_ERROR, u"Unable to create file '%s' (%u)", ctx->path,
                        static_cast<unsigned>(errno));
            ctx->fd = -2;  // tried once; go on without a file
        }
    }
    char line[512];
    // The line is built on the stack, so reporting a block needs no heap memory for it. A missing
    // file name prints as "(null)", and an overlong line is cut.
    size_t len = FormatBuf(line, sizeof(line), "offset %p size %u %s:%d\r\n", block.address,
                           static_cast<unsigned>(block.size), block.file, block.line);
    if (ctx->fd >= 0) WriteToFd(ctx->fd, line, len);
    if (ctx->showBox) {
        MessageBoxHook hook = g_boxHook.load();
        // With a hook, each block gets its own box until the user cancels; the file output goes on
        // regardless. Without one, the line goes to standard error.
        if (hook) {
            if (hook("Memory error", line, BOX_OK_CANCEL | BOX_ICON_ERROR) == BOX_RESULT_CANCEL)
                ctx->showBox = false;
        } else {
            WriteToFd(STDERR_FILENO, line, len);
        }
    }
}

}  // namespace

void WriteHeapReport(IHeap* heap, const char16_t* fileName, bool showBox) {
    ReportContext ctx;
    ctx.showBox = showBox;
    DiagnosticPath(ctx.path, kMaxPath, fileName);
    // The file is opened by the first block reported, so a heap with nothing to report creates no
    // file.
    heap->EnumBlocks(ReportBlock, &ctx);
    if (ctx.fd >= 0) ::close(ctx.fd);
}

void WriteLeakReportAtExit() {
    // Nothing is written once the fatal error flag is set.
    if (g_fatalErrorFlag.load() == 0) WriteHeapReport(GetHeap(), u"MemLeak.log", true);
}

// Does not return, and the allocators rely on that by using their results unchecked. It writes the
// block report first, then the message to standard error and the box, and finally leaves through
// _exit, which skips static destructors and with them the leak report.
void OutOfMemory(const char* file, int line) {
    // Process-wide: one thread writes the report, whichever ran out first.
    static std::atomic<int> reporting{0};
    // exchange returns the old value, so exactly one thread sees 0 and goes on.
    if (reporting.exchange(1) != 0) {
        // Another thread is writing the report and will end the process; this one ends
        // silently by never coming back.
        for (;;) ::pause();
    }
    WriteHeapReport(GetHeap(), u"MemError.log", false);
    // A stack buffer, because the heap has just failed.
    char text[512];
    size_t len = FormatBuf(text, sizeof(text), "Out of memory\r\n%s(%d)\r\n", file, line);
    WriteToFd(STDERR_FILENO, text, len);
    if (MessageBoxHook hook = g_boxHook.load()) hook("Error", text, BOX_OK | BOX_ICON_ERROR);
    g_fatalErrorFlag.store(1);
    ::_exit(1);
}

namespace {
// Constructed before and destroyed after every other static object of the system, so the
// leak report sees only what really leaked.
struct LeakReportAtExit {
    ~LeakReportAtExit() { WriteLeakReportAtExit(); }
};
// Static objects are destroyed in reverse order of construction, and 101 is the earliest priority
// GCC leaves to programs, so this destructor runs after those of later objects.
__attribute__((init_priority(101))) LeakReportAtExit g_leakReportAtExit;
}  // namespace
