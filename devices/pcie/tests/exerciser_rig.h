// An exerciser behind an endpoint behind the host-to-PCIe bridge, with a RAM on the DMA port:
// registers at 0x50100000, local memory at 0x50104000, the MSI-X table at 0x50108000.
#pragma once

#include "pcie/endpoint.h"
#include "pcie/exerciser.h"
#include "pcie_rig.h"

namespace rig {
constexpr uint64_t kRegs = 0x50100000, kLocal = 0x50104000, kTable = 0x50108000;

struct Bench {
    // `dmaIsRam` false: a recording device on the DMA port instead of the RAM.
    // `endpoint`: further parameters of the exerciser's endpoint. `global`: where the components
    // find the scheduler.
    explicit Bench(const mfw::Params& ex = {}, bool dmaIsRam = true, const mfw::Params& endpoint = {},
                   vrtapi::CAInterfaceRegistry* global = nullptr)
        : fabric(mfw::Params{{"id", "1"}}, {}, false, dmaIsRam, global) {
        mfw::Params ep_params{{"device", "1"}, {"bar0_log2_size", "12"}, {"bar1_log2_size", "14"},
                              {"bar2_log2_size", "15"}, {"bar3_log2_size", "12"}, {"msix_support", "1"},
                              {"msix_table_bar", "2"}, {"msix_pba_bar", "3"}, {"msix_table_size", "16"},
                              {"uses_interrupt", "1"}, {"interrupt_pin_index", "1"}};
        for (const auto& e : endpoint) ep_params[e.first] = e.second;
        ep.reset(new Part(fabric.context, "PCIeEndpoint", "pci:exerciser0_endpoint", ep_params, fabric.messages));
        mfw::Params p{{"memory_log2_size", "14"}};
        for (const auto& e : ex) p[e.first] = e.second;
        exerciser.reset(new Part(fabric.context, "Exerciser", "pci:exerciser0", p, fabric.messages));
        fabric.host->port("aggregate", 0).connectTo(ep->port("aggregate"));
        ep->port("pvbus_m").connectTo(exerciser->port("pvbus_s"));
        exerciser->port("pvbus_m").connectTo(ep->port("pvbus_dma_s"));
        exerciser->port("intr").connectTo(ep->port("intr_s"));
        ep->port("client_m").connectTo(exerciser->port("client_s"));
        for (Part* q : {fabric.host.get(), ep.get(), exerciser.get()}) q->control.configure({});
        for (Part* q : {fabric.host.get(), ep.get(), exerciser.get()}) q->control.init();
        for (Part* q : {fabric.host.get(), ep.get(), exerciser.get()}) q->control.reset(0);
        fabric.w32(ecam(0, 1, 0, 0x10), 0x50100000);
        fabric.w32(ecam(0, 1, 0, 0x14), 0x50104000);
        fabric.w32(ecam(0, 1, 0, 0x18), 0x50108000);
        fabric.w32(ecam(0, 1, 0, 0x1C), 0x50110000);
        fabric.w32(ecam(0, 1, 0, 0x04), 0x0006);
    }
    exerciser_ns::exerciser_t& device() { return dynamic_cast<exerciser_ns::exerciser_t&>(*exerciser->component); }
    void dma(uint64_t bus, uint32_t offset, uint32_t length, uint32_t control) {
        fabric.w32(kRegs + 0x0C, offset);
        if (!fabric.gen->write64(kRegs + 0x10, bus)) throw std::runtime_error("write failed");
        fabric.w32(kRegs + 0x18, length);
        fabric.w32(kRegs + 0x08, control);
    }
    uint32_t status() { return fabric.r32(kRegs + 0x1C); }
    Fabric fabric;
    std::unique_ptr<Part> ep, exerciser;
};

} // namespace rig
