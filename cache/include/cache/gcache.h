// The generic cache engine: one engine over a policy object. The policy says what the cache
// stores (sets and ways, or only phantom entries for a cache of size zero) and which memory
// types it caches; the engine holds the tag and data RAM, the hazard checker, the statistics and
// the line buffers, and implements the request, snoop and downstream steps every cache shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/address_range.h"
#include "cache/debug_entry.h"
#include "cache/hazard_checker.h"
#include "cache/in_flight.h"
#include "cache/line_buffer.h"
#include "cache/statistics.h"
#include "cache/tag_ram.h"
#include "mfw/deferred_allocator.h"
#include "pv/far_atomic.h"
#include "pv/transaction.h"

namespace DVM {
class Message;
}

namespace cache {

using PortSet = std::array<uint64_t, 4>; // 256 upstream ports
inline bool portBit(const PortSet& s, uint32_t p) { return p < 256 && ((s[p / 64] >> (p % 64)) & 1); }
inline void setPortBit(PortSet& s, uint32_t p, bool on) {
    if (p >= 256) return;
    uint64_t m = uint64_t(1) << (p % 64);
    s[p / 64] = on ? (s[p / 64] | m) : (s[p / 64] & ~m);
}
inline bool anyPort(const PortSet& s) { return s[0] | s[1] | s[2] | s[3]; }

// The cache component's memory-type switches, from which its policy's five masks are computed.
struct MemoryTypeSwitches {
    bool innerCacheable = true, supportsWa = true, supportsRa = true, supportsWb = true, supportsWt = false;
    bool ignoreWaHint = false, ignoreRaHint = false, alwaysBuffered = false;
    bool ignoreAbortOnWa = false, impreciseAbortOnWa = false, allocateExclusiveWtRead = false;
};

// The instruction-cache invalidations a cache acted on, by kind.
struct DvmCounts {
    uint32_t physicalInvalidates = 0;
    uint32_t allInvalidates = 0; // ICIALLUIS
    uint32_t secureByAsidAndVa = 0, guestAll = 0, guestByVa = 0, hypervisor = 0;
};

// What a policy decides. The sized and the zero-size system caches are two values of it.
struct CachePolicy {
    bool sized = false;           // false: one set of one way, lines live only in phantom entries
    bool isInner = false;         // the inner memory type judges cacheability (else the outer)
    uint16_t cacheableMask = 0;   // by 4-bit memory type (mask A)
    // By memory type, the allocations: a read's (an exclusive read's in exclusiveMask), a write's.
    uint16_t nonExclusiveMask = 0;
    uint16_t exclusiveMask = 0;
    uint16_t allocateMask = 0;
    uint16_t writeThroughMask = 0;
    // What a non-snooping write (or far atomic) does when its line cannot be allocated: send it
    // downstream, else drop it (reported), else ABORT.
    bool writeAroundOnFailedAllocation = false;
    bool dropOnFailedAllocation = false;
    // The one set decode of this cache, used by every lookup (requests, maintenance, debug);
    // with `hashed`, addresses of configured set groups decode through their group.
    uint64_t (*setDecode)(const Geometry&, uint64_t, EntryRange&) = nullptr;
    bool hashed = false;
    // How the write-back of data a snoop handed over is typed: 0 both memory types 6, 1 the
    // word the holder answered with, 2 both memory types 15 (the system cache), else unchanged.
    uint32_t snoopMemoryTypeMode = 2;
    // A shared read without beats (a direct-access window request) that misses takes its line when
    // its memory type allocates on reads; the system cache answers it WONTPREFETCH.
    bool zeroBeatReadsAllocate = false;
    // A snoop that hits a line of a smaller domain keeps the hit when the request that caused it
    // (else the snoop itself, as the system cache judges) is a maintenance operation.
    bool snoopCheckByCause = false;
    // The cache component's entry operations: a line turns dirty before its grants are withdrawn,
    // and the holders are told its range without the non-secure bit. The system cache withdraws
    // first, and tells the range as its lines carry it.
    bool dirtyBeforeWithdrawal = false;
    bool grantRangesWithoutWorld = false;
    // A line's changes of state withdraw every grant on it, readers' too (the cache component);
    // the system cache's withdraw only writers', a reader's going with the line.
    bool readGrantsWithdrawnByChanges = false;
    // A write's grant hands out the line for writing only (the cache component); the system
    // cache's grant is one pointer to the line, for reading as well.
    bool writeGrantsWriteOnly = false;
    // The report of a holder's dirty data while the line is dirty here ends with a blank line in
    // the cache component, as in every far atomic; the system cache's writes and preloads end it
    // with its last line.
    bool blankLineAfterDirtyClaim = false;
    // The read handlers hand out the read's direct-access region as they copy the line (the
    // cache component); the system cache's port offers it when the request is answered.
    bool readHandlersGrant = false;
    // A dirty line released is heard turning clean first (the cache component).
    bool releasedDirtyLinesTurnClean = false;
    // A write around the cache whose merge was refused and whose line write below failed too
    // answers that write's failure (the cache component and the system cache without storage);
    // the sized system cache answers ABORT.
    bool failedLineWriteBeforeMerge = false;
    // A ReadUnique whose fetch fails reads an empty line (the system cache); the cache component
    // serves the bytes that arrived.
    bool failedUniqueFetchReadsEmptyLine = false;
    // A line fill, and the claim that makes a filled line unique, leave the access's latency as
    // it was (the cache component); the system cache adds what the side below took.
    bool fillsAddNoLatency = false;
    // The message counter counts each output statement of a contradiction's report, one per line
    // it prints (the cache component); the system cache counts each report once.
    bool countsEveryStatement = false;
    // A maintenance write-back that fails is counted without a message (the cache component).
    bool quietFailedMaintenanceWriteBacks = false;
    // A debug read served below after a holder said it shares the line answers IsShared alone
    // (the system cache without storage); the others add IsShared to what the side below said.
    bool sharedDebugReadAnswersIsSharedAlone = false;
    // Evict and the barriers go on below (the system caches); the cache component answers them itself.
    bool barriersPassThrough = false;
    // entry_after_far_atomic gives as the transaction's start the first byte of the atomic's
    // line (the system caches); the cache component gives the atomic's own first byte.
    bool farAtomicTracedFromItsLine = false;
    // The switches the cache component computes the masks (and the inner selector) from.
    MemoryTypeSwitches switches;

    static CachePolicy sizedSystemCache();
    static CachePolicy zeroSizeSystemCache();
};
static_assert(offsetof(CachePolicy, sized) == 0 && offsetof(CachePolicy, isInner) == 1 &&
                  offsetof(CachePolicy, cacheableMask) == 2,
              "a read hit's judgement reads the policy's first word");

// One request of at most one line, cut from an upstream access.
// A far atomic as the entry takes it in: its service request, the attributes it goes on with
// (not address-routed and service kind cleared), its address and the bus request's metadata
// operation, passed on when it is forwarded.
struct FarAtomicAccess {
    pv::FarAtomicRequest* request = nullptr;
    pv::TransactionAttributes attributes;
    uint64_t address = 0;
    pv::MetaData::MetaDataOpInterface* metadataOp = nullptr;
};

struct RequestRecord {
    // The flags share one word, without pads (152 bytes, not 176): a request is copied and built
    // whole on every access. The key, set, entry and flags keep their offsets.
    uint32_t port = 0xFFFFFFFFu;
    ACE::ace_operation_t operation = ACE::NoOperation; // a record's operation is set before it is served
    pv::TransactionAttributes attributes;
    uint64_t address = 0;       // first byte, 56 bits
    uint32_t beats = 0;
    int32_t sizeCode = -1;
    uint8_t* data = nullptr;
    uint8_t* beatStatus = nullptr;
    uint64_t latency = 0;       // reported by the hit and miss traces
    uint64_t addedLatency = 0;  // the hit and miss latencies applied, added to the access's latency
    uint64_t key = 0;
    EntryRange set;             // the key's set, from the same decode
    uint32_t entry = kNoEntry;
    bool inRange = false;
    bool inconsistent = false;  // once described, a request stays so
    bool aliasChecked = false;  // its lookup's checks looked at the other world's copy
    bool isRead = true;
    uint8_t responseFlags = 0;  // the coherent response handed back upstream
    bool statusesSet = false;   // the handler wrote every beat status itself
    bool preload = false;       // a preload: no data, never forwarded
    // The key, set and entry are the lookup's of this turn, with nothing changed since: the
    // dispatch takes them as they are and neither decodes nor looks again.
    bool lookedUp = false;
    uint64_t belowLatency = 0;  // the ticks its accesses below took, added to the access's latency too
    simple_hazard_checker::LineScope* scope = nullptr; // the request's turn on its lines
    // A far atomic: the bytes [address, address + beats - 1] (sizeCode 0, no data pointer).
    pv::FarAtomicRequest* atomic = nullptr;
    pv::MetaData::MetaDataOpInterface* metadataOp = nullptr;
    // The bus record the request was cut from (its metadata operation is asked over it).
    pv::TransactionRecord* record = nullptr;

    // Back to the initial state: NoOperation, no range, entry and downstream port -1.
    void reset() { *this = RequestRecord{}; }
    uint64_t bytes() const { return sizeCode < 0 ? 0 : uint64_t(beats) << sizeCode; }
    // beats and sizeCode as one word, and its value for one beat of 8 bytes.
    uint64_t beatsAndSize() const {
        uint64_t w;
        std::memcpy(&w, &beats, sizeof w);
        return w;
    }
    // The operation and the attribute word as one word, laid out as a read hit's memo keeps them.
    uint64_t operationAndWord() const {
        uint64_t w;
        std::memcpy(&w, &operation, sizeof w);
        return w;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr uint64_t kOneBeatOf8 = 1 | uint64_t(3) << 32;
#else
    static constexpr uint64_t kOneBeatOf8 = uint64_t(1) << 32 | 3;
#endif
    uint64_t tagged() const { return (address & kAddressMask) | (attributes.isNonSecure() ? kNonSecureBit : 0); }
    // The bytes the request covers (pv::transactionAddressRange).
    AddrRange range() const;
    // The bytes it carries: none without data.
    AddrRange dataRange() const { return bytes() ? range() : AddrRange{}; }
    uint32_t domain() const { return attributes.domain(); }
    bool shareable() const { return domain() == 1 || domain() == 2; }
    // The lines the request touches (cache::transactionLineRange).
    AddrRange lines(uint64_t lineMask) const;
    // The hook a snoop answered into the request's own data carries. A later piece of an access
    // cut at a line boundary cannot tell the hook where its bytes sit, so it goes without.
    pv::MetaData::MetaDataOpInterface* snoopHook() const {
        return record && record->data && data && data != record->data ? nullptr : metadataOp;
    }
};

} // namespace cache

namespace pv {
// The bytes a request covers; a request without data covers the byte at its address.
inline cache::AddrRange transactionAddressRange(const cache::RequestRecord& r) {
    const uint64_t n = r.bytes() ? r.bytes() : 1;
    // Addresses are 56 bits: a request that runs past the top covers nothing.
    const uint64_t last = (r.address & cache::kAddressMask) + n - 1;
    if (last > cache::kAddressMask) return cache::AddrRange{};
    return cache::AddrRange{r.tagged(), last | (r.tagged() & cache::kNonSecureBit)};
}
} // namespace pv

namespace cache {

// The cache component's name for the record of one line piece of an upstream access.
using UpstreamRequest = RequestRecord;
inline AddrRange RequestRecord::range() const { return pv::transactionAddressRange(*this); }
// The request's and the snoop's ranges widened to whole lines; an empty range stays empty.
inline AddrRange transactionLineRange(uint64_t lineMask, const RequestRecord& r) { return lineAligned(r.range(), lineMask); }
// A snoop carries its range whole, [first, last] with the world in bit 63.
inline AddrRange snoopRange(const ACE::SnoopRequest& s) { return AddrRange{s.first, s.last}; }
inline AddrRange snoopLineRange(uint64_t lineMask, const ACE::SnoopRequest& s) {
    return lineAligned(snoopRange(s), lineMask);
}
inline AddrRange RequestRecord::lines(uint64_t lineMask) const { return transactionLineRange(lineMask, *this); }
static_assert(offsetof(RequestRecord, sizeCode) == offsetof(RequestRecord, beats) + sizeof(uint32_t), "beats and size are one word");
static_assert(offsetof(RequestRecord, attributes) == offsetof(RequestRecord, operation) + sizeof(uint32_t) &&
                  offsetof(pv::TransactionAttributes, attributeWord) == 0 && sizeof(ACE::ace_operation_t) == 4,
              "the operation and the attribute word are one word");

// What an access below gives back besides its result.
struct DownstreamAnswer {
    uint8_t responseFlags = 0;
    uint64_t latency = 0; // the ticks the side below annotated
};

// The cache's downstream side: port 1 serves the configured range, port 0 everything else.
class DownstreamPorts {
public:
    virtual ~DownstreamPorts() = default;
    virtual pv::Tx_Result access(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                 ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                                 uint32_t beats, int32_t sizeCode, DownstreamAnswer& answer) = 0;
    // The same with a metadata operation carried along (ignored by ports without metadata).
    virtual pv::Tx_Result accessWithMetadata(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                             ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                             uint8_t* status, uint32_t beats, int32_t sizeCode,
                                             DownstreamAnswer& answer, pv::MetaData::MetaDataOpInterface* metadata) {
        (void)metadata;
        return access(port, isRead, attributes, operation, address, data, status, beats, sizeCode, answer);
    }
    // A line's fill or write-back with its capability-tag metadata operation (ports without
    // metadata carry the access alone).
    virtual pv::Tx_Result accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                                     ACE::ace_operation_t operation, uint64_t address, uint8_t* data,
                                     uint8_t* status, uint32_t beats, int32_t sizeCode, DownstreamAnswer& answer,
                                     pv::MetaData::MetaDataOpInterface* metadata) {
        (void)metadata;
        return access(port, isRead, attributes, operation, address, data, status, beats, sizeCode, answer);
    }
    // Plans an entry's write-back before it leaves through the port: the operation sent, its
    // attribute word rewritten in place; NoOperation sends nothing (an Evict not sent drops the
    // entry). Unchanged by default.
    virtual ACE::ace_operation_t planWriteBack(uint32_t port, ACE::ace_operation_t operation, uint32_t& attributeWord) {
        (void)port;
        (void)attributeWord;
        return operation;
    }
    // Asked before a far atomic that no line here holds goes below: true when the atomic's domain
    // ends at this cache, which then performs it itself (a read and a write), with the operation
    // and attribute word rewritten for the side below. False by default: it is handed on.
    // Asked before a write that went around the cache takes a holder's dirty line down with it:
    // true when the write stays inside this cache's domain, so the two go down merged as one
    // write of the line. False by default: the line is written back and the write follows.
    virtual bool writeEndsHere(uint32_t port, ACE::ace_operation_t operation, uint32_t attributeWord) {
        (void)port;
        (void)operation;
        (void)attributeWord;
        return false;
    }
    virtual bool farAtomicEndsHere(uint32_t port, ACE::ace_operation_t& operation, uint32_t& attributeWord) {
        (void)port;
        (void)operation;
        (void)attributeWord;
        return false;
    }
    // Hands a service request (a far atomic) to the port's master; nothing when it has none.
    // The broadcast decision for an operation about to leave through the port: true keeps it
    // inside this cache's domain. The system caches keep nothing.
    virtual bool keptInsideDomain(uint32_t port, ACE::ace_operation_t operation, uint32_t attributeWord) {
        (void)port, (void)operation, (void)attributeWord;
        return false;
    }
    // The entry of the operation map (maintenance operations: the maintenance map) for an
    // operation kept inside: the operation in bits 0-6, bit 7 clearing the domain and bit 23.
    virtual uint8_t mappedOperation(ACE::ace_operation_t operation) { return uint8_t(operation); }
    virtual void sendServiceRequest(uint32_t port, uint64_t value, void* request,
                                    const pv::TransactionAttributes& attributes, uint64_t address,
                                    pv::MetaData::MetaDataOpInterface* metadata) {
        (void)port; (void)value; (void)request; (void)attributes; (void)address; (void)metadata;
    }
};
// The cache's upstream side, for snoops; false when the port has no bound snoop behaviour.
class UpstreamPorts {
public:
    virtual ~UpstreamPorts() = default;
    virtual bool snoop(uint32_t port, ACE::SnoopRequest& request) = 0;
    // The port's debug snoop channel, which changes no state; the plain one when it has none.
    virtual bool debugSnoop(uint32_t port, ACE::SnoopRequest& request) { return snoop(port, request); }
    // The component's DVM node finds its neighbours again through every enabled, bound port.
    virtual void rediscoverDVMNeighbours() {}
};

// The drand48 sequence that picks the store-exclusives to fail, kept per engine (never the
// process-wide generator) and restarted from its initial state by every reset.
struct StoreExclusiveRandom {
    unsigned short state[3] = {0x330E, 0xABCD, 0x1234}; // 0x1234ABCD330E, low word first
    void restart() { *this = StoreExclusiveRandom(); }
    double next();
    uint32_t draw(); // the 32-bit draw of two steps
};


// The bits an attribute word's low ten bits add to a line's key (hittable hints and domain), by
// word, from kShift up: every access's lookup decodes them, so they are looked up rather than
// tested bit by bit.
namespace key_attributes {
constexpr unsigned kShift = 56;
static_assert(tag::IHittable == uint64_t(1) << kShift && tag::OHittable == uint64_t(2) << kShift &&
                  tag::DomainShift == kShift + 2,
              "the hints and the domain are four bits together");
constexpr uint64_t of(uint32_t w) {
    return ((w & 0x0C) ? tag::IHittable : 0) | ((w & 0xC0) ? tag::OHittable : 0) |
           (uint64_t((w >> 8) & 3) << tag::DomainShift);
}
inline constexpr std::array<uint8_t, 0x400> kTable = [] {
    std::array<uint8_t, 0x400> t{};
    for (uint32_t w = 0; w < 0x400; ++w) t[w] = uint8_t(of(w) >> kShift);
    return t;
}();
} // namespace key_attributes

// --- moving bytes between requests and lines (a line span: a line's data, its status bytes and
// its range; a request's bytes start at its address)
// The request's bytes of the line: without a metadata operation a plain copy; with one, the
// operation is asked first over the line's tags and may refuse (ABORT, nothing copied) or
// complete the read. A request without data or bytes gets nothing and OK.
pv::Tx_Result readLineWithMetadata(RequestRecord& r, const DataSpan& line);
// The request as the span copies see it: its bytes, its metadata operation and its record.
DataSpan requestSpan(RequestRecord& r);
inline void copyLineBytes(RequestRecord& r, const DataSpan& line) {
    const uint64_t lineStart = line.range.start & kAddressMask;
    const uint64_t length = line.range.empty() ? 0 : line.range.end - line.range.start + 1;
    const uint64_t offset = r.address - lineStart;
    if (r.bytes() == 8 && offset + 8 <= length && r.data)
        std::memcpy(r.data, line.data + offset, 8);
    else
        copyOverlappingBytes(lineStart, line.data, length, r.address, r.data, r.bytes());
}
// A request's bytes gathered into the slot's wide record from its first byte, with a status byte
// per 16 bytes and each byte's beat status; the slot takes its record (from its free list or
// newly made) first.
inline LineView gatherRequestIntoWideBuffer(LineBufferPool& slot, const RequestRecord& r) { return slot.takeB(r); }
inline pv::Tx_Result readLineIntoRequest(RequestRecord& r, const DataSpan& line) {
    if (!r.data || !r.bytes()) return pv::Tx_Result::OK;
    if (r.metadataOp) return readLineWithMetadata(r, line);
    copyLineBytes(r, line);
    return pv::Tx_Result::OK;
}
// The line seen from the request's address where the line's bytes start at baseAddress, read
// into the request; a request with no beats is done at once.
inline pv::Tx_Result readLineIntoRequestRange(RequestRecord& r, const DataSpan& line, uint64_t baseAddress) {
    if (r.beats == 0) return pv::Tx_Result::OK;
    DataSpan from = line;
    const uint64_t shift = r.tagged() - baseAddress;
    from.range.start += shift;
    from.range.end += shift;
    return readLineIntoRequest(r, from);
}
// A read answered from a line whose fill failed: WONTPREFETCH without beats; else the bytes that
// arrived (readLineIntoRequest over the line rebased to the transaction's first byte), each beat
// the worst status of its bytes (at least OK; byte i of the line has its fill beat's status,
// fillStatus[i / 8], beats past fillBeats count OK; a refused metadata operation fails them all),
// and `error` when one of them failed.
pv::Tx_Result completeReadFromLine(RequestRecord& r, const DataSpan& line, const uint8_t* fillStatus, uint32_t fillBeats,
                                   pv::Tx_Result error, const AddrRange& transaction);
// The write's bytes where they meet the line (whole 64-bit ranges: the worlds never meet); the
// status bytes are left alone. Always OK.
inline pv::Tx_Result copyWriteDataToLine(const RequestRecord& r, const DataSpan& line) {
    if (r.bytes()) copyOverlappingBytes(r.range(), r.data, line.range, line.data);
    return pv::Tx_Result::OK;
}
// The write's data into the line, the access's metadata operation asked over the range first
// (`changed`: whether a byte or a tag changed).
pv::Tx_Result writeRequestIntoLineB(RequestRecord& r, const DataSpan& line, bool* changed);
// The request's far atomic performed on the line at the transaction's first byte; `changed` tells
// that the line changed (every atomic performed, or a refused one whose granules carry tag
// changes). Malformed, or not inside the line: ABORT and nothing changed. The atomic's metadata
// operation is asked first over the granules of its bytes: it may refuse (ABORT) or complete it.
pv::Tx_Result completeWriteIntoLine(RequestRecord& r, const DataSpan& line, bool& changed, const AddrRange& transaction);

class GCache : public NumberOfCacheEntries_if {
public:
    // The record each dispatched piece of an access, and each access the engine makes, goes on.
    using RequestRecord = cache::RequestRecord;

    GCache(const CachePolicy& policy, uint32_t lineLength, uint32_t sets, uint32_t ways, uint32_t phantoms);
    ~GCache() override;
    GCache(const GCache&) = delete;
    GCache& operator=(const GCache&) = delete;

    // No direct-access grant is made while a grant-preventing trace source is subscribed; the
    // grants out are withdrawn when the first one subscribes.
    bool grantsAllowed() const { return ram_.prefetchPreventers == 0; }

    const CachePolicy& policy() const { return policy_; }
    CachePolicy& policy() { return policy_; }
    const Geometry& geometry() const { return geometry_; }
    TagAndDataRam& ram() { return ram_; }
    pv::statistics_with_mismatched_attribute_checker_t<stats_t>& statistics() { return stats_; }
    simple_hazard_checker& hazards() { return hazards_; }
    trace_source_details::default_allocator& deferred() { return deferred_; }
    LineBufferFreeLists& lineBuffers() { return buffers_; }
    // A request's bytes, a status byte per 16 of them and each byte's beat status copied into the
    // holder's record, which the holder takes from this engine's free list (or makes) first.
    LineView fillLineBuffer(const RequestRecord& r, LineBufferPool& holder) { return holder.takeB(r); }
    // Buffers of outstanding downstream accesses, in registration order (debug reads overlay them).
    InFlightList& inFlight() { return inFlight_; }
    const InFlightList& inFlight() const { return inFlight_; }
    // The second list: buffers holding dirty data a holder handed over.
    const InFlightList& dirtyInFlight() const { return dirtyInFlight_; }
    uint32_t regularEntries() const { return geometry_.sets * geometry_.ways; }
    uint32_t phantomCount() const { return phantoms_; }

    // Re-sizes the RAM: every entry invalid, grants withdrawn first.
    void setGeometry(uint32_t lineLength, uint32_t sets, uint32_t ways);
    // The policy's five memory-type masks, its inner selector and its failed-allocation rules
    // computed again from its switches.
    static void recomputeMemoryTypeMasks(CachePolicy& policy);
    // `regular` entries of `lineLength` bytes and the phantom entries after them, the RAM sized to
    // hold them all.
    void setNumberOfCacheEntries(uint32_t lineLength, uint32_t regular) final;
    // The cache component's name of the same sizing.
    void setNumberOfEntries(uint32_t lineLength, uint32_t regular) { setNumberOfCacheEntries(lineLength, regular); }

    void setDownstream(DownstreamPorts* d) { downstream_ = d; }
    void setUpstream(UpstreamPorts* u) { upstream_ = u; }
    // When the component leaves reset: its DVM neighbours are found again through its ports,
    // then the deferred trace records are delivered.
    void announceDvmPorts() {
        if (upstream_) upstream_->rediscoverDVMNeighbours();
        deferred().flush();
    }
    void setName(const std::string& n) { name_ = n; hazards_.setOwnerName(n); }
    const std::string& name() const { return name_; }

    // Settings of the owning component.
    AddressRange configuredRange; // empty until set
    bool nonCoherentDownstream = true;
    PortSet snoopTargets{};
    uint64_t snoopIssueLatency = 0; // added to a snoop's latency for every holder asked
    // Added to an access the cache serves from a line it holds, or misses in (none by default).
    uint64_t hitLatency = 0, missLatency = 0;
    void applyLatency(RequestRecord& r, uint64_t l) {
        r.latency = l;
        r.addedLatency += l;
    }

    // --- lookup
    uint64_t decode(uint64_t tagged, EntryRange& set) const {
        if (policy_.hashed && setGroups.withSets) return setIndexRangeHashed(geometry_, setGroups, tagged, set);
        // The plain decode, the common one, without the call.
        if (policy_.setDecode == &setIndexRange) return plainSetIndexRange(geometry_, tagged, set);
        return policy_.setDecode(geometry_, tagged, set);
    }
    bool plainDecode() const { return !(policy_.hashed && setGroups.withSets); }
    // The plain decode reads neither the world bit nor the line offset: a line's two copies
    // share the set of any address within it.
    bool worldsShareSets() const { return plainDecode() && policy_.setDecode == &setIndexRange; }
    // The slices' set groups the hashed decode reads (the sized cache only).
    SetGroups setGroups;
    // Groups a miss may allocate in (bit per group).
    uint64_t allocatingGroups = ~uint64_t(0);
    // The key of a request: the line address through the set decode (its set range into `set`)
    // with its non-secure bit and the hint and domain bits of the request's attribute word.
    uint64_t lookupKeyForTransaction(const RequestRecord& r, EntryRange& set) const {
        return withAttributes(decode(r.tagged(), set), r);
    }
    // The same key of a request cut from a read transaction, from a write transaction, and of a
    // far atomic's record.
    uint64_t lookupKeyForReadRequest(const RequestRecord& r, EntryRange& set) const {
        return lookupKeyForTransaction(r, set);
    }
    uint64_t lookupKeyForWriteRequest(const RequestRecord& r, EntryRange& set) const {
        return lookupKeyForTransaction(r, set);
    }
    uint64_t lookupKeyForSnoop(const RequestRecord& r, EntryRange& set) const { return lookupKeyForTransaction(r, set); }
    // The key of a line address: the request's hittable hints and domain added.
    static uint64_t withAttributes(uint64_t line, const RequestRecord& r) {
        return line | (uint64_t(key_attributes::kTable[r.attributes.attributeWord & 0x3FF]) << key_attributes::kShift);
    }
    uint32_t findEntry(uint64_t key) const {
        EntryRange set;
        decode(key, set);
        return ram_.findEntry(key, set);
    }

    // --- entry operations (each withdraws grants before it changes state)
    void markDirty(uint32_t e);
    void markClean(uint32_t e);
    void setUnique(uint32_t e, bool unique);
    void releaseEntry(uint32_t e);
    void allocateWriteIntoEntry(uint32_t e, const RequestRecord& r, bool dirty, bool unique);
    // The cache component's names of the same entry operations.
    void markCleanB(uint32_t e) { markClean(e); }
    void setUniqueB(uint32_t e, bool unique) { setUnique(e, unique); }
    void releaseEntryB(uint32_t e) { releaseEntry(e); }
    void markDirtyB(uint32_t e) { markDirty(e); }
    // The general cache component's names of the same: the release, the dirty bit set or cleared.
    void invalidateEntry(uint32_t e) { releaseEntry(e); }
    void setDirty(uint32_t e, bool dirty) { dirty ? markDirty(e) : markClean(e); }
    // A write-back of the entry: false when nothing is to be written.
    struct EvictRecord {
        AddrRange range;
        uint32_t entry = kNoEntry;
        ACE::ace_operation_t operation = ACE::NoOperation;
        bool keepLine = false;
        pv::TransactionAttributes attributes;
        int32_t sizeCode = 3;
        uint32_t beats = 0;
    };
    bool evictEntry(uint32_t e, EvictRecord& out, bool keepLine);
    bool evictEntryB(uint32_t e, EvictRecord& out, bool keep) { return evictEntry(e, out, keep); }
    bool prepareWriteBack(uint32_t e, EvictRecord& out, bool keep) { return evictEntry(e, out, keep); }
    // The record's line operation below, then the entry brought in line with it: clean whatever
    // the answer, and released unless the record keeps the line.
    pv::Tx_Result issueDownstreamB(uint32_t e, const EvictRecord& record);
    pv::Tx_Result issueWriteBack(const EvictRecord& record) { return issueDownstreamB(record.entry, record); }
    uint32_t allocatePhantomEntry();
    void releasePhantomEntry(uint32_t e);
    // A phantom entry held for one operation: given back where release() is called or, on any
    // other way out (a slave's throw, a thread unwinding), when the scope ends.
    class PhantomEntry {
    public:
        explicit PhantomEntry(GCache& g) : g_(g), e_(g.allocatePhantomEntry()) {}
        ~PhantomEntry() { release(); }
        uint32_t entry() const { return e_; }
        void release() {
            g_.releasePhantomEntry(e_);
            e_ = kNoEntry;
        }
        PhantomEntry(const PhantomEntry&) = delete;
        PhantomEntry& operator=(const PhantomEntry&) = delete;

    private:
        GCache& g_;
        uint32_t e_;
    };
    // The system cache's name for the same holder.
    using PhantomEntryGuard = PhantomEntry;
    // Resets the engine: RAM cleared when discard, phantoms freed, victim state reset.
    void resetState(bool discard);
    // Every access in flight forgotten, on both lists: lines no longer reach their buffers.
    void emptyInflightLists() {
        inFlight_.unlinkAll();
        dirtyInFlight_.unlinkAll();
    }
    // Drops every line (only the non-secure ones with nsOnly); dirty data is lost and, given a
    // message, reported: the first ten lines, "    ..." and the total. Returns the dirty count.
    uint32_t invalidateAllReportDirty(bool nsOnly, const char* message);
    uint32_t invalidateAll(bool nsOnly, const char* message) { return invalidateAllReportDirty(nsOnly, message); }
    uint32_t invalidateAllWithReport(bool nsOnly, const char* message) {
        return invalidateAllReportDirty(nsOnly, message);
    }
    // Drops the line holding the address (non-secure bit 63); a dirty line is reported with the
    // message and loses its data, or with ifClean stays. True when a dirty line was dropped.
    bool invalidateByAddress(uint64_t tagged, const char* message, bool ifClean);
    bool invalidateLineCheckDirty(uint64_t tagged, const char* message, bool keepDirty) {
        return invalidateByAddress(tagged, message, keepDirty);
    }
    // invalidateAllReportDirty over the lines of both worlds, or of the non-secure world only;
    // the deferred trace records are delivered on every way out, a slave's throw included.
    uint32_t invalidateAllBothWorlds(const char* message) { return invalidateAllThenFlush(false, message); }
    uint32_t invalidateAllNonSecure(const char* message) { return invalidateAllThenFlush(true, message); }
    uint32_t invalidateAllThenFlush(bool nsOnly, const char* message) {
        struct Flush {
            trace_source_details::default_allocator& d;
            ~Flush() { d.flush(); }
        } flush{deferred_};
        return invalidateAllReportDirty(nsOnly, message);
    }

    // --- DVM messages: instruction-cache invalidations drop the lines they name
    // Off: every message passes untouched (the component's "ignore_local_dvm_messages").
    bool localDvmProcessing = true;
    // The invalidations acted on, by kind.
    DvmCounts dvmCounts;
    // `fromUpstream` and `port` tell where the message came from; neither changes what it does.
    // Always 0 (DVM "ok").
    uint32_t handleInstructionCacheDVM(bool fromUpstream, uint32_t port, const DVM::Message* m);
    uint32_t handleLocalDVMMessage(bool fromUpstream, uint32_t port, const DVM::Message* m) {
        return handleInstructionCacheDVM(fromUpstream, port, m);
    }
    // The node's two ways in: the ports the message may go on to start as every port (upstream
    // and downstream for one from upstream, upstream for one from below); the handler's result,
    // never below 0.
    int32_t dvmMessageFromUpstream(PortSet& upstreamPorts, PortSet& downstreamPorts, uint32_t port,
                                   const DVM::Message* m);
    int32_t dvmMessageFromDownstream(PortSet& upstreamPorts, uint32_t port, const DVM::Message* m);
    // Writes a dirty line back (then drops it when invalidate; a clean one is just dropped). A
    // failed write-back keeps the line valid and dirty and is answered with its result. A
    // system-domain line is left alone (valid, dirty or not) unless evenSystemLines, which
    // writes a dirty one down before dropping it: for callers whose line must go.
    pv::Tx_Result writeBackEntry(uint32_t e, bool invalidate, bool evenSystemLines = false);
    // A dirty system-domain line, which eviction leaves alone, written down (WriteNoSnoop) and
    // marked clean before it goes; a failure keeps it dirty.
    pv::Tx_Result writeBackSystemLine(uint32_t e);
    // Writes back (and, when invalidate, drops) every line, system-domain lines too, each once no
    // other master works on it and held busy while its data goes down; failed write-backs keep
    // the line dirty.
    pv::Tx_Result cleanOrInvalidateAll(bool invalidate);
    // The cache component's maintenance of one entry: a dirty line written back (WriteNoSnoop or
    // WriteClean, kept; WriteBack when invalidate, then dropped) and, with invalidate, a clean
    // one dropped without a write; invalid and system-domain lines are left alone. The entry is
    // first waited for while another master's transaction holds it, then held busy for the
    // operation. The result is the write's (OK without one), `downstreamPort` its port (-1).
    pv::Tx_Result cleanEntryForMaintenance(uint32_t e, bool invalidate, uint32_t& downstreamPort);
    // Told of each line cleanEntryForMaintenance drops, before its write and its release.
    std::function<void(uint32_t entry, uint64_t tag, bool clean)> onMaintenanceEviction;
    // The line of the tagged address (its non-secure bit 63) cleaned, or cleaned and invalidated,
    // in the hazard transaction of its range; nothing when no entry holds it. A failed write is
    // told to onImpreciseAbort.
    void cleanLineByAddress(uint64_t tagged, bool invalidate);
    // The entry at the set and way cleaned (a non-secure operation leaves secure lines alone); the
    // state its set/way trace reports: 'I' invalid (or dropped), 'D'/'C' a secure line left
    // dirty or clean, 'x' a line that was dirty, 'X' a clean one; 0 for a set or way out of range.
    uint8_t cleanLineBySetWay(uint32_t set, uint32_t way, bool nonSecure, bool invalidate);
    // Another master's thread may be working on the entry (a fill, a write-back): its turn ends
    // first.
    void waitWhileLineBusy(uint32_t e, uint32_t operation);
    // The entry holding the key's line (kNoEntry when none), found once it is not busy for the
    // operation: the line may move or go while waited for, so the search starts again after.
    uint32_t findEntryWaiting(uint64_t key, uint32_t operation);

    // --- downstream
    uint32_t portFor(uint64_t address) const { return configuredRange.holds(address) ? 1 : 0; }
    // The operation a non-coherent downstream gets (NoOperation: not sent), with the attribute word.
    static ACE::ace_operation_t nonCoherentOperation(ACE::ace_operation_t op, uint32_t& attributeWord);
    // A request that goes around the cache takes its own metadata operation down, so that the
    // tags below see its access; `lineTags`: a line fill's operation on the entry's tags instead.
    // Requests the engine makes for a line (claims, fetches) carry none.
    // `rewrite`: a non-coherent side below gets the operation's non-coherent form.
    pv::Tx_Result issueDownstream(RequestRecord& r, pv::MetaData::MetaDataOpInterface* lineTags = nullptr,
                                  bool rewrite = true);
    // The read and the write form of the same issue.
    pv::Tx_Result issueDownstreamRead(RequestRecord& r, pv::MetaData::MetaDataOpInterface* lineTags = nullptr) {
        r.isRead = true;
        return issueDownstream(r, lineTags);
    }
    pv::Tx_Result issueDownstreamWrite(RequestRecord& r) {
        r.isRead = false;
        return issueDownstream(r);
    }
    // The downstream port of a range from the configured range: 1 when the whole range lies
    // inside it, 0 when it lies wholly outside, 0xFFFFFFFF across its border; 0 and the empty
    // flag while none is configured. The configured range is marked consulted.
    AddressRange::Classification downstreamPortForRange(const AddrRange& range) {
        return configuredRange.classify(range.start, range.end);
    }
    // The same as one word, for the system cache's routing: the port in bits 0-31, bit 32 set
    // while no range is configured. Neither the port, the direction nor the attributes change it.
    uint64_t routeByWindow(uint32_t port, bool isRead, const pv::TransactionAttributes& attributes,
                           const AddrRange& range) {
        (void)port, (void)isRead, (void)attributes;
        const AddressRange::Classification c = downstreamPortForRange(range);
        return uint64_t(c.result) | (c.emptyRange ? uint64_t(1) << 32 : 0);
    }
    // The request's in-range flag: its first byte inside the configured range, both ends held.
    pv::Tx_Result markInRange(RequestRecord& r) const {
        r.inRange = portFor(r.address) == 1;
        return pv::Tx_Result::OK;
    }
    // An upstream request planned for below: its route (the in-range flag); below a non-coherent
    // side its operation rewritten, the barriers to NoOperation with bits 8-9 and 23 cleared and
    // the rest by nonCoherentOperation (an Evict to NoOperation: nothing is released); and, when
    // a snoop goes with it, the snoop's targets without the requester. False when it is not to be
    // sent: an Evict below a non-coherent side.
    bool planRecordFromUpstream(RequestRecord& r, ACE::SnoopRequest* snoop = nullptr);
    // The same plan, answering the operation it leaves in the request.
    ACE::ace_operation_t planDownstreamOperationC(RequestRecord& r, ACE::SnoopRequest* snoop = nullptr) {
        planRecordFromUpstream(r, snoop);
        return r.operation;
    }
    // A WriteBack or WriteClean this cache passes on: its in-range flag, its non-coherent form
    // when the side below is non-coherent, and the line's hazard transaction taken and ended;
    // answers WONTPREFETCH: the request's entry point sends it below (sendOnBelow).
    pv::Tx_Result passThroughWriteBack(RequestRecord& r);
    // A request a handler answered WONTPREFETCH for its entry point to send on, as it now is,
    // through the port of its in-range flag; a write's bytes are seen by debug reads meanwhile.
    pv::Tx_Result sendOnBelow(RequestRecord& r);
    pv::Tx_Result passWriteBackThrough(RequestRecord& r) { return passThroughWriteBack(r); }
    // The non-snooping paths' reads and writes, and the copy a write-through line sends, go below
    // with their own operation and domain, whether or not the side below takes part in coherency.
    pv::Tx_Result forwardAsIs(RequestRecord& r) {
        return r.isRead ? passDownstreamReadRegistered(r) : passDownstreamWriteGuarded(r);
    }
    // An upstream request's own access through the port of its in-range flag, as it is: a request
    // of no beats answers WONTPREFETCH without a call; the side below's response flags and the
    // time it took are the request's.
    pv::Tx_Result passDownstreamRead(DownstreamPorts& ports, RequestRecord& r) {
        r.isRead = true;
        return passDownstreamAccess(ports, r);
    }
    pv::Tx_Result passDownstreamWrite(DownstreamPorts& ports, RequestRecord& r) {
        r.isRead = false;
        return passDownstreamAccess(ports, r);
    }
    // A debugger's access that nothing here answered, through the port of its in-range flag as it
    // is: no hazard transaction and nothing on the in-flight lists, since a debug access never
    // waits and holds no bytes others must see; the owner converts it for the side below (only
    // in the inner and outer shareable domains).
    pv::Tx_Result debugPass(RequestRecord& r) {
        markInRange(r);
        if (!downstream_) return pv::Tx_Result::ABORT;
        return r.isRead ? passDownstreamRead(*downstream_, r) : passDownstreamWrite(*downstream_, r);
    }
    // The cache component's names of the same two.
    pv::Tx_Result readDownstream(RequestRecord& r) {
        return downstream_ ? passDownstreamRead(*downstream_, r) : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    pv::Tx_Result writeDownstream(RequestRecord& r) {
        return downstream_ ? passDownstreamWrite(*downstream_, r) : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    // Each routed first: a read with its buffer on the in-flight list, in the hazard transaction
    // of its lines; a write in that transaction (its bytes seen by debug reads meanwhile); a write
    // rewritten first for a non-coherent side below (the barriers to NoOperation with bits 8-9
    // and 23 cleared, the rest by nonCoherentOperation; NoOperation sends nothing); and a write
    // rewritten so only when it is inner or outer shareable, sent without a hazard transaction.
    pv::Tx_Result passDownstreamReadRegistered(RequestRecord& r);
    pv::Tx_Result passDownstreamWriteGuarded(RequestRecord& r);
    // The cache component's passes for a cache whose state is not modelled, every operation as it
    // is (NoOperation and the dataless ones too; no beats: WONTPREFETCH, nothing sent). The plain
    // pass (reads and dataless operations) puts the request on the in-flight list, unless it is
    // a clean, make, unique, evict, barrier or debug operation, and reads below in the hazard
    // transaction of its lines; the transaction pass writes below in that transaction.
    pv::Tx_Result plainPass(RequestRecord& r);
    pv::Tx_Result transactionPass(RequestRecord& r);
    pv::Tx_Result passDownstreamWriteMapped(RequestRecord& r);
    pv::Tx_Result passDownstreamWriteShareable(RequestRecord& r);
    // A request of the snoop's shape, its bytes as one beat: 1, 2, 4, 8 or 16 bytes give size
    // codes 0 to 4, any other size -1 (which nothing below can take).
    static int32_t snoopShapedSizeCode(uint64_t size);
    // Such a request read below as passDownstreamRead reads it, in the hazard transaction of its
    // lines; and, rewritten first when it is inner or outer shareable and the side below is
    // non-coherent, without one.
    pv::Tx_Result passSnoopShapedRead(RequestRecord& r);
    pv::Tx_Result passSnoopShapedReadShareable(RequestRecord& r);
    // `from`: the attributes the write-back goes with, but for its attribute word.
    pv::Tx_Result writeLineDownstream(uint32_t e, ACE::ace_operation_t op, uint32_t attributeWord,
                                      const pv::TransactionAttributes& from);
    // The cache component's names of the issues below: C a CleanUnique, E and F the write of a
    // line (a snoop's dirty data caught in a phantom entry), G any other operation.
    pv::Tx_Result issueDownstreamC(RequestRecord& r) { return issueDownstream(r); }
    pv::Tx_Result issueDownstreamE(uint32_t e, ACE::ace_operation_t op, uint32_t attributeWord,
                                   const pv::TransactionAttributes& from) {
        return writeLineDownstream(e, op, attributeWord, from);
    }
    pv::Tx_Result issueDownstreamF(uint32_t e, ACE::ace_operation_t op, uint32_t attributeWord,
                                   const pv::TransactionAttributes& from) {
        return writeLineDownstream(e, op, attributeWord, from);
    }
    pv::Tx_Result issueDownstreamG(RequestRecord& r) { return issueDownstream(r); }

    // --- requests planned for below, by the owner's plan (DownstreamPorts::planWriteBack)
    // Plans `record` to take an upstream request's line below for `operation` (ReadUnique,
    // MakeInvalid, MakeUnique): the request's attributes with bits 17 and 19 cleared, 19 set again
    // for a maintenance operation, the line from its start in 8-byte beats (none for an empty
    // line), its route from the line's start, and the response cleared but for a ReadUnique.
    // Whether to send it: always to a coherent side; below a non-coherent one only a ReadUnique,
    // as a ReadNoSnoop with bits 8-9 and 23 cleared.
    bool planFromUpstream(const RequestRecord& upstreamRequest, ACE::ace_operation_t operation, RequestRecord& record,
                          AddrRange line) const;
    // The same record, returned; whether it is to be sent is left to the caller.
    RequestRecord fillDownstreamFromRequest(const RequestRecord& r, ACE::ace_operation_t op, AddrRange line) const {
        RequestRecord down;
        planFromUpstream(r, op, down, line);
        return down;
    }
    // A line fill with snoop targets: its route, its operation through the owner's plan
    // (NoOperation stays: the caller sends nothing), then, when a snoop goes with it, the snoop
    // aimed at every snoopable port but the requester's. Returns the operation.
    ACE::ace_operation_t planDownstreamOperationD(RequestRecord& fill, ACE::SnoopRequest* snoop = nullptr);
    // An entry's write-back through the owner's plan; an Evict it keeps from going down gives the
    // entry up. NoOperation: nothing is sent.
    ACE::ace_operation_t planDownstreamOperation(uint32_t e, uint32_t port, ACE::ace_operation_t op,
                                                  uint32_t& attributeWord);
    ACE::ace_operation_t planDownstreamOperationB(uint32_t e, uint32_t port, ACE::ace_operation_t op,
                                                  uint32_t& attributeWord) {
        return planDownstreamOperation(e, port, op, attributeWord);
    }
    // A request the engine makes, through the same plan; an Evict kept from going down is only dropped.
    ACE::ace_operation_t planDownstreamOperationE(uint32_t port, ACE::ace_operation_t op, uint32_t& attributeWord) {
        return op == ACE::NoOperation || !downstream_ ? op : downstream_->planWriteBack(port, op, attributeWord);
    }

    // The attribute word of a write-back of snooped data, by the policy's mode.
    static uint32_t applySnoopMemoryType(uint32_t mode, uint32_t word, uint32_t answered);

    // --- snoops to upstream holders
    // The snoop's targets: the snoopable ports without its requesting port (none for -1 or an
    // index from 256 on); whether any is left.
    bool clearPortBit(ACE::SnoopRequest& s) const;
    // The cache component's names of the snoop set-up and walks (B the cache of size zero's, C
    // the handlers' of a cache with lines): the requester becomes the snoop's requesting port.
    bool clearPortBitB(ACE::SnoopRequest& s, uint32_t requester) const {
        s.requestingPort = requester;
        return clearPortBit(s);
    }
    bool clearPortBitC(ACE::SnoopRequest& s, uint32_t requester) const {
        s.requestingPort = requester;
        return clearPortBit(s);
    }
    // Whether any snoop target but the requester is there to ask (clearPortBit's answer, without
    // a snoop to build).
    bool otherSnoopTargets(uint32_t requester) const {
        uint64_t any = 0;
        for (uint32_t i = 0; i < 4; ++i) any |= snoopTargetsBut(i, requester);
        return any != 0;
    }
    // Word i of the snoop targets without the requester's own bit.
    uint64_t snoopTargetsBut(uint32_t i, uint32_t requester) const {
        return snoopTargets[i] & ~(requester < 256 && requester / 64 == i ? uint64_t(1) << (requester % 64) : 0);
    }
    pv::Tx_Result snoopHoldersOfRange(ACE::SnoopRequest& s);
    // The same walk through the debug snoop channels: no hazard record, so it never waits.
    pv::Tx_Result snoopHoldersDirect(ACE::SnoopRequest& s);
    pv::Tx_Result snoopHoldersOfRangeB(ACE::SnoopRequest& s) { return snoopHoldersOfRange(s); }
    pv::Tx_Result snoopHoldersOfRangeC(ACE::SnoopRequest& s) { return snoopHoldersOfRange(s); }
    pv::Tx_Result snoopHoldersDirectB(ACE::SnoopRequest& s) { return snoopHoldersDirect(s); }
    // The walk over the given ports in ascending order, through the snoop or the debug snoop
    // channels; neither takes a hazard record or counts a snoop.
    pv::Tx_Result snoopPortSet(ACE::SnoopRequest& s, const uint64_t (&ports)[4]);
    pv::Tx_Result debugSnoopPortSet(ACE::SnoopRequest& s, const uint64_t (&ports)[4]);

    // --- the zero-size cache's handlers, one per ACE operation class
    // A sized cache's non-snooping 8-byte read that hits its set's last hit takes a short path;
    // everything else goes through the table of operations.
    // The last such hit, or 8-byte coherent read hit that changed no state, is remembered: the
    // same operation on the same line with the same attributes, while its entry and its set's
    // last hit are unchanged, skips the checks and the lookup.
    // A hit served here is granted its region as its handler would grant it.
    pv::Tx_Result dispatch(RequestRecord& r) {
        if (readHitRemembered(r) ||
            (r.operation == ACE::ReadNoSnoop && policy_.sized && worldsShareSets() && readHitInline(r))) {
            grantReadRegion(r);
            return pv::Tx_Result::OK;
        }
        return dispatchRequest(r);
    }
    pv::Tx_Result dispatchRequest(RequestRecord& r);
    // That hit, served as handleReadNoSnoop serves it; false, with nothing changed, otherwise.
    bool readHitInline(RequestRecord& r);
    // Off: no hit is remembered (every one makes its checks and lookup).
    bool rememberReadHits = true;
    // The same hit when it is the remembered one (the request's own checks made again).
    // Its offset test is the line's test too: a read that starts below the span's end lies in
    // the line (the span is at most a line).
    bool readHitRemembered(RequestRecord& r) { return readHitRememberedInLine(r); }
    // The same, always in line (where a port tries it first).
    __attribute__((always_inline)) bool readHitRememberedInLine(RequestRecord& r) {
        const TagAndDataRam::ReadHitMemo& m = ram_.readHitMemo();
        const uint64_t offset = r.address - m.lineStart;
        const uint64_t operationAndWord = m.operationAndWord();
        if (r.operationAndWord() != operationAndWord || offset >= m.span || policyWord() != m.judged ||
            r.beatsAndSize() != RequestRecord::kOneBeatOf8 || r.preload || !r.data || r.metadataOp ||
            (checkAliasOnLookup && !r.aliasChecked) || !worldsShareSets() || !ram_.memoStillHolds(m))
            return false;
        if (TagAndDataRam::ReadHitMemo::operationOf(operationAndWord) == ACE::ReadNoSnoop)
            serveRememberedReadHit(r, m, m.data + offset);
        else
            serveCoherentReadHit(r, m, m.data + offset);
        return true;
    }
    // handleCoherentRead's hit of such a read: its line kept as it is.
    void serveCoherentReadHit(RequestRecord& r, const TagAndDataRam::ReadHitMemo& m, const uint8_t* bytes) {
        ++stats_.counts.perOperation[r.operation];
        r.key = m.key;
        r.set = m.set;
        r.entry = m.entry;
        applyLatency(r, hitLatency);
        if (__builtin_expect(stats_.readHit.mayBeHeard(), 0)) fireSharedReadHit(r);
        std::memcpy(r.data, bytes, 8);
        if (__builtin_expect(stats_.entryAfterRead.mayBeHeard(), 0)) traceReadHit(r, m.entry);
        r.responseFlags = ACE::RespDataTransfer | ACE::RespIsShared | ((m.tag & tag::Unique) ? ACE::RespWasUnique : 0);
    }
    // Noted by handleCoherentRead after its hit, when the line stays as it is for the next one.
    void noteCoherentReadHit(const RequestRecord& r, uint32_t e, bool dropsUnique);
    void noteReadHit(const RequestRecord& r, uint64_t key, const EntryRange& set, uint32_t e);
    // What a read hit's judgement reads of the policy: sized, isInner and the cacheable types.
    uint32_t policyWord() const {
        uint32_t w;
        std::memcpy(&w, &policy_, sizeof w);
        return w;
    }
    // The set by value: read before the request's fields are written, which may alias the memo's.
    void serveReadHit(RequestRecord& r, uint64_t key, EntryRange set, uint32_t e, const uint8_t* bytes) {
        ++stats_.counts.perOperation[ACE::ReadNoSnoop];
        r.key = key;
        r.set = set;
        applyLatency(r, hitLatency);
        if (__builtin_expect(stats_.readHit.mayBeHeard(), 0)) fireReadHit(r);
        r.entry = e;
        std::memcpy(r.data, bytes, 8);
        if (__builtin_expect(stats_.entryAfterRead.mayBeHeard(), 0)) traceReadHit(r, e);
    }
    // serveReadHit of the remembered hit: the key, the set and the entry, laid out alike in the
    // memo and the request, are copied as one block.
    void serveRememberedReadHit(RequestRecord& r, const TagAndDataRam::ReadHitMemo& m, const uint8_t* bytes) {
        constexpr std::size_t kFrom = offsetof(TagAndDataRam::ReadHitMemo, key), kTo = offsetof(RequestRecord, key);
        constexpr std::size_t kBytes = sizeof r.key + sizeof r.set + sizeof r.entry;
        static_assert(offsetof(TagAndDataRam::ReadHitMemo, set) == kFrom + sizeof r.key &&
                          offsetof(TagAndDataRam::ReadHitMemo, entry) == kFrom + sizeof r.key + sizeof r.set &&
                          offsetof(RequestRecord, set) == kTo + sizeof r.key &&
                          offsetof(RequestRecord, entry) == kTo + sizeof r.key + sizeof r.set,
                      "key, set and entry are one block in both");
        ++stats_.counts.perOperation[ACE::ReadNoSnoop];
        std::memcpy(reinterpret_cast<char*>(&r) + kTo, reinterpret_cast<const char*>(&m) + kFrom, kBytes);
        applyLatency(r, hitLatency);
        if (__builtin_expect(stats_.readHit.mayBeHeard(), 0)) fireReadHit(r);
        std::memcpy(r.data, bytes, 8);
        if (__builtin_expect(stats_.entryAfterRead.mayBeHeard(), 0)) traceReadHit(r, r.entry);
    }
    // Their traces, out of the hit's way.
    __attribute__((noinline)) void fireReadHit(const RequestRecord& r) {
        stats_.readHit.fire(false, false, r.attributes.masterId, r.latency);
    }
    __attribute__((noinline)) void traceReadHit(const RequestRecord& r, uint32_t e) { traceRead(r, e, false); }
    __attribute__((noinline)) void fireSharedReadHit(const RequestRecord& r) {
        stats_.readHit.fire(1, 0, r.attributes.masterId, r.latency);
    }
    pv::Tx_Result handleReadUnique(RequestRecord& r);
    // The reads of a cache of size zero: a snooping read (`op` goes to the holders and below) and
    // a ReadUnique, each where its holders or memory have the line.
    pv::Tx_Result snoopingReadZero(RequestRecord& r, ACE::ace_operation_t op) {
        if (r.beats == 0 || r.sizeCode < 0) return pv::Tx_Result::WONTPREFETCH;
        return handleRead(r, {op, op});
    }
    pv::Tx_Result readUniqueZero(RequestRecord& r) { return handleReadUnique(r); }
    pv::Tx_Result handleMakeInvalid(RequestRecord& r, bool notShareable = false);
    // What a sized cache held of the line before it wrote it back for the request.
    struct HitBefore {
        bool hit = false, dirty = false, unique = false;
        uint32_t entry = kNoEntry;
        bool plainDomain = false; // the hit line is of domain nsh or sys
    };
    pv::Tx_Result handleClean(RequestRecord& r, bool invalidate, const HitBefore* before);
    pv::Tx_Result handleCleanShared(RequestRecord& r, const HitBefore* before = nullptr) {
        return handleClean(r, false, before);
    }
    // CleanInvalid and CleanUnique.
    pv::Tx_Result handleCleanInvalid(RequestRecord& r, const HitBefore* before = nullptr) {
        return handleClean(r, true, before);
    }

    // --- snoops from downstream
    pv::Tx_Result serviceSnoop(ACE::SnoopRequest& s);
    // The engine's snoop dispatch for a snoop from the downstream port (which changes nothing).
    pv::Tx_Result handleSnoop(uint32_t downstreamPort, ACE::SnoopRequest& s) {
        (void)downstreamPort;
        return serviceSnoop(s);
    }
    uint32_t findEntryForSnoop(const ACE::SnoopRequest& s, uint64_t& key);
    // The same lookup, under the name the request handlers know it by.
    uint32_t findEntryForCoherentAccess(const ACE::SnoopRequest& s, uint64_t& key) { return findEntryForSnoop(s, key); }
    uint32_t lookupForSnoop(const ACE::SnoopRequest& s, uint64_t& key) { return findEntryForSnoop(s, key); }
    // A debugger's snoop looks up the same key, with neither the other world's warning nor the
    // domain check: it changes nothing and may look at any line.
    uint32_t lookupForDebugSnoop(const ACE::SnoopRequest& s, uint64_t& key) const {
        EntryRange set;
        key = decode(s.first, set) | (uint64_t(s.domain & 3) << tag::DomainShift);
        return ram_.findEntryB(key, set);
    }
    pv::Tx_Result snoopRead(ACE::SnoopRequest& s, bool giveUpUnique);
    pv::Tx_Result snoopCleanOrUnique(ACE::SnoopRequest& s);
    pv::Tx_Result snoopCleanOrInvalidate(ACE::SnoopRequest& s) { return snoopCleanOrUnique(s); }
    pv::Tx_Result snoopMakeInvalid(ACE::SnoopRequest& s);
    // A snoop that takes a dirty line's bytes for only part of it has the whole line written
    // below first: on failure the line stays dirty.
    bool snoopCoversLine(const ACE::SnoopRequest& s, uint64_t tag) const;
    pv::Tx_Result writeBackBeforePartSnoop(uint32_t e);
    // A debugger's snoop: the line here, else a holder above (shareable), else the bytes still
    // on their way down; nothing changes state.
    pv::Tx_Result snoopDebugRead(ACE::SnoopRequest& s);
    // A debugger's write from below: into buffers in flight and the line held here (its phantom
    // copies too); past a Unique line nowhere else, else into the holders above (shareable) or
    // memory (outside the shareable domains).
    pv::Tx_Result snoopDebugWrite(ACE::SnoopRequest& s);
    // The snooped bytes of entry e's line into the snoop's data, and a debug write snoop's bytes
    // into the line; the snoop's access hook is asked first and may refuse (ABORT, nothing
    // copied) or take the copy.
    pv::Tx_Result copyLineToSnoop(uint32_t e, ACE::SnoopRequest& s);
    // The modelled cache's name of the same copy.
    pv::Tx_Result copyLineToSnoopResponse(uint32_t e, ACE::SnoopRequest& s) { return copyLineToSnoop(e, s); }
    pv::Tx_Result copySnoopIntoLine(uint32_t e, ACE::SnoopRequest& s);
    void markInconsistent(uint32_t e);
    int verbosity = 0;

    // The request's entry (kNoEntry when the line is not held), stored in the request with its
    // key, after the checks a lookup can make: the other world's copy dirty at the same time, and
    // a line held with other attributes or a wider domain than a maintenance operation's.
    __attribute__((always_inline)) inline uint32_t lookupWithChecks(RequestRecord& r);
    // The system cache's name of the same lookup.
    uint32_t lookupWithConsistencyChecks(RequestRecord& r) { return lookupWithChecks(r); }
    // The same without the short path for a line its set's last hit holds.
    uint32_t lookupWithAllChecks(RequestRecord& r);

    // --- debug entry access
    // The entry a debugger names; by address, `missed` receives the first entry of the address's
    // set when the line is not held (0 for a cache without sets).
    uint32_t locateDebugEntry(const pv::PVCache_DebugFilter& l, uint32_t* missed = nullptr) const;
    // The cache component's selection: by address the entry holding the line, else the set's
    // first entry, not found; by index or set and way an entry or, past the entries, a buffer in
    // flight (found), else none.
    struct DebugSelection {
        uint32_t index = kNoEntry;
        bool found = false;
    };
    DebugSelection selectDebugLine(const pv::PVCache_DebugFilter& l) const;
    bool readDebugEntry(const pv::PVCache_DebugFilter& l, pv::PVCache_DebugLine& out);
    bool writeDebugEntry(const pv::PVCache_DebugFilter& l, const pv::PVCache_DebugLine& in);
    // `partGranules`: a granule only partly copied brings its status byte too (the general cache);
    // else one status byte per 16 copied bytes, as for a line.
    bool readInFlightEntry(const inflight_transaction_buffer_modification_if& b, uint32_t index, pv::PVCache_DebugLine& out, bool partGranules = false);

    // --- the sized cache: lines kept in sets and ways
    pv::Tx_Result handleWriteBack(RequestRecord& r);
    // A ReadUnique that hits takes the line away from here (after claiming it from the other
    // holders); a miss is served as the zero-size cache serves it.
    pv::Tx_Result sizedReadUnique(RequestRecord& r);
    // The coherent state reported by upstream contradicts this cache's: said once per request.
    // `endLine` false: the lines' own last line end closes the text.
    void describeConflict(const RequestRecord& r, uint32_t e, const char* const* lines, bool endLine = true);
    // The request (and its line, while held) marked inconsistent: the cache component's name.
    void markInconsistent(RequestRecord& r);
    // The system cache's name for the same marking, and the cache component's allocation's.
    void markRequestInconsistent(RequestRecord& r) { markInconsistent(r); }
    void reportMixedLine(RequestRecord& r) { markInconsistent(r); }
    void reportMixedLineB(RequestRecord& r) { markInconsistent(r); }
    // The cold parts of lookupWithChecks: waiting out a conflicting transaction (the entry found
    // again), and a line held with other attributes (true when the request was marked).
    uint32_t settleInFlight(const RequestRecord& r, uint32_t e);
    bool reportAttributeMismatch(RequestRecord& r, uint32_t e, uint64_t t);
    // The general cache component checks every lookup for a dirty copy of the line in the other
    // world ("ArchMsg.Warning.ns_s_dirty_hit", counted in otherWorldDirtyHits), once per request:
    // lookupWithChecks makes it when it ran.
    bool checkAliasOnLookup = false;
    void reportDirtyAlias(const RequestRecord& r);
    // The other world's copy of the request's line (kNoEntry when not held), decoded again.
    uint32_t otherWorldEntry(const RequestRecord& r) const;
    // The report of the request's entry e beside the other world's o, when either is dirty.
    void reportDirtyPair(const RequestRecord& r, uint32_t e, uint32_t o);
    bool aliasCheckApplies(const RequestRecord& r) const {
        if (r.operation == ACE::DebugRead || r.operation == ACE::DebugWrite || r.operation > ACE::WriteClean)
            return false;
        const bool maintenance = r.operation >= ACE::CleanShared && r.operation <= ACE::MakeUnique;
        return maintenance || inCacheableMask(r);
    }
    pv::Tx_Result sendClaim(RequestRecord& r);
    // Brings the request's line in (unique when asked) without changing its data; WONTPREFETCH
    // when this cache does not keep it. Chooses the preload's operation and runs its handler.
    pv::Tx_Result accessForPreload(RequestRecord& r, bool makeUnique);
    // The cache component's preload of a line: its record (exclusive, debug and maintenance bits
    // cleared, no port, one byte at the address), its turn on the line and its lookup, then
    // accessForPreload; the latency it took is added to `latency`.
    pv::Tx_Result preload(const pv::TransactionAttributes& attributes, uint64_t address, bool makeUnique,
                          uint64_t& latency);
    // A hit line that an ownership or maintenance request takes away or cleans first.
    pv::Tx_Result settleHitLine(RequestRecord& r, bool invalidate, bool writeBack);
    // Hands the transaction direct access to the request's hit line when it asks for it: read
    // and write on a dirty, Unique line nothing monitors, read-only otherwise; none on a
    // monitored line (nor, for a write, on one monitored when it began: its store has just
    // cleared the monitors) unless `readsOfMonitoredLines` lets a read have a read-only one,
    // since only a monitored line's writes must be seen here; none while a grant-preventing
    // trace is subscribed, or for other operations. False when no grant was made.
    bool offerGrant(const RequestRecord& r, pv::TransactionRecord& rec, bool monitoredBefore = false,
                    bool readsOfMonitoredLines = false);
    // Whether the request's line is held here with its writes monitored.
    bool lineWriteMonitored(const RequestRecord& r) const {
        EntryRange set;
        const uint32_t e = ram_.findEntry(lookupKeyForTransaction(r, set), set);
        return e != kNoEntry && (ram_.tagOf(e) & tag::WMon);
    }
    // A victim of the request's set: an invalid way first, else one of the valid ways in turn.
    uint32_t chooseVictim(EntryRange set);
    // The modelled cache's name of the same choice.
    uint32_t chooseVictimB(EntryRange set) { return chooseVictim(set); }
    uint32_t victimCounter() const { return allocation.callCounter; }
    // Frees the victim (writing it back when dirty); false when its write-back failed.
    bool freeVictim(uint32_t e, pv::Tx_Result& failure);
    // The general cache component's eviction, chosen by giving the first observer: every victim
    // is reported, a dirty one of the system domain is written back like a non-shareable one, and
    // a victim whose write-back fails is reported and dropped (its data lost).
    std::function<void(uint32_t entry, uint64_t tag, bool clean)> onEviction;
    // Told of every failure answered as success: a victim's failed write-back, a write dropped
    // because its line could not be allocated, and a write-back or claim below that failed
    // inside a clean or a ReadUnique (the tagged line or address, the result).
    std::function<void(uint64_t tagged, pv::Tx_Result result)> onImpreciseAbort;
    // Asked with the attribute word of a far atomic about to go below the cache (performed there
    // or forwarded): true refuses it, ABORT recorded in the request. Unset, none is refused.
    std::function<bool(uint32_t word)> refusesFarAtomicBelow;
    // A failure below inside a request that still completes: told to onImpreciseAbort and
    // absorbed (true) when that is set; otherwise it is the request's (false).
    bool absorbedAsImprecise(uint64_t tagged, pv::Tx_Result result) {
        if (result.isOK()) return true;
        if (!onImpreciseAbort) return false;
        onImpreciseAbort(tagged, result);
        return true;
    }
    void evictReported(uint32_t e);
    // Fills the entry with the request's line from downstream with `op` (ReadShared when left
    // out for a shareable request), the way registered as the fill's buffer while the read is
    // out; `status`, when given, receives the fill's beat statuses.
    pv::Tx_Result issueDownstreamWithRegistration(uint32_t e, RequestRecord& r, ACE::ace_operation_t op,
                                                  uint8_t snoopFlags = 0, uint8_t* status = nullptr);
    pv::Tx_Result fillLineFromDownstream(uint32_t e, RequestRecord& r, ACE::ace_operation_t op,
                                         uint8_t snoopFlags = 0, uint8_t* status = nullptr) {
        return issueDownstreamWithRegistration(e, r, op, snoopFlags, status);
    }
    pv::Tx_Result fillLineFromDownstream(uint32_t e, RequestRecord& r) {
        return issueDownstreamWithRegistration(e, r, r.shareable() ? ACE::ReadShared : ACE::ReadNoSnoop);
    }
    // Asks the other upstream holders for the request's line into the entry's storage and installs
    // it when one gives it; `flags`: their answers, ORed (0 when none was asked).
    pv::Tx_Result fillFromUpstreamHolders(RequestRecord& r, uint32_t e, ACE::ace_operation_t snoopOperation,
                                          ACE::ace_operation_t fillOperation, uint8_t& flags);
    // The fill's snoop `s`, aimed: nothing asked (OK) when it has no port left; else the holders
    // asked under the snoop's hazard record, and the line installed in entry e (Dirty as passed,
    // Unique when a holder gave it up unshared) when one gave its bytes and none failed.
    pv::Tx_Result snoopHoldersForFill(RequestRecord& r, uint32_t e, ACE::SnoopRequest& s,
                                      ACE::ace_operation_t fillOperation, uint8_t& flags);
    // Locked ways of a target group: its first ways are kept for its locked regions (each
    // region allocates into its own way) or, with no region table, for nothing else.
    struct LockGroup {
        std::array<uint64_t, 16> base{};
        std::array<uint32_t, 16> way{};
        uint32_t regions = 0, reservedWays = 0;
        uint64_t regionMask = 0;
    };
    // What victim choice follows: the call counter that drives the turn, the ways a victim may
    // be taken from (bit n: the n-th entry of a candidate range), and the target groups' locks.
    struct AllocationPolicy {
        uint32_t callCounter = 0;
        uint32_t wayMask = 0xFFFFFFFFu;
        std::array<LockGroup, 16> groups{};
        uint32_t lockedRegionGroups = 0, reservedWayGroups = 0;
    };
    AllocationPolicy allocation;
    // The entry a WriteBack allocates into: its locked region's way, else a victim among the
    // ways its group does not reserve; kNoEntry when none.
    uint32_t chooseAllocationRange(const RequestRecord& r);
    // Lock-down: victims only among the ways whose bit is clear; way 0 when none is left.
    void setLockDown(uint32_t mask);
    uint32_t lockDown() const { return lockDown_; }
    // Store-exclusives failed on purpose (0 to 99 percent) and the sequence that picks them.
    uint32_t storeExclusiveFailPercent = 0;
    // Direct access to lines is handed out for reading only.
    bool readOnlyLines = false;
    StoreExclusiveRandom storeExclusiveRandom;
    bool failThisStoreExclusive() {
        return storeExclusiveFailPercent && storeExclusiveRandom.next() * 100.0 < double(storeExclusiveFailPercent);
    }
    // Exclusive accesses while state is modelled: a reservation per master on the entry it read.
    void recordExclusiveLoad(const RequestRecord& r);
    // The same reservation, under the name the cache component's read paths give it.
    void setExclusiveReservation(const RequestRecord& r) { recordExclusiveLoad(r); }
    bool checkExclusiveStore(const RequestRecord& r);
    // The general cache component's store-exclusive check: the master's reservation must be on
    // the request's line, every check that finds one draws from the sequence (failing
    // storeExclusiveFailPercent of them), and the reservation goes by the stex rules below.
    bool drawInStoreExclusiveCheck = false;
    // Told of every reservation a store, a store-exclusive or an invalidation clears, or another
    // master's exclusive read takes over (master, the reserving access's range), while its slot
    // still holds it.
    std::function<void(uint32_t master, AddrRange range)> onReservationCleared;
    // Told of every reservation an exclusive read sets, once its slot holds it.
    std::function<void(uint32_t master, AddrRange range)> onReservationSet;
    // When a store clears reservations (from the component's exclusive_monitor_clear_* options).
    struct ReservationRules {
        bool stexSuccess = true, stexAddressMismatch = true, storeFromSameMaster = true, atomicFromSameMaster = true;
    } reservationRules;
    struct ReservationCounts {
        uint64_t set = 0, lost = 0, cleared = 0, clearingPasses = 0;
        // Store-exclusives: passed over the range of their load or another one, failed on
        // another line, or without a reservation of their master.
        uint64_t passedSameRange = 0, passedOtherRange = 0, failed = 0, withoutReservation = 0;
    } reservationCounts;
    // A store to the request's entry, when the line is write-monitored: the reservations it
    // concerns are cleared (TagAndDataRam::clearMonitorsOnStore). OK.
    pv::Tx_Result clearMonitorsOnStoreB(const RequestRecord& r) {
        return ram_.clearReservationsOnWrite(*this, r);
    }
    // Clears the slot's reservation, telling onReservationCleared first.
    void clearReservation(uint32_t slot);
    // Whether the request's line may be allocated: its memory type in the write-allocate (else the
    // read-allocate) mask, in a group that allocates.
    bool allocationAllowed(const RequestRecord& r, bool write) const {
        uint32_t t = policy_.isInner ? r.attributes.innerType() : r.attributes.outerType();
        return (((write ? policy_.allocateMask : policy_.nonExclusiveMask) >> t) & 1) != 0 && groupAllocates(r);
    }

    bool writeBackCacheable(const RequestRecord& r) const {
        uint32_t t = policy_.isInner ? r.attributes.innerType() : r.attributes.outerType();
        return ((policy_.cacheableMask >> t) & 1) != 0;
    }
    bool cacheable(const RequestRecord& r) const {
        uint32_t t = policy_.isInner ? r.attributes.innerType() : r.attributes.outerType();
        return t > 1;
    }

    // --- the main road: one line-sized chunk of an upstream access through the cache's modelled route
    // Takes the chunk's turn on its lines, serves it by its operation and ends the turn.
    // A remembered hit neither waits nor lets another request in: it calls out to nothing, and no
    // callback runs while its two traces are unheard. While no request holds or awaits a turn,
    // its own turn would be taken and given back unseen, so it is served without one.
    // Deferred work runs before the hit, as it does under the turn, and may change what was tested.
    pv::Tx_Result dispatchChunk(RequestRecord& r) {
        if (turnFreeHitMayApply()) {
            if (!deferred_.empty()) {
                deferred_.flush();
                if (!turnFreeHitMayApply()) return dispatchInTurn(r);
            }
            if (readHitRemembered(r)) return pv::Tx_Result::OK;
        }
        return dispatchInTurn(r);
    }
    bool turnFreeHitMayApply() {
        return hazards_.idleForReads() && !stats_.readHit.mayBeHeard() && !stats_.entryAfterRead.mayBeHeard();
    }
    // That hit when nothing at all would run before it: no deferred work, and the page's
    // attributes not compared or already known to agree. A port may serve an access so before it
    // builds the chunk's request; false, with nothing changed, when the chunk must go the whole way.
    // Its first test, on the address alone: a read outside the remembered line is no such hit.
    bool inRememberedLine(uint64_t address) const {
        const TagAndDataRam::ReadHitMemo& m = ram_.readHitMemo();
        return address - m.lineStart < m.span;
    }
    bool turnFreeRememberedHit(RequestRecord& r) {
        return turnFreeHitMayApply() && deferred_.empty() && !pageAttributesToCompare(r) && readHitRememberedInLine(r);
    }
    // The same for a port's request of one 8-byte beat with data, no metadata operation and no
    // preload, whose address inRememberedLine passed: the tests the port made are not made again.
    // Nobody hears the hit, so it neither fires nor traces, and nothing reads the request's key,
    // set, entry or latencies after it but a grant (rememberedGrant).
    bool turnFreeRememberedHitAtPort(RequestRecord& r) {
        const TagAndDataRam::ReadHitMemo& m = ram_.readHitMemo();
        const uint64_t operationAndWord = m.operationAndWord();
        if (!turnFreeHitMayApply() || !deferred_.empty() || r.operationAndWord() != operationAndWord ||
            policyWord() != m.judged || (checkAliasOnLookup && !r.aliasChecked) || !worldsShareSets() ||
            pageAttributesToCompare(r) || !ram_.memoStillHolds(m))
            return false;
        ++stats_.counts.perOperation[r.operation];
        std::memcpy(r.data, m.data + (r.address - m.lineStart), 8);
        if (TagAndDataRam::ReadHitMemo::operationOf(operationAndWord) != ACE::ReadNoSnoop)
            r.responseFlags =
                ACE::RespDataTransfer | ACE::RespIsShared | ((m.tag & tag::Unique) ? ACE::RespWasUnique : 0);
        return true;
    }
    // The grant of that hit, from the line the memo names.
    bool rememberedGrant(RequestRecord& r, pv::TransactionRecord& rec) {
        const TagAndDataRam::ReadHitMemo& m = ram_.readHitMemo();
        r.key = m.key;
        r.set = m.set;
        r.entry = m.entry;
        return offerGrant(r, rec, false, true);
    }
    pv::Tx_Result dispatchInTurn(RequestRecord& r);
    // Requests taken in turn make the lookup's checks first (a cache whose ports do not).
    bool checkLookups = false;
    using OperationPair = std::pair<ACE::ace_operation_t, ACE::ace_operation_t>; // (snoop, downstream)
    pv::Tx_Result handleCoherentRead(RequestRecord& r, OperationPair fill, OperationPair request, bool dropsUnique);
    // A read the cache does not allocate: answered by another holder, else sent downstream.
    pv::Tx_Result handleRead(RequestRecord& r, OperationPair request);
    pv::Tx_Result handleCoherentWrite(RequestRecord& r);
    // Makes the request's shared line e (tag `seen` at the lookup) Unique: the other holders give
    // it up (a dirty copy merged in), then the claim below. False when the line changed meanwhile.
    bool takeOwnership(RequestRecord& r, uint32_t e, uint64_t seen, bool farAtomic = false);
    // The preload handlers. A make-unique preload: the coherent write's way to a Unique line,
    // without data, latency or hit and miss traces. A shared one: the shared read's way to the
    // line, its uniqueness kept. Non-shareable ones: the non-snooping read and write handlers,
    // which the request's preload flag takes through without data.
    pv::Tx_Result preloadMakeUnique(RequestRecord& r);
    pv::Tx_Result preloadReadOnce(RequestRecord& r);
    pv::Tx_Result preloadReadNoSnoop(RequestRecord& r) { return handleReadNoSnoop(r); }
    // The zero-size cache's preload: its operation taken from its domain (the line's key is
    // already the request's); nothing to fill, so WONTPREFETCH.
    pv::Tx_Result dispatchPreloadZero(RequestRecord& r, bool isRead);
    pv::Tx_Result preloadWriteNoSnoop(RequestRecord& r) { return handleWriteNoSnoop(r); }
    // A preload's allocation and fill, with a line buffer (from the free list, else a new one of
    // the wide kind) held for it and given back; the fill's result, unchanged.
    pv::Tx_Result allocateAndFillForPreload(RequestRecord& r, ACE::ace_operation_t snoop, ACE::ace_operation_t fill,
                                            bool unique);
    pv::Tx_Result finishFill(RequestRecord& r, WideLineBuffer*& slot, pv::Tx_Result fill);
    // A preload of write-through memory keeps the line and writes nothing below: the hazard
    // checker sees the line's write begin and end at once. WONTPREFETCH.
    pv::Tx_Result declineWriteThrough(RequestRecord& r, const AddrRange& line) {
        simple_hazard_checker::TransactionScope scope(hazards_, line, r.operation);
        return pv::Tx_Result::WONTPREFETCH;
    }
    // A write past the cache; a dirty copy upstream goes down first (through a phantom entry).
    pv::Tx_Result handleWriteUnique(RequestRecord& r);
    pv::Tx_Result handleWriteClean(RequestRecord& r);
    // A WriteClean or WriteBack from upstream onto a line held Dirty or Unique here: the line's
    // attributes were mixed; described once per line, the line marked.
    void checkWriteCleanHit(const RequestRecord& r, uint32_t e);
    // The same check of a WriteBack's or WriteClean's hit entry (the request's).
    void checkWriteBackTarget(const RequestRecord& r) { checkWriteCleanHit(r, r.entry); }
    // A chunk of an access while the cache does not model its state: sent on as it came.
    pv::Tx_Result forwardUnmodelled(RequestRecord& r);
    // The entry of the request's set to receive its line; none when the set allows no way.
    uint32_t chooseVictimForRequest(const RequestRecord& r);
    // A valid dirty victim holding the request's line in the other security state: warned once.
    void warnSecurityAlias(const RequestRecord& r, uint32_t victim);
    // Chooses and frees a victim, then fills it from a snooped holder or from downstream (made
    // Unique when asked). Undefined when no entry could be had: the request goes past the cache.
    pv::Tx_Result allocateAndFill(RequestRecord& r, ACE::ace_operation_t snoopOperation, ACE::ace_operation_t fillOperation,
                                  bool makeUnique);
    // The request's bytes (or its far atomic) into entry e, which becomes r.entry: a write-back
    // line turns Dirty when a byte changed, a write-through line keeps its state. Reservations
    // the write hits end, in-flight readers of the line get the new bytes.
    pv::Tx_Result writeBackIntoEntry(RequestRecord& r, uint32_t e);
    pv::Tx_Result writeThroughIntoEntry(RequestRecord& r, uint32_t e);
    // A valid line with the request's key in entry e, counted for the page-attribute check.
    void installLine(uint32_t e, bool dirty, bool unique, const RequestRecord& r);
    // The dirty trace of a line installed dirty, fired after its allocation's trace: its release
    // is heard leaving clean, so its arrival is heard too.
    void traceInstalledDirty(uint32_t e);
    // The page-attribute check of one access; a mismatch is reported with the page's lines.
    void checkPageAttributes(const RequestRecord& r) {
        if (pageAttributesToCompare(r)) checkPageAttributesOf(pageKeyOf(r), r.attributes.attributeWord);
    }
    // Whether that check has more to do than its quick answer.
    bool pageAttributesToCompare(const RequestRecord& r) const {
        const uint32_t w = r.attributes.attributeWord;
        // Maintenance, and writes that are write-through read-allocate on both levels, are not
        // compared.
        if ((w & (1u << 19)) || (!r.isRead && (w & 0xFF) == 0x66)) return false;
        return !stats_.knownConsistent(pageKeyOf(r), w);
    }
    static uint64_t pageKeyOf(const RequestRecord& r) { return r.tagged() & 0x80FFFFFFFFFFF000ull; }
    uint32_t memoryType(const RequestRecord& r) const {
        return policy_.isInner ? r.attributes.innerType() : r.attributes.outerType();
    }
    bool inCacheableMask(const RequestRecord& r) const { return ((policy_.cacheableMask >> memoryType(r)) & 1) != 0; }
    bool writeThrough(const RequestRecord& r) const { return ((policy_.writeThroughMask >> memoryType(r)) & 1) != 0; }
    // Every allocation asks the request's group first: a group that is not enabled (a disabled
    // slice, or no slice at all) takes no line, whatever the memory type.
    // With every group allocating (no slice switched off) the address's group need not be hashed.
    bool groupAllocates(const RequestRecord& r) const {
        return allocatingGroups == ~uint64_t(0) || ((allocatingGroups >> setGroups.groupOf(r.address)) & 1) != 0;
    }
    // The same for a read by its kind: the exclusive reads' mask for an exclusive one.
    bool readAllocates(const RequestRecord& r) const {
        uint16_t m = r.attributes.isExclusive() ? policy_.exclusiveMask : policy_.nonExclusiveMask;
        return ((m >> memoryType(r)) & 1) != 0 && groupAllocates(r);
    }
    // A write's: the write-allocate mask.
    bool writeAllocates(const RequestRecord& r) const { return allocationAllowed(r, true); }
    // The entry_after traces, inline: an idle source costs its gate test on every hit.
    // Their data is the line's bytes the access covers (none for an access without bytes).
    Bytes2048 accessedBytes(const RequestRecord& r, uint64_t lineStart, uint32_t e) {
        const AddrRange a = r.range();
        if (a.empty()) return Bytes2048{0, ram_.dataOf(e)};
        const uint64_t first = a.start & kAddressMask, last = a.end & kAddressMask;
        const uint64_t lo = first > lineStart ? first : lineStart;
        const uint64_t hi = last < lineStart + geometry_.lineLength - 1 ? last : lineStart + geometry_.lineLength - 1;
        if (lo > hi) return Bytes2048{0, ram_.dataOf(e)};
        return Bytes2048{size_t(hi - lo + 1), ram_.dataOf(e) + (lo - lineStart)};
    }
    void traceRead(const RequestRecord& r, uint32_t e, bool snoop) {
        uint64_t t = ram_.tagOf(e);
        const uint64_t lineStart = t & 0x00FFFFFFFFFFFFF8ull;
        stats_.entryAfterRead.fire(e, lineStart, (t & tag::NonSecure) != 0, snoop, r.operation,
                                   (t & tag::Unique) != 0, (t & tag::Dirty) != 0, r.address,
                                   accessedBytes(r, lineStart, e));
    }
    // A snoop touched entry e: the entry trace of its class (reads marked as snoops) with the
    // snooped bytes of the line; the cache component's (`pv::trace_statistics_t::traceSnoopAccess`)
    // where it gives one.
    std::function<void(const ACE::SnoopRequest&, uint32_t)> snoopAccessTrace;
    void traceSnoopAccess(const ACE::SnoopRequest& s, uint32_t e) {
        if (snoopAccessTrace)
            snoopAccessTrace(s, e);
        else
            fireSnoopAccessTrace(s, e);
    }
    void fireSnoopAccessTrace(const ACE::SnoopRequest& s, uint32_t e);
    // `wholeLine`: the line itself was written (from its first byte), whatever the request covers.
    void traceWrite(const RequestRecord& r, uint32_t e, bool wholeLine = false) {
        uint64_t t = ram_.tagOf(e);
        const uint64_t lineStart = t & 0x00FFFFFFFFFFFFF8ull;
        stats_.entryAfterWrite.fire(e, lineStart, (t & tag::NonSecure) != 0, r.operation,
                                    wholeLine ? lineStart : r.address,
                                    wholeLine ? Bytes2048{geometry_.lineLength, ram_.dataOf(e)}
                                              : accessedBytes(r, lineStart, e));
    }
    // The cache component's names of the lookup, allocation and line steps on the request's entry.
    uint32_t lookupAndVerify(RequestRecord& r) { return lookupWithChecks(r); }
    void recordAllocationAt(uint32_t e, const RequestRecord& r, bool dirty, bool unique) {
        allocateWriteIntoEntry(e, r, dirty, unique);
    }
    void recordAllocation(const RequestRecord& r, bool dirty, bool unique) {
        allocateWriteIntoEntry(r.entry, r, dirty, unique);
    }
    pv::Tx_Result allocateAndFillLocal(RequestRecord& r, bool* served = nullptr) {
        return allocateAndFillNoSnoop(r, served);
    }
    // The preload's names of the lookup and of the non-shareable allocation.
    uint32_t lookupOrAllocate(RequestRecord& r) { return lookupWithChecks(r); }
    pv::Tx_Result allocateNonShareableForPreload(RequestRecord& r, bool* served = nullptr) {
        return allocateAndFillLocal(r, served);
    }
    // The part of the request's entry's line the transaction covers, copied into it (through its
    // access hook and metadata operation); OK without data.
    pv::Tx_Result readEntryIntoRequest(RequestRecord& r) { return readLineIntoRequest(r.entry, r); }
    pv::Tx_Result readHitLine(RequestRecord& r) { return readEntryIntoRequest(r); }
    pv::Tx_Result copyLineToRead(RequestRecord& r) { return readHitLine(r); }
    // readHitLine, then, when the access asks for a direct-access region and the copy went
    // well, the region offerGrant allows for a read.
    pv::Tx_Result readHitLineWithGrant(RequestRecord& r) {
        const pv::Tx_Result res = readHitLine(r);
        if (res.isOK()) grantReadRegion(r);
        return res;
    }
    pv::Tx_Result copyLineToReadWithGrant(RequestRecord& r) { return readHitLineWithGrant(r); }
    // The read's region, where the read handlers grant it and the access asks for one.
    void grantReadRegion(RequestRecord& r) {
        if (__builtin_expect(policy_.readHandlersGrant, 0) && r.record && r.record->wantsGrant)
            offerGrant(r, *r.record, false, true);
    }
    // A write into the request's hit entry of a write-back type, which turns Dirty when a byte
    // changed; of a write-through type, whose state stays as it is (the caller forwards the write).
    pv::Tx_Result writeHitLineBack(RequestRecord& r) { return writeBackIntoEntry(r, r.entry); }
    pv::Tx_Result writeHitLineThrough(RequestRecord& r) { return writeThroughIntoEntry(r, r.entry); }
    pv::Tx_Result writeBackToLine(RequestRecord& r) { return writeHitLineBack(r); }
    // The write's bytes merged into the request's entry (its metadata operation asked first), the
    // line made dirty when they changed it, and the store's clearing of the reservations on a
    // write-monitored line.
    pv::Tx_Result writeHitLine(RequestRecord& r);
    pv::Tx_Result writeToLine(RequestRecord& r) { return writeHitLine(r); }
    // The request's bytes into its entry's line, or its far atomic performed there: the line
    // Dirty when it changed, the reservations the store breaks cleared.
    pv::Tx_Result writeRequestIntoEntry(RequestRecord& r) { return r.atomic ? applyFarAtomicToLine(r, true) : writeHitLine(r); }
    // A read completed from the line buffer of a failed fill (`status`: its beats' statuses, of
    // `beats` beats): the bytes that arrived, each beat the worst status of its bytes, `result`
    // when one failed.
    pv::Tx_Result completeReadFromFillBuffer(RequestRecord& r, const DataSpan& buffer, const uint8_t* status,
                                             uint32_t beats, pv::Tx_Result result) {
        return countReadCompletion(r, buffer, completeReadFromLine(r, buffer, status, beats, result, r.range()));
    }
    // Counts a read completion by its outcome (OK succeeded, else failed); answers the outcome.
    pv::Tx_Result countReadCompletion(const RequestRecord& r, const DataSpan& holder, pv::Tx_Result result) {
        (void)r, (void)holder;
        ++(result.isOK() ? stats_.counts.readCompletionsSucceeded : stats_.counts.readCompletionsFailed);
        return result;
    }
    pv::Tx_Result completeReadFromBuffer(RequestRecord& r, const DataSpan& buffer, const uint8_t* status,
                                         uint32_t beats, pv::Tx_Result result) {
        return completeReadFromFillBuffer(r, buffer, status, beats, result);
    }
    pv::Tx_Result writeThroughToLine(RequestRecord& r) { return writeHitLineThrough(r); }
    void openMonitor(const RequestRecord& r) { recordExclusiveLoad(r); }
    bool checkStoreExclusive(const RequestRecord& r) { return checkExclusiveStore(r); }
    void traceEntry(const RequestRecord& r) {
        if (r.isRead)
            traceRead(r, r.entry, false);
        else
            traceWrite(r, r.entry);
    }
    // The access trace of a preload: the cache component's (`pv::trace_statistics_t::traceAccessB`)
    // where it gives one, else the entry trace.
    std::function<void(const RequestRecord&)> preloadAccessTrace;
    void tracePreloadAccess(const RequestRecord& r) {
        if (preloadAccessTrace)
            preloadAccessTrace(r);
        else
            traceEntry(r);
    }
    // The copies a debug read lays over what memory answers.
    using DeferredCopy = cache::DeferredCopy;

    // --- buffers of transactions in flight
    // A transaction in flight fills or reads `data`: writes into lines meanwhile are copied into
    // the buffers being filled, and debug reads see the bytes of the `outgoing` ones (writes on
    // their way down). Registered on inFlight() for the scope; nothing without data or bytes.
    class raii_add_to_list_t {
    public:
        raii_add_to_list_t(GCache& g, AddrRange range, uint8_t* data, uint8_t* status = nullptr, bool outgoing = false) {
            if (!data || range.empty()) return;
            if (outgoing)
                g.inFlight_.addUnlinked(b_, data, status, range, true);
            else
                g.registerCleanBuffer(b_, range, data, status);
        }
        raii_add_to_list_t(InFlightList& list, AddrRange range, uint8_t* data, uint8_t* status = nullptr,
                           bool outgoing = false) {
            if (data && !range.empty()) list.addUnlinked(b_, data, status, range, outgoing);
        }
        raii_add_to_list_t(const raii_add_to_list_t&) = delete;
        raii_add_to_list_t& operator=(const raii_add_to_list_t&) = delete;
        // Registers the access's buffer on the engine's list: its data, no status, its range (empty
        // when it wraps), marker 'T', at the tail. One already linked there stays as and where it
        // is; one on the other list moves.
        static void addToList(GCache& g, inflight_transaction_buffer_modification_if& observer, const RequestRecord& access) {
            g.inFlight_.addToList(observer, access.data, nullptr, access.range());
        }
    private:
        dirty_or_clean_transaction_buffer_t b_; // leaves the list when it goes
    };
    // Links the observer over the data at the tail of the first list ('T': clean data or none)
    // or of the second ('u': dirty data). One already on the list asked for ('T' for the first,
    // linked otherwise for the second) stays as and where it is; one on the other list moves.
    inflight_transaction_buffer_modification_if& linkInflight(inflight_transaction_buffer_modification_if& observer,
                                                              char list, uint8_t* data, AddrRange range,
                                                              bool outgoing = false) {
        (list == 'u' ? dirtyInFlight_ : inFlight_).addToList(observer, data, nullptr, range, outgoing);
        return observer;
    }
    // Off its list, links cleared, marker 'x'; nothing for an observer not linked.
    void unlinkInflight(inflight_transaction_buffer_modification_if& observer) { observer.unlinkFromList(); }
    // Copies freshly written line bytes into every in-flight read buffer they overlap (but `except`),
    // on both lists.
    void updateInFlight(AddrRange written, const uint8_t* data, const uint8_t* except);
    // A buffer being filled, registered on the list of clean buffers over the range (empty when
    // it wraps); one already linked stays as it is.
    void registerCleanBuffer(dirty_or_clean_transaction_buffer_t& b, const AddrRange& range, uint8_t* data,
                             uint8_t* status) {
        if (!b.linked()) inFlight_.addUnlinked(b, data, status, range);
    }
    bool anyInFlight() const { return !inFlight_.empty() || !dirtyInFlight_.empty(); }
    // A debug write's bytes into every in-flight buffer they overlap, those on their way down too.
    void debugWriteInFlight(AddrRange written, const uint8_t* data);

    // --- non-snooping paths (nsh and sys domains), for reads, writes, preloads and far atomics
    uint32_t droppedWrites = 0; // writes and far atomics lost to a failed allocation
    // The request's entry holds the request's line.
    bool holdsLine(const RequestRecord& r) const;
    // Takes a victim and reads the line straight from downstream with ReadNoSnoop (no snoop:
    // only this cache can hold it); r.entry names the entry chosen.
    // `served`, when given for a read, is set when a failed fill has answered the read with the
    // bytes that arrived (the result is then the read's).
    pv::Tx_Result allocateAndFillNoSnoop(RequestRecord& r, bool* served = nullptr);
    pv::Tx_Result handleReadNoSnoop(RequestRecord& r);
    pv::Tx_Result handleWriteNoSnoop(RequestRecord& r);
    // A write whose line could not be allocated (`fill` the fill's answer): around the cache,
    // dropped (reported) or ABORT.
    pv::Tx_Result failedWriteAllocation(RequestRecord& r, pv::Tx_Result fill);
    // After a failed fill: the bytes (and their granules' tags) of every beat of entry e that did
    // not arrive are cleared; without statuses, every beat's.
    void clearFailedBeats(uint32_t e, const uint8_t* status, uint32_t beats);
    // A fill's attribute word as the downstream ports' plan sends it for `op` (ALLOC_LINEFILL's).
    uint32_t fillWordBelow(const RequestRecord& r, const AddrRange& line, ACE::ace_operation_t op);
    // The page-attribute check past its quick answer: compared, a mismatch reported with the page's lines.
    // True when the access agrees; a mismatch is reported before false is returned.
    bool checkPageAttributesOf(uint64_t key, uint32_t attributeWord);
    // The request's bytes of the line held in entry e, its metadata operation asked first over
    // the line's tags: it may refuse the read (ABORT, nothing copied) or complete it.
    pv::Tx_Result readLineIntoRequest(uint32_t e, RequestRecord& r) { return cache::readLineIntoRequest(r, lineSpan(e)); }
    // The request's write data into the line of entry e (or of a phantom entry), its metadata
    // operation asked first: it may refuse the write (ABORT, nothing written) or take it over.
    // *changed is set when the operation was asked and data was written.
    pv::Tx_Result writeRequestIntoLine(uint32_t e, RequestRecord& r, bool* changed);
    // Entry e's line: its data, tags and range.
    DataSpan lineSpan(uint32_t e) {
        return DataSpan{ram_.dataOf(e), ram_.statusOf(e), lineRangeOf(ram_.tagOf(e), geometry_.lineMask)};
    }

    // --- the cache component's of size zero: its maintenance, make and unique writes (dirty data
    // a snoop passes back goes down from a phantom entry at once) and its debug writes
    pv::Tx_Result cleanSharedZero(RequestRecord& r);
    pv::Tx_Result cleanInvalidZero(RequestRecord& r) { return cleanSharedZero(r); }
    pv::Tx_Result makeInvalidZero(RequestRecord& r);
    pv::Tx_Result writeUniqueZero(RequestRecord& r);
    pv::Tx_Result debugWriteZero(RequestRecord& r);
    // The operation below after the broadcast decision (NoOperation: nothing goes down), and the
    // plan after a snoop: false when the operation is not to be sent.
    ACE::ace_operation_t planned(const RequestRecord& r, ACE::ace_operation_t op, uint32_t& word);
    bool planAfterSnoop(const RequestRecord& r, ACE::ace_operation_t& op, uint32_t& word);
    bool broadcastDecision(uint32_t port, ACE::ace_operation_t op, uint32_t word) {
        return downstream_ && downstream_->keptInsideDomain(port, op, word);
    }
    uint8_t operationMap(ACE::ace_operation_t op) {
        return downstream_ ? downstream_->mappedOperation(op) : uint8_t(op);
    }
    pv::Tx_Result forwardAs(RequestRecord& r, ACE::ace_operation_t op, uint32_t word);
    pv::Tx_Result writeBackPassed(uint32_t e, ACE::ace_operation_t op, uint32_t word, const RequestRecord& r);
    uint32_t writeBackWord(const RequestRecord& r, uint32_t snoopWord, bool maintenance) const;

    // --- debug reads: they never wait and allocate nothing; the newest bytes of accesses still
    // in flight are laid over what memory answers.
    pv::Tx_Result handleDebugRead(RequestRecord& r) { return debugReadFromWhereItIs(r, false); }
    // The cache component's of size zero: the holders it asks take the access's time, as every
    // snoop of the cache component does.
    pv::Tx_Result debugReadZero(RequestRecord& r) { return debugReadFromWhereItIs(r, true); }
    pv::Tx_Result debugReadFromWhereItIs(RequestRecord& r, bool snoopsTakeTime);
    // A debugger's write: the bytes land in every buffer still in flight, in the line held here
    // (and its phantom copies) and, unless the line is Unique here, in the upstream copies; then
    // in memory. Nothing waits, no monitor is cleared and no line changes state.
    pv::Tx_Result handleDebugWrite(RequestRecord& r);

    // --- far atomics
    // The far-atomic rows of the dispatch: WriteNoSnoop (nsh) and PseudoWriteOnce.
    pv::Tx_Result handleFarAtomic(RequestRecord& r);
    // The non-snooping write's handler, of its far-atomic kind.
    pv::Tx_Result farAtomicNonShareable(RequestRecord& r) { return handleWriteNoSnoop(r); }
    // The shareable write's handler, of its far-atomic kind.
    pv::Tx_Result farAtomicCoherent(RequestRecord& r);
    pv::Tx_Result farAtomicWithoutLine(RequestRecord& r);
    // The atomic below the cache, performed here when this cache is its domain's boundary (the
    // broadcast decision), else handed on; and performed here whatever the decision.
    pv::Tx_Result farAtomicPassThrough(RequestRecord& r);
    pv::Tx_Result farAtomicWriteThrough(RequestRecord& r);
    // The system cache's names of the same two.
    pv::Tx_Result forwardDownstream(RequestRecord& r) { return farAtomicPassThrough(r); }
    pv::Tx_Result forwardFarAtomic(RequestRecord& r) { return farAtomicWriteThrough(r); }
    bool refusedBelow(RequestRecord& r); // refusesFarAtomicBelow said no: ABORT recorded
    // `address`: the atomic's 56-bit address; `downstreamPort`: the port the in-range flag chose;
    // `inflight`: the list its bytes are registered on while they are read and written.
    // `atSlave`: performed here, as a read and a write below; else handed to the port's service.
    void performFarAtomicDownstream(bool atSlave, RequestRecord& r, uint64_t address, uint32_t downstreamPort,
                                    InFlightList& inflight);
    void executeFarAtomic(bool atSlave, RequestRecord& r, uint64_t address, uint32_t downstreamPort,
                          InFlightList& inflight) {
        performFarAtomicDownstream(atSlave, r, address, downstreamPort, inflight);
    }
    // Hands the atomic to the far-atomic service of the port's transaction generator.
    void forwardFarAtomic(uint32_t port, pv::FarAtomicRequest& request, const pv::TransactionAttributes& attributes,
                          uint64_t address, pv::MetaData::MetaDataOpInterface* metadataOp = nullptr);
    // The atomic on the request's entry's line (`markDirtyOnChange`: a write-back line's).
    pv::Tx_Result applyFarAtomicToLine(RequestRecord& r, bool markDirtyOnChange);
    pv::Tx_Result applyFarAtomicWriteBack(RequestRecord& r);
    pv::Tx_Result applyFarAtomicWriteThrough(RequestRecord& r);
    // A snoop of the other holders for the request, over `range`, answered into `data`.
    static ACE::SnoopRequest snoopFor(ACE::ace_operation_t op, const RequestRecord& r, AddrRange range, uint8_t* data);
    // Room for a snoop, left unset until buildSnoop fills it.
    union SnoopSpace {
        SnoopSpace() {}
        ACE::SnoopRequest s;
    };
    // The same snoop built where it is used. A snoop returned by value is copied in wide moves
    // just after its fields were stored narrow, and each such load waits for the stores to retire.
    static ACE::SnoopRequest& buildSnoop(SnoopSpace& space, ACE::ace_operation_t op, const RequestRecord& r,
                                         AddrRange range, uint8_t* data);
    void traceAtomicSlaveAccess(const RequestRecord& r, bool readFailed, const uint8_t* stored);
    void traceEntryAfterFarAtomic(const RequestRecord& r);

private:
    // The upstream ports as a walk asks them: through their snoop channels or (debug) their debug
    // snoop channels; a port that cannot be asked answers false.
    struct SnoopPortTable {
        UpstreamPorts* ports;
        bool debug;
        bool ask(uint32_t p, ACE::SnoopRequest& s) const {
            return ports && (debug ? ports->debugSnoop(p, s) : ports->snoop(p, s));
        }
    };
    pv::Tx_Result passDownstreamAccess(DownstreamPorts& ports, RequestRecord& r);
    // The request's operation as a non-coherent side below takes it; false when nothing goes.
    bool mapForNonCoherentSide(RequestRecord& r) const;
    // The walk over the bitmap's ports of the table.
    pv::Tx_Result snoopPortsInBitmap(const SnoopPortTable& table, ACE::SnoopRequest& s, const uint64_t (&bitmap)[4]);

    CachePolicy policy_;
    Geometry geometry_;
    uint32_t phantoms_;
    TagAndDataRam ram_;
    pv::statistics_with_mismatched_attribute_checker_t<stats_t> stats_;
    simple_hazard_checker hazards_;
    trace_source_details::default_allocator deferred_;
    LineBufferFreeLists buffers_;
    InFlightList inFlight_;
    // Dirty copies a fan-out collected from one holder while it asks the next: line writes reach
    // them, the debug views of the buffers in flight do not list them.
    InFlightList dirtyInFlight_{'u'};
    DownstreamPorts* downstream_ = nullptr;
    UpstreamPorts* upstream_ = nullptr;
    std::string name_;
    uint32_t lockDown_ = 0;
    bool noVictimReported_ = false;
};

// The tag bits a held line and a request's key must agree in: line, hittable hints, domain, world.
constexpr uint64_t kAttributeMask = 0x8FFFFFFFFFFFFFF8ull;

// Inline: every access of the cache component starts with it. Most accesses hit the line
// their set hit last, with the attributes it was filled with, in a set that has held no line
// of the other world: every check then passes and the key's one probe settles them.
uint32_t GCache::lookupWithChecks(RequestRecord& r) {
    constexpr uint64_t kSameLine = kAttributeMask | tag::WMon; // no monitor, so never tainted
    if (__builtin_expect(worldsShareSets(), 1)) {
        const Geometry& g = geometry_;
        const uint64_t tagged = r.tagged();
        const uint32_t s = plainSetOf(g, tagged);
        const uint64_t first = uint64_t(s) * g.ways;
        const uint64_t key = withAttributes(plainLineOf(g, tagged), r);
        const uint32_t e = ram_.hintAlone(key, s);
        // A hint is only ever an entry of its set, so the set's range is one the decode gives.
        if (uint64_t(e) - first < g.ways) {
            const uint64_t t = ram_.tagOf(e);
            if (!((t ^ (key | tag::Valid)) & (kSameLine | tag::Valid)) &&
                !(__builtin_expect(hazards_.enabled(), 0) && hazards_.isLineBusy(e, r.operation))) {
                r.key = key;
                r.set.assignWord(EntryRange::boundsWord(first, first + g.ways - 1), s);
                r.entry = e;
                if (r.scope) r.scope->claim(e);
                r.aliasChecked = true;
                r.lookedUp = true;
                return e;
            }
        }
    }
    return lookupWithAllChecks(r);
}

// The engine's registration scope, under the name its operations are known by.
using raii_add_to_list_t = GCache::raii_add_to_list_t;

// A debug snoop over the record's range, with its data, hook, domain and requesting port.
ACE::SnoopRequest debugSnoopOf(const RequestRecord& r, ACE::ace_operation_t op);

} // namespace cache
