// The demo module: effect registration, parameters, resource slots and the final tint.
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include <vector>

#include "demo/Demo.h"
#include "demo/Param.h"
#include "demo/Resource.h"
#include "gr/Gr.h"
#include "runtime/Text.h"
#include "scene/SceneResource.h"
#include "script/ImageResource.h"
#include "script/MaterialResource.h"
#include "script/ScriptEffect.h"
#include "script/ScriptObjects.h"
#include "script/ScriptResource.h"

namespace {

// Type and name lookups in this module go through here, so "Float" and "float" select the same
// thing.
bool SameNoCase(const char16_t* a, const char16_t* b) {
    return StrCmpIW(a, b) == 0;
}

// A linear search by index: null entries are skipped and the first match wins. Of two names that
// differ only in case, the one with the lower index is found.
CParam* FindParam(CScriptEffect* effect, const char16_t* name) {
    for (uint32_t i = 0, n = effect->GetParamCount(); i < n; ++i)
        if (CParam* p = effect->GetParam(i); p && SameNoCase(p->GetName(), name)) return p;
    return nullptr;
}

// The script object of a resource, by a type name; null with an error for other types.
PyObject* ResourceObject(IResource* resource, const char16_t* type, bool& handled) {
    // Tells the two kinds of null result apart. False means the type name has no script object and
    // the caller must raise the error; true means the constructor's result goes back as it is,
    // null or not.
    handled = true;
    if (SameNoCase(type, u"image")) return NewImage(dynamic_cast<CImageResource*>(resource));
    if (SameNoCase(type, u"material")) {
        // The type name may come from a slot declared by a script, so it need not agree with the
        // class of the resource. The checked cast turns a mismatch into a null material.
        auto* m = dynamic_cast<CMaterialResource*>(resource);
        Gr::IMaterial* material = m ? m->GetMaterial() : nullptr;
        // The wrapper gets a reference of its own, because the resource releases its material when
        // it reloads or dies.
        if (material) material->AddRef();
        return NewMaterial(material);
    }
    if (SameNoCase(type, u"scene")) return NewSceneResource(dynamic_cast<CSceneResource*>(resource));
    handled = false;
    return nullptr;
}

// Null stands both for an unknown file and for no current demo, so callers cannot tell the two
// apart.
IResource* FindDemoResource(const char16_t* fileName) {
    CDemo* demo = GetCurrentDemo();
    return demo ? demo->FindResource(fileName) : nullptr;
}

PyObject* AddParam(PyObject*, PyObject* args) {
    PyObject* self;
    const char *name, *type;
    // The object is borrowed and the two strings point into the arguments, so nothing is released
    // here and nothing may be kept past the call without a copy.
    if (!PyArg_ParseTuple(args, "Oss", &self, &name, &type)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    // The functions that look a parameter up convert its name with the same buffer size, so a name
    // is treated alike when it is declared and when it is searched for. Keep the sizes equal.
    char16_t wname[128], wtype[128];
    ToWide(wname, 128, name);
    ToWide(wtype, 128, type);
    if (SameNoCase(wtype, u"bool")) {
        // The cast is unchecked: it relies on DeclareParam returning the class that belongs to the
        // kind passed in. The same holds for the other kinds below.
        static_cast<CParamBool*>(effect->DeclareParam(PARAM_BOOL, wname))->SetValue(false);
    } else if (SameNoCase(wtype, u"float")) {
        auto* p = static_cast<CParamFloat*>(effect->DeclareParam(PARAM_FLOAT, wname));
        p->SetValue(0);
        // A plain float starts at 0 with the range 0 to 1; addFloatParam or setParamRange gives
        // other limits.
        p->SetRange(0, 1);
    } else if (SameNoCase(wtype, u"string")) {
        static_cast<CParamString*>(effect->DeclareParam(PARAM_STRING, wname))->SetValue(u"");
    } else {
        // An unknown type name declares nothing. Enums also end here, as they need a value list
        // and go through addEnumParam.
        return Silent();
    }
    Py_RETURN_NONE;
}

PyObject* AddEnumParam(PyObject*, PyObject* args) {
    PyObject *self, *list;
    const char* name;
    int def;
    if (!PyArg_ParseTuple(args, "OsiO", &self, &name, &def, &list)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect || !PyList_Check(list)) return Silent();
    // Counts the strings at the front of the list and stops at the first other item: ["Low",
    // "High", 3, "Max"] gives n = 2, so "Max" is left out too.
    Py_ssize_t n = 0;
    while (n < PyList_GET_SIZE(list) && PyUnicode_Check(PyList_GET_ITEM(list, n))) ++n;
    if (n == 0) return Silent();
    // The names are all converted before the parameter is declared, so a string that cannot be
    // encoded fails the call without leaving a half-filled enum behind.
    std::vector<std::u16string> names;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* text = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
        if (!text) return nullptr;
        char16_t w[64];
        ToWide(w, 64, text);
        names.emplace_back(w);
    }
    char16_t wname[128];
    ToWide(wname, 128, name);
    auto* p = static_cast<CParamEnum*>(effect->DeclareParam(PARAM_ENUM, wname));
    // The names go in before the index is set, since the index counts into them from 0: a default
    // of 1 with ["Low", "High"] means "High".
    for (const std::u16string& s : names) p->AddValueName(s.c_str());
    p->SetIndex(static_cast<uint32_t>(def));
    p->Notify();
    Py_RETURN_NONE;
}

// Does what AddParam does for a float, but with the caller's default and limits in place of 0 and
// 0 to 1.
PyObject* AddFloatParam(PyObject*, PyObject* args) {
    PyObject* self;
    const char* name;
    float def, lo, hi;
    if (!PyArg_ParseTuple(args, "Osfff", &self, &name, &def, &lo, &hi)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128];
    ToWide(wname, 128, name);
    auto* p = static_cast<CParamFloat*>(effect->DeclareParam(PARAM_FLOAT, wname));
    p->SetValue(def);
    p->Notify();
    p->SetRange(lo, hi);
    Py_RETURN_NONE;
}

// The type is stored as given, without a check. A type that has no script object shows up later,
// when getResource finds something bound to the slot.
PyObject* AddResource(PyObject*, PyObject* args) {
    PyObject* self;
    const char *name, *type;
    if (!PyArg_ParseTuple(args, "Oss", &self, &name, &type)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128], wtype[128];
    ToWide(wname, 128, name);
    ToWide(wtype, 128, type);
    effect->AddResourceSlot(wname, wtype);
    Py_RETURN_NONE;
}

PyObject* FindResourceFn(PyObject*, PyObject* args) {
    const char* fileName;
    if (!PyArg_ParseTuple(args, "s:getResource", &fileName)) return nullptr;
    char16_t wfile[128];
    ToWide(wfile, 128, fileName);
    IResource* r = FindDemoResource(wfile);
    // A file the demo does not know gives None rather than an exception, so a script can test for
    // it.
    if (!r) Py_RETURN_NONE;
    bool handled;
    // The type comes from the resource itself here, while GetResource uses the type declared for
    // the slot.
    PyObject* o = ResourceObject(r, r->GetTypeName(), handled);
    if (handled) return o;
    char type[64];
    ToUtf8(type, sizeof(type), r->GetTypeName());
    // PyErr_Format sets the exception and returns null, so its result can be returned directly as
    // the failure signal.
    return PyErr_Format(PyExc_NotImplementedError,
                        "findResource: Unhandled resource type '%s' for '%s'", type, fileName);
}

// The argument tuple is ignored. Without a demo the ratio is 4/3.
PyObject* GetAspectRatio(PyObject*, PyObject*) {
    CDemo* demo = GetCurrentDemo();
    return PyFloat_FromDouble(demo ? demo->GetAspectRatio() : 4.0f / 3.0f);
}

PyObject* GetBaseRes(PyObject*, PyObject*) {
    uint32_t w = 0, h = 0;
    // Without a demo the sizes stay 0 and the script receives (0, 0).
    if (CDemo* demo = GetCurrentDemo()) demo->GetBaseResolution(&w, &h);
    return Py_BuildValue("(ii)", int(w), int(h));
}

PyObject* GetParam(PyObject*, PyObject* args) {
    PyObject* self;
    const char* name;
    // Set before parsing, because an optional argument that is left out leaves its variable
    // untouched. The script's current time is thus the default.
    float time = g_scriptDemoTime;
    if (!PyArg_ParseTuple(args, "Os|f", &self, &name, &time)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128];
    ToWide(wname, 128, name);
    CParam* p = FindParam(effect, wname);
    if (!p) return Silent();
    // The value object handed to Evaluate must match the kind of the parameter, hence one case per
    // kind.
    switch (p->GetKind()) {
        case PARAM_BOOL: {
            CValueBool v;
            p->Evaluate(time, &v);
            // A bool reaches the script as the integer 1 or 0, not as True or False.
            return PyLong_FromLong(v.value ? 1 : 0);
        }
        case PARAM_ENUM: {
            CValueEnum v;
            p->Evaluate(time, &v);
            return PyLong_FromLong(long(v.value));
        }
        case PARAM_FLOAT: {
            CValueFloat v;
            p->Evaluate(time, &v);
            return PyFloat_FromDouble(v.value);
        }
        // Any kind not listed above is evaluated as a string.
        default: {
            CValueString v;
            p->Evaluate(time, &v);
            char text[128];
            ToUtf8(text, sizeof(text), v.value.CStr());
            // The interpreter copies the text, so the local buffer may go out of scope.
            return PyUnicode_FromString(text);
        }
    }
}

PyObject* GetResource(PyObject*, PyObject* args) {
    PyObject* self;
    const char* name;
    // The text after the colon is the function name that the interpreter puts into its argument
    // errors.
    if (!PyArg_ParseTuple(args, "Os:getResource", &self, &name)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128];
    ToWide(wname, 128, name);
    // The first slot whose name matches decides the result; a later slot of the same name is not
    // reached.
    for (uint32_t i = 0, n = effect->GetResourceCount(); i < n; ++i) {
        const char16_t *slot = nullptr, *type = nullptr;
        effect->GetResourceSlot(i, &slot, &type);
        if (!SameNoCase(slot, wname)) continue;
        IResource* r = effect->GetResource(i);
        // A declared slot with nothing bound gives None, whereas a name without a slot raises the
        // error after the loop.
        if (!r) Py_RETURN_NONE;
        bool handled;
        PyObject* o = ResourceObject(r, type, handled);
        if (handled) return o;
        char t[64];
        ToUtf8(t, sizeof(t), type);
        return PyErr_Format(PyExc_NotImplementedError, "getResource: Unhandled resource type '%s'",
                            t);
    }
    return PyErr_Format(PyExc_RuntimeError, "getResource: No resource with name '%s'", name);
}

// Runs a script resource as a module: find it in the demo, check its type, read it, compile it and
// execute it under moduleName. Afterwards a normal import of that name finds the loaded module.
PyObject* ImportModule(PyObject*, PyObject* args) {
    PyObject* self;
    const char *resourceName, *moduleName;
    if (!PyArg_ParseTuple(args, "Oss:importModule", &self, &resourceName, &moduleName))
        return nullptr;
    // The effect is only checked for existence; the lookup below covers the whole demo, not the
    // slots of this effect.
    if (!CScriptEffect::Find(self)) return Silent();
    char16_t wfile[128];
    ToWide(wfile, 128, resourceName);
    IResource* r = FindDemoResource(wfile);
    if (!r)
        return PyErr_Format(PyExc_RuntimeError, "import: No resource with name '%s'", resourceName);
    char text[128];
    if (!SameNoCase(r->GetTypeName(), u"script")) {
        ToUtf8(text, sizeof(text), r->GetTypeName());
        return PyErr_Format(PyExc_RuntimeError, "import: Resource is a '%s' not a script", text);
    }
    char file[260];
    // This name is also given to the compiler, so tracebacks from the module show the resource's
    // file.
    ToUtf8(file, sizeof(file), r->GetFile());
    std::vector<uint8_t> source;
    if (!ReadScriptText(r->GetFile(), source))
        return PyErr_Format(PyExc_RuntimeError, "import: Error reading file '%s'", file);
    // No length is passed, so the bytes must end with a zero; this relies on ReadScriptText
    // supplying it.
    PyObject* code =
        Py_CompileString(reinterpret_cast<const char*>(source.data()), file, Py_file_input);
    if (!code) {
        // The interpreter's own error is replaced by a shorter one that names just the file.
        PyErr_Clear();
        return PyErr_Format(PyExc_RuntimeError, "import: Error compiling '%s'", file);
    }
    // Enters the module in sys.modules and runs it. If the name is already there, the code runs
    // again in the existing module. An exception raised by the code is passed on unchanged.
    PyObject* module = PyImport_ExecCodeModuleEx(moduleName, code, nullptr);
    Py_DECREF(code);
    if (!module) return nullptr;
    // The returned reference is given back; sys.modules holds another, so the module stays loaded.
    Py_DECREF(module);
    Py_RETURN_NONE;
}

PyObject* RegisterEffectFn(PyObject*, PyObject* args) {
    // The class is registered against the script being loaded, so a call at any other time
    // registers nothing.
    if (!g_loadingScript) return Silent();
    PyObject* cls;
    const char* name;
    if (!PyArg_ParseTuple(args, "Os", &cls, &name)) return nullptr;
    // Registration needs the class itself; an instance of it is turned away.
    if (!PyType_Check(cls)) return Silent();
    RegisterScriptClass(cls, name, g_loadingScript);
    Py_RETURN_NONE;
}

PyObject* SetFinalTint(PyObject*, PyObject* args) {
    float saturation, contrast, amount, r, g, b;
    if (!PyArg_ParseTuple(args, "ffffff:setFinalTint", &saturation, &contrast, &amount, &r, &g, &b))
        return nullptr;
    if (CDemo* demo = GetCurrentDemo()) demo->SetFinalTint(saturation, contrast, amount, r, g, b);
    Py_RETURN_NONE;
}

// The value may be a number or a text, and its form is found by trying one argument format after
// another. The kind of the parameter then decides how it is used.
PyObject* SetParam(PyObject*, PyObject* args) {
    PyObject* self;
    const char* name;
    float number = 0;
    const char* text = nullptr;
    char small = 0;
    bool isNumber = false, isText = false;
    // Numbers are tried first: 3, 0.5 and True all parse here, as 3, 0.5 and 1.
    if (PyArg_ParseTuple(args, "Osf", &self, &name, &number)) {
        isNumber = true;
    } else {
        // The failed attempt leaves an exception set. It must be cleared, or a later successful
        // return would carry an error with it.
        PyErr_Clear();
        if (PyArg_ParseTuple(args, "Oss", &self, &name, &text)) {
            isText = true;
        } else {
            PyErr_Clear();
            if (!PyArg_ParseTuple(args, "Osb", &self, &name, &small)) return nullptr;
            isNumber = true;
            number = small;
        }
    }
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128];
    ToWide(wname, 128, name);
    CParam* p = FindParam(effect, wname);
    if (!p) return PyErr_Format(PyExc_RuntimeError, "setParam: No parameter with name '%s'", name);
    switch (p->GetKind()) {
        case PARAM_FLOAT:
            // A text given to a float parameter sets it to 0.
            static_cast<CParamFloat*>(p)->SetValue(isNumber ? number : 0.0f);
            p->Notify();
            break;
        case PARAM_BOOL:
            // Any number other than 0 is true; a text is false.
            static_cast<CParamBool*>(p)->SetValue(isNumber && number != 0);
            p->Notify();
            break;
        case PARAM_STRING: {
            // Zeroed first, so that a number given to a string parameter stores an empty text.
            char16_t w[128] = {};
            if (isText) ToWide(w, 128, text);
            static_cast<CParamString*>(p)->SetValue(w);
            break;
        }
        default:
            break;
    }
    Py_RETURN_NONE;
}

PyObject* SetParamRange(PyObject*, PyObject* args) {
    PyObject* self;
    const char* name;
    float lo, hi;
    if (!PyArg_ParseTuple(args, "Osff:setParamRange", &self, &name, &lo, &hi)) return nullptr;
    CScriptEffect* effect = CScriptEffect::Find(self);
    if (!effect) return Silent();
    char16_t wname[128];
    ToWide(wname, 128, name);
    CParam* p = FindParam(effect, wname);
    if (!p)
        return PyErr_Format(PyExc_RuntimeError, "setParamRange: No parameter with name '%s'", name);
    // The unchecked cast below depends on this test.
    if (p->GetKind() != PARAM_FLOAT)
        return PyErr_Format(PyExc_TypeError, "setParamRange: '%s' is not a float", name);
    static_cast<CParamFloat*>(p)->SetRange(lo, hi);
    Py_RETURN_NONE;
}

// The interpreter reads this table up to the entry with the null name, which must stay last. The
// texts are what help() shows to script authors.
PyMethodDef g_methods[] = {
    {"addParam", AddParam, METH_VARARGS,
     "addParam(effect, paramName, type)\n\nAdd a parameter to an effect instance."},
    {"addEnumParam", AddEnumParam, METH_VARARGS,
     "addEnumParam(effect, paramName, default, valueList)\n\nAdds enum parameter where the "
     "possible values are given as strings in the valueList."},
    {"addFloatParam", AddFloatParam, METH_VARARGS,
     "addFloatParam(effect, paramName, default, min, max)\n\nConvenience function to add float "
     "parameter."},
    {"addResource", AddResource, METH_VARARGS,
     "addResource(effect, name, type)\n\nAdd a resource to an effect instance."},
    {"findResource", FindResourceFn, METH_VARARGS,
     "findResource(fileName)\n\nFind a resource in the demo not necessarily bound to this "
     "effect."},
    {"getAspectRatio", GetAspectRatio, METH_VARARGS,
     "getAspectRatio()\n\nGets the aspect ratio (4/3, 16/9, or 16/10)."},
    {"getBaseRes", GetBaseRes, METH_VARARGS,
     "getBaseRes()\n\nGets the base resolution as tuple, for example: (1024, 768)"},
    {"getParam", GetParam, METH_VARARGS,
     "getParam(effect, paramName, time)\n\nGets the value of a parameter for an effect "
     "instance.  Time is optional and if unspecified the current time is used."},
    {"getResource", GetResource, METH_VARARGS,
     "getResource(effect, resourceName)\n\nGets a resource for an effect instance."},
    {"importModule", ImportModule, METH_VARARGS,
     "importModule(effect, resourceName, moduleName)\n\nImports script module from resource."},
    {"registerEffect", RegisterEffectFn, METH_VARARGS,
     "registerEffect(effectClass, effectName)\n\nRegister a new effect with the demo system."},
    {"setFinalTint", SetFinalTint, METH_VARARGS,
     "setFinalTint(saturation, contrast, tintAmount, r, g, b)"},
    {"setParam", SetParam, METH_VARARGS,
     "setParam(effect, paramName, value)\n\nSets the value of a parameter for an effect "
     "instance."},
    {"setParamRange", SetParamRange, METH_VARARGS,
     "setParamRange(effect, paramName, min, max)\n\nSets the range of a float parameter."},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals. The interpreter holds pointers
// to this definition and the table, so both must have static lifetime.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "demo", nullptr, -1, g_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Returns a new reference, or null with the exception set when the module cannot be created.
PyObject* InitDemoModule() {
    return PyModule_Create(&g_module);
}
