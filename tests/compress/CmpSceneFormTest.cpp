/*
 * Round-trips buffers through CmpCompressSceneForm and CmpDecompressSceneForm, whose packed form
 * is a four-byte little-endian size followed by a compressed stream or by the input bytes as they
 * are. The tests cover an image that shrinks, images that are stored, and damaged buffers. The
 * fixture empties the captured log before each test, so a test can also check that success is
 * silent and that a failure logs one error.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compress/Compress.h"
#include "compress/LogCapture.h"
#include "compress/TestData.h"

namespace {

using namespace cmptest;
using Bytes = std::vector<uint8_t>;

class CmpSceneFormTest : public LogCaptureTest {};

// Reads four bytes without a length check, so callers assert the packed size first.
uint32_t SizeWord(const Bytes& b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TEST_F(CmpSceneFormTest, PackedImageCarriesItsSizeAndUnpacks) {
    Bytes image = MeshLikeBuffer(64);
    Bytes text = ReadFile(FxFiles().front());
    image.insert(image.end(), text.begin(), text.end());

    Bytes packed, unpacked;
    ASSERT_TRUE(CmpCompressSceneForm(image.data(), image.size(), packed));
    ASSERT_GT(packed.size(), 4u);
    EXPECT_EQ(SizeWord(packed), image.size());
    EXPECT_LT(packed.size(), image.size());
    // The stream after the size word is what CmpDecompress reads directly.
    Bytes direct(image.size());
    EXPECT_EQ(CmpDecompress(packed.data() + 4, packed.size() - 4, direct.data(), direct.size()), 1);
    EXPECT_EQ(direct, image);

    ASSERT_TRUE(CmpDecompressSceneForm(packed.data(), packed.size(), unpacked));
    EXPECT_EQ(unpacked, image);
    EXPECT_TRUE(NothingLogged());
}

TEST_F(CmpSceneFormTest, IncompressibleAndEmptyImagesAreStored) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(5);
    Bytes image(5000);
    for (auto& b : image) b = uint8_t(rng());
    // The empty image packs to the size word alone: four bytes holding 0.
    for (const Bytes& input : {image, Bytes{}}) {
        Bytes packed, unpacked;
        ASSERT_TRUE(CmpCompressSceneForm(input.data(), input.size(), packed));
        ASSERT_EQ(packed.size(), input.size() + 4);
        EXPECT_EQ(SizeWord(packed), input.size());
        EXPECT_TRUE(std::equal(input.begin(), input.end(), packed.begin() + 4));
        ASSERT_TRUE(CmpDecompressSceneForm(packed.data(), packed.size(), unpacked));
        EXPECT_EQ(unpacked, input);
    }
    EXPECT_TRUE(NothingLogged());
}

TEST_F(CmpSceneFormTest, DamagedBuffersFail) {
    Bytes text = ReadFile(FxFiles().front());
    Bytes packed;
    ASSERT_TRUE(CmpCompressSceneForm(text.data(), text.size(), packed));

    struct Case {
        const char* name;
        Bytes buffer;
        const char* message;
    };
    // The size word stays intact, so the failure has to come from the shortened stream.
    Bytes cut(packed.begin(), packed.end() - 4);
    Bytes tooBig = packed;
    tooBig[0] += 1;  // asks for one byte more than the stream holds
    std::vector<Case> cases = {
        {"cut stream", cut, "CmpDecompress(): corrupt data"},
        {"size larger than the stream", tooBig, "CmpDecompress(): corrupt data"},
    };
    // Buffers of 0 to 3 bytes. A null message means that one error is expected but its text is not
    // compared.
    for (size_t n = 0; n < 4; ++n)
        cases.push_back({"no size word", Bytes(packed.begin(), packed.begin() + long(n)), nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.buffer.size() << " bytes");
        // Starts with content, so the check for empty shows that a failed call clears the output.
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(CmpDecompressSceneForm(c.buffer.data(), c.buffer.size(), out));
        EXPECT_TRUE(out.empty());
        if (c.message) {
            EXPECT_TRUE(LoggedOnce(c.message));
        } else {
            // LoggedOnce empties the capture itself; this branch has to do it by hand, or the next
            // case would count this message too.
            ASSERT_EQ(Logged().size(), 1u);
            EXPECT_EQ(Logged()[0].level, LOG_ERROR);
            Logged().clear();
        }
    }
}

}  // namespace
