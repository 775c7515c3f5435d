// The scripting side of the engine as the rest of the program sees it: the resource types
// that carry scripts and graphics data for scripts, and the device the script modules draw
// with.
#pragma once

#include <cstdint>

#include "gr/Device.h"
typedef struct _object PyObject;

// Points the "script", "image", "material" and "scene" resource types at their classes. Call after
// RegisterBuiltInResourceTypes.
void RegisterScriptResourceTypes();

// The graphics device of the script modules and the graphics resources: the current demo's.
// Null means they load nothing and draw nothing.
Gr::CDevice* GetScriptDevice();

// True while the interpreter runs (from the first script resource to the last).
bool IsScriptHostRunning();

// How many Python errors the host has printed since the process started, each with its
// traceback; the printed text stays the interpreter's own.
uint64_t ScriptErrorsPrinted();

// Receives the text of every error the host prints, as standard error shows it (the
// traceback included), on the thread that runs the scripts; null removes it. The player's
// on-screen error panel listens here.
using ScriptErrorListener = void (*)(const char* text);
void SetScriptErrorListener(ScriptErrorListener listener);

// An extra built-in module, imported right after the engine's own when the interpreter
// starts (the scene module, test modules). Call before the first script resource.
void AddScriptModule(const char* name, PyObject* (*init)());
