// The compare requests a device has outstanding at the system counter. The counter cannot
// withdraw a request, so a device sends a compare value only when no outstanding request
// comes at or before it; after each callback it re-arms for what it still needs. Repeated
// compare writes of the same or later values therefore never add entries to the counter's
// queue, and no value is ever requested twice.
#pragma once

#include <cstdint>
#include <set>

namespace timers {

class CompareRequests {
public:
    // Whether `value` must be requested now, the count being `count`. A value already
    // reached is answered by the counter at once and queues nothing.
    bool claim(uint64_t value, uint64_t count) {
        served(count);
        if (value <= count) return true;
        if (!outstanding_.empty() && *outstanding_.begin() <= value) return false;
        outstanding_.insert(value);
        return true;
    }
    // A callback at `count`: the counter has dropped every request at or below it.
    void served(uint64_t count) {
        outstanding_.erase(outstanding_.begin(), outstanding_.upper_bound(count));
    }
    std::size_t outstanding() const { return outstanding_.size(); }

private:
    std::set<uint64_t> outstanding_;
};

} // namespace timers
