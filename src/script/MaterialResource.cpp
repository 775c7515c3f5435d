#include "script/MaterialResource.h"

#include <cstring>
#include <vector>

#include "effectfile/PackageEffectFile.h"
#include "gl/BuiltinShaders.h"
#include "gr/Gr.h"
#include "package/Package.h"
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
    PackageEffectFile(GetFile());
}
