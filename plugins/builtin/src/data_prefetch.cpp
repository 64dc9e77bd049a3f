#include "cpiperclass/data_prefetch.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "mfw/trace_plugin_manager_impl.h"

namespace {

enum : uint32_t {
    kHistoryLength = 9973, kHistoryThreshold = 9976, kAccessStreams = 9974, kPrefetchStreams = 9975,
    kTrackerSize = 9979, kInitialPrefetches = 9980, kExpiry = 9977, kAllLevels = 9978,
    kCluster = 0, kSubcluster = 1, kCores = 2,
};

const std::vector<vrtapi::HUVEParameterInfo_t>& table() {
    using P = vrtapi::HUVEParameterInfo_t;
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
    auto* plugin = new DataPrefetchFactoryPlugin(name ? name : "");
    for (uint32_t i = 0; values && i < count; ++i) plugin->parameters_[values[i].parameterID] = values[i];
    return plugin;
}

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
    return clusterValue == cluster && subclusterValue == subcluster && ((cores >> (core % 64)) & 1);
}

DataPrefetchHandlerInterface* DataPrefetchPlugin::createHandler(DataPrefetchCacheInterface* cache) {
    return cache ? new ExampleDataPrefetcher(*this, cache) : nullptr;
}

ExampleDataPrefetcher::ExampleDataPrefetcher(const DataPrefetchPlugin& plugin, DataPrefetchCacheInterface* cache)
    : cache_(cache) {
    cacheLevels_ = cache->getCacheLevels();
    plugin.getIntParameter(kHistoryLength, historyLength_);
    plugin.getIntParameter(kHistoryThreshold, historyThreshold_);
    plugin.getIntParameter(kAccessStreams, accessStreamCount_);
    plugin.getIntParameter(kPrefetchStreams, prefetchStreamCount_);
    plugin.getIntParameter(kExpiry, streamExpiry_);
    plugin.getBoolParameter(kAllLevels, prefetchAllLevels_);
    plugin.getIntParameter(kTrackerSize, trackerSize_);
    plugin.getIntParameter(kInitialPrefetches, initialPrefetches_);
    name_ = plugin.name();
    // a history of 64 bits or more keeps all the register holds
    historyMask_ = historyLength_ >= 64 ? ~uint64_t(0) : (uint64_t(1) << historyLength_) - 1;
}

void ExampleDataPrefetcher::release() {
    std::cout << name_ << ": " << prefetchesIssued_ << " prefetches issued\n"
              << name_ << ": " << prefetchHits_ << " hits detected on recent prefetches" << std::endl;
    delete this; // the core gives the handler up: nothing else frees it
}

void ExampleDataPrefetcher::reset() {
    accessStreams_.assign(accessStreamCount_, AccessStream());
    prefetchStreams_.assign(prefetchStreamCount_, PrefetchStream());
    activeStreams_ = 0;
    nextStream_ = 0;
    tracker_.assign(trackerSize_, TrackerSlot());
    trackerPos_ = 0;
    trackedLines_.clear();
}

uint32_t ExampleDataPrefetcher::pick(const std::vector<uint32_t>& candidates) {
    return candidates[static_cast<size_t>(std::rand()) % candidates.size()];
}

// The history's set bits are counted as they move: at most one leaves per shift (the top one,
// or the lone miss bit a zero-length history keeps), and the new bit enters at the bottom.
void ExampleDataPrefetcher::shiftHistory(uint64_t miss) {
    historyCount_ -= (missHistory_ & ~(historyMask_ >> 1)) != 0;
    historyCount_ += uint32_t(miss);
    missHistory_ = ((missHistory_ << 1) & historyMask_) | miss;
}

void ExampleDataPrefetcher::onAccess(uint64_t, uint64_t, uint64_t address, uint64_t context) {
    ++accessCount_;
    if (cache_->isPresent(address, context, kAnyLevel)) {
        if (!trackedLines_.empty()) {
            auto it = trackedLines_.find(address);
            if (it != trackedLines_.end() && it->second < prefetchStreams_.size()) {
                ++prefetchStreams_[it->second].remaining;
                ++prefetchHits_;
            }
        }
        shiftHistory(0);
        if (historyCount_ <= historyThreshold_) {
            if (activeStreams_) return issueNext();
            // Nothing to issue: only the turn moves on.
            const uint32_t n = static_cast<uint32_t>(prefetchStreams_.size());
            if (n) nextStream_ = nextStream_ + 1 == n ? 0 : nextStream_ + 1;
        }
        return;
    }
    shiftHistory(1);
    if (historyCount_ <= historyThreshold_) issueNext();
    train(address & ~(kLine - 1), context);
}

void ExampleDataPrefetcher::issueNext() {
    const uint32_t n = static_cast<uint32_t>(prefetchStreams_.size());
    if (n == 0) return;
    // Round robin from nextStream_, stepped without a division per stream; with no stream active
    // only the turn moves on.
    uint32_t i = nextStream_ < n ? nextStream_ : nextStream_ % n;
    for (uint32_t k = activeStreams_ ? 0 : n; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        PrefetchStream& s = prefetchStreams_[i];
        if (!s.active) continue;
        ++prefetchesIssued_;
        recordPrefetch(s.next, i);
        if (prefetchAllLevels_)
            for (uint32_t level = 0; level < cacheLevels_; ++level) cache_->prefetch(s.next, s.context, level);
        else
            cache_->prefetch(s.next, s.context, kAnyLevel);
        s.lastIssue = accessCount_;
        --s.remaining;
        s.next += static_cast<uint64_t>(static_cast<int64_t>(s.stride));
        if ((s.next ^ s.base) >= kPage || s.remaining == 0) {
            s.active = false;
            --activeStreams_;
        }
        break;
    }
    nextStream_ = nextStream_ + 1 == n ? 0 : nextStream_ + 1;
}

void ExampleDataPrefetcher::recordPrefetch(uint64_t line, uint32_t stream) {
    if (tracker_.empty() || trackedLines_.count(line)) return;
    TrackerSlot& slot = tracker_[trackerPos_];
    if (slot.valid) trackedLines_.erase(slot.lineAddress);
    slot.valid = true;
    slot.lineAddress = line;
    trackedLines_[line] = stream;
    trackerPos_ = trackerPos_ + 1 == tracker_.size() ? 0 : trackerPos_ + 1;
}

void ExampleDataPrefetcher::train(uint64_t line, uint64_t context) {
    for (AccessStream& e : accessStreams_)
        if (e.valid && e.hasStride && accessCount_ - e.lastTouch > streamExpiry_) e.valid = e.hasStride = false;
    bool absorbed = false;
    for (AccessStream& e : accessStreams_) {
        if (!e.valid || (e.lineAddress ^ line) >= kPage) continue;
        const int64_t delta = static_cast<int64_t>(line - e.lineAddress);
        if (delta == 0) {
            absorbed = true;
        } else if (delta >= -192 && delta <= 192) {
            absorbed = true;
            e.lineAddress = line;
            e.lastTouch = accessCount_;
            if (!e.hasStride) {
                e.hasStride = true;
                e.stride = static_cast<int32_t>(delta);
            } else if (delta == e.stride) {
                startPrefetchStream(line, e.stride, e.context);
            } else {
                e.hasStride = false;
            }
        }
    }
    if (absorbed || accessStreams_.empty()) return;
    std::vector<uint32_t> invalid, strideless;
    for (uint32_t i = 0; i < accessStreams_.size(); ++i) {
        if (!accessStreams_[i].valid) invalid.push_back(i);
        if (!accessStreams_[i].hasStride) strideless.push_back(i);
    }
    uint32_t chosen;
    if (!invalid.empty()) {
        chosen = pick(invalid);
    } else if (!strideless.empty()) {
        chosen = strideless[0];
        for (uint32_t i : strideless)
            if (accessStreams_[i].lastTouch < accessStreams_[chosen].lastTouch) chosen = i;
    } else {
        std::vector<uint32_t> all(accessStreams_.size());
        for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        chosen = pick(all);
    }
    AccessStream& e = accessStreams_[chosen];
    e.valid = true;
    e.hasStride = false;
    e.lineAddress = line;
    e.context = context;
    e.lastTouch = accessCount_;
}

void ExampleDataPrefetcher::startPrefetchStream(uint64_t base, int32_t stride, uint64_t context) {
    if (prefetchStreams_.empty()) return;
    std::vector<uint32_t> inactive;
    for (uint32_t i = 0; i < prefetchStreams_.size(); ++i)
        if (!prefetchStreams_[i].active) inactive.push_back(i);
    uint32_t chosen;
    if (!inactive.empty()) {
        chosen = pick(inactive);
    } else {
        chosen = 0;
        for (uint32_t i = 1; i < prefetchStreams_.size(); ++i)
            if (prefetchStreams_[i].lastIssue < prefetchStreams_[chosen].lastIssue) chosen = i;
    }
    PrefetchStream& s = prefetchStreams_[chosen];
    activeStreams_ += !s.active;
    s.active = true;
    s.base = base;
    s.stride = stride;
    s.context = context;
    s.lastIssue = accessCount_;
    s.remaining = initialPrefetches_;
    s.next = base + static_cast<uint64_t>(static_cast<int64_t>(stride));
}

namespace {

[[maybe_unused]] const bool registered =
    mfw::setBuiltinPluginEntry("DataPrefetch", &mfw::GenericPluginFactory<DataPrefetchFactoryPlugin>::entry);

} // namespace
