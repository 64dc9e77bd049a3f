#include "mfw/connector.h"
#include "mfw/port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>

namespace mfw {

// --- Node / Connectable -----------------------------------------------------

std::string typeNameOf(const std::type_info& info) {
    const char* n = info.name();
    if (*n == '*') ++n;
    return n;
}

std::string Node::getTypeName() const { return typeNameOf(typeid(*this)); }

std::string Node::getHierarchicalName() const {
    if (Node* owner = getParent()) return owner->getHierarchicalName() + "." + getName();
    return getName();
}

namespace {
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Reads one identifier at `i`; false when none starts there.
bool readIdent(std::string_view s, std::size_t& i) {
    if (i >= s.size() || !isIdentStart(s[i])) return false;
    while (i < s.size() && isIdentChar(s[i])) ++i;
    return true;
}
} // namespace

bool isValidProtocolId(std::string_view s) {
    std::size_t i = 0;
    if (!readIdent(s, i)) return false;
    while (s.compare(i, 2, "::") == 0) {
        i += 2;
        if (!readIdent(s, i)) return false;
    }
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
    if (!readIdent(s, i)) return false;
    return i == s.size();
}

std::string printableProtocolId(const std::string& id) {
    return id.empty() ? std::string("UnknownProtocol") : "Protocol[" + id + "]";
}

namespace {
// The well-formed identifiers seen so far; a board names a few dozen, on thousands of ports.
struct ProtocolIds {
    std::mutex lock;
    std::unordered_map<std::string_view, const std::string*> byText;
};
ProtocolIds& protocolIds() {
    static ProtocolIds* ids = new ProtocolIds; // outlives every port
    return *ids;
}
} // namespace

bool Connectable::trySetProtocolId(std::string_view id) {
    // Ports are made in runs of one class (a bank of signals, every component's control
    // ports): the identifiers this thread set last answer most asks without the shared table.
    // Kept texts never change or go, so reading them needs no lock.
    constexpr std::size_t kRecent = 4;
    thread_local const std::string* recent[kRecent] = {};
    thread_local std::size_t nextRecent = 0;
    for (const std::string* r : recent) {
        if (r && r->size() == id.size() && std::memcmp(r->data(), id.data(), id.size()) == 0) {
            protocolId_ = r;
            return true;
        }
    }
    ProtocolIds& ids = protocolIds();
    std::lock_guard<std::mutex> hold(ids.lock);
    auto it = ids.byText.find(id);
    if (it == ids.byText.end()) {
        if (!isValidProtocolId(id)) return false;
        const std::string* kept = new std::string(id);
        it = ids.byText.emplace(*kept, kept).first;
    }
    protocolId_ = it->second;
    recent[nextRecent] = protocolId_;
    nextRecent = (nextRecent + 1) % kRecent;
    return true;
}

// --- Interceptor link -------------------------------------------------------

InterceptorLink::~InterceptorLink() {
    if (Interceptor* i = installed) {
        installed = nullptr;
        owner = nullptr;
        self = nullptr;
        try {
            i->detach(*this);
        } catch (...) {
            // A destructor must not throw; the interceptor's trouble ends here.
        }
    }
}

Interceptor* InterceptorLink::select(const InvokeBase& mine, const InvokeBase& other, const InterceptorHandle& h) {
    if (Interceptor* i = other.installedInterceptor()) return i;
    if (Interceptor* i = mine.installedInterceptor()) return i;
    return h ? h->interceptor : nullptr;
}

void refreshConnectionSnapshot(InterceptorLink& link) {
    Interceptor::Snapshot s;
    if (link.installed) s = link.installed->snapshotFor(link);
    link.callList = std::move(s.callList);
    link.active = s.active;
    link.context = s.context;
}

bool connectionSnapshot(InterceptorLink& link) {
    if (!link.callList || !link.callList->valid.load(std::memory_order_seq_cst)) refreshConnectionSnapshot(link);
    return link.active;
}

// --- ConnectorBase ----------------------------------------------------------

ConnectorBase::ConnectorBase() { setFixedName("(unused connector)"); }

ConnectorBase::~ConnectorBase() = default;

const std::vector<BoundMember>& ConnectorBase::noBindings() {
    static const std::vector<BoundMember> none;
    return none;
}

const BehaviourList& ConnectorBase::noBehaviours() {
    static const BehaviourList none;
    return none;
}

namespace {
// Copies [b, e) over v. A list rebuilt at its old length (an end's one binding, rebound) is
// overwritten in place, without the general assignment's checks.
__attribute__((noinline)) void reassignBindings(std::vector<BoundMember>& v, const BoundMember* b, const BoundMember* e) {
    v.assign(b, e);
}
inline __attribute__((always_inline)) void assignBindings(std::vector<BoundMember>& v, const BoundMember* b, const BoundMember* e) {
    const std::size_t n = std::size_t(e - b);
    if (__builtin_expect(v.size() != n, 0)) return reassignBindings(v, b, e);
    BoundMember* d = v.data();
    for (std::size_t i = 0; i < n; ++i) d[i] = b[i];
}

bool eraseFirst(std::vector<BoundMember>& v, const BoundMember& b) {
    if (v.size() == 1 && v.front() == b) { // the common case: a port's one binding, rebound
        v.pop_back();
        return true;
    }
    auto it = std::find(v.begin(), v.end(), b);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}
} // namespace

void ConnectorBase::bindImplementation(const BoundMember& b) {
    implementations_.push_back(b);
    onImplementationBound(b);
}

void ConnectorBase::unbindImplementation(const BoundMember& b) {
    implementations_.eraseFirst(b);
    onImplementationUnbound(b);
}

ConnectorExtras& ConnectorExtrasSlot::make(const void* origin) {
    OwnedImplementation* first = owned();
    auto* x = new ConnectorExtras(origin);
    x->owned = first;
    bits_ = reinterpret_cast<uintptr_t>(x);
    return *x;
}

void ConnectorExtrasSlot::release() {
    ConnectorExtras* x = get();
    for (OwnedImplementation* o = owned(); o;) {
        OwnedImplementation* next = o->nextOwned_;
        delete o;
        o = next;
    }
    delete x;
    bits_ = 0;
}

void ConnectorBase::bindOwnedImplementation(OwnedImplementation* record) {
    if (!record) return;
    record->nextOwned_ = nullptr;
    if (OwnedImplementation* last = extras_.owned()) {
        while (last->nextOwned_) last = last->nextOwned_;
        last->nextOwned_ = record;
    } else {
        extras_.setOwned(record);
    }
    implementations_.push_back(record->binding());
    onImplementationBound(record->binding());
}

void ConnectorBase::unbindOwnedImplementation(const OwnedImplementation& record) {
    OwnedImplementation* found = extras_.owned();
    while (found && !found->matches(record)) found = found->nextOwned_;
    if (!found) return;
    BoundMember b = found->binding();
    implementations_.eraseFirst(b);
    onImplementationUnbound(b);
    OwnedImplementation* first = extras_.owned();
    if (first == found) {
        extras_.setOwned(found->nextOwned_);
    } else {
        OwnedImplementation* before = first;
        while (before->nextOwned_ != found) before = before->nextOwned_;
        before->nextOwned_ = found->nextOwned_;
    }
    delete found;
}

void ConnectorBase::bindForwarder(const BoundMember& b) {
    extras().forwarders.push_back(b);
    onForwarderBound(b);
}

void ConnectorBase::unbindForwarder(const BoundMember& b) {
    if (extras_) eraseFirst(extras_->forwarders, b);
    onForwarderUnbound(b);
}

void ConnectorBase::bindDefaultImplementation(const BoundMember& b) {
    const BehaviourList* shared = sharedNullDefaults();
    if (!hasDefaults() && shared && b == shared->normalBehaviours.front()) {
        nullDefault_ = true;
    } else {
        if (nullDefault_) { // the shared null default becomes the first of the connector's own
            nullDefault_ = false;
            extras().defaults.normalBehaviours.push_back(shared->normalBehaviours.front());
        }
        extras().defaults.normalBehaviours.push_back(b);
        extras_->defaults.changed();
    }
    defaultsChanged();
}

void ConnectorBase::unbindDefaultImplementation(const BoundMember& b) {
    if (nullDefault_) {
        if (b == sharedNullDefaults()->normalBehaviours.front()) nullDefault_ = false;
    } else if (extras_ && eraseFirst(extras_->defaults.normalBehaviours, b)) {
        extras_->defaults.changed();
    }
    defaultsChanged();
}

void ConnectorBase::defaultsChanged() {
    activeList_ = resolveBehaviours();
    if (!activeList_ || activeList_->empty()) resetBinding();
}

// A resolved invoker is reset by every change that could alter its targets, so the list it
// was chosen from is still current: only a pending one resolves.
bool ConnectorBase::resolveIsUnbound() {
    activeList_ = resolveBehaviours();
    bool activeEmpty = !activeList_ || activeList_->empty();
    return activeEmpty && !hasDefaults();
}

namespace connector_detail {
void reportUndefinedBehaviour(const ConnectorBase& c) {
    std::cout.flush();
    std::fputs("*** Call to undefined behaviour:\n", stderr);
    std::fflush(stderr);
    c.dump();
    std::cout.flush();
}
} // namespace connector_detail

// --- Directed ---------------------------------------------------------------

DirectedConnectorBase::DirectedConnectorBase(Kind kind)
    : kind_(kind), local_(false), resolved_(true), resolving_(false), stale_(false), copied_(false) {}

BehaviourList* DirectedConnectorBase::noTargets() {
    // Handed out only as an empty list: nothing fans out over it or changes it.
    static BehaviourList none;
    return &none;
}

DirectedConnectorBase::~DirectedConnectorBase() {
    if (Interceptor* i = installedInterceptor()) i->onDisconnectAll(*link_);
    // Unlink from the neighbours so none keeps a path into this object.
    for (DirectedConnectorBase* m : incoming_) {
        m->outgoing_.erase(this);
        if (kind_ == Slave && !m->local_ && m->resolved_) m->invalidate();
    }
    for (DirectedConnectorBase* s : outgoing_) {
        s->incoming_.erase(this);
        if (kind_ == Master && !s->local_ && s->resolved_) s->invalidate();
    }
    incoming_.clear();
    outgoing_.clear();
    // No list keeps a pointer to this one, nor this one to a list. Most own their list.
    if (listOwner_ != this) leaveSharedList();
    if (hasSharers()) releaseSharers();
}

namespace {
// Objects whose vtables are one are of one class; else their type names decide (a class has a
// vtable in each module that uses it).
template <class T> bool sameClass(const T& a, const T& b) {
    const void* va;
    const void* vb;
    std::memcpy(&va, static_cast<const void*>(&a), sizeof va);
    std::memcpy(&vb, static_cast<const void*>(&b), sizeof vb);
    return va == vb || typeid(a) == typeid(b);
}
} // namespace

bool DirectedConnectorBase::isCompatibleWith(const Connectable* other) const {
    const DirectedConnectorBase* d = other ? other->asDirectedConnector() : nullptr;
    return d && d->kind_ == kind_ && sameClass(*d, *this);
}

bool DirectedConnectorBase::connectWithInterceptor(Connectable* other, const InterceptorHandle& h) {
    DirectedConnectorBase* d = other ? other->asDirectedConnector() : nullptr;
    if (!d) return false;
    // isCompatibleWith's test, without asking d again what it is (a wire of thousands of ports
    // asks this for each behaviour).
    bool compatible = d->kind_ == kind_ && sameClass(*d, *this);
    int code = compatible ? Interceptor::Connect : Interceptor::Refuse;
    if (Interceptor* i = InterceptorLink::select(*this, *d, h)) code = i->onConnectDirected(h, *this, *d, compatible);
    if (code == Interceptor::Refuse || code == Interceptor::ConnectBehavioursOnly) return false;
    if (code == Interceptor::ReportSuccess) return true;
    outgoing_.push_back(d);
    d->incoming_.push_back(this);
    if (kind_ == Slave) {
        if (!local_ && resolved_) invalidate();
    } else {
        if (!d->local_ && d->resolved_) d->invalidate();
    }
    return true;
}

bool DirectedConnectorBase::disconnect(Connectable* other) {
    DirectedConnectorBase* d = other ? other->asDirectedConnector() : nullptr;
    if (!d) return false;
    if (Interceptor* i = installedInterceptor(); i && i->onDisconnectDirected(*this, *d)) return true;
    outgoing_.erase(d);
    d->incoming_.erase(this);
    if (kind_ == Slave) {
        if (!local_ && resolved_) invalidate();
    } else {
        if (!d->local_ && d->resolved_) d->invalidate();
    }
    return true;
}

void DirectedConnectorBase::disconnectAll() {
    if (Interceptor* i = installedInterceptor()) i->onDisconnectAll(*link_);
    DirectedLinks in;
    DirectedLinks out;
    in.swap(incoming_);
    out.swap(outgoing_);
    for (DirectedConnectorBase* m : in) {
        m->outgoing_.erase(this);
        if (kind_ == Slave && !m->local_ && m->resolved_) m->invalidate();
    }
    for (DirectedConnectorBase* s : out) {
        s->incoming_.erase(this);
        if (kind_ == Master && !s->local_ && s->resolved_) s->invalidate();
    }
    if (!local_ && resolved_) invalidate();
}

void DirectedConnectorBase::invalidate() {
    unresolve();
    invalidateBackward();
}

void DirectedConnectorBase::unresolve() {
    if (listOwner_ != this) leaveSharedList();
    resolved_ = false;
    stale_ = false;
    copied_ = false;
    resetBindingIfSet();
}

void DirectedConnectorBase::leaveSharedList() {
    DirectedConnectorBase* o = listOwner_;
    if (o == this) return;
    std::vector<DirectedConnectorBase*>& v = o->ownerState_->sharers;
    uint32_t slot = sharerSlot_;
    if (slot < o->ownerState_->invokedSharers) {
        // The last invoked sharer fills the hole, the last of all fills its place.
        const uint32_t lastInvoked = --o->ownerState_->invokedSharers;
        DirectedConnectorBase* x = v[lastInvoked];
        v[slot] = x;
        x->sharerSlot_ = slot;
        slot = lastInvoked;
    }
    if (slot + 1 != v.size()) {
        DirectedConnectorBase* last = v.back();
        v[slot] = last;
        last->sharerSlot_ = slot;
    }
    v.pop_back();
    listOwner_ = this;
}

void DirectedConnectorBase::releaseSharers() {
    std::vector<DirectedConnectorBase*> run;
    std::vector<DirectedConnectorBase*>& own = ownerState_->sharers;
    run.swap(own);
    ownerState_->invokedSharers = 0;
    for (DirectedConnectorBase* m : run) {
        m->resolved_ = false;
        m->listOwner_ = m;
        m->resetBindingIfSet();
    }
    if (copied_) invalidateBehind(run);
    copied_ = false;
    // Kept for the next run: re-resolving a chain does not allocate.
    run.clear();
    if (own.empty()) own.swap(run);
}

void DirectedConnectorBase::invalidateBehind(const std::vector<DirectedConnectorBase*>& run) {
    auto behind = [this](const DirectedConnectorBase* x) {
        for (DirectedConnectorBase* u : x->backward())
            if (!u->local_ && u->resolved_ && u->listOwner_ != this) u->invalidate();
    };
    behind(this);
    for (const DirectedConnectorBase* m : run) behind(m);
}

void DirectedConnectorBase::invalidateBackward() {
    if (hasSharers()) {
        releaseSharers();
        return;
    }
    // Along a chain (one connector behind each) in a loop; recursion only
    // where the graph fans in.
    DirectedConnectorBase* n = this;
    while (n->backward().size() == 1) {
        DirectedConnectorBase* u = n->backward().front();
        if (u->local_ || !u->resolved_) return;
        u->unresolve();
        if (u->hasSharers()) {
            u->releaseSharers();
            return;
        }
        n = u;
    }
    for (DirectedConnectorBase* u : n->backward())
        if (!u->local_ && u->resolved_) u->invalidate();
}

void DirectedConnectorBase::setLocal(bool local) {
    local_ = local;
    if (resolved_) invalidate();
    if (Interceptor* i = installedInterceptor()) i->onLocalChanged(*link_, local);
}

void DirectedConnectorBase::bindingsChanged() {
    if (!resolved_ || stale_) return;
    if (hasSharers() && !isPureLink()) {
        // Only this end's own targets changed: the links ending here still share its list,
        // rebuilt at the next resolve. Their invokers go, and whatever copied the list.
        stale_ = true;
        resetBindingIfSet();
        std::vector<DirectedConnectorBase*>& v = ownerState_->sharers;
        for (uint32_t i = 0; i < ownerState_->invokedSharers; ++i) v[i]->resetBindingIfSet();
        ownerState_->invokedSharers = 0;
        if (copied_) invalidateBehind(v);
        copied_ = false;
        return;
    }
    invalidate();
}

void DirectedConnectorBase::onImplementationBound(const BoundMember&) { bindingsChanged(); }
void DirectedConnectorBase::onImplementationUnbound(const BoundMember&) { bindingsChanged(); }
void DirectedConnectorBase::onForwarderBound(const BoundMember&) { bindingsChanged(); }
void DirectedConnectorBase::onForwarderUnbound(const BoundMember&) { bindingsChanged(); }

void DirectedConnectorBase::reportCycle() const {
    std::cout.flush();
    std::cout << "*** ERROR: cyclic connection through behaviour '" << getHierarchicalName() << "'." << std::endl;
    std::cout << "----- detailed dump of the connector on the cycle -----" << std::endl;
    dump();
    std::cout << "----- end detailed dump of the connector on the cycle -----" << std::endl << std::endl;
    std::cout.flush();
    std::exit(1);
}

bool DirectedConnectorBase::isPureLink() const {
    return !local_ && forward().size() == 1 && !hasForwarders() && implementations_.empty();
}

BehaviourList* DirectedConnectorBase::resolveBehaviours() {
    if (resolved_) {
        DirectedConnectorBase* o = listOwner_;
        if (o != this) o->markInvoked(this);
        if (!o->stale_) return o->resolvedList();
        o->stale_ = false;
        if (!o->isPureLink()) return o->resolveOwn();
        // Its bindings made the owner a link itself: it and its sharers resolve afresh.
        o->invalidate();
    }
    return resolveByWalking();
}

// Kept out of line: the resolved case above stays a leaf without a frame.
__attribute__((noinline)) BehaviourList* DirectedConnectorBase::resolveByWalking() {
    // A pure link has the targets of the one connector it forwards to, so a
    // run of them shares the list found at the run's end instead of copying
    // it at every step. Any change down there reaches the whole run, and a
    // stale list is rebuilt before a resolved link hands it out. Walked in a
    // loop: chains are long and a re-resolve is on the path of every rebind.
    constexpr std::size_t kSeen = 16;
    DirectedConnectorBase* seen[kSeen];
    std::size_t links = 0;
    DirectedConnectorBase* n = this;
    DirectedConnectorBase* owner;
    for (;;) {
        if (n->resolving_) n->reportCycle();
        if (!n->isPureLink()) {
            n->resolveOwn();
            owner = n;
            break;
        }
        n->resolving_ = true;
        if (links < kSeen) seen[links] = n;
        ++links;
        n = n->forward().front();
        if (n->resolved_) {
            n->resolveBehaviours(); // rebuilds a stale owner
            owner = n->listOwner_;
            break;
        }
    }
    auto share = [owner](DirectedConnectorBase* m) {
        m->resolving_ = false;
        m->resolved_ = true;
        m->listOwner_ = owner;
        std::vector<DirectedConnectorBase*>& v = owner->sharers();
        m->sharerSlot_ = static_cast<uint32_t>(v.size());
        v.push_back(m);
    };
    for (std::size_t i = 0; i < links && i < kSeen; ++i) share(seen[i]);
    if (links > kSeen)
        for (DirectedConnectorBase* m = seen[kSeen - 1]->forward().front(); m->resolving_ && m->isPureLink();
             m = m->forward().front())
            share(m);
    if (links) owner->markInvoked(this);
    return owner->resolvedList();
}

BehaviourList* DirectedConnectorBase::resolveOwn() {
    BehaviourList& list = ownList();
    if ((local_ || forward().empty()) && !hasForwarders()) {
        // The end of a chain: its own implementations, nothing to recurse into.
        list.callIdBehaviours.clear();
        assignBindings(list.normalBehaviours, implementations_.begin(), implementations_.end());
        list.changed();
        resolved_ = true;
        return &list;
    }
    return resolveOwnAndForward(list);
}

// Out of line: an end of a chain resolves without this part's frame.
__attribute__((noinline)) BehaviourList* DirectedConnectorBase::resolveOwnAndForward(BehaviourList& list) {
    resolving_ = true;
    // Rebuilt in place so that a warm connector resolves without allocating;
    // the cycle check guarantees no sub-list is this one.
    const std::vector<BoundMember>& own = forwarders();
    if (own.empty()) list.callIdBehaviours.clear();
    else assignBindings(list.callIdBehaviours, own.data(), own.data() + own.size());
    assignBindings(list.normalBehaviours, implementations_.begin(), implementations_.end());
    if (!local_) {
        for (DirectedConnectorBase* f : forward()) {
            BehaviourList* sub = f->resolveBehaviours();
            f->listOwner_->copied_ = true;
            list.callIdBehaviours.insert(list.callIdBehaviours.end(), sub->callIdBehaviours.begin(),
                                         sub->callIdBehaviours.end());
            list.normalBehaviours.insert(list.normalBehaviours.end(), sub->normalBehaviours.begin(),
                                         sub->normalBehaviours.end());
        }
    }
    list.changed();
    resolving_ = false;
    resolved_ = true;
    return &list;
}

namespace {
void printNameList(const char* head, const DirectedLinks& v, const char* tail) {
    std::cout << head << v.size() << tail;
    if (v.empty()) {
        std::cout << "\n";
        return;
    }
    std::cout << ": \n";
    for (const DirectedConnectorBase* c : v) std::cout << "    " << c->getHierarchicalName() << "\n";
}
} // namespace

void DirectedConnectorBase::dump() const {
    std::cout << (kind_ == Master ? "MasterConnector: " : "SlaveConnector:  ") << getHierarchicalName() << "("
              << static_cast<const void*>(this) << "), " << (local_ ? "local" : "not local");
    printNameList(", connected to ", outgoing_, " slaves");
    printNameList("  connected from ", incoming_, " masters");
    std::cout << "Active behaviour list @" << static_cast<const void*>(activeList_) << ": ";
    if (!activeList_) {
        std::cout << "0 behaviours\n";
    } else {
        std::cout << activeList_->normalBehaviours.size() << " normal behaviours\n"
                  << activeList_->callIdBehaviours.size() << " call id behaviours\n";
    }
    std::cout << implementations_.size() << " normal precall bindings\n";
    std::cout.flush();
}

// --- Peer -------------------------------------------------------------------

PeerConnectorBase::PeerConnectorBase() = default;

PeerConnectorBase::~PeerConnectorBase() {
    // Normally PeerConnector's destructor has disconnected us already.
    if (group_) {
        PeerGroup* g = group_;
        for (PeerConnectorBase* m : g->members) {
            m->group_ = nullptr;
            if (m != this) m->resetBinding();
        }
        g->members.clear();
        if (g->merged.walks() > 0)
            keepUntilWalked(g);
        else
            delete g;
    }
    for (uint32_t i = 0; i < links_.size(); ++i)
        if (const PeerLinks::Slot s = links_[i]; s.peer) s.peer->links_.drop(s.back);
    links_.clear();
}

std::vector<PeerConnectorBase*> PeerConnectorBase::peers() const {
    std::vector<PeerConnectorBase*> v;
    v.reserve(links_.live());
    for (uint32_t i = 0; i < links_.size(); ++i)
        if (links_[i].peer) v.push_back(links_[i].peer);
    return v;
}

void PeerConnectorBase::addLink(PeerConnectorBase* p) {
    // Holes go before the slots are numbered: compacting renumbers.
    if (links_.hasHoles() && links_.live() < links_.size() / 2) compactLinks();
    if (p != this && p->links_.hasHoles() && p->links_.live() < p->links_.size() / 2) p->compactLinks();
    const uint32_t mine = links_.size();
    const uint32_t theirs = p == this ? mine + 1 : p->links_.size();
    links_.push(p, theirs);
    p->links_.push(this, mine);
}

void PeerConnectorBase::compactLinks() {
    // Each moved slot tells its other end where it went. A link to itself works too: a
    // slot's `back` always names where the other end is now, moved or not.
    uint32_t n = 0;
    for (uint32_t i = 0; i < links_.size(); ++i) {
        PeerLinks::Slot s = links_[i];
        if (!s.peer) continue;
        links_[n] = s;
        s.peer->links_[s.back].back = n;
        ++n;
    }
    links_.setSizeAfterCompaction(n);
}

void PeerConnectorBase::dropLink(uint32_t i) {
    PeerLinks::Slot s = links_[i];
    s.peer->links_.drop(s.back);
    // A link to itself may have emptied the list already.
    if (i < links_.size() && links_[i].peer) links_.drop(i);
}

bool PeerConnectorBase::isCompatibleWith(const Connectable* other) const {
    const PeerConnectorBase* p = other ? other->asPeerConnector() : nullptr;
    return p && sameClass(*p, *this);
}

void PeerConnectorBase::bindingsChanged() {
    if (group_) dissolveGroup();
    else resetBinding();
}

void PeerConnectorBase::dissolveGroup() {
    if (group_) moveMembers(group_, nullptr);
}

void PeerConnectorBase::moveMembers(PeerGroup* g, PeerGroup* into) {
    g->valid = false;
    // Resetting a member touches nothing but the member.
    for (PeerConnectorBase* m : g->members) {
        m->group_ = into;
        m->resetBinding();
        if (into) into->members.push_back(m);
    }
    g->members.clear();
    // A fan-out still walking the merged list frees the group when it ends.
    if (g->merged.walks() > 0)
        keepUntilWalked(g);
    else
        delete g;
}

void PeerConnectorBase::releaseOrphanGroup(void* group) { delete static_cast<PeerGroup*>(group); }

void PeerConnectorBase::keepUntilWalked(PeerGroup* g) { g->merged.orphan(&PeerConnectorBase::releaseOrphanGroup, g); }

bool PeerConnectorBase::connectWithInterceptor(Connectable* other, const InterceptorHandle& h) {
    PeerConnectorBase* p = other ? other->asPeerConnector() : nullptr;
    if (!p) return false;
    bool compatible = isCompatibleWith(p);
    int code = compatible ? Interceptor::Connect : Interceptor::Refuse;
    if (Interceptor* i = InterceptorLink::select(*this, *p, h)) code = i->onConnectPeers(h, *this, *p, compatible);
    if (code == Interceptor::Refuse || code == Interceptor::ConnectBehavioursOnly) return false;
    if (code == Interceptor::ReportSuccess) return true;
    bindingsChanged();
    p->bindingsChanged();
    addLink(p);
    return true;
}

bool PeerConnectorBase::disconnect(Connectable* other) {
    PeerConnectorBase* p = other ? other->asPeerConnector() : nullptr;
    if (!p) return false;
    if (Interceptor* i = installedInterceptor(); i && i->onDisconnectPeers(*this, *p)) return true;
    bindingsChanged();
    for (uint32_t i = 0; i < links_.size(); ++i)
        if (links_[i].peer == p) dropLink(i);
    p->bindingsChanged();
    return true;
}

void PeerConnectorBase::disconnectAll() {
    if (Interceptor* i = installedInterceptor()) i->onDisconnectAll(*link_);
    bindingsChanged();
    // Nothing below adds a link, so no list is renumbered while this one is walked.
    for (uint32_t i = 0; i < links_.size(); ++i) {
        const PeerLinks::Slot s = links_[i];
        if (!s.peer) continue;
        s.peer->bindingsChanged();
        if (s.peer != this) s.peer->links_.drop(s.back);
    }
    links_.clear();
}

BehaviourList* PeerConnectorBase::resolveBehaviours() {
    if (!group_) {
        auto* g = new PeerGroup();
        // Depth-first flood through the peer links, preorder. The flood calls out to nothing,
        // so one stack per thread serves every flood and keeps its storage.
        struct Frame {
            PeerConnectorBase* node;
            std::size_t next;
        };
        thread_local std::vector<Frame> stack;
        stack.clear();
        // A flood mostly starts at the hub of a star (a clock output calling its inputs): its
        // peers are about the group, and their bindings about the merged list. Sized up front,
        // neither list is copied as it grows past the caches.
        const std::size_t expected = std::size_t(links_.live()) + 1;
        g->members.reserve(expected);
        // Targets are merged as members join, in the same order, while each member is at hand.
        auto add = [&](PeerConnectorBase* m) {
            g->members.push_back(m);
            m->group_ = g;
            std::vector<BoundMember>& merged = g->merged.normalBehaviours;
            if (merged.empty() && !m->implementations_.empty())
                merged.reserve(expected * m->implementations_.size());
            merged.insert(merged.end(), m->implementations_.begin(), m->implementations_.end());
            if (m->hasForwarders())
                g->merged.callIdBehaviours.insert(g->merged.callIdBehaviours.end(), m->extras_->forwarders.begin(),
                                                  m->extras_->forwarders.end());
            stack.push_back({m, 0});
        };
        add(this);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.node->links_.size()) {
                stack.pop_back();
                continue;
            }
            const PeerLinks& links = f.node->links_;
            // Two steps ahead: a peer's own fields first, then the targets they point at.
            constexpr std::size_t ahead = connector_detail::kPrefetchAhead;
            if (f.next + 2 * ahead < links.size())
                if (const PeerConnectorBase* q = links[uint32_t(f.next + 2 * ahead)].peer) {
                    const char* from = reinterpret_cast<const char*>(&q->implementations_);
                    connector_detail::prefetchSpan(from, std::size_t(reinterpret_cast<const char*>(&q->links_ + 1) - from));
                }
            if (f.next + ahead < links.size())
                if (const PeerConnectorBase* q = links[uint32_t(f.next + ahead)].peer; q && !q->implementations_.empty())
                    connector_detail::prefetchSpan(q->implementations_.data());
            PeerConnectorBase* p = links[uint32_t(f.next++)].peer;
            if (p && p->group_ != g) add(p);
        }
        g->merged.changed();
        g->valid = true;
    }
    PeerGroup* g = group_;
    if (!g->valid) {
        g->merged.clear();
        const PeerMembers& ms = g->members;
        constexpr std::size_t ahead = connector_detail::kPrefetchAhead;
        for (std::size_t i = 0; i < ms.size(); ++i) {
            // Two steps: a member's vector first, then what it points at.
            if (i + 2 * ahead < ms.size()) connector_detail::prefetchSpan(&ms[i + 2 * ahead]->implementations_);
            if (i + ahead < ms.size() && !ms[i + ahead]->implementations_.empty())
                connector_detail::prefetchSpan(ms[i + ahead]->implementations_.data());
            PeerConnectorBase* m = ms[i];
            g->merged.normalBehaviours.insert(g->merged.normalBehaviours.end(), m->implementations_.begin(),
                                              m->implementations_.end());
            if (m->hasForwarders())
                g->merged.callIdBehaviours.insert(g->merged.callIdBehaviours.end(), m->extras_->forwarders.begin(),
                                                  m->extras_->forwarders.end());
        }
        g->merged.changed();
        g->valid = true;
    }
    return &g->merged;
}

void PeerConnectorBase::dump() const {
    std::cout << "PeerConnector: " << getHierarchicalName() << "(" << static_cast<const void*>(this)
              << "), connected to " << links_.live() << " peers";
    if (links_.live() == 0) {
        std::cout << "\n";
    } else {
        std::cout << ": \n";
        for (const PeerConnectorBase* p : peers()) std::cout << "    " << p->getHierarchicalName() << "\n";
    }
    if (group_) {
        std::cout << "  Peer Group @" << static_cast<const void*>(group_) << "\n";
        for (const PeerConnectorBase* m : group_->members) std::cout << "    " << m->getHierarchicalName() << "\n";
    }
    if (activeList_) {
        std::cout << "  Active behaviour list: " << static_cast<const void*>(activeList_) << " ("
                  << activeList_->normalBehaviours.size() << " normal behaviours and "
                  << activeList_->callIdBehaviours.size() << " call id behaviours)\n";
    } else {
        std::cout << "  NULL active behaviour list\n";
    }
    std::cout << "  " << implementations_.size() << " normal local bindings\n"
              << "  " << forwarders().size() << " call id local bindings\n"
              << "  " << defaults().normalBehaviours.size() << " default bindings\n";
    std::cout.flush();
}

} // namespace mfw
