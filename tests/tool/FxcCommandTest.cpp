// fxc: the compiled form it writes loads again, and a broken file fails with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CommandTestUtil.h"
#include "effectfile/EffectFile.h"
#include "package/PackageTestUtil.h"

using namespace pkgtest;

namespace {

TEST(FxcCommand, WritesAndChecks) {
    TempDir dir;
    std::string out = dir / "reflect.qfx";
    std::string in = std::string(QM_TESTDATA_DIR) + "/fx/reflect.fx";
    std::string bad = dir / "bad.fx";
    WriteFile(bad, ToBytes("float a;\ntechnique t { pass p { Bogus = 1; } }\n"));
    auto run = [](std::vector<std::string> args) { return RunCommand(FxcCommand, args).code; };
    EXPECT_EQ(run({"fxc", in, out}), 0);
    Bytes blob = ReadFile(out);
    FxEffect e;
    ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), e));
    EXPECT_EQ(e.techniques.at(0).name, "RenderScene");
    EXPECT_EQ(run({"fxc", "--check", in}), 0);
    EXPECT_EQ(run({"fxc", "--check", bad}), 1);
    EXPECT_EQ(run({"fxc", bad, dir / "bad.qfx"}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.qfx"));
    EXPECT_EQ(run({"fxc"}), 2);
    EXPECT_EQ(run({"fxc", "--check"}), 2);
    EXPECT_EQ(run({"fxc", "a", "b", "c"}), 2);
}

}  // namespace
