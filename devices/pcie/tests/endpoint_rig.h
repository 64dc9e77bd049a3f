// A PCIe function test composition: a bus master and a decoder (ECAM at 0x40000000, memory at
// 0x50000000), the host-to-PCIe bridge, and one endpoint at device 1 with a device double
// behind it (a RAM on its BAR space, a DMA master, interrupt lines and the client port).
#pragma once

#include "pcie/endpoint.h"
#include "pcie_rig.h"
#include "pv/huve_trace_stub.h"

namespace rig {

struct ClientDouble {
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("dev.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"dev.dma", nullptr};
    pv::TransactionGenerator* dma = nullptr;
    mfw::Signal intr, serr;
    mfw::PCIDevice2Client_port_t client;
    uint32_t pasid = 0xFFFFFFFFu;
    int identifyCalls = 0;
    ClientDouble(bool withIdentify) {
        ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        dma = master.control.createTransactionGenerator();
        if (withIdentify)
            client.identify.bindFunction([this](const pv::RemapRequest&, unsigned int* p) {
                ++identifyCalls;
                if (pasid != 0xFFFFFFFFu) *p = pasid;
            });
    }
    uint32_t ramRead32(uint64_t offset) {
        uint64_t limit = 0;
        const uint8_t* p = ram->getReadStorage(offset, &limit);
        uint32_t v = 0;
        if (p) std::memcpy(&v, p, 4);
        return v;
    }
};

struct Function {
    static mfw::Params endpointParams(const mfw::Params& extra) {
        mfw::Params p{{"device", "1"},          {"bar0_log2_size", "14"}, {"bar2_log2_size", "15"},
                      {"bar3_log2_size", "12"}, {"msix_support", "1"},    {"msix_table_bar", "2"},
                      {"msix_pba_bar", "3"},    {"msix_table_size", "2048"}, {"uses_interrupt", "1"},
                      {"interrupt_pin_index", "2"}, {"express_capability_device_type", "9"}};
        for (const auto& e : extra) p[e.first] = e.second;
        return p;
    }
    explicit Function(const mfw::Params& extra = {}, bool withIdentify = true)
        : fabric(mfw::Params{{"id", "0"}}, {}, false), client(withIdentify) {
        ep.reset(new Part(fabric.context, "PCIeEndpoint", "pci:ep", endpointParams(extra), fabric.messages));
        fabric.host->port("aggregate", 0).connectTo(ep->port("aggregate"));
        ep->port("pvbus_m").connectTo(client.ram->pvbus_s);
        client.master.pvbus_m.connectTo(ep->port("pvbus_dma_s"));
        client.intr.connectTo(ep->port("intr_s"));
        client.serr.connectTo(ep->port("serr_s"));
        ep->port("client_m").connectTo(client.client);
    }
    void start() {
        for (Part* p : {fabric.host.get(), ep.get()}) p->control.configure({});
        for (Part* p : {fabric.host.get(), ep.get()}) p->control.init();
        for (Part* p : {fabric.host.get(), ep.get()}) p->control.reset(0);
    }
    // BAR 0 (16 KiB), BAR 2 (the MSI-X table, 32 KiB), BAR 3 (pending bits), then MSE and BME.
    void program() {
        fabric.w32(cfg(0x10), 0x50100000);
        fabric.w32(cfg(0x18), 0x50108000);
        fabric.w32(cfg(0x1C), 0x50110000);
        fabric.w32(cfg(0x04), 0x0006);
    }
    static uint64_t cfg(uint32_t reg) { return ecam(0, 1, 0, reg); }
    pcie::PCIeEndpoint_t& endpoint() { return dynamic_cast<pcie::PCIeEndpoint_t&>(*ep->component); }
    int msi(uint32_t index) { return client.client.generate_MSI_X(index); }

    Fabric fabric;
    ClientDouble client;
    std::unique_ptr<Part> ep;
};

} // namespace rig
