// script-check: what it lists of a demo script, every error and warning it reports, and its
// usage; pack refusing a demo with errors, and into a folder it cannot write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandTestUtil.h"
#include "music/MusicTestUtil.h"
#include "package/Package.h"
#include "runtime/Text.h"
#include "package/PackageTestUtil.h"

using namespace pkgtest;

namespace {

// A 2 x 2 white picture in 32-bit TGA.
Bytes TinyTga() {
    // Sized once and the header copied over its start: gcc 12 at -O3 takes growing an
    // 18-byte vector for an overflow (-Warray-bounds, a false positive).
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8};
    // The 16 bytes after the 18-byte header are 2 x 2 pixels of 4 bytes, 34 bytes in all. Filling
    // the whole vector with 0xFF first makes those pixels opaque white, and the header then
    // overwrites just the front.
    Bytes tga(sizeof header + 16, 0xFF);
    std::copy(header, header + sizeof header, tga.begin());
    return tga;
}

// Standard output and standard error together.
int RunCheck(std::vector<std::string> args, std::string* out) {
    CommandOutput r = RunCommand(ScriptCheckCommand, std::move(args));
    *out = r.out + r.err;
    return r.code;
}

TEST(ScriptCheckCommand, ListsTheDemoAndEveryError) {
    TempDir dir;
    std::string out;
    // The arguments are wrong in turn by having no script, two scripts, --save without its file,
    // and an unknown option. This test writes neither a.xml nor b.xml, so the 2 also shows that
    // the arguments are judged before a script is looked for; a missing script alone gives 1, as
    // below.
    EXPECT_EQ(RunCheck({"script-check"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "a.xml", "b.xml"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "a.xml", "--save"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "--bogus", "a.xml"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", dir / "missing.xml"}, &out), 1);
    WriteFile(dir / "broken.xml", ToBytes("<script>\n<config>\n</script>\n"));
    EXPECT_EQ(RunCheck({"script-check", dir / "broken.xml"}, &out), 1);
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;

    WriteFile(dir / "wall.tga", TinyTga());
    WriteFile(dir / "good.xml", ToBytes(R"(<script><config name="Good"/>
        <resources><resource name="wall" type="image" file="wall.tga"/></resources>
        <timeline><effect id="0" type="colorClear" name="sky" start="2" length="3" layer="1">
            <param name="color_r" curve="0"/></effect></timeline>
        <modifiers><curves><curve name="ramp" type="Linear"/><curve name="spare"/></curves></modifiers>
        </script>)"));
    EXPECT_EQ(RunCheck({"script-check", dir / "good.xml", "--save", dir / "back.xml"}, &out), 0)
        << out;
    EXPECT_NE(out.find("name: Good"), std::string::npos) << out;
    EXPECT_NE(out.find("0 image \"wall\""), std::string::npos) << out;
    // color_r refers to curve 0, which is ramp, the first in the list; nothing refers to spare.
    // Hence two curves in the document and one used.
    EXPECT_NE(out.find("curves: 2 in the document, 1 used"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ramp\" Linear"), std::string::npos) << out;
    // The end is worked out: start 2 plus length 3 gives 5 s.
    EXPECT_NE(out.find("0 colorClear \"sky\" layer 1, 2 s to 5 s"), std::string::npos) << out;
    EXPECT_NE(out.find("errors: 0"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "back.xml"));

    WriteFile(dir / "bad.xml", ToBytes(R"(<script><timeline>
        <effect id="1" type="colorClear"><param name="color_r" curve="3"/></effect>
        <effect id="1" type="colorClear"/></timeline></script>)"));
    // Two faults are planted: parameter color_r points at curve 3 though the script has no curves,
    // and id 1 is given twice. Both must be counted, so checking goes on after the first error.
    EXPECT_EQ(RunCheck({"script-check", dir / "bad.xml"}, &out), 1);
    EXPECT_NE(out.find("errors: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid curve id 3."), std::string::npos) << out;
    EXPECT_NE(out.find("Multiple effects with id 1"), std::string::npos) << out;
    EXPECT_EQ(
        RunCheck({"script-check", dir / "good.xml", "--save", dir / "no/such/folder/out.xml"}, &out),
        1);
}

TEST(PackCommand, AMissingFolderIsNamed) {
    TempDir dir;
    WriteFile(dir / "demo.xml", ToBytes(R"(<script><config name="Moth"/></script>)"));
    // The first path runs through a folder that was not made, the second through demo.xml, which
    // exists but is a file; the two need different reasons.
    const struct {
        std::string out, reason;
    } cases[] = {
        {dir / "no/demo.dat", "the folder " + (dir / "no") + " does not exist"},
        {dir / "demo.xml/demo.dat", (dir / "demo.xml") + " is not a folder"},
    };
    for (const auto& c : cases) {
        CommandOutput r = RunCommand(PackCommand, {"pack", dir / "demo.xml", c.out});
        EXPECT_EQ(r.code, 1) << c.out;
        EXPECT_NE(r.err.find("couldn't create '" + c.out + "': " + c.reason + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(".gsf-save-"), std::string::npos) << r.err;
    }
}

// A small demo that loads cleanly: a script effect with a material and a picture. Each case
// adds a resource, an effect or a file that breaks it in one way.
class BrokenDemo : public ::testing::Test {
protected:
    // googletest makes a new fixture for each test and runs this before its body, so a test may
    // add files to dir or overwrite them without touching another's.
    void SetUp() override {
        // The names tie the script to the demo that Demo writes: registerEffect's "spot" is the
        // type of effect 0 there, and "material" and "picture" are the names its resource elements
        // fill. The parameter is called size, so that sise in a later case is unknown.
        WriteFile(dir / "spot.py", ToBytes(R"(import demo
class Spot:
    def create(self):
        demo.addResource(self, "material", "material")
        demo.addResource(self, "picture", "image")
        demo.addFloatParam(self, "size", 0.25, 0.05, 1.0)
    def setResource(self, name):
        pass
    def render(self, time, elapsed):
        pass
demo.registerEffect(Spot, "spot")
)"));
        WriteFile(dir / "spot.fx", ToBytes(kMaterial));
        WriteFile(dir / "spot.tga", TinyTga());
    }

    // The demo with extra resources (ids from 3) and extra effects (ids from 1).
    std::string Demo(const std::string& name, const std::string& resources,
                     const std::string& effects) {
        std::string path = dir / (name + ".xml");
        // Effect 0 holds layer 0 from 0 s to 4 s. An extra effect meant to cause no overlap
        // warning has to go on another layer or start later.
        WriteFile(path, ToBytes(R"(<script><config name="Spot"/><resources>
            <resource id="0" name="code" type="script" file="spot.py"/>
            <resource id="1" name="look" type="material" file="spot.fx"/>
            <resource id="2" name="picture" type="image" file="spot.tga"/>)" +
                                resources + R"(</resources><timeline>
            <effect id="0" type="spot" name="a" start="0" length="4" layer="0">
                <resource name="material" id="1"/><resource name="picture" id="2"/></effect>)" +
                                effects + "</timeline></script>"));
        return path;
    }

    static constexpr const char* kMaterial = R"(shared float4x4 WorldViewProjection;
float4 tint = float4(1, 1, 1, 1);
float4 VsMain(float4 p : POSITION) : POSITION { return mul(p, WorldViewProjection); }
float4 PsMain() : COLOR { return tint; }
technique regular { pass p0 {
    VertexShader = compile vs_2_0 VsMain(); PixelShader = compile ps_2_0 PsMain(); } }
)";

    TempDir dir;
};

// The lines under "errors: N" or "warnings: N" in script-check's report.
std::string Section(const std::string& out, const std::string& title) {
    // The line break in front pins the title to the start of a line, so the word elsewhere in the
    // report does not match; a section on the very first line would not be found.
    size_t start = out.find("\n" + title + ": ");
    // A missing section gives a text of its own, so that it cannot pass for a section with an
    // empty list.
    if (start == std::string::npos) return "(no " + title + " section)";
    start = out.find('\n', start + 1);
    // end moves on a line at a time while the next line starts with two spaces. For "\nerrors: 1\n
    // x\nwarnings: 0\n" start is 10, the break after the count, and end stops at 14, so the result
    // is "  x\n"; without indented lines end stays at start and the result is empty.
    size_t end = start;
    while (end + 1 < out.size() && out.compare(end + 1, 2, "  ") == 0) end = out.find('\n', end + 1);
    return out.substr(start + 1, end - start);
}

TEST_F(BrokenDemo, ScriptCheckTellsErrorsFromWarnings) {
    std::string clean = Demo("clean", "", "");
    CommandOutput r = RunCommand(ScriptCheckCommand, {"script-check", clean});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nerrors: 0\nwarnings: 0\n"), std::string::npos) << r.out << r.err;
    // The player takes any other name for a package.
    std::filesystem::copy_file(clean, dir / "clean.txt");
    r = RunCommand(ScriptCheckCommand, {"script-check", dir / "clean.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "script-check: " + (dir / "clean.txt") + ": a demo script's name ends in .xml\n");

    // The material with each (from, to) replaced in turn.
    auto edit = [](std::vector<std::pair<std::string, std::string>> changes) {
        std::string m = kMaterial;
        // Only the first match changes, and the text must be there: for a missing one find returns
        // npos and replace throws std::out_of_range. Later pairs search the text as the earlier
        // ones left it.
        for (const auto& [from, to] : changes) m.replace(m.find(from), from.size(), to);
        return ToBytes(m);
    };
    WriteFile(dir / "syntax.py", ToBytes("import demo\ndef broken(:\n    pass\n"));
    WriteFile(dir / "broken.fx", edit({{"return tint;", "return tint +;"}}));
    WriteFile(dir / "collide.fx", edit({{"return tint;", "return color1 * color2;"},
                                        {"float4 tint = float4(1, 1, 1, 1);",
                                         "float4 color1 = 1;\nfloat4 color2 = 1;"}}));
    WriteFile(dir / "text.png", ToBytes("this is not a picture\n"));
    auto resource = [](const char* type, const char* file) {
        return std::string(R"(<resource id="3" name="extra" type=")") + type + "\" file=\"" +
               file + "\"/>";
    };
    // Demo places effect 0 on layer 0 from 0 s to 4 s. In the overlap case effect 1 gives no
    // layer, is reported on layer 0 and runs from 2 s to 6 s, so they share 2 s to 4 s. The other
    // extra effects use layer 1, which keeps an overlap warning from joining the fault under test.
    const struct {
        const char* name;
        std::string resources, effects;
        bool error;            // else a warning
        std::string part;      // of a line in its list
        std::string stderrPart = "";
    } cases[] = {
        {"syntax", resource("script", "syntax.py"), "", true, "a script raised a Python error",
         "SyntaxError"},
        {"missing-py", resource("script", "nosuch.py"), "", true, "nosuch.py"},
        {"missing-fx", resource("material", "nosuch.fx"), "", true, "nosuch.fx"},
        {"hlsl", resource("material", "broken.fx"), "", true, "broken.fx(4): "},
        {"not-image", resource("image", "text.png"), "", true, "Unknown or damaged image file"},
        {"unknown-type", "", R"(<effect id="1" type="spto" name="b" layer="1"/>)", true,
         "effect 1 \"b\": unknown effect type 'spto' (known: colorClear, spot)"},
        {"repeated-id", "", R"(<effect id="0" type="colorClear" name="b" layer="1"/>)", true,
         "Multiple effects with id 0"},
        {"unknown-param", "",
         R"(<effect id="1" type="spot" name="b" layer="1"><param name="sise" value="1"/></effect>)",
         false, "effect 1 \"b\": unknown parameter 'sise' (type spot has no such parameter)"},
        {"overlap", "", R"(<effect id="1" type="colorClear" name="b" start="2" length="4"/>)", false,
         "effect 0 \"a\" and effect 1 \"b\" overlap on layer 0 from 2 s to 4 s: only effect 1, the "
         "higher id, draws there"},
        {"tokens", resource("material", "collide.fx"), "", false,
         "collide.fx: parameters 'color1' and 'color2' have the same name token, so only 'color1' "
         "can be set"},
    };
    for (const auto& c : cases) {
        r = RunCommand(ScriptCheckCommand, {"script-check", Demo(c.name, c.resources, c.effects)});
        std::string errors = Section(r.out, "errors"), warnings = Section(r.out, "warnings");
        EXPECT_EQ(r.code, c.error ? 1 : 0) << c.name << "\n" << r.out << r.err;
        // Looking in one section, not in the whole output, also catches a fault reported under the
        // wrong heading.
        EXPECT_NE((c.error ? errors : warnings).find(c.part), std::string::npos)
            << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(c.error ? warnings : errors, "") << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST_F(BrokenDemo, PackRefusesADemoWithErrorsUnlessForced) {
    const struct {
        const char* name;
        std::string resources, effects, error;
    } cases[] = {
        {"missing", R"(<resource id="3" name="extra" type="script" file="nosuch.py"/>)", "",
         "nosuch.py"},
        // The player would keep only the first effect: the package would lose the second.
        {"repeated", "", R"(<effect id="0" type="colorClear" name="b" layer="1"/>)",
         "Multiple effects with id 0"},
    };
    for (const auto& c : cases) {
        std::string script = Demo(c.name, c.resources, c.effects);
        std::string out = dir / (std::string(c.name) + ".dat");
        CommandOutput r = RunCommand(PackCommand, {"pack", script, out});
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("pack: " + out +
                             ": not written: the demo has errors (script-check lists them; "
                             "--force writes the package anyway)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;

        r = RunCommand(PackCommand, {"pack", "--force", script, out});
        EXPECT_EQ(r.code, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_TRUE(std::filesystem::exists(out)) << c.name;
    }

    // Warnings alone do not stop it.
    std::string out = dir / "overlap.dat";
    // Effect 1 runs from 2 s to 6 s on the layer of effect 0, which ends at 4 s: one warning, no
    // error, and the package is written without --force.
    CommandOutput r = RunCommand(
        PackCommand,
        {"pack", Demo("overlap", "", R"(<effect id="1" type="colorClear" start="2" length="4"/>)"),
         out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warnings: 1\n"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace

namespace {

// The music stays out of a package unless asked for; asked for, the package holds the very
// file.
TEST(PackCommand, WithMusicStoresTheMusicFile) {
    TempDir dir;
    std::string wav = dir / "music.wav", ogg = dir / "music.ogg";
    ASSERT_TRUE(musictest::WriteWav(wav, 22050, 1, 22050, [](uint64_t, uint32_t) { return 0.0; }));
    // sox makes the Ogg file from the WAV file. If it is not installed or cannot encode Ogg, the
    // shell returns nonzero and the test is skipped, not failed.
    if (std::system(("sox '" + wav + "' '" + ogg + "' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "no Ogg encoder here";
    }
    WriteFile(dir / "song.xml", ToBytes(R"(<script><config name="Song"/><resources>
        <resource name="song" type="mp3" file="music.ogg"/></resources></script>)"));
    for (bool with : {false, true}) {
        std::string out = dir / (with ? "with.dat" : "without.dat");
        std::vector<std::string> args = {"pack", dir / "song.xml", out};
        if (with) args.push_back("--with-music");
        CommandOutput r = RunCommand(PackCommand, args);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_TRUE(OpenPackage(ToWide(out).c_str()));
        std::vector<uint8_t> stored;
        // The answer is kept in held so that ClosePackage can run before the expectations. The
        // functions take no package handle, so the first round's package is closed before the
        // second round opens its own.
        bool held = ReadPackageFile(u"music.ogg", stored);
        ClosePackage();
        EXPECT_EQ(held, with);
        if (with) {
            EXPECT_EQ(Bytes(stored.begin(), stored.end()), ReadFile(ogg));
        }
    }
}

}  // namespace
