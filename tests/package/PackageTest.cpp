/*
 * Exercises the package library end to end: packages are built or damaged in a scratch folder,
 * opened through the public calls and compared with known bytes. The library keeps one current
 * package for the whole process, either being built or open for reading, so a test creates, writes
 * and closes before it opens and reads. Files the library writes are cross-checked by olefile, and
 * files from another writer are read back through the library. Names pass through a mapping that
 * drops folders and replaces '!', and lookups ignore letter case. Refusals are judged by the
 * return value, by the state afterwards and often by the captured log text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "package/Package.h"
#include "package/PackageTestUtil.h"
#include "package/Storage.h"

using namespace pkgtest;

namespace {

std::u16string W(const std::string& s) {
    return ToWide(s);
}

// Fixture for tests that touch the current package. That state outlives a test object, so the
// teardown has to reset it, while each test gets its own scratch folder.
class PackageTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Discarding has to come first. Closing a package that is still being built would write it
        // out, whereas discarding drops it; the close then ends a package that was open for
        // reading.
        DiscardPackage();
        ClosePackage();
    }

    // Writes a package with the given streams (names go through the mapping).
    bool Build(const std::string& path,
               const std::vector<std::pair<std::u16string, Bytes>>& streams) {
        // A false return here or from a write can leave a build unfinished; the teardown discards
        // it.
        if (!CreatePackage(W(path).c_str())) return false;
        for (auto& [name, bytes] : streams)
            if (!PackageWriteStream(name.c_str(), bytes.size(), bytes.data())) return false;
        // The target file is put in place by this close, so its result decides whether the package
        // exists.
        return ClosePackage();
    }

    // Returns an empty buffer both for a failed read and for an empty stream. Pass ok wherever the
    // two must be told apart.
    Bytes Read(const std::u16string& path, bool* ok = nullptr) {
        // Prefilled so that a read which reports success but keeps or appends to old content shows
        // up as a mismatch.
        Bytes b = ToBytes("stale");
        bool r = ReadPackageFile(path.c_str(), b);
        if (ok) *ok = r;
        return r ? b : Bytes();
    }

    TempDir dir;
};

TEST(PackageNames, MappingKeepsTheLastComponentAndReplacesBang) {
    // The name starts after the last '/', '\\' or ':', whichever comes last, and each '!' in it
    // becomes one '_'. For example "tex/sub\\a!!b!" is cut to "a!!b!" and gives "a__b_", while
    // "folder/" has nothing after its separator and gives an empty name.
    const struct {
        std::u16string path, stream;
    } cases[] = {
        {u"x!y.png", u"x_y.png"},
        {u"C:\\demo\\tex\\x!y.png", u"x_y.png"},
        {u"tex/sub\\a!!b!", u"a__b_"},
        {u"D:file.dds", u"file.dds"},
        {u"a:b/c\\d", u"d"},
        {u"folder/", u""},
        {u"script.xml", u"script.xml"},
    };
    for (auto& c : cases) EXPECT_EQ(PackageStreamName(c.path), c.stream) << ToUtf8(c.path);
}

TEST(PackageNames, ComparisonIgnoresLetterCase) {
    const struct {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"X_Y.PNG", u"x_y.png", true},
        {u"Script.Xml", u"script.xml", true},
        {u"\u00c4pfel", u"\u00e4PFEL", true},  // non-ASCII letters fold too
        {u"\u0394\u03b5\u03bb\u03c4\u03b1", u"\u03b4\u0395\u039b\u03a4\u0391", true},
        {u"\U0001F600.bin", u"\U0001F600.BIN", true},
        {u"\u212Aelvin", u"kELVIN", true},  // Kelvin sign: olefile folds it to 'k'

        {u"a.png", u"a.pn", false},
        {u"a.png", u"b.png", false},
        {u"\u00df", u"SS", false},  // no multi-character folding
        {u"", u"", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(PackageStreamNamesEqual(c.a, c.b), c.equal)
            << ToUtf8(c.a) << " / " << ToUtf8(c.b);
}

TEST(PackageNames, NamesTheFormatCannotHoldAreRefusedWithAMessage) {
    // The limit counts UTF-16 units, not characters. An emoji takes two units, so 29 letters plus
    // one make 31 and pass, while 30 letters plus one make 32 and are refused.
    const std::u16string name31(31, u'a'), name32(32, u'a');
    const struct {
        std::u16string name;
        const char* message;  // null: accepted
    } cases[] = {
        {name31, nullptr},
        {std::u16string(29, u'a') + u"\U0001F600", nullptr},  // 31 UTF-16 units
        {u"\u00dcn\u00efc\u00f6d\u00e9 \u2603.txt", nullptr},
        {u"..", nullptr},  // a plain name to the format; tools must not treat it as a path
        {name32, "longer than 31 characters"},
        {std::u16string(30, u'a') + u"\U0001F600", "longer than 31 characters"},
        {u"", "empty stream name"},
        {u"a!b", "contains '!'"},
        {u"a/b", "contains '/'"},
        {u"a\\b", "contains '\\'"},
        {u"a:b", "contains ':'"},
        {std::u16string(u"x") + char16_t(0xD800) + u"y", "not valid UTF-16"},
    };
    for (auto& c : cases) {
        // A new capture per case clears the earlier messages, so an accepted name can be required
        // to log no error at all.
        LogCapture log;
        EXPECT_EQ(CheckStreamName(c.name, "Caller"), c.message == nullptr)
            << ToUtf8(c.name);
        std::string errors = log.Text(LOG_ERROR);
        if (c.message) {
            // The second argument of CheckStreamName is the prefix of its message, which lets a
            // log reader see which call was refused.
            EXPECT_NE(errors.find(std::string("Caller - ")), std::string::npos) << errors;
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
    }
}

// Streams around the small-block threshold (4096), an empty one, a large one that needs
// several allocation-table sectors, and names outside ASCII, some outside the basic plane.
TEST_F(PackageTest, WrittenPackageReadsBackInOlefileAndOurReader) {
    // At 512 bytes per sector, 300000 bytes fill 586 sectors. A table sector describes 128 of
    // them, so the large stream alone needs five table sectors.
    const std::vector<std::pair<std::u16string, Bytes>> streams = {
        {u"script.xml", ToBytes("<demo/>\r\n")},
        {u"tex\\x!y.png", Pattern(100, 1)},
        {u"empty.bin", {}},
        {u"below.bin", Pattern(4095, 2)},
        {u"at.bin", Pattern(4096, 3)},
        {u"large.bin", Pattern(300000, 4)},
        {u"\u00c4pfel \u2603.txt", Pattern(10, 5)},
        {u"\u65e5\u672c\u8a9e.dds", Pattern(5000, 6)},
        {u"\U0001F600.bin", Pattern(7, 7)},
    };
    std::string path = dir / "demo.dat";
    ASSERT_TRUE(Build(path, streams));

    OleListing ole = OlefileList(path);
    ASSERT_TRUE(ole.ok) << ole.error;
    std::map<std::string, std::string> expected;
    // The listing holds stored names, so the expected keys go through the same mapping:
    // "tex\\x!y.png" is looked for as "x_y.png". Comparing whole maps also catches extra and
    // missing streams.
    for (auto& [name, bytes] : streams)
        expected[Utf8(PackageStreamName(name))] = std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(ole.entries, expected);

    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    EXPECT_EQ(PackageEntryCount(), streams.size());
    for (auto& [name, bytes] : streams) {
        bool ok = false;
        // Reads with the original path, not the stored name, so the mapping is tested on the
        // reading side as well. For empty.bin only ok proves success, because a failed read would
        // compare equal too.
        EXPECT_EQ(Read(name, &ok), bytes) << ToUtf8(name);
        EXPECT_TRUE(ok) << ToUtf8(name);
    }
    // Found without letter case and from any folder.
    EXPECT_EQ(Read(u"C:\\other\\X!Y.PNG"), streams[1].second);
    EXPECT_EQ(Read(u"\u00e4PFEL \u2603.TXT"), streams[6].second);
    EXPECT_EQ(Read(u"SCRIPT.XML"), streams[0].second);
}

TEST_F(PackageTest, StreamWrittenTwiceIsStoredOnceWithTheLaterContent) {
    std::string path = dir / "twice.dat";
    const Bytes big = Pattern(10000, 1), small = Pattern(10, 2), other = Pattern(20, 3);
    // The first and third paths map to "t.png" and "T.PNG", which are equal without letter case.
    // The expected listing shows that the later write supplies the spelling as well as the bytes.
    // Replacing 10000 bytes by 10 also crosses the small-block threshold of 4096.
    ASSERT_TRUE(Build(path, {{u"a\\t.png", big}, {u"other.bin", other}, {u"b/T.PNG", small}}));

    OleListing ole = OlefileList(path);
    ASSERT_TRUE(ole.ok) << ole.error;
    std::map<std::string, std::string> expected = {
        {"T.PNG", std::string(small.begin(), small.end())},
        {"other.bin", std::string(other.begin(), other.end())},
    };
    EXPECT_EQ(ole.entries, expected);

    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    EXPECT_EQ(PackageEntryCount(), 2u);
    EXPECT_EQ(Read(u"a\\t.png"), small);
    EXPECT_EQ(Read(u"b\\t.png"), small);
}

TEST_F(PackageTest, RefusedNameWritesNothingAndTheRestIsKept) {
    std::string path = dir / "long.dat";
    const std::u16string name31(31, u'n'), name32(32, u'n');
    const Bytes a = Pattern(50, 1), b = Pattern(60, 2);
    ASSERT_TRUE(CreatePackage(W(path).c_str()));
    {
        LogCapture log;
        // The folder is cut off before the length is checked, so the message quotes the
        // 32-character name without "dir\\".
        EXPECT_FALSE(PackageWriteStream((u"dir\\" + name32).c_str(), b.size(), b.data()));
        EXPECT_NE(log.Text(LOG_ERROR).find("PackageWriteStream - stream name '" + ToUtf8(name32) +
                                           "' is longer than 31 characters"),
                  std::string::npos)
            << log.Text(LOG_ERROR);
    }
    // A refused stream does not end the build: this write and the close after it must still
    // succeed.
    EXPECT_TRUE(PackageWriteStream(name31.c_str(), a.size(), a.data()));
    ASSERT_TRUE(ClosePackage());

    OleListing ole = OlefileList(path);
    ASSERT_TRUE(ole.ok) << ole.error;
    EXPECT_EQ(
        ole.entries,
        (std::map<std::string, std::string>{{ToUtf8(name31), std::string(a.begin(), a.end())}}));

    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    EXPECT_EQ(Read(name31), a);
    // Starts as true so that the check below fails if the read does not report its failure.
    bool ok = true;
    Read(name32, &ok);
    EXPECT_FALSE(ok) << "a 32-character name cannot be in a package";
}

// OLE::Storage_Lite shares no code with libgsf: a second opinion on the format, and a root
// that also holds a storage, which the reader must pass over.
TEST_F(PackageTest, ReadsAPackageWrittenByAnotherImplementation) {
    std::string path = dir / "foreign.dat";
    const std::vector<ForeignEntry> entries = {
        {"script.xml", ToBytes("<demo name=\"foreign\"/>")},
        {"X_Y.PNG", Pattern(300, 1)},
        {"Big.bin", Pattern(200000, 2)},
        {"\xc3\x84pfel.txt", Pattern(5, 3)},
        {"\xf0\x9f\x98\x80.bin", Pattern(6, 4)},
        {"sub.png", Pattern(7, 5), true},
    };
    std::string out;
    ASSERT_TRUE(WriteForeignPackage(path, entries, &out)) << out;
    // Checks the outside writer first, so that a failure further down points at our reader and not
    // at a bad input file.
    ASSERT_TRUE(OlefileList(path).ok) << "the writer itself produced a broken file";

    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    EXPECT_EQ(Read(u"x!y.png"), entries[1].bytes);
    EXPECT_EQ(Read(u"data\\big.BIN"), entries[2].bytes);
    EXPECT_EQ(Read(u"script.xml"), entries[0].bytes);
    EXPECT_EQ(Read(u"\u00e4PFEL.TXT"), entries[3].bytes);
    EXPECT_EQ(Read(u"\U0001F600.bin"), entries[4].bytes);
    bool ok = true;
    Read(u"sub.png", &ok);
    EXPECT_FALSE(ok) << "a storage is not a file of the package";

    // The count covers storages too. Indexes therefore run over six entries here although only
    // five are streams, and a caller has to look at isStream before reading by index.
    ASSERT_EQ(PackageEntryCount(), entries.size());
    size_t storages = 0;
    for (size_t i = 0; i < PackageEntryCount(); ++i) {
        std::u16string name;
        bool isStream = true;
        uint64_t size = 0;
        ASSERT_TRUE(PackageEntryInfo(i, name, isStream, size));
        if (!isStream) {
            ++storages;
            EXPECT_EQ(name, u"sub.png");
            Bytes b;
            EXPECT_FALSE(ReadPackageStream(i, b));
        } else if (name == u"Big.bin") {
            EXPECT_EQ(size, 200000u);
        }
    }
    EXPECT_EQ(storages, 1u);
}

TEST_F(PackageTest, MissingStreamsFailAndReportNothing) {
    std::string path = dir / "p.dat";
    ASSERT_TRUE(Build(path, {{u"there.png", Pattern(10, 1)}}));
    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    LogCapture log;
    // The near misses rule out matching by prefix in either direction. The last path ends in a
    // separator and so maps to the same empty name as the one before it.
    for (const char16_t* name : {u"missing.png", u"there.pn", u"there.png.bak", u"", u"dir\\"}) {
        Bytes b = ToBytes("stale");
        EXPECT_FALSE(ReadPackageFile(name, b)) << ToUtf8(name);
        // The buffer went in filled, so this shows that a failed read clears it and a caller
        // cannot mistake old bytes for content.
        EXPECT_TRUE(b.empty());
    }
    Bytes b;
    // The package holds one stream, at index 0, so index 1 is the first one out of range.
    EXPECT_FALSE(ReadPackageStream(1, b));
    // A missing stream is an ordinary result for the caller to handle and must not be logged as an
    // error.
    EXPECT_EQ(log.Text(LOG_ERROR), "");
}

TEST_F(PackageTest, WithoutAnOpenPackageFilesComeFromDisk) {
    std::string path = dir / "p.dat";
    const Bytes packaged = ToBytes("<from package/>"), loose = ToBytes("<from disk/>");
    ASSERT_TRUE(Build(path, {{u"script.xml", packaged}}));
    // The loose file has the name of the packaged stream but other content, so the bytes alone
    // tell which source answered.
    WriteFile(dir / "script.xml", loose);

    std::string oldCwd = std::filesystem::current_path().string();
    // Relative names resolve against the working directory, which belongs to the whole process and
    // is therefore restored below.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(Read(u"script.xml"), loose);
    ASSERT_TRUE(OpenPackage(u"p.dat"));
    EXPECT_EQ(Read(u"script.xml"), packaged);
    ClosePackage();
    EXPECT_FALSE(IsPackageOpen());
    EXPECT_EQ(Read(u"script.xml"), loose);
    EXPECT_EQ(Read(W(dir / "script.xml")), loose);
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);

    bool ok = true;
    Read(W(dir / "absent.xml"), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(PackageTest, NothingIsReadWhileAPackageIsBuilt) {
    // The file really exists on disk, so the failed read below can come only from the build in
    // progress. The build is left open for the teardown to discard.
    WriteFile(dir / "loose.txt", ToBytes("x"));
    ASSERT_TRUE(CreatePackage(W(dir / "b.dat").c_str()));
    EXPECT_TRUE(IsPackageBuilding());
    bool ok = true;
    Read(W(dir / "loose.txt"), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(PackageTest, AddFileUsesTheStreamNameAndReportsMissingFiles) {
    std::filesystem::create_directories(dir.Path() / "a");
    std::filesystem::create_directories(dir.Path() / "b");
    const Bytes first = Pattern(5000, 1), second = Pattern(40, 2), bang = Pattern(30, 3);
    WriteFile(dir / "a/t.png", first);
    WriteFile(dir / "b/t.png", second);
    WriteFile(dir / "x!y.png", bang);
    WriteFile(dir / std::string(32, 'L'), bang);
    std::string path = dir / "add.dat";
    std::string missing = dir / "nowhere.png";

    ASSERT_TRUE(CreatePackage(W(path).c_str()));
    // Both t.png files map to one stream name. As with direct writes the later one wins, so the 40
    // bytes from folder b are expected and not the 5000 from folder a.
    EXPECT_TRUE(PackageAddFile(W(dir / "a/t.png").c_str()));
    EXPECT_TRUE(PackageAddFile(W(dir / "b/t.png").c_str()));
    EXPECT_TRUE(PackageAddFile(W(dir / "x!y.png").c_str()));
    {
        LogCapture log;
        EXPECT_FALSE(PackageAddFile(W(missing).c_str()));
        EXPECT_NE(log.Text(LOG_ERROR).find("PackageAddFile - couldn't open '" + missing + "'"),
                  std::string::npos)
            << log.Text(LOG_ERROR);
    }
    {
        LogCapture log;
        // The file exists and can be opened, but its 32-character name does not fit. It is refused
        // for the name, unlike the missing file above.
        EXPECT_FALSE(PackageAddFile(W(dir / std::string(32, 'L')).c_str()));
        EXPECT_NE(log.Text(LOG_ERROR).find("longer than 31 characters"), std::string::npos);
    }
    ASSERT_TRUE(ClosePackage());

    OleListing ole = OlefileList(path);
    ASSERT_TRUE(ole.ok) << ole.error;
    std::map<std::string, std::string> expected = {
        {"t.png", std::string(second.begin(), second.end())},
        {"x_y.png", std::string(bang.begin(), bang.end())},
    };
    EXPECT_EQ(ole.entries, expected);
}

TEST_F(PackageTest, DiscardedOrFailedBuildsLeaveTheOldFile) {
    std::string path = dir / "keep.dat";
    const Bytes old = Pattern(100, 1);
    ASSERT_TRUE(Build(path, {{u"old.bin", old}}));
    const Bytes before = ReadFile(path);

    ASSERT_TRUE(CreatePackage(W(path).c_str()));
    ASSERT_TRUE(PackageWriteStream(u"new.bin", 3, "new"));
    EXPECT_EQ(ReadFile(path), before) << "nothing is replaced before the package is written";
    DiscardPackage();
    EXPECT_FALSE(IsPackageOpen());
    EXPECT_EQ(ReadFile(path), before);
    size_t files = 0;
    // Adds 1 per regular file. Only keep.dat may remain, so a leftover temporary file would raise
    // the count to 2.
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";

    // Building over it replaces it whole.
    ASSERT_TRUE(Build(path, {{u"new.bin", ToBytes("new")}}));
    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    // One entry means that old.bin is gone: a new build does not merge with the streams of the
    // file it replaces.
    EXPECT_EQ(PackageEntryCount(), 1u);
    EXPECT_EQ(Read(u"new.bin"), ToBytes("new"));
    ClosePackage();

    LogCapture log;
    EXPECT_FALSE(CreatePackage(W(dir / "no/such/folder/x.dat").c_str()));
    EXPECT_FALSE(IsPackageOpen());
    EXPECT_NE(log.Text(LOG_ERROR).find("CreatePackage - couldn't create"), std::string::npos);
    // The failed CreatePackage started no build, so there is nothing to write into.
    EXPECT_FALSE(PackageWriteStream(u"a.bin", 1, "a"));
}

// The directory entry of a stream, found by its UTF-16 name (entries are 128 bytes, aligned).
size_t FindDirEntry(const Bytes& file, const std::u16string& name) {
    std::string needle;
    // Names are stored with the low byte first, so 'b' becomes the bytes 62 00.
    for (char16_t c : name) needle += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    std::string hay(file.begin(), file.end());
    // Steps on by one byte after a match off the 128-byte grid, so text inside stream data is
    // passed over without missing a later directory entry.
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        if (at % 128 == 0) return at;
    return std::string::npos;
}

// Overwrites four bytes, low byte first, as the format stores numbers: 0x00FFFFFF becomes FF FF FF
// 00. The caller must make sure that at + 4 lies within the buffer.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(PackageTest, DamagedFilesAreRefusedCleanly) {
    std::string good = dir / "good.dat";
    // The sizes lie on either side of the 4096-byte threshold, so the two streams are stored in
    // different areas. That is why small.bin can stay readable when the chain of big.bin is
    // broken.
    const Bytes small = Pattern(100, 1), big = Pattern(20000, 2);
    ASSERT_TRUE(Build(good, {{u"small.bin", small}, {u"big.bin", big}}));
    const Bytes file = ReadFile(good);
    const size_t bigEntry = FindDirEntry(file, u"big.bin");
    // Must stop the test here: adding a field offset to npos would wrap round and patch an
    // unrelated place.
    ASSERT_NE(bigEntry, std::string::npos);

    using Mangle = std::function<Bytes(Bytes)>;
    enum Outcome {
        kRefused,        // OpenPackage fails
        kBigUnreadable,  // opens; big.bin fails to read, small.bin still reads
        kBigMissing,     // opens; libgsf drops the entry (and the entries linked after it)
    };
    const struct {
        const char* what;
        Mangle mangle;
        Outcome outcome;
    } cases[] = {
        {"empty file", [](Bytes) { return Bytes(); }, kRefused},
        {"text file", [](Bytes) { return ToBytes("<demo/>\r\n"); }, kRefused},
        {"truncated header",
         [](Bytes b) {
             b.resize(300);
             return b;
         },
         kRefused},
        {"only the header",
         [](Bytes b) {
             // The header fills the first 512 bytes, so this leaves no sector for the tables and
             // the directory it refers to.
             b.resize(512);
             return b;
         },
         kRefused},
        {"first half",
         [](Bytes b) {
             b.resize(b.size() / 2);
             return b;
         },
         kRefused},
        {"no signature",
         [](Bytes b) {
             b[0] ^= 0xFF;
             return b;
         },
         kRefused},
        {"sector shift 40",
         [](Bytes b) {
             // The shift is the power of two of the sector size, so 40 claims sectors of 2^40
             // bytes.
             b[0x1E] = 40;
             return b;
         },
         kRefused},
        {"allocation table count huge",
         [](Bytes b) {
             Put32(b, 0x2C, 0xFFFFFFF0u);
             return b;
         },
         kRefused},
        {"directory beyond the end",
         [](Bytes b) {
             // This header field holds the first directory sector, here far past the last one in
             // the file.
             Put32(b, 0x30, 0x00FFFFFFu);
             return b;
         },
         kRefused},
        {"stream size beyond the file",
         [&](Bytes b) {
             // Offset 0x78 of a directory entry holds the stream size. The value claims almost 2
             // GiB for a stream of 20000 bytes.
             Put32(b, bigEntry + 0x78, 0x7FFFFFF0u);
             return b;
         },
         kBigMissing},
        {"stream chain ends at once",
         [&](Bytes b) {
             // Offset 0x74 holds the first sector of the stream, and 0xFFFFFFFE is the
             // end-of-chain mark. The entry still claims 20000 bytes but has no sector to take
             // them from.
             Put32(b, bigEntry + 0x74, 0xFFFFFFFEu);
             return b;
         },
         kBigUnreadable},
        {"stream starts beyond the end",
         [&](Bytes b) {
             Put32(b, bigEntry + 0x74, 0x00FFFFFFu);
             return b;
         },
         kBigUnreadable},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "bad.dat";
        // The mangle functions take the bytes by value, so each case damages a fresh copy of the
        // good file and bigEntry stays valid.
        WriteFile(path, c.mangle(file));
        bool opened = OpenPackage(W(path).c_str());
        EXPECT_EQ(opened, c.outcome != kRefused);
        EXPECT_EQ(IsPackageOpen(), opened);
        if (opened) {
            bool ok = true;
            Bytes b = Read(u"big.bin", &ok);
            EXPECT_FALSE(ok);
            EXPECT_TRUE(b.empty());
            if (c.outcome == kBigUnreadable) {
                EXPECT_EQ(Read(u"small.bin"), small) << "the undamaged stream still reads";
            }
            for (size_t i = 0; i < PackageEntryCount(); ++i) {
                std::u16string name;
                bool isStream = false;
                uint64_t size = 0;
                if (PackageEntryInfo(i, name, isStream, size) && name == u"big.bin") {
                    // A reported size must not exceed the file itself, so that a caller who
                    // allocates by it cannot be led into a huge request.
                    EXPECT_LE(size, file.size());
                }
            }
        }
        ClosePackage();
    }

    // Paths that are not package files at all.
    std::filesystem::create_directories(dir.Path() / "folder.dat");
    // A missing path, a folder and a device: none is a regular file with package content, and each
    // must leave no package open.
    for (const std::string& path :
         {dir / "missing.dat", dir / "folder.dat", std::string("/dev/null")}) {
        EXPECT_FALSE(OpenPackage(W(path).c_str())) << path;
        EXPECT_FALSE(IsPackageOpen());
    }
}

// Writes what a Python expression over our own compound-file writer (cfb.py) gives.
bool MakeCompoundFile(const std::string& path, const std::string& expression) {
    // The expression is pasted into the script unchanged, so it has to be Python that yields
    // bytes. Quote then protects the quotation marks in the script from the shell, and -B keeps
    // Python from leaving cache files in the source tree.
    std::string script = "import sys; sys.path.insert(0, '" QM_SOURCE_DIR
                         "/tests/package'); import cfb; "
                         "open(sys.argv[1], 'wb').write(" +
                         expression + ")";
    return Run("/usr/bin/python3 -B -c " + Quote(script) + " " + Quote(path)).exitCode == 0;
}

// Files that are valid to the format, or nearly, but whose tables would make libgsf overflow
// its stack (recursion per directory entry, a stack buffer per table entry).
TEST_F(PackageTest, TablesBeyondWhatAPackageNeedsAreRefused) {
    std::string rootWithSibling = dir / "sibling.dat";
    ASSERT_TRUE(MakeCompoundFile(rootWithSibling, "cfb.compound_file([('a', b'1'), ('b', b'2')])"));
    Bytes file = ReadFile(rootWithSibling);
    size_t root = FindDirEntry(file, u"Root Entry");
    ASSERT_NE(root, std::string::npos);
    // Offset 0x48 of a directory entry is its right sibling. The root should have none; here it is
    // linked to entry 1.
    Put32(file, root + 0x48, 1);
    WriteFile(rootWithSibling, file);

    const struct {
        const char* what;
        std::string expression;  // empty: the file above
        const char* reason;
    } cases[] = {
        {"40,000 chained entries", "cfb.deep_directory(40000)",
         "more directory entries than a package holds"},
        {"8,200 entries", "cfb.deep_directory(8200)",
         "more directory entries than a package holds"},
        {"long small-block table chain", "cfb.long_minifat_chain()", "small-block table too large"},
        {"root entry with a sibling", "", "the root entry has siblings"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.expression.empty() ? rootWithSibling : dir / "hostile.dat";
        if (!c.expression.empty()) {
            ASSERT_TRUE(MakeCompoundFile(path, c.expression));
        }
        LogCapture log;
        EXPECT_FALSE(OpenPackage(W(path).c_str()));
        EXPECT_FALSE(IsPackageOpen());
        // The reason is looked for at debug level, so changing the level or the wording of these
        // messages breaks this test.
        EXPECT_NE(log.Text(LOG_DEBUG).find(c.reason), std::string::npos) << log.Text(LOG_DEBUG);
    }

    // Just inside the limit.
    std::string wide = dir / "wide.dat";
    ASSERT_TRUE(MakeCompoundFile(wide, "cfb.deep_directory(8000)"));
    ASSERT_TRUE(OpenPackage(W(wide).c_str()));
    EXPECT_EQ(PackageEntryCount(), 8000u);
    bool ok = false;
    // The stream is empty, so ok is what proves that the last of the 8000 entries was found.
    EXPECT_TRUE(Read(u"S7999", &ok).empty());
    EXPECT_TRUE(ok);
}

TEST_F(PackageTest, WriterKeepsWithinWhatTheReaderAccepts) {
    std::string path = dir / "many.dat";
    ASSERT_TRUE(CreatePackage(W(path).c_str()));
    // 8191 streams and the root entry make 8192 directory entries. The writer stops there so that
    // it cannot produce a package its own reader refuses.
    for (unsigned i = 0; i < 8191; ++i) {
        // Appended: "s" + a string trips gcc 12's -Wrestrict false positive at -O3.
        std::u16string name = W(std::string("s").append(std::to_string(i)));
        ASSERT_TRUE(PackageWriteStream(name.c_str(), 1, "x")) << i;
    }
    {
        LogCapture log;
        EXPECT_FALSE(PackageWriteStream(u"one.more", 1, "x"));
        EXPECT_NE(log.Text(LOG_ERROR).find("a package holds at most 8191 streams"),
                  std::string::npos);
    }
    // Matches "s0" without letter case and takes over its entry, so it works even with the package
    // full. The count stays at 8191 below.
    EXPECT_TRUE(PackageWriteStream(u"S0", 2, "yy")) << "replacing needs no new entry";
    ASSERT_TRUE(ClosePackage());
    ASSERT_TRUE(OpenPackage(W(path).c_str()));
    EXPECT_EQ(PackageEntryCount(), 8191u);
    EXPECT_EQ(Read(u"s0"), ToBytes("yy"));
    ClosePackage();

    // Past 7 MB the allocation table's sector list continues outside the header.
    std::string large = dir / "large.dat";
    // 9 MiB are 18432 sectors of 512 bytes, which need 144 table sectors at 128 entries each. The
    // header has room to list 109, so the list has to go on elsewhere.
    const Bytes big = Pattern(9u << 20, 1);
    ASSERT_TRUE(Build(large, {{u"big.bin", big}, {u"small.bin", ToBytes("s")}}));
    ASSERT_TRUE(OpenPackage(W(large).c_str()));
    EXPECT_EQ(Read(u"big.bin"), big);
    EXPECT_EQ(Read(u"small.bin"), ToBytes("s"));
}

TEST_F(PackageTest, OpeningAnotherPackageReplacesTheOpenOne) {
    std::string a = dir / "a.dat", b = dir / "b.dat";
    ASSERT_TRUE(Build(a, {{u"a.bin", ToBytes("A")}}));
    ASSERT_TRUE(Build(b, {{u"b.bin", ToBytes("B")}}));
    ASSERT_TRUE(OpenPackage(W(a).c_str()));
    ASSERT_TRUE(OpenPackage(W(b).c_str()));
    bool ok = true;
    // Finding a.bin now would mean that streams of the first package survived the second open.
    Read(u"a.bin", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Read(u"b.bin"), ToBytes("B"));
    // A failed open still closes the package that was open before, so a caller cannot go on
    // reading the old one by mistake.
    EXPECT_FALSE(OpenPackage(W(dir / "none.dat").c_str()));
    EXPECT_FALSE(IsPackageOpen());
}

}  // namespace
