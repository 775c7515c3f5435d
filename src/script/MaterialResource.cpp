#include "script/MaterialResource.h"

#include "demo/DemoMaterial.h"
#include "effectfile/PackageEffectFile.h"
#include "gr/Gr.h"
#include "script/Script.h"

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
    material_ = LoadMaterialFile(device, GetFile());
    if (!material_) material_ = CreateBuiltInTexturedMaterial(device);
}

void CMaterialResource::AddToPackage() {
    PackageEffectFile(GetFile());
}
