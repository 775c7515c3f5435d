// Plays the demos of docs/writing-a-demo.md, so that the guide cannot go stale. The guide marks
// them with HTML comments (invisible when the guide is read):
//   <!-- runnable: DEMO/FILE -->               the next fenced block is FILE of demo DEMO
//   <!-- asset: DEMO/FILE picture WxH TOP [BOTTOM] -->  the test writes a TGA picture there, its
//                                                 top half in colour TOP, its bottom half in BOTTOM
//   <!-- asset: DEMO/FILE music SECONDS -->       the test writes an Ogg tone there (sox)
//   <!-- expect: DEMO at T pixel X Y RRGGBB --> the frame at T seconds shows that colour at
//                                                 (X, Y), fractions of the picture from its top left
//   <!-- expect: DEMO frames N -->              the demo lasts N frames at 10 per second
// Each demo is written into a folder of its own, played offline from its loose script.xml, then
// packed with quelmoth-tool and played again from the package.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/GrImage.h"

namespace fs = std::filesystem;

namespace {

const char* const kGuide = QM_SOURCE_DIR "/docs/writing-a-demo.md";
constexpr int kFps = 10;
constexpr int kWidth = 64, kHeight = 36;

struct PixelExpectation {
    double time = 0, x = 0, y = 0;
    unsigned rgb = 0;
    int line = 0;
};

struct GuideDemo {
    std::string name;
    std::map<std::string, std::string> files;                   // file name -> text
    std::map<std::string, std::vector<std::string>> assetArgs;  // file name -> what to make
    std::vector<PixelExpectation> pixels;
    int frames = -1;
};

struct Guide {
    std::vector<GuideDemo> demos;
    std::vector<std::string> problems;  // marker faults, with the guide's line

    GuideDemo& Demo(const std::string& name) {
        for (auto& d : demos)
            if (d.name == name) return d;
        demos.emplace_back();
        demos.back().name = name;
        return demos.back();
    }
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "DEMO/FILE" split at its first slash; false when either part is missing.
bool SplitPath(const std::string& path, std::string& demo, std::string& file) {
    size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return false;
    demo = path.substr(0, slash);
    file = path.substr(slash + 1);
    return true;
}

// The marker's text between "<!-- KEY:" and "-->", or "" when the line is no such marker.
std::string Marker(const std::string& line, const char* key) {
    std::string open = std::string("<!-- ") + key + ":";
    std::string t = Trim(line);
    if (t.rfind(open, 0) != 0 || t.size() < open.size() + 3 || t.compare(t.size() - 3, 3, "-->"))
        return "";
    return Trim(t.substr(open.size(), t.size() - open.size() - 3));
}

void ReadExpectation(Guide& guide, const std::string& text, int line) {
    std::istringstream in(text);
    std::string demo, word;
    in >> demo >> word;
    GuideDemo& d = guide.Demo(demo);
    if (word == "frames" && (in >> d.frames)) return;
    PixelExpectation p;
    p.line = line;
    std::string pixel, rgb;
    if (word == "at" && (in >> p.time >> pixel >> p.x >> p.y >> rgb) && pixel == "pixel" &&
        rgb.size() == 6 && p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1) {
        p.rgb = static_cast<unsigned>(std::strtoul(rgb.c_str(), nullptr, 16));
        d.pixels.push_back(p);
        return;
    }
    guide.problems.push_back("line " + std::to_string(line) + ": bad expect marker: " + text);
}

Guide ReadGuide(const char* path) {
    Guide guide;
    std::ifstream in(path);
    if (!in) {
        guide.problems.push_back(std::string("cannot read ") + path);
        return guide;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (size_t i = 0; i < lines.size(); ++i) {
        int line = static_cast<int>(i) + 1;
        std::string demo, file;
        if (std::string r = Marker(lines[i], "runnable"); !r.empty()) {
            if (!SplitPath(r, demo, file)) {
                guide.problems.push_back("line " + std::to_string(line) + ": runnable needs DEMO/FILE");
                continue;
            }
            // The fenced block must follow at once, so that a marker never takes a far block.
            if (i + 1 >= lines.size() || Trim(lines[i + 1]).rfind("```", 0) != 0) {
                guide.problems.push_back("line " + std::to_string(line) + ": no fenced block after the marker");
                continue;
            }
            std::string text;
            size_t j = i + 2;
            for (; j < lines.size() && Trim(lines[j]) != "```"; ++j) text += lines[j] + "\n";
            if (j == lines.size()) guide.problems.push_back("line " + std::to_string(line) + ": unclosed block");
            GuideDemo& d = guide.Demo(demo);
            if (d.files.count(file))
                guide.problems.push_back("line " + std::to_string(line) + ": " + r + " given twice");
            d.files[file] = text;
            i = j;
        } else if (std::string a = Marker(lines[i], "asset"); !a.empty()) {
            std::istringstream words(a);
            std::string where, w;
            words >> where;
            std::vector<std::string> args;
            while (words >> w) args.push_back(w);
            if (!SplitPath(where, demo, file) || args.empty()) {
                guide.problems.push_back("line " + std::to_string(line) + ": bad asset marker: " + a);
                continue;
            }
            guide.Demo(demo).assetArgs[file] = args;
        } else if (std::string e = Marker(lines[i], "expect"); !e.empty()) {
            ReadExpectation(guide, e, line);
        }
    }
    for (const auto& d : guide.demos)
        if (!d.files.count("script.xml"))
            guide.problems.push_back("demo " + d.name + " has no runnable script.xml");
    return guide;
}

// Runs a shell command in dir; returns the exit code, with standard output and error apart.
int RunIn(const fs::path& dir, const std::string& command, std::string* out, std::string* err) {
    fs::path errFile = dir / ".stderr";
    std::string cmd = "cd '" + dir.string() + "' && " + command + " 2>'" + errFile.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 512> buf;
    out->clear();
    while (p && std::fgets(buf.data(), buf.size(), p)) *out += buf.data();
    int status = p ? ::pclose(p) : -1;
    std::ifstream e(errFile);
    err->assign(std::istreambuf_iterator<char>(e), {});
    fs::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plain 32-bit TGA, stored top row first, so that a picture drawn upside down shows.
void WritePicture(const fs::path& path, unsigned w, unsigned h, unsigned top, unsigned bottom) {
    std::ofstream f(path, std::ios::binary);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                      static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8),
                                      32, 0x28};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    for (unsigned i = 0; i < w * h; ++i) {
        unsigned rgb = i < w * h / 2 ? top : bottom;
        const char pixel[4] = {char(rgb & 255), char((rgb >> 8) & 255), char((rgb >> 16) & 255), char(255)};
        f.write(pixel, 4);
    }
}

std::string WriteAssets(const GuideDemo& demo, const fs::path& dir) {
    for (const auto& [file, args] : demo.assetArgs) {
        unsigned w = 0, h = 0;
        if (args[0] == "picture" && (args.size() == 3 || args.size() == 4) &&
            std::sscanf(args[1].c_str(), "%ux%u", &w, &h) == 2) {
            // Captured by name: clang 14 cannot capture a structured binding.
            auto colour = [&a = args](size_t i) { return static_cast<unsigned>(std::strtoul(a[i].c_str(), nullptr, 16)); };
            WritePicture(dir / file, w, h, colour(2), colour(args.size() - 1));
        } else if (args[0] == "music" && args.size() == 2) {
            std::string out, err;
            std::string cmd = "sox -n -r 44100 -c 2 '" + file + "' synth " + args[1] + " sine 440 gain -12";
            if (RunIn(dir, cmd, &out, &err) != 0) return "sox failed for " + file + ": " + err;
        } else {
            return "unknown asset kind for " + file;
        }
    }
    return "";
}

int CountFrames(const fs::path& dir) {
    int n = 0;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") ++n;
    return n;
}

// The colour of the frame at (x, y) as 0xRRGGBB, or -1 when the frame does not decode.
long PixelAt(const fs::path& frame, double x, double y) {
    std::ifstream f(frame, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), {});
    GrImage* image = nullptr;
    if (!GrImageDecode(data.data(), data.size(), &image, nullptr)) return -1;
    GrImagePtr argb(GrImageConvert(image, GR_ARGB8888));
    GrImageFree(image);
    if (!argb) return -1;
    unsigned px = static_cast<unsigned>(x * argb->width), py = static_cast<unsigned>(y * argb->height);
    const uint8_t* p = GrImageLevel(argb.get(), 0) + py * argb->pitch[0] + px * 4;
    return (long(p[2]) << 16) | (long(p[1]) << 8) | p[0];
}

bool Near(long got, unsigned want) {
    for (int shift = 0; shift < 24; shift += 8) {
        long a = (got >> shift) & 255, b = (want >> shift) & 255;
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

// Plays the demo offline into frames; checks what the guide promises of them.
void PlayAndCheck(const GuideDemo& demo, const fs::path& dir, const std::string& what,
                  const std::string& frames) {
    std::string out, err;
    int code = RunIn(dir, "'" QM_PLAYER_EXE "' --log error --render " + frames + " --size " + std::to_string(kWidth) +
                            "x" + std::to_string(kHeight) + " --fps " + std::to_string(kFps) + " " + what,
                   &out, &err);
    EXPECT_EQ(code, 0) << demo.name << " (" << what << "): " << err;
    EXPECT_EQ(err, "") << demo.name << " (" << what << ") wrote on standard error";
    int count = CountFrames(dir / frames);
    EXPECT_GT(count, 0) << demo.name << " (" << what << ") wrote no frames";
    if (demo.frames >= 0) {
        EXPECT_EQ(count, demo.frames) << demo.name << " (" << what << ")";
    }
    for (const auto& p : demo.pixels) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%06d.png", static_cast<int>(p.time * kFps + 0.5));
        long got = PixelAt(dir / frames / name, p.x, p.y);
        char want[24], seen[24];
        std::snprintf(want, sizeof want, "%06x", p.rgb);
        std::snprintf(seen, sizeof seen, "%06lx", got < 0 ? 0 : got);
        EXPECT_TRUE(got >= 0 && Near(got, p.rgb))
            << demo.name << " (" << what << ", guide line " << p.line << "): at " << p.time
            << " s, pixel " << p.x << " " << p.y << " is " << (got < 0 ? "unreadable" : seen)
            << ", the guide says " << want;
    }
}

const Guide& TheGuide() {
    static const Guide guide = ReadGuide(kGuide);
    return guide;
}

std::vector<std::string> DemoNames() {
    std::vector<std::string> names;
    for (const auto& d : TheGuide().demos) names.push_back(d.name);
    return names;
}

class GuideSnippets : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_guide_" + std::to_string(::getpid()) + "_" + GetParam());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST(Guide, MarkersAreWellFormed) {
    const Guide& guide = TheGuide();
    for (const auto& p : guide.problems) ADD_FAILURE() << kGuide << ": " << p;
    EXPECT_GE(guide.demos.size(), 5u) << "the guide's runnable demos were not found";
}

TEST_P(GuideSnippets, PlayLooseAndPacked) {
    const GuideDemo* demo = nullptr;
    for (const auto& d : TheGuide().demos)
        if (d.name == GetParam()) demo = &d;
    ASSERT_NE(demo, nullptr);
    for (const auto& [file, text] : demo->files) {
        fs::create_directories((dir_ / file).parent_path());
        std::ofstream(dir_ / file) << text;
    }
    std::string problem = WriteAssets(*demo, dir_);
    ASSERT_EQ(problem, "");
    PlayAndCheck(*demo, dir_, "script.xml", "loose");

    std::string out, err;
    ASSERT_EQ(RunIn(dir_, "'" QM_TOOL_EXE "' pack script.xml demo.dat", &out, &err), 0) << err;
    PlayAndCheck(*demo, dir_, "demo.dat", "packed");
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Demos, GuideSnippets, ::testing::ValuesIn(DemoNames()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GuideSnippets);

}  // namespace
