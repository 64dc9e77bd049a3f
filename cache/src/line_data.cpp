// Bytes moved between requests, lines, in-flight buffers and far atomics: the steps every read,
// write, fill, debug access and atomic of the engine shares.
#include <cstring>

#include "cache/gcache.h"
#include "cache/printers.h"

namespace cache {

void flushDeferredCopies(std::vector<DeferredCopy>& list) {
    for (const DeferredCopy& c : list)
        copyOverlappingBytes(AddrRange{c.sourceStart, c.sourceEnd}, c.source,
                             AddrRange{c.destinationStart, c.destinationEnd}, c.destination);
    std::vector<DeferredCopy>().swap(list);
}

DataSpan requestSpan(RequestRecord& r) {
    DataSpan s;
    s.data = r.data;
    s.range = r.range();
    s.metadataOp = r.metadataOp;
    s.request = r.record;
    s.attributes = &r.attributes;
    return s;
}

pv::Tx_Result readLineWithMetadata(RequestRecord& r, const DataSpan& line) {
    if (!r.data || !r.bytes()) return pv::Tx_Result::OK;
    return copyLineIntoSpan(requestSpan(r), line, r.address);
}

pv::Tx_Result completeReadFromLine(RequestRecord& r, const DataSpan& line, const uint8_t* fillStatus, uint32_t fillBeats,
                                   pv::Tx_Result error, const AddrRange& transaction) {
    if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
    // The line seen from the transaction's first byte, which is the request's. Beats the
    // metadata operation refused carry no data: they fail with the fill.
    const uint32_t least =
        readLineIntoRequestRange(r, line, transaction.start).isOK() ? 1u : uint32_t(pv::Tx_Result::ABORT);
    const uint64_t lineStart = (line.range.start + (r.tagged() - transaction.start)) & kAddressMask;
    uint32_t worst = 1, size = 1u << r.sizeCode;
    for (uint32_t b = 0; b < r.beats; ++b) {
        uint64_t first = r.address + uint64_t(b) * size - lineStart, last = first + size - 1;
        uint32_t w = least;
        for (uint64_t f = first / 8; f <= last / 8 && f < fillBeats; ++f) w = fillStatus[f] > w ? fillStatus[f] : w;
        if (r.beatStatus) r.beatStatus[b] = uint8_t(w);
        worst = w > worst ? w : worst;
    }
    r.statusesSet = r.beatStatus != nullptr;
    return worst < 2 ? pv::Tx_Result(pv::Tx_Result::OK) : error;
}

pv::Tx_Result completeWriteIntoLine(RequestRecord& r, const DataSpan& line, bool& changed, const AddrRange& transaction) {
    pv::FarAtomicRequest& fa = *r.atomic;
    changed = false;
    if (!fa.isWellFormed()) return pv::Tx_Result::ABORT;
    const uint64_t length = line.range.empty() ? 0 : line.range.end - line.range.start + 1;
    const uint64_t offset = (transaction.start & kAddressMask) - (line.range.start & kAddressMask);
    // Never past the line: an atomic that does not fit is not applied here.
    if (transaction.empty() || offset >= length || fa.byteSize > length - offset) {
        pv::setTransactionResult(fa, pv::Tx_Result::ABORT);
        return pv::Tx_Result::ABORT;
    }
    uint8_t* target = line.data + offset;
    // A metadata operation the atomic carries acts on the capability tags of the granules its
    // bytes cover: it may refuse the atomic, take it over (its completion is the answer) or let it be.
    uint8_t decision = 3;
    pv::MetaData::MetaDataBlock_t block;
    pv::MetaData::MetaDataOpContext context;
    pv::TransactionRecord scratch;
    uint8_t* status = line.status;
    const uint64_t first = offset & ~uint64_t(15);
    const uint64_t last = fa.byteSize ? (offset + fa.byteSize - 1) | 15 : first + 15;
    if (r.metadataOp && status) {
        block = pv::MetaData::MetaDataBlock_t::view(status + first / 16, last - first + 1,
                                                    (line.range.start & kAddressMask) + first);
        scratch.aceOperation = ACE::Default;
        scratch.sizeCode = 0;
        scratch.beatCount = fa.byteSize;
        context.address = transaction.start & kAddressMask;
        context.attributes = &r.attributes;
        context.tx = &scratch;
        context.block = &block;
        decision = r.metadataOp->checkAccess(context);
    }
    if (decision == 1 || decision == 2) {
        // Refused: the line still counts as changed when its covered tags carry a change mark.
        for (uint64_t g = first / 16; g <= last / 16; ++g) changed |= (status[g] & 0x50) != 0;
        pv::setTransactionResult(fa, pv::Tx_Result::ABORT);
        return pv::Tx_Result::ABORT;
    }
    // An atomic performed changes its bytes, whatever value it leaves there (a failed
    // compare-and-swap, an add of 0).
    // The line answers OK for every well-formed atomic; the request's own result is the one
    // its executor gave (a metadata operation of an odd size is not performed).
    changed = true;
    fa.apply(target);
    fa.serviceFound = true;
    if (decision == 0) return r.metadataOp->applyToAccess(context, pv::Tx_Result::OK);
    return pv::Tx_Result::OK;
}

} // namespace cache
