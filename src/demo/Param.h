// Effect parameters and the values they evaluate to, with their XML form.
#pragma once

#include <cstdint>

#include "demo/WideString.h"
#include "runtime/Array.h"

class CCurve;
class IXmlNode;

// Kind numbers of parameters and values.
enum : uint32_t { PARAM_BOOL = 0, PARAM_ENUM = 1, PARAM_FLOAT = 2, PARAM_STRING = 3 };

// ---- values ----

class CParamValue {
public:
    virtual ~CParamValue() = default;
    virtual uint32_t GetKind() const = 0;
};

class CValueBool : public CParamValue {
public:
    uint32_t GetKind() const override { return PARAM_BOOL; }
    bool value = false;
};

class CValueEnum : public CParamValue {
public:
    uint32_t GetKind() const override { return PARAM_ENUM; }
    uint32_t value = 0;
};

class CValueFloat : public CParamValue {
public:
    uint32_t GetKind() const override { return PARAM_FLOAT; }
    float value = 0;
};

class CValueString : public CParamValue {
public:
    uint32_t GetKind() const override { return PARAM_STRING; }
    CWideString value;
};

// ---- parameters ----

// Called after some changes of a parameter's value, with the argument given with it.
using ParamNotify = void (*)(void* argument);

class CParam {
public:
    explicit CParam(const char16_t* name) : name_(name) {}
    CParam(const CParam&) = delete;
    CParam& operator=(const CParam&) = delete;

    virtual ~CParam() = default;
    // Writes the value at time (seconds) into out, which must be of the parameter's kind.
    virtual void Evaluate(float time, CParamValue* out) const = 0;
    virtual uint32_t GetKind() const = 0;
    // True when the value does not depend on time.
    virtual bool IsStatic() const { return true; }
    // Takes the value from an element's "value" attribute; a float parameter's curve is
    // the loader's business. Never fails.
    virtual bool Read(const IXmlNode* node) = 0;
    // Writes "name" and "value" (and a float parameter's "curve").
    virtual void Write(IXmlNode* node) const = 0;

    const char16_t* GetName() const { return name_.CStr(); }
    void SetName(const char16_t* name) { name_.Assign(name); }
    void SetNotify(ParamNotify notify, void* argument) {
        notify_ = notify;
        notifyArgument_ = argument;
    }
    // Runs the change notification, if one is set.
    void Notify() const {
        if (notify_) notify_(notifyArgument_);
    }

protected:
    void WriteName(IXmlNode* node) const;

private:
    CWideString name_;
    ParamNotify notify_ = nullptr;
    void* notifyArgument_ = nullptr;
};

class CParamBool : public CParam {
public:
    using CParam::CParam;
    void Evaluate(float time, CParamValue* out) const override;
    uint32_t GetKind() const override { return PARAM_BOOL; }
    bool Read(const IXmlNode* node) override;
    void Write(IXmlNode* node) const override;

    bool GetValue() const { return value_; }
    void SetValue(bool value) { value_ = value; }

private:
    bool value_ = false;
};

class CParamEnum : public CParam {
public:
    using CParam::CParam;
    ~CParamEnum() override;
    void Evaluate(float time, CParamValue* out) const override;
    uint32_t GetKind() const override { return PARAM_ENUM; }
    bool Read(const IXmlNode* node) override;
    void Write(IXmlNode* node) const override;

    void AddValueName(const char16_t* name);
    uint32_t GetValueNameCount() const { return static_cast<uint32_t>(names_.Count()); }
    const char16_t* GetValueName(uint32_t i) const { return names_[i]; }
    uint32_t GetIndex() const { return index_; }
    // Not checked against the names: an index past them is written as "".
    void SetIndex(uint32_t index) { index_ = index; }

private:
    TArray<char16_t*> names_{64};
    uint32_t index_ = 0;
};

class CParamFloat : public CParam {
public:
    using CParam::CParam;
    ~CParamFloat() override;
    void Evaluate(float time, CParamValue* out) const override;
    uint32_t GetKind() const override { return PARAM_FLOAT; }
    bool IsStatic() const override { return curve_ == nullptr; }
    bool Read(const IXmlNode* node) override;
    void Write(IXmlNode* node) const override;

    float GetValue() const { return value_; }
    void SetValue(float value) { value_ = value; }
    CCurve* GetCurve() const { return curve_; }
    // Holds a reference on the new curve (null for none) and drops the one on the old.
    void SetCurve(CCurve* curve);
    // A range for tools and scripts; evaluation does not clamp to it.
    float GetMin() const { return min_; }
    float GetMax() const { return max_; }
    void SetRange(float min, float max) {
        min_ = min;
        max_ = max;
    }

private:
    float value_ = 0;
    CCurve* curve_ = nullptr;
    float min_ = 0;
    float max_ = 1;
};

class CParamString : public CParam {
public:
    using CParam::CParam;
    void Evaluate(float time, CParamValue* out) const override;
    uint32_t GetKind() const override { return PARAM_STRING; }
    bool Read(const IXmlNode* node) override;
    void Write(IXmlNode* node) const override;
    // Copies the text, then runs the change notification.
    virtual void SetValue(const char16_t* text);

    const char16_t* GetValue() const { return value_.CStr(); }

private:
    CWideString value_;
};
