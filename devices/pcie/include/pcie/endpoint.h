// "PCIeEndpoint": one PCIe function in front of a device model: the type-0 configuration space
// with PM, MSI-X and PCI Express capabilities, six BARs laid end to end, Memory Space and Bus
// Master Enable, the MSI-X table and pending bits behind BARs, INTx and SERR, function level
// reset, and the DMA path through the function's address translation cache.
#pragma once

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "atc/atc.h"
#include "pcie/capability_manager.h"
#include "pcie/client_port.h"
#include "pcie/config_space.h"
#include "pcie/device_port.h"
#include "pcie/register_image.h"
#include "pcie/tracer.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "vrtapi/huve_types.h"

namespace pv { class BusDecoder; class BusMaster; class BusSlave; class TransactionGenerator; }

namespace pcie {

// The offset of BAR `index`'s region in BAR space (index 6: the sum of all six sizes).
uint64_t barRegionOffset(const uint32_t log2Sizes[6], uint32_t index);

// The parameter descriptions of the factory `create` makes, by qualified name (entry name,
// "." and parameter name; plain names for an unnamed entry), with re-described defaults.
using factory_creator_t = mfw::ComponentFactory* (*)();
std::map<std::string, vrtapi::HUVEParameterInfo_t>
buildParameterDescriptionMap(factory_creator_t create, const std::map<std::string, int64_t>& intOverrides,
                             const std::map<std::string, std::string>& textOverrides);
// The same map under the name the wrappers and the host bridge use.
std::map<std::string, vrtapi::HUVEParameterInfo_t>
buildParameterInfoMap(factory_creator_t create, const std::map<std::string, int64_t>& intOverrides,
                      const std::map<std::string, std::string>& textOverrides);
mfw::ComponentFactory* makePCIeEndpointFactory();

// The endpoint's debug interface: its trace sources, no registers.
class PCIeEndpointHUVE_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

class PCIeEndpoint_t : public gen::ComponentShell {
public:
    PCIeEndpoint_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PCIeEndpoint_t() override;

    register_image_t& image() { return config_; }
    register_image_t& msixTable() { return table_; }
    pcie_capability_manager_t& capabilities() { return capabilities_; }
    pcie_atc_if& atc() { return *atc_; }
    uint32_t requesterId() const { return (bus_ << 8) | (device << 3) | function; }
    bool barsUnwritten() const { return barsUnwritten_; }
    uint64_t pending(unsigned word) const { return pba_[word & 31]; }

    void resetCode(int level) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    int generate_MSI_X(uint32_t index);

    // Published.
    mfw::PVBus2PCI2PCIDevicePort aggregate;
    mfw::Signal reset_in;
    pv::Bus pvbus_dma_s;
    pv::Bus pvbus_m;
    mfw::Signal intr_s, serr_s;
    mfw::PCIDevice2Client_port_t client_m;
    // Handed to the fabric.
    std::array<mfw::Signal, 4> intx;
    mfw::Signal serr;
    mfw::Signal fabricReset;
    pv::Bus upstream;

    using Config = table_trace_t<uint64_t, cfg_data_t>;
    using WriteBegin = table_trace_t<uint64_t, uint32_t, uint32_t>;
    using Suppressed = table_trace_t<uint32_t, bool, bool, bool, bool, bool>;
    using WriteEnd = table_trace_t<uint64_t, uint32_t, uint32_t, bool>;
    using Pending = table_trace_t<uint32_t, bool, bool>;
    struct config_read_trace_t : Config {
        using Config::Config;
    };
    struct config_write_trace_t : Config {
        using Config::Config;
    };
    struct msi_write_begin_trace_t : WriteBegin {
        using WriteBegin::WriteBegin;
    };
    struct msi_write_suppressed_trace_t : Suppressed {
        using Suppressed::Suppressed;
    };
    struct msi_write_end_trace_t : WriteEnd {
        using WriteEnd::WriteEnd;
    };
    struct msi_set_pending_bit_array_trace_t : Pending {
        using Pending::Pending;
    };
    config_read_trace_t config_read_trace;
    config_write_trace_t config_write_trace;
    msi_write_begin_trace_t msi_write_begin;
    msi_write_suppressed_trace_t msi_write_suppressed;
    msi_write_end_trace_t msi_write_end;
    msi_set_pending_bit_array_trace_t msi_set_pending_bit_array;

private:
    void build_header(const mfw::Params& params);
    void bar_reset();
    void function_reset();
    void apply();
    void msix_reset();
    void flush_pending();
    void drain_deferred();
    // The whole decision for a vector: suppressed, pending, deferred or sent.
    int generate_held(uint32_t index);
    int send_message(uint32_t n);
    // The message of a vector due while bus mastering is on.
    int deliver_message(uint32_t n);
    // Drives the pin's line towards the fabric.
    void forward_intx(mfw::Signal::State s);
    bool msixEnabled() const { return msixSupport_ && (config_.get(0x4B, 1) & 0x80); }
    bool functionMasked() const { return config_.get(0x4B, 1) & 0x40; }
    bool entryMasked(uint32_t n) const { return table_.get(n * 16 + 12, 1) & 1; }
    bool bme() const { return config_.get(0x04, 1) & 0x04; }
    unsigned remap_master(pv::RemapRequest& r, bool dma);
    void warn(const std::string& text) { message(text, 0); }

    pv::Tx_Result read_config(const pv::ReadTransaction& t);
    pv::Tx_Result write_config(const pv::WriteTransaction& t);
    pv::Tx_Result table_read(const pv::ReadTransaction& t);
    pv::Tx_Result table_write(const pv::WriteTransaction& t);
    pv::Tx_Result pba_read(const pv::ReadTransaction& t);
    pv::Tx_Result ur_read(pv::ReadTransaction t);
    pv::Tx_Result ur_write(pv::WriteTransaction t);

    register_image_t config_{4096};
    register_image_t table_{32768};
    std::unique_ptr<pcie_atc_if> atc_;
    // After the cache: its structures refer to the cache, so they go first.
    pcie_capability_manager_t capabilities_;
    uint32_t bus_ = 0, device = 0, function = 0;
    bool usesInterrupt_ = false;
    uint32_t pin_ = 1;
    int32_t diagnostics = 0;
    bool msixSupport_ = false;
    uint32_t msixTableSize_ = 1, msixUpsize_ = 0, tableBar_ = 6, pbaBar_ = 6;
    bool urRaoWi = false;
    uint32_t log2_[6] = {};
    bool wide_[6] = {};
    uint64_t sizeMask_[6] = {};
    bool barsUnwritten_ = true;
    config_tally_t readTally_, writeTally_; // the beats of a configuration burst so far
    std::array<uint64_t, 32> pba_{};
    static constexpr size_t kDeferredLimit = size_t(1) << 16;
    std::deque<uint16_t> deferred_;   // in the order they fell due
    bool intxDriven_ = false;         // the pin's line is held asserted
    bool priLooked_ = false;
    pv::BusSlave* urSlave_ = nullptr;
    pv::BusSlave* configSlave_ = nullptr;
    pv::BusSlave* tableSlave_ = nullptr;
    pv::BusSlave* pbaSlave_ = nullptr;
    pv::PVBusMapper* dmaConnector_ = nullptr;
    pv::PVBusMapper* memConnector_ = nullptr;
    pv::PVBusMapper* msixConnector_ = nullptr;
    pv::BusDecoder* decoder_ = nullptr;
    pv::BusMaster* msixMaster_ = nullptr;
    pv::TransactionGenerator* msixGen_ = nullptr;
    uint64_t msixStream_ = 0;
    std::unique_ptr<pv::Bus> sink_;
    pv::Device configDevice_, urDevice_, tableDevice_, pbaDevice_;
    pv::PVBusMapperControl dmaControl_, memControl_, msixControl_;
};

// The factory of "PCIeEndpoint".
class PCIeEndpoint_Factory : public gen::ComponentFactoryClass<PCIeEndpoint_t> {
public:
    PCIeEndpoint_Factory() : gen::ComponentFactoryClass<PCIeEndpoint_t>("PCIeEndpoint") {
        // Made with its entry in place.
        getSubcomponentCount();
    }
};

} // namespace pcie

// A new factory of "PCIeEndpoint" (`pcie::PCIeEndpoint_Factory`), one reference held; the
// registered creator that makePCIeEndpointFactory finds.
mfw::ComponentFactory* makePCIeEndpoint_Factory();
