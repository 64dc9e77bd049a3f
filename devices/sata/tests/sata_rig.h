// The AHCI test rig: the controller built by its registered factory, a bus master on "pvbus", a
// RAM on "ahci_dma_m", a fake PCIe client on "client_s" counting MSIs, a message recorder, and
// builders for command headers, command tables, PRDTs and received-FIS areas in that RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../virtio/tests/virtio_rig.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "pcie/client_port.h"
#include "sata/ahci.h"

namespace sata_rig {

using rig::Ram;
using rig::TraceRecorder;

// Fixed layout of port p's structures in the RAM.
constexpr uint64_t kClb = 0x10000, kFb = 0x20000, kTable = 0x30000, kData = 0x100000;

struct Rig {
    rig::NoEngine none;
    std::unique_ptr<mfw::ComponentBase> component;
    ahci_ns::ahci_sata_t* ahci = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;
    Ram ram;
    pv::pvbusslave_t ramPort;
    mfw::PCIDevice2Client_port_t client;
    std::vector<unsigned> msis;
    std::vector<std::pair<std::string, int>> messages;

    explicit Rig(mfw::Params params = {}, mfw::SimulationContext* context = nullptr) {
        ahci_ns::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("AHCI_SATA");
        if (!f) throw std::runtime_error("no factory for AHCI_SATA");
        component.reset(f->instantiate("top:ahci", context ? context : &none, params));
        f->release();
        ahci = dynamic_cast<ahci_ns::ahci_sata_t*>(component.get());
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(t, s); });
        control.connectTo(component->findPort("$control"));
        client.generate_MSI_X.bindFunction([this](unsigned v) {
            msis.push_back(v);
            return 1;
        });
        client.connectTo(component->findPort("client_s"));
        pv::slave_config_t config;
        ramPort.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
        component->findPort("ahci_dma_m").connectTo(ramPort);
        cpu.reset(new pv::BusMaster("top.cpu", nullptr));
        cpu->pvbus_m.connectTo(component->findPort("pvbus"));
        bus = cpu->control.createTransactionGenerator();
        control.configure(params);
        control.init();
        control.reset(0);
    }
    ~Rig() {
        cpu.reset();
        control.terminate();
    }
    uint32_t rd(uint64_t off) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(bus->read32(off, &v)) << std::hex << off;
        return v;
    }
    void wr(uint64_t off, uint32_t v) { EXPECT_TRUE(bus->write32(off, v)) << std::hex << off; }
    static uint64_t port(uint32_t p, uint32_t off) { return 0x100 + 0x80ull * p + off; }
    std::string allMessages() const {
        std::string s;
        for (const auto& m : messages) s += m.first;
        return s;
    }

    // Driver start-up of port p: command list, FIS area, enables, ST.
    void startPort(uint32_t p = 0) {
        wr(port(p, 0x00), uint32_t(kClb + 0x1000 * p));
        wr(port(p, 0x08), uint32_t(kFb + 0x1000 * p));
        wr(port(p, 0x14), 0x7D8000FF);
        wr(0x04, 2);
        wr(port(p, 0x18), 0x11);
    }
    // A command in slot s of port p: a Register FIS (command, LBA, count, feature, device) and
    // PRDT entries of `prd` bytes each from kData.
    void command(uint32_t p, uint32_t s, uint8_t cmd, uint64_t lba, uint16_t count, uint16_t feature = 0,
                 std::vector<uint32_t> prd = {}, uint8_t device = 0x40, uint8_t cfisDwords = 5, uint8_t type = 0x27, uint64_t data = kData) {
        const uint64_t h = kClb + 0x1000 * p + 32ull * s;
        const uint64_t t = kTable + 0x1000 * (p * 32 + s);
        ram.put32(h, cfisDwords | uint32_t(prd.size()) << 16);
        ram.put32(h + 4, 0);
        ram.put32(h + 8, uint32_t(t));
        ram.put32(h + 12, uint32_t(t >> 32));
        uint8_t f[20] = {type, 0x80, cmd, uint8_t(feature), uint8_t(lba), uint8_t(lba >> 8), uint8_t(lba >> 16), device,
                         uint8_t(lba >> 24), uint8_t(lba >> 32), uint8_t(lba >> 40), uint8_t(feature >> 8),
                         uint8_t(count), uint8_t(count >> 8)};
        ram.put(t, f, 20);
        uint64_t a = data;
        for (size_t i = 0; i < prd.size(); ++i) {
            ram.put64(t + 0x80 + 16 * i, a);
            ram.put32(t + 0x80 + 16 * i + 8, 0);
            ram.put32(t + 0x80 + 16 * i + 12, prd[i] - 1);
            a += prd[i];
        }
    }
    uint32_t prdByteCount(uint32_t p, uint32_t s) const { return ram.get32(kClb + 0x1000 * p + 32ull * s + 4); }
    uint8_t fisByte(uint32_t p, uint32_t off) const { return ram.bytes[kFb + 0x1000 * p + off]; }
    void clearFis(uint32_t p = 0) { std::fill(ram.bytes.begin() + kFb + 0x1000 * p, ram.bytes.begin() + kFb + 0x1000 * p + 256, 0); }
};

// A raw image file of `bytes` in the test's scratch directory, removed at the end.
struct Image {
    std::string path;
    Image(const std::string& name, uint64_t bytes, uint8_t fill = 0) {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp ? tmp : "/tmp") + "/" + name + "." + std::to_string(::getpid());
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        std::vector<char> chunk(1 << 20, char(fill));
        uint64_t left = bytes;
        while (left) {
            const uint64_t n = std::min<uint64_t>(left, chunk.size());
            f.write(chunk.data(), std::streamsize(n));
            left -= n;
        }
    }
    ~Image() { std::remove(path.c_str()); }
};

} // namespace sata_rig
