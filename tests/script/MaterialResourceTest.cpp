// Packaging a material resource: the compiled effect goes into the package, a file that does
// not compile goes in unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "effectfile/EffectFile.h"
#include "gr/BuiltinShaders.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "script/MaterialResource.h"

namespace {

// Binary mode keeps the bytes as given, which the exact comparison with the packaged source relies
// on.
std::u16string Write(const std::filesystem::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return ToWide(path.string());
}

TEST(MaterialResource, PackagesTheCompiledEffectOrTheSource) {
    auto dir = std::filesystem::temp_directory_path() / "qm_material_resource_test";
    std::filesystem::create_directories(dir);
    std::u16string good = Write(dir / "good.fx", Gr::kTexturedEffect);
    // The text is shaped like an effect but names a shader function, nothing, that it does not
    // define, so compilation fails.
    const std::string broken = "technique t { pass p { VertexShader = compile vs_2_0 nothing(); } }";
    std::u16string bad = Write(dir / "bad.fx", broken);
    std::u16string package = ToWide((dir / "test.dat").string());

    // AddToPackage takes no package argument, so the package has to be open before the loop and
    // closed before it is opened for reading.
    ASSERT_TRUE(CreatePackage(package.c_str()));
    for (const std::u16string* file : {&good, &bad}) {
        auto* r = QM_NEW(CMaterialResource, file->c_str());
        EXPECT_EQ(ToUtf8(r->GetTypeName()), "material");
        r->AddToPackage();
        r->Release();
    }
    ASSERT_TRUE(ClosePackage());

    ASSERT_TRUE(OpenPackage(package.c_str()));
    std::vector<uint8_t> bytes;
    // The resource was built from a full path, yet the entry is found under the bare file name.
    ASSERT_TRUE(ReadPackageFile(u"good.fx", bytes));
    EXPECT_TRUE(IsCompiledEffect(bytes.data(), bytes.size()));
    FxEffect effect;
    EXPECT_TRUE(LoadCompiledEffect(bytes.data(), bytes.size(), effect));
    // The buffer still holds the compiled effect here; the equality below also requires the read
    // to replace it entirely.
    ASSERT_TRUE(ReadPackageFile(u"bad.fx", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), broken);
    // Closed before the directory holding test.dat is removed, since Windows refuses to delete an
    // open file.
    ClosePackage();
    std::filesystem::remove_all(dir);
}

}  // namespace
