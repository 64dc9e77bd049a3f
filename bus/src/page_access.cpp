// The per-access routines of a memory page.
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/memory_page.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pv {

namespace {
// One bit per ACE operation value. singleRead shifts the mask right by the operation and looks at
// bit 0, so a set bit sends that read to the device even where the block is plain memory.
constexpr uint32_t kForwardedOps = 0x1A07C0; // maintenance and barriers go to the device

// A zeroed scratch array of n bytes that stays on the stack up to 512 bytes and moves to the
// vector above that. For small sizes ptr points into the object itself, so it has to be used where
// it was built and not copied or moved.
struct TempBytes {
    explicit TempBytes(std::size_t n) {
        ptr = local;
        if (n > sizeof(local)) {
            heap.resize(n);
            ptr = heap.data();
        }
        // The zeros matter to crossBlock, where a status byte nobody wrote has to read as 0 when
        // the pieces are folded together.
        std::memset(ptr, 0, n);
    }
    uint8_t local[512];
    std::vector<uint8_t> heap;
    uint8_t* ptr;
};

// Plain accesses (the default operation) keep their operation in every domain.
inline ACE::ace_operation_t domainOperation(ACE::ace_operation_t op, const TransactionAttributes& T) {
    return op == ACE::Default ? op : ACE::adjustOperationForDomain(op, T);
}

// The cast is unchecked, so callers first make sure that the service kind is 2.
FarAtomicRequest* farAtomicOf(const TransactionRecord& Q) {
    return static_cast<FarAtomicRequest*>(Q.serviceRecord());
}
} // namespace

// Wide beats of a request with a per-beat status array are split at the slave's maximum width.
template <bool IsRead>
Tx_Result MemoryPage::splitWidth(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    // The caller has checked that mw is not negative and that the size code is above it, so the
    // shift below is at least 1. With size code 4 and mw 2 the factor is 4, and 2 beats of 16
    // bytes become 8 beats of 4 bytes.
    const int32_t sc = Q.sizeCode, mw = owner_->maxAccessWidth();
    const uint32_t factor = 1u << (sc - mw), beats = Q.beatCount;
    A &= ~((uint64_t(1) << sc) - 1); // the wide beat's own place
    uint8_t* status = Q.beatStatus;
    const uint32_t n = beats * factor;
    TempBytes tmp(n ? n : 1);
    // The same record is reshaped and sent through read() or write() again. Its size code now
    // equals the maximum width, so the nested call does not come back here, and the narrow beats
    // report into tmp instead of the caller's shorter array.
    Q.beatCount = n;
    Q.sizeCode = mw;
    Q.completedBeats = 0;
    Q.beatStatus = tmp.ptr;
    Tx_Result r = IsRead ? read(T, Q, A) : write(T, Q, A);
    // The caller's shape of the request is put back before the statuses are folded, since the fold
    // writes through the original array and counts in wide beats.
    Q.beatCount = beats;
    Q.sizeCode = sc;
    Q.beatStatus = status;
    Q.completedBeats = 0;
    if (status)
        for (uint32_t i = 0; i < beats; ++i) {
            // A wide beat takes the highest status among its narrow ones and never less than 1.
            // With factor 4, the narrow statuses 1, 1, 2, 1 give 2, so one aborted part marks the
            // whole beat.
            uint8_t m = 1;
            for (uint32_t k = 0; k < factor; ++k) m = std::max(m, tmp.ptr[i * factor + k]);
            status[i] = m;
        }
    return r;
}

// An access that leaves its block (or page) is served chunk by chunk, without a grant.
template <bool IsRead>
Tx_Result MemoryPage::crossBlock(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    // These fields are overwritten for each piece and restored at the end. The data pointer needs
    // it too, because burstRead and burstWrite move it when they resume a burst.
    uint8_t* data = Q.data;
    const uint32_t beats = Q.beatCount, completed = Q.completedBeats;
    const int32_t sc = Q.sizeCode;
    uint8_t* status = Q.beatStatus;
    const uint32_t bb = Q.beatBytes();
    // The pieces may lie in different blocks or pages, which one pointer and one window could not
    // describe. Clearing the wishes first keeps the nested calls from recording this page as the
    // serving one or marking copy holders.
    Q.wantsGrant = false;
    Q.copyHolder = false;
    Q.readGrant = nullptr;
    Q.writeGrant = nullptr;
    Q.grantWindow = Range{};
    const uint64_t total = uint64_t(beats) * bb;
    // Status is collected per byte, because pieces may run with a different beat size from the
    // request. Bytes are the unit that both sizes can be mapped to.
    TempBytes byteStatus(total);
    uint64_t a = A, done = 0;
    Tx_Result r = Tx_Result::OK;
    bool first = true;
    while (done < total) {
        MemoryPage* p = this;
        // Once the address leaves this page, the page is looked up through the owner. An address
        // past the slave's size wraps: with size 0x10000, address 0x10000 becomes 0. A size of 0
        // or of all ones means no wrapping, which also avoids a division by zero.
        if ((a >> 12) != (base_ >> 12)) {
            uint64_t la = a;
            uint64_t S = owner_->size();
            if (S != 0 && S != ~uint64_t(0)) la %= S;
            p = owner_->findOrCreatePage(la);
            a = la;
        }
        const uint32_t bs = p->blockSize();
        // Block sizes are powers of two, so setting the low bits gives the block's last byte. With
        // blocks of 0x100 bytes and a = 0x1FE, blockEnd is 0x1FF and the piece is at most 2 bytes
        // long.
        const uint64_t blockEnd = (a | (bs - 1));
        uint64_t chunk = std::min<uint64_t>(total - done, blockEnd - a + 1);
        // The original beat size is kept when the piece starts on a beat boundary and holds whole
        // beats; otherwise it goes out as single bytes. Two 4-byte beats at 0x1FE with 0x100-byte
        // blocks become 2 byte beats at 0x1FE and then 6 byte beats at 0x200, because 6 is not a
        // multiple of 4.
        uint32_t unit = (a % bb == 0 && chunk % bb == 0 && chunk >= bb) ? bb : 1;
        TempBytes chunkStatus(chunk / unit);
        Q.beatCount = uint32_t(chunk / unit);
        Q.completedBeats = first ? completed : 0;
        Q.sizeCode = unit == 1 ? 0 : sc;
        Q.data = data ? data + done : nullptr;
        Q.beatStatus = chunkStatus.ptr;
        // A piece ends within its block, so the nested call does not split it at a boundary again.
        // It does have a status array now, so a piece wider than the slave's maximum width goes
        // through splitWidth there.
        r = IsRead ? p->read(T, Q, a) : p->write(T, Q, a);
        // The status of each piece beat is copied to the bytes it covered, so that the fold below
        // can regroup them by the request's own beats.
        for (uint64_t j = 0; j < chunk; ++j) byteStatus.ptr[done + j] = chunkStatus.ptr[j / unit];
        first = false;
        // The first piece that is not OK ends the access and its result is returned. The bytes
        // after it keep status 0.
        if (r != Tx_Result::OK) break;
        done += chunk;
        a += chunk;
    }
    Q.data = data;
    Q.beatCount = beats;
    Q.sizeCode = sc;
    Q.beatStatus = status;
    // The count goes back to what the caller passed in, so progress over the pieces is visible in
    // the status array and the result, not here.
    Q.completedBeats = completed;
    // The pieces answered for themselves; the access as a whole holds no grant.
    Q.readGrant = nullptr;
    Q.writeGrant = nullptr;
    Q.grantWindow = Range{};
    if (status && bb)
        for (uint32_t i = 0; i < beats; ++i) {
            // The fold starts at 0, unlike in splitWidth, so a beat whose bytes got no status
            // stays 0. A beat that straddles two pieces takes the higher of their statuses.
            uint8_t m = 0;
            for (uint32_t k = 0; k < bb; ++k) m = std::max(m, byteStatus.ptr[uint64_t(i) * bb + k]);
            status[i] = m;
        }
    return r;
}

// The checks run in a fixed order: width, block and page boundaries, the operation mask, far
// atomics, and then the grant answer. The first two re-enter this method with a smaller request,
// so they have to come before anything that records a grant or touches data.
Tx_Result MemoryPage::read(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    const int32_t mw = owner_->maxAccessWidth();
    if (__builtin_expect(mw >= 0 && Q.sizeCode > mw && Q.beatStatus, 0)) return splitWidth<true>(T, Q, A);
    const uint32_t bb = Q.beatBytes();
    if (Q.beatCount > 0 && bb) {
        // This is the distance to the last byte, not the length, so an access that ends exactly on
        // a boundary does not count as crossing it.
        const uint64_t span = uint64_t(Q.beatCount) * bb - 1;
        // On a split page an access whose own last byte is in another block goes on into it.
        if (__builtin_expect(blocks_ && !T.isExclusive() && ((A ^ (A + span)) >> shift_) != 0, 0))
            return crossBlock<true>(T, Q, A);
        // Otherwise beats sit at the address rounded down to the beat size.
        const uint64_t first = A & ~uint64_t(bb - 1);
        // The page test uses the rounded address where the block test used the raw one. A single
        // 4-byte beat at 0xFFE is rounded to 0xFFC and ends at 0xFFF, so it stays here; two such
        // beats end at 0x1003 and are split.
        if (__builtin_expect(((first + span) >> 12) != (first >> 12), 0)) return crossBlock<true>(T, Q, first);
    }
    const ACE::ace_operation_t op = domainOperation(Q.aceOperation, T);
    // An operation whose bit is missing from the slave's mask is answered OK at once, without
    // moving data or asking the device.
    if (!((opt.ace_operation_mask >> op) & 1)) return Tx_Result::OK;
    // A far atomic is declined here unless the slave forwards service requests, or carries out
    // atomics itself and the attributes also name service kind 2.
    const bool fa = Q.extension && Q.extension->kind == 2;
    if (__builtin_expect(fa, 0) && !(opt.forward_service_requests || (opt.far_atomics_at_slave && T.serviceKind() == 2)))
        return Tx_Result::WONTPREFETCH;
    if (Q.wantsGrant) Q.servingPage = this;
    Block& B = block(uint32_t(A));
    // A grant hands out a direct pointer to the block, and accesses through it would bypass
    // checkUninitialized. Tracked memory therefore gives none here, and its accesses go on to
    // singleRead or burstRead.
    if (B.readMode() == ACCESSMODE_MEMORY && !opt.tracked_memory) {
        readAnswer(Q, A);
        // A request with no beats is a probe for a grant, and the answer above has already settled
        // it. A far atomic goes on, since its work is described by its own request record and not
        // by beats.
        if (Q.beatCount == 0 && !fa) return Tx_Result::OK;
    } else if (Q.beatCount == 0 && !(fa || opt.forward_probes)) {
        return Tx_Result::WONTPREFETCH;
    }
    // Debug accesses take the burst path even for one beat, because singleRead forwards with the
    // debug flag off and the device would see an ordinary read.
    if (Q.beatCount > 1 || T.isDebug()) return burstRead(T.isDebug(), T, Q, A);
    return singleRead(T, Q, A);
}

Tx_Result MemoryPage::write(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    const int32_t mw = owner_->maxAccessWidth();
    if (__builtin_expect(mw >= 0 && Q.sizeCode > mw && Q.beatStatus, 0)) return splitWidth<false>(T, Q, A);
    const uint32_t bb = Q.beatBytes();
    if (Q.beatCount > 0 && bb) {
        const uint64_t span = uint64_t(Q.beatCount) * bb - 1;
        // On a split page an access whose own last byte is in another block goes on into it.
        if (__builtin_expect(blocks_ && !T.isExclusive() && ((A ^ (A + span)) >> shift_) != 0, 0))
            return crossBlock<false>(T, Q, A);
        // Otherwise beats sit at the address rounded down to the beat size.
        const uint64_t first = A & ~uint64_t(bb - 1);
        if (__builtin_expect(((first + span) >> 12) != (first >> 12), 0)) return crossBlock<false>(T, Q, first);
    }
    const ACE::ace_operation_t op = domainOperation(Q.aceOperation, T);
    if (!((opt.ace_operation_mask >> op) & 1)) return Tx_Result::OK;
    if (Q.wantsGrant) Q.servingPage = this;
    Block* B = &block(uint32_t(A));
    // For tracked or non-memory blocks the storage and copy-holder steps below are skipped.
    // singleWrite and burstWrite therefore carry them out themselves when they reach memory.
    if (B->writeMode() != ACCESSMODE_MEMORY || opt.tracked_memory) {
        if (Q.beatCount == 0 && !opt.forward_probes) return Tx_Result::WONTPREFETCH;
    } else {
        // Memory may have no writable storage until its first write. The block is fetched again
        // after the call, so that the steps below see its current state.
        if (__builtin_expect(!B->wr, 0)) {
            allocateBlockStorage(uint32_t(A));
            B = &block(uint32_t(A));
        }
        // Read grants over the whole block are revoked before the write grant goes out, or their
        // holders could go on reading data that changes under them. With 0x400-byte blocks and A =
        // 0x1634, the range is 0x1400 to 0x17FF.
        if (__builtin_expect(B->flags & COPYHOLDER, 0)) {
            uint64_t f = A & ~uint64_t(blockSize() - 1);
            revokeReadGrants(f, f + blockSize() - 1);
            B = &block(uint32_t(A));
        }
        B->flags |= WGRANT;
        writeAnswer(Q, A);
        if (Q.beatCount == 0) return Tx_Result::OK;
    }
    if (Q.beatCount > 1 || T.isDebug()) return burstWrite(T.isDebug(), T, Q, A);
    return singleWrite(T, Q, A);
}

// Fills in the grant for the largest window readGrantExtent offers around the address, and adds a
// write grant over the same window where that is allowed.
void MemoryPage::readAnswer(TransactionRecord& Q, uint64_t A) {
    bool both = false;
    Range W = readGrantExtent(uint32_t(A & 0xFFF), &both);
    Block& b0 = block(uint32_t(W.first - base_));
    const uint32_t off0 = uint32_t(W.first - base_) & (blockSize() - 1);
    // The pointer belongs to the first byte of the window, not to the requested address. A holder
    // reaches address x at readGrant + (x - W.first).
    Q.readGrant = b0.rd ? b0.rd + off0 : nullptr;
    Q.grantWindow = W;
    Q.readDirect = Q.readGrant && !W.empty();
    Q.readLatency = owner_->hasLatencies() ? owner_->regionAt(A).readLatency : 0;
    setBlockBits(W, RGRANT);
    // The reader is going to keep a copy, so nobody may go on writing directly behind it. Write
    // grants are withdrawn block by block within the window, and the COPYHOLDER mark makes the
    // next write through this page revoke the read grants first.
    if (Q.copyHolder) {
        for (uint64_t a = W.first; a <= W.last; a += blockSize()) {
            Block& b = block(uint32_t(a - base_));
            if (b.flags & WGRANT) {
                b.flags &= ~WGRANT;
                Range br{a & ~uint64_t(blockSize() - 1), (a & ~uint64_t(blockSize() - 1)) + blockSize() - 1};
                writeEnd.revokeChannels(intersectRanges(br, W));
            }
            // A straight read of the page no longer answers for writes.
            if (!blocks_ && !(b.flags & COPYHOLDER)) readEnd.clearFast();
            b.flags |= COPYHOLDER;
            // At the very top of the address space the next step would wrap to a low address,
            // which is still below W.last, and the loop would not end.
            if (a + blockSize() < a) break;
        }
    }
    Block& B = block(uint32_t(A));
    // The extra write grant needs a window valid for both directions, writable memory with
    // storage, and no copy holder. The loop above may just have set that mark, which is what keeps
    // a copy-holding reader from being offered writes as well.
    if (both && !(B.flags & COPYHOLDER) && B.writeMode() == ACCESSMODE_MEMORY && B.wr) {
        Q.writeGrant = b0.wr ? b0.wr + off0 : nullptr;
        Q.writeDirect = Q.writeGrant && !W.empty();
        Q.writeLatency = owner_->hasLatencies() ? owner_->regionAt(A).writeLatency : 0;
        setBlockBits(W, WGRANT);
    }
}

// The mirror of readAnswer. It makes no copy-holder check of its own, because write() has already
// revoked the read grants of a marked block before calling it.
void MemoryPage::writeAnswer(TransactionRecord& Q, uint64_t A) {
    bool both = false;
    Range W = writeGrantExtent(uint32_t(A & 0xFFF), &both);
    Block& b0 = block(uint32_t(W.first - base_));
    const uint32_t off0 = uint32_t(W.first - base_) & (blockSize() - 1);
    Q.grantWindow = W;
    Q.writeGrant = b0.wr ? b0.wr + off0 : nullptr;
    Q.writeDirect = Q.writeGrant && !W.empty();
    Q.writeLatency = owner_->hasLatencies() ? owner_->regionAt(A).writeLatency : 0;
    setBlockBits(W, WGRANT);
    Block& B = block(uint32_t(A));
    if (both && B.readMode() == ACCESSMODE_MEMORY && B.rd) {
        Q.readGrant = b0.rd ? b0.rd + off0 : nullptr;
        Q.readDirect = Q.readGrant && !W.empty();
        Q.readLatency = owner_->hasLatencies() ? owner_->regionAt(A).readLatency : 0;
        setBlockBits(W, RGRANT);
    }
}

// Abort and ignore pages answer far atomics in the request record.
bool MemoryPage::farAtomicOutsideMemory(const TransactionAttributes& T, TransactionRecord& Q, bool ignore) {
    // Returning false means that this is no far atomic and the caller goes on with its normal
    // abort or ignore handling. After true, callers return WONTPREFETCH and the real outcome is in
    // the request record.
    FarAtomicRequest* req = T.serviceKind() == 2 ? farAtomicOf(Q) : nullptr;
    if (!req) return false;
    req->serviceFound = true;
    if (ignore) {
        // An ignored atomic that wants the old value gets zeros, in line with plain reads of
        // ignored memory. Other operand sizes get no prior value and leave the valid flag
        // untouched.
        if (req->returnsPriorValue &&
            (req->byteSize == 1 || req->byteSize == 2 || req->byteSize == 4 || req->byteSize == 8 ||
             req->byteSize == 16)) {
            std::memset(req->priorValue, 0, req->byteSize);
            req->priorValueValid = true;
        }
        setTransactionResult(*req, Tx_Result::OK);
    } else {
        setTransactionResult(*req, Tx_Result::ABORT);
    }
    return true;
}

Tx_Result MemoryPage::singleRead(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    Block& B = block(uint32_t(A));
    const uint32_t svc = T.serviceKind();
    switch (B.readMode()) {
    case ACCESSMODE_MEMORY: {
        if (svc == 0) {
            // No monitor is consulted here. The exclusive read goes to the device if the slave is
            // set up for that; otherwise it is traced and refused.
            if (T.isExclusive()) {
                if (opt.forward_exclusives) return forwardRead(false, false, T, Q, A);
                owner_->traceUnmonitoredExclusive(A, T.isNonSecure() ? 1 : 0, 1);
                return Tx_Result::EXCLUSIVEABORT;
            }
            if ((kForwardedOps >> Q.aceOperation) & 1) return forwardRead(false, false, T, Q, A);
            Q.readDirect = true;
            const uint32_t bytes = Q.beatBytes();
            // The latency is charged per byte: a region latency of 3 adds 12 for a 4-byte beat.
            if (owner_->hasLatencies() && bytes) Q.accumulatedLatency += owner_->regionAt(A).readLatency * bytes;
            if (bytes && Q.data) {
                // The beat is read from its naturally aligned place, so a 4-byte read at page
                // offset 0x106 takes bytes 0x104 to 0x107. The second mask turns the page offset
                // into an offset within the block's storage.
                const uint32_t off = uint32_t(A & 0xFFF) & ~(bytes - 1);
                if (opt.tracked_memory) checkUninitialized(A, bytes);
                std::memcpy(Q.data, B.rd + (off & (blockSize() - 1)), bytes);
            }
            Q.completedBeats = Q.beatCount;
            return Tx_Result::OK;
        }
        // The atomic reads and writes in one step, so the block has to be memory for writes too.
        // WONTPREFETCH is returned whether or not it ran; the caller finds the result in the
        // request.
        if (svc == 2 && opt.far_atomics_at_slave && B.writeMode() == ACCESSMODE_MEMORY) farAtomicAtSlave(T, Q, A);
        return Tx_Result::WONTPREFETCH;
    }
    case ACCESSMODE_DEVICE: {
        if (svc != 0 && !opt.forward_service_requests) return Tx_Result::WONTPREFETCH;
        Tx_Result r = forwardRead(false, false, T, Q, A);
        // The device may have turned the block into memory during the call, so its mode is looked
        // up afresh instead of through B.
        if (block(uint32_t(A)).readMode() == ACCESSMODE_MEMORY && !opt.tracked_memory && !T.isExclusive())
            Q.readDirect = true;
        return r;
    }
    case ACCESSMODE_ABORT:
        if (farAtomicOutsideMemory(T, Q, false)) return Tx_Result::WONTPREFETCH;
        if (Q.beatStatus) Q.beatStatus[0] = 2;
        return Tx_Result::ABORT;
    default:
        if (farAtomicOutsideMemory(T, Q, true)) return Tx_Result::WONTPREFETCH;
        if (Q.data) std::memset(Q.data, 0, Q.beatBytes());
        Q.completedBeats = Q.beatCount;
        return Tx_Result::OK;
    }
}

Tx_Result MemoryPage::burstRead(bool debug, const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    Block& B = block(uint32_t(A));
    const uint32_t bytes = Q.beatBytes(), beats = Q.beatCount;
    switch (B.readMode()) {
    case ACCESSMODE_MEMORY: {
        if (!T.isExclusive()) Q.readDirect = true;
        // A resumed burst arrives at its first open beat, with the data there, as a device sees it.
        const uint32_t start = std::min(Q.completedBeats, beats);
        if (bytes && Q.data && start < beats) {
            const uint32_t off = uint32_t(A & 0xFFF) & ~(bytes - 1);
            if (opt.tracked_memory)
                for (uint32_t i = start; i < beats; ++i) checkUninitialized(A + uint64_t(i - start) * bytes, bytes);
            // Both the address and Q.data already stand at the first open beat, so the copy starts
            // at their beginning. With 8 beats of 4 bytes and 3 completed, it moves 20 bytes; the
            // next line then steps the pointer back 12 bytes to beat 0.
            std::memcpy(Q.data, B.rd + (off & (blockSize() - 1)), std::size_t(beats - start) * bytes);
            Q.data -= std::size_t(start) * bytes;
        }
        Q.completedBeats = beats;
        // The statuses of beats completed before a resume are overwritten with 1 as well.
        if (Q.beatStatus) std::memset(Q.beatStatus, 1, beats);
        if (owner_->hasLatencies()) Q.accumulatedLatency += owner_->regionAt(A).readLatency * bytes * beats;
        return Tx_Result::OK;
    }
    case ACCESSMODE_DEVICE: {
        Tx_Result r = forwardRead(true, debug, T, Q, A);
        if (block(uint32_t(A)).readMode() == ACCESSMODE_MEMORY && !opt.tracked_memory && !T.isExclusive())
            Q.readDirect = true;
        return r;
    }
    case ACCESSMODE_ABORT:
        if (farAtomicOutsideMemory(T, Q, false)) return Tx_Result::WONTPREFETCH;
        if (Q.beatStatus) std::memset(Q.beatStatus, 2, beats);
        Q.completedBeats = beats;
        return Tx_Result::ABORT;
    default:
        if (farAtomicOutsideMemory(T, Q, true)) return Tx_Result::WONTPREFETCH;
        // The pointer stands at the first open beat, so just the remaining beats are zeroed;
        // clearing the full length would run past the buffer.
        if (Q.data && Q.completedBeats < beats)
            std::memset(Q.data, 0, std::size_t(beats - Q.completedBeats) * bytes);
        Q.completedBeats = beats;
        return Tx_Result::OK;
    }
}

Tx_Result MemoryPage::singleWrite(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    Block* B = &block(uint32_t(A));
    switch (B->writeMode()) {
    case ACCESSMODE_MEMORY: {
        if (T.isExclusive()) {
            if (opt.forward_exclusives) return forwardWrite(false, false, T, Q, A);
            owner_->traceUnmonitoredExclusive(A, T.isNonSecure() ? 1 : 0, 0);
            return Tx_Result::EXCLUSIVEABORT;
        }
        // write() has done this and the copy-holder step already for untracked memory. They are
        // repeated here because tracked memory arrives without them, and the copy below needs
        // valid storage and no outstanding read copies.
        if (!B->wr) {
            allocateBlockStorage(uint32_t(A));
            B = &block(uint32_t(A));
        }
        if (B->flags & COPYHOLDER) {
            uint64_t f = A & ~uint64_t(blockSize() - 1);
            revokeReadGrants(f, f + blockSize() - 1);
            B = &block(uint32_t(A));
        }
        const uint32_t bytes = Q.beatBytes();
        if (bytes && Q.data) {
            // The same place reads take the beat from.
            const uint32_t off = uint32_t(A & 0xFFF) & ~(bytes - 1);
            std::memcpy(B->wr + (off & (blockSize() - 1)), Q.data, bytes);
            // Bytes that have been written count as initialized from now on, so that a later read
            // passes checkUninitialized.
            if (opt.tracked_memory) clearUninitialized(off, bytes);
        }
        Q.writeDirect = true;
        if (owner_->hasLatencies() && bytes) Q.accumulatedLatency += owner_->regionAt(A).writeLatency * bytes;
        Q.completedBeats = Q.beatCount;
        return Tx_Result::OK;
    }
    case ACCESSMODE_DEVICE: {
        Tx_Result r = forwardWrite(false, false, T, Q, A);
        if (block(uint32_t(A)).writeMode() == ACCESSMODE_MEMORY && !opt.tracked_memory && !T.isExclusive())
            Q.writeDirect = true;
        return r;
    }
    case ACCESSMODE_ABORT:
        if (Q.beatStatus) Q.beatStatus[0] = 2;
        return Tx_Result::ABORT;
    default:
        // The write is dropped but counted as complete, so the sender sees it succeed.
        Q.completedBeats = Q.beatCount;
        return Tx_Result::OK;
    }
}

Tx_Result MemoryPage::burstWrite(bool debug, const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    const slave_config_t& opt = owner_->options();
    Block* B = &block(uint32_t(A));
    const uint32_t bytes = Q.beatBytes(), beats = Q.beatCount;
    switch (B->writeMode()) {
    case ACCESSMODE_MEMORY: {
        if (!B->wr) {
            allocateBlockStorage(uint32_t(A));
            B = &block(uint32_t(A));
        }
        if (B->flags & COPYHOLDER) {
            uint64_t f = A & ~uint64_t(blockSize() - 1);
            revokeReadGrants(f, f + blockSize() - 1);
            B = &block(uint32_t(A));
        }
        // A resumed burst arrives at its first open beat, as for reads.
        const uint32_t start = std::min(Q.completedBeats, beats);
        if (bytes && Q.data && start < beats) {
            const uint32_t off = uint32_t(A & 0xFFF) & ~(bytes - 1);
            std::memcpy(B->wr + (off & (blockSize() - 1)), Q.data, std::size_t(beats - start) * bytes);
            if (opt.tracked_memory) clearUninitialized(off, (beats - start) * bytes);
            // As in burstRead, the pointer is moved back from the first open beat to beat 0, so
            // the caller gets it in the same position whether or not the burst was resumed.
            Q.data -= std::size_t(start) * bytes;
        }
        Q.completedBeats = beats;
        if (Q.beatStatus) std::memset(Q.beatStatus, 1, beats);
        if (!T.isExclusive()) Q.writeDirect = true;
        if (owner_->hasLatencies()) Q.accumulatedLatency += owner_->regionAt(A).writeLatency * bytes * beats;
        return Tx_Result::OK;
    }
    case ACCESSMODE_DEVICE: {
        Tx_Result r = forwardWrite(true, debug, T, Q, A);
        if (block(uint32_t(A)).writeMode() == ACCESSMODE_MEMORY && !opt.tracked_memory && !T.isExclusive())
            Q.writeDirect = true;
        return r;
    }
    case ACCESSMODE_ABORT:
        // The loop body is empty because advanceTransactionBeat does the work: it records the
        // result for the current beat and returns false when none is left.
        while (advanceTransactionBeat(Q, Tx_Result::ABORT)) {
        }
        return Tx_Result::ABORT;
    default:
        while (advanceTransactionBeat(Q, Tx_Result::OK)) {
        }
        return Tx_Result::OK;
    }
}

namespace {
// A beat's transaction, its address and record written with one 16-byte store. The connector
// call copies the transaction into its arguments 16 bytes at a time; a 16-byte load over two
// 8-byte stores cannot take their data from the store buffer and waits for both to reach the
// cache, which stalled every device read and write handed over here.
template <class Tr>
__attribute__((always_inline)) inline Tr beatTransaction(uint64_t a, TransactionRecord* q, const TransactionAttributes* t) {
#if defined(__SSE2__)
    // The store below replaces the first 16 bytes of the object, which is sound only for a
    // trivially copyable type of exactly this size.
    static_assert(sizeof(Tr) == 24 && std::is_trivially_copyable_v<Tr>, "address, record and attributes, as bytes");
    Tr tr(0, nullptr, t);
    // The intrinsic takes the high half first, so the address lands at offset 0 and the record
    // pointer at offset 8. The attributes pointer set by the constructor, at offset 16, is not
    // touched. The assert after it catches a change in member order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&tr),
                     _mm_set_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(q)), static_cast<long long>(a)));
    assert(tr.getAddress() == a && tr.record() == q && tr.getAttributes() == t);
    return tr;
#else
    return Tr(a, q, t);
#endif
}

template <class Tr, class Call>
__attribute__((always_inline)) inline Tx_Result forwardLoop(bool burst, TransactionRecord& Q,
                                                            const TransactionAttributes& T, uint64_t A, Call call) {
    // A lone beat is called once and not advanced, so the completed count stays as the device left
    // it.
    if (!burst && Q.beatCount == 1) {
        Tx_Result r = call(beatTransaction<Tr>(A, &Q, &T));
        if (Q.beatStatus) Q.beatStatus[0] = uint8_t(r.value());
        return r;
    }
    // A probe has no beats to loop over, but the device still has to see it once.
    if (Q.beatCount == 0) return call(beatTransaction<Tr>(A, &Q, &T));
    Tx_Result result = Tx_Result::OK;
    const uint32_t bytes = Q.beatBytes();
    uint64_t a = A;
    bool more = Q.completedBeats < Q.beatCount;
    while (more) {
        Tx_Result r = call(beatTransaction<Tr>(a, &Q, &T));
        // A later OK does not clear an earlier failure, and a later failure replaces it: OK,
        // ABORT, OK returns ABORT.
        if (r != Tx_Result::OK) result = r;
        // A device that took every beat at once leaves none to advance past.
        more = Q.completedBeats != Q.beatCount && advanceTransactionBeat(Q, r);
        a += bytes;
    }
    return result;
}

// `Q` forwarded to `page`'s device (a read for ReadTransaction, else a write): its beats; after a
// failed burst no grant; a grant still wanted marked on the page. In line, so that the straight
// path's burst, whose flags are constants there, needs no call of its own.
template <class Tr>
__attribute__((always_inline)) inline Tx_Result forwardToDevice(MemoryPage& page, bool burst, bool debug,
                                                                const TransactionAttributes& T, TransactionRecord& Q,
                                                                uint64_t A) {
    constexpr bool isRead = std::is_same<Tr, ReadTransaction>::value;
    Device& dev = page.owner()->device;
    // A request with no beats counts as a burst here, so a probe that fails also loses any grant
    // the device had filled in.
    const bool beats = burst || Q.beatCount != 1;
    Tx_Result r = forwardLoop<Tr>(beats, Q, T, A, [&](Tr t) -> Tx_Result {
        if constexpr (isRead)
            return debug ? dev.debugRead(t) : dev.read(t);
        else
            return debug ? dev.debugWrite(t) : dev.write(t);
    });
    if (beats && r != Tx_Result::OK) {
        if constexpr (isRead) {
            Q.readGrant = nullptr;
            Q.readDirect = false;
        } else {
            Q.writeGrant = nullptr;
            Q.writeDirect = false;
        }
        Q.grantWindow = Range{};
    }
    const bool granted = isRead ? Q.readGrant != nullptr : Q.writeGrant != nullptr;
    if (Q.wantsGrant && granted) {
        Range w = Q.grantWindow;
        // The grant may not reach beyond the metadata window when there is one. A grant of 0x1000
        // to 0x1FFF with metadata for 0x1800 to 0x27FF shrinks to 0x1800 to 0x1FFF; a grant
        // without a window takes the metadata window as it is.
        if (!Q.metadataWindow.empty()) w = Q.grantWindow.empty() ? Q.metadataWindow : intersectRanges(w, Q.metadataWindow);
        Q.grantWindow = w;
        // If the two windows do not meet, nothing is left to mark on the page.
        if (!w.empty()) {
            if constexpr (isRead)
                page.markReadGranted(w);
            else
                page.markWriteGranted(w);
        }
    }
    return r;
}
} // namespace

Tx_Result MemoryPage::forwardRead(bool burst, bool debug, const TransactionAttributes& T, TransactionRecord& Q,
                                  uint64_t A) {
    return forwardToDevice<ReadTransaction>(*this, burst, debug, T, Q, A);
}

Tx_Result MemoryPage::forwardWrite(bool burst, bool debug, const TransactionAttributes& T, TransactionRecord& Q,
                                   uint64_t A) {
    return forwardToDevice<WriteTransaction>(*this, burst, debug, T, Q, A);
}


namespace {
// The single beat of `Q` at `A` on `c`, which `page` handed its device: the device's answer, the
// record left as the end point's forwarding leaves it. Runs inside the channel's access.
template <class D>
__attribute__((always_inline)) inline Tx_Result straightDeviceBeat(MemoryPage* page, Channel<D>* c, TransactionRecord& Q,
                                                                   uint64_t A) {
    Tx_Result r;
    if constexpr (D::isRead)
        r = c->fastDevicePort->read(beatTransaction<ReadTransaction>(A, &Q, &c->key));
    else
        r = c->fastDevicePort->write(beatTransaction<WriteTransaction>(A, &Q, &c->key));
    if (Q.beatStatus) Q.beatStatus[0] = uint8_t(r.value());
    // The channel pointed at this page when the access began. If it no longer does, the device
    // changed the path during its own call, and the checks that the straight path left out are
    // made up for now.
    if (__builtin_expect(c->fastDevice != page, 0)) page->afterStraightAccess(c, Q, A, r);
    return r;
}
} // namespace

// Single beats as singleRead/singleWrite forward them, bursts as burstRead/burstWrite do.
__attribute__((always_inline)) inline Tx_Result MemoryPage::straightDeviceRead(Channel<AccessRead>* c, TransactionRecord& Q,
                                                                             uint64_t A) {
    if (Q.beatCount == 1) return straightDeviceBeat(this, c, Q, A);
    // Burst is set and debug is clear, as constants. A request with no beats also comes this way
    // and is handed to the device once.
    Tx_Result r = forwardToDevice<ReadTransaction>(*this, true, false, c->key, Q, A);
    if (__builtin_expect(c->fastDevice != this, 0)) afterStraightAccess(c, Q, A, r);
    return r;
}

__attribute__((always_inline)) inline Tx_Result MemoryPage::straightDeviceWrite(Channel<AccessWrite>* c,
                                                                              TransactionRecord& Q, uint64_t A) {
    if (Q.beatCount == 1) return straightDeviceBeat(this, c, Q, A);
    Tx_Result r = forwardToDevice<WriteTransaction>(*this, true, false, c->key, Q, A);
    if (__builtin_expect(c->fastDevice != this, 0)) afterStraightAccess(c, Q, A, r);
    return r;
}

void MemoryPage::afterStraightAccess(Channel<AccessRead>* c, TransactionRecord& Q, uint64_t A, Tx_Result r) {
    // The same look at the block's mode that singleRead and burstRead make after a device call, in
    // case the block has become memory meanwhile.
    if (block(uint32_t(A)).readMode() == ACCESSMODE_MEMORY && !owner_->options().tracked_memory) Q.readDirect = true;
    offerAfterAccess(c, r);
}

void MemoryPage::afterStraightAccess(Channel<AccessWrite>* c, TransactionRecord& Q, uint64_t A, Tx_Result r) {
    if (block(uint32_t(A)).writeMode() == ACCESSMODE_MEMORY && !owner_->options().tracked_memory) Q.writeDirect = true;
    offerAfterAccess(c, r);
}

Tx_Result accessDeviceStraight(Channel<AccessRead>* c, TransactionRecord& tx, uint64_t target) {
    // The page is read before the access starts, because the device call may change c->fastDevice.
    // The straight functions compare the two afterwards to notice that.
    MemoryPage* page = c->fastDevice;
    return c->accessServedBy(tx, false, [&] { return page->straightDeviceRead(c, tx, target); });
}

Tx_Result accessDeviceStraight(Channel<AccessWrite>* c, TransactionRecord& tx, uint64_t target) {
    MemoryPage* page = c->fastDevice;
    return c->accessServedBy(tx, false, [&] { return page->straightDeviceWrite(c, tx, target); });
}

namespace {
// The access's reference is taken here, so that the generator reaches this with a jump.
template <class D>
__attribute__((always_inline)) inline bool accessDeviceBeatHeld(Channel<D>* c, TransactionRecord& tx, uint64_t target) {
    // The device call may drop other references to the channel, so this one keeps it alive until
    // accessServedBy has returned. After release() the channel is not touched again; the result is
    // already in a local.
    c->addRef();
    MemoryPage* page = c->fastDevice;
    const Tx_Result r = c->accessServedBy(tx, false, [&] { return straightDeviceBeat(page, c, tx, target); });
    c->release();
    // Any result other than OK becomes false, so the caller cannot tell an abort from a declined
    // access by the return value alone.
    return r == Tx_Result::OK;
}
} // namespace

bool accessDeviceBeat(Channel<AccessRead>* c, TransactionRecord& tx, uint64_t target) {
    return accessDeviceBeatHeld(c, tx, target);
}

bool accessDeviceBeat(Channel<AccessWrite>* c, TransactionRecord& tx, uint64_t target) {
    return accessDeviceBeatHeld(c, tx, target);
}

// Carries out the atomic directly on the block's storage. It returns WONTPREFETCH on each path, so
// success or failure has to be read from the request record.
Tx_Result MemoryPage::farAtomicAtSlave(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A) {
    FarAtomicRequest* req = farAtomicOf(Q);
    if (!req) return Tx_Result::WONTPREFETCH;
    const uint32_t off = uint32_t(A & 0xFFF);
    req->serviceFound = true;
    // An operand that would run past its block is refused rather than written beyond it.
    if ((off & (blockSize() - 1)) + req->byteSize > blockSize()) {
        setTransactionResult(*req, Tx_Result::ABORT);
        return Tx_Result::WONTPREFETCH;
    }
    // Storage has to exist and read copies have to be revoked before the value changes. The block
    // reference is taken after both steps, so that B.wr is the storage in use.
    if (!block(off).wr) allocateBlockStorage(off);
    if (block(off).flags & COPYHOLDER) {
        uint64_t f = A & ~uint64_t(blockSize() - 1);
        revokeReadGrants(f, f + blockSize() - 1);
    }
    Block& B = block(off);
    B.flags |= WGRANT;
    uint8_t* p = B.wr + (off & (blockSize() - 1));
    req->apply(p);
    // Tracing comes after apply(), so p already points at the updated value.
    owner_->traceAtomicAccess(A, T, *req, p);
    return Tx_Result::WONTPREFETCH;
}

// The template body is in this source file, so code elsewhere can link to splitWidth only through
// these two instantiations.
template Tx_Result MemoryPage::splitWidth<true>(const TransactionAttributes&, TransactionRecord&, uint64_t);
template Tx_Result MemoryPage::splitWidth<false>(const TransactionAttributes&, TransactionRecord&, uint64_t);

} // namespace pv
