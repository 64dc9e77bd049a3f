// Ports: named sets of behaviours, connected behaviour by behaviour.
#pragma once

#include "mfw/connector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mfw {

// A behaviour's name in a port's list, in 16 bytes: a literal (or other text that outlives the
// port) by pointer, as its connector keeps it; any other name as an owned copy. Every connector
// of every port has one.
class BehaviorName {
public:
    BehaviorName(const char* fixed, std::size_t size) : text_(fixed), size_(static_cast<uint32_t>(size)) {}
    explicit BehaviorName(const std::string& name)
        : text_(copyOf(name.data(), name.size())), size_(static_cast<uint32_t>(name.size())), owned_(true) {}
    BehaviorName(const BehaviorName& o)
        : text_(o.owned_ ? copyOf(o.text_, o.size_) : o.text_), size_(o.size_), owned_(o.owned_) {}
    BehaviorName(BehaviorName&& o) noexcept : text_(o.text_), size_(o.size_), owned_(o.owned_) {
        o.text_ = "";
        o.size_ = 0;
        o.owned_ = false;
    }
    BehaviorName& operator=(BehaviorName o) noexcept {
        std::swap(text_, o.text_);
        std::swap(size_, o.size_);
        std::swap(owned_, o.owned_);
        return *this;
    }
    ~BehaviorName() {
        if (owned_) std::free(const_cast<char*>(text_));
    }

    std::string_view view() const { return std::string_view(text_, size_); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }
    std::string str() const { return std::string(text_, size_); }
    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }
    // The static text, or null for an owned copy.
    const char* fixed() const { return owned_ ? nullptr : text_; }

    friend bool operator==(const BehaviorName& a, const BehaviorName& b) { return a.view() == b.view(); }
    friend bool operator==(const BehaviorName& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const BehaviorName& b) { return a == b.view(); }
    friend bool operator==(const BehaviorName& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const std::string& a, const BehaviorName& b) { return b.view() == a; }
    friend bool operator==(const BehaviorName& a, const char* b) { return a.view() == b; }
    friend bool operator==(const char* a, const BehaviorName& b) { return b.view() == a; }
    friend bool operator!=(const BehaviorName& a, const BehaviorName& b) { return !(a == b); }
    friend bool operator!=(const BehaviorName& a, const std::string& b) { return !(a == b); }
    friend bool operator!=(const BehaviorName& a, const char* b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& os, const BehaviorName& n) { return os << n.view(); }

private:
    static const char* copyOf(const char* text, std::size_t n) {
        char* p = static_cast<char*>(std::malloc(n + 1));
        if (!p) throw std::bad_alloc();
        std::memcpy(p, text, n);
        p[n] = 0;
        return p;
    }
    const char* text_;
    uint32_t size_;
    bool owned_ = false;
};

class Port;

// A port's behaviours in the order it added them. Most ports have one (a signal, a clock
// input): that one is kept in the list itself, and only a second one makes a table.
class PortBehaviours {
public:
    using value_type = std::pair<BehaviorName, Connectable*>;

    PortBehaviours() = default;
    ~PortBehaviours() {
        clear();
        if (capacity_ > 1) ::operator delete(static_cast<void*>(table_));
    }
    PortBehaviours(const PortBehaviours&) = delete;
    PortBehaviours& operator=(const PortBehaviours&) = delete;

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    value_type* data() { return items(); }
    const value_type* data() const { return const_cast<PortBehaviours*>(this)->items(); }
    value_type* begin() { return data(); }
    value_type* end() { return data() + size_; }
    const value_type* begin() const { return data(); }
    const value_type* end() const { return data() + size_; }
    value_type& operator[](std::size_t i) { return data()[i]; }
    const value_type& operator[](std::size_t i) const { return data()[i]; }
    value_type& front() { return data()[0]; }
    const value_type& front() const { return data()[0]; }
    value_type& back() { return data()[size_ - 1]; }
    const value_type& back() const { return data()[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity_) regrow(n);
    }
    template <class... A> value_type& emplace_back(A&&... a) {
        if (size_ == capacity_) regrow(std::size_t(capacity_) * 2);
        value_type* v = new (data() + size_) value_type(std::forward<A>(a)...);
        ++size_;
        return *v;
    }
    // The room stays.
    void clear() {
        value_type* v = data();
        for (uint32_t i = 0; i < size_; ++i) v[i].~value_type();
        size_ = 0;
    }

private:
    value_type* items() { return capacity_ > 1 ? table_ : std::launder(reinterpret_cast<value_type*>(one_)); }
    void regrow(std::size_t n) {
        auto* bigger = static_cast<value_type*>(::operator new(n * sizeof(value_type)));
        value_type* old = data();
        for (uint32_t i = 0; i < size_; ++i) {
            new (bigger + i) value_type(std::move(old[i]));
            old[i].~value_type();
        }
        if (capacity_ > 1) ::operator delete(static_cast<void*>(table_));
        table_ = bigger;
        capacity_ = static_cast<uint32_t>(n);
    }
    static_assert(std::is_nothrow_move_constructible<value_type>::value, "moving the list cannot fail halfway");
    union {
        value_type* table_; // capacity above 1
        alignas(value_type) unsigned char one_[sizeof(value_type)];
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = 1;
};

// The port connections a port made or took while neither end had made its notices, at both
// ends, with their order among all connections. Each slot names the slot of the same link at
// the other end, so dropping a link costs the same however many links either end has; a dropped
// slot stays a hole until the next link is added. One link fits without an allocation.
class NoticeLinks {
public:
    struct Slot {
        Port* port;     // null: a hole
        uint32_t back;  // this link's slot at the other port
        bool mine;      // this port made the connection
        uint64_t order; // connection order, across every port
    };
    NoticeLinks() = default;
    ~NoticeLinks() {
        if (data_ != &one_) std::free(data_);
    }
    NoticeLinks(const NoticeLinks&) = delete;
    NoticeLinks& operator=(const NoticeLinks&) = delete;

    uint32_t size() const { return size_; } // slots, holes included
    uint32_t live() const { return size_ - holes_; }
    bool hasHoles() const { return holes_ != 0; }
    Slot& operator[](uint32_t i) { return data_[i]; }
    const Slot& operator[](uint32_t i) const { return data_[i]; }
    void push(const Slot& s) {
        if (size_ == capacity_) grow();
        data_[size_++] = s;
    }
    void drop(uint32_t i) {
        data_[i].port = nullptr;
        if (++holes_ == size_) size_ = holes_ = 0;
    }
    void clear() { size_ = holes_ = 0; }
    // After the caller has moved the n live slots down over the holes, in order.
    void setSizeAfterCompaction(uint32_t n) {
        size_ = n;
        holes_ = 0;
    }

private:
    void grow() {
        static_assert(std::is_trivially_copyable_v<Slot>, "slots move as bytes");
        const uint32_t capacity = capacity_ < 4 ? 4 : capacity_ * 2;
        void* bigger = data_ == &one_ ? std::malloc(capacity * sizeof(Slot)) : std::realloc(data_, capacity * sizeof(Slot));
        if (!bigger) throw std::bad_alloc();
        if (data_ == &one_) std::memcpy(bigger, &one_, size_ * sizeof(Slot));
        data_ = static_cast<Slot*>(bigger);
        capacity_ = capacity;
    }
    Slot* data_ = &one_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 1;
    uint32_t holes_ = 0;
    Slot one_{};
};

// One of a port's two connection notices. Most ports of a large board are never connected and
// never heard: the connector is made on first use (a binding, a call, a dump), and
// until then the notice reads as a lone unbound connector would. Connecting two ports whose
// notices were never made links no notices: the connection is kept in the ports' notice links,
// and the notices of every port reachable through them are made and linked, in connection
// order, when the first of them is made.
class PortNotice {
public:
    using Connector = PeerConnector<void()>;
    PortNotice(Port* port, const char* name) : port_(port), name_(name) {}
    ~PortNotice() { delete made_; }
    PortNotice(const PortNotice&) = delete;
    PortNotice& operator=(const PortNotice&) = delete;

    Connector& get() { return made_ ? *made_ : make(); }
    Connector* operator->() { return &get(); }
    // The connector, or null while it has not been needed.
    Connector* ifMade() { return made_; }
    const Connector* ifMade() const { return made_; }

    void operator()() { get()(); }
    bool isUnbound() { return !made_ || made_->isUnbound(); }
    const PeerGroup* group() const { return made_ ? made_->group() : nullptr; }
    void dump() const { const_cast<PortNotice*>(this)->get().dump(); }

    template <class... A> void bindImplementation(A&&... a) { get().bindImplementation(std::forward<A>(a)...); }
    template <class... A> void unbindImplementation(A&&... a) { get().unbindImplementation(std::forward<A>(a)...); }
    template <class F> void bindFunction(F f) { get().bindFunction(std::move(f)); }

private:
    Connector& make();

    Port* port_;
    const char* name_;
    // Apart from the port: a port's two notices would otherwise be most of its size.
    Connector* made_ = nullptr;
};

class Port : public Connectable, public InvokeBase {
public:
    Port();
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Appends a behaviour; the connector takes the name and this port as owner.
    void addBehavior(const std::string& name, Connectable* connector);
    void addBehavior(const std::string& name, Connectable& connector) { addBehavior(name, &connector); }
    // A literal name: the connector keeps it as a pointer instead of a copy of its own.
    template <std::size_t N> void addBehavior(const char (&name)[N], Connectable* connector) {
        addLiteralBehavior(name, N - 1, connector);
    }
    template <std::size_t N> void addBehavior(const char (&name)[N], Connectable& connector) {
        addLiteralBehavior(name, N - 1, &connector);
    }
    // A name held in storage that outlives the port (a static string): kept by pointer, as a
    // literal is.
    void addStaticBehavior(const std::string& name, Connectable* connector) {
        addLiteralBehavior(name.c_str(), name.size(), connector);
    }
    // A protocol's whole list of such names and their connectors, in order, in one step.
    void addStaticBehaviors(const std::string* names, Connectable* const* connectors, std::size_t count);
    template <std::size_t N>
    void addStaticBehaviors(const std::string (&names)[N], Connectable* const (&connectors)[N]) {
        addStaticBehaviors(names, connectors, N);
    }
    // Room for `count` behaviours, for a port that knows how many it will add.
    void reserveBehaviors(std::size_t count) { behaviours_.reserve(count); }
    // First behaviour of that name, or null.
    Connectable* findBehavior(std::string_view name) const;
    const PortBehaviours& behaviors() const { return behaviours_; }

    // Connects every behaviour to the same-named behaviour of `other`; an
    // incompatible pair prints a report and ends the program with status 1.
    bool connectTo(Port& other, const InterceptorHandle& interceptor = InterceptorHandle());
    bool connectPortPair(Port& other) { return connectTo(other); }
    bool disconnectFrom(Port& other);

    bool connect(Connectable* other) override;
    bool connectWithInterceptor(Connectable* other, const InterceptorHandle& interceptor) override;
    bool isCompatibleWith(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    Port* asPort() override { return this; }
    const Port* asPort() const override { return this; }
    InterceptorLink& interceptorLink() { return linkOf(this); }
    const InterceptorLink& interceptorLink() const { return linkOf(const_cast<Port*>(this)); }
    Connectable* clone() const override;

    void setOwnsBehaviours(bool owns) { ownsBehaviours_ = owns; }
    // The connections waiting for this port's notices (none once they are made).
    const NoticeLinks& noticeLinks() const { return noticeLinks_; }

    PortNotice portConnectionChanging{this, "portConnectionChanging"};
    PortNotice portConnectionChanged{this, "portConnectionChanged"};

private:
    void addLiteralBehavior(const char* name, std::size_t length, Connectable* connector);
    [[noreturn]] void reportIncompatible(const std::string& name, Connectable* mine, Connectable* theirs) const;

    // Either notice made: such a port's connections link notices at once.
    bool hasNotices() const { return portConnectionChanging.ifMade() || portConnectionChanged.ifMade(); }
    void addNoticeLink(Port& other);
    void dropNoticeLinksTo(Port& other);
    void dropNoticeLinks();
    void compactNoticeLinks();
    // Makes the notices of every port reachable through notice links and links them.
    void makeLinkedNotices();

    PortBehaviours behaviours_;
    bool ownsBehaviours_ = false;
    uint64_t batchMark_ = 0; // the open connection batch that has met this port
    NoticeLinks noticeLinks_;

    friend class ConnectionBatch;
    friend class PortNotice;
    friend struct PortBatchAccess;
};

// While one is open on a thread, the port connections made there hold back their notices:
// each group of ports hears "portConnectionChanging" once, before the first connection that
// touches it, and "portConnectionChanged" once, when the outermost batch closes (from the
// port that connected last, as the last unbatched connection would). Every port ends with the
// view an unbatched wiring gives it, without the repeated notices in between, so wiring N ports
// to one clock output costs about N, not N squared. Disconnections are not held back. A batch
// left by an exception drops its notices: what it wired is being torn down.
class ConnectionBatch {
public:
    ConnectionBatch();
    ~ConnectionBatch();
    ConnectionBatch(const ConnectionBatch&) = delete;
    ConnectionBatch& operator=(const ConnectionBatch&) = delete;
    // True while a batch is open on this thread.
    static bool open();

private:
    int unwinding_; // exceptions in flight when the batch opened
};

// What a failed port lookup returns; connecting it does nothing.
class NullPort : public Port {
public:
    bool connect(Connectable*) override { return false; }
    bool connectWithInterceptor(Connectable*, const InterceptorHandle&) override { return false; }
    bool isCompatibleWith(const Connectable*) const override { return false; }
};

// The one null port of the process, shared with plugins.
NullPort& getNullPort();

} // namespace mfw
