// The effect registry: registration, lookup, creation and the sorted type list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FxTestUtil.h"
#include "demo/Effect.h"
#include "demo/EffectRegistry.h"
#include "demo/Param.h"
#include "runtime/Heap.h"

namespace {

// Walks the ordinals from 0 until GetEffectType returns null, so the result is the whole registry
// in list order, the built-in colorClear included. Each name is copied into a string, so the list
// outlives a later unregistration.
std::vector<std::u16string> TypeNames() {
    std::vector<std::u16string> names;
    int32_t flags;
    for (uint32_t i = 0; const char16_t* n = GetEffectType(i, &flags); ++i) names.push_back(n);
    return names;
}

// An effect class that remembers the user data it was made with.
class CTaggedEffect : public CDemoEffect {
public:
    explicit CTaggedEffect(void* tag) : tag(tag) {}
    // Has the signature RegisterEffect takes as its factory. The user data given at registration
    // arrives here as the tag, so a test can tell which registration made an effect.
    static CDemoEffect* Create(void* userData) { return QM_NEW(CTaggedEffect, userData); }
    void* tag;
};

// The cast is unchecked, so e must come from CTaggedEffect::Create. The effect made for an
// unregistered name is of another class, hence the dynamic_cast where a lookup is meant to fail.
void* TagOf(IEffect* e) {
    return static_cast<CTaggedEffect*>(e)->tag;
}

TEST(EffectRegistry, ColorClearIsBuiltIn) {
    std::vector<std::u16string> names = TypeNames();
    // Asking for the exact list makes this test depend on the others cleaning up: each one
    // unregisters what it registers.
    ASSERT_EQ(names, std::vector<std::u16string>{u"colorClear"});
    int32_t flags = -1;
    EXPECT_EQ(std::u16string(GetEffectType(0, &flags)), u"colorClear");
    EXPECT_EQ(flags, 1);
    // Preset to -1 so that the 0 written past the end can be told from a value left alone.
    flags = -1;
    EXPECT_EQ(GetEffectType(1, &flags), nullptr);
    EXPECT_EQ(flags, 0);

    CDemoEffect* e = CreateEffect(u"colorClear");
    EXPECT_EQ(std::u16string(e->GetTypeName()), u"colorClear");
    ASSERT_EQ(e->GetParamCount(), 3u);
    const char16_t* expected[] = {u"color_r", u"color_g", u"color_b"};
    for (uint32_t i = 0; i < 3; ++i) {
        auto* p = static_cast<CParamFloat*>(e->GetParam(i));
        ASSERT_EQ(p->GetKind(), PARAM_FLOAT);
        EXPECT_EQ(std::u16string(p->GetName()), expected[i]);
        EXPECT_EQ(p->GetValue(), 0);
        EXPECT_EQ(p->GetMin(), 0);
        EXPECT_EQ(p->GetMax(), 255);
    }
    e->Release();
}

TEST(EffectRegistry, TypeListInOrdinalOrder) {
    int tagA, tagB, tagC;
    // Capitals sort before small letters; registration order does not matter.
    EffectInfo* b = RegisterEffect(u"beta", 3, CTaggedEffect::Create, &tagB);
    EffectInfo* z = RegisterEffect(u"Zeta", 3, CTaggedEffect::Create, &tagC);
    EffectInfo* a = RegisterEffect(u"alpha", 1, CTaggedEffect::Create, &tagA);
    EXPECT_EQ(TypeNames(),
              (std::vector<std::u16string>{u"Zeta", u"alpha", u"beta", u"colorClear"}));
    int32_t flags = 0;
    GetEffectType(0, &flags);
    EXPECT_EQ(flags, 3);
    flags = -1;
    EXPECT_EQ(GetEffectType(4, &flags), nullptr);
    EXPECT_EQ(flags, 0);

    IEffect* e = CreateEffect(u"alpha");
    EXPECT_EQ(TagOf(e), &tagA);
    EXPECT_EQ(std::u16string(e->GetTypeName()), u"alpha");
    e->Release();
    // Lookups are case-sensitive.
    e = CreateEffect(u"zeta");
    // A failed lookup gives an effect that carries the name asked for and has no parameters, not a
    // null pointer.
    EXPECT_EQ(e->GetParamCount(), 0u);
    EXPECT_EQ(std::u16string(e->GetTypeName()), u"zeta");
    e->Release();

    UnregisterEffect(b);  // from the middle: the rest keep their order
    EXPECT_EQ(TypeNames(), (std::vector<std::u16string>{u"Zeta", u"alpha", u"colorClear"}));
    UnregisterEffect(z);
    UnregisterEffect(a);
    EXPECT_EQ(TypeNames(), std::vector<std::u16string>{u"colorClear"});
    e = CreateEffect(u"alpha");  // gone from the table as well
    EXPECT_EQ(e->GetParamCount(), 0u);
    EXPECT_EQ(dynamic_cast<CTaggedEffect*>(e), nullptr);
    e->Release();
}

TEST(EffectRegistry, FirstRegisteredNameWins) {
    int first, second;
    // A name may be registered twice: both entries are listed, and each has its own EffectInfo by
    // which it is removed. Creation uses the older one; once that is gone, the newer one takes
    // over.
    EffectInfo* one = RegisterEffect(u"twice", 3, CTaggedEffect::Create, &first);
    EffectInfo* two = RegisterEffect(u"twice", 3, CTaggedEffect::Create, &second);
    EXPECT_EQ(TypeNames(), (std::vector<std::u16string>{u"colorClear", u"twice", u"twice"}));
    IEffect* e = CreateEffect(u"twice");
    EXPECT_EQ(TagOf(e), &first);
    e->Release();
    UnregisterEffect(one);
    e = CreateEffect(u"twice");
    EXPECT_EQ(TagOf(e), &second);
    e->Release();
    UnregisterEffect(two);
}

TEST(EffectRegistry, ManyTypesStayFindableAcrossTableGrowth) {
    // Enough names to make the table double several times.
    std::vector<std::u16string> names;
    // The capital changes fastest, the small letter every 26 names: i = 27 gives fxBb and i = 299
    // gives fxNl. All 300 differ, and they are not registered in sorted order.
    for (int i = 0; i < 300; ++i)
        names.push_back(u"fx" + std::u16string(1, u'A' + i % 26) +
                        std::u16string(1, u'a' + i / 26));
    // Must not be resized later, since the addresses of its elements are handed out as user data.
    std::vector<int> tags(names.size());
    std::vector<EffectInfo*> infos;
    for (size_t i = 0; i < names.size(); ++i) {
        infos.push_back(RegisterEffect(names[i].c_str(), 3, CTaggedEffect::Create, &tags[i]));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        IEffect* e = CreateEffect(names[i].c_str());
        EXPECT_EQ(TagOf(e), &tags[i]) << i;
        e->Release();
    }
    std::vector<std::u16string> listed = TypeNames();
    ASSERT_EQ(listed.size(), names.size() + 1);
    // Strictly less, so this checks the order and also that no name is listed twice.
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1], listed[i]);
    for (EffectInfo* info : infos) UnregisterEffect(info);
    EXPECT_EQ(TypeNames(), std::vector<std::u16string>{u"colorClear"});
}

TEST(EffectRegistry, UnknownTypeIsInert) {
    CFakeDevice device;
    // Declared after the device it points to, so it is destroyed first.
    EffectDeviceScope scope(&device);
    CDemoEffect* e = CreateEffect(u"noSuchEffect");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e->GetTypeName()), u"noSuchEffect");
    EXPECT_EQ(e->GetParamCount(), 0u);
    e->Render(RenderContext{1.5f, 1, 0.02f, 3});
    EXPECT_TRUE(device.calls.empty());
    e->Release();
}

}  // namespace
