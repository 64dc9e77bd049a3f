// The global exclusive monitor: reservations of load-exclusives, checked by store-exclusives
// and cleared by stores, far atomics, eviction and reset. Snoopers on the routes that pass the
// monitor's position see every access that matters, cached routes included.
#pragma once

#include "cp/checkpoint.h"
#include "cp/serialization.h"
#include "pv/channel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace mfw {
class ComponentTrace;
class EventSourceBase;
} // namespace mfw

namespace pv {

class RemapRequest;
class ExclusiveMonitorCheckpointInterface;

// An end point that watches the accesses of the channels routed through it (the monitor's
// snoopers, one view per direction).
template <class D>
class EndPointObserver : public Channel<D>::Handler {};

struct ExclusiveMonitorConfig {
    uint32_t number_of_monitors = 8;
    bool match_secure_state = true;
    bool match_access_width = false;
    bool apply_access_width_criteria_to_non_excl_stores = true;
    bool clear_on_stex_success = true;
    bool clear_on_stex_address_mismatch = true;
    bool clear_on_store_from_same_master = false;
    bool clear_on_atomic_from_same_master = true;
    uint32_t log2_granule_size = 0;
    uint64_t granule_mask = ~uint64_t(0);
    uint32_t shareability_domain = 3;
    uint32_t monitor_access_level = 0;
    // Sets the size and the mask that goes with it.
    void setGranule(uint32_t log2) {
        log2_granule_size = log2;
        granule_mask = log2 >= 64 ? 0 : (~uint64_t(0) << log2);
    }
};

// The most monitors a table may hold (each has a register group in the debug view).
constexpr uint32_t kMaxExclusiveMonitors = 65536;

class ExclusiveMonitor {
public:
    enum Trigger : uint32_t {
        ExclusiveStoreSuccess = 0, ExclusiveStoreFail = 1, ExclusiveStoreSuccessOther = 2, StoreSame = 3,
        StoreOther = 4, Reset = 5, Evicted = 6, FarAtomic = 7, ExclusiveLoad = 9
    };
    enum TransactionType : uint8_t { LDREX = 0, STREX = 1, STORE = 2 };

    class DebugInterface {
    public:
        virtual ~DebugInterface() = default;
        virtual uint64_t getMonitorAddress(uint32_t index) const = 0;
        virtual bool getMonitorNonSecure(uint32_t index) const = 0;
        virtual bool isMonitorExclusive(uint32_t index) const = 0;
        virtual uint32_t getMonitorMasterId(uint32_t index) const = 0;
    };

    class ExternalInterface {
    public:
        virtual ~ExternalInterface() = default;
        virtual void monitorCleared(uint32_t masterId, uint64_t address, uint32_t log2GranuleSize, bool nonSecure) = 0;
    };

    class Impl;
    static std::unique_ptr<Impl> create(ExternalInterface* external, const ExclusiveMonitorConfig& config);
};

class ExclusiveMonitor::Impl : public cp::Serializable, public ExclusiveMonitor::DebugInterface {
public:
    struct Monitor {
        Impl* owner = nullptr;
        uint64_t page = 0;
        uint64_t address = 0;
        bool open = true;
        bool nonSecure = false;
        int32_t widthCode = -1;
        uint32_t masterId = 0;

        bool isExclusiveFor(uint32_t master) const { return !open && masterId == master; }
        // The same test as the caches name it: the entry open for that master's exclusive.
        bool isOpenFor(uint32_t master) const { return isExclusiveFor(master); }
        bool matches(bool ns, uint64_t a, bool checkWidth, bool checkSecurity, int32_t width) const {
            return !open && address == a && (!checkWidth || widthCode == width) && (!checkSecurity || nonSecure == ns);
        }
        void markExclusive(uint32_t master, bool ns, uint64_t a, int32_t width);
        void clear(uint32_t trigger);
        void trace(uint32_t trigger);
    };

    Impl();
    Impl(ExternalInterface* external, const ExclusiveMonitorConfig& config);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ExclusiveMonitorConfig config;
    ExternalInterface* external = nullptr;
    // Builds the clear-enable table and the monitor table from the configuration.
    void initialise();

    // Decides whether the access of a new route is monitored; may clear its exclusive bit
    // and give it a snooper as extra handler.
    virtual void classifyAccess(RemapRequest& request);
    virtual void registerTraceSources(mfw::ComponentTrace* trace);
    virtual void traceMonitor(uint32_t masterId, bool open, uint64_t address, bool nonSecure, int32_t widthCode,
                              uint32_t trigger);
    void traceTransaction(uint8_t type, uint32_t masterId, bool nonSecure, uint64_t address,
                          const TransactionRecord& tx, Tx_Result result);
    void serialize(const char* name, cp::SerializationInterface* s) override;
    ExclusiveMonitorCheckpointInterface* getCheckpointInterface(vrtapi::CAInterface* owner);

    void clearAllMonitors();
    Monitor& findOrAllocateMonitor(uint32_t masterId);
    void reserveMonitor(Monitor& m, uint32_t masterId, bool nonSecure, uint64_t address, int32_t widthCode,
                        uint64_t requestAddress, uint64_t channelKey);
    void clearMonitor(Monitor& m, uint32_t trigger);
    void clearMatching(uint32_t masterId, uint64_t address, bool nonSecure, int32_t widthCode);

    uint64_t getMonitorAddress(uint32_t index) const override;
    bool getMonitorNonSecure(uint32_t index) const override;
    bool isMonitorExclusive(uint32_t index) const override;
    uint32_t getMonitorMasterId(uint32_t index) const override;

    uint32_t monitorsInUse() const { return inUse_; }
    // Whether an Exclusive entry lies on the page (physical page base).
    bool reservedOnPage(uint64_t page) const;
    uint32_t nextEvictId() const { return nextEvict_; }
    const std::vector<Monitor>& monitors() const { return table_; }
    std::size_t snooperCount() const { return snoopers_.size(); }

    // The accesses the snoopers see (also usable by cache models directly).
    Tx_Result exclusiveLoad(uint32_t masterId, bool nonSecure, DownstreamRequest<AccessRead>& r,
                            Channel<AccessRead>::Handler* self);
    Tx_Result exclusiveStore(uint32_t masterId, bool nonSecure, DownstreamRequest<AccessWrite>& r,
                             Channel<AccessWrite>::Handler* self);
    Tx_Result ordinaryStore(uint32_t masterId, bool nonSecure, DownstreamRequest<AccessWrite>& r,
                            Channel<AccessWrite>::Handler* self);

    class Snooper;

private:
    Snooper* getSnooper(uint32_t masterId, bool nonSecure);
    uint32_t indexOf(const Monitor& m) const { return uint32_t(&m - table_.data()); }

    std::vector<Monitor> table_;
    bool clearEnable_[8] = {true, true, true, false, true, true, true, true};
    uint32_t nextEvict_ = 0;
    uint32_t inUse_ = 0;
    std::map<uint64_t, std::unique_ptr<Snooper>> snoopers_;
    struct Sources;
    std::unique_ptr<Sources> sources_;
    std::unique_ptr<ExclusiveMonitorCheckpointInterface> checkpoint_;
};

// Saves and restores the monitor table as "impl" in the stream "root".
class ExclusiveMonitorCheckpointInterface : public cp::BaseCheckpoint {
public:
    ExclusiveMonitorCheckpointInterface(vrtapi::CAInterface* owner, ExclusiveMonitor::Impl* engine)
        : cp::BaseCheckpoint(owner), engine_(engine) {}
    void serialize(cp::StreamInterface* streams, int32_t mode) override;

private:
    ExclusiveMonitor::Impl* engine_;
};

// Passes a request on to the handler after `self` in its channel's chain (ABORT at the end).
template <class D>
Tx_Result forwardToNextHandler(typename Channel<D>::Handler* self, DownstreamRequest<D>& r) {
    std::vector<typename Channel<D>::Handler*>& hs = r.channel->handlers;
    for (std::size_t i = 0; i + 1 < hs.size(); ++i)
        if (hs[i] == self) {
            r.stage = uint32_t(i + 2);
            return hs[i + 1]->handle(r);
        }
    return Tx_Result::ABORT;
}

} // namespace pv
