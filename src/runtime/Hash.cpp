/*
 * Computes 32-bit hashes of strings and bytes and implements the untyped intrusive hash table.
 * Each element sits in two lists at once, its bucket's chain for lookup and all_ for insertion
 * order, and keeps its full hash in the link. That lets Grow rebuild the buckets from all_ without
 * seeing a key. The table owns its bucket array but not the elements, so it only links and unlinks
 * them.
 */
#include "runtime/Hash.h"

#include <array>

namespace {

constexpr uint32_t kT16[16] = {
    0x92B9A528, 0x25D4FC88, 0xEDCBEFB8, 0x51063A80, 0x91341C61, 0x0261229D, 0x726F48ED, 0xCE1C088C,
    0x76253EB5, 0x31E3A0DE, 0xA2AAD215, 0xCA7D6D27, 0xA5F98970, 0x0541C365, 0x3C14FF04, 0x5056AF4F};

// The first four constants are fixed; the rest come from a splitmix64 sequence, which mixes
// well enough for a hash that is never stored.
constexpr std::array<uint32_t, 256> MakeT256() {
    std::array<uint32_t, 256> t{};
    t[0] = 0x2EB3C21D;
    t[1] = 0xA6F1D482;
    t[2] = 0xBE24628F;
    t[3] = 0x35699E30;
    uint64_t x = 0x325D1EAE2170A28Aull;
    for (size_t i = 4; i < 256; ++i) {
        // One splitmix64 step: the state advances by an odd constant, and a copy is mixed by
        // shifts and multiplications. Only the low 32 bits of each result are kept.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        t[i] = static_cast<uint32_t>(z);
    }
    return t;
}
constexpr std::array<uint32_t, 256> kT256Table = MakeT256();

template <bool Fold, typename C>
uint32_t StringHash(const C* s) {
    uint32_t h = 0x325D1EAE, a = 0xE2C15C9D, b = 0x2170A28A;
    for (; *s; ++s) {
        C ch = Fold ? FoldAsciiUpper(*s) : *s;
        // Narrow characters are read as signed bytes, so text above 0x7F sign-extends.
        uint32_t c = sizeof(C) == 1
                         ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)))
                         : static_cast<uint32_t>(static_cast<uint16_t>(ch));
        // For ASCII text the narrow and wide hashes agree, as c is the same number in both. Above
        // that they part: the byte 0xE9 enters as 0xFFFFFFE9, the unit 0x00E9 as 0xE9.
        a = (a << 3) ^ c;
        b = b + kT16[a & 15];
        h = h ^ (b + a);
    }
    return h;
}

}  // namespace

// The macros spell out the 256 entries because a plain array cannot be initialised from a
// std::array. The entries are constants, so the table is ready before any static constructor runs.
const uint32_t kHashT256[256] = {
#define QM_T(i) kT256Table[i]
#define QM_T8(i)                                                                           \
    QM_T(i), QM_T(i + 1), QM_T(i + 2), QM_T(i + 3), QM_T(i + 4), QM_T(i + 5), QM_T(i + 6), \
        QM_T(i + 7)
#define QM_T64(i)                                                                       \
    QM_T8(i), QM_T8(i + 8), QM_T8(i + 16), QM_T8(i + 24), QM_T8(i + 32), QM_T8(i + 40), \
        QM_T8(i + 48), QM_T8(i + 56)
    QM_T64(0), QM_T64(64), QM_T64(128), QM_T64(192)
#undef QM_T64
#undef QM_T8
#undef QM_T
};

uint32_t HashStr(const char* s) {
    return StringHash<false>(s);
}
uint32_t HashStr(const char16_t* s) {
    return StringHash<false>(s);
}
uint32_t HashStrI(const char* s) {
    return StringHash<true>(s);
}
uint32_t HashStrI(const char16_t* s) {
    return StringHash<true>(s);
}

uint32_t HashBytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t h = 0x325D1EAE;
    // The top byte of h picks one entry and the data byte another, so both indexes stay within 0
    // to 255. Mixing in h makes the order of the bytes count.
    for (size_t i = 0; i < n; ++i) h = h + (kT256Table[h >> 24] ^ kT256Table[p[i]] ^ (h >> 6));
    return h;
}

// ---- table ----

namespace {
// Steps from a member link back to the object that holds it. The member's offset is measured on a
// static buffer, of which only addresses are used; no Outer is constructed there.
template <typename Outer, TListLink Outer::*M>
Outer* Container(TListLink* l) {
    alignas(Outer) static char probe[sizeof(Outer)];
    auto* fake = reinterpret_cast<Outer*>(probe);
    size_t off = static_cast<size_t>(reinterpret_cast<char*>(&(fake->*M)) - probe);
    return reinterpret_cast<Outer*>(reinterpret_cast<char*>(l) - off);
}

TListHead* NewBuckets(size_t n) {
    auto* b = static_cast<TListHead*>(QM_ALLOC(n * sizeof(TListHead), 0));
    for (size_t i = 0; i < n; ++i) new (b + i) TListHead();
    return b;
}

// Heads were built by placement new, so they are destroyed by hand before the raw block is freed.
// n must be the count given to NewBuckets.
void DeleteBuckets(TListHead* b, size_t n) {
    for (size_t i = 0; i < n; ++i) b[i].~TListHead();
    QM_FREE(b);
}
}  // namespace

THashLink* CHashTableBase::FromBucket(TListLink* l) {
    return Container<THashLink, &THashLink::bucket>(l);
}
THashLink* CHashTableBase::FromAll(TListLink* l) {
    return Container<THashLink, &THashLink::all>(l);
}

CHashTableBase::CHashTableBase()
    : buckets_(NewBuckets(kHashMinBuckets)), mask_(kHashMinBuckets - 1) {}

// Elements may outlive the table, so they are unlinked before the list heads go away.
CHashTableBase::~CHashTableBase() {
    Clear();
    DeleteBuckets(buckets_, mask_ + 1);
}

// The link must not be in a table already, since count_ rises regardless. A fifth element meeting
// a chain of four doubles the buckets, once at most per call and never beyond kHashMaxBuckets. The
// bucket is worked out again afterwards because Grow changes mask_.
void CHashTableBase::Insert(THashLink* link, uint32_t hash) {
    link->hash = hash;
    size_t chain = 0;
    for (TListLink* l = buckets_[hash & mask_].FirstLink(); l; l = TListHead::NextLink(l)) ++chain;
    if (chain >= kHashChainLimit && (mask_ + 1) * 2 <= kHashMaxBuckets) Grow();
    buckets_[hash & mask_].LinkTail(&link->bucket);
    all_.LinkTail(&link->all);
    ++count_;
}

void CHashTableBase::Remove(THashLink* link) {
    // An unlinked element is ignored, so removing twice is harmless to count_. The check cannot
    // tell which table holds the link; the caller must use the right one.
    if (!link->all.IsLinked()) return;
    link->bucket.Unlink();
    link->all.Unlink();
    --count_;
}

void CHashTableBase::Clear() {
    while (TListLink* l = all_.FirstLink()) Remove(FromAll(l));
}

void CHashTableBase::Grow() {
    size_t n = (mask_ + 1) * 2;
    // Chains are emptied before their heads are destroyed, while all_ stays intact as the source
    // for relinking. Walking it in order keeps each chain in insertion order. With the mask going
    // from 7 to 15, hash 13 moves from bucket 5 to bucket 13.
    for (size_t i = 0; i <= mask_; ++i) buckets_[i].UnlinkAll();
    DeleteBuckets(buckets_, mask_ + 1);
    buckets_ = NewBuckets(n);
    mask_ = n - 1;
    for (TListLink* l = all_.FirstLink(); l; l = TListHead::NextLink(l)) {
        THashLink* e = FromAll(l);
        buckets_[e->hash & mask_].LinkTail(&e->bucket);
    }
}
