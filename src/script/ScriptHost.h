// Inside the scripting layer: the interpreter's life, the state the modules share, and the
// text and error helpers they use. Include first in a source file (the interpreter's header
// must come before the standard headers).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "script/Script.h"

struct RenderContext;
class CScriptResource;

// Starts the interpreter and the engine's modules; StopScriptHost unregisters every script class
// and ends the interpreter.
void StartScriptHost();
void StopScriptHost();

// The script resource whose file is being run, or null.
extern CScriptResource* g_loadingScript;
// demoTime of the last render call of a script effect.
extern float g_scriptDemoTime;
// Set only while a script effect's render method runs.
extern const RenderContext* g_scriptRenderContext;

// Prints the pending error with its traceback. Exits from scripts (SystemExit) are printed
// like any other error: a script must never end the player.
void PrintScriptError();
// The same for errors of the per-frame calls: one error (type, message and place) is printed
// at most once a second, so a broken render method does not flood the terminal.
void PrintScriptRenderError();

// UTF-8 from scripts into a fixed wide buffer of n units, cut and terminated.
void ToWide(char16_t* out, size_t n, const char* text);
// Wide text into a fixed UTF-8 buffer of n bytes, cut and terminated.
void ToUtf8(char* out, size_t n, const char16_t* text);

// The module initialisers.
PyObject* InitDemoModule();
PyObject* InitMathModule();
PyObject* InitRenderModule();
PyObject* InitSceneModule();
