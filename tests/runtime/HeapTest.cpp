/*
 * Exercises the allocation macros, the tracking heap with its reports, and the exit on exhausted
 * memory. Tests of the tracking heap install it with SetHeap, allocate, and put the old heap back
 * before doing other work, so the report holds just their own blocks. Reports are written to the
 * folder given to SetDiagnosticFolder and read back from disk. Heap, folder, message box hook and
 * log sink are process-wide settings: ordinary tests restore them, while the death tests change
 * them in a child process that exits.
 */
#include "runtime/Heap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/Log.h"
#include "runtime/Text.h"

namespace {

// Returns an empty folder with a predictable name. The threadsafe death tests run the test binary
// again, and parent and child must arrive at the same path so that the parent can read the child's
// report. The user id is the same in both; a process id would not be.
std::filesystem::path TempDir(const char* tag) {
    auto dir = std::filesystem::temp_directory_path() /
               (std::string("qm_heap_") + tag + "_" + std::to_string(::getuid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps the \r\n line ends as written. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Heap, AllocZeroFillsAndAligns) {
    for (size_t size : {1u, 17u, 4096u}) {
        auto* p = static_cast<unsigned char*>(QM_ALLOC(size, HEAP_ZERO));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
        EXPECT_EQ(HeapOfBlock(p), GetHeap());
        // MemSize counts the block's header too, so the header size is added to the request here
        // and subtracted wherever the usable room is needed.
        EXPECT_GE(MemSize(p), size + kHeapHeaderSize);
        QM_FREE(p);
    }
    QM_FREE(nullptr);
}

TEST(Heap, ReallocNullAllocates) {
    // There is no block to keep in place, so the flag does not prevent a fresh allocation.
    void* p = QM_REALLOC(nullptr, 32, HEAP_IN_PLACE);
    ASSERT_NE(p, nullptr);
    QM_FREE(p);
}

TEST(Heap, InPlaceReallocNeverMoves) {
    auto* p = static_cast<char*>(QM_ALLOC(24, 0));
    std::memcpy(p, "keep me", 8);
    // The allocator may round 24 bytes up, so the limit is taken from the block itself and not
    // from the request.
    size_t usable = MemSize(p) - kHeapHeaderSize;
    EXPECT_EQ(QM_REALLOC(p, usable, HEAP_IN_PLACE), p);  // within the block's room
    // One byte too many is refused with null. The block is not freed by that, so p is still owned
    // and used below.
    EXPECT_EQ(QM_REALLOC(p, usable + 1, HEAP_IN_PLACE), nullptr);
    EXPECT_EQ(QM_REALLOC(p, size_t(1) << 40, HEAP_IN_PLACE), nullptr);
    EXPECT_STREQ(p, "keep me");  // the old block stays valid
    // Without the flag the block may move, so from here on q replaces p and is the pointer to
    // free.
    auto* q = static_cast<char*>(QM_REALLOC(p, 1 << 20, 0));
    EXPECT_STREQ(q, "keep me");  // moved with its contents
    EXPECT_EQ(HeapOfBlock(q), GetHeap());
    QM_FREE(q);
}

TEST(Heap, TrackingHeapEnumeratesAndReports) {
    CHeapTrack track;
    IHeap* old = SetHeap(&track);
    void* a = QM_ALLOC(10, 0);
    // Must directly follow the allocation, since the report is expected to name that line.
    int lineA = __LINE__ - 1;
    void* b = QM_ALLOC(20, HEAP_ZERO);
    b = QM_REALLOC(b, 4000, 0);
    // The report names the place of the last reallocation, so this line is taken from the
    // QM_REALLOC and not from the first QM_ALLOC.
    int lineB = __LINE__ - 1;
    SetHeap(old);
    EXPECT_EQ(track.Query(0), 2u);
    track.Validate();

    auto dir = TempDir("report");
    std::u16string wdir = ToWide(dir.string());
    SetDiagnosticFolder(wdir.c_str());
    WriteHeapReport(&track, u"MemLeak.log", false);
    std::string report = ReadFile(dir / "MemLeak.log");
    char want[512];
    // One line per block in order of allocation: the address as 16 upper-case hex digits, the
    // current size, then file and line. The second block shows 4000, not its first size of 20.
    std::snprintf(want, sizeof(want),
                  "offset %016lX size 10 %s:%d\r\noffset %016lX size 4000 %s:%d\r\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)), __FILE__, lineA,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b)), __FILE__, lineB);
    EXPECT_EQ(report, want);

    // Blocks are freed through their own header, whichever heap is current.
    QM_FREE(a);
    QM_FREE(b);
    EXPECT_EQ(track.Query(0), 0u);
    // The earlier report is removed first, so that a file found afterwards could only come from
    // the second call.
    std::filesystem::remove(dir / "MemLeak.log");
    WriteHeapReport(&track, u"MemLeak.log", false);
    EXPECT_FALSE(std::filesystem::exists(dir / "MemLeak.log"));  // no block, no file
    SetDiagnosticFolder(nullptr);
    std::filesystem::remove_all(dir);
}

// Global because the hook is a lambda without captures and can reach only static storage.
int g_boxes = 0;
TEST(Heap, LeakReportBoxesStopAtCancel) {
    CHeapTrack track;
    IHeap* old = SetHeap(&track);
    void* blocks[3] = {QM_ALLOC(1, 0), QM_ALLOC(2, 0), QM_ALLOC(3, 0)};
    SetHeap(old);
    auto dir = TempDir("boxes");
    std::u16string wdir = ToWide(dir.string());
    SetDiagnosticFolder(wdir.c_str());
    g_boxes = 0;
    SetMessageBoxHook([](const char* title, const char*, unsigned) {
        EXPECT_STREQ(title, "Memory error");
        // The first box answers OK and the second Cancel, so the third block must not open a box.
        return ++g_boxes == 2 ? int(BOX_RESULT_CANCEL) : int(BOX_RESULT_OK);
    });
    WriteHeapReport(&track, u"MemLeak.log", true);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(g_boxes, 2);
    // The file still lists every block.
    std::string report = ReadFile(dir / "MemLeak.log");
    // One line per block, so Cancel ends the boxes but not the writing of the file.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);
    for (void* b : blocks) QM_FREE(b);
    SetDiagnosticFolder(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(Heap, UncreatableReportFileIsLoggedAndSkipped) {
    CHeapTrack track;
    IHeap* old = SetHeap(&track);
    void* b = QM_ALLOC(5, 0);
    SetHeap(old);
    // Static so that the captureless sink can store into it.
    static std::u16string seen;
    SetLogSink(0, [](unsigned, const char16_t* t) {
        seen = t;
        return 0;
    });
    SetDiagnosticFolder(u"/nonexistent-qm-dir/");
    WriteHeapReport(&track, u"MemLeak.log", false);
    SetLogSink(0, nullptr);
    SetDiagnosticFolder(nullptr);
    // Compares the start of the message alone, since the system's error text follows the bracket.
    // The folder was given with a trailing slash, and the path must not gain a second one.
    EXPECT_EQ(seen.rfind(u"Unable to create file '/nonexistent-qm-dir/MemLeak.log' (", 0), 0u);
    QM_FREE(b);
}

TEST(HeapDeathTest, OutOfMemoryReportsPlaceAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto dir = TempDir("oom");
    std::u16string wdir = ToWide(dir.string());
    // Half the address space cannot be allocated, so the failure is certain. The expected output
    // is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            SetDiagnosticFolder(wdir.c_str());
            MemAlloc(~size_t(0) / 2, 0, "loader.cpp", 77);
        },
        ::testing::ExitedWithCode(1), "Out of memory\r\nloader.cpp\\(77\\)\r\n");
    // The process heap reports no blocks, so no error report was written.
    EXPECT_FALSE(std::filesystem::exists(dir / "MemError.log"));
    std::filesystem::remove_all(dir);
}

TEST(HeapDeathTest, OutOfMemoryWithTrackingHeapWritesErrorReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto dir = TempDir("oomtrack");
    std::u16string wdir = ToWide(dir.string());
    // The tracking heap is installed in the child alone, so it needs no restoring here.
    EXPECT_EXIT(
        {
            SetDiagnosticFolder(wdir.c_str());
            static CHeapTrack track;
            SetHeap(&track);
            QM_ALLOC(100, 0);
            MemAlloc(~size_t(0) / 2, 0, "big.cpp", 5);
        },
        ::testing::ExitedWithCode(1), "Out of memory");
    std::string report = ReadFile(dir / "MemError.log");
    // The address is not known in the parent, so it looks for the size field only.
    EXPECT_NE(report.find(" size 100 "), std::string::npos) << report;
    std::filesystem::remove_all(dir);
}

// The first thread to fail reports and ends the process; a second failure in the meantime must add
// no output of its own.
TEST(HeapDeathTest, SecondThreadOutOfMemoryEndsSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetMessageBoxHook([](const char*, const char*, unsigned) {
                // While the first reporter is in its box, another thread runs out too.
                std::thread t([] { MemAlloc(~size_t(0) / 2, 0, "second.cpp", 2); });
                // Nothing joins this thread, as its failing call is not expected to return. The
                // pause after it holds the box open for 100000 microseconds, a tenth of a second,
                // to let the thread reach its failure.
                t.detach();
                ::usleep(100000);
                return int(BOX_RESULT_OK);
            });
            MemAlloc(~size_t(0) / 2, 0, "first.cpp", 1);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("Out of memory\r\nfirst.cpp(1)\r\n"),
                         ::testing::Not(::testing::HasSubstr("second.cpp"))));
}

}  // namespace
