#include "pcie/register_image.h"

#include <algorithm>
#include <cstring>

namespace pcie {

register_image_t::register_image_t(uint32_t size) : values_(size), mask_(size), w1c_(size) {}

void register_image_t::clear() {
    std::fill(values_.begin(), values_.end(), 0);
    std::fill(mask_.begin(), mask_.end(), 0);
    std::fill(w1c_.begin(), w1c_.end(), 0);
}

namespace {
constexpr bool kLittleEndianHost =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif
} // namespace

void register_image_t::set(uint32_t offset, uint32_t bytes, uint64_t value, uint64_t mask, bool w1c) {
    // Whole fields: a table of 2048 MSI-X entries is filled this way at every build.
    if (kLittleEndianHost && (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) &&
        uint64_t(offset) + bytes <= values_.size()) {
        const uint64_t flags = w1c ? ~uint64_t(0) : 0;
        auto store = [&](auto word) {
            word = decltype(word)(value);
            std::memcpy(values_.data() + offset, &word, sizeof word);
            word = decltype(word)(mask);
            std::memcpy(mask_.data() + offset, &word, sizeof word);
            word = decltype(word)(flags);
            std::memcpy(w1c_.data() + offset, &word, sizeof word);
        };
        switch (bytes) {
        case 1: store(uint8_t()); break;
        case 2: store(uint16_t()); break;
        case 4: store(uint32_t()); break;
        default: store(uint64_t()); break;
        }
        return;
    }
    for (uint32_t k = 0; k < bytes && offset + k < size(); ++k) {
        values_[offset + k] = uint8_t(value >> (8 * k));
        mask_[offset + k] = uint8_t(mask >> (8 * k));
        w1c_[offset + k] = w1c ? 0xFF : 0;
    }
}

void register_image_t::setRepeated(uint32_t offset, uint32_t stride, uint32_t count, const uint8_t* values,
                                   const uint8_t* masks) {
    for (uint32_t e = 0; e < count; ++e) {
        const uint64_t at = uint64_t(offset) + uint64_t(e) * stride;
        if (at >= values_.size()) return;
        const std::size_t n = std::size_t(std::min<uint64_t>(stride, values_.size() - at));
        std::memcpy(values_.data() + at, values, n);
        std::memcpy(mask_.data() + at, masks, n);
        std::memset(w1c_.data() + at, 0, n);
    }
}

void register_image_t::setValueOther(uint32_t offset, uint32_t bytes, uint64_t value) {
    if (kLittleEndianHost && uint64_t(offset) + bytes <= values_.size()) {
        switch (bytes) {
        case 1: values_[offset] = uint8_t(value); return;
        case 2: { const uint16_t w = uint16_t(value); std::memcpy(values_.data() + offset, &w, 2); return; }
        case 4: { const uint32_t w = uint32_t(value); std::memcpy(values_.data() + offset, &w, 4); return; }
        case 8: std::memcpy(values_.data() + offset, &value, 8); return;
        default: break;
        }
    }
    for (uint32_t k = 0; k < bytes && offset + k < size(); ++k) values_[offset + k] = uint8_t(value >> (8 * k));
}

uint64_t register_image_t::getPartial(uint32_t offset, uint32_t bytes) const {
    uint64_t v = 0;
    for (uint32_t k = 0; k < bytes && k < 8 && offset + k < size(); ++k) v |= uint64_t(values_[offset + k]) << (8 * k);
    return v;
}

void register_image_t::enableSize(uint32_t bytes, bool on) {
    switch (bytes) {
    case 1: sizes_[0] = on; break;
    case 2: sizes_[1] = on; break;
    case 4: sizes_[2] = on; break;
    case 8: sizes_[3] = on; break;
    default: break;
    }
}

void register_image_t::readBytesOther(uint64_t offset, uint32_t bytes, uint8_t* out) const {
    for (uint32_t k = 0; k < bytes; ++k) out[k] = offset + k < size() ? values_[offset + k] : 0;
}

void register_image_t::writeBytesOther(uint64_t offset, uint32_t bytes, const uint8_t* in) {
    if (extendedWrite_) return writeWatched(offset, bytes, in);
    if (offset <= values_.size() && bytes <= values_.size() - offset) {
        // The same merge as below on a whole word at once (every operation is bitwise), in
        // the width of the access.
        switch (bytes) {
        case 1: return mergeWord<uint8_t>(offset, in);
        case 2: return mergeWord<uint16_t>(offset, in);
        case 4: return mergeWord<uint32_t>(offset, in);
        case 8: return mergeWord<uint64_t>(offset, in);
        default: break;
        }
    }
    for (uint32_t k = 0; k < bytes; ++k) {
        const uint64_t o = offset + k;
        if (o >= size()) break;
        const uint8_t m = mask_[o], d = in[k];
        const uint8_t r = w1c_[o], v = values_[o];
        values_[o] = uint8_t((v & r & ~(d & m)) | (((v & ~m) | (d & m)) & ~r));
    }
}

std::vector<uint8_t>& register_image_t::extended(std::vector<uint8_t>& v) {
    if (v.empty()) v.assign(values_.size(), 0);
    extendedWrite_ = true;
    return v;
}

uint64_t register_image_t::maskWord(const std::vector<uint8_t>& v, uint32_t index) const {
    uint32_t w = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t o = uint64_t(index) * 4 + k;
        if (o < v.size()) w |= uint32_t(v[o]) << (8 * k);
    }
    return w;
}

namespace {
void putWord(std::vector<uint8_t>& v, uint32_t index, uint32_t w) {
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t o = uint64_t(index) * 4 + k;
        if (o < v.size()) v[o] = uint8_t(w >> (8 * k));
    }
}
} // namespace

void register_image_t::setW1cMask(uint32_t index, uint32_t mask) {
    extendedWrite_ = true;
    putWord(w1c_, index, mask);
}
void register_image_t::setConstant(uint32_t index, uint32_t care, uint32_t value) {
    putWord(extended(care_), index, care);
    putWord(extended(constant_), index, value & care);
}
void register_image_t::setPreserved(uint32_t index, uint32_t mask) { putWord(extended(preserved_), index, mask); }
void register_image_t::setFixed(uint32_t index, uint32_t mask) { putWord(extended(fixed_), index, mask); }
uint32_t register_image_t::fixed(uint32_t index) const { return uint32_t(maskWord(fixed_, index)); }
uint32_t register_image_t::preserved(uint32_t index) const { return uint32_t(maskWord(preserved_, index)); }
uint32_t register_image_t::constantCare(uint32_t index) const { return uint32_t(maskWord(care_, index)); }
uint32_t register_image_t::constantValue(uint32_t index) const { return uint32_t(maskWord(constant_, index)); }

void register_image_t::addWatcher(uint32_t index, uint32_t mask, watcher_t handler) {
    extendedWrite_ = true;
    watchers_.push_back({mask, index, std::move(handler)});
}

void register_image_t::notify(uint32_t index, uint32_t oldValue, uint32_t newValue) {
    // By position: a handler may add watchers, and nested changes notify on their own.
    for (std::size_t i = 0; i < watchers_.size(); ++i) {
        const watcher_record_t& w = watchers_[i];
        if (w.index == index && (w.mask & (oldValue ^ newValue)) != 0) {
            const watcher_t h = w.handler;
            h(index, oldValue, newValue);
        }
    }
}

void register_image_t::update(uint32_t index, uint32_t value) {
    if (uint64_t(index) * 4 + 4 > values_.size()) return;
    const uint32_t old = dword(index), f = fixed(index);
    const uint32_t now = (old & f) | (value & ~f);
    if (now == old) return;
    storeDword(index, now);
    notify(index, old, now);
}

// Every touched dword is built from its old value, then stored through its fixed mask and
// announced, in ascending order.
void register_image_t::writeWatched(uint64_t offset, uint32_t bytes, const uint8_t* in) {
    if (bytes == 0 || offset >= values_.size()) return;
    const uint64_t end = std::min<uint64_t>(offset + bytes, values_.size());
    const uint32_t firstWord = uint32_t(offset / 4), lastWord = uint32_t((end - 1) / 4);
    auto at = [](const std::vector<uint8_t>& v, uint64_t o) -> uint8_t { return o < v.size() ? v[o] : 0; };
    for (uint32_t k = firstWord; k <= lastWord; ++k) {
        const uint32_t old = dword(k);
        uint32_t scratch = old;
        for (uint32_t b = 0; b < 4; ++b) {
            const uint64_t o = uint64_t(k) * 4 + b;
            if (o < offset || o >= end) continue;
            const uint8_t d = in[o - offset], v = values_[o], m = mask_[o], r = w1c_[o];
            const uint8_t p = at(preserved_, o), c = at(care_, o), kv = at(constant_, o);
            const uint8_t l = uint8_t((d & m & ~p & ~c) | (v & ~m) | (v & p) | kv);
            // Write-one-to-clear bits: a written 1 clears, a preserved or constant bit stays.
            const uint8_t cleared = uint8_t(v & ~((d & m & ~p & ~c) | kv));
            const uint8_t n = uint8_t((cleared & r) | (l & ~r));
            scratch = (scratch & ~(0xFFu << (8 * b))) | (uint32_t(n) << (8 * b));
        }
        scratch ^= (scratch ^ old) & fixed(k);
        if (scratch == old) continue;
        storeDword(k, scratch);
        notify(k, old, scratch);
    }
}

} // namespace pcie
