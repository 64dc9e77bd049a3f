// A partition of the 64-bit address space into ranges with one signed value each: key k holds
// the value from k up to the next key. Key 0 is always present; -1 means no range covers it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace HLN310Interconnect {

class AddressRangeMap {
public:
    explicit AddressRangeMap(int32_t initial = -1) {
        keys_[0] = initial;
        flatten();
    }

    // Decoding asks on every route-cache miss: the range last found, else a search of a flat
    // copy of the keys (requests cluster, so the last range usually answers). The last range is
    // kept as its start, its span and its value, so that its test is one subtraction.
    int32_t lookup(uint64_t address) const {
        if (address - hitStart_ <= hitSpan_)
            return hitValue_;
        return search(address);
    }

    // True with the value when the range last found holds the address; nothing changes.
    bool lastHolds(uint64_t address, int32_t& value) const {
        value = hitValue_;
        return address - hitStart_ <= hitSpan_;
    }

    // [start, end] takes value; what lies either side keeps its own. Overlaps overwrite; a range
    // above of the same value is joined.
    void assign(uint64_t start, uint64_t end, int32_t value) {
        if (end < start)
            return;
        const int32_t before = lookup(start);
        if (end == ~uint64_t(0)) {
            keys_.erase(keys_.upper_bound(start), keys_.end());
        } else {
            const int32_t after = lookup(end + 1);
            keys_.erase(keys_.upper_bound(start), keys_.upper_bound(end + 1));
            if (value != after)
                keys_[end + 1] = after;
        }
        // The start keeps its own key even where the range below holds the same value: the
        // CCIX peer and the map checks see each programmed range apart.
        if (value != before)
            keys_[start] = value;
        flatten();
    }

    void clear() {
        keys_.clear();
        keys_[0] = -1;
        flatten();
    }

    const std::map<uint64_t, int32_t>& ranges() const { return keys_; }

private:
    // Out of line, so that a decode's hits keep no frame for it.
    __attribute__((noinline)) int32_t search(uint64_t address) const {
        // The last key at or below the address (key 0 always is), without a branch per step:
        // the addresses of one stream jump between ranges, and a taken-or-not guess misses half.
        const uint64_t* s = starts_.data();
        std::size_t at = 0;
        for (std::size_t len = starts_.size(); len > 1;) {
            const std::size_t half = len / 2;
            at = s[at + half] <= address ? at + half : at;
            len -= half;
        }
        remember(at);
        return hitValue_;
    }
    void flatten() {
        starts_.clear();
        values_.clear();
        for (const auto& [start, value] : keys_) {
            starts_.push_back(start);
            values_.push_back(value);
        }
        remember(0);
    }
    // Range `at` is the one the next lookup tries first: [start, start + span].
    void remember(std::size_t at) const {
        hitStart_ = starts_[at];
        hitSpan_ = (at + 1 < starts_.size() ? starts_[at + 1] - 1 : ~uint64_t(0)) - hitStart_;
        hitValue_ = values_[at];
    }
    std::map<uint64_t, int32_t> keys_;
    std::vector<uint64_t> starts_;
    std::vector<int32_t> values_;
    mutable uint64_t hitStart_ = 0, hitSpan_ = ~uint64_t(0);
    mutable int32_t hitValue_ = -1;
};

} // namespace HLN310Interconnect
