/*
 * Gives a Python test suite a live demo to work on: C functions in a method table create effects,
 * render them and read back parameters and pixels. They reach the device and the demo through one
 * file-level object, which RunScriptTest fills before the script loads and clears after the suite
 * ends. A test addresses an effect by the integer that createEffect returned. A call that fails
 * returns null with a Python exception set, so the suite sees an ordinary exception. The suite's
 * own result, a number of failed checks, travels back from run() and becomes the exit code.
 */
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include "app/ScriptTest.h"

#include <cstdio>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/Resource.h"
#include "gl/GlDevice.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace {

// The run of one script test suite. The test module's functions take no context of their own,
// so they reach the run through this one object.
struct ScriptTestRun {
    // RunScriptTest's own counted reference; the demo is given a second one before SetDevice.
    Gl::CGlDevice* device = nullptr;
    CDemo* demo = nullptr;
    // Counts up with each created effect and is not lowered on release, so no two effects of a run
    // get the same number.
    int32_t nextId = 0;
};
ScriptTestRun g_run;

// Looks an effect up by its position in the demo and sets KeyError when there is none, so callers
// need only return null. With three effects, ids 0 to 2 pass and 3 fails; the sign test comes
// first, so the cast sees no negative number.
IEffect* Effect(int id) {
    IEffect* e =
        id >= 0 && uint32_t(id) < g_run.demo->GetEffectCount() ? g_run.demo->GetEffect(id) : nullptr;
    if (!e) PyErr_Format(PyExc_KeyError, "no effect %d", id);
    return e;
}

std::u16string Wide(const char* s) {
    return ToWide(s);
}

PyObject* CreateEffect(PyObject*, PyObject* args) {
    const char* type;
    if (!PyArg_ParseTuple(args, "s", &type)) return nullptr;
    // The wide string is a temporary that lives to the end of this statement, so its pointer is
    // good for this call only.
    IEffect* e = g_run.demo->CreateEffect(Wide(type).c_str());
    e->SetId(g_run.nextId++);
    // The script gets what AddEffect returns, not the number given to SetId; this value is what
    // Effect() later uses as an index.
    return PyLong_FromLong(g_run.demo->AddEffect(e));
}

PyObject* ReleaseEffect(PyObject*, PyObject* args) {
    int id;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    // Removal comes first because Release may destroy the effect, and the demo must not be handed
    // a dead pointer.
    g_run.demo->RemoveEffect(e);
    e->Release();
    Py_RETURN_NONE;
}

PyObject* Render(PyObject*, PyObject* args) {
    int id;
    // These values double as defaults: PyArg_ParseTuple leaves a variable alone when its optional
    // argument is missing, so a call without an aspect keeps the 4:3 set here.
    RenderContext c{4.0f / 3.0f, 0, 0, 0};
    if (!PyArg_ParseTuple(args, "ifff|f", &id, &c.localTime, &c.frameDelta, &c.demoTime,
                          &c.aspectRatio))
        return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    e->Render(c);
    Py_RETURN_NONE;
}

PyObject* Command(PyObject*, PyObject* args) {
    int id;
    float time;
    const char* text;
    if (!PyArg_ParseTuple(args, "ifs", &id, &time, &text)) return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    e->ExecuteCommand(time, Wide(text).c_str());
    Py_RETURN_NONE;
}

PyObject* AddResource(PyObject*, PyObject* args) {
    const char *type, *file;
    if (!PyArg_ParseTuple(args, "ss", &type, &file)) return nullptr;
    g_run.demo->AddResource(g_run.demo->CreateResource(Wide(type).c_str(), Wide(file).c_str()));
    Py_RETURN_NONE;
}

PyObject* Bind(PyObject*, PyObject* args) {
    int id, slot;
    const char* file;
    // The "z" format turns None into a null pointer, which below becomes a null resource for the
    // slot.
    if (!PyArg_ParseTuple(args, "iiz", &id, &slot, &file)) return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    // The slot is checked here, so SetResource is not called with an index past the effect's
    // resource count.
    if (slot < 0 || uint32_t(slot) >= e->GetResourceCount())
        return PyErr_Format(PyExc_IndexError, "no slot %d", slot);
    IResource* r = file ? g_run.demo->FindResource(Wide(file).c_str()) : nullptr;
    return PyLong_FromLong(e->SetResource(uint32_t(slot), r));
}

// Returns a tuple whose first item tells the kind: 0 bool, 1 enum, 2 float, 3 anything else, read
// as a string. A float of 0.5 ranging from 0 to 1 comes back as (2, 0.5, 0.0, 1.0). An effect
// without a parameter of that name gives None, while an unknown effect raises.
PyObject* Param(PyObject*, PyObject* args) {
    int id;
    const char* name;
    if (!PyArg_ParseTuple(args, "is", &id, &name)) return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    std::u16string w = Wide(name);
    for (uint32_t i = 0; i < e->GetParamCount(); ++i) {
        CParam* p = e->GetParam(i);
        if (StrCmpW(p->GetName(), w.c_str()) != 0) continue;
        char text[512];
        switch (p->GetKind()) {
            case PARAM_BOOL:
                // The "O" format adds a reference of its own, so the shared True and False objects
                // can be passed as they are.
                return Py_BuildValue("(iO)", 0,
                                     static_cast<CParamBool*>(p)->GetValue() ? Py_True : Py_False);
            case PARAM_ENUM: {
                auto* en = static_cast<CParamEnum*>(p);
                PyObject* names = PyList_New(0);
                for (uint32_t k = 0; k < en->GetValueNameCount(); ++k) {
                    WideToUtf8(text, sizeof(text), en->GetValueName(k));
                    PyObject* s = PyUnicode_FromString(text);
                    PyList_Append(names, s);
                    // PyList_Append took its own reference; without this one being dropped, each
                    // name would leak.
                    Py_DECREF(s);
                }
                // "N" hands the list's reference over to the tuple; "O" would add another and leak
                // the list.
                return Py_BuildValue("(iIN)", 1, en->GetIndex(), names);
            }
            case PARAM_FLOAT: {
                auto* f = static_cast<CParamFloat*>(p);
                return Py_BuildValue("(ifff)", 2, double(f->GetValue()), double(f->GetMin()),
                                     double(f->GetMax()));
            }
            default:
                WideToUtf8(text, sizeof(text), static_cast<CParamString*>(p)->GetValue());
                return Py_BuildValue("(is)", 3, text);
        }
    }
    Py_RETURN_NONE;
}

PyObject* SetCurve(PyObject*, PyObject* args) {
    int id;
    const char* name;
    PyObject* keys;
    if (!PyArg_ParseTuple(args, "isO!", &id, &name, &PyList_Type, &keys)) return nullptr;
    IEffect* e = Effect(id);
    if (!e) return nullptr;
    // All keys are read before the parameter is looked up, so a malformed pair raises with the old
    // curve still in place. Times and values go into parallel arrays: [(0, 1), (2, 5)] becomes t =
    // {0, 2} and v = {1, 5}.
    std::vector<float> t, v;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys); ++i) {
        float a, b;
        if (!PyArg_ParseTuple(PyList_GET_ITEM(keys, i), "ff", &a, &b)) return nullptr;
        t.push_back(a), v.push_back(b);
    }
    std::u16string w = Wide(name);
    for (uint32_t i = 0; i < e->GetParamCount(); ++i) {
        CParam* p = e->GetParam(i);
        // A parameter of another kind with the same name is passed over, since the cast below
        // holds for floats only.
        if (p->GetKind() == PARAM_FLOAT && StrCmpW(p->GetName(), w.c_str()) == 0) {
            CCurve* c = QM_NEW(CCurve);
            c->SetKeys(uint32_t(t.size()), t.data(), v.data());
            static_cast<CParamFloat*>(p)->SetCurve(c);
            Py_RETURN_NONE;
        }
    }
    return PyErr_Format(PyExc_KeyError, "no float parameter %s", name);
}

PyObject* EffectTypes(PyObject*, PyObject*) {
    PyObject* list = PyList_New(0);
    int32_t flags;
    // The condition both fetches and tests the name, so the list ends at the first index for which
    // GetEffectType returns null.
    for (uint32_t i = 0; const char16_t* name = g_run.demo->GetEffectType(i, &flags); ++i) {
        char text[512];
        WideToUtf8(text, sizeof(text), name);
        PyObject* item = Py_BuildValue("(si)", text, flags);
        PyList_Append(list, item);
        Py_DECREF(item);
    }
    return list;
}

PyObject* Frame(PyObject*, PyObject*) {
    CPostProcess& post = g_run.demo->Post();
    // The surfaces take their size from the device's current display values, so they follow the
    // size RunScriptTest applied. BeginFrame is reached only when they could be set up.
    if (!post.SetUpFrame(g_run.device->GetCurrentDisplayValue(Gr::DISPLAY_WIDTH),
                         g_run.device->GetCurrentDisplayValue(Gr::DISPLAY_HEIGHT)))
        return PyErr_Format(PyExc_RuntimeError, "no post-processing surfaces");
    post.BeginFrame();
    Py_RETURN_NONE;
}

PyObject* CurrentTarget(PyObject*, PyObject*) {
    return PyLong_FromUnsignedLong(g_run.demo->Post().GetCurrentTarget());
}

// 0xAARRGGBB of a pixel of a post surface, or of the back buffer for surface 0.
PyObject* Pixel(PyObject*, PyObject* args) {
    unsigned x, y, surface = 0;
    if (!PyArg_ParseTuple(args, "II|I", &x, &y, &surface)) return nullptr;
    Gr::ITexture* target = surface ? g_run.demo->Post().GetSurface(surface) : nullptr;
    if (surface && !target) return PyErr_Format(PyExc_RuntimeError, "no surface %u", surface);
    GrImage* image = g_run.device->Screenshot(target);
    if (!image) return PyErr_Format(PyExc_RuntimeError, "no back buffer");
    PyObject* result = nullptr;
    // The "I" format does not check for overflow, so a negative coordinate arrives as a huge one:
    // -1 becomes 4294967295 and ends in the IndexError.
    if (x < image->width && y < image->height) {
        const uint8_t* p = GrImageLevel(image, 0) + size_t(y) * image->pitch[0] + x * 4;
        // The bytes are joined lowest first, independent of the machine's byte order: 10 20 30 FF
        // in hex gives 0xFF302010.
        result = PyLong_FromUnsignedLong(uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                         uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    } else {
        PyErr_SetString(PyExc_IndexError, "outside the back buffer");
    }
    // Both branches come through here, so the screenshot is freed even when the result is null and
    // an exception is pending.
    GrImageFree(image);
    return result;
}

PyObject* FinalTintFn(PyObject*, PyObject*) {
    const FinalTint& t = g_run.demo->GetFinalTint();
    return Py_BuildValue("(ffffff)", double(t.saturation), double(t.contrast), double(t.amount),
                         double(t.r), double(t.g), double(t.b));
}

PyMethodDef g_methods[] = {
    {"createEffect", CreateEffect, METH_VARARGS, "createEffect(type) -> id"},
    {"releaseEffect", ReleaseEffect, METH_VARARGS, "releaseEffect(id)"},
    {"render", Render, METH_VARARGS, "render(id, localTime, delta, demoTime[, aspect])"},
    {"command", Command, METH_VARARGS, "command(id, time, text)"},
    {"addResource", AddResource, METH_VARARGS, "addResource(type, file)"},
    {"bind", Bind, METH_VARARGS, "bind(id, slot, fileName or None) -> SetResource result"},
    {"param", Param, METH_VARARGS, "param(id, name) -> (kind, value...)"},
    {"setCurve", SetCurve, METH_VARARGS, "setCurve(id, name, [(time, value)])"},
    {"effectTypes", EffectTypes, METH_NOARGS, "effectTypes() -> [(name, flags)]"},
    {"pixel", Pixel, METH_VARARGS, "pixel(x, y[, surface]) -> 0xAARRGGBB"},
    {"frame", Frame, METH_NOARGS,
     "frame(): post surfaces of the back buffer's size, drawing into 3"},
    {"currentTarget", CurrentTarget, METH_NOARGS, "currentTarget() -> the post surface drawn into"},
    {"finalTint", FinalTintFn, METH_NOARGS, "finalTint() -> the six values"},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 tells Python that the module keeps its state in globals, here g_run, and so
// cannot serve subinterpreters.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT,
                        "_scripttest",
                        nullptr,
                        -1,
                        g_methods,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr};

PyObject* InitTestModule() {
    return PyModule_Create(&g_module);
}

// Calls run() of the main namespace; -1 when it could not run to its end.
long RunSuite() {
    // PyImport_AddModule returns a borrowed reference, so main is not released below, unlike run
    // and result.
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* run = main ? PyObject_GetAttrString(main, "run") : nullptr;
    PyObject* result = run ? PyObject_CallNoArgs(run) : nullptr;
    Py_XDECREF(run);
    // A run() that returns something other than an integer, such as None, counts as not having
    // run.
    long failed = result && PyLong_Check(result) ? PyLong_AsLong(result) : -1;
    // A null result covers a missing run() as well as an exception raised inside it; either way
    // the pending error is printed here.
    if (!result) PrintScriptError();
    Py_XDECREF(result);
    return failed;
}

}  // namespace

int RunScriptTest(const char* file) {
    g_run.device = QM_NEW(Gl::CGlDevice, Gr::DEVICE_HEADLESS);
    if (!g_run.device->Initialize()) {
        std::fprintf(stderr, "quelmoth-player: no headless device: %s\n", g_run.device->GetInitError());
        g_run.device->Release();
        return 1;
    }
    g_run.device->SetStatsOverlay(false);
    // Both sizes are set before the one apply call. Suites that check pixel positions depend on
    // this 64 by 48.
    g_run.device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_WIDTH, 64);
    g_run.device->SetDisplayValue(Gr::MODE_WINDOWED, Gr::DISPLAY_HEIGHT, 48);
    g_run.device->ApplyDisplaySettings();
    AddScriptModule("_scripttest", InitTestModule);
    g_run.demo = QM_NEW(CDemo, MusicOutputChoice::kSilent);
    // Must come before the "script" resource is created below, which asks for its type by name.
    RegisterScriptResourceTypes();
    // The demo keeps a reference and sets up its post-processing chain on the device.
    g_run.device->AddRef();
    g_run.demo->SetDevice(g_run.device);

    std::u16string path = ToWide(file);
    g_run.demo->AddResource(g_run.demo->CreateResource(u"script", path.c_str()));
    // No Python call may be made without a running interpreter, so a script that did not bring it
    // up counts as -1.
    long failed = IsScriptHostRunning() ? RunSuite() : -1;

    // The demo goes before the device, so this function's own reference keeps the device alive
    // while the demo is torn down.
    g_run.demo->Release();
    g_run.demo = nullptr;
    g_run.device->Release();
    g_run.device = nullptr;
    if (failed < 0) std::fprintf(stderr, "quelmoth-player: %s: the suite did not run\n", file);
    // The count itself is not returned: an exit status keeps only eight bits, so 256 failures
    // would read as success.
    return failed == 0 ? 0 : 1;
}
