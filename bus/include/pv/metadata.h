// Memory metadata: one element per 16-byte granule (memory tag, capability tag, dirty bits),
// the windows and blocks that hold elements, tag checks, and the operations that masters
// attach to accesses to read or write metadata at the controller.
#pragma once

#include "mfw/trace_source.h"
#include "pv/transaction.h"

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <type_traits>
#include <memory>

namespace mfw { class ComponentTrace; }

namespace pv {

// The decision taken for a data access; the larger value wins when decisions combine.
enum data_access_decision_t : uint8_t { DO_DATA_ACCESS = 0, DO_DOWNSTREAM_BUS_ACCESS = 1, ABORT_DATA_ACCESS = 2 };
inline data_access_decision_t combineDecisions(data_access_decision_t a, data_access_decision_t b) {
    return a > b ? a : b;
}
std::ostream& operator<<(std::ostream& os, data_access_decision_t d);

namespace MetaData {

using MetaDataElement_t = uint8_t;

// Element kinds: which part of an element an operation reads or writes.
struct element_kind_t {
    static uint8_t get(uint8_t e) { return e; }
    static uint8_t put(uint8_t, uint8_t v) { return v; }
};
struct memory_tag_t {
    static uint8_t get(uint8_t e) { return e & 0xF; }
    static uint8_t put(uint8_t e, uint8_t v) { return uint8_t((e & 0xE0) | 0x10 | (v & 0xF)); }
};
struct capability_valid_t {
    static uint8_t get(uint8_t e) { return (e >> 5) & 1; }
    static uint8_t put(uint8_t e, uint8_t v) { return uint8_t((e & 0x9F) | 0x40 | ((v & 1) << 5)); }
};

// Element printer: tag digit, "-D"/"-C", "V"/"v".
struct PrintElement {
    uint8_t value;
};
std::ostream& operator<<(std::ostream& os, PrintElement e);

enum op_status_t : int32_t { UNUSED = 0, SUCCESS = 1, FAILURE = 2 };
inline op_status_t combineStatus(op_status_t a, op_status_t b) { return int32_t(a) > int32_t(b) ? a : b; }
std::ostream& operator<<(std::ostream& os, op_status_t s);

// Granules a byte range covers (0 for an invalid range: L == 0 or wrapping).
uint64_t granuleCount(uint64_t address, uint64_t length);

// Non-owning view of the elements of [first, last].
struct MetaDataWindow_t {
    uint8_t* elements = nullptr;
    uint64_t first = 1;
    uint64_t last = 0;
    uint64_t permissions = 0; // bit 0 read, bit 1 write

    static MetaDataWindow_t empty() { return MetaDataWindow_t(); }
    bool usable() const { return elements && first <= last && permissions != 0; }
    uint8_t* elementFor(uint64_t x) const { return elements + (x - (first & ~uint64_t(15))) / 16; }
    // Into a master's address space: the route maps target W0..W1 onto master T.
    void narrowAndTranslate(uint64_t T, uint64_t W0, uint64_t W1);
    // The part over [r0, r1], which lies inside the window.
    MetaDataWindow_t restrict(uint64_t r0, uint64_t r1) const;
    // Operations over (A, L), clipped to the window.
    template <class K> void get(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const;
    template <class K> void set(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L) const;
    template <class K> void fill(uint64_t A, uint8_t v, uint64_t L) const;
};

// The READ_METADATA and WRITE_METADATA sources: address, offset, size, element bytes.
class read_metadata_trace_t
    : public trace_source_t<void(uint64_t, uint64_t, uint64_t, mfw::size_and_pointer<256>)> {
public:
    void defineFields() override;
};
class write_metadata_trace_t
    : public trace_source_t<void(uint64_t, uint64_t, uint64_t, mfw::size_and_pointer<256>)> {
public:
    void defineFields() override;
};
struct MetaDataTraces_t {
    read_metadata_trace_t read;
    write_metadata_trace_t write;
    // Names the sources and adds them to the component trace (nothing without one).
    void registerWith(mfw::ComponentTrace* trace);
};

// Elements of a contiguous range. Owns its array unless built as a view.
class MetaDataBlock_t {
public:
    MetaDataBlock_t() = default;
    // Size S bytes (a multiple of 16) from A, every element F; empty for an invalid range.
    MetaDataBlock_t(uint64_t S, uint64_t A, uint8_t F);
    MetaDataBlock_t(const MetaDataBlock_t& o);
    MetaDataBlock_t& operator=(const MetaDataBlock_t& o);
    MetaDataBlock_t(MetaDataBlock_t&& o) noexcept;
    MetaDataBlock_t& operator=(MetaDataBlock_t&& o) noexcept;
    ~MetaDataBlock_t() = default;
    // A view over a caller's element buffer.
    static MetaDataBlock_t view(uint8_t* elements, uint64_t S, uint64_t A);

    uint64_t start = 1;
    uint64_t end = 0;
    uint8_t* elements = nullptr;
    MetaDataTraces_t* observer = nullptr;

    void setObserver(MetaDataTraces_t* t) { observer = t; }
    bool empty() const { return end < start; }
    bool contains(uint64_t a) const { return start <= a && a <= end; }
    uint8_t* elementFor(uint64_t x) const { return elements + (x - start) / 16; }
    MetaDataWindow_t makeWindow() const { return MetaDataWindow_t{elements, start, end, 3}; }

    // Operations over (A, L), buffer E at offset P; granules outside the block are skipped.
    template <class K> void get(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const;
    void getCleaned(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const;
    template <class K> void set(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L);
    void setMerged(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L);
    template <class K> void fill(uint64_t A, uint8_t v, uint64_t L);

private:
    void report(bool write, uint64_t A, uint64_t P, uint64_t L) const;
    std::unique_ptr<uint8_t[]> owned_;
};

// The granules of (A, L) that lie in [first, last]: first granule index g0 (address / 16) and count.
struct GranuleSpan {
    uint64_t g0 = 0, count = 0, skipped = 0; // skipped: granules of the range before g0
};
GranuleSpan clipGranules(uint64_t A, uint64_t L, uint64_t first, uint64_t last);

template <class K>
void MetaDataWindow_t::get(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const {
    GranuleSpan s = clipGranules(A, L, first, last);
    uint8_t* base = elements + (s.g0 - first / 16);
    const uint64_t b = (P + (A & 15)) / 16 + s.skipped;
    for (uint64_t k = 0; k < s.count; ++k) E[b + k] = K::get(base[k]);
}
template <class K>
void MetaDataWindow_t::set(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L) const {
    GranuleSpan s = clipGranules(A, L, first, last);
    uint8_t* base = elements + (s.g0 - first / 16);
    const uint64_t b = (P + (A & 15)) / 16 + s.skipped;
    for (uint64_t k = 0; k < s.count; ++k) base[k] = K::put(base[k], E[b + k]);
}
template <class K>
void MetaDataWindow_t::fill(uint64_t A, uint8_t v, uint64_t L) const {
    GranuleSpan s = clipGranules(A, L, first, last);
    uint8_t* base = elements + (s.g0 - first / 16);
    for (uint64_t k = 0; k < s.count; ++k) base[k] = K::put(base[k], v);
}

template <class K>
void MetaDataBlock_t::get(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const {
    makeWindow().get<K>(A, E, P, L);
    report(false, A, P, L);
}
template <class K>
void MetaDataBlock_t::set(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L) {
    makeWindow().set<K>(A, E, P, L);
    report(true, A, P, L);
}
template <class K>
void MetaDataBlock_t::fill(uint64_t A, uint8_t v, uint64_t L) {
    GranuleSpan s = clipGranules(A, L, start, end);
    uint8_t* base = elements + (s.g0 - start / 16);
    if (std::is_same<K, element_kind_t>::value) {
        std::memset(base, v, s.count);
    } else {
        for (uint64_t k = 0; k < s.count; ++k) base[k] = K::put(base[k], v);
    }
    report(true, A, 0, L);
}

// Memory-tag checks of an access (address A, record's beats and size, position Q) against
// expected tags X.
struct TagCheck {
    const uint8_t* expected = nullptr;
    op_status_t status = UNUSED;
};
void checkMemoryTags(TagCheck& check, uint64_t A, const TransactionRecord& tx, const MetaDataBlock_t& block);
// Also writes 2 into `perByte` (when given) at the failing position; FAILURE or UNUSED (0).
op_status_t checkMemoryTagsRecording(TagCheck& check, uint8_t* perByte, uint64_t A, const TransactionRecord& tx,
                                     const MetaDataBlock_t& block);

// Data and metadata of [first, last] for printing.
struct DataAndMetaDataSpan {
    const uint8_t* data = nullptr;
    const uint8_t* metadata = nullptr;
    uint64_t first = 1;
    uint64_t last = 0;
};
std::ostream& operator<<(std::ostream& os, const DataAndMetaDataSpan& s);

// What the controller hands a metadata operation for one access: address, attributes,
// record and the block that holds the address.
struct MetaDataOpContext {
    uint64_t address = 0;
    const TransactionAttributes* attributes = nullptr;
    TransactionRecord* tx = nullptr;
    MetaDataBlock_t* block = nullptr;
};

// A region of metadata recorded by an operation: elements, first and last address, flags.
struct MetaDataRegion {
    uint8_t* elements = nullptr;
    uint64_t first = 1;
    uint64_t last = 0;
    uint64_t flags = 0;
};

// An operation on metadata that a master attaches to an access (the record's metadataOp).
class MetaDataOpInterface {
public:
    virtual ~MetaDataOpInterface() = default;
    // Whether the operation takes a recorded region (not called by the controller).
    virtual bool acceptsRegion(const MetaDataRegion& regionRef) = 0;
    // 0 proceed, 1 or 2 abort, 3 and above pass the access through.
    virtual uint8_t checkAccess(const MetaDataOpContext& access) = 0;
    // Applies to a region directly, outside a controller.
    virtual Tx_Result applyToRegion(const MetaDataRegion& region, uint64_t address, uint64_t length,
                                    Tx_Result status) = 0;
    // The metadata part of the access on the context's block; the answer is the access's result.
    virtual Tx_Result applyToAccess(const MetaDataOpContext& access, Tx_Result status) = 0;
};

// Bytes an access covers for metadata: 1 for a far atomic, else beat bytes times beats.
uint64_t metadataAccessBytes(const MetaDataOpContext& c);

namespace details {
// One tag value of kind K and whether it was written.
template <class K> struct SetMetaDataSingleOp_t {
    explicit SetMetaDataSingleOp_t(uint8_t value) : value(value) {}
    uint8_t value;
    uint32_t outcome = 0;
};
} // namespace details

// An operation that applies a single operation to every granule an access covers.
template <class SingleOp> class MetaDataMultipleOp_t;

// Sets (or clears) the capability-valid tag of every granule an access covers.
template <>
class MetaDataMultipleOp_t<details::SetMetaDataSingleOp_t<capability_valid_t>&> : public MetaDataOpInterface {
public:
    MetaDataMultipleOp_t(details::SetMetaDataSingleOp_t<capability_valid_t>& single, uint64_t word)
        : word(word), single(single) {}
    bool acceptsRegion(const MetaDataRegion& regionRef) override { return (regionRef.flags & 8) == 0; }
    uint8_t checkAccess(const MetaDataOpContext&) override { return 0; }
    Tx_Result applyToRegion(const MetaDataRegion& region, uint64_t address, uint64_t length,
                            Tx_Result status) override;
    Tx_Result applyToAccess(const MetaDataOpContext& access, Tx_Result status) override;
    uint64_t word;
    details::SetMetaDataSingleOp_t<capability_valid_t>& single;
};
template <class K>
MetaDataMultipleOp_t(details::SetMetaDataSingleOp_t<K>&, uint64_t) -> MetaDataMultipleOp_t<details::SetMetaDataSingleOp_t<K>&>;

// Reads the elements of the access into a buffer (one byte per granule), optionally cleaned
// of their dirty bits.
class GetMetaDataOp : public MetaDataOpInterface {
public:
    GetMetaDataOp(uint8_t* buffer, bool cleaned) : buffer(buffer), cleaned(cleaned) {}
    bool acceptsRegion(const MetaDataRegion&) override { return true; }
    uint8_t checkAccess(const MetaDataOpContext&) override { return 0; }
    Tx_Result applyToRegion(const MetaDataRegion& region, uint64_t address, uint64_t length,
                            Tx_Result status) override;
    Tx_Result applyToAccess(const MetaDataOpContext& access, Tx_Result status) override;
    uint8_t* buffer;
    bool cleaned;
    op_status_t status = UNUSED;
};

// Writes the elements of the access from a buffer, merged as a cache write-back stores them.
class SetMetaDataOp : public MetaDataOpInterface {
public:
    explicit SetMetaDataOp(const uint8_t* buffer) : buffer(buffer) {}
    bool acceptsRegion(const MetaDataRegion&) override { return true; }
    uint8_t checkAccess(const MetaDataOpContext&) override { return 0; }
    Tx_Result applyToRegion(const MetaDataRegion& region, uint64_t address, uint64_t length,
                            Tx_Result status) override;
    Tx_Result applyToAccess(const MetaDataOpContext& access, Tx_Result status) override;
    const uint8_t* buffer;
    op_status_t status = UNUSED;
};

namespace details {
// The tag values a line leaves with, one per granule, set over the granules its write covers.
struct SetMetaDataOp_t {
    const uint8_t* buffer;
};
} // namespace details
// A line's write-back sets the granules' tags from its buffer, merged as SetMetaDataOp stores them.
template <>
class MetaDataMultipleOp_t<details::SetMetaDataOp_t> : public SetMetaDataOp {
public:
    explicit MetaDataMultipleOp_t(details::SetMetaDataOp_t single) : SetMetaDataOp(single.buffer) {}
};

} // namespace MetaData
} // namespace pv
