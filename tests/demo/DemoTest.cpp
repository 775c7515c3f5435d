// The demo engine: the effect and resource tables, the timeline update with its commands,
// the frame loop's data side, clearing and destruction.
#include "demo/Demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DemoProbe.h"

namespace {

using probe::AsProbe;
using probe::DemoRef;
using probe::Events;
using probe::ProbeEffect;

IEffect* AddTimed(CDemo* demo, int32_t id, const char16_t* type, float start, float length,
                  int32_t layer) {
    IEffect* e = demo->CreateEffect(type);
    e->SetId(id);
    e->SetStart(start);
    e->SetLength(length);
    e->SetLayer(layer);
    EXPECT_EQ(demo->AddEffect(e), id);
    return e;
}

// The demo starts paused, so an update at a seeked time does not move the clock.
IEffect* ActiveAt(CDemo* demo, float time, uint32_t layer = 0) {
    demo->SetTime(time);
    demo->UpdateTimeline(0);
    return layer < demo->GetLayerCount() ? demo->GetLayerEffect(layer) : nullptr;
}

TEST(Demo, ConstructedState) {
    DemoRef demo;
    EXPECT_TRUE(demo->IsPaused());
    EXPECT_EQ(demo->GetTime(), 0.0f);
    EXPECT_EQ(demo->GetSpeed(), 1.0f);
    EXPECT_FLOAT_EQ(demo->GetAspectRatio(), 4.0f / 3.0f);
    uint32_t w = 0, h = 0;
    demo->GetBaseResolution(&w, &h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 768u);
    EXPECT_EQ(demo->GetEffectCount(), 0u);
    EXPECT_EQ(demo->GetResourceCount(), 0u);
    EXPECT_EQ(demo->GetMultisampleCount(), 0u);
    EXPECT_EQ(demo->GetLastUpdateTime(), -1.0f);
    EXPECT_EQ(std::u16string(demo->GetName()), u"");
    EXPECT_EQ(demo->GetWindow(), nullptr);
    // The five resource types are registered by the construction.
    const char16_t* masks = nullptr;
    ASSERT_NE(demo->GetResourceType(0, &masks), nullptr);
    EXPECT_EQ(std::u16string(demo->GetResourceType(0, &masks)), u"mp3");
    EXPECT_EQ(std::u16string(demo->GetResourceType(4, &masks)), u"script");
    EXPECT_EQ(demo->GetResourceType(5, &masks), nullptr);
}

TEST(Demo, CurrentDemoIsTheFirstConstructed) {
    ASSERT_EQ(GetCurrentDemo(), nullptr);
    CDemo* first = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    CDemo* second = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    EXPECT_EQ(GetCurrentDemo(), first);
    // A command added to an effect marks the replay of the current demo only, even when the
    // effect is the other demo's.
    first->UpdateTimeline(0);
    second->UpdateTimeline(0);
    IEffect* e = AddTimed(second, 0, u"probe0", 0, 1, 0);
    e->AddCommand(0, u"x");
    EXPECT_EQ(first->GetLastUpdateTime(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(second->GetLastUpdateTime(), 0.0f);
    second->Release();
    EXPECT_EQ(GetCurrentDemo(), first);
    first->Release();
    EXPECT_EQ(GetCurrentDemo(), nullptr);
    // Releasing the current demo destroyed the resource types; the next demo brings them back.
    EXPECT_EQ(GetResourceType(0, nullptr), nullptr);
    DemoRef again;
    EXPECT_EQ(GetCurrentDemo(), again.demo);
    EXPECT_EQ(std::u16string(GetResourceType(0, nullptr)), u"mp3");
}

TEST(Demo, EffectTable) {
    DemoRef demo;
    IEffect* a = AddTimed(demo.demo, 0, u"probe0", 0, 1, 0);
    IEffect* b = AddTimed(demo.demo, 5, u"probe0", 0, 1, 0);
    EXPECT_EQ(demo->GetEffectCount(), 6u);
    EXPECT_EQ(demo->GetEffect(0), a);
    EXPECT_EQ(demo->GetEffect(5), b);
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(demo->GetEffect(i), nullptr) << i;
    // Removing empties the entry and leaves the effect to the caller.
    EXPECT_EQ(demo->RemoveEffect(b), 5);
    EXPECT_EQ(demo->GetEffect(5), nullptr);
    EXPECT_EQ(demo->GetEffectCount(), 6u);
    b->Release();
    // A negative id has no entry.
    IEffect* c = demo->CreateEffect(u"probe0");
    c->SetId(-2);
    EXPECT_EQ(demo->AddEffect(c), -2);
    EXPECT_EQ(demo->GetEffectCount(), 6u);
    c->Release();
    int32_t flags = 0;
    EXPECT_NE(demo->GetEffectType(0, &flags), nullptr);
}

TEST(Demo, SettingsTable) {
    DemoRef demo;
    struct {
        uint32_t count, want;
    } cases[] = {{0, 0}, {2, 2}, {4, 4}, {1, 4}, {3, 4}, {8, 4}};
    for (auto& c : cases) {
        demo->SetMultisample(c.count);
        EXPECT_EQ(demo->GetMultisampleCount(), c.want) << c.count;
    }
    std::u16string longName(200, u'n');
    demo->SetName(longName.c_str());
    EXPECT_EQ(std::u16string(demo->GetName()), longName.substr(0, 127));
    demo->SetAspectRatio(1.6f);
    EXPECT_EQ(demo->GetAspectRatio(), 1.6f);
    demo->SetSpeed(2);
    EXPECT_EQ(demo->GetSpeed(), 2.0f);
    demo->SetTime(-3);
    EXPECT_EQ(demo->GetTime(), 0.0f);
    demo->SetTime(4.5f);
    EXPECT_EQ(demo->GetTime(), 4.5f);
}

TEST(Demo, LayerTableFollowsTheTime) {
    DemoRef demo;
    IEffect* one = AddTimed(demo.demo, 1, u"probe0", 0, 10, 0);
    IEffect* two = AddTimed(demo.demo, 2, u"probe0", 5, 10, 0);
    IEffect* never = AddTimed(demo.demo, 3, u"probe0", 5, 0, 1);
    IEffect* high = AddTimed(demo.demo, 4, u"probe0", 2, 2, 3);
    struct {
        float time;
        IEffect* layer0;
        IEffect* layer3;
    } cases[] = {
        {0, one, nullptr}, {3, one, high},        {4, one, nullptr},  {5, two, nullptr},
        {7, two, nullptr}, {10, two, nullptr},    {12, two, nullptr}, {15, nullptr, nullptr},
        {2, one, high},    {4.99f, one, nullptr},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ActiveAt(demo.demo, c.time, 0), c.layer0) << c.time;
        EXPECT_EQ(ActiveAt(demo.demo, c.time, 3), c.layer3) << c.time;
        // Start 5 with length 0: never active, so layer 1 stays empty.
        EXPECT_EQ(ActiveAt(demo.demo, c.time, 1), nullptr) << c.time;
    }
    EXPECT_NE(never, nullptr);
    // The table keeps its size when its entries empty.
    ActiveAt(demo.demo, 20);
    EXPECT_EQ(demo->GetLayerCount(), 4u);
}

TEST(Demo, CommandsRunOnceAndAgainAfterSeekingBack) {
    DemoRef demo;
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 2, 10, 0));
    e->AddCommand(1.0f, u"go");
    struct {
        float time;
        size_t runs;  // total after the update
    } steps[] = {{2.0f, 0},
                 {2.5f, 0},
                 {3.0f, 1},
                 {3.5f, 1},
                 {6.0f, 1},
                 // seek back: nothing at 2.5, then forward past 3 again
                 {2.5f, 1},
                 {3.2f, 2},
                 {4.0f, 2}};
    for (auto& s : steps) {
        ActiveAt(demo.demo, s.time);
        EXPECT_EQ(e->commands.size(), s.runs) << s.time;
        EXPECT_EQ(demo->GetLastUpdateTime(), s.time);
    }
    ASSERT_FALSE(e->commands.empty());
    EXPECT_EQ(e->commands[0].first, 1.0f);  // relative to the effect's start
    EXPECT_EQ(e->commands[0].second, "go");
}

TEST(Demo, CommandAtZeroRunsOnTheFirstUpdate) {
    DemoRef demo;
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    e->AddCommand(0.0f, u"first");
    demo->UpdateTimeline(0);
    ASSERT_EQ(e->commands.size(), 1u);
    EXPECT_EQ(e->commands[0].second, "first");
}

TEST(Demo, AddCommandReplaysEverythingUpToNow) {
    DemoRef demo;
    ProbeEffect* a = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    ProbeEffect* b = AsProbe(AddTimed(demo.demo, 1, u"probe0", 1, 10, 1));
    a->AddCommand(1.0f, u"a1");
    a->AddCommand(4.0f, u"a4");
    b->AddCommand(0.5f, u"b");
    ActiveAt(demo.demo, 3);
    EXPECT_EQ(Events(), (std::vector<std::string>{"command 0 a1", "command 1 b"}));
    Events().clear();
    a->AddCommand(2.0f, u"a2");  // marks the replay
    EXPECT_EQ(demo->GetLastUpdateTime(), std::numeric_limits<float>::infinity());
    demo->UpdateTimeline(0);
    // Every command due up to 3 s again: time order within an effect, id order across them.
    EXPECT_EQ(Events(), (std::vector<std::string>{"command 0 a1", "command 0 a2", "command 1 b"}));
    Events().clear();
    demo->UpdateTimeline(0);
    EXPECT_TRUE(Events().empty());
}

TEST(Demo, CommandsRunOnlyWhileTheirEffectIsActive) {
    DemoRef demo;
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 1, 2, 0));
    e->AddCommand(5.0f, u"late");  // due at 6 s, after the effect ended at 3 s
    e->AddCommand(1.5f, u"inside");
    ActiveAt(demo.demo, 0.5f);
    ActiveAt(demo.demo, 7);
    EXPECT_TRUE(e->commands.empty());  // skipped over while inactive
    ActiveAt(demo.demo, 0);
    ActiveAt(demo.demo, 2.6f);
    ASSERT_EQ(e->commands.size(), 1u);
    EXPECT_EQ(e->commands[0].second, "inside");
}

TEST(Demo, FrameStepSmoothing) {
    ResetFrameStepSmoothing();
    // Worked by hand: a = a + (s - a) / 8; result = a + d / 8; d = d + s - result.
    double a = 0.03, d = 0;
    for (int i = 0; i < 200; ++i) {
        a = a + (0.016 - a) * 0.125;
        double r = a + d * 0.125;
        d = d + 0.016 - r;
        EXPECT_NEAR(SmoothFrameStep(0.016f), r, 1e-6) << i;
    }
    EXPECT_NEAR(a, 0.016, 1e-6);
    // A stall passes at once with everything owed.
    EXPECT_NEAR(SmoothFrameStep(0.3f), 0.3 + d, 1e-6);
    EXPECT_NEAR(SmoothFrameStep(0.3f), 0.3, 1e-6);
    ResetFrameStepSmoothing();
    EXPECT_NEAR(SmoothFrameStep(0.016f), 0.02825, 1e-7);
    ResetFrameStepSmoothing();
}

TEST(Demo, LetterboxTable) {
    struct {
        float monitor, demo;
        uint32_t w, h, wantW, wantH;
    } cases[] = {
        {4.0f / 3.0f, 16.0f / 9.0f, 1024, 768, 1024, 576},
        {16.0f / 9.0f, 4.0f / 3.0f, 1280, 720, 720, 720},
        {4.0f / 3.0f, 4.0f / 3.0f, 800, 600, 800, 600},
        {4.0f / 3.0f, 1.0f, 800, 600, 600, 600},
    };
    for (auto& c : cases) {
        uint32_t w = 0, h = 0;
        LetterboxSize(c.monitor, c.demo, c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST(Demo, RunFrameRendersLayersInOrder) {
    ResetFrameStepSmoothing();
    DemoRef demo;
    ASSERT_TRUE(demo.GiveDevice());
    demo->SetAspectRatio(16.0f / 9.0f);
    ProbeEffect* low = AsProbe(AddTimed(demo.demo, 7, u"probe0", 1, 10, 0));
    ProbeEffect* top = AsProbe(AddTimed(demo.demo, 2, u"probe0", 0, 10, 2));
    demo->SetTime(3);
    // Paused: nothing advances, everything renders.
    demo->RunFrame(0.016f);
    EXPECT_EQ(demo->GetTime(), 3.0f);
    ASSERT_EQ(low->renders.size(), 1u);
    ASSERT_EQ(top->renders.size(), 1u);
    EXPECT_EQ(low->renders[0].localTime, 2.0f);
    EXPECT_EQ(top->renders[0].localTime, 3.0f);
    EXPECT_EQ(low->renders[0].frameDelta, 0.0f);
    EXPECT_EQ(low->renders[0].demoTime, 3.0f);
    EXPECT_EQ(low->renders[0].aspectRatio, 16.0f / 9.0f);
}

TEST(Demo, EffectsAddedWhileRenderingJoinTheTable) {
    DemoRef demo;
    ASSERT_TRUE(demo.GiveDevice());
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    int32_t next = 100;
    e->onRender = [&] {
        // Far beyond the table's size, so that it moves while the frame walks it.
        int32_t id = next * 10;
        AddTimed(demo.demo, id, u"probe0", 0, 10, next);
        ++next;
    };
    // Three renders of the first effect: the warm-up's frame, its pass, and one more frame.
    demo->WarmUp();
    demo->RunFrame(0);
    EXPECT_EQ(next, 103);
    EXPECT_EQ(demo->GetEffectCount(), 1021u);
    // The effects added during the warm-up rendered in its pass too.
    EXPECT_EQ(AsProbe(demo->GetEffect(1000))->renders.size(), 2u);
    ResetFrameStepSmoothing();
}

TEST(Demo, RunFrameAdvancesTheClockTimesTheSpeed) {
    ResetFrameStepSmoothing();
    DemoRef demo;
    ASSERT_TRUE(demo.GiveDevice());
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    demo->SetPaused(false);
    demo->SetSpeed(2);
    demo->RunFrame(0.016f);
    // The first smoothed step of 0.016 from the starting average 0.03 is 0.02825.
    EXPECT_NEAR(demo->GetTime(), 2 * 0.02825, 1e-6);
    ASSERT_EQ(e->renders.size(), 1u);
    EXPECT_NEAR(e->renders[0].frameDelta, 2 * 0.02825, 1e-6);
    // The context holds the time from before the update.
    EXPECT_EQ(e->renders[0].demoTime, 0.0f);
    ResetFrameStepSmoothing();
}

TEST(Demo, FinishedAfterTheFirstUpdateWithoutMusic) {
    DemoRef demo;
    ASSERT_TRUE(demo.GiveDevice());
    EXPECT_FALSE(demo->IsFinished());
    demo->RunFrame(0.016f);
    EXPECT_TRUE(demo->IsFinished());
    // A replay mark is not the end of the demo; the next update is.
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    e->AddCommand(1, u"x");
    EXPECT_FALSE(demo->IsFinished());
    demo->RunFrame(0.016f);
    EXPECT_TRUE(demo->IsFinished());
    ResetFrameStepSmoothing();
}

TEST(Demo, NoFrameWithoutADevice) {
    ResetFrameStepSmoothing();
    DemoRef demo;
    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 10, 0));
    demo->SetPaused(false);
    demo->RunFrame(0.016f);
    // Nothing advances and nothing renders.
    EXPECT_EQ(demo->GetTime(), 0.0f);
    EXPECT_TRUE(e->renders.empty());
    EXPECT_FALSE(demo->IsFinished());
    ResetFrameStepSmoothing();
}

TEST(Demo, WarmUpRendersEveryEffectOnce) {
    DemoRef demo;
    ASSERT_TRUE(demo.GiveDevice());
    ProbeEffect* now = AsProbe(AddTimed(demo.demo, 0, u"probe0", 0, 1, 0));
    ProbeEffect* later = AsProbe(AddTimed(demo.demo, 1, u"probe0", 50, 1, 1));
    demo->WarmUp();
    // The frame renders the active one; the warm-up pass then every effect at local time 0.
    ASSERT_EQ(now->renders.size(), 2u);
    ASSERT_EQ(later->renders.size(), 1u);
    EXPECT_EQ(later->renders[0].localTime, 0.0f);
    EXPECT_EQ(now->renders[1].localTime, 0.0f);
    ResetFrameStepSmoothing();
}

TEST(Demo, ResourcesAddRemoveAndReload) {
    DemoRef demo;
    RegisterResourceType(u"probe", u"*.probe", probe::MakeProbeResource);
    IResource* a = demo->CreateResource(u"probe", u"a.png");
    IResource* b = demo->CreateResource(u"probe", u"b.png");
    IResource* plain = demo->CreateResource(u"sound", u"x.wav");
    EXPECT_EQ(std::u16string(plain->GetTypeName()), u"sound");
    demo->AddResource(a);
    demo->AddResource(b);
    demo->AddResource(plain);
    ASSERT_EQ(demo->GetResourceCount(), 3u);
    demo->RemoveResource(b);
    ASSERT_EQ(demo->GetResourceCount(), 2u);
    EXPECT_EQ(demo->GetResource(0), a);
    EXPECT_EQ(demo->GetResource(1), plain);
    demo->RemoveResource(b);  // not in the list any more
    EXPECT_EQ(demo->GetResourceCount(), 2u);
    b->Release();

    ProbeEffect* e = AsProbe(AddTimed(demo.demo, 0, u"probe2", 0, 1, 0));
    EXPECT_EQ(e->SetResource(1, a), 0);
    e->setResourceCalls = 0;
    Events().clear();
    demo->SetBaseResolution(640, 480);
    uint32_t w = 0, h = 0;
    demo->GetBaseResolution(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // Reloaded in list order, every slot offered its binding again, commands replayed.
    EXPECT_EQ(Events(), (std::vector<std::string>{"reload a.png"}));
    EXPECT_EQ(e->setResourceCalls, 2);
    EXPECT_EQ(e->GetResource(1), a);
    EXPECT_EQ(e->GetResource(0), nullptr);
    EXPECT_EQ(demo->GetLastUpdateTime(), std::numeric_limits<float>::infinity());
}

TEST(Demo, ReleaseDestroysEffectsBeforeResources) {
    CDemo* demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
    probe::RegisterProbeEffects();
    RegisterResourceType(u"probe", u"*.probe", probe::MakeProbeResource);
    demo->AddResource(demo->CreateResource(u"probe", u"r0"));
    demo->AddResource(demo->CreateResource(u"probe", u"r1"));
    AddTimed(demo, 3, u"probe1", 0, 1, 0)->SetResource(0, demo->GetResource(0));
    AddTimed(demo, 1, u"probe1", 0, 1, 0);
    Events().clear();
    demo->Release();
    EXPECT_EQ(Events(), (std::vector<std::string>{"release effect 1", "release effect 3",
                                                  "release resource r0", "release resource r1"}));
}

}  // namespace
