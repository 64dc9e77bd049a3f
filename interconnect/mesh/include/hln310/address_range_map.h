// A partition of the 64-bit address space into ranges with one signed value each: key k holds
// the value from k up to the next key. Key 0 is always present; -1 means no range covers it.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace HLN310Interconnect {

class AddressRangeMap {
public:
    explicit AddressRangeMap(int32_t initial = -1) { keys_[0] = initial; }

    int32_t lookup(uint64_t address) const { return std::prev(keys_.upper_bound(address))->second; }

    // [start, end] takes value; what lies either side keeps its own. Overlaps overwrite and
    // equal neighbours merge.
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
        if (value != before)
            keys_[start] = value;
        // A range that now continues its lower neighbour's value joins it: no key ever holds
        // the value of the key below it, so equal ranges compare equal however they were built.
        auto it = keys_.find(start);
        if (it != keys_.end() && it != keys_.begin() && std::prev(it)->second == it->second)
            keys_.erase(it);
    }

    void clear() {
        keys_.clear();
        keys_[0] = -1;
    }

    const std::map<uint64_t, int32_t>& ranges() const { return keys_; }

private:
    std::map<uint64_t, int32_t> keys_;
};

} // namespace HLN310Interconnect
