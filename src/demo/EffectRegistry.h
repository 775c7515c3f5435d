// The effect registry: effect types by name, each with the factory that makes its instances.
// Built-in types are registered at program start, script classes while their scripts load.
// Main thread only.
#pragma once

#include <cstdint>

#include "runtime/Hash.h"

class CDemoEffect;

// Makes a new instance of a type from the user data it was registered with. Every effect
// class derives from CDemoEffect, so that the registry can give each instance its type name.
using EffectFactory = CDemoEffect* (*)(void* userData);

// Flags of built-in types and of script classes; reported, not interpreted.
enum : int32_t { EFFECT_BUILT_IN = 1, EFFECT_SCRIPT = 3 };

struct EffectInfo : THashLink, THashKeyStrPtr<char16_t> {
    // The name is not copied: it must live as long as the record.
    EffectInfo(const char16_t* name, int32_t flags, EffectFactory factory, void* userData);
    EffectInfo(const EffectInfo&) = delete;
    EffectInfo& operator=(const EffectInfo&) = delete;
    // Takes the record out of the registry's table and type list.
    virtual ~EffectInfo();

    const char16_t* name;
    int32_t flags;
    EffectFactory factory;
    void* userData;
};

// Adds a record; a name registered before keeps being the one that CreateEffect finds.
EffectInfo* RegisterEffect(const char16_t* name, int32_t flags, EffectFactory factory,
                           void* userData);
// A new instance of the type (the first record of that name, compared exactly), or an inert
// CDemoEffect for a name nothing registered; either way its type name is a copy of typeName.
// Never null.
CDemoEffect* CreateEffect(const char16_t* typeName);
// The index-th type in ascending order of UTF-16 units, with its flags; null and 0 past the
// end.
const char16_t* GetEffectType(uint32_t index, int32_t* flags);
// Removes the record and destroys it.
void UnregisterEffect(EffectInfo* info);
