#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "music/MusicDecoder.h"
#include "music/MusicTestUtil.h"

using namespace musictest;

namespace {

struct DecoderCase {
    Codec codec;
    uint32_t rate;
    uint32_t channels;
    uint64_t frames;
};

std::vector<float> DecodeAll(IMusicDecoder* d) {
    std::vector<float> out;
    float buf[2 * 1000];
    for (uint32_t n; (n = d->Read(buf, 1000)) > 0;) out.insert(out.end(), buf, buf + 2 * n);
    return out;
}

class MusicDecoderFormats : public ::testing::TestWithParam<DecoderCase> {};

// Lengths must be exact (the demo ends when the music does) and seeks must land on the
// sample (the demo seeks by the arrow keys and resumes in sync).
TEST_P(MusicDecoderFormats, ExactLengthGaplessStartAndSampleExactSeek) {
    const DecoderCase& c = GetParam();
    SKIP_WITHOUT_ENCODER(c.codec);
    TempFolder dir;
    // Left and right differ in frequency so a channel swap shows.
    const double hz[2] = {440.0, 660.0};
    Signal signal = [&](uint64_t i, uint32_t ch) {
        return 0.5 * std::sin(2 * kPi * hz[ch] * i / c.rate);
    };
    std::string path = MakeTrack(dir, "t", c.codec, c.rate, c.channels, c.frames, signal);
    ASSERT_FALSE(path.empty());
    uint32_t error = 99;
    IMusicDecoder* d = OpenMusicDecoder(path.c_str(), &error);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(error, kMusicOk);
    EXPECT_EQ(d->Rate(), c.rate);
    EXPECT_EQ(d->Channels(), c.channels);
    EXPECT_EQ(d->Length(), c.frames);

    std::vector<float> all = DecodeAll(d);
    ASSERT_EQ(all.size(), 2 * c.frames);
    // No encoder delay left at the start: the decoded signal lines up with the one written,
    // clearly better than it would one sample off either way.
    auto worst = [&](int shift) {
        double w = 0;
        for (uint64_t i = 2000; i < c.frames - 2000; ++i) {
            for (uint32_t ch = 0; ch < 2; ++ch) {
                double want = signal(i + shift, c.channels == 1 ? 0 : ch);
                w = std::max(w, std::abs(all[2 * i + ch] - want));
            }
        }
        return w;
    };
    double aligned = worst(0);
    EXPECT_LT(aligned, 0.05);
    EXPECT_LT(aligned, 0.5 * std::min(worst(-1), worst(1)));

    for (uint64_t at : {uint64_t{0}, uint64_t{1}, c.frames / 3 + 7, c.frames - 500}) {
        ASSERT_TRUE(d->Seek(at)) << at;
        float buf[2 * 256];
        uint32_t n = d->Read(buf, 256);
        ASSERT_EQ(n, std::min<uint64_t>(256, c.frames - at)) << at;
        double diff = 0;
        for (uint32_t i = 0; i < 2 * n; ++i)
            diff = std::max(diff, double(std::abs(buf[i] - all[2 * at + i])));
        EXPECT_LT(diff, 1e-3) << "seek to " << at;
    }
    DeleteMusicDecoder(d);
}

INSTANTIATE_TEST_SUITE_P(Tracks, MusicDecoderFormats,
                         ::testing::Values(DecoderCase{Codec::kOgg, 44100, 2, 44100 + 123},
                                           DecoderCase{Codec::kOgg, 22050, 1, 30011},
                                           DecoderCase{Codec::kMp3, 44100, 2, 50000},
                                           DecoderCase{Codec::kMp3, 48000, 1, 40001},
                                           DecoderCase{Codec::kMp3, 22050, 2, 33333}),
                         [](const ::testing::TestParamInfo<DecoderCase>& i) {
                             return std::string(CodecName(i.param.codec)) +
                                    std::to_string(i.param.rate) + "x" +
                                    std::to_string(i.param.channels);
                         });

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Music files come from outside: what cannot be a stream is refused with a reason.
TEST(MusicDecoder, RefusesWhatIsNoMusic) {
    TempFolder dir;
    WriteBytes(dir / "empty.mp3", "");
    WriteBytes(dir / "text.mp3", "This is not music at all, just a text someone renamed.\n");
    WriteBytes(dir / "header.ogg", std::string("OggS\0\x02", 6) + std::string(50, '\0'));
    std::filesystem::create_directory(dir / "folder.ogg");
    struct {
        std::string name;
        uint32_t error;
    } cases[] = {{"empty.mp3", kMusicErrorFormat},
                 {"text.mp3", kMusicErrorFormat},
                 {"header.ogg", kMusicErrorFormat},
                 {"folder.ogg", kMusicErrorFileOpen},
                 {"missing.ogg", kMusicErrorFileOpen}};
    for (auto& c : cases) {
        uint32_t error = 0;
        EXPECT_EQ(OpenMusicDecoder((dir / c.name).c_str(), &error), nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace
