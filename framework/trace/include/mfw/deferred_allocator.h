// A queue of deferred work: models that must not fire sources or run follow-up
// actions in the middle of an update append small records (an object that knows
// what to do, followed by its argument bytes) and flush them later, in order.
// Records live in 4096-byte chunks recycled through one free list. Simulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "mfw/popcount.h"

namespace mfw_meta {

// What one record occupies in its list: the thunk object, its argument block and the
// extra bytes behind it (copied texts and byte buffers).
struct thunk_sizes_t {
    std::uint64_t thunk_bytes = 0;
    std::uint64_t block_bytes = 0;
    std::uint64_t extra_bytes = 0;
    // The bytes that follow the thunk object.
    std::size_t after_thunk() const { return std::size_t(block_bytes + extra_bytes); }
};

// A deferred record. The queue takes thunk_size, then invoke or destroy_args with the
// argument block that follows the object, and afterRun once invoke has returned.
class virtual_thunk_if {
public:
    static constexpr std::uint64_t kUnknown = static_cast<std::uint64_t>(-1);
    virtual ~virtual_thunk_if() = default;
    virtual std::size_t thunk_size() const = 0;
    // The record's sizes without touching it; block_bytes kUnknown when they cannot be told
    // beforehand. When known, a flush started from inside invoke continues with the following
    // records, and a record whose invoke throws can be stepped over.
    virtual thunk_sizes_t sizes(const void* args) const {
        (void)args;
        return thunk_sizes_t{thunk_size(), kUnknown, 0};
    }
    // Does the work; answers the record's sizes.
    virtual thunk_sizes_t invoke(void* args) = 0;
    // Ends the argument block without doing the work; answers the record's sizes.
    virtual thunk_sizes_t destroy_args(void* args) = 0;
    // For stores that compare one attempt's records with the previous attempt's: the object
    // the record acts on (null: never compared, always run), and whether this record, with its
    // arguments at args, is the same event as a record of target whose arguments are at other.
    // A record without a target matches nothing.
    virtual const void* target() const { return nullptr; }
    // The same questions by the deferring models' names: the record's event source, and its
    // sizes told beforehand.
    const void* target_source() const { return target(); }
    thunk_sizes_t peek_layout(const void* args) const { return sizes(args); }
    virtual bool matches(const void* target, const void* args, const void* other) const {
        (void)target;
        (void)args;
        (void)other;
        return false;
    }
    // Ends the thunk object once invoke has returned.
    virtual void afterRun(void* args) = 0;
};

namespace detail {
template <class... A>
constexpr std::size_t packedSize() {
    return (std::size_t{0} + ... + sizeof(A));
}
template <class... A>
void pack(unsigned char* out, const A&... values) {
    ((std::memcpy(out, &values, sizeof(A)), out += sizeof(A)), ...);
}
template <class T>
T unpackOne(const unsigned char*& in) {
    T value;
    std::memcpy(&value, in, sizeof(T));
    in += sizeof(T);
    return value;
}
template <class... A>
std::tuple<A...> unpack(const void* in) {
    const unsigned char* p = static_cast<const unsigned char*>(in);
    return std::tuple<A...>{unpackOne<A>(p)...};
}
} // namespace detail

// Calls a member operation of an object with arguments stored in the argument bytes
// (trivially copyable values, packed by size).
template <class T, class... A>
class op_and_arg_holder_thunk_t final : public virtual_thunk_if {
public:
    using Op = void (T::*)(A...);
    op_and_arg_holder_thunk_t(T* object, Op op) : object_(object), op_(op) {}
    std::size_t thunk_size() const override { return sizeof(*this); }
    thunk_sizes_t sizes(const void*) const override {
        return thunk_sizes_t{sizeof(*this), detail::packedSize<std::decay_t<A>...>(), 0};
    }
    thunk_sizes_t invoke(void* args) override {
        call(detail::unpack<std::decay_t<A>...>(args), std::index_sequence_for<A...>{});
        return sizes(args);
    }
    thunk_sizes_t destroy_args(void* args) override {
        const thunk_sizes_t n = sizes(args);
        this->~op_and_arg_holder_thunk_t();
        return n;
    }
    void afterRun(void*) override { this->~op_and_arg_holder_thunk_t(); }

private:
    template <class Tuple, std::size_t... I>
    void call(const Tuple& values, std::index_sequence<I...>) {
        (object_->*op_)(std::get<I>(values)...);
    }
    T* object_;
    Op op_;
};

// Runs a callable held in the record itself (no argument bytes).
template <class F>
class callable_thunk_t final : public virtual_thunk_if {
public:
    explicit callable_thunk_t(F f) : f_(std::move(f)) {}
    std::size_t thunk_size() const override { return sizeof(*this); }
    thunk_sizes_t sizes(const void*) const override { return thunk_sizes_t{sizeof(*this), 0, 0}; }
    thunk_sizes_t invoke(void* args) override {
        f_();
        return sizes(args);
    }
    thunk_sizes_t destroy_args(void* args) override {
        const thunk_sizes_t n = sizes(args);
        this->~callable_thunk_t();
        return n;
    }
    void afterRun(void*) override { this->~callable_thunk_t(); }

private:
    F f_;
};

} // namespace mfw_meta

namespace trace_source_details {

struct DeferredChunk {
    static constexpr std::size_t kPayload = 4096;
    DeferredChunk* next;
    uint64_t used;
    alignas(16) unsigned char payload[kPayload];
};

// Read position over a chain of chunks.
struct DeferredRecordCursor {
    DeferredChunk* chunk = nullptr;
    uint64_t offset = 0;
    // Steps into the next chunk when this one's used bytes are exhausted; false at the end.
    bool normalize() {
        while (chunk && offset >= chunk->used) {
            if (!chunk->next)
                return false;
            chunk = chunk->next;
            offset = 0;
        }
        return chunk != nullptr;
    }
    // As normalize, after rounding the offset up to the alignment of a record object.
    inline bool normalizeForRecord();
    unsigned char* current() const { return chunk ? chunk->payload + offset : nullptr; }
    // Moves n bytes on, into the following chunks where a chunk's used bytes end (the allocations
    // of one record may lie in consecutive chunks); stops at the end of the last chunk.
    void advance(std::size_t n) {
        if (chunk && offset + n < chunk->used) {
            offset += n;
            return;
        }
        while (chunk && n != 0) {
            if (offset >= chunk->used) {
                if (!chunk->next)
                    return;
                chunk = chunk->next;
                offset = 0;
                continue;
            }
            const std::size_t room = static_cast<std::size_t>(chunk->used - offset);
            const std::size_t step = n < room ? n : room;
            offset += step;
            n -= step;
        }
    }
};

class default_allocator {
public:
    static constexpr std::size_t kRecordAlign = 16;
    default_allocator() = default;
    ~default_allocator();
    default_allocator(const default_allocator&) = delete;
    default_allocator& operator=(const default_allocator&) = delete;

    // n fresh bytes at the end of the queue, packed without alignment; null for 0.
    // More than 4096 bytes throws std::runtime_error.
    void* allocate(std::size_t n);
    // As allocate, placed at the alignment of record objects (for the objects themselves).
    void* allocateRecord(std::size_t n);

    // Queues a record object of type R followed by packed argument bytes.
    template <class R, class... CtorArgs>
    R* emplace(CtorArgs&&... ctorArgs) {
        static_assert(alignof(R) <= kRecordAlign, "record over-aligned");
        return new (allocateRecord(sizeof(R))) R(std::forward<CtorArgs>(ctorArgs)...);
    }
    // Queues a call of object->op(args...) (arguments trivially copyable).
    template <class T, class... A, class... V>
    void defer(T* object, void (T::*op)(A...), V&&... values) {
        emplace<mfw_meta::op_and_arg_holder_thunk_t<T, A...>>(object, op);
        storeArgs<std::decay_t<A>...>(std::forward<V>(values)...);
    }
    template <class F>
    void deferCall(F f) {
        emplace<mfw_meta::callable_thunk_t<F>>(std::move(f));
    }
    template <class... A, class... V>
    void storeArgs(V&&... values) {
        constexpr std::size_t n = mfw_meta::detail::packedSize<A...>();
        if constexpr (n != 0) {
            auto* out = static_cast<unsigned char*>(allocate(n));
            mfw_meta::detail::pack<A...>(out, static_cast<A>(values)...);
        }
    }

    // Runs every queued record, also those queued while flushing.
    void flush();
    // Discards every queued record that has not run and releases the chain.
    void discardAll();
    // Puts a chain back on the free list.
    static void releaseChunks(DeferredChunk* first);
    static void releaseChunk(DeferredChunk* chunk) { releaseChunks(chunk); }
    static void releaseChunkAlt(DeferredChunk* chunk) { releaseChunks(chunk); }
    // Hands the chain over without running or discarding anything (the queue is then empty);
    // not during a flush.
    DeferredChunk* detachChain() {
        DeferredChunk* chain = nesting_ ? nullptr : first_;
        if (chain)
            first_ = current_ = nullptr;
        return chain;
    }

    // A read position at the first record, for walks that leave the records in place.
    DeferredRecordCursor begin() const { return DeferredRecordCursor{first_, 0}; }
    bool empty() const { return first_ == nullptr; }
    std::size_t chunkCount() const;
    int32_t flushNesting() const { return nesting_; }
    static std::size_t freeChunkCount();

private:
    DeferredChunk* freshChunk();
    void* take(std::size_t pad, std::size_t n);
    void discardFrom(DeferredRecordCursor cursor);

    DeferredChunk* first_ = nullptr;
    DeferredChunk* current_ = nullptr;
    int32_t nesting_ = 0;
    DeferredRecordCursor cursor_;
    // False while a record runs whose argument size is unknown: a nested flush then
    // leaves the remaining records to the running pass.
    bool cursorAhead_ = true;
    // Set when a record whose argument size is unknown threw: the rest cannot be walked.
    bool cursorLost_ = false;
};

inline bool DeferredRecordCursor::normalizeForRecord() {
    if (!chunk)
        return false;
    constexpr uint64_t a = default_allocator::kRecordAlign;
    offset = (offset + a - 1) & ~(a - 1);
    return normalize();
}

} // namespace trace_source_details

namespace mfw_deferred_actions {
// The queue of deferred trace actions as the caches hand it out.
using deferred_actions_t = trace_source_details::default_allocator;
} // namespace mfw_deferred_actions
