// The process heap. Every block carries a header whose last word names the IHeap that made
// it, so any block can be freed, resized or measured without knowing its heap. Every request
// names its source file and line for the out-of-memory and leak reports. Allocation failure
// never reaches a caller: it ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

constexpr unsigned HEAP_IN_PLACE = 1;  // Realloc: grow where the block lies, or return null
constexpr unsigned HEAP_ZERO = 2;      // Alloc: fill with zero bytes

// The header in front of every block: 16 bytes keep the caller's block 16-byte aligned.
constexpr size_t kHeapHeaderSize = 16;

struct HeapBlockInfo {
    const char* file;
    int line;
    size_t size;
    const void* address;
};

class IHeap {
public:
    using BlockCallback = void (*)(const HeapBlockInfo& block, void* context);

    virtual ~IHeap() = default;
    // The four operations below exist for the slot order; nothing in the system calls them.
    virtual uintptr_t Query(uintptr_t what) = 0;
    virtual void Compact() = 0;
    virtual void Validate() = 0;
    virtual void EnumBlocks(BlockCallback callback, void* context) = 0;
    virtual void SetOption(uintptr_t option, uintptr_t value) = 0;
    virtual void* Alloc(size_t size, unsigned flags, const char* file, int line) = 0;
    virtual void Free(void* block) = 0;
    virtual size_t Size(void* block) = 0;
    virtual void* Realloc(void* block, size_t size, unsigned flags, const char* file, int line) = 0;
};

// Over the C allocator; tracks nothing and reports no blocks.
class CHeapCliRelease : public IHeap {
public:
    uintptr_t Query(uintptr_t) override { return 0; }
    void Compact() override {}
    void Validate() override {}
    void EnumBlocks(BlockCallback, void*) override {}
    void SetOption(uintptr_t, uintptr_t) override {}
    void* Alloc(size_t size, unsigned flags, const char* file, int line) override;
    void Free(void* block) override;
    size_t Size(void* block) override;
    void* Realloc(void* block, size_t size, unsigned flags, const char* file, int line) override;
};

// Keeps every live block in a list with its file, line and size, for leak hunting and tests.
class CHeapTrack : public IHeap {
public:
    CHeapTrack();
    ~CHeapTrack() override;
    // Query(0) returns the number of live blocks.
    uintptr_t Query(uintptr_t what) override;
    void Compact() override {}
    void Validate() override;
    void EnumBlocks(BlockCallback callback, void* context) override;
    void SetOption(uintptr_t, uintptr_t) override {}
    void* Alloc(size_t size, unsigned flags, const char* file, int line) override;
    void Free(void* block) override;
    size_t Size(void* block) override;
    void* Realloc(void* block, size_t size, unsigned flags, const char* file, int line) override;

    struct Record;

private:
    struct State;
    State* state_;
};

// The process-wide heap (a CHeapCliRelease unless replaced).
IHeap* GetHeap();
// Replaces the process heap; returns the previous one. Blocks of the old heap stay valid.
IHeap* SetHeap(IHeap* heap);
// The heap named in a block's header.
IHeap* HeapOfBlock(const void* block);

void* MemAlloc(size_t size, unsigned flags, const char* file, int line);
void MemFree(void* block);
size_t MemSize(void* block);
void* MemRealloc(void* block, size_t size, unsigned flags, const char* file, int line);

#define QM_ALLOC(size, flags) MemAlloc((size), (flags), __FILE__, __LINE__)
#define QM_REALLOC(block, size, flags) MemRealloc((block), (size), (flags), __FILE__, __LINE__)
#define QM_FREE(block) MemFree(block)

template <typename T, typename... A>
T* HeapNew(const char* file, int line, A&&... args) {
    void* p = MemAlloc(sizeof(T), 0, file, line);
    return new (p) T(std::forward<A>(args)...);
}
template <typename T>
void HeapDelete(T* p) {
    if (!p) return;
    p->~T();
    MemFree(const_cast<void*>(static_cast<const volatile void*>(p)));
}
#define QM_NEW(T, ...) HeapNew<T>(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Never returns: writes "MemError.log", reports "Out of memory" with the caller's place,
// sets the fatal-error flag and ends the process with exit code 1.
[[noreturn]] void OutOfMemory(const char* file, int line);

// Message boxes are the player's business; the runtime only calls this hook.
// Returns 1 for OK and 2 for Cancel.
enum : unsigned { BOX_OK = 0x0, BOX_OK_CANCEL = 0x1, BOX_ICON_ERROR = 0x10 };
enum : int { BOX_RESULT_OK = 1, BOX_RESULT_CANCEL = 2 };
using MessageBoxHook = int (*)(const char* title, const char* text, unsigned style);
void SetMessageBoxHook(MessageBoxHook hook);

// Writes one line "offset %p size %u %s:%d\r\n" per live block of the heap into the
// diagnostic folder's file (created only when there is a block). With showBox each line is
// also shown (or, without a box hook, written to standard error) until Cancel.
void WriteHeapReport(IHeap* heap, const char16_t* fileName, bool showBox);

// Exit-time leak report of the process heap, unless the fatal-error flag is set. Runs
// automatically when the process ends normally.
void WriteLeakReportAtExit();
