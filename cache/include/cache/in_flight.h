// Data on its way: while a downstream access is outstanding, its buffer is registered on the
// engine's in-flight list so that a debug read (or a snoop) sees the bytes that have not landed
// yet. A registration is a list node owned by the request; it unlinks itself on every way out.
#pragma once

#include <cstdint>

#include "cache/address_range.h"
#include "pv/metadata.h"
#include "pv/transaction.h"

namespace cache {

// A view of bytes in flight or of a line: data, one status byte per 16 data bytes (may be
// null), the range it covers (bit 63 the world), and the metadata operation that takes part in
// copies.
struct DataSpan {
    uint8_t* data = nullptr;
    uint8_t* status = nullptr;
    AddrRange range;
    pv::MetaData::MetaDataOpInterface* metadataOp = nullptr;
    pv::TransactionRecord* request = nullptr;
    const pv::TransactionAttributes* attributes = nullptr;
    bool empty() const { return range.empty(); }
};

// The part of the span inside the range; the empty span when either is empty or they miss.
inline DataSpan clipDataSpan(const DataSpan& s, const AddrRange& r) {
    if (s.range.empty() || r.empty() || !s.range.overlaps(r)) return DataSpan{};
    DataSpan out = s;
    out.range.start = s.range.start > r.start ? s.range.start : r.start;
    out.range.end = s.range.end < r.end ? s.range.end : r.end;
    uint64_t from = s.range.start & kAddressMask, to = out.range.start & kAddressMask;
    out.data = s.data ? s.data + (to - from) : nullptr;
    out.status = s.status ? s.status + ((to >> 4) - (from >> 4)) : nullptr;
    return out;
}

class InFlightList;

// One registered buffer, as the lists and their walkers see it. Marker 'x' when not linked,
// else its list's: 'T' on a list of clean buffers, 'u' on one of dirty buffers.
class inflight_transaction_buffer_modification_if {
public:
    virtual ~inflight_transaction_buffer_modification_if() { unlinkFromList(); }
    inflight_transaction_buffer_modification_if(const inflight_transaction_buffer_modification_if&) = delete;
    inflight_transaction_buffer_modification_if& operator=(const inflight_transaction_buffer_modification_if&) = delete;

    // The registration's address range with its data and status, copied into the caller's record.
    virtual void range(DataSpan& out) const { out = span_; }
    virtual void rangeCopy(DataSpan& out) const { range(out); }
    // The data this buffer holds over the range (may be narrower; empty when it holds none).
    DataSpan spanOver(const AddrRange& r) const {
        DataSpan whole;
        rangeCopy(whole);
        return clipDataSpan(whole, r);
    }

    bool linked() const { return list_ != nullptr; }
    // The buffer holds bytes on their way down (a write), the newest there are of its range.
    bool outgoing() const { return outgoing_; }
    char marker() const { return marker_; }
    const DataSpan& span() const { return span_; }
    void setSpan(const DataSpan& s) { span_ = s; }
    inline void unlinkFromList();

protected:
    inflight_transaction_buffer_modification_if() = default;

private:
    friend class InFlightList;
    inflight_transaction_buffer_modification_if* next_ = nullptr;
    inflight_transaction_buffer_modification_if* prev_ = nullptr;
    InFlightList* list_ = nullptr;
    DataSpan span_;
    char marker_ = 'x';
    bool outgoing_ = false;
};

// The registration a request, a snoop's walk or a fill owns: on the clean or the dirty list, or on none.
class dirty_or_clean_transaction_buffer_t final : public inflight_transaction_buffer_modification_if {
public:
    dirty_or_clean_transaction_buffer_t() = default;
};

// One of the engine's lists, walked in registration order; its marker is what its buffers show.
class InFlightList {
public:
    explicit InFlightList(char marker = 'T') : marker_(marker) {}
    ~InFlightList() {
        while (head_) head_->unlinkFromList();
    }
    InFlightList(const InFlightList&) = delete;
    InFlightList& operator=(const InFlightList&) = delete;

    // Registers the buffer's data over the range at the tail; a node already linked here is left
    // as it is (its place, data, range and direction), one linked elsewhere moves.
    void addToList(inflight_transaction_buffer_modification_if& b, uint8_t* data, uint8_t* status, AddrRange range, bool outgoing = false) {
        if (b.linked() && b.list_ == this) return;
        b.unlinkFromList();
        addUnlinked(b, data, status, range, outgoing);
    }
    // The same for a buffer linked nowhere (one just made): nothing to look up or unlink first.
    void addUnlinked(inflight_transaction_buffer_modification_if& b, uint8_t* data, uint8_t* status, AddrRange range, bool outgoing = false) {
        b.outgoing_ = outgoing;
        b.span_ = DataSpan{data, status, range.empty() ? AddrRange{} : range};
        b.prev_ = tail_;
        b.next_ = nullptr;
        b.list_ = this;
        b.marker_ = marker_;
        (tail_ ? tail_->next_ : head_) = &b;
        tail_ = &b;
        ++size_;
    }
    template <class F> void forEach(F&& f) const {
        for (const inflight_transaction_buffer_modification_if* b = head_; b; b = b->next_) f(*b);
    }
    uint32_t size() const { return size_; }
    bool empty() const { return head_ == nullptr; }
    // Unlinks every buffer (a reset); their owners' own unlinking later does nothing.
    void unlinkAll() {
        while (head_) head_->unlinkFromList();
    }

private:
    friend class inflight_transaction_buffer_modification_if;
    inflight_transaction_buffer_modification_if* head_ = nullptr;
    inflight_transaction_buffer_modification_if* tail_ = nullptr;
    uint32_t size_ = 0;
    char marker_;
};

inline void inflight_transaction_buffer_modification_if::unlinkFromList() {
    if (!list_) {
        marker_ = 'x';
        return;
    }
    (prev_ ? prev_->next_ : list_->head_) = next_;
    (next_ ? next_->prev_ : list_->tail_) = prev_;
    --list_->size_;
    next_ = prev_ = nullptr;
    list_ = nullptr;
    marker_ = 'x';
}

} // namespace cache
