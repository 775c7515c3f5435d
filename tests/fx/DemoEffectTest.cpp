// The effect base class: commands, parameter lists, resource slots and ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FxTestUtil.h"
#include "demo/Curve.h"
#include "demo/Demo.h"
#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/Param.h"
#include "runtime/Heap.h"

namespace {

// Releases the effect when the scope ends, also when a failed ASSERT returns from the test early.
struct EffectPtr {
    CDemoEffect* e;
    explicit EffectPtr(CDemoEffect* e) : e(e) {}
    ~EffectPtr() { e->Release(); }
    CDemoEffect* operator->() const { return e; }
};

struct Command {
    float time;
    std::u16string value;
    // Lets whole command lists be compared with EXPECT_EQ. Times are compared exactly, which works
    // because the effect hands back the very float it was given.
    bool operator==(const Command& o) const { return time == o.time && value == o.value; }
};

std::vector<Command> Commands(IEffect* e) {
    std::vector<Command> out;
    for (uint32_t i = 0; i < e->GetCommandCount(); ++i) {
        float t;
        const char16_t* v;
        e->GetCommand(i, &t, &v);
        // The text is copied into a string, so the list stays usable after the effect removes the
        // command.
        out.push_back({t, v});
    }
    return out;
}

std::vector<std::u16string> ParamNames(IEffect* e) {
    std::vector<std::u16string> out;
    // GetParamCount and GetParam cover the visible parameters only, so a removed one does not show
    // up here.
    for (uint32_t i = 0; i < e->GetParamCount(); ++i) out.push_back(e->GetParam(i)->GetName());
    return out;
}

// Searches the visible parameters by exact name; a hidden parameter gives null, like one that
// never existed.
CParam* FindParam(IEffect* e, const char16_t* name) {
    for (uint32_t i = 0; i < e->GetParamCount(); ++i) {
        if (std::u16string(e->GetParam(i)->GetName()) == name) return e->GetParam(i);
    }
    return nullptr;
}

using Names = std::vector<std::u16string>;

TEST(EffectCommands, KeptInTimeOrder) {
    EffectPtr e(CreateEffect(u"plain"));
    e->AddCommand(2.0f, u"c");
    e->AddCommand(0.5f, u"a");
    e->AddCommand(1.0f, u"b");
    EXPECT_EQ(Commands(e.e), (std::vector<Command>{{0.5f, u"a"}, {1.0f, u"b"}, {2.0f, u"c"}}));

    e->RemoveCommand(0.998f);  // 0.002 away from 1.0: nothing
    EXPECT_EQ(e->GetCommandCount(), 3u);
    e->RemoveCommand(0.9995f);  // within 0.001 of 1.0
    EXPECT_EQ(Commands(e.e), (std::vector<Command>{{0.5f, u"a"}, {2.0f, u"c"}}));
    // With no command near the time, the call changes nothing.
    e->RemoveCommand(7);
    EXPECT_EQ(e->GetCommandCount(), 2u);
}

TEST(EffectCommands, RemoveTakesOnlyTheFirstMatch) {
    EffectPtr e(CreateEffect(u"plain"));
    e->AddCommand(3, u"x");
    e->AddCommand(1, u"y");
    e->AddCommand(3.0005f, u"z");
    // The list is searched in time order: 1, 3, 3.0005. The distances 0.0002 and 0.0003 are both
    // within 0.001, and one call removes one command.
    e->RemoveCommand(3.0002f);  // both 3 and 3.0005 are near; the earlier goes
    EXPECT_EQ(Commands(e.e), (std::vector<Command>{{1, u"y"}, {3.0005f, u"z"}}));
}

TEST(EffectCommands, AddingMarksTheDemoForReplay) {
    EffectPtr e(CreateEffect(u"colorClear"));
    // Without a current demo there is nothing to mark.
    ASSERT_EQ(GetCurrentDemo(), nullptr);
    e->AddCommand(0, u"first");
    // With no other demo around, a new demo becomes the current one, and that is where AddCommand
    // looks for the demo to mark.
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    demo->UpdateTimelineAt(12.5f);
    e->AddCommand(0, u"start");
    // Infinity as the last update time is the mark. The command at 0 lies behind the demo time
    // 12.5; the one at 4 below lies ahead of 3 and sets the mark just the same.
    EXPECT_EQ(demo->GetLastUpdateTime(), INFINITY);
    demo->UpdateTimelineAt(3);
    e->AddCommand(4, u"later");
    EXPECT_EQ(demo->GetLastUpdateTime(), INFINITY);
    demo->Release();

    // The commands belong to the effect, so all three outlive the demo. Two of them share time 0,
    // and their order is left open here; only the last one has its text checked.
    ASSERT_EQ(e->GetCommandCount(), 3u);
    float t;
    const char16_t* v;
    e->GetCommand(0, &t, &v);
    EXPECT_EQ(t, 0);
    e->GetCommand(2, &t, &v);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(std::u16string(v), u"later");
}

TEST(EffectParams, AddedByNameFormASortedTail) {
    EffectPtr e(CreateEffect(u"colorClear"));
    // -1 means that no parameter has been added by name yet. The effect declares three of its own,
    // so the first added one gets index 3.
    EXPECT_EQ(e->GetFirstAddedParam(), -1);
    e->AddParam(u"zeta");
    EXPECT_EQ(e->GetFirstAddedParam(), 3);
    e->AddParam(u"alpha");
    // Only the part from index 3 on is sorted: alpha moves ahead of zeta, while the three colours
    // keep their declared order.
    EXPECT_EQ(ParamNames(e.e), (Names{u"color_r", u"color_g", u"color_b", u"alpha", u"zeta"}));
    EXPECT_EQ(e->GetFirstAddedParam(), 3);

    auto* alpha = static_cast<CParamFloat*>(FindParam(e.e, u"alpha"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->GetKind(), PARAM_FLOAT);
    EXPECT_EQ(alpha->GetValue(), 0);
    EXPECT_EQ(alpha->GetMin(), 0);
    EXPECT_EQ(alpha->GetMax(), 1);
    // Settings that must survive hiding.
    alpha->SetRange(-3, 3);
    CCurve* curve = QM_NEW(CCurve);
    // This reference is the test's own. SetCurve takes a second one for the parameter, which makes
    // the count of 2 checked below.
    curve->AddRef();
    alpha->SetCurve(curve);

    // Removing hides the parameter but keeps the object, so adding the name again brings back its
    // range and curve instead of the defaults.
    e->RemoveParam(u"alpha");
    EXPECT_EQ(ParamNames(e.e), (Names{u"color_r", u"color_g", u"color_b", u"zeta"}));
    EXPECT_EQ(FindParam(e.e, u"alpha"), nullptr);
    e->AddParam(u"alpha");
    EXPECT_EQ(ParamNames(e.e), (Names{u"color_r", u"color_g", u"color_b", u"alpha", u"zeta"}));
    EXPECT_EQ(FindParam(e.e, u"alpha"), alpha);  // the same object
    EXPECT_EQ(alpha->GetMin(), -3);
    EXPECT_EQ(alpha->GetCurve(), curve);
    EXPECT_EQ(curve->RefCount(), 2u);

    e->RemoveParam(u"missing");
    // An unknown name is ignored: three declared and two added parameters remain.
    EXPECT_EQ(e->GetParamCount(), 5u);
    curve->Release();  // the parameter's reference goes with the effect
}

TEST(EffectParams, NamesCompareByCodeUnit) {
    EffectPtr e(CreateEffect(u"plain"));
    // The expected order follows the code units 0x41, 0x42, 0x5F, 0x61, 0x62, 0xE9. Case and
    // language rules play no part; they would put "a" next to "A1".
    for (const char16_t* n : {u"b", u"B", u"\u00e9", u"a", u"_", u"A1"}) e->AddParam(n);
    EXPECT_EQ(ParamNames(e.e), (Names{u"A1", u"B", u"_", u"a", u"b", u"\u00e9"}));
    EXPECT_EQ(e->GetFirstAddedParam(), 0);
}

TEST(EffectParams, DeclaredParamsKeepTheirPlace) {
    EffectPtr e(CreateEffect(u"plain"));
    CParam* b = e->DeclareParam(PARAM_BOOL, u"on");
    CParam* n = e->DeclareParam(PARAM_ENUM, u"mode");
    CParam* f = e->DeclareParam(PARAM_FLOAT, u"size");
    CParam* s = e->DeclareParam(PARAM_STRING, u"label");
    CParam* other = e->DeclareParam(9, u"odd");
    EXPECT_EQ(b->GetKind(), PARAM_BOOL);
    EXPECT_EQ(n->GetKind(), PARAM_ENUM);
    EXPECT_EQ(f->GetKind(), PARAM_FLOAT);
    EXPECT_EQ(s->GetKind(), PARAM_STRING);
    EXPECT_EQ(other->GetKind(), PARAM_BOOL);  // unknown kinds make a boolean
    EXPECT_EQ(static_cast<CParamFloat*>(f)->GetMax(), 1);
    EXPECT_EQ(static_cast<CParamEnum*>(n)->GetValueNameCount(), 0u);
    // Declaring does not start the sorted tail, whatever the number of parameters.
    EXPECT_EQ(e->GetFirstAddedParam(), -1);
    EXPECT_EQ(ParamNames(e.e), (Names{u"on", u"mode", u"size", u"label", u"odd"}));

    // A declared parameter that is hidden and brought back goes to the end.
    e->RemoveParam(u"mode");
    e->AddParam(u"mode");
    EXPECT_EQ(ParamNames(e.e), (Names{u"on", u"size", u"label", u"odd", u"mode"}));
    EXPECT_EQ(e->GetParam(4), n);
    // Bringing back a known name does not start the tail either; a name that is new to the effect
    // does.
    EXPECT_EQ(e->GetFirstAddedParam(), -1);
}

TEST(EffectParams, TailIndexIsNotMovedByRemovalsInFront) {
    EffectPtr e(CreateEffect(u"plain"));
    e->DeclareParam(PARAM_FLOAT, u"d0");
    e->DeclareParam(PARAM_FLOAT, u"d1");
    // With two declared parameters in front, the first added name fixes the tail index at 2.
    e->AddParam(u"y");
    e->AddParam(u"x");
    EXPECT_EQ(ParamNames(e.e), (Names{u"d0", u"d1", u"x", u"y"}));
    // The tail index stays at 2, which now names y only.
    e->RemoveParam(u"d0");
    // The list is d1, x, y at this point. d0 is appended, and sorting from index 2 reorders only y
    // and d0, so x stays in front of d0.
    e->AddParam(u"d0");
    EXPECT_EQ(ParamNames(e.e), (Names{u"d1", u"x", u"d0", u"y"}));
    // Removing until the index points past the end sorts nothing and reads nothing outside.
    e->RemoveParam(u"x");
    e->RemoveParam(u"y");
    e->RemoveParam(u"d0");
    EXPECT_EQ(ParamNames(e.e), (Names{u"d1"}));
    // The list holds only d1 and the index is still 2. After w is appended the size is 2 as well,
    // so there is nothing to sort and w stays last.
    e->AddParam(u"w");
    EXPECT_EQ(ParamNames(e.e), (Names{u"d1", u"w"}));
}

TEST(EffectResources, SlotsBindMatchingTypesIgnoringCase) {
    EffectPtr e(CreateEffect(u"plain"));
    e->AddResourceSlot(u"texture", u"IMAGE");
    e->AddResourceSlot(u"world", u"scene");
    ASSERT_EQ(e->GetResourceCount(), 2u);
    const char16_t *name, *type;
    e->GetResourceSlot(1, &name, &type);
    EXPECT_EQ(std::u16string(name), u"world");
    EXPECT_EQ(std::u16string(type), u"scene");
    EXPECT_EQ(e->GetResource(0), nullptr);
    EXPECT_EQ(e->GetResource(1), nullptr);

    CFakeResource image(u"image"), music(u"mp3");
    // SetResource returns 0 when the type name matches the slot, here "image" against "IMAGE", and
    // something else when it refuses.
    EXPECT_EQ(e->SetResource(0, &image), 0);
    EXPECT_EQ(e->GetResource(0), &image);
    EXPECT_NE(e->SetResource(1, &image), 0);
    EXPECT_EQ(e->GetResource(1), nullptr);
    // A refused binding leaves the previous one.
    EXPECT_NE(e->SetResource(0, &music), 0);
    // Null is refused like a wrong type, so a filled slot cannot be emptied this way.
    EXPECT_NE(e->SetResource(0, nullptr), 0);
    EXPECT_EQ(e->GetResource(0), &image);
}

TEST(EffectLifetime, ReleaseFreesEverythingItOwns) {
    CFakeResource image(u"image");
    CHeapTrack track;
    // The tracking heap is installed before the effect is created and stays until it is released,
    // so that each block is allocated and freed through the same heap.
    IHeap* old = SetHeap(&track);
    {
        CDemoEffect* e = CreateEffect(u"colorClear");
        e->SetName(u"intro");
        e->AddCommand(1, u"go");
        e->AddParam(u"extra");
        // A hidden parameter is no longer in the visible list, but the effect still owns it and
        // must free it.
        e->AddParam(u"hidden");
        e->RemoveParam(u"hidden");
        static_cast<CParamEnum*>(e->DeclareParam(PARAM_ENUM, u"mode"))->AddValueName(u"a");
        static_cast<CParamString*>(e->DeclareParam(PARAM_STRING, u"s"))->SetValue(u"text");
        e->AddResourceSlot(u"tex", u"image");
        e->SetResource(0, &image);
        e->Release();
    }
    // The count is read while the tracker is still installed. The old heap must then go back
    // before the tracker leaves scope, or later allocations would reach a dead object.
    uintptr_t left = track.Query(0);
    SetHeap(old);
    EXPECT_EQ(left, 0u);
}

}  // namespace
