// String and byte hashes, string key objects, and the intrusive hash table: buckets of
// intrusive lists (8 to 1024, doubling when an insertion meets a chain of 4 or more) plus a
// list of all elements in insertion order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Heap.h"
#include "runtime/List.h"
#include "runtime/Text.h"

uint32_t HashStr(const char* s);      // characters read as signed bytes
uint32_t HashStr(const char16_t* s);  // 16-bit units
uint32_t HashStrI(const char* s);     // a..z folded to A..Z first
uint32_t HashStrI(const char16_t* s);
uint32_t HashBytes(const void* data, size_t n);
// The byte hash's table of 256 well-mixed constants.
extern const uint32_t kHashT256[256];

// ---- string keys ----

template <typename C>
class THashKeyStrBase {
public:
    const C* Key() const { return key_; }

protected:
    const C* key_ = nullptr;
};

// Owns a heap copy of its text.
template <typename C>
class THashKeyStr : public THashKeyStrBase<C> {
public:
    explicit THashKeyStr(const C* key) { this->key_ = Dup(key); }
    THashKeyStr(const THashKeyStr&) = delete;
    THashKeyStr& operator=(const THashKeyStr&) = delete;
    ~THashKeyStr() { QM_FREE(const_cast<C*>(this->key_)); }
    void SetKey(const C* key) {
        C* fresh = Dup(key);
        QM_FREE(const_cast<C*>(this->key_));
        this->key_ = fresh;
    }

private:
    static C* Dup(const C* s) {
        if constexpr (sizeof(C) == 1)
            return StrDup(s);
        else
            return StrDupW(s);
    }
};

// Borrows its text: the probe of a lookup.
template <typename C>
class THashKeyStrPtr : public THashKeyStrBase<C> {
public:
    explicit THashKeyStrPtr(const C* key) { this->key_ = key; }
};

// Exact comparison.
template <typename C>
struct THashKeyStrCmp {
    static uint32_t Hash(const C* s) { return HashStr(s); }
    static bool Equal(const C* a, const C* b) { return StrCmpN(a, b, SIZE_MAX) == 0; }
};

// Folds only A to Z; every other character compares by code.
template <typename C>
struct THashKeyStrCmpI {
    static uint32_t Hash(const C* s) { return HashStrI(s); }
    static bool Equal(const C* a, const C* b) { return StrCmpNI(a, b, SIZE_MAX) == 0; }
};

// ---- intrusive hash table ----

struct THashLink {
    uint32_t hash = 0;
    TListLink bucket;
    TListLink all;
};

constexpr size_t kHashMinBuckets = 8;
constexpr size_t kHashMaxBuckets = 1024;
constexpr size_t kHashChainLimit = 4;

// The untyped table; elements are THashLinks inside the caller's objects.
class CHashTableBase {
public:
    CHashTableBase();
    ~CHashTableBase();
    CHashTableBase(const CHashTableBase&) = delete;
    CHashTableBase& operator=(const CHashTableBase&) = delete;

    void Insert(THashLink* link, uint32_t hash);
    void Remove(THashLink* link);
    void Clear();  // unlinks every element; owns none of them
    size_t Count() const { return count_; }
    size_t BucketCount() const { return mask_ + 1; }

    // Links of one bucket's chain, for a lookup.
    TListLink* ChainFirst(uint32_t hash) const { return buckets_[hash & mask_].FirstLink(); }
    static THashLink* FromBucket(TListLink* l);
    static THashLink* FromAll(TListLink* l);
    TListLink* AllFirst() const { return all_.FirstLink(); }

private:
    void Grow();

    TListHead* buckets_;
    size_t mask_;
    size_t count_ = 0;
    TListHead all_;
};

// T derives from THashLink; Find walks the chain comparing the hash, then calls eq(T*).
template <typename T>
class THashTable : public CHashTableBase {
public:
    void Insert(T* e, uint32_t hash) { CHashTableBase::Insert(e, hash); }
    void Remove(T* e) { CHashTableBase::Remove(e); }

    template <typename Eq>
    T* Find(uint32_t hash, Eq&& eq) const {
        for (TListLink* l = ChainFirst(hash); l; l = TListHead::NextLink(l)) {
            T* e = static_cast<T*>(FromBucket(l));
            if (e->hash == hash && eq(e)) return e;
        }
        return nullptr;
    }
    // Insertion order; f may remove the element it is given.
    template <typename F>
    void ForEach(F&& f) const {
        for (TListLink* l = AllFirst(); l;) {
            TListLink* next = TListHead::NextLink(l);
            f(static_cast<T*>(FromAll(l)));
            l = next;
        }
    }
};

// A table of elements found by their string key: T derives from THashLink and from a
// THashKeyStrBase<C> (usually THashKeyStr<C>); Cmp is THashKeyStrCmp or THashKeyStrCmpI.
template <typename T, typename C, typename Cmp>
class TStrHashTable : public THashTable<T> {
public:
    void Insert(T* e) { THashTable<T>::Insert(e, Cmp::Hash(e->Key())); }
    T* Find(const C* key) const {
        return THashTable<T>::Find(Cmp::Hash(key),
                                   [key](T* e) { return Cmp::Equal(e->Key(), key); });
    }
};
