/*
 * Checks how command line arguments become the player's options, from valid settings through the
 * choice of showing the settings window to the wording of errors. The tests go through one helper
 * that builds an argument list and calls ParseCommandLine. The later tests are tables, so a new
 * option is covered by adding a row.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a program name in front, as argv has one, so the tests list only what a user would type.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quelmoth-player");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsStandForTheSettings) {
    CommandLine c = Parse({"--size", "640x360", "--windowed", "--aa", "4", "--aspect", "16:9", "--vsync",
                           "--log", "info", "demo.dat"});
    EXPECT_TRUE(c.error.empty()) << c.error;
    EXPECT_EQ(c.options.width, 640u);
    EXPECT_EQ(c.options.height, 360u);
    EXPECT_EQ(c.options.windowed, 1);
    // This field and aspect hold codes, not the typed values: "4" is expected as 2, and "16:9" as
    // 2 as well.
    EXPECT_EQ(c.options.antiAliasing, 2);
    EXPECT_EQ(c.options.aspect, 2);
    EXPECT_EQ(c.options.vsync, 1);
    EXPECT_EQ(c.logLevel, 1);
    EXPECT_EQ(c.options.demo, u"demo.dat");
    CommandLine none = Parse({});
    EXPECT_EQ(none.options.windowed, -1);  // nothing given: the player's own behaviour
    EXPECT_EQ(none.logLevel, -1);
    EXPECT_TRUE(none.options.wait);
    EXPECT_EQ(none.options.from, 0.0f);
    CommandLine start = Parse({"--no-wait", "--from", "12.5"});
    EXPECT_FALSE(start.options.wait);
    // 12.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(start.options.from, 12.5f);
    // Live reload: the player's default unless asked either way, the last word counting.
    EXPECT_EQ(none.options.watch, -1);
    EXPECT_EQ(Parse({"--watch"}).options.watch, 1);
    EXPECT_EQ(Parse({"--no-watch"}).options.watch, 0);
    EXPECT_EQ(Parse({"--no-watch", "--watch"}).options.watch, 1);
    // A video export's choices; pre-roll is on unless turned off.
    EXPECT_TRUE(none.options.preroll);
    EXPECT_FALSE(none.options.quiet);
    CommandLine video = Parse({"--render", "out.mp4", "--quality", "lossless", "--preroll", "off", "--quiet"});
    EXPECT_TRUE(video.error.empty()) << video.error;
    EXPECT_EQ(video.options.quality, "lossless");
    EXPECT_FALSE(video.options.preroll);
    EXPECT_TRUE(video.options.quiet);
}

TEST(CommandLine, UsageNamesTheStartOptions) {
    // The trailing spaces make a name end where it is written: "--watch " is not found inside
    // "--no-watch ", nor in a longer option that starts the same way.
    for (const char* option : {"--no-wait", "--from S ", "--watch ", "--no-watch ", "F5"})
        EXPECT_NE(std::string(kPlayerUsage).find(option), std::string::npos) << option;
}

TEST(CommandLine, AChoiceOnTheLineSkipsTheSettingsWindow) {
    struct Case {
        std::vector<const char*> args;
        // The value expected in showSettings: true while the arguments leave the window to appear.
        bool window;
    } cases[] = {
        {{}, true},
        {{"demo.dat"}, true},
        {{"--log", "info", "--record", "r.rec", "--fps", "25", "--from", "1", "--to", "2"}, true},
        {{"--preroll", "off", "--quality", "20", "--quiet"}, true},
        {{"--no-wait"}, true},
        {{"--watch"}, true},
        {{"--no-watch"}, true},
        {{"--size", "640x360"}, false},
        {{"--windowed"}, false},
        {{"--fullscreen"}, false},
        {{"--aa", "2"}, false},
        {{"--aspect", "16:9"}, false},
        {{"--vsync"}, false},
        {{"--headless"}, false},
        {{"--render", "out"}, false},
        {{"--replay", "r.rec"}, false},
        {{"--no-settings"}, false},
    };
    for (auto& c : cases) {
        CommandLine line = Parse(c.args);
        // Checked first, so that a row with a mistyped option shows up as a parse error and not
        // just as a wrong window flag.
        EXPECT_TRUE(line.error.empty()) << line.error;
        // The first argument names the failing row; the row without arguments has none to print.
        EXPECT_EQ(line.options.showSettings, c.window) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(CommandLine, BadInputIsNamed) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--size", "640"}, "bad --size"}, {{"--size", "0x10"}, "bad --size"},
        {{"--aa", "3"}, "bad --aa"},       {{"--aspect", "5:4"}, "bad --aspect"},
        {{"--size"}, "--size needs a value"}, {{"--bogus"}, "unknown option --bogus"},
        {{"a.dat", "b.dat"}, "only one demo"}, {{"--preroll", "maybe"}, "bad --preroll (use on or off)"},
        {{"--quality"}, "--quality needs a value"},
    };
    // rfind with position 0 can match only at the start, so each error has to begin with the given
    // text and may go on after it.
    for (auto& c : cases) EXPECT_EQ(Parse(c.args).error.rfind(c.error, 0), 0u) << c.error;
}

}  // namespace
