/*
 * Checks what a package holds after effect files are added to it. The test writes small sources to
 * a temporary directory, packs them, closes the package, then opens it again and reads the entries
 * back. An effect that compiles must come back in compiled form, one that does not must come back
 * as its source text.
 */
#include "effectfile/PackageEffectFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "package/Package.h"
#include "runtime/Text.h"

namespace {

namespace fs = std::filesystem;

const char kGood[] =
    "#include \"common.fxh\"\n"
    "float4 ps() : COLOR { return tint; }\n"
    "technique t { pass { PixelShader = compile ps_2_0 ps(); } }\n";
const char kCommon[] = "float4 tint = float4(1, 0, 0, 1);\n";
// Nothing declares nowhere, so this source cannot compile.
const char kBad[] =
    "float4 ps() : COLOR { return nowhere; }\n"
    "technique t { pass { PixelShader = compile ps_2_0 ps(); } }\n";

TEST(PackageEffectFile, StoresTheCompiledFormAndFallsBackToTheSource) {
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("qm_pfx_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so the text is on disk before
    // packing starts.
    std::ofstream(dir / "good.fx") << kGood;
    std::ofstream(dir / "common.fxh") << kCommon;
    std::ofstream(dir / "bad.fx") << kBad;
    auto wide = [&](const char* name) { return ToWide((dir / name).string()); };

    ASSERT_TRUE(CreatePackage(wide("out.dat").c_str()));
    EXPECT_TRUE(PackageEffectFile(wide("good.fx").c_str()));
    // A compile error still counts as success; the missing file below is what gets refused.
    EXPECT_TRUE(PackageEffectFile(wide("bad.fx").c_str()));
    EXPECT_FALSE(PackageEffectFile(wide("missing.fx").c_str()));
    ASSERT_TRUE(ClosePackage());

    ASSERT_TRUE(OpenPackage(wide("out.dat").c_str()));
    std::vector<uint8_t> bytes;
    // The included file was compiled in: the compiled form loads on its own.
    ASSERT_TRUE(ReadPackageFile(u"good.fx", bytes));
    ASSERT_TRUE(IsCompiledEffect(bytes.data(), bytes.size()));
    FxEffect effect;
    ASSERT_TRUE(LoadCompiledEffect(bytes.data(), bytes.size(), effect));
    EXPECT_GE(effect.FindParameter("tint"), 0);
    EXPECT_EQ(effect.techniques.size(), 1u);
    EXPECT_FALSE(ReadPackageFile(u"common.fxh", bytes));
    // What does not compile goes in as written.
    ASSERT_TRUE(ReadPackageFile(u"bad.fx", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kBad);
    EXPECT_FALSE(ReadPackageFile(u"missing.fx", bytes));
    ClosePackage();
    fs::remove_all(dir);
}

}  // namespace
