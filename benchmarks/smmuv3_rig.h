// The rig the SMMUv3 benchmarks share: device -> SMMU -> RAM, software on the register port,
// StreamID 3 for every transaction, and `translating` writes a stream table, a CD and a
// four-level stage-1 walk mapping kVa to kPage.
#pragma once

#include <memory>
#include <string>

#include "gen/bus_protocols.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3wrx/smmuv3wrx.h"

namespace smmuv3_bench {

constexpr uint64_t kRam = 0x100000, kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;

// The component's port names; a product publishes its own.
struct PortNames {
    const char* upstream = "pvbus_s[0]";
    const char* downstream = "pvbus_m[0]";
    const char* walk = nullptr;  // merged into the downstream port when null
    const char* registers = "pvbus_control_s";
};

struct Rig {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("bench.dev", nullptr)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("bench.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("bench.direct", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("bench.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev, *sw, *raw;

    explicit Rig(SMMUv3WRX::SMMUv3WRX_t* s, const PortNames& ports = PortNames()) : smmu(s) {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        device->pvbus_m.connectTo(*smmu->lookupPort(ports.upstream));
        smmu->lookupPort(ports.downstream)->connectTo(decoder->pvbus_s);
        if (ports.walk) smmu->lookupPort(ports.walk)->connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(*smmu->lookupPort(ports.registers));
        direct->pvbus_m.connectTo(ram->pvbus_s);
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        raw = direct->control.createTransactionGenerator();
        smmu->controlInit();
        smmu->controlReset(0);
    }
    void translating() {
        raw->write64(kTable + 64 * 3, 1 | (5ull << 1) | kCd);
        raw->write64(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                              (1ull << 41) | (0x42ull << 48));
        raw->write64(kCd + 8, kTtb);
        raw->write64(kCd + 24, 0xFF00);
        raw->write64(kTtb, (kTtb + 0x1000) | 3);
        raw->write64(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
        raw->write64(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
        raw->write64(kTtb + 0x3000 + 24, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        sw->write32(0x80, uint32_t(kTable));
        sw->write32(0x84, 0);
        sw->write32(0x88, 4);
        sw->write32(0x20, 1);
    }
};

// The plain component's features for the rig: one port, walks merged into its downstream port,
// stage 1 and 2, two-level stream tables, 48-bit output.
inline mfw::Params rigParameters() {
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    return p;
}

} // namespace smmuv3_bench
