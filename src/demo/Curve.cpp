/*
 * Evaluates key-framed curves and moves them to and from XML. EvaluateCurve interpolates between
 * the keys around a time, then, when an operation is set, computes a signal, scales it into the
 * modifier range and combines the two. The key search is binary, so times_ must ascend, and times_
 * and values_ must stay equally long. Read turns words into indices of the three word tables and
 * Write turns them back, so the order of the words has to match the enum values.
 */
#include "demo/Curve.h"

#include <cmath>

#include "demo/DemoText.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"
#include "xml/Xml.h"

const char16_t* const kCurveInterpolationWords[3] = {u"Step", u"Linear", u"Spline"};
const char16_t* const kCurveOperationWords[4] = {u"None", u"Add", u"Multiply", u"Subtract"};
const char16_t* const kCurveFunctionWords[5] = {u"FFT", u"Random", u"Saw", u"Sine", u"Square"};

namespace {

constexpr uint32_t kRandomTableSize = 2048;

// The random table, process-wide: filled on the first evaluation of a random modifier and kept
// for the process; static storage so that evaluation never touches the heap. Main thread only.
float g_randomTable[kRandomTableSize];
bool g_randomTableFilled = false;

void FillRandomTable() {
    // The constant seed comes first so that the table does not depend on what was drawn from the
    // generator before.
    RandSeed(0);
    for (float& entry : g_randomTable) entry = static_cast<float>(RandNext()) * 3.0518509e-05f;
    g_randomTableFilled = true;
}

// Passes through p1 at f = 0 and p2 at f = 1; p0 and p3 only shape the slopes. The result can
// leave the range of its inputs: 0, 1, 1, 0 at f = 0.5 gives 1.125.
float CatmullRom(float p0, float p1, float p2, float p3, float f) {
    return p1 + f * ((p2 - p0) / 2 + f * (p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3 +
                                          f * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

float RandomSignal(float t, float frequency) {
    if (!g_randomTableFilled) FillRandomTable();
    float x = t * frequency * 4;
    // Far-away or broken times from a script would make the table index meaningless (and
    // its conversion undefined); they read the table's start like negative ones.
    if (!(x >= 0) || !std::isfinite(x)) x = 0;
    // The remainder is taken in floating point because x may be larger than uint32_t can hold.
    // With t = 1.6 and frequency 1, x is about 6.4, so j is 6 and g about 0.4.
    uint32_t j = static_cast<uint32_t>(std::fmod(std::floor(x), float(kRandomTableSize)));
    float g = std::fmod(x, 1.0f);
    // The neighbours wrap round the ends of the table, so the signal repeats without a jump.
    float p0 = g_randomTable[j == 0 ? kRandomTableSize - 1 : j - 1];
    float p1 = g_randomTable[j];
    float p2 = g_randomTable[(j + 1) % kRandomTableSize];
    float p3 = g_randomTable[(j + 2) % kRandomTableSize];
    return CatmullRom(p0, p1, p2, p3, g);
}

float KeyValue(const float* times, const float* values, uint32_t n, uint32_t interpolation,
               float t) {
    if (n == 0) return 0;
    // The first key whose time is not below t.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (times[mid] < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t k = lo;
    // Past the last key its value holds. Returning here for a single key also keeps i + 1 below n
    // in everything that follows.
    if (k == n || n == 1) return values[n - 1];
    // Keys at 0, 1 and 2 with t = 1.5 give k = 2, i = 1 and f = 0.5. At exactly t = 1, k is 1 and
    // i is 0, so a step curve still shows the earlier key at that instant.
    uint32_t i = k ? k - 1 : 0;
    if (t < times[i]) return values[i];
    float span = times[i + 1] - times[i];
    // With ordered keys the span is zero only when the first two share a time and t is exactly
    // that time.
    float f = span == 0 ? 0.0f : (t - times[i]) / span;
    switch (interpolation) {
        case CURVE_STEP:
            return values[i];
        case CURVE_LINEAR:
            return values[i] + f * (values[i + 1] - values[i]);
        default: {
            // At either end the missing outer neighbour is replaced by the end key itself.
            float p0 = values[i ? i - 1 : 0];
            float p3 = values[i + 2 < n ? i + 2 : i + 1];
            return CatmullRom(p0, values[i], values[i + 1], p3, f);
        }
    }
}

uint32_t WordIndex(const IXmlNode* node, const char16_t* name, const char16_t* def,
                   const char16_t* const* words, size_t count) {
    // An unknown word becomes index 0: Step, None or FFT, depending on the table.
    int32_t i = FindScriptWord(node->GetAttribute(name, def), words, count);
    return i < 0 ? 0 : static_cast<uint32_t>(i);
}

float RealAttribute(const IXmlNode* node, const char16_t* name, const char16_t* def) {
    return ParseScriptReal(node->GetAttribute(name, def));
}

}  // namespace

CCurve::CCurve() = default;
CCurve::~CCurve() = default;

void CCurve::Destroy() {
    HeapDelete(this);
}

void CCurve::Delete() {
    Destroy();
}

void CCurve::SetKeys(uint32_t count, const float* times, const float* values) {
    // Both arrays are replaced together because evaluation uses a position found in times_ to
    // index values_. Nothing is sorted here.
    times_.Clear();
    values_.Clear();
    times_.AppendRun(times, count);
    values_.AppendRun(values, count);
}

void CCurve::SetName(const char16_t* name) {
    name_.Assign(name);
}

float EvaluateCurve(const CCurve* c, float t) {
    uint32_t n = static_cast<uint32_t>(c->times_.Count());
    float v = KeyValue(c->times_.Data(), c->values_.Data(), n, c->interpolation_, t);
    if (c->operation_ == CURVE_OP_NONE || c->operation_ > CURVE_OP_SUBTRACT) return v;

    float s = 0;
    switch (c->function_) {
        case CURVE_FFT:
            s = c->spectrum_ ? c->spectrum_(c->band_) : 0.0f;
            break;
        case CURVE_RANDOM:
            s = RandomSignal(t, c->frequency_);
            break;
        case CURVE_SAW:
            s = std::fmod(t * c->frequency_, 1.0f);
            break;
        case CURVE_SINE:
            // The quarter-turn shift starts the wave at its low point: 0 at t = 0, 0.5 after a
            // quarter period and 1 after half a period.
            s = (std::sin(t * c->frequency_ * 6.2831855f - 1.5707964f) + 1) * 0.5f;
            break;
        case CURVE_SQUARE:
            s = std::fmod(t * c->frequency_, 1.0f) > 0.5f ? 1.0f : 0.0f;
            break;
        default:
            break;
    }
    // A signal of 0.25 in the range 2 to 6 gives 3. An unknown function leaves the signal at 0,
    // which gives the range's minimum.
    float m = c->modifierMin_ + s * (c->modifierMax_ - c->modifierMin_);
    switch (c->operation_) {
        case CURVE_OP_ADD:
            return m + v;
        case CURVE_OP_MULTIPLY:
            return m * v;
        default:
            return v - m;
    }
}

void CCurve::Read(const IXmlNode* node) {
    id_ = ParseScriptInt(node->GetAttribute(u"id", u"0"));
    // A missing type means Step here, although a newly constructed curve starts as Spline.
    interpolation_ = WordIndex(node, u"type", u"Step", kCurveInterpolationWords, 3);
    min_ = RealAttribute(node, u"min", u"0");
    max_ = RealAttribute(node, u"max", u"1");
    // The null default tells an absent attribute from one that is present and equal to the
    // default.
    rangeGiven_ = node->GetAttribute(u"min", nullptr) || node->GetAttribute(u"max", nullptr);
    SetName(node->GetAttribute(u"name", u""));
    if (const IXmlNode* m = node->FindChild(u"modifier")) {
        operation_ = WordIndex(m, u"op", u"None", kCurveOperationWords, 4);
        function_ = WordIndex(m, u"function", u"FFT", kCurveFunctionWords, 5);
        modifierMin_ = RealAttribute(m, u"min", u"0");
        modifierMax_ = RealAttribute(m, u"max", u"1");
        frequency_ = RealAttribute(m, u"frequency", u"1");
        band_ = static_cast<uint32_t>(ParseScriptInt(m->GetAttribute(u"fftPos", u"0")));
    }
    if (const IXmlNode* keys = node->FindChild(u"keys")) {
        size_t n = keys->GetChildCount();
        for (size_t i = 0; i < n; ++i) {
            const IXmlNode* key = keys->GetChild(i);
            AppendKey(RealAttribute(key, u"time", u"0"), RealAttribute(key, u"value", u"0"));
        }
    }
}

void CCurve::Write(IXmlNode* node) const {
    node->SetAttribute(u"id", u"%u", static_cast<uint32_t>(id_));
    node->SetAttribute(u"name", u"%s", name_.CStr());
    // Every number past Linear evaluates as a spline.
    node->SetAttribute(u"type", u"%s",
                       kCurveInterpolationWords[interpolation_ < 2 ? interpolation_ : 2]);
    node->SetAttribute(u"min", u"%g", double(min_));
    node->SetAttribute(u"max", u"%g", double(max_));
    // Operation numbers past Subtract evaluate as None and are not written.
    if (operation_ != CURVE_OP_NONE && operation_ <= CURVE_OP_SUBTRACT) {
        IXmlNode* m = node->AddChild(u"modifier");
        m->SetAttribute(u"op", u"%s", kCurveOperationWords[operation_]);
        m->SetAttribute(u"function", u"%s",
                        kCurveFunctionWords[function_ <= CURVE_SQUARE ? function_ : 0]);
        m->SetAttribute(u"min", u"%g", double(modifierMin_));
        m->SetAttribute(u"max", u"%g", double(modifierMax_));
        m->SetAttribute(u"frequency", u"%g", double(frequency_));
        m->SetAttribute(u"fftPos", u"%u", band_);
    }
    IXmlNode* keys = node->AddChild(u"keys");
    for (size_t i = 0; i < times_.Count(); ++i) {
        IXmlNode* key = keys->AddChild(u"key");
        // Six significant digits survive: 1.2345678 is written as 1.23457.
        key->SetAttribute(u"time", u"%g", double(times_[i]));
        key->SetAttribute(u"value", u"%g", double(values_[i]));
    }
}
