#include "pv/bus_decoder.h"

#include <algorithm>
#include <charconv>
#include <queue>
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

BusDecoder::BusMapping::BusMapping(BusDecoder* owner, uint64_t start, uint64_t last, uint64_t targetBase,
                                   uint64_t window, bool isDefault)
    : owner(owner), start(start), last(last), targetBase(targetBase), window(window), isDefault(isDefault) {}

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
    pvbus_s.discoverDownstreamChildDVMNodes.bindImplementation(this, &BusDecoder::discoverDVM);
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

void BusDecoder::announce(uint64_t first, uint64_t last) {
    if (pvbus_s.busMapChanged.isUnbound() || last < first) return;
    pvbus_s.busMapChanged(first, sizeOfRange(first, last));
}

Bus* BusDecoder::mapRange(uint64_t first, uint64_t last, uint64_t targetFirst, uint64_t targetLast) {
    const bool zeroTarget = targetFirst == 0 && targetLast == 0;
    const char* problem = nullptr;
    if (last < first)
        problem = "the last address is below the first";
    else if (!zeroTarget && targetLast < targetFirst)
        problem = "the target window is empty";
    if (problem) {
        std::ostringstream os;
        os << getHierarchicalName() << ": mapRange(0x" << std::hex << first << ", 0x" << last << ", 0x" << targetFirst
           << ", 0x" << targetLast << ") refused: " << problem;
        message(os.str(), -1);
        return nullptr;
    }
    // Ends are exclusive and cannot pass the top of the space, so a range or window
    // reaching it stops one byte short and the last byte goes to the default port.
    if (last == ~uint64_t(0)) --last;
    if (targetLast == ~uint64_t(0)) --targetLast;
    uint64_t window;
    if (zeroTarget)
        window = last - first + 1; // 0 stands for the whole space
    else
        window = targetLast - targetFirst + 1;
    auto* m = new BusMapping(this, first, last, targetFirst, window, false);
    m->name = "pvbus_m_range[" + hexText(first) + ".." + hexText(last) + "]" + (zeroTarget ? "=>[0..0]" : "");
    connectMapping(m);
    ranges_.push_back(m);
    indexStale_ = true;
    announce(first, last);
    return m;
}

Bus* BusDecoder::mapDefault() {
    auto m = std::make_unique<BusMapping>(this, 0, ~uint64_t(0), 0, 0, true);
    m->name = "pvbus_m_range[default]";
    connectMapping(m.get());
    default_ = std::move(m);
    announce(0, ~uint64_t(0));
    return default_.get();
}

void BusDecoder::unmapRange(Bus* port) {
    if (!port) return;
    if (default_ && port == default_.get()) {
        std::unique_ptr<BusMapping> gone = std::move(default_);
        announce(gone->start, gone->last);
        return;
    }
    auto it = std::find(ranges_.begin(), ranges_.end(), static_cast<BusMapping*>(port));
    if (it == ranges_.end()) return;
    BusMapping* m = *it;
    indexStale_ = true;
    // Outside a walk the last range takes the removed one's slot, and with it its precedence.
    if (walkDepth_ == 0) {
        *it = ranges_.back();
        ranges_.pop_back();
    } else {
        *it = nullptr;
        while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
    }
    announce(m->start, m->last);
    delete m;
}

void BusDecoder::leaveWalk() {
    if (--walkDepth_ == 0) compactMappings();
}

void BusDecoder::compactMappings() {
    // Each hole takes the last range, as a removal outside a walk does.
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
        if (i >= ranges_.size()) break;
        if (ranges_[i]) continue;
        ranges_[i] = ranges_.back();
        ranges_.pop_back();
    }
    while (!ranges_.empty() && ranges_.back() == nullptr) ranges_.pop_back();
    indexStale_ = true;
}

std::size_t BusDecoder::rangeCount() const {
    return std::size_t(std::count_if(ranges_.begin(), ranges_.end(), [](BusMapping* m) { return m != nullptr; }));
}

void BusDecoder::rebuildIndex() {
    index_.clear();
    indexStale_ = false;
    // Sweep the ranges by start address; among those covering a point, the one mapped last
    // (the highest position) answers it.
    struct Live {
        std::size_t position;
        uint64_t last;
        bool operator<(const Live& o) const { return position < o.position; }
    };
    std::vector<std::size_t> byStart;
    std::vector<uint64_t> cuts;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (!ranges_[i]) continue;
        byStart.push_back(i);
        cuts.push_back(ranges_[i]->start);
        if (ranges_[i]->last != ~uint64_t(0)) cuts.push_back(ranges_[i]->last + 1);
    }
    if (byStart.empty()) return;
    std::sort(byStart.begin(), byStart.end(),
              [this](std::size_t a, std::size_t b) { return ranges_[a]->start < ranges_[b]->start; });
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::priority_queue<Live> live;
    std::size_t next = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const uint64_t at = cuts[k];
        const uint64_t end = k + 1 < cuts.size() ? cuts[k + 1] - 1 : ~uint64_t(0);
        while (next < byStart.size() && ranges_[byStart[next]]->start <= at) {
            live.push(Live{byStart[next], ranges_[byStart[next]]->last});
            ++next;
        }
        while (!live.empty() && live.top().last < at) live.pop();
        if (live.empty()) continue;
        BusMapping* m = ranges_[live.top().position];
        if (!index_.empty() && index_.back().mapping == m && index_.back().last + 1 == at)
            index_.back().last = end;
        else
            index_.push_back(Segment{at, end, m});
    }
}

BusDecoder::BusMapping* BusDecoder::findMapping(uint64_t address) { return answer(address).mapping; }

BusDecoder::Answer BusDecoder::answer(uint64_t address) {
    if (indexStale_) rebuildIndex();
    auto it = std::upper_bound(index_.begin(), index_.end(), address,
                               [](uint64_t a, const Segment& s) { return a < s.first; });
    if (it != index_.begin() && address <= (it - 1)->last) return Answer{(it - 1)->mapping, (it - 1)->first, (it - 1)->last};
    // A gap between ranges: the default port (or nothing) answers all of it.
    const uint64_t lo = it != index_.begin() ? (it - 1)->last + 1 : 0;
    const uint64_t hi = it != index_.end() ? it->first - 1 : ~uint64_t(0);
    return Answer{default_.get(), lo, hi};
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
    const Answer ans = answer(A);
    BusMapping* m = ans.mapping;
    // The route covers the part of the page that one range answers, so a page holding a
    // bound that is not page-aligned keeps a route per stretch and is never rounded to pages.
    uint64_t lo = std::max(ans.first, page), hi = std::min(ans.last, page + 0xFFF);
    bool bound;
    if constexpr (D::isRead)
        bound = m && !m->doReadAccess.isUnbound();
    else
        bound = m && !m->doWriteAccess.isUnbound();
    if (bound) {
        const uint64_t off = A - m->start;
        const uint64_t inWindow = m->window ? off % m->window : off;
        // Within one repetition of the target window the mapping is linear.
        const uint64_t repFirst = A - inWindow;
        const uint64_t repLast = m->window && repFirst + (m->window - 1) >= repFirst ? repFirst + (m->window - 1)
                                                                                      : ~uint64_t(0);
        lo = std::max(lo, repFirst);
        hi = std::min(hi, repLast);
        const uint64_t T = inWindow + m->targetBase;
        r->address = T;
        c->restrict(Mapping{lo, hi, T - (A - lo), T + (hi - A)});
        if constexpr (D::isRead)
            return m->doReadAccess(r);
        else
            return m->doWriteAccess(r);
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

void BusDecoder::discoverDVM(DVM::DownstreamVisitor* v) {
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
            rec->rangeEnd = m->last;
            rec->downstreamBase = m->targetBase;
        }
    }
    node_.portCount = live;
    node_.setDisplayName(getHierarchicalName(), false);
    leaveWalk();
}

void BusDecoder::handleDownstreamBusMapChanged(BusMapping* p, uint64_t base, uint64_t size) {
    if (pvbus_s.busMapChanged.isUnbound()) return;
    Range change = rangeFromBaseSize(base, size);
    const uint64_t T = p->targetBase, W = p->window;
    Range target{T, W ? T + (W - 1) : ~uint64_t(0)};
    Range x = intersectRanges(change, target);
    if (x.empty()) return;
    const uint64_t off0 = x.first - T, off1 = x.last - T;
    const bool whole = x.first == target.first && x.last == target.last;
    // Upstream stretches: the range itself, or each repetition of the changed part of its window.
    std::vector<Range> chunks;
    if (whole || W == 0) {
        chunks.push_back(whole ? Range{p->start, p->last}
                               : Range{p->start + off0, std::min(p->last, p->start + off1)});
    } else {
        for (uint64_t r = p->start;; r += W) {
            if (r + off0 < r || r + off0 > p->last) break;
            uint64_t hi = r + off1 < r ? p->last : std::min(p->last, r + off1);
            chunks.push_back(Range{r + off0, hi});
            if (r + W < r || r + W > p->last) break;
        }
    }
    // Parts that later ranges (every range, for the default port) shadow are not announced.
    std::vector<Range> shadows;
    bool after = p->isDefault;
    for (BusMapping* m : ranges_) {
        if (m == p) {
            after = true;
            continue;
        }
        if (m && after) shadows.push_back(Range{m->start, m->last});
    }
    for (const Range& s : shadows) {
        std::vector<Range> next;
        for (const Range& q : chunks) {
            Range ov = intersectRanges(q, s);
            if (ov.empty()) {
                next.push_back(q);
                continue;
            }
            if (q.first < ov.first) next.push_back(Range{q.first, ov.first - 1});
            if (ov.last < q.last) next.push_back(Range{ov.last + 1, q.last});
        }
        chunks.swap(next);
    }
    std::sort(chunks.begin(), chunks.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    for (const Range& q : chunks) announce(q.first, q.last);
}

} // namespace pv
