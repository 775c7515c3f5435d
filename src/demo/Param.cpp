/*
 * Turns parameters into typed value objects for a given time and moves them to and from XML
 * elements. A float takes its value from a curve while one is attached; the other kinds ignore the
 * time. Evaluate casts its output without checking GetKind, so the caller must pass a value object
 * of the matching kind.
 */
#include "demo/Param.h"

#include "demo/Curve.h"
#include "demo/DemoText.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"
#include "xml/Xml.h"

void CParam::WriteName(IXmlNode* node) const {
    node->SetAttribute(u"name", u"%s", GetName());
}

// ---- CParamBool ----

void CParamBool::Evaluate(float, CParamValue* out) const {
    static_cast<CValueBool*>(out)->value = value_;
}

bool CParamBool::Read(const IXmlNode* node) {
    // Exactly "true": the writer never produces another spelling.
    value_ = StrCmpW(node->GetAttribute(u"value", u"false"), u"true") == 0;
    return true;
}

void CParamBool::Write(IXmlNode* node) const {
    WriteName(node);
    node->SetAttribute(u"value", u"%s", value_ ? u"true" : u"false");
}

// ---- CParamEnum ----

CParamEnum::~CParamEnum() {
    // The names are copies that AddValueName made with StrDupW, and this parameter owns them.
    for (char16_t* name : names_) QM_FREE(name);
}

void CParamEnum::AddValueName(const char16_t* name) {
    names_.Append(StrDupW(name ? name : u""));
}

void CParamEnum::Evaluate(float, CParamValue* out) const {
    static_cast<CValueEnum*>(out)->value = index_;
}

bool CParamEnum::Read(const IXmlNode* node) {
    const char16_t* text = node->GetAttribute(u"value", nullptr);
    // A missing attribute selects index 0, while a word that is not among the names leaves the
    // index as it was.
    if (!text) {
        index_ = 0;
        return true;
    }
    int32_t i = FindScriptWord(text, names_.Data(), names_.Count());
    if (i >= 0) index_ = static_cast<uint32_t>(i);
    return true;
}

void CParamEnum::Write(IXmlNode* node) const {
    WriteName(node);
    node->SetAttribute(u"value", u"%s", index_ < names_.Count() ? names_[index_] : u"");
}

// ---- CParamFloat ----

CParamFloat::~CParamFloat() {
    if (curve_) curve_->Release();
}

void CParamFloat::SetCurve(CCurve* curve) {
    if (curve == curve_) return;
    // AddRef comes before Release, so nothing that releasing the old curve sets off can take the
    // new curve's last reference.
    if (curve) curve->AddRef();
    if (curve_) curve_->Release();
    curve_ = curve;
}

void CParamFloat::Evaluate(float time, CParamValue* out) const {
    static_cast<CValueFloat*>(out)->value = curve_ ? EvaluateCurve(curve_, time) : value_;
}

bool CParamFloat::Read(const IXmlNode* node) {
    value_ = ParseScriptReal(node->GetAttribute(u"value", u"0"));
    return true;
}

void CParamFloat::Write(IXmlNode* node) const {
    WriteName(node);
    // The constant is written even while a curve overrides it, so it survives saving and applies
    // again once the curve is removed.
    node->SetAttribute(u"value", u"%g", double(value_));
    if (curve_) node->SetAttribute(u"curve", u"%u", static_cast<uint32_t>(curve_->GetId()));
}

// ---- CParamString ----

void CParamString::Evaluate(float, CParamValue* out) const {
    static_cast<CValueString*>(out)->value.Assign(value_.CStr());
}

bool CParamString::Read(const IXmlNode* node) {
    // Goes through the virtual SetValue, so loading a string also runs the change notification;
    // the other kinds set their field without one.
    SetValue(node->GetAttribute(u"value", u""));
    return true;
}

void CParamString::Write(IXmlNode* node) const {
    WriteName(node);
    node->SetAttribute(u"value", u"%s", value_.CStr());
}

void CParamString::SetValue(const char16_t* text) {
    value_.Assign(text);
    Notify();
}
