// What several models' objects share: a base that forbids copies, and membership of an
// intrusive doubly linked list, so that an object leaves its list by itself (its destructor
// joins its neighbours) without knowing which list holds it.
#pragma once

#include <cstddef>

namespace SMMU {

class non_copyable_non_assignable {
public:
    non_copyable_non_assignable(const non_copyable_non_assignable&) = delete;
    non_copyable_non_assignable& operator=(const non_copyable_non_assignable&) = delete;

protected:
    non_copyable_non_assignable() = default;
    ~non_copyable_non_assignable() = default;
};

} // namespace SMMU

namespace qzs {

// The links of one list kind (`Tag` tells the kinds of one class apart).
template <class Tag>
struct list_link_t {
    list_link_t* prev = nullptr;
    list_link_t* next = nullptr;
    bool linked() const { return next != nullptr; }
    // Joins the predecessor's forward link and the successor's back link.
    void unlink() {
        if (!next)
            return;
        prev->next = next;
        next->prev = prev;
        prev = next = nullptr;
    }
};

template <class T, class Tag, bool KnowsList>
class list_mixin;

// A list of T through its list_mixin<T, Tag, ...> base, in insertion order; its head is a link
// of its own, so an empty list links to itself.
template <class T, class Tag = int, bool KnowsList = false>
class intrusive_list_t {
public:
    using mixin_t = list_mixin<T, Tag, KnowsList>;
    intrusive_list_t() { head_.prev = head_.next = &head_; }
    intrusive_list_t(const intrusive_list_t&) = delete;
    intrusive_list_t& operator=(const intrusive_list_t&) = delete;
    // Its members stay; they are no longer linked to one another.
    ~intrusive_list_t() {
        while (!empty())
            head_.next->unlink();
    }

    bool empty() const { return head_.next == &head_; }
    std::size_t size() const {
        std::size_t n = 0;
        for (const list_link_t<Tag>* l = head_.next; l != &head_; l = l->next)
            ++n;
        return n;
    }
    T* front() const { return empty() ? nullptr : of(head_.next); }
    // The member added last.
    T* back() const { return empty() ? nullptr : of(head_.prev); }
    void push_back(T* t) {
        list_link_t<Tag>& l = link(t);
        l.unlink();
        l.prev = head_.prev;
        l.next = &head_;
        head_.prev->next = &l;
        head_.prev = &l;
        mixin(t).on_linked(this);
    }
    bool contains(const T* t) const {
        for (const list_link_t<Tag>* l = head_.next; l != &head_; l = l->next)
            if (of(l) == t)
                return true;
        return false;
    }

private:
    static mixin_t& mixin(T* t) { return static_cast<mixin_t&>(*t); }
    static list_link_t<Tag>& link(T* t) { return static_cast<list_link_t<Tag>&>(mixin(t)); }
    static T* of(const list_link_t<Tag>* l) {
        return static_cast<T*>(static_cast<mixin_t*>(const_cast<list_link_t<Tag>*>(l)));
    }
    list_link_t<Tag> head_;
};

// A member of an intrusive_list_t; with KnowsList it also keeps the list it is in.
template <class T, class Tag = int, bool KnowsList = false>
class list_mixin : private list_link_t<Tag> {
public:
    list_mixin() = default;
    list_mixin(const list_mixin&) = delete;
    list_mixin& operator=(const list_mixin&) = delete;
    ~list_mixin() { list_link_t<Tag>::unlink(); }

    bool in_list() const { return list_link_t<Tag>::linked(); }
    void unlink_from_list() { list_link_t<Tag>::unlink(); }

private:
    friend class intrusive_list_t<T, Tag, KnowsList>;
    void on_linked(intrusive_list_t<T, Tag, KnowsList>*) {}
};

template <class T, class Tag>
class list_mixin<T, Tag, true> : private list_link_t<Tag> {
public:
    list_mixin() = default;
    list_mixin(const list_mixin&) = delete;
    list_mixin& operator=(const list_mixin&) = delete;
    ~list_mixin() { unlink_from_list(); }

    bool in_list() const { return list_link_t<Tag>::linked(); }
    intrusive_list_t<T, Tag, true>* list() const { return in_list() ? list_ : nullptr; }
    void unlink_from_list() {
        list_link_t<Tag>::unlink();
        list_ = nullptr;
    }

private:
    friend class intrusive_list_t<T, Tag, true>;
    void on_linked(intrusive_list_t<T, Tag, true>* l) { list_ = l; }
    intrusive_list_t<T, Tag, true>* list_ = nullptr;
};

} // namespace qzs
