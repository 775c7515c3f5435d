/*
 * Keeps a camera's models in a linked list threaded through the models themselves, so adding one
 * allocates nothing and submission follows list order.
 */
#include "gr/Area.h"

#include "runtime/Heap.h"

namespace Gr {

// The count starts at 1 for the creator, so the release that finds 1 deletes the area.
void CArea::Release() {
    if (refCount_-- == 1) HeapDelete(this);
}

void CArea::AddModel(IModel* model) {
    if (model) models_.LinkTail(&static_cast<CIGrModel*>(model)->areaLink_.link);
}

void CArea::RemoveModel(IModel* model) {
    if (!model) return;
    TListLink* link = &static_cast<CIGrModel*>(model)->areaLink_.link;
    // Only a model of this area leaves it.
    for (TListLink* l = models_.FirstLink(); l; l = TListHead::NextLink(l))
        if (l == link) {
            link->Unlink();
            return;
        }
}

void CArea::Submit(DrawLists* lists) {
    for (TListLink* l = models_.FirstLink(); l;) {
        // Read before Submit, so the walk survives a model that unlinks itself there.
        TListLink* next = TListHead::NextLink(l);
        CIGrModel::FromAreaLink(l)->Submit(lists);
        l = next;
    }
}

size_t CArea::ModelCount() const {
    size_t n = 0;
    for (TListLink* l = models_.FirstLink(); l; l = TListHead::NextLink(l)) ++n;
    return n;
}

}  // namespace Gr
