#include "dpu/cu.h"

#include <algorithm>
#include <new>

#include "dplib/blend.h"
#include "dpu/lpu.h"

namespace dpu {

Cu::Cu(SharedBlock& shared, uint32_t index, uint64_t base, uint32_t scalers)
    : TableBlock(shared, "CU_" + std::to_string(index), base, kCu, 9, 8, 1) {
    mapId(blockId(), this);
    splitter_ = shared.own(std::make_unique<TableBlock>(shared, name() + ":Splitter", base + 0x200, kSplitter, 11, 1, 2));
    for (uint32_t s = 0; s < scalers; ++s)
        scalers_.push_back(shared.own(std::make_unique<TableBlock>(shared, name() + ":Scaler_" + std::to_string(s),
                                                                   base + 0x400 + 0x200 * s, kScaler, 10, 4, 1)));
    merger_ = shared.own(std::make_unique<TableBlock>(shared, name() + ":Merger", base + 0x800, kMerger, 12, 2, 1));
}

std::vector<Header*> Cu::blocks() {
    std::vector<Header*> b{this, splitter_};
    for (TableBlock* s : scalers_) b.push_back(s);
    b.push_back(merger_);
    return b;
}

void Cu::latchConfig() {
    const uint32_t bg = r(0xDC).value();
    background_ = {uint16_t(((bg >> 20) & 0x3FF) << 6), uint16_t(((bg >> 10) & 0x3FF) << 6), uint16_t((bg & 0x3FF) << 6),
                   0};
    const uint32_t size = r(0xD4).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    if (uint64_t(width_) * height_ > kLatchByteBudget / sizeof(dplib::pixel_t)) width_ = height_ = 0;
    try {
        image_.allocate(width_, height_);
    } catch (const std::bad_alloc&) {
        width_ = height_ = 0;
        image_.allocate(0, 0);
    }
    for (uint32_t n = 0; n < 5; ++n) {
        Slot& s = slots_[n];
        const uint32_t c = r(0xE8 + 0x10 * n).value(), sz = r(0xE0 + 0x10 * n).value(), o = r(0xE4 + 0x10 * n).value();
        s.enabled = c & 1;
        s.ignoreAlpha = c & 2;
        s.premultiplied = c & 4;
        s.alpha = uint8_t(c >> 8);
        s.width = sz & 0x1FFF;
        s.height = (sz >> 16) & 0x1FFF;
        s.x = o & 0xFFF;
        s.y = (o >> 16) & 0xFFF;
        s.source = lookupId(r(0x80 + 4 * n).value() & 0xFFFF);
        if (s.source == this) s.source = nullptr; // a CU never composes its own output
    }
}

void Cu::resetFetch() { BlockIntf::resetFetch(); }

pv::Tx_Result Cu::produce() {
    for (const Slot& s : slots_)
        if (s.enabled && s.source) {
            const pv::Tx_Result res = s.source->fetchLayer();
            if (!res.isOK()) return res;
        }
    if (!image_.pixels) return pv::Tx_Result::OK;
    std::fill(image_.pixels->begin(), image_.pixels->end(), background_);
    dplib::pixel_t* out = image_.pixels->data();
    for (const Slot& s : slots_) {
        if (!s.enabled || !s.source) continue;
        ImageBuffer* b = s.source->getLayer();
        if (!b || !b->pixels) continue;
        if (s.x >= width_ || s.y >= height_) continue;
        const uint32_t w = std::min(s.width, b->width), h = std::min(s.height, b->height);
        const uint32_t cols = std::min(w, width_ - s.x), rows = std::min(h, height_ - s.y);
        const dplib::pixel_t* in = b->pixels->data() + b->offset;
        for (uint32_t y = 0; y < rows; ++y) {
            const dplib::pixel_t* src = in + std::size_t(y) * b->stride;
            dplib::pixel_t* dst = out + std::size_t(s.y + y) * image_.stride + s.x;
            if (s.alpha == 255 && !s.ignoreAlpha) {
                // Opaque plane alpha: a pixel of alpha 255 is copied, others blend.
                for (uint32_t x = 0; x < cols; ++x) {
                    if ((src[x].c3 >> 8) == 255) dst[x] = src[x];
                    else DPU_V1::blendOver(src[x], dst[x], dst[x], s.alpha, 0, s.premultiplied);
                }
            } else {
                for (uint32_t x = 0; x < cols; ++x)
                    DPU_V1::blendOver(src[x], dst[x], dst[x], s.alpha, s.ignoreAlpha, s.premultiplied);
            }
        }
    }
    return pv::Tx_Result::OK;
}

} // namespace dpu
