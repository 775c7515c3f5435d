#include "script/ScriptHost.h"
// (the interpreter's header first)
#include "script/ScriptResource.h"

#include <algorithm>
#include <string>

#include "demo/Demo.h"
#include "demo/ReloadErrors.h"
#include "package/Package.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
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

void HoldScriptHost(bool hold) {
    if (hold) {
        if (g_count++ == 0) StartScriptHost();
    } else if (g_count > 0 && --g_count == 0) {
        StopScriptHost();
    }
}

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
    PyObject* code = Compile(file, text);
    ran_ = code && Run(code);
    if (!ran_) PrintScriptError();
}

void CScriptResource::ReloadSaved() {
    std::vector<uint8_t> text;
    if (!ReadScriptText(GetFile(), text)) {
        ReportReloadError(GetFile(), 0, "cannot be read or is empty; the previous version keeps running");
        return;
    }
    PyObject* code = Compile(GetFile(), text);
    if (!code) return ReportFailure();
    // The old classes stay out of the registry while the file runs, so that its classes are
    // the ones registered; they come back when it fails.
    ScriptEffectClass* old = DetachScriptClasses(this);
    if (!Run(code)) {
        UnregisterScriptClasses(this);
        RestoreScriptClasses(old);
        return ReportFailure();
    }
    ran_ = true;
    ClearReloadError(GetFile());
    std::vector<std::u16string> names;
    ScriptClassNames(old, names);
    ScriptClassNames(this, names);
    FreeScriptClasses(old);
    // Effects of the classes, and effects that named a class the file had failed to define.
    // An effect whose new instance fails to make itself keeps drawing as it did: the old
    // instance holds its own class.
    auto accept = [this](IEffect* fresh) {
        auto* effect = dynamic_cast<CScriptEffect*>(fresh);
        if (!effect || effect->Created()) return true;
        if (effect->TakeCreateError()) ReportFailure();
        return false;
    };
    CScriptEffect::HoldCreateErrors(true);
    CDemo* demo = GetCurrentDemo();
    for (uint32_t id = 0; demo && id < demo->GetEffectCount(); ++id) {
        IEffect* e = demo->GetEffect(id);
        if (e && std::find(names.begin(), names.end(), e->GetTypeName()) != names.end())
            demo->RecreateEffect(id, accept);
    }
    CScriptEffect::HoldCreateErrors(false);
}

PyObject* CScriptResource::Compile(const char16_t* file, const std::vector<uint8_t>& text) {
    // Compiled under the file's name so that tracebacks point into the script.
    char name[260];
    ToUtf8(name, sizeof(name), file);
    return Py_CompileString(reinterpret_cast<const char*>(text.data()), name, Py_file_input);
}

bool CScriptResource::Run(PyObject* code) {
    g_loadingScript = this;
    // The code runs in the main module, the namespace all script files share.
    PyObject* result = nullptr;
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    if (main) result = PyEval_EvalCode(code, PyModule_GetDict(main), PyModule_GetDict(main));
    Py_DECREF(code);
    g_loadingScript = nullptr;
    Py_XDECREF(result);
    return result != nullptr;
}

// The traceback as the first load prints it, then one line for the reload errors: the place
// in this file where it failed (a syntax error's own line, else the innermost frame in the
// file) and the exception.
void CScriptResource::ReportFailure() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    std::string file = ToUtf8(std::u16string_view(GetFile()));
    long line = 0;
    std::string message = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "error";
    if (value && PyErr_GivenExceptionMatches(type, PyExc_SyntaxError)) {
        PyObject* n = PyObject_GetAttrString(value, "lineno");
        if (n && PyLong_Check(n)) line = PyLong_AsLong(n);
        Py_XDECREF(n);
        PyObject* m = PyObject_GetAttrString(value, "msg");
        if (m && PyUnicode_Check(m)) message += std::string(": ") + PyUnicode_AsUTF8(m);
        Py_XDECREF(m);
    } else if (value) {
        PyObject* text = PyObject_Str(value);
        const char* s = text && PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
        if (s && *s) message += std::string(": ") + s;
        Py_XDECREF(text);
    }
    for (PyObject* t = tb; t && PyTraceBack_Check(t);) {
        auto* frame = reinterpret_cast<PyTracebackObject*>(t);
        PyCodeObject* code = PyFrame_GetCode(frame->tb_frame);
        const char* where = code ? PyUnicode_AsUTF8(code->co_filename) : nullptr;
        if (where && file == where) line = frame->tb_lineno;
        Py_XDECREF(code);
        t = reinterpret_cast<PyObject*>(frame->tb_next);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    PrintScriptError();
    ReportReloadError(GetFile(), static_cast<uint32_t>(line > 0 ? line : 0),
                      message + " (the previous version keeps running)");
}

CScriptResource::~CScriptResource() {
    // Its classes go with it: the interpreter may outlive it (a held host, a reloaded
    // document), and a class registered earlier is the one the registry keeps finding.
    UnregisterScriptClasses(this);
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
