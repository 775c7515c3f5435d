// Animation curves: key-framed functions of time with an optional modifier signal, their
// evaluation and their XML form.
#pragma once

#include <cstdint>

#include "demo/WideString.h"
#include "runtime/Array.h"
#include "runtime/RefObject.h"

class IXmlNode;

// Between keys.
enum : uint32_t { CURVE_STEP = 0, CURVE_LINEAR = 1, CURVE_SPLINE = 2 };
// How the modifier signal combines with the key value.
enum : uint32_t {
    CURVE_OP_NONE = 0,
    CURVE_OP_ADD = 1,
    CURVE_OP_MULTIPLY = 2,
    CURVE_OP_SUBTRACT = 3
};
// The modifier signal.
enum : uint32_t {
    CURVE_FFT = 0,
    CURVE_RANDOM = 1,
    CURVE_SAW = 2,
    CURVE_SINE = 3,
    CURVE_SQUARE = 4,
};

// The words of the script document, indexed by the numbers above.
extern const char16_t* const kCurveInterpolationWords[3];
extern const char16_t* const kCurveOperationWords[4];
extern const char16_t* const kCurveFunctionWords[5];

// One band of the music spectrum.
using SpectrumFunction = float (*)(uint32_t band);

// Reference counted; make it with QM_NEW, which is what Destroy gives back to.
class CCurve : public CRefObject {
public:
    CCurve();
    ~CCurve() override;

    // Destroys the curve at once, whatever its count.
    virtual void Delete();
    // Both key arrays become copies of count elements.
    virtual void SetKeys(uint32_t count, const float* times, const float* values);
    virtual void SetName(const char16_t* name);

    int32_t GetId() const { return id_; }
    void SetId(int32_t id) { id_ = id; }
    uint32_t GetFunction() const { return function_; }
    void SetFunction(uint32_t function) { function_ = function; }
    uint32_t GetOperation() const { return operation_; }
    void SetOperation(uint32_t operation) { operation_ = operation; }
    float GetModifierMin() const { return modifierMin_; }
    float GetModifierMax() const { return modifierMax_; }
    void SetModifierRange(float min, float max) {
        modifierMin_ = min;
        modifierMax_ = max;
    }
    float GetFrequency() const { return frequency_; }
    void SetFrequency(float frequency) { frequency_ = frequency; }
    SpectrumFunction GetSpectrumFunction() const { return spectrum_; }
    void SetSpectrumFunction(SpectrumFunction f) { spectrum_ = f; }
    uint32_t GetSpectrumBand() const { return band_; }
    void SetSpectrumBand(uint32_t band) { band_ = band; }
    const char16_t* GetName() const { return name_.CStr(); }
    // The display range: kept and written back, not used in evaluation.
    float GetMin() const { return min_; }
    // Whether the document gave the range (min or max); editors hold values to it then.
    bool HasRange() const { return rangeGiven_; }
    float GetMax() const { return max_; }
    void SetRange(float min, float max) {
        min_ = min;
        max_ = max;
        rangeGiven_ = true;
    }
    uint32_t GetInterpolation() const { return interpolation_; }
    void SetInterpolation(uint32_t interpolation) { interpolation_ = interpolation; }

    uint32_t GetKeyCount() const { return static_cast<uint32_t>(times_.Count()); }
    float GetKeyTime(uint32_t i) const { return times_[i]; }
    float GetKeyValue(uint32_t i) const { return values_[i]; }
    void AppendKey(float time, float value) {
        times_.Append(time);
        values_.Append(value);
    }

    // Takes every setting from a curve element; missing or unreadable attributes take their
    // defaults. Keys are appended in document order, not sorted.
    void Read(const IXmlNode* node);
    // Writes the settings as attributes and children of node.
    void Write(IXmlNode* node) const;

    // Evaluation reads the key arrays directly.
    friend float EvaluateCurve(const CCurve* curve, float t);

protected:
    void Destroy() override;

private:
    int32_t id_ = -1;
    uint32_t function_ = CURVE_SINE;
    uint32_t operation_ = CURVE_OP_NONE;
    float modifierMin_ = 0;
    float modifierMax_ = 1;
    float frequency_ = 1;
    SpectrumFunction spectrum_ = nullptr;
    uint32_t band_ = 0;
    CWideString name_;
    float min_ = 0;
    float max_ = 1;
    bool rangeGiven_ = false;
    TArray<float> times_{64};
    uint32_t interpolation_ = CURVE_SPLINE;
    TArray<float> values_{64};
};

// The curve's value at time t (seconds). Allocates nothing; the first evaluation of a random
// modifier fills the process's random table.
float EvaluateCurve(const CCurve* curve, float t);
