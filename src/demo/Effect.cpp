#include "demo/Effect.h"

#include <cmath>

#include "demo/Demo.h"
#include "demo/IResource.h"
#include "demo/Param.h"
#include "runtime/Heap.h"
#include "runtime/Text.h"

namespace {

// Ordinal order of UTF-16 units; an insertion sort, as the ranges are short and mostly
// sorted already.
void SortByName(CParam** params, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        CParam* p = params[i];
        size_t j = i;
        for (; j > 0 && StrCmpW(params[j - 1]->GetName(), p->GetName()) > 0; --j) {
            params[j] = params[j - 1];
        }
        params[j] = p;
    }
}

ptrdiff_t FindParam(const TArray<CParam*>& list, const char16_t* name) {
    for (size_t i = 0; i < list.Count(); ++i) {
        if (StrCmpW(list[i]->GetName(), name) == 0) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace

CDemoEffect::CDemoEffect() = default;

CDemoEffect::~CDemoEffect() {
    for (CParam* p : params_) HeapDelete(p);
    for (CParam* p : hidden_) HeapDelete(p);
}

void CDemoEffect::Release() {
    // The block starts at the most derived object, which the virtual destructor ends.
    void* block = dynamic_cast<void*>(this);
    this->~CDemoEffect();
    MemFree(block);
}

void CDemoEffect::AddCommand(float time, const char16_t* value) {
    commands_.Append(Command{time, CWideString(value)});
    // The list was sorted before: move the new command back to its place.
    for (size_t i = commands_.Count() - 1; i > 0 && commands_[i - 1].time > commands_[i].time;
         --i) {
        Command moved = std::move(commands_[i]);
        commands_[i] = std::move(commands_[i - 1]);
        commands_[i - 1] = std::move(moved);
    }
    // The effect does not know its demo: the mark goes to the current one, the demo that plays.
    if (CDemo* demo = GetCurrentDemo()) demo->MarkCommandReplay();
}

void CDemoEffect::GetCommand(uint32_t index, float* time, const char16_t** value) {
    *time = commands_[index].time;
    *value = commands_[index].value.CStr();
}

void CDemoEffect::RemoveCommand(float time) {
    for (size_t i = 0; i < commands_.Count(); ++i) {
        if (std::fabs(commands_[i].time - time) < 0.001f) {
            commands_.RemoveAt(i);
            return;
        }
    }
}

void CDemoEffect::GetResourceSlot(uint32_t index, const char16_t** name, const char16_t** type) {
    *name = slotStrings_[2 * size_t(index)].CStr();
    *type = slotStrings_[2 * size_t(index) + 1].CStr();
}

void CDemoEffect::SortAddedParams() {
    if (firstAdded_ < 0) return;
    size_t first = static_cast<size_t>(firstAdded_);
    // Removing a parameter in front of the tail does not move the index, so it may point
    // past the end.
    if (first + 2 > params_.Count()) return;
    SortByName(params_.Data() + first, params_.Count() - first);
}

void CDemoEffect::AddParam(const char16_t* name) {
    ptrdiff_t h = FindParam(hidden_, name);
    if (h >= 0) {
        CParam* p = hidden_[size_t(h)];
        hidden_.RemoveAt(size_t(h));
        params_.Append(p);
    } else {
        auto* p = QM_NEW(CParamFloat, name);
        params_.Append(p);
        if (firstAdded_ == -1) firstAdded_ = static_cast<int32_t>(params_.Count() - 1);
    }
    SortAddedParams();
}

void CDemoEffect::RemoveParam(const char16_t* name) {
    ptrdiff_t i = FindParam(params_, name);
    if (i < 0) return;
    CParam* p = params_[size_t(i)];
    params_.RemoveAt(size_t(i));
    hidden_.Append(p);
    SortAddedParams();
}

void CDemoEffect::GetReservedPair(uint32_t* first, uint32_t* second) {
    *first = 0;
    *second = 0;
}

int CDemoEffect::SetResource(uint32_t index, IResource* resource) {
    if (!resource) return 1;
    const char16_t* type = slotStrings_[2 * size_t(index) + 1].CStr();
    if (StrCmpNI(resource->GetTypeName(), type, SIZE_MAX) != 0) return 1;
    bound_[index] = resource;
    return 0;
}

CParam* CDemoEffect::DeclareParam(uint32_t kind, const char16_t* name) {
    CParam* p;
    switch (kind) {
        case PARAM_ENUM:
            p = QM_NEW(CParamEnum, name);
            break;
        case PARAM_FLOAT:
            p = QM_NEW(CParamFloat, name);
            break;
        case PARAM_STRING:
            p = QM_NEW(CParamString, name);
            break;
        default:
            p = QM_NEW(CParamBool, name);
            break;
    }
    params_.Append(p);
    return p;
}

void CDemoEffect::AddResourceSlot(const char16_t* name, const char16_t* type) {
    slotStrings_.Append(CWideString(name));
    slotStrings_.Append(CWideString(type));
    bound_.Append(nullptr);
}
