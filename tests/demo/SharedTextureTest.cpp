// The shared texture caches against the headless OpenGL device.
#include "demo/SharedTexture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestUtil.h"
#include "gl/GlTestUtil.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a folder named after the process id, so test processes running side by side
// don't overwrite each other's files.
class SharedTextures : public HeadlessTest {
protected:
    void SetUp() override {
        Open(8, 8);
        dir = fs::temp_directory_path() / ("qm_shared_" + std::to_string(::getpid()));
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        // A 2x1 top-down 24-bit TGA.
        const char tga[] = {0, 0, 2, 0, 0,  0,    0, 0, 0,  0, 0,  0,
                            2, 0, 1, 0, 24, 0x20, 0, 0, -1, 0, -1, 0};
        // All three files hold the same bytes, so a different texture can come from the path
        // alone. Each temporary stream closes at the end of its statement, so the file is complete
        // before a test loads it.
        for (auto p : {"a/wall.png", "b/wall.png", "a/Wall.png"})
            std::ofstream(dir / p, std::ios::binary).write(tga, sizeof(tga));
    }
    void TearDown() override {
        ClearSharedTextures();
        fs::remove_all(dir);
        HeadlessTest::TearDown();
    }
    std::u16string W(const char* rel) { return ToWide((dir / rel).string()); }
    fs::path dir;
};

// The folder plays no part in the key but letter case does: three loads give two cache entries,
// one for wall.png and one for Wall.png.
TEST_F(SharedTextures, SameFileNameSharesOneTexture) {
    Gr::ITexture* first = LoadSharedTexture(device, W("a/wall.png").c_str());
    Gr::ITexture* second = LoadSharedTexture(device, W("b/wall.png").c_str());
    Gr::ITexture* other = LoadSharedTexture(device, W("a/Wall.png").c_str());  // keys are exact
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    EXPECT_EQ(SharedTextureCount(false), 2u);
    uint32_t w = 0, h = 0;
    first->GetSize(&w, &h);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    // Every load hands its caller a reference, shared or not, so the one texture behind first and
    // second is released twice.
    first->Release();
    second->Release();
    other->Release();
    ClearSharedTextures();
    EXPECT_EQ(SharedTextureCount(false), 0u);
}

TEST_F(SharedTextures, MissingFileGivesADistinctWhiteTextureEveryTime) {
    LogCapture log;
    Gr::ITexture* a = LoadSharedTexture(device, W("a/none.png").c_str());
    Gr::ITexture* b = LoadSharedTexture(device, W("a/none.png").c_str());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(SharedTextureCount(false), 0u);  // nothing cached
    std::u16string want = u"Error loading texture '" + W("a/none.png") + u"'";
    // Two messages for two loads show that a failure is not remembered: the second call tries the
    // file again.
    EXPECT_EQ(log.Texts(), (std::vector<std::u16string>{want, want}));
    auto* pixels = static_cast<uint8_t*>(a->Lock());
    ASSERT_NE(pixels, nullptr);
    // 64 bytes are 4 x 4 texels of 4 bytes each, the size checked on b below.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], 255) << i;
    a->Unlock();
    uint32_t w = 0, h = 0;
    b->GetSize(&w, &h);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    a->Release();
    b->Release();
}

}  // namespace
