// Connectors: the typed behaviours inside ports.
//
// A connector holds the member functions bound to it locally, its place in a
// connection graph (directed: master/slave; symmetric: peer) and a cached
// invoker. The invoker is resolved lazily on the first call after any change:
// one target is then called directly, several in order (last result returned),
// none through the default bindings or the undefined-behaviour handler.
#pragma once

#include "mfw/binding.h"
#include "mfw/node.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace mfw {

class ConnectorBase;
class Interceptor;

// One target of a fan-out as its caller calls it: `function(object, arguments...)`.
struct DirectCall {
    void* object;
    BoundMember::Thunk function;
};

// Targets of one call: call-id behaviours (forwarders) and normal behaviours.
struct BehaviourList {
    BehaviourList() = default;
    BehaviourList(const BehaviourList&) = delete;
    BehaviourList& operator=(const BehaviourList&) = delete;

    std::vector<BoundMember> callIdBehaviours;
    std::vector<BoundMember> normalBehaviours;

    void append(const BehaviourList& other) {
        callIdBehaviours.insert(callIdBehaviours.end(), other.callIdBehaviours.begin(), other.callIdBehaviours.end());
        normalBehaviours.insert(normalBehaviours.end(), other.normalBehaviours.begin(), other.normalBehaviours.end());
        changed();
    }
    void clear() {
        callIdBehaviours.clear();
        normalBehaviours.clear();
        changed();
    }
    // Every change of normalBehaviours ends here. The calls go stale, and each of them is
    // cleared so that a fan-out walking them stops at its next step and looks again.
    void changed() {
        callEntries = 0;
        for (DirectCall& c : calls) c.function = nullptr;
    }
    bool empty() const { return callIdBehaviours.empty() && normalBehaviours.empty(); }

    // Fan-outs running over this list, plus one hold of its owner. While walked, calls are
    // not rebuilt, and an owner that drops the list hands it to `orphanRelease` instead of
    // freeing it (`orphan`, which gives up the owner's hold); the last fan-out to finish
    // takes the count to 0 and calls that. A walk's end then costs one decrement and a jump.
    int pins = 1;
    int walks() const { return orphanRelease ? pins : pins - 1; }
    // Only while walked.
    void orphan(void (*release)(void* owner), void* owner) {
        orphanRelease = release;
        orphanOwner = owner;
        --pins;
    }
    void (*orphanRelease)(void* owner) = nullptr;
    void* orphanOwner = nullptr;

    // normalBehaviours as the fan-out walks them, then an end with a null function; valid
    // while callEntries (their number, the end's included) is not 0. A target without a
    // direct form is called through its binding, which `object` then points at.
    std::vector<DirectCall> calls;
    std::size_t callEntries = 0;
};
// The call-target set of a connector's resolution: the same record.
using CallTargetSet = BehaviourList;

// A callable owned by the connector it is bound to (indexed behaviours, lambdas).
class OwnedImplementation {
public:
    virtual ~OwnedImplementation() = default;
    const BoundMember& binding() const { return binding_; }
    // Same kind and same target.
    virtual bool matches(const OwnedImplementation& other) const = 0;

protected:
    Binding binding_;

private:
    friend class ConnectorBase;
    friend class ConnectorExtrasSlot;
    OwnedImplementation* nextOwned_ = nullptr; // the connector's next owned record, in binding order
};

// --- Interceptors -----------------------------------------------------------
// No interceptor exists in the platform; these are the hooks one would use.
// Every hook's default is what the framework does without an interceptor.

struct InterceptorLink;
class InvokeBase;

class Interceptor {
public:
    enum ConnectCode { Connect = 0, ConnectBehavioursOnly = 1, ReportSuccess = 2, Refuse = 3 };

    class CallList;
    // One walk over a call list, handed to the list at every step. The list may keep what it
    // likes in position from one step to the next.
    struct CallCursor {
        std::shared_ptr<CallList> list; // the walk's own hold on the list it started with
        uintptr_t context = 0;          // the walking link's context word
        InterceptorLink* link = nullptr; // the walking link
        const void* callIdOrigin = nullptr;
        uint64_t callIdSequence = 0;
        uintptr_t position = 0;
    };
    // The call targets of a link; the interceptor owns it and clears valid once it no longer
    // describes the connections.
    class CallList {
    public:
        CallList() { valid.store(true, std::memory_order_seq_cst); }
        virtual ~CallList() = default;
        // The interceptor link of the walk's next target connector, or null at the end.
        virtual InterceptorLink* next(CallCursor& cursor) = 0;
        std::atomic<bool> valid{false};
    };
    struct EdgeLabel {
        void* object = nullptr;
        bool flag = false;
    };
    struct Snapshot {
        std::shared_ptr<CallList> callList;
        bool active = false; // whether calls go through a call list at all
        uintptr_t context = 0;
    };

    virtual ~Interceptor() = default;
    virtual int onConnectPorts(const InterceptorHandle&, Port&, Port&) { return Connect; }
    virtual int onConnectPeers(const InterceptorHandle&, PeerConnectorBase&, PeerConnectorBase&, bool compatible) {
        return compatible ? Connect : Refuse;
    }
    virtual int onConnectDirected(const InterceptorHandle&, DirectedConnectorBase&, DirectedConnectorBase&,
                                  bool compatible) {
        return compatible ? Connect : Refuse;
    }
    virtual void onDisconnectAll(InterceptorLink&) {}
    virtual bool onDisconnectPorts(Port&, Port&) { return false; }
    virtual bool onDisconnectPeers(PeerConnectorBase&, PeerConnectorBase&) { return false; }
    virtual bool onDisconnectDirected(DirectedConnectorBase&, DirectedConnectorBase&) { return false; }
    virtual void onLocalChanged(InterceptorLink&, bool) {}
    virtual void detach(InterceptorLink&) {}
    virtual Snapshot snapshotFor(InterceptorLink&) { return {}; }
};

// What an interceptor handle points at.
class InterceptorHandleRecord {
public:
    virtual ~InterceptorHandleRecord() = default;
    // The handle to use for one port connection.
    virtual InterceptorHandle forPorts(const InterceptorHandle& self, Port&, Port&) { return self; }
    Interceptor* interceptor = nullptr;
};

struct InterceptorLink {
    explicit InterceptorLink(Connectable* owner) : owner(owner), self(this) {}
    ~InterceptorLink();
    InterceptorLink(const InterceptorLink&) = delete;
    InterceptorLink& operator=(const InterceptorLink&) = delete;

    Interceptor* installed = nullptr;
    Connectable* owner = nullptr;    // the port or connector whose link this is
    InterceptorLink* self = nullptr; // names the link in call ids; null once detached
    // The last snapshot.
    bool active = false;
    std::shared_ptr<Interceptor::CallList> callList;
    uintptr_t context = 0;

    // The interceptor consulted for a connect: the other side's, else ours, else the handle's.
    static Interceptor* select(const InvokeBase& mine, const InvokeBase& other, const InterceptorHandle& h);
};

void refreshConnectionSnapshot(InterceptorLink& link);
// Refreshes the link when it has no list or an invalid one; true when calls go through its list.
bool connectionSnapshot(InterceptorLink& link);

// Interceptor link base of ports and connectors. The link is made on first use: without an
// interceptor (the platform has none) it is never needed, and wiring touches less memory.
class InvokeBase {
public:
    InvokeBase() = default;
    // The interceptor installed on this object, or null.
    Interceptor* installedInterceptor() const { return link_ ? link_->installed : nullptr; }

protected:
    InterceptorLink& linkOf(Connectable* owner) const {
        if (!link_) link_.reset(new InterceptorLink(owner));
        return *link_;
    }
    mutable std::unique_ptr<InterceptorLink> link_;
};

// --- Untyped connector base -------------------------------------------------

// What few connectors use: call-id forwarders, owned callables, default bindings and the
// call-id counters. Made on first use, so that wiring many plain connectors stays in cache.
struct ConnectorExtras {
    explicit ConnectorExtras(const void* origin) : currentCallId{origin, 1}, nextCallId{origin, 2} {}
    std::vector<Binding> forwarders;
    OwnedImplementation* owned = nullptr; // first owned record (the slot frees them)
    BehaviourList defaults;
    CallId currentCallId;
    CallId nextCallId;
};

// A connector's extras. A connector whose only extra is what it owns (a lambda binding) keeps
// the first owned record here instead, tagged by the low bit: no extras block for it.
class ConnectorExtrasSlot {
public:
    ConnectorExtrasSlot() = default;
    ~ConnectorExtrasSlot() {
        if (bits_) release();
    }
    ConnectorExtrasSlot(const ConnectorExtrasSlot&) = delete;
    ConnectorExtrasSlot& operator=(const ConnectorExtrasSlot&) = delete;

    // The extras block, or null.
    ConnectorExtras* get() const { return bits_ & 1 ? nullptr : reinterpret_cast<ConnectorExtras*>(bits_); }
    explicit operator bool() const { return get() != nullptr; }
    ConnectorExtras* operator->() const { return get(); }
    ConnectorExtras& operator*() const { return *get(); }
    // Makes the extras block; the owned records go with it.
    ConnectorExtras& make(const void* origin);

    OwnedImplementation* owned() const {
        if (ConnectorExtras* x = get()) return x->owned;
        return reinterpret_cast<OwnedImplementation*>(bits_ & ~uintptr_t(1));
    }
    void setOwned(OwnedImplementation* first) {
        if (ConnectorExtras* x = get()) x->owned = first;
        else bits_ = first ? reinterpret_cast<uintptr_t>(first) | 1 : 0;
    }

private:
    void release();
    uintptr_t bits_ = 0;
};

// A connector's own bindings in binding order. Nearly every connector has one: it is kept in
// place of the table's pointer, so that binding a board's hundreds of thousands of behaviours
// allocates nothing.
class BindingList {
public:
    BindingList() { ::new (static_cast<void*>(one_)) BoundMember(); }
    ~BindingList() {
        if (capacity_ > 1) std::free(many_);
    }
    BindingList(const BindingList&) = delete;
    BindingList& operator=(const BindingList&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const BoundMember* data() const { return capacity_ > 1 ? many_ : one(); }
    const BoundMember* begin() const { return data(); }
    const BoundMember* end() const { return data() + size_; }
    const BoundMember& front() const { return data()[0]; }
    const BoundMember& operator[](std::size_t i) const { return data()[i]; }

    void push_back(const BoundMember& b) {
        if (size_ == capacity_) grow();
        items()[size_++] = b;
    }
    // Removes the first binding equal to `b`; false when there is none.
    bool eraseFirst(const BoundMember& b) {
        BoundMember* v = items();
        for (uint32_t i = 0; i < size_; ++i) {
            if (!(v[i] == b)) continue;
            for (uint32_t j = i + 1; j < size_; ++j) v[j - 1] = v[j];
            --size_;
            return true;
        }
        return false;
    }

private:
    static_assert(std::is_trivially_destructible_v<BoundMember>, "the list frees its bindings without destroying them");
    const BoundMember* one() const { return std::launder(reinterpret_cast<const BoundMember*>(one_)); }
    BoundMember* items() { return capacity_ > 1 ? many_ : std::launder(reinterpret_cast<BoundMember*>(one_)); }
    // Out of line: a bind that fits keeps no frame for it.
    __attribute__((noinline)) void grow() {
        const uint32_t capacity = capacity_ * 2 < 4 ? 4 : capacity_ * 2;
        auto* more = static_cast<BoundMember*>(std::malloc(capacity * sizeof(BoundMember)));
        if (!more) throw std::bad_alloc();
        for (uint32_t i = 0; i < capacity; ++i) ::new (static_cast<void*>(more + i)) BoundMember();
        const BoundMember* old = data();
        for (uint32_t i = 0; i < size_; ++i) more[i] = old[i];
        if (capacity_ > 1) std::free(many_);
        many_ = more;
        capacity_ = capacity;
    }
    uint32_t size_ = 0;
    uint32_t capacity_ = 1;
    union {
        BoundMember* many_; // capacity above 1: the table
        alignas(BoundMember) unsigned char one_[sizeof(BoundMember)];
    };
};

class ConnectorBase : public Connectable {
public:
    ConnectorBase();
    ~ConnectorBase() override;
    ConnectorBase(const ConnectorBase&) = delete;
    ConnectorBase& operator=(const ConnectorBase&) = delete;

    void bindImplementation(const BoundMember& b);
    void unbindImplementation(const BoundMember& b);
    void bindOwnedImplementation(OwnedImplementation* record); // takes ownership
    void unbindOwnedImplementation(const OwnedImplementation& record);
    void bindForwarder(const BoundMember& b);
    void unbindForwarder(const BoundMember& b);
    void bindDefaultImplementation(const BoundMember& b);
    void unbindDefaultImplementation(const BoundMember& b);
    // The same default binding under the name the generated port constructors call it by.
    void bindPeerImplementation(const BoundMember& b) { bindDefaultImplementation(b); }

    // True when a call would reach the undefined-behaviour handler. Guarded calls ask on
    // every call: a resolved connector answers here, without a call.
    bool isUnbound() { return pending_ ? resolveIsUnbound() : unbound_; }

protected:
    // Called after the base has changed the corresponding list.
    virtual void onImplementationBound(const BoundMember& b) = 0;
    virtual void onImplementationUnbound(const BoundMember& b) = 0;
    virtual void onForwarderBound(const BoundMember& b) = 0;
    virtual void onForwarderUnbound(const BoundMember& b) = 0;
    void implementationAdded(const BoundMember& b) { onImplementationBound(b); }
    void implementationRemoved(const BoundMember& b) { onImplementationUnbound(b); }
    void forwarderAdded(const BoundMember& b) { onForwarderBound(b); }
    void forwarderRemoved(const BoundMember& b) { onForwarderUnbound(b); }

public:
    // Forget the cached invoker; the next call resolves again.
    virtual void resetBinding() = 0;
    // The active targets, rebuilt when stale.
    virtual BehaviourList* resolveBehaviours() = 0;
    // The same two under the names the typed connectors use.
    void resetInvoker() { resetBinding(); }
    BehaviourList* resolveCallTargets() { return resolveBehaviours(); }

    const BindingList& implementations() const { return implementations_; }
    const std::vector<BoundMember>& forwarders() const { return extras_ ? extras_->forwarders : noBindings(); }
    const BehaviourList& defaults() const {
        return nullDefault_ ? *sharedNullDefaults() : extras_ ? extras_->defaults : noBehaviours();
    }
    const BehaviourList* activeList() const { return activeList_; }
    bool isBusy() const { return busy_ != 0; }
    CallId currentCallId() const { return extras_ ? extras_->currentCallId : CallId{this, 1}; }
    CallId nextCallId() const { return extras_ ? extras_->nextCallId : CallId{this, 2}; }
    void setCurrentCallId(CallId id) { extras().currentCallId = id; }

protected:
    void defaultsChanged();
    bool resolveIsUnbound();
    ConnectorExtras& extras() {
        if (ConnectorExtras* x = extras_.get()) return *x;
        return extras_.make(this);
    }
    bool hasDefaults() const { return nullDefault_ || (extras_ && !extras_->defaults.empty()); }
    // The defaults of a connector whose one default is the null binding of its signature,
    // shared by every such connector (null when the connector has no signature of its own).
    virtual const BehaviourList* sharedNullDefaults() const { return nullptr; }
    bool hasForwarders() const { return extras_ && !extras_->forwarders.empty(); }
    static const std::vector<BoundMember>& noBindings();
    static const BehaviourList& noBehaviours();

    // What a connection and a call touch comes first, together. Every call is direct_'s
    // function of direct_'s object: a single target in direct form itself, a fan-out its
    // marker (run in the caller), anything else invoker_'s thunk on invoker_.
    DirectCall direct_{nullptr, nullptr};
    BoundMember invoker_;
    BehaviourList* activeList_ = nullptr;
    bool pending_ = true;
    // Set with the invoker: it was chosen from no target and no default (valid while !pending_).
    bool unbound_ = false;
    // The defaults are sharedNullDefaults() (the extras hold none then): most ports' one default.
    bool nullDefault_ = false;
    // Calls running through this connector (fan-outs and call-id calls), nested ones included.
    uint32_t busy_ = 0;
    BindingList implementations_;
    ConnectorExtrasSlot extras_;

    template <class Sig, class KindBase> friend class ConcreteConnectorBase;
};

// --- Directed connectors ----------------------------------------------------

// The neighbours on one side of a directed connector, in connection order (a neighbour
// connected twice appears twice). Nearly every connector has at most one, kept in the list's
// one word: a board's hundreds of thousands of connectors wire without allocating. More make
// a table, whose header holds its size and room, tagged by the word's low bit.
class DirectedLinks {
public:
    DirectedLinks() : bits_(0) {}
    ~DirectedLinks() {
        if (Table* t = table()) std::free(t);
    }
    DirectedLinks(const DirectedLinks&) = delete;
    DirectedLinks& operator=(const DirectedLinks&) = delete;

    std::size_t size() const {
        if (const Table* t = table()) return t->size;
        return bits_ != 0;
    }
    bool empty() const { return size() == 0; }
    DirectedConnectorBase* const* begin() const {
        if (Table* t = table()) return linksOf(t);
        return &one_;
    }
    DirectedConnectorBase* const* end() const { return begin() + size(); }
    DirectedConnectorBase* front() const { return *begin(); }
    DirectedConnectorBase* operator[](std::size_t i) const { return begin()[i]; }

    void push_back(DirectedConnectorBase* d) {
        if (!bits_) {
            one_ = d;
            return;
        }
        Table* t = table();
        if (!t || t->size == t->capacity) t = grow();
        linksOf(t)[t->size++] = d;
    }
    // Drops every link to d; the rest keep their order.
    void erase(const DirectedConnectorBase* d) {
        Table* t = table();
        if (!t) {
            if (one_ == d) bits_ = 0;
            return;
        }
        DirectedConnectorBase** v = linksOf(t);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < t->size; ++i)
            if (v[i] != d) v[kept++] = v[i];
        t->size = kept;
    }
    // A table stays for the next links.
    void clear() {
        if (Table* t = table()) t->size = 0;
        else bits_ = 0;
    }
    void swap(DirectedLinks& o) { std::swap(bits_, o.bits_); }

private:
    struct Table {
        uint32_t size;
        uint32_t capacity;
    };
    static_assert(sizeof(Table) % alignof(DirectedConnectorBase*) == 0, "the links follow the header");
    Table* table() const { return bits_ & 1 ? reinterpret_cast<Table*>(bits_ & ~uintptr_t(1)) : nullptr; }
    static DirectedConnectorBase** linksOf(Table* t) { return reinterpret_cast<DirectedConnectorBase**>(t + 1); }
    // Out of line: the push that fits keeps no frame for it.
    __attribute__((noinline)) Table* grow() {
        Table* t = table();
        const uint32_t capacity = t ? t->capacity * 2 : 4;
        void* bigger = std::realloc(t, sizeof(Table) + capacity * sizeof(DirectedConnectorBase*));
        if (!bigger) throw std::bad_alloc();
        auto* n = static_cast<Table*>(bigger);
        if (!t) {
            linksOf(n)[0] = one_;
            n->size = 1;
        }
        n->capacity = capacity;
        bits_ = reinterpret_cast<uintptr_t>(n) | 1;
        return n;
    }
    union {
        DirectedConnectorBase* one_; // no table: the link itself, or null
        uintptr_t bits_;
    };
};

class DirectedConnectorBase : public ConnectorBase, public InvokeBase {
public:
    enum Kind : uint8_t { Master = 0, Slave = 1 };

    explicit DirectedConnectorBase(Kind kind);
    ~DirectedConnectorBase() override;

    // The directed part's connect: links this connector straight to `other`, a connector of
    // the same class and kind (a pass-through binding); each call adds one link.
    bool connectTo(Connectable* other) { return connectWithInterceptor(other, InterceptorHandle()); }
    bool connect(Connectable* other) override { return connectTo(other); }
    bool connectWithInterceptor(Connectable* other, const InterceptorHandle& interceptor) override;
    bool isCompatibleWith(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    DirectedConnectorBase* asDirectedConnector() override { return this; }
    const DirectedConnectorBase* asDirectedConnector() const override { return this; }
    BehaviourList* resolveBehaviours() override;
    // The same target set under the name the debug protocols' connectors ask for it by.
    BehaviourList* resolveTargets() { return resolveBehaviours(); }
    InterceptorLink& interceptorLink() { return linkOf(this); }
    const InterceptorLink& interceptorLink() const { return linkOf(const_cast<DirectedConnectorBase*>(this)); }

    void setLocal(bool local);
    bool isLocal() const { return local_; }
    // False also while the end of its run of links has its own targets to rebuild.
    bool isResolved() const { return resolved_ && !listOwner_->stale_; }
    Kind kind() const { return kind_; }
    void invalidate();

    const DirectedLinks& outgoing() const { return outgoing_; }
    const DirectedLinks& incoming() const { return incoming_; }

protected:
    void onImplementationBound(const BoundMember& b) override;
    void onImplementationUnbound(const BoundMember& b) override;
    void onForwarderBound(const BoundMember& b) override;
    void onForwarderUnbound(const BoundMember& b) override;

private:
    const DirectedLinks& forward() const { return kind_ == Slave ? outgoing_ : incoming_; }
    const DirectedLinks& backward() const { return kind_ == Slave ? incoming_ : outgoing_; }
    // What a list owner keeps, made when it first builds a list or a link first shares it;
    // most connectors never need it.
    struct OwnerState {
        BehaviourList list;
        // The resolved pure links whose list is this one's: a change at the end of a chain
        // reaches them in one pass instead of link by link.
        std::vector<DirectedConnectorBase*> sharers;
        // sharers[0, invokedSharers) are those that resolved for a call since the last change:
        // only their invokers can be set, so only they are reset when the list goes stale.
        uint32_t invokedSharers = 0;
    };
    OwnerState& ownerState() {
        if (!ownerState_) ownerState_.reset(new OwnerState);
        return *ownerState_;
    }
    BehaviourList& ownList() { return ownerState().list; }
    // One never built is empty.
    BehaviourList* resolvedList() { return ownerState_ ? &ownerState_->list : noTargets(); }
    bool hasSharers() const { return ownerState_ && !ownerState_->sharers.empty(); }
    // Only while hasSharers(), or to add one.
    std::vector<DirectedConnectorBase*>& sharers() { return ownerState().sharers; }
    static BehaviourList* noTargets();
    void bindingsChanged();
    void invalidateBackward();
    // Unresolved, out of the list it shared, its invoker reset (what stands behind is not touched).
    void unresolve();
    // The invoker back to the resolver; one never set since the last reset already is.
    void resetBindingIfSet() {
        if (activeList_) resetBinding();
    }
    void leaveSharedList();
    // Moves sharer m into the invoked part of the sharers.
    void markInvoked(DirectedConnectorBase* m) {
        const uint32_t slot = m->sharerSlot_;
        uint32_t& invoked = ownerState_->invokedSharers;
        if (slot < invoked) return;
        std::vector<DirectedConnectorBase*>& v = ownerState_->sharers;
        DirectedConnectorBase* other = v[invoked];
        v[slot] = other;
        other->sharerSlot_ = slot;
        v[invoked] = m;
        m->sharerSlot_ = invoked++;
    }
    // Unresolves every link sharing this list, then what resolved through them.
    void releaseSharers();
    // Invalidates what resolved through this node or `run` without sharing this list.
    void invalidateBehind(const std::vector<DirectedConnectorBase*>& run);
    bool isPureLink() const;
    BehaviourList* resolveByWalking();
    BehaviourList* resolveOwn();
    BehaviourList* resolveOwnAndForward(BehaviourList& list);
    [[noreturn]] void reportCycle() const;

    DirectedLinks outgoing_;
    DirectedLinks incoming_;
    Kind kind_;
    // Flags in one byte beside the kind (set in the constructor).
    bool local_ : 1;
    bool resolved_ : 1;
    bool resolving_ : 1;
    // A list owner whose own bindings changed: the list is rebuilt at the next resolve while
    // the links sharing it stay resolved (their invokers are reset).
    bool stale_ : 1;
    // A connector resolved by copying this list (not sharing it) may exist: a change here must
    // reach what stands behind the links sharing it.
    bool copied_ : 1;
    uint32_t sharerSlot_ = 0; // index in listOwner_'s sharers while sharing
    // Whose list this resolved to: itself, or the end of its run of pure links.
    DirectedConnectorBase* listOwner_ = this;
    std::unique_ptr<OwnerState> ownerState_;
};

// --- Peer connectors --------------------------------------------------------

class PeerConnectorBase;

// The links of one peer connector, in connection order. Each slot names the slot of
// the same link at the other end, so dropping a link costs the same however many
// peers either end has; a dropped slot stays a hole, keeping the order of the rest,
// until the next link is added. Two links fit without an allocation; a table past one
// block (a clock output's thousands of inputs) grows a block at a time and is never copied.
class PeerLinks {
public:
    struct Slot {
        PeerConnectorBase* peer; // null: a hole
        uint32_t back;           // this link's slot at the peer
    };
    PeerLinks() : data_(inline_) {}
    ~PeerLinks() {
        if (capacity_ > kBlock) {
            for (uint32_t b = 0; b < capacity_ / kBlock; ++b) std::free(blocks_[b]);
            std::free(blocks_);
        } else if (data_ != inline_) {
            std::free(data_);
        }
    }
    PeerLinks(const PeerLinks&) = delete;
    PeerLinks& operator=(const PeerLinks&) = delete;

    uint32_t size() const { return size_; } // slots, holes included
    uint32_t live() const { return size_ - holes_; }
    bool hasHoles() const { return holes_ != 0; }
    Slot& operator[](uint32_t i) { return capacity_ > kBlock ? blocks_[i / kBlock][i % kBlock] : data_[i]; }
    const Slot& operator[](uint32_t i) const { return const_cast<PeerLinks&>(*this)[i]; }
    void push(PeerConnectorBase* peer, uint32_t back) {
        if (__builtin_expect(size_ == capacity_, 0)) grow();
        (*this)[size_++] = Slot{peer, back};
    }
    void drop(uint32_t i) {
        (*this)[i].peer = nullptr;
        if (++holes_ == size_) size_ = holes_ = 0;
    }
    void clear() { size_ = holes_ = 0; }
    // After the caller has moved the n live slots down over the holes, in order.
    void setSizeAfterCompaction(uint32_t n) {
        size_ = n;
        holes_ = 0;
    }

private:
    // Up to a block, one table doubling in place; then further blocks, listed in a table of
    // their own that doubles (a pointer a block: copying it costs nothing). Copying a long
    // table on every doubling read and wrote it again from beyond the caches. Out of line:
    // the push that fits keeps no frame for it.
    __attribute__((noinline)) void grow() {
        static_assert(std::is_trivially_copyable_v<Slot>, "slots move as bytes");
        if (capacity_ < kBlock) {
            const std::size_t bytes = std::size_t(capacity_) * 2 * sizeof(Slot);
            void* bigger = data_ == inline_ ? std::malloc(bytes) : std::realloc(data_, bytes);
            if (!bigger) throw std::bad_alloc();
            if (data_ == inline_) std::memcpy(bigger, inline_, size_ * sizeof(Slot));
            data_ = static_cast<Slot*>(bigger);
            capacity_ *= 2;
            return;
        }
        const uint32_t blocks = capacity_ / kBlock;
        auto* block = static_cast<Slot*>(std::malloc(kBlock * sizeof(Slot)));
        if (!block) throw std::bad_alloc();
        if (blocks == 1 || (blocks & (blocks - 1)) == 0) {
            // The list is full at every power of two.
            Slot** list = blocks == 1 ? nullptr : blocks_;
            void* longer = std::realloc(list, std::size_t(blocks) * 2 * sizeof(Slot*));
            if (!longer) {
                std::free(block);
                throw std::bad_alloc();
            }
            if (blocks == 1) static_cast<Slot**>(longer)[0] = data_;
            blocks_ = static_cast<Slot**>(longer);
        }
        blocks_[blocks] = block;
        capacity_ += kBlock;
    }
    static constexpr uint32_t kInline = 2;
    static constexpr uint32_t kBlock = 4096; // slots: 64 KiB
    static_assert((kBlock & (kBlock - 1)) == 0 && kBlock % kInline == 0, "doubling from the inline slots meets a block");
    union {
        Slot* data_;    // capacity up to a block: the table itself
        Slot** blocks_; // beyond: the blocks, in order
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
    uint32_t holes_ = 0;
    Slot inline_[kInline];
};

// The members of one peer group, in the order they joined. Most groups are a pair or a
// few ports: those fit in the group itself, so a group costs one allocation.
class PeerMembers {
public:
    PeerMembers() = default;
    ~PeerMembers() {
        if (data_ != inline_) std::free(data_);
    }
    PeerMembers(const PeerMembers&) = delete;
    PeerMembers& operator=(const PeerMembers&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    PeerConnectorBase* operator[](std::size_t i) const { return data_[i]; }
    PeerConnectorBase* const* begin() const { return data_; }
    PeerConnectorBase* const* end() const { return data_ + size_; }
    void push_back(PeerConnectorBase* m) {
        if (size_ == capacity_) grow();
        data_[size_++] = m;
    }
    // The storage stays.
    void clear() { size_ = 0; }
    void reserve(std::size_t n) {
        while (capacity_ < n) grow();
    }

private:
    void grow() {
        const std::size_t bytes = std::size_t(capacity_) * 2 * sizeof(PeerConnectorBase*);
        void* bigger = data_ == inline_ ? std::malloc(bytes) : std::realloc(data_, bytes);
        if (!bigger) throw std::bad_alloc();
        if (data_ == inline_) std::memcpy(bigger, inline_, size_ * sizeof(PeerConnectorBase*));
        data_ = static_cast<PeerConnectorBase**>(bigger);
        capacity_ *= 2;
    }
    static constexpr uint32_t kInline = 4;
    PeerConnectorBase** data_ = inline_;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;
    PeerConnectorBase* inline_[kInline];
};

struct PeerGroup {
    PeerMembers members;
    BehaviourList merged;
    bool valid = false;
};

class PeerConnectorBase : public ConnectorBase, public InvokeBase {
public:
    PeerConnectorBase();
    ~PeerConnectorBase() override;

    bool connectWithInterceptor(Connectable* other, const InterceptorHandle& interceptor) override;
    bool isCompatibleWith(const Connectable* other) const override;
    bool disconnect(Connectable* other) override;
    void disconnectAll() override;
    void dump() const override;
    PeerConnectorBase* asPeerConnector() override { return this; }
    const PeerConnectorBase* asPeerConnector() const override { return this; }
    BehaviourList* resolveBehaviours() override;
    InterceptorLink& interceptorLink() { return linkOf(this); }
    const InterceptorLink& interceptorLink() const { return linkOf(const_cast<PeerConnectorBase*>(this)); }

    // The connected peers in connection order (a peer connected twice appears twice).
    std::vector<PeerConnectorBase*> peers() const;
    const PeerGroup* group() const { return group_; }

protected:
    void onImplementationBound(const BoundMember&) override { bindingsChanged(); }
    void onImplementationUnbound(const BoundMember&) override { bindingsChanged(); }
    void onForwarderBound(const BoundMember&) override { bindingsChanged(); }
    void onForwarderUnbound(const BoundMember&) override { bindingsChanged(); }

private:
    void bindingsChanged();
    void dissolveGroup();
    // Hands g's members to `into` (none: they are left without a group), resetting each; frees g.
    static void moveMembers(PeerGroup* g, PeerGroup* into);
    static void releaseOrphanGroup(void* group);
    static void keepUntilWalked(PeerGroup* g);
    void addLink(PeerConnectorBase* p);
    void compactLinks();
    // Drops the link in slot i at both ends.
    void dropLink(uint32_t i);

    // A group's flood and a closing batch's notice read these three for every member: together.
    PeerGroup* group_ = nullptr;
    uint64_t noticeMark_ = 0; // the closing connection batch notice that has covered this connector
    PeerLinks links_;

    friend struct PortBatchAccess;
};

// --- Typed connectors -------------------------------------------------------

namespace connector_detail {
// Asks for the lines of [p, p + bytes) ahead of a write. Walks over thousands of peers
// (a clock output's inputs) outgrow the caches: asking a few steps ahead lets those misses
// overlap instead of queuing one behind another.
inline void prefetchSpan(const void* p, std::size_t bytes = 1) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off, 1);
}
// How many steps ahead such a walk asks.
constexpr std::size_t kPrefetchAhead = 8;

// Writes the undefined-behaviour report for `c`.
void reportUndefinedBehaviour(const ConnectorBase& c);

// Copy of a target list on the stack (heap only for long lists), so that a
// target may rebind, reconnect or dissolve a peer group while the fan-out runs.
class TargetSnapshot {
public:
    explicit TargetSnapshot(const std::vector<BoundMember>& v) : n_(v.size()) {
        static_assert(std::is_trivially_destructible_v<BoundMember>, "the inline copies are never destroyed");
        if (n_ <= kInline) {
            for (std::size_t i = 0; i < n_; ++i)
                ::new (static_cast<void*>(inline_ + i * sizeof(BoundMember))) BoundMember(v[i]);
            data_ = std::launder(reinterpret_cast<const BoundMember*>(inline_));
        } else {
            heap_.reset(new BoundMember[n_]);
            std::copy(v.begin(), v.end(), heap_.get());
            data_ = heap_.get();
        }
    }
    std::size_t size() const { return n_; }
    const BoundMember& operator[](std::size_t i) const { return data_[i]; }

private:
    static constexpr std::size_t kInline = 8;
    std::size_t n_;
    alignas(BoundMember) unsigned char inline_[kInline * sizeof(BoundMember)];
    std::unique_ptr<BoundMember[]> heap_;
    const BoundMember* data_;
};

struct PinScope {
    __attribute__((always_inline)) explicit PinScope(BehaviourList& l) : list(l) { ++list.pins; }
    __attribute__((always_inline)) ~PinScope() {
        if (__builtin_expect(--list.pins == 0, 0)) list.orphanRelease(list.orphanOwner);
    }
    BehaviourList& list;
};

// Counts the calls running through a connector: a nested call leaves it busy.
struct BusyScope {
    __attribute__((always_inline)) explicit BusyScope(uint32_t& depth) : depth(depth) { ++depth; }
    __attribute__((always_inline)) ~BusyScope() { --depth; }
    uint32_t& depth;
};

// The lettered invokers, by the kind of call each serves within an argument count; every
// shape has one:
//   no argument:   A an integer or enumeration result, B no result, C a boolean result,
//                  D a pointer result, E any other result (a floating value, a record);
//   one argument:  A a signed integer or an enumeration (a level, a signal state), B a text
//                  and no result, C an unsigned integer or a boolean (a value, a flag), D a
//                  pointer or a reference to an object (a map, an engine), E a text and a
//                  result, F any other argument (a floating value, a record by value);
//   two to five arguments: A.
template <class T> constexpr bool isTextArgument() {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    return std::is_same_v<U, std::string> || std::is_same_v<U, const char*> || std::is_same_v<U, char*>;
}
template <class R, class... A> constexpr char invokerLetter() {
    if constexpr (sizeof...(A) == 0) {
        if constexpr (std::is_void_v<R>) return 'B';
        else if constexpr (std::is_same_v<R, bool>) return 'C';
        else if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) return 'A';
        else if constexpr (std::is_pointer_v<R>) return 'D';
        else return 'E';
    } else if constexpr (sizeof...(A) == 1) {
        using T = std::tuple_element_t<0, std::tuple<A...>>;
        using U = std::remove_cv_t<std::remove_reference_t<T>>;
        if constexpr (isTextArgument<T>()) return std::is_void_v<R> ? 'B' : 'E';
        else if constexpr (std::is_enum_v<U> || (std::is_integral_v<U> && std::is_signed_v<U>)) return 'A';
        else if constexpr (std::is_integral_v<U>) return 'C';
        else if constexpr (std::is_pointer_v<U> || std::is_reference_v<T>) return 'D';
        else return 'F';
    } else {
        return 'A';
    }
}
} // namespace connector_detail

template <class Sig, class KindBase> class ConcreteConnectorBase;

template <class R, class... A, class KindBase>
class ConcreteConnectorBase<R(A...), KindBase> : public KindBase {
    static_assert(!std::is_reference_v<R>, "behaviours return values, not references");

public:
    using Signature = R(A...);
    using Sig = mfw::Signature<R(A...)>;

    template <class... KA>
    explicit ConcreteConnectorBase(KA... kindArgs) : KindBase(kindArgs...) { resetInvoker(); }

    // Calls the behaviour. A fan-out over the resolved targets runs here, in the caller:
    // its thunk would add an indirect call and a frame to every target's call.
    R operator()(A... a) { return byKind<false>(a...); }
    R call(A... a) { return byKind<false>(a...); }
    // The same call for a caller that ends in it (a gate passing a level on): a fan-out runs in
    // its own function, so the caller keeps no frame and jumps to a single target.
    R tailCall(A... a) { return byKind<true>(a...); }
    // The same call under the name a one-argument behaviour's caller gives it, after asking
    // isUnbound (the coherency links call their two behaviours so).
    R invoke(A... a) {
        static_assert(sizeof...(A) == 1, "invoke: a behaviour of one argument");
        return byKind<false>(a...);
    }
    // Direct invokers, through which component code calls a behaviour of one of these shapes
    // without its port: no argument and a pointer result (a transaction generator asked for);
    // two one-byte arguments and no result (a mouse button).
    R invokePointerResult() {
        static_assert(sizeof...(A) == 0 && std::is_pointer_v<R>, "no argument, a pointer result");
        return invokeD();
    }
    void invokeTwoBytes(A... a) {
        static_assert(sizeof...(A) == 2 && std::is_void_v<R> && ((sizeof(A) == 1) && ...),
                      "two one-byte arguments, no result");
        invokeA(std::forward<A>(a)...);
    }
    // The lettered invokers (the kinds are told at connector_detail::invokerLetter): every call
    // of a connector goes through the one of its kind, which a caller may also name to say
    // which kind of call this is. Tail: the call of tailCall.
    static constexpr char invokerKind = connector_detail::invokerLetter<R, A...>();
    template <bool Tail = false> __attribute__((always_inline)) R invokeA(A... a) {
        static_assert(invokerKind == 'A', "invokeA: no argument and an integer result, a signed or enumeration "
                                          "argument, or two to five arguments");
        return dispatch<Tail>(a...);
    }
    template <bool Tail = false> __attribute__((always_inline)) R invokeB(A... a) {
        static_assert(invokerKind == 'B', "invokeB: no argument and no result, or one text argument and no result");
        return dispatch<Tail>(a...);
    }
    template <bool Tail = false> __attribute__((always_inline)) R invokeC(A... a) {
        static_assert(invokerKind == 'C', "invokeC: no argument and a boolean result, or an unsigned or boolean "
                                          "argument");
        return dispatch<Tail>(a...);
    }
    template <bool Tail = false> __attribute__((always_inline)) R invokeD(A... a) {
        static_assert(invokerKind == 'D', "invokeD: no argument and a pointer result, or one pointer or object "
                                          "reference argument");
        return dispatch<Tail>(a...);
    }
    template <bool Tail = false> __attribute__((always_inline)) R invokeE(A... a) {
        static_assert(invokerKind == 'E', "invokeE: no argument and another result, or one text argument and a "
                                          "result");
        return dispatch<Tail>(a...);
    }
    template <bool Tail = false> __attribute__((always_inline)) R invokeF(A... a) {
        static_assert(invokerKind == 'F', "invokeF: one argument of another type");
        return dispatch<Tail>(a...);
    }

    // Typed binding helpers.
    template <class Obj, class PMF>
    void bindImplementation(Obj* obj, PMF pm) { ConnectorBase::bindImplementation(makeBinding<Signature>(obj, pm)); }
    template <class Obj, class PMF>
    void unbindImplementation(Obj* obj, PMF pm) { ConnectorBase::unbindImplementation(makeBinding<Signature>(obj, pm)); }
    template <class Obj, class PMF>
    void bindDefaultImplementation(Obj* obj, PMF pm) {
        ConnectorBase::bindDefaultImplementation(makeBinding<Signature>(obj, pm));
    }
    template <auto PM, class Obj>
    void bindImplementation(Obj* obj) { ConnectorBase::bindImplementation(makeFixedBinding<Signature, PM>(obj)); }
    template <class F>
    void bindFunction(F f); // owned callable (lambda, function object)
    using ConnectorBase::bindDefaultImplementation;
    using ConnectorBase::bindImplementation;
    using ConnectorBase::unbindImplementation;

    // The connector base's resetBinding lands here.
    void resetBinding() override { resetInvoker(); }
    void resetInvoker() {
        this->activeList_ = nullptr;
        this->invoker_ = BoundMember(this, reinterpret_cast<BoundMember::Thunk>(&firstCallResolver));
        this->direct_ = callOf(this->invoker_);
        this->pending_ = true;
    }

    // The binding every call goes through (tests and diagnostics).
    const BoundMember& invoker() const { return this->invoker_; }
    bool pending() const { return this->pending_; }

    const BehaviourList* sharedNullDefaults() const override { return &nullDefaultList(); }

    void bindSelfAsForwarder() override { this->bindForwarder(selfForwarder()); }
    void unbindSelfAsForwarder() override { this->unbindForwarder(selfForwarder()); }

    // The same steps under the names the debug protocols' connectors give them: back to the
    // first call's resolver (its address returned), resolve and choose the dispatch, and the
    // connector's own call path offered to or withdrawn from what resolves through it.
    BoundMember::Thunk resetToDefault() {
        resetInvoker();
        return reinterpret_cast<BoundMember::Thunk>(&firstCallResolver);
    }
    void resolveAndBind() { refreshInvoker(); }
    void exportCallPath() { bindSelfAsForwarder(); }
    void withdrawCallPath() { unbindSelfAsForwarder(); }

private:
    BoundMember selfForwarder() { return BoundMember(this, reinterpret_cast<BoundMember::Thunk>(&invokeCallList)); }
    static const BehaviourList& nullDefaultList() {
        struct NullDefaults : BehaviourList {
            NullDefaults() { normalBehaviours.push_back(makeNullBinding<Signature>()); }
        };
        // Never destroyed: connectors taken down at exit may still read it.
        alignas(NullDefaults) static unsigned char storage[sizeof(NullDefaults)];
        static const BehaviourList& list = *::new (static_cast<void*>(storage)) NullDefaults;
        return list;
    }

    using Direct = typename Sig::Direct;

    // The lettered invoker of this connector's kind.
    template <bool Tail> __attribute__((always_inline)) R byKind(A&... a) {
        if constexpr (invokerKind == 'A') return invokeA<Tail>(std::forward<A>(a)...);
        else if constexpr (invokerKind == 'B') return invokeB<Tail>(std::forward<A>(a)...);
        else if constexpr (invokerKind == 'C') return invokeC<Tail>(std::forward<A>(a)...);
        else if constexpr (invokerKind == 'D') return invokeD<Tail>(std::forward<A>(a)...);
        else if constexpr (invokerKind == 'E') return invokeE<Tail>(std::forward<A>(a)...);
        else return invokeF<Tail>(std::forward<A>(a)...);
    }
    template <bool Tail> __attribute__((always_inline)) R dispatch(A&... a) {
        if constexpr (Tail)
            return reinterpret_cast<Direct>(this->direct_.function)(this->direct_.object, std::forward<A>(a)...);
        else return callCached(a...);
    }

    __attribute__((always_inline)) R callCached(A&... a) {
        const BoundMember::Thunk f = this->direct_.function;
        if (f == reinterpret_cast<BoundMember::Thunk>(&normalFanOutDirect)) return fanOut(this, *this->activeList_, a...);
        return reinterpret_cast<Direct>(f)(this->direct_.object, std::forward<A>(a)...);
    }
    // The direct call that calls b: its direct form, else its thunk on b itself.
    static DirectCall callOf(const BoundMember& b) {
        if (isDirect(b)) return {b.directObject(), b.directFunction()};
        void* binding = const_cast<BoundMember*>(&b);
        if constexpr (binding_detail::kThunkCallsAsDirect) return {binding, b.thunk()};
        else return {binding, reinterpret_cast<BoundMember::Thunk>(&viaBinding)};
    }

    // Chooses the invoker from the resolved targets.
    void refreshInvoker() {
        BehaviourList* list = this->resolveBehaviours();
        this->activeList_ = list;
        this->pending_ = false;
        if (list && !list->callIdBehaviours.empty()) {
            this->invoker_ = BoundMember(this, reinterpret_cast<BoundMember::Thunk>(&invokeWithCallId));
            this->direct_ = callOf(this->invoker_);
            this->pending_ = true;
            return;
        }
        const std::vector<BoundMember>* candidates;
        BoundMember::Thunk fanOut;
        if (list && !list->normalBehaviours.empty()) {
            candidates = &list->normalBehaviours;
            fanOut = reinterpret_cast<BoundMember::Thunk>(&invokeNormalBehaviours);
        } else {
            candidates = this->nullDefault_ ? &nullDefaultList().normalBehaviours : &this->defaults().normalBehaviours;
            fanOut = reinterpret_cast<BoundMember::Thunk>(&invokeDefaultBindings);
        }
        this->unbound_ = candidates->empty();
        if (candidates->empty())
            this->invoker_ = BoundMember(this, reinterpret_cast<BoundMember::Thunk>(&undefinedBehaviour));
        else if (candidates->size() == 1)
            this->invoker_ = candidates->front();
        else
            this->invoker_ = BoundMember(this, fanOut);
        if (this->invoker_.thunk() == reinterpret_cast<BoundMember::Thunk>(&invokeNormalBehaviours))
            this->direct_ = {this, reinterpret_cast<BoundMember::Thunk>(&normalFanOutDirect)};
        else
            this->direct_ = callOf(this->invoker_);
        // Without extras the counters are still at their start, where this leaves them.
        if (ConnectorExtras* x = this->extras_.get()) x->currentCallId = CallId{x->nextCallId.origin, x->nextCallId.sequence - 1};
    }

    static ConcreteConnectorBase* self(const BoundMember& b) { return static_cast<ConcreteConnectorBase*>(b.object()); }

    static bool isDirect(const BoundMember& b) { return b.thunk() == reinterpret_cast<BoundMember::Thunk>(&Sig::directThunk); }
    // A fan-out target without a direct form: `object` is its binding.
    static R viaBinding(void* binding, A... a) {
        return Sig::call(*static_cast<const BoundMember*>(binding), std::forward<A>(a)...);
    }
    __attribute__((noinline)) static void buildCalls(BehaviourList& list) {
        std::vector<BoundMember>& targets = list.normalBehaviours;
        list.calls.resize(targets.size() + 1);
        for (std::size_t i = 0; i < targets.size(); ++i) list.calls[i] = callOf(targets[i]);
        list.calls.back() = DirectCall{nullptr, nullptr};
        list.callEntries = list.calls.size();
    }
    __attribute__((always_inline)) static R callDirect(BoundMember::Thunk f, void* object, A&... a) {
        return reinterpret_cast<Direct>(f)(object, a...);
    }

public:
    // The invokers the connector chooses among (its invoker's thunk is one of them, or a
    // single target): the first call's, the fan-outs, the call-id walk, the unbound call.
    static R firstCallResolver(const BoundMember& b, A... a) {
        ConcreteConnectorBase* c = self(b); // b is c->invoker_, replaced by refreshInvoker()
        c->refreshInvoker();
        return Sig::call(c->invoker_, std::forward<A>(a)...);
    }

private:

    // Walks the list's calls. A target may rebind, reconnect or dissolve a peer group while
    // the walk runs (the pin keeps a dropped group's list alive until the walk ends; a
    // directed connector's list lives in a connector and is only ever rebuilt in place).
    // A change clears the calls, so the walk stops at its next step and goes on by index
    // over the targets as they are then, never past the end it started with.
    __attribute__((always_inline)) static R fanOut(ConcreteConnectorBase* c, BehaviourList& list, A&... a) {
        connector_detail::BusyScope busy(c->busy_);
        connector_detail::PinScope pin(list);
        if (__builtin_expect(list.callEntries < 3, 0)) return fanOutAnew(list, a...);
        // At least two targets: the first is called before any test.
        const DirectCall* d = list.calls.data();
        do {
            callDirect(d->function, d->object, a...);
            ++d;
        } while (d[1].function);
        return walkEnd(list, d, a...);
    }
    // The last step of a walk whose loop stopped at d: d is the last target, or a change
    // cleared the calls (d's too, then). Nothing rebuilds them while the walk holds its pin.
    __attribute__((always_inline)) static R walkEnd(BehaviourList& list, const DirectCall* d, A&... a) {
        if (__builtin_expect(!list.callEntries, 0))
            return walkBindings(list, std::size_t(d - list.calls.data()), list.calls.size() - 1, a...);
        return callDirect(d->function, d->object, a...);
    }
    // The calls of a list with at least one target, valid when the walk starts. This is the
    // first walk since the list changed, whose targets may all be cold (a clock output telling
    // thousands of new inputs): each step asks for a target a few steps ahead, so that those
    // misses overlap. The later walks run without.
    __attribute__((always_inline)) static R walkCalls(BehaviourList& list, A&... a) {
        const DirectCall* d = list.calls.data();
        constexpr std::size_t ahead = connector_detail::kPrefetchAhead;
        const DirectCall* lastAsked = d + (list.callEntries > ahead ? list.callEntries - ahead : 0);
        for (const DirectCall* next = d + 1; next->function; next = d + 1) {
            if (d < lastAsked) __builtin_prefetch(d[ahead].object, 1);
            callDirect(d->function, d->object, a...);
            d = next;
        }
        return walkEnd(list, d, a...);
    }
    // A walk of a list whose calls are stale (or that has fewer than two targets).
    __attribute__((noinline)) static R fanOutAnew(BehaviourList& list, A... a) {
        if (!list.callEntries) {
            // Another walk of this list is in its calls: they stay as they are.
            if (list.walks() != 1) return walkBindings(list, 0, list.normalBehaviours.size(), a...);
            buildCalls(list);
        }
        if (list.callEntries > 1) return walkCalls(list, a...);
        if constexpr (!std::is_void_v<R>) return R();
    }
    // The rest of a walk from target i after a change, at most n targets in all: the
    // bindings by index with a size check on every step; none if fewer than i + 1 are left
    // (a non-void walk then gives R()). Each thunk reads its binding
    // before it runs the target, so the element is passed in place: a rebind that moves
    // the list frees it only after the read.
    __attribute__((noinline)) static R walkBindings(BehaviourList& list, std::size_t i, std::size_t n, A... a) {
        const std::vector<BoundMember>& targets = list.normalBehaviours;
        if (targets.size() < n) n = targets.size();
        for (; i + 1 < n; ++i) {
            Sig::call(targets.data()[i], a...);
            if (targets.size() < n) n = targets.size();
        }
        // Fewer targets left than the next index: the walk is over. Calling the last one
        // here would call a target the walk has already called.
        if (i >= n) {
            if constexpr (!std::is_void_v<R>) return R();
            else return;
        }
        return Sig::call(targets.data()[n - 1], a...);
    }
public:
    static R invokeNormalBehaviours(const BoundMember& b, A... a) {
        ConcreteConnectorBase* c = self(b);
        return fanOut(c, *c->activeList_, a...);
    }
    // direct_'s marker of a fan-out over activeList_; callers run the fan-out themselves.
    static R normalFanOutDirect(void* connector, A... a) {
        ConcreteConnectorBase* c = static_cast<ConcreteConnectorBase*>(connector);
        return fanOut(c, *c->activeList_, a...);
    }
    static R invokeDefaultBindings(const BoundMember& b, A... a) {
        ConcreteConnectorBase* c = self(b);
        return fanOut(c, c->extras().defaults, a...);
    }
    static R invokeWithCallId(const BoundMember& b, A... a) {
        ConcreteConnectorBase* c = self(b);
        ConnectorExtras& x = c->extras();
        CallId id = x.currentCallId;
        x.currentCallId = x.nextCallId;
        ++x.nextCallId.sequence;
        static const BehaviourList none;
        const BehaviourList& list = c->activeList_ ? *c->activeList_ : none;
        connector_detail::TargetSnapshot withId(list.callIdBehaviours);
        connector_detail::TargetSnapshot normal(list.normalBehaviours);
        connector_detail::BusyScope busy(c->busy_);
        if constexpr (std::is_void_v<R>) {
            for (std::size_t i = 0; i < withId.size(); ++i) Sig::callWithId(withId[i], id, a...);
            for (std::size_t i = 0; i < normal.size(); ++i) Sig::call(normal[i], a...);
        } else {
            R r{};
            for (std::size_t i = 0; i < withId.size(); ++i) r = Sig::callWithId(withId[i], id, a...);
            for (std::size_t i = 0; i < normal.size(); ++i) r = Sig::call(normal[i], a...);
            return r;
        }
    }
    static R undefinedBehaviour(const BoundMember& b, A...) {
        connector_detail::reportUndefinedBehaviour(*self(b));
        if constexpr (!std::is_void_v<R>) return R();
    }
    // Call-id behaviour bound by bindSelfAsForwarder: calls each target of the call list the
    // interceptor's snapshot of this connector's link gives, and returns the last result.
    static R invokeCallList(const BoundMember& b, CallId id, A... a) {
        ConcreteConnectorBase* c = self(b);
        // A call a peer received through an interceptor is not passed on through its own list.
        if constexpr (std::is_base_of_v<PeerConnectorBase, KindBase>) {
            if (id.sequence == ~uint64_t(0)) {
                if constexpr (!std::is_void_v<R>) return R();
                else return;
            }
        }
        InterceptorLink& link = c->interceptorLink();
        if (!connectionSnapshot(link)) {
            if constexpr (!std::is_void_v<R>) return R();
            else return;
        }
        // The walk holds its own reference: a refresh during a target's call replaces the
        // link's list without freeing this one.
        Interceptor::CallCursor cursor;
        cursor.list = link.callList;
        cursor.context = link.context;
        cursor.link = &link;
        cursor.callIdOrigin = id.origin;
        cursor.callIdSequence = id.sequence;
        if constexpr (!std::is_void_v<R>) {
            R r{};
            if (cursor.list)
                while (InterceptorLink* t = cursor.list->next(cursor))
                    if (ConcreteConnectorBase* target = targetOf(t)) r = callTarget(link, target, a...);
            return r;
        } else {
            if (cursor.list)
                while (InterceptorLink* t = cursor.list->next(cursor))
                    if (ConcreteConnectorBase* target = targetOf(t)) callTarget(link, target, a...);
        }
    }
private:
    // The connector holding a link; null for a port's link or another signature's connector.
    static ConcreteConnectorBase* targetOf(InterceptorLink* t) { return dynamic_cast<ConcreteConnectorBase*>(t->owner); }
    static R callTarget(InterceptorLink& walking, ConcreteConnectorBase* target, A&... a) {
        // A target that takes call ids learns which link delivered the call; peers get no origin.
        if (target->pending_) {
            const void* origin = nullptr;
            if constexpr (!std::is_base_of_v<PeerConnectorBase, KindBase>) origin = walking.self;
            target->extras().currentCallId = CallId{origin, ~uint64_t(0)};
        }
        return Sig::call(target->invoker_, a...);
    }
};

// Owned callable wrapping any function object.
template <class Sig, class F> class OwnedCallable;
template <class R, class... A, class F>
class OwnedCallable<R(A...), F> : public OwnedImplementation {
public:
    // In direct form: a caller calls the function object without reading the binding first.
    explicit OwnedCallable(F f) : f_(std::move(f)) {
        binding_ = BoundMember::direct(this, reinterpret_cast<BoundMember::Thunk>(&Signature<R(A...)>::directThunk),
                                   reinterpret_cast<BoundMember::Thunk>(&direct), 0);
    }
    bool matches(const OwnedImplementation& other) const override { return &other == this; }

private:
    static R direct(void* self, A... a) { return static_cast<OwnedCallable*>(self)->f_(std::forward<A>(a)...); }
    F f_;
};

template <class R, class... A, class KindBase>
template <class F>
void ConcreteConnectorBase<R(A...), KindBase>::bindFunction(F f) {
    this->bindOwnedImplementation(new OwnedCallable<R(A...), F>(std::move(f)));
}

template <class Sig> class IndexedBehaviour;

namespace connector_detail {
template <class Sig> struct IsCheckPermission : std::false_type {};
// bool (attributes const*, page base, is read, remap request&, flag&): a security filter's question.
template <class T, class Request>
struct IsCheckPermission<bool(const T*, unsigned long, bool, Request&, bool&)> : std::true_type {};
} // namespace connector_detail

// The binder generated constructors use on a port array: bind(element, index, object, member)
// makes a call on that element run the member with the element's index first, then the call's
// arguments, and answer its result. The connector keeps the record and frees it when unbound.
// The record's invoker is one of the routines below, chosen by the behaviour's arguments.
struct IndexedBinding {
    template <class R, class... A, class KindBase, class Obj, class PMF>
    static void bind(ConcreteConnectorBase<R(A...), KindBase>& element, uint32_t index, Obj* object, PMF member) {
        element.bindOwnedImplementation(new IndexedBehaviour<R(A...)>(index, object, member));
    }

    // No argument ("isEnabled"): the member gets the index alone.
    template <class R> static R invokeNoArg(const BoundMember& b) { return callMember<R>(b); }
    // One 32-bit argument: (index, argument).
    template <class R, class T> static R invoke32(const BoundMember& b, T a) {
        static_assert(sizeof(T) == 4, "a 32-bit argument");
        return callMember<R, T>(b, a);
    }
    // One 64-bit argument: (index, argument).
    template <class R, class T> static R invoke64(const BoundMember& b, T a) {
        static_assert(sizeof(T) == 8, "a 64-bit argument");
        return callMember<R, T>(b, a);
    }
    // "checkPermission": the index, then the five arguments unchanged.
    template <class R, class T, class Request>
    static R invokeCheckPermission(const BoundMember& b, const T* attributes, unsigned long pageBase, bool isRead,
                                   Request& request, bool& flag) {
        return callMember<R, const T*, unsigned long, bool, Request&, bool&>(b, attributes, pageBase, isRead,
                                                                            request, flag);
    }
    // Any other argument list.
    template <class R, class... A> static R invokeIndexed(const BoundMember& b, A... a) {
        return callMember<R, A...>(b, std::forward<A>(a)...);
    }

    // The invoker of a record of signature R (A...).
    template <class R, class... A> static BoundMember::Thunk invokerFor() {
        if constexpr (sizeof...(A) == 0) {
            return reinterpret_cast<BoundMember::Thunk>(&invokeNoArg<R>);
        } else if constexpr (sizeof...(A) == 1) {
            using T = std::tuple_element_t<0, std::tuple<A...>>;
            if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
                return reinterpret_cast<BoundMember::Thunk>(&invoke32<R, T>);
            else if constexpr (std::is_integral_v<T> && sizeof(T) == 8)
                return reinterpret_cast<BoundMember::Thunk>(&invoke64<R, T>);
            else
                return reinterpret_cast<BoundMember::Thunk>(&invokeIndexed<R, A...>);
        } else if constexpr (connector_detail::IsCheckPermission<R(A...)>::value) {
            return checkPermissionInvoker<R>(static_cast<R (*)(A...)>(nullptr));
        } else {
            return reinterpret_cast<BoundMember::Thunk>(&invokeIndexed<R, A...>);
        }
    }

private:
    template <class R, class T, class Request>
    static BoundMember::Thunk checkPermissionInvoker(R (*)(const T*, unsigned long, bool, Request&, bool&)) {
        return reinterpret_cast<BoundMember::Thunk>(&invokeCheckPermission<R, T, Request>);
    }
    template <class R, class... A> static R callMember(const BoundMember& b, A... a) {
        return static_cast<IndexedBehaviour<R(A...)>*>(b.object())->callTarget(std::forward<A>(a)...);
    }
};

// One member function serving every element of a port array: the target
// receives (index, arguments...).
template <class R, class... A>
class IndexedBehaviour<R(A...)> : public OwnedImplementation {
public:
    template <class Obj, class PMF>
    IndexedBehaviour(uint32_t index, Obj* obj, PMF pm) : index_(index) {
        using C = typename binding_detail::MemberClass<PMF>::type;
        C* target = obj;
        target_ = BoundMember(const_cast<void*>(static_cast<const void*>(target)),
                              reinterpret_cast<BoundMember::Thunk>(&targetThunk<C, PMF>));
        target_.storeMember(pm);
        binding_ = BoundMember(this, IndexedBinding::invokerFor<R, A...>());
    }
    bool matches(const OwnedImplementation& other) const override {
        auto* o = dynamic_cast<const IndexedBehaviour*>(&other);
        return o && o->index_ == index_ && o->target_ == target_;
    }
    uint32_t index() const { return index_; }

private:
    friend struct IndexedBinding;
    using IndexedThunk = R (*)(const BoundMember&, uint32_t, A...);
    template <class C, class PMF>
    static R targetThunk(const BoundMember& b, uint32_t index, A... a) {
        PMF pm = b.loadMember<PMF>();
        return (static_cast<C*>(b.object())->*pm)(index, std::forward<A>(a)...);
    }
    R callTarget(A... a) {
        return reinterpret_cast<IndexedThunk>(target_.thunk())(target_, index_, std::forward<A>(a)...);
    }
    uint32_t index_;
    BoundMember target_;
};

// Plain directed connector whose kind is chosen by its creator; the master and slave
// connectors of a signature are directed connectors of that signature.
template <class Sig>
class DirectedConnector : public ConcreteConnectorBase<Sig, DirectedConnectorBase> {
public:
    explicit DirectedConnector(DirectedConnectorBase::Kind kind) : ConcreteConnectorBase<Sig, DirectedConnectorBase>(kind) {}
    Connectable* clone() const override {
        auto* c = new DirectedConnector(this->kind());
        c->setLocal(this->isLocal());
        return c;
    }
};

// Master: implemented on the connecting (master) side, called from the slave side.
template <class Sig>
class MasterConnector : public DirectedConnector<Sig> {
public:
    MasterConnector() : DirectedConnector<Sig>(DirectedConnectorBase::Master) {}
    Connectable* clone() const override { return new MasterConnector(); }
};

// Slave: implemented on the connected-to (slave) side, called from the master side.
template <class Sig>
class SlaveConnector : public DirectedConnector<Sig> {
public:
    SlaveConnector() : DirectedConnector<Sig>(DirectedConnectorBase::Slave) {}
    Connectable* clone() const override { return new SlaveConnector(); }
};

// Peer: every implementation in the group of connected peers is a target.
template <class Sig>
class PeerConnector : public ConcreteConnectorBase<Sig, PeerConnectorBase> {
public:
    PeerConnector() = default;
    // Dissolve the group while this object can still be reset.
    ~PeerConnector() override { this->disconnectAll(); }
    Connectable* clone() const override { return new PeerConnector(); }
};

// The direct invoker of a behaviour of one 64-bit integer argument: calls it with the value and
// answers what its target answers.
template <class R, class T, class K>
R callBoundBehaviourValue(ConcreteConnectorBase<R(T), K>& behaviour, std::enable_if_t<true, T> value) {
    static_assert(std::is_integral_v<T> && sizeof(T) == 8, "one 64-bit argument");
    return behaviour(value);
}

// The family by argument count, the result last: ConcreteConnectorBase2<unsigned int, bool, void>
// is the concrete level of a directed void (unsigned int, bool) connector (name the peer part
// as the last argument for a peer one), DirectedConnector2<unsigned int, bool, void> and
// PeerConnector2<unsigned int, bool, void> the directed and peer connectors of that signature.
template <class R, class K = DirectedConnectorBase> using ConcreteConnectorBase0 = ConcreteConnectorBase<R(), K>;
template <class A1, class R, class K = DirectedConnectorBase>
using ConcreteConnectorBase1 = ConcreteConnectorBase<R(A1), K>;
template <class A1, class A2, class R, class K = DirectedConnectorBase>
using ConcreteConnectorBase2 = ConcreteConnectorBase<R(A1, A2), K>;
template <class A1, class A2, class A3, class R, class K = DirectedConnectorBase>
using ConcreteConnectorBase3 = ConcreteConnectorBase<R(A1, A2, A3), K>;
template <class A1, class A2, class A3, class A4, class R, class K = DirectedConnectorBase>
using ConcreteConnectorBase4 = ConcreteConnectorBase<R(A1, A2, A3, A4), K>;
template <class A1, class A2, class A3, class A4, class A5, class R, class K = DirectedConnectorBase>
using ConcreteConnectorBase5 = ConcreteConnectorBase<R(A1, A2, A3, A4, A5), K>;
template <class R> using DirectedConnector0 = DirectedConnector<R()>;
template <class A1, class R> using DirectedConnector1 = DirectedConnector<R(A1)>;
template <class A1, class A2, class R> using DirectedConnector2 = DirectedConnector<R(A1, A2)>;
template <class A1, class A2, class A3, class R> using DirectedConnector3 = DirectedConnector<R(A1, A2, A3)>;
template <class A1, class A2, class A3, class A4, class R>
using DirectedConnector4 = DirectedConnector<R(A1, A2, A3, A4)>;
template <class A1, class A2, class A3, class A4, class A5, class R>
using DirectedConnector5 = DirectedConnector<R(A1, A2, A3, A4, A5)>;
template <class R> using PeerConnector0 = PeerConnector<R()>;
template <class A1, class R> using PeerConnector1 = PeerConnector<R(A1)>;
template <class A1, class A2, class R> using PeerConnector2 = PeerConnector<R(A1, A2)>;

} // namespace mfw
