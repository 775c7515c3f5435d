// What a demo maker reads when a material or texture file fails to load: every message names
// the file (and the line, where the compiler gives one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo/DemoMaterial.h"
#include "demo/SharedTexture.h"
#include "gl/GlTestUtil.h"
#include "gr/MaterialToken.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

// Line 3 uses a name nothing declares.
constexpr char kBrokenEffect[] =
    "float4 tint;\n"
    "float4 ps() : COLOR {\n"
    "    return tint * undeclaredThing;\n"
    "}\n"
    "technique regular { pass p0 { PixelShader = compile ps_2_0 ps(); } }\n";

// The source of plain.fx. It declares tint but nothing called time, so of the two constants set on
// its material one has a match and the other has none.
constexpr char kGoodEffect[] =
    "float4 tint;\n"
    "float4 ps() : COLOR { return tint; }\n"
    "technique regular { pass p0 { PixelShader = compile ps_2_0 ps(); } }\n";

// A 2x1 top-down 24-bit TGA.
const std::string kTga("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\1\0\x18\x20\0\0\xff\0\xff\0", 24);

// Gives each test a headless 8x8 device and a scratch directory. The process id in the directory's
// name keeps test processes that run at the same time from writing or deleting each other's files.
// Tests within one process share the path, which works because TearDown removes the directory and
// SetUp creates it again.
class LoadMessages : public HeadlessTest {
protected:
    void SetUp() override {
        Open(8, 8);
        dir = fs::temp_directory_path() / ("qm_load_messages_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Cleared ahead of the base class's TearDown, so that no shared texture loaded by one test
        // is carried over into the next.
        ClearSharedTextures();
        fs::remove_all(dir);
        HeadlessTest::TearDown();
    }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the returned path can reach a loader. Binary mode keeps the bytes exactly as given.
    std::string Write(const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    fs::path dir;
};

// A message containing every fragment, in the errors logged.
bool HasError(const std::vector<std::u16string>& errors, const std::vector<std::string>& parts) {
    for (const std::u16string& e : errors) {
        std::string text = ToUtf8(e);
        bool all = true;
        // All the fragments must occur in the same message, in whatever order; fragments spread
        // over two messages do not count.
        for (const std::string& p : parts) all = all && text.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

std::string Joined(const std::vector<std::u16string>& errors) {
    std::string out;
    for (const std::u16string& e : errors) out += ToUtf8(e) + "\n";
    return out;
}

TEST_F(LoadMessages, EveryLoadFailureNamesItsFile) {
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;  // empty: the file is not written
        std::function<void(Gl::CGlDevice*, const char16_t*)> load;
        // Each list: the fragments of one logged error; "@" stands for the file's path.
        std::vector<std::vector<std::string>> want;
    };
    // The three loaders release whatever they get, so a load that unexpectedly succeeds leaks
    // nothing and shows up as a missing message instead.
    auto material = [](Gl::CGlDevice* d, const char16_t* path) {
        if (Gr::IMaterial* m = LoadMaterialFile(d, path)) m->Release();
    };
    auto texture = [](Gl::CGlDevice* d, const char16_t* path) {
        if (Gr::ITexture* t = LoadSharedTexture(d, path)) t->Release();
    };
    auto cube = [](Gl::CGlDevice* d, const char16_t* path) {
        if (Gr::ITexture* t = LoadSharedCubeTexture(d, path)) t->Release();
    };
    // The 21 in the third row is the length of its text, so a change to that text must change the
    // number too. The fourth row's bytes are a well-formed flat image, so its failure comes from
    // asking for a cube.
    const Case cases[] = {
        {"HLSL error", "broken.fx", kBrokenEffect, material,
         {{"@(3): ", "undeclaredThing"}, {"Error creating material: @"}}},
        {"missing material", "tunel.fx", "", material,
         {{"Error loading material @: no such file, or it cannot be read"}}},
        {"not an image", "notes.png", "this is not a picture", texture,
         {{"Unknown or damaged image file (21 bytes): @"}, {"Error loading texture from memory: @"}}},
        {"a flat picture as a cube", "flat.tga", kTga, cube,
         {{"Error loading texture from memory: @"}}},
    };
    for (const Case& c : cases) {
        std::string path = (dir / c.file).string();
        if (!c.bytes.empty()) Write(c.file, c.bytes);
        // Made anew for each row just before the load, so that a row is judged by its own errors.
        ErrorCapture capture(3);
        c.load(device, ToWide(path).c_str());
        std::vector<std::u16string> errors = capture.Errors();
        // Copied by value because the placeholder is replaced in place while the table is const.
        // For broken.fx, "@(3): " becomes the full path followed by "(3): ".
        for (std::vector<std::string> parts : c.want) {
            for (std::string& p : parts)
                if (size_t at = p.find('@'); at != std::string::npos) p.replace(at, 1, path);
            // Errors beyond the wanted ones do not fail a row; the failure text prints everything
            // that was captured.
            EXPECT_TRUE(HasError(errors, parts)) << c.what << ": wanted " << parts[0] << "\ngot:\n"
                                                 << Joined(errors);
        }
    }
}

TEST_F(LoadMessages, AnEmptyMaterialFileIsNamedAndFallsBack) {
    // Written directly, because the table above takes empty bytes to mean a file that does not
    // exist, and that gives a different message.
    std::string path = Write("empty.fx", "");
    ErrorCapture capture(3);
    EXPECT_EQ(LoadMaterialFile(device, ToWide(path).c_str()), nullptr);
    EXPECT_EQ(capture.LastError(""), "Error loading material " + path + ": the file is empty");
}

// The material made from a file's bytes carries the file's name into its per-frame messages,
// which a script sets every frame: said once, not once per call.
TEST_F(LoadMessages, AMissingConstantNamesTheMaterialFileOnce) {
    std::string path = Write("plain.fx", kGoodEffect);
    // Resets the throttle first, so that a message said earlier in the process cannot suppress the
    // one expected here. The reset at the end does the same for later tests.
    LogThrottleReset();
    Gr::IMaterial* m = LoadMaterialFile(device, ToWide(path).c_str());
    ASSERT_NE(m, nullptr);
    ErrorCapture capture(3);
    const float v[4] = {1, 2, 3, 4};
    for (int i = 0; i < 3; ++i) m->SetConstant(Gr::NameToken("time"), v);
    m->SetConstant(Gr::NameToken("tint"), v);
    // The whole list is compared, so this proves both points: three calls for time gave one
    // message, and the call for tint gave none.
    EXPECT_EQ(capture.Errors(), (std::vector<std::u16string>{
                                    u"No matching constant token found for 'time' in material '" +
                                    ToWide(path) + u"'"}));
    m->Release();
    LogThrottleReset();
}

}  // namespace
