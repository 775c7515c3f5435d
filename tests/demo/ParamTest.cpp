// Parameters: reading and writing their XML form, evaluation, curves and notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Param.h"
#include "runtime/Heap.h"
#include "xml/Xml.h"

namespace {

// The length is passed along with the pointer, and the returned pointer owns the parsed nodes, so
// a caller must keep it alive while it uses the raw pointer from get().
XmlNodePtr Parse(const std::string& text) {
    return XmlNodePtr(ParseXmlBuffer(text.data(), text.size()));
}

// name=value pairs of an element, in order.
std::vector<std::u16string> Attributes(const IXmlNode* n) {
    // Attributes are read by index through the concrete node class. The cast is unchecked, so the
    // node must really be of that class.
    auto* x = static_cast<const IXml::CXmlNode*>(n);
    std::vector<std::u16string> out;
    for (size_t i = 0; i < x->GetAttributeCount(); ++i) {
        const auto& a = x->GetAttributeAt(i);
        out.push_back(std::u16string(a.name.CStr()) + u"=" + a.value.CStr());
    }
    return out;
}

// Writes into a fresh, empty node, so the result holds exactly what Write added. Comparing the
// whole list therefore also catches extra attributes and a changed order.
std::vector<std::u16string> Written(const CParam& p) {
    XmlNodePtr node(NewXmlDocument());
    p.Write(node.get());
    return Attributes(node.get());
}

using Strings = std::vector<std::u16string>;

TEST(ParamBool, ReadsOnlyExactTrue) {
    struct {
        const char* element;
        bool expected;
    } cases[] = {
        {"<param value=\"true\"/>", true},   {"<param value=\"True\"/>", false},
        {"<param value=\"TRUE\"/>", false},  {"<param value=\"1\"/>", false},
        {"<param value=\" true\"/>", false}, {"<param/>", false},
    };
    for (const auto& c : cases) {
        CParamBool p(u"flag");
        // Starts from the opposite of the expected value, so a Read that left the parameter alone
        // would fail. The value object below is prepared the same way for Evaluate.
        p.SetValue(!c.expected);
        auto doc = Parse(c.element);
        // Read reports success even when the attribute is missing or its text is not recognised;
        // the outcome shows only in the value.
        EXPECT_TRUE(p.Read(doc.get()));
        EXPECT_EQ(p.GetValue(), c.expected) << c.element;
        CValueBool v;
        v.value = !c.expected;
        p.Evaluate(3, &v);
        EXPECT_EQ(v.value, c.expected) << c.element;
    }
    CParamBool p(u"flag");
    p.SetValue(true);
    EXPECT_EQ(Written(p), (Strings{u"name=flag", u"value=true"}));
    p.SetValue(false);
    EXPECT_EQ(Written(p), (Strings{u"name=flag", u"value=false"}));
}

TEST(ParamEnum, MatchesNamesIgnoringCase) {
    struct {
        const char* element;
        uint32_t expected;
    } cases[] = {
        {"<param value=\"RED\"/>", 1},     // ASCII case is ignored
        {"<param value=\"blue\"/>", 2},    // an exact match
        {"<param value=\"purple\"/>", 2},  // no match keeps the index
        {"<param value=\"\"/>", 2},        // nor does the empty text
        {"<param/>", 0},                   // no attribute goes back to the first
    };
    // One parameter serves all the rows, so their order matters: "blue" sets index 2, the next two
    // rows must keep that 2, and the row without an attribute takes it back to 0.
    CParamEnum p(u"colour");
    p.AddValueName(u"green");
    p.AddValueName(u"red");
    p.AddValueName(u"blue");
    for (const auto& c : cases) {
        auto doc = Parse(c.element);
        EXPECT_TRUE(p.Read(doc.get()));
        EXPECT_EQ(p.GetIndex(), c.expected) << c.element;
    }
    CValueEnum v;
    p.SetIndex(1);
    p.Evaluate(0, &v);
    EXPECT_EQ(v.value, 1u);
    EXPECT_EQ(Written(p), (Strings{u"name=colour", u"value=red"}));
    // SetIndex accepts an index that has no name, and Write then gives an empty value. With names
    // at 0 to 2, the 3 tried below is the first index past the end.
    p.SetIndex(5);  // past the three names
    EXPECT_EQ(Written(p), (Strings{u"name=colour", u"value="}));
    p.SetIndex(3);
    EXPECT_EQ(Written(p), (Strings{u"name=colour", u"value="}));
}

TEST(ParamFloat, ReadsAndWritesValueAndCurve) {
    struct {
        const char* element;
        float expected;
    } cases[] = {
        {"<param value=\"2.5\"/>", 2.5f},
        {"<param value=\"-1e-2\"/>", -0.01f},
        {"<param value=\"abc\"/>", 0},
        {"<param/>", 0},
    };
    for (const auto& c : cases) {
        CParamFloat p(u"x");
        // A nonzero start shows that unreadable text and a missing attribute both set 0 rather
        // than keep the old value, unlike an unmatched name in the enum.
        p.SetValue(9);
        auto doc = Parse(c.element);
        EXPECT_TRUE(p.Read(doc.get()));
        EXPECT_FLOAT_EQ(p.GetValue(), c.expected) << c.element;
    }
    // The curve attribute belongs to the loader, not to Read.
    CParamFloat p(u"speed");
    auto doc = Parse("<param value=\"0.5\" curve=\"0\"/>");
    p.Read(doc.get());
    EXPECT_EQ(p.GetCurve(), nullptr);
    // Exactly two attributes without a curve; the range is not written.
    p.SetRange(-4, 4);
    EXPECT_EQ(Written(p), (Strings{u"name=speed", u"value=0.5"}));

    CCurve* curve = QM_NEW(CCurve);
    // The test holds a reference of its own, so SetCurve(nullptr) drops only the parameter's and
    // the curve stays valid until the Release below.
    curve->AddRef();
    curve->SetId(4);
    p.SetCurve(curve);
    EXPECT_EQ(Written(p), (Strings{u"name=speed", u"value=0.5", u"curve=4"}));
    p.SetCurve(nullptr);
    curve->Release();
}

TEST(ParamFloat, EvaluatesItsCurveWithoutClamping) {
    CCurve* curve = QM_NEW(CCurve);
    curve->AddRef();
    const float times[] = {0, 10};
    const float values[] = {0, 100};
    // Two keys make a straight line from 0 at time 0 to 100 at time 10, so time 2.5 gives 100 *
    // 2.5 / 10 = 25. That is far above the range's upper end of 1, which shows that curve results
    // are not clamped either.
    curve->SetKeys(2, times, values);
    curve->SetInterpolation(CURVE_LINEAR);

    CParamFloat p(u"x");
    p.SetValue(7);
    p.SetRange(0, 1);
    CValueFloat v;
    EXPECT_TRUE(p.IsStatic());
    p.Evaluate(5, &v);
    EXPECT_FLOAT_EQ(v.value, 7);  // the range is for tools, not for evaluation

    // From here the curve replaces the plain value 7 in Evaluate, and the parameter counts as
    // static again once the curve is removed.
    p.SetCurve(curve);
    EXPECT_FALSE(p.IsStatic());
    p.Evaluate(2.5f, &v);
    EXPECT_FLOAT_EQ(v.value, 25);
    p.SetCurve(nullptr);
    EXPECT_TRUE(p.IsStatic());
    curve->Release();
}

// The count of a goes 1, 2, 2, 1 and that of b goes 1, 2, 1. The inner block exists so that the
// parameter is destroyed while the test's own references still keep both curves readable.
TEST(ParamFloat, HoldsOneReferenceOnItsCurve) {
    CCurve* a = QM_NEW(CCurve);
    CCurve* b = QM_NEW(CCurve);
    a->AddRef();  // the loader's references
    b->AddRef();
    {
        CParamFloat p(u"x");
        p.SetCurve(a);
        EXPECT_EQ(a->RefCount(), 2u);
        p.SetCurve(a);  // the same curve again takes no second reference
        EXPECT_EQ(a->RefCount(), 2u);
        p.SetCurve(b);
        EXPECT_EQ(a->RefCount(), 1u);
        EXPECT_EQ(b->RefCount(), 2u);
    }
    EXPECT_EQ(b->RefCount(), 1u);  // destroying the parameter dropped its reference
    a->Release();
    b->Release();
}

// The callback is a plain function that cannot capture anything, so it reports through globals.
// These outlive a test, so the count must be set to 0 before use.
int g_notified = 0;
void* g_notifiedWith = nullptr;
void CountNotify(void* argument) {
    ++g_notified;
    g_notifiedWith = argument;
}

// The parser turns the escaped ampersand into a plain one, and the written value shows it plain
// too, because it is read back from the node and not from serialised text.
TEST(ParamString, ReadSetsTextAndNotifies) {
    CParamString p(u"text");
    int token = 0;
    g_notified = 0;
    p.SetNotify(CountNotify, &token);
    auto doc = Parse("<param value=\"Hello &amp; bye\"/>");
    EXPECT_TRUE(p.Read(doc.get()));
    EXPECT_EQ(std::u16string(p.GetValue()), u"Hello & bye");
    EXPECT_EQ(g_notified, 1);
    EXPECT_EQ(g_notifiedWith, &token);

    CValueString v;
    p.Evaluate(0, &v);
    EXPECT_EQ(std::u16string(v.value.CStr()), u"Hello & bye");
    EXPECT_EQ(Written(p), (Strings{u"name=text", u"value=Hello & bye"}));

    auto empty = Parse("<param/>");
    // A missing attribute clears the text and still notifies, which brings the count to 2.
    p.Read(empty.get());
    EXPECT_EQ(std::u16string(p.GetValue()), u"");
    EXPECT_EQ(g_notified, 2);
}

TEST(ParamKinds, KindNumbersAndStatic) {
    CParamBool b(u"b");
    CParamEnum e(u"e");
    CParamFloat f(u"f");
    CParamString s(u"s");
    // The order of both arrays is the expected numbering: bool 0, enum 1, float 2, string 3. A
    // parameter and its value type must report the same number.
    const CParam* params[] = {&b, &e, &f, &s};
    CValueBool vb;
    CValueEnum ve;
    CValueFloat vf;
    CValueString vs;
    const CParamValue* values[] = {&vb, &ve, &vf, &vs};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(params[k]->GetKind(), k);
        EXPECT_EQ(values[k]->GetKind(), k);
        EXPECT_TRUE(params[k]->IsStatic());
    }
}

}  // namespace
