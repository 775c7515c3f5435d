/*
 * Builds device materials from effect data held in memory, either the built-in text or a file's
 * bytes, and hands back the device's result unchecked.
 */
#include "demo/DemoMaterial.h"

#include <cstring>
#include <vector>

#include "gr/BuiltinShaders.h"
#include "gr/Gr.h"
#include "package/Package.h"
#include "runtime/Log.h"

Gr::IMaterial* CreateBuiltInTexturedMaterial(Gr::IDevice* device) {
    if (!device) return nullptr;
    // With the terminating zero, as the effect compiler expects source text.
    return device->CreateMaterial(std::strlen(Gr::kTexturedEffect) + 1, Gr::kTexturedEffect);
}

Gr::IMaterial* LoadMaterialFile(Gr::IDevice* device, const char16_t* file) {
    if (!device) return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(file, bytes)) {
        LogMessage(LOG_ERROR, "Error loading material %S: %s", file,
                   IsPackageOpen() ? "not in the package" : "no such file, or it cannot be read");
        return nullptr;
    }
    // A read can succeed with zero bytes, and data() may then be null, so this case stops before
    // the device call.
    if (bytes.empty()) {
        LogMessage(LOG_ERROR, "Error loading material %S: the file is empty", file);
        return nullptr;
    }
    // The buffer is freed on return, so the material must not keep pointing into it.
    return device->CreateMaterialFromFile(file, bytes.size(), bytes.data());
}
