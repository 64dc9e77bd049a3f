// A test bench on the product's validation port injects errors into its RAS records: each kind
// lands in the record it names, is told on the commentary and raises the group's interrupt on
// the product's output; a bad request is told and changes nothing.
#include <gtest/gtest.h>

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

// Drives error injection from both ends and compares what three observers see: the record
// registers read as software, the lines on the model's commentary, and the interrupt outputs
// counted as pulses. Most tests build a fresh Bench, fill a request with request(), send it
// through the injection interface that binding the harness provides, then check the three
// together. Others call the model or a bare SMMUv3WRX_t directly. The two reset tests hang an
// observer on a second harness to catch the state in the middle of a reset. Commentary is compared
// as exact text in most places, so an extra or a repeated line fails a test as surely as a missing
// one.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The product, software on its register port, a harness on its validation port and a listener
// on the model's commentary.
struct Bench {
    // Declared first and so destroyed last: the master, harness, listener and wires that connect
    // to it go before it does.
    std::unique_ptr<TLU170::TLU170_t> smmu;
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    pv::TransactionGenerator* sw = nullptr;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    smmuv3::validation_ifs ifs;
    vp_testing::TraceListener commentary;
    Quorvel_Top_NMS::Signal_93 wires[3];
    int pulses[3] = {0, 0, 0};  // tcu_ras_irpt, tbu_ras_irpt[0], tbu_ras_irpt[1]

    // The order matters. The record builders are installed before the product is instantiated, and
    // the product is initialised and reset before the harness is bound. The listener joins last,
    // so said() starts empty and holds nothing from the bring-up.
    explicit Bench(smmuv3::ras_injection_hook_if* hook = nullptr) {
        TLU170::install_ras_builders();
        mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
        EXPECT_NE(nullptr, f);
        smmu.reset(static_cast<TLU170::TLU170_t*>(f->instantiate("top.smmu", nullptr, {{"number_of_ports", "2"}})));
        f->release();
        cpu->pvbus_m.connectTo(*smmu->lookupPort("prog_pvbus_s"));
        sw = cpu->control.createTransactionGenerator();
        smmu->controlInit();
        smmu->controlReset(0);
        const char* names[3] = {"tcu_ras_irpt", "tbu_ras_irpt[0]", "tbu_ras_irpt[1]"};
        for (unsigned i = 0; i < 3; ++i) {
            // Counts Set and ignores other states, so a Set followed by a clear is one pulse. The
            // function keeps this, so a Bench has to stay where it was built; i is captured by
            // value because the loop variable is gone when the signal fires.
            wires[i].setValue.bindFunction([this, i](mfw::Signal::State s) { pulses[i] += s == mfw::Signal::Set; });
            mfw::Port* port = smmu->lookupPort(names[i]);
            EXPECT_TRUE(port && port->connectTo(wires[i])) << names[i];
        }
        EXPECT_TRUE(harness.connectTo(smmu->validation_port));
        // The hook has to be in place before the bind below, which hands the structure over;
        // ras_injection in the same structure is what the tests use afterwards.
        ifs.ras_injection_hook = hook;
        harness.bind_validation_ifs(&ifs);
        smmu->model().commentary().defineFields();
        commentary.listen(smmu->model().commentary());
    }
    uint64_t read64(uint32_t off) {
        // Chosen anew for each access, because some tests switch the generator to non-secure for
        // their own writes. A test that calls sw directly after this finds it secure.
        sw->setNonSecure(false);
        // Many tests expect zero, so the variable starts at another value: a read that delivers
        // nothing cannot pass for an empty register.
        uint64_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->read64(off, &v));
        return v;
    }
    uint32_t read32(uint32_t off) {
        sw->setNonSecure(false);
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    void write64(uint32_t off, uint64_t v) {
        sw->setNonSecure(false);
        EXPECT_TRUE(sw->write64(off, v));
    }
    // Joins the first field of the events since the listener joined, in order and without clearing
    // them. A message of two lines arrives as two events and so reads as two lines here; with no
    // events the result is empty.
    std::string said() const {
        std::string s;
        for (const auto& e : commentary.events) s += e[0] + "\n";  // one event per line
        return s;
    }
};

// Gives the syndrome that the expected texts and values share: it prints as read-IERR:3-SERR:7 and
// sits in a status register as 0x307. The fields not set here keep the type's own defaults, and
// the tests count on those being off, for example a ce_marking of 0.
smmuv3::ras_injection_request_t request(uint32_t kind, uint32_t group) {
    smmuv3::ras_injection_request_t r;
    r.kind = kind;
    r.group_id = group;
    r.record_index_in_group = 0;
    r.description.IERR = 3;
    r.description.SERR = 7;
    r.description.is_read = true;
    return r;
}

// Indexed by group id, so kStatus[1] belongs to a request for group 1.
const uint32_t kStatus[3] = {0x8E90, 0x48E90, 0x68E90};  // ERR<n>STATUS of the TCU, TBU0, TBU1
const uint32_t kCtlr[3] = {0x8E88, 0x48E88, 0x68E88};
// What the commentary tells of the interrupt enables written to every group's ERRCTLR.
const std::string kEnabled =
    "RAS: group_id:0 node_id:0-record_index_in_node:0 TCU_ERRCTLR:[ FI:0 ] -> TCU_ERRCTLR:[ FI:1 ]\n"
    "RAS: group_id:1 node_id:0-record_index_in_node:0 TBU0_ERRCTLR:[ FI:0 ] -> TBU0_ERRCTLR:[ FI:1 ]\n"
    "RAS: group_id:2 node_id:0-record_index_in_node:0 TBU1_ERRCTLR:[ FI:0 ] -> TBU1_ERRCTLR:[ FI:1 ]\n";

// Each kind into TBU0's record: the commentary's line, the record's status and the pulse.
TEST(SMMURasInjection, EachKindReachesItsRecordWithCommentaryAndInterrupt) {
    // Bits of ERR<n>STATUS. CE is the mask of a two-bit field at 24, not a value: a marking of 2
    // is expected there as 2ull << 24.
    const uint64_t V = 1ull << 30, UE = 1ull << 29, DE = 1ull << 23, PN = 1ull << 22, CE = 3ull << 24;
    // IERR 3 in bits 15:8 and SERR 7 in bits 7:0, which is 0x307.
    const uint64_t kSyndrome = (3u << 8) | 7;
    const char* kWhere = "group_id:1 node_id:0-record_index_in_node:0 read-IERR:3-SERR:7";
    const struct {
        uint32_t kind, marking;
        bool pn, critical;
        std::string line;
        // The mask also covers bits that must stay clear. The DE row includes UE in its mask but
        // not in its status, so a deferred error also marked as uncorrected would fail. The
        // critical row masks the whole register and expects 0.
        uint64_t status_mask, status;
        int pulses;
    } rows[] = {
        {1, 2, false, false, std::string("RAS: injecting CE ") + kWhere + " some_corrected_errors\n", V | UE | CE,
         V | (2ull << 24), 1},
        {2, 0, true, false, std::string("RAS: injecting DE ") + kWhere + " PN:1\n", V | UE | DE | PN, V | DE | PN, 1},
        {3, 0, false, false, std::string("RAS: injecting UEO_latent_or_restartable ") + kWhere + " PN:0 SupportsER:0\n",
         V | UE, V | UE, 1},
        // The product's records take no critical errors (ERR<n>FR.CI 0).
        {4, 0, false, true,
         std::string("RAS: injecting UER_signaled_or_recoverable ") + kWhere + " PN:0 SupportsER:0 CRITICAL\n", ~0ull, 0,
         0},
        {5, 0, false, false, std::string("RAS: injecting UEU_unrecoverable ") + kWhere + " PN:0 SupportsER:0\n",
         V | UE, V | UE, 1},
        {6, 0, false, false, std::string("RAS: injecting UC_uncontainable ") + kWhere + " PN:0 SupportsER:0\n", V | UE,
         V | UE, 1},
    };
    // A new Bench for each kind, since an error left in the record by one row would change what
    // the next one finds.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        Bench b;
        // Fatal, because the pointer is dereferenced below.
        ASSERT_NE(nullptr, b.ifs.ras_injection);
        // Enabled in all three groups, so that a missing pulse from the TCU or TBU1 means no
        // interrupt was raised there, not that it was masked. The writes run in group order, which
        // gives the three lines of kEnabled.
        for (uint32_t c : kCtlr) b.write64(c, 0xF);  // ERRCTLR: every interrupt enable
        smmuv3::ras_injection_request_t r = request(row.kind, 1);
        r.ce_marking = row.marking;
        r.pn = row.pn;
        r.critical = row.critical;
        // True for the critical row as well: the request is accepted and told on the commentary
        // although the record keeps nothing.
        EXPECT_TRUE(b.ifs.ras_injection->inject_ras_error(r));
        EXPECT_EQ(kEnabled + row.line, b.said());
        const uint64_t status = b.read64(kStatus[1]);
        EXPECT_EQ(row.status, status & row.status_mask) << std::hex << status;
        // Skips the critical row, whose record stays zero and so holds no syndrome.
        if (row.pulses) {
            EXPECT_EQ(kSyndrome, status & 0xFFFF) << std::hex << status;
        }
        EXPECT_EQ(0u, b.read64(kStatus[0]));
        EXPECT_EQ(0u, b.read64(kStatus[2]));
        EXPECT_EQ(0, b.pulses[0]);
        EXPECT_EQ(row.pulses, b.pulses[1]);
        EXPECT_EQ(0, b.pulses[2]);
        EXPECT_FALSE(b.smmu->model().in_service_failure_mode());
    }
}

// Requests that cannot be injected: told with the printed request, no record changes, no pulse.
TEST(SMMURasInjection, ABadRequestIsToldAndChangesNothing) {
    // Kind 1 with its marking left at the default, which the commentary names no_corrected_errors.
    smmuv3::ras_injection_request_t marking0 = request(1, 0);
    // The groups are 0 to 2 here, so 3 is the first id past the end.
    smmuv3::ras_injection_request_t missing = request(4, 3);
    missing.critical = true;
    missing.pn = 1;
    smmuv3::ras_injection_request_t second_record = request(2, 2);
    // Each group of the product has a single record at index 0, so index 1 names none although
    // group 2 exists.
    second_record.record_index_in_group = 1;
    smmuv3::ras_injection_request_t unknown = request(7, 0);
    smmuv3::ras_injection_request_t none = request(0, 1);
    // A request that would succeed if it were not for validate_only: kind 5 into an existing
    // record. With sfm set too, it shows that validating a known kind neither records the error
    // nor enters Service Failure Mode.
    smmuv3::ras_injection_request_t check = request(5, 1);
    check.validate_only = 1;
    check.sfm = true;
    const struct {
        const char* name;
        smmuv3::ras_injection_request_t r;
        // True does not mean that an error was recorded. In these rows the call returns false just
        // for a record that does not exist; a zero marking, kind 0 and an unknown kind return
        // true.
        bool result;
        std::string said;
    } rows[] = {
        {"marking 0", marking0, true,
         "RAS Error attempted to inject CE but with a marking of 'no_corrected_errors'?:-\n"
         "    no_corrected_errors  group_id:0 record_index_in_group:0 read-IERR:3-SERR:7\n"},
        {"no group 3", missing, false,
         "RAS Error attempted to be injected into a non-existent RAS record:-\n"
         "    UER_signaled_or_recoverable  group_id:3 record_index_in_group:0 read-IERR:3-SERR:7 PN Critical\n"},
        {"no record 1", second_record, false,
         "RAS Error attempted to be injected into a non-existent RAS record:-\n"
         "    deferred_error  group_id:2 record_index_in_group:1 read-IERR:3-SERR:7\n"},
        {"kind 7 without SFM", unknown, true, ""},
        {"kind 0", none, true, "RAS Error no error asked to be injected:-\n"
                               "    none  group_id:1 record_index_in_group:0 read-IERR:3-SERR:7\n"},
        {"validate only", check, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        for (uint32_t c : kCtlr) b.write64(c, 0xF);
        EXPECT_EQ(row.result, b.ifs.ras_injection->inject_ras_error(row.r));
        // The lines of the enable writes come first, so a row with an empty text still proves that
        // the request itself added nothing.
        EXPECT_EQ(kEnabled + row.said, b.said());
        for (unsigned g = 0; g < 3; ++g) {
            EXPECT_EQ(0u, b.read64(kStatus[g])) << g;
            EXPECT_EQ(0, b.pulses[g]) << g;
        }
        EXPECT_FALSE(b.smmu->model().in_service_failure_mode());
        EXPECT_EQ(0u, b.read32(0x8060) & 0x100);  // SMMU_S_GERROR.SFM_ERR
    }
}

// The model's own RAS operations reach the product's records: an injection lands in the record
// it names or is refused as the component refuses it, and binding the register monitor again
// still tells each change once. A model no host bound has no records.
TEST(SMMURasInjection, TheModelsOperationsReachTheRecords) {
    smmuv3::ras_injection_request_t ce = request(1, 1);
    ce.ce_marking = 2;
    const struct {
        const char* name;
        smmuv3::ras_injection_request_t r;
        bool result;
        std::string said;
        uint64_t status;
    } rows[] = {
        {"CE", ce, true,
         "RAS: injecting CE group_id:1 node_id:0-record_index_in_node:0 read-IERR:3-SERR:7 some_corrected_errors\n",
         (1ull << 30) | (2ull << 24) | (3u << 8) | 7},
        {"no group 3", request(4, 3), false,
         "RAS Error attempted to be injected into a non-existent RAS record:-\n"
         "    UER_signaled_or_recoverable  group_id:3 record_index_in_group:0 read-IERR:3-SERR:7\n",
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        smmuv3::smmuv3_arch_model_t& model = b.smmu->model();
        // A second connection on purpose, as building the product already made one. If it
        // registered the monitor twice, the enable writes below would be told twice and the exact
        // text comparison would fail.
        model.connect_smmu_ras_and_register_changed_monitor();
        for (uint32_t c : kCtlr) b.write64(c, 0xF);
        // Starts as the opposite of the expected result, so the check fails if run_operation does
        // not run the function before it returns.
        bool injected = !row.result;
        model.run_operation([&] { injected = model.inject_ras_error_request(row.r); });
        EXPECT_EQ(row.result, injected);
        EXPECT_EQ(kEnabled + row.said, b.said());
        // V, the CE field and the syndrome. For the refused row this must be 0, so TBU0's record
        // did not take an error meant for group 3.
        EXPECT_EQ(row.status, b.read64(kStatus[1]) & ((1ull << 30) | (3ull << 24) | 0xFFFF));
    }
    // No component owns this model, so connecting finds no records and even a request for group 0
    // is refused.
    std::unique_ptr<smmuv3::smmuv3_arch_model_t> bare = smmuv3::create_smmuv3_arch_model();
    bare->connect_smmu_ras_and_register_changed_monitor();
    EXPECT_FALSE(bare->inject_ras_error_request(request(1, 0)));
}

// With SFM the record takes the error, then the SMMU enters Service Failure Mode and says why.
TEST(SMMURasInjection, AnInjectionWithSfmEntersServiceFailureMode) {
    Bench b;
    // kNone in both the group and the record index selects the default record, which the expected
    // text shows to be group 0, record 0.
    smmuv3::ras_injection_request_t r = request(5, kNone);
    r.record_index_in_group = kNone;
    r.sfm = true;
    EXPECT_TRUE(b.ifs.ras_injection->inject_ras_error(r));
    // No interrupt enables are written in this test, so the text has no kEnabled in front. The
    // order of the lines is the point: the injection is told before the mode is entered.
    EXPECT_EQ("RAS: injecting UEU_unrecoverable group_id:0 node_id:0-record_index_in_node:0 read-IERR:3-SERR:7 "
              "PN:0 SupportsER:0\n"
              "Entering Service Failure Mode, all transactions will now abort until next reset.\n"
              "Reason: Injected from test bench\n",
              b.said());
    EXPECT_NE(0u, b.read64(kStatus[0]) & (1ull << 29));
    EXPECT_TRUE(b.smmu->model().in_service_failure_mode());
    EXPECT_EQ(0x100u, b.read32(0x60) & 0x100);    // SMMU_GERROR.SFM_ERR
    EXPECT_EQ(0x100u, b.read32(0x8060) & 0x100);  // SMMU_S_GERROR.SFM_ERR
}

// A kind above 6 injects nothing and says nothing, but with SFM set the SMMU still enters Service
// Failure Mode, also when the request only asks to be validated; the record must exist.
TEST(SMMURasInjection, AKindAboveSixInjectsNothingButTakesItsSfm) {
    const struct {
        const char* name;
        // The rows fill these in the order kind, group, validate_only: {7, 5, 0} is kind 7 into
        // group 5, which does not exist.
        uint32_t kind, group, validate_only;
        bool result;
        // For the refused row the request prints as an indented empty line, with none of the
        // fields that a known kind prints.
        std::string said;
    } rows[] = {
        {"kind 7", 7, 0, 0, true, ""},
        {"kind 200, validate only", 200, 2, 1, true, ""},
        {"kind 7 into no record", 7, 5, 0, false,
         "RAS Error attempted to be injected into a non-existent RAS record:-\n"
         "    \n"},
    };
    const std::string kSfm = "Entering Service Failure Mode, all transactions will now abort until next reset.\n"
                             "Reason: Injected from test bench\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        for (uint32_t c : kCtlr) b.write64(c, 0xF);
        smmuv3::ras_injection_request_t r = request(row.kind, row.group);
        r.validate_only = row.validate_only;
        r.sfm = true;
        EXPECT_EQ(row.result, b.ifs.ras_injection->inject_ras_error(r));
        // The Service Failure Mode text is expected just when the request was accepted. A missing
        // record stops the request before its sfm takes effect, so row.result also decides the
        // mode and SFM_ERR below.
        EXPECT_EQ(kEnabled + row.said + (row.result ? kSfm : ""), b.said());
        for (unsigned g = 0; g < 3; ++g) {
            EXPECT_EQ(0u, b.read64(kStatus[g])) << g;
            EXPECT_EQ(0, b.pulses[g]) << g;
        }
        EXPECT_EQ(row.result, b.smmu->model().in_service_failure_mode());
        EXPECT_EQ(row.result ? 0x100u : 0u, b.read32(0x8060) & 0x100);  // SMMU_S_GERROR.SFM_ERR
    }
}

// The harness's hook is asked at the end of each transaction group and its errors are injected.
TEST(SMMURasInjection, TheHookInjectsAfterEachTransactionGroup) {
    struct hook_t : smmuv3::ras_injection_hook_if {
        std::vector<std::string> asked;
        std::vector<smmuv3::ras_injection_request_t> ras_injections(uint64_t trans_id, bool non_secure,
                                                                    uint64_t page) override {
            // Recorded as text, such as "<id> ns 12288", so that one comparison covers both the
            // security state and the page.
            asked.push_back(std::to_string(trans_id) + (non_secure ? " ns " : " s ") + std::to_string(page));
            smmuv3::ras_injection_request_t missing = request(1, 9);
            missing.ce_marking = 1;
            // One request that can land and one for a group that does not exist, to show that both
            // are processed and that the refusal of one does not undo the other.
            return {request(4, 2), missing};
        }
    } hook;
    // The hook is declared before the Bench and therefore outlives the product that calls it.
    Bench b(&hook);
    for (uint32_t c : kCtlr) b.write64(c, 0xF);
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    ASSERT_TRUE(b.smmu->lookupPort("tbm_pvbus_m[1]")->connectTo(ram->pvbus_s));
    std::unique_ptr<pv::BusMaster> dev{new pv::BusMaster("top.dev", nullptr)};
    ASSERT_TRUE(dev->pvbus_m.connectTo(*b.smmu->lookupPort("tbs_pvbus_s[1]")));
    pv::TransactionGenerator* g = dev->control.createTransactionGenerator();
    g->setNonSecure(true);
    uint32_t v = 0;
    // The result of the read is not checked; it is here to make one transaction group end.
    g->read32(0x3456, &v);
    ASSERT_EQ(1u, hook.asked.size());
    // The transaction id is cut off at the first space because the test does not fix its value.
    // The page is the address without its low 12 bits: 0x3456 gives 0x3000, which is 12288.
    EXPECT_EQ(" ns 12288", hook.asked[0].substr(hook.asked[0].find(' '))) << hook.asked[0];
    EXPECT_NE(0u, b.read64(kStatus[2]) & (1ull << 29));
    EXPECT_EQ(1, b.pulses[2]);
    const std::string said = b.said();
    // Searched for instead of compared as a whole, so other lines told during the transaction do
    // not matter.
    EXPECT_NE(std::string::npos, said.find("RAS: injecting UER_signaled_or_recoverable group_id:2 ")) << said;
    EXPECT_NE(std::string::npos, said.find("RAS Error attempted to be injected into a non-existent RAS record:-\n"
                                           "    some_transient_corrected_errors  group_id:9"))
        << said;
}

// A record that takes critical errors: a critical UER lands in the second record of the node as
// critical, and the critical interrupt's value names that record.
TEST(SMMURasInjection, ACriticalErrorLandsInTheRecordItNames) {
    TLU170::install_ras_builders();
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    p["SMMU_S_IDR0"] = std::to_string(1u << 24);
    p["SMMU_S_IDR1"] = std::to_string(1u << 31);
    p["size_of_register_file"] = std::to_string(0x100000);
    // One group after the TCU's, with one node of two records; CI=1 makes them take critical
    // errors, which the product's records do not.
    p["ras"] = "kind_0(TBU0(node(2, CI=1)))";
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu{new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    ASSERT_TRUE(cpu->pvbus_m.connectTo(*smmu->lookupPort("pvbus_control_s")));
    pv::TransactionGenerator* sw = cpu->control.createTransactionGenerator();
    sw->setNonSecure(false);
    smmu->controlInit();
    smmu->controlReset(0);
    std::vector<uint32_t> values;
    mfw::ValuePort sink;
    sink.setValue.bindFunction([&](uint32_t v) { values.push_back(v); });
    ASSERT_TRUE(sink.connectTo(*smmu->lookupPort("irq_out_ras_cri_as_value")));
    // Written to the first record of the node, while the error goes to the second. The interrupt
    // expected at the end shows that this control serves the whole node.
    EXPECT_TRUE(sw->write64(0x43008, 0x10F));  // ERR0CTLR: the interrupt enables with CI
    // Listening begins after the control write, so the injection's line is the one event expected.
    smmu->model().commentary().defineFields();
    vp_testing::TraceListener commentary;
    commentary.listen(smmu->model().commentary());
    smmuv3::ras_injection_request_t r = request(4, 1);
    r.record_index_in_group = 1;
    r.critical = true;
    r.supports_er = true;
    EXPECT_TRUE(smmu->inject_ras_error(r));
    ASSERT_EQ(1u, commentary.events.size());
    EXPECT_EQ("RAS: injecting UER_signaled_or_recoverable group_id:1 node_id:0-record_index_in_node:1 "
              "read-IERR:3-SERR:7 PN:0 SupportsER:1 CRITICAL",
              commentary.events[0][0]);
    // Both start at values that fail the checks below, so a read that leaves its variable alone is
    // noticed.
    uint64_t first = 1, second = 0;
    EXPECT_TRUE(sw->read64(0x43010, &first));
    // Records are 64 bytes apart and the status is at 0x10 in each: 0x43000 + 0x40 + 0x10.
    EXPECT_TRUE(sw->read64(0x43050, &second));
    EXPECT_EQ(0u, first);
    EXPECT_EQ((1ull << 30) | (1ull << 29) | (1ull << 19), second & ((1ull << 30) | (1ull << 29) | (1ull << 19)))
        << std::hex << second;
    // The value holds the group in its upper half and the record in its lower half: group 1,
    // record 1 gives 0x10001. One entry also means that the interrupt was sent once.
    EXPECT_EQ((std::vector<uint32_t>{0x10001}), values);
}

// Without records every request is refused with the no-RAS message.
TEST(SMMURasInjection, WithoutRecordsNothingIsInjected) {
    mfw::Params p;
    p["number_of_ports"] = "1";
    // An empty text builds no records at all, not even the TCU's.
    p["ras"] = "";
    TLU170::install_ras_builders();
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu{new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p)};
    smmu->controlInit();
    smmu->controlReset(0);
    smmu->model().commentary().defineFields();
    vp_testing::TraceListener commentary;
    commentary.listen(smmu->model().commentary());
    smmuv3::ras_injection_request_t r = request(4, 0);
    r.record_index_in_group = 3;
    r.sfm = true;
    EXPECT_FALSE(smmu->inject_ras_error(r));
    // The message and the printed request are separate events; the check is fatal because both are
    // indexed below.
    ASSERT_EQ(2u, commentary.events.size());
    EXPECT_EQ("RAS Error attempted to be injected where there is no RAS implementation:-", commentary.events[0][0]);
    EXPECT_EQ("    UER_signaled_or_recoverable  group_id:0 record_index_in_group:3 read-IERR:3-SERR:7 SFM",
              commentary.events[1][0]);
    // The request is printed with SFM, yet the refusal comes first and the mode is not entered.
    EXPECT_FALSE(smmu->model().in_service_failure_mode());
}

// The printed poison: "No poison" or the beats.
TEST(SMMURasInjection, PoisonAnnotationsPrint) {
    const struct {
        // Bit n stands for beat n, and neighbouring beats print as a range: 0x2F has bits 0 to 3
        // and 5 set, giving "0-3, 5". Bit 63 covers the top of the range.
        uint64_t beats;
        const char* text;
    } rows[] = {{0, "No poison"}, {0x2F, "Poisoned beats: 0-3, 5"}, {1ull << 63, "Poisoned beats: 63"}};
    for (const auto& row : rows) {
        smmuv3::poison_annotations_t p;
        p.beats = row.beats;
        std::ostringstream os;
        smmuv3::print_poison_annotation(os, p);
        EXPECT_EQ(row.text, os.str());
    }
}

} // namespace

namespace {

// Reads TBU0's record status whenever SMMU_CR0 changes.
struct StatusAtCr0 : smmuv3::register_changed_monitor_if {
    TLU170::TLU170_t* smmu = nullptr;
    std::vector<uint64_t> seen;
    void register_changed_u32(uint32_t, uint32_t, const char* name) override {
        if (std::string(name) != "SMMU_CR0") return;
        uint64_t status = 0;
        // Reads the group directly instead of through the register port, because this runs inside
        // the change report, in the middle of a reset. Group 1 is TBU0 and 0x10 the offset of its
        // status.
        smmu->rasObject()->groups().module(1).read_registers(0x10, reinterpret_cast<uint8_t*>(&status), 8);
        seen.push_back(status);
    }
    // SMMU_CR0 is reported through the 32-bit call, so nothing is needed here.
    void register_changed_u64(uint32_t, uint64_t, const char*) override {}
};

} // namespace

// A reset clears the error records before the registers: when the reset's own SMMU_CR0 change is
// reported, the injected record is already empty.
TEST(SMMURasInjection, AResetEmptiesTheRecordsBeforeTheRegisters) {
    Bench b;
    // The Bench bound its own harness without a register observer, so the observer comes in on a
    // second one.
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 second;
    ASSERT_TRUE(second.connectTo(b.smmu->validation_port));
    StatusAtCr0 observer;
    observer.smmu = b.smmu.get();
    smmuv3::validation_ifs ifs;
    ifs.register_observer = &observer;
    second.bind_validation_ifs(&ifs);
    EXPECT_TRUE(b.ifs.ras_injection->inject_ras_error(request(5, 1)));
    ASSERT_NE(0u, b.read64(kStatus[1]) & (1ull << 30));
    b.sw->setNonSecure(true);
    // Besides giving a first report, this moves SMMU_CR0 away from its reset value. Without it the
    // reset would change nothing in that register and the observer would not be called.
    ASSERT_TRUE(b.sw->write32(0x20, 1u << 2));  // SMMU_CR0.EVENTQEN
    ASSERT_EQ(1u, observer.seen.size());
    // The control for the check after the reset: it proves that the observer can see the error, so
    // a later zero comes from the reset.
    EXPECT_NE(0u, observer.seen[0]) << "software's write finds the error recorded";
    b.smmu->controlReset(0);
    ASSERT_EQ(2u, observer.seen.size());
    EXPECT_EQ(0u, observer.seen[1]);
    EXPECT_EQ(0u, b.read64(kStatus[1]));
}

namespace {

// Reads TBU0's counter group's first counter whenever SMMU_CR0 changes.
struct CounterAtCr0 : smmuv3::register_changed_monitor_if {
    TLU170::TLU170_t* smmu = nullptr;
    std::vector<uint64_t> seen;
    void register_changed_u32(uint32_t, uint32_t, const char* name) override {
        // Takes the counter from the model at the moment of the report, so its value shows whether
        // the counter groups have been reset yet.
        if (std::string(name) == "SMMU_CR0") seen.push_back(smmu->pmu()->pmcg(1).evcntr[0].get());
    }
    void register_changed_u64(uint32_t, uint64_t, const char*) override {}
};

// The counter groups are reset after the registers: when the reset's own SMMU_CR0 change is
// reported, the group still counts what software gave it; after the reset it does not.
TEST(SMMURasInjection, AResetResetsTheCounterGroupsAfterTheRegisters) {
    Bench b;
    ASSERT_NE(nullptr, b.smmu->pmuPlacement());
    const smmuv3::pmcg_description_t& d = b.smmu->pmuPlacement()->descriptions()[1];  // TBU0's
    // The counters are in page 1 when the group has one, otherwise in page 0.
    const uint64_t page1 = d.has_page1() ? d.page1_first : d.page0_first;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 second;
    ASSERT_TRUE(second.connectTo(b.smmu->validation_port));
    CounterAtCr0 observer;
    observer.smmu = b.smmu.get();
    smmuv3::validation_ifs ifs;
    ifs.register_observer = &observer;
    second.bind_validation_ifs(&ifs);
    ASSERT_TRUE(b.sw->write32(page1, 0x1234));  // SMMU_PMCG_EVCNTR0
    b.sw->setNonSecure(true);
    // As in the test before, SMMU_CR0 must differ from its reset value for the reset to report a
    // change.
    ASSERT_TRUE(b.sw->write32(0x20, 1u << 2));  // SMMU_CR0.EVENTQEN
    b.smmu->controlReset(0);
    ASSERT_EQ(2u, observer.seen.size());
    EXPECT_EQ(0x1234u, observer.seen[0]);
    // The opposite of the error records, which are already empty at this point of the reset.
    EXPECT_EQ(0x1234u, observer.seen[1]) << "the registers are reset before the counter groups";
    // The value after the reset is left open: it must differ from what software wrote, and
    // software must read the same value that the model holds.
    EXPECT_NE(0x1234u, b.smmu->pmu()->pmcg(1).evcntr[0].get());
    EXPECT_EQ(b.smmu->pmu()->pmcg(1).evcntr[0].get(), b.read32(uint32_t(page1)));
}

} // namespace
