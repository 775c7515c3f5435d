/*
 * Folds the raw modes into one entry per size and depth through a temporary hash table, inserts
 * each refresh rate in order as it comes, then sorts the entries and looks up the preset.
 */
#include "app/DisplayModes.h"

#include <algorithm>

#include "runtime/Format.h"
#include "runtime/Hash.h"

namespace {

// Keeps the entry's index and not its address, since appending may move the list's elements.
struct ModeKey : THashLink {
    uint32_t key[3];
    size_t index;
};

}  // namespace

uint32_t BuildDisplayModes(const RawDisplayMode* raw, size_t count, TArray<DisplayMode>& modes) {
    // Entries are found by (width, height, bits) while the list is built.
    THashTable<ModeKey> table;
    TArray<ModeKey*> keys(16);
    for (size_t i = 0; i < count; ++i) {
        // Folded before hashing, so 24- and 32-bit reports of one size meet in the same entry.
        uint32_t bits = raw[i].bitsPerPixel >= 24 ? 32 : 16;
        uint32_t key[3] = {raw[i].width, raw[i].height, bits};
        uint32_t hash = HashBytes(key, sizeof(key));
        ModeKey* found = table.Find(hash, [&](ModeKey* k) {
            return k->key[0] == key[0] && k->key[1] == key[1] && k->key[2] == key[2];
        });
        DisplayMode* mode;
        if (found) {
            mode = &modes[found->index];
        } else {
            auto* k = QM_NEW(ModeKey);
            std::copy(key, key + 3, k->key);
            k->index = modes.Count();
            table.Insert(k, hash);
            keys.Append(k);
            mode = &modes.Append(DisplayMode{});
            mode->width = key[0];
            mode->height = key[1];
            mode->bits = bits;
            FormatBufW(mode->label, 32, u"%ux%ux%u", key[0], key[1], bits);
        }
        TArray<uint32_t>& rates = mode->refreshRates;
        uint32_t* at = std::lower_bound(rates.begin(), rates.end(), raw[i].refreshRate);
        if (at == rates.end() || *at != raw[i].refreshRate) {
            // The position is taken before Append, which may move the storage. Inserting 70 into
            // 60, 75 gives pos 1: the list grows to 60, 75, 0, shifts to 60, 75, 75 and ends as
            // 60, 70, 75.
            size_t pos = at - rates.begin();
            rates.Append(0);
            for (size_t k = rates.Count() - 1; k > pos; --k) rates[k] = rates[k - 1];
            rates[pos] = raw[i].refreshRate;
        }
    }
    // The table links the keys themselves, so it lets go of them before they are deleted.
    table.Clear();
    for (ModeKey* k : keys) HeapDelete(k);
    // Sorting makes the keys' indexes stale, so it waits until the table is done with.
    std::sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width) return a.width < b.width;
        if (a.height != b.height) return a.height < b.height;
        return a.bits < b.bits;
    });
    for (size_t i = 0; i < modes.Count(); ++i)
        if (modes[i].width == 1024 && modes[i].height == 768 && modes[i].bits == 32)
            return static_cast<uint32_t>(i);
    // Also the answer for an empty list.
    return 0;
}
