// The TLU_170 product: its configuration of the SMMUv3 component, its factory, ports and the
// product registers reached through the register port, as target software reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <vector>
#include <string>

#include "gen/factory_registry.h"
#include "pv/bus_master.h"
#include "smmuv3/pmcg_placement.h"
#include "smmuv3/pmu.h"
#include "tlu170/tlu170.h"
#include "vp_testing/trace_listener.h"

namespace {

struct ConfigCase {
    mfw::Params given;
    uint32_t idr0, idr5, pid2, pid3;
    const char* size;
    const char* ports;  // the port count the set holds afterwards; null: none
    const char* messages;
};

TEST(TLU170Configuration, IdentityFollowsVersionOasAndPortCount) {
    const char* bad = "Bad parameter 'version' = r1p1 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n";
    const ConfigCase cases[] = {
        {{}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", nullptr, ""},
        {{{"version", "r1p0"}}, 0x080F7E3F, 0x02000075, 0x1A, 0x00, "2097152", nullptr, ""},
        {{{"version", "r2p1"}}, 0x080F7E3F, 0x02000075, 0x2A, 0x10, "2097152", nullptr, ""},
        {{{"version", "r0p2"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x20, "2097152", nullptr, ""},
        // The numbers are read as strtoull reads them: blanks and a sign before the digits.
        {{{"version", "r 1p0"}}, 0x080F7E3F, 0x02000075, 0x1A, 0x00, "2097152", nullptr, ""},
        {{{"version", "r2p+1"}}, 0x080F7E3F, 0x02000075, 0x2A, 0x10, "2097152", nullptr, ""},
        {{{"version", "r1p1"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", nullptr, bad},
        {{{"version", "R0P0"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", nullptr,
         "Bad parameter 'version' = R0P0 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n"},
        {{{"sup_oas", "13"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", nullptr, ""},
        {{{"sup_oas", "2"}}, 0x080E7E3F, 0x02000072, 0x0A, 0x00, "2097152", nullptr, ""},
        {{{"sup_oas", "-1"}}, 0x080E7E3F, 0x02000077, 0x0A, 0x00, "2097152", nullptr, ""},  // all ones, & 7
        {{{"sup_oas", ""}}, 0x080E7E3F, 0x02000070, 0x0A, 0x00, "2097152", nullptr, ""},    // present: 0
        {{{"number_of_ports", "4294967298"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", "2", ""},  // 32 bits
        {{{"number_of_ports", "14"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", "14", ""},
        {{{"number_of_ports", "15"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "8388608", "15", ""},
        {{{"number_of_ports", "64"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "8388608", "62",
         "Parameter number_of_ports = 64 is above the 62 ports of the product; the model uses 62.\n"},
        {{{"number_of_ports", "0"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", "0", ""},  // not checked here
        // A bad version adds its line to what the reserved entry already held.
        {{{"__extra_error_message__", "prev\n"}, {"version", "r1p1"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152",
         nullptr,
         "prev\nBad parameter 'version' = r1p1 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n"},
        {{{"__extra_error_message__", "x"}}, 0x080E7E3F, 0x02000075, 0x0A, 0x00, "2097152", nullptr, "x"},
    };
    for (const ConfigCase& c : cases) {
        mfw::Params p = c.given;
        TLU170::applyProductConfiguration(p);
        SCOPED_TRACE(c.given.empty() ? std::string("defaults") : c.given.rbegin()->second);
        EXPECT_EQ(std::to_string(c.idr0), p["SMMU_IDR0"]);
        EXPECT_EQ(std::to_string(c.idr5), p["SMMU_IDR5"]);
        EXPECT_EQ(std::to_string(c.pid2), p["imp_def_PID2"]);
        EXPECT_EQ(std::to_string(c.pid3), p["imp_def_PID3"]);
        EXPECT_EQ(c.size, p["size_of_register_file"]);
        if (c.ports) {
            EXPECT_EQ(c.ports, p["number_of_ports"]);
        } else {
            EXPECT_EQ(0u, p.count("number_of_ports")) << "the product writes no port count";
        }
        EXPECT_EQ(c.messages, p["__extra_error_message__"]);
        EXPECT_EQ("TLU_170", p["kind_name"]);
        EXPECT_EQ(std::to_string(0x0E739D18u), p["SMMU_IDR1"]);
        EXPECT_EQ(std::to_string(0x5A70062Cu), p["SMMU_IIDR"]);
        EXPECT_EQ(std::to_string(0x80000018u), p["SMMU_S_IDR1"]);
        EXPECT_EQ("tlu170", p["ras"]);
        EXPECT_EQ("distributed-0", p["pmu"]);
    }
}

TEST(TLU170Configuration, RevisionTextsAndReplacedUserValues) {
    const std::pair<const char*, bool> texts[] = {{"r0p0", true}, {"r12p3", true}, {"r0p", false}, {"r0p0x", false},
                                                  {"R0P0", false}, {"r0", false}, {"", false}, {"rp0p", false},
                                                  {"rp00", false}, {"r0p", false}, {"r0p0 ", false}};
    for (const auto& t : texts) {
        TLU170::revision_t r;
        EXPECT_EQ(t.second, TLU170::parseRevisionText(t.first, r)) << t.first;
    }
    mfw::Params p{{"SMMU_IDR1", "1"}, {"rename_port.reset_in", "mine"}, {"list_of_pcie_mode", "0,1"}};
    TLU170::applyProductConfiguration(p);
    EXPECT_EQ(std::to_string(0x0E739D18u), p["SMMU_IDR1"]);
    EXPECT_EQ("tcu_reset_in", p["rename_port.reset_in"]);
    EXPECT_EQ("tbs_pvbus_s[63]", p["rename_port.pvbus_s[63]"]);
    EXPECT_EQ("UNUSED-pvbus_id_routed_m", p["rename_port.pvbus_id_routed_m"]);
    for (const char* n : {"ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID",
                          "imp_def_effective_ATTR_TYPES_OVR_is_false_per_port",
                          "non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger"})
        EXPECT_EQ("0,1", p[n]) << n;
}

// Kind 1 alone makes the register file; a TBU's identification shows the version's revision.
TEST(TLU170Configuration, ProductRegisterFileOfTheKindAndVersion) {
    EXPECT_EQ(nullptr, TLU170::createProductRegisterFile(0, "r0p0"));
    EXPECT_EQ(nullptr, TLU170::createProductRegisterFile(2, "r0p0"));
    const struct {
        const char* version;
        uint32_t pidr2, pidr3;
    } cases[] = {{"r2p1", 0x2A, 0x10}, {"r0p0", 0x0A, 0x00}, {"bad", 0xFFFFFFFAu, 0xFFFFFFF0u}};
    for (const auto& c : cases) {
        std::unique_ptr<smmuv3::tlu170_register_file_t> file = TLU170::createProductRegisterFile(1, c.version);
        ASSERT_NE(nullptr, file) << c.version;
        for (const auto& w : {std::make_pair(0x40FE8u, c.pidr2), std::make_pair(0x40FECu, c.pidr3)}) {
            TLU170::product_access_t a;
            a.offset = w.first;
            EXPECT_TRUE(file->access(a)) << c.version;
            EXPECT_EQ(w.second, uint32_t(a.data)) << c.version << " " << w.first;
        }
    }
}

// The product built through its registered factory, software on prog_pvbus_s.
struct Rig {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<TLU170::TLU170_t> smmu;
    pv::TransactionGenerator* sw = nullptr;

    // `before_reset` may listen to the trace sources before the first reset speaks.
    explicit Rig(const mfw::Params& p = {{"number_of_ports", "2"}},
                 const std::function<void(TLU170::TLU170_t&)>& before_reset = nullptr) {
        // The product's factory is the one the platform finds for the type, at model rank.
        EXPECT_EQ(&makeTLU170Factory, gen::findComponentFactory("TLU_170"));
        EXPECT_TRUE(gen::isModelFactory("TLU_170"));
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        smmu.reset(static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, p)));
        f->release();
        smmu->keepMessages(true);
        cpu->pvbus_m.connectTo(*smmu->lookupPort("prog_pvbus_s"));
        sw = cpu->control.createTransactionGenerator();
        smmu->controlInit();
        if (before_reset)
            before_reset(*smmu);
        smmu->controlReset(0);
    }
    uint32_t read(uint32_t off, bool ns) {
        sw->setNonSecure(ns);
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    void write(uint32_t off, uint32_t v, bool ns) {
        sw->setNonSecure(ns);
        EXPECT_TRUE(sw->write32(off, v));
    }
    uint64_t read64(uint32_t off) {
        sw->setNonSecure(false);
        uint64_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->read64(off, &v));
        return v;
    }
};

// The product's copy of its parameters: the defaults when the set names none, else each read as
// its type's reader reads it.
TEST(TLU170Component, TheProductKeepsItsParametersWithTheirDefaults) {
    const TLU170::first_base_of_smmu_t none{mfw::Params{}};
    EXPECT_FALSE(none.all_error_messages_through_trace);
    EXPECT_EQ(10u, none.cmdq_max_number_of_commands_to_buffer);
    EXPECT_TRUE(none.enable_device_id_checks);
    EXPECT_EQ("use-identify", none.howto_identify);
    EXPECT_EQ("ExtendedID[31:0]=smmu_msi_device_id, MasterID=0xFFFFffff", none.msi_attribute_transform);
    EXPECT_EQ(1u, none.number_of_ports);
    EXPECT_EQ("ExtendedID[31:0]=DeviceID", none.output_attribute_transform);
    EXPECT_FALSE(none.sec_override);
    EXPECT_EQ(0x12345678u, none.seed);
    EXPECT_TRUE(none.sup_cohacc);
    EXPECT_EQ(5u, none.sup_oas);
    EXPECT_EQ("", none.tw_qs_attribute_transform);
    EXPECT_EQ("r0p0", none.version);
    EXPECT_EQ(0u, none.imp_def_work_delay);
    EXPECT_EQ(1u, none.wait_pri_resp_ticks);
    const TLU170::first_base_of_smmu_t given{mfw::Params{{"seed", "0x10"}, {"sup_cohacc", "False"},
                                                         {"wait_msi_ticks", "8589934591"}, {"sup_oas", "TRUE"},
                                                         {"wait_imp_def_work_ticks", "7"}, {"version", "r1p0"}}};
    EXPECT_EQ(16u, given.seed);
    EXPECT_FALSE(given.sup_cohacc);
    EXPECT_EQ(8589934591u, given.wait_msi_ticks);
    EXPECT_EQ(1u, given.sup_oas);
    EXPECT_EQ(7u, given.imp_def_work_delay);
    EXPECT_EQ("r1p0", given.version);
    // The component built from a set that names none of them holds the same.
    mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
    std::unique_ptr<TLU170::TLU170_t> smmu(static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, {})));
    f->release();
    EXPECT_EQ(0x12345678u, smmu->seed);
    EXPECT_EQ(1u, smmu->number_of_ports);
    EXPECT_EQ("r0p0", smmu->version);
    EXPECT_FALSE(smmu->first_base_of_smmu_t::sec_override);
}

TEST(TLU170Component, PortsCarryTheProductNames) {
    Rig r;
    for (const char* n : {"prog_pvbus_s", "qtw_pvbus_m", "tcu_reset_in", "event_q_irpt_ns", "cmb_irpt_s", "evento",
                          "sup_cohacc", "tbs_pvbus_s[0]", "tbm_pvbus_m[61]", "tbu_reset_in[61]", "tbu_pmu_irpt[0]",
                          "tbu_ras_irpt[61]", "tcu_pmu_irpt", "tcu_ras_irpt", "sec_override", "pvbus_id_routed_m[2]",
                          "UNUSED-pvbus_id_routed_m"})
        EXPECT_NE(nullptr, r.smmu->lookupPort(n)) << n;
    for (const char* n : {"pvbus_control_s", "reset_in", "pvbus_s[0]", "irq_out_ns"})
        EXPECT_EQ(nullptr, r.smmu->lookupPort(n)) << n;
    EXPECT_EQ(2u, r.smmu->portCount());
    // The routed masters of the TBUs the product lacks are one port that leads nowhere.
    mfw::Port* placeholder = r.smmu->lookupPort("pvbus_id_routed_m[61]");
    EXPECT_EQ(&r.smmu->placeholder_routed_port, placeholder);
    EXPECT_EQ(placeholder, r.smmu->lookupPort("pvbus_id_routed_m[2]"));
    EXPECT_EQ(&r.smmu->pvbus_id_routed_masters[1], r.smmu->lookupPort("pvbus_id_routed_m[1]"));
    EXPECT_NE(r.smmu->lookupPort("pvbus_id_routed_m[0]"), r.smmu->lookupPort("pvbus_id_routed_m[1]"));
    // Each live TBU's routed master is an adaptor with the TBU's index: its inner master is a
    // child named after the port and the index, right after the shell's children.
    std::vector<std::string> names;
    for (const mfw::ComponentBase* c : r.smmu->childComponents()) names.push_back(c->getName());
    const auto first = std::find(names.begin(), names.end(), "pvbus_id_routed_m[0].pvbusmaster");
    ASSERT_NE(first, names.end()) << ::testing::PrintToString(names);
    ASSERT_NE(first + 1, names.end());
    EXPECT_EQ(*(first + 1), "pvbus_id_routed_m[1].pvbusmaster");
    EXPECT_EQ(std::count(names.begin(), names.end(), "pvbus_id_routed_m[2].pvbusmaster"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "id_routed[0]"), 0);
    EXPECT_EQ(names.back(), "pvbus_id_routed_m[1].pvbusmaster");
    for (unsigned n : {0u, 1u}) EXPECT_EQ(r.smmu->pvbus_id_routed_masters[n].portIndex(), n);
    // The product identity passes the model's identification checks.
    EXPECT_EQ(std::string::npos, r.smmu->fatals().find("Illegal configuration")) << r.smmu->fatals();
    EXPECT_EQ("", r.smmu->errors());
}

// Asked for its parameters through the validation port, the product lists its own 33.
TEST(TLU170Component, TheValidationPortPrintsTheProductsParameters) {
    Rig r;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    ASSERT_TRUE(harness.connectTo(r.smmu->validation_port));
    std::ostringstream os;
    harness.print_out_parameters(os);
    const std::string report = os.str();
    std::vector<std::string> names;
    for (std::size_t at = report.find("Parameter  : "); at != std::string::npos;
         at = report.find("Parameter  : ", at + 1))
        names.push_back(report.substr(at + 13, report.find('\n', at) - at - 13));
    ASSERT_EQ(names.size(), 33u) << report.substr(0, 400);
    EXPECT_EQ(names.front(), "all_error_messages_through_trace");
    EXPECT_EQ(names.back(), "wait_pri_resp_ticks");
    EXPECT_NE(report.find("Parameter  : number_of_ports\nType       : unsigned\nMin        : 1\n"
                          "Max        : 0x000000000000003e\n"),
              std::string::npos);
}

// The per-TBU arrays are made as they are looked up: names outside them find nothing, the
// listing has every element, and an element unpublished stays unpublished.
TEST(TLU170Component, PerTbuPortsAreFoundByTheirNamesOnlyAndAllListed) {
    Rig r;
    for (const char* n : {"tbu_reset_in[62]", "tbu_pmu_irpt[01]", "tbu_ras_irpt[]", "pvbus_id_routed_m[62]",
                          "tbu_reset_in[1x]", "tbu_pmu_irpt[100]", "tbu_ras_irpt", "tbu_reset_in[3", "tbu_[3]",
                          "tbu_pmusnapshot_req[62]", "tbu_pmusnapshot_ack[07]"})
        EXPECT_EQ(nullptr, r.smmu->lookupPort(n)) << n;
    mfw::Port* p = r.smmu->lookupPort("tbu_pmu_irpt[40]");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("tbu_pmu_irpt[40]", p->getName());
    EXPECT_EQ(p, r.smmu->lookupPort("tbu_pmu_irpt[40]"));
    EXPECT_EQ(p, &r.smmu->tbu_pmu_irpt[40]);
    ASSERT_NE(nullptr, r.smmu->unpublishPort("tbu_ras_irpt[7]"));
    EXPECT_EQ(nullptr, r.smmu->lookupPort("tbu_ras_irpt[7]"));
    for (const std::string array : {"tbu_reset_in", "tbu_pmu_irpt", "tbu_ras_irpt", "pvbus_id_routed_m",
                                    "tbu_pmusnapshot_req", "tbu_pmusnapshot_ack"}) {
        unsigned listed = 0;
        for (const auto& e : r.smmu->getPublishedPorts()) listed += e.first.compare(0, array.size() + 1, array + "[") == 0;
        EXPECT_EQ(array == "tbu_ras_irpt" ? TLU170::kMaxPorts - 1 : TLU170::kMaxPorts, listed) << array;
    }
}

struct ReadCase {
    uint32_t offset;
    bool non_secure;
    uint32_t value;
};

TEST(TLU170Component, ReadsByOffsetAndWorld) {
    Rig r({{"number_of_ports", "2"}, {"version", "r2p1"}});
    r.write(0x8E00, 0x12345678, false);
    r.write(0x48E00, 0x1F, false);
    const ReadCase cases[] = {
        {0x8E08, false, 0x00002000},  // TCU_CFG
        {0x8E10, false, 0x00002000},  // TCU_STATUS
        {0x8E00, false, 0x12345678},  // TCU_CTRL
        {0x8E00, true, 0},            // refused: NS_UARCH clear
        {0x8E18, true, 0},            // TCU_SCR is Secure only
        {0x40FE0, false, 0xA8},       // PIDR0_TBU of TBU0
        {0x40FE0, true, 0xA8},        // identification has no security check
        {0x60FE8, false, 0x2A},       // PIDR2_TBU of TBU1 carries the revision
        {0x60FEC, false, 0x10},       // PIDR3_TBU the minor revision
        {0x40FFC, false, 0xB1},       // CIDR3_TBU
        {0x48E00, false, 0x1D},       // TBU0_CTRL keeps its writable bits
        {0x48E00, true, 0},           // refused by TBU0_SCR.NS_UARCH
        {0x0FE0, false, 0xA7},        // the TCU's own identification
        {0x9400, false, 0x1},         // node 0 is connected, no root complex
        {0x9408, false, 0},           // node 2 does not exist with two ports
        {0x8E14, false, 0},           // reserved
        {0x8E1C, false, 0},           // reserved
        {0x30000, false, 0},          // reserved, never stale data
        {0x1F000, false, 0},
        {0x80FE0, false, 0},          // TBU2's frame with two ports
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(c.value, r.read(c.offset, c.non_secure)) << std::hex << c.offset << (c.non_secure ? " ns" : " s");
    // An 8-byte read fails on a TCU register but returns a TBU register in its low word.
    EXPECT_EQ(0u, r.read64(0x8E00));
    EXPECT_EQ(0x1Du, r.read64(0x48E00));
}

struct WriteCase {
    uint32_t offset;
    uint32_t written;
    bool non_secure;
    uint32_t read_back;
};

TEST(TLU170Component, MaskedAndRefusedWrites) {
    Rig r;
    const WriteCase cases[] = {
        {0x8E00, 0xFFFFFFFF, false, 0xFFFFFFFF},  // TCU_CTRL
        {0x8E04, 0xFFFFFFFF, false, 0x0FFFFFFF},  // TCU_QOS
        {0x9000, 0xFFFFFFFF, false, 0x13},        // TCU_NODE_CTRL0
        {0x8EC0, 0xFFFFFFFF, false, 0xF},         // TCU_ERRGEN low word
        {0x8EC4, 0xFFFFFFFF, false, 0},           // its high word holds nothing writable
        {0x48E00, 0xFFFFFFFF, false, 0x1D},       // TBU0_CTRL
        {0x48EC0, 0xFFFFFFFF, false, 0x3},        // TBU0_ERRGEN
        {0x8E08, 0, false, 0x2000},               // TCU_CFG is read-only
        {0x40FE0, 0, false, 0xA8},                // and so is the identification
        {0x8E00, 0x1, true, 0xFFFFFFFF},          // Non-secure: refused
        {0x8E18, 0xFFFFFFFF, true, 0},            // TCU_SCR: Non-secure refused
        {0x8E18, 0xFFFFFFFF, false, 0xB},         // TCU_SCR
        {0x48E18, 0xFFFFFFFF, false, 0x3},        // TBU0_SCR
        {0x8E00, 0x5, true, 0x5},                 // NS_UARCH now lets Non-secure in
    };
    for (const WriteCase& c : cases) {
        r.write(c.offset, c.written, c.non_secure);
        EXPECT_EQ(c.read_back, r.read(c.offset, false)) << std::hex << c.offset;
    }
    EXPECT_TRUE(r.smmu->non_secure_s_init_access_allowed());
    EXPECT_TRUE(r.smmu->non_secure_ras_access_allowed(0));
    EXPECT_TRUE(r.smmu->non_secure_ras_access_allowed(1));
    EXPECT_FALSE(r.smmu->non_secure_ras_access_allowed(2));
    // A bypassing stream records no VMID from either AGBPA here; the plain SMMU's Secure one does.
    EXPECT_FALSE(r.smmu->bypass_attribute_override(false, 0x12345).has_value());
    EXPECT_FALSE(r.smmu->bypass_attribute_override(true, 0x12345).has_value());
    EXPECT_EQ(std::optional<uint16_t>(0x2345), r.smmu->SMMUv3WRX::SMMUv3WRX_t::bypass_attribute_override(false, 0x12345));
    EXPECT_FALSE(r.smmu->SMMUv3WRX::SMMUv3WRX_t::bypass_attribute_override(true, 0x12345).has_value());
}

TEST(TLU170Component, ControlWritesWaitForSmmuenLow) {
    Rig r;
    r.write(0x20, 1, false);  // SMMU_CR0.SMMUEN
    ASSERT_TRUE(r.smmu->is_any_smmuen_high());
    // The refusal trace names every reason: a Non-secure write is refused for its world and
    // for the enable alike.
    smmuv3::v3_register_tracer_t& t = r.smmu->model().registers().tracer();
    t.define_fields();
    vp_testing::TraceListener refused;
    refused.listen(t.register_disallowed_write_string);
    r.write(0x9000, 0x3, true);  // TCU_NODE_CTRL0
    ASSERT_EQ(1u, refused.events.size());
    const std::string& line = refused.events[0][0];
    EXPECT_NE(std::string::npos, line.find("security_violation:1")) << line;
    EXPECT_NE(std::string::npos, line.find("read_write_violation:1")) << line;
    EXPECT_NE(std::string::npos, line.find("\nIgnored as: An SMMUEN is high\n")) << line;
    r.write(0x8E00, 0x77, false);
    r.write(0x9000, 0x3, false);
    r.write(0x8E18, 0x1, false);
    EXPECT_EQ(0u, r.read(0x8E00, false));
    EXPECT_EQ(0u, r.read(0x9000, false));
    EXPECT_EQ(1u, r.read(0x8E18, false));
}

// TCU_SCR.NS_INIT decides whether Non-secure software reaches SMMU_S_INIT: set at reset by a
// high sec_override, or by a Secure write to TCU_SCR; clearing it closes SMMU_S_INIT again.
TEST(TLU170Component, NsInitOpensSmmuSInitToNonSecureSoftware) {
    for (const bool sec_override : {false, true}) {
        SCOPED_TRACE(sec_override);
        Rig r({{"number_of_ports", "1"}, {"sec_override", sec_override ? "true" : "false"}});
        smmuv3::v3_register_tracer_t& t = r.smmu->model().registers().tracer();
        t.define_fields();
        vp_testing::TraceListener refused;
        refused.listen(t.register_disallowed_write_string);
        auto ns_write_refused = [&] {
            refused.events.clear();
            r.write(0x803C, 0, true);  // SMMU_S_INIT
            return !refused.events.empty();
        };
        EXPECT_EQ(!sec_override, ns_write_refused());
        r.write(0x8E18, 0x8, false);  // TCU_SCR.NS_INIT only
        EXPECT_FALSE(ns_write_refused());
        r.write(0x8E18, 0x0, false);
        EXPECT_TRUE(ns_write_refused());
        EXPECT_NE(std::string::npos, refused.events[0][0].find("allow_non_secure_access_to_SMMU_S_INIT"))
            << refused.events[0][0];
    }
}

// sec_override is false only as "false" in any case, "0" or the empty text; any other text,
// however it reads, sets it, and TCU_SCR starts with it.
TEST(TLU170Component, SecOverrideReadsFalseOnlyFromTheFalseTexts) {
    const std::pair<const char*, uint32_t> rows[] = {{"false", 0},  {"FALSE", 0},  {"0", 0},   {"", 0},
                                                     {"no", 0xB},   {"off", 0xB},  {" 0", 0xB}, {"2", 0xB},
                                                     {"true", 0xB}, {"1", 0xB}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.first + "'");
        Rig r(mfw::Params{{"number_of_ports", "2"}, {"sec_override", row.first}});
        EXPECT_EQ(row.second, r.read(0x8E18, false));  // TCU_SCR
    }
}

TEST(TLU170Component, SecOverrideAndTbuResets) {
    Rig r({{"number_of_ports", "3"}, {"sec_override", "true"}});
    EXPECT_TRUE(r.smmu->sampledSecOverride());
    EXPECT_EQ(0xBu, r.read(0x8E18, false));
    EXPECT_EQ(0x3u, r.read(0x68E18, false));
    r.write(0x8E00, 0x9, true);  // Non-secure software reaches TCU_CTRL
    EXPECT_EQ(0x9u, r.read(0x8E00, true));
    EXPECT_EQ(0u, r.read(0x8E18, true));  // but never the secure control itself

    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[1]));
    r.write(0x68E00, 0x1D, false);
    r.write(0x48E00, 0x1, false);
    r.write(0x68E18, 0x0, false);
    drive.setValue(mfw::Signal::Set);  // the rising edge resets TBU1
    EXPECT_EQ(0u, r.read(0x68E00, false));
    EXPECT_EQ(0x3u, r.read(0x68E18, false));
    EXPECT_EQ(0x1u, r.read(0x48E00, false));
    EXPECT_EQ(0x9u, r.read(0x8E00, false));
    EXPECT_EQ(0x0u, r.read(0x9404, false));  // node 1 is not connected while held
    r.write(0x68E00, 0x4, false);
    drive.setValue(mfw::Signal::Clear);  // and so does the falling one
    EXPECT_EQ(0u, r.read(0x68E00, false));
    EXPECT_EQ(0x1u, r.read(0x9404, false));

    // sec_override lowered while running only counts from the next release of the TCU reset.
    Quorvel_Top_NMS::Signal_93 sec, tcu;
    ASSERT_TRUE(sec.connectTo(*r.smmu->lookupPort("sec_override")));
    ASSERT_TRUE(tcu.connectTo(*r.smmu->lookupPort("tcu_reset_in")));
    sec.setValue(mfw::Signal::Clear);
    EXPECT_FALSE(r.smmu->secOverrideValue().get());
    EXPECT_EQ(0xBu, r.read(0x8E18, false));
    tcu.setValue(mfw::Signal::Set);
    EXPECT_EQ(int(SMMUv3WRX::SMMUv3WRX_t::reset_state_t::in_reset), int(r.smmu->state()));
    tcu.setValue(mfw::Signal::Clear);
    EXPECT_FALSE(r.smmu->sampledSecOverride());
    EXPECT_EQ(0u, r.read(0x8E18, false));
    EXPECT_EQ(0u, r.read(0x8E00, true));  // TCU_CTRL is the Secure world's again
}

TEST(TLU170Component, ConstructionMessagesReachTheErrorStreamOnce) {
    Rig r(mfw::Params{{"version", "r9p9"}});
    const std::string line =
        "top.smmu: Bad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n\n";
    EXPECT_EQ(line, r.smmu->errors());
    r.smmu->controlReset(0);
    EXPECT_EQ(line, r.smmu->errors());
    // Text the parameter set already carries comes first, then the configuration's own.
    Rig carried(mfw::Params{{"__extra_error_message__", "x\n"}, {"version", "r9p9"}});
    EXPECT_EQ("top.smmu: x\nBad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, "
              "r2p1)\n\n",
              carried.smmu->errors());
    Rig x(mfw::Params{{"__extra_error_message__", "x"}});
    EXPECT_EQ("top.smmu: x\n", x.smmu->errors());
}

// A port count of 0 is handed to the SMMU as given: the product itself checks nothing and
// tells nothing of it.
TEST(TLU170Component, APortCountOfZeroIsNotTold) {
    Rig r(mfw::Params{{"number_of_ports", "0"}});
    EXPECT_EQ("", r.smmu->errors());
    EXPECT_EQ(0x0Bu, r.read(0x0, false) & 0x0Bu);  // SMMU_IDR0 answers
    EXPECT_EQ(0x1u, r.read(0x9400, false));        // TCU_NODE_STATUS0
}

// The start prints the construction's messages, then those of the start's own checks (the
// transforms, then the root-complex connections), each block under the instance's name; a
// transform that does not parse is reported and the product goes on without it.
TEST(TLU170Component, StartMessagesAreReportedUnderTheInstanceNameAndTheProductGoesOn) {
    const std::string ats = "tbs_pvbus_s[1] is claimed to be the ATS connection of a PCIe Root Complex but\n"
                            "it does not have the corresponding pvbus_id_routed_m[1] port connected which is\n"
                            "used to route PRI Responses and ATC Invalidates back to the EndPoint.\n";
    const std::string twice = "        Failed to parse parameter list_of_pcie_rc correctly.\n"
                              "        Port index 1 appeared twice in list\n"
                              "        The list_of_pcie_rc should be a comma-separated list of port indexes\n"
                              "        that correspond to the ATS connection of a PCIe Root Complex.\n"
                              "        Note that PCIe-RCs also use one or more TBUs that should appear in\n"
                              "        the list_of_pcie_mode parameter.\n";
    const std::string bad_version =
        "Bad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n";
    const std::string bad_output = "Error during parsing parameter output_attribute_transform.\n"
                                   "Unrecognized symbol name:-\n"
                                   "    Bogus[3:0]=1\n"
                                   "    ^---HERE\n"
                                   "Destination and source symbols : ExtendedID[63:0], MasterID[31:0], UserFlags[31:0]\n"
                                   "Source symbols                 : StreamID[31:0], SubstreamID[19:0], SSV[0:0], "
                                   "SEC_SID[0:0], nSSV[0:0], nSEC_SID[0:0], St1PBHA[3:0], St2PBHA[3:0], "
                                   "STE_IMPDEF1[11:0], DeviceID[31:0], HWATTR_KIND_0[3:0]\n\n";
    // Each block is the instance's name, ": ", the text and a line end, whatever the text holds.
    const auto block = [](const std::string& text) { return "top.smmu: " + text + "\n"; };
    const std::string too_few = "top.smmu: failed to parse parameter list_of_ns_sid_high_at_bitpos0:-\n"
                                "            0,0x10000\n"
                                "        Too few ranges specified (2) as the device has 4 ports.\n"
                                "        This should be a comma-separated list of values, one for each port,\n"
                                "        which is bitwise-ORed into the StreamID on that port.\n"
                                "        If the parameter is the empty string then it is assumed that no value\n"
                                "        is bitwise-ORed into the StreamID for any port.\n";
    const struct {
        const char* name;
        mfw::Params extra;
        std::string printed;
    } rows[] = {
        {"root-complex list", {{"list_of_pcie_rc", "1,1"}}, block(twice) + block(ats)},
        {"the lists, then the version",
         {{"list_of_ns_sid_high_at_bitpos0", "0,0x10000"}, {"version", "r9p9"}},
         block(too_few + bad_version)},
        {"the lists, then the root-complex list",
         {{"list_of_ns_sid_high_at_bitpos0", "0,0x10000"}, {"list_of_pcie_rc", "1,1"}},
         block(too_few + twice) + block(ats)},
        {"root-complex port alone", {{"list_of_pcie_rc", "1"}}, block(ats)},
        {"an index naming no port is not told", {{"list_of_pcie_rc", "70,1"}}, block(ats)},
        // The caret line of this list has no line end: the closing text runs on after it.
        {"root-complex list not read",
         {{"list_of_pcie_rc", "1,70,x"}},
         block("        Failed to parse parameter list_of_pcie_rc correctly.\n"
               "        Failed to parse a comma separated list of unsigned integers:-\n"
               "            1,70,x\n"
               "                ^---HERE"
               "        The list_of_pcie_rc should be a comma-separated list of port indexes\n"
               "        that correspond to the ATS connection of a PCIe Root Complex.\n"
               "        Note that PCIe-RCs also use one or more TBUs that should appear in\n"
               "        the list_of_pcie_mode parameter.\n") +
             block(ats)},
        {"version, then the start's checks", {{"list_of_pcie_rc", "1"}, {"version", "r9p9"}},
         block(bad_version) + block(ats)},
        {"output transform", {{"output_attribute_transform", "Bogus[3:0]=1"}}, block(bad_output)},
        {"output transform and root-complex port",
         {{"output_attribute_transform", "Bogus[3:0]=1"}, {"list_of_pcie_rc", "1"}},
         block(bad_output + ats)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        mfw::Params p{{"number_of_ports", "4"}, {"list_of_ns_sid_high_at_bitpos0", "0,0x10000,0,0"}};
        for (const auto& e : row.extra) p[e.first] = e.second;
        Rig r(p);
        EXPECT_EQ(row.printed, r.smmu->errors());
        // Only the missing clock and identify connections of this bench are fatal.
        EXPECT_EQ(std::string::npos, r.smmu->fatals().find("attribute_transform")) << r.smmu->fatals();
        r.smmu->controlReset(0);
        EXPECT_EQ(row.printed, r.smmu->errors());  // once
        EXPECT_EQ(0x0Bu, r.read(0x0, false) & 0x0Bu);  // SMMU_IDR0 still answers
    }
}

// With all_error_messages_through_trace the start's blocks are events of the error source, line
// by line as written: each begins with the instance's name, twice where the text names it too.
TEST(TLU170Component, StartBlocksThroughTheTraceKeepTheInstanceName) {
    vp_testing::TraceListener errors;
    Rig r(mfw::Params{{"number_of_ports", "2"},
                      {"all_error_messages_through_trace", "true"},
                      {"version", "r9p9"},
                      {"output_attribute_transform", "UserFlags[11:0]=STE_IMPDEF1"}},
          [&](TLU170::TLU170_t& smmu) {
              RZO::v1::TraceSource* s = smmu.debugObject()->componentTrace().getTraceSourceByName("ArchMsg.Error.error");
              ASSERT_NE(s, nullptr);
              errors.ec = s->getEventClass((1u << s->getNumFields()) - 1);
              errors.ec->RegisterCallback(&vp_testing::TraceListener::on, &errors);
          });
    EXPECT_EQ(0x0Bu, r.read(0x0, false) & 0x0Bu);  // SMMU_IDR0 answers, and the captured text goes out
    errors.ec->UnregisterCallback(&vp_testing::TraceListener::on, &errors);
    errors.ec = nullptr;  // the source goes with the SMMU, before the listener
    ASSERT_GE(errors.events.size(), 4u);
    EXPECT_EQ(errors.events[0], std::vector<std::string>{
                                    "top.smmu: Bad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, r0p2, r1p0, "
                                    "r2p0, r2p1)"});
    std::size_t at = 0;
    while (at < errors.events.size() && errors.events[at][0].find("The transform applied") == std::string::npos) ++at;
    ASSERT_LT(at + 1, errors.events.size());
    EXPECT_EQ(errors.events[at], std::vector<std::string>{
                                     "top.smmu: top.smmu: The transform applied to the translated client device transactions is"});
    EXPECT_EQ(errors.events[at + 1], std::vector<std::string>{"held in parameter output_attribute_transform:-"});
    EXPECT_EQ(std::string::npos, r.smmu->fatals().find("Bad parameter")) << r.smmu->fatals();
}

// Left to find StreamIDs through an unconnected identify port, the product's reset explains how
// StreamIDs are found, its own high-bit lists included, once.
TEST(TLU170Component, TheStreamIdNoteNamesTheHighBitLists) {
    Rig r;
    ASSERT_TRUE(r.smmu->usesIdentifyPort());
    const std::string note = "top.smmu: The parameter howto_identify is set to use_identify.\n";
    const std::string lists = "StreamID=ExtendedID[31:0]\n"
                              "In addition, a transform is applied on the StreamID from the parameters:-\n"
                              "     list_of_ns_sid_high_at_bitpos0 and list_of_s_sid_high_at_bitpos0";
    EXPECT_EQ(r.smmu->streamIdNote().substr(r.smmu->streamIdNote().size() - lists.size()), lists);
    const std::string fatals = r.smmu->fatals();
    ASSERT_NE(fatals.find(note), std::string::npos) << fatals;
    EXPECT_NE(fatals.find(lists, fatals.find(note)), std::string::npos) << fatals;
    EXPECT_EQ(fatals.find(note, fatals.find(note) + 1), std::string::npos) << "once";
}

// Only STE[119:116] of STE_IMPDEF1 reach the product's transforms: a transform reading more of it
// is reported once, at the first reset; one that stays in the low four bits is not.
TEST(TLU170Component, AnOutputTransformReadingHighImpdef1BitsIsReported) {
    const std::string wide = "UserFlags[11:0]=STE_IMPDEF1";
    Rig r(mfw::Params{{"output_attribute_transform", wide}});
    // The text names the instance itself, and its block does so again.
    const std::string said = "top.smmu: top.smmu: The transform applied to the translated client device transactions is\n"
                             "held in parameter output_attribute_transform:-\n    " +
                             wide +
                             "\nHowever, it uses STE_IMPDEF1 which is 12 bits in the STE, however, this\n"
                             "component only allows you to access the bottom 4 bits of it (STE[119:116]).\n\n";
    EXPECT_EQ(said, r.smmu->errors());
    r.smmu->controlReset(0);
    EXPECT_EQ(said, r.smmu->errors());
    // After another construction message it still begins with the instance's name.
    Rig both(mfw::Params{{"output_attribute_transform", wide}, {"version", "r9p9"}});
    EXPECT_EQ("top.smmu: Bad parameter 'version' = r9p9 (supported versions: r0p0, r0p1, r0p2, r1p0, r2p0, r2p1)\n\n" +
                  said,
              both.smmu->errors());
    for (const char* quiet : {"UserFlags[3:0]=STE_IMPDEF1[3:0]", "ExtendedID[31:0]=DeviceID", "none"}) {
        Rig q(mfw::Params{{"output_attribute_transform", quiet}});
        EXPECT_EQ("", q.smmu->errors()) << quiet;
    }
}

} // namespace

#include "pv/ats_message.h"
#include "pv/bus_slave.h"
#include "pv/pcie_service.h"
#include "tlu170/stream_ids.h"

namespace {

struct ListCase {
    const char* text;
    unsigned ports;
    bool accepted;
    std::vector<uint32_t> stored;
    const char* message;  // a part the message holds; "" for none
};

TEST(TLU170StreamIds, HighBitListsKeepWhatWasReadWhenRejected) {
    const ListCase cases[] = {
        {"", 4, true, {0, 0, 0, 0}, ""},
        {"0x10000,0x20000,0,0x30000", 4, true, {0x10000, 0x20000, 0, 0x30000}, ""},
        {"1,2,3,4,5", 4, true, {1, 2, 3, 4}, ""},  // a fifth value is only checked
        {"0x10000,0x20000", 4, false, {0x10000, 0x20000, 0, 0},
         "Too few ranges specified (2) as the device has 4 ports.\n"},
        {"0x1000000", 1, false, {0x1000000}, "Value 0x01000000 for TBU0 is greater that StreamID width (24)\n"},
        {"0x123456789", 1, false, {0x23456789}, "Value 0x23456789 for TBU0 is greater that StreamID width (24)\n"},
        {"abc", 1, false, {0}, "            abc\n            ^---HERE\n"},
        {"1,x", 2, false, {1, 0}, "            1,x\n             ^---HERE\n"},
    };
    for (const ListCase& c : cases) {
        TLU170::sid_high_t s;
        std::string messages;
        EXPECT_EQ(c.accepted, s.parse_sid_high_list(true, c.text, messages, "top.smmu", c.ports, 24)) << c.text;
        EXPECT_EQ(c.stored, s.high(true)) << c.text;
        if (*c.message) {
            EXPECT_NE(std::string::npos, messages.find(c.message)) << messages;
            EXPECT_EQ(0u, messages.find("top.smmu: failed to parse parameter list_of_ns_sid_high_at_bitpos0:-\n"));
            const std::string tail = "        is bitwise-ORed into the StreamID for any port.\n";
            EXPECT_EQ(messages.size() - tail.size(), messages.rfind(tail)) << messages;
        } else {
            EXPECT_EQ("", messages);
        }
    }
}

TEST(TLU170StreamIds, RootComplexListsAndRoutes) {
    struct Case {
        const char* high;
        const char* rc;
        std::vector<unsigned> rc_ports;
        std::vector<std::pair<uint32_t, unsigned>> routes;
        const char* message;
    } cases[] = {
        {"0,0x10000,0x20000,0x30000", "1,3", {1, 3}, {{0x10000, 1}, {0x30000, 3}}, ""},
        {"0,0x10000,0,0", "1,1", {1}, {{0x10000, 1}}, "Port index 1 appeared twice in list\n"},
        {"0x10000,0x10000,0,0", "0,1", {0, 1}, {{0x10000, 0}, {0x10000, 1}},
         "intersects StreamID range captured by port 0:\n"},
        {"0,0x10001,0,0", "1", {1}, {}, "ns_sid_high for port index 1 is not aligned to 2**16:\n"},
        {"0,0,0,0", "70", {}, {}, ""},
        {"0,0,0,0", "70,70", {}, {}, "Port index 70 appeared twice in list\n"},
        {"0,0x10000,0,0", "1,1,x", {1}, {{0x10000, 1}},
         "            1,1,x\n" "               ^---HERE        Port index 1 appeared twice in list\n"},
        {"0,0,0,0", "x", {}, {}, "            x\n            ^---HERE        The list_of_pcie_rc should be"},
    };
    for (const Case& c : cases) {
        TLU170::sid_high_t s;
        std::string messages;
        s.parse_sid_high_list(true, c.high, messages, "top.smmu", 4, 24);
        messages.clear();
        EXPECT_EQ(*c.message == 0, s.parse_list_of_pcie_rc(c.rc, messages, "top.smmu")) << c.rc;
        std::vector<unsigned> ports;
        for (unsigned n = 0; n < 64; ++n)
            if (s.is_pcie_rc_port(n)) ports.push_back(n);
        EXPECT_EQ(c.rc_ports, ports) << c.rc;
        EXPECT_EQ(c.routes, s.routes()) << c.rc;
        if (*c.message) {
            EXPECT_NE(std::string::npos, messages.find(c.message)) << messages;
            EXPECT_EQ(0u, messages.find("        Failed to parse parameter list_of_pcie_rc correctly.\n")) << messages;
        }
    }
    TLU170::sid_high_t s;
    std::string messages;
    s.parse_sid_high_list(true, "0x10000,0x10000", messages, "x", 2, 24);
    s.parse_list_of_pcie_rc("0,1", messages, "x");
    EXPECT_EQ(0, s.route(0x1ABCD));  // the first of two equal slices wins
    EXPECT_EQ(-1, s.route(0x2ABCD));
}

TEST(TLU170StreamIds, Widening) {
    TLU170::sid_high_t s;
    std::string messages;
    ASSERT_TRUE(s.parse_sid_high_list(true, "0x100,0", messages, "x", 2, 24));
    ASSERT_TRUE(s.parse_sid_high_list(false, "0x20000,0x300", messages, "x", 2, 24));
    const struct {
        unsigned tbu;
        bool ns;
        uint32_t in;
        bool ok;
        uint32_t out;
    } cases[] = {
        {0, true, 0xFF, true, 0x1FF}, {0, true, 0x100, false, 0x100}, {1, true, 0x100, true, 0x100},
        {5, true, 0x100, true, 0x100}, {0, false, 0x5, true, 0x20005}, {1, false, 0xFF, true, 0x3FF},
        {1, false, 0x400, false, 0x400},
    };
    for (const auto& c : cases) {
        uint32_t sid = c.in;
        EXPECT_EQ(c.ok, s.widenStreamID(c.tbu, c.ns, sid)) << c.tbu << " " << c.in;
        EXPECT_EQ(c.out, sid);
    }
    EXPECT_EQ("TBU0 received a StreamID 0x100 but it overlaps the bitwise-OR-value 0x100\n"
              "that was parsed from parameter list_of_ns_sid_high_at_bitpos0.\n"
              "This suggests that either the upstream systems is using unexpected StreamIDs or\n"
              "the parameter was misconfigured.\n",
              s.overlap_text(0, true, 0x100));
}

// A root-complex stand-in on pvbus_id_routed_m[3] answering service requests.
TEST(TLU170Component, AtcInvalidationsFindTheirRootComplex) {
    Rig r({{"number_of_ports", "4"},
           {"list_of_ns_sid_high_at_bitpos0", "0,0,0x10000,0x20000"},
           {"list_of_pcie_rc", "3"}});
    // Started before its ATS connection was made: reported once, at the start.
    const std::string unconnected =
        "top.smmu: tbs_pvbus_s[3] is claimed to be the ATS connection of a PCIe Root Complex but\n"
        "it does not have the corresponding pvbus_id_routed_m[3] port connected which is\n"
        "used to route PRI Responses and ATC Invalidates back to the EndPoint.\n\n";
    EXPECT_EQ(unconnected, r.smmu->errors());
    std::unique_ptr<pv::BusSlave> rc{pv::BusSlave::create("top.rc", nullptr, 0x100000000ull, 3)};
    Quorvel_Top_NMS::PVDevice_93 port;
    std::vector<uint64_t> seen;
    port.read.bindFunction([&](pv::ReadTransaction t) {
        auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
        if (m && m->kind == pv::ats_message::atc_invalidate) {
            seen.push_back(t.getAddress());
            static_cast<pv::ATCInvalidate*>(m->payload)->response = 0;
            m->consumed = true;
        }
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    });
    port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    pv::slave_config_t serves;
    serves.setFlag4();
    rc->configure(&serves);
    ASSERT_TRUE(rc->device.connectTo(port));
    ASSERT_TRUE(r.smmu->lookupPort("pvbus_id_routed_m[3]")->connectTo(rc->pvbus_s));
    Quorvel_Top_NMS::Signal_93 reset3;
    ASSERT_TRUE(reset3.connectTo(r.smmu->tbu_reset_in[3]));

    auto invalidate = [&](uint32_t sid) {
        SMMUv3WRX::atc_invalidation_request q;
        q.stream_id = sid;
        uint32_t code = 99;
        q.completed = [&](uint64_t, uint32_t k) { code = k; };
        r.smmu->atc_invalidate(q);
        return code;
    };
    EXPECT_EQ(0u, invalidate(0x20005));
    EXPECT_EQ(std::vector<uint64_t>{0x5000}, seen);
    EXPECT_EQ(0u, invalidate(0x10005));  // port 2 is no root complex: completed here
    EXPECT_EQ(1u, r.smmu->rootComplexNotFound());
    reset3.setValue(mfw::Signal::Set);
    EXPECT_EQ(0u, invalidate(0x20006));  // its root complex is held in reset
    EXPECT_EQ(1u, r.smmu->rootComplexInReset());
    EXPECT_EQ(std::vector<uint64_t>{0x5000}, seen);
    EXPECT_TRUE(r.smmu->isPcieModePort(3));  // a root complex's port is in PCIe mode
    EXPECT_FALSE(r.smmu->isPcieModePort(2));
    r.smmu->controlReset(0);
    EXPECT_EQ(unconnected, r.smmu->errors());
}

// A device on tbs_pvbus_s[port] reads through the product; a memory stand-in on
// tbm_pvbus_m[port] records the attribute word that reaches it (all ones when nothing does).
struct AttributesThroughAPort {
    AttributesThroughAPort(Rig& r, unsigned port) {
        device.read.bindFunction([this](pv::ReadTransaction t) {
            seen = t.getAttributes()->attributeWord;
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        EXPECT_TRUE(mem->device.connectTo(device));
        const std::string n = std::to_string(port);
        EXPECT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[" + n + "]")->connectTo(mem->pvbus_s));
        EXPECT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[" + n + "]")));
        g = dev->control.createTransactionGenerator();
    }
    // Whether a 32-bit read with these attributes completed.
    bool read(uint32_t attributes) {
        pv::TransactionAttributes a;
        a.attributeWord = attributes;
        g->setTransactionAttributes(a);
        uint32_t v = 0;
        return g->read32(0x1000, &v);
    }
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    uint32_t seen = 0xFFFFFFFF;
    pv::TransactionGenerator* g = nullptr;
};

// Upstream traffic through tbs_pvbus_s[n] in global bypass, seen by a memory stand-in on
// tbm_pvbus_m[n]: the product's attribute rules for PCIe and other ports.
TEST(TLU170Component, AdmissionRewritesTheAttributes) {
    struct Case {
        unsigned port;
        uint32_t attributes;
        uint32_t seen;  // 0xFFFFFFFF: refused
    } cases[] = {
        {0, 0x0FF, 0x1FF},         // PCIe mode, write-back both: inner shareable
        {0, 0x1E0FF, 0x1FF},       // and leaves as write-back memory: no transient or device hints
        {0, 0x044, 0x233},         // PCIe mode, even types: normal non-cacheable, outer shareable
        {1, 0x6010, 0x211},        // device outer type: both device, outer shareable, hints gone
        {1, 0x0F2, 0xFF},          // write-back outer: inner follows it
        {1, 0x042, 0x233},         // even outer: non-cacheable
        {1, 1u << 21, 0xFFFFFFFF}, // a PCIe translated access on a port without PCIe
    };
    for (const Case& c : cases) {
        Rig r({{"number_of_ports", "2"}, {"list_of_pcie_mode", "0"}});
        AttributesThroughAPort p(r, c.port);
        const bool ok = p.read(c.attributes);
        EXPECT_EQ(c.seen != 0xFFFFFFFF, ok) << std::hex << c.attributes;
        EXPECT_EQ(c.seen, p.seen & (c.seen == 0xFFFFFFFF ? ~0u : 0x1FFFFu)) << std::hex << c.attributes;
    }
}

// A route the product kept for a TBU lasts only while that TBU runs: a reset of the TBU refuses
// the next access of the same page, and its release lets it through again. Product registers
// decide no route: a write of TBU1_CTRL leaves the kept one in place.
TEST(TLU170Component, ARouteKeptForATbuEndsWithItsReset) {
    Rig r;
    AttributesThroughAPort p(r, 1);
    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[1]));
    drive.setValue(mfw::Signal::Clear);
    ASSERT_TRUE(p.read(0x0F2));
    r.write(0x68E00, 0x1D, false);  // TBU1_CTRL
    p.seen = 0xFFFFFFFF;
    EXPECT_TRUE(p.read(0x0F2));
    EXPECT_EQ(0xFFu, p.seen & 0x1FFFFu);
    drive.setValue(mfw::Signal::Set);
    p.seen = 0xFFFFFFFF;
    EXPECT_FALSE(p.read(0x0F2)) << "held in reset";
    EXPECT_EQ(0xFFFFFFFFu, p.seen);
    drive.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(p.read(0x0F2));
    EXPECT_EQ(0xFFu, p.seen & 0x1FFFFu);
}

// The product as the platform makes it: configured before its start, so its debug object holds
// the trace sources a plugin reaches.
struct Configured {
    std::unique_ptr<TLU170::TLU170_t> smmu;
    explicit Configured(const mfw::Params& p) {
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        smmu.reset(static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, p)));
        f->release();
        smmu->keepMessages(true);
        smmu->controlConfigure(p);
        smmu->controlInit();
        smmu->controlReset(0);
    }
};

// The product checks its DeviceID range once, at the start: the warning is told once, as a
// line of its own, and later resets neither repeat it nor re-arm the warning of a transaction
// whose DeviceID is the SMMU's own.
TEST(TLU170Component, TheDeviceIdRangeIsCheckedOnceAtTheStart) {
    const std::string tail = "This warning is enabled by the parameter enable_device_id_checks.\n\n";
    const std::string overlap = "which overlaps the set of translated device ids.\n";
    const std::string collision = ": A transaction is being handled by the SMMU with StreamID:-\n";
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    Configured r({{"number_of_ports", "1"},
                  {"howto_identify", "StreamID=ExtendedID[31:0]"},
                  {"output_attribute_transform", "ExtendedID[31:0]=DeviceID"}});
    const std::string started = r.smmu->warnings();
    ASSERT_EQ(0u, started.find("top.smmu: SMMU is configured with a parameter:-\n")) << started;
    EXPECT_EQ(1u, count(started, overlap)) << started;
    ASSERT_LE(tail.size(), started.size());
    EXPECT_EQ(tail, started.substr(started.size() - tail.size())) << started;
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
    mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    ASSERT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[0]")->connectTo(mem->pvbus_s));
    ASSERT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[0]")));
    pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
    uint32_t v = 0;
    EXPECT_TRUE(g->read32(0x1000, &v));  // StreamID 0: the SMMU's own DeviceID
    const std::string heard = r.smmu->warnings().substr(started.size());
    EXPECT_EQ(1u, count(heard, collision)) << heard;
    for (int i = 0; i < 2; ++i) {
        r.smmu->controlReset(0);
        EXPECT_TRUE(g->read32(0x2000 + 0x1000 * uint64_t(i), &v));
    }
    const std::string all = r.smmu->warnings();
    EXPECT_EQ(1u, count(all, overlap)) << all;
    EXPECT_EQ(1u, count(all, collision)) << all;
}

// A StreamID that reaches into its TBU's high bits goes on as it came, told on the error output
// for every transaction and through no trace source of the product's own. A rejected list (a
// third value too wide for two ports) still widens with the values it held.
TEST(TLU170Component, CollidingStreamIdsGoOnUnwidened) {
    const mfw::Params p = {{"number_of_ports", "2"},
                           {"list_of_ns_sid_high_at_bitpos0", "0x100,0x300,0x1000000"},
                           {"list_of_s_sid_high_at_bitpos0", "0x20000,0"},
                           {"howto_identify", "SEC_SID=ExtendedID[63], SSV=ExtendedID[62], "
                                              "SubstreamID=ExtendedID[51:32], StreamID=ExtendedID[31:0]"}};
    Configured r(p);
    ASSERT_NE(nullptr, r.smmu->debugObject());
    EXPECT_EQ(nullptr, r.smmu->debugObject()->componentTrace().getTraceSourceByName(
                           "ArchMsg.Warning.smmu_tbu_streamid_overlaps_sid_high"));
    // The StreamID the model translates with.
    RZO::v1::TraceSource* start =
        r.smmu->debugObject()->componentTrace().getTraceSourceByName("smmu_initial_transaction");
    ASSERT_NE(nullptr, start);
    int sid_field = -1;
    for (uint32_t i = 0; i < start->getNumFields(); ++i)
        if (std::string(start->getField(i)->getName()) == "streamid") sid_field = int(i);
    ASSERT_LE(0, sid_field);
    vp_testing::TraceListener translated;
    translated.ec = start->getEventClass(1u << sid_field);
    translated.ec->RegisterCallback(&vp_testing::TraceListener::on, &translated);
    std::unique_ptr<pv::BusMaster> dev[2] = {std::unique_ptr<pv::BusMaster>(new pv::BusMaster("top.dev0", nullptr)),
                                             std::unique_ptr<pv::BusMaster>(new pv::BusMaster("top.dev1", nullptr))};
    std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
    mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    pv::TransactionGenerator* g[2] = {};
    for (unsigned n = 0; n < 2; ++n) {
        const std::string i = std::to_string(n);
        ASSERT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[" + i + "]")->connectTo(mem->pvbus_s));
        ASSERT_TRUE(dev[n]->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[" + i + "]")));
        g[n] = dev[n]->control.createTransactionGenerator();
    }
    const struct {
        unsigned port;
        bool ns;
        uint32_t sid;
        bool collides;
        uint32_t used;
    } cases[] = {
        {0, true, 0xFF, false, 0x1FF},   {0, true, 0x100, true, 0x100},   {0, true, 0x1FF, true, 0x1FF},
        {1, true, 0x100, true, 0x100},   {1, true, 0xFF, false, 0x3FF},   {0, false, 0x20005, true, 0x20005},
        {0, false, 0x5, false, 0x20005}, {0, true, 0x100, true, 0x100},
    };
    std::size_t collisions = 0;
    std::string told;
    for (const auto& c : cases) {
        pv::TransactionAttributes a;
        a.extraWord = (c.ns ? 0 : 1ull << 63) | c.sid;
        g[c.port]->setTransactionAttributes(a);
        g[c.port]->setNonSecure(c.ns);
        translated.events.clear();
        uint32_t v = 0;
        EXPECT_TRUE(g[c.port]->read32(0x1000 + 0x1000 * uint64_t(&c - cases), &v)) << c.port << " " << std::hex << c.sid;
        ASSERT_FALSE(translated.events.empty()) << c.port << " " << std::hex << c.sid;
        EXPECT_EQ(std::to_string(c.used), translated.events.back()[0]) << c.port << " " << std::hex << c.sid;
        if (c.collides) {
            const uint32_t high = c.ns ? (c.port ? 0x300 : 0x100) : 0x20000;
            ++collisions;
            char line[128];
            std::snprintf(line, sizeof line, "top.smmu: TBU%u received a StreamID 0x%x but it overlaps the bitwise-OR-value 0x%x\n",
                          c.port, c.sid, high);
            told += std::string(line) + "that was parsed from parameter " +
                    (c.ns ? "list_of_ns_sid_high_at_bitpos0" : "list_of_s_sid_high_at_bitpos0") +
                    ".\nThis suggests that either the upstream systems is using unexpected StreamIDs or\n"
                    "the parameter was misconfigured.\n\n";
        }
    }
    EXPECT_EQ(collisions, r.smmu->collidingStreamIds());
    // Told for every colliding transaction, after what the first reset printed.
    const std::string out = r.smmu->errors();
    ASSERT_LE(told.size(), out.size()) << out;
    EXPECT_EQ(told, out.substr(out.size() - told.size())) << out;
    EXPECT_NE(std::string::npos, out.find("Value 0x01000000 for TBU2 is greater that StreamID width (24)\n")) << out;
}

// In global bypass the plain SMMUv3 gives a Secure stream SMMU_S_AGBPA[15:0] as its output VMID;
// the product records none in either world, so a plugin hears all ones.
TEST(TLU170Component, ABypassingStreamLeavesWithTheProductsVmid) {
    const std::string identify =
        "SEC_SID=ExtendedID[63], SSV=ExtendedID[62], SubstreamID=ExtendedID[51:32], StreamID=ExtendedID[31:0]";
    const struct {
        const char* type;
        bool ns;
        const char* vmid;  // "output_vmid" of smmu_final_transaction
    } cases[] = {
        {"SMMUv3WRX", false, "9029"},        {"SMMUv3WRX", true, "4294967295"},
        {"TLU_170", false, "4294967295"}, {"TLU_170", true, "4294967295"},
    };
    for (const auto& c : cases) {
        const bool product = std::string(c.type) == "TLU_170";
        mfw::Params p = {{"number_of_ports", "1"}, {"howto_identify", identify}};
        if (!product) {
            p["separate_tw_msi_qs_port"] = "false";
            p["SMMU_AIDR"] = "0";
            p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 24));
            p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
            p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
            p["SMMU_S_IDR0"] = std::to_string(1u << 24);
            p["SMMU_S_IDR1"] = std::to_string((1u << 31) | 8u);
            p["size_of_register_file"] = std::to_string(0x100000);
        }
        std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
        if (product) {
            mfw::ComponentFactory* f = gen::newComponentFactory(c.type);
            smmu.reset(static_cast<SMMUv3WRX::SMMUv3WRX_t*>(f->instantiate("top.smmu", nullptr, p)));
            f->release();
        } else {
            smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p));
        }
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
        std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
        mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        ASSERT_TRUE(smmu->lookupPort(product ? "tbm_pvbus_m[0]" : "pvbus_m[0]")->connectTo(mem->pvbus_s));
        ASSERT_TRUE(dev->pvbus_m.connectTo(*smmu->lookupPort(product ? "tbs_pvbus_s[0]" : "pvbus_s[0]")));
        ASSERT_TRUE(cpu->pvbus_m.connectTo(*smmu->lookupPort(product ? "prog_pvbus_s" : "pvbus_control_s")));
        smmu->controlConfigure(p);
        smmu->controlInit();
        smmu->controlReset(0);
        pv::TransactionGenerator* sw = cpu->control.createTransactionGenerator();
        ASSERT_TRUE(sw->write32(0x8044, 0x80000000u)) << c.type << smmu->errors();  // SMMU_S_GBPA: bypass
        ASSERT_TRUE(sw->write32(0x8048, 0x00012345u));  // SMMU_S_AGBPA
        ASSERT_TRUE(sw->write32(0x0048, 0x00012345u));  // SMMU_AGBPA
        RZO::v1::TraceSource* src =
            smmu->debugObject()->componentTrace().getTraceSourceByName("smmu_final_transaction");
        ASSERT_NE(nullptr, src);
        vp_testing::TraceListener heard;
        heard.ec = src->getEventClass((1u << src->getNumFields()) - 1);
        heard.ec->RegisterCallback(&vp_testing::TraceListener::on, &heard);
        const RZO::v1::EventFieldType* vmid = src->getFieldByName("output_vmid");
        ASSERT_NE(nullptr, vmid);
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        pv::TransactionAttributes a;
        a.extraWord = (c.ns ? 0 : 1ull << 63) | 3;
        g->setTransactionAttributes(a);
        g->setNonSecure(c.ns);
        uint32_t v = 0;
        EXPECT_TRUE(g->read32(0x1000, &v)) << c.type << " " << c.ns;
        ASSERT_EQ(1u, heard.events.size()) << c.type << " " << c.ns;
        uint32_t at = 0;
        while (src->getField(at) != vmid) ++at;
        EXPECT_EQ(c.vmid, heard.events[0][at]) << c.type << " ns " << c.ns;
        EXPECT_EQ("1", heard.events[0][at + 4]) << "state: ts_bypass_gbpa";
    }
}

// PnU and InD of a transaction without a SubstreamID are dropped on every PCIe-mode port, a
// root complex's port included when only list_of_pcie_rc names it.
TEST(TLU170Component, RootComplexPortsDropPnUAndInDAsPcieModePortsDo) {
    const struct {
        unsigned port;
        uint32_t kept;  // of PnU (bit 10) and InD (bit 12)
    } cases[] = {{0, 0}, {1, 0}, {2, 0x1400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        Rig r({{"number_of_ports", "3"}, {"list_of_pcie_mode", "0"}, {"list_of_pcie_rc", "1"},
               {"list_of_ns_sid_high_at_bitpos0", "0,0x10000,0"}});
        AttributesThroughAPort p(r, c.port);
        ASSERT_TRUE(p.read(0x14FF));  // write-back, PnU and InD
        EXPECT_EQ(c.kept, p.seen & 0x1400u) << std::hex << p.seen;
    }
}

// The product with an output transform, its tables in a RAM on qtw_pvbus_m and a device on
// tbm_pvbus_m[0] that records the UserFlags of what reaches it.
struct TransformRig {
    Rig r;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    std::unique_ptr<pv::BusMaster> tables{new pv::BusMaster("top.tables", nullptr)};
    pv::TransactionGenerator* put = nullptr;
    std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    uint32_t flags = 0xFFFFFFFF;

    explicit TransformRig(const std::string& transform)
        : r({{"number_of_ports", "1"}, {"output_attribute_transform", transform}}) {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        EXPECT_TRUE(tables->pvbus_m.connectTo(ram->pvbus_s));
        put = tables->control.createTransactionGenerator();
        EXPECT_TRUE(r.smmu->lookupPort("qtw_pvbus_m")->connectTo(*ram->lookupPort("pvbus_s")));
        device.read.bindFunction([this](pv::ReadTransaction t) {
            flags = t.getAttributes()->userFlags;
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        EXPECT_TRUE(mem->device.connectTo(device));
        EXPECT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[0]")->connectTo(mem->pvbus_s));
        EXPECT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[0]")));
    }
    void w(uint64_t a, uint64_t v) { EXPECT_TRUE(put->write64(a, v)); }
    // The stream table at 0x2000 (linear, 16 entries), the SMMU on; a Non-secure read of va.
    uint32_t flags_of_read(uint64_t va) {
        r.write(0x80, 0x2000, true);  // SMMU_STRTAB_BASE
        r.write(0x84, 0, true);
        r.write(0x88, 4, true);  // SMMU_STRTAB_BASE_CFG
        r.write(0x20, 1, true);  // SMMU_CR0.SMMUEN
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        g->setNonSecure(true);
        uint32_t v = 0;
        EXPECT_TRUE(g->read32(va, &v)) << r.smmu->errors();
        return flags;
    }
};

// The output transform reads what the translation used: the STE's IMPLEMENTATION DEFINED bits
// [127:116], of which the product carries the low four, and the PBHA bits [62:59] of the
// stage 1 leaf descriptor.
TEST(TLU170Component, TheOutputTransformReadsTheStesImplementationDefinedBits) {
    TransformRig t("ExtendedID[31:0]=DeviceID, UserFlags[3:0]=STE_IMPDEF1[3:0]");
    t.w(0x2000, 0x9);             // STE 0: valid, both stages bypassed
    t.w(0x2008, 0xABCull << 52);  // its bits [127:116]
    EXPECT_EQ(0xCu, t.flags_of_read(0x1000) & 0xF);
}

TEST(TLU170Component, TheOutputTransformReadsTheStage1LeafPbha) {
    constexpr uint64_t kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
    TransformRig t("ExtendedID[31:0]=DeviceID, UserFlags[7:4]=St1PBHA");
    t.w(0x2000, 1 | (5u << 1) | kCd);  // STE 0: stage 1 translates with the CD at kCd
    // CD: T0SZ 16, write-back walks, inner shareable, EPD1, valid, IPS 48 bits, Vexa64, ASID 0x42.
    t.w(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                 (0x42ull << 48));
    t.w(kCd + 8, kTtb | 2 | (0xFull << 60));  // TTB0, the descriptors' bits 62:59 for hardware use
    t.w(kCd + 24, 0xFF00);                     // MAIR: index 1 normal write-back
    t.w(kTtb, (kTtb + 0x1000) | 3);
    t.w(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
    t.w(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
    t.w(kTtb + 0x3000 + 8 * 3, kPage | (0x6ull << 59) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    EXPECT_EQ(0x60u, t.flags_of_read(0x40203000) & 0xF0);
}

// A translation whose state is a fault keeps the attributes it came with; a completed or
// bypassed one takes the output transform's.
TEST(TLU170Component, TheOutputTransformSkipsAFaultedTranslation) {
    Rig r({{"number_of_ports", "1"}, {"output_attribute_transform", "UserFlags[3:0]=STE_IMPDEF1[3:0]"}});
    const struct {
        smmuv3::transaction_state_v3_t state;
        uint32_t flags;
    } cases[] = {{smmuv3::ts::input, 0xFC}, {smmuv3::ts::bypass_ste, 0xFC}, {15, 0xFC}, {16, 0xF0},
                 {smmuv3::ts::f_walk_eabt, 0xF0}};
    for (const auto& c : cases) {
        smmuv3::translation_result_t t;
        t.state = c.state;
        t.ste_impdef1 = 0xABC;
        pv::TransactionAttributes a;
        a.userFlags = 0xF0;
        r.smmu->apply_output_transforms(t, a, true, 0, 0xFFFFFFFFu);
        EXPECT_EQ(c.flags, a.userFlags) << "state " << c.state;
    }
}

// What the product tells about a transaction it refuses at admission: one from a TBU held in
// reset (a root complex's port is named as such), and a PCIe translated access on a port that is
// not attached to PCIe; and a PCIe-mode list that cannot be read is named as the user gave it.
TEST(TLU170Component, RefusalsAtAdmissionAreToldInTheProductsTerms) {
    const struct {
        const char* name;
        unsigned port;
        uint32_t attributes;
        bool hold_in_reset;
        std::string warning, error;
    } rows[] = {
        {"TBU in reset", 0, 0, true,
         "Transaction received on TBU0 whilst it is held in reset.\n"
         "This could potentially deadlock the HW and is probably indicative a sequencing\n"
         "problem with the resets.\n",
         ""},
        {"root complex in reset", 1, 0, true,
         "Transaction received on PCIe-RC-Port1 whilst it is held in reset.\n"
         "This could potentially deadlock the HW and is probably indicative a sequencing\n"
         "problem with the resets.\n",
         ""},
        {"translated access", 0, 1u << 21, false, "",
         "top.smmu: Received a PCIe Translated Access on port tbs_pvbus_s[0].\n"
         "However, this port is not marked as being attached to a PCIe subsystem through\n"
         "the parameters list_of_pcie_mode or list_of_pcie_rc:-\n"
         "    list_of_pcie_mode: 2\n"
         "    list_of_pcie_rc  : 1\n"
         "This indicates a configuration error of some description.\n"
         "The model will halt now.\n\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r({{"number_of_ports", "3"}, {"list_of_pcie_mode", "2"}, {"list_of_pcie_rc", "1"},
               {"list_of_ns_sid_high_at_bitpos0", "0,0x10000,0x20000"}});
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
        mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        const std::string n = std::to_string(row.port);
        ASSERT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[" + n + "]")->connectTo(mem->pvbus_s));
        ASSERT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[" + n + "]")));
        Quorvel_Top_NMS::Signal_93 reset;
        ASSERT_TRUE(reset.connectTo(r.smmu->tbu_reset_in[row.port]));
        if (row.hold_in_reset) reset.setValue(mfw::Signal::Set);
        const std::string warnings = r.smmu->warnings(), errors = r.smmu->errors();
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        pv::TransactionAttributes a;
        a.attributeWord = row.attributes;
        g->setTransactionAttributes(a);
        uint32_t v = 0;
        EXPECT_FALSE(g->read32(0x1000, &v));
        EXPECT_EQ(row.warning, r.smmu->warnings().substr(warnings.size()));
        EXPECT_EQ(row.error, r.smmu->errors().substr(errors.size()));
        EXPECT_NE(TLU170::TLU170_t::reset_state_t::unusable, r.smmu->state());
    }
    Rig bad({{"number_of_ports", "2"}, {"list_of_pcie_mode", "1-x"}});
    EXPECT_EQ(0u, bad.smmu->errors().find("Failed to parse parameter list_of_pcie_mode:-\n     1-x\n")) << bad.smmu->errors();
    // 64 is the largest number the list may name (it names no port); the ports beside it count.
    Rig edge({{"number_of_ports", "2"}, {"list_of_pcie_mode", "1, 64"}});
    EXPECT_EQ(edge.smmu->errors().find("list_of_pcie_mode"), std::string::npos) << edge.smmu->errors();
    EXPECT_TRUE(edge.smmu->isPcieModePort(1));
    EXPECT_FALSE(edge.smmu->isPcieModePort(0));
}

// An ATS request on a PCIe-mode port that is no root complex's: both messages, the request is
// not answered, and the SMMU refuses everything after it, also after a reset. The same request
// on a root complex's port is answered.
TEST(TLU170Component, AnAtsRequestOnAPortOfNoRootComplexMakesTheSmmuUnusable) {
    for (const unsigned port : {0u, 1u}) {
        SCOPED_TRACE(port);
        Rig r({{"number_of_ports", "2"}, {"list_of_pcie_mode", "0,1"}, {"list_of_pcie_rc", "1"}});
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
        mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        const std::string n = std::to_string(port);
        ASSERT_TRUE(r.smmu->lookupPort("tbm_pvbus_m[" + n + "]")->connectTo(mem->pvbus_s));
        ASSERT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[" + n + "]")));
        pv::RandomContextTransactionGenerator* service = dev->control.createRandomContextTransactionGenerator();
        ASSERT_NE(service, nullptr);
        pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
        uint32_t v = 0;
        ASSERT_TRUE(g->read32(0x1000, &v)) << "global bypass";
        const std::string before = r.smmu->errors();
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::ATSTranslationRequest ats(0x1000, 1, false);
        pv::ats_message m(pv::ats_message::ats_translation, &ats);
        service->sendServiceRequest(sizeof m, &m, &a, 0x1000, nullptr);
        const std::string said = r.smmu->errors().substr(before.size());
        if (port == 1) {
            EXPECT_EQ("", said);
            EXPECT_TRUE(g->read32(0x1000, &v));
            EXPECT_NE(TLU170::TLU170_t::reset_state_t::unusable, r.smmu->state());
        } else {
            EXPECT_FALSE(m.consumed);
            EXPECT_EQ("top.smmu: Received an ATS request on tbs_pvbus_s[0]\n"
                      "However that port is no not in list_of_pcie_rc has being attached to a\n"
                      "PCIe-Root Complex.The model will be turned unusable as this represents some form of "
                      "connection\nor configuration problem in the platform.\n"
                      "The SMMU is now unusable and you must restart the model.\n",
                      said);
            EXPECT_EQ(TLU170::TLU170_t::reset_state_t::unusable, r.smmu->state());
            EXPECT_FALSE(g->read32(0x1000, &v)) << "the route taken before is gone";
            r.smmu->controlReset(0);
            EXPECT_FALSE(g->read32(0x1000, &v)) << "a reset does not mend it";
            EXPECT_EQ(TLU170::TLU170_t::reset_state_t::unusable, r.smmu->state());
        }
        delete service;
    }
}

} // namespace

namespace {

// Pulse counters on the product's interrupt outputs.
TEST(TLU170Component, InterruptPulsesReachTheirOutputs) {
    Rig r;
    const char* names[] = {"tcu_pmu_irpt", "tbu_pmu_irpt[0]", "tbu_pmu_irpt[1]", "tcu_ras_irpt",
                           "tbu_ras_irpt[1]", "cmb_irpt_s", "cmb_irpt_ns"};
    std::map<std::string, int> pulses;
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> sinks;
    for (const char* n : names) {
        sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
        const std::string name = n;
        sinks.back()->setValue.bindFunction([&pulses, name](mfw::Signal::State s) {
            if (s == mfw::Signal::Set) ++pulses[name];
        });
        ASSERT_TRUE(r.smmu->lookupPort(n)->connectTo(*sinks.back())) << n;
    }
    const struct {
        bool pmu;
        unsigned group;
        bool ns;
        bool known;
        std::vector<const char*> pulsed;
    } cases[] = {
        {true, 0, true, true, {"tcu_pmu_irpt", "cmb_irpt_ns", "cmb_irpt_s"}},
        {true, 0, false, true, {"tcu_pmu_irpt", "cmb_irpt_s"}},
        {true, 1, true, true, {"tbu_pmu_irpt[0]"}},
        {true, 2, true, true, {"tbu_pmu_irpt[1]"}},
        {true, 3, true, false, {}},  // two ports: no TBU2
        {false, 0, true, true, {"tcu_ras_irpt"}},
        {false, 2, true, true, {"tbu_ras_irpt[1]"}},
        {false, 3, true, false, {}},
    };
    for (const auto& c : cases) {
        pulses.clear();
        EXPECT_EQ(c.known, c.pmu ? r.smmu->raise_pmcg_interrupt(c.ns ? smmuv3::pmcg_ns : smmuv3::pmcg_s, c.group << 16)
                                 : r.smmu->raise_ras_interrupt(smmuv3::ras_fhi, c.group << 16));
        std::map<std::string, int> expected;
        for (const char* n : c.pulsed) expected[n] = 1;
        EXPECT_EQ(expected, pulses) << c.pmu << " " << c.group;
    }
}

// The product's interrupt drives the kind's value output with the identifier itself, once,
// before it pulses the group's outputs.
TEST(TLU170Component, InterruptsDriveTheirValueOutputBeforeThePulses) {
    Rig r;
    std::vector<std::string> heard;
    const char* values[] = {"irq_out_pmcg_s_as_value", "irq_out_pmcg_ns_as_value", "irq_out_ras_fhi_as_value",
                            "irq_out_ras_eri_as_value", "irq_out_ras_cri_as_value"};
    std::vector<std::unique_ptr<mfw::ValuePort>> value_sinks;
    for (const char* name : values) {
        value_sinks.emplace_back(new mfw::ValuePort);
        const std::string n = name;
        value_sinks.back()->setValue.bindFunction(
            [&heard, n](uint32_t v) { heard.push_back(n + "=" + std::to_string(v)); });
        ASSERT_TRUE(value_sinks.back()->connectTo(*r.smmu->lookupPort(name))) << name;
    }
    const char* wires[] = {"tcu_pmu_irpt", "tbu_pmu_irpt[1]", "tcu_ras_irpt", "tbu_ras_irpt[1]", "cmb_irpt_s",
                           "cmb_irpt_ns"};
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> wire_sinks;
    for (const char* name : wires) {
        wire_sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
        const std::string n = name;
        wire_sinks.back()->setValue.bindFunction([&heard, n](mfw::Signal::State s) {
            if (s == mfw::Signal::Set) heard.push_back(n);
        });
        ASSERT_TRUE(r.smmu->lookupPort(name)->connectTo(*wire_sinks.back())) << name;
    }
    const struct {
        unsigned kind;
        uint32_t identifier;
        std::vector<std::string> heard;
    } cases[] = {
        {smmuv3::pmcg_ns, 0x00003, {"irq_out_pmcg_ns_as_value=3", "tcu_pmu_irpt", "cmb_irpt_ns", "cmb_irpt_s"}},
        {smmuv3::pmcg_s, 0x20001, {"irq_out_pmcg_s_as_value=131073", "tbu_pmu_irpt[1]"}},
        {smmuv3::ras_fhi, 0x00102, {"irq_out_ras_fhi_as_value=258", "tcu_ras_irpt"}},
        {smmuv3::ras_cri, 0x20000, {"irq_out_ras_cri_as_value=131072", "tbu_ras_irpt[1]"}},
    };
    for (const auto& c : cases) {
        heard.clear();
        const bool done = c.kind <= smmuv3::pmcg_ns ? r.smmu->raise_pmcg_interrupt(c.kind, c.identifier)
                                                    : r.smmu->raise_ras_interrupt(c.kind, c.identifier);
        EXPECT_TRUE(done) << c.kind;
        EXPECT_EQ(c.heard, heard) << c.kind;
    }
}

// The shell's operations the product reaches by its own names: the streams' tests, the state,
// the parameter description, the value outputs of the PMCG and RAS interrupts, the transform set
// and its DeviceID check.
TEST(TLU170Component, TheShellAnswersUnderTheProductsNames) {
    using state_t = TLU170::TLU170_t::reset_state_t;
    static_assert(int(state_t::not_started) == 0 && int(state_t::in_reset) == 1 && int(state_t::released) == 2 &&
                      int(state_t::running) == 3 && int(state_t::unusable) == 4,
                  "the lifecycle's numbers");
    Rig r;
    TLU170::TLU170_t& smmu = *r.smmu;
    EXPECT_TRUE(smmu.is_error_enabled());
    EXPECT_EQ(smmu.debug_stream_active(), smmu.is_debug_enabled());
    EXPECT_EQ(smmu.info_stream_active(), smmu.is_info_enabled());
    EXPECT_EQ(smmu.warning_stream_active(), smmu.is_warning_enabled());
    EXPECT_EQ(smmu.state(), smmu.lifecycle_state());
    EXPECT_NE(state_t::not_started, smmu.lifecycle_state());

    std::ostringstream described, reported;
    smmu.describeParameters(described);
    EXPECT_EQ(0, SMMUv3WRX::print_parameter_report(reported, "TLU_170"));
    EXPECT_EQ(reported.str(), described.str());
    EXPECT_NE(std::string::npos, described.str().find("Parameter  : number_of_ports\n"));

    const char* outputs[] = {"irq_out_pmcg_s_as_value", "irq_out_pmcg_ns_as_value", "irq_out_ras_fhi_as_value",
                             "irq_out_ras_eri_as_value", "irq_out_ras_cri_as_value"};
    std::vector<std::pair<std::string, uint32_t>> heard;
    std::vector<std::unique_ptr<mfw::ValuePort>> sinks;
    for (const char* name : outputs) {
        sinks.emplace_back(new mfw::ValuePort);
        const std::string n = name;
        sinks.back()->setValue.bindFunction([&heard, n](uint32_t v) { heard.emplace_back(n, v); });
        ASSERT_TRUE(sinks.back()->connectTo(*smmu.lookupPort(name))) << name;
    }
    const struct {
        unsigned kind;
        const char* output;
    } drives[] = {{7, "irq_out_pmcg_s_as_value"},
                  {8, "irq_out_pmcg_ns_as_value"},
                  {9, "irq_out_ras_fhi_as_value"},
                  {10, "irq_out_ras_eri_as_value"},
                  {11, "irq_out_ras_cri_as_value"}};
    for (const auto& d : drives) {
        heard.clear();
        const uint32_t identifier = 0x20000u | d.kind;
        if (d.kind <= 8)
            smmu.drive_pmcg_value_output(d.kind, identifier);
        else
            smmu.drive_ras_value_output(d.kind, identifier);
        EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{d.output, identifier}}), heard) << d.kind;
    }
    heard.clear();
    smmu.drive_pmcg_value_output(9, 1);  // not a PMCG kind
    smmu.drive_ras_value_output(8, 1);   // not a RAS kind
    EXPECT_TRUE(heard.empty());

    EXPECT_EQ(&smmu.transforms(), &smmu.attribute_transform_set());
    // StreamIDs of 16 bits from DeviceID 0 reach the SMMU's own MSI DeviceID 0: told once asked,
    // never when the checks are off; the answer is true either way.
    for (const bool enabled : {true, false}) {
        SMMUv3WRX::attribute_transform_set_t set;
        std::ostringstream warned;
        set.owner_name = "top.smmu";
        set.message_stream = &warned;
        EXPECT_TRUE(set.checkDeviceIdConfiguration(enabled, 1u << 13, 16, 0, 0));
        EXPECT_EQ(enabled, warned.str().find("which overlaps the set of translated device ids.\n") != std::string::npos)
            << warned.str();
        EXPECT_EQ(enabled ? 1u : 0u, set.msi_device_id_check_armed);
    }
}

// A device that resets the SMMU from the TCU's counter-group pulse: the interrupt's other pulse
// is skipped and the operation answers false.
TEST(TLU170Component, AResetFromAnInterruptPulseEndsThatInterrupt) {
    Rig r;
    int combined = 0;
    Quorvel_Top_NMS::Signal_93 pmu, cmb, reset;
    ASSERT_TRUE(reset.connectTo(*r.smmu->lookupPort("tcu_reset_in")));
    pmu.setValue.bindFunction([&](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) reset.setValue(mfw::Signal::Set);
    });
    cmb.setValue.bindFunction([&](mfw::Signal::State s) { combined += s == mfw::Signal::Set; });
    ASSERT_TRUE(r.smmu->lookupPort("tcu_pmu_irpt")->connectTo(pmu));
    ASSERT_TRUE(r.smmu->lookupPort("cmb_irpt_ns")->connectTo(cmb));
    EXPECT_FALSE(r.smmu->raise_pmcg_interrupt(smmuv3::pmcg_ns, 0));
    EXPECT_EQ(0, combined);
    reset.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(r.smmu->raise_pmcg_interrupt(smmuv3::pmcg_ns, 1u << 16));  // a TBU's group has its one pulse
    // The RAS output's one pulse resetting the SMMU is told the same way.
    Quorvel_Top_NMS::Signal_93 ras;
    ras.setValue.bindFunction([&](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) reset.setValue(mfw::Signal::Set);
    });
    ASSERT_TRUE(r.smmu->lookupPort("tcu_ras_irpt")->connectTo(ras));
    EXPECT_FALSE(r.smmu->raise_ras_interrupt(smmuv3::ras_eri, 0));
    reset.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(r.smmu->raise_ras_interrupt(smmuv3::ras_eri, 1u << 16));
}

} // namespace

// A counter group that overflows with its interrupt enabled and no MSI address pulses the
// product's output of its unit: the TCU's Non-secure group then the Non-secure and the Secure
// combined outputs, in that order.
TEST(TLU170Component, CounterGroupOverflowPulsesItsUnitsOutput) {
    Rig r;
    const char* names[] = {"tcu_pmu_irpt", "tbu_pmu_irpt[0]", "tbu_pmu_irpt[1]", "cmb_irpt_s", "cmb_irpt_ns"};
    std::vector<std::string> pulses;
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> sinks;
    for (const char* n : names) {
        sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
        const std::string name = n;
        sinks.back()->setValue.bindFunction([&pulses, name](mfw::Signal::State s) {
            if (s == mfw::Signal::Set) pulses.push_back(name);
        });
        ASSERT_TRUE(r.smmu->lookupPort(n)->connectTo(*sinks.back())) << n;
    }
    smmuv3::imp_def_pmu_distributed_0_t* placement = r.smmu->pmuPlacement();
    ASSERT_NE(nullptr, placement);
    ASSERT_EQ(3u, placement->descriptions().size());
    const struct {
        uint32_t pmcg;
        std::vector<const char*> pulsed;
    } cases[] = {{0, {"tcu_pmu_irpt", "cmb_irpt_ns", "cmb_irpt_s"}},  // the group is the Non-secure world's
                 {1, {"tbu_pmu_irpt[0]"}},
                 {2, {"tbu_pmu_irpt[1]"}}};
    for (const auto& c : cases) {
        const smmuv3::pmcg_description_t& d = placement->descriptions()[c.pmcg];
        const uint32_t page0 = uint32_t(d.page0_first);
        const uint32_t page1 = uint32_t(d.has_page1() ? d.page1_first : d.page0_first);
        r.write(page0 + 0xDF8, 0x3, false);              // Secure observation
        r.write(page0 + 0x400, (1u << 29) | 1, false);   // counter 0: transactions, every StreamID
        r.write(page0 + 0xA00, 0xFFFFFFFF, false);
        r.write(page0 + 0xC00, 1, false);
        r.write(page0 + 0xC40, 1, false);                // overflow interrupt of counter 0
        r.write(page0 + 0xE50, 1, false);                // IRQEN, no MSI address
        r.write(page0 + 0xE04, 1, false);
        r.write(page1 + 0x0, 0xFFFFFFFF, false);
        pulses.clear();
        if (c.pmcg == 0)
            placement->trigger_tcu_transaction(0, 7, true, true);
        else
            placement->trigger_port_event(c.pmcg - 1, 0, 1, 7);
        // As after a counted transaction: the raised interrupt is delivered.
        r.smmu->commandQueues().run_pending_work();
        EXPECT_EQ(std::vector<std::string>(c.pulsed.begin(), c.pulsed.end()), pulses) << c.pmcg;
    }
}

// A device on a unit's counter-group or RAS output that resets the SMMU from the pulse: the
// interrupt returns to the model as not delivered, for the TCU's and a TBU's output alike.
TEST(TLU170Component, AResetFromAUnitsInterruptOutputReturnsItUndelivered) {
    const struct {
        const char* output;
        bool pmcg;
        unsigned unit;  // 0 the TCU, n + 1 TBU n
    } outputs[] = {{"tcu_pmu_irpt", true, 0}, {"tbu_pmu_irpt[0]", true, 1},
                   {"tcu_ras_irpt", false, 0}, {"tbu_ras_irpt[1]", false, 2}};
    for (const auto& o : outputs)
        for (bool resets : {false, true}) {
            SCOPED_TRACE(std::string(o.output) + (resets ? " resetting" : " quiet"));
            Rig r;
            Quorvel_Top_NMS::Signal_93 device, reset;
            ASSERT_TRUE(reset.connectTo(*r.smmu->lookupPort("tcu_reset_in")));
            int pulses = 0;
            device.setValue.bindFunction([&](mfw::Signal::State s) {
                if (s != mfw::Signal::Set) return;
                ++pulses;
                if (resets) reset.setValue(mfw::Signal::Set);
            });
            ASSERT_TRUE(r.smmu->lookupPort(o.output)->connectTo(device));
            smmuv3::interrupt_proxy_traces_t& t = r.smmu->model().interrupt_traces();
            t.interrupt_returned.defineFields();
            vp_testing::TraceListener returned;
            returned.listen(t.interrupt_returned);
            if (o.pmcg) {
                const smmuv3::pmcg_description_t& d = r.smmu->pmuPlacement()->descriptions()[o.unit];
                const uint32_t page0 = uint32_t(d.page0_first);
                const uint32_t page1 = uint32_t(d.has_page1() ? d.page1_first : d.page0_first);
                r.write(page0 + 0xDF8, 0x3, false);             // Secure observation
                r.write(page0 + 0x400, (1u << 29) | 1, false);  // counter 0: transactions, every StreamID
                r.write(page0 + 0xA00, 0xFFFFFFFF, false);
                r.write(page0 + 0xC00, 1, false);
                r.write(page0 + 0xC40, 1, false);               // overflow interrupt of counter 0
                r.write(page0 + 0xE50, 1, false);               // IRQEN, no MSI address
                r.write(page0 + 0xE04, 1, false);
                r.write(page1 + 0x0, 0xFFFFFFFF, false);
                if (o.unit == 0)
                    r.smmu->pmuPlacement()->trigger_tcu_transaction(0, 7, true, true);
                else
                    r.smmu->pmuPlacement()->trigger_port_event(o.unit - 1, 0, 1, 7);
                r.smmu->commandQueues().run_pending_work();
            } else {
                r.write(o.unit == 0 ? 0x8E88 : 0x40000 + (o.unit - 1) * 0x20000 + 0x8E88, 1u << 3, false);
                smmuv3::poison_annotations_t poison;
                poison.group = o.unit == 0 ? 0xFFFFFFFFu : o.unit;
                std::ostringstream unused;
                r.smmu->rasObject()->raise_consumed_poison(false, unused, 0, 6, poison);
                r.smmu->completeRasInterrupts();
            }
            EXPECT_EQ(1, pulses);
            ASSERT_EQ(1u, returned.events.size());
            EXPECT_EQ(resets ? "0" : "1", returned.events[0][12]);  // ok
        }
}

namespace {

// The TCU's and each TBU's error record in the register space, and poison reaching the TCU's.
TEST(TLU170Component, ErrorRecordsAndPoison) {
    Rig r;
    const uint64_t kV = 1ull << 30, kUE = 1ull << 29;
    for (uint32_t frame : {0x8E80u, 0x48E80u, 0x68E80u}) EXPECT_EQ(0x81u, r.read64(frame)) << std::hex << frame;
    EXPECT_EQ(0u, r.read(0x88E80, false));  // no TBU2
    EXPECT_EQ(0u, r.read(0x8E80, true));    // NS_RAS clear: refused
    r.smmu->raiseConsumedPoison(0);
    EXPECT_EQ(0u, r.read64(0x8E90));
    const struct {
        uint32_t kind;
        uint32_t ierr;
    } cases[] = {{2, 2}, {6, 6}, {7, 7}, {0x12, 0x12}};
    for (const auto& c : cases) {
        r.smmu->ras_records()->groups().reset_all_modules();
        if (c.kind == 0x12)
            r.smmu->raiseCommandQueuePoison();
        else
            r.smmu->raiseConsumedPoison(c.kind);
        const uint64_t status = r.read64(0x8E90);
        EXPECT_EQ(kV | kUE, status & (kV | kUE)) << std::hex << status;
        EXPECT_EQ(c.ierr, (status >> 8) & 0xFF) << std::hex << status;
        EXPECT_EQ(0x15u, status & 0xFF) << std::hex << status;
        EXPECT_EQ(0u, r.read64(0x48E90));  // the TBUs' records stay clear
    }
    r.write(0x8E18, 0x2, false);  // TCU_SCR.NS_RAS
    EXPECT_EQ(0x81u, r.read(0x8E80, true));
    EXPECT_EQ(0u, r.read(0x48E80, true));  // TBU0_SCR.NS_RAS is still clear
}

} // namespace

#include "pv/bus_decoder.h"

namespace {

// A stream-table read the memory side reports poisoned: the model ends the transaction and the
// TCU's record holds an uncorrected error with the STE walk kind.
TEST(TLU170Component, APoisonedStreamTableReadRaisesTheTcuRecord) {
    struct poison_t : smmuv3::own_access_hook_if {
        uint64_t at = 0;
        smmuv3::poison_annotations_t poison_of(uint64_t address, uint32_t, bool is_read) override {
            smmuv3::poison_annotations_t p;
            if (is_read && address == at) p.beats = 1;
            return p;
        }
    } hook;
    constexpr uint64_t kTable = 0x2000;
    hook.at = kTable;  // StreamID 0's STE
    Rig r;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    std::unique_ptr<pv::BusDecoder> walks{new pv::BusDecoder("top.walks", nullptr)};
    walks->mapRange(0, 0xFFFFF, 0, 0xFFFFF)->connectTo(ram->pvbus_s);
    ASSERT_TRUE(r.smmu->lookupPort("qtw_pvbus_m")->connectTo(walks->pvbus_s));
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    ASSERT_TRUE(dev->pvbus_m.connectTo(*r.smmu->lookupPort("tbs_pvbus_s[0]")));
    r.smmu->model().set_own_access_hook(&hook);
    r.write(0x80, uint32_t(kTable), true);  // SMMU_STRTAB_BASE
    r.write(0x84, 0, true);
    r.write(0x88, 4, true);  // SMMU_STRTAB_BASE_CFG: linear, 16 entries
    r.write(0x20, 1, true);  // SMMU_CR0.SMMUEN
    pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
    g->setNonSecure(true);
    uint32_t v = 0;
    EXPECT_FALSE(g->read32(0x1000, &v));
    const uint64_t status = r.read64(0x8E90);
    EXPECT_EQ(3ull << 29, status & (3ull << 29)) << std::hex << status;  // V, UE
    EXPECT_EQ(2u, (status >> 8) & 0xFF) << std::hex << status;          // IERR: the STE
    EXPECT_EQ(0x15u, status & 0xFF) << std::hex << status;
    r.smmu->model().set_own_access_hook(nullptr);
}

} // namespace

#include "vp_testing/trace_listener.h"

namespace {

// A TBU reset input first driven after the model assumed its default is reported.
TEST(TLU170Component, LateFirstDriveOfATbuResetIsTraced) {
    Rig r;
    SMMU::value_t<bool>& v = r.smmu->tbuResetValue(1);
    EXPECT_EQ("tbu1_reset_in", std::string(v.trace.getName()));
    EXPECT_EQ("ArchMsg.Warning.bad_tbu1_reset_in", std::string(v.bad_trace.getName()));
    EXPECT_FALSE(r.smmu->is_tbu_in_reset(1));  // the default, now assumed
    v.bad_trace.defineFields();
    vp_testing::TraceListener late;
    late.listen(v.bad_trace);
    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[1]));
    drive.setValue(mfw::Signal::Clear);  // the level assumed: no TBU reset, but reported
    ASSERT_EQ(1u, late.events.size());
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), late.events[0]);
    drive.setValue(mfw::Signal::Set);
    EXPECT_TRUE(r.smmu->is_tbu_in_reset(1));
    EXPECT_EQ(1u, late.events.size());
    EXPECT_EQ("sec_override", std::string(r.smmu->secOverrideValue().trace.getName()));
}

// The start's register reset asks every live TBU whether it is in reset: the first drive after
// it is a late one, and at the default level it resets nothing.
TEST(TLU170Component, ATbuResetFirstDrivenAfterTheStartIsLate) {
    Rig r;
    SMMU::value_t<bool>& v = r.smmu->tbuResetValue(1);
    v.trace.defineFields();
    v.bad_trace.defineFields();
    vp_testing::TraceListener changes, late;
    changes.listen(v.trace);
    late.listen(v.bad_trace);
    r.write(0x68E00, 0x1D, false);  // TBU1_CTRL
    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[1]));
    drive.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", "0"}}), late.events);
    EXPECT_TRUE(changes.events.empty());
    EXPECT_EQ(0x1Du, r.read(0x68E00, false)) << "no TBU reset";
    drive.setValue(mfw::Signal::Set);
    drive.setValue(mfw::Signal::Clear);
    EXPECT_EQ(1u, late.events.size());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}, {"0"}}), changes.events);
    EXPECT_EQ(0u, r.read(0x68E00, false));
    EXPECT_EQ(1u, r.read(0x9404, false) & 1);  // TCU_NODE_STATUS1: connected again
    r.smmu->controlReset(0);
    EXPECT_EQ(1u, late.events.size());
}

// After the start a TBU's reset input resets the TBU only when its level changes, the first
// drive included.
TEST(TLU170Component, TheFirstDriveOfATbuResetResetsTheTbuOnlyAwayFromItsDefault) {
    const struct {
        const char* name;
        mfw::Signal::State level;
        uint32_t after_first_drive;
    } rows[] = {{"the default level", mfw::Signal::Clear, 0x1D}, {"the other level", mfw::Signal::Set, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        r.write(0x68E00, 0x1D, false);  // TBU1_CTRL
        Quorvel_Top_NMS::Signal_93 drive;
        ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[1]));
        drive.setValue(row.level);
        EXPECT_EQ(row.after_first_drive, r.read(0x68E00, false));
        r.write(0x68E00, 0x1D, false);
        drive.setValue(row.level);  // the same level again
        EXPECT_EQ(0x1Du, r.read(0x68E00, false));
    }
}

} // namespace

namespace {

// With fault handling enabled in TCU_ERRCTLR, poison pulses tcu_ras_irpt once per error.
TEST(TLU170Component, AnErrorPulsesTheTcuRasInterrupt) {
    Rig r;
    int pulses = 0;
    Quorvel_Top_NMS::Signal_93 sink;
    sink.setValue.bindFunction([&](mfw::Signal::State s) { pulses += s == mfw::Signal::Set; });
    ASSERT_TRUE(r.smmu->lookupPort("tcu_ras_irpt")->connectTo(sink));
    r.smmu->raiseConsumedPoison(5);
    EXPECT_EQ(0, pulses);  // fault handling is off after reset
    r.smmu->ras_records()->groups().reset_all_modules();
    r.write(0x8E88, 1u << 3, false);  // TCU_ERRCTLR.FI
    r.smmu->raiseConsumedPoison(5);
    EXPECT_EQ(1, pulses);
    r.write(0x8E90, 0xFFFFFFFF, false);  // clear the record
    r.smmu->raiseCommandQueuePoison();
    EXPECT_EQ(2, pulses);
}

} // namespace

namespace {

// Port names come from the parameters; one that is no proper array element stays a plain name.
TEST(TLU170Component, OddPortNamesAreKeptWhole) {
    mfw::Params p{{"number_of_ports", "1"}, {"rename_port.sev_out", "odd[x]"}, {"rename_port.clk_in", "clock[]"}};
    SMMUv3WRX::SMMUv3WRX_t plain("top.plain", nullptr, p);
    EXPECT_NE(nullptr, plain.lookupPort("odd[x]"));
    EXPECT_NE(nullptr, plain.lookupPort("clock[]"));
    EXPECT_EQ(nullptr, plain.lookupPort("sev_out"));
    EXPECT_NE(nullptr, plain.lookupPort("pvbus_s[63]"));
}

} // namespace

#include "vp_testing/trace_listener.h"

namespace {

using Events = std::vector<std::vector<std::string>>;

// The snapshot handshake of TBU 1 as a system drives it: the rising request captures the TBU's
// counter group, the acknowledge follows each edge of the request; while the TBU is held in
// reset requests are only traced, and on release the acknowledge rises without a capture.
TEST(TLU170Component, PmuSnapshotHandshakes) {
    Rig r;
    smmuv3::pmusnapshot_tracer_t& u = r.smmu->pmuSnapshot();
    u.request_trace().defineFields();
    u.acknowledge_trace().defineFields();
    u.warning_trace().defineFields();
    EXPECT_EQ("smmu_pmusnapshot_req", std::string(u.request_trace().getName()));
    EXPECT_EQ("ArchMsg.Warning.smmu_pmusnapshot", std::string(u.warning_trace().getName()));
    vp_testing::TraceListener req, ack, warn;
    req.listen(u.request_trace());
    ack.listen(u.acknowledge_trace());
    warn.listen(u.warning_trace());
    std::vector<int> levels;
    Quorvel_Top_NMS::Signal_93 sink;
    sink.setValue.bindFunction([&](mfw::Signal::State s) { levels.push_back(s == mfw::Signal::Set); });
    ASSERT_TRUE(r.smmu->lookupPort("tbu_pmusnapshot_ack[1]")->connectTo(sink));
    Quorvel_Top_NMS::Signal_93 request, reset, stray;
    ASSERT_TRUE(request.connectTo(*r.smmu->lookupPort("tbu_pmusnapshot_req[1]")));
    ASSERT_TRUE(reset.connectTo(r.smmu->tbu_reset_in[1]));
    ASSERT_TRUE(stray.connectTo(*r.smmu->lookupPort("tbu_pmusnapshot_req[40]")));

    const smmuv3::pmcg_description_t& d = r.smmu->pmuPlacement()->descriptions()[2];
    const uint32_t page1 = uint32_t(d.has_page1() ? d.page1_first : d.page0_first);
    r.write(page1 + 0x0, 0x1234, false);  // EVCNTR0 of TBU1's group
    request.setValue(mfw::Signal::Set);
    EXPECT_EQ(0x1234u, r.read(page1 + 0x600, false));  // SVR0: captured on the rising request
    request.setValue(mfw::Signal::Set);                // the same level: nothing
    request.setValue(mfw::Signal::Clear);
    EXPECT_EQ((Events{{"2", "1", "1"}, {"2", "1", "0"}}), req.events);
    EXPECT_EQ((Events{{"2", "1", "1"}, {"2", "1", "0"}}), ack.events);
    EXPECT_EQ((std::vector<int>{1, 0}), levels);

    req.events.clear();
    ack.events.clear();
    levels.clear();
    reset.setValue(mfw::Signal::Set);
    r.write(page1 + 0x0, 0x55, false);
    request.setValue(mfw::Signal::Set);  // traced, neither captured nor acknowledged
    EXPECT_EQ(0u, r.read(page1 + 0x600, false));
    EXPECT_TRUE(ack.events.empty());
    reset.setValue(mfw::Signal::Clear);
    EXPECT_EQ(0u, r.read(page1 + 0x600, false));
    EXPECT_EQ((Events{{"2", "1", "1"}}), req.events);
    EXPECT_EQ((Events{{"2", "1", "1"}}), ack.events);
    EXPECT_EQ((std::vector<int>{1}), levels);
    reset.setValue(mfw::Signal::Set);  // an asserted acknowledge drops on reset entry
    EXPECT_EQ((std::vector<int>{1, 0}), levels);

    // TBU 40 does not exist with two ports: its first drive is only noted.
    stray.setValue(mfw::Signal::Set);
    EXPECT_TRUE(warn.events.empty());
    stray.setValue(mfw::Signal::Clear);
    stray.setValue(mfw::Signal::Clear);
    EXPECT_EQ((Events{{"4294967295", "40", "Signal arrived at an interface tbu_pmusnapshot[40] that should not exist?"}}),
              warn.events);
}

// The TCU's handshake follows the component's reset input; the start of the simulation drives
// every acknowledge low and raises those whose request is already high, after the TBU reset
// changes that came before it.
TEST(TLU170Component, TcuSnapshotFollowsTheTcuReset) {
    std::vector<int> levels;
    Quorvel_Top_NMS::Signal_93 sink, request, reset;
    sink.setValue.bindFunction([&](mfw::Signal::State s) { levels.push_back(s == mfw::Signal::Set); });
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
    std::unique_ptr<TLU170::TLU170_t> smmu(
        static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, {{"number_of_ports", "2"}})));
    f->release();
    ASSERT_TRUE(smmu->lookupPort("tcu_pmusnapshot_ack")->connectTo(sink));
    ASSERT_TRUE(request.connectTo(*smmu->lookupPort("tcu_pmusnapshot_req")));
    ASSERT_TRUE(reset.connectTo(*smmu->lookupPort("tcu_reset_in")));
    request.setValue(mfw::Signal::Set);  // before the start: captured, acknowledged at the start
    EXPECT_TRUE(levels.empty());
    // A TBU reset driven before the start takes effect at the start.
    Quorvel_Top_NMS::Signal_93 tbu1;
    ASSERT_TRUE(tbu1.connectTo(smmu->tbu_reset_in[1]));
    tbu1.setValue(mfw::Signal::Set);
    EXPECT_FALSE(smmu->tbuResetValue(1).has_value());
    smmu->controlInit();
    smmu->controlReset(0);
    EXPECT_EQ((std::vector<int>{0, 1}), levels);
    EXPECT_TRUE(smmu->is_tbu_in_reset(1));
    reset.setValue(mfw::Signal::Set);
    EXPECT_EQ((std::vector<int>{0, 1, 0}), levels);
    request.setValue(mfw::Signal::Clear);
    request.setValue(mfw::Signal::Set);
    EXPECT_EQ((std::vector<int>{0, 1, 0}), levels);
    reset.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), levels);
}

// A reset input of a TBU the product was not built with is reported and otherwise ignored.
TEST(TLU170Component, ResetOfAMissingTbuIsIgnored) {
    Rig r(mfw::Params{{"number_of_ports", "4"}});
    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(r.smmu->tbu_reset_in[10]));
    r.read(0x0, false);  // the first access ends the capture of early text
    vp_testing::TraceListener heard;
    r.smmu->warningMessages().defineFields();
    heard.listen(r.smmu->warningMessages());
    const std::size_t before = r.smmu->warnings().size();
    drive.setValue(mfw::Signal::Set);
    EXPECT_EQ("tbu_reset_in[10] driven when the number_of_ports=4.\nThe model will ignore this.\n",
              r.smmu->warnings().substr(before));
    // The warning source hears it as the input is driven, not at a later flush.
    const std::vector<std::vector<std::string>> lines{{"tbu_reset_in[10] driven when the number_of_ports=4."},
                                                      {"The model will ignore this."}};
    EXPECT_EQ(heard.events, lines);
    drive.setValue(mfw::Signal::Clear);
}

} // namespace

#include "smmu_registers.h"

namespace {

std::string joined(const vp_testing::TraceListener& l) {
    std::string s;
    for (const auto& e : l.events) s += e.at(0);
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The register tracer's text sources, heard from the start.
struct TracerLines {
    vp_testing::TraceListener reads, refused_reads, writes, refused_writes, warnings;
    explicit TracerLines(Rig& r) {
        smmuv3::v3_register_tracer_t& t = r.smmu->model().registers().tracer();
        t.define_fields();
        reads.listen(t.register_read_string);
        refused_reads.listen(t.register_disallowed_read_string);
        writes.listen(t.register_write_string);
        refused_writes.listen(t.register_disallowed_write_string);
        warnings.listen(t.warning_reg_after_doesnt_match_written_value);
    }
};

// The product's registers on the SMMUv3 register file's text traces: each access with the
// register's fields, refusals with their reasons, written bits that did not take.
TEST(TLU170Component, RegisterAccessesAreTracedWithTheirFields) {
    Rig r;
    TracerLines lines(r);
    vp_testing::TraceListener &reads = lines.reads, &refused_reads = lines.refused_reads, &writes = lines.writes,
                              &warnings = lines.warnings;

    r.write(0x9004, 0x12, false);  // TCU_NODE_CTRL1
    ASSERT_EQ(1u, writes.events.size());
    EXPECT_TRUE(ends_with(writes.events[0][0], "->TCU_NODE_CTRL1:[ DIS_DVM:1 PRIORITY:2 ]->results:[ ]"))
        << writes.events[0][0];
    EXPECT_TRUE(warnings.events.empty());
    r.write(0x9000, 0xFFFFFFFF, false);  // only 0x13 takes
    const std::string w = joined(warnings);
    // One event per line: the difference list is empty, the bits lay outside the register.
    EXPECT_NE(std::string::npos, w.find("Prior value: 0x00000000:-    TCU_NODE_CTRL:[ DIS_DVM:0 PRIORITY:0 ]"
                                        "attempt to write 0x00000000ffffffff with mask 0x00000000ffffffff"
                                        "and got 0x00000013 difference is (written value -> current value):-    "
                                        "current value:-    TCU_NODE_CTRL0:[ DIS_DVM:1 PRIORITY:3 ]"))
        << w;
    warnings.events.clear();
    r.write(0x48E00, 0xFFFFFFFF, false);  // TBU0_CTRL: only 0x1D takes
    const std::string tbu = joined(warnings);
    EXPECT_NE(std::string::npos, tbu.find("Prior value: 0x00000000:-    TBU_CTRL:[ HMR_DIS:0 HITMAP_DIS:0 HAZARD_DIS:0 ]"))
        << tbu;
    EXPECT_NE(std::string::npos, tbu.find("current value:-    TBU0_CTRL:[ HMR_DIS:1 HITMAP_DIS:1 HAZARD_DIS:1 ]"))
        << tbu;

    EXPECT_EQ(0u, r.read(0x68E00, false));  // TBU1_CTRL
    ASSERT_EQ(1u, reads.events.size());
    EXPECT_TRUE(ends_with(reads.events[0][0], "->TBU1_CTRL:[ HMR_DIS:0 HITMAP_DIS:0 HAZARD_DIS:0 ]->results:[ ]"))
        << reads.events[0][0];
    EXPECT_EQ(0u, r.read(0x8E00, true));  // TCU_CTRL is the Secure world's
    EXPECT_EQ(0u, r.read(0x68E00, true));  // and TBU1_CTRL too
    ASSERT_EQ(2u, refused_reads.events.size());
    EXPECT_NE(std::string::npos, refused_reads.events[0][0].find("->TCU_CTRL:[ WCS2L3_DIS:0 WCS2L2_DIS:0 "))
        << refused_reads.events[0][0];
    const std::string& refusal = refused_reads.events[1][0];
    EXPECT_TRUE(ends_with(refusal, "->TBU1_CTRL:[ HMR_DIS:0 HITMAP_DIS:0 HAZARD_DIS:0 ]->results:[ is_non_updating:0x1 "
                                   "security_violation:1 ] (security violation)"))
        << refusal;
}

// A TBU word register written by one 8-byte beat or by a pair of 4-byte beats takes all 64 lanes:
// the high word it cannot store is reported as written bits that did not take.
TEST(TLU170Component, WideWritesOfTbuWordsCoverEveryLane) {
    Rig r;
    TracerLines lines(r);
    const struct {
        const char* what;
        uint32_t offset;
        uint64_t value;
        bool pair;
        uint32_t read_back;
        const char* warned;  // null: no warning
    } cases[] = {
        {"8-byte beat, high word set", 0x48E00, 0x100000001DULL, false, 0x1D,
         "attempt to write 0x000000100000001d with mask 0xffffffffffffffffand got 0x0000001d "},
        {"8-byte beat, only writable bits", 0x48E00, 0x11, false, 0x11, nullptr},
        {"pair of beats, high word set", 0x48E18, 0x100000003ULL, true, 0x3,
         "attempt to write 0x0000000100000003 with mask 0xffffffffffffffffand got 0x00000003 "},
        {"pair of beats, only writable bits", 0x68E00, 0x1D, true, 0x1D, nullptr},
    };
    for (const auto& c : cases) {
        lines.warnings.events.clear();
        uint8_t status[2] = {};
        r.sw->setNonSecure(false);
        if (c.pair) {
            const uint32_t words[2] = {uint32_t(c.value), uint32_t(c.value >> 32)};
            EXPECT_TRUE(r.sw->writeBurst(c.offset, words, 2, 2, false, status)) << c.what;
        } else {
            EXPECT_TRUE(r.sw->write64(c.offset, c.value)) << c.what;
        }
        const std::string w = joined(lines.warnings);
        if (c.warned)
            EXPECT_NE(std::string::npos, w.find(c.warned)) << c.what << ": " << w;
        else
            EXPECT_EQ("", w) << c.what;
        EXPECT_EQ(c.read_back, r.read(c.offset, false)) << c.what;
    }
}

// TCU_CTRL shows in the traces the fields of the product's revision (SMMUv3.1: the fields that
// need the SMMUv3.2 flags are left out), so even a refusal with every field set fits one line
// whole, its reasons and note at the end.
TEST(TLU170Component, ControlRegisterLinesShowTheRevisionsFieldsWhole) {
    Rig r;
    TracerLines lines(r);
    const std::string all_set =
        "->TCU_CTRL:[ WCS2L3_DIS:1 WCS2L2_DIS:1 WCS2L1_DIS:1 WCS2L0_DIS:1 WCS1L3_DIS:1 WCS1L2_DIS:1 WCS1L1_DIS:1 "
        "WCS1L0_DIS:1 CC_DIS:1 WC_HITMAP_DIS:1 CC_HITMAP_DIS:1 NOSTARVE_DIS:1 ADDR_HAZARD_DIS:1 CFG_HAZARD_DIS:1 ]";
    const struct {
        const char* what;
        std::function<void()> act;
        vp_testing::TraceListener* heard;
        std::string tail;
    } cases[] = {
        {"only bit 19 written", [&] { r.write(0x8E00, 0x00080000, false); }, &lines.writes,
         "->TCU_CTRL:[ WCS2L3_DIS:0 WCS2L2_DIS:0 WCS2L1_DIS:0 WCS2L0_DIS:0 WCS1L3_DIS:0 WCS1L2_DIS:0 WCS1L1_DIS:0 "
         "WCS1L0_DIS:0 CC_DIS:0 WC_HITMAP_DIS:0 CC_HITMAP_DIS:0 NOSTARVE_DIS:0 ADDR_HAZARD_DIS:0 CFG_HAZARD_DIS:0 ]"
         "->results:[ ]"},
        {"every bit written", [&] { r.write(0x8E00, 0xFFFFFFFF, false); }, &lines.writes, all_set + "->results:[ ]"},
        {"Non-secure read", [&] { EXPECT_EQ(0u, r.read(0x8E00, true)); }, &lines.refused_reads,
         all_set + "->results:[ is_non_updating:0x1 security_violation:1 ] (security violation)"},
        {"write while SMMUEN is high",
         [&] {
             r.write(0x20, 1, false);  // SMMU_CR0.SMMUEN
             r.write(0x8E00, 0, false);
         },
         &lines.refused_writes,
         all_set + "->results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ] (read/write violation)"
                   "\nIgnored as: An SMMUEN is high\n"},
    };
    for (const auto& c : cases) {
        const std::size_t before = c.heard->events.size();
        c.act();
        ASSERT_EQ(before + 1, c.heard->events.size()) << c.what;
        const std::string& line = c.heard->events.back()[0];
        EXPECT_TRUE(ends_with(line, c.tail)) << c.what << ": " << line;
    }
    EXPECT_EQ(0xFFFFFFFFu, r.read(0x8E00, false));
}

// The TBU identification registers are traced as their TBU's: a read of either world with the
// value, a write refused as a read-only register's, the value unchanged.
TEST(TLU170Component, TbuIdentificationRegistersAreTracedWithTheirTbu) {
    Rig r({{"number_of_ports", "3"}, {"version", "r2p1"}});
    smmuv3::v3_register_tracer_t& t = r.smmu->model().registers().tracer();
    t.define_fields();
    vp_testing::TraceListener reads, refused_writes;
    reads.listen(t.register_read_string);
    refused_writes.listen(t.register_disallowed_write_string);
    const struct {
        uint32_t offset;
        bool non_secure;
        const char* shown;
    } cases[] = {
        {0x60FE8, false, "->PIDR2_TBU1:0x0000002a->results:[ ]"},
        {0x80FD0, true, "->PIDR4_TBU2:0x00000006->results:[ ]"},
        {0x40FFC, true, "->CIDR3_TBU0:0x000000b1->results:[ ]"},
    };
    for (const auto& c : cases) {
        r.read(c.offset, c.non_secure);
        ASSERT_FALSE(reads.events.empty());
        EXPECT_TRUE(ends_with(reads.events.back()[0], c.shown)) << reads.events.back()[0];
    }
    EXPECT_EQ(3u, reads.events.size());
    r.write(0x80FE0, 0x55, false);  // PIDR0_TBU of TBU 2
    ASSERT_EQ(1u, refused_writes.events.size());
    EXPECT_NE(std::string::npos, refused_writes.events[0][0].find("->PIDR0_TBU2:0x000000a8->results:[ is_non_updating:0x1 "))
        << refused_writes.events[0][0];
    EXPECT_NE(std::string::npos, refused_writes.events[0][0].find("read_write_violation:1"))
        << refused_writes.events[0][0];
    EXPECT_EQ(0xA8u, r.read(0x80FE0, false));
}

// A word read nobody hears is answered without the access record; heard, it takes the whole
// way and is traced. Both answer alike for every kind of offset (TCU, node and TBU registers,
// error records, counter groups, identification, reserved), in either world, with the
// Non-secure permissions closed and open.
TEST(TLU170Component, UnheardReadsAnswerAsHeardReadsDo) {
    Rig r({{"number_of_ports", "2"}, {"version", "r2p1"}});
    smmuv3::v3_register_tracer_t& t = r.smmu->model().registers().tracer();
    t.define_fields();
    ASSERT_TRUE(t.reads_unheard());
    r.write(0x8E00, 0x12345678, false);
    r.write(0x8E04, 0x0ABCDEF0, false);
    r.write(0x9004, 0x12, false);
    r.write(0x48E00, 0x1F, false);
    const uint32_t pmcg = uint32_t(r.smmu->pmuPlacement()->descriptions()[1].page0_first);
    r.write(pmcg + 0x400, (1u << 29) | 1, false);
    const struct {
        uint32_t offset;
        bool traced;  // the product's own register: one line, read or refused
    } cases[] = {
        {0x8E00, true}, {0x8E04, true}, {0x8E08, true},   {0x8E10, true},   {0x8E18, true},
        {0x8EC0, true}, {0x8EC4, true}, {0x9000, true},   {0x9004, true},   {0x9400, true},
        {0x9404, true}, {0x48E00, true}, {0x48E18, true}, {0x48EC0, true},  {0x40FE8, true},
        {0x60FE0, true}, {0x8E0C, false}, {0x8E14, false}, {0x8E1C, false}, {0x9408, false},
        {0x8E80, false}, {0x8E90, false}, {0x48E80, false}, {0x0FE0, false}, {0x0FD0, false},
        {pmcg + 0x400, false}, {pmcg + 0xE00, false}, {0x30000, false}, {0x1F000, false}, {0x88E00, false},
    };
    for (uint32_t scr : {0u, 0x3u}) {
        r.write(0x8E18, scr, false);   // TCU_SCR: NS_UARCH, NS_RAS
        r.write(0x48E18, scr, false);  // TBU0_SCR
        for (const auto& c : cases) {
            for (bool ns : {false, true}) {
                const uint32_t unheard = r.read(c.offset, ns);
                vp_testing::TraceListener reads, refused;
                reads.listen(t.register_read_string);
                refused.listen(t.register_disallowed_read_string);
                const uint32_t heard = r.read(c.offset, ns);
                EXPECT_EQ(unheard, heard) << std::hex << c.offset << (ns ? " ns" : " s") << " scr " << scr;
                if (c.traced) {
                    EXPECT_EQ(1u, reads.events.size() + refused.events.size()) << std::hex << c.offset;
                }
            }
        }
    }
    EXPECT_EQ(0x2000u, r.read(0x8E08, true));
    EXPECT_EQ(0x12345678u, r.read(0x8E00, true));  // NS_UARCH is still open
}

// The gated control fields: shown under print flags 0, 4 and 6, left out under 1 and 2.
TEST(TLU170Registers, TcuCtrlFieldsFollowThePrintFlags) {
    for (const auto& c : {std::make_pair(0u, 21), std::make_pair(4u, 21), std::make_pair(6u, 21),
                          std::make_pair(1u, 14), std::make_pair(2u, 14)}) {
        std::ostringstream os;
        TLU170::print_register_value(os, smmuv3::tlu170::kTCU_CTRL, 0, 0x12, c.first);
        const std::string s = os.str();
        EXPECT_EQ(c.second + 1, std::count(s.begin(), s.end(), ':')) << s;
        EXPECT_EQ(0u, s.find("TCU_CTRL:[ ")) << s;
    }
    std::ostringstream node;
    TLU170::print_register_value(node, smmuv3::tlu170::kTCU_NODE_CTRL, 5, 2);
    EXPECT_EQ("TCU_NODE_CTRL5:[ DIS_DVM:0 PRIORITY:2 ]", node.str());
    EXPECT_EQ("TBU10_ERRGEN", TLU170::register_name(smmuv3::tlu170::kTBU_ERRGEN, 10));
}

// Each TCU register's own printers: the bare word, the node registers under their number, and
// the change printers of the writable ones.
TEST(TLU170Registers, EachTcuRegisterPrintsItsValueAndChanges) {
    using printer_t = std::function<void(std::ostream&)>;
    const struct {
        printer_t print;
        const char* expected;
    } cases[] = {
        {[](std::ostream& os) { TLU170::print_TCU_CFG(os, 0x2000); }, "TCU_CFG:[ XLATE_SLOTS:512 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_STATUS(os, 0x2000); }, "TCU_STATUS:[ GNT_XLATE_SLOTS:512 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_SCR(os, 0xB); }, "TCU_SCR:[ NS_INIT:1 NS_RAS:1 NS_UARCH:1 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_QOS(os, 0x01000020); },
         "TCU_QOS:[ QOS_DVMSYNC:1 QOS_MSI:0 QOS_QUEUE:0 QOS_PTW3:0 QOS_PTW2:0 QOS_PTW1:2 QOS_PTW0:0 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_NODE_CTRL(os, 2); }, "TCU_NODE_CTRL:[ DIS_DVM:0 PRIORITY:2 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_NODE_CTRLn(os, 5, 2); }, "TCU_NODE_CTRL5:[ DIS_DVM:0 PRIORITY:2 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_NODE_STATUSn(os, 0, 1); }, "TCU_NODE_STATUS0:[ ATS:0 CONNECTED:1 ]"},
        {[](std::ostream& os) { TLU170::print_TCU_SCR_changes(os, 0xB, 0x2); }, "NS_INIT:[1 -> 0] NS_UARCH:[1 -> 0]"},
        {[](std::ostream& os) { TLU170::print_TCU_NODE_CTRL_changes(os, 0x13, 0x3); }, "DIS_DVM:[1 -> 0]"},
        {[](std::ostream& os) { TLU170::print_TCU_QOS_changes(os, 0x30000000, 0); }, ""},
        {[](std::ostream& os) { TLU170::print_TCU_CTRL_changes(os, 0x18, 0x10); }, "DBL_INV:[1 -> 0]"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        c.print(os);
        EXPECT_EQ(c.expected, os.str());
    }
    std::ostringstream ctrl;
    TLU170::print_TCU_CTRL(ctrl, 0x18);
    EXPECT_NE(std::string::npos, ctrl.str().find(" DBL_SYNC:1 DBL_INV:1 NOSTARVE_DIS:0 ")) << ctrl.str();
}

} // namespace

namespace {

// The error records' registers through the register port: each access is one line with the
// record register's text, a refused one on the disallowed source, and written bits that did not
// stick are reported with the register's values in its width.
TEST(TLU170Component, ErrorRecordRegistersAreTracedLikeRegisters) {
    Rig r;
    TracerLines lines(r);
    vp_testing::TraceListener &reads = lines.reads, &refused_reads = lines.refused_reads, &writes = lines.writes,
                              &warnings = lines.warnings;
    EXPECT_EQ(0x81u, r.read64(0x8E80));
    ASSERT_EQ(1u, reads.events.size());
    EXPECT_TRUE(ends_with(reads.events[0][0], "-8Bx1-iSp-ic0000-oc0000->TCU_ERRFR:[ FI:2 ED:1 ]->results:[ ]"))
        << reads.events[0][0];
    EXPECT_EQ(0u, r.read(0x8E80, true));  // NS_RAS clear
    ASSERT_EQ(1u, refused_reads.events.size());
    EXPECT_TRUE(ends_with(refused_reads.events[0][0], "->TCU_ERRFR:[ FI:2 ED:1 ]->results:[ is_non_updating:0x1 "
                                                      "security_violation:1 ] (security violation)"))
        << refused_reads.events[0][0];
    // The upper half of the control register alone, then its lower half.
    r.write(0x8E8C, 0xFFFFFFFF, false);
    r.write(0x8E88, 0x8, false);
    EXPECT_EQ(0xFFFFFFFF00000008ull, r.read64(0x8E88));
    ASSERT_EQ(2u, writes.events.size());
    EXPECT_TRUE(ends_with(writes.events[1][0], "-4Bx1-iSp-ic0000-oc0000->TCU_ERRCTLR:[ FI:1 ]->results:[ ]"))
        << writes.events[1][0];
    EXPECT_TRUE(warnings.events.empty());
    // The status register's bits are cleared by writing ones: nothing written sticks.
    r.write(0x8E94, 0x40000000, false);
    EXPECT_EQ(joined(warnings),
              "Prior value: 0x0000000000000000:-    0x0000000000000000"
              "attempt to write 0x4000000000000000 with mask 0xffffffff00000000"
              "and got 0x0000000000000000 difference is (written value -> current value):-    "
              "0x4000000000000000 -> 0x0000000000000000"
              "current value:-    TCU_ERRSTATUS:[ V:0 OF:0 CE:0 IERR:0 SERR:0 ]");
    // A consumed poison records its walk kind in IERR; software reads it, the trace line prints 0.
    smmuv3::poison_annotations_t poison;
    poison.group = 0xFFFFFFFFu;
    std::ostringstream unused;
    r.smmu->rasObject()->raise_consumed_poison(false, unused, 0, 6, poison);
    reads.events.clear();
    const uint64_t status = r.read64(0x8E90);
    EXPECT_EQ(0x0615u, status & 0xFFFF);
    ASSERT_EQ(1u, reads.events.size());
    EXPECT_NE(std::string::npos, reads.events[0][0].find("->TCU_ERRSTATUS:[ V:1 OF:0 CE:0 IERR:0 SERR:21 ]->results:"))
        << reads.events[0][0];
}

} // namespace

#include "mfw/control_protocol.h"
#include "rzo/trace_interface.h"
#include "vp_testing/control_listing.h"

namespace {

// A trace plugin that looks through the control port before configure and init finds the
// product's sources beside the SMMU's own and the model's, the reset inputs of the live TBUs
// only; the run keeps them, adds only the counter groups' (placed at init), and a subscription
// taken before it hears the product's events.
TEST(TLU170Component, APluginListsTheProductsSourcesBeforeTheRun) {
    mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
    std::unique_ptr<mfw::ComponentBase> made(f->instantiate("top.smmu", nullptr, {{"number_of_ports", "2"}}));
    f->release();
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(made.get());
    ASSERT_NE(nullptr, smmu);
    smmu->keepMessages(true);
    mfw::MFWControlProtocol control;
    ASSERT_TRUE(control.connectTo(made->findPort("$control")));
    auto view = [&] { return vp_testing::traceInterface(control, "top.smmu"); };
    auto names = [](RZO::v1::ComponentTraceInterface* t) {
        std::vector<std::string> n;
        for (uint32_t i = 0; i < t->getNumOfTraceSources(); ++i) n.push_back(t->getTraceSource(i)->getName());
        return n;
    };
    RZO::v1::ComponentTraceInterface* early = view();
    ASSERT_NE(nullptr, early);
    const std::vector<std::string> before = names(early);
    const std::vector<std::string> product = {"smmu_pmusnapshot_req",
                                              "smmu_pmusnapshot_ack",
                                              "ArchMsg.Warning.smmu_pmusnapshot",
                                              "sec_override",
                                              "ArchMsg.Warning.bad_sec_override",
                                              "ArchMsg.Warning.smmu_pcie_rc_not_found_for_streamid",
                                              "ArchMsg.Warning.smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate",
                                              "tbu0_reset_in",
                                              "ArchMsg.Warning.bad_tbu0_reset_in",
                                              "tbu1_reset_in",
                                              "ArchMsg.Warning.bad_tbu1_reset_in"};
    const std::vector<std::string> model = {"smmu_initial_transaction", "ArchMsg.Warning.sev_lost",
                                            "verbose_commentary", "priq_lost_ppr"};
    for (const std::vector<std::string>* list : {&product, &model})
        for (const std::string& n : *list) {
            RZO::v1::TraceSource* t = early->getTraceSourceByName(n.c_str());
            ASSERT_NE(nullptr, t) << n;
            EXPECT_GT(t->getNumFields(), 0u) << n;
        }
    std::vector<uint32_t> fields;
    for (const std::string& n : before) fields.push_back(early->getTraceSourceByName(n.c_str())->getNumFields());
    EXPECT_EQ(nullptr, early->getTraceSourceByName("tbu2_reset_in"));
    EXPECT_EQ(nullptr, early->getTraceSourceByName("pmcg_irq_config")) << "the counter groups are placed at init";

    RZO::v1::TraceSource* sec = early->getTraceSourceByName("sec_override");
    vp_testing::TraceListener heard;
    heard.ec = sec->getEventClass((1u << sec->getNumFields()) - 1);
    heard.ec->RegisterCallback(&vp_testing::TraceListener::on, &heard);

    control.configure({});
    control.init();
    control.reset(0);
    RZO::v1::ComponentTraceInterface* late = view();
    ASSERT_NE(nullptr, late);
    const std::vector<std::string> after = names(late);
    EXPECT_EQ(early, late) << "the first configure keeps the debug view";
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NE(std::find(after.begin(), after.end(), before[i]), after.end()) << before[i];
        EXPECT_EQ(fields[i], late->getTraceSourceByName(before[i].c_str())->getNumFields()) << before[i];
    }
    EXPECT_GT(after.size(), before.size()) << "the counter groups' sources come at init";
    for (const std::string& n : after) {
        if (std::find(before.begin(), before.end(), n) != before.end()) continue;
        EXPECT_TRUE(n.find("pmcg") != std::string::npos || n.compare(0, 4, "pmu_") == 0) << n;
    }
    Quorvel_Top_NMS::Signal_93 drive;
    ASSERT_TRUE(drive.connectTo(*smmu->lookupPort("sec_override")));
    drive.setValue(mfw::Signal::Set);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}}), heard.events);
    control.terminate();
}

} // namespace

namespace {

// The product's reports that name the instance in their own text go out on the control port's
// message channel under the instance name as every error message does, so they name it twice:
// the start block of a rejected StreamID list, a PCIe translated access on a port not attached
// to PCIe, an ATS request on a port of no root complex and a StreamID that overlaps its high bits.
TEST(TLU170Component, ReportsNamingTheInstanceGoOutUnderItsNameToo) {
    const struct {
        const char* name;
        mfw::Params params;
        uint32_t attributes;
        bool ats;
        std::string first;
    } rows[] = {
        {"rejected list", {{"list_of_ns_sid_high_at_bitpos0", "0"}}, 0, false,
         "top.smmu: top.smmu: failed to parse parameter list_of_ns_sid_high_at_bitpos0:-\n"},
        {"translated access", {{"list_of_pcie_mode", "1"}}, 1u << 21, false,
         "top.smmu: top.smmu: Received a PCIe Translated Access on port tbs_pvbus_s[0].\n"},
        {"ATS request", {{"list_of_pcie_mode", "0"}}, 0, true,
         "top.smmu: top.smmu: Received an ATS request on tbs_pvbus_s[0]\n"},
        {"overlapping StreamID",
         {{"list_of_ns_sid_high_at_bitpos0", "0x100,0"},
          {"howto_identify", "SEC_SID=ExtendedID[63], StreamID=ExtendedID[31:0]"}},
         0,
         false,
         "top.smmu: top.smmu: TBU0 received a StreamID 0x100 but it overlaps the bitwise-OR-value 0x100\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        mfw::Params p{{"number_of_ports", "2"}};
        for (const auto& e : row.params) p[e.first] = e.second;
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        std::unique_ptr<mfw::ComponentBase> made(f->instantiate("top.smmu", nullptr, p));
        f->release();
        auto* smmu = dynamic_cast<TLU170::TLU170_t*>(made.get());
        ASSERT_NE(nullptr, smmu);
        std::vector<std::string> errors;
        mfw::MFWControlProtocol control;
        control.message.bindFunction([&](const std::string& t, int severity) {
            if (severity == -1) errors.push_back(t);
        });
        ASSERT_TRUE(control.connectTo(made->findPort("$control")));
        std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
        std::unique_ptr<pv::BusSlave> mem{pv::BusSlave::create("top.mem", nullptr, 0x100000000ull, 3)};
        mem->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        ASSERT_TRUE(smmu->lookupPort("tbm_pvbus_m[0]")->connectTo(mem->pvbus_s));
        ASSERT_TRUE(dev->pvbus_m.connectTo(*smmu->lookupPort("tbs_pvbus_s[0]")));
        control.configure(p);
        control.init();
        control.reset(0);
        if (row.ats) {
            pv::RandomContextTransactionGenerator* service = dev->control.createRandomContextTransactionGenerator();
            ASSERT_NE(service, nullptr);
            pv::TransactionAttributes a;
            a.setServiceKind(pv::ServicePCIe);
            a.setBit(pv::TransactionAttributes::NON_SECURE, true);
            pv::ATSTranslationRequest request(0x1000, 1, false);
            pv::ats_message m(pv::ats_message::ats_translation, &request);
            service->sendServiceRequest(sizeof m, &m, &a, 0x1000, nullptr);
            delete service;
        } else if (errors.empty()) {
            pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
            pv::TransactionAttributes a;
            a.attributeWord = row.attributes;
            a.extraWord = 0x100;
            g->setTransactionAttributes(a);
            g->setNonSecure(true);
            uint32_t v = 0;
            g->read32(0x1000, &v);
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(0u, errors[0].rfind(row.first, 0)) << errors[0];
    }
}

} // namespace

#include "smmu/debug_register_visitor.h"
#include "tlu170/register_file.h"

namespace {

// What a debugger's register view would be told, one line per call.
struct description_log_t : SMMU::debug_register_visitor_if {
    std::vector<std::string> lines;
    void set_print_id(const print_id_if*) override {}
    void begin_group(const std::string& name, const std::string&) override { lines.push_back("group " + name); }
    void end_group() override { lines.push_back("end group"); }
    void begin_register(const std::string& name, const ::TraceEnumDescription&, uint32_t identifier, uint32_t access,
                        uint32_t bytes) override {
        std::ostringstream os;
        os << "register " << name << " 0x" << std::hex << identifier << std::dec << " " << access << " " << bytes;
        lines.push_back(os.str());
    }
    void end_register() override { lines.push_back("end register"); }
    std::string name_register_view(const std::string& view) override { return view; }
    void reopen_register() override {}
    void add_field(const std::string& name, const ::TraceEnumDescription&, uint32_t msb, uint32_t lsb) override {
        lines.push_back("field " + name + " " + std::to_string(msb) + ":" + std::to_string(lsb));
    }
};

}  // namespace

// Each TBU register has a describer of its own; a write-only one (access kind 2) is announced
// without fields, and the frame stride places TBU n's registers.
TEST(TLU170Description, TbuDescribersTakeTheirAccessKindAndFrame) {
    smmuv3::tlu170_register_file_t file(0, 0);
    using description_t = smmuv3::tlu170_register_file_t::tlu170_debug_description_t;
    struct case_t {
        void (description_t::*describe)(unsigned, unsigned, unsigned, const std::string&);
        unsigned access, n;
        const char* first;
        bool fields;
    } const cases[] = {
        {&description_t::describe_TBU_CTRL, 1, 0, "register TBU0_CTRL 0x20048e00 1 4", true},
        {&description_t::describe_TBU_CTRL, 2, 0, "register TBU0_CTRL 0x20048e00 2 4", false},
        {&description_t::describe_TBU_CTRL, 1, 1, "register TBU1_CTRL 0x20068e00 1 4", true},
        {&description_t::describe_TBU_ERRFR, 0, 0, "register TBU0_ERRFR 0x40048e80 0 8", true},
        {&description_t::describe_TBU_ERRFR, 2, 0, "register TBU0_ERRFR 0x40048e80 2 8", false},
        {&description_t::describe_TBU_ERRGEN, 2, 1, "register TBU1_ERRGEN 0x40068ec0 2 8", false},
    };
    for (const case_t& c : cases) {
        description_log_t log;
        description_t d(log, file);
        d.open_register_group("g", "", 0);
        (d.*c.describe)(c.access, c.n, smmuv3::tlu170_register_file_t::kTbuFrameSize, "TBU");
        d.close();
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1], c.first);
        const bool any_field = std::any_of(log.lines.begin(), log.lines.end(),
                                           [](const std::string& l) { return l.rfind("field ", 0) == 0; });
        EXPECT_EQ(any_field, c.fields) << c.first;
    }
    // The error record's fields come from the shared ERRFR describers: FI, then ED.
    description_log_t log;
    description_t d(log, file);
    d.open_register_group("g", "", 0);
    d.describe_TBU_ERRFR(0, 0, smmuv3::tlu170_register_file_t::kTbuFrameSize, "TBU");
    d.close();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"group g", "register TBU0_ERRFR 0x40048e80 0 8", "field FI 7:6",
                                                   "field ED 1:0", "end register", "end group"}));
}
