#include "script/ScriptHost.h"
// (the interpreter's header first)
#include "script/ScriptResource.h"

#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "scene/SceneResource.h"
#include "script/ImageResource.h"
#include "script/MaterialResource.h"
#include "script/ScriptEffect.h"

namespace {

// Live script resources, process-wide like the interpreter they keep running.
uint32_t g_count = 0;

IResource* MakeScript(const char16_t* file) { return QM_NEW(CScriptResource, file); }
IResource* MakeImage(const char16_t* file) { return QM_NEW(CImageResource, file); }
IResource* MakeMaterial(const char16_t* file) { return QM_NEW(CMaterialResource, file); }

}  // namespace

bool ReadScriptText(const char16_t* file, std::vector<uint8_t>& text) {
    text.clear();
    if (!ReadPackageFile(file, text) || text.empty()) return false;
    for (uint8_t& c : text)
        if (c == 13) c = 32;
    text.push_back(0);
    return true;
}

uint32_t ScriptResourceCount() { return g_count; }

CScriptResource::CScriptResource(const char16_t* file) : CDemoResource(file, u"script") {
    if (g_count++ == 0) StartScriptHost();
    UnregisterScriptClasses(this);
    std::vector<uint8_t> text;
    if (!ReadScriptText(file, text)) {
        // An empty file defines nothing and fails nothing; only a file that cannot be read
        // leaves the demo without its effect classes.
        ran_ = ReadPackageFile(file, text);
        if (!ran_) LogMessage(LOG_ERROR, "Cannot read the script %S", file);
        return;
    }
    g_loadingScript = this;
    // Compiled under the file's name so that tracebacks point into the script; the code runs
    // in the main module, the namespace all script files share.
    char name[260];
    ToUtf8(name, sizeof(name), file);
    PyObject* code = Py_CompileString(reinterpret_cast<const char*>(text.data()), name,
                                      Py_file_input);
    PyObject* result = nullptr;
    if (code) {
        PyObject* main = PyImport_AddModule("__main__");  // borrowed
        if (main) result = PyEval_EvalCode(code, PyModule_GetDict(main), PyModule_GetDict(main));
        Py_DECREF(code);
    }
    if (!result) PrintScriptError();
    ran_ = result != nullptr;
    Py_XDECREF(result);
    g_loadingScript = nullptr;
}

CScriptResource::~CScriptResource() {
    if (g_count == 1) StopScriptHost();
    --g_count;
}

void RegisterScriptResourceTypes() {
    RegisterBuiltInResourceTypes();
    RegisterResourceType(u"image", u"*.dds;*.jpg;*.png;*.tga", MakeImage);
    RegisterResourceType(u"material", u"*.fx", MakeMaterial);
    RegisterResourceType(u"script", u"*.py", MakeScript);
    RegisterSceneResourceType();
}
