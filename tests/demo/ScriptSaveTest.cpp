// Saving edited curves into script.xml: the round trip of the example, line ends, the backup,
// refusals that keep the original, and the live reload leaving the editor's own save alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "DemoProbe.h"
#include "demo/Curve.h"
#include "demo/CurveEdit.h"
#include "demo/Param.h"
#include "demo/ScriptSave.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

namespace fs = std::filesystem;
using probe::DemoRef;

// Splits at '\n' and drops it; a '\r' before it would stay in the line. A final newline adds no
// empty line, so "a\nb\n" gives two entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// Walks the effect's parameters to the float one with this name. An empty effect slot, an unknown
// name or a parameter of another kind gives null; the kind is tested before the static_cast, which
// checks nothing itself. The result is the demo's own curve, so edits through it are what
// SaveEditedCurves sees.
CCurve* CurveOf(CDemo* demo, uint32_t effect, const char16_t* param) {
    IEffect* e = demo->GetEffect(effect);
    for (uint32_t i = 0; e && i < e->GetParamCount(); ++i)
        if (std::u16string(e->GetParam(i)->GetName()) == param &&
            e->GetParam(i)->GetKind() == PARAM_FLOAT)
            return static_cast<CParamFloat*>(e->GetParam(i))->GetCurve();
    return nullptr;
}

// A null curve reads as no keys, so a missing curve shows up as a failed comparison with the
// expected keys instead of a crash.
std::vector<CurveKey> KeysOf(const CCurve* c) {
    return c ? ReadCurveState(c).keys : std::vector<CurveKey>{};
}

// Gives a test its own folder, the script path in it and an empty demo. The process id and the
// test name in the folder name keep parallel runs apart.
class ScriptSave : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qm_curvesave_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise add files to the
        // Leftovers checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
        script = dir / "script.xml";
    }
    void TearDown() override {
        // The read-only case can leave the folder without write permission, and its entries could
        // not be deleted then. TearDown also runs after a failed ASSERT, so the permission is
        // given back here and not just in the test.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    bool Load(CDemo* demo) { return demo->LoadScriptFile(ToWide(script.string()).c_str()); }
    // Moves key `key` of the curve by dv, through the editor.
    void MoveKey(CCurve* curve, uint32_t key, float dv) {
        // The editor works on the curve itself, so the change outlives this local editor. The key
        // is selected by its index, not its time, and the drag has a time offset of 0: only the
        // value moves.
        CCurveEditor editor;
        editor.Attach(curve, false);
        editor.Select(key, false);
        editor.BeginDrag();
        editor.DragTo(0, dv, DragAxis::kFree);
        editor.EndDrag();
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives names in no set order; sorting lets the tests compare against
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir, script;
    DemoRef demo;
};

TEST_F(ScriptSave, TheExampleDiffersOnlyInTheMovedKeyAndLoadsWithIt) {
    // Works on a copy, because saving rewrites the script in place and puts a backup next to it.
    fs::copy_file(fs::path(QM_SOURCE_DIR) / "examples/moth/script.xml", script);
    const std::string original = ReadText(script);
    ASSERT_TRUE(Load(demo.demo));
    // "dusk red": the key at 6 s goes from 180 to 150.
    CCurve* dusk = CurveOf(demo.demo, 0, u"color_r");
    ASSERT_NE(dusk, nullptr);
    MoveKey(dusk, 1, -30);
    std::string why;
    ASSERT_TRUE(SaveEditedCurves(demo.demo, why)) << why;

    std::vector<std::string> before = Lines(original), after = Lines(ReadText(script));
    // Has to stop the test on a mismatch: the loop below indexes both lists with the same i.
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.push_back(before[i] + " -> " + after[i]);
    EXPECT_EQ(changed,
              std::vector<std::string>{"                    <key time=\"6\" value=\"180\"/> -> "
                                       "                    <key time=\"6\" value=\"150\"/>"});
    // The backup holds the bytes from before the save, not the edited text.
    EXPECT_EQ(ReadText(dir / "script.xml.bak"), original);
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"script.xml", "script.xml.bak"}));

    // A second demo reads the file from disk, so the keys compared below come from the saved text
    // and not from the edited curve in memory.
    DemoRef again;
    ASSERT_TRUE(Load(again.demo));
    EXPECT_EQ(KeysOf(CurveOf(again.demo, 0, u"color_r")),
              (std::vector<CurveKey>{{0, 20}, {6, 150}}));
    // The curve shared by two parameters is one curve element, saved once.
    EXPECT_EQ(KeysOf(CurveOf(again.demo, 1, u"color_g")),
              KeysOf(CurveOf(demo.demo, 1, u"color_r")));
}

TEST_F(ScriptSave, KeepsCarriageReturnsAndWritesTypeModifierAndKeyCount) {
    WriteText(script,
              "<script>\r\n"
              "    <timeline>\r\n"
              "        <effect id=\"0\" type=\"colorClear\" name=\"a\" start=\"0\" length=\"4\" "
              "layer=\"0\">\r\n"
              "            <param name=\"color_r\" value=\"0\" curve=\"0\"/>\r\n"
              "        </effect>\r\n"
              "    </timeline>\r\n"
              "    <modifiers>\r\n"
              "        <curves>\r\n"
              "            <curve id=\"0\" name=\"c\" type=\"Linear\">\r\n"
              "                <keys>\r\n"
              "                    <key time=\"0\" value=\"1\"/>\r\n"
              "                    <key time=\"1\" value=\"2\"/>\r\n"
              "                </keys>\r\n"
              "            </curve>\r\n"
              "        </curves>\r\n"
              "    </modifiers>\r\n"
              "</script>\r\n");
    ASSERT_TRUE(Load(demo.demo));
    CCurveEditor editor;
    editor.Attach(CurveOf(demo.demo, 0, u"color_r"), false);
    editor.SetInterpolation(CURVE_STEP);
    // The fields are operation, function, min, max, frequency and fftPos, as the expected modifier
    // element below spells them out.
    editor.SetModifier({CURVE_OP_ADD, CURVE_SAW, 0, 2, 0.5f, 0});
    editor.AddKey(2, 3);
    editor.AddKey(3, 4);
    // The keys were (0, 1) and (1, 2), and two more were added. Dropping index 0 leaves times 1, 2
    // and 3, so the saved list has a different length and different first key from the one in the
    // file.
    editor.Select(0, false);
    editor.DeleteSelected();
    std::string why;
    ASSERT_TRUE(SaveEditedCurves(demo.demo, why)) << why;
    std::string saved = ReadText(script);
    // True when the first '\n' directly follows a '\r': the position of "\r\n" plus one is that of
    // its '\n'.
    EXPECT_EQ(saved.find("\n"), saved.find("\r\n") + 1);
    size_t bare = 0;
    // Counts line feeds with no carriage return before them, so elements that the save inserts
    // must also use the file's line ends.
    for (size_t i = 0; i < saved.size(); ++i)
        bare += saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r');
    EXPECT_EQ(bare, 0u);
    // The source curve had no modifier, so the element is new: it goes before the keys, at their
    // indentation.
    EXPECT_NE(
        saved.find("<curve id=\"0\" name=\"c\" type=\"Step\">\r\n"
                   "                <modifier op=\"Add\" function=\"Saw\" min=\"0\" max=\"2\" "
                   "frequency=\"0.5\" fftPos=\"0\"/>\r\n"
                   "                <keys>\r\n"
                   "                    <key time=\"1\" value=\"2\"/>\r\n"
                   "                    <key time=\"2\" value=\"3\"/>\r\n"
                   "                    <key time=\"3\" value=\"4\"/>\r\n"
                   "                </keys>\r\n"),
        std::string::npos)
        << saved;

    // Taking the modifier off again leaves its element saying None, which reads as none.
    editor.SetModifier({CURVE_OP_NONE, CURVE_SAW, 0, 2, 0.5f, 0});
    // Saves a second time from the same demo, over the file that its first save wrote.
    ASSERT_TRUE(SaveEditedCurves(demo.demo, why)) << why;
    DemoRef again;
    ASSERT_TRUE(Load(again.demo));
    EXPECT_EQ(CurveOf(again.demo, 0, u"color_r")->GetOperation(), uint32_t(CURVE_OP_NONE));
    EXPECT_EQ(CurveOf(again.demo, 0, u"color_r")->GetInterpolation(), uint32_t(CURVE_STEP));
}

TEST_F(ScriptSave, KeepsTheByteOrderMarkAndTheDeclaration) {
    const std::string prologue = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const std::string body =
        "<script>\n"
        "    <timeline>\n"
        "        <effect id=\"0\" type=\"colorClear\">\n"
        "            <param name=\"color_r\" value=\"0\" curve=\"0\"/>\n"
        "        </effect>\n"
        "    </timeline>\n"
        "    <modifiers>\n"
        "        <curves>\n"
        "            <curve type=\"Linear\">\n"
        "                <keys>\n"
        "                    <key time=\"0\" value=\"1\"/>\n"
        "                </keys>\n"
        "            </curve>\n"
        "        </curves>\n"
        "    </modifiers>\n"
        "</script>\n";
    WriteText(script, prologue + body);
    ASSERT_TRUE(Load(demo.demo));
    MoveKey(CurveOf(demo.demo, 0, u"color_r"), 0, 1);
    std::string why;
    ASSERT_TRUE(SaveEditedCurves(demo.demo, why)) << why;
    // The expected text is the source with one replacement. The parameter has value="0", so the
    // first value="1" is the key's, 9 characters long; moving the key by 1 makes it 2.
    std::string edited = body;
    edited.replace(edited.find("value=\"1\""), 9, "value=\"2\"");
    EXPECT_EQ(ReadText(script), prologue + edited);
}

TEST_F(ScriptSave, AFailedSaveSaysWhyAndLeavesTheOriginalAndTheEdits) {
    const std::string document =
        "<script><timeline><effect id=\"0\" type=\"colorClear\"><param name=\"color_r\" "
        "value=\"0\" curve=\"0\"/>"
        "</effect></timeline><modifiers><curves><curve type=\"Linear\"><keys><key time=\"0\" "
        "value=\"1\"/>"
        "</keys></curve></curves></modifiers></script>";
    // One row per way to make a save fail: the name for the trace, the step that spoils the folder
    // and the beginning of the expected message.
    struct {
        const char* name;
        std::function<bool(const fs::path& dir)> spoil;  // false: cannot be shown here
        std::string reason;
    } cases[] = {
        {"a backup that cannot be replaced",
         [](const fs::path& d) {
             // A folder with something in it stands where the backup goes, and a file cannot be
             // renamed over a folder.
             fs::create_directories(d / "script.xml.bak" / "inside");
             return true;
         },
         "cannot replace " + (dir / "script.xml.bak").string() + ": "},
        {"a read-only folder",
         [](const fs::path& d) {
             // Without write permission no new file can be made in the folder, though the script
             // in it can still be read.
             fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
             // The superuser writes there all the same.
             return ::access(d.c_str(), W_OK) != 0;
         },
         "cannot create a file beside it: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row first: clearing the backup and writing the script both need a
        // writable folder.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir / "script.xml.bak");
        WriteText(script, document);
        DemoRef failing;
        ASSERT_TRUE(Load(failing.demo));
        CCurve* curve = CurveOf(failing.demo, 0, u"color_r");
        MoveKey(curve, 0, 5);
        // The folder is spoiled after loading and editing, so the save is the step that meets the
        // obstacle.
        if (!c.spoil(dir)) continue;
        std::string why;
        EXPECT_FALSE(SaveEditedCurves(failing.demo, why));
        // Compares the beginning alone, since the backup message goes on with a reason after the
        // colon.
        EXPECT_EQ(why.substr(0, c.reason.size()), c.reason) << why;
        EXPECT_EQ(ReadText(script), document);
        // The key started at 1 and was moved by 5; the failed save must not take that edit back.
        EXPECT_EQ(KeysOf(curve), (std::vector<CurveKey>{{0, 6}}));
        fs::permissions(dir, fs::perms::owner_all);
        // A working file left behind by the failed save would appear here as a third name.
        for (const std::string& name : Leftovers())
            EXPECT_TRUE(name == "script.xml" || name == "script.xml.bak") << name;
    }
}

TEST_F(ScriptSave, APackagedDemoIsNotSaved) {
    // The document comes from a 9-byte buffer through LoadScript, not from LoadScriptFile; saving
    // is then refused with a reason.
    XmlNodePtr root(ParseXmlBuffer("<script/>", 9));
    ASSERT_TRUE(demo->LoadScript(root.get(), u""));
    std::string why;
    EXPECT_FALSE(SaveEditedCurves(demo.demo, why));
    EXPECT_EQ(why, "the demo plays from a package; its curves are read-only");
}

TEST_F(ScriptSave, TheReloadLeavesTheOwnSaveAloneButNotALaterOne) {
    fs::copy_file(fs::path(QM_SOURCE_DIR) / "examples/moth/script.xml", script);
    ASSERT_TRUE(Load(demo.demo));
    CCurve* dusk = CurveOf(demo.demo, 0, u"color_r");
    MoveKey(dusk, 1, -30);
    std::string why;
    ASSERT_TRUE(SaveEditedCurves(demo.demo, why)) << why;
    const std::u16string path = ToWide(script.string());
    EXPECT_TRUE(IsOwnScriptWrite(path));
    demo->ReloadFiles({{path, false}});
    // Not reloaded: the parameter holds the very curve the editor changed.
    EXPECT_EQ(CurveOf(demo.demo, 0, u"color_r"), dusk);

    // The replacement has the same 11 characters in length, so the file size stays as it was and
    // cannot be what tells this write from the demo's own.
    std::string text = ReadText(script);
    text.replace(text.find("value=\"150\""), 11, "value=\"100\"");
    WriteText(script, text);
    EXPECT_FALSE(IsOwnScriptWrite(path));
    demo->ReloadFiles({{path, false}});
    // Looks the curve up again instead of using dusk, because a reload may have replaced the curve
    // that pointer refers to.
    EXPECT_EQ(KeysOf(CurveOf(demo.demo, 0, u"color_r")),
              (std::vector<CurveKey>{{0, 20}, {6, 100}}));
}

}  // namespace
