// A function's configuration bytes with a write mask and write-one-to-clear bits per byte,
// and the one chunked walk that configuration reads and writes share. An image may also carry
// constant, preserved and fixed masks and watchers on its dwords (the extended capability
// structures use them); an image without them writes byte by byte as before.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace pcie {

class register_image_t {
public:
    explicit register_image_t(uint32_t size = 4096);

    uint32_t size() const { return uint32_t(values_.size()); }
    void clear();

    // Little-endian field of 1 to 8 bytes: value, write mask and (for every byte) the flag.
    void set(uint32_t offset, uint32_t bytes, uint64_t value, uint64_t mask = 0, bool w1c = false);
    // `count` entries of `stride` bytes from `offset`, each given those values and write masks
    // and no write-one-to-clear bits, as set() of each of their fields leaves them (a table of
    // 2048 MSI-X entries is laid out at every build).
    void setRepeated(uint32_t offset, uint32_t stride, uint32_t count, const uint8_t* values, const uint8_t* masks);
    // Only the value (masks unchanged). A whole dword in line: devices update their status
    // words on every access.
    void setValue(uint32_t offset, uint32_t bytes, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (bytes == 4 && uint64_t(offset) + 4 <= values_.size()) {
            const uint32_t w = uint32_t(value);
            std::memcpy(values_.data() + offset, &w, 4);
            return;
        }
#endif
        setValueOther(offset, bytes, value);
    }
    // Inline: interrupt delivery reads the table entry and the enables on every message.
    uint64_t get(uint32_t offset, uint32_t bytes) const {
        if (uint64_t(offset) + bytes <= values_.size()) {
            const uint8_t* p = values_.data() + offset;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            switch (bytes) {
            case 1: return *p;
            case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
            case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
            case 8: { uint64_t v; std::memcpy(&v, p, 8); return v; }
            default: break;
            }
#else
            if (bytes == 1) return *p;
#endif
        }
        return getPartial(offset, bytes);
    }
    uint8_t byte(uint32_t offset) const { return values_[offset]; }
    uint8_t maskByte(uint32_t offset) const { return mask_[offset]; }
    bool w1cByte(uint32_t offset) const { return w1c_[offset] != 0; }
    uint8_t w1cBits(uint32_t offset) const { return w1c_[offset]; }

    // ---- masks and watchers of a structure image (little-endian dwords) ------------------
    uint32_t dword(uint32_t index) const { return uint32_t(get(index * 4, 4)); }
    // Bits software clears by writing 1 (the write mask of an extended image is all ones).
    void setW1cMask(uint32_t index, uint32_t mask);
    // Bits every software write forces to `value` (inside `care`).
    void setConstant(uint32_t index, uint32_t care, uint32_t value);
    // Bits a software write leaves at their old value.
    void setPreserved(uint32_t index, uint32_t mask);
    // Bits neither software writes nor model updates change.
    void setFixed(uint32_t index, uint32_t mask);
    uint32_t fixed(uint32_t index) const;
    uint32_t preserved(uint32_t index) const;
    uint32_t constantCare(uint32_t index) const;
    uint32_t constantValue(uint32_t index) const;
    uint32_t w1cMask(uint32_t index) const { return uint32_t(maskWord(w1c_, index)); }
    // Called with (index, old, new) after a change of a watched bit is stored.
    using watcher_t = std::function<void(uint32_t, uint32_t, uint32_t)>;
    void addWatcher(uint32_t index, uint32_t mask, watcher_t handler);
    // A model update: bits outside the fixed mask take `value`; watchers hear a change.
    void update(uint32_t index, uint32_t value);
    void updateBits(uint32_t index, uint32_t mask, uint32_t value) { update(index, (dword(index) & ~mask) | (value & mask)); }
    // Stores without masks or watchers (initial contents, headers).
    void storeDword(uint32_t index, uint32_t value) { setValue(index * 4, 4, value); }

    // The inclusive range served from the arrays (empty at first).
    void setWindow(uint64_t first, uint64_t last) { first_ = first; last_ = last; }
    uint64_t windowFirst() const { return first_; }
    uint64_t windowLast() const { return last_; }
    bool windowEmpty() const { return last_ < first_; }

    // Chunk sizes of 1, 2, 4 and 8 bytes are served when enabled (all are by default).
    void enableSize(uint32_t bytes, bool on);
    bool sizeServed(uint64_t bytes) const {
        switch (bytes) {
        case 1: return sizes_[0];
        case 2: return sizes_[1];
        case 4: return sizes_[2];
        case 8: return sizes_[3];
        default: return false;
        }
    }

    // Walks the part of [start, start + total - 1] inside the window in chunks of
    // min(beat, rest) bytes, calling chunk(offset, bytes, served). Answers the bytes walked.
    template <class F>
    uint64_t walk(uint64_t start, uint64_t total, uint32_t beat, F chunk) const {
        if (total == 0 || windowEmpty() || start + total - 1 < start) return 0;
        const uint64_t end = start + total - 1;
        const uint64_t lo = start > first_ ? start : first_;
        const uint64_t hi = end < last_ ? end : last_;
        if (lo > hi) return 0;
        uint64_t n = 0;
        for (uint64_t d = lo; d <= hi;) {
            const uint64_t m = beat < hi + 1 - d ? beat : hi + 1 - d;
            if (m == 0) break;
            chunk(d, uint32_t(m), sizeServed(m));
            n += m;
            d += m;
        }
        return n;
    }
    // Copies bytes out (bytes past the end read as zero) / merges written bytes through the
    // masks and flags.
    void readBytes(uint64_t offset, uint32_t bytes, uint8_t* out) const {
        if (bytes == 4 && offset <= values_.size() && 4 <= values_.size() - offset) {
            std::memcpy(out, values_.data() + offset, 4);
            return;
        }
        readBytesOther(offset, bytes, out);
    }
    // Whether [start, start + bytes - 1] lies wholly inside the window: the walk then cuts a
    // beat of that size as one chunk.
    bool windowHolds(uint64_t start, uint64_t bytes) const {
        return bytes != 0 && start >= first_ && start <= last_ && bytes - 1 <= last_ - start;
    }
    // A whole dword of an image without extended masks merges in line.
    void writeBytes(uint64_t offset, uint32_t bytes, const uint8_t* in) {
        if (!extendedWrite_ && bytes == 4 && offset <= values_.size() && 4 <= values_.size() - offset)
            return mergeWord<uint32_t>(offset, in);
        writeBytesOther(offset, bytes, in);
    }

private:
    void setValueOther(uint32_t offset, uint32_t bytes, uint64_t value);
    void readBytesOther(uint64_t offset, uint32_t bytes, uint8_t* out) const;
    void writeBytesOther(uint64_t offset, uint32_t bytes, const uint8_t* in);
    void notify(uint32_t index, uint32_t oldValue, uint32_t newValue);
    void writeWatched(uint64_t offset, uint32_t bytes, const uint8_t* in);
    std::vector<uint8_t>& extended(std::vector<uint8_t>& v);
    uint64_t maskWord(const std::vector<uint8_t>& v, uint32_t index) const;

    struct watcher_record_t {
        uint32_t mask, index;
        watcher_t handler;
    };
    // The bytes of a field that lie inside the image (a field may run past its end).
    uint64_t getPartial(uint32_t offset, uint32_t bytes) const;
    template <typename T> void mergeWord(uint64_t offset, const uint8_t* in) {
        T m, d, r, v;
        std::memcpy(&m, mask_.data() + offset, sizeof(T));
        std::memcpy(&d, in, sizeof(T));
        std::memcpy(&r, w1c_.data() + offset, sizeof(T));
        std::memcpy(&v, values_.data() + offset, sizeof(T));
        v = T((v & r & ~(d & m)) | (((v & ~m) | (d & m)) & ~r));
        std::memcpy(values_.data() + offset, &v, sizeof(T));
    }
    std::vector<uint8_t> values_, mask_, w1c_;
    // Empty until used: constant value, constant care, preserved, fixed.
    std::vector<uint8_t> constant_, care_, preserved_, fixed_;
    std::vector<watcher_record_t> watchers_;
    bool extendedWrite_ = false;
    uint64_t first_ = 1, last_ = 0;
    bool sizes_[4] = {true, true, true, true};
};

} // namespace pcie
