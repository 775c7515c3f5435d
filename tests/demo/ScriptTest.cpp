// The demo script document: loading, saving and the round trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "DemoProbe.h"
#include "demo/Curve.h"
#include "demo/Param.h"
#include "files/Path.h"
#include "package/Package.h"
#include "xml/Xml.h"

namespace {

namespace fs = std::filesystem;
using probe::AsProbe;
using probe::DemoRef;

std::u16string W(const fs::path& p) {
    return ToWide(p.string());
}

// A folder of its own for every test, removed afterwards.
class Script : public ::testing::Test {
protected:
    // The process id and the test name make the folder unique among parallel runs; whatever an
    // earlier run left under that name is cleared first.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qm_script_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Loads a document given as text, from a file in the test's folder.
    bool Load(const std::string& xml, const char* name = "script.xml") {
        // The document's folder matters as well as its text: relative resource files are resolved
        // against it. A later Load in the same test goes into the same demo, which some tests use
        // to see what survives.
        WriteText(dir / name, xml);
        return demo->LoadScriptFile(W(dir / name).c_str());
    }
    // Saves and parses the saved document.
    XmlNodePtr SaveAndParse(const char* name = "saved.xml") {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. Callers test the pointer they get.
        EXPECT_TRUE(demo->SaveScript(W(dir / name).c_str()));
        return XmlNodePtr(ParseXmlFile(W(dir / name).c_str()));
    }

    fs::path dir;
    DemoRef demo;
};

// A missing node and a missing attribute both read as "<absent>", so a broken lookup becomes a
// readable mismatch and an attribute that is present but empty can still be told apart.
std::u16string Attr(const IXmlNode* n, const char16_t* name) {
    const char16_t* v = n ? n->GetAttribute(name, nullptr) : nullptr;
    return v ? v : u"<absent>";
}

// Follows child names downwards. Once a name is not found the rest of the walk stays null, so
// callers check just the final result.
const IXmlNode* Path(const IXmlNode* n, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) n = n ? n->FindChild(name) : nullptr;
    return n;
}

// Looks up by name and gives null if there is no such parameter or if the first one with that name
// is not a float. Unlike Attr, it needs a non-null effect.
CParamFloat* FloatParam(IEffect* e, const char16_t* name) {
    for (uint32_t i = 0; i < e->GetParamCount(); ++i)
        if (std::u16string(e->GetParam(i)->GetName()) == name)
            return dynamic_cast<CParamFloat*>(e->GetParam(i));
    return nullptr;
}

TEST_F(Script, ConfigTable) {
    // A row holds a config element, the values expected after loading and the ratio expected in
    // the saved file. The last two differ for 5:4: it loads as 5 / 4 = 1.25 but is written as 4:3.
    // A ratio that does not read, or one that divides by zero such as 3:0, gives 4:3 both ways.
    struct {
        const char* config;
        const char16_t* name;
        float aspect;
        uint32_t w, h;
        const char16_t* savedAspect;
    } cases[] = {
        {"<config/>", u"", 4.0f / 3.0f, 1024, 768, u"4:3"},
        {"", u"", 4.0f / 3.0f, 1024, 768, u"4:3"},  // no config at all
        {"<config name='Moth' aspectRatio='16:9' baseResolution='1280x720'/>", u"Moth", 1.7777778f,
         1280, 720, u"16:9"},
        {"<config aspectRatio='16:10'/>", u"", 1.6f, 1024, 768, u"16:10"},
        {"<config aspectRatio='5:4'/>", u"", 1.25f, 1024, 768, u"4:3"},
        {"<config aspectRatio='wide'/>", u"", 4.0f / 3.0f, 1024, 768, u"4:3"},
        {"<config aspectRatio='3:0'/>", u"", 4.0f / 3.0f, 1024, 768, u"4:3"},
    };
    // The rows share one demo, so they also show that absent attributes go back to their defaults:
    // the 16:10 row follows one with a name and 1280x720, yet expects an empty name and 1024x768.
    for (auto& c : cases) {
        ASSERT_TRUE(Load(std::string("<script>") + c.config + "</script>")) << c.config;
        EXPECT_EQ(std::u16string(demo->GetName()), c.name) << c.config;
        EXPECT_EQ(demo->GetAspectRatio(), c.aspect) << c.config;
        uint32_t w = 0, h = 0;
        demo->GetBaseResolution(&w, &h);
        EXPECT_EQ(w, c.w) << c.config;
        EXPECT_EQ(h, c.h) << c.config;
        XmlNodePtr saved = SaveAndParse();
        ASSERT_TRUE(saved);
        EXPECT_EQ(std::u16string(saved->GetName()), u"script");
        EXPECT_EQ(Attr(saved->FindChild(u"config"), u"aspectRatio"), c.savedAspect) << c.config;
    }
}

TEST_F(Script, ResolutionPartsThatDoNotScanKeepTheirValue) {
    ASSERT_TRUE(Load("<s><config baseResolution='640x480'/></s>"));
    // Without a height after the 'x', the width is replaced and the height stays from the previous
    // load: 800 from here, 480 from the line above. This differs from a missing attribute, which
    // gives 1024x768.
    ASSERT_TRUE(Load("<s><config baseResolution='800x'/></s>"));
    uint32_t w = 0, h = 0;
    demo->GetBaseResolution(&w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 480u);
    // 300 characters go in and the first 127 are kept; the overlong name is cut and the load still
    // succeeds.
    std::string longName(300, 'x');
    ASSERT_TRUE(Load("<s><config name='" + longName + "'/></s>"));
    EXPECT_EQ(std::u16string(demo->GetName()), std::u16string(127, u'x'));
}

TEST_F(Script, MissingFileOrBrokenDocumentFails) {
    // Fails because there is no such file; the second case has the file but leaves its config
    // element open.
    EXPECT_FALSE(demo->LoadScriptFile(W(dir / "none.xml").c_str()));
    LogCapture log;
    EXPECT_FALSE(Load("<script><config></script>"));
}

TEST_F(Script, DuplicateEffectIdsAndTableGaps) {
    LogCapture log;
    ASSERT_TRUE(Load(R"(<script><timeline>
        <effect id="3" type="probe0" name="first"/>
        <effect id="3" type="probe0" name="second"/>
        <effect id="0" type="probe0" name="zero"/>
        <effect id="5" type="probe0" name="five"/>
        <effect id="-4" type="probe0" name="negative"/>
        <effect type="probe0" name="default id"/>
    </timeline></script>)"));
    // The count is the highest id plus one, 5 + 1, and not the number of entries: three of the six
    // entries got no slot, and three of the six slots are empty.
    ASSERT_EQ(demo->GetEffectCount(), 6u);
    // Of two entries with the same id the first keeps the slot; the later one is dropped with a
    // message.
    EXPECT_EQ(std::u16string(demo->GetEffect(3)->GetName()), u"first");
    EXPECT_EQ(std::u16string(demo->GetEffect(0)->GetName()), u"zero");
    EXPECT_EQ(std::u16string(demo->GetEffect(5)->GetName()), u"five");
    // Ids that no entry used are null slots, so code that walks the effects up to GetEffectCount
    // has to expect null. The entry with id -4 gets no slot and, as the messages below show, no
    // report.
    for (uint32_t id : {1u, 2u, 4u}) EXPECT_EQ(demo->GetEffect(id), nullptr) << id;
    using M = std::pair<unsigned, std::u16string>;
    // The id-less entry reads as id 0, which "zero" took already.
    EXPECT_EQ(log.All(), (std::vector<M>{{2, u"Multiple effects with id 3"},
                                         {2, u"Multiple effects with id 0"}}));
}

TEST_F(Script, HugeIdsAndLayersAreRefused) {
    LogCapture log;
    // The table grows to the highest id, so taking 2147483647 at its word would ask for over two
    // billion slots. The entry is refused instead.
    ASSERT_TRUE(Load(R"(<script><timeline>
        <effect id="2147483647" type="probe0" name="huge"/>
        <effect id="1" type="probe0" name="deep" start="0" length="5" layer="2147483647"/>
    </timeline></script>)"));
    EXPECT_EQ(demo->GetEffectCount(), 2u);  // the huge id took no room
    // A layer that is too large does not cost the effect its place: it is kept, with the layer
    // lowered to the limit.
    EXPECT_EQ(demo->GetEffect(1)->GetLayer(), kMaxLayer);
    using M = std::pair<unsigned, std::u16string>;
    EXPECT_EQ(log.All(),
              (std::vector<M>{{2, u"Effect id 2147483647 is too large (at most 65535)"},
                              {2, u"Effect layer 2147483647 is too large (at most 65535)"}}));
}

TEST_F(Script, EffectEntriesAndCurveReferences) {
    LogCapture log;
    ASSERT_TRUE(Load(R"(<script><timeline>
        <effect id="0" type="colorClear" name="clear" start="1.5" length="2.25" layer="4">
            <param name="color_r" value="12" curve="1"/>
            <param name="color_g" value="34" curve="2"/>
            <param name="color_b" value="56" curve="-5"/>
            <param name="extra" value="0.5" curve="0"/>
        </effect>
        <effect id="1" type="unknownKind" name="inert"/>
    </timeline><modifiers><curves>
        <curve id="4" name="c0"/>
        <curve id="7" name="c1" type="Linear"/>
    </curves></modifiers></script>)"));
    IEffect* e = demo->GetEffect(0);
    // 1.5 and 2.25 are exact in binary, so plain equality works here.
    EXPECT_EQ(e->GetStart(), 1.5f);
    EXPECT_EQ(e->GetLength(), 2.25f);
    EXPECT_EQ(e->GetLayer(), 4);
    // Position 1 is the second curve, whatever its own id says.
    ASSERT_NE(FloatParam(e, u"color_r")->GetCurve(), nullptr);
    // The reference says 1 and the curve's own id is 7: the curves are numbered from 0 by their
    // place in the document, and their id attribute plays no part in the lookup.
    EXPECT_EQ(FloatParam(e, u"color_r")->GetCurve()->GetId(), 7);
    EXPECT_EQ(FloatParam(e, u"color_r")->GetValue(), 12.0f);
    // Position 2 does not exist: reported, value kept, no curve.
    EXPECT_EQ(FloatParam(e, u"color_g")->GetCurve(), nullptr);
    // A bad curve reference costs the parameter its curve but not its value.
    EXPECT_EQ(FloatParam(e, u"color_g")->GetValue(), 34.0f);
    EXPECT_EQ(FloatParam(e, u"color_b")->GetCurve(), nullptr);
    // A parameter the effect does not declare is added by name.
    ASSERT_NE(FloatParam(e, u"extra"), nullptr);
    EXPECT_EQ(FloatParam(e, u"extra")->GetCurve()->GetId(), 4);
    // An effect of a type nobody registered is still created and keeps its type name, without a
    // message.
    EXPECT_EQ(std::u16string(demo->GetEffect(1)->GetTypeName()), u"unknownKind");
    using M = std::pair<unsigned, std::u16string>;
    // The reference -5 is reported as a 32-bit unsigned number: 4294967296 - 5 = 4294967291. The
    // references to 1 and 0 are valid and leave no message.
    EXPECT_EQ(log.All(),
              (std::vector<M>{{2, u"Invalid curve id 2."}, {2, u"Invalid curve id 4294967291."}}));
}

TEST_F(Script, ResourceBindingsByPositionAndSlotName) {
    LogCapture log;
    // The ids 9 and 8 differ from the positions 0 and 1 on purpose, so a binding that went by id
    // would find the wrong resource or none.
    ASSERT_TRUE(Load(R"(<script>
        <resources>
            <resource id="9" name="wall" type="image" file="tex/wall.png"/>
            <resource id="8" name="floor" type="image" file="tex/floor.png"/>
            <resource name="noise" type="sound" file="x.wav"/>
        </resources>
        <timeline>
            <effect id="0" type="probe1" resource="1"/>
            <effect id="1" type="probe2" resource="0">
                <resource name="mesh" id="0"/>
                <resource name="tex" id="1"/>
                <resource name="nothing" id="0"/>
            </effect>
            <effect id="2" type="probe1" resource="7"/>
            <effect id="3" type="probe2">
                <resource name="tex" id="3"/>
                <resource name="mesh" id="-1"/>
                <resource name="mesh" id="-9"/>
            </effect>
        </timeline></script>)"));
    ASSERT_EQ(demo->GetResourceCount(), 3u);
    IResource* wall = demo->GetResource(0);
    IResource* floor = demo->GetResource(1);
    // The file in the document is relative; after loading it is joined to the folder of the
    // script.
    EXPECT_EQ(std::u16string(wall->GetFile()), W(dir / "tex/wall.png"));
    EXPECT_EQ(std::u16string(wall->GetName()), u"wall");
    // The id attribute is kept as read, even though bindings go by position; a resource without
    // one gets -1.
    EXPECT_EQ(dynamic_cast<CDemoResource*>(wall)->id, 9);
    EXPECT_EQ(dynamic_cast<CDemoResource*>(demo->GetResource(2))->id, -1);
    EXPECT_EQ(std::u16string(demo->GetResource(2)->GetTypeName()), u"sound");

    // With a single slot the resource attribute of the effect is enough: position 1 is the floor.
    EXPECT_EQ(demo->GetEffect(0)->GetResource(0), floor);
    // Two slots: the shorthand is not used, the children bind by slot name.
    EXPECT_EQ(demo->GetEffect(1)->GetResource(0), floor);
    // Slot 0 is "tex" and slot 1 is "mesh", whatever order the children come in. The child named
    // "nothing" matches no slot and is passed over.
    EXPECT_EQ(demo->GetEffect(1)->GetResource(1), wall);
    // Positions outside the list bind nothing.
    EXPECT_EQ(demo->GetEffect(2)->GetResource(0), nullptr);
    // Position 3 is one past the end of the three resources, and -1 and -9 lie before the start.
    EXPECT_EQ(demo->GetEffect(3)->GetResource(0), nullptr);
    EXPECT_EQ(demo->GetEffect(3)->GetResource(1), nullptr);
    // Unlike a bad curve reference, a bad resource position or slot name is not reported.
    EXPECT_EQ(log.Count(), 0u);

    // Saved: ids become positions, bindings refer to them, files are relative with '\'.
    XmlNodePtr saved = SaveAndParse();
    ASSERT_TRUE(saved);
    const IXmlNode* res = saved->FindChild(u"resources");
    ASSERT_EQ(res->GetChildCount(), 3u);
    // The saved id is the position, 0, where the source had 9.
    EXPECT_EQ(Attr(res->GetChild(0), u"id"), u"0");
    EXPECT_EQ(Attr(res->GetChild(0), u"file"), u"tex\\wall.png");
    EXPECT_EQ(Attr(res->GetChild(1), u"id"), u"1");
    EXPECT_EQ(Attr(res->GetChild(2), u"file"), u"x.wav");
    EXPECT_EQ(Attr(res->GetChild(2), u"type"), u"sound");
    const IXmlNode* timeline = saved->FindChild(u"timeline");
    EXPECT_EQ(Attr(timeline->GetChild(0), u"resource"), u"1");
    const IXmlNode* two = timeline->GetChild(1);
    // The short form is written for an effect with one slot; this one has two, so its bindings are
    // written as children.
    EXPECT_EQ(Attr(two, u"resource"), u"<absent>");
    // The bindings come out in slot order, tex before mesh, though the source had mesh first. The
    // unmatched "nothing" is gone.
    ASSERT_EQ(two->GetChildCount(), 2u);
    EXPECT_EQ(Attr(two->GetChild(0), u"name"), u"tex");
    EXPECT_EQ(Attr(two->GetChild(0), u"id"), u"1");
    EXPECT_EQ(Attr(two->GetChild(1), u"name"), u"mesh");
    EXPECT_EQ(Attr(two->GetChild(1), u"id"), u"0");
    // An empty slot writes no attribute at all, so loading it again leaves the slot empty.
    EXPECT_EQ(Attr(timeline->GetChild(2), u"resource"), u"<absent>");

    // Saved into another folder, the files point back up.
    fs::create_directories(dir / "out");
    // The path is worked out from the folder of the saved file: from out, wall.png is one folder
    // up and then down into tex.
    XmlNodePtr elsewhere = SaveAndParse("out/saved.xml");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(Attr(elsewhere->FindChild(u"resources")->GetChild(0), u"file"), u"..\\tex\\wall.png");
}

TEST_F(Script, MusicComesFromTheMp3ResourceOnly) {
    LogCapture log;  // the files are missing: the music reports it and keeps the name
    ASSERT_TRUE(Load(R"(<script><resources>
        <resource type="MP3" file="loud.mp3"/>
        <resource type="mp3" file="song.ogg"/>
    </resources></script>)"));
    // The type name is compared with its case, so "MP3" makes a plain resource and does not set
    // the music, although it comes first.
    EXPECT_EQ(std::u16string(demo->GetMusicFile()), W(dir / "song.ogg"));
    EXPECT_EQ(std::u16string(demo->GetResource(0)->GetTypeName()), u"MP3");
    // Loading again clears the demo, which unloads the music.
    ASSERT_TRUE(Load("<script/>"));
    EXPECT_EQ(std::u16string(demo->GetMusicFile()), u"");
    EXPECT_EQ(demo->GetResourceCount(), 0u);
}

TEST_F(Script, CommandSets) {
    ASSERT_TRUE(Load(R"(<script><timeline>
        <effect id="0" type="probe0" start="0" length="10"/>
        <effect id="2" type="probe0" start="0" length="10"/>
    </timeline><modifiers><commandSets>
        <commands effect="0"><command time="3" value="late"/><command time="1" value="early"/></commands>
        <commands effect="1"><command time="1" value="empty entry"/></commands>
        <commands effect="-1"><command time="1" value="none"/></commands>
        <commands effect="9"><command time="1" value="beyond"/></commands>
        <commands><command time="1" value="absent"/></commands>
        <commands effect="2"><command value="at zero"/></commands>
    </commandSets></modifiers></script>)"));
    // Two commands, so the set without an effect attribute was dropped and not given to effect 0.
    // That is unlike an effect without an id, which does read as 0. The sets for the empty slot 1,
    // for -1 and for 9 are passed over too.
    IEffect* e = demo->GetEffect(0);
    ASSERT_EQ(e->GetCommandCount(), 2u);
    float t;
    const char16_t* v;
    // Commands are sorted by time while loading: the document has 3 before 1.
    e->GetCommand(0, &t, &v);
    EXPECT_EQ(t, 1.0f);
    EXPECT_EQ(std::u16string(v), u"early");
    ASSERT_EQ(demo->GetEffect(2)->GetCommandCount(), 1u);
    // Loading marked the replay; the first update runs what is due at 0.
    demo->UpdateTimeline(0);
    // The command without a time reads as time 0 and is due at once, while those of effect 0 wait
    // for 1 and 3.
    ASSERT_EQ(AsProbe(demo->GetEffect(2))->commands.size(), 1u);
    EXPECT_EQ(AsProbe(demo->GetEffect(2))->commands[0].second, "at zero");
    EXPECT_TRUE(AsProbe(e)->commands.empty());

    XmlNodePtr saved = SaveAndParse();
    const IXmlNode* sets = Path(saved.get(), {u"modifiers", u"commandSets"});
    ASSERT_NE(sets, nullptr);
    // Effects with commands get a set each; the four sets that matched no effect are not in the
    // saved file.
    ASSERT_EQ(sets->GetChildCount(), 2u);
    EXPECT_EQ(Attr(sets->GetChild(0), u"effect"), u"0");
    EXPECT_EQ(Attr(sets->GetChild(0)->GetChild(0), u"value"), u"early");
    // The saved order is the sorted one, so the second command is the one at 3, first in the
    // source.
    EXPECT_EQ(Attr(sets->GetChild(0)->GetChild(1), u"time"), u"3");
    EXPECT_EQ(Attr(sets->GetChild(1), u"effect"), u"2");
}

TEST_F(Script, SavingRenumbersTheUsedCurves) {
    // The references are by position: 2, 0, 2 and 3. Position 1 is used by no parameter, and
    // position 2 is shared by two.
    ASSERT_TRUE(Load(R"(<script><timeline>
        <effect id="0" type="colorClear">
            <param name="color_r" value="1" curve="2"/>
            <param name="color_g" value="2" curve="0"/>
            <param name="color_b" value="3" curve="2"/>
        </effect>
        <effect id="1" type="colorClear">
            <param name="color_r" value="4" curve="3"/>
        </effect>
    </timeline><modifiers><curves>
        <curve id="10" name="zero" type="Linear"><keys><key time="0" value="1"/></keys></curve>
        <curve id="11" name="unused"/>
        <curve id="12" name="two" type="Spline" min="-1" max="2">
            <modifier op="Add" function="Saw" min="0.5" max="1.5" frequency="3" fftPos="7"/>
            <keys><key time="2" value="5"/><key time="1" value="6"/></keys>
        </curve>
        <curve id="13" name="three"/>
    </curves></modifiers></script>)"));
    XmlNodePtr saved = SaveAndParse();
    const IXmlNode* curves = Path(saved.get(), {u"modifiers", u"curves"});
    ASSERT_NE(curves, nullptr);
    // Four curves were loaded and three are in use; saving drops the unused one.
    ASSERT_EQ(curves->GetChildCount(), 3u);
    std::vector<std::u16string> names;
    for (size_t i = 0; i < curves->GetChildCount(); ++i) {
        names.push_back(Attr(curves->GetChild(i), u"name"));
        // A one-character string from the digit, which works here because the positions stay below
        // ten.
        EXPECT_EQ(Attr(curves->GetChild(i), u"id"), std::u16string(1, u'0' + i));
    }
    // Parameters in their order: color_r (two), color_g (zero), color_b (two), then effect 1.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"two", u"zero", u"three"}));
    const IXmlNode* e0 = saved->FindChild(u"timeline")->GetChild(0);
    std::vector<std::u16string> refs;
    for (size_t i = 0; i < e0->GetChildCount(); ++i)
        refs.push_back(Attr(e0->GetChild(i), u"curve"));
    // The first use gives a curve its new number: the old 2 becomes 0, the old 0 becomes 1 and the
    // old 3 becomes 2. The shared curve is met again at color_b and keeps its 0.
    EXPECT_EQ(refs, (std::vector<std::u16string>{u"0", u"1", u"0"}));
    EXPECT_EQ(Attr(saved->FindChild(u"timeline")->GetChild(1)->GetChild(0), u"curve"), u"2");
    // The curve keeps its settings and its keys in document order.
    const IXmlNode* two = curves->GetChild(0);
    EXPECT_EQ(Attr(two, u"type"), u"Spline");
    EXPECT_EQ(Attr(two, u"min"), u"-1");
    EXPECT_EQ(Attr(two->FindChild(u"modifier"), u"function"), u"Saw");
    EXPECT_EQ(Attr(two->FindChild(u"modifier"), u"fftPos"), u"7");
    // The key at time 2 stays before the one at 1. Commands are sorted on loading, but the key
    // order of a curve is saved as it was.
    EXPECT_EQ(Attr(two->FindChild(u"keys")->GetChild(0), u"time"), u"2");
    // A curve without a modifier gets no empty modifier element.
    EXPECT_EQ(curves->GetChild(2)->FindChild(u"modifier"), nullptr);
}

// Load, save, load the saved document and save it again: both saved documents are equal,
// and the second load gives the same demo as the first.
void RoundTrip(CDemo* demo, const fs::path& source, const fs::path& dir) {
    ASSERT_TRUE(demo->LoadScriptFile(W(source).c_str()));
    ASSERT_TRUE(demo->SaveScript(W(dir / "first.xml").c_str()));
    // Taken before the second load, which replaces what the demo holds.
    uint32_t effects = demo->GetEffectCount(), resources = demo->GetResourceCount();
    ASSERT_TRUE(demo->LoadScriptFile(W(dir / "first.xml").c_str()));
    ASSERT_TRUE(demo->SaveScript(W(dir / "second.xml").c_str()));
    EXPECT_EQ(demo->GetEffectCount(), effects);
    EXPECT_EQ(demo->GetResourceCount(), resources);
    std::string first = ReadText(dir / "first.xml");
    // Two empty files would compare equal, so an empty first save is ruled out.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadText(dir / "second.xml"));
}

TEST_F(Script, RoundTripOfTheMothDemo) {
    fs::path moth = fs::path(QM_SOURCE_DIR) / "examples/moth/script.xml";
    ASSERT_TRUE(fs::exists(moth));
    // Works on a copy in the test's folder, so the saved paths are relative to the same folder:
    // music.ogg stays as it is.
    fs::copy_file(moth, dir / "script.xml");
    RoundTrip(demo.demo, dir / "script.xml", dir);
    XmlNodePtr saved(ParseXmlFile(W(dir / "first.xml").c_str()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(Attr(saved->FindChild(u"config"), u"name"), u"Moth Light");
    EXPECT_EQ(Attr(saved->FindChild(u"config"), u"aspectRatio"), u"16:9");
    EXPECT_EQ(Attr(saved->FindChild(u"config"), u"baseResolution"), u"1024x576");
    EXPECT_EQ(Attr(saved->FindChild(u"resources")->GetChild(0), u"file"), u"music.ogg");
    // Every curve of the example is used, and every effect kept.
    XmlNodePtr source(ParseXmlFile(W(moth).c_str()));
    ASSERT_TRUE(source);
    // The source and the saved file can be compared by count because neither has curves or effects
    // that saving drops.
    EXPECT_EQ(Path(saved.get(), {u"modifiers", u"curves"})->GetChildCount(),
              Path(source.get(), {u"modifiers", u"curves"})->GetChildCount());
    EXPECT_EQ(saved->FindChild(u"timeline")->GetChildCount(),
              source->FindChild(u"timeline")->GetChildCount());
}

TEST_F(Script, RoundTripOfARichScript) {
    WriteText(dir / "src/script.xml", R"(<script>
    <config name="Rich &amp; &quot;quoted&quot; ÄÖ" aspectRatio="16:10" baseResolution="1920x1200"/>
    <resources>
        <resource id="5" name="wall" type="image" file="tex/wall.png"/>
        <resource id="6" name="shader" type="material" file="fx/glow.fx"/>
        <resource id="7" name="odd" type="sound" file="../shared/x.wav"/>
        <resource name="nofile" type="scene"/>
    </resources>
    <timeline>
        <effect id="4" type="probe2" name="two slots" start="0.25" length="3.5" layer="2">
            <resource name="mesh" id="0"/>
            <param name="b" value="1e-07" curve="1"/>
            <param name="a" value="-2.5"/>
        </effect>
        <effect id="1" type="colorClear" name="clear" start="1" length="100" layer="0" resource="0">
            <param name="color_r" value="255" curve="0"/>
            <param name="color_g" value="0.125"/>
        </effect>
        <effect id="2" type="probe1" name="one slot" start="3" length="1" layer="7" resource="1"/>
        <effect id="3" type="probe1" name="bound" resource="0"/>
        <effect id="6" type="someScriptClass" name="inert"/>
    </timeline>
    <modifiers>
        <commandSets>
            <commands effect="4"><command time="2" value="b"/><command time="0.5" value="a &lt; b"/></commands>
            <commands effect="2"><command time="0" value="start"/></commands>
        </commandSets>
        <curves>
            <curve id="0" name="lin" type="linear" min="0" max="255">
                <modifier op="multiply" function="random" min="0.5" max="1" frequency="4" fftPos="0"/>
                <keys><key time="0" value="0"/><key time="1.5" value="255"/></keys>
            </curve>
            <curve id="1" name="fft" type="Spline">
                <modifier op="Subtract" function="FFT" min="0" max="2" frequency="1" fftPos="12"/>
                <keys><key time="3" value="1"/><key time="1" value="2"/><key time="2" value="0"/></keys>
            </curve>
            <curve id="2" name="dropped"/>
        </curves>
    </modifiers>
</script>)");
    // The output goes to a folder beside src, so the paths in the saved file must differ from
    // those in the source and still reach the same files.
    fs::create_directories(dir / "out");
    RoundTrip(demo.demo, dir / "src/script.xml", dir / "out");
    XmlNodePtr saved(ParseXmlFile(W(dir / "out/first.xml").c_str()));
    ASSERT_TRUE(saved);
    // The ampersand and the quotes are escaped in the file; the parsed attribute has them as plain
    // characters again, along with the letters outside ASCII.
    EXPECT_EQ(Attr(saved->FindChild(u"config"), u"name"), u"Rich & \"quoted\" ÄÖ");
    const IXmlNode* res = saved->FindChild(u"resources");
    // From out the way to the file leads up and into src. The next path, ../shared/x.wav as seen
    // from src, lies beside both folders and so needs just one step up.
    EXPECT_EQ(Attr(res->GetChild(0), u"file"), u"..\\src\\tex\\wall.png");
    EXPECT_EQ(Attr(res->GetChild(2), u"file"), u"..\\shared\\x.wav");
    // The reloaded demo reads the same files as the first.
    char16_t full[kMaxPath];
    // The demo now holds the first saved script, whose paths go through "..". Making the path full
    // removes such steps, so it can be compared with the plain location.
    ASSERT_TRUE(PathFull(demo->GetResource(0)->GetFile(), full, kMaxPath));
    EXPECT_EQ(std::u16string(full), W(dir / "src/tex/wall.png"));
    // The curve named "dropped" is used by no parameter.
    EXPECT_EQ(Path(saved.get(), {u"modifiers", u"curves"})->GetChildCount(), 2u);
    // The highest id is 6, which makes seven slots for five effects: 0 and 5 are empty.
    EXPECT_EQ(demo->GetEffectCount(), 7u);
    IEffect* two = demo->GetEffect(4);
    // The effect names its "mesh" slot alone, which is slot 1.
    EXPECT_EQ(two->GetResource(1), demo->GetResource(0));
    // A material offered to an image slot is refused.
    EXPECT_EQ(demo->GetEffect(2)->GetResource(0), nullptr);
    // The same effect type takes the image at position 0, so the refusal above comes from the
    // resource's type and not from the slot.
    EXPECT_EQ(demo->GetEffect(3)->GetResource(0), demo->GetResource(0));
    // Commands survive the round trip, including the one whose text has an escaped '<'.
    EXPECT_EQ(two->GetCommandCount(), 2u);
}

TEST_F(Script, BuildPackageHoldsTheFilesAndTheScript) {
    WriteText(dir / "tex/wall.png", "wall bytes");
    WriteText(dir / "music.ogg", "not packaged");
    ASSERT_TRUE(Load(R"(<script><config name="Packed"/><resources>
        <resource name="wall" type="image" file="tex/wall.png"/>
        <resource name="song" type="mp3" file="music.ogg"/>
        <resource name="gone" type="image" file="missing.png"/>
    </resources></script>)"));
    // BuildPackage changes the working folder of the whole process, so the old one is kept to be
    // put back for the tests that follow.
    fs::path cwd = fs::current_path();
    LogCapture log;
    // The result is stored instead of asserted here, so a failure cannot leave the test before the
    // working folder is restored.
    bool built = demo->BuildPackage(W(dir / "demo.dat").c_str());
    // Building leaves the package's folder as the working folder.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir));
    // Has to come before TearDown, which deletes the folder that is the working folder at this
    // point.
    fs::current_path(cwd);
    ASSERT_TRUE(built);
    // A resource whose file is missing is reported and left out, while the build still succeeds.
    // The music file causes no message.
    EXPECT_EQ(log.Texts(), (std::vector<std::u16string>{u"PackageAddFile - couldn't open '" +
                                                        W(dir / "missing.png") + u"'"}));
    ASSERT_TRUE(OpenPackage(W(dir / "demo.dat").c_str()));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadPackageFile(u"wall.png", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "wall bytes");
    EXPECT_FALSE(ReadPackageFile(u"music.ogg", bytes));
    // The script goes into the package under this fixed name; the read replaces the bytes of
    // wall.png in the buffer.
    ASSERT_TRUE(ReadPackageFile(u"script.xml", bytes));
    // The entries are wall.png and script.xml; the music and the missing image add none.
    EXPECT_EQ(PackageEntryCount(), 2u);
    ClosePackage();
    XmlNodePtr script(ParseXmlBuffer(bytes.data(), bytes.size()));
    ASSERT_TRUE(script);
    EXPECT_EQ(Attr(script->FindChild(u"config"), u"name"), u"Packed");
    // The packaged script keeps the folder in the file name, while the package entry is the bare
    // wall.png.
    EXPECT_EQ(Attr(script->FindChild(u"resources")->GetChild(0), u"file"), u"tex\\wall.png");
    // No temporary file is left behind.
    size_t files = 0;
    // The iterator does not go into subfolders, and tex itself is no regular file, so wall.png is
    // not counted.
    for (auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);  // script.xml, music.ogg and demo.dat
}

}  // namespace
