#include "cache/line_buffer.h"

namespace cache {

LineBuffer* LineBufferPool::take(uint64_t address) { return take(address, LineBuffer::kBytes); }

LineBuffer* LineBufferPool::take(uint64_t address, uint32_t bytes) {
    if (bytes > LineBuffer::kBytes) bytes = LineBuffer::kBytes;
    LineBuffer* b = free_;
    if (b) {
        free_ = b->nextFree;
    } else {
        all_.push_back(std::make_unique<LineBuffer>());
        b = all_.back().get();
    }
    b->nextFree = nullptr;
    std::memset(b->data, 0, bytes);
    std::memset(b->status, 0, (bytes + 15) / 16);
    AddrRange r{address, address + (LineBuffer::kBytes - 1)};
    b->range = r.empty() ? AddrRange{} : r;
    return b;
}

void LineBufferPool::giveBack(LineBuffer* b) {
    if (!b) return;
    b->nextFree = free_;
    free_ = b;
}

} // namespace cache
