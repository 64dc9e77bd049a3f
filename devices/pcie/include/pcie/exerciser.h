// "Exerciser": a test device behind a PCIe endpoint. Target software moves data between its
// memory and any bus address, sends MSI-X messages and drives INTx through 32 bytes of registers.
#pragma once

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"
#include "pcie/client_port.h"
#include "pcie/register_image.h"
#include "pcie/tracer.h"
#include "pv/bus_ports.h"

#include <cstdint>
#include <map>
#include <memory>

namespace pv { class BusDecoder; class BusMaster; class BusSlave; class PVBusLogger; class TransactionGenerator; }

namespace exerciser_ns {

// The exerciser's debug interface: its four trace sources, no registers.
class exerciser_huve_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

class exerciser_t : public gen::ComponentShell {
public:
    enum : uint32_t { MSI_TRIGGER = 0x00, INTX_CONTROL = 0x04, DMA_CONTROL = 0x08, DMA_OFFSET = 0x0C,
                      DMA_BUS_ADDRESS = 0x10, DMA_LENGTH = 0x18, DMA_STATUS = 0x1C };
    exerciser_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~exerciser_t() override;

    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    pcie::register_image_t& registers() { return regs_; }
    uint64_t memorySize() const { return memorySize_; }
    std::size_t pagesTouched() const { return pages_.size(); }
    uint8_t memoryByte(uint64_t offset) const;

    mfw::Signal reset_in, intr;
    pv::Bus pvbus_s;
    mfw::PCIDevice2Client_port_t client_s;

    using Data = pcie::table_trace_t<uint64_t, pcie::cfg_data_t>;
    struct register_read_trace_t : Data {
        using Data::Data;
    };
    struct register_write_trace_t : Data {
        using Data::Data;
    };
    struct memory_read_trace_t : Data {
        using Data::Data;
    };
    struct memory_write_trace_t : Data {
        using Data::Data;
    };
    register_read_trace_t register_read;
    register_write_trace_t register_write;
    memory_read_trace_t memory_read;
    memory_write_trace_t memory_write;

private:
    pv::Tx_Result read_registers(const pv::ReadTransaction& t);
    pv::Tx_Result write_registers(const pv::WriteTransaction& t);
    __attribute__((noinline)) pv::Tx_Result write_register_pieces(uint64_t address, uint64_t bytes, const uint8_t* data);
    void write_register_beat(uint64_t address, uint64_t bytes, const uint8_t* data);
    void on_register_write(uint64_t first, uint64_t last); // after a write of [first, last]
    pv::Tx_Result read_memory(const pv::ReadTransaction& t);
    pv::Tx_Result write_memory(const pv::WriteTransaction& t);
    void start_dma();
    uint32_t run_dma(bool toBus, bool attributeSelect, uint32_t pasid, uint64_t address, uint64_t offset,
                     uint64_t length);
    __attribute__((noinline)) void setAttributes(uint32_t word, uint64_t extra);
    void trigger_msi();
    void update_intx();
    uint8_t* writtenPage(uint64_t number); // null for a page never written
    void copyOut(uint64_t offset, uint8_t* out, uint64_t n);
    void copyIn(uint64_t offset, const uint8_t* in, uint64_t n);

    pcie::register_image_t regs_{32};
    uint64_t memorySize_ = 0;
    std::map<uint64_t, std::unique_ptr<uint8_t[]>> pages_; // zero until first written
    uint64_t lastPage_ = 0;
    uint8_t* lastPageBytes_ = nullptr; // the page writtenPage found last
    int32_t diagnostics_ = 0;
    bool dmaRunning_ = false;
    uint8_t buffer_[4096] = {}; // a piece that spans two local pages
    pv::BusSlave* regsSlave_ = nullptr;
    pv::BusSlave* memorySlave_ = nullptr;
    pv::PVBusLogger* logger_ = nullptr;
    pv::BusDecoder* decoder_ = nullptr;
    pv::BusMaster* master_ = nullptr;
    pv::TransactionGenerator* gen_ = nullptr;
    bool attributesSet_ = false; // the last attributes given to gen_
    uint32_t attributeWord_ = 0;
    uint64_t extraWord_ = 0;
    std::unique_ptr<pv::Bus> abort_;
    pv::Device regsDevice_, memoryDevice_;
};

// The factory of "Exerciser".
class ExerciserEndpoint_Factory : public gen::ComponentFactoryClass<exerciser_t> {
public:
    ExerciserEndpoint_Factory() : gen::ComponentFactoryClass<exerciser_t>("Exerciser") {
        // Made with its entry in place.
        getSubcomponentCount();
    }
};

} // namespace exerciser_ns

// A new factory of "Exerciser" (`exerciser_ns::ExerciserEndpoint_Factory`), one reference held.
mfw::ComponentFactory* makeExerciserEndpoint_Factory();
