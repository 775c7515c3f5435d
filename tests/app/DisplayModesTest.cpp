/*
 * Feeds BuildDisplayModes raw rows of width, height, rate and depth, and checks the sorted list it
 * fills, one entry per size and depth, and the preset index it returns.
 */
#include "app/DisplayModes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::u16string> Labels(const TArray<DisplayMode>& modes) {
    std::vector<std::u16string> v;
    for (auto& m : modes) v.push_back(m.label);
    return v;
}

TEST(DisplayModes, MergesRatesSortsAndPresets) {
    // The 70 Hz row is 16-bit, so it makes its own 1024x768x16 entry and must stay out of the
    // 32-bit rates.
    const RawDisplayMode raw[] = {
        {1024, 768, 85, 32}, {800, 600, 60, 32}, {1024, 768, 60, 32}, {640, 480, 60, 32},
        {1024, 768, 75, 24}, {1024, 768, 60, 32}, {1024, 768, 70, 16}, {1280, 720, 60, 32},
    };
    TArray<DisplayMode> modes(16);
    uint32_t preset = BuildDisplayModes(raw, std::size(raw), modes);
    EXPECT_EQ(Labels(modes), (std::vector<std::u16string>{u"640x480x32", u"800x600x32", u"1024x768x16",
                                                         u"1024x768x32", u"1280x720x32"}));
    // Fatal on mismatch, because the index is used on the list next.
    ASSERT_EQ(preset, 3u);
    const DisplayMode& m = modes[preset];
    std::vector<uint32_t> rates(m.refreshRates.begin(), m.refreshRates.end());
    EXPECT_EQ(rates, (std::vector<uint32_t>{60, 75, 85}));  // 24-bit counts as 32; no duplicates
}

TEST(DisplayModes, WithoutTheUsualModeTheFirstIsPreset) {
    // Larger mode first, so index 0 must mean the sorted order, not the input's.
    const RawDisplayMode raw[] = {{1920, 1080, 60, 32}, {1280, 1024, 60, 32}};
    TArray<DisplayMode> modes(16);
    EXPECT_EQ(BuildDisplayModes(raw, std::size(raw), modes), 0u);
    EXPECT_EQ(std::u16string(modes[0].label), u"1280x1024x32");
    TArray<DisplayMode> none(16);
    // An empty list also gives 0, so 0 alone does not prove that an entry exists.
    EXPECT_EQ(BuildDisplayModes(nullptr, 0, none), 0u);
    EXPECT_TRUE(none.Empty());
}

}  // namespace
