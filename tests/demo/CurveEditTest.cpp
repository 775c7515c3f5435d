// The curve editing model: edits, selection, the ordering rule, the range, undo and redo, and
// the mapping between a graph's pixels and curve coordinates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/CurveEdit.h"
#include "runtime/Heap.h"
#include "xml/Xml.h"

namespace {

using Keys = std::vector<CurveKey>;
using Indexes = std::vector<uint32_t>;

// A curve made from a document element, as the demo loads it; the editor holds it.
class CurveEdit : public ::testing::Test {
protected:
    // Builds the curve through an XML element and attaches it as editable. Times and values are
    // written with %g, so they keep six significant digits; test keys need to survive that for the
    // undo checks to compare equal. With a null range the min and max attributes are left out;
    // otherwise min is 0 and max is the given text.
    void Make(const Keys& keys, const char16_t* range = nullptr) {
        XmlNodePtr node(NewXmlDocument());
        node->SetAttribute(u"type", u"Linear");
        if (range) {
            node->SetAttribute(u"min", u"0");
            node->SetAttribute(u"max", u"%s", range);
        }
        IXmlNode* list = node->AddChild(u"keys");
        for (const CurveKey& k : keys) {
            IXmlNode* key = list->AddChild(u"key");
            key->SetAttribute(u"time", u"%g", double(k.time));
            key->SetAttribute(u"value", u"%g", double(k.value));
        }
        CCurve* curve = QM_NEW(CCurve);
        curve->Read(node.get());
        editor.Attach(curve, false);
    }
    // The keys the running demo's curve holds now.
    Keys CurveKeys() const {
        // Reads the curve itself and not the editor's GetKey, so a test sees whether an edit has
        // really arrived there.
        Keys out;
        const CCurve* c = editor.GetCurve();
        for (uint32_t i = 0; i < c->GetKeyCount(); ++i)
            out.push_back({c->GetKeyTime(i), c->GetKeyValue(i)});
        return out;
    }

    // One editor serves all cases of a test. Cases that loop over Make rely on Attach dropping the
    // previous curve's undo steps and selection.
    CCurveEditor editor;
};

// The value is ten times the time, so linear interpolation gives 5 at 0.5.
const Keys kThree = {{0, 0}, {1, 10}, {2, 20}};

// One row of the edit table. The edit has to amount to exactly one undo step, because the loop
// expects a second Undo to fail.
struct EditCase {
    const char* name;
    Keys before;
    Indexes selected;  // selected before the edit
    std::function<void(CCurveEditor&)> edit;
    Keys after;
    Indexes selectedAfter;
};

// Runs each edit, undoes it and redoes it, comparing the curve's keys at every stage. Selections
// are compared after the edit and after the undo, since indexes shift when keys are added, removed
// or reordered.
TEST_F(CurveEdit, EditsReachTheCurveAtOnceAndUndoAndRedoThem) {
    const EditCase cases[] = {
        {"add between keys",
         kThree,
         {},
         [](CCurveEditor& e) { e.AddKey(1.5f, 3); },
         {{0, 0}, {1, 10}, {1.5f, 3}, {2, 20}},
         {2}},
        {"add at a key's time goes after it",
         kThree,
         {0},
         [](CCurveEditor& e) { e.AddKey(1, 4); },
         {{0, 0}, {1, 10}, {1, 4}, {2, 20}},
         {2}},
        {"add to an empty curve", {}, {}, [](CCurveEditor& e) { e.AddKey(3, 7); }, {{3, 7}}, {0}},
        {"drag one key",
         kThree,
         {1},
         [](CCurveEditor& e) {
             // DragTo takes an offset, not a position: the key at (1, 10) moved by (0.25, 2) ends
             // at (1.25, 12).
             e.BeginDrag();
             e.DragTo(0.25f, 2, DragAxis::kFree);
             e.EndDrag();
         },
         {{0, 0}, {1.25f, 12}, {2, 20}},
         {1}},
        {"a key dragged past its neighbour swaps with it",
         kThree,
         {0},
         [](CCurveEditor& e) {
             // Time 0 + 1.5 passes the key at 1, so the dragged key goes from index 0 to 1 and the
             // selection follows it.
             e.BeginDrag();
             e.DragTo(1.5f, 0, DragAxis::kFree);
             e.EndDrag();
         },
         {{1, 10}, {1.5f, 0}, {2, 20}},
         {1}},
        {"dragged past two and back past one",
         kThree,
         {0},
         [](CCurveEditor& e) {
             // Offsets count from where the drag began, not from the previous DragTo: the key ends
             // at 1.5, not 4.5. Its index goes from 0 to 2 and back to 1.
             e.BeginDrag();
             e.DragTo(3, 0, DragAxis::kFree);
             e.DragTo(1.5f, 0, DragAxis::kFree);
             e.EndDrag();
         },
         {{1, 10}, {1.5f, 0}, {2, 20}},
         {1}},
        {"two selected keys move together",
         kThree,
         {0, 2},
         [](CCurveEditor& e) {
             // Both selected keys take the same offset: (0, 0) becomes (-1, 5) and (2, 20) becomes
             // (1, 25). The latter now ties with the unselected key at time 1 and stays after it.
             e.BeginDrag();
             e.DragTo(-1, 5, DragAxis::kFree);
             e.EndDrag();
         },
         {{-1, 5}, {1, 10}, {1, 25}},
         {0, 2}},
        {"time axis held",
         kThree,
         {1},
         [](CCurveEditor& e) {
             // With kTime the value offset of 9 is ignored, so the value stays 10.
             e.BeginDrag();
             e.DragTo(0.5f, 9, DragAxis::kTime);
             e.EndDrag();
         },
         {{0, 0}, {1.5f, 10}, {2, 20}},
         {1}},
        {"value axis held",
         kThree,
         {1},
         [](CCurveEditor& e) {
             // With kValue the time offset of 0.5 is ignored, and 10 + 9 gives 19.
             e.BeginDrag();
             e.DragTo(0.5f, 9, DragAxis::kValue);
             e.EndDrag();
         },
         {{0, 0}, {1, 19}, {2, 20}},
         {1}},
        {"a dragged key keeps the six digits the document will",
         kThree,
         {1},
         [](CCurveEditor& e) {
             // 10 + 0.1234567 rounds to 10.1235 at six significant digits.
             e.BeginDrag();
             e.DragTo(0, 0.1234567f, DragAxis::kFree);
             e.EndDrag();
         },
         {{0, 0}, {1, 10.1235f}, {2, 20}},
         {1}},
        {"delete the selected keys",
         kThree,
         {0, 2},
         [](CCurveEditor& e) { e.DeleteSelected(); },
         {{1, 10}},
         {}},
        {"exact entry moves the key into order",
         kThree,
         {0},
         [](CCurveEditor& e) { e.SetKey(0, 3, 7); },
         {{1, 10}, {2, 20}, {3, 7}},
         {2}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.before);
        // Passing true adds to the selection; false, as used in later tests, replaces it.
        for (uint32_t i : c.selected) editor.Select(i, true);
        c.edit(editor);
        EXPECT_EQ(CurveKeys(), c.after);
        EXPECT_EQ(editor.Selection(), c.selectedAfter);
        EXPECT_TRUE(editor.IsModified());
        // One Undo has to bring back keys, selection and the unmodified state together. The
        // failing second Undo shows that a whole drag, even with several DragTo calls, is a single
        // step.
        ASSERT_TRUE(editor.Undo());
        EXPECT_EQ(CurveKeys(), c.before);
        EXPECT_EQ(editor.Selection(), c.selected);
        EXPECT_FALSE(editor.IsModified());
        EXPECT_FALSE(editor.Undo());
        ASSERT_TRUE(editor.Redo());
        EXPECT_EQ(CurveKeys(), c.after);
        EXPECT_FALSE(editor.Redo());
    }
}

// Applies two edits of different kinds and takes them back in reverse order, judging each stage by
// the evaluated curve.
TEST_F(CurveEdit, TypeAndModifierChangeTheEvaluatedCurveAndUndo) {
    Make(kThree);
    EXPECT_FLOAT_EQ(EvaluateCurve(editor.GetCurve(), 0.5f), 5);
    ASSERT_TRUE(editor.SetInterpolation(CURVE_STEP));
    // Step interpolation holds the value of the key at 0 until the next key at 1.
    EXPECT_FLOAT_EQ(EvaluateCurve(editor.GetCurve(), 0.5f), 0);
    CurveModifier add{CURVE_OP_ADD, CURVE_SQUARE, 0, 100, 2, 0};
    ASSERT_TRUE(editor.SetModifier(add));
    // Square at 2 Hz is 1 at 0.3 s: the key value 0 plus the modifier's maximum.
    EXPECT_FLOAT_EQ(EvaluateCurve(editor.GetCurve(), 0.3f), 100);
    EXPECT_EQ(editor.GetCurve()->GetOperation(), CURVE_OP_ADD);
    // The first Undo removes only the modifier, leaving the stepped value 0; the second restores
    // linear interpolation and the value 5.
    ASSERT_TRUE(editor.Undo());
    EXPECT_FLOAT_EQ(EvaluateCurve(editor.GetCurve(), 0.3f), 0);
    ASSERT_TRUE(editor.Undo());
    EXPECT_FLOAT_EQ(EvaluateCurve(editor.GetCurve(), 0.5f), 5);
    EXPECT_EQ(editor.GetCurve()->GetInterpolation(), uint32_t(CURVE_LINEAR));
    // Words beyond the tables are refused, not stored.
    EXPECT_FALSE(editor.SetInterpolation(3));
    EXPECT_FALSE(editor.SetModifier({7, 0, 0, 1, 1, 0}));
    // Both real edits are already undone, so a step left here would come from a refused call.
    EXPECT_FALSE(editor.CanUndo());
}

TEST_F(CurveEdit, ANewEditDropsTheRedoAndANoOpLeavesNoStep) {
    Make(kThree);
    editor.AddKey(3, 30);
    editor.Undo();
    EXPECT_TRUE(editor.CanRedo());
    // Undoing the addition left a step to redo. The deletion below is the new edit that must
    // discard it.
    editor.Select(0, false);
    EXPECT_TRUE(editor.DeleteSelected());
    EXPECT_FALSE(editor.CanRedo());
    editor.Undo();
    EXPECT_FALSE(editor.CanUndo());
    // Setting what is there, deleting nothing and a drag that ends where it began are no steps.
    EXPECT_FALSE(editor.SetInterpolation(CURVE_LINEAR));
    // Undoing the deletion selected key 0 again, so the selection has to be emptied before
    // deleting nothing can be tested.
    editor.ClearSelection();
    EXPECT_FALSE(editor.DeleteSelected());
    editor.Select(1, false);
    editor.BeginDrag();
    // The drag does move the key on the way; only its end position decides whether a step is
    // recorded.
    editor.DragTo(1, 1, DragAxis::kFree);
    editor.DragTo(0, 0, DragAxis::kFree);
    editor.EndDrag();
    EXPECT_FALSE(editor.CanUndo());
    EXPECT_EQ(CurveKeys(), kThree);
}

// Runs the same edits with a range of 0 to 255 and with none. Adding 300 gives 255 or 300,
// dragging 20 up by 250 gives 255 or 270, and entering -5 gives 0 or -5.
TEST_F(CurveEdit, ValuesStayInTheRangeTheDocumentGives) {
    struct {
        const char16_t* range;
        float added, dragged;
    } cases[] = {{u"255", 255, 255}, {nullptr, 300, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? "range 0 to 255" : "no range");
        Make(kThree, c.range);
        // AddKey returns the new key's index, or -1 when it is refused. At time 3 the key goes
        // last, so index 2 below is still the key with value 20.
        int i = editor.AddKey(3, 300);
        EXPECT_FLOAT_EQ(editor.GetKey(uint32_t(i)).value, c.added);
        editor.Select(2, false);
        editor.BeginDrag();
        editor.DragTo(0, 250, DragAxis::kFree);
        editor.EndDrag();
        EXPECT_FLOAT_EQ(editor.GetKey(2).value, c.dragged);
        // Time 0.5 is still before the key at 1, so the edited key keeps index 0.
        EXPECT_TRUE(editor.SetKey(0, 0.5f, -5));
        EXPECT_FLOAT_EQ(editor.GetKey(0).value, c.range ? 0 : -5);
    }
}

TEST_F(CurveEdit, BoxSelectTakesTheKeysInside) {
    struct {
        const char* name;
        float t0, v0, t1, v1;
        bool additive;
        Indexes expected;
    } cases[] = {
        {"around the middle key", 0.5f, 5, 1.5f, 15, false, {1}},
        {"corners in any order", 2.5f, 25, 0.5f, 5, false, {1, 2}},
        {"edges count as inside", 0, 0, 1, 10, false, {0, 1}},
        {"nothing inside clears", 5, 5, 6, 6, false, {}},
        {"additive keeps the earlier selection", 1.5f, 15, 2.5f, 25, true, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(kThree);
        // Key 0 is selected before every box, so a plain box has to replace it and an additive one
        // has to keep it.
        editor.Select(0, false);
        editor.SelectBox(c.t0, c.v0, c.t1, c.v1, c.additive);
        EXPECT_EQ(editor.Selection(), c.expected);
    }
}

// Selecting still works on a read-only curve, while edits report failure and leave neither changed
// keys nor an undo step.
TEST_F(CurveEdit, AReadOnlyCurveRefusesEveryEdit) {
    Make(kThree);
    CCurve* curve = editor.GetCurve();
    // Attaches the curve the editor already holds, this time as read-only.
    editor.Attach(curve, true);
    editor.Select(1, false);
    EXPECT_EQ(editor.Selection(), Indexes{1});
    EXPECT_EQ(editor.AddKey(5, 5), -1);
    EXPECT_FALSE(editor.DeleteSelected());
    EXPECT_FALSE(editor.SetKey(1, 4, 4));
    EXPECT_FALSE(editor.SetInterpolation(CURVE_STEP));
    // The drag calls give no result to check here, so the unchanged keys below are the evidence
    // that they did nothing.
    editor.BeginDrag();
    editor.DragTo(1, 1, DragAxis::kFree);
    editor.EndDrag();
    EXPECT_EQ(CurveKeys(), kThree);
    EXPECT_FALSE(editor.CanUndo());
}

// Checks the mapping in both directions, then zooming and panning on the same view, so each step
// starts from the ranges the last one left. For example, 12.5 s is a quarter of the time range,
// giving x = 100 + 200 / 4 = 150, and value 40 is four fifths up, giving y = 150 - 80 = 70.
TEST(CurveViewTest, MapsPixelsToTimeAndValueBothWays) {
    // 200 x 100 pixels showing 10 s to 20 s and values 0 to 50; values grow upward.
    CurveView view{100, 50, 300, 150, 10, 20, 0, 50};
    struct {
        float time, value, x, y;
    } cases[] = {{10, 0, 100, 150}, {20, 50, 300, 50}, {15, 25, 200, 100}, {12.5f, 40, 150, 70}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(view.XOf(c.time), c.x);
        EXPECT_FLOAT_EQ(view.YOf(c.value), c.y);
        EXPECT_FLOAT_EQ(view.TimeAt(c.x), c.time);
        EXPECT_FLOAT_EQ(view.ValueAt(c.y), c.value);
    }
    // Zooming in twice as close keeps the time under the pointer where it is.
    view.ZoomTime(0.5f, 150);
    // Pixel 150 is a quarter of the way across, so the five seconds now shown run from 11.25 to
    // 16.25.
    EXPECT_FLOAT_EQ(view.TimeAt(150), 12.5f);
    EXPECT_FLOAT_EQ(view.t1 - view.t0, 5);
    // A factor above 1 widens the range: around 25 in the middle, 0 to 50 becomes -25 to 75.
    view.ZoomValue(2, 100);
    EXPECT_FLOAT_EQ(view.ValueAt(100), 25);
    EXPECT_FLOAT_EQ(view.v1 - view.v0, 100);
    // Panning carries what was under the pointer along with it.
    float t = view.TimeAt(200), v = view.ValueAt(100);
    view.Pan(40, -20);
    // Pixel (200, 100) moved by (40, -20) is (240, 80), where the same time and value must now be
    // found.
    EXPECT_FLOAT_EQ(view.TimeAt(240), t);
    EXPECT_FLOAT_EQ(view.ValueAt(80), v);
}

// The last argument of HitKey is the reach in pixels. (103, 52) is about 3.6 from key 1 and hits
// it, (110, 50) is 10 away and gives -1, and (197, 3) is about 4.2 from key 2.
TEST_F(CurveEdit, TheViewFindsTheKeyUnderThePointer) {
    Make(kThree);
    CurveView view{0, 0, 200, 100, 0, 2, 0, 20};
    // Keys at pixels (0, 100), (100, 50), (200, 0).
    EXPECT_EQ(view.HitKey(editor, 103, 52, 5), 1);
    EXPECT_EQ(view.HitKey(editor, 110, 50, 5), -1);
    EXPECT_EQ(view.HitKey(editor, 197, 3, 5), 2);
}

}  // namespace
