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

// A file that relies on a macro the program defines is refused, naming the macro at its line;
// -D supplies it, in both spellings, for checking and compiling.
TEST(FxcCommand, DefinesSupplyTheProgramsMacros) {
    TempDir dir;
    std::string in = dir / "clusters.fx";
    WriteFile(in, ToBytes("float4 k;\nfloat4 C[NUM_CLUSTERS * 4];\n"
                          "float4 ps() : COLOR { return C[NUM_CLUSTERS] + k; }\n"
                          "technique t { pass p { PixelShader = compile ps_2_0 ps(); } }\n"));
    auto refused = RunCommand(FxcCommand, {"fxc", "--check", in});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, in + "(2): array size is not a constant we can evaluate "
                                "('NUM_CLUSTERS' is not defined)\n");
    auto checked = RunCommand(FxcCommand, {"fxc", "--check", "-D", "NUM_CLUSTERS=2", in});
    EXPECT_EQ(checked.code, 0) << checked.err;
    std::string out = dir / "clusters.qfx";
    EXPECT_EQ(RunCommand(FxcCommand, {"fxc", "-DNUM_CLUSTERS=3", in, out}).code, 0);
    Bytes blob = ReadFile(out);
    FxEffect e;
    ASSERT_TRUE(LoadCompiledEffect(blob.data(), blob.size(), e));
    EXPECT_EQ(e.parameters.at(size_t(e.FindParameter("C"))).arrayCount, 12u);
    // A parameter is not a constant either, and says so.
    WriteFile(in, ToBytes("float n;\nfloat4 C[n];\n"));
    EXPECT_EQ(RunCommand(FxcCommand, {"fxc", "--check", in}).err,
              in + "(2): array size is not a constant we can evaluate ('n' is a parameter "
                   "without a constant value)\n");
    for (auto args : {std::vector<std::string>{"fxc", "--check", "-D"},
                      std::vector<std::string>{"fxc", "--check", "-D", "=1", in},
                      std::vector<std::string>{"fxc", "-D", "A=1", in}})
        EXPECT_EQ(RunCommand(FxcCommand, args).code, 2);
}

// A technique that needs the fixed-function pipeline is left out with a warning; the file
// still checks and compiles with the others.
TEST(FxcCommand, WarnsAboutRefusedTechniques) {
    TempDir dir;
    std::string in = dir / "mixed.fx";
    WriteFile(in, ToBytes("float4 ps() : COLOR { return 1; }\n"
                          "technique ff { pass p { ColorOp[0] = Modulate; } }\n"
                          "technique main { pass p { PixelShader = compile ps_2_0 ps(); } }\n"));
    std::string want = in +
                       "(2): warning: technique 'ff' is refused: pass 'p' sets the "
                       "fixed-function state 'ColorOp[0]' without a shader that replaces it "
                       "(the fixed-function pipeline is not supported)\n";
    auto check = RunCommand(FxcCommand, {"fxc", "--check", in});
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.err, want);
    EXPECT_EQ(check.out, in + ": ok, 0 parameters, 1 techniques, 1 passes\n");
    auto compile = RunCommand(FxcCommand, {"fxc", in, dir / "mixed.qfx"});
    EXPECT_EQ(compile.code, 0);
    EXPECT_EQ(compile.err, want);
}

// Entries whose name tokens collide compile, but only the first can be set: fxc names both
// on standard error and still succeeds, with the output it would write anyway.
TEST(FxcCommand, WarnsAboutCollidingNameTokens) {
    TempDir dir;
    struct Row {
        const char* source;
        const char* warnings;  // after "IN.fx: warning: ", one a line
    };
    const Row rows[] = {
        {"float4 color1;\nfloat4 color2;\nfloat4 color3;\ntechnique t { pass p { } }\n",
         "parameters 'color1' and 'color2' have the same name token, so only 'color1' can be set\n"
         "parameters 'color1' and 'color3' have the same name token, so only 'color1' can be "
         "set\n"},
        {"texture2D base1;\ntexture2D base2;\nfloat base3;\ntechnique t { pass p { } }\n",
         "textures 'base1' and 'base2' have the same name token, so only 'base1' can be set\n"},
        {"float a;\ntechnique glowing8 { pass p { } }\ntechnique glowing9 { pass p { } }\n",
         "techniques 'glowing8' and 'glowing9' have the same name token, so only 'glowing8' can "
         "be chosen\n"},
        // Variants sharing the part before '_' are the technique token's purpose.
        {"float amount;\nfloat tint;\ntechnique glow { pass p { } }\n"
         "technique glow_hq { pass p { } }\n",
         ""},
    };
    for (const Row& r : rows) {
        std::string in = dir / "in.fx";
        std::string source = "float4 ps() : COLOR { return 1; }\n" + std::string(r.source);
        for (size_t at; (at = source.find("pass p { }")) != std::string::npos;)
            source.replace(at, 10, "pass p { PixelShader = compile ps_2_0 ps(); }");
        WriteFile(in, ToBytes(source));
        std::string want;
        for (std::string_view rest = r.warnings; !rest.empty();) {
            size_t end = rest.find('\n') + 1;
            want += in + ": warning: " + std::string(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        auto check = RunCommand(FxcCommand, {"fxc", "--check", in});
        EXPECT_EQ(check.code, 0) << r.source;
        EXPECT_EQ(check.err, want) << r.source;
        EXPECT_NE(check.out.find(": ok,"), std::string::npos) << check.out;
        auto compile = RunCommand(FxcCommand, {"fxc", in, dir / "out.qfx"});
        EXPECT_EQ(compile.code, 0) << r.source;
        EXPECT_EQ(compile.err, want) << r.source;
    }
}

}  // namespace
