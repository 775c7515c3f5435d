/*
 * Checks textures created, loaded, locked, rendered to and saved through a headless device against
 * what OpenGL holds. Tests drive a texture through Gr::ITexture and then read texels, level counts
 * or object names with direct GL calls, so an error in the device's own read-back can't hide one
 * in its upload. Render targets are filled by clearing them, and are unbound before their contents
 * are read. Failure tests expect a texture object whose GL name is 0, plus a log message, instead
 * of a null pointer. Textures are reference counted and have to be released by the test that made
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlTestUtil.h"
#include "TestUtil.h"
#include "files/File.h"
#include "gl/GlFormat.h"
#include "runtime/Text.h"

namespace {

using Shot = GrImagePtr;

// The cast is unchecked, so it is valid only for textures from the 2D create and load calls. A
// cube or depth texture passed here would be undefined behaviour.
Gl::CGlTexture2d* As2d(Gr::ITexture* t) {
    return static_cast<Gl::CGlTexture2d*>(t);
}

// Reads level 0 straight from GL, without going through Lock. The buffer is row pitch times row
// count, where a row of a block format is a row of blocks: DXT1 at 16 x 8 gives 4 blocks of 8
// bytes by 2 rows, 64 bytes. The format must have a GlFormat entry, because the pointer is used
// without a check.
std::vector<uint8_t> Level0FromGl(Gr::ITexture* t, uint32_t format, uint32_t w, uint32_t h) {
    const Gl::GlFormat* f = Gl::GlFormatOf(format);
    size_t bytes = size_t(GrRowPitch(format, w)) * GrRowCount(format, h);
    std::vector<uint8_t> out(bytes);
    // Compressed textures are fetched as their stored blocks. glGetTextureImage would decompress
    // them, and the result could not be compared with the bytes that were uploaded.
    if (f->compressed)
        glGetCompressedTextureImage(t->GetGlTexture(), 0, GLsizei(bytes), out.data());
    else
        glGetTextureImage(t->GetGlTexture(), 0, f->format, f->type, GLsizei(bytes), out.data());
    return out;
}

// Puts test files in the build directory. The path is UTF-16 because the device and file calls
// take it so; std::remove needs it turned back with ToUtf8.
std::u16string TempPath(const char* name) {
    return ToWide(std::string(QM_BINARY_DIR) + "/" + name);
}

TEST_F(HeadlessTest, CreatedTexturesHaveTheLevelCountOfTheirSize) {
    Open(8, 8);
    struct Case {
        uint32_t w, h;
        Gr::TextureFlags flags;
        // levels is what the texture reports to its caller, storage what GL really allocated. The
        // reported counts fit log2 of the longer side rounded to nearest, plus one: 300 gives
        // 8.23, so 8 + 1 = 9, while 384 gives 8.58, so 9 + 1 = 10. GL rounds down, so both have 9
        // real levels, from 256 or more down to 1.
        uint32_t levels, storage;
    } cases[] = {
        {256, 256, Gr::TEXTURE_NONE, 9, 9},
        {300, 200, Gr::TEXTURE_NONE, 9, 9},
        // One level more than the chain of 384 holds: GL keeps the chain.
        {384, 200, Gr::TEXTURE_NONE, 10, 9},
        {384, 200, Gr::TEXTURE_DYNAMIC, 10, 9},
        // Generated mipmaps: one level to the caller, the full chain in GL.
        {300, 200, Gr::TEXTURE_MIPMAPS, 1, 9},
    };
    for (const Case& c : cases) {
        Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {c.w, c.h}, c.flags);
        auto* t2 = As2d(t);
        EXPECT_EQ(t2->GetLevelCount(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(t2->GetStorageLevels(), c.storage) << c.w << "x" << c.h;
        GLint immutable = 0;
        // GL answers 0 here for a texture without immutable storage, so this checks the kind of
        // allocation as well as its level count.
        glGetTextureParameteriv(t->GetGlTexture(), GL_TEXTURE_IMMUTABLE_LEVELS, &immutable);
        EXPECT_EQ(uint32_t(immutable), c.storage);
        uint32_t w = 0, h = 0;
        t->GetSize(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        t->Release();
    }
    // The count is kept for the whole class, so a texture left alive by any of the cases shows up
    // here.
    EXPECT_EQ(Gl::CGlTexture::LiveCount(), 0u);
}

TEST_F(HeadlessTest, LockAndUnlockRoundTripLevelZero) {
    Open(8, 8);
    const uint32_t formats[] = {GR_ARGB8888, GR_RGB565, GR_L8,   GR_AL88,
                                GR_AL44,     GR_A8,     GR_R32F, GR_DXT1};
    for (uint32_t format : formats) {
        SCOPED_TRACE(GrFormatName(format));
        const uint32_t w = 8, h = 4;
        Gr::ITexture* t = device->CreateTexture(format, {w, h}, Gr::TEXTURE_NONE);
        // Size of level 0 in the format's own layout: 8 x 4 texels take 128 bytes in ARGB8888 and
        // 16 in DXT1, which is two blocks of 8. The memcpy below relies on locked rows lying at
        // exactly this pitch.
        size_t bytes = size_t(GrRowPitch(format, w)) * GrRowCount(format, h);
        auto* p = static_cast<uint8_t*>(t->Lock());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(t->Lock(), nullptr);  // locked once at a time
        std::vector<uint8_t> pattern(bytes);
        // 37 is odd, so the values don't repeat within 256 bytes. The largest case has 128, so a
        // swapped channel or a shifted row changes the comparison.
        for (size_t i = 0; i < bytes; ++i) pattern[i] = uint8_t(i * 37 + 11);
        // Floats get plain multiples of one half. Arbitrary bytes could form NaNs, whose bits need
        // not survive a trip through GL.
        if (format == GR_R32F)
            for (size_t i = 0; i < bytes / 4; ++i)
                reinterpret_cast<float*>(pattern.data())[i] = float(i) * 0.5f;
        std::memcpy(p, pattern.data(), bytes);
        t->Unlock();
        // What GL holds now, read around the device.
        if (Gl::GlFormatOf(format)) {
            // Compared only when the format has a direct GL counterpart, since Level0FromGl can't
            // describe the read without one. The lock below covers the other formats.
            EXPECT_EQ(Level0FromGl(t, format, w, h), pattern);
        }
        // A plain texture's next lock sees what was written.
        p = static_cast<uint8_t*>(t->Lock());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(p, p + bytes), pattern);
        t->Unlock();
        t->Release();
    }
}

TEST_F(HeadlessTest, DynamicTextureIsDiscardedOnLockAndUploadedOnUnlock) {
    Open(8, 8);
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {4, 4}, Gr::TEXTURE_DYNAMIC);
    auto* p = static_cast<uint32_t*>(t->Lock());
    ASSERT_NE(p, nullptr);
    // Every texel is written and carries its own index in the blue byte, so one sample shows both
    // that the upload happened and that texels are in order.
    for (int i = 0; i < 16; ++i) p[i] = 0xFF000000u | uint32_t(i);
    t->Unlock();
    std::vector<uint8_t> gl = Level0FromGl(t, GR_ARGB8888, 4, 4);
    // Texel 5 starts at byte 20. 0xFF000005 is stored lowest byte first, hence 05 00 00 FF.
    EXPECT_EQ(std::memcmp(gl.data() + 4 * 5, "\x05\x00\x00\xFF", 4), 0);
    t->Release();
}

TEST_F(HeadlessTest, LockedRenderTargetIsAReadBackCopyThatIsNotSentBack) {
    Open(8, 8);
    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {4, 2}, Gr::TEXTURE_NONE, 0);
    device->SetRenderTargets(1, &rt, nullptr);
    device->Clear(Gr::CLEAR_COLOR, 0xFF336699);
    // Going back to the default target ends rendering into the texture before it is locked and
    // read.
    device->SetRenderTargets(0, nullptr, nullptr);
    auto* p = static_cast<uint32_t*>(rt->Lock());
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xFF336699u);
    // Changes one texel of the copy. The screenshot after Unlock must still show the cleared
    // colour there, which proves the copy was dropped.
    p[0] = 0xFF000000;
    rt->Unlock();
    Shot shot(device->Screenshot(rt));
    EXPECT_EQ(Pixel(shot.get(), 0, 0), 0xFF336699u);
    rt->Release();
}

TEST_F(HeadlessTest, GeneratedMipmapsFollowLockedAndRenderedContents) {
    Open(8, 8);
    Gr::ITexture* t = device->CreateTexture(GR_ARGB8888, {4, 4}, Gr::TEXTURE_MIPMAPS);
    auto* p = static_cast<uint32_t*>(t->Lock());
    for (int i = 0; i < 16; ++i) p[i] = 0xFF808080;
    t->Unlock();
    uint32_t smallest = 0;
    // Level 2 of a 4 x 4 texture is its single last texel (4, 2, 1). With one uniform colour the
    // average is the same whatever the filter, so this tests that the chain was rebuilt, not how.
    // BGRA with the reversed packed type gives the texel as 0xAARRGGBB.
    glGetTextureImage(t->GetGlTexture(), 2, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, &smallest);
    EXPECT_EQ(smallest, 0xFF808080u);
    t->Release();

    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {4, 4}, Gr::TEXTURE_MIPMAPS, 0);
    device->SetRenderTargets(1, &rt, nullptr);
    device->Clear(Gr::CLEAR_COLOR, 0xFF204060);
    device->SetRenderTargets(0, nullptr, nullptr);
    // Nothing asks for mipmaps explicitly: after the target is unbound and its GL name fetched,
    // the chain must already match the rendered contents.
    glGetTextureImage(rt->GetGlTexture(), 2, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, &smallest);
    EXPECT_EQ(smallest, 0xFF204060u);
    rt->Release();
}

// A picture file without levels gets its chain from the box filter: every texel the rounded
// mean of its 2x2 block, an odd edge repeating its last texel; for 8-bit channels with one to
// four bytes a texel.
TEST_F(HeadlessTest, LoadedPicturesGetBoxFilteredMipmaps) {
    Open(8, 8);
    struct Case {
        uint32_t format, texel, w, h;
    } cases[] = {{GR_ARGB8888, 4, 5, 3}, {GR_RGB888, 3, 6, 7}, {GR_L8, 1, 4, 4}};
    for (const Case& c : cases) {
        Shot image(GrImageAllocate(c.format, c.w, c.h, 1, 1));
        ASSERT_NE(image, nullptr);
        uint8_t* bytes = GrImageLevel(image.get(), 0);
        std::vector<uint8_t> level(size_t(c.w) * c.h * c.texel);
        // The same bytes go into the image and into the reference level. Both are indexed without
        // row padding, so the 6-texel RGB888 row is taken as exactly 18 bytes.
        for (size_t i = 0; i < level.size(); ++i) level[i] = bytes[i] = uint8_t((i * 37 + 11) % 251);
        std::vector<uint8_t> file;
        // The image was allocated with one level, so the DDS file carries no chain of its own
        // either, and the loader has to build it.
        ASSERT_TRUE(GrImageWrite(image.get(), c.format == GR_L8 ? GR_FILE_DDS : GR_FILE_TGA, file));
        Gr::ITexture* t = device->LoadTextureFromMemory(file.size(), file.data(), 0);
        ASSERT_NE(t->GetGlTexture(), 0u) << c.format;
        const Gl::GlFormat* f = Gl::GlFormatOf(c.format);
        uint32_t w = c.w, h = c.h;
        for (GLint l = 1; w > 1 || h > 1; ++l) {
            uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            std::vector<uint8_t> expected(size_t(nw) * nh * c.texel);
            // The clamp matters only once a side has reached 1. Longer odd sides are halved
            // rounding down, so 5 becomes 2 and reads columns 0 to 3. The 5 x 3 picture goes to 2
            // x 1 and then to 1 x 1, where row 1 is clamped to row 0.
            auto at = [&](uint32_t x, uint32_t y, uint32_t k) {
                return int(level[(size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * c.texel + k]);
            };
            for (uint32_t y = 0; y < nh; ++y)
                for (uint32_t x = 0; x < nw; ++x)
                    for (uint32_t k = 0; k < c.texel; ++k) {
                        int sum = at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) + at(2 * x, 2 * y + 1, k) +
                                  at(2 * x + 1, 2 * y + 1, k);
                        // Adding 2 before dividing rounds to nearest, halves upward: a sum of 6
                        // (mean 1.5) gives 2, a sum of 5 (mean 1.25) gives 1.
                        expected[(size_t(y) * nw + x) * c.texel + k] = uint8_t((sum + 2) / 4);
                    }
            std::vector<uint8_t> got(expected.size());
            // The buffer has no row padding: three RGB888 texels make a row of 9 bytes. The read
            // therefore needs a GL pack alignment of 1; with 4, GL would count 12 bytes a row and
            // refuse the buffer as too small.
            glGetTextureImage(t->GetGlTexture(), l, f->format, f->type, GLsizei(got.size()), got.data());
            EXPECT_EQ(got, expected) << "format " << c.format << " level " << l;
            // The next level is filtered from this rounded one, not from level 0, so rounding
            // builds up as it does in the chain. Using the expected bytes keeps a mismatch from
            // spreading to later levels.
            level = expected;
            w = nw;
            h = nh;
        }
        t->Release();
    }
}

TEST_F(HeadlessTest, SaveToFileWritesByExtensionAndRefusesOthers) {
    Open(8, 8);
    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {6, 4}, Gr::TEXTURE_NONE, 0);
    device->SetRenderTargets(1, &rt, nullptr);
    device->Clear(Gr::CLEAR_COLOR, 0xFF0000FF);
    // Clears are limited to the viewport and y points up, so this covers the upper half. Two
    // colours make a picture saved upside down visible.
    device->SetViewport({0, 0.5f, 1, 1});
    device->Clear(Gr::CLEAR_COLOR, 0xFFFFFF00);
    device->SetViewport({0, 0, 1, 1});
    device->SetRenderTargets(0, nullptr, nullptr);
    Shot shot(device->Screenshot(rt));

    // The upper-case extension checks that the format is chosen without regard to case.
    std::u16string png = TempPath("gl_save_test.PNG");
    ASSERT_TRUE(rt->SaveToFile(png.c_str()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(FileReadAll(png.c_str(), bytes));
    GrImage* read = nullptr;
    GrImageInfo info;
    ASSERT_TRUE(GrImageDecode(bytes.data(), bytes.size(), &read, &info));
    EXPECT_STREQ(info.reader, "PNG");
    // The decoder may deliver another pixel format than was saved, so the picture is brought to
    // ARGB8888 before texels are compared.
    Shot argb(GrImageConvert(read, GR_ARGB8888));
    GrImageFree(read);
    ASSERT_EQ(argb->width, 6u);
    ASSERT_EQ(argb->height, 4u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(Pixel(argb.get(), x, y), Pixel(shot.get(), x, y)) << x << "," << y;
    EXPECT_EQ(Pixel(argb.get(), 0, 0), 0xFFFFFF00u);  // upper half
    EXPECT_EQ(Pixel(argb.get(), 0, 3), 0xFF0000FFu);
    std::remove(ToUtf8(png).c_str());

    // DDS keeps the format and the levels.
    Gr::ITexture* t = device->CreateTexture(GR_RGB565, {8, 8}, Gr::TEXTURE_NONE);
    std::u16string dds = TempPath("gl_save_test.dds");
    ASSERT_TRUE(t->SaveToFile(dds.c_str()));
    ASSERT_TRUE(FileReadAll(dds.c_str(), bytes));
    // Only the description is wanted, so no image is requested and there is none to free. The 8 x
    // 8 texture has levels of 8, 4, 2 and 1.
    ASSERT_TRUE(GrImageDecode(bytes.data(), bytes.size(), nullptr, &info));
    EXPECT_EQ(info.format, unsigned(GR_RGB565));
    EXPECT_EQ(info.levels, 4u);
    std::remove(ToUtf8(dds).c_str());
    t->Release();

    // The second path has its dot in a directory name. The extension must come from the last path
    // component, and a name without a dot is reported whole.
    struct Refusal {
        const char16_t* path;
        const char16_t* message;
    } refusals[] = {
        {u"out/picture.gif", u"Unsupported file extension 'gif'"},
        {u"out.png/picture", u"Unsupported file extension 'picture'"},
    };
    for (const Refusal& r : refusals) {
        LogCapture log;
        EXPECT_FALSE(rt->SaveToFile(r.path));
        EXPECT_EQ(log.Last(), r.message);
    }
    Gr::ITexture* depth = device->CreateDepthTexture({4, 4}, 0);
    EXPECT_FALSE(depth->SaveToFile(TempPath("gl_depth.png").c_str()));
    depth->Release();
    rt->Release();
}

TEST_F(HeadlessTest, LoadFailuresGiveTexturesWithoutStorageAndTheirMessages) {
    Open(8, 8);
    // A PNG cut short, and bytes that are no image at all.
    GrImage* img = GrImageAllocate(GR_ARGB8888, 4, 4, 1);
    std::memset(img->data, 0x7F, img->dataSize);
    std::vector<uint8_t> png;
    ASSERT_TRUE(GrImageWrite(img, GR_FILE_PNG, png));
    GrImageFree(img);
    // Half the file still starts with the PNG signature, so the data looks like a PNG but can't be
    // completed.
    std::vector<uint8_t> cut(png.begin(), png.begin() + png.size() / 2);
    const uint8_t junk[] = "not an image";
    struct Case {
        const char* name;
        Gr::ITexture* (*load)(Gl::CGlDevice*, const std::vector<uint8_t>&);
        std::vector<uint8_t> data;
        const char16_t* message;
    } cases[] = {
        {"cut png",
         [](Gl::CGlDevice* d, const std::vector<uint8_t>& b) {
             return d->LoadTextureFromMemory(b.size(), b.data(), 0);
         },
         cut, u"Error loading texture from memory"},
        {"junk",
         [](Gl::CGlDevice* d, const std::vector<uint8_t>& b) {
             return d->LoadTextureFromMemory(b.size(), b.data(), 0);
         },
         std::vector<uint8_t>(junk, junk + sizeof(junk)), u"Error loading texture from memory"},
        {"plain image as cube",
         [](Gl::CGlDevice* d, const std::vector<uint8_t>& b) {
             return d->LoadTextureCubeFromMemory(b.size(), b.data(), 0);
         },
         png, u"Error loading texture from memory"},
    };
    // A failed load still returns an object that must be released. Callers tell failure by the GL
    // name 0, and Lock and SaveToFile have to refuse such a texture.
    for (const Case& c : cases) {
        LogCapture log;
        Gr::ITexture* t = c.load(device, c.data);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->GetGlTexture(), 0u) << c.name;
        EXPECT_EQ(t->Lock(), nullptr) << c.name;
        EXPECT_FALSE(t->SaveToFile(TempPath("gl_never.png").c_str())) << c.name;
        // Read after Lock and SaveToFile, so it also shows that their refusals put no other
        // message after the one from the load.
        EXPECT_EQ(log.Last(), c.message) << c.name;
        t->Release();
    }
    std::u16string missing = TempPath("no_such_texture.png");
    {
        LogCapture log;
        Gr::ITexture* t = device->LoadTexture(missing.c_str());
        EXPECT_EQ(t->GetGlTexture(), 0u);
        EXPECT_EQ(log.Last(), u"Error loading texture " + missing);
        t->Release();
    }
    {
        LogCapture log;
        Gr::ITexture* t = device->LoadTextureCube(missing.c_str());
        EXPECT_EQ(t->GetGlTexture(), 0u);
        EXPECT_EQ(log.Last(), u"Error loading cube texture " + missing);
        t->Release();
    }
}

TEST_F(HeadlessTest, LoadedTexturesKeepTheFilesPixelsLevelsAndFaces) {
    Open(8, 8);
    // A PNG of 4 x 2 distinct pixels: from memory it has the file's size and a full chain.
    GrImage* img = GrImageAllocate(GR_ARGB8888, 4, 2, 1);
    // The factor steps each colour channel separately without a carry: the last texel, 7 times
    // 0x1F0A03, is 0xD94615. All eight texels differ, so flips and channel swaps are caught.
    for (uint32_t i = 0; i < 8; ++i)
        reinterpret_cast<uint32_t*>(img->data)[i] = 0xFF000000u | (i * 0x1F0A03u);
    std::vector<uint8_t> png;
    ASSERT_TRUE(GrImageWrite(img, GR_FILE_PNG, png));
    Gr::ITexture* t = device->LoadTextureFromMemory(png.size(), png.data(), 0);
    uint32_t w = 0, h = 0;
    t->GetSize(&w, &h);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(As2d(t)->GetStorageLevels(), 3u);
    std::vector<uint8_t> gl(32);
    glGetTextureImage(t->GetGlTexture(), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 32, gl.data());
    EXPECT_EQ(std::memcmp(gl.data(), img->data, 32), 0);
    t->Release();

    // From a path the size reads 0 x 0.
    std::u16string path = TempPath("gl_load_test.png");
    ASSERT_TRUE(GrImageSaveToFile(img, path.c_str()));
    t = device->LoadTexture(path.c_str());
    EXPECT_NE(t->GetGlTexture(), 0u);
    t->GetSize(&w, &h);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    t->Release();
    std::remove(ToUtf8(path).c_str());
    GrImageFree(img);

    // A DXT1 DDS with its own three levels.
    GrImage* dxt = GrImageAllocate(GR_DXT1, 16, 8, 3);
    // The levels take 64, 16 and 8 bytes, the last being one whole block for 4 x 2 texels. A full
    // chain for 16 x 8 would have five levels, so a storage count of 3 shows the file's own levels
    // were kept.
    for (size_t i = 0; i < dxt->dataSize; ++i) dxt->data[i] = uint8_t(i * 13 + 5);
    std::vector<uint8_t> dds;
    ASSERT_TRUE(GrImageWrite(dxt, GR_FILE_DDS, dds));
    t = device->LoadTextureFromMemory(dds.size(), dds.data(), 0);
    EXPECT_EQ(As2d(t)->GetStorageLevels(), 3u);
    if (Gl::IsS3tcAvailable()) {
        EXPECT_EQ(As2d(t)->GetStoreFormat(), unsigned(GR_DXT1));
        EXPECT_EQ(Level0FromGl(t, GR_DXT1, 16, 8), std::vector<uint8_t>(dxt->data, dxt->data + 64));
    } else {
        // Without S3TC support the blocks are unpacked to ARGB8888, so the stored bytes are not
        // compared in this branch.
        EXPECT_EQ(As2d(t)->GetStoreFormat(), unsigned(GR_ARGB8888));
    }
    t->Release();
    GrImageFree(dxt);

    // A cube DDS: six faces of one colour each.
    GrImage* cube = GrImageAllocate(GR_ARGB8888, 4, 4, 1, 1, GR_KIND_CUBE);
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < 16; ++i)
            reinterpret_cast<uint32_t*>(GrImageLevel(cube, 0, f))[i] = 0xFF000000u | (f * 40);
    ASSERT_TRUE(GrImageWrite(cube, GR_FILE_DDS, dds));
    t = device->LoadTextureCubeFromMemory(dds.size(), dds.data(), 0);
    ASSERT_NE(t->GetGlTexture(), 0u);
    t->GetSize(&w, &h);
    EXPECT_EQ(w, 0u);
    for (uint32_t f = 0; f < 6; ++f) {
        uint32_t texel = 0;
        // For a cube map the z offset selects the face. One inner texel is enough, as every face
        // has a single colour, with blue running from 0 to 200 in steps of 40.
        glGetTextureSubImage(t->GetGlTexture(), 0, 1, 1, GLint(f), 1, 1, 1, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, 4, &texel);
        EXPECT_EQ(texel, 0xFF000000u | (f * 40)) << "face " << f;
    }
    EXPECT_EQ(t->Lock(), nullptr);
    t->Release();
    GrImageFree(cube);
}

TEST_F(HeadlessTest, DepthTexturesHaveSizeButNoSampledTexture) {
    Open(8, 8);
    Gr::ITexture* d = device->CreateDepthTexture({20, 10}, 0);
    uint32_t w = 0, h = 0;
    d->GetSize(&w, &h);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 10u);
    EXPECT_EQ(d->GetGlTexture(), 0u);
    EXPECT_EQ(d->Lock(), nullptr);
    GLint depthBits = 0;
    // Depth lives in a renderbuffer, which can't be sampled. That is why the texture name is 0 and
    // the depth size is asked of the renderbuffer.
    glGetNamedRenderbufferParameteriv(static_cast<Gl::CGlTextureDepth*>(d)->GetRenderbuffer(),
                                      GL_RENDERBUFFER_DEPTH_SIZE, &depthBits);
    EXPECT_EQ(depthBits, 24);
    d->Release();
}

TEST_F(HeadlessTest, LostAndResetContextRebuildsOnlyVideoMemoryTextures) {
    Open(8, 8);
    Gr::ITexture* plain = device->CreateTexture(GR_ARGB8888, {4, 4}, Gr::TEXTURE_NONE);
    Gr::ITexture* rt = device->CreateRenderTarget(GR_ARGB8888, {4, 4}, Gr::TEXTURE_NONE, 0);
    Gr::ITexture* depth = device->CreateDepthTexture({4, 4}, 0);
    uint32_t plainName = plain->GetGlTexture();
    // Calls the loss and reset steps directly, in the order they must have, while the context
    // stays alive. The plain texture keeps its GL name throughout; the render target and depth
    // buffer drop theirs and get new ones on reset.
    Gl::CGlTexture::DeviceLostAll();
    EXPECT_EQ(plain->GetGlTexture(), plainName);
    EXPECT_EQ(rt->GetGlTexture(), 0u);
    EXPECT_EQ(static_cast<Gl::CGlTextureDepth*>(depth)->GetRenderbuffer(), 0u);
    Gl::CGlTexture::DeviceResetAll();
    EXPECT_NE(rt->GetGlTexture(), 0u);
    EXPECT_NE(static_cast<Gl::CGlTextureDepth*>(depth)->GetRenderbuffer(), 0u);
    plain->Release();
    rt->Release();
    depth->Release();
}

TEST_F(HeadlessTest, UnusableFormatsAndSizesGiveTexturesWithoutStorage) {
    Open(8, 8);
    // The cases cover formats without usable storage, a zero width, a compressed format that can't
    // be rendered to, and a target 1048576 texels wide, beyond GL's size limit.
    struct Case {
        uint32_t format, w, h;
        bool target;
    } cases[] = {{GR_P8, 4, 4, false},   {GR_FORMAT_NONE, 4, 4, false},
                 {GR_DXTA, 4, 4, false}, {GR_ARGB8888, 0, 4, false},
                 {GR_DXT1, 4, 4, true},  {GR_ARGB8888, 1u << 20, 4, true}};
    for (const Case& c : cases) {
        LogCapture log;
        Gr::ITexture* t = c.target ? device->CreateRenderTarget(c.format, {c.w, c.h}, Gr::TEXTURE_NONE, 0)
                                   : device->CreateTexture(c.format, {c.w, c.h}, Gr::TEXTURE_NONE);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetGlTexture(), 0u) << c.format;
        EXPECT_EQ(log.Count(), 1u) << c.format;
        t->Release();
    }
    // Refused requests must not leave a GL error pending, which a later, unrelated check would
    // pick up.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
