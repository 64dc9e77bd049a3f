#include "pv/bus_decoder.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace pv {

namespace {
// Lower-case hexadecimal without a prefix, as a stream's std::hex writes it. Every range a
// board maps names two of these: no stream is built for them.
std::string hexText(uint64_t v) {
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v, 16);
    return std::string(digits, r.ptr);
}
} // namespace

BusDecoder::BusMapping::BusMapping(BusDecoder* owner, uint64_t start, uint64_t end, uint64_t targetBase,
                                   uint64_t window)
    : owner(owner), upstreamPort(&owner->pvbus_s), start(start), end(end), targetBase(targetBase),
      window(window) {
    setParent(owner);
}

BusDecoder::BusDecoder(const std::string& name, mfw::SimulationContext* context)
    : mfw::Component(name, context), legacy_(pvbus_s, name, this) {
    // The protocol hands out plain ports; every port this decoder makes is one of its buses.
    pvbus_m_range.mapRange.bindFunction([this](uint64_t first, uint64_t last, uint64_t targetFirst,
                                               uint64_t targetLast) -> mfw::Port* {
        return mapRange(first, last, targetFirst, targetLast);
    });
    pvbus_m_range.unmapRange.bindFunction([this](mfw::Port* port) { unmapRange(dynamic_cast<Bus*>(port)); });
    pvbus_m_range.mapDefault.bindFunction([this]() -> mfw::Port* { return mapDefault(); });
    pvbus_s.doReadAccess.bindImplementation(this, &BusDecoder::doReadAccess);
    pvbus_s.doWriteAccess.bindImplementation(this, &BusDecoder::doWriteAccess);
    pvbus_s.discoverDownstreamChildDVMNodes.bindImplementation(this, &BusDecoder::discoverDownstreamChildDVMNodes);
    // Transaction objects come back into this port through the adaptor.
    bindLegacyAccess(pvbus_s, legacy_);
    publishPeerPort("pvbus_m_range", &pvbus_m_range);
    publishPeerPort("pvbus_s", &pvbus_s);
}

BusDecoder::~BusDecoder() {
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) delete *it;
    ranges_.clear();
    default_.reset();
}

void BusDecoder::connectMapping(BusMapping* m) {
    m->busMapChanged.bindFunction([this, m](uint64_t base, uint64_t size) { handleDownstreamBusMapChanged(m, base, size); });
    pvbus_s.discoverUpstreamParentDVMNodes.connectTo(&m->discoverUpstreamParentDVMNodes);
    pvbus_s.aceSnoopRequest.connectTo(&m->aceSnoopRequest);
    pvbus_s.debugACESnoopRequest.connectTo(&m->debugACESnoopRequest);
}

void BusDecoder::announce(uint64_t base, uint64_t size) {
    if (pvbus_s.busMapChanged.isUnbound() || size == 0) return;
    pvbus_s.busMapChanged(base, size);
}

Bus* BusDecoder::mapRange(uint64_t first, uint64_t last, uint64_t targetFirst, uint64_t targetLast) {
    const uint64_t top = ~uint64_t(0);
    // Ends are exclusive and cannot pass the top of the space, so a range or window reaching
    // it stops one byte short and the last byte goes to the default port. A range ending at 0
    // serves address 0.
    const uint64_t end = last == top ? top : last + 1;
    const uint64_t targetEnd = targetLast == top ? top : targetLast == 0 ? 0 : targetLast + 1;
    const uint64_t window = targetEnd != 0 ? targetEnd - targetFirst : end - first;
    const char* problem = nullptr;
    if (last < first)
        problem = "the last address is below the first";
    else if (targetEnd != 0 && targetEnd <= targetFirst)
        problem = "the target window is empty";
    if (problem) {
        std::ostringstream os;
        os << getHierarchicalName() << ": mapRange(0x" << std::hex << first << ", 0x" << last << ", 0x" << targetFirst
           << ", 0x" << targetLast << ") refused: " << problem;
        message(os.str(), -1);
        return nullptr;
    }
    auto* m = new BusMapping(this, first, end, targetFirst, window);
    m->setName("pvbus_m_range[" + hexText(first) + ".." + hexText(last == top ? top - 1 : last) + "]" +
               (targetFirst == 0 && targetLast == 0 ? "=>[0..0]" : ""));
    connectMapping(m);
    ranges_.push_back(m);
    announce(first, end - first);
    return m;
}

Bus* BusDecoder::mapDefault() {
    auto m = std::make_unique<BusMapping>(this, 0, ~uint64_t(0), 0, ~uint64_t(0));
    m->setName("pvbus_m_range[default]");
    connectMapping(m.get());
    default_ = std::move(m);
    announce(0, ~uint64_t(0));
    return default_.get();
}

void BusDecoder::unmapRange(Bus* port) {
    if (!port) return;
    BusMapping* m = nullptr;
    if (default_ && port == default_.get()) {
        m = default_.release();
    } else {
        auto it = std::find(ranges_.begin(), ranges_.end(), static_cast<BusMapping*>(port));
        if (it == ranges_.end()) return;
        m = *it;
        // Outside a walk the last range takes the removed one's slot, and with it its precedence.
        if (walkDepth_ == 0) {
            *it = ranges_.back();
            ranges_.pop_back();
        } else {
            *it = nullptr;
            while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
            holes_ = true;
        }
    }
    announce(m->start, m->end - m->start);
    delete m;
}

void BusDecoder::leaveWalk() {
    if (--walkDepth_ == 0) compactMappings();
}

void BusDecoder::compactMappings() {
    // Each hole takes the last range, as a removal outside a walk does.
    if (!holes_) return;
    holes_ = false;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
        if (i >= ranges_.size()) break;
        if (ranges_[i]) continue;
        ranges_[i] = ranges_.back();
        ranges_.pop_back();
    }
    while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
}

std::size_t BusDecoder::rangeCount() const {
    return std::size_t(std::count_if(ranges_.begin(), ranges_.end(), [](BusMapping* m) { return m != nullptr; }));
}

BusDecoder::BusMapping* BusDecoder::findMapping(uint64_t address) {
    uint64_t lo = address, hi = address;
    return findMapping(address, lo, hi);
}

BusDecoder::BusMapping* BusDecoder::findMapping(uint64_t address, uint64_t& lo, uint64_t& hi) {
    // From the last range to the first: the first that holds the address answers it. The ranges
    // passed on the way take precedence, so they bound the stretch the answer covers.
    enterWalk();
    BusMapping* found = default_.get();
    for (std::size_t i = ranges_.size(); i-- > 0;) {
        BusMapping* m = ranges_[i];
        if (!m || m->start > hi || m->end <= lo) continue;
        if (m->contains(address)) {
            found = m;
            lo = std::max(lo, m->start);
            hi = std::min(hi, m->end - 1);
            break;
        }
        if (m->end <= address)
            lo = m->end;
        else
            hi = m->start - 1;
    }
    leaveWalk();
    return found;
}

template <class D>
Tx_Result BusDecoder::abortAt(DownstreamRequest<D>* r, typename Channel<D>::Handler* endpoint) {
    Channel<D>* c = r->channel;
    const bool empty = c->windowEmpty();
    c->endChainWith(endpoint);
    Tx_Result res = c->dispatch(*r);
    if (empty) {
        c->handlers.clear();
        c->handlerState = Channel<D>::Unusable;
    }
    return res;
}

bool BusDecoder::isAddressRouted(const TransactionAttributes& a) {
    if (!a.isNonAddressRouted()) return true;
    if (a.serviceKind() == 0) {
        error() << getHierarchicalName()
                << ": received a request that is marked as not being routed based on the address\n"
                   "field of the transaction.  However, this component routes based on address.\n"
                   "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                   "it shouldn't have."
                << std::endl;
    }
    return false;
}

template <class D>
Tx_Result BusDecoder::doAccess(DownstreamRequest<D>* r) {
    Channel<D>* c = r->channel;
    typename Channel<D>::Handler* aborting;
    if constexpr (D::isRead)
        aborting = &abortRead_;
    else
        aborting = &abortWrite_;
    if (!isAddressRouted(c->key)) return abortAt(r, aborting);
    const uint64_t A = r->address, page = A & ~uint64_t(0xFFF);
    // The route covers the part of the page that one range answers, so a page holding a
    // bound that is not page-aligned keeps a route per stretch and is never rounded to pages.
    uint64_t lo = page, hi = page + 0xFFF;
    if (BusMapping* m = findMapping(A, lo, hi)) {
        const uint64_t off = A - m->start;
        // A window of the whole space never repeats.
        const bool repeats = m->window != ~uint64_t(0);
        const uint64_t inWindow = repeats ? off % m->window : off;
        // Within one repetition of the target window the mapping is linear.
        const uint64_t repFirst = A - inWindow;
        const uint64_t repLast =
            repeats && repFirst + (m->window - 1) >= repFirst ? repFirst + (m->window - 1) : ~uint64_t(0);
        lo = std::max(lo, repFirst);
        hi = std::min(hi, repLast);
        const uint64_t T = inWindow + m->targetBase;
        r->address = T;
        c->restrict(Mapping{lo, hi, T - (A - lo), T + (hi - A)});
        // A port nothing is connected to meets the framework's unbound handling, which says so.
        // Nothing behind it ends the channel's chain, so the channel must serve no later access:
        // each one comes back here, fails and is reported again.
        bool loose;
        Tx_Result res;
        if constexpr (D::isRead) {
            loose = m->doReadAccess.isUnbound();
            res = m->doReadAccess(r);
        } else {
            loose = m->doWriteAccess.isUnbound();
            res = m->doWriteAccess(r);
        }
        if (loose) {
            c->handlers.clear();
            c->handlerState = Channel<D>::Unusable;
        }
        return res;
    }
    c->restrict(Mapping{lo, hi, lo, hi});
    return abortAt(r, aborting);
}

Tx_Result BusDecoder::doReadAccess(DownstreamRequest<AccessRead>* r) {
    if (node_.claimLink()) {
        answerBusDiscovery();
        return Tx_Result::OK;
    }
    return doAccess(r);
}

Tx_Result BusDecoder::doWriteAccess(DownstreamRequest<AccessWrite>* r) { return doAccess(r); }

void BusDecoder::discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* v) {
    enterWalk();
    for (std::size_t i = 0; i < ranges_.size(); ++i)
        if (BusMapping* m = ranges_[i])
            if (!m->discoverDownstreamChildDVMNodes.isUnbound()) m->discoverDownstreamChildDVMNodes(v);
    if (default_ && !default_->discoverDownstreamChildDVMNodes.isUnbound()) default_->discoverDownstreamChildDVMNodes(v);
    leaveWalk();
}

void BusDecoder::answerBusDiscovery() {
    enterWalk();
    uint32_t live = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        BusMapping* m = ranges_[i];
        if (!m) continue;
        ++live;
        if (BusLink* rec = BusNode::discoverDownstream(&node_, *m, getHierarchicalName())) {
            rec->rangeStart = m->start;
            rec->rangeEnd = m->end - 1;
            rec->downstreamBase = m->targetBase;
        }
    }
    node_.portCount = live;
    node_.setDisplayName(getHierarchicalName(), false);
    leaveWalk();
}

namespace {
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? ~uint64_t(0) : a + b; }
} // namespace

void BusDecoder::handleDownstreamBusMapChanged(BusMapping* p, uint64_t base, uint64_t size) {
    if (pvbus_s.busMapChanged.isUnbound()) return;
    const uint64_t T = p->targetBase, W = p->window, start = p->start, end = p->end;
    const bool isDefault = p == default_.get();
    if (W == 0) return;
    const uint64_t lo = std::max(base, T), hi = std::min(saturatingAdd(base, size), saturatingAdd(T, W));
    if (lo >= hi) return;
    const uint64_t off0 = lo - T, off1 = hi - T;
    const bool whole = lo == T && hi == saturatingAdd(T, W);
    if (off0 >= end - start) return; // the range does not reach the changed part
    // Upstream limit: the end of the changed part in the window's last repetition.
    uint64_t limit = end;
    if (!whole) {
        const uint64_t k = start + ((end - start) / W) * W;
        if (off0 <= end - k)
            limit = off1 <= end - k ? k + off1 : end;
        else
            limit = k >= W - off1 ? k - (W - off1) : 0;
    }
    uint64_t cur = start + off0;
    // One walk per stretch: the precedence is looked at again each time, so ranges mapped or
    // unmapped by the listener upstream count for the stretches after.
    while (cur < limit) {
        enterWalk();
        // Ports mapped after this one (every range, for the default port) take precedence.
        std::size_t from = 0;
        bool present = isDefault && p == default_.get();
        for (std::size_t i = 0; !present && i < ranges_.size(); ++i)
            if (ranges_[i] == p) {
                from = i + 1;
                present = true;
            }
        if (!present) { // unmapped meanwhile: its removal was announced whole
            leaveWalk();
            return;
        }
        uint64_t stretchEnd = limit;
        for (std::size_t i = ranges_.size(); i-- > from;) {
            const BusMapping* e = ranges_[i];
            if (!e || !(e->start < stretchEnd && cur < e->end)) continue;
            if (cur >= e->start)
                cur = stretchEnd = e->end;
            else
                stretchEnd = e->start;
        }
        if (cur < stretchEnd) {
            if (whole) {
                announce(cur, stretchEnd - cur);
            } else {
                // Each repetition of the window that overlaps the stretch, clipped to it.
                for (uint64_t r = start + ((cur - start) / W) * W; r < stretchEnd;) {
                    const uint64_t a = saturatingAdd(r, off0), b = std::min(stretchEnd, saturatingAdd(r, off1));
                    const uint64_t x = std::max(cur, a);
                    if (x < b) announce(x, b - x);
                    if (r + W < r) break;
                    r += W;
                }
            }
        }
        leaveWalk();
        cur = stretchEnd;
    }
}

} // namespace pv
