// Materials from effect files, as material resources and scene files load them.
#pragma once

namespace Gr {
class IDevice;
class IMaterial;
}  // namespace Gr

// A new device material from the built-in textured effect; null without a device.
Gr::IMaterial* CreateBuiltInTexturedMaterial(Gr::IDevice* device);

// A new device material from the whole file read through the package reader (effect source
// or our compiled form), named by the file; null without a device, and null with
// "Error loading material %S" and the reason logged when the file cannot be read or is empty.
Gr::IMaterial* LoadMaterialFile(Gr::IDevice* device, const char16_t* file);
