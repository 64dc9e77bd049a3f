/*
 * Stores, copies, checks and prints metadata held as one byte for each 16-byte granule of address
 * space. granuleCount and clipGranules turn byte ranges into element ranges, and the block copies
 * rest on them. A block owns its array or views someone else's, and reports accesses to the trace
 * sources when it has an observer. The operations near the end act on a region through a temporary
 * window, or on a transaction through the block in its context. They hand back a status other than
 * OK at once and leave the metadata alone.
 */
#include "pv/metadata.h"

#include "mfw/component_trace.h"
#include "pv/far_atomic.h"
#include "vqm/printers.h"

#include <iomanip>
#include <ostream>

namespace pv {

std::ostream& operator<<(std::ostream& os, data_access_decision_t d) {
    switch (d) {
    case DO_DATA_ACCESS: return os << "DO_DATA_ACCESS";
    case DO_DOWNSTREAM_BUS_ACCESS: return os << "DO_DOWNSTREAM_BUS_ACCESS";
    case ABORT_DATA_ACCESS: return os << "ABORT_DATA_ACCESS";
    }
    return os;
}

namespace MetaData {

// Prints the low four bits as a hex digit, then D or C for bit 0x10 and V or v for bit 0x20: 0x35
// gives 5-DV and 0x4D gives d-Cv.
std::ostream& operator<<(std::ostream& os, PrintElement e) {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width();
    // The stream's own width and fill come back after the whole element, which stays four characters.
    os << std::hex << std::setw(1) << std::setfill('0') << unsigned(e.value & 0xF);
    os << ((e.value & 0x10) ? "-D" : "-C") << ((e.value & 0x20) ? "V" : "v");
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

std::ostream& operator<<(std::ostream& os, op_status_t s) {
    switch (s) {
    case UNUSED: return os << "UNUSED";
    case SUCCESS: return os << "SUCCESS";
    case FAILURE: return os << "FAILURE";
    }
    return os << "ERROR";
}

// Counts the granules touched, not L / 16: eight bytes at 0x1C end at 0x23 and touch granules 0x10
// and 0x20, so the result is 2. An empty range, or one that wraps past the top of the address
// space, gives 0; one ending exactly on the top byte is still counted.
uint64_t granuleCount(uint64_t A, uint64_t L) {
    if (L == 0 || A + (L - 1) < A) return 0;
    return (((A + L - 1) & ~uint64_t(15)) - (A & ~uint64_t(15))) / 16 + 1;
}

// Both limits are inclusive. skipped tells the caller how many of the access's elements lie before
// the block, so that it can step over them in its buffer. For 0x20 bytes at 0xFF8 and a block
// 0x1000 to 0x1FFF, the access covers granules 0xFF to 0x101, giving g0 0x100, count 2 and skipped
// 1.
GranuleSpan clipGranules(uint64_t A, uint64_t L, uint64_t first, uint64_t last) {
    GranuleSpan s;
    if (granuleCount(A, L) == 0 || last < first) return s;
    const uint64_t a0 = A / 16, a1 = (A + L - 1) / 16, b0 = first / 16, b1 = last / 16;
    const uint64_t g0 = a0 > b0 ? a0 : b0, g1 = a1 < b1 ? a1 : b1;
    if (g1 < g0) return s;
    s.g0 = g0;
    s.count = g1 - g0 + 1;
    s.skipped = g0 - a0;
    return s;
}

// Cuts the window to W0..W1 and then moves it so that W0 lands on T. A window 0x1000..0x1FFF with
// W0 0x1800, W1 0x2FFF and T 0 ends as 0..0x7FF, with elements advanced by 0x80. T - W0 may wrap
// below zero; the unsigned additions wrap back to the right address.
void MetaDataWindow_t::narrowAndTranslate(uint64_t T, uint64_t W0, uint64_t W1) {
    if (!usable()) return;
    const uint64_t lo = first > W0 ? first : W0, hi = last < W1 ? last : W1;
    if (W1 < W0 || hi < lo) {
        // With no overlap, first becomes last + 1 and elements stays where it was.
        first = T - W0 + 1;
        last = T - W0;
        return;
    }
    elements += (lo - (first & ~uint64_t(15))) / 16;
    first = lo + (T - W0);
    last = hi + (T - W0);
}

// Returns a narrowed copy at the same addresses. Nothing is clipped here, unlike in
// narrowAndTranslate, so the caller must pass r0 and r1 inside the window. From first 0x1000, an
// r0 of 0x1040 moves elements on by 4.
MetaDataWindow_t MetaDataWindow_t::restrict(uint64_t r0, uint64_t r1) const {
    MetaDataWindow_t w = *this;
    if (!w.usable()) return w;
    w.elements += (r0 - (first & ~uint64_t(15))) / 16;
    w.first = r0;
    w.last = r1;
    return w;
}

// --- traces --------------------------------------------------------------------------------

void read_metadata_trace_t::defineFields() {
    defaultNameAndDescription("READ_METADATA", "Read metadata from end-point storage");
    EventSourceBase::addField("ADDRESS", "Address to read", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("READ_OFFSET_IN_ADDRESS", "Offset in master's storage", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("ACCESS_SIZE_IN_BYTES", "Size in Bytes", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("METADATA", "Metadata content", RZO::v1::FIELD_UNSIGNED, 0, 256);
}

void write_metadata_trace_t::defineFields() {
    defaultNameAndDescription("WRITE_METADATA", "Write metadata to end-point storage");
    EventSourceBase::addField("ADDRESS", "Address to write", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("WRITE_OFFSET_IN_ADDRESS", "Offset in master's storage", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("ACCESS_SIZE_IN_BYTES", "Size in Bytes", RZO::v1::FIELD_UNSIGNED, 8);
    EventSourceBase::addField("METADATA", "Metadata content", RZO::v1::FIELD_UNSIGNED, 0, 256);
}

void MetaDataTraces_t::registerWith(mfw::ComponentTrace* trace) {
    if (!trace) return;
    read.defineFields();
    trace->addTraceSource(&read);
    write.defineFields();
    trace->addTraceSource(&write);
}

// --- blocks --------------------------------------------------------------------------------

MetaDataBlock_t::MetaDataBlock_t(uint64_t S, uint64_t A, uint8_t F) {
    // An empty or wrapping range leaves the block as default-initialised, with no array.
    if (S == 0 || A + (S - 1) < A) return;
    start = A;
    end = A + S - 1;
    const uint64_t n = S / 16;
    // Allocates at least one byte, so elements is set even for a block of fewer than 16 bytes.
    owned_.reset(new uint8_t[n ? n : 1]);
    std::memset(owned_.get(), F, n);
    elements = owned_.get();
}

MetaDataBlock_t::MetaDataBlock_t(const MetaDataBlock_t& o) { *this = o; }

// Makes a deep copy: copying a view gives a block that owns its own array. The observer pointer is
// shared, not copied.
MetaDataBlock_t& MetaDataBlock_t::operator=(const MetaDataBlock_t& o) {
    if (this == &o) return *this;
    start = o.start;
    end = o.end;
    observer = o.observer;
    owned_.reset();
    elements = nullptr;
    if (!o.empty() && o.elements) {
        const uint64_t n = (end - start + 1) / 16;
        owned_.reset(new uint8_t[n ? n : 1]);
        std::memcpy(owned_.get(), o.elements, n);
        elements = owned_.get();
    }
    return *this;
}

MetaDataBlock_t::MetaDataBlock_t(MetaDataBlock_t&& o) noexcept { *this = std::move(o); }

MetaDataBlock_t& MetaDataBlock_t::operator=(MetaDataBlock_t&& o) noexcept {
    if (this == &o) return *this;
    start = o.start;
    end = o.end;
    observer = o.observer;
    // The heap array does not move when owned_ does, so the plain pointer stays valid. The source
    // keeps its range but loses its elements.
    elements = o.elements;
    owned_ = std::move(o.owned_);
    o.elements = nullptr;
    return *this;
}

// Nothing is copied or owned, so the caller's array must outlive the view. A bad range leaves
// start and end at their defaults, though elements is still set.
MetaDataBlock_t MetaDataBlock_t::view(uint8_t* e, uint64_t S, uint64_t A) {
    MetaDataBlock_t b;
    if (S != 0 && A + (S - 1) >= A) {
        b.start = A;
        b.end = A + S - 1;
    }
    b.elements = e;
    return b;
}

void MetaDataBlock_t::report(bool write, uint64_t A, uint64_t P, uint64_t L) const {
    if (!observer) return;
    auto& src = write ? static_cast<mfw::EventSourceBase&>(observer->write)
                      : static_cast<mfw::EventSourceBase&>(observer->read);
    if (!src.isActive()) return;
    // Trims the count to the elements that can be read from A on in this block, then to the 256
    // the trace field holds. With the block ending at 0x1FFF, 0x40 bytes at 0x1FE8 touch five
    // granules but two are reported. If the access began in an earlier block, A is not in this one
    // and the event carries no content.
    uint64_t n = granuleCount(A, L);
    const uint8_t* from = contains(A) ? elementFor(A) : nullptr;
    if (!from) n = 0;
    else if (n > (end - A) / 16 + 1) n = (end - A) / 16 + 1;
    if (n > 256) n = 256;
    mfw::size_and_pointer<256> content{std::size_t(n), from};
    if (write)
        observer->write.fire(A, P, L, content);
    else
        observer->read.fire(A, P, L, content);
}

void MetaDataBlock_t::getCleaned(uint64_t A, uint8_t* E, uint64_t P, uint64_t L) const {
    GranuleSpan s = clipGranules(A, L, start, end);
    const uint8_t* base = elements + (s.g0 - start / 16);
    // P is a byte position, and adding A's offset in its granule gives the element index: P 0x18
    // with A ending in 8 gives 0x20 / 16 = 2. The skipped elements belong to earlier blocks.
    const uint64_t b = (P + (A & 15)) / 16 + s.skipped;
    // The mask drops bits 0x10 and 0x40 from the copy and leaves the stored byte alone: 0x7D is
    // returned as 0x2D.
    for (uint64_t k = 0; k < s.count; ++k) E[b + k] = base[k] & 0xAF;
    report(false, A, P, L);
}

void MetaDataBlock_t::setMerged(uint64_t A, const uint8_t* E, uint64_t P, uint64_t L) {
    GranuleSpan s = clipGranules(A, L, start, end);
    uint8_t* base = elements + (s.g0 - start / 16);
    const uint64_t b = (P + (A & 15)) / 16 + s.skipped;
    // The decision looks at every given byte of the access, also those outside this block.
    const uint64_t all = granuleCount(A, L);
    const uint64_t b0 = (P + (A & 15)) / 16;
    bool tagsDirty = false;
    // Looking at the whole access makes each block of a split access reach the same decision.
    for (uint64_t k = 0; k < all; ++k) tagsDirty |= (E[b0 + k] & 0x10) != 0;
    for (uint64_t k = 0; k < s.count; ++k) {
        const uint8_t v = E[b + k];
        // If any given element has bit 0x10, all are stored as given with that bit added, so 0x05
        // beside 0x15 is stored as 0x15. Otherwise the stored tag stays, and only bit 0x20 comes
        // from the caller: stored 0x2D with given 0x05 becomes 0x4D.
        base[k] = tagsDirty ? uint8_t(v | 0x10) : uint8_t((base[k] & ~0x20) | (v & 0x20) | 0x40);
    }
    report(true, A, P, L);
}

// --- tag checks ----------------------------------------------------------------------------

namespace {
template <bool Record>
op_status_t checkTags(TagCheck& c, uint8_t* perByte, uint64_t A, const TransactionRecord& tx,
                      const MetaDataBlock_t& block) {
    const uint64_t beat = tx.sizeCode < 0 ? 0 : (uint64_t(1) << tx.sizeCode);
    // Counts from the start of the first granule: A 0x1008 with two beats of 8 bytes gives 8 + 16
    // = 24, so the loop visits offsets 0 and 16.
    const uint64_t C = (A & 15) + beat * tx.beatCount;
    const uint64_t Q = tx.metadataPosition;
    if (C != 0) {
        const uint64_t base = A & ~uint64_t(15);
        for (uint64_t o = 0; o < C; o += 16) {
            const uint64_t G = base + o;
            // Granules outside the block have no stored tag to compare.
            if (!block.contains(G)) break;
            if ((*block.elementFor(G) & 0xF) != c.expected[(Q + o) / 16]) {
                c.status = FAILURE;
                // Marks the first accessed byte of the failing granule. With A 0x1008, a mismatch
                // at 0x1010 marks Q + 8, while one in the first granule marks Q itself. The search
                // stops at the first mismatch, so one byte at most is marked per call.
                if (Record && perByte) perByte[Q + (G > A ? G - A : 0)] = 2;
                return FAILURE;
            }
        }
    }
    // SUCCESS replaces UNUSED only, so a FAILURE from an earlier check stays. The return value is
    // separate: it is UNUSED when nothing mismatched.
    if (c.status == UNUSED) c.status = SUCCESS;
    return UNUSED;
}
} // namespace

void checkMemoryTags(TagCheck& c, uint64_t A, const TransactionRecord& tx, const MetaDataBlock_t& block) {
    checkTags<false>(c, nullptr, A, tx, block);
}

op_status_t checkMemoryTagsRecording(TagCheck& c, uint8_t* perByte, uint64_t A, const TransactionRecord& tx,
                                     const MetaDataBlock_t& block) {
    return checkTags<true>(c, perByte, A, tx, block);
}

std::ostream& operator<<(std::ostream& os, const DataAndMetaDataSpan& s) {
    // Clears the caller's width so that it does not pad the first text; it is put back at the end.
    const std::streamsize width = os.width(0);
    os << "begin address: ";
    print_hex64(os, {s.first});
    os << "\n(data:0x";
    if (!s.data) {
        os << "null";
    } else if (s.last >= s.first) {
        // Two digits a byte, whatever base prefix or case the caller's stream asks for.
        static const char digits[] = "0123456789abcdef";
        for (uint64_t i = 0; i <= s.last - s.first; ++i)
            os << ' ' << digits[s.data[i] >> 4] << digits[s.data[i] & 0xF];
    }
    if (s.metadata) {
        os << ",\nmetadata:0x";
        if (s.last >= s.first)
            for (uint64_t i = 0; i <= s.last - s.first; ++i)
                os << " " << PrintElement{s.metadata[((s.first & 15) + i) / 16]};
    }
    os << ")";
    os.width(width);
    return os;
}

// --- operations ----------------------------------------------------------------------------

uint64_t metadataAccessBytes(const MetaDataOpContext& c) {
    // A far atomic counts as one byte, so it touches a single granule. Otherwise a sizeCode of 3
    // with 4 beats gives 32 bytes, and a negative sizeCode gives 0.
    if (c.attributes && c.attributes->serviceKind() == ServiceFarAtomic) return 1;
    const TransactionRecord& tx = *c.tx;
    return tx.sizeCode < 0 ? 0 : (uint64_t(1) << tx.sizeCode) * tx.beatCount;
}

using CapabilityValidSet = MetaDataMultipleOp_t<details::SetMetaDataSingleOp_t<capability_valid_t>&>;

Tx_Result CapabilityValidSet::applyToRegion(const MetaDataRegion& r, uint64_t address, uint64_t length,
                                            Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    // first is rounded down to its granule's start, so 0x1008 becomes 0x1000.
    MetaDataWindow_t w{r.elements, r.first & ~uint64_t(15), r.last, 3};
    w.fill<capability_valid_t>(address, single.value, length);
    single.outcome = 1;
    return Tx_Result::OK;
}

Tx_Result CapabilityValidSet::applyToAccess(const MetaDataOpContext& c, Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    MetaDataBlock_t& b = *c.block;
    TransactionRecord& tx = *c.tx;
    // The transaction receives a raw pointer into the block's array, so it holds only as long as
    // that block keeps its array.
    tx.metadataWindowPtr = b.elements;
    tx.metadataWindow = Range{b.start, b.end};
    tx.metadataPermissions = 3;
    b.fill<capability_valid_t>(c.address, single.value, metadataAccessBytes(c));
    single.outcome = 1;
    return Tx_Result::OK;
}

Tx_Result GetMetaDataOp::applyToRegion(const MetaDataRegion& r, uint64_t address, uint64_t length,
                                       Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    MetaDataWindow_t{r.elements, r.first, r.last, 3}.get<element_kind_t>(address, buffer, 0, length);
    // The parameter hides the member of the same name, hence this->. On the early return the
    // member keeps its old value.
    this->status = SUCCESS;
    return Tx_Result::OK;
}

Tx_Result GetMetaDataOp::applyToAccess(const MetaDataOpContext& c, Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    // The cleaned copy lacks bits 0x10 and 0x40; the plain get has no such mask applied here.
    if (cleaned)
        c.block->getCleaned(c.address, buffer, 0, metadataAccessBytes(c));
    else
        c.block->get<element_kind_t>(c.address, buffer, 0, metadataAccessBytes(c));
    this->status = SUCCESS;
    return Tx_Result::OK;
}

Tx_Result SetMetaDataOp::applyToRegion(const MetaDataRegion& r, uint64_t address, uint64_t length,
                                       Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    MetaDataWindow_t{r.elements, r.first, r.last, 3}.set<element_kind_t>(address, buffer, 0, length);
    this->status = SUCCESS;
    return Tx_Result::OK;
}

Tx_Result SetMetaDataOp::applyToAccess(const MetaDataOpContext& c, Tx_Result status) {
    if (status != Tx_Result::OK) return status;
    // A transaction goes through setMerged and may keep the stored tags, whereas applyToRegion
    // uses the window's set.
    c.block->setMerged(c.address, buffer, 0, metadataAccessBytes(c));
    this->status = SUCCESS;
    return Tx_Result::OK;
}

} // namespace MetaData
} // namespace pv
