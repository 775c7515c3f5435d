// Our decoding against ImageMagick's: ImageMagick writes each file from a few source
// pictures and decodes it to raw RGBA, which is the reference. ImageMagick keeps TGA rows in
// file order and only records the orientation, so the reference is auto-oriented.
// Skipped without ImageMagick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/GrImage.h"

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

bool Shell(const std::string& cmd) {
    return std::system((cmd + " 2>/dev/null").c_str()) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class MagickCompare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access(kConvert, X_OK) != 0) return;
        char tmpl[] = "/tmp/qm_image_magick_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        // Sources: 8 bits per channel. A smooth picture with varying alpha (odd size), a
        // noisy one, and a few-colour one that ImageMagick stores colour-mapped.
        ok_ = Shell(std::string(kConvert) +
                    " -size 23x17 gradient:orange-navy \\( -size 23x17 "
                    "gradient:white-black -rotate 90 -resize 23x17! \\) -alpha off -compose "
                    "CopyOpacity -composite -depth 8 " +
                    dir_ + "/alpha.png") &&
              Shell(std::string(kConvert) + " -size 34x22 -seed 7 plasma:fractal -depth 8 " + dir_ +
                    "/noise.png") &&
              Shell(std::string(kConvert) + " -size 21x9 gradient:red-blue -depth 8 " + dir_ +
                    "/few.png");
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
    }
    void SetUp() override {
        if (access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
        ASSERT_TRUE(ok_) << "could not make the source pictures in " << dir_;
    }

    static std::string dir_;
    static bool ok_;
};
std::string MagickCompare::dir_;
bool MagickCompare::ok_ = false;

struct Case {
    const char* file;     // written into the temp folder
    const char* source;   // alpha, noise or few
    const char* options;  // ImageMagick options before the output name
    unsigned format;      // what our decoder must report
    int tolerance;        // per channel; 0 for lossless formats
};

TEST_F(MagickCompare, DecodedPixelsMatch) {
    const Case cases[] = {
        {"plain24.tga", "noise", "-compress None", GR_RGB888, 0},
        {"rle24.tga", "noise", "-compress RLE", GR_RGB888, 0},
        {"rle32.tga", "alpha", "-compress RLE", GR_ARGB8888, 0},
        {"plain32.tga", "alpha", "-compress None", GR_ARGB8888, 0},
        {"mapped.tga", "few", "-compress None", GR_RGB888, 0},
        {"mapped_rle.tga", "noise", "-colors 50 -compress RLE", GR_RGB888, 0},
        {"grey.tga", "noise", "-type Grayscale -compress None", GR_L8, 0},
        {"grey_rle.tga", "noise", "-type Grayscale -compress RLE", GR_L8, 0},
        {"topdown.tga", "noise", "-orient TopLeft -compress None", GR_RGB888, 0},
        {"topdown_rle.tga", "alpha", "-orient TopLeft -compress RLE", GR_ARGB8888, 0},
        {"pal8.bmp", "noise", "-colors 60 -type Palette BMP3:", GR_RGB888, 0},
        {"rle8.bmp", "noise", "-colors 60 -type Palette -compress RLE BMP3:", GR_RGB888, 0},
        // Up to 16 colours are written 4 bits per pixel; 21 wide pads every row.
        {"pal4.bmp", "few", "-colors 12 -type Palette BMP3:", GR_RGB888, 0},
        {"rgb24.bmp", "noise", "BMP3:", GR_RGB888, 0},
        {"argb32.bmp", "alpha", "", GR_ARGB8888, 0},
        {"rgb565.bmp", "noise", "-define bmp:subtype=RGB565", GR_RGB565, 0},
        // (No ARGB 1555 BMP: ImageMagick 6.9 reads a set 1-bit alpha as 128.)
        {"pal.pcx", "noise", "-colors 60 -type Palette", GR_RGB888, 0},
        {"rgb.pcx", "noise", "-type TrueColor", GR_RGB888, 0},
        {"odd.pcx", "alpha", "-alpha off -type TrueColor", GR_RGB888, 0},
        {"rgb.psd", "noise", "", GR_RGB888, 0},
        {"grey.psd", "noise", "-type Grayscale", GR_L8, 0},
        {"raw.psd", "noise", "-compress None", GR_RGB888, 0},
        {"rgb.dds", "noise", "-define dds:compression=none", GR_RGB888, 0},
        {"argb.dds", "alpha", "-define dds:compression=none", GR_ARGB8888, 0},
        {"dxt1.dds", "noise", "-define dds:compression=dxt1", GR_DXT1, 2},
        {"dxt5.dds", "alpha", "-define dds:compression=dxt5", GR_DXT5, 2},
        {"dxt5_nomip.dds", "alpha", "-define dds:compression=dxt5 -define dds:mipmaps=0", GR_DXT5,
         2},
        {"rgb.png", "noise", "", GR_RGB888, 0},
        {"rgba.png", "alpha", "", GR_ARGB8888, 0},
        {"pal.png", "few", "-type Palette", GR_RGB888, 0},
        {"grey.png", "noise", "-type Grayscale", GR_L8, 0},
        {"deep.png", "alpha", "-depth 16", GR_ARGB8888, 0},
        {"rgb.jpg", "noise", "-quality 85", GR_RGB888, 1},
        {"grey.jpg", "noise", "-type Grayscale -quality 85", GR_L8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string opts = c.options, prefix;
        size_t colon = opts.find(':');
        if (colon != std::string::npos && colon + 1 == opts.size()) {  // "BMP3:" style
            size_t sp = opts.rfind(' ', colon);
            prefix = opts.substr(sp == std::string::npos ? 0 : sp + 1);
            opts = opts.substr(0, sp == std::string::npos ? 0 : sp);
        }
        std::string file = dir_ + "/" + c.file, ref = file + ".rgba";
        ASSERT_TRUE(Shell(std::string(kConvert) + " " + dir_ + "/" + c.source + ".png " + opts +
                          " " + prefix + file));
        ASSERT_TRUE(
            Shell(std::string(kConvert) + " '" + file + "[0]' -auto-orient -depth 8 rgba:" + ref));
        std::vector<uint8_t> bytes = ReadAll(file), expect = ReadAll(ref);
        GrImage* img = nullptr;
        GrImageInfo info;
        ASSERT_TRUE(GrImageDecode(bytes.data(), bytes.size(), &img, &info));
        EXPECT_EQ(info.format, c.format) << GrFormatName(info.format);
        GrImage* argb = GrImageConvert(img, GR_ARGB8888);
        GrImageFree(img);
        ASSERT_NE(argb, nullptr);
        ASSERT_EQ(expect.size(), size_t(argb->width) * argb->height * 4);
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < expect.size(); i += 4) {
            const uint8_t* o = argb->data + i;  // B G R A
            const uint8_t ours[4] = {o[2], o[1], o[0], o[3]};
            // Colour under full transparency is nobody's business.
            bool clear = expect[i + 3] == 0 && ours[3] == 0;
            for (int k = 0; k < (clear ? 0 : 4); ++k) {
                int d = std::abs(int(ours[k]) - int(expect[i + k]));
                if (d > worst) worst = d, where = i / 4;
            }
        }
        EXPECT_LE(worst, c.tolerance)
            << "pixel " << where % argb->width << "," << where / argb->width;
        GrImageFree(argb);
    }
}

}  // namespace
