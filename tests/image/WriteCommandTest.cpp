// Writers (read back by our decoder and, where installed, by ImageMagick) and the two
// quelmoth-tool subcommands.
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
#include "image/ImageCommands.h"
#include "runtime/Text.h"

namespace {

// Pictures built in memory go out through a writer and come back through a reader, and the pixels
// are then compared exactly. The writer tests decode from byte vectors, and one saves real files
// for ImageMagick, an independent reader that would expose a mistake our writer and decoder share.
// The command tests call the subcommands in-process through RunCommand and judge them by exit
// code, captured text and the files they leave, inside a folder that the Commands fixture makes
// for each test. ImagePtr owns the pictures, so a failed assertion that leaves a test early still
// frees them.
struct ImageDeleter {
    void operator()(GrImage* p) const { GrImageFree(p); }
};
using ImagePtr = std::unique_ptr<GrImage, ImageDeleter>;

// 5x3, ARGB 8888 with varying alpha or XRGB 8888; colours chosen freely.
ImagePtr Sample(bool alpha) {
    ImagePtr img(GrImageAllocate(alpha ? GR_ARGB8888 : GR_XRGB8888, 5, 3, 1));
    for (unsigned i = 0; i < 15; ++i) {
        // No channel exceeds 255, so none spills into its neighbour: at i = 14 alpha is 238, red
        // 224, green 129 and blue 73, giving 0xEEE08149, which a little-endian machine stores as
        // blue, green, red, alpha. With alpha on, pixel 0 is fully transparent yet has green 255
        // and blue 3, so exact comparisons also demand that colour under zero alpha survives.
        uint32_t c = (alpha ? (i * 17) << 24 : 0xFF000000u) | (i * 16) << 16 | (255 - i * 9) << 8 |
                     (i * 5 + 3);
        std::memcpy(img->data + 4 * i, &c, 4);
    }
    return img;
}

// A failed decode is recorded without ending the test, because the fatal ASSERT macros need a
// function returning void. Callers therefore assert on the returned pointer before using it.
ImagePtr DecodeBytes(const std::vector<uint8_t>& bytes, GrImageInfo* info) {
    GrImage* img = nullptr;
    EXPECT_TRUE(GrImageDecode(bytes.data(), bytes.size(), &img, info));
    return ImagePtr(img);
}

TEST(Writers, RoundTripThroughOurDecoder) {
    struct Row {
        unsigned type;
        bool alpha;
        const char* reader;
        unsigned format;
    };
    // Opaque pictures are expected back as RGB 888, since these writers drop the unused byte. DDS
    // has no opaque row here; the next test shows it keeping XRGB 8888 as it is.
    const Row rows[] = {
        {GR_FILE_PNG, true, "PNG", GR_ARGB8888}, {GR_FILE_PNG, false, "PNG", GR_RGB888},
        {GR_FILE_TGA, true, "TGA", GR_ARGB8888}, {GR_FILE_TGA, false, "TGA", GR_RGB888},
        {GR_FILE_BMP, true, "BMP", GR_ARGB8888}, {GR_FILE_BMP, false, "BMP", GR_RGB888},
        {GR_FILE_DDS, true, "DDS", GR_ARGB8888},
    };
    for (const Row& r : rows) {
        ImagePtr src = Sample(r.alpha);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(GrImageWrite(src.get(), r.type, bytes)) << r.reader;
        GrImageInfo info;
        ImagePtr back = DecodeBytes(bytes, &info);
        ASSERT_TRUE(back) << r.reader;
        EXPECT_STREQ(info.reader, r.reader);
        EXPECT_EQ(back->format, r.format) << r.reader;
        // Converting to ARGB 8888 brings 24-bit results back to the source layout. The opaque
        // sample stores 0xFF in its top byte, so the filled-in alpha must match too. The 60 bytes
        // are 5 x 3 pixels of 4 bytes.
        ImagePtr argb(GrImageConvert(back.get(), GR_ARGB8888));
        EXPECT_EQ(std::memcmp(argb->data, src->data, 60), 0) << r.reader;
    }
}

TEST(Writers, DdsKeepsFormatLevelsAndFaces) {
    for (unsigned fmt : {GR_DXT1, GR_DXT5, GR_RGB565, GR_L8, GR_AL88, GR_A8, GR_VU88, GR_R32F,
                         GR_ARGB2101010, GR_XRGB8888}) {
        // Zero levels asks for the full chain, here 8, 4, 2 and 1 pixels wide, hence the four
        // levels expected below.
        ImagePtr img(GrImageAllocate(fmt, 8, 8, 0, 1, GR_KIND_CUBE));
        // The bytes are an arbitrary pattern, not meaningful pixels, which is enough because the
        // comparison is bytewise and nothing is converted. As 13 is odd, the pattern repeats only
        // after 256 bytes, so shifted data does not match easily.
        for (size_t i = 0; i < img->dataSize; ++i) img->data[i] = uint8_t(i * 13 + 1);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(GrImageWrite(img.get(), GR_FILE_DDS, bytes)) << GrFormatName(fmt);
        GrImageInfo info;
        ImagePtr back = DecodeBytes(bytes, &info);
        ASSERT_TRUE(back) << GrFormatName(fmt);
        EXPECT_EQ(back->format, fmt);
        EXPECT_EQ(back->levels, 4u);
        EXPECT_EQ(back->kind, unsigned(GR_KIND_CUBE));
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
    // A dot in a folder name must not count as the start of an extension.
    EXPECT_EQ(GrFileTypeFromPath(u"dir.png/noext"), unsigned(GR_FILE_NONE));
}

// ImageMagick reads what we write: the pixels it decodes equal ours.
TEST(Writers, ImageMagickReadsOurFiles) {
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
    char dir[] = "/tmp/qm_image_write_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ImagePtr src = Sample(true);
    for (const char* ext : {"png", "tga", "bmp", "dds"}) {
        std::string path = std::string(dir) + "/out." + ext;
        ASSERT_TRUE(GrImageSaveToFile(src.get(), ToWide(path).c_str())) << ext;
        std::string raw = path + ".rgba";
        // ImageMagick's raw output has no header, just red, green, blue and alpha per pixel. The
        // auto-orient option puts rows in display order for files that merely record their
        // orientation.
        ASSERT_EQ(std::system(("/usr/bin/convert '" + path + "' -auto-orient -depth 8 rgba:'" +
                               raw + "' 2>/dev/null")
                                  .c_str()),
                  0)
            << ext;
        std::ifstream f(raw, std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), {});
        // Guards the indexing below; a raw file that could not be opened would read as empty.
        ASSERT_EQ(got.size(), 60u) << ext;
        for (unsigned i = 0; i < 15; ++i) {
            const uint8_t* o = src->data + 4 * i;
            // Our pixels are stored blue first and the reference red first, so bytes 0 and 2 trade
            // places: pixel 14 is 73, 129, 224, 238 here and 224, 129, 73, 238 there.
            EXPECT_EQ(got[4 * i], o[2]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 1], o[1]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 2], o[0]) << ext << " " << i;
            EXPECT_EQ(got[4 * i + 3], o[3]) << ext << " " << i;
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// Runs a command with its output captured.
struct CommandResult {
    int code;
    std::string out, err;
};

// The arguments are taken by value because argv needs writable characters that stay alive during
// the call. No null pointer follows the last entry, so a command has to go by argc. Both captures
// must be fetched after the command returns, as that is also what restores the real streams.
CommandResult RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = command(int(argv.size()), argv.data());
    CommandResult r{code, testing::internal::GetCapturedStdout(),
                    testing::internal::GetCapturedStderr()};
    return r;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qm_image_cmd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Returns the full path, which lets a test write a file in the middle of an argument list.
    std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    std::string dir_;
};

TEST_F(Commands, InfoReportsAndRefuses) {
    // The full chain is 16x8, 8x4, 4x2, 2x1 and 1x1. At 16 bytes per 4x4 block the levels take
    // 128, 32, 16, 16 and 16 bytes, so losing a single byte at the end spoils just the 1x1 level.
    ImagePtr img(GrImageAllocate(GR_DXT5, 16, 8, 0));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GrImageWrite(img.get(), GR_FILE_DDS, bytes));
    std::string dds = Write("t.dds", bytes);
    CommandResult r = RunCommand(ImageInfoCommand, {"image-info", dds});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "reader: DDS\nformat: DXT5\nsize: 16x8\nlevels: 5\nkind: plain\n");

    bytes.resize(bytes.size() - 1);  // the last level no longer fits: four remain
    // A shortened chain is still a success, reported with fewer levels.
    r = RunCommand(ImageInfoCommand, {"image-info", Write("cut.dds", bytes)});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("levels: 4"), std::string::npos);

    // No reader recognises these bytes, so the message is the general one, and it must name the
    // file.
    r = RunCommand(ImageInfoCommand,
                   {"image-info", Write("junk.bin", std::vector<uint8_t>(40, 7))});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("junk.bin"), std::string::npos);
    EXPECT_NE(r.err.find("Unknown or damaged image file"), std::string::npos) << r.err;

    // A header that passes with pixel data that does not: the reason is the reader's.
    std::vector<uint8_t> tga = {0, 0, 10, 0, 0, 0,  0,  0,    0, 0, 0,
                                0, 2, 0,  1, 0, 24, 32, 0x01, 1, 2, 3};
    r = RunCommand(ImageInfoCommand, {"image-info", Write("cut.tga", tga)});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("TGA: run-length data is truncated"), std::string::npos) << r.err;

    r = RunCommand(ImageInfoCommand, {"image-info", dir_ + "/missing.tga"});
    EXPECT_EQ(r.code, 1);
    // Exit code 2 marks a wrong command line, as opposed to 1 for a file that cannot be read.
    EXPECT_EQ(RunCommand(ImageInfoCommand, {"image-info"}).code, 2);
}

TEST_F(Commands, ConvertWritesByExtension) {
    ImagePtr src = Sample(false);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GrImageWrite(src.get(), GR_FILE_TGA, bytes));
    std::string in = Write("in.tga", bytes);
    // The upper-case entry checks that the extension's case does not matter and also covers
    // writing the same type as the input.
    for (const char* ext : {"png", "bmp", "dds", "TGA"}) {
        std::string out = dir_ + "/out." + ext;
        CommandResult r = RunCommand(ImageConvertCommand, {"image-convert", in, out});
        ASSERT_EQ(r.code, 0) << ext << r.err;
        std::ifstream f(out, std::ios::binary);
        std::vector<uint8_t> written((std::istreambuf_iterator<char>(f)), {});
        GrImageInfo info;
        ImagePtr back = DecodeBytes(written, &info);
        ASSERT_TRUE(back) << ext;
        ImagePtr argb(GrImageConvert(back.get(), GR_ARGB8888));
        EXPECT_EQ(std::memcmp(argb->data, src->data, 60), 0) << ext;
    }
    // The input is good here, so the 2 comes from the output name: an extension without a writer
    // counts as wrong usage, like a missing argument.
    EXPECT_EQ(RunCommand(ImageConvertCommand, {"image-convert", in, dir_ + "/out.gif"}).code, 2);
    EXPECT_EQ(RunCommand(ImageConvertCommand, {"image-convert", in}).code, 2);
    CommandResult r = RunCommand(ImageConvertCommand,
                                 {"image-convert", Write("bad.bin", {1, 2, 3}), dir_ + "/o.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.empty());
}

}  // namespace
