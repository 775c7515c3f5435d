#include "demo/DemoMaterial.h"

#include <cstring>
#include <vector>

#include "gr/BuiltinShaders.h"
#include "gr/Gr.h"
#include "package/Package.h"

Gr::IMaterial* CreateBuiltInTexturedMaterial(Gr::IDevice* device) {
    if (!device) return nullptr;
    // With the terminating zero, as the effect compiler expects source text.
    return device->CreateMaterial(std::strlen(Gr::kTexturedEffect) + 1, Gr::kTexturedEffect);
}

Gr::IMaterial* LoadMaterialFile(Gr::IDevice* device, const char16_t* file) {
    if (!device) return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(file, bytes) || bytes.empty()) return nullptr;
    return device->CreateMaterial(bytes.size(), bytes.data());
}
