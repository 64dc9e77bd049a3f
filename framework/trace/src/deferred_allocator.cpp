#include "mfw/deferred_allocator.h"

#include <stdexcept>

namespace trace_source_details {

namespace {
// Unused chunks of every allocator; chunks are never given back to the system. Not locked:
// every allocator of the process is used from the simulation thread.
DeferredChunk* gFreeList = nullptr;
std::size_t gFreeCount = 0;

std::size_t alignUp(std::size_t v, std::size_t a) { return (v + a - 1) & ~(a - 1); }
} // namespace

default_allocator::~default_allocator() { discardAll(); }

DeferredChunk* default_allocator::freshChunk() {
    DeferredChunk* c = gFreeList;
    if (c) {
        gFreeList = c->next;
        --gFreeCount;
    } else {
        c = new DeferredChunk;
    }
    c->next = nullptr;
    c->used = 0;
    if (current_)
        current_->next = c;
    else
        first_ = c;
    current_ = c;
    return c;
}

void* default_allocator::take(std::size_t pad, std::size_t n) {
    const std::size_t kRoom = DeferredChunk::kPayload;
    if (n > kRoom)
        throw std::runtime_error(
            "MFWDeferredTraceDefaultAllocator:default_allocator: asked to allocate too many bytes!");
    if (n == 0)
        return nullptr;
    if (current_) {
        const std::size_t start = alignUp(current_->used, pad);
        if (start <= kRoom && n < kRoom - start) {
            current_->used = start + n;
            return current_->payload + start;
        }
        if (start <= kRoom && n == kRoom - start) {
            // Fills the chunk: the next one is linked at once.
            current_->used = start + n;
            void* p = current_->payload + start;
            freshChunk();
            return p;
        }
    }
    DeferredChunk* c = freshChunk();
    c->used = n;
    if (n == kRoom)
        freshChunk();
    return c->payload;
}

void* default_allocator::allocate(std::size_t n) { return take(1, n); }

void* default_allocator::allocateRecord(std::size_t n) { return take(kRecordAlign, n); }

void default_allocator::flush() {
    if (!first_)
        return;
    if (nesting_ == 0) {
        cursor_ = DeferredRecordCursor{first_, 0};
        cursorAhead_ = true;
        cursorLost_ = false;
    } else if (!cursorAhead_ || cursorLost_) {
        return; // the running pass reaches the rest
    }
    struct Nesting {
        default_allocator* a;
        ~Nesting() {
            if (--a->nesting_ != 0)
                return;
            // Every record has run, or (after an exception) the rest was discarded.
            DeferredChunk* chain = a->first_;
            a->first_ = a->current_ = nullptr;
            a->cursorAhead_ = true;
            a->cursorLost_ = false;
            releaseChunks(chain);
        }
    };
    ++nesting_;
    Nesting guard{this};
    try {
        while (!cursorLost_ && cursor_.normalizeForRecord()) {
            auto* record = reinterpret_cast<mfw_meta::virtual_thunk_if*>(cursor_.current());
            cursor_.advance(record->thunk_size());
            cursor_.normalize();
            void* args = cursor_.current();
            const mfw_meta::thunk_sizes_t known = record->sizes(args);
            const bool ahead = known.block_bytes != mfw_meta::virtual_thunk_if::kUnknown;
            if (ahead)
                cursor_.advance(known.after_thunk());
            cursorAhead_ = ahead;
            const mfw_meta::thunk_sizes_t used = record->invoke(args);
            if (!ahead)
                cursor_.advance(used.after_thunk());
            cursorAhead_ = true;
            record->afterRun(args);
        }
    } catch (...) {
        // A record whose argument size is known has been stepped over: the records
        // behind it can still be discarded. Otherwise the position is lost and they
        // are dropped with the chain.
        if (!cursorAhead_)
            cursorLost_ = true;
        cursorAhead_ = true;
        if (nesting_ == 1 && !cursorLost_)
            discardFrom(cursor_);
        throw;
    }
}

void default_allocator::discardFrom(DeferredRecordCursor cursor) {
    while (cursor.normalizeForRecord()) {
        auto* record = reinterpret_cast<mfw_meta::virtual_thunk_if*>(cursor.current());
        cursor.advance(record->thunk_size());
        cursor.normalize();
        cursor.advance(record->destroy_args(cursor.current()).after_thunk());
    }
}

void default_allocator::discardAll() {
    if (!first_)
        return;
    if (nesting_ != 0) {
        // Inside a flush: discard what has not run yet; the pass then finds nothing.
        if (!cursorAhead_ || cursorLost_)
            return;
        discardFrom(cursor_);
        cursor_.chunk = current_;
        cursor_.offset = current_ ? current_->used : 0;
        return;
    }
    discardFrom(DeferredRecordCursor{first_, 0});
    DeferredChunk* chain = first_;
    first_ = current_ = nullptr;
    releaseChunks(chain);
}

void default_allocator::releaseChunks(DeferredChunk* first) {
    if (!first)
        return;
    DeferredChunk* last = first;
    std::size_t n = 1;
    while (last->next) {
        last = last->next;
        ++n;
    }
    last->next = gFreeList;
    gFreeList = first;
    gFreeCount += n;
}

std::size_t default_allocator::chunkCount() const {
    std::size_t n = 0;
    for (DeferredChunk* c = first_; c; c = c->next)
        ++n;
    return n;
}

std::size_t default_allocator::freeChunkCount() { return gFreeCount; }

} // namespace trace_source_details
