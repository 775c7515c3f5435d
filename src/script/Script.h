// The scripting side of the engine as the rest of the program sees it: the resource types
// that carry scripts and graphics data for scripts, the device the script modules draw with,
// and what scripts leave behind for the frame (the final tint).
#pragma once

#include <cstdint>

namespace Gr {
class IDevice;
}
typedef struct _object PyObject;

// Points the "script", "image" and "material" resource types at their classes. Call after
// RegisterBuiltInResourceTypes.
void RegisterScriptResourceTypes();

// The process's graphics device for the script modules and the graphics resources; null
// means they load nothing and draw nothing. Borrowed: it must outlive the demo's resources.
void SetScriptDevice(Gr::IDevice* device);
Gr::IDevice* GetScriptDevice();

// What demo.setFinalTint left for the frame being drawn.
struct FinalTint {
    float saturation = 1, contrast = 1, tintAmount = 0, r = 1, g = 1, b = 1;
};
const FinalTint& GetScriptFinalTint();

// True while the interpreter runs (from the first script resource to the last).
bool IsScriptHostRunning();

// An extra built-in module, imported right after the engine's own when the interpreter
// starts (the scene module, test modules). Call before the first script resource.
void AddScriptModule(const char* name, PyObject* (*init)());
