/*
 * Drives CFileWatcher against real files in a temporary folder and checks which paths it hands
 * back. A test passes paths to Watch, changes files on disk and collects the result through Poll,
 * whose argument is the wait in milliseconds. SetUp creates the files before Watch is called, so
 * their creation is not among the expected changes. Changes turns a poll into short names, and
 * comparing whole lists catches a stray or repeated entry as well as a missing one.
 */
#include "platform/FileWatcher.h"

#include "../TestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("qm-watch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Write("a.fx", "one");
        Write("b.py", "one");
        Write("other.txt", "one");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }
    void Write(const char* name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Everything the watcher hands on within a second, as "name" or "name deleted".
    std::vector<std::string> Changes(CFileWatcher& watcher) const {
        std::vector<std::string> out;
        for (const CFileWatcher::Change& c : watcher.Poll(1000))
            out.push_back(fs::path(c.path).filename().string() + (c.deleted ? " deleted" : ""));
        return out;
    }

    fs::path dir_;
};

TEST_F(FileWatcherTest, SavesInPlaceAndByRenameAreSeenOnceAfterTheBurst) {
    CFileWatcher watcher;
    std::string error;
    ASSERT_TRUE(watcher.Watch({Path("a.fx"), Path("b.py")}, &error)) << error;
    // Several writes of one save, and a file nobody watches.
    Write("a.fx", "t");
    Write("a.fx", "two");
    Write("other.txt", "two");
    // Still inside the burst: nothing yet.
    EXPECT_TRUE(watcher.Poll(0).empty());
    EXPECT_EQ(Changes(watcher), std::vector<std::string>{"a.fx"});
    EXPECT_TRUE(watcher.Poll(200).empty()) << "the burst was handed on twice";

    // An editor that writes a new file and renames it over the old one.
    Write("b.py.tmp", "two");
    // The rename puts a different inode under the old name, so a watch tied to the old file itself
    // would miss this save. The temporary name must not show up in the result either.
    fs::rename(dir_ / "b.py.tmp", dir_ / "b.py");
    EXPECT_EQ(Changes(watcher), std::vector<std::string>{"b.py"});
}

TEST_F(FileWatcherTest, ADeletedFileIsReportedAsDeleted) {
    CFileWatcher watcher;
    ASSERT_TRUE(watcher.Watch({Path("a.fx")}, nullptr));
    fs::remove(dir_ / "a.fx");
    EXPECT_EQ(Changes(watcher), std::vector<std::string>{"a.fx deleted"});
    // Put back: a change again.
    Write("a.fx", "back");
    EXPECT_EQ(Changes(watcher), std::vector<std::string>{"a.fx"});
}

TEST_F(FileWatcherTest, AFileNamedTwoWaysIsReportedUnderBothAndMissingFoldersAreSkipped) {
    CFileWatcher watcher;
    // The same file spelled with an extra "." component. The caller gets back the spelling it
    // passed in, so the two strings count as two entries.
    std::string twice = (dir_ / "." / "b.py").string();
    ASSERT_TRUE(watcher.Watch({Path("a.fx"), Path("b.py"), twice, Path("gone/c.png")}, nullptr));
    Write("a.fx", "two");
    Write("b.py", "two");
    std::vector<std::string> paths;
    for (const CFileWatcher::Change& c : watcher.Poll(1000)) paths.push_back(c.path);
    // Both lists are sorted because the order within one poll is not part of what is checked.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{Path("a.fx"), Path("b.py"), twice};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    watcher.Stop();
    EXPECT_FALSE(watcher.IsWatching());
    Write("a.fx", "three");
    EXPECT_TRUE(watcher.Poll(150).empty());
}

TEST_F(FileWatcherTest, NoInotifyInstanceIsARefusalWithTheReason) {
    // A process out of descriptors gets no inotify instance, as one past the kernel's limit.
    CFileWatcher watcher;
    std::string error;
    // Starts as true so that the check below fails if the lambda never assigns it.
    bool watching = true;
    ASSERT_TRUE(WithoutFreeDescriptors([&] { watching = watcher.Watch({Path("a.fx")}, &error); }));
    EXPECT_FALSE(watching);
    EXPECT_FALSE(watcher.IsWatching());
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // the system's reason after it may vary.
    EXPECT_EQ(error.rfind("no inotify instance: ", 0), 0u) << error;
    EXPECT_TRUE(watcher.Poll(0).empty());
}

}  // namespace
