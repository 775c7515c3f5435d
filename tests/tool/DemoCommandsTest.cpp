// script-check: what it lists of a demo script, every error it reports, and its usage; pack
// into a folder it cannot write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CommandTestUtil.h"
#include "package/PackageTestUtil.h"

using namespace pkgtest;

namespace {

// Standard output and standard error together.
int RunCheck(std::vector<std::string> args, std::string* out) {
    CommandOutput r = RunCommand(ScriptCheckCommand, std::move(args));
    *out = r.out + r.err;
    return r.code;
}

TEST(ScriptCheckCommand, ListsTheDemoAndEveryError) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCheck({"script-check"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "a.xml", "b.xml"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "a.xml", "--save"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", "--bogus", "a.xml"}, &out), 2);
    EXPECT_EQ(RunCheck({"script-check", dir / "missing.xml"}, &out), 1);
    WriteFile(dir / "broken.xml", ToBytes("<script>\n<config>\n</script>\n"));
    EXPECT_EQ(RunCheck({"script-check", dir / "broken.xml"}, &out), 1);
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;

    WriteFile(dir / "good.xml", ToBytes(R"(<script><config name="Good"/>
        <resources><resource name="wall" type="image" file="wall.png"/></resources>
        <timeline><effect id="0" type="colorClear" name="sky" start="2" length="3" layer="1">
            <param name="color_r" curve="0"/></effect></timeline>
        <modifiers><curves><curve name="ramp" type="Linear"/><curve name="spare"/></curves></modifiers>
        </script>)"));
    EXPECT_EQ(RunCheck({"script-check", dir / "good.xml", "--save", dir / "back.xml"}, &out), 0)
        << out;
    EXPECT_NE(out.find("name: Good"), std::string::npos) << out;
    EXPECT_NE(out.find("0 image \"wall\""), std::string::npos) << out;
    EXPECT_NE(out.find("curves: 2 in the document, 1 used"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ramp\" Linear"), std::string::npos) << out;
    EXPECT_NE(out.find("0 colorClear \"sky\" layer 1, 2 s to 5 s"), std::string::npos) << out;
    EXPECT_NE(out.find("errors: 0"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "back.xml"));

    WriteFile(dir / "bad.xml", ToBytes(R"(<script><timeline>
        <effect id="1" type="colorClear"><param name="color_r" curve="3"/></effect>
        <effect id="1" type="colorClear"/></timeline></script>)"));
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

}  // namespace
