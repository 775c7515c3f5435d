#include "script/MaterialResource.h"

#include <cstring>
#include <vector>

#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "gl/BuiltinShaders.h"
#include "gr/Gr.h"
#include "package/Package.h"
#include "runtime/Text.h"
#include "script/Script.h"

Gr::IMaterial* CreateBuiltInTexturedMaterial(Gr::IDevice* device) {
    if (!device) return nullptr;
    // With the terminating zero, as the effect compiler expects source text.
    return device->CreateMaterial(std::strlen(Gl::kTexturedEffect) + 1, Gl::kTexturedEffect);
}

CMaterialResource::CMaterialResource(const char16_t* file) : CDemoResource(file) {
    Reload();
    SetTypeName(u"material");
}

CMaterialResource::~CMaterialResource() {
    if (material_) material_->Release();
}

void CMaterialResource::Reload() {
    if (material_) material_->Release();
    material_ = nullptr;
    Gr::IDevice* device = GetScriptDevice();
    if (!device) return;
    std::vector<uint8_t> bytes;
    if (ReadPackageFile(GetFile(), bytes) && !bytes.empty())
        material_ = device->CreateMaterial(bytes.size(), bytes.data());
    else
        material_ = CreateBuiltInTexturedMaterial(device);
}

void CMaterialResource::AddToPackage() {
    std::vector<uint8_t> source;
    if (FileReadAll(GetFile(), source)) {
        Fx::CompileOptions options;
        options.fileName = ToUtf8(GetFile());
        // Nothing can be read from a package while it is being built: includes come from disk.
        options.reader = [](const std::string& path, std::string& contents) {
            std::vector<uint8_t> bytes;
            if (!FileReadAll(ToWide(path).c_str(), bytes)) return false;
            contents.assign(bytes.begin(), bytes.end());
            return true;
        };
        Fx::Effect effect;
        std::vector<Fx::Diagnostic> errors;
        std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
        if (Fx::CompileEffect(text, options, effect, errors)) {
            std::vector<uint8_t> compiled = Fx::SaveCompiledEffect(effect);
            PackageWriteStream(PackageStreamName(GetFile()).c_str(), compiled.size(), compiled.data());
            return;
        }
    }
    PackageAddFile(GetFile());
}
