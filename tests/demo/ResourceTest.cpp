/*
 * Checks the resource type table, resource creation, lookup by file name and copying into a
 * package. The fixture fills the type table before a test body runs; the bodies then ask for types
 * by position, create resources by type name and give them back with Release. The packaging test
 * also writes files to a temporary folder, adds them to an open package, closes it and reads it
 * back.
 */
#include "demo/Resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/Package.h"
#include "runtime/Text.h"

namespace {

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterBuiltInResourceTypes(); }
};

TEST_F(ResourceTest, TypesInRegistrationOrder) {
    const char16_t* want[5][2] = {{u"mp3", u"*.mp3;*.ogg"},
                                  {u"image", u"*.dds;*.jpg;*.png;*.tga"},
                                  {u"material", u"*.fx"},
                                  {u"scene", u"*.ds2"},
                                  {u"script", u"*.py"}};
    for (uint32_t i = 0; i < 5; ++i) {
        const char16_t* masks = nullptr;
        const char16_t* name = GetResourceType(i, &masks);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), want[i][0]);
        EXPECT_EQ(std::u16string(masks), want[i][1]);
    }
    // Starts non-null, so the check below shows that a position past the end clears the masks as
    // well as returning null.
    const char16_t* masks = u"x";
    EXPECT_EQ(GetResourceType(5, &masks), nullptr);
    EXPECT_EQ(masks, nullptr);
    RegisterBuiltInResourceTypes();  // a second demo registers nothing twice
    EXPECT_EQ(GetResourceType(5, nullptr), nullptr);
}

TEST_F(ResourceTest, UnknownAndWrongCaseTypesArePlain) {
    struct Case {
        const char16_t* type;
        const char16_t* typeName;
        bool music;
    } cases[] = {{u"sound", u"sound", false},
                 {u"MP3", u"MP3", false},
                 {u"mp3", u"mp3", true},
                 {u"", u"", false}};
    // Type names match by exact case: "MP3" still yields a resource that keeps its name, but not
    // the music class that "mp3" gets.
    for (auto& c : cases) {
        IResource* r = CreateResource(c.type, u"x.wav");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::u16string(r->GetTypeName()), c.typeName);
        EXPECT_EQ(std::u16string(r->GetFile()), u"x.wav");
        EXPECT_EQ(dynamic_cast<CMusicResource*>(r) != nullptr, c.music) << ToUtf8(c.type);
        r->Release();
    }
}

TEST_F(ResourceTest, FindByFileNameIgnoringCase) {
    TArray<IResource*> list(64);
    list.Append(CreateResource(u"image", u"textures\\other.png"));
    list.Append(CreateResource(u"image", u"textures/wall.png"));
    list.Append(CreateResource(u"image", u"c:wall.png"));
    // The search ignores folder and case, and of the two entries named wall.png the earlier one,
    // position 1, is the answer.
    EXPECT_EQ(FindResource(list, u"WALL.PNG"), list[1]);
    EXPECT_EQ(FindResource(list, u"none.png"), nullptr);
    for (IResource* r : list) r->Release();
}

TEST_F(ResourceTest, PackagingCopiesFilesButNotMusic) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qm_res_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "wall.png") << "pixels";
    std::ofstream(dir / "song.ogg") << "music";
    std::u16string package = ToWide((dir / "out.dat").string());
    ASSERT_TRUE(CreatePackage(package.c_str()));
    IResource* image = CreateResource(u"image", ToWide((dir / "wall.png").string()).c_str());
    IResource* music = CreateResource(u"mp3", ToWide((dir / "song.ogg").string()).c_str());
    // Both calls need the package that CreatePackage opened; the image goes in under its bare
    // name, without the folder.
    image->AddToPackage();
    music->AddToPackage();
    ASSERT_TRUE(ClosePackage());
    ASSERT_TRUE(OpenPackage(package.c_str()));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadPackageFile(u"wall.png", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "pixels");
    // song.ogg exists on disk, so its absence here comes from the music resource adding nothing.
    EXPECT_FALSE(ReadPackageFile(u"song.ogg", bytes));
    ClosePackage();
    image->Release();
    music->Release();
    fs::remove_all(dir);
}

}  // namespace
