#include "cache/line_buffer.h"

#include "cache/gcache.h"

namespace cache {

void LineBuffer::init() {
    std::memset(statusArea, 0, sizeof statusArea);
    status = statusArea;
}

void WideLineBuffer::init() {
    std::memset(statusArea, 0, sizeof statusArea);
    status = statusArea;
}

std::unique_ptr<LineBuffer> allocateLineBuffer() {
    auto b = std::make_unique<LineBuffer>();
    b->init();
    b->marker = LineBuffer::kMarker;
    b->nextFree = nullptr;
    return b;
}

std::unique_ptr<WideLineBuffer> allocateWideLineBuffer() {
    auto b = std::make_unique<WideLineBuffer>();
    b->init();
    b->marker = LineBuffer::kMarker;
    b->nextFree = nullptr;
    return b;
}

WideLineBuffer* LineBufferFreeLists::takeWide() {
    WideLineBuffer* b = wideFree_;
    if (b) {
        wideFree_ = b->nextFree;
    } else {
        wide_.push_back(allocateWideLineBuffer());
        b = wide_.back().get();
    }
    b->nextFree = nullptr;
    return b;
}

LineBuffer* LineBufferFreeLists::takeNormal() {
    LineBuffer* b = normalFree_;
    if (b) {
        normalFree_ = b->nextFree;
    } else {
        normal_.push_back(allocateLineBuffer());
        b = normal_.back().get();
    }
    b->nextFree = nullptr;
    return b;
}

void LineBufferFreeLists::giveBack(WideLineBuffer* b) {
    if (!b) return;
    b->nextFree = wideFree_;
    wideFree_ = b;
}

void LineBufferFreeLists::giveBack(LineBuffer* b) {
    if (!b) return;
    b->nextFree = normalFree_;
    normalFree_ = b;
}

LineBufferPool::LineBufferPool(LineBufferFreeLists& lists, uint64_t address, uint32_t bytes)
    : lists_(lists), zeroed_(bytes > LineBuffer::kBytes ? LineBuffer::kBytes : bytes) {
    const AddrRange r{address, address + (LineBuffer::kBytes - 1)};
    window_ = r.empty() ? AddrRange{} : r;
}

LineView LineBufferPool::take() {
    if (!held_) {
        held_ = lists_.takeWide();
        std::memset(held_->data, 0, zeroed_);
        std::memset(held_->status, 0, (zeroed_ + 15) / 16);
    }
    return LineView{held_->data, held_->status, window_};
}

LineView LineBufferPool::takeB(const RequestRecord& r) {
    const LineView v = take();
    const AddrRange range = r.range();
    if (range.empty() || !r.data || r.sizeCode < 0) return v;
    uint64_t n = (range.end & kAddressMask) - (range.start & kAddressMask) + 1;
    if (n > LineBuffer::kBytes) n = LineBuffer::kBytes;
    std::memcpy(held_->data, r.data, n);
    if (r.beatStatus) {
        for (uint64_t g = 0; g * 16 < n; ++g) held_->status[g] = r.beatStatus[(g * 16) >> r.sizeCode];
        for (uint64_t k = 0; k < n; ++k) held_->byteStatus[k] = r.beatStatus[k >> r.sizeCode];
    }
    return v;
}

} // namespace cache
