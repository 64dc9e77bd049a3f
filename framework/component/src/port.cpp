#include "mfw/port.h"

#include "mfw/singleton.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <unordered_set>

namespace mfw {

namespace {

// The ports connected while a batch is open, in connection order (null once destroyed).
// A port met by the open batch carries the batch's mark.
struct BatchState {
    int depth = 0;
    uint64_t mark = 0;
    std::vector<Port*> ports;
};

BatchState& batchState() {
    thread_local BatchState state;
    return state;
}

} // namespace

struct PortBatchAccess {
    // Notes a port; true when the batch had not met it yet.
    static bool note(Port* p) {
        BatchState& b = batchState();
        b.ports.push_back(p);
        if (p->batchMark_ == b.mark) return false;
        p->batchMark_ = b.mark;
        return true;
    }
    static bool met(const Port* p) {
        const BatchState& b = batchState();
        return b.depth > 0 && p->batchMark_ == b.mark;
    }
    static uint64_t& noticeMark(PeerConnectorBase& c) { return c.noticeMark_; }
};

PortNotice::Connector& PortNotice::make() {
    // Connections made while no notice existed are linked now, with every port they reach:
    // this one's notice is among those made.
    if (port_ && port_->noticeLinks_.live() != 0) {
        port_->makeLinkedNotices();
        if (made_) return *made_;
    }
    auto* c = new Connector();
    made_ = c;
    c->setFixedName(name_);
    c->setParent(port_);
    return *c;
}

namespace {

void flushBatch() {
    BatchState& b = batchState();
    std::vector<Port*> ports;
    ports.swap(b.ports);
    ++b.mark; // ports connected by the notices below start afresh
    // Each connector of a group that has heard this round's notice carries the round's
    // number; numbered across threads, so that batches on two threads never share one.
    static std::atomic<uint64_t> rounds{0};
    const uint64_t round = ++rounds;
    // Latest first: the group's notice starts where the last connection's would have.
    // Two steps ahead: a port's notice first, then its connector's mark.
    constexpr std::ptrdiff_t ahead = connector_detail::kPrefetchAhead;
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        if (ports.rend() - it > 2 * ahead)
            if (Port* later = it[2 * ahead]) connector_detail::prefetchSpan(&later->portConnectionChanged);
        if (ports.rend() - it > ahead)
            if (Port* next = it[ahead])
                if (PeerConnectorBase* c = next->portConnectionChanged.ifMade())
                    connector_detail::prefetchSpan(&PortBatchAccess::noticeMark(*c));
        Port* p = *it;
        // A notice never made was never linked: it has no group and nobody to tell.
        PeerConnectorBase* notice = p ? p->portConnectionChanged.ifMade() : nullptr;
        if (!notice || PortBatchAccess::noticeMark(*notice) == round) continue;
        const bool bound = !p->portConnectionChanged.isUnbound();
        if (const PeerGroup* g = notice->group()) {
            const PeerMembers& ms = g->members;
            for (std::size_t i = 0; i < ms.size(); ++i) {
                if (i + connector_detail::kPrefetchAhead < ms.size())
                    connector_detail::prefetchSpan(&PortBatchAccess::noticeMark(*ms[i + connector_detail::kPrefetchAhead]));
                PortBatchAccess::noticeMark(*ms[i]) = round;
            }
        } else {
            PortBatchAccess::noticeMark(*notice) = round;
        }
        if (bound) p->portConnectionChanged();
    }
    // The next batch takes over the room, unless the notices above have started one.
    if (b.ports.empty()) {
        ports.clear();
        b.ports.swap(ports);
    }
}

} // namespace

ConnectionBatch::ConnectionBatch() : unwinding_(std::uncaught_exceptions()) {
    BatchState& b = batchState();
    if (b.depth++ == 0) ++b.mark;
}

ConnectionBatch::~ConnectionBatch() {
    BatchState& b = batchState();
    if (b.depth == 1) {
        if (std::uncaught_exceptions() > unwinding_) {
            b.ports.clear();
            ++b.mark;
        }
        // Notices may connect further ports: those join a batch of their own.
        while (!b.ports.empty()) flushBatch();
    }
    --b.depth;
}

bool ConnectionBatch::open() { return batchState().depth > 0; }

Port::Port() {
    setFixedName("(unpublished port)");
}

Port::~Port() {
    dropNoticeLinks();
    if (PortBatchAccess::met(this)) {
        std::vector<Port*>& ports = batchState().ports;
        std::replace(ports.begin(), ports.end(), this, static_cast<Port*>(nullptr));
    }
    if (ownsBehaviours_) {
        for (auto& b : behaviours_) delete b.second;
    }
    behaviours_.clear();
}

namespace {

using BehaviourList = PortBehaviours;

// Appends the connector under the name `makeName` gives, names it with `nameConnector` and
// makes `port` its owner; a null connector adds nothing. A port of more than one behaviour
// most often has many (a bus, a control port): past the first, a list that grew by itself
// starts at eight instead of doubling up from two. A list the port sized for its behaviours
// keeps its size.
template <class MakeName, class NameConnector>
void appendBehaviour(BehaviourList& list, Node* port, Connectable* connector, MakeName makeName,
                     NameConnector nameConnector) {
    if (!connector) return;
    if (list.size() == 1 && list.capacity() == 1) list.reserve(8);
    list.emplace_back(makeName(), connector);
    nameConnector(*connector);
    connector->setParent(port);
}

} // namespace

void Port::addBehavior(const std::string& name, Connectable* connector) {
    appendBehaviour(
        behaviours_, this, connector, [&] { return BehaviorName(name); },
        [&](Connectable& c) { c.setName(name); });
}

void Port::addLiteralBehavior(const char* name, std::size_t length, Connectable* connector) {
    appendBehaviour(
        behaviours_, this, connector, [&] { return BehaviorName(name, length); },
        [&](Connectable& c) { c.setFixedName(name); });
}

void Port::addStaticBehaviors(const std::string* names, Connectable* const* connectors, std::size_t count) {
    behaviours_.reserve(behaviours_.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        Connectable* c = connectors[i];
        if (!c) continue;
        const char* name = names[i].c_str();
        behaviours_.emplace_back(BehaviorName(name, names[i].size()), c);
        c->setFixedName(name);
        c->setParent(this);
    }
}

void Port::addNoticeLink(Port& other) {
    static std::atomic<uint64_t> connections{0};
    const uint64_t order = connections.fetch_add(1, std::memory_order_relaxed);
    // Holes go before the slots are numbered: compacting renumbers.
    if (noticeLinks_.hasHoles() && noticeLinks_.live() < noticeLinks_.size() / 2) compactNoticeLinks();
    if (other.noticeLinks_.hasHoles() && other.noticeLinks_.live() < other.noticeLinks_.size() / 2)
        other.compactNoticeLinks();
    const uint32_t mine = noticeLinks_.size();
    const uint32_t theirs = other.noticeLinks_.size();
    noticeLinks_.push({&other, theirs, true, order});
    other.noticeLinks_.push({this, mine, false, order});
}

void Port::compactNoticeLinks() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < noticeLinks_.size(); ++i) {
        NoticeLinks::Slot s = noticeLinks_[i];
        if (!s.port) continue;
        noticeLinks_[n] = s;
        s.port->noticeLinks_[s.back].back = n;
        ++n;
    }
    noticeLinks_.setSizeAfterCompaction(n);
}

void Port::dropNoticeLinksTo(Port& other) {
    for (uint32_t i = 0; i < noticeLinks_.size(); ++i) {
        const NoticeLinks::Slot s = noticeLinks_[i];
        if (s.port != &other) continue;
        other.noticeLinks_.drop(s.back);
        noticeLinks_.drop(i);
    }
}

void Port::dropNoticeLinks() {
    for (uint32_t i = 0; i < noticeLinks_.size(); ++i)
        if (Port* p = noticeLinks_[i].port) p->noticeLinks_.drop(noticeLinks_[i].back);
    noticeLinks_.clear();
}

void Port::makeLinkedNotices() {
    // The ports reachable through notice links, and each link once (from the end that made it).
    struct Link {
        uint64_t order;
        Port* from;
        Port* to;
    };
    std::vector<Port*> ports{this};
    std::unordered_set<Port*> seen{this};
    std::vector<Link> links;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        Port* p = ports[k];
        const NoticeLinks& l = p->noticeLinks_;
        for (uint32_t i = 0; i < l.size(); ++i) {
            const NoticeLinks::Slot& s = l[i];
            if (!s.port) continue;
            if (s.mine) links.push_back({s.order, p, s.port});
            if (seen.insert(s.port).second) ports.push_back(s.port);
        }
    }
    for (Port* p : ports) p->noticeLinks_.clear();
    // In connection order, each notice lists its peers as it would had they been linked as
    // the ports connected.
    std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.order < b.order; });
    for (Port* p : ports) {
        p->portConnectionChanging.get();
        p->portConnectionChanged.get();
    }
    for (const Link& k : links) {
        k.from->portConnectionChanging->connectWithInterceptor(&k.to->portConnectionChanging.get(), InterceptorHandle());
        k.from->portConnectionChanged->connectWithInterceptor(&k.to->portConnectionChanged.get(), InterceptorHandle());
    }
}

Connectable* Port::findBehavior(std::string_view name) const {
    for (const auto& b : behaviours_) {
        // Ports of one class name their behaviours with the same literals: the same text
        // at the same address needs no comparison.
        const std::string_view mine = b.first.view();
        if (mine.size() == name.size() &&
            (mine.data() == name.data() || name.empty() ||
             std::memcmp(mine.data(), name.data(), name.size()) == 0))
            return b.second;
    }
    return nullptr;
}

namespace {

// Two ports of one class list the same literal names in the same order: the other port's
// behaviour at the same place is the one a look-up by name finds, unless one of its earlier
// behaviours has the same text (the look-up takes the first). A set of bits for the earlier
// names' sizes and end letters rules that out without comparing texts; where it cannot, the
// caller looks the name up.
class SameClassMatcher {
public:
    explicit SameClassMatcher(const BehaviourList& theirs) : theirs_(theirs) {}
    // Worth trying: more than a few behaviours, and the first two at the same address.
    static bool likely(const BehaviourList& mine, const BehaviourList& theirs) {
        return mine.size() > 3 && theirs.size() > 1 && mine[0].first.c_str() == theirs[0].first.c_str() &&
               mine[1].first.c_str() == theirs[1].first.c_str();
    }
    // The other port's behaviour of that name when its place shows it, else null.
    Connectable* at(std::size_t i, const BehaviorName& name) const {
        if (i >= theirs_.size()) return nullptr;
        const BehaviorName& t = theirs_[i].first;
        if (t.c_str() != name.c_str() || t.size() != name.size()) return nullptr;
        const unsigned bit = bitOf(name);
        if (earlier_[bit / 64] & (uint64_t(1) << (bit % 64))) return nullptr;
        return theirs_[i].second;
    }
    // Counts the other port's name at i among the earlier ones.
    void pass(std::size_t i) {
        if (i >= theirs_.size()) return;
        const unsigned bit = bitOf(theirs_[i].first);
        earlier_[bit / 64] |= uint64_t(1) << (bit % 64);
    }

private:
    // Equal texts give equal bits.
    static unsigned bitOf(const BehaviorName& n) {
        const std::size_t size = n.size();
        const unsigned char first = size ? static_cast<unsigned char>(n.c_str()[0]) : 0;
        const unsigned char last = size ? static_cast<unsigned char>(n.c_str()[size - 1]) : 0;
        return unsigned(size * 37u + first * 7u + last) % 256u;
    }
    const BehaviourList& theirs_;
    uint64_t earlier_[4] = {0, 0, 0, 0};
};

} // namespace

bool Port::connectTo(Port& other, const InterceptorHandle& h) {
    // Wiring thousands of ports walks memory the caches no longer hold: asking for the lines
    // of this port and of each of its behaviours up front lets those misses overlap instead
    // of queuing one behind another.
    using connector_detail::prefetchSpan;
    prefetchSpan(this, sizeof(Port));
    prefetchSpan(behaviours_.data(), behaviours_.size() * sizeof(behaviours_[0]));
    for (const auto& b : behaviours_) prefetchSpan(b.second, sizeof(PeerConnectorBase));
    int code = Interceptor::Connect;
    if (Interceptor* i = InterceptorLink::select(*this, other, h)) code = i->onConnectPorts(h, *this, other);
    if (code == Interceptor::ReportSuccess) return true;
    if (code == Interceptor::Refuse) return false;
    if (code == Interceptor::Connect) {
        // Notices nobody has made have nobody listening: their link waits for the first of them.
        if (!h && &other != this && !hasNotices() && !other.hasNotices()) {
            addNoticeLink(other);
        } else {
            portConnectionChanging->connectWithInterceptor(&other.portConnectionChanging.get(), h);
            portConnectionChanged->connectWithInterceptor(&other.portConnectionChanged.get(), h);
        }
    }
    const bool batched = batchState().depth > 0;
    bool changing = true;
    if (batched) {
        // The other port first, so that the closing notice starts from this one.
        const bool newOther = PortBatchAccess::note(&other);
        const bool newThis = PortBatchAccess::note(this);
        changing = newOther && newThis;
    }
    if (changing && !portConnectionChanging.isUnbound()) portConnectionChanging();
    if (SameClassMatcher::likely(behaviours_, other.behaviours_)) {
        SameClassMatcher match(other.behaviours_);
        for (std::size_t i = 0; i < behaviours_.size(); ++i) {
            auto& b = behaviours_[i];
            Connectable* theirs = match.at(i, b.first);
            if (!theirs) theirs = other.findBehavior(b.first);
            match.pass(i);
            if (!theirs) continue;
            if (!b.second->connectWithInterceptor(theirs, h)) reportIncompatible(b.first.str(), b.second, theirs);
        }
    } else {
        for (auto& b : behaviours_) {
            Connectable* theirs = other.findBehavior(b.first);
            if (!theirs) continue;
            if (!b.second->connectWithInterceptor(theirs, h)) reportIncompatible(b.first.str(), b.second, theirs);
        }
    }
    if (!batched && !portConnectionChanged.isUnbound()) portConnectionChanged();
    return true;
}

void Port::reportIncompatible(const std::string& name, Connectable* mine, Connectable* theirs) const {
    std::cout.flush();
    std::cout << "Connecting '" << name << "' from " << mine->getHierarchicalName() << " to "
              << theirs->getHierarchicalName() << " : FAILED" << std::endl
              << std::endl
              << "*** ERROR: incompatible '" << name << "' behavior in port protocols." << std::endl
              << "  Cannot connect the following two behaviors:" << std::endl
              << "    Source: \"" << mine->getHierarchicalName() << "\" (" << mine->getTypeName() << ")" << std::endl
              << "    Target: \"" << theirs->getHierarchicalName() << "\" (" << theirs->getTypeName() << ")"
              << std::endl
              << std::endl
              << "----- detailed dumps of failing connectors -----" << std::endl;
    mine->dump();
    theirs->dump();
    std::cout << "----- end detailed dumps of failing connectors -----" << std::endl << std::endl;
    std::cout.flush();
    std::exit(1);
}

bool Port::disconnectFrom(Port& other) {
    Interceptor* i = installedInterceptor();
    bool keepEvents = i && i->onDisconnectPorts(*this, other);
    if (!portConnectionChanging.isUnbound()) portConnectionChanging();
    for (auto& b : behaviours_) {
        if (Connectable* theirs = other.findBehavior(b.first)) (void)b.second->disconnect(theirs);
    }
    if (!portConnectionChanged.isUnbound()) portConnectionChanged();
    if (!keepEvents) {
        dropNoticeLinksTo(other);
        // Notices are linked only in pairs both made.
        if (auto* mine = portConnectionChanging.ifMade())
            if (auto* theirs = other.portConnectionChanging.ifMade()) mine->disconnect(theirs);
        if (auto* mine = portConnectionChanged.ifMade())
            if (auto* theirs = other.portConnectionChanged.ifMade()) mine->disconnect(theirs);
    }
    return true;
}

bool Port::connect(Connectable* other) {
    Port* p = other ? other->asPort() : nullptr;
    return p ? connectTo(*p) : false;
}

bool Port::connectWithInterceptor(Connectable* other, const InterceptorHandle& h) {
    Port* p = other ? other->asPort() : nullptr;
    if (!p) return false;
    InterceptorHandle use = h ? h->forPorts(h, *this, *p) : InterceptorHandle();
    return connectTo(*p, use);
}

bool Port::isCompatibleWith(const Connectable* other) const {
    const Port* p = other ? other->asPort() : nullptr;
    if (!p) return false;
    for (const auto& b : behaviours_) {
        const Connectable* theirs = p->findBehavior(b.first);
        if (!theirs || !b.second->isCompatibleWith(theirs)) return false;
    }
    return true;
}

bool Port::disconnect(Connectable* other) {
    Port* p = other ? other->asPort() : nullptr;
    return p ? disconnectFrom(*p) : false;
}

void Port::disconnectAll() {
    if (Interceptor* i = installedInterceptor()) i->onDisconnectAll(*link_);
    if (!portConnectionChanging.isUnbound()) portConnectionChanging();
    for (auto& b : behaviours_) b.second->disconnectAll();
    if (!portConnectionChanged.isUnbound()) portConnectionChanged();
    if (auto* c = portConnectionChanging.ifMade()) c->disconnectAll();
    if (auto* c = portConnectionChanged.ifMade()) c->disconnectAll();
    dropNoticeLinks();
}

void Port::dump() const {
    std::cout << "<<< Port: " << getHierarchicalName() << "\n";
    for (const auto& b : behaviours_) b.second->dump();
    portConnectionChanging.dump();
    portConnectionChanged.dump();
    if (!getProtocolId().empty()) std::cout << "ProtocolID : " << printableProtocolId(getProtocolId()) << "\n";
    std::cout << ">>> Port: " << getHierarchicalName() << "\n";
    std::cout.flush();
}

Connectable* Port::clone() const {
    auto* p = new Port();
    for (const auto& b : behaviours_) {
        if (b.first.fixed()) p->addLiteralBehavior(b.first.fixed(), b.first.size(), b.second->clone());
        else p->addBehavior(b.first.str(), b.second->clone());
    }
    p->protocolId_ = protocolId_;
    p->ownsBehaviours_ = true;
    return p;
}

NullPort& getNullPort() {
    // Shared with every plugin through the process-wide table, keyed by the
    // class's type name so that each module computes the same key. Never
    // destroyed: components may outlive static destruction.
    static NullPort* port = singletonObtain<NullPort>(typeid(NullPort).name());
    return *port;
}

namespace {
// Obtained while the program loads; the reference goes at exit, the port stays.
struct NullPortAtLoad {
    NullPortAtLoad() {
        getNullPort();
        std::atexit([] { singletonRelease(typeid(NullPort).name()); });
    }
} g_nullPortAtLoad;
} // namespace

} // namespace mfw
