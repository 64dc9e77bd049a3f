#include "pcie/register_image.h"

namespace pcie {

register_image_t::register_image_t(uint32_t size) : values_(size), mask_(size), w1c_(size) {}

void register_image_t::clear() {
    std::fill(values_.begin(), values_.end(), 0);
    std::fill(mask_.begin(), mask_.end(), 0);
    std::fill(w1c_.begin(), w1c_.end(), 0);
}

void register_image_t::set(uint32_t offset, uint32_t bytes, uint64_t value, uint64_t mask, bool w1c) {
    for (uint32_t k = 0; k < bytes && offset + k < size(); ++k) {
        values_[offset + k] = uint8_t(value >> (8 * k));
        mask_[offset + k] = uint8_t(mask >> (8 * k));
        w1c_[offset + k] = w1c ? 1 : 0;
    }
}

void register_image_t::setValue(uint32_t offset, uint32_t bytes, uint64_t value) {
    for (uint32_t k = 0; k < bytes && offset + k < size(); ++k) values_[offset + k] = uint8_t(value >> (8 * k));
}

uint64_t register_image_t::get(uint32_t offset, uint32_t bytes) const {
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

bool register_image_t::sizeServed(uint64_t bytes) const {
    switch (bytes) {
    case 1: return sizes_[0];
    case 2: return sizes_[1];
    case 4: return sizes_[2];
    case 8: return sizes_[3];
    default: return false;
    }
}

void register_image_t::readBytes(uint64_t offset, uint32_t bytes, uint8_t* out) const {
    for (uint32_t k = 0; k < bytes; ++k) out[k] = offset + k < size() ? values_[offset + k] : 0;
}

void register_image_t::writeBytes(uint64_t offset, uint32_t bytes, const uint8_t* in) {
    for (uint32_t k = 0; k < bytes; ++k) {
        const uint64_t o = offset + k;
        if (o >= size()) break;
        const uint8_t m = mask_[o], d = in[k];
        values_[o] = w1c_[o] ? uint8_t(values_[o] & ~(d & m)) : uint8_t((values_[o] & ~m) | (d & m));
    }
}

} // namespace pcie
