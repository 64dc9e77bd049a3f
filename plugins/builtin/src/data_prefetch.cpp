/*
 * Simulates a stride prefetcher attached to a cache, together with the plugin code that configures
 * and creates it. Instantiate() stores the parameter values, and createHandler() builds an
 * ExampleDataPrefetcher that copies them into its settings. From then on onAccess() drives the
 * work: misses train access streams, a repeated stride starts a prefetch stream, and issueNext()
 * sends out one prefetch at a time in round robin. A tracker remembers recent prefetches so that
 * hits on them can extend the stream that issued them. reset() gives the stream tables their size
 * and so has to run before accesses can have any effect on them.
 */
#include "cpiperclass/data_prefetch.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "mfw/trace_plugin_manager_impl.h"

namespace {

// These ids link the records in table() to the lookups in parameters_.
enum : uint32_t {
    kHistoryLength = 9973, kHistoryThreshold = 9976, kAccessStreams = 9974, kPrefetchStreams = 9975,
    kTrackerSize = 9979, kInitialPrefetches = 9980, kExpiry = 9977, kAllLevels = 9978,
    kCluster = 0, kSubcluster = 1, kCores = 2,
};

const std::vector<vrtapi::HUVEParameterInfo_t>& table() {
    using P = vrtapi::HUVEParameterInfo_t;
    // Built once, on the first call; Parameters() returns a copy.
    static const std::vector<P> t = {
        P(kHistoryLength, "history_length", vrtapi::HUVE_PARAM_INT, "Length of history to maintain", 0, 1, 63, 12, ""),
        P(kHistoryThreshold, "history_threshold", vrtapi::HUVE_PARAM_INT,
          "Number of historic misses before issuing pf", 0, 1, 63, 3, ""),
        P(kAccessStreams, "lfb_entries", vrtapi::HUVE_PARAM_INT, "Number of access streams to track", 0, 1, 1024, 8, ""),
        P(kPrefetchStreams, "pf_count", vrtapi::HUVE_PARAM_INT, "Number of prefetch streams available", 0, 1, 1024, 4, ""),
        P(kTrackerSize, "pf_tracker_count", vrtapi::HUVE_PARAM_INT,
          "Number of prefetches tracked for utility measurement", 0, 1, 1024, 100, ""),
        P(kInitialPrefetches, "pf_initial_number", vrtapi::HUVE_PARAM_INT,
          "Initial number of prefetches to issue for new stream", 0, 1, 1024, 4, ""),
        P(kExpiry, "mbs_expire", vrtapi::HUVE_PARAM_INT, "Lifetime for unused potential stride detection", 0, 1, 1024,
          256, ""),
        // the boolean's record carries 1 to 0: no range applies to a boolean
        P(kAllLevels, "prefetch_all_levels", vrtapi::HUVE_PARAM_BOOL, "Prefetch to all cache levels", 0, 1, 0, 0, ""),
        P(kCluster, "cluster", vrtapi::HUVE_PARAM_INT, "Cluster number to bind to", 0, 0, 7, 0, ""),
        P(kSubcluster, "subcluster", vrtapi::HUVE_PARAM_INT, "Subcluster number to bind to", 0, 0, 7, 0, ""),
        P(kCores, "cores", vrtapi::HUVE_PARAM_INT, "Bitmap of cores to bind to", 0, 0, 65535, 65535, ""),
    };
    return t;
}


} // namespace

std::vector<vrtapi::HUVEParameterInfo_t> DataPrefetchFactoryPlugin::Parameters() { return table(); }

RZO::v0::PluginInstance* DataPrefetchFactoryPlugin::Instantiate(const char* name, uint32_t count,
                                                                const vrtapi::HUVEParameterValue_t* values) {
    // A null name is turned into an empty one, since a std::string must not be built from a null
    // pointer.
    auto* plugin = new DataPrefetchFactoryPlugin(name ? name : "");
    // If an id occurs twice, the later value wins.
    for (uint32_t i = 0; values && i < count; ++i) plugin->parameters_[values[i].parameterID] = values[i];
    return plugin;
}

// Leaves out untouched when the parameter is absent; the prefetcher's constructor depends on this
// to keep its preset values.
bool DataPrefetchPlugin::getIntParameter(uint32_t id, uint32_t& out) const {
    auto it = parameters_.find(id);
    if (it == parameters_.end()) return false;
    out = static_cast<uint32_t>(it->second.intValue);
    return true;
}

bool DataPrefetchPlugin::getBoolParameter(uint32_t id, bool& out) const {
    auto it = parameters_.find(id);
    if (it == parameters_.end()) return false;
    out = static_cast<uint32_t>(it->second.intValue) != 0;
    return true;
}

// An absent value reads as 0 and is entered as 0.
bool DataPrefetchPlugin::isCoreSelected(uint32_t cluster, uint32_t subcluster, uint32_t core) {
    auto value = [this](uint32_t id) -> uint64_t {
        auto it = parameters_.find(id);
        if (it == parameters_.end())
            it = parameters_.emplace(id, vrtapi::HUVEParameterValue_t(id, vrtapi::HUVE_PARAM_INT, 0, "")).first;
        return static_cast<uint64_t>(it->second.intValue);
    };
    // All three are read, and so entered, whichever of them decides.
    const uint64_t clusterValue = value(kCluster), subclusterValue = value(kSubcluster), cores = value(kCores);
    // The remainder keeps the shift below 64, the width of the bitmap. A cores value of 5 (binary
    // 101) selects cores 0 and 2.
    return clusterValue == cluster && subclusterValue == subcluster && ((cores >> (core % 64)) & 1);
}

DataPrefetchHandlerInterface* DataPrefetchPlugin::createHandler(DataPrefetchCacheInterface* cache) {
    return cache ? new ExampleDataPrefetcher(*this, cache) : nullptr;
}

ExampleDataPrefetcher::ExampleDataPrefetcher(const DataPrefetchPlugin& plugin,
                                             DataPrefetchCacheInterface* cacheInterface)
    : cache(cacheInterface) {
    // The cache is used without a check here; createHandler() has already turned a null one away.
    cacheLevels = cache->getCacheLevels();
    plugin.getIntParameter(kHistoryLength, historyLength);
    plugin.getIntParameter(kHistoryThreshold, historyThreshold);
    plugin.getIntParameter(kAccessStreams, accessStreamCount);
    plugin.getIntParameter(kPrefetchStreams, prefetchStreamCount);
    plugin.getIntParameter(kExpiry, streamExpiry);
    plugin.getBoolParameter(kAllLevels, prefetchAllLevels);
    plugin.getIntParameter(kTrackerSize, trackerSize);
    plugin.getIntParameter(kInitialPrefetches, initialPrefetches);
    name = plugin.name();
    // a history of 64 bits or more keeps all the register holds
    historyMask = historyLength >= 64 ? ~uint64_t(0) : (uint64_t(1) << historyLength) - 1;
}

// reset() does not clear these two counters, so the totals cover the handler's whole life. The
// object is gone after this call.
void ExampleDataPrefetcher::release() {
    std::cout << name << ": " << prefetchesIssued_ << " prefetches issued\n"
              << name << ": " << prefetchHits_ << " hits detected on recent prefetches" << std::endl;
    delete this; // the core gives the handler up: nothing else frees it
}

// Empties the streams and the tracker together, since trackedLines refers to prefetch streams by
// index and activeStreams_ must equal the number of active ones.
void ExampleDataPrefetcher::reset() {
    accessStreams.assign(accessStreamCount, AccessStream());
    prefetchStreams.assign(prefetchStreamCount, PrefetchStream());
    activeStreams_ = 0;
    nextStream = 0;
    tracker.assign(trackerSize, TrackerSlot());
    trackerPos = 0;
    trackedLines.clear();
}

// The list must not be empty, or the remainder would divide by zero. The choice comes from
// std::rand(), so it depends on the program's seed.
uint32_t ExampleDataPrefetcher::pick(const std::vector<uint32_t>& candidates) {
    return candidates[static_cast<size_t>(std::rand()) % candidates.size()];
}

// The history's set bits are counted as they move: at most one leaves per shift (the top one,
// or the lone miss bit a zero-length history keeps), and the new bit enters at the bottom.
void ExampleDataPrefetcher::shiftHistory(uint64_t miss) {
    // With a history of 3 bits holding 101, the mask shifted right is 011, so the top bit is found
    // leaving and the count drops from 2 to 1. A new miss brings it back to 2 and the history
    // becomes 011. The departing bit has to be tested before the shift discards it.
    historyCount_ -= (missHistory & ~(historyMask >> 1)) != 0;
    historyCount_ += uint32_t(miss);
    missHistory = ((missHistory << 1) & historyMask) | miss;
}

// Records the access as hit or miss, then decides whether to prefetch. Prefetches go out while the
// history holds at most historyThreshold misses: with 3, a fourth miss in the window stops them.
void ExampleDataPrefetcher::onAccess(uint64_t, uint64_t, uint64_t address, uint64_t context) {
    ++accessCount;
    if (cache->isPresent(address, context, kAnyLevel)) {
        if (!trackedLines.empty()) {
            auto it = trackedLines.find(address);
            // A hit on a tracked line earns the stream that fetched it one more prefetch, so
            // useful streams run on beyond their initial budget.
            if (it != trackedLines.end() && it->second < prefetchStreams.size()) {
                ++prefetchStreams[it->second].remaining;
                ++prefetchHits_;
            }
        }
        shiftHistory(0);
        if (historyCount_ <= historyThreshold) {
            if (activeStreams_) return issueNext();
            // Nothing to issue: only the turn moves on.
            const uint32_t n = static_cast<uint32_t>(prefetchStreams.size());
            if (n) nextStream = nextStream + 1 == n ? 0 : nextStream + 1;
        }
        return;
    }
    shiftHistory(1);
    if (historyCount_ <= historyThreshold) issueNext();
    // Training comes after issuing, so a stream started by this miss issues its first prefetch on
    // a later access.
    train(address & ~(kLine - 1), context);
}

// Issues at most one prefetch, from the first active stream at or after nextStream.
void ExampleDataPrefetcher::issueNext() {
    const uint32_t n = static_cast<uint32_t>(prefetchStreams.size());
    if (n == 0) return;
    // Round robin from nextStream, stepped without a division per stream; with no stream active
    // only the turn moves on.
    uint32_t i = nextStream < n ? nextStream : nextStream % n;
    for (uint32_t k = activeStreams_ ? 0 : n; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        PrefetchStream& s = prefetchStreams[i];
        if (!s.active) continue;
        ++prefetchesIssued_;
        // Has to come before s.next moves on, as the tracker needs the line being fetched now.
        recordPrefetch(s.next, i);
        if (prefetchAllLevels)
            for (uint32_t level = 0; level < cacheLevels; ++level) cache->prefetch(s.next, s.context, level);
        else
            cache->prefetch(s.next, s.context, kAnyLevel);
        s.lastIssue = accessCount;
        --s.remaining;
        // The stride is sign-extended before the addition, so a negative one steps backwards: -64
        // takes 0x1040 to 0x1000.
        s.next += static_cast<uint64_t>(static_cast<int64_t>(s.stride));
        // With kPage a power of two, the XOR reaches it just when the two addresses lie on
        // different pages. The stream ends there, or when its budget is used up.
        if ((s.next ^ s.base) >= kPage || s.remaining == 0) {
            s.active = false;
            --activeStreams_;
        }
        break;
    }
    // The turn moves one place from where it stood, not past the stream that issued: if nextStream
    // is 0 and stream 2 issues, the next search starts at 1.
    nextStream = nextStream + 1 == n ? 0 : nextStream + 1;
}

// The tracker is a ring that overwrites its oldest slot, and the map gives fast lookup by line. A
// line already tracked keeps its slot and its stream.
void ExampleDataPrefetcher::recordPrefetch(uint64_t line, uint32_t stream) {
    if (tracker.empty() || trackedLines.count(line)) return;
    TrackerSlot& slot = tracker[trackerPos];
    // The map entry goes together with its slot, so the map never holds more lines than the ring
    // has places.
    if (slot.valid) trackedLines.erase(slot.lineAddress);
    slot.valid = true;
    slot.lineAddress = line;
    trackedLines[line] = stream;
    trackerPos = trackerPos + 1 == tracker.size() ? 0 : trackerPos + 1;
}

void ExampleDataPrefetcher::train(uint64_t line, uint64_t context) {
    // Streams with a stride lapse once they have gone untouched for more than streamExpiry
    // accesses: with 256, one last touched at 100 lapses at 357. Those without a stride are
    // replaced by age further down.
    for (AccessStream& e : accessStreams)
        if (e.valid && e.hasStride && accessCount - e.lastTouch > streamExpiry) e.valid = e.hasStride = false;
    bool absorbed = false;
    for (AccessStream& e : accessStreams) {
        if (!e.valid || (e.lineAddress ^ line) >= kPage) continue;
        // The unsigned difference wraps and is then read as signed, so a lower line gives a
        // negative delta.
        const int64_t delta = static_cast<int64_t>(line - e.lineAddress);
        if (delta == 0) {
            // A repeat of the same line uses up the miss but changes neither the stride nor the
            // time of last touch.
            absorbed = true;
        } else if (delta >= -192 && delta <= 192) {
            // The loop does not stop here, so several streams on the page may take in the same
            // miss.
            absorbed = true;
            e.lineAddress = line;
            e.lastTouch = accessCount;
            if (!e.hasStride) {
                e.hasStride = true;
                e.stride = static_cast<int32_t>(delta);
            } else if (delta == e.stride) {
                startPrefetchStream(line, e.stride, e.context);
            } else {
                // A different step drops the stride without adopting the new one; the next nearby
                // miss supplies a fresh candidate.
                e.hasStride = false;
            }
        }
    }
    if (absorbed || accessStreams.empty()) return;
    // Victims are sought in order of least loss: a random invalid stream, then the longest
    // untouched one without a stride, then a random one among all.
    std::vector<uint32_t> invalid, strideless;
    for (uint32_t i = 0; i < accessStreams.size(); ++i) {
        if (!accessStreams[i].valid) invalid.push_back(i);
        if (!accessStreams[i].hasStride) strideless.push_back(i);
    }
    uint32_t chosen;
    if (!invalid.empty()) {
        chosen = pick(invalid);
    } else if (!strideless.empty()) {
        // No stream is invalid on this path, so the strideless ones are live and their lastTouch
        // values can be compared.
        chosen = strideless[0];
        for (uint32_t i : strideless)
            if (accessStreams[i].lastTouch < accessStreams[chosen].lastTouch) chosen = i;
    } else {
        std::vector<uint32_t> all(accessStreams.size());
        for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        chosen = pick(all);
    }
    AccessStream& e = accessStreams[chosen];
    e.valid = true;
    e.hasStride = false;
    e.lineAddress = line;
    e.context = context;
    e.lastTouch = accessCount;
}

// Takes a random inactive slot, or the stream that has gone longest without issuing if all are
// busy.
void ExampleDataPrefetcher::startPrefetchStream(uint64_t base, int32_t stride, uint64_t context) {
    if (prefetchStreams.empty()) return;
    std::vector<uint32_t> inactive;
    for (uint32_t i = 0; i < prefetchStreams.size(); ++i)
        if (!prefetchStreams[i].active) inactive.push_back(i);
    uint32_t chosen;
    if (!inactive.empty()) {
        chosen = pick(inactive);
    } else {
        chosen = 0;
        for (uint32_t i = 1; i < prefetchStreams.size(); ++i)
            if (prefetchStreams[i].lastIssue < prefetchStreams[chosen].lastIssue) chosen = i;
    }
    PrefetchStream& s = prefetchStreams[chosen];
    // Must run before the flag is set: taking over an active stream leaves the count as it is.
    // issueNext() skips its search when the count is 0.
    activeStreams_ += !s.active;
    s.active = true;
    s.base = base;
    s.stride = stride;
    s.context = context;
    s.lastIssue = accessCount;
    s.remaining = initialPrefetches;
    // Starts one stride past base, because base is the line that has just missed.
    s.next = base + static_cast<uint64_t>(static_cast<int64_t>(stride));
}

namespace {

// The initialiser runs for its side effect during static initialisation: it enters the factory
// under the name "DataPrefetch".
[[maybe_unused]] const bool registered =
    mfw::setBuiltinPluginEntry("DataPrefetch", &mfw::GenericPluginFactory<DataPrefetchFactoryPlugin>::entry);

} // namespace
