// A poisoned command read reaches the RAS records when its command is exposed as CERROR_ABT,
// not when the read returns: software's command queue in RAM, the SMMU's register port, the
// built-in records read back through it, and the memory's poison report for the queue's read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "tlu170/ras.h"
#include "vp_testing/trace_listener.h"

namespace {

constexpr uint64_t kRam = 0x100000, kCmdq = 0x8000;
constexpr uint32_t kCR0 = 0x20, kGERROR = 0x60, kCMDQ_BASE = 0x90, kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C;
constexpr uint32_t kTcuStatus = 0x8E90;  // ERR<n>STATUS of the TCU's record

mfw::Params parameters() {
    auto dec = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = dec((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = dec((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4));
    p["SMMU_S_IDR0"] = dec(1u << 24);
    p["SMMU_S_IDR1"] = dec(1u << 31);
    p["size_of_register_file"] = dec(0x100000);
    p["ras"] = "tlu170";
    return p;
}

// The memory reports poison in one 8-byte word of the command queue's table.
struct PoisonedWord : smmuv3::own_access_hook_if {
    uint64_t address = 0;
    smmuv3::poison_annotations_t poison_of(uint64_t a, uint32_t bytes, bool is_read) override {
        smmuv3::poison_annotations_t p;
        if (is_read && address >= a && address < a + bytes) p.beats = uint64_t(1) << ((address - a) / 8);
        return p;
    }
};

// The SMMU's walks and queue reads go to RAM; software writes the queue straight into it.
struct Rig {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    pv::TransactionGenerator *sw = nullptr, *mem = nullptr;
    PoisonedWord hook;
    vp_testing::TraceListener commentary;

    Rig() {
        TLU170::install_ras_builders();
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, parameters()));
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        smmu->controlInit();
        smmu->controlReset(0);
        smmu->model().set_own_access_hook(&hook);
        smmu->model().commentary().defineFields();
        commentary.listen(smmu->model().commentary());
    }
    void reg(uint32_t off, uint32_t v) {
        sw->setNonSecure(true);
        ASSERT_TRUE(sw->write32(off, v));
    }
    uint32_t reg(uint32_t off) {
        sw->setNonSecure(true);
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    uint64_t secure64(uint32_t off) {
        sw->setNonSecure(false);
        uint64_t v = 0;
        EXPECT_TRUE(sw->read64(off, &v));
        return v;
    }
    void command(uint32_t slot, uint64_t w0) {
        ASSERT_TRUE(mem->write64(kCmdq + 16 * slot, w0));
        ASSERT_TRUE(mem->write64(kCmdq + 16 * slot + 8, 0));
    }
    // The Non-secure queue of 16 commands, enabled with empty pointers, then `n` commands.
    void run(uint32_t n) {
        reg(kCMDQ_BASE, uint32_t(kCmdq | 4));
        reg(kCMDQ_BASE + 4, 0);
        reg(kCMDQ_PROD, 0);
        reg(kCMDQ_CONS, 0);
        reg(kCR0, 8);
        reg(kCMDQ_PROD, n);
    }
    // The index of the first commentary line holding `what`, or -1.
    int line(const std::string& what) const {
        for (std::size_t i = 0; i < commentary.events.size(); ++i)
            if (commentary.events[i][0].find(what) != std::string::npos) return int(i);
        return -1;
    }
};

} // namespace

// The poisoned third command is exposed as CERROR_ABT at its CONS, and only then does the TCU's
// record take the error; a poisoned command behind an illegal one is never consumed, so the
// records stay clear while CERROR_ILL stops the queue.
TEST(SMMURas, APoisonedCommandRaisesItsRecordWhenItIsExposed) {
    const char* raised = "ns-cmdq: Raised RAS error UER on the CMDQ due to ns-0x0000000000008000 Poisoned beats: 5";
    const struct {
        const char* what;
        uint64_t first;  // the first command
        uint32_t cons, cerror;
        bool record;
    } rows[] = {
        {"poison consumed", 0x10, 2, 2, true},  // CMD_TLBI_NH_ALL
        {"behind an illegal command", 0x31, 0, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.command(0, row.first);
        r.command(1, 0x10);
        r.command(2, 0x10);
        r.command(3, 0x46);  // CMD_SYNC
        r.hook.address = kCmdq + 16 * 2 + 8;  // word 1 of the third command
        r.run(4);
        const uint32_t cons = r.reg(kCMDQ_CONS);
        EXPECT_EQ(row.cons, cons & 0xFFFFF);
        EXPECT_EQ(row.cerror, (cons >> 24) & 0x7F);
        EXPECT_EQ(1u, r.reg(kGERROR) & 1) << "GERROR.CMDQ_ERR";
        const int exposed = r.line("Non-secure CMDQ: Poison command ns_cmd_id:2 at CONS: 2 is now generating "
                                   "CERROR_ABT and exposing any RAS record.");
        const int heard = r.line(raised);
        EXPECT_EQ(row.record, exposed >= 0);
        EXPECT_EQ(row.record, heard >= 0);
        if (row.record) {
            EXPECT_EQ(exposed + 1, heard) << "the record follows the exposure";
        }
        EXPECT_EQ(row.record, (r.secure64(kTcuStatus) >> 29 & 3) == 3) << "ERR<n>STATUS.V and UE";
    }
}
