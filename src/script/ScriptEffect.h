// Effect types written as script classes: the record of each registered class, and the
// effect that forwards the timeline's calls to an instance of it.
#pragma once

#include <string>
#include <vector>

#include "demo/Effect.h"

typedef struct _object PyObject;
class CScriptResource;
struct EffectInfo;

// One demo.registerEffect call.
struct ScriptEffectClass {
    char16_t name[128];
    CScriptResource* owner;  // compared only, never used
    PyObject* classObject;   // owned
    EffectInfo* info;
    ScriptEffectClass* next;
};

// Registers the class under its name (cut to 127 characters) for the loading resource.
void RegisterScriptClass(PyObject* classObject, const char* name, CScriptResource* owner);
// Unregisters and frees the records of one owner, or of every owner for null.
void UnregisterScriptClasses(CScriptResource* owner);

// A rerun script replaces its classes only when it runs to its end: until then its old
// records are kept out of the registry. Detach takes the owner's records out (the list they
// form is returned), Restore registers such a list again, Free frees it.
ScriptEffectClass* DetachScriptClasses(CScriptResource* owner);
void RestoreScriptClasses(ScriptEffectClass* list);
void FreeScriptClasses(ScriptEffectClass* list);
// The names of a list's classes, and of those registered now for an owner.
void ScriptClassNames(const ScriptEffectClass* list, std::vector<std::u16string>& names);
void ScriptClassNames(CScriptResource* owner, std::vector<std::u16string>& names);

class CScriptEffect final : public CDemoEffect {
public:
    explicit CScriptEffect(ScriptEffectClass* record);

    int SetResource(uint32_t index, IResource* resource) override;
    void ExecuteCommand(float time, const char16_t* value) override;
    void Render(const RenderContext& context) override;

    PyObject* Instance() const { return instance_; }
    // Whether the instance was made and its create() returned. While create errors are held
    // (a reload deciding whether the new class may replace the old), a failure keeps its
    // exception for TakeCreateError instead of printing it.
    bool Created() const { return created_; }
    static void HoldCreateErrors(bool hold);
    // Makes the kept exception the interpreter's current error again; false when none is kept.
    bool TakeCreateError();
    // The live script effect whose instance is that object, or null.
    static CScriptEffect* Find(PyObject* instance);
    static uint32_t LiveCount();

private:
    ~CScriptEffect() override;
    // The instance's method, from the cache or looked up again (a missing method is an
    // error on every call); a new reference, or null with the error set.
    PyObject* Method(PyObject*& cache, const char* name);

    CScriptEffect* prev_ = nullptr;
    CScriptEffect* next_ = nullptr;
    PyObject* instance_ = nullptr;
    PyObject* class_ = nullptr;
    // The bound methods the engine calls, looked up once.
    PyObject* render_ = nullptr;
    PyObject* command_ = nullptr;
    PyObject* setResource_ = nullptr;
    bool created_ = false;
    // The failure of the instance or its create(), while errors are held.
    PyObject* errorType_ = nullptr;
    PyObject* errorValue_ = nullptr;
    PyObject* errorTrace_ = nullptr;

    void CreateFailed();
};

// The render module's shared drawing objects, made with the first script effect and released
// with the last.
void CreateSharedDrawing();
void ReleaseSharedDrawing();
