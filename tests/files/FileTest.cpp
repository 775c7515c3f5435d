/*
 * Tests opening, reading, sharing and closing files in a temporary folder that is built anew for
 * each test. Every test runs twice, once with the worker pool started and once without it, and
 * must give the same results. A file is opened to a handle, its data is borrowed with FileGetData
 * and given back with FileReleaseData, and the cache count shows when the last user has gone.
 */
#include "files/File.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exec/Workers.h"
#include "files/Path.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("qm_files_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "Textures");
        Write(dir_ / "ten.bin", std::string("0123456789"));
        Write(dir_ / "Textures" / "Logo.PNG", std::string("png!"));
        Write(dir_ / "empty.txt", std::string());
        if (GetParam()) StartWorkers();  // reads complete on the pool
    }
    void TearDown() override {
        // The pool stops before the folder is deleted, so no worker is still reading from it.
        if (GetParam()) StopWorkers();
        fs::remove_all(dir_);
    }
    static void Write(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    std::u16string W(const fs::path& p) { return ToWide(p.string()); }
    fs::path dir_;
};

TEST_P(FileTest, ReturnsDataWithTwoZeroBytes) {
    IFile::CFileHandle* h = FileOpen(W(dir_ / "ten.bin").c_str(), FILE_READ_NOW | FILE_SHARE_READ);
    ASSERT_NE(h, nullptr);
    size_t size = 0;
    const uint8_t* data = FileGetData(h, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 10), "0123456789");
    // The two zero bytes lie behind the reported size of 10, so the data can also be used as a
    // terminated string of 8-bit or 16-bit characters.
    EXPECT_EQ(data[10], 0);
    EXPECT_EQ(data[11], 0);
    FileReleaseData(data);
    // Without FILE_READ_NOW the read starts on demand.
    const uint8_t* again = FileGetData(h, &size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(size, 10u);
    FileReleaseData(again);
    FileClose(h);
    EXPECT_EQ(FileCacheCount(), 0u);
}

TEST_P(FileTest, SamePathSharesOneCachedFile) {
    size_t before = FileCacheCount();
    auto* a = FileOpen(W(dir_ / "ten.bin").c_str(), FILE_READ_NOW);
    auto* b =
        FileOpen(W(dir_ / "." / "TEN.bin").c_str(), FILE_READ_NOW);  // other spelling, same file
    ASSERT_TRUE(a && b);
    // Two opens add one entry: the "." step and the different case in TEN.bin lead to the same
    // cached file.
    EXPECT_EQ(FileCacheCount(), before + 1);
    size_t sa, sb;
    const uint8_t* da = FileGetData(a, &sa);
    FileClose(a);  // the buffer keeps the file alive
    const uint8_t* db = FileGetData(b, &sb);
    EXPECT_EQ(sa, sb);
    FileReleaseData(da);
    FileReleaseData(db);
    FileClose(b);
    // The entry goes only after both buffers are released and both handles closed.
    EXPECT_EQ(FileCacheCount(), before);
}

TEST_P(FileTest, EmptyFileAndFailures) {
    // Filled beforehand, so that an empty result proves the old contents were cleared.
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_TRUE(FileReadAll(W(dir_ / "empty.txt").c_str(), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(FileReadAll(W(dir_ / "missing.txt").c_str(), bytes));
    static std::u16string seen;
    SetLogSink(0, [](unsigned, const char16_t* t) {
        seen = t;
        return 0;
    });
    EXPECT_EQ(FileOpen(W(dir_).c_str(), 0), nullptr);  // a folder is not a disk file
    SetLogSink(0, nullptr);
    EXPECT_NE(seen.find(u"!FILE_TYPE_DISK"), std::u16string::npos);
    // A name of 300 characters exceeds the 255 bytes that common Linux file systems allow.
    std::u16string tooLong = W(dir_) + u"/" + std::u16string(300, u'a');
    EXPECT_EQ(FileOpen(tooLong.c_str(), 0), nullptr);
}

TEST_P(FileTest, NamesResolveIgnoringCase) {
    // Written on Windows as textures\logo.png; on disk as Textures/Logo.PNG.
    std::vector<uint8_t> bytes;
    std::u16string asWritten = W(dir_) + u"\\textures\\logo.png";
    ASSERT_TRUE(FileReadAll(asWritten.c_str(), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "png!");

    // Now Logo.PNG and LOGO.png both match logo.png when case is ignored, and neither matches it
    // exactly, so the lookup must fail rather than pick one.
    Write(dir_ / "Textures" / "LOGO.png", "other");
    static std::u16string seen;
    SetLogSink(0, [](unsigned, const char16_t* t) {
        seen = t;
        return 0;
    });
    EXPECT_FALSE(FileReadAll(asWritten.c_str(), bytes));  // two entries match: ambiguous
    SetLogSink(0, nullptr);
    EXPECT_NE(seen.find(u"ambiguous"), std::u16string::npos);
    // The exact spelling still opens.
    EXPECT_TRUE(FileReadAll(W(dir_ / "Textures" / "LOGO.png").c_str(), bytes));
}

INSTANTIATE_TEST_SUITE_P(Reads, FileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnWorkers" : "Inline"; });

}  // namespace
