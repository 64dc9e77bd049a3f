// The transaction router of every host-to-PCIe bridge and PCIe bridge: configuration (ECAM),
// memory and ID-routed decisions over the devices on its downstream ports, enumeration and
// BAR sizing at reset, the snooper that keeps the tables in step with software, interrupt
// fan-in and the twelve trace sources.
#pragma once

#include "mfw/standard_ports.h"
#include "pcie/device_port.h"
#include "pcie/tracer.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/remap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gen { class ComponentShell; }
namespace mfw { class SimulationContext; }
namespace pv { class BusMaster; class PVBusLogger; class TransactionGenerator; }

namespace pcie {

constexpr unsigned kDownstreamPorts = 63;
constexpr unsigned kUnclaimedOutput = 63;

struct bar_entry_t {
    uint64_t config_lo = 1;  // bits 19:0 of the BAR register's ECAM address
    uint64_t config_hi = 0;  // last byte of the register (empty: lo 1, hi 0)
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t device_offset = 0;
    uint32_t port = 0;
    // Software wrote the BAR since the last reset: only then does the entry route and capture.
    bool programmed = false;
};

struct bridge_entry_t {
    uint32_t secondary = 0, subordinate = 0;
    uint64_t np_base = 0, np_limit = 0;
    uint64_t pf_base = 0, pf_limit = 0;
    uint32_t port = 0;
    uint32_t devfn = 0;
    // Software wrote the window since the last reset: an untouched window claims nothing.
    bool np_programmed = false, pf_programmed = false;
    bool claims(uint64_t d) const {
        return (np_programmed && np_base <= d && d <= np_limit) || (pf_programmed && pf_base <= d && d <= pf_limit);
    }
};

struct device_entry_t {
    uint32_t port = 0;
    bool is_bridge = false;
};

class Transaction_router_t;

// Attached to every configuration write routed straight to a device: after the write it reads
// back the BARs, bus numbers and windows it touched and updates the router's tables.
class Pvbus2pci_snooper_t : public pv::RemapTransactionIntermediary {
public:
    explicit Pvbus2pci_snooper_t(Transaction_router_t& router) : router_(router) {}
    pv::Tx_Result interceptRead(uint64_t address, pv::TransactionRecord& tx,
                             pv::RemapContextTransactionGenerator* ctx) override;
    pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                              pv::RemapContextTransactionGenerator* ctx) override;

    // W is the written ECAM address, Q its function's page.
    void update_bar(uint64_t W, uint64_t length);
    void update_bus_numbers(uint64_t W, uint64_t Q, uint32_t port);
    void update_non_prefetchable_window(uint64_t W, uint64_t Q, uint32_t port);
    void update_prefetchable_window(uint64_t W, uint64_t Q, uint32_t port);

private:
    Transaction_router_t& router_;
};

class Transaction_router_t {
public:
    // Children are added to `owner`; messages go through it with its name in front.
    Transaction_router_t(gen::ComponentShell& owner, mfw::SimulationContext* context, int32_t diagnostics);
    virtual ~Transaction_router_t();

    // The owner's decisions for the three mappers: the output port of a configuration, a memory
    // and an ID-routed request.
    virtual unsigned remap_config(pv::RemapRequest& r) = 0;
    virtual unsigned remap_memory(pv::RemapRequest& r) = 0;
    virtual unsigned remap_id_routed(pv::RemapRequest& r) = 0;
    // The same three decisions under the names the bridges use.
    unsigned decide_config_port(pv::RemapRequest& r) { return remap_config(r); }
    unsigned decide_memory_port(pv::RemapRequest& r) { return remap_memory(r); }
    unsigned decide_id_port(pv::RemapRequest& r) { return remap_id_routed(r); }
    Transaction_router_t(const Transaction_router_t&) = delete;
    Transaction_router_t& operator=(const Transaction_router_t&) = delete;

    // ---- ports ---------------------------------------------------------------------------
    pv::Bus& configInput();   // into "cfglogger", then "config_mapper"
    pv::Bus& memoryInput();   // into "devicelogger", then "device_mapper"
    pv::Bus& idRoutedInput(); // into "id_routed_mapper"
    pv::Bus& dmaOutput();     // the devices' DMA, out of "dmalogger"
    pv::PVBusMapper& configMapper() { return *configMapper_; }
    pv::PVBusMapper& deviceMapper() { return *deviceMapper_; }
    pv::PVBusMapper& idRoutedMapper() { return *idMapper_; }
    std::array<mfw::Signal, 4> intx; // gathered INTA..INTD
    mfw::Signal serr;
    mfw::Signal reset_in;
    mfw::Signal downstream_reset;
    // The downstream ports, published on the owner as "<name>[i]" (set once by the owner). A
    // board connects a few of a router's 63, so each is made on first need; an unmade port is
    // unbound and unconnected.
    void setDownstreamName(const char* name) { downstreamName_ = name; }
    mfw::PVBus2PCI2PCIDevicePort& downstream(unsigned i);
    mfw::PVBus2PCI2PCIDevicePort* madeDownstream(unsigned i) const { return downstream_.at(i).get(); }
    // The port that `name` spells if it is one not yet made (making it), else null: a port made
    // before was published then, so missing now means unpublished.
    mfw::Port* lookupDownstream(const std::string& name);
    void makeAllDownstream();

    // ---- decisions ------------------------------------------------------------------------
    unsigned route_config_access(pv::RemapRequest& r);
    unsigned route_memory_access(pv::RemapRequest& r);
    unsigned route_id_routed_access(pv::RemapRequest& r);
    bool is_address_captured(uint64_t address) const;

    // ---- life cycle -------------------------------------------------------------------------
    void init_downstream();
    void collect_port_info();
    void connect_downstream_ports();
    void reset_router();
    void enumerate_devices();
    uint64_t discover_bar(uint64_t address, uint32_t port, uint64_t& deviceOffset);
    void clear_bridge_windows();

    // Probe accesses through the configuration mapper; a failure is fatal.
    uint32_t probe_read32(uint64_t address);
    uint64_t probe_read64(uint64_t address);
    void probe_write32(uint64_t address, uint32_t value);
    void probe_write64(uint64_t address, uint64_t value);
    // Unchecked forms.
    bool try_read32(uint64_t address, uint32_t& value);
    bool try_read64(uint64_t address, uint64_t& value);
    bool try_write32(uint64_t address, uint32_t value);

    // ---- state -----------------------------------------------------------------------------
    uint32_t secondary_bus = 0;
    bool bridge = false;
    uint32_t last_reset_in = mfw::Signal::Clear;
    uint32_t secondary_reset_out = mfw::Signal::Clear;

    const std::vector<bar_entry_t>& bars() const { return bars_; }
    std::vector<bar_entry_t>& bars() { return bars_; }
    const std::vector<bridge_entry_t>& bridges() const { return bridges_; }
    std::vector<bridge_entry_t>& bridges() { return bridges_; }
    const std::map<uint32_t, device_entry_t>& devices() const { return devices_; }
    const std::vector<mfw::port_info_t>& portInfo() const { return info_; }

    pcie_tracer_t& tracer() { return tracer_; }
    pv::PVBusMapperControl& configControl() { return configControl_; }
    pv::PVBusMapperControl& deviceControl() { return deviceControl_; }
    pv::PVBusMapperControl& idControl() { return idControl_; }

    int32_t diagnostics() const { return diagnostics_; }
    const std::string& name() const { return name_; }
    void message(const std::string& text, int severity);

private:
    friend class Pvbus2pci_snooper_t;
    struct Tap;
    void line_changed(unsigned line, Tap& tap, mfw::Signal::State s);
    unsigned routeDirect(pv::RemapRequest& r, uint64_t b, bool attach, bool trace);

    gen::ComponentShell& owner_;
    std::string name_;
    int32_t diagnostics_;
    std::vector<bar_entry_t> bars_;
    std::map<uint32_t, device_entry_t> devices_;
    std::vector<bridge_entry_t> bridges_;
    Pvbus2pci_snooper_t snooper_{*this};
    std::vector<mfw::port_info_t> info_;
    pcie_tracer_t tracer_;
    pv::PVBusMapper* idMapper_ = nullptr;
    pv::PVBusMapper* configMapper_ = nullptr;
    pv::PVBusMapper* deviceMapper_ = nullptr;
    pv::BusMaster* probe_ = nullptr;
    pv::TransactionGenerator* probeRead_ = nullptr;
    pv::TransactionGenerator* probeWrite_ = nullptr;
    pv::PVBusLogger* cfgLogger_ = nullptr;
    pv::PVBusLogger* deviceLogger_ = nullptr;
    pv::PVBusLogger* dmaLogger_ = nullptr;
    pv::PVBusMapperControl configControl_, deviceControl_, idControl_;
    // One input per device line: each line is asserted while any of its inputs is.
    std::vector<std::unique_ptr<Tap>> taps_;
    std::array<uint32_t, 5> asserted_{};
    const char* downstreamName_ = "";
    std::array<std::unique_ptr<mfw::PVBus2PCI2PCIDevicePort>, kDownstreamPorts> downstream_;
};

// "0x" and 16 lower-case hexadecimal digits.
std::string hex16(uint64_t v);

} // namespace pcie
