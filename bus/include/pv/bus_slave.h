// The memory end point of the bus: pages, modes, provided storage, grants.
#pragma once

#include "mfw/component.h"
#include "mfw/standard_ports.h"
#include "pv/bus_node.h"
#include "pv/bus_ports.h"
#include "pv/far_atomic.h"
#include "pv/legacy_access.h"
#include "pv/memory_page.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mfw {
class SimulationContext;
class ComponentTrace;
} // namespace mfw

namespace pv {

class SlaveBusNode : public BusNode {
public:
    SlaveBusNode() : BusNode(Slave) {}
    uint64_t size = 0;
    void printDetails(std::ostream& os) const override;
};

// max_access_width in bytes -> code 0..4, anything else -1.
int32_t accessWidthCode(uint64_t bytes);

// Both directions of a request end in the doAccess template. Access modes are kept per direction,
// while pages, provided regions and options are shared by the two, so a change to shared state
// affects reads and writes alike.
class BusSlave : public mfw::Component {
public:
    static BusSlave* create(const std::string& name, mfw::SimulationContext* context, uint64_t size,
                            int32_t maxAccessWidth);
    BusSlave(const std::string& name, mfw::SimulationContext* context, uint64_t size, int32_t maxAccessWidth);
    // Needs a body in a source file where BusSlave_HUVE is complete: view_ is a unique_ptr to that
    // type, which this header only declares, and deleting it through an inline destructor would
    // not compile elsewhere.
    ~BusSlave() override;

    // One of the slave's own ports, made, bound and published on first use: a board never
    // connects or calls about half its slaves' "device", "control" and "reset". It reads as
    // the port (`slave->control->setAccess(...)`, `Device& d = slave->device`,
    // `slave->device.connectTo(peer)`).
    template <class P> class OnUse {
    public:
        using Bind = void (BusSlave::*)(P&);
        // Only stores its arguments. It runs while the slave's later members are still
        // unconstructed, so it must not call the owner or make the port.
        OnUse(BusSlave* owner, const char* name, Bind bind) : owner_(owner), name_(name), bind_(bind) {}
        OnUse(const OnUse&) = delete;
        OnUse& operator=(const OnUse&) = delete;

        P& get() { return port_ ? *port_ : make(); }
        P* operator->() { return &get(); }
        P& operator*() { return get(); }
        operator P&() { return get(); }
        template <class... A> bool connectTo(A&&... a) { return get().connectTo(std::forward<A>(a)...); }
        // Like connectTo, this makes the port if nothing has used it yet. Check ifMade() first
        // where a mere clean-up should not create and publish one.
        template <class... A> bool disconnectFrom(A&&... a) { return get().disconnectFrom(std::forward<A>(a)...); }
        // The port, or null while nothing has needed it (it would be unconnected).
        P* ifMade() const { return port_.get(); }

    private:
        // The order matters: port_ is set first, so a nested get() during binding or publishing
        // finds this port and does not make a second. Binding comes before publishing, so a peer
        // that finds the port by name can already call it.
        P& make() {
            port_.reset(new P);
            (owner_->*bind_)(*port_);
            owner_->publishPeerPort(name_, port_.get());
            return *port_;
        }

        BusSlave* owner_;
        // The pointer is kept, not the text, and is read again when the port is made, so it must
        // outlive this object; the string literals passed below do.
        const char* name_;
        Bind bind_;
        std::unique_ptr<P> port_;
    };

    SlaveBusNode node;
    Bus pvbus_s;
    // These three are declared ahead of the private state and are therefore destroyed after it, so
    // nothing may call through them once destruction of the members has begun.
    OnUse<Device> device{this, "device", &BusSlave::bindDevice};
    OnUse<BusSlaveControl> control{this, "control", &BusSlave::bindControl};
    OnUse<mfw::Signal> reset{this, "reset", &BusSlave::bindReset};

    // Also makes "device", "control" and "reset" on their first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

    MemoryPage* findOrCreatePage(uint64_t address);
    uint8_t* allocateHostPage(std::size_t ignored);
    void resetChannels();

    // Control behaviours.
    void setFillPattern(uint32_t a, uint32_t b);
    void setAccess(uint64_t first, uint64_t end, accessType type, accessMode mode);
    const uint8_t* getReadStorage(uint64_t address, uint64_t* limit);
    uint8_t* getWriteStorage(uint64_t address, uint64_t* limit);
    uint32_t getRegionIterHandle();
    bool getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info);
    void closeRegionIterHandle(uint32_t handle);
    // Latencies are integers here, while the Ex calls of the control port pass them as doubles;
    // secondsToTicks yields the integer form.
    void setProvidedStorage(uint64_t first, uint64_t end, const uint8_t* pointer, int32_t kind,
                            uint64_t readLatency, uint64_t writeLatency);
    void configure(const slave_config_t* options);
    uint64_t secondsToTicks(double seconds) const;

    // Plain functions with the signatures of the Bus connectors. The request's type picks the
    // direction, so doAccess<AccessRead> serves this one and doAccess<AccessWrite> the next.
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) { return doAccess(r); }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return doAccess(r); }

    // Page-side helpers.
    const slave_config_t& options() const { return options_; }
    int32_t maxAccessWidth() const { return maxWidth_; }
    uint64_t size() const { return size_; }
    // The fill page's storage is made on first use: a slave that no access reaches never needs it.
    MemoryPage& fillPage() {
        // The test is fillReady_, not fill_, because the page object may exist before its storage
        // does. Go through this function instead of reading fill_ directly.
        if (!fillReady_) prepareFill();
        return *fill_;
    }
    const AccessMap& readModes() const { return readModes_; }
    const AccessMap& writeModes() const { return writeModes_; }
    const RegionMap& regions() const { return regions_; }
    bool hasLatencies() const { return latencyRegions_ != 0; }
    const ProvidedRegion& regionAt(uint64_t a) const;
    std::size_t pageCount() const { return pages_.size(); }

    void traceUninitializedRead(uint64_t address, uint8_t width, uint32_t byteMask);
    void traceUnmonitoredExclusive(uint64_t address, uint32_t nonSecure, uint32_t direction);
    void traceAtomicAccess(uint64_t address, const TransactionAttributes& T, const FarAtomicRequest& req,
                           const uint8_t* memory);

    // Trace hooks a test or a debug view attaches to; null when nothing listens.
    struct Listener {
        virtual ~Listener() = default;
        // Empty bodies, not pure virtuals, let a listener override just the events it wants. Mark
        // overrides as such, since a mismatched signature would silently leave the empty version
        // in place.
        virtual void uninitializedRead(uint64_t, uint8_t, uint64_t, uint64_t) {}
        virtual void unmonitoredExclusive(uint64_t, bool, uint32_t) {}
        virtual void atomicAccess(uint32_t, uint64_t, bool, uint32_t, uint32_t, const std::vector<uint8_t>&,
                                  const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                                  const std::vector<uint8_t>&) {}
    };
    // The pointer is not owned, so pass null before the listener is destroyed.
    void setTraceListener(Listener* l) { listener_ = l; }
    // The debug view's trace sources; null without a simulation context.
    mfw::ComponentTrace* componentTrace();

    struct BusSlave_HUVE;

protected:
    void publishDeferredPorts() override;

private:
    void bindDevice(Device& d);
    void bindControl(BusSlaveControl& c);
    void bindReset(mfw::Signal& r);
    // Only declared here, yet the inline doReadAccess and doWriteAccess call it, so the source
    // file that defines it must provide both instantiations or users of this header fail to link.
    template <class D> Tx_Result doAccess(DownstreamRequest<D>* r);
    // The provide functions repeat the parameter types of the BusSlaveControl connectors, so
    // change the two together.
    void provideRead(unsigned long first, unsigned long end, const unsigned char* p);
    void provideReadEx(unsigned long first, unsigned long end, const unsigned char* p, double latency);
    void provideWrite(unsigned long first, unsigned long end, unsigned char* p);
    void provideWriteEx(unsigned long first, unsigned long end, unsigned char* p, double latency);
    void provideReadWrite(unsigned long first, unsigned long end, unsigned char* p);
    void provideReadWriteEx(unsigned long first, unsigned long end, unsigned char* p, double readLatency,
                            double writeLatency);
    void revokePrefetch(RevokeTransaction* page, mfw::range_t<unsigned long> r);
    void resetSignal(mfw::Signal::State s);
    void readUnalignedSetting();
    void prepareFill();
    // Works on a single map, so a change to both directions takes one call for readModes_ and
    // another for writeModes_.
    static void setRun(AccessMap& m, uint64_t first, uint64_t last, accessMode mode);

    // May be null, in which case componentTrace() returns null too.
    mfw::SimulationContext* context_;
    uint64_t size_;
    int32_t maxWidth_;
    slave_config_t options_;
    std::unique_ptr<MemoryPage> fill_;
    bool fillReady_ = false;
    // Pages are held by pointer, so adding one never moves another and a MemoryPage* stays valid
    // until its entry is erased.
    std::map<uint64_t, std::unique_ptr<MemoryPage>> pages_;
    AccessMap readModes_, writeModes_;
    RegionMap regions_;
    LegacyAccessRecord legacy_; // the transaction-object adaptor's record
    // A count, not a flag: with two such regions, replacing one must leave 1, and hasLatencies()
    // turns false only at 0.
    uint32_t latencyRegions_ = 0;
    // The vector frees only its own array; the blocks these pointers name must be released
    // explicitly.
    std::vector<void*> hostAllocations_;
    uint32_t iterCounter_ = 0;
    // Each handle has a list of its own, so walks do not disturb one another. The lists hold
    // address pairs, not references into regions_, so changing the regions during a walk leaves
    // nothing dangling.
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> iterators_;
    uint64_t lcg_ = 0x1234ABCD330Eull;
    int32_t alignedPercent_ = 100;
    int32_t threshold_ = 0;
    Listener* listener_ = nullptr;
    // Declared last and so destroyed first, while the other members still exist.
    std::unique_ptr<BusSlave_HUVE> view_;
};

uint64_t byteMaskToBitMask(uint32_t byteMask);

} // namespace pv
