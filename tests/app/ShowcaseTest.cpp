// The showcase demo built from its generators, as scripts/play builds it, and played offline
// from start to end: it must play without a message, and two renders must be the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/RunPlayer.h"

namespace fs = std::filesystem;

namespace {

// A folder of each test process's own: ctest runs the cases side by side.
const fs::path kOut = fs::path(QM_BINARY_DIR) / "tests" / "app" / ("showcase-" + std::to_string(::getpid()));

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Frames(const fs::path& dir) {
    std::vector<fs::path> frames;
    for (const auto& entry : fs::directory_iterator(dir)) frames.push_back(entry.path());
    std::sort(frames.begin(), frames.end());
    return frames;
}

class Showcase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string command = "'" QM_SOURCE_DIR "/examples/showcase/build.sh' '" + kOut.string() +
                                    "' '" QM_TOOL_EXE "' >/dev/null 2>&1";
        built_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(kOut); }

    // Renders into a fresh folder under the build's showcase folder; the player's exit code.
    int Render(const std::string& name, const std::string& args, std::string* err) {
        fs::remove_all(kOut / name);
        return RunPlayerIn(kOut, "--render " + name + " " + args + " showcase.dat", err);
    }

    static bool built_;
};

bool Showcase::built_ = false;

TEST_F(Showcase, PlaysFromStartToEndWithoutAMessage) {
    ASSERT_TRUE(built_) << "examples/showcase/build.sh failed";
    std::string err;
    // The music lasts 72 seconds: 360 frames at 5 a second. Error-level messages and Python
    // tracebacks go to standard error, so it stays empty.
    EXPECT_EQ(Render("frames-all", "--size 160x90 --fps 5", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Frames(kOut / "frames-all").size(), 360u);
}

TEST_F(Showcase, TwoRendersAreTheSame) {
    ASSERT_TRUE(built_) << "examples/showcase/build.sh failed";
    // The sea's waves, and the particles of the flows, whose state is carried from frame to
    // frame: each render runs the frames before unseen.
    for (const char* range : {"--from 5 --to 6", "--from 20 --to 21"}) {
        SCOPED_TRACE(range);
        std::string err;
        const std::string args = std::string("--size 160x90 --fps 5 ") + range;
        ASSERT_EQ(Render("frames-a", args, &err), 0) << err;
        ASSERT_EQ(Render("frames-b", args, &err), 0) << err;
        std::vector<fs::path> a = Frames(kOut / "frames-a"), b = Frames(kOut / "frames-b");
        ASSERT_EQ(a.size(), 5u);
        ASSERT_EQ(b.size(), a.size());
        EXPECT_NE(ReadFile(a.front()), ReadFile(a.back())) << "the picture should move";
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(ReadFile(a[i]), ReadFile(b[i])) << a[i].filename() << " differs";
    }
}

}  // namespace
