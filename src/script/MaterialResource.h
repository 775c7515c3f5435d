// Material resources: an effect file made into a device material; a file that cannot be read
// gives the built-in textured material, so scripts always get something to draw with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "demo/DemoMaterial.h"
#include "demo/Resource.h"

namespace Gr {
class IDevice;
class IMaterial;
}  // namespace Gr

class CMaterialResource final : public CDemoResource {
public:
    explicit CMaterialResource(const char16_t* file);
    void Reload() override;
    // Compiles the file again; the new effect replaces the old one inside the same material,
    // so that whoever holds it draws with the new one. One that does not compile leaves the
    // old one, reported with the compiler's file and line.
    void ReloadSaved() override;
    // Stores the compiled effect under the file's stream name, so that the player loads it
    // without compiling; a file that does not compile is stored as it is.
    void AddToPackage() override;
    // The effect file and the files it includes (by #include "name", beside it).
    void ListFiles(std::vector<std::u16string>& files) override;
    // Null only without a device.
    Gr::IMaterial* GetMaterial() const { return material_; }

protected:
    ~CMaterialResource() override;

private:
    void ReportCompileFailure(const std::vector<std::u16string>& logged);

    Gr::IMaterial* material_ = nullptr;
};
