// The RAS error records of the SMMUv3 component and the product: chosen by the `ras` text,
// read by software through the register port, raised by poisoned reads, printed by their
// register view and reported to a validation harness.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "tlu170/ras.h"
#include "tlu170/tlu170.h"
#include "vp_testing/trace_listener.h"

namespace {

mfw::Params plain_parameters(const std::string& ras, unsigned ports) {
    mfw::Params p;
    p["number_of_ports"] = std::to_string(ports);
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    p["SMMU_S_IDR0"] = std::to_string(1u << 24);
    p["SMMU_S_IDR1"] = std::to_string(1u << 31);
    p["size_of_register_file"] = std::to_string(0x100000);
    p["ras"] = ras;
    // No identify port is connected here: the streams are named from the attributes.
    p["howto_identify"] = "SEC_SID=ExtendedID[63], SSV=ExtendedID[62], SubstreamID=ExtendedID[51:32], StreamID=ExtendedID[31:0]";
    return p;
}

// Software on the register port of a component out of reset.
struct Software {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* sw = nullptr;

    void attach(SMMUv3WRX::SMMUv3WRX_t& smmu, const char* port) {
        cpu->pvbus_m.connectTo(*smmu.lookupPort(port));
        sw = cpu->control.createTransactionGenerator();
        smmu.controlInit();
        smmu.controlReset(0);
    }
    uint64_t read64(uint32_t off, bool ns = false) {
        sw->setNonSecure(ns);
        uint64_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->read64(off, &v));
        return v;
    }
    void write64(uint32_t off, uint64_t v) {
        sw->setNonSecure(false);
        EXPECT_TRUE(sw->write64(off, v));
    }
};

struct Plain {
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Software software;
    Plain(const std::string& ras, unsigned ports) {
        TLU170::install_ras_builders();
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, plain_parameters(ras, ports)));
        smmu->keepMessages(true);
        software.attach(*smmu, "pvbus_control_s");
    }
};

struct Product {
    std::unique_ptr<TLU170::TLU170_t> smmu;
    Software software;
    explicit Product(unsigned ports = 2) {
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        smmu.reset(static_cast<TLU170::TLU170_t*>(
            f->instantiate("top.smmu", nullptr, {{"number_of_ports", std::to_string(ports)}})));
        f->release();
        software.attach(*smmu, "prog_pvbus_s");
    }
};

// The text chooses the records; each group's ERR<n>FR sits at the start of its window. A text
// that builds none is fatal at the first reset of the plain SMMU, which has no records.
TEST(SMMURas, TheRasTextChoosesTheRecords) {
    const char* refused = "Failed to recognise 'ras' parameter's value : ";
    const char* allowed = "Allowed values are the empty string (for no RAS) or 'tlu170' for\n"
                          "a RAS module that represents a module similar to TLU-170.\n";
    const char* specialised = "A specialised RAS implementation was specified but it failed to\nparse correctly.\n";
    const struct {
        const char* ras;
        unsigned ports;
        std::vector<uint32_t> bases;  // empty: no records
        std::string told;             // the error, after the instance path and ": "
    } rows[] = {
        {"", 2, {}, ""},
        {"tlu170", 1, {0x8E80, 0x48E80}, ""},
        {"tlu-170", 2, {0x8E80, 0x48E80, 0x68E80}, ""},
        {"TLU170", 2, {}, std::string(refused) + "TLU170\n" + allowed},
        {"kind_0(TBU0(node(1)), TBU1(node(2)))", 2, {0x8E80, 0x43000, 0x63000}, ""},
        // A name and a second bracket without a comma between them make one group of both.
        {"kind_0(TBU0(node(1)), X(node(1)) TBU1(node(2)))", 2, {0x8E80, 0x43000, 0x63000}, ""},
        {"kind_0(TBU1(node(1)))", 2, {},
         std::string(refused) + "kind_0(TBU1(node(1)))\n" + allowed + specialised +
             "Expected the group's name to be 'TBU0':-\n"
             "    kind_0(TBU1(node(1)))\n"
             "           ^^^^---HERE\n"},
        {"kind_0( (node(1)))", 2, {},
         std::string(refused) + "kind_0( (node(1)))\n" + allowed + specialised +
             "Expected the group's name to be 'TBU0':-\n"
             "    kind_0( (node(1)))\n"
             "            ---HERE\n"},
        {"kind_0(TBU0(node(0)))", 2, {},
         std::string(refused) + "kind_0(TBU0(node(0)))\n" + allowed + specialised +
             "Failed to parse RAS module specification:-\n"
             "Expected the number of records in this node to be > 0:-\n"
             "    kind_0(TBU0(node(0)))\n"
             "                     ^--- HERE\n\n"},
        // Only spaces may stand around a key's '='.
        {"kind_0(TBU0(node(1, CI\t=1)))", 1, {},
         std::string(refused) + "kind_0(TBU0(node(1, CI\t=1)))\n" + allowed + specialised +
             "Failed to parse RAS module specification:-\n"
             "This should be of the form key=value:-\n"
             "    kind_0(TBU0(node(1, CI\t=1)))\n"
             "                        ^^^^^--- HERE\n\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ras);
        Plain p(row.ras, row.ports);
        // No clock is connected here; that report comes after the records'.
        EXPECT_EQ((row.told.empty() ? std::string() : "top.smmu: " + row.told) +
                      "top.smmu: The SMMU requires the clk_in pin to be connected.\n",
                  p.smmu->fatals());
        EXPECT_EQ("", p.smmu->errors());
        smmuv3::SMMU_RAS_if* records = p.smmu->rasObject();
        ASSERT_EQ(!row.bases.empty(), records != nullptr);
        if (!records) continue;
        ASSERT_EQ(row.bases.size(), records->group_count());
        for (std::size_t g = 0; g < row.bases.size(); ++g) {
            EXPECT_EQ(row.bases[g], records->groups().base(g));
            EXPECT_NE(0u, p.software.read64(row.bases[g]) & 0xFF) << std::hex << row.bases[g];
        }
    }
}

// A group the text builds keeps the register default revision (ERRDEVARCH.REVISION 0) unless its
// own minor_arch key sets it; its node's ERR<n>FR is 1 with what the node's keys give.
TEST(SMMURas, GroupsFromTheRasTextKeepTheDefaultRevision) {
    Plain p("kind_0(TBU0(node(1)), TBU1(node(1, UI=2), minor_arch=1))", 2);
    ASSERT_NE(nullptr, p.smmu->rasObject());
    const auto read32 = [&](uint32_t off) {
        uint32_t v = 0xDEADBEEF;
        p.software.sw->setNonSecure(false);
        EXPECT_TRUE(p.software.sw->read32(off, &v)) << std::hex << off;
        return v;
    };
    EXPECT_EQ(0u, (read32(0x43FBC) >> 16) & 0xF);
    EXPECT_EQ(1u, (read32(0x63FBC) >> 16) & 0xF);
    EXPECT_EQ(0x1u, p.software.read64(0x43000));
    EXPECT_EQ(0x21u, p.software.read64(0x63000));
}

TEST(SMMURas, TheBuiltInRecordsHaveOneGroupPerTbuAfterTheTcus) {
    for (unsigned ports : {0u, 2u, 62u, 64u}) {
        std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(ports);
        const unsigned tbus = ports > 62 ? 62 : ports;
        ASSERT_EQ(tbus + 1, r->group_count());
        EXPECT_EQ(0x8E80u, r->groups().base(0));
        for (unsigned k = 0; k < tbus; ++k) {
            EXPECT_EQ(0x48E80u + k * 0x20000u, r->groups().base(k + 1));
            EXPECT_EQ("TBU" + std::to_string(k), r->groups().module(k + 1).get_group()->name);
        }
    }
}

// The built-in TCU record: ERR<n>FR 0x81 with FI clear after reset; a specialised text's TCU
// record has UI and UE 0b01 and FI set after reset.
TEST(SMMURas, BuiltInAndSpecialisedTcuRecords) {
    Plain builtin("tlu170", 1), text("kind_0(TBU0(node(1)))", 1);
    EXPECT_EQ(0x81u, builtin.software.read64(0x8E80));
    EXPECT_EQ(0u, builtin.software.read64(0x8E88) & 8);
    EXPECT_EQ(0x191u, text.software.read64(0x8E80));
    EXPECT_EQ(8u, text.software.read64(0x8E88) & 8);
}

// Poison reaches the record it names: the TCU's by default, none beyond the groups; the model's
// commentary gets one line per raised error.
TEST(SMMURas, PoisonRaisesTheNamedRecord) {
    const uint32_t kAll = 0xFFFFFFFFu;
    const struct {
        const char* name;
        bool cmdq;
        uint64_t trans_id;
        uint32_t walk_kind, group;
        uint32_t raised_in;  // kAll: nothing raised
        uint32_t ierr;
        const char* line;
    } rows[] = {
        {"ttd", false, 7, 6, kAll, 0, 6, "trans_id:7: Raised RAS error UER (Uncorrected error 'signaled') as consumed poison ttd\n"},
        {"debug id", false, (1ull << 63) | 5, 7, 2, 2, 7,
         "trans_id_dbg:5: Raised RAS error UER (Uncorrected error 'signaled') as consumed poison cas_ttd\n"},
        {"no poison", false, 1, 0, kAll, kAll, 0, ""},
        {"group 3 of 3", false, 1, 2, 3, kAll, 0, ""},
        {"command fetch", true, 0, 0, 1, 1, 0x12,
         "ns-cmdq: Raised RAS error UER on the CMDQ due to ns-0x0000000000001000 Poisoned beats: 0 group_id:1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(2);
        ASSERT_EQ(3u, r->group_count());
        smmuv3::poison_annotations_t poison;
        poison.beats = 1;
        poison.group = row.group;
        std::ostringstream out;
        if (row.cmdq)
            r->raise_cmdq_poison(true, out, true, 0x1000, poison);
        else
            r->raise_consumed_poison(true, out, row.trans_id, row.walk_kind, poison);
        EXPECT_EQ(row.line, out.str());
        for (uint32_t g = 0; g < 3; ++g) {
            uint8_t bytes[8] = {};
            r->groups().module(g).read_registers(0x10, bytes, 8);
            uint64_t status = 0;
            for (unsigned i = 0; i < 8; ++i) status |= uint64_t(bytes[i]) << (8 * i);
            const uint32_t raised_in = row.raised_in == kAll && row.line[0] ? 0 : row.raised_in;
            if (g == raised_in) {
                EXPECT_EQ(3ull << 29, status & (3ull << 29)) << g;
                EXPECT_EQ(row.ierr, (status >> 8) & 0xFF) << g;
                EXPECT_EQ(0x15u, status & 0xFF) << g;
            } else {
                EXPECT_EQ(0u, status) << g;
            }
        }
    }
}

// A poisoned compare-and-swap read both reads and writes: in a record with separate read and
// write controls it raises the fault-handling interrupt when either is enabled; a plain table
// read only when the read control is.
TEST(SMMURas, ACompareAndSwapPoisonTakesTheReadOrTheWriteControl) {
    const uint64_t kRfi = 1u << 3, kWfi = 1u << 6;  // ERR<n>CTLR
    const struct {
        uint32_t walk_kind;
        uint64_t ctlr;
        int raised;
    } rows[] = {{6, kRfi, 1}, {6, kWfi, 0}, {7, kRfi, 1}, {7, kWfi, 1}, {7, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.walk_kind) + " ctlr " + std::to_string(row.ctlr));
        std::ostringstream messages;
        std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r =
            TLU170::make_specialised_ras(messages, "kind_0(TBU0(node(1, FI=3)))", 48, nullptr);
        ASSERT_TRUE(r) << messages.str();
        int raised = 0;
        auto count = [&](ras::seq_id_t, ras::group_id_t g, ras::ras_interrupt_kind_t k, pv::TransactionAttributes,
                         uint64_t, uint32_t, bool, uint32_t, bool, ras::record_id_t) {
            raised += g == 1 && k == ras::kFaultHandling;
        };
        r->groups().init_interrupt_generators(count, count, count);
        uint8_t ctlr[8] = {};
        for (unsigned i = 0; i < 8; ++i) ctlr[i] = uint8_t(row.ctlr >> (8 * i));
        r->groups().module(1).write_registers(0x08, ctlr, 8);
        smmuv3::poison_annotations_t poison;
        poison.beats = 1;
        poison.group = 1;
        std::ostringstream out;
        r->raise_consumed_poison(false, out, 0, row.walk_kind, poison);
        EXPECT_EQ(row.raised, raised);
    }
}

TEST(SMMURas, FindRecordFollowsTheLocator) {
    std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(2);
    const struct {
        uint32_t group, record, default_group;
        bool found;
        uint32_t out_group;
    } rows[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 2, true, 2}, {1, 0, 0, true, 1}, {1, 1, 0, false, 1}, {3, 0, 0, false, 0},
    };
    for (const auto& row : rows) {
        uint32_t group = 99;
        ras::record_id_t record = 99;
        EXPECT_EQ(row.found, r->find_record(row.group, row.record, group, record, row.default_group)) << row.group;
        EXPECT_EQ(row.out_group, group);
        EXPECT_EQ(0u, record);
    }
}

// The product's names and layouts for the first three registers of each record.
TEST(SMMURas, TheProductsRecordRegistersPrintTheirFields) {
    std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(3);
    ras::RAS_accessor_if& view = r->accessor();
    std::ostringstream map;
    view.print_register_map(map, "");
    EXPECT_NE(std::string::npos, map.str().find("DEFAULT TBU2_ERRnFR")) << map.str();
    const uint64_t kStatus = (1ull << 30) | (1ull << 29) | (1ull << 28) | (6u << 8) | 0x15;
    const struct {
        uint32_t group;
        uint64_t offset, value;
        const char* printed;
    } rows[] = {
        {1, 0x10, kStatus, "TBU0_ERRSTATUS:[ V:1 OF:0 CE:0 IERR:0 SERR:21 ]"},  // IERR is not printed
        {0, 0x10, kStatus | (3u << 24) | (1u << 27), "TCU_ERRSTATUS:[ V:1 OF:1 CE:3 IERR:0 SERR:21 ]"},
        {0, 0x08, 0xF, "TCU_ERRCTLR:[ FI:1 ]"},
        {0, 0x00, 0, "TCU_ERRFR:[ FI:2 ED:1 ]"},
        {3, 0x00, 0x12345, "TBU2_ERRFR:[ FI:2 ED:1 ]"},
        {0, 0x18, 0, "TCU_ERRADDR:[ NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 "
                     "VA_virtual_address:0 PADDR_pa_or_va:0 ]"},
    };
    for (const auto& row : rows) {
        std::ostringstream os;
        view.print_value_64(os, row.group, row.offset, row.value);
        EXPECT_EQ(row.printed, os.str());
    }
    EXPECT_EQ("TBU2_ERRSTATUS", view.register_name(3, 0x10));
}

// The six entry classes: each record register of the product's groups is served by its class,
// named relative ("DEFAULT TBU2_ERRnFR") until a lookup copies it to a record, and answers its
// template name.
TEST(SMMURas, TheProductsRecordEntriesKeepTheirClassWhenCopied) {
    std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(3);
    ras::ras_reg_accessor_t& regs = r->registers();
    using is_entry_t = bool (*)(ras::ras_reg_accessor_t::reg_if*);
    const struct {
        uint32_t group;
        uint64_t offset;
        const char* template_name;
        is_entry_t is_entry;
    } rows[] = {
        {0, 0x00, "template_TCU_ERRFR", [](auto* e) { return dynamic_cast<smmuv3::TCU_ERRFR_entry_t*>(e) != nullptr; }},
        {0, 0x0C, "template_TCU_ERRCTLR",
         [](auto* e) { return dynamic_cast<smmuv3::TCU_ERRCTLR_entry_t*>(e) != nullptr; }},
        {0, 0x10, "template_TCU_ERRSTATUS",
         [](auto* e) { return dynamic_cast<smmuv3::TCU_ERRSTATUS_entry_t*>(e) != nullptr; }},
        {1, 0x00, "template_TBU_ERRFR", [](auto* e) { return dynamic_cast<smmuv3::TBU_ERRFR_entry_t*>(e) != nullptr; }},
        {2, 0x08, "template_TBU_ERRCTLR",
         [](auto* e) { return dynamic_cast<smmuv3::TBU_ERRCTLR_entry_t*>(e) != nullptr; }},
        {3, 0x14, "template_TBU_ERRSTATUS",
         [](auto* e) { return dynamic_cast<smmuv3::TBU_ERRSTATUS_entry_t*>(e) != nullptr; }},
    };
    for (const auto& row : rows) {
        ras::ras_reg_accessor_t::reg_if* relative =
            regs.find_register(row.group, ras::RECORD_TEMPLATE_BIT | (row.offset & ~uint64_t{7}));
        ASSERT_NE(nullptr, relative) << row.template_name;
        EXPECT_TRUE(relative->relative);
        EXPECT_TRUE(row.is_entry(relative)) << row.template_name;
        EXPECT_EQ(row.template_name, regs.register_template_name(row.group, row.offset));
        ras::ras_reg_accessor_t::reg_if* copy = regs.find_register(row.group, row.offset);
        ASSERT_NE(nullptr, copy);
        EXPECT_NE(relative, copy);
        EXPECT_FALSE(copy->relative);
        EXPECT_TRUE(copy->is_ras_record);
        EXPECT_EQ(row.offset & ~uint64_t{7}, copy->first_offset);
        EXPECT_TRUE(row.is_entry(copy)) << row.template_name;
    }
    ras::ras_reg_accessor_t::reg_if* fr = regs.find_register(3, ras::RECORD_TEMPLATE_BIT);
    ASSERT_NE(nullptr, fr);
    EXPECT_EQ("template_TBU_ERRFR", fr->compute_names());
    EXPECT_EQ("DEFAULT TBU2_ERRnFR", fr->name);
    EXPECT_EQ("TBU2_ERRFR", regs.register_name(3, 0x00));
    EXPECT_EQ(&r->groups().module(2), &regs.module_at(2));
    EXPECT_THROW(regs.module_at(4), std::out_of_range);
}

// The framework's operations as the records use them: a group's description and record ids, an
// error recorded by type, a group's reset, and attaching the set under another name.
TEST(SMMURas, TheRecordsReachTheFrameworkByItsOperations) {
    std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r = TLU170::make_tlu170_ras(2);
    ras::RAS_set_of_modules_t& set = r->groups();
    ras::RAS_module_if& tbu1 = set.module(2);
    EXPECT_EQ("TBU1", tbu1.description()->name);
    EXPECT_EQ("TBU1_", tbu1.description()->prefix);
    EXPECT_EQ(tbu1.record_id_of_offset(0), tbu1.record_id_at(0));
    EXPECT_EQ(ras::kNoRecord, tbu1.record_id_at(64));
    const auto status = [&tbu1] {
        uint64_t v = 0;
        tbu1.read_registers(0x10, reinterpret_cast<uint8_t*>(&v), 8);
        return v;
    };
    ras::error_description d;
    d.IERR = 6;
    d.SERR = 0x15;
    d.is_read = true;
    bool in_band = false;
    tbu1.record_error(tbu1.record_id_at(0), d, ras::kUER, true, &in_band);
    EXPECT_EQ(uint64_t(0x15), status() & 0xFF) << std::hex << status();
    EXPECT_NE(0u, status() & (uint64_t(1) << 30)) << "V";
    set.reset_groups(2);
    EXPECT_EQ(0u, status() & (uint64_t(1) << 30)) << std::hex << status();

    const ras::module_options options;
    const ras::kind0_record_options record{1, 1, 1, 1};
    std::unique_ptr<ras::RAS_module_if> m = ras::make_kind0_module(options, record, "TBU9", "");
    EXPECT_EQ("TBU9_", m->description()->prefix);

    r->attach("RAS again");
    EXPECT_EQ("RAS again", set.accessor_name());
    EXPECT_EQ(static_cast<ras::RAS_accessor_if*>(&r->registers()), set.accessor().get());
    EXPECT_EQ("TBU1_ERRSTATUS", r->registers().register_name(2, 0x10));
}

// A harness on the validation port: the model's version and counts, its register observer,
// and the records' changes under the product's names.
TEST(SMMURas, AValidationHarnessHearsRegisterAndRecordChanges) {
    struct observer_t : smmuv3::register_changed_monitor_if, smmuv3::ras_register_monitor_if {
        std::vector<std::string> changes;
        void register_changed_u32(uint32_t, uint32_t value, const char* name) override {
            changes.push_back(std::string(name) + "=" + std::to_string(value));
        }
        void register_changed_u64(uint32_t, uint64_t value, const char* name) override {
            changes.push_back(std::string(name) + "=" + std::to_string(value));
        }
        void ras_register_changed(uint32_t group, int32_t record, uint32_t kind, uint64_t, uint64_t new_value,
                                  const std::string& name) override {
            std::ostringstream os;
            os << name << "@" << group << ":" << record << ":" << kind << "=" << std::hex << new_value;
            changes.push_back(os.str());
        }
    } first, second;
    Product p;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    ASSERT_TRUE(harness.connectTo(p.smmu->validation_port));
    smmuv3::validation_ifs ifs;
    ifs.register_observer = &first;
    ifs.ras_observer = &first;
    harness.bind_validation_ifs(&ifs);
    EXPECT_STREQ("0.11.34", ifs.model.version);
    EXPECT_EQ(34u, ifs.model.interface_number);
    EXPECT_GT(ifs.model.register_count, 50u);
    EXPECT_EQ(&p.smmu->model(), static_cast<smmuv3::smmuv3_arch_model_t*>(ifs.model.model));
    smmuv3::validation_ifs again;
    again.register_observer = &second;
    harness.bind_validation_ifs(&again);  // the first observer stays the one connected
    p.software.sw->setNonSecure(false);
    EXPECT_TRUE(p.software.sw->write32(0xB8, 0x1234));  // SMMU_EVENTQ_IRQ_CFG1
    p.software.write64(0x8E88, 8);                  // TCU_ERRCTLR.FI
    p.smmu->raiseConsumedPoison(5);
    // Software's write is kind 16, the SMMU's own changes kind 0; each names its record.
    EXPECT_EQ((std::vector<std::string>{"SMMU_EVENTQ_IRQ_CFG1=4660", "TCU_ERRCTLR@0:0:16=8", "ERRGSR@0:0:0=1",
                                        "TCU_ERRSTATUS@0:0:0=60700515"}),
              first.changes);
    EXPECT_TRUE(second.changes.empty());
}

// The record a change names is its index within the group, whatever its place in the frame; a
// group register names none.
TEST(SMMURas, AValidationHarnessHearsWhichRecordOfTheGroupChanged) {
    struct observer_t : smmuv3::ras_register_monitor_if {
        std::vector<std::string> changes;
        void ras_register_changed(uint32_t group, int32_t record, uint32_t kind, uint64_t old_value,
                                  uint64_t new_value, const std::string& name) override {
            std::ostringstream os;
            os << name << "@" << group << ":" << record << ":" << kind << " " << std::hex << old_value << "->"
               << new_value;
            changes.push_back(os.str());
        }
    } heard;
    Plain p("kind_0(TBU0(node(3), PAInBits=52, MSI=1))", 1);
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    ASSERT_TRUE(harness.connectTo(p.smmu->validation_port));
    smmuv3::validation_ifs ifs;
    ifs.ras_observer = &heard;
    harness.bind_validation_ifs(&ifs);
    ASSERT_EQ(0x43000u, p.smmu->rasObject()->groups().base(1));
    p.software.write64(0x43000 + 2 * 64 + 0x20, 5);  // the third record's MISC0
    p.software.write64(0x43000 + 0xE80, 0x1000);     // the group's ERRFHICR0
    EXPECT_EQ((std::vector<std::string>{"TBU0_ERR2MISC0@1:2:16 0->5", "TBU0_ERRFHICR0@1:-1:16 0->1000"}),
              heard.changes);
}

// A host resets a group's interrupt configuration alone, or the records of one group or of
// every group; software reads what is left through the register port.
TEST(SMMURas, AHostResetsAGroupsInterruptConfigurationOrItsRecords) {
    Plain p("kind_0(TBU0(node(3), PAInBits=52, MSI=1))", 1);
    ASSERT_EQ(0x43000u, p.smmu->rasObject()->groups().base(1));
    const uint32_t tcu = 0x8E80, tbu = 0x43000, misc0 = 2 * 64 + 0x20, icr0 = 0xE80;
    auto program = [&] {
        p.software.write64(tbu + misc0, 5);
        p.software.write64(tbu + icr0, 0x1000);
        p.software.write64(tcu + 0x20, 7);  // the TCU record's MISC0
    };
    program();
    ASSERT_EQ(0x1000u, p.software.read64(tbu + icr0));
    ASSERT_EQ(5u, p.software.read64(tbu + misc0));
    const uint64_t tcu_misc0 = p.software.read64(tcu + 0x20);
    p.smmu->ras_reset_group_state(1);
    EXPECT_EQ(0u, p.software.read64(tbu + icr0));
    EXPECT_EQ(5u, p.software.read64(tbu + misc0)) << "the records stay";
    EXPECT_EQ(tcu_misc0, p.software.read64(tcu + 0x20)) << "other groups stay";
    p.software.write64(tbu + icr0, 0x1000);
    p.smmu->ras_reset_group_state(-1);
    EXPECT_EQ(0u, p.software.read64(tbu + icr0));
    p.software.write64(tbu + icr0, 0x1000);
    p.smmu->ras_reset_records(1);
    EXPECT_EQ(0u, p.software.read64(tbu + icr0));
    EXPECT_EQ(0u, p.software.read64(tbu + misc0));
    EXPECT_EQ(tcu_misc0, p.software.read64(tcu + 0x20));
    program();
    p.smmu->ras_reset_records(-1);
    EXPECT_EQ(0u, p.software.read64(tbu + icr0));
    EXPECT_EQ(0u, p.software.read64(tbu + misc0));
    ASSERT_NE(0u, tcu_misc0);
    EXPECT_EQ(0u, p.software.read64(tcu + 0x20)) << "every group is reset";
}

// The model's second reset entry keeps every record, control and interrupt configuration; only
// the first clears them.
TEST(SMMURas, OnlyTheFirstResetKindClearsTheRecords) {
    Plain p("kind_0(TBU0(node(3), PAInBits=52, MSI=1))", 1);
    const uint32_t tcu_ctlr = 0x8E88, tbu = 0x43000, misc0 = 2 * 64 + 0x20, icr0 = 0xE80;
    const uint64_t ctlr_at_reset = p.software.read64(tcu_ctlr);
    p.software.write64(tbu + misc0, 5);
    p.software.write64(tbu + icr0, 0x1000);
    p.software.write64(tcu_ctlr, ctlr_at_reset ^ 8);  // ERRCTLR.FI
    p.smmu->model().reset_kind_1();
    EXPECT_EQ(5u, p.software.read64(tbu + misc0));
    EXPECT_EQ(0x1000u, p.software.read64(tbu + icr0));
    EXPECT_EQ(ctlr_at_reset ^ 8, p.software.read64(tcu_ctlr));
    p.smmu->model().reset();
    EXPECT_EQ(0u, p.software.read64(tbu + misc0));
    EXPECT_EQ(0u, p.software.read64(tbu + icr0));
    EXPECT_EQ(ctlr_at_reset, p.software.read64(tcu_ctlr));
}

// Software's change of an error record register is told on the commentary with the group, the
// record and both values as the register view prints them; a group register has no record.
TEST(SMMURas, RecordRegisterWritesAreToldOnTheCommentary) {
    Product p;
    auto& commentary = p.smmu->model().commentary();
    if (commentary.getNumFields() == 0) commentary.defineFields();
    vp_testing::TraceListener heard;
    heard.listen(commentary);
    p.software.sw->setNonSecure(false);
    p.software.write64(0x8E88, 8);  // TCU_ERRCTLR.FI
    p.software.write64(0x8E88, 8);  // no change: nothing told
    std::vector<std::string> ras;
    for (const auto& e : heard.events)
        if (!e.empty() && e[0].rfind("RAS: ", 0) == 0) ras.push_back(e[0]);
    EXPECT_EQ(ras, std::vector<std::string>{
                       "RAS: group_id:0 node_id:0-record_index_in_node:0 TCU_ERRCTLR:[ FI:0 ] -> TCU_ERRCTLR:[ FI:1 ]"});
}

// A group's wired interrupt sets the value port of its kind with the record's identity and
// pulses the product's output; the group completes it.
TEST(SMMURas, ARecordInterruptReachesTheValuePortAndTheProductsOutput) {
    Product p;
    std::vector<uint32_t> values;
    mfw::ValuePort sink;
    sink.setValue.bindFunction([&](uint32_t v) { values.push_back(v); });
    ASSERT_TRUE(p.smmu->lookupPort("irq_out_ras_fhi_as_value") != nullptr);
    ASSERT_TRUE(sink.connectTo(*p.smmu->lookupPort("irq_out_ras_fhi_as_value")));
    int pulses = 0;
    Quorvel_Top_NMS::Signal_93 wire;
    wire.setValue.bindFunction([&](mfw::Signal::State s) { pulses += s == mfw::Signal::Set; });
    ASSERT_TRUE(p.smmu->lookupPort("tbu_ras_irpt[1]")->connectTo(wire));
    p.software.write64(0x68E88, 8);  // TBU1_ERRCTLR.FI
    smmuv3::poison_annotations_t poison;
    poison.group = 2;
    std::ostringstream out;
    p.smmu->rasObject()->raise_consumed_poison(false, out, 0, 6, poison);
    p.smmu->completeRasInterrupts();
    EXPECT_EQ((std::vector<uint32_t>{0x20000}), values);
    EXPECT_EQ(1, pulses);
    EXPECT_EQ(uint64_t(3) << 29, p.software.read64(0x68E90) & (uint64_t(3) << 29));
}

// Interrupts of several records wait in the generators' fault-handling list and leave in the
// list's seeded order, each traced with its record's identity, on the product's wires.
TEST(SMMURas, RecordInterruptsLeaveInTheGeneratorsSeededOrder) {
    Product p;
    std::vector<std::string> wires;
    Quorvel_Top_NMS::Signal_93 lines[3];
    const char* names[3] = {"tcu_ras_irpt", "tbu_ras_irpt[0]", "tbu_ras_irpt[1]"};
    for (unsigned i = 0; i < 3; ++i) {
        lines[i].setValue.bindFunction([&wires, &names, i](mfw::Signal::State s) {
            if (s == mfw::Signal::Set) wires.push_back(names[i]);
        });
        ASSERT_TRUE(p.smmu->lookupPort(names[i])->connectTo(lines[i]));
    }
    smmuv3::interrupt_proxy_traces_t& t = p.smmu->model().interrupt_traces();
    t.interrupt_sent.defineFields();
    vp_testing::TraceListener sent;
    sent.listen(t.interrupt_sent);
    for (uint32_t ctlr : {0x8E88u, 0x48E88u, 0x68E88u}) p.software.write64(ctlr, 8);  // ERRCTLR.FI
    std::ostringstream out;
    for (uint32_t group : {0xFFFFFFFFu, 1u, 2u}) {
        smmuv3::poison_annotations_t poison;
        poison.group = group;
        p.smmu->rasObject()->raise_consumed_poison(false, out, 0, 6, poison);
    }
    EXPECT_EQ(3u, p.smmu->commandQueues().interrupts().ras_requests(0).size());
    EXPECT_TRUE(sent.events.empty());
    p.smmu->completeRasInterrupts();
    EXPECT_EQ((std::vector<std::string>{"tbu_ras_irpt[0]", "tbu_ras_irpt[1]", "tcu_ras_irpt"}), wires);
    ASSERT_EQ(3u, sent.events.size());
    const char* identities[3] = {"65536", "131072", "0"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ("9", sent.events[i][1]) << i;  // ras_fhi
        EXPECT_EQ(identities[i], sent.events[i][10]) << i;
    }
    EXPECT_EQ(0u, p.smmu->commandQueues().interrupts().ras_requests(0).size());
}

// A stream-table read that memory reports poisoned, annotated with TBU0's group: the model
// ends the transaction, TBU0's record holds the error and the commentary says so.
TEST(SMMURas, APoisonedWalkReadRaisesTheRecordItsAnnotationNames) {
    struct poison_t : smmuv3::own_access_hook_if {
        smmuv3::poison_annotations_t poison_of(uint64_t address, uint32_t, bool is_read) override {
            smmuv3::poison_annotations_t p;
            if (is_read && address == 0x2000) {
                p.beats = 1;
                p.group = 1;
            }
            return p;
        }
    } hook;
    Product p;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    std::unique_ptr<pv::BusDecoder> walks{new pv::BusDecoder("top.walks", nullptr)};
    walks->mapRange(0, 0xFFFFF, 0, 0xFFFFF)->connectTo(ram->pvbus_s);
    ASSERT_TRUE(p.smmu->lookupPort("qtw_pvbus_m")->connectTo(walks->pvbus_s));
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    ASSERT_TRUE(dev->pvbus_m.connectTo(*p.smmu->lookupPort("tbs_pvbus_s[0]")));
    p.smmu->model().set_own_access_hook(&hook);
    p.smmu->model().commentary().defineFields();
    vp_testing::TraceListener commentary;
    commentary.listen(p.smmu->model().commentary());
    p.software.sw->setNonSecure(true);
    EXPECT_TRUE(p.software.sw->write32(0x80, 0x2000));  // SMMU_STRTAB_BASE
    EXPECT_TRUE(p.software.sw->write32(0x84, 0));
    EXPECT_TRUE(p.software.sw->write32(0x88, 4));  // SMMU_STRTAB_BASE_CFG: linear, 16 entries
    EXPECT_TRUE(p.software.sw->write32(0x20, 1));  // SMMU_CR0.SMMUEN
    pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
    g->setNonSecure(true);
    uint32_t v = 0;
    EXPECT_FALSE(g->read32(0x1000, &v));
    EXPECT_EQ(0u, p.software.read64(0x8E90));  // the TCU's record stays clear
    const uint64_t status = p.software.read64(0x48E90);
    EXPECT_EQ(3ull << 29, status & (3ull << 29)) << std::hex << status;
    EXPECT_EQ(2u, (status >> 8) & 0xFF) << std::hex << status;  // IERR: the STE
    bool told = false;
    for (const auto& e : commentary.events)
        told = told || e[0].find(": Raised RAS error UER (Uncorrected error 'signaled') as consumed poison ste") !=
                           std::string::npos;
    EXPECT_TRUE(told);
    // The transaction is named first, once it has been translated.
    std::string text;
    for (const auto& e : commentary.events) text += e[0] + "\n";
    const std::size_t dealing = text.find("Dealing with RAS error encountered by : ");
    const std::size_t raised = text.find("Raised RAS error UER");
    ASSERT_NE(dealing, std::string::npos) << text;
    EXPECT_LT(dealing, raised) << text;
    EXPECT_LT(text.find("F_STE_FETCH"), dealing) << text;
    p.smmu->model().set_own_access_hook(nullptr);
}

} // namespace
