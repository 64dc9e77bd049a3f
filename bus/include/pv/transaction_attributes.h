// Values every bus access carries: attributes, results, coherent operations.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace pv {
namespace MetaData {
class MetaDataOpInterface;
}
} // namespace pv

namespace ACE {

enum ace_operation_t : uint32_t {
    ReadNoSnoop = 0, ReadOnce, ReadClean, ReadShared, ReadNotSharedDirty, ReadUnique, CleanShared, CleanInvalid,
    MakeInvalid, CleanUnique, MakeUnique, WriteNoSnoop, PseudoWriteOnce, WriteUnique, WriteLineUnique, WriteBack,
    WriteClean, Evict, Default, MemoryBarrier, SynchronisationBarrier, NoOperation, DebugRead, DebugWrite
};

enum adomain_t : uint32_t { NonShareable = 0, InnerShareable = 1, OuterShareable = 2, System = 3 };

// Coherent response bits.
enum : uint8_t { RespDataTransfer = 1, RespError = 2, RespPassDirty = 4, RespIsShared = 8, RespWasUnique = 16 };

const char* operationName(ace_operation_t op); // "<Error>" above 23

// A snoop travelling upstream.
struct SnoopRequest {
    ace_operation_t operation = NoOperation;
    uint64_t first = 1; // bit 63: non-secure
    uint64_t last = 0;
    uint8_t response = 0;
    uint8_t* data = nullptr;             // the snooped line when the response carries data
    adomain_t domain = NonShareable;
    ace_operation_t forOperation = NoOperation; // the downstream operation that caused the snoop
    // What a cache fanning the snoop out to several holders keeps with it.
    uint32_t responseWord = 0;      // the holder's attribute word with its answer (0: none)
    uint8_t accumulatedFlags = 0;   // the answers' flags ORed
    uint32_t accumulatedWord = 0;   // the last non-zero response word
    uint64_t sideWord = 0;          // carried from the transaction and copied back
    void* getMetadata = nullptr;    // capability-tag transfers of the line, when any
    void* setMetadata = nullptr;
    uint32_t requestingPort = 0xFFFFFFFFu;
    uint64_t ports[4] = {0, 0, 0, 0}; // upstream ports still to snoop
    // The requester's access hook (its transaction's metadata operation): asked before each copy
    // into or out of `data`, it may refuse the copy (ABORT) or take it; detached once a holder
    // passes dirty data.
    pv::MetaData::MetaDataOpInterface* dataHook = nullptr;
    void* inflightNode = nullptr;   // the cache's registration of the data while it is collected
    uint64_t latency = 0;           // timing annotation in ticks; every responder adds its share
};
std::ostream& operator<<(std::ostream& os, const SnoopRequest& s);

} // namespace ACE

namespace pv {

class Tx_Result {
public:
    enum Code : uint32_t {
        Undefined = 0, OK = 1, ABORT = 2, WAIT = 3, WONTPREFETCH = 5, DECODEABORT = 6, EXCLUSIVEABORT = 7,
        ALIGNMENTABORT = 8, TRANSFAULT = 9, RESET_OCCURRED = 10
    };
    constexpr Tx_Result() = default;
    constexpr Tx_Result(Code c) : value_(c) {}
    constexpr explicit Tx_Result(uint32_t v) : value_(v) {}
    constexpr uint32_t value() const { return value_; }
    constexpr bool isOK() const { return value_ == OK; }
    Tx_Result copy() const { return *this; }
    constexpr bool operator==(Tx_Result o) const { return value_ == o.value_; }
    constexpr bool operator!=(Tx_Result o) const { return value_ != o.value_; }
    constexpr bool operator==(Code c) const { return value_ == c; }
    constexpr bool operator!=(Code c) const { return value_ != c; }

private:
    uint32_t value_ = Undefined;
};
inline Tx_Result copyResultCode(Tx_Result r) { return r; }
const char* resultName(Tx_Result r); // "Unknown" for unnamed values
std::ostream& operator<<(std::ostream& os, const Tx_Result& r);

// First hard error wins; an exclusive failure survives until another error follows.
Tx_Result combineTxResults(Tx_Result accumulated, Tx_Result next);

enum ServiceKind : uint32_t {
    ServiceNone = 0, ServicePCIe = 1, ServiceFarAtomic = 2, ServiceKind3 = 3,
    ServiceCcixConfig = 4 // a mesh's CCIX configuration words for its peer
};

enum MMUFlow : uint32_t { Stallable = 0, ATSTranslatedAccess = 1, NonStallable = 2, TransFaultFlow = 3 };

struct TransactionAttributes {
    enum : uint32_t {
        PRIVILEGED = 1u << 10, NON_SECURE = 1u << 11, INSTRUCTION = 1u << 12, DEV_REORDER = 1u << 13,
        DEV_GATHER = 1u << 14, INNER_TRANSIENT = 1u << 15, OUTER_TRANSIENT = 1u << 16, EXCLUSIVE = 1u << 17,
        DEBUG = 1u << 18, CACHE_MAINTENANCE = 1u << 19, LOCKED = 1u << 20, MMU_FLOW_LO = 1u << 21,
        NON_ADDRESS_ROUTED = 1u << 22, MMU_FLOW_HI = 1u << 24, HAS_METADATA = 1u << 25
    };

    uint32_t attributeWord = 0;
    uint32_t masterId = 0xFFFFFFFFu;
    uint32_t userFlags = 0;
    uint32_t serviceWord = 0;
    uint64_t extraWord = 0;

    bool bit(uint32_t m) const { return (attributeWord & m) != 0; }
    void setBit(uint32_t m, bool on) { attributeWord = on ? (attributeWord | m) : (attributeWord & ~m); }
    uint32_t innerType() const { return attributeWord & 0xF; }
    uint32_t outerType() const { return (attributeWord >> 4) & 0xF; }
    uint32_t domain() const { return (attributeWord >> 8) & 3; }
    bool isPrivileged() const { return bit(PRIVILEGED); }
    bool isNonSecure() const { return bit(NON_SECURE); }
    bool isInstruction() const { return bit(INSTRUCTION); }
    bool isExclusive() const { return bit(EXCLUSIVE); }
    bool isDebug() const { return bit(DEBUG); }
    bool isLocked() const { return bit(LOCKED); }
    bool isNonAddressRouted() const { return bit(NON_ADDRESS_ROUTED); }
    uint32_t mmuFlow() const { return (bit(MMU_FLOW_HI) ? 2u : 0u) | (bit(MMU_FLOW_LO) ? 1u : 0u); }
    uint32_t serviceKind() const { return serviceWord & 0xF; }
    void setServiceKind(uint32_t k) { serviceWord = (serviceWord & ~0xFu) | (k & 0xF); }
    // userFlags low, serviceWord high.
    uint64_t userWord() const { return uint64_t(userFlags) | (uint64_t(serviceWord) << 32); }

    // Field-by-field order of the route caches.
    static int compare(const TransactionAttributes& a, const TransactionAttributes& b) {
        if (a.attributeWord != b.attributeWord) return a.attributeWord < b.attributeWord ? -1 : 1;
        if (a.userWord() != b.userWord()) return a.userWord() < b.userWord() ? -1 : 1;
        if (a.masterId != b.masterId) return a.masterId < b.masterId ? -1 : 1;
        if (a.extraWord != b.extraWord) return a.extraWord < b.extraWord ? -1 : 1;
        return 0;
    }
    bool operator==(const TransactionAttributes& o) const { return compare(*this, o) == 0; }
    bool operator!=(const TransactionAttributes& o) const { return compare(*this, o) != 0; }
    bool operator<(const TransactionAttributes& o) const { return compare(*this, o) < 0; }

    std::ostream& printMemoryAttributes(std::ostream& os) const;
    void dumpMemoryAttributes() const;
    void dump() const;
};

// The attribute record of a transaction as a cache's "preload" and "find_in_cache" take it: the
// attribute word, the master id, the user flags (the transaction's user flags with its service word
// above them) and the fourth word. Made from a transaction's attributes once, at the call.
struct MemoryAttributes {
    uint32_t attributeWord = 0;
    uint32_t masterId = 0xFFFFFFFFu;
    uint64_t userFlags = 0;
    uint64_t fourthWord = 0;

    MemoryAttributes() = default;
    MemoryAttributes(const TransactionAttributes& a)
        : attributeWord(a.attributeWord), masterId(a.masterId), userFlags(a.userWord()), fourthWord(a.extraWord) {}
    TransactionAttributes transactionAttributes() const {
        TransactionAttributes a;
        a.attributeWord = attributeWord;
        a.masterId = masterId;
        a.userFlags = uint32_t(userFlags);
        a.serviceWord = uint32_t(userFlags >> 32);
        a.extraWord = fourthWord;
        return a;
    }
    bool isNonSecure() const { return (attributeWord & TransactionAttributes::NON_SECURE) != 0; }
};

bool isOuterDeviceFlag13(const TransactionAttributes& a);
bool isOuterDeviceFlags13And14(const TransactionAttributes& a);
std::ostream& printMemoryType(std::ostream& os, uint32_t nibble, bool transient, bool gathering, bool reordering);
std::ostream& printMemoryAttributes(std::ostream& os, const TransactionAttributes& a);
std::ostream& printMemoryAttributes(std::ostream& os, const MemoryAttributes& a);
std::ostream& operator<<(std::ostream& os, const TransactionAttributes& a);
std::ostream& printServiceKind(std::ostream& os, uint32_t kind);

} // namespace pv

namespace ACE {
ace_operation_t adjustOperationForDomain(ace_operation_t op, const pv::TransactionAttributes& a);
}
