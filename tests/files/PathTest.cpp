/*
 * Checks the path helpers on fixed UTF-16 buffers of kMaxPath units, the file search on a real
 * folder tree, and the growing text buffer. The string tests pass literals in and compare whole
 * results. The search tests build their tree in SetUp, send patterns through Find, which turns the
 * entries into sorted names relative to that tree, and delete the tree in TearDown.
 */
#include "files/Path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

// A refused path becomes a marker text, so the table below can expect failure in the same column
// as a result.
std::u16string Rel(const char16_t* base, const char16_t* target) {
    char16_t out[kMaxPath];
    return PathRelative(out, kMaxPath, base, target) ? std::u16string(out) : u"<fail>";
}

TEST(Path, RelativePaths) {
    // The base names a file, so its last part is dropped before the steps up are counted:
    // /a/b/script.xml lies in /a/b, two levels below the root, hence two "..". Results use
    // backslashes whatever the input uses, and paths on two drives have no relative form.
    struct Case {
        const char16_t* base;
        const char16_t* target;
        std::u16string want;
    } cases[] = {
        {u"C:\\demo\\script.xml", u"C:\\demo\\tex\\a.png", u".\\tex\\a.png"},
        {u"C:\\demo\\script.xml", u"C:\\other\\b.png", u"..\\other\\b.png"},
        {u"C:/demo/sub/script.xml", u"C:/demo/x.png", u"..\\x.png"},
        {u"/home/u/demo/script.xml", u"/home/u/demo/music/a.ogg", u".\\music\\a.ogg"},
        {u"/a/b/script.xml", u"/c/d.png", u"..\\..\\c\\d.png"},
        {u"C:\\demo\\script.xml", u"D:\\demo\\a.png", u"<fail>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rel(c.base, c.target), c.want) << ToUtf8(c.target);
}

TEST(Path, CommonPrefixIgnoresCase) {
    // "C:\Demo" is 7 units long; the separator after the shared folder is not counted.
    EXPECT_EQ(PathCommonPrefix(u"C:\\Demo\\a.png", u"c:\\demo\\b.png"), 7u);
    EXPECT_EQ(PathCommonPrefix(u"C:\\x\\a", u"C:\\y\\b"), 3u);  // a bare drive counts one more
    EXPECT_EQ(PathCommonPrefix(u"C:\\x\\a", u"D:\\x\\a"), 0u);
    EXPECT_EQ(PathCommonPrefix(u"/home/a/x", u"/home/b/y"), 5u);
}

TEST(Path, SplitMakeAndParts) {
    char16_t drive[kMaxPath], dir[kMaxPath], name[kMaxPath], ext[kMaxPath];
    PathSplit(u"C:\\demo\\tex/logo.final.png", drive, dir, name, ext);
    EXPECT_EQ(std::u16string(drive), u"C:");
    EXPECT_EQ(std::u16string(dir), u"\\demo\\tex/");
    EXPECT_EQ(std::u16string(name), u"logo.final");
    EXPECT_EQ(std::u16string(ext), u".png");
    // For a network path the server and share together take the place of the drive, which leaves a
    // lone separator as the folder.
    PathSplit(u"\\\\server\\share\\a.txt", drive, dir, name, ext);
    EXPECT_EQ(std::u16string(drive), u"\\\\server\\share");
    EXPECT_EQ(std::u16string(dir), u"\\");
    char16_t made[kMaxPath];
    // The separator after "tex" and the dot before "png" are both supplied by PathMake.
    PathMake(made, u"", u"/demo/tex", u"logo", u"png");
    EXPECT_EQ(std::u16string(made), u"/demo/tex/logo.png");
    std::u16string longName(400, u'n');
    PathMake(made, u"", u"/d/", longName.c_str(), u".png");
    EXPECT_EQ(StrLenW(made), kMaxPath - 1);  // cut at 259
    EXPECT_EQ(std::u16string(PathFileName(u"a\\b/c.txt")), u"c.txt");
}

TEST(Path, FullPathNormalises) {
    char16_t out[kMaxPath];
    // "." is dropped, "b\.." cancels out, the double slash shrinks to one and backslashes turn
    // into slashes.
    ASSERT_TRUE(PathFull(u"/a/./b\\..\\c//d.txt", out, kMaxPath));
    EXPECT_EQ(std::u16string(out), u"/a/c/d.txt");
    ASSERT_TRUE(PathFull(u"rel.txt", out, kMaxPath));
    EXPECT_EQ(ToUtf8(out), (fs::current_path() / "rel.txt").string());
    EXPECT_FALSE(PathFull(u"", out, kMaxPath));
    // 301 units plus the terminator exceed the buffer. PathFull fails here, where PathMake cuts
    // its result.
    std::u16string tooLong = u"/" + std::u16string(300, u'x');
    EXPECT_FALSE(PathFull(tooLong.c_str(), out, kMaxPath));
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's tree.
        root_ = fs::temp_directory_path() / ("qm_find_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "sub" / "deep");
        fs::create_directories(root_ / ".hiddendir");
        // Every file holds one byte, which the size check in FlagsSelectEntries relies on.
        for (auto p : {"a.png", "B.PNG", "c.txt", ".hidden.png", "sub/d.png", "sub/deep/e.png",
                       ".hiddendir/f.png"})
            std::ofstream(root_ / p) << "x";
    }
    void TearDown() override { fs::remove_all(root_); }
    std::vector<std::string> Find(const std::string& pattern, uint32_t flags) {
        TArray<FindEntry> out;
        EXPECT_TRUE(PathFindFiles(out, ToWide((root_ / pattern).string()).c_str(), flags));
        std::vector<std::string> names;
        for (auto& e : out) names.push_back(fs::relative(ToUtf8(e.path), root_).string());
        // Folder order is unspecified, so the names are sorted by byte: "." comes before "B", and
        // "B" before "a".
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path root_;
};

TEST_F(FindTest, FlagsSelectEntries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Find("*.png", FIND_FILES), (V{"B.PNG", "a.png"}));  // without case
    EXPECT_EQ(Find("*.png", FIND_FILES | FIND_HIDDEN), (V{".hidden.png", "B.PNG", "a.png"}));
    EXPECT_EQ(Find("*", FIND_DIRS), (V{"sub"}));  // never "." or ".."
    EXPECT_EQ(Find("*.*", FIND_DIRS | FIND_HIDDEN), (V{".hiddendir", "sub"}));
    // Recursion does not enter .hiddendir as long as FIND_HIDDEN is missing.
    EXPECT_EQ(Find("*.png", FIND_FILES | FIND_RECURSE),
              (V{"B.PNG", "a.png", "sub/d.png", "sub/deep/e.png"}));
    EXPECT_EQ(
        Find("**/*.png", FIND_FILES | FIND_HIDDEN),
        (V{".hidden.png", ".hiddendir/f.png", "B.PNG", "a.png", "sub/d.png", "sub/deep/e.png"}));
    EXPECT_EQ(Find("missing/*.png", FIND_FILES), V{});  // a missing folder is no failure
    FindEntry sample{};
    TArray<FindEntry> one;
    PathFindFiles(one, ToWide((root_ / "c.txt").string()).c_str(), FIND_FILES);
    ASSERT_EQ(one.Count(), 1u);
    sample = one[0];
    EXPECT_EQ(sample.kind, uint32_t{FIND_KIND_FILE});
    EXPECT_EQ(sample.size, 1u);
    EXPECT_GT(sample.writeTime, 116444736000000000ull);  // after 1970 in system file time
}

TEST(TextBuffer, AppendsAndGrows) {
    CTextBuffer b;
    b.Append("%s=%d;", "a", 1);
    std::string big(1000, 'z');
    b.Append("%s", big.c_str());
    // %S takes UTF-16 text and stores UTF-8, so this one unit adds two bytes to Length.
    b.Append("%S", u"\u00e9");
    EXPECT_EQ(std::string(b.Text()), "a=1;" + big + "\xC3\xA9");
    EXPECT_EQ(b.Length(), 4 + 1000 + 2u);
}

}  // namespace
