// image-info and image-convert on pictures our own writers made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommandTestUtil.h"
#include "image/GrImage.h"
#include "image/ImageTestUtil.h"
#include "package/PackageTestUtil.h"

using namespace pkgtest;

namespace {

class ImageCommands : public ::testing::Test {
protected:
    // Returns the full path, so that a call can stand directly in a command's argument list.
    std::string Write(const char* name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    TempDir dir;
};

TEST_F(ImageCommands, InfoReportsAndRefuses) {
    // Asking for 0 levels gives the full chain: 16x8, 8x4, 4x2, 2x1 and 1x1, the five levels
    // expected below.
    GrImagePtr img(GrImageAllocate(GR_DXT5, 16, 8, 0));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GrImageWrite(img.get(), GR_FILE_DDS, bytes));
    std::string dds = Write("t.dds", bytes);
    CommandOutput r = RunCommand(ImageInfoCommand, {"image-info", dds});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "reader: DDS\nformat: DXT5\nsize: 16x8\nlevels: 5\nkind: plain\n");

    bytes.resize(bytes.size() - 1);  // the last level no longer fits: four remain
    r = RunCommand(ImageInfoCommand, {"image-info", Write("cut.dds", bytes)});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("levels: 4"), std::string::npos);

    r = RunCommand(ImageInfoCommand,
                   {"image-info", Write("junk.bin", std::vector<uint8_t>(40, 7))});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("junk.bin"), std::string::npos);
    EXPECT_NE(r.err.find("Unknown or damaged image file"), std::string::npos) << r.err;

    // A header that passes with pixel data that does not: the reason is the reader's.
    std::vector<uint8_t> tga = {0, 0, 10, 0, 0, 0,  0,  0,    0, 0, 0,
                                0, 2, 0,  1, 0, 24, 32, 0x01, 1, 2, 3};
    // Type 10 is run-length true colour, here 2 x 1 pixels of 24 bits. After the 18-byte header,
    // 0x01 announces two literal pixels, 6 bytes, but 3 follow.
    r = RunCommand(ImageInfoCommand, {"image-info", Write("cut.tga", tga)});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("TGA: run-length data is truncated"), std::string::npos) << r.err;

    r = RunCommand(ImageInfoCommand, {"image-info", dir / "missing.tga"});
    EXPECT_EQ(r.code, 1);
    // Without a file name it is a usage error, 2, not the 1 given for a file that cannot be read.
    EXPECT_EQ(RunCommand(ImageInfoCommand, {"image-info"}).code, 2);
}

TEST_F(ImageCommands, ConvertWritesByExtension) {
    GrImagePtr src = Sample(false);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GrImageWrite(src.get(), GR_FILE_TGA, bytes));
    std::string in = Write("in.tga", bytes);
    // TGA in capitals checks that the extension's case does not matter.
    for (const char* ext : {"png", "bmp", "dds", "TGA"}) {
        std::string out = dir / (std::string("out.") + ext);
        CommandOutput r = RunCommand(ImageConvertCommand, {"image-convert", in, out});
        ASSERT_EQ(r.code, 0) << ext << r.err;
        GrImageInfo info;
        GrImagePtr back = DecodeBytes(ReadFile(out), &info);
        ASSERT_TRUE(back) << ext;
        // The readers may hand back different pixel formats, so each picture is brought to
        // ARGB8888 first; 60 bytes are then 15 pixels of 4 bytes.
        GrImagePtr argb(GrImageConvert(back.get(), GR_ARGB8888));
        EXPECT_EQ(std::memcmp(argb->data, src->data, 60), 0) << ext;
    }
    // An extension the command does not write counts as wrong usage, 2, like a missing output
    // name; input that cannot be decoded is a failure, 1.
    EXPECT_EQ(RunCommand(ImageConvertCommand, {"image-convert", in, dir / "out.gif"}).code, 2);
    EXPECT_EQ(RunCommand(ImageConvertCommand, {"image-convert", in}).code, 2);
    CommandOutput r = RunCommand(ImageConvertCommand,
                                 {"image-convert", Write("bad.bin", {1, 2, 3}), dir / "o.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.empty());
}

}  // namespace
