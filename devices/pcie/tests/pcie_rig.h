// A PCIe test composition: a bus master and a decoder with the ECAM window at 0x40000000 and
// the memory window at 0x50000000, a host-to-PCIe bridge, a root port, a switch (upstream and
// downstream port) and endpoint doubles, each with a configuration image, BAR masks, a RAM
// behind its BARs, a DMA master and interrupt lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "pcie/bridge.h"
#include "pcie/device_port.h"
#include "pcie/models.h"
#include "pcie/pvbus2pci.h"
#include "pcie/register_image.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/random_context_generator.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"

namespace rig {

// Assembles a small PCIe fabric from factory-made models and offers plain calls to drive and
// observe it. Fabric's constructor builds each bridge as a Part and connects the ports; start()
// then takes the parts through configure, init and reset, and program() numbers the buses and
// opens the windows. After that, r32 and w32 go from the cpu master through the decoder to the
// host bridge and down to an EndpointDouble. A double's DMA travels the other way and ends at
// dmaRam. TraceRecorder is independent of the fabric and copies the events of one trace source.
struct Message {
    std::string text;
    int severity;
};

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return global; }
    // Where the components find the scheduler, for a test whose accesses may wait; none by default.
    vrtapi::CAInterfaceRegistry* global = nullptr;
};

constexpr uint64_t kEcam = 0x40000000;
constexpr uint64_t kMem = 0x50000000;
// The fields are joined without masking, so dev must stay below 32, fn below 8 and reg below
// 0x1000, or they spill into the next field. Bus 3, device 1, register 0x10 gives 0x40000000 +
// 0x300000 + 0x8000 + 0x10 = 0x40308010.
inline uint64_t ecam(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg) {
    return kEcam + ((uint64_t(bus) << 20) | (uint64_t(dev) << 15) | (uint64_t(fn) << 12) | reg);
}

// A line the composition watches: its level and how often it changed.
struct Line {
    mfw::Signal port;
    mfw::Signal::State level = mfw::Signal::Clear;
    int changes = 0;
    Line() {
        // The callback holds this object's address, so a Line must stay where it was constructed.
        // Each setValue call adds to the count, even one that repeats the level.
        port.setValue.bindFunction([this](mfw::Signal::State s) {
            level = s;
            ++changes;
        });
    }
};

// A PCIe function double: a type-0 header with sized BARs, a RAM behind them.
class EndpointDouble {
public:
    // The index counts 32-bit BAR registers, so a wide BAR also uses up index + 1. The size must
    // be a power of two of at least 16, because the write mask is derived from size - 1.
    struct Bar {
        uint32_t index;
        uint64_t size;
        bool wide;
    };
    EndpointDouble(const std::string& name, uint32_t device, uint32_t function, std::vector<Bar> bars,
                   uint8_t headerType = 0)
        : device_(device), function_(function),
          config_(pv::BusSlave::create(name + ".config", nullptr, 0x1000, 8)),
          ram_(pv::BusSlave::create(name + ".ram", nullptr, 0x100000, 8)),
          idRouted_(pv::BusSlave::create(name + ".id", nullptr, 0x1000, 8)), dma_(new pv::BusMaster(name + ".dma", nullptr)) {
        image.setWindow(0, 0xFFF);
        image.set(0x00, 2, 0x1DE2);
        // The device id carries the device number, so a test can tell the doubles apart: device 3
        // reads back 0xE003.
        image.set(0x02, 2, 0xE000 + device);
        // Of the Command register only memory space (bit 1), bus master (bit 2), SERR enable (bit
        // 8) and INTx disable (bit 10) can be written.
        image.set(0x04, 2, 0, 0x0506);
        image.set(0x08, 4, 0xFF000000);
        image.set(0x0E, 1, headerType);
        for (const Bar& b : bars) {
            const uint32_t r = 0x10 + 4 * b.index;
            // Only address bits above the size are writable, which is how software sizes a BAR.
            // For size 0x4000 the low mask is 0xFFFFC000, so writing all ones reads back
            // 0xFFFFC000 plus the type bits. The low four bits stay read-only.
            const uint64_t mask = ~(b.size - 1) & ~uint64_t(0xF);
            image.set(r, 4, b.wide ? 0x4 : 0x0, uint32_t(mask));
            // The upper register has no type bits; for a BAR below 4 GB its mask is all ones.
            if (b.wide) image.set(r + 4, 4, 0, uint32_t(mask >> 32));
        }
        image.set(0x3C, 1, 0, 0xFF);
        configDevice.read.bindFunction([this](pv::ReadTransaction t) { return readConfig(t); });
        // Debug accesses share the handlers of normal ones, so a debug read also counts in
        // configReads.
        configDevice.debugRead.bindFunction([this](pv::ReadTransaction t) { return readConfig(t); });
        configDevice.write.bindFunction([this](pv::WriteTransaction t) { return writeConfig(t); });
        configDevice.debugWrite.bindFunction([this](pv::WriteTransaction t) { return writeConfig(t); });
        config_->device.connectTo(configDevice);
        config_->setAccess(0, 0xFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        // No device is connected behind this slave, so its contents live in the slave's own
        // storage, which ramRead32 and ramWrite32 reach directly.
        ram_->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        // ID-routed reads and writes log their address in the same list, in arrival order; reads
        // answer with the fixed marker 0x1D1D.
        idDevice.read.bindFunction([this](pv::ReadTransaction t) {
            idAccesses.push_back(t.getAddress());
            t.setData32(0x1D1D);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        idDevice.write.bindFunction([this](pv::WriteTransaction t) {
            idAccesses.push_back(t.getAddress());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        idRouted_->device.connectTo(idDevice);
        idRouted_->setAccess(0, 0xFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        reset.setValue.bindFunction([this](mfw::Signal::State s) { resets.push_back(s); });
        aggregate.get_port_info.bindFunction([this](mfw::port_info_t& i) {
            // The id is computed at each call from the current bus number, so it is right only
            // after set_bus_properties has delivered it. Bus 3, device 1, function 0 gives 0x300 |
            // 0x08 = 0x308.
            i.routingId = i.routingIdCopy = (bus << 8) | (device_ << 3) | function_;
            // The ports handed out are addresses of this object's members, so the double must stay
            // in place while the fabric uses it.
            i.configPort = &config_->pvbus_s;
            i.idRoutedPort = &idRouted_->pvbus_s;
            i.intaPort = &intx[0];
            i.intbPort = &intx[1];
            i.intcPort = &intx[2];
            i.intdPort = &intx[3];
            i.serrPort = &serr;
            i.memPort = &ram_->pvbus_s;
            i.dmaPort = &dma_->pvbus_m;
            i.resetPort = &reset;
        });
        aggregate.set_bus_properties.bindFunction([this](mfw::pcie_bus_properties_t& p) { bus = p.busNumber; });
        dmaGen = dma_->control.createTransactionGenerator();
    }
    pv::Tx_Result readConfig(pv::ReadTransaction t) {
        // Only the register offset is kept; bus, device and function bits above it are ignored,
        // since routing has already chosen this function.
        const uint64_t a = t.getAddress() & 0xFFF;
        image.readBytes(a, t.getBeatBytes(), t.data());
        ++configReads;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result writeConfig(pv::WriteTransaction t) {
        // The image applies its write masks here, so a write to a read-only field succeeds on the
        // bus but changes nothing.
        image.writeBytes(t.getAddress() & 0xFFF, t.getBeatBytes(), t.data());
        return pv::Tx_Result::OK;
    }
    // Looks into the RAM without a bus transaction. It returns 0 when there is no storage, which
    // looks the same as a stored 0; the offset must leave four bytes inside the RAM.
    uint32_t ramRead32(uint64_t offset) {
        uint64_t limit = 0;
        const uint8_t* p = ram_->getReadStorage(offset, &limit);
        uint32_t v = 0;
        if (p) std::memcpy(&v, p, 4);
        return v;
    }
    void ramWrite32(uint64_t offset, uint32_t v) {
        uint64_t limit = 0;
        uint8_t* p = ram_->getWriteStorage(offset, &limit);
        if (p) std::memcpy(p, &v, 4);
    }

    // A generator of service requests (ATS and page requests) from this function.
    pv::RandomContextTransactionGenerator* services() {
        // Created on first use and then kept, so later calls return the same generator.
        if (!services_) services_ = dma_->control.createRandomContextTransactionGenerator();
        return services_;
    }

    pcie::register_image_t image;
    pv::Device configDevice, idDevice;
    std::array<mfw::Signal, 4> intx;
    mfw::Signal serr, reset;
    mfw::PVBus2PCI2PCIDevicePort aggregate;
    uint32_t bus = 0;
    int configReads = 0;
    std::vector<uint64_t> idAccesses;
    std::vector<mfw::Signal::State> resets;
    pv::TransactionGenerator* dmaGen = nullptr;

private:
    uint32_t device_, function_;
    // These are declared after the image and the devices, so the slaves are destroyed before the
    // devices they are connected to.
    std::unique_ptr<pv::BusSlave> config_, ram_, idRouted_;
    std::unique_ptr<pv::BusMaster> dma_;
    pv::RandomContextTransactionGenerator* services_ = nullptr;
};

// Owns a described component and its "$control" port.
struct Part {
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    std::vector<Message>* messages = nullptr;
    Part(NoEngine& context, const std::string& type, const std::string& name, const mfw::Params& params,
         std::vector<Message>& log) {
        // Both registrations run for each Part, ahead of the lookup that depends on them.
        pcie_models::linkAll();
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory " + type);
        component.reset(f->instantiate(name, &context, params));
        // The factory is needed only to instantiate; the component lives on after its release.
        f->release();
        // The log is captured by reference and must outlive the Part. Binding before the
        // connection means no message sent during connecting is missed.
        control.message.bindFunction([&log](const std::string& t, int s) { log.push_back({t, s}); });
        control.connectTo(component->findPort("$control"));
    }
    mfw::Port& port(const std::string& name) { return component->findPort(name); }
    mfw::Port& port(const std::string& name, int index) { return component->findPortArrayElement(name, index); }
};

// The composition of the fabric tests.
struct Fabric {
    explicit Fabric(const mfw::Params& hostParams = {{"id", "2"}}, const mfw::Params& bridgeParams = {},
                    bool withEndpoints = true, bool dmaIsRam = false, vrtapi::CAInterfaceRegistry* global = nullptr) {
        // Set before the first Part is built, since a component may ask the context for the
        // registry as early as its construction.
        context.global = global;
        host.reset(new Part(context, "PVBus2PCI_2", "pci:pvbus2pci0", hostParams, messages));
        // The port type is merged last, so it overrides one given in bridgeParams. Types 4, 5 and
        // 6 are root port, switch upstream port and switch downstream port.
        rp.reset(new Part(context, "PCIeBridge", "pci:rp0", merged(bridgeParams, {{"port_type", "4"}}), messages));
        up.reset(new Part(context, "PCIeBridge", "pci:sw0_upstream", merged(bridgeParams, {{"port_type", "5"}}), messages));
        down.reset(new Part(context, "PCIeBridge", "pci:sw0_downstream0",
                            merged(bridgeParams, {{"port_type", "6"}}), messages));
        cpu.reset(new pv::BusMaster("top.cpu", nullptr));
        decoder.reset(new pv::BusDecoder("top.bus", nullptr));
        dmaRam.reset(pv::BusSlave::create("top.dmaram", nullptr, 0x100000, 8));
        dmaRam->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, dmaIsRam ? pv::ACCESSMODE_MEMORY : pv::ACCESSMODE_DEVICE);
        dmaDevice.write.bindFunction([this](pv::WriteTransaction t) {
            uint32_t v = 0;
            // At most four bytes are logged: an eight-byte beat keeps its first four, a shorter
            // one leaves the upper bytes 0.
            t.getData(&v, t.getBeatBytes() < 4 ? t.getBeatBytes() : 4);
            dmaWrites.push_back({t.getAddress(), t.getAttributes()->extraWord, v});
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        dmaDevice.read.bindFunction([this](pv::ReadTransaction t) {
            // Reads go into dmaWrites too, with data 0, so its size counts both directions.
            dmaWrites.push_back({t.getAddress(), t.getAttributes()->extraWord, 0});
            t.setData32(0xD0D0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        dmaRam->device.connectTo(dmaDevice);
        cpu->pvbus_m.connectTo(decoder->pvbus_s);
        // The ECAM window is rebased to 0, so 0x40308010 arrives as 0x00308010. The memory window
        // below keeps its addresses, because the BARs and bridge windows hold absolute ones.
        decoder->mapRange(kEcam, kEcam + 0x0FFFFFFF, 0, 0x0FFFFFFF)->connectTo(host->port("pvbus_config_s"));
        decoder->mapRange(kMem, kMem + 0x0FFFFFFF, kMem, kMem + 0x0FFFFFFF)->connectTo(host->port("pvbus_mem_s"));
        host->port("pvbus_dma_m").connectTo(dmaRam->pvbus_s);
        static const char* const lines[4] = {"inta_m", "intb_m", "intc_m", "intd_m"};
        for (unsigned k = 0; k < 4; ++k) host->port(lines[k]).connectTo(intx[k].port);
        host->port("serr_m").connectTo(serr.port);
        host->port("aggregate", 0).connectTo(rp->port("aggregate_s"));
        rp->port("aggregate_m", 0).connectTo(up->port("aggregate_s"));
        up->port("aggregate_m", 0).connectTo(down->port("aggregate_s"));
        if (withEndpoints) {
            ep0.reset(new EndpointDouble("ep0", 0, 0, {{0, 0x4000, false}, {1, 0x1000, false}}));
            // BAR 0 is wide and fills registers 0 and 1, so the next free index is 2.
            ep1.reset(new EndpointDouble("ep1", 1, 0, {{0, 0x2000, true}, {2, 0x1000, false}}));
            epHost.reset(new EndpointDouble("epHost", 3, 0, {{0, 0x1000, false}}));
            down->port("aggregate_m", 0).connectTo(ep0->aggregate);
            down->port("aggregate_m", 1).connectTo(ep1->aggregate);
            // The array index is only a slot: epHost sits in slot 1 but answers as device 3, the
            // number it reports through get_port_info.
            host->port("aggregate", 1).connectTo(epHost->aggregate);
        }
        gen = cpu->control.createTransactionGenerator();
    }
    static mfw::Params merged(const mfw::Params& a, const mfw::Params& b) {
        mfw::Params p = a;
        // On a shared key the value from b wins.
        for (const auto& e : b) p[e.first] = e.second;
        return p;
    }
    std::vector<Part*> parts() { return {host.get(), rp.get(), up.get(), down.get()}; }
    void start() {
        // Each phase finishes for all parts before the next begins, so no part is initialised or
        // reset next to one that is still unconfigured.
        for (Part* p : parts()) p->control.configure({});
        for (Part* p : parts()) p->control.init();
        for (Part* p : parts()) p->control.reset(0);
    }
    // Bus numbers 1-3, windows over the memory window, Command MSE and BME, then the BARs.
    void program() {
        // From the low byte up: primary 0, secondary 1, subordinate 3. The order is top-down
        // because a bridge on bus 1 can be reached only once the port above it forwards that bus.
        w32(ecam(0, 0, 0, 0x18), 0x00030100);
        w32(ecam(1, 0, 0, 0x18), 0x00030201);
        w32(ecam(2, 0, 0, 0x18), 0x00030302);
        for (uint32_t b = 0; b < 3; ++b) {
            // The low half is the base and the high half the inclusive limit, in 1 MB steps; equal
            // values open a single megabyte. All three bridges get the same window, so an address
            // passes through each.
            w32(ecam(b, 0, 0, 0x20), 0x50005000); // 0x50000000..0x500FFFFF
            w32(ecam(b, 0, 0, 0x04), 0x0006);
        }
        w32(ecam(3, 0, 0, 0x10), 0x50000000);
        w32(ecam(3, 0, 0, 0x14), 0x50004000);
        // One 64-bit write fills both halves of the wide BAR. BAR 2 of this endpoint and the
        // endpoints' Command registers are left for the test to program.
        w64(ecam(3, 1, 0, 0x10), 0x50010000);
        // Outside the bridges' window on purpose of routing: this endpoint is on bus 0, beside the
        // root port.
        w32(ecam(0, 3, 0, 0x10), 0x50200000);
    }
    uint32_t r32(uint64_t a) {
        // Two markers keep failures apart: 0xBAD0BAD0 means the access failed, 0xDEADBEEF that it
        // succeeded without storing a value.
        uint32_t v = 0xDEADBEEF;
        if (!gen->read32(a, &v)) return 0xBAD0BAD0;
        return v;
    }
    void w32(uint64_t a, uint32_t v) {
        // Throwing stops a test at the failed access instead of letting it run on a
        // half-programmed fabric.
        if (!gen->write32(a, v)) throw std::runtime_error("write failed");
    }
    void w64(uint64_t a, uint64_t v) {
        if (!gen->write64(a, v)) throw std::runtime_error("write failed");
    }
    // The reference cast throws std::bad_cast if the component is of another class.
    pcie::PVBus2PCI_t& hostBridge() { return dynamic_cast<pcie::PVBus2PCI_t&>(*host->component); }
    pcie::PCIeBridge_t& bridge(Part& p) { return dynamic_cast<pcie::PCIeBridge_t&>(*p.component); }
    std::string text(int severity) const {
        std::string s;
        // Texts are joined in arrival order with no separator; the result is empty if nothing had
        // this severity.
        for (const auto& m : messages)
            if (m.severity == severity) s += m.text;
        return s;
    }

    // The context and the messages come before the parts so that they are destroyed after them;
    // the parts hold references to the log.
    NoEngine context;
    std::vector<Message> messages;
    std::unique_ptr<Part> host, rp, up, down;
    std::unique_ptr<EndpointDouble> ep0, ep1, epHost;
    std::unique_ptr<pv::BusMaster> cpu;
    std::unique_ptr<pv::BusDecoder> decoder;
    std::unique_ptr<pv::BusSlave> dmaRam;
    struct Upstream {
        uint64_t address;
        uint64_t stream;
        uint32_t data;
    };
    pv::Device dmaDevice;
    std::vector<Upstream> dmaWrites;
    Line intx[4], serr;
    pv::TransactionGenerator* gen = nullptr;
    uint8_t* ram(uint64_t offset) {
        uint64_t limit = 0;
        return dmaRam->getWriteStorage(offset, &limit);
    }
};

} // namespace rig

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"

namespace rig {

// Records every fire of one trace source: each field as a number, a byte field as the
// little-endian value of all its bytes (at most eight), and those bytes whole in `blocks`.
struct TraceRecorder {
    std::vector<std::vector<uint64_t>> records;
    // Holds byte fields only, so an index here is the position among an event's byte fields, not
    // its field number.
    std::vector<std::vector<std::vector<uint8_t>>> blocks;
    RZO::v1::EventClass* eventClass = nullptr;
    static void onFire(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        auto* self = static_cast<TraceRecorder*>(user);
        std::vector<uint64_t> r;
        std::vector<std::vector<uint8_t>> b;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            const uint8_t* p = record + ec->getFieldOffset(i);
            uint64_t v = 0;
            // A size of 0 marks a field of variable length; a fixed field wider than eight bytes
            // keeps its first eight.
            if (f->getSize()) {
                std::memcpy(&v, p, f->getSize() < 8 ? f->getSize() : 8);
            } else {
                // The block's 16-bit length stands just before its bytes.
                uint16_t n = 0;
                std::memcpy(&n, p - 2, 2);
                b.emplace_back(p, p + n);
                // Bytes 01 02 03 become 0x030201; the unused upper bytes stay 0.
                std::memcpy(&v, p, n < 8 ? n : 8);
            }
            r.push_back(v);
        }
        self->records.push_back(r);
        self->blocks.push_back(b);
    }
    void attach(mfw::EventSourceBase& source) {
        // Selects every field with one mask bit each, so three fields give 0b111; the shift needs
        // fewer than 32 fields.
        eventClass = source.getEventClass((1u << source.getNumFields()) - 1);
        // The recorder's address is registered, so it must not move, and the event class must
        // still exist when the destructor unregisters it. Only one class is remembered, so attach
        // once.
        eventClass->RegisterCallback(&onFire, this);
    }
    ~TraceRecorder() {
        if (eventClass) eventClass->UnregisterCallback(&onFire, this);
    }
};

} // namespace rig
