// Time from start to the first frame for a demo of 20 effects and 10 materials: from a package
// holding the materials in their compiled form, and from loose files whose materials are
// compiled from their source. Both create the headless device, load the script, create the
// materials, warm up and draw one frame; the effect cache is emptied before every run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "gl/GlApi.h"
#include "gl/GlDevice.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEffects = 20;
constexpr int kMaterials = 10;

// A textured, tinted material; each one differs in its constant, so none shares a compilation.
// "m<i>.fx", appended piece by piece: "m" + a string trips gcc 12's -Wrestrict false positive
// at -O3.
std::string MaterialName(int i) {
    std::string name = "m";
    name += std::to_string(i);
    name += ".fx";
    return name;
}

std::string MaterialSource(int i) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "shared float4x4 WorldViewProjection;\n"
                  "float4 tint = float4(%d.0 / 10, 0.5, 0.25, 1);\n"
                  "texture2D base;\n"
                  "sampler2D baseSampler = sampler_state { Texture = <base>; MinFilter = Linear; "
                  "MagFilter = Linear; };\n"
                  "struct VsOut { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
                  "VsOut vs(float4 p : POSITION, float2 uv : TEXCOORD0) { VsOut o; "
                  "o.position = mul(p, WorldViewProjection); o.uv = uv; return o; }\n"
                  "float4 ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(baseSampler, uv) * tint; }\n"
                  "technique regular { pass p0 { VertexShader = compile vs_2_0 vs(); "
                  "PixelShader = compile ps_2_0 ps(); } }\n",
                  i);
    return text;
}

struct Files {
    fs::path dir;
    std::string script, package;

    Files() {
        dir = fs::temp_directory_path() / ("qm_startup_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string xml = "<script><config name=\"Startup\" aspectRatio=\"4:3\"/><resources>";
        for (int i = 0; i < kMaterials; ++i)
            xml += "<resource id=\"" + std::to_string(i) + "\" name=\"m" + std::to_string(i) +
                   "\" type=\"material\" file=\"m" + std::to_string(i) + ".fx\"/>";
        xml += "</resources><timeline>";
        for (int i = 0; i < kEffects; ++i)
            xml += "<effect id=\"" + std::to_string(i) + "\" type=\"colorClear\" name=\"e" +
                   std::to_string(i) + "\" start=\"" + std::to_string(i) +
                   "\" length=\"2\" layer=\"" + std::to_string(i % 3) +
                   "\"><param name=\"color_r\" value=\"" + std::to_string(10 * i) + "\"/></effect>";
        xml += "</timeline></script>";
        script = (dir / "script.xml").string();
        std::ofstream(script) << xml;
        package = (dir / "startup.dat").string();
        CreatePackage(ToWide(package).c_str());
        PackageWriteStream(u"script.xml", xml.size(), xml.data());
        for (int i = 0; i < kMaterials; ++i) {
            std::string source = MaterialSource(i);
            std::string name = MaterialName(i);
            std::ofstream(dir / name) << source;
            FxEffect effect;
            std::vector<FxDiagnostic> errors;
            CompileEffect(source, FxCompileOptions{}, effect, errors);
            std::vector<uint8_t> blob = SaveCompiledEffect(effect);
            PackageWriteStream(ToWide(name).c_str(), blob.size(), blob.data());
        }
        ClosePackage();
    }
    ~Files() { fs::remove_all(dir); }
};

Files& TheFiles() {
    static Files files;
    return files;
}

// One start: device, script, materials (from the open package or the disk), warm-up, frame.
bool Start(bool fromPackage) {
    Files& f = TheFiles();
    ClearEffectCache();
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    std::u16string path = ToWide(fromPackage ? f.package : f.script);
    DemoSetup setup;
    setup.headless = true;
    setup.fullScreen = false;
    setup.packagePath = path.c_str();
    setup.width = 640;
    setup.height = 480;
    if (!demo->SetUpDevice(setup, Gl::CreateDevice)) {
        demo->Release();
        return false;
    }
    // Material resources do not load themselves yet: what they will do is done here.
    if (fromPackage) OpenPackage(path.c_str());
    std::vector<Gr::IMaterial*> materials;
    for (int i = 0; i < kMaterials; ++i) {
        std::u16string name = ToWide(MaterialName(i));
        std::u16string file = fromPackage ? name : ToWide((f.dir / MaterialName(i)).string());
        std::vector<uint8_t> bytes;
        ReadPackageFile(file.c_str(), bytes);
        materials.push_back(demo->GetDevice()->CreateMaterial(bytes.size(), bytes.data()));
    }
    if (fromPackage) ClosePackage();
    demo->SetPaused(true);
    demo->WarmUp();
    demo->RunFrame(0.016f);
    glFinish();
    for (Gr::IMaterial* m : materials) m->Release();
    demo->Release();
    return true;
}

void BM_StartToFirstFrame(benchmark::State& state) {
    bool fromPackage = state.range(0) != 0;
    state.SetLabel(fromPackage ? "package, compiled materials" : "loose files, material sources");
    for (auto _ : state) {
        if (!Start(fromPackage)) return state.SkipWithError("the demo did not start");
    }
}
BENCHMARK(BM_StartToFirstFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
