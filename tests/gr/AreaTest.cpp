// Areas keep an ordered list of models without holding them; bounds turn a sphere into its
// enclosing box.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gr/Area.h"
#include "runtime/Heap.h"

namespace {

// Submission record shared by the fakes: Submit appends the model's id, and SubmitAll clears the
// list first, so after a call it holds one area's models in the order they were visited.
std::vector<int> g_submitted;

class FakeModel final : public Gr::CIGrModel {
public:
    explicit FakeModel(int id) : id_(id) {}
    // Only counts and never deletes, because the tests keep their models on the stack.
    void Release() override { --refCount_; }
    void AddRef() override { ++refCount_; }
    uint32_t GetRefCount() override { return refCount_; }
    bool GetPartVisible(uint32_t) override { return true; }
    float* LockInstances(uint32_t) override { return nullptr; }
    void UnlockInstances() override {}
    void SetPartGeometry(uint32_t, Gr::IGeometry*) override {}
    void SetPartMaterial(uint32_t, Gr::IMaterial*) override {}
    void SetMaterial(Gr::IMaterial*) override {}
    void SetPartVisible(uint32_t, bool) override {}
    void SetTransform(const float*) override {}
    void Submit(Gr::DrawLists*) override { g_submitted.push_back(id_); }

private:
    int id_;
};

// Returns a copy, so a later call cannot change an earlier result; the fakes ignore the draw
// lists.
std::vector<int> SubmitAll(Gr::CArea* area) {
    g_submitted.clear();
    Gr::DrawLists lists;
    area->Submit(&lists);
    return g_submitted;
}

TEST(Area, ModelsSubmitInOrderAndLeave) {
    Gr::CArea* area = QM_NEW(Gr::CArea);
    FakeModel a(1), b(2), c(3);
    area->AddModel(&a);
    area->AddModel(&b);
    area->AddModel(&c);
    EXPECT_EQ(SubmitAll(area), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.GetRefCount(), 1u);  // not held
    b.RemoveFromArea();
    EXPECT_EQ(SubmitAll(area), (std::vector<int>{1, 3}));
    area->RemoveModel(&a);
    EXPECT_EQ(SubmitAll(area), (std::vector<int>{3}));
    // A model of another area stays there.
    Gr::CArea* other = QM_NEW(Gr::CArea);
    other->AddModel(&b);
    area->RemoveModel(&b);
    EXPECT_EQ(SubmitAll(other), (std::vector<int>{2}));
    // Adding to a second area moves it.
    other->AddModel(&c);
    // Model 3 was the last one left here, so its move empties this area.
    EXPECT_EQ(SubmitAll(area), (std::vector<int>{}));
    EXPECT_EQ(area->ModelCount(), 0u);
    area->Release();
    EXPECT_EQ(SubmitAll(other), (std::vector<int>{2, 3}));
    {
        // Goes out of scope while still in the area; the next check expects destruction alone to
        // unlink it, leaving 2 and 3.
        FakeModel gone(4);
        other->AddModel(&gone);
        EXPECT_EQ(other->ModelCount(), 3u);
    }
    EXPECT_EQ(SubmitAll(other), (std::vector<int>{2, 3}));
    // Models 2 and 3 are still listed here, so the release has to detach them.
    other->Release();
    EXPECT_FALSE(b.IsInArea());
}

TEST(Area, BoundingRadiusBecomesItsEnclosingBox) {
    FakeModel m(1);
    m.SetBoundingRadius(2.0f);
    const Gr::Bounds& b = m.GetBounds();
    EXPECT_EQ(b.centre, glm::vec3(0.0f));
    EXPECT_EQ(b.halfExtents, glm::vec3(2.0f));
    // The radius reaches the box's corners: sqrt(4 + 4 + 4) = 2 * sqrt(3), about 3.46.
    EXPECT_FLOAT_EQ(b.radius, 2.0f * std::sqrt(3.0f));
    m.SetBoundingRadius(0.0f);
    EXPECT_EQ(m.GetBounds().radius, 0.0f);
}

}  // namespace
