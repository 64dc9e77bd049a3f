/*
 * Keeps the state of one 4 KB page of a bus slave: access modes, host pointers for reading and
 * writing, and marks for pointers granted to masters. The page starts as one block and splits into
 * equal smaller ones when modes, provided storage or grants differ within it. After serving an
 * access, handle lets the page offer the channel a fast path for later ones. Fast paths and grants
 * hold only while modes and storage stand still, so changes clear the fast pointers or revoke the
 * grants, which notifies the masters' observers.
 */
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/memory_page.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pv {

namespace {
// A block's record of storage provided by the owner.
constexpr uint8_t PROVIDED_RD = 1u << 0;
constexpr uint8_t PROVIDED_WR = 1u << 1;

// Counts the trailing zero bits of the offset in the page, at most 12: 0xC00 gives 10, and a page
// boundary such as 0x3000 gives 12. This is the log2 of the largest block that can start at x.
int tz12(uint64_t x) {
    x &= 0xFFF;
    return x == 0 ? 12 : std::min(12, __builtin_ctzll(x));
}

// Temporary status array: on the stack for common sizes.
struct TempStatus {
    explicit TempStatus(std::size_t n) {
        if (n > sizeof(local))
            heap.resize(n);
        ptr = n > sizeof(local) ? heap.data() : local;
        std::memset(ptr, 0, n);
    }
    uint8_t local[512];
    std::vector<uint8_t> heap;
    uint8_t* ptr;
};
} // namespace

// --- end points ---------------------------------------------------------------

template <class D>
DownstreamRequestEndpoint<D>::~DownstreamRequestEndpoint() {
    // The list is emptied before the channels are let go, so the loop works on its own copy
    // whatever a release sets off. Each listed channel carries one reference that belongs to this
    // end point, dropped here, in forget or in channelInvalidated.
    std::vector<Channel<D>*> held;
    for (Channel<D>* c : channels.items)
        if (c) held.push_back(c);
    channels.items.clear();
    for (Channel<D>* c : held) {
        c->observers.remove(this);
        c->resetRoute(); // its end point is gone: the route must not be used again
        c->release();
    }
}

template <class D>
Tx_Result MemoryPageHandler<D>::handle(DownstreamRequest<D>& r) {
    Tx_Result res;
    if constexpr (D::isRead)
        res = page_->read(r.channel->key, *r.tx, r.address);
    else
        res = page_->write(r.channel->key, *r.tx, r.address);
    page_->offerAfterAccess(r.channel, res);
    return res;
}

template <class D>
void MemoryPageHandler<D>::clearFast() {
    for (Channel<D>* c : this->channels.items)
        if (c) {
            c->fastData = nullptr;
            c->fastDevice = nullptr;
        }
}

template <class D>
void DownstreamRequestEndpoint<D>::channelInvalidated(Channel<D>* c) {
    // remove reports whether c was listed, so its reference is dropped once even if the notice
    // comes twice.
    if (channels.remove(c)) c->release();
}

template <class D>
void DownstreamRequestEndpoint<D>::forget(Channel<D>* c) {
    if (channels.remove(c)) {
        c->observers.remove(this);
        c->release();
    }
}

template <class D>
void MemoryPageHandler<D>::revokeChannels(Range R) {
    if (R.empty()) return;
    // Fast pointers of all channels that overlap R go before any observer runs, so code called
    // below cannot copy through an outdated pointer.
    for (Channel<D>* c : this->channels.items)
        if (c && (c->fastData || c->fastDevice) && !intersectRanges(Range{c->targetBase, c->targetEnd}, R).empty()) {
            c->fastData = nullptr;
            c->fastDevice = nullptr;
        }
    this->channels.enter();
    for (std::size_t i = 0; i < this->channels.items.size(); ++i) {
        Channel<D>* c = this->channels.items[i];
        if (!c || !c->grantPassed) continue;
        Range up{c->windowBase, c->windowEnd}, local{c->targetBase, c->targetEnd};
        if (up.empty() || local.empty()) continue;
        Range ov = intersectRanges(local, R);
        if (ov.empty()) continue;
        // The extra reference keeps c alive if an observer drops it in the callback.
        c->addRef();
        // Moves the overlap from page addresses to the addresses the master uses. With a window
        // from 0x8000, a target from 0x2000 and an overlap of 0x2400 to 0x27FF, observers are told
        // 0x8400 to 0x87FF.
        Range u{ov.first + up.first - local.first, ov.last + up.first - local.first};
        c->resetObservers.enter();
        for (std::size_t k = 0; k < c->resetObservers.items.size(); ++k)
            if (BusMasterObserver* o = c->resetObservers.items[k]) o->revokePrefetchRange(u.first, u.last);
        c->resetObservers.leave();
        // A partial revocation leaves grantPassed set, since the rest of the window may still be
        // in use and needs later notices.
        if (u.first <= up.first && u.last >= up.last) c->grantPassed = false;
        c->release();
    }
    this->channels.leave();
}

template <class D>
void MemoryPageHandler<D>::countSlaveReset() {
    this->channels.enter();
    for (std::size_t i = 0; i < this->channels.items.size(); ++i)
        if (Channel<D>* c = this->channels.items[i]) ++c->resetCounters[2];
    this->channels.leave();
}

template class DownstreamRequestEndpoint<AccessRead>;
template class DownstreamRequestEndpoint<AccessWrite>;
template class MemoryPageHandler<AccessRead>;
template class MemoryPageHandler<AccessWrite>;

// --- page bookkeeping -----------------------------------------------------------

MemoryPage::MemoryPage(uint64_t base, BusSlave* owner) : readEnd(this), writeEnd(this), base_(base), owner_(owner) {}

MemoryPage::~MemoryPage() = default;

void MemoryPage::splitBlocks(int s) {
    // Splitting only goes finer; a request for the present size or a larger one changes nothing.
    if (s >= shift_) return;
    readEnd.clearFast();
    writeEnd.clearFast();
    // Going from one 4 KB block to s = 10 makes n = 4, per = 4 and old = 1. Every new block
    // inherits the flags and provided bits, and block 2 gets the old pointers plus 0x800, so the
    // same bytes stay mapped.
    uint32_t n = 1u << (12 - s);
    std::unique_ptr<Block[]> nb(new Block[n]);
    uint32_t per = 1u << (shift_ - s);
    uint32_t old = 1u << (12 - shift_);
    for (uint32_t i = 0; i < old; ++i) {
        Block& o = blocks_ ? blocks_[i] : whole_;
        for (uint32_t k = 0; k < per; ++k) {
            Block& b = nb[i * per + k];
            b.flags = o.flags;
            b.provided = o.provided;
            b.rd = o.rd ? o.rd + (uint64_t(k) << s) : nullptr;
            b.wr = o.wr ? o.wr + (uint64_t(k) << s) : nullptr;
        }
    }
    blocks_ = std::move(nb);
    shift_ = s;
}

// Finds a block size at which every map boundary in this page falls on a block start. Keys at
// 0x4400 and 0x4C00 in the page at 0x4000 give 10, so 1 KB blocks.
template <class Map>
int MemoryPage::neededShift(const Map& m) const {
    int s = 12;
    auto it = m.upper_bound(base_);
    --it;
    s = std::min(s, tz12(it->first));
    for (++it; it != m.end() && it->first <= base_ + 0xFFF; ++it) s = std::min(s, tz12(it->first));
    return s;
}

void MemoryPage::applyModes(const AccessMap& m, bool read) {
    // Straight copies of either direction answer for the other's mode.
    readEnd.clearFast();
    writeEnd.clearFast();
    // upper_bound finds the first entry past base_, so one step back is the entry that covers it.
    // The map must therefore have a key at or below base_.
    auto it = m.upper_bound(base_);
    --it;
    auto next = std::next(it);
    bool whole = next == m.end() || next->first > base_ + 0xFFF;
    if (!blocks_ && whole) {
        read ? whole_.setReadMode(it->second) : whole_.setWriteMode(it->second);
        return;
    }
    int s = neededShift(m);
    if (s < shift_) splitBlocks(s);
    for (uint32_t k = 0; k < blockCount(); ++k) {
        uint64_t a = base_ + (uint64_t(k) << shift_);
        auto r = m.upper_bound(a);
        --r;
        read ? blocks_[k].setReadMode(r->second) : blocks_[k].setWriteMode(r->second);
    }
}

void MemoryPage::applyReadModes(const AccessMap& m) { applyModes(m, true); }
void MemoryPage::applyWriteModes(const AccessMap& m) { applyModes(m, false); }

void MemoryPage::applyProvidedStorage(const RegionMap& R, bool initial, MemoryPage* fill) {
    if (initial && fill) {
        // A new page reads from the fill page; FILL makes allocateBlockStorage copy that data into
        // private storage instead of handing out zeroes.
        whole_.flags |= FILL;
        whole_.rd = fill->fillStorage();
    }
    auto it = R.upper_bound(base_);
    --it;
    auto next = std::next(it);
    bool wholeRun = next == R.end() || next->first > base_ + 0xFFF;
    // One block takes the storage of the region that holds its first address X. A block of a
    // split page keeps its copy-on-write bit: its first write copies read-only provided data into
    // a private page that then serves reads and writes.
    auto assign = [&](Block& b, uint64_t X, const ProvidedRegion& g, Range br, bool split) {
        uint8_t* host = reinterpret_cast<uint8_t*>(X + g.offset);
        switch (g.kind) {
        case 1: // read-only: unsplit, writes land in a separate zeroed page
            if (!split) b.flags &= ~FILL;
            b.rd = host;
            b.provided |= PROVIDED_RD;
            break;
        case 2:
            b.wr = host;
            b.provided |= PROVIDED_WR;
            break;
        case 3:
            if (!split) b.flags &= ~FILL;
            b.rd = b.wr = host;
            b.provided |= PROVIDED_RD | PROVIDED_WR;
            break;
        default: {
            if (initial) break;
            // Withdrawn: back to the owner's own storage (what it wrote, else the fill page).
            bool pr = b.provided & PROVIDED_RD, pw = b.provided & PROVIDED_WR;
            b.provided = 0;
            // With kind 3 withdrawn both directions lose their pointer and reads return to the
            // fill page. With kind 1 withdrawn, a page the owner wrote meanwhile stays in wr and
            // is now read as well. With kind 2 withdrawn, writes go back to rd unless that is the
            // fill page, which must not be written.
            if (pw) b.wr = (pr || (b.flags & FILL)) ? nullptr : b.rd;
            if (pr) {
                if (b.wr) {
                    b.rd = b.wr;
                    b.flags &= ~FILL;
                } else {
                    b.rd = owner_->fillPage().fillStorage() + ((br.first - base_) & 0xFFF);
                    b.flags |= FILL;
                }
            }
            break;
        }
        }
    };
    if (!blocks_ && wholeRun) {
        Range page{base_, base_ + 0xFFF};
        bool provided = whole_.provided != 0;
        // Grants go before the pointers change; otherwise masters would keep using storage that no
        // longer backs the page.
        if (it->second.kind != 0 || provided) {
            revokeReadGrants(page.first, page.last);
            revokeWriteGrants(page.first, page.last);
        }
        assign(whole_, base_, it->second, page, false);
        return;
    }
    int s = neededShift(R);
    if (s < shift_) splitBlocks(s);
    for (uint32_t k = 0; k < blockCount(); ++k) {
        uint64_t X = base_ + (uint64_t(k) << shift_);
        auto r = R.upper_bound(X);
        --r;
        Block& b = blocks_[k];
        Range br{X, X + blockSize() - 1};
        bool provided = b.provided != 0;
        if (!initial && (r->second.kind != 0 || provided)) {
            revokeReadGrants(br.first, br.last);
            revokeWriteGrants(br.first, br.last);
        }
        assign(blocks_[k], X, r->second, br, true);
    }
}

Range MemoryPage::readGrantExtent(uint32_t offset, bool* both) {
    if (!blocks_) {
        *both = whole_.writeMode() == ACCESSMODE_MEMORY;
        return Range{base_, base_ + 0xFFF};
    }
    // The range grows from the block at offset in both directions while neighbours are memory and
    // their host pointers join up, because one pointer has to serve the whole range. With 1 KB
    // blocks, offset 0x500 and only blocks 0 to 2 contiguous, the result is base_ to base_ +
    // 0xBFF.
    uint32_t bs = blockSize(), n = blockCount(), i = (offset & 0xFFF) >> shift_;
    bool b = blocks_[i].readMode() == ACCESSMODE_MEMORY;
    uint32_t lo = i, hi = i;
    auto wcontig = [&](uint32_t a, uint32_t c) { // c == a + 1
        return blocks_[a].writeMode() == ACCESSMODE_MEMORY && blocks_[c].writeMode() == ACCESSMODE_MEMORY &&
               blocks_[a].wr && blocks_[c].wr && blocks_[a].wr + bs == blocks_[c].wr;
    };
    while (lo > 0 && blocks_[lo - 1].readMode() == ACCESSMODE_MEMORY && blocks_[lo - 1].rd && blocks_[lo].rd &&
           blocks_[lo - 1].rd + bs == blocks_[lo].rd) {
        if (!wcontig(lo - 1, lo)) b = false;
        --lo;
    }
    while (hi + 1 < n && blocks_[hi + 1].readMode() == ACCESSMODE_MEMORY && blocks_[hi + 1].rd && blocks_[hi].rd &&
           blocks_[hi].rd + bs == blocks_[hi + 1].rd) {
        if (!wcontig(hi, hi + 1)) b = false;
        ++hi;
    }
    *both = b;
    return Range{base_ + uint64_t(lo) * bs, base_ + uint64_t(hi + 1) * bs - 1};
}

Range MemoryPage::writeGrantExtent(uint32_t offset, bool* both) {
    if (!blocks_) {
        *both = whole_.readMode() == ACCESSMODE_MEMORY;
        return Range{base_, base_ + 0xFFF};
    }
    uint32_t bs = blockSize(), n = blockCount(), i = (offset & 0xFFF) >> shift_;
    bool b = blocks_[i].writeMode() == ACCESSMODE_MEMORY;
    uint32_t lo = i, hi = i;
    auto rcontig = [&](uint32_t a, uint32_t c) {
        return blocks_[a].readMode() == ACCESSMODE_MEMORY && blocks_[c].readMode() == ACCESSMODE_MEMORY &&
               blocks_[a].rd && blocks_[c].rd && blocks_[a].rd + bs == blocks_[c].rd;
    };
    while (lo > 0 && blocks_[lo - 1].writeMode() == ACCESSMODE_MEMORY && blocks_[lo - 1].wr && blocks_[lo].wr &&
           blocks_[lo - 1].wr + bs == blocks_[lo].wr) {
        if (!rcontig(lo - 1, lo)) b = false;
        --lo;
    }
    while (hi + 1 < n && blocks_[hi + 1].writeMode() == ACCESSMODE_MEMORY && blocks_[hi + 1].wr && blocks_[hi].wr &&
           blocks_[hi].wr + bs == blocks_[hi + 1].wr) {
        if (!rcontig(hi, hi + 1)) b = false;
        ++hi;
    }
    *both = b;
    return Range{base_ + uint64_t(lo) * bs, base_ + uint64_t(hi + 1) * bs - 1};
}

void MemoryPage::setBlockBits(Range w, uint16_t bits) {
    w = intersectRanges(w, Range{base_, base_ + 0xFFF});
    if (w.empty()) return;
    if (!blocks_) {
        whole_.flags |= bits;
        return;
    }
    for (uint32_t k = uint32_t(w.first - base_) >> shift_; k <= uint32_t(w.last - base_) >> shift_; ++k)
        blocks_[k].flags |= bits;
}

static void markGranted(MemoryPage& p, Range w, uint16_t bit) {
    Range page{p.base(), p.base() + 0xFFF};
    w = intersectRanges(w, page);
    if (w.empty()) return;
    if (!p.isSplit()) {
        if (w.first == page.first && w.last == page.last) {
            p.block(0).flags |= bit;
            return;
        }
        // Splits far enough for w to start and end on block borders: offsets 0x400 to 0x7FF give
        // min(10, 11) = 10, and only block 1 is marked.
        p.splitBlocks(std::min(tz12(w.first), tz12(w.last + 1)));
    }
    for (uint64_t a = w.first; a <= w.last; a += p.blockSize()) p.block(uint32_t(a - p.base())).flags |= bit;
}

void MemoryPage::markReadGranted(Range w) { markGranted(*this, w, RGRANT); }
void MemoryPage::markWriteGranted(Range w) { markGranted(*this, w, WGRANT); }

void MemoryPage::revokeReadGrants(uint64_t first, uint64_t last) {
    // RGRANT gates the notice, so whoever hands out a read pointer must set it; without it the
    // masters would hear nothing. An unsplit page gives up its grant as a whole, however small the
    // range asked for.
    if (!blocks_) {
        if (whole_.flags & RGRANT) {
            // The flag falls before observers run, so a nested revocation stops here and a grant
            // made during the callbacks keeps its mark.
            whole_.flags &= ~(RGRANT | COPYHOLDER);
            readEnd.revokeChannels(Range{base_, base_ + 0xFFF});
        }
        return;
    }
    Range q = intersectRanges(Range{first, last}, Range{base_, base_ + 0xFFF});
    if (q.empty()) return;
    for (uint32_t k = uint32_t(q.first - base_) >> shift_; k <= uint32_t(q.last - base_) >> shift_; ++k) {
        Block& b = blocks_[k];
        Range br{base_ + (uint64_t(k) << shift_), base_ + (uint64_t(k + 1) << shift_) - 1};
        if (b.flags & RGRANT) {
            b.flags &= ~(RGRANT | COPYHOLDER);
            readEnd.revokeChannels(intersectRanges(br, q));
        }
    }
}

void MemoryPage::revokeWriteGrants(uint64_t first, uint64_t last) {
    if (!blocks_) {
        if (whole_.flags & WGRANT) {
            whole_.flags &= ~WGRANT;
            writeEnd.revokeChannels(Range{base_, base_ + 0xFFF});
        }
        return;
    }
    Range q = intersectRanges(Range{first, last}, Range{base_, base_ + 0xFFF});
    if (q.empty()) return;
    for (uint32_t k = uint32_t(q.first - base_) >> shift_; k <= uint32_t(q.last - base_) >> shift_; ++k) {
        Block& b = blocks_[k];
        Range br{base_ + (uint64_t(k) << shift_), base_ + (uint64_t(k + 1) << shift_) - 1};
        if (b.flags & WGRANT) {
            b.flags &= ~WGRANT;
            writeEnd.revokeChannels(intersectRanges(br, q));
        }
    }
}

void MemoryPage::revokeBlockRead(Block& b, Range R) {
    (void)b;
    revokeReadGrants(R.first, R.last);
}

void MemoryPage::allocateBlockStorage(uint32_t offset) {
    offset &= 0xFFF;
    uint32_t L = blockSize();
    // L is a power of two, so the mask rounds down to the block start: offset 0x9A4 with L = 0x400
    // gives 0x800.
    uint64_t bfirst = base_ + (offset & ~(L - 1));
    Range br{bfirst, bfirst + L - 1};
    if (!(block(offset).flags & FILL)) {
        Block& b = block(offset);
        if (b.rd && b.wr) return;
        // Storage for a direction that had none changes the answer for it on the other's copies.
        readEnd.clearFast();
        writeEnd.clearFast();
        uint8_t* h = owner_->allocateHostPage(L);
        std::memset(h, 0, L);
        // A block that has only rd gets separate storage for writes, so what is written there does
        // not show in reads. A block with neither pointer uses one new allocation for both.
        if (b.rd && !b.wr)
            b.wr = h;
        else if (!b.rd) {
            b.rd = h;
            if (!b.wr) b.wr = h;
        }
        return;
    }
    // Masters with a read grant hold a pointer into the old data and would miss everything written
    // from now on, so they are called back before rd moves.
    revokeReadGrants(br.first, br.last);
    if (block(offset).flags & WGRANT) {
        block(offset).flags &= ~WGRANT;
        writeEnd.revokeChannels(blocks_ ? br : Range{base_, base_ + 0xFFF});
    }
    Block& b = block(offset);
    uint8_t* h = owner_->allocateHostPage(L);
    std::memcpy(h, b.rd, L);
    b.rd = h;
    b.flags &= ~FILL;
    if (!b.wr) b.wr = h;
}

void MemoryPage::prepareWrite(uint32_t offset) {
    if (!block(offset).wr) allocateBlockStorage(offset);
    // Readers holding a copy have to lose it before the data changes, or they would go on with the
    // old contents.
    if (block(offset).flags & COPYHOLDER) {
        uint32_t L = blockSize();
        uint64_t f = base_ + ((offset & 0xFFF) & ~(L - 1));
        revokeReadGrants(f, f + L - 1);
    }
}

const uint8_t* MemoryPage::getReadPointer(uint32_t offset) {
    Block& b = block(offset);
    // The mark comes with the pointer, so that a later revokeReadGrants reaches its holder.
    b.flags |= RGRANT;
    return b.rd ? b.rd + (offset & (blockSize() - 1)) : nullptr;
}

uint8_t* MemoryPage::getWritePointer(uint32_t offset) {
    prepareWrite(offset);
    Block& b = block(offset);
    b.flags |= WGRANT;
    return b.wr ? b.wr + (offset & (blockSize() - 1)) : nullptr;
}

namespace {
uint32_t deviceOperations(const BusSlave& owner, const TransactionAttributes& key, const uint8_t* table = nullptr);
// What a route's operation table (a mapper that changed the access's coherence) makes of `op`
// before the page sees it, and the response bits it lets back; no table changes nothing.
ACE::ace_operation_t routedOperation(uint32_t op, const uint8_t* table) {
    // A table byte holds the replacement operation in its low six bits and the response mask in
    // the upper two: 0x45 means operation 5 and mask 1. Operations from 24 up use entry 0.
    return static_cast<ACE::ace_operation_t>(table ? table[op < 24 ? op : 0u] & 0x3F : op);
}
uint8_t flagsKept(uint32_t op, const uint8_t* table) {
    // Mask bit 0 keeps response bit 2 and mask bit 1 keeps response bit 3. Mask 1 thus gives 0xF7,
    // and no table gives 0xFF.
    const uint32_t mask = table ? table[op < 24 ? op : 0u] >> 6 : 3u;
    return uint8_t(~(((mask & 1) ? 0u : 4u) | ((mask & 2) ? 0u : 8u)));
}
// Past its operation filter a memory page's copy does not depend on the operation, so a route
// with an operation table copies straight as one without does, with the table's response bits.
bool fastAllowed(const BusSlave& owner, const TransactionAttributes& key, const uint8_t* table) {
    const slave_config_t& opt = owner.options();
    // Tracked memory and latencies need each access to pass through the page, which a straight
    // copy skips.
    if (opt.tracked_memory || owner.hasLatencies()) return false;
    if (key.isExclusive() || key.isDebug() || key.serviceKind() != 0) return false;
    const ACE::ace_operation_t op = ACE::adjustOperationForDomain(routedOperation(ACE::Default, table), key);
    return ((opt.ace_operation_mask >> op) & 1) != 0;
}
int32_t fastCode(const BusSlave& owner) {
    int32_t mw = owner.maxAccessWidth();
    return mw < 0 || mw > 4 ? 4 : mw;
}
} // namespace

namespace {
// Only the end point itself, or gates in front of it that let copies pass for this page.
template <class H>
bool straightCopyPast(const std::vector<H*>& handlers, uint64_t page) {
    // The last handler is the end point and is not asked; anything before it that is not a
    // StraightCopyGate blocks the copy.
    for (std::size_t i = 0; i + 1 < handlers.size(); ++i) {
        auto* g = dynamic_cast<const StraightCopyGate*>(handlers[i]);
        if (!g || !g->allowsStraightCopy(page)) return false;
    }
    return true;
}
} // namespace

void MemoryPage::offerFastRead(Channel<AccessRead>* c) {
    if (blocks_ || whole_.readMode() != ACCESSMODE_MEMORY || !whole_.rd) return;
    // A handler before the end point (a monitor's snooper, say) must see every access.
    if (c->handlerState != Channel<AccessRead>::Installed || !straightCopyPast(c->handlers, c->accessPath) ||
        c->targetBase != base_ || c->targetEnd != base_ + 0xFFF)
        return;
    if (!fastAllowed(*owner_, c->key, c->aceTable)) return;
    whole_.flags |= RGRANT; // a revocation of the page's read grants takes it back
    c->fastMaxCode = fastCode(*owner_);
    c->fastOps = deviceOperations(*owner_, c->key, c->aceTable);
    c->fastFlagsKept = flagsKept(ACE::Default, c->aceTable);
    // Tells whether writes could go direct too; a COPYHOLDER page says no because a write there
    // must revoke the read grants first.
    c->fastOtherDirect = whole_.writeMode() == ACCESSMODE_MEMORY && whole_.wr && !(whole_.flags & COPYHOLDER);
    c->fastData = whole_.rd;
}

void MemoryPage::offerFastWrite(Channel<AccessWrite>* c) {
    // COPYHOLDER rules the offer out because straight writes would bypass prepareWrite and leave
    // readers with old data.
    if (blocks_ || whole_.writeMode() != ACCESSMODE_MEMORY || !whole_.wr || (whole_.flags & COPYHOLDER)) return;
    if (c->handlerState != Channel<AccessWrite>::Installed || !straightCopyPast(c->handlers, c->accessPath) ||
        c->targetBase != base_ || c->targetEnd != base_ + 0xFFF)
        return;
    if (!fastAllowed(*owner_, c->key, c->aceTable)) return;
    whole_.flags |= WGRANT;
    c->fastMaxCode = fastCode(*owner_);
    c->fastOps = deviceOperations(*owner_, c->key, c->aceTable);
    c->fastFlagsKept = flagsKept(ACE::Default, c->aceTable);
    c->fastOtherDirect = whole_.readMode() == ACCESSMODE_MEMORY && whole_.rd != nullptr;
    c->fastData = whole_.wr;
}

void MemoryPage::offerAfterAccess(Channel<AccessRead>* c, Tx_Result served) {
    // The device offer does not depend on served: a device page qualifies even when the access
    // failed.
    if (served == Tx_Result::OK && !c->fastData && wholeMemory(true))
        offerFastRead(c);
    else if (!c->fastDevice && wholeDevice(true))
        offerDeviceRead(c);
}

void MemoryPage::offerAfterAccess(Channel<AccessWrite>* c, Tx_Result served) {
    if (served == Tx_Result::OK && !c->fastData && wholeMemory(false))
        offerFastWrite(c);
    else if (!c->fastDevice && wholeDevice(false))
        offerDeviceWrite(c);
}

namespace {
// The beats the page would forward one by one as they came: ordinary single beats of a
// non-debug, non-exclusive attribute set with no operation rewrite and nothing before the end
// point, over a stretch of this page.
template <class D>
bool deviceRouteAllowed(const BusSlave& owner, const Channel<D>* c, uint64_t base) {
    if (c->handlerState != Channel<D>::Installed || c->handlers.size() != 1 || c->aceTable) return false;
    // Unlike for straight memory copies, the channel may cover just part of the page.
    if (c->windowEmpty() || c->targetBase < base || c->targetEnd > base + 0xFFF) return false;
    const TransactionAttributes& key = c->key;
    if (key.isExclusive() || key.isDebug() || key.serviceKind() != 0) return false;
    const slave_config_t& opt = owner.options();
    return !opt.tracked_memory && ((opt.ace_operation_mask >> ACE::Default) & 1) != 0;
}
// The operations the page passes to its device or memory for these attributes: past its operation
// filter nothing else of the page's path depends on the operation. Through an operation table,
// only those whose response bits go back as the default operation's do (a straight copy keeps
// the one set of bits).
uint32_t deviceOperations(const BusSlave& owner, const TransactionAttributes& key, const uint8_t* table) {
    const slave_config_t& opt = owner.options();
    // Bit op of the result is set when the slave's filter lets the operation through and its
    // response bits match those of Default. The filter is tested on the operation after rewriting,
    // but the bit stands for the one that was issued.
    const uint8_t kept = flagsKept(ACE::Default, table);
    uint32_t ops = 0;
    for (uint32_t op = 0; op <= ACE::DebugWrite; ++op) {
        const ACE::ace_operation_t o = routedOperation(op, table);
        const ACE::ace_operation_t seen = o == ACE::Default ? o : ACE::adjustOperationForDomain(o, key);
        if (((opt.ace_operation_mask >> seen) & 1) && flagsKept(op, table) == kept) ops |= 1u << op;
    }
    return ops;
}
} // namespace

void MemoryPage::offerDeviceRead(Channel<AccessRead>* c) {
    if (!wholeDevice(true) || !deviceRouteAllowed(*owner_, c, base_) || c->handlers.front() != &readEnd) return;
    // Without a device port there is nothing to forward to; the offer is tried again after a later
    // access.
    Device* port = owner_->device.ifMade();
    if (!port) return;
    whole_.flags |= RGRANT; // a revocation of the page's read grants takes it back
    c->fastMaxCode = fastCode(*owner_);
    c->fastOps = deviceOperations(*owner_, c->key);
    c->fastDevice = this;
    c->fastDevicePort = port;
}

void MemoryPage::offerDeviceWrite(Channel<AccessWrite>* c) {
    if (!wholeDevice(false) || !deviceRouteAllowed(*owner_, c, base_) || c->handlers.front() != &writeEnd) return;
    Device* port = owner_->device.ifMade();
    if (!port) return;
    whole_.flags |= WGRANT;
    c->fastMaxCode = fastCode(*owner_);
    c->fastOps = deviceOperations(*owner_, c->key);
    c->fastDevice = this;
    c->fastDevicePort = port;
}

// --- uninitialised tracking ---------------------------------------------------------

void MemoryPage::checkUninitialized(uint64_t A, uint32_t bytes) {
    // One bit per byte of the page, 512 * 8 = 4096, where 1 means not written yet. The map is made
    // on first need, all ones.
    if (!uninit_) {
        uninit_.reset(new uint8_t[512]);
        std::memset(uninit_.get(), 0xFF, 512);
    }
    if (bytes == 0) return;
    // The address is rounded down to the access size, which must be a power of two: four bytes at
    // 0x106 check 0x104 to 0x107. If just the last two are unwritten the mask is 0xC.
    uint32_t u = uint32_t(A & 0xFFF) & ~(bytes - 1);
    uint32_t mask = 0;
    for (uint32_t j = 0; j < bytes && u + j < 4096; ++j)
        if (uninit_[(u + j) >> 3] & (1u << ((u + j) & 7))) mask |= 1u << j;
    if (mask) owner_->traceUninitializedRead(A, uint8_t(bytes * 8), mask);
}

void MemoryPage::clearUninitialized(uint32_t offset, uint32_t bytes) {
    // A write can come before any check, so the map may have to be made here too; bytes outside
    // the write stay marked.
    if (!uninit_) {
        uninit_.reset(new uint8_t[512]);
        std::memset(uninit_.get(), 0xFF, 512);
    }
    // Offset 0x10B is bit 3 of map byte 0x21. Bytes past the page end are ignored.
    for (uint32_t j = 0; j < bytes && offset + j < 4096; ++j) uninit_[(offset + j) >> 3] &= ~(1u << ((offset + j) & 7));
}

} // namespace pv
