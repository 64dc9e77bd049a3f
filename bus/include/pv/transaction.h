// The record every access carries, the downstream request and the transaction views.
#pragma once

#include "pv/transaction_attributes.h"

#include <cstdint>
#include <cstring>
#include <iosfwd>

namespace pv {

namespace MetaData { class MetaDataOpInterface; }

struct AccessRead { static constexpr bool isRead = true; };
struct AccessWrite { static constexpr bool isRead = false; };

template <class D> class Channel;
class MemoryPage;

struct Range {
    uint64_t first = 1;
    uint64_t last = 0; // inclusive; empty when last < first
    bool empty() const { return last < first; }
};
inline Range intersectRanges(Range a, Range b) {
    if (a.empty() || b.empty()) return Range{};
    Range r{a.first > b.first ? a.first : b.first, a.last < b.last ? a.last : b.last};
    return r.empty() ? Range{} : r;
}

// Routes are kept per 4 KiB page: the beats of 2^sizeCode bytes from `address` are handed on a
// page at a time as part(address of the page's first beat, index of that beat, beats in the
// page), until part answers false (then so does this).
template <class Part>
bool forEachPageRun(uint64_t address, int32_t sizeCode, uint32_t beats, Part part) {
    const uint64_t bytes = uint64_t(1) << sizeCode;
    uint64_t a = address;
    uint32_t done = 0;
    while (done < beats) {
        const uint64_t room = (0x1000 - ((a & ~(bytes - 1)) & 0xFFF)) / bytes;
        const uint32_t n = uint32_t(room < beats - done ? room : beats - done);
        if (!part(a, done, n)) return false;
        done += n;
        a = (a & ~uint64_t(0xFFF)) + 0x1000;
    }
    return true;
}

// [base, base + size - 1]; size 0 is empty; a range passing the top of the space, or a
// size of all ones, runs to 0xFFFFFFFFFFFFFFFF.
inline Range rangeFromBaseSize(uint64_t base, uint64_t size) {
    if (size == 0) return Range{};
    uint64_t last = base + (size - 1);
    if (last < base || size == ~uint64_t(0)) last = ~uint64_t(0);
    return Range{base, last};
}
// The size that rangeFromBaseSize turns back into [first, last] (all ones for the whole space).
inline uint64_t sizeOfRange(uint64_t first, uint64_t last) {
    uint64_t n = last - first + 1;
    return n == 0 ? ~uint64_t(0) : n;
}

// Extension payload: leads to a service record (far atomic, PCIe service).
class UserPayloadBase {
public:
    UserPayloadBase() = default;
    UserPayloadBase(uint64_t size, void* record, uint32_t kind) : recordSize(size), record(record), kind(kind) {}
    virtual ~UserPayloadBase() = default;
    uint64_t recordSize = 0;
    void* record = nullptr;
    uint32_t kind = 0; // 2 for every payload built here
};

struct TransactionRecord {
    ACE::ace_operation_t aceOperation = ACE::Default;
    uint32_t operationWords[2] = {0, 0};
    uint8_t responseFlags = 0;
    uint8_t* data = nullptr;
    UserPayloadBase* extension = nullptr;
    uint8_t* writeGrant = nullptr;
    const uint8_t* readGrant = nullptr;
    MemoryPage* servingPage = nullptr;
    Range grantWindow;
    bool wantsGrant = false;
    bool copyHolder = false;
    bool refusedBothWays = false;
    bool readDirect = false;
    bool writeDirect = false;
    uint64_t metadataPosition = 0;
    MetaData::MetaDataOpInterface* metadataOp = nullptr;
    uint8_t* metadataWindowPtr = nullptr;
    Range metadataWindow;
    uint64_t metadataPermissions = 3;
    uint64_t accumulatedLatency = 0;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
    uint32_t beatCount = 1;
    uint8_t* beatStatus = nullptr;
    uint32_t completedBeats = 0;
    int32_t sizeCode = -1;

    uint32_t beatBytes() const { return sizeCode < 0 ? 0u : (1u << sizeCode); }
    void resetMetadataWindow(uint64_t permissions = 0) {
        metadataWindowPtr = nullptr;
        metadataWindow = Range{};
        metadataPermissions = permissions;
    }
    // The far-atomic (or other service) record when the payload carries one.
    void* serviceRecord() const { return (extension && extension->kind == 2) ? extension->record : nullptr; }
};

// 1, 2, 4, 8, 16 -> 0..4; anything else -> -1.
void setTransactionAccessSize(TransactionRecord& r, uint32_t byteCount);
// Records the current beat's result and moves on; true while beats remain.
bool advanceTransactionBeat(TransactionRecord& r, Tx_Result result);

template <class D>
struct DownstreamRequest {
    uint64_t address = 0;
    TransactionRecord* tx = nullptr;
    Channel<D>* channel = nullptr;
    uint32_t stage = 0; // 1 once the request reached an end point

    // A read answered whole from memory: its bytes (beats shifted by the size, one byte without a
    // size or beats) copied from `source`, every beat transferred and OK.
    Tx_Result completeFromMemory(const uint8_t* source) {
        TransactionRecord& t = *tx;
        uint64_t n = t.sizeCode < 0 ? 0 : uint64_t(t.beatCount) << t.sizeCode;
        if (n == 0) n = 1;
        if (t.data && source) std::memcpy(t.data, source, n);
        t.completedBeats = t.beatCount;
        if (t.beatStatus) std::memset(t.beatStatus, int(Tx_Result::OK), t.beatCount);
        return Tx_Result::OK;
    }
};

// What a master learns about its channels.
class BusMasterObserver {
public:
    virtual void revokePrefetchRange(uint64_t first, uint64_t last) { (void)first; (void)last; }
    virtual void resetSeen(bool master, bool interconnect, bool slave) {
        (void)master; (void)interconnect; (void)slave;
    }
    virtual ~BusMasterObserver() = default;
    // The route cache's names for the same two notifications.
    void routesRevoked(uint64_t first, uint64_t last) { revokePrefetchRange(first, last); }
    void resetDuringTransaction(bool master, bool interconnect, bool slave) { resetSeen(master, interconnect, slave); }
};

// Transaction as devices and adaptors see it.
class TransactionBase {
public:
    TransactionBase(uint64_t address, TransactionRecord* tx, const TransactionAttributes* attributes)
        : address_(address), tx_(tx), attributes_(attributes) {}
    uint64_t getAddress() const { return address_; }
    TransactionRecord* record() const { return tx_; }
    const TransactionAttributes* getAttributes() const { return attributes_; }
    uint32_t getBeatBytes() const { return tx_->beatBytes(); }
    uint32_t getBeatCount() const { return tx_->beatCount; }
    uint8_t* data() const { return tx_->data; }
    bool isDebug() const { return attributes_ && attributes_->isDebug(); }

protected:
    uint64_t address_;
    TransactionRecord* tx_;
    const TransactionAttributes* attributes_;
};

class ReadTransaction : public TransactionBase {
public:
    using TransactionBase::TransactionBase;
    // Copies one beat of `bytes` into the data buffer at the current beat.
    Tx_Result setData(const void* src, uint32_t bytes) {
        std::memcpy(tx_->data, src, bytes);
        return Tx_Result::OK;
    }
    // Answers the read with a whole register: the access's bytes start at the byte lane
    // address mod width of the value (least significant byte first). Bytes the access
    // reaches past the value's last byte read as zero; an access without a size gets nothing.
    void setData64(uint64_t value);
    void setData32(uint32_t value);
    void setData16(uint16_t value);
};

class WriteTransaction : public TransactionBase {
public:
    using TransactionBase::TransactionBase;
    void getData(void* dst, uint32_t bytes) const { std::memcpy(dst, tx_->data, bytes); }
};

std::ostream& printTransactionSummary(std::ostream& os, uint64_t address, const TransactionRecord& tx,
                                      const TransactionAttributes& a);
std::ostream& printTransactionSummary(std::ostream& os, const TransactionBase& t);
std::ostream& operator<<(std::ostream& os, const ReadTransaction& t);
std::ostream& operator<<(std::ostream& os, const WriteTransaction& t);

struct DirectAccessRegion {
    uint64_t first = 1;
    uint64_t last = 0;
    uint8_t* pointer = nullptr;
    uint32_t access = 0; // 1 read, 2 write, 3 both
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
};

// The first four fields of a transaction record, passed in and out of direct-access probes.
struct CoherentOperationRecord {
    ACE::ace_operation_t aceOperation = ACE::Default;
    uint32_t operationWords[2] = {0, 0};
    uint8_t responseFlags = 0;
};

} // namespace pv
