// Effects: the entries of the demo's timeline. Every effect class derives from CDemoEffect,
// which keeps the timing, commands, parameters and resource slots; a class overrides only
// what gives it behaviour (Render, ExecuteCommand, SetResource).
#pragma once

#include <cstdint>

#include "demo/WideString.h"
#include "runtime/Array.h"

class CParam;
class IResource;

// What the frame loop hands to every Render call.
struct RenderContext {
    float aspectRatio;  // the demo's width over height
    float localTime;    // seconds since the effect's start
    float frameDelta;   // this frame's step in seconds, times the speed; 0 while paused
    float demoTime;     // the demo clock in seconds
};

// Indices are not range-checked: callers pass only indices below the matching count.
class IEffect {
public:
    // Adds a command at time (seconds after the effect's start) and marks the demo's command
    // replay, so that the next timeline update runs every command due up to now again.
    virtual void AddCommand(float time, const char16_t* value) = 0;
    virtual float GetReservedValue() = 0;
    // The index-th command in time order.
    virtual void GetCommand(uint32_t index, float* time, const char16_t** value) = 0;
    virtual uint32_t GetCommandCount() = 0;
    virtual int32_t GetId() = 0;
    virtual int32_t GetLayer() = 0;
    virtual float GetLength() = 0;
    virtual const char16_t* GetName() = 0;
    virtual CParam* GetParam(uint32_t index) = 0;
    // Hidden parameters are not counted.
    virtual uint32_t GetParamCount() = 0;
    // The resource bound to a slot, or null.
    virtual IResource* GetResource(uint32_t index) = 0;
    virtual uint32_t GetResourceCount() = 0;
    virtual void GetResourceSlot(uint32_t index, const char16_t** name, const char16_t** type) = 0;
    virtual float GetStart() = 0;
    virtual const char16_t* GetTypeName() = 0;
    // Brings back a hidden parameter of that name, or adds a float parameter; the added
    // parameters stay sorted by name, so look the parameter up by name afterwards.
    virtual void AddParam(const char16_t* name) = 0;
    // Hides the first parameter of that name; AddParam brings it back with its settings.
    virtual void RemoveParam(const char16_t* name) = 0;
    virtual void GetReservedPair(uint32_t* first, uint32_t* second) = 0;
    // The index of the first parameter AddParam created, or -1.
    virtual int32_t GetFirstAddedParam() = 0;
    // Destroys the instance.
    virtual void Release() = 0;
    // Removes the first command (in time order) less than 0.001 s from time.
    virtual void RemoveCommand(float time) = 0;
    virtual void SetId(int32_t id) = 0;
    virtual void SetLayer(int32_t layer) = 0;
    virtual void SetLength(float length) = 0;
    virtual void SetName(const char16_t* name) = 0;
    // Binds a resource whose type name is the slot's type, ignoring ASCII case: 0 when bound,
    // non-zero (and the slot unchanged) for a null resource or another type.
    virtual int SetResource(uint32_t index, IResource* resource) = 0;
    virtual void SetStart(float start) = 0;

protected:
    virtual ~IEffect() = default;

public:
    // Runs a command that fell due; time is relative to the effect's start.
    virtual void ExecuteCommand(float time, const char16_t* value) = 0;
    virtual void Render(const RenderContext& context) = 0;
};

class CDemoEffect : public IEffect {
public:
    CDemoEffect();
    CDemoEffect(const CDemoEffect&) = delete;
    CDemoEffect& operator=(const CDemoEffect&) = delete;

    void AddCommand(float time, const char16_t* value) override;
    float GetReservedValue() override { return 0.0f; }
    void GetCommand(uint32_t index, float* time, const char16_t** value) override;
    uint32_t GetCommandCount() override { return static_cast<uint32_t>(commands_.Count()); }
    int32_t GetId() override { return id_; }
    int32_t GetLayer() override { return layer_; }
    float GetLength() override { return length_; }
    const char16_t* GetName() override { return name_.CStr(); }
    CParam* GetParam(uint32_t index) override { return params_[index]; }
    uint32_t GetParamCount() override { return static_cast<uint32_t>(params_.Count()); }
    IResource* GetResource(uint32_t index) override { return bound_[index]; }
    uint32_t GetResourceCount() override { return static_cast<uint32_t>(bound_.Count()); }
    void GetResourceSlot(uint32_t index, const char16_t** name, const char16_t** type) override;
    float GetStart() override { return start_; }
    const char16_t* GetTypeName() override { return typeName_.CStr(); }
    void AddParam(const char16_t* name) override;
    void RemoveParam(const char16_t* name) override;
    void GetReservedPair(uint32_t* first, uint32_t* second) override;
    int32_t GetFirstAddedParam() override { return firstAdded_; }
    void Release() override;
    void RemoveCommand(float time) override;
    void SetId(int32_t id) override { id_ = id; }
    void SetLayer(int32_t layer) override { layer_ = layer; }
    void SetLength(float length) override { length_ = length; }
    void SetName(const char16_t* name) override { name_.Assign(name); }
    int SetResource(uint32_t index, IResource* resource) override;
    void SetStart(float start) override { start_ = start; }

protected:
    ~CDemoEffect() override;

public:
    void ExecuteCommand(float, const char16_t*) override {}
    void Render(const RenderContext&) override {}

    // Appends a parameter of a kind (PARAM_BOOL ... PARAM_STRING; another number gives a
    // boolean) in its constructed state; the effect owns it. The added-by-name tail is not
    // touched, so effects declare their parameters before anything is added by name.
    CParam* DeclareParam(uint32_t kind, const char16_t* name);
    // Appends an unbound slot accepting resources of the given type name.
    void AddResourceSlot(const char16_t* name, const char16_t* type);
    // The name the instance was created under (set by the registry).
    void SetTypeName(const char16_t* typeName) { typeName_.Assign(typeName); }

private:
    struct Command {
        float time;
        CWideString value;
    };

    void SortAddedParams();

    TArray<Command> commands_{16};
    int32_t id_ = 0;
    int32_t layer_ = 0;
    float length_ = 0;
    CWideString name_;
    TArray<CParam*> params_{16};
    TArray<CParam*> hidden_{16};
    int32_t firstAdded_ = -1;
    TArray<CWideString> slotStrings_{16};
    TArray<IResource*> bound_{16};
    float start_ = 0;
    CWideString typeName_;
};
