// Writers, read back by our decoder and, where installed, by ImageMagick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/GrImage.h"
#include "image/ImageTestUtil.h"
#include "runtime/Text.h"

namespace {

// Each test builds a picture, writes it and checks what a reader gets back, using Sample and
// DecodeBytes from the shared test header. Two tests stay in memory and pass a byte vector from
// GrImageWrite to our decoder, one for pixels across file types and one for the DDS structure.
// Another goes through GrImageSaveToFile and ImageMagick, whose raw output is compared with the
// source channel by channel. The extension test needs no picture.
TEST(Writers, RoundTripThroughOurDecoder) {
    struct Row {
        unsigned type;
        bool alpha;
        const char* reader;
        unsigned format;
    };
    const Row rows[] = {
        {GR_FILE_PNG, true, "PNG", GR_ARGB8888}, {GR_FILE_PNG, false, "PNG", GR_RGB888},
        {GR_FILE_TGA, true, "TGA", GR_ARGB8888}, {GR_FILE_TGA, false, "TGA", GR_RGB888},
        {GR_FILE_BMP, true, "BMP", GR_ARGB8888}, {GR_FILE_BMP, false, "BMP", GR_RGB888},
        {GR_FILE_DDS, true, "DDS", GR_ARGB8888},
    };
    for (const Row& r : rows) {
        GrImagePtr src = Sample(r.alpha);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(GrImageWrite(src.get(), r.type, bytes)) << r.reader;
        GrImageInfo info;
        GrImagePtr back = DecodeBytes(bytes, &info);
        // DecodeBytes only records a failure and goes on, so an empty pointer has to stop the test
        // before it is used.
        ASSERT_TRUE(back) << r.reader;
        EXPECT_STREQ(info.reader, r.reader);
        EXPECT_EQ(back->format, r.format) << r.reader;
        // The 24-bit results need this step before a bytewise comparison with the 4-byte source
        // pixels; alpha must then come out as 0xFF, the value Sample stores for opaque pictures.
        GrImagePtr argb(GrImageConvert(back.get(), GR_ARGB8888));
        EXPECT_EQ(std::memcmp(argb->data, src->data, 60), 0) << r.reader;
    }
}

TEST(Writers, DdsKeepsFormatLevelsAndFaces) {
    for (unsigned fmt : {GR_DXT1, GR_DXT5, GR_RGB565, GR_L8, GR_AL88, GR_A8, GR_VU88, GR_R32F,
                         GR_ARGB2101010, GR_XRGB8888}) {
        GrImagePtr img(GrImageAllocate(fmt, 8, 8, 0, 1, GR_KIND_CUBE));
        for (size_t i = 0; i < img->dataSize; ++i) img->data[i] = uint8_t(i * 13 + 1);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(GrImageWrite(img.get(), GR_FILE_DDS, bytes)) << GrFormatName(fmt);
        GrImageInfo info;
        GrImagePtr back = DecodeBytes(bytes, &info);
        ASSERT_TRUE(back) << GrFormatName(fmt);
        EXPECT_EQ(back->format, fmt);
        // An 8x8 picture allocated with zero levels gets sizes 8, 4, 2 and 1.
        EXPECT_EQ(back->levels, 4u);
        EXPECT_EQ(back->kind, unsigned(GR_KIND_CUBE));
        // Equal sizes come first, so that the comparison below cannot run past the shorter buffer.
        ASSERT_EQ(back->dataSize, img->dataSize);
        EXPECT_EQ(std::memcmp(back->data, img->data, img->dataSize), 0) << GrFormatName(fmt);
    }
}

TEST(Writers, FileTypeFromExtension) {
    EXPECT_EQ(GrFileTypeFromPath(u"shot.PNG"), unsigned(GR_FILE_PNG));
    EXPECT_EQ(GrFileTypeFromPath(u"dir.d/a.Tga"), unsigned(GR_FILE_TGA));
    EXPECT_EQ(GrFileTypeFromPath(u"a.bmp"), unsigned(GR_FILE_BMP));
    EXPECT_EQ(GrFileTypeFromPath(u"a.dds"), unsigned(GR_FILE_DDS));
    EXPECT_EQ(GrFileTypeFromPath(u"a.gif"), unsigned(GR_FILE_NONE));
    EXPECT_EQ(GrFileTypeFromPath(u"dir.png/noext"), unsigned(GR_FILE_NONE));
}

// ImageMagick reads what we write: the pixels it decodes equal ours.
TEST(Writers, ImageMagickReadsOurFiles) {
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
    char dir[] = "/tmp/qm_image_write_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    GrImagePtr src = Sample(true);
    for (const char* ext : {"png", "tga", "bmp", "dds"}) {
        std::string path = std::string(dir) + "/out." + ext;
        // No file type is passed, so the extension in the path is what selects the writer.
        ASSERT_TRUE(GrImageSaveToFile(src.get(), ToWide(path).c_str())) << ext;
        std::string raw = path + ".rgba";
        ASSERT_EQ(std::system(("/usr/bin/convert '" + path + "' -auto-orient -depth 8 rgba:'" +
                               raw + "' 2>/dev/null")
                                  .c_str()),
                  0)
            << ext;
        std::ifstream f(raw, std::ios::binary);
        // The empty braces become a default iterator, which marks the end of the stream.
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), {});
        ASSERT_EQ(got.size(), 60u) << ext;
        for (unsigned i = 0; i < 15; ++i) {
            const uint8_t* o = src->data + 4 * i;
            // Equality is exact even for pixel 0, whose alpha is 0: its colour of red 0, green 255
            // and blue 3 must reach ImageMagick unchanged.
            EXPECT_EQ(got[4 * i], o[2]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 1], o[1]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 2], o[0]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 3], o[3]) << ext << " " << i;
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
