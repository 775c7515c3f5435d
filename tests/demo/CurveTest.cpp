// Curve evaluation, the modifier signals and the curve's XML form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/Curve.h"
#include "demo/Param.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

namespace {

// Keeps a key's time and value side by side so that case tables can write {time, value}; the
// SetKeys helper below splits them into the two arrays the curve takes.
struct Key {
    float time, value;
};

// Curves are reference counted; the test holds one reference while it lives.
struct CurveRef {
    CCurve* c;
    // The reference is taken as soon as the curve exists and given back in the destructor, so a
    // failed ASSERT that leaves a test early still frees it. Only this constructor takes a
    // reference, so pass a CurveRef's pointer around rather than copying the object, or one
    // reference would be released twice.
    CurveRef() : c(QM_NEW(CCurve)) { c->AddRef(); }
    ~CurveRef() { c->Release(); }
    CCurve* operator->() const { return c; }
};

// Turns the key list into parallel arrays of equal length. They are locals and die on return,
// while the tests evaluate afterwards, so they rely on the curve holding its own copy. An empty
// list passes a count of 0, and the array pointers may then be null.
void SetKeys(CCurve* c, const std::vector<Key>& keys) {
    std::vector<float> t, v;
    for (const Key& k : keys) {
        t.push_back(k.time);
        v.push_back(k.value);
    }
    c->SetKeys(uint32_t(keys.size()), t.data(), v.data());
}

XmlNodePtr Parse(const std::string& text) {
    return XmlNodePtr(ParseXmlBuffer(text.data(), text.size()));
}

// A null default tells a missing attribute from an empty one. The placeholder text makes a
// comparison fail readably, where building a string from a null pointer would be undefined.
std::u16string Attr(const IXmlNode* n, const char16_t* name) {
    const char16_t* v = n->GetAttribute(name, nullptr);
    return v ? v : u"<absent>";
}

// ---- key interpolation ----

struct KeyCase {
    const char* what;
    // A plain integer rather than a restricted type, so that a case can pass a value outside the
    // named modes, such as 7.
    uint32_t interpolation;
    std::vector<Key> keys;
    float t;
    float expected;
};

// Pins the edges of each mode. Linear holds the end values outside the keys. Step moves on only
// once a key's time has been passed: at t = 1 the ramp still gives 0, at 1.5 it gives 10. Two keys
// at the same time form a segment of zero length, which must not lead to a division by zero: at
// that time the first value counts, later the second.
TEST(CurveKeys, ValuesAtTimes) {
    // Ten units per key, so linear reads as 10t (1.5 gives 15) and a step result shows at once
    // which key was picked.
    const std::vector<Key> ramp = {{0, 0}, {1, 10}, {2, 20}};
    const std::vector<Key> hat = {{0, 0}, {1, 1}, {2, 0}};
    const std::vector<Key> four = {{0, 1}, {1, 2}, {2, 4}, {3, 3}};
    // Spline values worked out by hand from the Catmull-Rom form
    // p1 + f((p2-p0)/2 + f(p0 - 2.5p1 + 2p2 - 0.5p3 + f(1.5(p1-p2) + 0.5(p3-p0)))):
    //  hat at 0.5:  p0=p1=0, p2=1, p3=0, f=0.5 -> 0.5(0.5 + 0.5(2 - 0.75)) = 0.5625
    //  hat at 1.5:  p0=0, p1=1, p2=0, p3=0 (past the end) -> 1 + 0.5(0.5(-2.5 + 0.75)) = 0.5625
    //  four at 1.25: p0=1, p1=2, p2=4, p3=3, f=0.25 -> 2 + 0.25(1.5 + 0.25(2.5 - 0.5)) = 2.5
    const KeyCase cases[] = {
        {"linear between keys", CURVE_LINEAR, ramp, 0.5f, 5},
        {"linear between later keys", CURVE_LINEAR, ramp, 1.5f, 15},
        {"linear after the last key", CURVE_LINEAR, ramp, 3, 20},
        {"linear before the first key", CURVE_LINEAR, ramp, -1, 0},
        {"step between keys", CURVE_STEP, ramp, 0.5f, 0},
        {"step exactly at the second key", CURVE_STEP, ramp, 1, 0},
        {"step after the second key", CURVE_STEP, ramp, 1.5f, 10},
        {"step exactly at the last key", CURVE_STEP, ramp, 2, 10},
        {"step after the last key", CURVE_STEP, ramp, 2.5f, 20},
        {"spline at a key", CURVE_SPLINE, hat, 1, 1},
        {"spline, first segment", CURVE_SPLINE, hat, 0.5f, 0.5625f},
        {"spline, last segment", CURVE_SPLINE, hat, 1.5f, 0.5625f},
        {"spline with four distinct points", CURVE_SPLINE, four, 1.25f, 2.5f},
        {"unknown interpolation is a spline", 7, four, 1.25f, 2.5f},
        {"single key before", CURVE_LINEAR, {{5, 7}}, -10, 7},
        {"single key at", CURVE_SPLINE, {{5, 7}}, 5, 7},
        {"single key after", CURVE_STEP, {{5, 7}}, 100, 7},
        {"equal times take the first value", CURVE_LINEAR, {{1, 3}, {1, 9}}, 1, 3},
        {"equal times, spline", CURVE_SPLINE, {{1, 3}, {1, 9}}, 1, 3},
        {"equal times, after", CURVE_LINEAR, {{1, 3}, {1, 9}}, 2, 9},
        {"no keys", CURVE_LINEAR, {}, 1, 0},
    };
    for (const KeyCase& c : cases) {
        // A new curve for each case, so no keys or mode carry over from the one before.
        CurveRef curve;
        curve->SetInterpolation(c.interpolation);
        SetKeys(curve.c, c.keys);
        EXPECT_FLOAT_EQ(EvaluateCurve(curve.c, c.t), c.expected) << c.what;
    }
}

// ---- modifiers ----

uint32_t g_askedBand = 0xFFFFFFFF;
// Records the band it was asked for and answers with half of it, so both the recorded number and
// the curve's output reveal a band changed on the way. The recorder starts at a value no test sets
// as a band.
float FakeSpectrum(uint32_t band) {
    g_askedBand = band;
    return float(band) * 0.5f;
}

struct ModifierCase {
    const char* what;
    uint32_t function;
    uint32_t operation;
    float min, max, frequency;
    std::vector<Key> keys;
    float t;
    float expected;
};

// The signal is scaled into min..max and then combined with the key value. With empty keys that
// value is 0, so adding shows the signal itself. The sine cases fit (1 - cos(2 pi f t)) / 2: at a
// quarter period that is 0.5, which in the range 2..6 becomes 2 + 4 x 0.5 = 4, plus the key's 1
// gives 5. Square at frequency 2 has phase 0.2 at t = 0.1 (low) and 0.6 at t = 0.3 (high).
TEST(CurveModifier, SignalsAndOperations) {
    const ModifierCase cases[] = {
        {"sine starts at 0", CURVE_SINE, CURVE_OP_ADD, 0, 1, 1, {}, 0, 0},
        {"sine half a period", CURVE_SINE, CURVE_OP_ADD, 0, 1, 1, {}, 0.5f, 1},
        {"sine quarter period", CURVE_SINE, CURVE_OP_ADD, 0, 1, 1, {}, 0.25f, 0.5f},
        {"sine scaled to 2..6", CURVE_SINE, CURVE_OP_ADD, 2, 6, 1, {{0, 1}}, 0.25f, 1 + 4},
        {"square low", CURVE_SQUARE, CURVE_OP_ADD, 0, 1, 2, {}, 0.1f, 0},
        {"square high", CURVE_SQUARE, CURVE_OP_ADD, 0, 1, 2, {}, 0.3f, 1},
        {"square exactly at one half is low", CURVE_SQUARE, CURVE_OP_ADD, 0, 1, 1, {}, 0.5f, 0},
        {"saw", CURVE_SAW, CURVE_OP_ADD, 0, 1, 0.5f, {}, 1.5f, 0.75f},
        {"saw keeps the sign of negative times",
         CURVE_SAW,
         CURVE_OP_ADD,
         0,
         1,
         0.5f,
         {},
         -0.5f,
         -0.25f},
        {"subtract 0.25 from 1", CURVE_SAW, CURVE_OP_SUBTRACT, 0, 1, 1, {{0, 1}}, 0.25f, 0.75f},
        {"multiply 1 by 0.25", CURVE_SAW, CURVE_OP_MULTIPLY, 0, 1, 1, {{0, 1}}, 0.25f, 0.25f},
        {"multiply 4 by 0.25", CURVE_SAW, CURVE_OP_MULTIPLY, 0, 1, 1, {{0, 4}}, 0.25f, 1},
        {"add to a key value", CURVE_SAW, CURVE_OP_ADD, 0, 1, 1, {{0, 4}}, 0.25f, 4.25f},
        {"no operation ignores the signal", CURVE_SINE, CURVE_OP_NONE, 5, 9, 1, {{0, 4}}, 0.5f, 4},
        {"unknown operation ignores the signal", CURVE_SINE, 9, 5, 9, 1, {{0, 4}}, 0.5f, 4},
    };
    for (const ModifierCase& c : cases) {
        CurveRef curve;
        curve->SetFunction(c.function);
        curve->SetOperation(c.operation);
        curve->SetModifierRange(c.min, c.max);
        curve->SetFrequency(c.frequency);
        SetKeys(curve.c, c.keys);
        // An absolute tolerance, because several expected values are 0, where EXPECT_FLOAT_EQ's
        // few units in the last place would leave almost no room for rounding.
        EXPECT_NEAR(EvaluateCurve(curve.c, c.t), c.expected, 1e-6) << c.what;
    }
}

TEST(CurveModifier, SpectrumBandIsPassedThrough) {
    CurveRef curve;
    curve->SetFunction(CURVE_FFT);
    curve->SetOperation(CURVE_OP_ADD);
    // The range is exactly 1 wide, so the signal is added unscaled to the 0.25 minimum. Band 70
    // gives a signal of 35, far above 1, so the sum also shows that the curve does not clamp the
    // signal.
    curve->SetModifierRange(0.25f, 1.25f);
    // Without a spectrum source the signal is 0: the output is the modifier minimum.
    EXPECT_FLOAT_EQ(EvaluateCurve(curve.c, 3), 0.25f);

    curve->SetSpectrumFunction(FakeSpectrum);
    curve->SetSpectrumBand(70);  // the music's spectrum clamps bands, not the curve
    EXPECT_FLOAT_EQ(EvaluateCurve(curve.c, 3), 0.25f + 35.0f);
    EXPECT_EQ(g_askedBand, 70u);
}

// The random table as the shared generator seeded with 0 fills it.
std::vector<float> ExpectedRandomTable() {
    std::vector<float> table;
    uint64_t state = 0;
    for (int i = 0; i < 2048; ++i) {
        // The remainder keeps the state to 32 bits, and the 64-bit product cannot overflow before
        // it is taken. From seed 0 the first state is 2531011; shifted right by 16 that is 38, the
        // first draw checked below.
        state = (state * 214013 + 2531011) % (uint64_t(1) << 32);
        // Fifteen bits of the state scaled by about 1/32767, so entries lie between 0 and 1. The
        // order of the draws matters, since the test compares entries by index.
        table.push_back(float((state >> 16) & 32767) * 3.0518509e-05f);
    }
    return table;
}

double CatmullRom(double p0, double p1, double p2, double p3, double f) {
    // Written out in powers of f, a different arrangement from the engine's.
    double a = 2 * p1;
    double b = p2 - p0;
    double c = 2 * p0 - 5 * p1 + 4 * p2 - p3;
    double d = -p0 + 3 * p1 - 3 * p2 + p3;
    return 0.5 * (a + b * f + c * f * f + d * f * f * f);
}

// No keys and a range of 0..1 leave the bare table value as output. Whole positions must return
// entries unchanged, and fractional ones blend four neighbours. Near the ends those neighbours
// wrap: position 0.25 uses entry 2047 as its left one, 2046.75 uses entry 0 as its right one.
TEST(CurveModifier, RandomReadsTheSeededTable) {
    const std::vector<float> table = ExpectedRandomTable();
    EXPECT_FLOAT_EQ(table[0], 38.0f / 32767);  // the first draw after seeding with 0

    CurveRef curve;
    curve->SetFunction(CURVE_RANDOM);
    curve->SetOperation(CURVE_OP_ADD);
    curve->SetModifierRange(0, 1);
    curve->SetFrequency(0.25f);  // the table position is t itself
    struct {
        float t;
        double expected;
    } cases[] = {
        {0, table[0]},
        {1, table[1]},
        {2047, table[2047]},
        {2048, table[0]},      // the table repeats
        {2048 + 5, table[5]},  // and again
        {-3, table[0]},        // negative positions read as 0
        {10.5f, CatmullRom(table[9], table[10], table[11], table[12], 0.5)},
        {0.25f, CatmullRom(table[2047], table[0], table[1], table[2], 0.25)},
        {2046.75f, CatmullRom(table[2045], table[2046], table[2047], table[0], 0.75)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(EvaluateCurve(curve.c, c.t), c.expected, 1e-6) << "t = " << c.t;
    }
    // Positions too large for the table index wrap to its start instead of failing.
    EXPECT_NEAR(EvaluateCurve(curve.c, INFINITY), table[0], 1e-6);
    // NaN gets its own check because it fails ordinary range comparisons that would catch
    // infinity, and converting either to an integer is undefined in C++.
    EXPECT_NEAR(EvaluateCurve(curve.c, NAN), table[0], 1e-6);
}

// The three curves take different paths: spline keys multiplied by the constructed sine, linear
// keys plus the random table, and no keys with a spectrum callback. The first is evaluated through
// a parameter, so that route is covered too.
TEST(CurveEvaluation, AllocatesNothing) {
    CurveRef spline, random, fft;
    SetKeys(spline.c, {{0, 1}, {1, 2}, {2, 4}, {3, 3}});
    spline->SetOperation(CURVE_OP_MULTIPLY);
    random->SetFunction(CURVE_RANDOM);
    random->SetOperation(CURVE_OP_ADD);
    SetKeys(random.c, {{0, 0}, {5, 1}});
    random->SetInterpolation(CURVE_LINEAR);
    fft->SetFunction(CURVE_FFT);
    fft->SetOperation(CURVE_OP_SUBTRACT);
    fft->SetSpectrumFunction(FakeSpectrum);
    CParamFloat param(u"p");
    param.SetCurve(spline.c);
    CValueFloat value;

    CHeapTrack track;
    // Swapped in only after the setup, so the keys and the parameter's curve stay out of the
    // measurement.
    IHeap* old = SetHeap(&track);
    uintptr_t before = track.Query(0);
    float sum = 0;
    for (int i = 0; i < 20000; ++i) {
        // Runs from -10 to just under 190, so times before, between and after the keys are all
        // visited.
        float t = float(i) * 0.01f - 10;
        sum += EvaluateCurve(random.c, t) + EvaluateCurve(fft.c, t);
        param.Evaluate(t, &value);
        sum += value.value;
    }
    uintptr_t after = track.Query(0);
    // The old heap must be back before the local tracker is destroyed and before the curves, which
    // were created on the old heap, are released.
    SetHeap(old);
    EXPECT_EQ(before, after);
    // Using the sum gives the evaluations a visible result, so the loop cannot be dropped as dead
    // code, and it catches a NaN or infinity from any step.
    EXPECT_TRUE(std::isfinite(sum));
}

// ---- XML ----

TEST(CurveXml, ReadsEverySetting) {
    // The words here differ in case from the "Linear" and "Subtract" that Write produces, so
    // matching must ignore case. The numbers and words differ from the defaults tested below, so a
    // setting that was not read shows up.
    auto doc = Parse(
        "<curve id=\"7\" name=\"fade\" type=\"linear\" min=\"-1\" max=\"2.5\">"
        "<modifier op=\"MULTIPLY\" function=\"square\" min=\"0.5\" max=\"1.5\" frequency=\"3\" "
        "fftPos=\"12\"/>"
        "<keys><key time=\"2\" value=\"5\"/><point time=\"1\" value=\"-4\"/></keys></curve>");
    // Stops the test here if parsing failed, before the node is handed to Read.
    ASSERT_TRUE(doc);
    CurveRef c;
    c->Read(doc.get());
    EXPECT_EQ(c->GetId(), 7);
    EXPECT_EQ(std::u16string(c->GetName()), u"fade");
    EXPECT_EQ(c->GetInterpolation(), CURVE_LINEAR);
    EXPECT_FLOAT_EQ(c->GetMin(), -1);
    EXPECT_FLOAT_EQ(c->GetMax(), 2.5f);
    EXPECT_EQ(c->GetOperation(), CURVE_OP_MULTIPLY);
    EXPECT_EQ(c->GetFunction(), CURVE_SQUARE);
    EXPECT_FLOAT_EQ(c->GetModifierMin(), 0.5f);
    EXPECT_FLOAT_EQ(c->GetModifierMax(), 1.5f);
    EXPECT_FLOAT_EQ(c->GetFrequency(), 3);
    EXPECT_EQ(c->GetSpectrumBand(), 12u);
    // Document order, whatever the child names, not sorted by time.
    ASSERT_EQ(c->GetKeyCount(), 2u);
    EXPECT_FLOAT_EQ(c->GetKeyTime(0), 2);
    EXPECT_FLOAT_EQ(c->GetKeyValue(0), 5);
    EXPECT_FLOAT_EQ(c->GetKeyTime(1), 1);
    EXPECT_FLOAT_EQ(c->GetKeyValue(1), -4);
}

// Read has its own defaults, which are not the constructed values: a bare element turns id -1 into
// 0 and spline into step. Likewise a bare modifier element changes the function from sine to FFT.
TEST(CurveXml, DefaultsAndUnknownWords) {
    {
        auto doc = Parse("<curve/>");
        CurveRef c;
        c->Read(doc.get());
        EXPECT_EQ(c->GetId(), 0);
        EXPECT_EQ(c->GetInterpolation(), CURVE_STEP);
        EXPECT_FLOAT_EQ(c->GetMin(), 0);
        EXPECT_FLOAT_EQ(c->GetMax(), 1);
        // Without a modifier element the constructed modifier stays: no operation.
        EXPECT_EQ(c->GetOperation(), CURVE_OP_NONE);
        EXPECT_EQ(c->GetKeyCount(), 0u);
    }
    {
        auto doc = Parse("<curve><modifier/><keys><key/></keys></curve>");
        CurveRef c;
        c->Read(doc.get());
        EXPECT_EQ(c->GetOperation(), CURVE_OP_NONE);
        EXPECT_EQ(c->GetFunction(), CURVE_FFT);
        EXPECT_FLOAT_EQ(c->GetModifierMin(), 0);
        EXPECT_FLOAT_EQ(c->GetModifierMax(), 1);
        EXPECT_FLOAT_EQ(c->GetFrequency(), 1);
        EXPECT_EQ(c->GetSpectrumBand(), 0u);
        ASSERT_EQ(c->GetKeyCount(), 1u);
        EXPECT_FLOAT_EQ(c->GetKeyTime(0), 0);
        EXPECT_FLOAT_EQ(c->GetKeyValue(0), 0);
    }
    {
        // Unknown words fall back as if absent, but a number that does not parse becomes 0 rather
        // than its default: frequency "fast" gives 0, while a missing frequency gives 1.
        auto doc = Parse(
            "<curve id=\"x\" type=\"Cubic\" min=\"low\"><modifier op=\"Divide\" "
            "function=\"Noise\" frequency=\"fast\"/></curve>");
        CurveRef c;
        c->Read(doc.get());
        EXPECT_EQ(c->GetId(), 0);
        EXPECT_EQ(c->GetInterpolation(), CURVE_STEP);
        EXPECT_FLOAT_EQ(c->GetMin(), 0);
        EXPECT_EQ(c->GetOperation(), CURVE_OP_NONE);
        EXPECT_EQ(c->GetFunction(), CURVE_FFT);
        EXPECT_FLOAT_EQ(c->GetFrequency(), 0);
    }
}

std::vector<std::u16string> AttributeNames(const IXmlNode* n) {
    // The cast is unchecked, so the node must come from this XML library; index access to
    // attributes is done on its concrete class.
    auto* x = static_cast<const IXml::CXmlNode*>(n);
    std::vector<std::u16string> names;
    for (size_t i = 0; i < x->GetAttributeCount(); ++i) {
        names.emplace_back(x->GetAttributeAt(i).name.CStr());
    }
    return names;
}

// The fractions used are exact in binary, so writing them as text and reading them back loses
// nothing.
TEST(CurveXml, WritesAttributesInOrderAndReadsBack) {
    CurveRef c;
    c->SetId(4);
    c->SetName(u"glow");
    c->SetInterpolation(CURVE_LINEAR);
    c->SetRange(-2, 3.5f);
    c->SetOperation(CURVE_OP_SUBTRACT);
    c->SetFunction(CURVE_RANDOM);
    c->SetModifierRange(0.125f, 0.75f);
    c->SetFrequency(2.5f);
    c->SetSpectrumBand(9);
    SetKeys(c.c, {{0.5f, 1}, {1.5f, -2}});

    XmlNodePtr node(NewXmlDocument());
    node->SetName(u"curve");
    c->Write(node.get());
    // Comparing whole lists fixes the order and also fails on an extra or missing attribute.
    EXPECT_EQ(AttributeNames(node.get()),
              (std::vector<std::u16string>{u"id", u"name", u"type", u"min", u"max"}));
    EXPECT_EQ(Attr(node.get(), u"type"), u"Linear");
    EXPECT_EQ(Attr(node.get(), u"min"), u"-2");
    IXmlNode* m = node->FindChild(u"modifier");
    ASSERT_TRUE(m);
    EXPECT_EQ(AttributeNames(m), (std::vector<std::u16string>{u"op", u"function", u"min", u"max",
                                                              u"frequency", u"fftPos"}));
    EXPECT_EQ(Attr(m, u"op"), u"Subtract");
    EXPECT_EQ(Attr(m, u"function"), u"Random");
    EXPECT_EQ(Attr(m, u"frequency"), u"2.5");
    EXPECT_EQ(Attr(m, u"fftPos"), u"9");
    IXmlNode* keys = node->FindChild(u"keys");
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->GetChildCount(), 2u);
    EXPECT_EQ(std::u16string(keys->GetChild(1)->GetName()), u"key");
    EXPECT_EQ(Attr(keys->GetChild(1), u"time"), u"1.5");
    EXPECT_EQ(Attr(keys->GetChild(1), u"value"), u"-2");

    CurveRef back;
    back->Read(node.get());
    EXPECT_EQ(back->GetId(), 4);
    EXPECT_EQ(std::u16string(back->GetName()), u"glow");
    EXPECT_EQ(back->GetOperation(), CURVE_OP_SUBTRACT);
    EXPECT_EQ(back->GetFunction(), CURVE_RANDOM);
    EXPECT_FLOAT_EQ(back->GetModifierMin(), 0.125f);
    EXPECT_EQ(back->GetSpectrumBand(), 9u);
    // The times fall before the first key, twice between the keys and after the last. Equal output
    // covers settings not compared one by one, such as the keys and the frequency.
    for (float t : {0.0f, 0.7f, 1.2f, 4.0f}) {
        EXPECT_FLOAT_EQ(EvaluateCurve(back.c, t), EvaluateCurve(c.c, t)) << t;
    }
}

// Without an operation the signal does not affect the output, so leaving the element out changes
// no value, though the chosen function is not saved.
TEST(CurveXml, NoModifierElementWithoutOperationButAlwaysKeys) {
    CurveRef c;  // constructed: sine modifier, no operation, spline, id -1
    XmlNodePtr node(NewXmlDocument());
    c->Write(node.get());
    EXPECT_EQ(node->FindChild(u"modifier"), nullptr);
    ASSERT_NE(node->FindChild(u"keys"), nullptr);
    EXPECT_EQ(node->FindChild(u"keys")->GetChildCount(), 0u);
    EXPECT_EQ(Attr(node.get(), u"type"), u"Spline");
    EXPECT_EQ(Attr(node.get(), u"id"), u"4294967295");  // "%u" of -1
}

TEST(CurveLifetime, DeleteDestroysWhateverTheCount) {
    CHeapTrack track;
    // Installed before the curve is created, so the object, its keys and its name are all counted.
    IHeap* old = SetHeap(&track);
    // A raw pointer, because CurveRef would call Release on a curve that Delete has already
    // destroyed.
    CCurve* c = QM_NEW(CCurve);
    c->AddRef();
    c->AddRef();
    SetKeys(c, {{0, 1}, {1, 2}});
    c->SetName(u"gone");
    c->Delete();
    // Two references are still held at this point, so zero here means Delete ignored the count and
    // freed the keys and the name as well.
    uintptr_t left = track.Query(0);
    SetHeap(old);
    EXPECT_EQ(left, 0u);
}

}  // namespace
