/*
 * Bridges the effect registry to Python classes. Registering a class puts a record on a linked
 * list and hands its address to the registry, which passes it back to the factory when an effect
 * of that type is made. The effect then instantiates the class, runs its create() and forwards
 * render, command and resource calls through cached bound methods. Python failures are printed
 * here rather than passed to the caller, except create errors held during a reload. The lists and
 * counters are plain globals with no locking.
 */
#include "script/ScriptHost.h"
// (the interpreter's header first)
#include "script/ScriptEffect.h"

#include "demo/EffectRegistry.h"
#include "demo/IResource.h"
#include "gr/Gr.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace {

// Process-wide like the interpreter: the registered script classes, and the live script
// effects, through which the demo module finds the effect of a script object and whose count
// keeps the render module's shared drawing objects.
ScriptEffectClass* g_classes = nullptr;
CScriptEffect* g_effects = nullptr;
uint32_t g_effectCount = 0;
// Set while a reloaded script's effects are made anew (see CScriptEffect::HoldCreateErrors).
bool g_holdCreateErrors = false;

// The registry hands back the record pointer given to RegisterEffect, so a record has to stay
// allocated for as long as it is registered.
CDemoEffect* MakeScriptEffect(void* record) {
    return QM_NEW(CScriptEffect, static_cast<ScriptEffectClass*>(record));
}

}  // namespace

void RegisterScriptClass(PyObject* classObject, const char* name, CScriptResource* owner) {
    auto* r = static_cast<ScriptEffectClass*>(QM_ALLOC(sizeof(ScriptEffectClass), 0));
    ToWide(r->name, 128, name);
    r->owner = owner;
    // The record holds its own reference, dropped when the record is freed.
    Py_INCREF(classObject);
    r->classObject = classObject;
    r->next = g_classes;
    g_classes = r;
    r->info = RegisterEffect(r->name, EFFECT_SCRIPT, MakeScriptEffect, r);
}

void UnregisterScriptClasses(CScriptResource* owner) {
    // The link points at the pointer that leads to the current record, so unlinking the head needs
    // no special case; after a removal it stays put, since it already leads to the next record.
    ScriptEffectClass** link = &g_classes;
    while (ScriptEffectClass* r = *link) {
        if (owner && r->owner != owner) {
            link = &r->next;
            continue;
        }
        *link = r->next;
        // Unregistering comes before the free because the registry entry still refers to this
        // record.
        UnregisterEffect(r->info);
        Py_DECREF(r->classObject);
        QM_FREE(r);
    }
}

// Takes records out without dropping their class references, so they can be registered again
// unchanged. Pushing each one at the front reverses the order, and RestoreScriptClasses reverses
// it back: C, B, A is detached as A, B, C and restored as C, B, A.
ScriptEffectClass* DetachScriptClasses(CScriptResource* owner) {
    ScriptEffectClass* detached = nullptr;
    ScriptEffectClass** link = &g_classes;
    while (ScriptEffectClass* r = *link) {
        if (r->owner != owner) {
            link = &r->next;
            continue;
        }
        *link = r->next;
        UnregisterEffect(r->info);
        // The registry entry is gone; RestoreScriptClasses fills in a new one.
        r->info = nullptr;
        r->next = detached;
        detached = r;
    }
    return detached;
}

void RestoreScriptClasses(ScriptEffectClass* list) {
    while (ScriptEffectClass* r = list) {
        list = r->next;
        r->next = g_classes;
        g_classes = r;
        r->info = RegisterEffect(r->name, EFFECT_SCRIPT, MakeScriptEffect, r);
    }
}

// For detached lists only: it does not unregister anything, so a record still in the registry must
// not be passed here.
void FreeScriptClasses(ScriptEffectClass* list) {
    while (ScriptEffectClass* r = list) {
        list = r->next;
        Py_DECREF(r->classObject);
        QM_FREE(r);
    }
}

void ScriptClassNames(const ScriptEffectClass* list, std::vector<std::u16string>& names) {
    for (const ScriptEffectClass* r = list; r; r = r->next) names.push_back(r->name);
}

// Walks the registered list, so records that are currently detached are not reported.
void ScriptClassNames(CScriptResource* owner, std::vector<std::u16string>& names) {
    for (const ScriptEffectClass* r = g_classes; r; r = r->next)
        if (r->owner == owner) names.push_back(r->name);
}

CScriptEffect::CScriptEffect(ScriptEffectClass* record) {
    // The effect joins the list before any script code runs, but Find can match it only once
    // instance_ is set: from create() on, not yet during the class's __init__.
    next_ = g_effects;
    if (g_effects) g_effects->prev_ = this;
    g_effects = this;
    if (++g_effectCount == 1) CreateSharedDrawing();
    class_ = record->classObject;
    // The effect's own reference keeps the class alive even when its record is freed while the
    // effect still exists.
    Py_INCREF(class_);
    instance_ = PyObject_CallNoArgs(class_);
    if (!instance_) {
        CreateFailed();
        return;
    }
    render_ = PyObject_GetAttrString(instance_, "render");
    command_ = PyObject_GetAttrString(instance_, "executeCommand");
    setResource_ = PyObject_GetAttrString(instance_, "setResource");
    // A method missing here is no failure yet: its cache stays null and Method looks it up again
    // when it is called. The pending AttributeError must go before more Python code is run.
    PyErr_Clear();
    PyObject* r = PyObject_CallMethod(instance_, "create", nullptr);
    // The interpreter's own message names neither the class nor its file.
    if (!r && PyErr_ExceptionMatches(PyExc_AttributeError) && PyType_Check(class_) &&
        !PyObject_HasAttrString(instance_, "create")) {
        // Replaced only when create is really absent; an AttributeError raised inside an existing
        // create() keeps its own message and traceback.
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "effect class '%s' has no method create",
                     reinterpret_cast<PyTypeObject*>(class_)->tp_name);
    }
    created_ = r != nullptr;
    if (!r) CreateFailed();
    Py_XDECREF(r);
}

void CScriptEffect::HoldCreateErrors(bool hold) {
    g_holdCreateErrors = hold;
}

void CScriptEffect::CreateFailed() {
    if (!g_holdCreateErrors) return PrintScriptError();
    Py_CLEAR(errorType_);
    Py_CLEAR(errorValue_);
    Py_CLEAR(errorTrace_);
    // Fetch moves the exception into the three members and clears the interpreter's error state,
    // so construction ends with no error pending.
    PyErr_Fetch(&errorType_, &errorValue_, &errorTrace_);
}

bool CScriptEffect::TakeCreateError() {
    if (!errorType_) return false;
    // Restore takes over the three references, hence the members are nulled without a decref;
    // otherwise the destructor would release them a second time.
    PyErr_Restore(errorType_, errorValue_, errorTrace_);
    errorType_ = errorValue_ = errorTrace_ = nullptr;
    return true;
}

CScriptEffect::~CScriptEffect() {
    // Tested before the decrement, so the last effect releases the shared objects while it still
    // counts as live.
    if (g_effectCount == 1) ReleaseSharedDrawing();
    --g_effectCount;
    Py_XDECREF(render_);
    Py_XDECREF(command_);
    Py_XDECREF(setResource_);
    Py_XDECREF(instance_);
    Py_XDECREF(class_);
    Py_XDECREF(errorType_);
    Py_XDECREF(errorValue_);
    Py_XDECREF(errorTrace_);
    if (prev_) prev_->next_ = next_;
    else g_effects = next_;
    if (next_) next_->prev_ = prev_;
}

CScriptEffect* CScriptEffect::Find(PyObject* instance) {
    // The null test keeps Find(nullptr) from returning an effect whose instance could not be made.
    for (CScriptEffect* e = g_effects; e; e = e->next_)
        if (e->instance_ && e->instance_ == instance) return e;
    return nullptr;
}

uint32_t CScriptEffect::LiveCount() { return g_effectCount; }

PyObject* CScriptEffect::Method(PyObject*& cache, const char* name) {
    if (cache) {
        // One reference stays in the cache and one goes to the caller, who must release it after
        // the call.
        Py_INCREF(cache);
        return cache;
    }
    if (!instance_) {
        char type[64];
        ToUtf8(type, sizeof(type), GetTypeName());
        PyErr_Format(PyExc_RuntimeError, "effect '%s' has no script instance", type);
        return nullptr;
    }
    cache = PyObject_GetAttrString(instance_, name);
    if (!cache) return nullptr;
    Py_INCREF(cache);
    return cache;
}

void CScriptEffect::Render(const RenderContext& context) {
    g_scriptDemoTime = context.demoTime;
    // Points at the caller's context, so it is valid only during this call and is cleared at the
    // end, on the error path too.
    g_scriptRenderContext = &context;
    if (PyObject* m = Method(render_, "render")) {
        PyObject* args[2] = {PyFloat_FromDouble(context.localTime),
                             PyFloat_FromDouble(context.frameDelta)};
        PyObject* r = PyObject_Vectorcall(m, args, 2, nullptr);
        Py_DECREF(args[0]);
        Py_DECREF(args[1]);
        Py_DECREF(m);
        if (r) Py_DECREF(r);
        else PrintScriptRenderError();
    } else {
        PrintScriptRenderError();
    }
    if (Gr::IDevice* device = GetScriptDevice()) {
        // Set after the script has run, whether or not it failed, so that a scissor or viewport it
        // changed does not carry over to later drawing.
        device->SetScissor(Gr::Rect{0, 0, 1, 1});
        device->SetViewport(Gr::Rect{0, 0, 1, 1});
    }
    g_scriptRenderContext = nullptr;
}

void CScriptEffect::ExecuteCommand(float time, const char16_t* value) {
    PyObject* m = Method(command_, "executeCommand");
    if (!m) return PrintScriptError();
    PyObject* r = nullptr;
    // The command text is UTF-16; lone surrogates pass through rather than fail the call.
    int order = -1;
    const char16_t* v = value ? value : u"";
    PyObject* text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(v),
                                           Py_ssize_t(StrLenW(v) * 2), "surrogatepass", &order);
    if (text) {
        PyObject* args[2] = {PyFloat_FromDouble(time), text};
        r = PyObject_Vectorcall(m, args, 2, nullptr);
        Py_DECREF(args[0]);
        Py_DECREF(text);
    }
    Py_DECREF(m);
    if (r) Py_DECREF(r);
    else PrintScriptError();
}

int CScriptEffect::SetResource(uint32_t index, IResource* resource) {
    // The base class stores the resource first, and its result is returned whatever the script
    // does; a Python error is only printed.
    int result = CDemoEffect::SetResource(index, resource);
    const char16_t *name = nullptr, *type = nullptr;
    GetResourceSlot(index, &name, &type);
    char text[128];
    ToUtf8(text, sizeof(text), name);
    PyObject* m = Method(setResource_, "setResource");
    if (!m) {
        // The interpreter's own message names neither the class nor why the engine called.
        if (PyErr_ExceptionMatches(PyExc_AttributeError) && class_ && PyType_Check(class_)) {
            PyErr_Clear();
            PyErr_Format(PyExc_AttributeError,
                         "effect class '%s' has no method setResource (called for resource "
                         "slot %u, '%s')",
                         reinterpret_cast<PyTypeObject*>(class_)->tp_name, index, text);
        }
        PrintScriptError();
        return result;
    }
    // The script receives the slot's name as a string, not the index or the resource itself.
    PyObject* r = PyObject_CallFunction(m, "s", text);
    Py_DECREF(m);
    if (r) Py_DECREF(r);
    else PrintScriptError();
    return result;
}
