// The controller through its real neighbours: bus accesses on "pvbus", DMA into a RAM on
// "ahci_dma_m", MSIs through "client_s", images on the host.
#include "sata_rig.h"
#include "vp_testing/trace_listener.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "mfw/analytics.h"
#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "virtio/host_file.h"
#include "vqm/os.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"
#include "vp_testing/analytics_engine.h"
#include "vp_testing/control_listing.h"

using sata_rig::Image;
using sata_rig::Rig;

TEST(AhciWindow, ResetValuesAndWidths) {
    Rig r(mfw::Params{{"image_path", "a.img,,b.img"}});
    struct Case {
        uint64_t offset;
        int bytes;
        uint64_t expect;
    } cases[] = {
        {0x00, 4, 0xC0341F02}, // NP = 2 with three ports
        {0x04, 4, 0x80000000}, {0x0C, 4, 0x7}, {0x10, 4, 0x00010301},
        {0x12, 2, 0x0001},     {0x10, 2, 0x0301}, {0x11, 1, 0x03},
        {0x00, 8, 0x80000000C0341F02ull}, {0x28, 8, 0},
        {Rig::port(0, 0x24), 4, 0x101}, {Rig::port(2, 0x28), 4, 0}, {Rig::port(0, 0x20), 4, 0},
        {Rig::port(1, 0x1C), 4, 0}, {Rig::port(0, 0x70), 4, 0}, {Rig::port(0, 0x7C), 4, 0},
        {0x80, 4, 0}, {0x1100, 4, 0}, {0x1FFC, 4, 0},
    };
    for (const Case& c : cases) {
        uint64_t v = 0xDEAD;
        bool ok = false;
        if (c.bytes == 1) { uint8_t b; ok = r.bus->read8(c.offset, &b); v = b; }
        if (c.bytes == 2) { uint16_t h; ok = r.bus->read16(c.offset, &h); v = h; }
        if (c.bytes == 4) { uint32_t w; ok = r.bus->read32(c.offset, &w); v = w; }
        if (c.bytes == 8) { uint64_t d; ok = r.bus->read64(c.offset, &d); v = d; }
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.expect, v) << std::hex << "offset 0x" << c.offset << " width " << c.bytes;
    }
}

TEST(AhciWindow, MasksAndWriteOneToClear) {
    Rig r;
    struct Case {
        uint64_t offset;
        uint32_t preset; // written first (0: nothing)
        uint32_t value;
        int bytes;
        uint32_t expect;
    } cases[] = {
        {0x00, 0, 0xFFFFFFFF, 4, 0xC0341F00},          // CAP read-only
        {0x04, 0, 0x1, 4, 0x80000000},                 // HR reads 0
        {0x05, 0, 0x02, 1, 0x80000000},                // bits 15:8 not writable
        {0x14, 0, 0xFFFFFFFF, 4, 0xFFFFFF01},          // CCC_CTL mask
        {0x16, 0, 0xABCD, 2, 0xABCD0000},              // upper half only
        {0x20, 0, 0xFFFFFFFF, 4, 0x301},               // EM_CTL
        {Rig::port(0, 0x00), 0, 0xFFFFFFFF, 4, 0xFFFFFC00},
        {Rig::port(0, 0x08), 0, 0xFFFFFFFF, 4, 0xFFFFFF00},
        {Rig::port(0, 0x14), 0, 0xFFFFFFFF, 4, 0x7D8000FF},
        {Rig::port(0, 0x2C), 0, 0xFFFFFFFF, 4, 0xFFF},
        {Rig::port(0, 0x40), 0, 0xFFFFFFFF, 4, 0xF03},
        {Rig::port(0, 0x05), 0, 0x12, 1, 0x1200},      // byte into PxCLBU
        {Rig::port(0, 0x38), 0, 0x5, 4, 0},            // PxCI reads 0
        // Write-one-to-clear: a byte write clears only its own lane.
        {Rig::port(0, 0x30), 0xFFFFFFFF, 0x01, 1, 0xFFFFFFFE},
        {Rig::port(0, 0x31), 0xFFFFFFFF, 0xFF, 1, 0xFFFF00FF},
        {Rig::port(0, 0x3E), 0xFFFF, 0xFFFF, 2, 0xFFFF},
        {Rig::port(0, 0x30), 0xFFFFFFFF, 0xFFFFFFFF, 4, 0},
    };
    for (const Case& c : cases) {
        const uint64_t reg = c.offset & ~uint64_t(3);
        if (c.preset) {
            // Stand in for the controller setting status bits: all bits set through the lanes.
            r.ahci->registers().get_port_register(0, uint32_t(reg - 0x100)).value = c.preset;
        }
        bool ok = false;
        if (c.bytes == 1) ok = r.bus->write8(c.offset, uint8_t(c.value));
        if (c.bytes == 2) ok = r.bus->write16(c.offset, uint16_t(c.value));
        if (c.bytes == 4) ok = r.bus->write32(c.offset, c.value);
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.expect, r.rd(reg)) << std::hex << "offset 0x" << c.offset;
        r.wr(reg, 0);
        if (reg == 0x14 || reg == 0x20) r.wr(reg, 0);
    }
    // PxIS: only its W1C bits clear.
    r.ahci->registers().get_port_register(0, 0x10).value = 0xFFFFFFFF;
    r.wr(Rig::port(0, 0x10), 0xFFFFFFFF);
    EXPECT_EQ(~0xFD8000AFu, r.rd(Rig::port(0, 0x10)));
}

TEST(AhciWindow, InvalidOffsetsAndTraces) {
    Rig r;
    auto& t = r.ahci->trace();
    sata_rig::TraceRecorder invalid, ghc, portWrite;
    invalid.attach(t.invalidRegister);
    ghc.attach(t.ghcRead);
    portWrite.attach(t.portWrite);
    uint64_t d;
    ASSERT_TRUE(r.bus->read64(0, &d));
    ASSERT_EQ(2u, ghc.records.size());
    EXPECT_EQ(0u, ghc.records[0][0]);
    EXPECT_EQ(4u, ghc.records[1][0]);
    ASSERT_TRUE(r.bus->write8(0x105, 0x77));
    ASSERT_EQ(1u, portWrite.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 4, 4, 0x7700}), portWrite.records[0]);
    r.rd(0x11C);
    r.rd(0x1200);
    ASSERT_TRUE(r.bus->read64(0x28, &d));
    ASSERT_EQ(3u, invalid.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0x1C, 0}), invalid.records[0]);
    EXPECT_EQ((std::vector<uint64_t>{0x1200, 0xFF}), invalid.records[1]);
    EXPECT_EQ((std::vector<uint64_t>{0x2C, 0xFF}), invalid.records[2]);
}

// The register sets' own accesses: a global read past the last register reads 0, is reported
// and still traced; a port offset without a register is reported and neither read nor traced,
// and its write is traced first.
TEST(AhciRegisters, TheGlobalAndPortSetsTraceTheirAccesses) {
    Rig r;
    auto& t = r.ahci->trace();
    sata_rig::TraceRecorder invalid, ghcRead, ghcWrite, portRead, portWrite;
    invalid.attach(t.invalidRegister);
    ghcRead.attach(t.ghcRead);
    ghcWrite.attach(t.ghcWrite);
    portRead.attach(t.portRead);
    portWrite.attach(t.portWrite);
    ahci_ns::ahci_registers_t& regs = r.ahci->registers();
    bool valid = false;
    EXPECT_EQ(regs.ghc().read(0x0C, valid), r.rd(0x0C));
    EXPECT_TRUE(valid);
    EXPECT_EQ(regs.ghc().read(0x2C, valid), 0u);
    EXPECT_FALSE(valid);
    ASSERT_EQ(ghcRead.records.size(), 3u);
    EXPECT_EQ((std::vector<uint64_t>{0x2C, 0x2C, 0}), ghcRead.records[2]);
    ASSERT_EQ(invalid.records.size(), 1u);
    EXPECT_EQ((std::vector<uint64_t>{0x2C, 0xFF}), invalid.records[0]);
    regs.ghc().write(0x2C, 5);
    EXPECT_EQ((std::vector<uint64_t>{0x2C, 0x2C, 5}), ghcWrite.records.at(0));
    EXPECT_EQ(invalid.records.size(), 2u);
    regs.port(3).write(0x14, 0x1);
    EXPECT_EQ(r.rd(Rig::port(3, 0x14)), 0x1u) << "PxIE takes the write";
    EXPECT_EQ((std::vector<uint64_t>{3, 0x14, 0x14, 1}), portWrite.records.at(0));
    EXPECT_EQ(regs.port(3).read(0x50, valid), 0u);
    EXPECT_FALSE(valid);
    EXPECT_EQ((std::vector<uint64_t>{0x50, 3}), invalid.records.at(2));
    regs.port(3).write(0x50, 9);
    EXPECT_EQ((std::vector<uint64_t>{3, 0x50, 0x50, 9}), portWrite.records.at(1));
    EXPECT_EQ(invalid.records.size(), 4u);
    const std::size_t reads = portRead.records.size();
    EXPECT_EQ(regs.port(3).read(0x14, valid), 1u);
    ASSERT_EQ(portRead.records.size(), reads + 1);
    EXPECT_EQ((std::vector<uint64_t>{3, 0x14, 0x14, 1}), portRead.records.back());
}

// The command engine's lookups: the live register records, and the scratch register (zeroed at
// each lookup) for an offset without one; misaligned offsets inside a space are reported.
TEST(AhciRegisters, LookupsGiveTheRecordOrTheScratchRegister) {
    Rig r;
    ahci_ns::ahci_registers_t& regs = r.ahci->registers();
    sata_rig::TraceRecorder invalid;
    invalid.attach(r.ahci->trace().invalidRegister);

    const ahci_ns::ahci_register_t& ghc = regs.get_ghc_register(0x04);
    EXPECT_STREQ("GHC", ghc.abbreviation);
    EXPECT_STREQ("Global HBA Control", ghc.description);
    EXPECT_EQ(0x80000000u, ghc.value);
    EXPECT_EQ(0x80000000u, ghc.reset);
    EXPECT_EQ(0x3u, ghc.writeMask);
    EXPECT_TRUE(ghc.readable && ghc.writable);
    const ahci_ns::ahci_register_t& sig = regs.get_port_register(3, 0x24);
    EXPECT_STREQ("PxSIG", sig.abbreviation);
    EXPECT_EQ(0x101u, sig.value);
    EXPECT_FALSE(sig.writable);
    EXPECT_EQ(&regs.get_port_register(0, 0x70), &regs.get_port_register(0, 0x7C)) << "one PxVS";

    // A window write and a reset reach the same record.
    r.wr(Rig::port(2, 0x2C), 0x301);
    r.ahci->controller_reset();
    EXPECT_EQ(0x301u, regs.get_port_register(2, 0x2C).value);
    regs.get_ghc_register(0x14).value = 0x12345601;
    EXPECT_EQ(0x12345601u, r.rd(0x14));
    EXPECT_TRUE(invalid.records.empty());

    struct Case {
        int port; // -1: global
        uint32_t offset;
        std::vector<uint64_t> reported; // empty: nothing reported
    };
    const Case cases[] = {
        {-1, 0x2C, {}},         {-1, 0x80, {}},          {-1, 0x29, {0x29, 0xFF}}, {-1, 0x06, {0x06, 0xFF}},
        {1, 0x1C, {0x1C, 1}},   {1, 0x48, {0x48, 1}},    {0, 0x6C, {0x6C, 0}},     {0, 0x22, {0x22, 0}},
    };
    for (const Case& c : cases) {
        invalid.records.clear();
        ahci_ns::ahci_register_t& first =
            c.port < 0 ? regs.get_ghc_register(c.offset) : regs.get_port_register(uint32_t(c.port), c.offset);
        first.value = 0xFFFFFFFF;
        ahci_ns::ahci_register_t& again =
            c.port < 0 ? regs.get_ghc_register(c.offset) : regs.get_port_register(uint32_t(c.port), c.offset);
        EXPECT_EQ(&first, &again) << std::hex << c.offset;
        EXPECT_EQ(0u, again.value) << "zeroed at each lookup: " << std::hex << c.offset;
        std::vector<std::vector<uint64_t>> want;
        if (!c.reported.empty()) want.assign(2, c.reported);
        EXPECT_EQ(want, invalid.records) << std::hex << c.offset;
    }
    // Nothing written into the scratch register reached a real one.
    EXPECT_EQ(0xC0341F00u, r.rd(0x00));
    EXPECT_EQ(0x80000000u, r.rd(0x04));
    EXPECT_EQ(0u, r.rd(Rig::port(0, 0x20)));
    EXPECT_EQ(0x101u, r.rd(Rig::port(0, 0x24)));
}

TEST(AhciWindow, SixtyFourBitAccessAtTheLastPortRegisterStaysInItsPort) {
    Rig r(mfw::Params{{"image_path", "a.img,,b.img"}});
    sata_rig::TraceRecorder invalid;
    invalid.attach(r.ahci->trace().invalidRegister);
    for (uint32_t p : {0u, 2u}) {
        r.wr(Rig::port(p, 0x00), 0x4000);
        invalid.records.clear();
        uint64_t d = 0xDEAD;
        ASSERT_TRUE(r.bus->read64(Rig::port(p, 0x7C), &d));
        EXPECT_EQ(0u, d >> 32) << "port " << p << ": the upper half is not PxCLB";
        ASSERT_TRUE(r.bus->write64(Rig::port(p, 0x7C), 0x1234500000000000ull));
        EXPECT_EQ(0x4000u, r.rd(Rig::port(p, 0x00))) << "port " << p << ": PxCLB kept";
        EXPECT_EQ((std::vector<std::vector<uint64_t>>{{0x80, p}, {0x80, p}}), invalid.records) << "port " << p;
    }
}

// A burst reaches the window a beat at a time: each beat is an access of its own width, and no
// beat touches bytes of the master's buffer past the burst.
TEST(AhciWindow, BurstsAreServedBeatByBeatWithinTheirBuffer) {
    Rig r;
    sata_rig::TraceRecorder width;
    width.attach(r.ahci->trace().invalidWidth);
    struct Case {
        uint64_t offset;
        int32_t sizeCode;
        uint32_t beats;
        std::vector<uint8_t> bytes; // what the burst reads; the rest of the buffer stays 0xAA
    } cases[] = {
        {0x10, 2, 2, {0x01, 0x03, 0x01, 0x00, 0, 0, 0, 0}}, // VS, then CCC_CTL
        {0x10, 1, 2, {0x01, 0x03, 0x01, 0x00}},
        {0x10, 0, 4, {0x01, 0x03, 0x01, 0x00}},
        {0x00, 3, 2, {0x00, 0x1F, 0x34, 0xC0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0x01, 0, 0, 0}}, // CAP GHC, IS PI
        {0x1200, 0, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t buffer[24];
        std::memset(buffer, 0xAA, sizeof buffer);
        uint8_t status[4] = {};
        ASSERT_TRUE(r.bus->readBurst(c.offset, buffer, c.sizeCode, c.beats, false, status)) << std::hex << c.offset;
        std::vector<uint8_t> expect(sizeof buffer, 0xAA);
        std::copy(c.bytes.begin(), c.bytes.end(), expect.begin());
        EXPECT_EQ(expect, std::vector<uint8_t>(buffer, buffer + sizeof buffer))
            << std::hex << "offset 0x" << c.offset << " size code " << c.sizeCode << " beats " << c.beats;
    }
    EXPECT_TRUE(width.records.empty()) << "every beat has a supported width";
    // A burst of writes: each beat its own write, merged with the current value.
    const uint8_t write[4] = {0x34, 0x12, 0x78, 0x56};
    uint8_t status[4] = {};
    ASSERT_TRUE(r.bus->writeBurst(0x18, write, 0, 4, false, status));
    EXPECT_EQ(0x56781234u, r.rd(0x18)) << "CCC_PORTS";
}

namespace {
// The register-side events of several sources in the order they fire, each as its name and fields.
struct OrderedTrace {
    struct Tap {
        OrderedTrace* owner;
        std::string name;
        RZO::v1::EventClass* ec = nullptr;
    };
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Tap>> taps;
    static void onFire(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        auto* tap = static_cast<Tap*>(user);
        std::string line = tap->name;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            if (ec->getField(i)->getSize() == 0) {
                line += " " + vp_testing::TraceListener::field(ec, record, i);
                continue;
            }
            std::ostringstream s;
            s << std::hex << " 0x" << vp_testing::TraceListener::number(ec, record, i);
            line += s.str();
        }
        tap->owner->log.push_back(line);
    }
    void attach(const char* name, mfw::EventSourceBase& source) {
        taps.push_back(std::unique_ptr<Tap>(new Tap{this, name}));
        taps.back()->ec = source.getEventClass((1u << source.getNumFields()) - 1);
        taps.back()->ec->RegisterCallback(&onFire, taps.back().get());
    }
    ~OrderedTrace() {
        for (auto& t : taps) t->ec->UnregisterCallback(&onFire, t.get());
    }
};
} // namespace

// Offsets without a register: a plain access past the global registers is no global access, the
// upper half of a 64-bit access at BOHC is (traced as such, then found to be no register), and an
// access outside both spaces names its own offset.
TEST(AhciWindow, AccessesPastTheRegistersInTraceOrder) {
    struct Case {
        const char* name;
        bool write;
        uint64_t offset;
        int bytes;
        std::vector<std::string> log;
    } cases[] = {
        {"read at 0x2C", false, 0x2C, 4, {"invalid 0x2c 0xff"}},
        {"write at 0x2C", true, 0x2C, 4, {"invalid 0x2c 0xff"}},
        {"byte read at 0x81", false, 0x81, 1, {"invalid 0x81 0xff"}},
        {"byte write at 0x83", true, 0x83, 1, {"invalid 0x83 0xff"}},
        {"64-bit read at 0x28", false, 0x28, 8, {"ghc-read 0x28 0x28 0x0", "invalid 0x2c 0xff", "ghc-read 0x2c 0x2c 0x0"}},
        {"64-bit write at 0x28", true, 0x28, 8,
         {"ghc-write 0x28 0x28 0x44332211", "ghc-write 0x2c 0x2c 0x88776655", "invalid 0x2c 0xff"}},
        {"64-bit read at 0x80", false, 0x80, 8, {"invalid 0x80 0xff", "invalid 0x84 0xff"}},
        {"64-bit write at 0x1100", true, 0x1100, 8, {"invalid 0x1100 0xff"}},
        // Outside both spaces the upper half is no access to the port set that starts above it.
        {"64-bit read at 0xFC", false, 0xFC, 8, {"invalid 0xfc 0xff", "invalid 0x100 0xff"}},
        {"64-bit write at 0xFC", true, 0xFC, 8, {"invalid 0xfc 0xff"}},
        // A narrow write looks its word up first: a port offset without a register is reported
        // there and again by the write.
        {"byte write at 0x11C", true, 0x11C, 1, {"invalid 0x1c 0x0", "port-write 0x0 0x1c 0x1c 0x11", "invalid 0x1c 0x0"}},
        {"byte read at 0x11D", false, 0x11D, 1, {"invalid 0x1c 0x0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        OrderedTrace t;
        t.attach("ghc-read", r.ahci->trace().ghcRead);
        t.attach("ghc-write", r.ahci->trace().ghcWrite);
        t.attach("invalid", r.ahci->trace().invalidRegister);
        t.attach("port-read", r.ahci->trace().portRead);
        t.attach("port-write", r.ahci->trace().portWrite);
        const uint64_t value = 0x8877665544332211ull;
        uint64_t got = ~0ull;
        if (c.write) ASSERT_TRUE(r.bus->write(c.offset, c.bytes == 8 ? 3 : c.bytes == 4 ? 2 : 0, &value, false, nullptr));
        else ASSERT_TRUE(r.bus->read(c.offset, c.bytes == 8 ? 3 : c.bytes == 4 ? 2 : 0, &got, false, nullptr));
        EXPECT_EQ(c.log, t.log);
        if (!c.write) {
            EXPECT_EQ(0u, c.bytes == 8 ? got : got & 0xFF) << "no register gives zeros";
        }
        EXPECT_EQ(0xC0341F00u, r.rd(0)) << "nothing written";
        EXPECT_EQ(0u, r.rd(Rig::port(0, 0x00))) << "nothing written";
    }
}

TEST(AhciInterrupts, MsiRules) {
    Rig r;
    auto& regs = r.ahci->registers();
    // IE turned on while IS is not 0: one MSI, again none.
    regs.get_ghc_register(0x08).value = 1;
    r.wr(0x04, 2);
    EXPECT_EQ(1u, r.msis.size());
    r.wr(0x04, 2);
    EXPECT_EQ(1u, r.msis.size());
    // Pending PxIS bit delivered when enabled; a second enable sends nothing.
    regs.get_ghc_register(0x08).value = 0;
    regs.get_port_register(0, 0x10).value = 1;
    r.wr(Rig::port(0, 0x14), 1);
    EXPECT_EQ(2u, r.msis.size());
    EXPECT_EQ(1u, r.rd(0x08));
    r.wr(Rig::port(0, 0x14), 1);
    EXPECT_EQ(2u, r.msis.size());
    // IS bit held by the port's pending interrupt; clearing another bit sends one MSI.
    regs.get_ghc_register(0x08).value = 0x3;
    r.wr(0x08, 0x3);
    EXPECT_EQ(1u, r.rd(0x08));
    EXPECT_EQ(3u, r.msis.size());
    EXPECT_EQ(0u, r.msis[0]);
}

// A narrow write to IS is merged with the current IS first, so writing 1s to bit 0 also clears the
// set bits of the other bytes; only a port whose enabled interrupt is still pending keeps its bit.
TEST(AhciInterrupts, NarrowWriteToIsClearsTheMergedWord) {
    Rig r;
    auto& regs = r.ahci->registers();
    struct Case {
        uint64_t offset;
        int bytes;
        uint32_t value;
        uint32_t expect;
    } cases[] = {
        {0x08, 1, 0x01, 0x00000100}, // port 8 still pending
        {0x09, 1, 0x00, 0x00000F00}, // the written 0s keep their lane, the other bytes clear
        {0x0A, 2, 0x0000, 0x00FF0100},
        {0x08, 4, 0x00000001, 0x00FF0F00},
    };
    for (const Case& c : cases) {
        regs.get_ghc_register(0x08).value = 0x00FF0F01;
        regs.get_port_register(8, 0x10).value = 1; // PxIS.DHRS with PxIE.DHRE: pending
        regs.get_port_register(8, 0x14).value = 1;
        bool ok = false;
        if (c.bytes == 1) ok = r.bus->write8(c.offset, uint8_t(c.value));
        if (c.bytes == 2) ok = r.bus->write16(c.offset, uint16_t(c.value));
        if (c.bytes == 4) ok = r.bus->write32(c.offset, c.value);
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.expect, r.rd(0x08)) << std::hex << "offset 0x" << c.offset << " width " << c.bytes;
    }
}

namespace {

struct CommandCase {
    const char* name;
    uint8_t cmd;
    uint64_t lba;
    uint16_t count, feature;
    uint8_t device;
    uint32_t dataBytes;         // bytes the command moves (0: none)
    std::vector<uint32_t> fisAt; // received-FIS offsets with a FIS
    uint32_t pxis;               // PxIS afterwards
    uint8_t status;              // D2H status byte (0xEE: no D2H FIS)
    const char* message;         // expected in the messages (empty: none)
};

} // namespace

TEST(AhciCommands, AtaCommandsAndTheirFises) {
    Image img("ahci_cmd.img", 16u << 20, 0);
    const CommandCase cases[] = {
        {"read dma ext", 0x25, 8, 2, 0, 0x40, 1024, {0x00, 0x40}, 0x5, 0, ""},
        {"read dma 28", 0xC8, 0x0A123456 & 0x3FFF, 1, 0, 0x40, 512, {0x00, 0x40}, 0x5, 0, ""},
        {"read sectors pio", 0x20, 1, 1, 0, 0x40, 512, {0x20, 0x40}, 0x3, 0, ""},
        {"write dma ext", 0x35, 4, 1, 0, 0x40, 512, {0x00, 0x40}, 0x5, 0, ""},
        {"write fpdma queued", 0x61, 4, 0, 1, 0x40, 512, {0x58}, 0x8, 0xEE, ""},
        {"read fpdma queued", 0x60, 4, 0, 1, 0x40, 512, {0x58}, 0x8, 0xEE, ""},
        {"chs read", 0xC8, 0, 1, 0, 0x00, 512, {0x00, 0x40}, 0x5, 0, "AHCI/SATA: CHS mode is not supported"},
        {"identify", 0xEC, 0, 0, 0, 0, 512, {0x20}, 0x2, 0xEE, ""},
        {"diagnostic", 0x90, 0, 0, 0, 0, 0, {0x40}, 0x1, 0, ""},
        {"standby", 0xE0, 0, 0, 0, 0, 0, {0x40}, 0x1, 0, ""},
        {"flush cache", 0xE7, 0, 0, 0, 0, 0, {0x40}, 0x1, 0x01,
         "Unknown or unsupported SATA command FLUSH_CACHE (e7) (fis_feature=0, fis_count=0)"},
        {"smart", 0xB0, 0, 0, 0, 0, 0, {0x40}, 0x1, 0x01, ""},
        {"beyond the end", 0x25, 32767, 2, 0, 0x40, 0, {0x40}, 0x1, 0x01, "Access beyond end of disk."},
        {"set transfer mode pio4", 0xEF, 0, 0x0C, 3, 0, 0, {0x40}, 0x1, 0, ""},
        {"set transfer mode class 17", 0xEF, 0, 0x88, 3, 0, 0, {0x40}, 0x1, 0x01,
         "SET_FEATURES/SET_TRANSFER_MODE: Unknown Transfer Mode: mode=0x11, 0x00"},
        {"set features 0x10", 0xEF, 0, 0, 0x10, 0, 0, {0x40}, 0x1, 0x01, "Unknown SET_FEATURES sub-command 0x10"},
        {"write cache", 0xEF, 0, 0, 0x02, 0, 0, {0x40}, 0x1, 0x01, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(mfw::Params{{"image_path", img.path}});
        r.startPort();
        for (uint32_t i = 0; i < 4096; ++i) r.ram.bytes[sata_rig::kData + i] = uint8_t(0xA0 + i % 7);
        r.command(0, 0, c.cmd, c.lba, c.count, c.feature, {512, 512, 512, 512}, c.device);
        r.wr(Rig::port(0, 0x38), 1);
        for (uint32_t off : {0x00u, 0x20u, 0x40u, 0x58u}) {
            const bool want = std::find(c.fisAt.begin(), c.fisAt.end(), off) != c.fisAt.end();
            EXPECT_EQ(want, r.fisByte(0, off) != 0) << "FIS at 0x" << std::hex << off;
        }
        EXPECT_EQ(c.pxis, r.rd(Rig::port(0, 0x10)));
        if (c.status != 0xEE) { EXPECT_EQ(c.status, r.fisByte(0, 0x42)); }
        EXPECT_EQ(c.dataBytes, r.prdByteCount(0, 0));
        if (*c.message) { EXPECT_NE(std::string::npos, r.allMessages().find(c.message)) << r.allMessages(); }
        if (!*c.message && c.status != 0x01) { EXPECT_EQ("", r.allMessages()); }
        EXPECT_FALSE(r.msis.empty());
    }
}

// A command FIS that is no host-to-device Register FIS is refused with two warnings, the second
// naming CMD_ERROR with the raw fields of the command parsed before it, and the abort status.
TEST(AhciCommands, ACorruptedCommandFisIsNamedAndAborted) {
    Image img("ahci_badfis.img", 16u << 20, 0);
    Rig r(mfw::Params{{"image_path", img.path}});
    r.startPort();
    r.command(0, 0, 0xEF, 0, 0x0C, 0x03);
    r.wr(Rig::port(0, 0x38), 1);
    ASSERT_EQ(0, r.fisByte(0, 0x42)) << "set transfer mode succeeds";
    r.messages.clear();
    r.command(0, 0, 0xEC, 0, 0, 0, {512}, 0x40, 5, 0x34);
    r.wr(Rig::port(0, 0x38), 1);
    ASSERT_EQ(2u, r.messages.size()) << r.allMessages();
    EXPECT_EQ("AHCI/SATA: Ignoring invalid or corrupted CFIS (FIS type not FIS_TYPE_H2D_REG)\n"
              "Unknown or unsupported SATA command CMD_ERROR (ff) (fis_feature=3, fis_count=c)\n",
              r.allMessages());
    EXPECT_EQ(0x01, r.fisByte(0, 0x42)) << "abort status";
    EXPECT_EQ(0x04, r.fisByte(0, 0x43)) << "abort error";
    EXPECT_EQ(0u, r.prdByteCount(0, 0)) << "nothing moved";
}

TEST(AhciCommands, DataReachesImageAndComesBack) {
    Image img("ahci_data.img", 16u << 20, 0);
    {
        Rig r(mfw::Params{{"image_path", img.path}});
        r.startPort();
        for (uint32_t i = 0; i < 2048; ++i) r.ram.bytes[sata_rig::kData + i] = uint8_t(i * 7 + 1);
        r.command(0, 3, 0x35, 100, 4, 0, {1024, 1024});
        r.wr(Rig::port(0, 0x38), 1u << 3);
        EXPECT_EQ(2048u, r.prdByteCount(0, 3));
        std::fill(r.ram.bytes.begin() + sata_rig::kData, r.ram.bytes.begin() + sata_rig::kData + 4096, 0);
        r.command(0, 4, 0x60, 100, 0, 4, {512, 512, 512, 512});
        r.wr(Rig::port(0, 0x34), 1u << 4);
        r.wr(Rig::port(0, 0x38), 1u << 4);
        EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34))) << "PxSACT cleared at completion";
        EXPECT_EQ(0x01u, r.ram.get32(sata_rig::kFb + 0x58 + 4)) << "SActive bit 0, whatever the slot";
        for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(uint8_t(i * 7 + 1), r.ram.bytes[sata_rig::kData + i]) << i;
    }
    std::ifstream f(img.path, std::ios::binary);
    f.seekg(100 * 512);
    char b[4];
    f.read(b, 4);
    EXPECT_EQ(uint8_t(1), uint8_t(b[0]));
    EXPECT_EQ(uint8_t(8), uint8_t(b[1]));
}

TEST(AhciCommands, IssuedSlotsRunExactly) {
    Image img("ahci_slots.img", 16u << 20, 0);
    struct Case {
        uint32_t ci;
        std::vector<uint32_t> ran;
    } cases[] = {{0, {}},         {0x5, {0, 2}},        {0x28, {3, 5}},        {0x80000001, {0, 31}},
                 {0x80000000, {31}}, {0x7, {0, 1, 2}}, {0x3C, {2, 3, 4, 5}}};
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"image_path", img.path}});
        sata_rig::TraceRecorder headers;
        headers.attach(r.ahci->trace().header);
        r.startPort();
        for (uint32_t s = 0; s < 32; ++s) r.command(0, s, 0xE0, 0, 0);
        r.wr(Rig::port(0, 0x38), c.ci);
        std::vector<uint32_t> ran;
        for (const auto& rec : headers.records)
            ran.push_back(uint32_t((rec[1] - sata_rig::kTable) / 0x1000));
        EXPECT_EQ(c.ran, ran) << std::hex << c.ci;
        EXPECT_EQ(0u, r.rd(Rig::port(0, 0x38)));
    }
    // The engine's hand-off: consecutive slots from the current one, never past slot 31; the
    // slot processed last comes back.
    {
        Rig r(mfw::Params{{"image_path", img.path}});
        sata_rig::TraceRecorder headers;
        headers.attach(r.ahci->trace().header);
        r.startPort();
        for (uint32_t s = 0; s < 32; ++s) r.command(0, s, 0xE0, 0, 0);
        ahci_ns::command_engine_t& e = r.ahci->engine();
        e.set_current_slot(0, 30);
        EXPECT_EQ(e.process_command_list(0, 0), 0u) << "count 0 processes nothing";
        EXPECT_EQ(e.process_command_list(0, 4), 31u);
        EXPECT_EQ(headers.records.size(), 2u) << "slots 30 and 31 only";
    }
    // A port beyond the image list (no device), or a port not running: nothing is fetched.
    Rig r(mfw::Params{{"image_path", img.path + ","}});
    r.startPort(2);
    r.command(2, 0, 0xE0, 0, 0);
    r.command(0, 0, 0xE0, 0, 0);
    r.ram.log.clear();
    r.wr(Rig::port(2, 0x38), 1);
    r.wr(Rig::port(0, 0x38), 1);
    EXPECT_TRUE(r.ram.log.empty());
}

TEST(AhciDma, PrdtRules) {
    Image img("ahci_prdt.img", 16u << 20, 0x5A);
    Rig r(mfw::Params{{"image_path", img.path}});
    r.startPort();
    // Two entries of 512 bytes for a 4096-byte read: 1024 bytes land, the count adds those.
    r.command(0, 0, 0x25, 0, 8, 0, {512, 512});
    r.wr(Rig::port(0, 0x38), 1);
    EXPECT_EQ(1024u, r.prdByteCount(0, 0));
    EXPECT_EQ(0x5A, r.ram.bytes[sata_rig::kData + 1023]);
    EXPECT_EQ(0, r.ram.bytes[sata_rig::kData + 1024]);
    // No entries: a message, nothing written, an abort status.
    r.command(0, 1, 0x25, 0, 1, 0, {});
    r.wr(Rig::port(0, 0x38), 2);
    EXPECT_NE(std::string::npos, r.allMessages().find("No PRDT entries available"));
    EXPECT_EQ(0u, r.prdByteCount(0, 1));
    EXPECT_EQ(0x01, r.fisByte(0, 0x42));
    // A PRDT entry that cannot be read fails the transfer.
    r.messages.clear();
    r.command(0, 2, 0x25, 0, 1, 0, {512});
    r.ram.failAt.insert(sata_rig::kTable + 0x1000 * 2 + 0x80);
    r.wr(Rig::port(0, 0x38), 4);
    EXPECT_NE(std::string::npos, r.allMessages().find("DMA data write error"));
    EXPECT_EQ(0u, r.prdByteCount(0, 2));
    // 4 KiB page cutting of one entry at ...F00.
    r.ram.failAt.clear();
    r.ram.log.clear();
    r.command(0, 3, 0x25, 0, 16, 0, {8192});
    const uint64_t t = sata_rig::kTable + 0x1000 * 3;
    r.ram.put64(t + 0x80, 0x200F00);
    r.wr(Rig::port(0, 0x38), 8);
    std::vector<uint32_t> writes;
    for (const auto& e : r.ram.log)
        if (e.first == 'W' && e.second.first >= 0x200000 && e.second.first < 0x300000) writes.push_back(e.second.second);
    EXPECT_EQ((std::vector<uint32_t>{256, 4096, 3840}), writes);
}

TEST(AhciStore, RefusalsAndLocking) {
    struct Case {
        const char* name;
        uint64_t bytes;
        const char* message;
    } cases[] = {
        {"8 MiB", 8388608, ""},
        {"short", 8388096, "must be at least 8 MiB"},
        {"ragged", 8388609, "is not a multiple of 512 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img("ahci_size.img", c.bytes);
        Rig r(mfw::Params{{"image_path", img.path}});
        EXPECT_EQ(*c.message ? 0u : 0x133u, r.rd(Rig::port(0, 0x28)));
        EXPECT_EQ(1u, r.rd(0x0C));
        if (*c.message) EXPECT_NE(std::string::npos, r.allMessages().find(c.message)) << r.allMessages();
        else EXPECT_EQ("", r.allMessages());
    }
    // The same image twice: the second port is refused, in the words of any image that does not open.
    Image img("ahci_lock.img", 16u << 20);
    Rig twice(mfw::Params{{"image_path", img.path + "," + img.path}});
    EXPECT_EQ(0x133u, twice.rd(Rig::port(0, 0x28)));
    EXPECT_EQ(0u, twice.rd(Rig::port(1, 0x28)));
    EXPECT_EQ("BackendStorage::open_image(): Error while opening image file '" + img.path + "'\n", twice.allMessages());
}

// A read whose host read fails or comes up short answers the abort status and moves nothing:
// the target's buffer keeps its contents.
TEST(AhciStore, AFailedHostReadLeavesTheTargetBufferAsItWas) {
    for (const char* how : {"injected EIO", "image shrunk under the disk"}) {
        for (uint8_t cmd : {uint8_t(0x25), uint8_t(0x60)}) {
            SCOPED_TRACE(std::string(how) + ", command " + std::to_string(cmd));
            Image img("ahci_fail.img", 16u << 20, 0x77);
            Rig r(mfw::Params{{"image_path", img.path}});
            r.startPort();
            const bool injected = std::string(how) == "injected EIO";
            if (injected) mfw_virtio::injectReadError(EIO);
            else ASSERT_EQ(0, ::truncate(img.path.c_str(), 4096 + 100));
            std::fill(r.ram.bytes.begin() + sata_rig::kData, r.ram.bytes.begin() + sata_rig::kData + 8192, 0x5A);
            // Sectors 0 to 15: the shrunk file still holds the first eight and a part of the ninth.
            if (cmd == 0x25) r.command(0, 0, cmd, 0, 16, 0, {8192});
            else r.command(0, 0, cmd, 0, 0, 16, {8192});
            r.wr(Rig::port(0, 0x38), 1);
            mfw_virtio::injectReadError(0);
            EXPECT_EQ(0x01, r.fisByte(0, 0x42)) << "error status";
            EXPECT_EQ(0u, r.prdByteCount(0, 0));
            for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(0x5A, r.ram.bytes[sata_rig::kData + i]) << "byte " << i;
            EXPECT_NE(std::string::npos, r.allMessages().find("Host read of image file '" + img.path + "' failed"))
                << r.allMessages();
            // A read the file can still serve completes.
            r.clearFis();
            r.command(0, 1, 0x25, 0, 8, 0, {4096});
            r.wr(Rig::port(0, 0x38), 2);
            EXPECT_EQ(0x00, r.fisByte(0, 0x42));
            EXPECT_EQ(0x77, r.ram.bytes[sata_rig::kData + 4095]);
        }
    }
}

// A write the host refuses (here past the process's file-size limit, EFBIG) answers the abort
// status with the store's line naming the sector, then the device's; the image is unchanged.
TEST(AhciStore, AFailedHostWriteIsSaidAndAborted) {
    Image img("ahci_wfail.img", 16u << 20, 0x77);
    Rig r(mfw::Params{{"image_path", img.path}});
    r.startPort();
    std::fill(r.ram.bytes.begin() + sata_rig::kData, r.ram.bytes.begin() + sata_rig::kData + 4096, 0x5A);
    rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    small.rlim_cur = 8u << 20;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    r.command(0, 0, 0x35, 16384, 8, 0, {4096}); // WRITE DMA EXT at byte 8 MiB
    r.wr(Rig::port(0, 0x38), 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(0x01, r.fisByte(0, 0x42)) << "error status";
    EXPECT_EQ(0x04, r.fisByte(0, 0x43));
    EXPECT_EQ("BackendStorage::write_sectors(): Error: Host write of image file '" + img.path +
                  "' failed at sector 16384.\nBackend storage write failed\n",
              r.allMessages());
    std::ifstream f(img.path, std::ios::binary);
    f.seekg(8 << 20);
    std::vector<char> back(4096);
    f.read(back.data(), 4096);
    EXPECT_EQ(std::vector<char>(4096, char(0x77)), back) << "nothing written";
    // Within the limit the same write goes through.
    r.clearFis();
    r.messages.clear();
    r.command(0, 1, 0x35, 0, 8, 0, {4096});
    r.wr(Rig::port(0, 0x38), 2);
    EXPECT_EQ(0x00, r.fisByte(0, 0x42));
    EXPECT_EQ("", r.allMessages());
}

TEST(AhciComponent, ImageListAndIdentify) {
    struct Case {
        std::string value;
        uint32_t pi;
    } cases[] = {{"", 0x1}, {"a.img,,b.img", 0x7}, {"a.img,", 0x3}, {"'x,y.img'", 0x1}};
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"image_path", c.value}});
        EXPECT_EQ(c.pi, r.rd(0x0C)) << c.value;
    }
    std::string many;
    for (int i = 0; i < 40; ++i) many += "d" + std::to_string(i) + ".img,";
    EXPECT_EQ(32u, ahci_ns::splitImagePaths(many).size());
    EXPECT_EQ("x,y.img", ahci_ns::splitImagePaths("'x,y.img'")[0]);
    EXPECT_STREQ("FLUSH_CACHE", ahci_ns::commandName(0xE7));
    EXPECT_STREQ("<unknown>", ahci_ns::commandName(0x12));
    EXPECT_EQ(70u, ahci_ns::commandRows().size());

    Rig bad(mfw::Params{{"force_mode", "dma"}});
    EXPECT_NE(std::string::npos, bad.allMessages().find("AHCI/SATA: Unknown mode 'dma' for 'force_mode' parameter."));
    EXPECT_EQ(0x0108, bad.ahci->engine().device(0)->identify()[76]);
    Rig pio(mfw::Params{{"force_mode", "PIO"}});
    const uint16_t* w = pio.ahci->engine().device(0)->identify();
    EXPECT_EQ(0x0E00, w[49]);
    EXPECT_EQ(0, w[88]);
    EXPECT_EQ(0x0008, w[76]);
    EXPECT_EQ(0x5145, w[10]);
    EXPECT_EQ(0x302E, w[23]);
}

namespace {
const char* kindName(uint32_t kind) {
    switch (kind) {
    case RZO::v1::FIELD_UNSIGNED: return "unsigned";
    case RZO::v1::FIELD_BOOL: return "bool";
    case RZO::v1::FIELD_ENUM: return "enum";
    case RZO::v1::FIELD_STRING: return "text";
    default: return "other";
    }
}
} // namespace

// The 25 sources as a plugin lists them: name, description, each field with its kind, size (or
// largest length) and value names, against the listing of the controller's documentation.
// The field types of the register, interrupt, sub-command and command fields carry the values
// their listings name.
TEST(AhciTrace, TheFieldEnumsHoldTheListedValues) {
    using namespace ahci_ns;
    struct Value {
        uint32_t value, want;
    } values[] = {{uint32_t(ghc_enum_t::CAP), 0},          {uint32_t(ghc_enum_t::BOHC), 40},
                  {uint32_t(ghc_enum_t::ghc_enum_t_last), 41}, {uint32_t(port_enum_t::PxCI), 56},
                  {uint32_t(port_enum_t::PxVS), 112},       {uint32_t(port_enum_t::port_enum_t_last), 113},
                  {uint32_t(port_intr_enum_t::PRCE_INTRRUPT), 22}, {uint32_t(port_intr_enum_t::CPDE_INTRRUPT), 31},
                  {uint32_t(sub_cmd_enum_t::SET_TRANSFER_MODE), 3}, {uint32_t(sub_cmd_enum_t::ENABLE_REVERTING_POD), 0xCC}};
    for (const Value& v : values) EXPECT_EQ(v.value, v.want);
    EXPECT_STREQ(commandName(uint32_t(opcode_enum_t::IDENTIFY_DEVICE)), "IDENTIFY_DEVICE");
    EXPECT_STREQ(commandName(uint32_t(opcode_enum_t::ACCESSIBLE_MAX_ADDRESS_EXT)), "ACCESSIBLE_MAX_ADDRESS_EXT");
    EXPECT_STREQ(commandName(uint32_t(opcode_enum_t::CMD_ERROR)), "CMD_ERROR");
    EXPECT_EQ(uint32_t(opcode_enum_t::CMD_ERROR), 0xFFu);
}

TEST(AhciTrace, TheSourcesAsAPluginListsThem) {
    Rig r;
    mfw::ComponentTrace& ct = r.ahci->debugObject()->componentTrace();
    std::ostringstream out;
    for (uint32_t i = 0; i < ct.getNumOfTraceSources(); ++i) {
        const RZO::v1::TraceSource* s = ct.getTraceSource(i);
        const std::string name = s->getName();
        if (name.rfind("CHECKPOINT_", 0) == 0) continue;
        out << name << " \"" << s->getDescription() << "\"\n";
        for (uint32_t f = 0; f < s->getNumFields(); ++f) {
            const RZO::v1::EventFieldType* t = s->getField(f);
            out << "  " << t->getName() << " " << kindName(t->getKind()) << " ";
            if (t->getSize()) out << t->getSize();
            else out << "max " << t->getMaxSize();
            out << " \"" << t->getDescription() << "\"";
            for (uint32_t v = 0; v < t->getNumEnumValues(); ++v)
                out << (v % 6 ? " " : "\n    ") << t->getEnumValue(v).value << "=" << t->getEnumValue(v).name;
            out << "\n";
        }
    }
    std::ifstream golden(VP_SATA_TRACE_GOLDEN);
    std::stringstream want;
    want << golden.rdbuf();
    // After a reviewed change: VP_UPDATE_GOLDEN=1 rewrites it.
    if (std::getenv("VP_UPDATE_GOLDEN")) std::ofstream(VP_SATA_TRACE_GOLDEN) << out.str();
    EXPECT_EQ(want.str(), out.str());
    EXPECT_EQ(70u, r.ahci->trace().ataCommand.getField(6)->getNumEnumValues());
}

namespace {
// A plugin's subscription to one source, found by name in the controller's component trace.
struct PluginHears : sata_rig::TraceRecorder {
    PluginHears(ahci_ns::ahci_sata_t& controller, const char* name) {
        RZO::v1::TraceSource* s = controller.debugObject()->componentTrace().getTraceSourceByName(name);
        EXPECT_NE(nullptr, s) << name;
        if (!s) return;
        eventClass = s->getEventClass((1u << s->getNumFields()) - 1);
        eventClass->RegisterCallback(&onFire, this);
    }
};

uint64_t wallMicroseconds() {
    uint64_t t = 0;
    ::getTimeOfDayMicroseconds(t);
    return t;
}
} // namespace

// The six storage sources as a plugin hears them: each read and write of an image with its port,
// first sector and count, then every sector's 512 bytes in order; a trim through the store; and
// the throughput, at most once a second of host time and only over accesses made while it was
// heard. The host clock is read only to know what must hold, never waited on for a result.
TEST(AhciTrace, TheStorageSourcesHearEachAccessOfTheImages) {
    Image first("ahci_bs0.img", 8u << 20), second("ahci_bs1.img", 8u << 20);
    {
        std::fstream f(second.path, std::ios::in | std::ios::out | std::ios::binary);
        for (uint32_t k = 0; k < 40; ++k) {
            const std::vector<char> s(512, char(0xB0 + k));
            f.write(s.data(), 512);
        }
    }
    const uint64_t built = wallMicroseconds();
    Rig r(mfw::Params{{"image_path", first.path + "," + second.path}});
    PluginHears read(*r.ahci, "SATA_BS_READ"), readData(*r.ahci, "SATA_BS_READ_DATA"),
        write(*r.ahci, "SATA_BS_WRITE"), writeData(*r.ahci, "SATA_BS_WRITE_DATA"), trim(*r.ahci, "SATA_BS_TRIM");
    r.startPort(1);
    // READ DMA EXT of sectors 30 and 31 on port 1, then WRITE DMA EXT of sector 5 there.
    r.command(1, 0, 0x25, 30, 2, 0, {1024});
    r.wr(Rig::port(1, 0x38), 1);
    for (uint32_t i = 0; i < 512; ++i) r.ram.bytes[sata_rig::kData + 0x8000 + i] = uint8_t(i);
    r.command(1, 1, 0x35, 5, 1, 0, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x8000);
    r.wr(Rig::port(1, 0x38), 2);
    EXPECT_EQ("", r.allMessages());
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{1, 30, 2}}), read.records);
    ASSERT_EQ(2u, readData.records.size());
    for (uint64_t k = 0; k < 2; ++k) {
        EXPECT_EQ((std::vector<uint64_t>{1, 30 + k, 512}), readData.records[k]);
        EXPECT_EQ(std::string(512, char(0xB0 + 30 + k)), readData.bytes[k]);
    }
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{1, 5, 1}}), write.records);
    ASSERT_EQ(1u, writeData.records.size());
    EXPECT_EQ((std::vector<uint64_t>{1, 5, 512}), writeData.records[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.ram.bytes[sata_rig::kData + 0x8000]), 512), writeData.bytes[0]);
    // No command trims; the store's own trim is heard with its range.
    EXPECT_TRUE(trim.records.empty());
    EXPECT_TRUE(r.ahci->engine().device(1)->store().trim_sectors(16383, 1));
    EXPECT_FALSE(r.ahci->engine().device(1)->store().trim_sectors(16383, 2));
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{1, 16383, 1}}), trim.records);

    // 64 KiB written while the throughput is unheard; then it is heard, over reads of 64 KiB.
    r.command(1, 3, 0x35, 100, 128, 0, {65536});
    r.wr(Rig::port(1, 0x38), 8);
    PluginHears perf(*r.ahci, "SATA_BS_PERF");
    const auto readSector = [&r](uint64_t lba) {
        r.command(1, 2, 0x25, lba, 128, 0, {65536});
        r.wr(Rig::port(1, 0x38), 4);
    };
    readSector(1000);
    const uint64_t quick = wallMicroseconds();
    // An interval starts when the store is made, and a report needs more than a second of it.
    if (quick - built < 1000000) {
        EXPECT_TRUE(perf.records.empty());
    }
    const size_t before = perf.records.size();
    const uint64_t last = wallMicroseconds();
    // Bounded only to catch a clock that stands still.
    for (int i = 0; i < 400 && wallMicroseconds() - last <= 1000000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    readSector(2000);
    ASSERT_EQ(before + 1, perf.records.size()) << "more than a second after the last report or the start";
    EXPECT_EQ(1u, perf.records.back()[0]) << "SATA_PORT";
    // A text value counts its terminating zero.
    ASSERT_FALSE(perf.bytes.back().empty());
    EXPECT_EQ('\0', perf.bytes.back().back());
    const std::string text = perf.bytes.back().c_str();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(" *([0-9]+\\.[0-9]{3})MB/s +([0-9]+\\.[0-9]{3})MB/s "
                                                     "+([0-9]+\\.[0-9]{3})MB/s \\(throughput/read/write\\)")))
        << text;
    EXPECT_EQ(m[1], m[2]) << "read-only traffic: the throughput is the read rate";
    EXPECT_EQ("0.000", m[3].str()) << "the write made while unheard is not counted";
    EXPECT_NE("0.000", m[2].str()) << "the reads are";
    const uint64_t reported = wallMicroseconds();
    readSector(3000);
    if (wallMicroseconds() - reported < 1000000) {
        EXPECT_EQ(before + 1, perf.records.size()) << "a second read at once reports nothing";
    }
}

TEST(AhciComponent, DebugAccessesAndResetKeepState) {
    Rig r;
    r.wr(Rig::port(0, 0x2C), 0x301);
    sata_rig::TraceRecorder reads, writes;
    reads.attach(r.ahci->trace().portRead);
    writes.attach(r.ahci->trace().portWrite);
    // A debugger's write succeeds and changes nothing: not a plain register, not an enable.
    for (const auto& [offset, value] : {std::pair<uint32_t, uint32_t>{0x2C, 0x300}, {0x14, 0x7D8000FF}}) {
        const uint32_t before = r.rd(Rig::port(0, offset));
        EXPECT_TRUE(r.bus->write(Rig::port(0, offset), 2, &value, true, nullptr));
        EXPECT_EQ(before, r.rd(Rig::port(0, offset))) << std::hex << offset;
    }
    EXPECT_TRUE(writes.records.empty());
    // Nor does it issue a command that is ready in the list: no DMA follows.
    {
        Rig s;
        s.startPort(0);
        s.command(0, 0, 0xEC, 0, 0, 0, {512});
        s.ram.log.clear();
        const uint32_t ci = 1;
        EXPECT_TRUE(s.bus->write(Rig::port(0, 0x38), 2, &ci, true, nullptr));
        EXPECT_TRUE(s.ram.log.empty()) << s.ram.log.size() << " DMA accesses";
        EXPECT_EQ(0u, s.rd(Rig::port(0, 0x38)));
    }
    // Its read is a read, traced.
    const size_t readsBefore = reads.records.size();
    uint32_t got = 0;
    EXPECT_TRUE(r.bus->read(Rig::port(0, 0x2C), 2, &got, true, nullptr));
    EXPECT_EQ(0x301u, got);
    EXPECT_EQ(readsBefore + 1, reads.records.size());
    // Neither a platform reset nor GHC.HR returns a register to its reset value.
    r.control.reset(0);
    r.wr(0x04, 1);
    EXPECT_EQ(0x301u, r.rd(Rig::port(0, 0x2C)));
}

// A debugger finds the controller's interface in its map under the controller's own name, with
// no register group, register or memory space, and no extended-features register to read.
TEST(AhciComponent, TheDebugInterfaceIsNamedByTheInstanceAndHoldsNoRegisters) {
    Rig r;
    mfw::MFWControlProtocol::HUVEMap map;
    r.control.populateHUVEMap(map, "");
    std::string keys;
    for (const auto& e : map) keys += "'" + e.first + "' ";
    ASSERT_EQ(1u, map.count("ahci")) << keys;
    ASSERT_NE(nullptr, map["ahci"]);
    auto* huve = static_cast<vrtapi::HUVE*>(map["ahci"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEXfaceGetFeatures(&features));
    EXPECT_STREQ("top:ahci", features.targetName);
    EXPECT_STREQ("0.11.34", features.targetVersion);
    EXPECT_EQ(0u, features.nrRegisterGroups);
    EXPECT_EQ(0u, features.nrMemSpaces);
    EXPECT_FALSE(features.nExtendedTargetFeaturesRegNumValid);
    // Nor a feature command of its own.
    char answer[64] = "-";
    EXPECT_EQ(vrtapi::HUVE_STATUS_UnknownCommand, huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer));
    EXPECT_STREQ("-", answer);
    vrtapi::HUVERegGroup_t group;
    uint32_t n = 0;
    const vrtapi::HUVEReturn_t groups = huve->HUVERegGetGroups(0, 1, &n, &group);
    EXPECT_TRUE(groups != vrtapi::HUVE_STATUS_OK || n == 0) << group.name;
}

// Making a controller sends its usage record to the engine, once per controller.
TEST(AhciComponent, EachControllerSendsItsUsageRecord) {
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    vp_testing::WithAnalyticsEngine<rig::NoEngine> context;
    {
        Rig one(mfw::Params{}, &context);
        Rig two(mfw::Params{}, &context);
    }
    using Records = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Records{{"QevIP", "AHCI_SATA"}, {"QevIP", "AHCI_SATA"}}), context.engine.records);
}

// Each refusal of the store is one line of its own on the controller's error stream: the size
// rules at construction, a disk without an image and ranges past the end through the commands,
// and the refusals no command reaches through the store itself.
TEST(AhciStore, EveryRefusalIsOneLineOfItsOwn) {
    const std::string head = "BackendStorage::open_image(): Error: Plain image file '";
    {
        // A refused image leaves its port without a disk, and the board runs on past its reset.
        Image ragged("ahci_ragged.img", 8388609);
        Rig r(mfw::Params{{"image_path", ragged.path}});
        EXPECT_EQ(head + ragged.path + "' is not a multiple of 512 bytes.\n", r.allMessages());
        Image small("ahci_small.img", 8388096);
        Rig s(mfw::Params{{"image_path", small.path}});
        ASSERT_EQ(1u, s.messages.size()) << s.allMessages();
        EXPECT_EQ(head + small.path +
                      "' must be at least 8 MiB isn size, but is smaller. For smaller images the number of cylinders "
                      "in CHS format is found to be 0 which causes problems for certain tools like fdisk. Please use an "
                      "image with at least 8 MiB.\n",
                  s.messages[0].first);
        EXPECT_EQ(-1, s.messages[0].second) << "an error";
        // An image that does not open gives the same one line whatever the cause.
        Image readOnly("ahci_ro.img", 8u << 20);
        ASSERT_EQ(0, chmod(readOnly.path.c_str(), 0444));
        std::vector<std::string> paths = {"/nonexistent/disk.img", ::testing::TempDir()};
        // Permission bits do not stop root.
        if (geteuid() != 0) paths.push_back(readOnly.path);
        for (const std::string& path : paths) {
            Rig m(mfw::Params{{"image_path", path}});
            EXPECT_EQ(0u, m.rd(Rig::port(0, 0x28))) << path << ": no disk";
            ASSERT_EQ(1u, m.messages.size()) << m.allMessages();
            EXPECT_EQ("BackendStorage::open_image(): Error while opening image file '" + path + "'\n",
                      m.messages[0].first);
            EXPECT_EQ(-1, m.messages[0].second) << path;
        }
        chmod(readOnly.path.c_str(), 0644);
        // A file without a size of its own is held to the size rules: a FIFO's end is no position,
        // a character device's is 0.
        const std::string fifo = readOnly.path + ".fifo";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
        Rig f(mfw::Params{{"image_path", fifo}});
        EXPECT_EQ(head + fifo + "' is not a multiple of 512 bytes.\n", f.allMessages());
        std::remove(fifo.c_str());
        Rig n(mfw::Params{{"image_path", "/dev/null"}});
        ASSERT_EQ(1u, n.messages.size()) << n.allMessages();
        EXPECT_EQ(0u, n.messages[0].first.find(head + "/dev/null' must be at least 8 MiB")) << n.allMessages();
    }
    Image img("ahci_lines.img", 8u << 20);
    struct Case {
        const char* name;
        const char* images;
        uint8_t cmd;
        uint64_t lba;
        const char* lines;
    } cases[] = {
        {"read without an image", "", 0x25, 0,
         "BackendStorage::read_sectors(): Error: Backend storage is not initialized.\nBackend storage read failed\n"},
        {"write without an image", "", 0x35, 0,
         "BackendStorage::write_sectors(): Error: Backend storage is not initialized.\nBackend storage write failed\n"},
        {"read past the end", "image", 0x25, 16383,
         "BackendStorage::read_sectors(): Error: Access beyond end of disk.\nBackend storage read failed\n"},
        {"write past the end", "image", 0x35, 16384,
         "BackendStorage::write_sectors(): Error: Access beyond end of disk.\nBackend storage write failed\n"},
        {"last sector", "image", 0x25, 16382, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(mfw::Params{{"image_path", *c.images ? img.path : ""}});
        r.startPort();
        r.command(0, 0, c.cmd, c.lba, 2, 0, {1024});
        r.messages.clear();
        r.wr(Rig::port(0, 0x38), 1);
        EXPECT_EQ(c.lines, r.allMessages());
        EXPECT_EQ(*c.lines ? 0x01 : 0x00, r.fisByte(0, 0x42)) << "status";
    }
    // No command trims, and every command hands the store its buffer.
    std::vector<std::string> said;
    ahci_ns::BackendStorage store;
    store.attach(0, nullptr, [&said](const std::string& text) { said.push_back(text); });
    EXPECT_FALSE(store.trim_sectors(0, 1));
    ASSERT_TRUE(store.open_image(img.path));
    EXPECT_FALSE(store.read_sectors(0, 1, nullptr));
    EXPECT_FALSE(store.write_sectors(0, 1, nullptr));
    EXPECT_FALSE(store.trim_sectors(16383, 2));
    EXPECT_TRUE(store.trim_sectors(16383, 1));
    EXPECT_EQ((std::vector<std::string>{"BackendStorage::trim_sectors(): Error: Backend storage is not initialized.",
                                        "BackendStorage::read_sectors(): Error: Missing output buffer.",
                                        "BackendStorage::write_sectors(): Error: Missing input buffer.",
                                        "BackendStorage::trim_sectors(): Error: Access beyond end of disk."}),
              said);
}

// A trace plugin that looks through the control port before configure and init finds the
// register-side and the command-level sources; the run keeps them.
TEST(AhciTrace, APluginListsTheSourcesBeforeTheRun) {
    ahci_ns::linkModels();
    rig::NoEngine context;
    mfw::ComponentFactory* f = gen::newComponentFactory("AHCI_SATA");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top:ahci", &context, mfw::Params{}));
    f->release();
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    ASSERT_TRUE(control.connectTo(c->findPort("$control")));
    auto names = [&] { return vp_testing::traceSourceNames(control, c->getName()); };
    const std::vector<std::string> before = names();
    for (const char* n : {"AHCI_REG_GHC_READ", "AHCI_REG_GHC_WRITE", "AHCI_REG_PORT_READ", "AHCI_REG_PORT_WRITE",
                          "ArchMsg.Error.invalid_access_width", "ArchMsg.Error.invalid_register", "MSI_INTERRUPT",
                          "CMD_SLOT", "ATA_COMMAND"})
        EXPECT_NE(std::find(before.begin(), before.end(), n), before.end()) << n;
    control.configure(mfw::Params{});
    control.init();
    control.reset(0);
    const std::vector<std::string> after = names();
    for (const std::string& n : before) EXPECT_NE(std::find(after.begin(), after.end(), n), after.end()) << n;
    control.terminate();
    control.disconnectAll();
}
