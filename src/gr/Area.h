// The set of models a camera shows. The area does not hold its models: a model leaves it on
// RemoveFromArea or when it is destroyed.
#pragma once

#include "gr/Model.h"
#include "runtime/Array.h"
#include "runtime/List.h"

namespace Gr {

// What RenderArea collects from an area's models: the draw items (the implementation's
// model parts) of list 0 (opaque) and list 1 (translucent), and the camera they were culled
// against.
struct DrawLists {
    TArray<void*> items[2] = {TArray<void*>(64), TArray<void*>(64)};
    ICamera* camera = nullptr;
};

class CArea final : public IArea {
public:
    CArea() = default;
    ~CArea() override = default;
    CArea(const CArea&) = delete;
    CArea& operator=(const CArea&) = delete;

    void Release() override;
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }

    void Update(uint32_t, uint32_t, uint32_t) override {}
    // Models of this device only (they derive from CIGrModel); a model is in one area at a
    // time, so adding it here takes it out of any other.
    void AddModel(IModel* model) override;
    void RemoveModel(IModel* model) override;

    // Lets every model submit its visible parts, in the order they were added.
    void Submit(DrawLists* lists);
    size_t ModelCount() const;

private:
    uint32_t refCount_ = 1;
    TListHead models_;
};

}  // namespace Gr
