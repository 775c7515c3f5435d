#include "demo/EffectRegistry.h"

#include "demo/Effect.h"
#include "demo/FxColorClear.h"
#include "runtime/Array.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace {

// The effect registry, process-wide: built-in types register before main, script classes
// while the interpreter runs.
struct Registry {
    TStrHashTable<EffectInfo, char16_t, THashKeyStrCmp<char16_t>> table;
    // Sorted by name; equal names stay in registration order.
    TArray<EffectInfo*> types{16};

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    // Program exit: every record still registered goes (each takes itself out).
    ~Registry() {
        while (!types.Empty()) HeapDelete(types.Last());
    }
};

Registry& R() {
    static Registry registry;
    return registry;
}

// Built-in types are registered during static initialisation, before anything can ask for
// them; the registry itself is made by whichever registration comes first.
struct BuiltInEffects {
    BuiltInEffects() {
        RegisterEffect(u"colorClear", EFFECT_BUILT_IN, CFxColorClear::Create, nullptr);
    }
};
const BuiltInEffects g_builtInEffects;

}  // namespace

EffectInfo::EffectInfo(const char16_t* name, int32_t flags, EffectFactory factory, void* userData)
    : THashKeyStrPtr<char16_t>(name),
      name(name),
      flags(flags),
      factory(factory),
      userData(userData) {}

EffectInfo::~EffectInfo() {
    Registry& r = R();
    r.table.Remove(this);
    for (size_t i = 0; i < r.types.Count(); ++i) {
        if (r.types[i] == this) {
            r.types.RemoveAt(i);
            break;
        }
    }
}

EffectInfo* RegisterEffect(const char16_t* name, int32_t flags, EffectFactory factory,
                           void* userData) {
    Registry& r = R();
    auto* info = QM_NEW(EffectInfo, name, flags, factory, userData);
    r.table.Insert(info);
    r.types.Append(info);
    // Only the new record can be out of place.
    for (size_t i = r.types.Count() - 1; i > 0 && StrCmpW(r.types[i - 1]->name, name) > 0; --i) {
        r.types[i] = r.types[i - 1];
        r.types[i - 1] = info;
    }
    return info;
}

CDemoEffect* CreateEffect(const char16_t* typeName) {
    EffectInfo* info = R().table.Find(typeName);
    CDemoEffect* effect = info ? info->factory(info->userData) : QM_NEW(CDemoEffect);
    effect->SetTypeName(typeName);
    return effect;
}

const char16_t* GetEffectType(uint32_t index, int32_t* flags) {
    Registry& r = R();
    if (index >= r.types.Count()) {
        if (flags) *flags = 0;
        return nullptr;
    }
    if (flags) *flags = r.types[index]->flags;
    return r.types[index]->name;
}

void UnregisterEffect(EffectInfo* info) {
    HeapDelete(info);
}
