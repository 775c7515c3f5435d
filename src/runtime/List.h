// Intrusive doubly linked list: the link lives inside the element. A link word with bit 0
// set points at a list head, so a walk knows where the list ends without knowing the list,
// and an element can unlink itself from whatever list it is in.
#pragma once

#include <cstddef>
#include <cstdint>

struct TListLink {
    uintptr_t next;
    uintptr_t prev;

    TListLink() { Reset(); }
    TListLink(const TListLink&) : TListLink() {}
    TListLink& operator=(const TListLink&) { return *this; }
    ~TListLink() { Unlink(); }

    void Reset() { next = prev = reinterpret_cast<uintptr_t>(this); }
    bool IsLinked() const { return next != reinterpret_cast<uintptr_t>(this); }
    static TListLink* Ptr(uintptr_t w) { return reinterpret_cast<TListLink*>(w & ~uintptr_t(1)); }

    void Unlink() {
        if (!IsLinked()) return;
        Ptr(prev)->next = next;
        Ptr(next)->prev = prev;
        Reset();
    }
};

// The head: its own words carry the tag, and so does every word that points at it.
class TListHead {
public:
    TListHead() { Init(); }
    TListHead(const TListHead&) = delete;
    TListHead& operator=(const TListHead&) = delete;
    ~TListHead() { UnlinkAll(); }

    void Init() { link_.next = link_.prev = Tagged(); }
    bool Empty() const { return link_.next == Tagged(); }
    TListLink* FirstLink() const { return link_.next & 1 ? nullptr : TListLink::Ptr(link_.next); }
    TListLink* LastLink() const { return link_.prev & 1 ? nullptr : TListLink::Ptr(link_.prev); }
    static TListLink* NextLink(const TListLink* l) {
        return l->next & 1 ? nullptr : TListLink::Ptr(l->next);
    }
    static TListLink* PrevLink(const TListLink* l) {
        return l->prev & 1 ? nullptr : TListLink::Ptr(l->prev);
    }

    void LinkTail(TListLink* l) {
        l->Unlink();
        TListLink* last = TListLink::Ptr(link_.prev);
        uintptr_t lastWord = link_.prev;
        l->next = Tagged();
        l->prev = lastWord;
        last->next = reinterpret_cast<uintptr_t>(l);
        link_.prev = reinterpret_cast<uintptr_t>(l);
        if (last == &link_) link_.next = reinterpret_cast<uintptr_t>(l);
    }
    void LinkHead(TListLink* l) {
        l->Unlink();
        TListLink* first = TListLink::Ptr(link_.next);
        l->next = link_.next;
        l->prev = Tagged();
        first->prev = reinterpret_cast<uintptr_t>(l);
        link_.next = reinterpret_cast<uintptr_t>(l);
        if (first == &link_) link_.prev = reinterpret_cast<uintptr_t>(l);
    }
    void UnlinkAll() {
        while (TListLink* l = FirstLink()) l->Unlink();
    }

private:
    uintptr_t Tagged() const { return reinterpret_cast<uintptr_t>(&link_) | 1; }
    TListLink link_;
};

// A typed view: T embeds a TListLink member named by Member.
template <typename T, TListLink T::*Member>
class TList {
public:
    static TListLink* LinkOf(T* e) { return &(e->*Member); }
    static T* ElementOf(TListLink* l) {
        if (!l) return nullptr;
        // The byte distance from the element's start to its link.
        return reinterpret_cast<T*>(reinterpret_cast<char*>(l) - LinkOffset());
    }

    static size_t LinkOffset() {
        alignas(T) static char probe[sizeof(T)];
        T* fake = reinterpret_cast<T*>(probe);
        return static_cast<size_t>(reinterpret_cast<char*>(&(fake->*Member)) - probe);
    }

    bool Empty() const { return head_.Empty(); }
    T* First() const { return ElementOf(head_.FirstLink()); }
    T* Last() const { return ElementOf(head_.LastLink()); }
    static T* Next(T* e) { return ElementOf(TListHead::NextLink(LinkOf(e))); }
    static T* Prev(T* e) { return ElementOf(TListHead::PrevLink(LinkOf(e))); }
    void LinkTail(T* e) { head_.LinkTail(LinkOf(e)); }
    void LinkHead(T* e) { head_.LinkHead(LinkOf(e)); }
    static void Unlink(T* e) { LinkOf(e)->Unlink(); }
    void UnlinkAll() { head_.UnlinkAll(); }
    size_t Count() const {
        size_t n = 0;
        for (T* e = First(); e; e = Next(e)) ++n;
        return n;
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (T* e = First(); e;) {
            T* next = Next(e);  // f may unlink e
            f(e);
            e = next;
        }
    }

private:
    TListHead head_;
};
