// The message-handling unit: doorbell channels, the secure configuration and violations,
// identification, invalid addresses and the reset input.
#include <gtest/gtest.h>

#include "timers_harness.h"

using namespace timers_test;
using timers::MhuCore;

namespace {

// Drives the core directly, with no component shell or bus in between, and listens on four of its
// outputs. write() hands the result back so a test can expect a refusal. read() itself expects OK,
// so a test of a refused read has to call readAt instead.
struct Mhu {
    MhuCore core;
    Probe scpL, scpH, scpS, cpuS;
    Mhu() {
        core.setName("scp_mhu0");
        core.SCP_INTR_L.connectTo(scpL.port);
        core.SCP_INTR_H.connectTo(scpH.port);
        core.SCP_INTR_S.connectTo(scpS.port);
        core.CPU_INTR_S.connectTo(cpuS.port);
    }
    pv::Tx_Result write(uint64_t off, uint32_t v, bool ns = false, uint32_t bytes = 4) {
        return writeAt([&](pv::WriteTransaction t) { return core.write(t); }, off, bytes, v, ns);
    }
    uint64_t read(uint64_t off, bool ns = false, uint32_t bytes = 4) {
        uint64_t v = 0;
        EXPECT_EQ(readAt([&](pv::ReadTransaction t) { return core.read(t); }, off, bytes, v, ns), pv::Tx_Result::OK);
        return v;
    }
};

} // namespace

// Offsets 0x000, 0x008 and 0x010 act as status, set and clear of one channel. Writing 1 and then 2
// to the set offset accumulates to 3, and clearing 1 leaves 2. Writes of 0 change nothing and
// drive no level.
TEST(Mhu, SetAndClearDriveTheChannelOutput) {
    Mhu m;
    ASSERT_EQ(m.write(0x008, 1), pv::Tx_Result::OK);
    ASSERT_EQ(m.write(0x008, 2), pv::Tx_Result::OK);
    EXPECT_EQ(m.read(0x000), 3u);
    EXPECT_EQ(m.scpL.count(mfw::Signal::Set), 2u) << "driven on every set";
    EXPECT_EQ(m.read(0x008), 0u);
    ASSERT_EQ(m.write(0x010, 1), pv::Tx_Result::OK);
    EXPECT_EQ(m.read(0x000), 2u);
    EXPECT_FALSE(m.scpL.set()) << "clear drives clear whatever bits remain";
    const std::size_t levels = m.scpL.levels.size();
    m.write(0x008, 0);
    m.write(0x010, 0);
    EXPECT_EQ(m.scpL.levels.size(), levels);
    EXPECT_EQ(m.read(0x000), 2u);
    // The violation flag is not software's to set or clear on the SCP secure channel.
    const std::size_t s = m.scpS.levels.size();
    m.write(0x208, 0x80000000);
    EXPECT_EQ(m.read(0x200), 0u);
    EXPECT_EQ(m.scpS.levels.size(), s);
    // The same bit on the channel at 0x300 is ordinary data: it is stored and raises that
    // channel's output.
    m.write(0x308, 0x80000000);
    EXPECT_EQ(m.read(0x300), 0x80000000u);
    EXPECT_TRUE(m.cpuS.set());
    // 2-byte read of the upper half; refused widths.
    m.write(0x008, 0xABCD0000);
    // The status is now 0xABCD0002, because the earlier 2 is still set, so the half at 0x002 reads
    // 0xABCD.
    EXPECT_EQ(m.read(0x002, false, 2), 0xABCDu);
    EXPECT_EQ(m.write(0x008, 1, false, 2), pv::Tx_Result::ABORT);
    uint64_t v = 0;
    EXPECT_EQ(readAt([&](pv::ReadTransaction t) { return m.core.read(t); }, 0x000, 8, v), pv::Tx_Result::ABORT);
}

TEST(Mhu, SecureConfigurationRestrictsTheSecureChannels) {
    Mhu m;
    ASSERT_EQ(m.write(0x400, 0xFFFFFFFF), pv::Tx_Result::OK);
    // Only bit 0 of the configuration is kept. While it is 1, non-secure accesses to the secure
    // channels count as violations, which the next steps rely on.
    EXPECT_EQ(m.read(0x400), 1u);
    m.write(0x208, 0x5);
    EXPECT_EQ(m.read(0x200, true), 0x80000005u) << "a violating read returns the status with the flag";
    EXPECT_TRUE(m.scpS.set());
    // A non-secure write cannot lift the restriction: the stored value stays 1.
    m.write(0x400, 0, true);
    EXPECT_EQ(m.core.scfg(), 1u);
    m.write(0x008, 4, true);
    EXPECT_EQ(m.read(0x000), 4u) << "low-priority channels are open to all";
    m.write(0x210, 0xFFFFFFFF);
    EXPECT_EQ(m.read(0x200), 0x80000000u) << "the clear keeps the violation flag";
    EXPECT_FALSE(m.scpS.set());
    // Debug accesses are secure and never violate.
    m.core.writeRegister(0x308, 1, true);
    // Had the debug write or read counted as a violation, bit 31 would be set and the value would
    // be 0x80000001.
    EXPECT_EQ(m.core.readRegister(0x300, true), 1u);
}

TEST(Mhu, IdentificationInvalidAddressesAndReset) {
    Mhu m;
    EXPECT_EQ(m.read(0xFE0), 0xC7u);
    EXPECT_EQ(m.read(0xFE8), 0x1Du);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.read(0x004), 0u);
    // A halfword at 0x006 is reported under its word's address, so the same 0x4 line appears twice
    // in the output. The read of 0xFEC adds no line: it is a valid register that holds 0.
    EXPECT_EQ(m.read(0x006, false, 2), 0u);
    EXPECT_EQ(m.read(0xFEC), 0u);
    m.write(0xFE0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "scp_mhu0: Access(read) Error: Invalid address 0x4\n"
              "scp_mhu0: Access(read) Error: Invalid address 0x4\n"
              "scp_mhu0: Access(write) Error: Invalid address 0xfe0\n");
    m.write(0x028, 1);
    ASSERT_TRUE(m.scpH.set());
    // Drives the reset input through a signal of its own. The status drops to 0, yet the probe
    // sees no Clear.
    Quorvel_Top_NMS::Signal_93 line;
    line.connectTo(m.core.mhu_reset);
    line.setValue(mfw::Signal::Set);
    EXPECT_EQ(m.read(0x020), 0u);
    EXPECT_TRUE(m.scpH.set()) << "outputs keep their level";
}

// Takes the path of a real platform: factory, configure, init and reset, then a non-secure bus
// write that has to reach the CPU_INTR_L output. The final control reset must clear the status as
// well.
TEST(MhuComponent, BuiltByTypeNameWithDebugRegisters) {
    Bench b("Doru_SCP_MHU", {{"pvbusslave.size", "0x1000"}});
    Probe cpuL;
    b.device->findPort("CPU_INTR_L").connectTo(cpuL.port);
    b.start();
    auto* mhu = b.as<Quorvel_Top_NMS::Component__Doru_SCP_MHU>();
    ASSERT_NE(mhu, nullptr);
    auto& g = b.bus("pvbus_s", true);
    ASSERT_TRUE(g.write32(0x108, 0x10));
    EXPECT_TRUE(cpuL.set());
    EXPECT_EQ(mhu->registerRead(0x100), 0x10u);
    EXPECT_EQ(mhu->debugRegisters().size(), 28u);
    EXPECT_EQ(mhu->getPropertyText("description"), "Doru Message Handling Unit");
    b.control.reset(0);
    EXPECT_EQ(mhu->registerRead(0x100), 0u);
}

// SystemC's library refers to this function, so the program has to define it with default
// visibility. It does no work.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
