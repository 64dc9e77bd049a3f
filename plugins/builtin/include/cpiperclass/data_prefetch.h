// The data prefetch example plugin ("DataPrefetch"): a stride prefetcher for the cores the
// plugin is bound to, trained by cache misses, throttled by the recent miss history.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mfw/generic_plugin.h"

using DataPrefetchParameters = std::map<uint32_t, vrtapi::HUVEParameterValue_t>;

// A handler that ignores accesses and resets, as a base for real ones. The interface is a virtual
// base, so getting back from an interface pointer to this class takes a dynamic_cast; a
// static_cast does not compile.
class DataPrefetchHandler : public virtual DataPrefetchHandlerInterface {
public:
    // The handler ends itself, so it must come from new, and the caller must not touch it
    // afterwards.
    void release() override { delete this; }
    void reset() override {}
    void onAccess(uint64_t, uint64_t, uint64_t, uint64_t) override {}
};

class DataPrefetchPlugin : public DataPrefetchPluginInterface {
public:
    DataPrefetchPlugin(std::string name, DataPrefetchParameters parameters)
        : name_(std::move(name)), parameters_(std::move(parameters)) {}
    bool isCoreSelected(uint32_t cluster, uint32_t subcluster, uint32_t core) override;
    DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* cache) override;

    const std::string& name() const { return name_; }
    // The low 32 bits of the value as given; false when it was not given.
    bool getIntParameter(uint32_t id, uint32_t& out) const;
    bool getBoolParameter(uint32_t id, bool& out) const;

private:
    std::string name_;
    // Keyed by parameter id, with at most one value per id; an id that is absent was not given,
    // which the getters report as false.
    DataPrefetchParameters parameters_;
};

class ExampleDataPrefetcher : public DataPrefetchHandler {
public:
    static constexpr uint64_t kLine = 64, kPage = 4096;
    static constexpr uint32_t kAnyLevel = 0xffff;

    // No member keeps the plugin, so whatever the prefetcher needs from its parameters has to be
    // read during construction. The cache pointer is kept for the handler's life.
    ExampleDataPrefetcher(const DataPrefetchPlugin& plugin, DataPrefetchCacheInterface* cacheInterface);
    // Prints the statistics and ends the handler.
    void release() override;
    void reset() override;
    void onAccess(uint64_t, uint64_t, uint64_t address, uint64_t context) override;

    uint64_t prefetchesIssued() const { return prefetchesIssued_; }
    uint64_t prefetchHits() const { return prefetchHits_; }

private:
    // The two flags are separate because a stream can be in use before it has a stride. The stride
    // is signed, so that descending accesses can be followed as well.
    struct AccessStream {
        uint64_t lineAddress = 0;
        int32_t stride = 0;
        bool valid = false, hasStride = false;
        uint64_t lastTouch = 0, context = 0;
    };
    struct PrefetchStream {
        bool active = false;
        uint64_t base = 0, remaining = 0, next = 0;
        int32_t stride = 0;
        uint64_t lastIssue = 0, context = 0;
    };
    struct TrackerSlot {
        bool valid = false;
        uint64_t lineAddress = 0;
    };

    void shiftHistory(uint64_t miss);
    void issueNext();
    void recordPrefetch(uint64_t line, uint32_t stream);
    void train(uint64_t line, uint64_t context);
    void startPrefetchStream(uint64_t base, int32_t stride, uint64_t context);
    uint32_t pick(const std::vector<uint32_t>& candidates);

    DataPrefetchCacheInterface* cache;
    uint64_t accessCount = 0;
    // Members are initialised in the order of declaration, and this vector comes before
    // accessStreamCount. Sizing it from that count in the constructor's initialiser list would
    // read the count too early; the same holds for tracker and trackerSize.
    std::vector<AccessStream> accessStreams;
    std::vector<TrackerSlot> tracker;
    uint32_t trackerPos = 0;
    std::map<uint64_t, uint32_t> trackedLines;
    uint64_t missHistory = 0, historyMask = 0;
    // Has to change together with missHistory: a history of binary 1011 goes with a count of 3.
    // Clearing or masking one without the other leaves them in disagreement.
    uint32_t historyCount_ = 0; // set bits of missHistory
    // These values stand until the constructor replaces them. The history is a single 64-bit word,
    // so it has no room for a historyLength above 64.
    uint32_t historyLength = 12, historyThreshold = 3, accessStreamCount = 8, prefetchStreamCount = 4,
             streamExpiry = 256, trackerSize = 64, initialPrefetches = 4;
    bool prefetchAllLevels = false;
    uint32_t cacheLevels = 0;
    std::string name;
    std::vector<PrefetchStream> prefetchStreams;
    uint32_t nextStream = 0;
    uint32_t activeStreams_ = 0;
    uint64_t prefetchesIssued_ = 0, prefetchHits_ = 0;
};

class DataPrefetchFactoryPlugin : public mfw::FactoryPlugin<DataPrefetchPluginInterface> {
public:
    using mfw::FactoryPlugin<DataPrefetchPluginInterface>::FactoryPlugin;
    static std::vector<vrtapi::HUVEParameterInfo_t> Parameters();
    static const char* GetTypeName() { return "DataPrefetch"; }
    static RZO::v0::PluginInstance* Instantiate(const char* name, uint32_t count,
                                                const vrtapi::HUVEParameterValue_t* values);
    // Each call makes a new object with its own copies of the name and the parameters, so it does
    // not depend on this plugin staying alive.
    DataPrefetchPluginInterface* create() override { return new DataPrefetchPlugin(getName(), parameters_); }

private:
    // The inherited constructors take only a name, so this starts empty and has to be filled after
    // construction and before create() copies it.
    DataPrefetchParameters parameters_;
};
