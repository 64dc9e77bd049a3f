// The command queue end to end: software's master writes commands into RAM and moves
// SMMU_CMDQ_PROD through the register port, an upstream master's reads go through the SMMU.
// A TLB invalidation and a CMD_SYNC make the next read reach the rewritten page; a bad command
// stops CONS on it with CERROR_ILL and GERROR.CMDQ_ERR; a disable is acknowledged. A validation
// harness's register observer hears the event queue's own PROD moves.
#include <gtest/gtest.h>

#include <algorithm>

#include <systemc>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCd = 0x4000, kCmdq = 0x8000, kTtb = 0x10000;
constexpr uint64_t kPage = 0x80000, kNewPage = 0x90000, kVa = 0x40203000;
constexpr uint64_t kLeaf = kTtb + 0x3000 + 8 * 3;
constexpr uint32_t kCR0 = 0x20, kCR0ACK = 0x24, kGERROR = 0x60, kGERRORN = 0x64, kCMDQ_BASE = 0x90,
                   kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C, kEVENTQ_BASE = 0xA0, kEVENTQ_PROD = 0x100A8,
                   kEVENTQ_CONS = 0x100AC;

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
    return p;
}

// device -> pvbus_s[0] -> SMMU -> pvbus_m[0] -> RAM; software on pvbus_control_s and, for its
// memory, straight on the RAM. The identify answer is StreamID 3.
struct Rig {
    mfw::SimulationContext* ctx_;  // none: the SMMU has no scheduler and does its work inline
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", ctx_)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", ctx_)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", ctx_)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", ctx_)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", ctx_)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", ctx_, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    pv::TransactionGenerator *dev = nullptr, *sw = nullptr, *mem = nullptr;
    vp_testing::TraceListener warned;  // someone hears the warnings, so the model writes them

    // `extra` parameters replace the rig's own; `configured` configures the component first, as
    // the platform does, which registers its trace sources.
    explicit Rig(const mfw::Params& extra = {}, bool configured = false, mfw::SimulationContext* context = nullptr)
        : ctx_(context) {
        mfw::Params p = parameters();
        for (const auto& e : extra) p[e.first] = e.second;
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", ctx_, p));
        smmu->keepMessages(true);
        smmu->warningMessages().defineFields();
        warned.listen(smmu->warningMessages());
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        if (configured)
            smmu->controlConfigure(p);
        smmu->controlInit();
        smmu->controlReset(0);
    }
    void put(uint64_t a, uint64_t v) { ASSERT_TRUE(mem->write64(a, v)); }
    void reg(uint32_t off, uint32_t v) { ASSERT_TRUE(sw->write32(off, v)); }
    uint32_t reg(uint32_t off) {
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    uint32_t deviceRead() {
        uint32_t v = 0;
        EXPECT_TRUE(dev->read32(kVa + 0x10, &v)) << smmu->warnings() << smmu->errors();
        return v;
    }
    // Stream 3, ASID 0x42, by stage 1: kVa -> kPage through four levels; the queue of 16
    // commands at kCmdq, enabled with empty pointers.
    void start() {
        put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
        put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                     (0x42ull << 48));
        put(kCd + 8, kTtb);
        put(kCd + 24, 0xFF00);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        leaf(kPage);
        put(kPage + 0x10, 0xAAAA0001);
        put(kNewPage + 0x10, 0xBBBB0002);
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(kCMDQ_BASE, uint32_t(kCmdq | 4));
        reg(kCMDQ_BASE + 4, 0);
        reg(kCMDQ_PROD, 0);
        reg(kCMDQ_CONS, 0);
        reg(kCR0, 1 | 8);
    }
    // A validation harness on the validation port that gives `observer` as its register observer.
    smmuv3::validation_ifs watch(smmuv3::register_changed_monitor_if* observer) {
        EXPECT_TRUE(harness.connectTo(smmu->validation_port));
        smmuv3::validation_ifs ifs;
        ifs.register_observer = observer;
        harness.fill_out_ifs(&ifs);
        return ifs;
    }
    // The Non-secure event queue of 2^log2size records at 0xC000 with CONS 0 and PROD `prod`.
    void eventq(uint32_t log2size, uint32_t prod) {
        reg(kEVENTQ_BASE, 0xC000 | log2size);
        reg(kEVENTQ_BASE + 4, 0);
        reg(kEVENTQ_CONS, 0);
        reg(kEVENTQ_PROD, prod);
    }
    // Not global (nG), so the entry is ASID-tagged.
    void leaf(uint64_t page) { put(kLeaf, page | (1u << 11) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3); }
    void command(uint32_t slot, uint64_t w0, uint64_t w1 = 0) {
        put(kCmdq + 16 * slot, w0);
        put(kCmdq + 16 * slot + 8, w1);
    }
    // Polls CONS (at most 100 reads) until its index reaches `index`; answers the last value.
    uint32_t pollCons(uint32_t index) {
        uint32_t cons = 0;
        for (int i = 0; i < 100; ++i) {
            cons = reg(kCMDQ_CONS);
            if ((cons & 0x1F) == index)
                break;
        }
        return cons;
    }
};

} // namespace

TEST(SMMUv3CommandQueue, TlbInvalidationAndSyncReachTheNewPage) {
    Rig r;
    r.start();
    EXPECT_EQ(r.reg(kCR0ACK) & 9u, 9u) << "SMMUEN and CMDQEN acknowledged";
    EXPECT_EQ(r.deviceRead(), 0xAAAA0001u);
    r.leaf(kNewPage);
    EXPECT_EQ(r.deviceRead(), 0xAAAA0001u) << "the TLB still holds the old page";
    r.command(0, 0x11 | (0x42ull << 48));  // CMD_TLBI_NH_ASID
    r.command(1, 0x46);                    // CMD_SYNC, SIG_NONE
    r.reg(kCMDQ_PROD, 2);
    EXPECT_EQ(r.pollCons(2), 2u);
    EXPECT_EQ(r.deviceRead(), 0xBBBB0002u) << r.smmu->warnings() << r.smmu->errors();
    EXPECT_EQ(r.smmu->commandQueues().executed(0x11), 1u);
}

TEST(SMMUv3CommandQueue, UnknownOpcodeStopsConsWithCerrorIll) {
    Rig r;
    r.start();
    r.command(0, 0x10);  // CMD_TLBI_NH_ALL
    r.command(1, 0x31);
    r.command(2, 0x46);
    r.reg(kCMDQ_PROD, 3);
    const uint32_t cons = r.pollCons(1);
    EXPECT_EQ(cons & 0x1F, 1u);
    EXPECT_EQ((cons >> 24) & 0x7F, 1u) << "CERROR_ILL";
    EXPECT_EQ(r.reg(kGERROR) & 1, 1u) << "GERROR.CMDQ_ERR";
    const std::string w = r.smmu->warnings();
    EXPECT_NE(w.find("Fetched a bad command:-\n       [<unknown> 0x0000000000000031 0x0000000000000000]"),
              std::string::npos)
        << w;
    // Software mends the command and acknowledges the error: the queue fetches it again.
    r.command(1, 0x46);
    r.reg(kGERRORN, r.reg(kGERROR) & 1);
    r.reg(kCMDQ_PROD, 3);
    EXPECT_EQ(r.pollCons(3) & 0x1F, 3u);
    EXPECT_EQ(r.reg(kCMDQ_CONS) >> 24 & 0x7F, r.smmu->model().registers().unknown_cmdq_error(true))
        << "no error: ERR reads its UNKNOWN value";
}

// Software writing CONS back with ERR bits while the queue is off plants no command error: the
// ERR bits of a write are only reported.
TEST(SMMUv3CommandQueue, ErrBitsWrittenToConsPlantNoCommandError) {
    Rig r;
    r.start();
    r.reg(kCR0, 1);  // the queue off, translation on
    EXPECT_EQ(r.reg(kCR0ACK) & 8u, 0u);
    r.reg(kCMDQ_CONS, 2u << 24);  // CERROR_ABT
    r.reg(kCR0, 1 | 8);
    r.command(0, 0x46);  // CMD_SYNC, SIG_NONE
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(r.pollCons(1) & 0x1F, 1u) << r.smmu->warnings();
    EXPECT_EQ(r.reg(kGERROR) & 1, 0u) << "no GERROR.CMDQ_ERR";
}

// The Secure queue's error is the Secure world's: SMMU_S_GERROR.CMDQ_ERR holds SMMU_S_CMDQ_CONS on
// the bad command, the Non-secure queue goes on, and software's SMMU_S_GERRORN acknowledgement
// reaches the Secure queue, which fetches again.
TEST(SMMUv3CommandQueue, ASecureBadCommandWaitsForTheSecureAcknowledgement) {
    constexpr uint32_t kS_CR0 = 0x8020, kS_GERROR = 0x8060, kS_GERRORN = 0x8064, kS_CMDQ_BASE = 0x8090,
                       kS_CMDQ_PROD = 0x8098, kS_CMDQ_CONS = 0x809C;
    constexpr uint64_t kSecureCmdq = 0xA000;
    Rig r;
    r.start();
    auto secure_command = [&](uint32_t slot, uint64_t w0) {
        r.put(kSecureCmdq + 16 * slot, w0);
        r.put(kSecureCmdq + 16 * slot + 8, 0);
    };
    r.reg(kS_CMDQ_BASE, uint32_t(kSecureCmdq | 4));
    r.reg(kS_CMDQ_BASE + 4, 0);
    r.reg(kS_CMDQ_PROD, 0);
    r.reg(kS_CMDQ_CONS, 0);
    r.reg(kS_CR0, 8);  // CMDQEN
    secure_command(0, 0x46);
    secure_command(1, 0x31);  // no such opcode
    secure_command(2, 0x46);
    r.reg(kS_CMDQ_PROD, 3);
    uint32_t cons = 0;
    for (int i = 0; i < 100 && (cons & 0x1F) != 1; ++i)
        cons = r.reg(kS_CMDQ_CONS);
    EXPECT_EQ(cons & 0x1F, 1u);
    EXPECT_EQ((cons >> 24) & 0x7F, 1u) << "CERROR_ILL";
    EXPECT_EQ(r.reg(kS_GERROR) & 1, 1u) << "SMMU_S_GERROR.CMDQ_ERR";
    EXPECT_EQ(r.reg(kGERROR) & 1, 0u) << "not the Non-secure world's";
    r.command(0, 0x46);
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(r.pollCons(1) & 0x1F, 1u) << "the Non-secure queue goes on";
    secure_command(1, 0x46);
    r.reg(kS_GERRORN, r.reg(kS_GERROR) & 1);
    r.reg(kS_CMDQ_PROD, 3);
    for (int i = 0; i < 100 && (cons & 0x1F) != 3; ++i)
        cons = r.reg(kS_CMDQ_CONS);
    EXPECT_EQ(cons & 0x1F, 3u) << "the Secure queue fetched past the mended command";
}

TEST(SMMUv3CommandQueue, DisableIsAcknowledgedInTheNonSecureRegister) {
    Rig r;
    r.start();
    r.command(0, 0x46);
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(r.pollCons(1) & 0x1F, 1u);
    r.reg(kCR0, 1);
    EXPECT_EQ(r.reg(kCR0ACK) & 8u, 0u) << "SMMU_CR0ACK.CMDQEN follows the Non-secure disable";
    EXPECT_TRUE(r.smmu->commandQueues().queue(true).is_quiesced());
}

namespace {

struct RegisterObserver : smmuv3::register_changed_monitor_if {
    struct change_t {
        uint32_t offset;
        uint64_t value;
        std::string name;
    };
    void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
        seen.push_back({offset, value, name});
    }
    void register_changed_u64(uint32_t offset, uint64_t value, const char* name) override {
        seen.push_back({offset, value, name});
    }
    std::vector<change_t> named(const std::string& name) const {
        std::vector<change_t> out;
        for (const change_t& c : seen)
            if (c.name == name) out.push_back(c);
        return out;
    }
    std::vector<change_t> seen;
};

} // namespace

// The SMMU writes a C_BAD_STE record and moves SMMU_EVENTQ_PROD itself: the observer a harness
// gives through the validation port hears the move, a second harness's observer does not.
TEST(SMMUv3CommandQueue, TheValidationObserverHearsTheEventQueueMoveProd) {
    constexpr uint64_t kEventq = 0xC000;
    Rig r;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 late;
    RegisterObserver first, second;
    r.watch(&first);
    r.start();
    r.put(kStreamTable + 64 * 3, 0);  // stream 3's STE is not valid
    r.eventq(4, 0);
    r.reg(kCR0, 1 | 4 | 8);
    ASSERT_EQ(r.reg(kCR0ACK) & 4u, 4u) << "EVENTQEN acknowledged";
    ASSERT_TRUE(late.connectTo(r.smmu->validation_port));
    smmuv3::validation_ifs again;
    again.register_observer = &second;
    late.fill_out_ifs(&again);
    first.seen.clear();  // software's own writes are the register file's to report
    uint32_t v = 0;
    EXPECT_FALSE(r.dev->read32(kVa, &v)) << "no valid STE";
    uint32_t prod = 0;
    for (int i = 0; i < 100 && (prod & 0xF) == 0; ++i) prod = r.reg(kEVENTQ_PROD);
    ASSERT_EQ(prod, 1u) << r.smmu->warnings() << r.smmu->errors();
    uint64_t record = 0;
    ASSERT_TRUE(r.mem->read64(kEventq, &record));
    EXPECT_EQ(record & 0xFF, 0x04u) << "C_BAD_STE";
    const std::vector<RegisterObserver::change_t> moves = first.named("SMMU_EVENTQ_PROD");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].offset, kEVENTQ_PROD);
    EXPECT_EQ(moves[0].value, 1u);
    EXPECT_TRUE(second.seen.empty()) << "only the first observer given is connected";
}

// In Service Failure Mode the queue takes no command: CONS stays, the commentary says why and
// the device's access aborts; the reason is told on entry when there is one.
TEST(SMMUv3CommandQueue, ServiceFailureModeStopsTheQueueAndTheTransactions) {
    Rig r;
    r.start();
    smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
    m.commentary().defineFields();
    vp_testing::TraceListener commentary;
    commentary.listen(m.commentary());
    m.enter_service_failure_mode("");
    m.enter_service_failure_mode("a test's");
    r.command(0, 0x46);  // CMD_SYNC
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(0u, r.reg(kCMDQ_CONS));
    uint32_t v = 0;
    EXPECT_FALSE(r.dev->read32(kVa + 0x10, &v));
    // The other queues' steps stop too.
    r.smmu->commandQueues().process_pri_queue(1);
    r.smmu->commandQueues().process_event_queue(false, 1);
    std::vector<std::string> lines;
    for (const auto& e : commentary.events) lines.push_back(e[0]);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ((std::vector<std::string>{"Service Failure Mode: stopping PRIQ", "Service Failure Mode: stopping s event queue"}),
              std::vector<std::string>(lines.end() - 2, lines.end()));
    const char* entering = "Entering Service Failure Mode, all transactions will now abort until next reset.";
    EXPECT_EQ((std::vector<std::string>{entering, entering, "Reason: a test's",
                                        "Service Failure Mode: stopping ns command queue"}),
              std::vector<std::string>(lines.begin(), lines.begin() + 4));
    EXPECT_EQ(0x100u, r.reg(kGERROR) & 0x100);
}

// Service Failure Mode stops the queues' work, not the interrupt generators: the SFM_ERR it
// raises in SMMU_GERROR still reaches software by its MSI.
TEST(SMMUv3CommandQueue, ServiceFailureModeStillSendsTheGerrorMsi) {
    Rig r;
    r.start();
    r.reg(0x68, 0xF8000);  // SMMU_GERROR_IRQ_CFG0
    r.reg(0x6C, 0);
    r.reg(0x70, 0x5A);  // SMMU_GERROR_IRQ_CFG1: the data
    r.reg(0x50, 1);     // SMMU_IRQ_CTRL.GERROR_IRQEN
    EXPECT_EQ(r.reg(0x54) & 1, 1u);
    r.smmu->model().enter_service_failure_mode("a test's");
    EXPECT_EQ(0x100u, r.reg(kGERROR) & 0x100) << "SFM_ERR";
    uint64_t msi = 0;
    ASSERT_TRUE(r.mem->read64(0xF8000, &msi));
    EXPECT_EQ(msi & 0xFFFFFFFF, 0x5Au);
}

namespace {

// One log for the harness's notices and the CMD_SYNC sources, in the order they happen; each
// line notes the world's two outstanding marks as the step saw them.
struct SyncLog : smmuv3::cmdq_observer_if {
    struct Tap {
        SyncLog* log;
        std::string name;
        RZO::v1::EventClass* ec = nullptr;
        ~Tap() {
            if (ec) ec->UnregisterCallback(&SyncLog::fired, this);
        }
    };
    smmuv3::command_queues_t* queues = nullptr;
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<Tap>> taps;

    std::string marks(bool ns) const {
        return std::string(queues->cmd_sync_outstanding(ns, 0) ? "1" : "0") +
               (queues->cmd_sync_outstanding(ns, 1) ? "1" : "0");
    }
    template <class Source>
    void tap(mfw::EventSourceBase& base) {
        Source& s = static_cast<Source&>(base);
        if (s.getNumFields() == 0) s.defineFields();
        taps.emplace_back(new Tap{this, s.getName()});
        taps.back()->ec = s.getEventClass((1u << s.getNumFields()) - 1);
        taps.back()->ec->RegisterCallback(&SyncLog::fired, taps.back().get());
    }
    static void fired(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        Tap* t = static_cast<Tap*>(u);
        uint32_t cons = 0;
        std::memcpy(&cons, rec + ec->getFieldOffset(0), 4);
        t->log->lines.push_back(t->name + " " + std::to_string(cons) + " " + t->log->marks(t->name[0] == 'n'));
    }
    void cons_moved(bool, uint32_t, uint32_t) override {}
    void cmd_sync_issuing(smmuv3::cmd_id_t id, uint32_t cons, const smmuv3::command_t& c) override {
        lines.push_back("harness issuing " + std::to_string(id >> 63) + " " + std::to_string(cons) + " " +
                        std::to_string(c.words[0] >> 12 & 3) + " " + marks(id >> 63));
    }
    void cmd_sync_completing(smmuv3::cmd_id_t id, uint32_t cons, const smmuv3::command_t& c,
                             uint32_t error) override {
        lines.push_back("harness completing " + std::to_string(id >> 63) + " " + std::to_string(cons) + " " +
                        std::to_string(c.words[0] >> 12 & 3) + " " + std::to_string(error) + " " + marks(id >> 63));
    }
    void cmd_sync_completing_in(bool ns, uint32_t cons, const smmuv3::command_t& c) override {
        lines.push_back("harness completing_in " + std::to_string(ns) + " " + std::to_string(cons) + " " +
                        std::to_string(c.words[0] >> 12 & 3) + " " + marks(ns));
    }
};

} // namespace

// A harness's observer hears each CMD_SYNC start to issue, after the issuing source and before
// the marks are set, and hears its completion before the marks clear and the completion source
// fires; a second harness's observer takes the first one's place.
TEST(SMMUv3CommandQueue, TheValidationHarnessHearsEachCmdSyncBetweenItsSources) {
    Rig r;
    SyncLog log, later;
    log.queues = later.queues = &r.smmu->commandQueues();
    smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
    log.tap<smmuv3::cmd_sync_issued_trace_t>(m.cmd_sync_source(1, true));
    for (unsigned row : {0u, 2u, 6u, 7u}) log.tap<smmuv3::cmd_sync_issuing_trace_t>(m.cmd_sync_source(row, true));
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness, second;
    ASSERT_TRUE(harness.connectTo(r.smmu->validation_port));
    smmuv3::validation_ifs ifs;
    ifs.cmdq_observer = &log;
    harness.fill_out_ifs(&ifs);
    r.start();
    r.command(0, 0x46);                     // CMD_SYNC, SIG_NONE
    r.command(1, 0x46 | (2u << 12));        // CMD_SYNC, SIG_SEV
    r.reg(kCMDQ_PROD, 2);
    ASSERT_EQ(r.pollCons(2) & 0x1F, 2u);
    EXPECT_EQ((std::vector<std::string>{
                  "ns_cmd_sync_issuing 0 00", "harness issuing 1 0 0 00", "ns_cmd_sync_issued 0 11",
                  "harness completing 1 0 0 0 11", "harness completing_in 1 0 0 11",
                  "ns_cmd_sync_completed_no_action 0 00", "ns_cmd_sync_issuing 1 00", "harness issuing 1 1 2 00",
                  "ns_cmd_sync_issued 1 11", "harness completing 1 1 2 0 11", "harness completing_in 1 1 2 11",
                  "ns_cmd_sync_starting_completion_action_sev 1 00", "ns_cmd_sync_completed_sev 1 00"}),
              log.lines);
    ASSERT_TRUE(second.connectTo(r.smmu->validation_port));
    smmuv3::validation_ifs again;
    again.cmdq_observer = &later;
    second.fill_out_ifs(&again);
    log.lines.clear();
    r.command(2, 0x46);
    r.reg(kCMDQ_PROD, 3);
    ASSERT_EQ(r.pollCons(3) & 0x1F, 3u);
    EXPECT_EQ(3u, later.lines.size());
    EXPECT_EQ(3u, log.lines.size()) << "only the sources are left in the first log";
}

// A SIG_IRQ CMD_SYNC's starting record carries the MSI address only when an MSI is sent: a
// model without MSIs raises the wired interrupt, and the record then says 0.
TEST(SMMUv3CommandQueue, CmdSyncIrqRecordCarriesTheAddressOnlyOfAnMsiSent) {
    const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 24);
    struct Row {
        uint32_t idr0;
        uint64_t msi_address;
        uint64_t recorded;
        uint32_t ram_word;
    } rows[] = {{idr0 | (1u << 13), 0xA000, 0xA000, 0x1234}, {idr0 | (1u << 13), 0, 0, 0}, {idr0, 0xA000, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "IDR0 " << row.idr0 << " address " << row.msi_address);
        Rig r({{"SMMU_IDR0", std::to_string(row.idr0)}});
        auto& start = static_cast<smmuv3::cmd_sync_starting_irq_trace_t&>(r.smmu->model().cmd_sync_source(4, true));
        if (start.getNumFields() == 0) start.defineFields();
        struct Seen {
            std::vector<uint64_t> addresses;
            std::vector<uint32_t> data;
        } seen;
        RZO::v1::EventClass* ec = start.getEventClass(7);
        ec->RegisterCallback(
            [](void* u, const RZO::v1::EventClass* c, const uint8_t* rec) {
                Seen* s = static_cast<Seen*>(u);
                uint64_t a = 0;
                uint32_t d = 0;
                std::memcpy(&a, rec + c->getFieldOffset(1), 8);
                std::memcpy(&d, rec + c->getFieldOffset(2), 4);
                s->addresses.push_back(a);
                s->data.push_back(d);
            },
            &seen);
        r.start();
        r.command(0, 0x46 | (1u << 12) | (0x1234ull << 32), row.msi_address);  // CMD_SYNC, SIG_IRQ
        r.reg(kCMDQ_PROD, 1);
        ASSERT_EQ(r.pollCons(1) & 0x1F, 1u);
        EXPECT_EQ(std::vector<uint64_t>{row.recorded}, seen.addresses);
        EXPECT_EQ(std::vector<uint32_t>{0x1234}, seen.data);
        uint32_t word = 0;
        ASSERT_TRUE(r.mem->read32(0xA000, &word));
        EXPECT_EQ(row.ram_word, word);
    }
}

// The harness's register observer can tell the changes a reset makes from software's: the
// model says a reset is in progress while the reset's own changes are reported, and not else.
TEST(SMMUv3CommandQueue, TheHarnessSeesWhichRegisterChangesAResetMade) {
    struct Observer : RegisterObserver {
        smmuv3::smmuv3_arch_model_if* model = nullptr;
        std::vector<std::string> during;
        void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
            RegisterObserver::register_changed_u32(offset, value, name);
            during.push_back(std::string(name) + (model->reset_in_progress() ? " reset" : " software"));
        }
    };
    Rig r;
    Observer seen;
    const smmuv3::validation_ifs ifs = r.watch(&seen);
    ASSERT_NE(ifs.model.model, nullptr);
    seen.model = ifs.model.model;
    EXPECT_FALSE(seen.model->reset_in_progress());
    r.start();
    auto count = [&](const std::string& what) {
        return std::count(seen.during.begin(), seen.during.end(), what);
    };
    EXPECT_EQ(1, count("SMMU_CR0 software"));
    EXPECT_EQ(0, count("SMMU_CR0 reset"));
    seen.during.clear();
    r.smmu->controlReset(0);
    EXPECT_EQ(1, count("SMMU_CR0 reset")) << "SMMUEN and CMDQEN fall back to 0";
    EXPECT_EQ(1, count("SMMU_CR0ACK reset"));
    for (const std::string& d : seen.during) EXPECT_EQ(std::string::npos, d.find(" software")) << d;
    EXPECT_FALSE(seen.model->reset_in_progress());
}

namespace {

// One log, in order, of what a harness hears during a reset: the register changes its observer
// is told and the interrupt generators' "_config" reports.
struct ResetLog : smmuv3::register_changed_monitor_if {
    std::vector<std::string> lines;
    void register_changed_u32(uint32_t, uint32_t, const char* name) override { lines.push_back(std::string("reg ") + name); }
    void register_changed_u64(uint32_t, uint64_t, const char* name) override { lines.push_back(std::string("reg ") + name); }
    struct Heard {
        ResetLog* log;
        std::string name;
        RZO::v1::EventClass* ec;
    };
    std::vector<std::unique_ptr<Heard>> heard;
    static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) {
        auto* h = static_cast<Heard*>(u);
        h->log->lines.push_back(h->name);
    }
    template <class Source>
    void listen(Source& s) {
        if (s.getNumFields() == 0) s.defineFields();
        heard.emplace_back(new Heard{this, s.getName(), s.getEventClass((1u << s.getNumFields()) - 1)});
        heard.back()->ec->RegisterCallback(&ResetLog::on, heard.back().get());
    }
    ~ResetLog() override {
        for (auto& h : heard) h->ec->UnregisterCallback(&ResetLog::on, h.get());
    }
};

// The reset's steps as a harness hears them: the register file's changes first, then, once
// the caches are emptied, the interrupt generators' reset reports every generator's state.
TEST(SMMUv3CommandQueue, AResetReportsTheRegistersBeforeTheInterruptGenerators) {
    Rig r;
    ResetLog log;
    r.watch(&log);
    smmuv3::msi_generator_collection_t& msis = r.smmu->commandQueues().interrupts();
    for (uint32_t k : {smmuv3::s_eventq, smmuv3::ns_eventq, smmuv3::priq, smmuv3::s_gerror, smmuv3::ns_gerror})
        log.listen(msis.generator(k).config_trace);
    r.start();
    r.reg(0xB8, 7);  // SMMU_EVENTQ_IRQ_CFG1: the reset changes it back
    log.lines.clear();
    r.smmu->controlReset(0);
    const std::vector<std::string> generators = {"S_EVENTQ_config", "EVENTQ_config", "PRIQ_config",
                                                 "S_GERROR_config", "GERROR_config"};
    ASSERT_GT(log.lines.size(), generators.size());
    EXPECT_EQ(generators, std::vector<std::string>(log.lines.end() - generators.size(), log.lines.end()))
        << "the generators' reset comes last, after every register change";
    const auto at = [&](const std::string& what) {
        return std::find(log.lines.begin(), log.lines.end(), what) - log.lines.begin();
    };
    EXPECT_LT(at("reg SMMU_CR0"), at("reg SMMU_EVENTQ_IRQ_CFG1"));
    // The register's own report of its change rides on the register file's reset, not later.
    EXPECT_EQ("EVENTQ_config", log.lines[std::size_t(at("reg SMMU_EVENTQ_IRQ_CFG1")) - 1]);
}

} // namespace

// Wired interrupts pulse the kind's own wire, then the combined wire of its world; every wire
// is driven low at each reset.
TEST(SMMUv3CommandQueue, InterruptsPulseTheirWireThenTheCombinedWire) {
    Rig r;
    std::vector<std::string> seen;
    const char* names[] = {"irq_out_command_queue_sync_ns", "irq_out_gerror_ns", "irq_out_s", "irq_out_ns"};
    const unsigned index[] = {4, 6, 7, 8};
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> sinks;
    for (unsigned i = 0; i < 4; ++i) {
        sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
        const std::string name = names[i];
        sinks.back()->setValue.bindFunction([&seen, name](mfw::Signal::State s) {
            seen.push_back(name + (s == mfw::Signal::Set ? "+" : "-"));
        });
        ASSERT_TRUE(sinks.back()->connectTo(r.smmu->irq_out[index[i]]));
    }
    r.smmu->controlReset(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"irq_out_command_queue_sync_ns-", "irq_out_gerror_ns-", "irq_out_s-",
                                              "irq_out_ns-"}))
        << "a reset drives every connected wire low";
    seen.clear();
    r.start();
    r.reg(0x68, 0);  // SMMU_GERROR_IRQ_CFG0: no MSI address, so wired
    r.reg(0x6C, 0);
    r.reg(0x50, 1);  // SMMU_IRQ_CTRL.GERROR_IRQEN
    r.command(0, 0x46 | (1u << 12));  // CMD_SYNC, SIG_IRQ
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(r.pollCons(1) & 0x1F, 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"irq_out_command_queue_sync_ns+", "irq_out_command_queue_sync_ns-",
                                              "irq_out_ns+", "irq_out_ns-"}));
    seen.clear();
    r.command(1, 0x31);  // not a command: CMDQ_ERR
    r.reg(kCMDQ_PROD, 2);
    r.pollCons(1);
    EXPECT_EQ(r.reg(kGERROR) & 1, 1u);
    EXPECT_EQ(r.reg(0x54) & 1, 1u) << "SMMU_IRQ_CTRLACK.GERROR_IRQEN";
    EXPECT_EQ(seen, (std::vector<std::string>{"irq_out_gerror_ns+", "irq_out_gerror_ns-", "irq_out_ns+", "irq_out_ns-"}));
}

// An MSI-signalled interrupt still pulses its wire and its world's combined wire, before the
// write reaches memory.
TEST(SMMUv3CommandQueue, AnMsiPulsesTheWiresBeforeItsWrite) {
    struct row_t {
        const char* what;
        uint64_t w0, w1;  // the command in slot 0
        uint64_t msi;     // where its MSI lands
        uint32_t data;
        const char* wire;
    } rows[] = {
        {"CMD_SYNC with an MSI", 0x46 | (1u << 12) | (0x1234ull << 32), 0xA000, 0xA000, 0x1234,
         "irq_out_command_queue_sync_ns"},
        {"CMDQ_ERR with a GERROR MSI", 0x31, 0, 0xF8000, 0x5678, "irq_out_gerror_ns"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        std::vector<std::string> seen;
        const char* names[] = {"irq_out_command_queue_sync_ns", "irq_out_gerror_ns", "irq_out_s", "irq_out_ns"};
        const unsigned index[] = {4, 6, 7, 8};
        std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> sinks;
        for (unsigned i = 0; i < 4; ++i) {
            sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
            const std::string name = names[i];
            sinks.back()->setValue.bindFunction([&seen, &r, &row, name](mfw::Signal::State s) {
                uint32_t word = 0;
                EXPECT_TRUE(r.mem->read32(row.msi, &word));
                seen.push_back(name + (s == mfw::Signal::Set ? "+" : "-") + (word ? " after the write" : ""));
            });
            ASSERT_TRUE(sinks.back()->connectTo(r.smmu->irq_out[index[i]]));
        }
        r.start();
        r.reg(0x68, 0xF8000);  // SMMU_GERROR_IRQ_CFG0
        r.reg(0x6C, 0);
        r.reg(0x70, 0x5678);  // SMMU_GERROR_IRQ_CFG1
        r.reg(0x50, 1);       // SMMU_IRQ_CTRL.GERROR_IRQEN
        seen.clear();
        r.command(0, row.w0, row.w1);
        r.reg(kCMDQ_PROD, 1);
        r.pollCons(1);
        uint32_t word = 0;
        ASSERT_TRUE(r.mem->read32(row.msi, &word));
        EXPECT_EQ(word, row.data);
        const std::string wire = row.wire;
        EXPECT_EQ(seen, (std::vector<std::string>{wire + "+", wire + "-", "irq_out_ns+", "irq_out_ns-"}));
    }
}

// Without MSI support a CMD_SYNC with an MSI address set takes its wire, as does the GERROR after
// it, and no MSI is lost on the way.
TEST(SMMUv3CommandQueue, AnMsiAddressWithoutMsiSupportTakesTheWireUnwarned) {
    const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 24);  // no MSI
    Rig r({{"SMMU_IDR0", std::to_string(idr0)}});
    auto& lost = r.smmu->model().interrupt_traces().msi_lost;
    if (lost.getNumFields() == 0) lost.defineFields();
    vp_testing::TraceListener warned;
    warned.listen(lost);
    std::vector<std::string> seen;
    const char* names[] = {"irq_out_command_queue_sync_ns", "irq_out_gerror_ns", "irq_out_ns"};
    const unsigned index[] = {4, 6, 8};
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> sinks;
    for (unsigned i = 0; i < 3; ++i) {
        sinks.emplace_back(new Quorvel_Top_NMS::Signal_93);
        const std::string name = names[i];
        sinks.back()->setValue.bindFunction([&seen, name](mfw::Signal::State s) {
            seen.push_back(name + (s == mfw::Signal::Set ? "+" : "-"));
        });
        ASSERT_TRUE(sinks.back()->connectTo(r.smmu->irq_out[index[i]]));
    }
    r.start();
    r.reg(0x68, 0xF8000);  // SMMU_GERROR_IRQ_CFG0
    r.reg(0x6C, 0);
    r.reg(0x50, 1);  // SMMU_IRQ_CTRL.GERROR_IRQEN
    seen.clear();
    r.command(0, 0x46 | (1u << 12) | (0x1234ull << 32), 0xA000);  // CMD_SYNC, SIG_IRQ, MSI address
    r.command(1, 0x31);                                             // not a command: a GERROR
    r.reg(kCMDQ_PROD, 2);
    r.pollCons(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"irq_out_command_queue_sync_ns+", "irq_out_command_queue_sync_ns-",
                                              "irq_out_ns+", "irq_out_ns-", "irq_out_gerror_ns+",
                                              "irq_out_gerror_ns-", "irq_out_ns+", "irq_out_ns-"}));
    uint64_t word = 0;
    ASSERT_TRUE(r.mem->read64(0xA000, &word));
    EXPECT_EQ(word, 0u);
    ASSERT_TRUE(r.mem->read64(0xF8000, &word));
    EXPECT_EQ(word, 0u);
    EXPECT_TRUE(warned.events.empty()) << ::testing::PrintToString(warned.events);
}

namespace {

// The model's verbose commentary, one line an event.
// The rig on a scheduler: the SMMU's queue work runs on its work fibers, between the runs.
struct Scheduled {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
};
struct FiberRig : Scheduled, Rig {
    FiberRig() : Rig({}, false, &ctx) {}
    void run() { sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US)); }
};

struct Commentary {
    vp_testing::TraceListener listener;
    explicit Commentary(smmuv3::smmuv3_arch_model_t& m) {
        if (m.commentary().getNumFields() == 0) m.commentary().defineFields();
        listener.listen(m.commentary());
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : listener.events) out.push_back(e[0]);
        return out;
    }
    // The first line holding `what`, or "" when there is none.
    std::string find(const std::string& what) const {
        for (const std::string& l : lines())
            if (l.find(what) != std::string::npos) return l;
        return "";
    }
    // The lines from the first one that starts with `first`, `n` of them.
    std::vector<std::string> from(const std::string& first, std::size_t n) const {
        const std::vector<std::string> all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(first, 0) == 0)
                return std::vector<std::string>(all.begin() + std::ptrdiff_t(i),
                                                 all.begin() + std::ptrdiff_t(std::min(all.size(), i + n)));
        return {};
    }
};

} // namespace

// Commands print the address forms of their model's revision: an SMMUv3.0 model shows
// IPA_47_12 and MSIAddress_47_2, a later one the 51-bit forms; the MSI lands in RAM. The range
// fields, all zero, are backported ones: neither an SMMUv3.0 nor an SMMUv3.1 model shows them.
TEST(SMMUv3CommandQueue, CommandsPrintTheAddressFormsOfTheirRevision) {
    const struct {
        const char* aidr;
        uint32_t idr3;  // SMMUv3.1 asks for HAD and XNX
        const char* ipa;
        const char* sync;
    } rows[] = {
        {"0", 0, "CMD_TLBI_S2_IPA:[ num_CMD_TLBI_S2_IPA VMID:vmid:5 Leaf:1 IPA_47_12:0x000012345[000] ]",
         "CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_ish MSIAttr:memattr_oWB_iWB MSIData:0x00000007 "
         "MSIAddress_47_2<<2:0x0000000f0000 ]"},
        {"1", (1u << 2) | (1u << 4),
         "CMD_TLBI_S2_IPA:[ num_CMD_TLBI_S2_IPA VMID:vmid:5 Leaf:1 IPA_51_12:0x0000012345[000] ]",
         "CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_ish MSIAttr:memattr_oWB_iWB MSIData:0x00000007 "
         "MSIAddress_51_2<<2:0x00000000f0000 ]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.aidr);
        Rig r(mfw::Params{{"SMMU_AIDR", row.aidr}, {"SMMU_IDR3", std::to_string(row.idr3)}});
        Commentary c(r.smmu->model());
        r.start();
        r.put(0xF0000, 0);
        r.command(0, 0x2A | (5ull << 32), 1 | 0x12345000ull);                             // CMD_TLBI_S2_IPA
        r.command(1, 0x46 | (1u << 12) | (3u << 22) | (15u << 24) | (7ull << 32), 0xF0000);  // CMD_SYNC, SIG_IRQ
        r.reg(kCMDQ_PROD, 2);
        ASSERT_EQ(r.pollCons(2) & 0x1F, 2u) << r.smmu->errors();
        EXPECT_EQ("Executing ns_cmd_id:0 cons:0 " + std::string(row.ipa), c.find("Executing ns_cmd_id:0"));
        EXPECT_EQ("           " + std::string(row.sync), c.find("           CMD_SYNC:[")) << "the intake's line";
        uint64_t msi = 0;
        ASSERT_TRUE(r.mem->read64(0xF0000, &msi));
        EXPECT_EQ(msi, 7u);
    }
}

// A CMD_SYNC's SIG_IRQ lines: the MSI's first lines name the command with its id and CONS, the
// wire's and the completion's only the command; an aborted MSI raises GERROR.MSI_CMDQ_ABT_ERR.
TEST(SMMUv3CommandQueue, SigIrqLinesNameTheCommand) {
    const struct {
        const char* what;
        uint64_t address;
        std::vector<std::string> lines;
        uint32_t gerror;
    } rows[] = {
        {"wire", 0,
         {"SIG_IRQ: Producing an interrupt (ns_cmd_sync) for:-",
          "    CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_nsh MSIAttr:memattr_so MSIData:0x00000009 "
          "MSIAddress_47_2<<2:0x000000000000 ]",
          "SIG_IRQ: Completed OK:-",
          "    CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_nsh MSIAttr:memattr_so MSIData:0x00000009 "
          "MSIAddress_47_2<<2:0x000000000000 ]"},
         0},
        {"MSI", 0xF0000,
         {"SIG_IRQ: Producing an MSI (ns_cmd_sync) for:-",
          "    CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_nsh MSIAttr:memattr_so MSIData:0x00000009 "
          "MSIAddress_47_2<<2:0x0000000f0000 ] ns_cmd_id:0 cons:0",
          "To:-", "    pa   : 0x00000000000f0000"},
         0},
        {"aborted MSI", 0x200000,
         {"SIG_IRQ: Completed with ERROR:-",
          "    CMD_SYNC:[ num_CMD_SYNC CS:1 MSH:v3sh_nsh MSIAttr:memattr_so MSIData:0x00000009 "
          "MSIAddress_47_2<<2:0x000000200000 ]",
          "Trying to generate a GERROR.MSI_CMDQ_ABT_ERR"},
         0x10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        Commentary c(r.smmu->model());
        r.start();
        r.command(0, 0x46 | (1u << 12) | (9ull << 32), row.address);  // CMD_SYNC, SIG_IRQ
        r.reg(kCMDQ_PROD, 1);
        ASSERT_EQ(r.pollCons(1) & 0x1F, 1u) << r.smmu->errors();
        const std::string first = row.lines[0].substr(0, row.lines[0].find('('));
        EXPECT_EQ(row.lines, c.from(row.lines[0], row.lines.size())) << first;
        EXPECT_EQ(row.gerror, r.reg(kGERROR) & 0x10) << "GERROR.MSI_CMDQ_ABT_ERR";
    }
}

// Enabling the event queue runs each of its checks: a full queue that also carries an
// outstanding overflow gets both messages, and the queue works on (no lock-up).
TEST(SMMUv3CommandQueue, EnablingAFullEventQueueWithAnOverflowSaysBoth) {
    Rig r;
    r.start();
    r.eventq(1, 2 | (1u << 31));  // two records, full, and OVFLG differs from OVACKFLG
    r.reg(kCR0, 1 | 4 | 8);
    const std::string e = r.smmu->errors();
    EXPECT_NE(e.find("The programmer has enabled SMMU_CR0.EVENTQEN\n"
                     "But the programmed CONS and PROD registers indicate a full queue:-\n"
                     "      CONS.RD_and_RD_wrap : 0\n"
                     "      PROD.WR_and_WR_wrap : 2\n"
                     "      Queue size          : 2\n"
                     "this is unusual.\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("The programmer has enabled SMMU_CR0.EVENTQEN\n"
                     "But the programmed CONS and PROD registers indicate an overflow condition:-\n"
                     "      CONS.OVACKFLG       : 0\n"
                     "      PROD.OVFLG          : 1\n"
                     "this is unusual.\n"),
              std::string::npos)
        << e;
    EXPECT_EQ(r.reg(kCR0ACK) & 4u, 4u) << "EVENTQEN acknowledged";
    EXPECT_FALSE(r.smmu->commandQueues().events(true).machine().locked_up());
}

// The checks that tell the two queues apart: Secure-only commands, SEL2, the Secure queue's own
// STALL_MODEL and SAMS. A rejected command stops CONS on it with CERROR_ILL and names its reason;
// an accepted one is consumed.
TEST(SMMUv3CommandQueue, TheSecureQueueHasChecksOfItsOwn) {
    const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13);
    auto dec = [](uint32_t v) { return std::to_string(v); };
    // SEL2 is an SMMUv3.1 feature (with HAD, PBHA, XNX and the small tables it needs); the stall
    // model 0 (stall and terminate) needs a STALL_MAX.
    const mfw::Params sel2 = {{"SMMU_AIDR", "1"},
                              {"SMMU_IDR3", dec((1u << 2) | (1u << 3) | (1u << 4) | (1u << 9))},
                              {"SMMU_S_IDR1", dec((1u << 31) | (1u << 29))}};
    const mfw::Params stalls = {{"SMMU_IDR0", dec(idr0)}, {"SMMU_S_IDR0", "0"}, {"SMMU_IDR5", dec(5 | (1u << 4) | (4u << 16))}};
    const mfw::Params sams = {{"SMMU_IDR0", dec(idr0 | (1u << 24) | (1u << 10))}, {"SMMU_S_IDR3", dec(1u << 6)}};
    const mfw::Params sams_pri = {{"SMMU_IDR0", dec(idr0 | (1u << 24) | (1u << 10) | (1u << 16))},
                                  {"SMMU_IDR1", dec(16u | (8u << 6) | (2u << 11) | (8u << 16) | (8u << 21))},
                                  {"SMMU_S_IDR3", dec(1u << 6)}};
    const struct {
        const char* what;
        bool secure;
        uint64_t w0;
        mfw::Params extra;
        const char* reason;  // empty: accepted
        const char* note;    // for an accepted command: what the commentary says of it
    } rows[] = {
        {"S_EL2_ALL with SEL2", true, 0x50, sel2, "", ""},
        {"S_EL2_ALL without SEL2", true, 0x50, {}, "illegal_requires_sel2", ""},
        {"S_EL2_ALL on the Non-secure queue", false, 0x50, sel2, "illegal_secure_only", ""},
        {"SNH_ALL with SEL2", true, 0x60, sel2, "", ""},
        {"SNH_ALL without SEL2", true, 0x60, {}, "illegal_requires_sel2", ""},
        {"S_S2_IPA without SEL2", true, 0x5A, {}, "illegal_requires_sel2", ""},
        {"S_S12_VMALL with SEL2", true, 0x58 | (5ull << 32), sel2, "", ""},
        {"EL3_ALL", true, 0x18, {}, "", ""},
        {"EL3_ALL on the Non-secure queue", false, 0x18, {}, "illegal_secure_only", ""},
        {"CFGI_STE with SSec", true, 0x03 | (1u << 10), {}, "", ""},
        {"CFGI_STE with SSec on the Non-secure queue", false, 0x03 | (1u << 10), {}, "illegal_security_violation", ""},
        {"RESUME under the stall model 1", true, 0x44, {}, "illegal_stall_model_required", ""},
        {"RESUME under the stall model 0", true, 0x44, stalls, "", ""},
        {"ATC_INV with SAMS, before its StreamID", true, 0x40 | (0xFFFFull << 32), sams,
         "illegal_ats_pri_secure_queue_idr3_sams", ""},
        {"PRI_RESP with SAMS", true, 0x41 | (3ull << 32), sams_pri, "illegal_ats_pri_secure_queue_idr3_sams", ""},
        {"EL3_VA on the Non-secure queue", false, 0x1A, {}, "illegal_secure_only", ""},
        // The Secure StreamID limit (S_SIDSIZE 0) holds for a Secure stream, whatever SIDSIZE says.
        {"CFGI_STE of a Secure stream above S_SIDSIZE", true, 0x03 | (1u << 10) | (5ull << 32), {}, "",
         "StreamID and/or Range out of range of SIDSIZE"},
        {"NH_ALL with a VMID on the Secure queue without SEL2", true, 0x10 | (5ull << 32), {}, "",
         "VMID is RES0 as on secure queue"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r(row.extra);
        Commentary c(r.smmu->model());
        const uint32_t page = row.secure ? 0x8000 : 0;
        r.command(0, row.w0);
        r.reg(page + kCMDQ_BASE, uint32_t(kCmdq | 4));
        r.reg(page + kCMDQ_BASE + 4, 0);
        r.reg(page + kCMDQ_PROD, 0);
        r.reg(page + kCMDQ_CONS, 0);
        r.reg(page + kCR0, 8);
        r.reg(page + kCMDQ_PROD, 1);
        const uint32_t cons = r.reg(page + kCMDQ_CONS);
        const std::string w = r.smmu->warnings();
        if (*row.reason == 0) {
            EXPECT_EQ(cons, 1u) << w << r.smmu->errors();
            EXPECT_EQ(w.find("Fetched a bad command"), std::string::npos) << w;
            if (*row.note) {
                EXPECT_NE(c.find(row.note), "") << row.note;
            }
            continue;
        }
        EXPECT_EQ(cons, 1u << 24) << "CERROR_ILL on the command\n" << w << r.smmu->errors();
        EXPECT_NE(w.find(std::string("which is:-\n       ") + row.reason + "\n"), std::string::npos) << w;
    }
}

// The event queue picks each record to write with a draw of its own generator, even when only
// one waits: after k records a reset gives the Non-secure queue's CONS and PROD from the draws
// k later than without them (the first two draws went to the reset at construction).
TEST(SMMUv3CommandQueue, EachWrittenEventTakesOneDrawOfTheQueuesGenerator) {
    for (unsigned k : {0u, 1u, 3u}) {
        SCOPED_TRACE(k);
        Rig r;
        r.start();
        r.eventq(8, 0);  // 256 records: nine bits of each draw
        r.reg(kCR0, 1 | 4 | 8);
        unsigned sid = 0;
        r.id.identify.bindFunction([&](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* s,
                                       unsigned* ssid) {
            *ns = true;
            *s = sid;
            *ssid = 0xFFFFFFFFu;
        });
        uint32_t v = 0;
        for (unsigned i = 0; i < k; ++i) {
            sid = 10 + i;  // no valid STE: one C_BAD_STE record each
            EXPECT_FALSE(r.dev->read32(kVa, &v));
        }
        ASSERT_EQ(r.reg(kEVENTQ_PROD), k) << r.smmu->errors();
        r.smmu->controlReset(0);
        // Two draws for each model reset (the reset at construction, its release, the reset just
        // made) and one for each record; the values read come from the release's reset.
        uint64_t state = 0x1234ABCD330Eull;
        for (unsigned i = 0; i < 6 + k; ++i)
            pv::drand48Draw(state);
        // The reset's LOG2SIZE is UNKNOWN too: the index keeps that many bits and the wrap bit.
        const unsigned log2size = std::min(r.reg(kEVENTQ_BASE) & 0x1Fu, 8u);
        const uint32_t bits = (2u << log2size) - 1;
        const uint32_t cons = pv::drand48Draw(state) & bits, prod = pv::drand48Draw(state) & bits;
        EXPECT_EQ(r.reg(kEVENTQ_CONS), cons);
        EXPECT_EQ(r.reg(kEVENTQ_PROD), prod);
    }
}

// A LOG2SIZE above SMMU_IDR1.EVENTQS (8 here) reaches the event queue as written: the queue
// uses EVENTQS and says so once per write; EVENTQS itself is taken silently. Either way CONS
// keeps the eight index bits and the wrap bit.
TEST(SMMUv3CommandQueue, AnOversizedEventQueueIsCappedWithAMessage) {
    const struct {
        const char* what;
        uint32_t page, log2size;
        const char* message;  // empty: none
    } rows[] = {
        {"non-secure at EVENTQS", 0, 8, ""},
        {"non-secure above EVENTQS", 0, 9,
         "The non-secure event queue was given a LOG2SIZE of 9,\nwhich is larger than the maximum of 8 "
         "(SMMU_IDR1.EVENTQS).\nThe architecture uses the maximum in its place; this is likely a programming "
         "error.\n"},
        {"secure above EVENTQS", 0x8000, 31,
         "The secure event queue was given a LOG2SIZE of 31,\nwhich is larger than the maximum of 8 "
         "(SMMU_IDR1.EVENTQS).\nThe architecture uses the maximum in its place; this is likely a programming "
         "error.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        const uint32_t base = row.page + kEVENTQ_BASE, cons = row.page ? 0x80AC : kEVENTQ_CONS;
        r.reg(base, 0xC000 | row.log2size);
        r.reg(base + 4, 0);
        r.reg(cons, 0x3FF);
        EXPECT_EQ(r.reg(cons), 0x1FFu) << "index and wrap of 256 records";
        const std::string e = r.smmu->errors();
        if (*row.message == 0) {
            EXPECT_EQ(e.find("event queue was given a LOG2SIZE"), std::string::npos) << e;
            continue;
        }
        const std::size_t at = e.find(row.message);
        EXPECT_NE(at, std::string::npos) << e;
        EXPECT_EQ(e.find(row.message, at + 1), std::string::npos) << "once per write\n" << e;
    }
}

// An event lost to a full queue toggles OVFLG at once, without a work step: the harness's
// register observer hears SMMU_EVENTQ_PROD change, as software reads it.
TEST(SMMUv3CommandQueue, TheValidationObserverHearsAnOverflowToggleOVFLG) {
    Rig r;
    RegisterObserver seen;
    r.watch(&seen);
    r.start();
    r.put(kStreamTable + 64 * 3, 0);  // stream 3's STE is not valid
    r.eventq(1, 2);  // full: software has consumed nothing
    r.reg(kCR0, 1 | 4 | 8);
    seen.seen.clear();
    uint32_t v = 0;
    EXPECT_FALSE(r.dev->read32(kVa, &v)) << "no valid STE";
    EXPECT_EQ(r.reg(kEVENTQ_PROD), 0x80000002u) << "OVFLG toggled";
    const std::vector<RegisterObserver::change_t> moves = seen.named("SMMU_EVENTQ_PROD");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].offset, kEVENTQ_PROD);
    EXPECT_EQ(moves[0].value, 0x80000002u);
}

// The queues' sources reach the component's trace under their worlds' names; the generators'
// discarding warning says which IRQEN field turns it on.
TEST(SMMUv3CommandQueue, TheQueuesSourcesCarryTheirWorldsNames) {
    Rig r(mfw::Params(), true);
    ASSERT_NE(r.smmu->debugObject(), nullptr);
    mfw::ComponentTrace& trace = r.smmu->debugObject()->componentTrace();
    for (const char* world : {"s_", "ns_"}) {
        const std::string w = world;
        for (const char* n : {"cmdq_state", "cmdq_pointers_state", "cmdq_cmd_sync_error", "cmdq_cmd_sync_error_delivered",
                              "cmdq_issue", "eventq_pending_event_records", "eventq_write_event",
                              "eventq_cmd_sync_unhazarded", "eventq_lost_event_records"})
            EXPECT_NE(trace.getTraceSourceByName((w + n).c_str()), nullptr) << w + n;
        EXPECT_NE(trace.getTraceSourceByName(("ArchMsg.Error." + w + "cmdq").c_str()), nullptr) << w;
    }
    const struct {
        const char* name;
        const char* description;
    } generators[] = {
        {"S_EVENTQ_config", "Configuration of interrupt updated."},
        {"warning_discarding_interrupt_EVENTQ_as_irqen_low",
         "Interrupt generation is turned off by SMMU_IRQ_CTRL.EVENTQ_IRQEN"},
        {"warning_discarding_interrupt_S_GERROR_as_irqen_low",
         "Interrupt generation is turned off by SMMU_S_IRQ_CTRL.GERROR_IRQEN"},
        {"PRIQ_irqen_ack", "The IRQEN change has been acked."},
        {"warning_MSI_GERROR_address_out_of_range_of_oas",
         "The MSI address is configured outside of the range of the downstream address bus size."},
    };
    for (const auto& g : generators) {
        RZO::v1::TraceSource* s = trace.getTraceSourceByName(g.name);
        ASSERT_NE(s, nullptr) << g.name;
        EXPECT_STREQ(s->getDescription(), g.description) << g.name;
    }
}

// GERRORN writes through the register port reach the model's own listeners and interrupt
// wire: an acknowledged CMDQ_ERR restarts the queue, an acknowledge without an error and a
// write of SFM_ERR only report, and none of them raises the GERROR interrupt.
TEST(SMMUv3CommandQueue, GerrornWritesReachTheQueuesAndTheGerrorWire) {
    const struct {
        const char* what;
        bool raise;  // a bad command raises CMDQ_ERR first
        uint32_t written;
        uint32_t gerror, gerrorn;
        std::vector<std::string> acked, bad;
        bool mismatch;  // the SFM_ERR report
        uint32_t cons;  // CONS's index once the mended command queue has run
    } rows[] = {
        {"CMDQ_ERR acknowledged", true, 0x1, 0x1, 0x1, {"0"}, {}, false, 3},
        {"CMDQ_ERR left active", true, 0x0, 0x1, 0x0, {}, {}, false, 1},
        {"nothing active: bad acknowledges in their order", false, 0x5, 0x0, 0x5, {}, {"2", "0"}, false, 3},
        {"SFM_ERR cannot be written", false, 0x100, 0x0, 0x0, {}, {}, true, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        smmuv3::v3_register_file_t& rf = r.smmu->model().registers();
        vp_testing::TraceListener acked, bad, warning;
        acked.listen(rf.gerror(true).acknowledge_trace);
        bad.listen(rf.gerror(true).bad_acknowledge_trace);
        for (mfw::EventSourceBase* src : rf.tracer().sources())
            if (std::string(src->getName()) == "warning_reg_after_doesnt_match_written_value")
                warning.listen(*src);
        std::vector<std::string> wire;
        Quorvel_Top_NMS::Signal_93 sink;
        sink.setValue.bindFunction([&wire](mfw::Signal::State s) { wire.push_back(s == mfw::Signal::Set ? "+" : "-"); });
        ASSERT_TRUE(sink.connectTo(r.smmu->irq_out[6]));  // irq_out_gerror_ns
        r.start();
        r.reg(0x68, 0);  // SMMU_GERROR_IRQ_CFG0: no MSI address, so wired
        r.reg(0x6C, 0);
        r.reg(0x50, 1);  // SMMU_IRQ_CTRL.GERROR_IRQEN
        r.command(0, 0x46);
        r.command(1, row.raise ? 0x31 : 0x46);  // 0x31 is no command
        r.command(2, 0x46);
        r.reg(kCMDQ_PROD, row.raise ? 3 : 0);
        if (row.raise) {
            EXPECT_EQ(r.pollCons(1) & 0x1F, 1u);
            EXPECT_EQ(wire, (std::vector<std::string>{"+", "-"})) << "the raise pulses the wire";
        }
        wire.clear();
        r.command(1, 0x46);
        r.reg(kGERRORN, row.written);
        EXPECT_EQ(r.reg(kGERROR), row.gerror);
        EXPECT_EQ(r.reg(kGERRORN), row.gerrorn);
        std::vector<std::string> a, b;
        for (const auto& e : acked.events) a.push_back(e.at(0));
        for (const auto& e : bad.events) b.push_back(e.at(0));
        EXPECT_EQ(a, row.acked);
        EXPECT_EQ(b, row.bad);
        std::string w;
        for (const auto& e : warning.events) w += e.back();
        EXPECT_EQ(w.find("SFM_ERR:[1 -> 0]") != std::string::npos, row.mismatch) << w;
        EXPECT_EQ(w.find("ignored"), std::string::npos) << w;
        EXPECT_TRUE(wire.empty()) << "an acknowledge raises no interrupt";
        r.reg(kCMDQ_PROD, 3);
        EXPECT_EQ(r.pollCons(row.cons) & 0x1F, row.cons);
    }
}

// Each queue takes SMMU_CR2.E2H when its own CR0 is written: a write of SMMU_CR0 leaves the
// Secure queue with the value it had at the last SMMU_S_CR0 write. CMD_TLBI_EL2_ASID shows the
// copy: only while it says E2H does an ASID beyond eight bits make the command a NOP.
TEST(SMMUv3CommandQueue, EachQueueTakesE2HWhenItsOwnCR0IsWritten) {
    const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24) | (1u << 9);
    Rig r({{"SMMU_IDR0", std::to_string(idr0)}});
    Commentary c(r.smmu->model());
    const uint32_t s = 0x8000, kCR2 = 0x2C;
    r.reg(s + kCMDQ_BASE, uint32_t(kCmdq | 4));
    r.reg(s + kCMDQ_BASE + 4, 0);
    r.reg(s + kCMDQ_PROD, 0);
    r.reg(s + kCMDQ_CONS, 0);
    r.reg(s + kCR0, 8);  // the Secure queue takes E2H 0
    r.reg(kCR2, 1);
    r.reg(kCR0, 8);  // the Non-secure queue takes E2H 1
    ASSERT_EQ(r.reg(kCR2) & 1, 1u);
    const uint64_t el2_asid = 0x21 | (0x1234ull << 48);
    r.command(0, el2_asid);
    r.reg(s + kCMDQ_PROD, 1);
    EXPECT_EQ(r.reg(s + kCMDQ_CONS) & 0x1F, 1u) << r.smmu->errors();
    EXPECT_EQ(c.find("ASID out of range"), "") << "the Secure queue's E2H is still 0";
    r.reg(s + kCR0, 0);  // disabled, acknowledged, enabled again: now it takes E2H 1 too
    ASSERT_EQ(r.reg(s + kCR0ACK) & 8, 0u);
    r.reg(s + kCR0, 8);
    r.command(1, el2_asid);
    r.reg(s + kCMDQ_PROD, 2);
    EXPECT_EQ(r.reg(s + kCMDQ_CONS) & 0x1F, 2u) << r.smmu->errors();
    EXPECT_NE(c.find("ASID out of range for this implementation"), "") << "a NOP under E2H";
}

// The SystemC library asks for an entry point; gtest_main is the one used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// A reset leaves the interrupt work asked for with the fibers: the next generation's fibers take
// it and the reset generators send nothing. A command request dies with its queue, so the reset
// queue reports no fetch error that software never made.
TEST(SMMUv3CommandQueue, AResetLeavesTheInterruptRequestsAndDropsTheCommandOnes) {
    for (int resets = 1; resets <= 4; ++resets) {
        SCOPED_TRACE(resets);
        Scheduled s;
        Rig r(mfw::Params{{"pmu", "distributed-1"}}, false, &s.ctx);
        const smmuv3::validation_ifs ifs = r.watch(nullptr);
        ASSERT_NE(ifs.work_query, nullptr);
        r.start();
        // TBU0's counter 0 counts every translation and wraps into its MSI at 0x9000.
        for (const auto& w : std::vector<std::pair<uint32_t, uint32_t>>{{0x42400, (1u << 29) | 1},
                                                                          {0x42A00, 0xFFFFFFFF},
                                                                          {0x42C00, 1},
                                                                          {0x42E04, 1},
                                                                          {0x42E58, 0x9000},
                                                                          {0x42E60, 0xABCD},
                                                                          {0x42C40, 1},
                                                                          {0x42E50, 1}})
            r.reg(w.first, w.second);
        sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US));
        r.reg(0x52000, 0xFFFFFFFF);
        uint32_t v = 0;
        ASSERT_TRUE(r.dev->read32(kVa + 0x10, &v));
        ASSERT_EQ(r.reg(0x52CC0), 1u) << "the wrap asked for its MSI";
        r.command(0, 0x46);  // CMD_SYNC
        r.reg(kCMDQ_PROD, 1);
        for (int k = 0; k < resets; ++k) r.smmu->controlReset(0);
        r.reg(kCR0);  // launches the next generation's fibers
        EXPECT_EQ(ifs.work_query->is_there_work() & 0xFF, 1u) << "the MSI request outlives the reset";
        sc_core::sc_start(sc_core::sc_time(20, sc_core::SC_US));
        EXPECT_EQ(ifs.work_query->is_there_work(), 0u);
        uint64_t msi = 0;
        ASSERT_TRUE(r.mem->read64(0x9000, &msi));
        EXPECT_EQ(msi, 0u) << "the reset generators send nothing";
        EXPECT_EQ(r.smmu->errors(), "");
    }
}

// Events wait in the queue's two lists until its work fiber writes them, one per step, in an
// order the queue draws from its own generator: with both lists holding events, a draw picks
// list B for 70 to 99 of each 100 and list A otherwise; a second draw picks the index in the
// list, whose last event then takes that place. Faults of the translation path all go to list
// A (each carries the sync flag); events posted without it while a sync point is pending go to
// list B. The records land in memory in that order, slot after slot.
TEST(SMMUv3CommandQueue, PendingEventsAreWrittenInTheQueuesDrawnOrder) {
    FiberRig r;
    r.start();
    r.eventq(8, 0);
    r.reg(kCR0, 1 | 4 | 8);
    r.run();
    uint32_t sid = 0;
    r.id.identify.bindFunction([&](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* s,
                                   unsigned* ssid) {
        *ns = true;
        *s = sid;
        *ssid = 0xFFFFFFFFu;
    });
    // The reset at construction and its release reset the queue twice, two draws each.
    uint64_t state = 0x1234ABCD330Eull;
    for (int i = 0; i < 4; ++i) pv::drand48Draw(state);
    // The order the queue must write `a` and `b` in, with `state` its generator.
    auto order = [&state](std::vector<uint32_t> a, std::vector<uint32_t> b) {
        std::vector<uint32_t> out;
        while (!a.empty() || !b.empty()) {
            std::vector<uint32_t>* list = a.empty() ? &b : &a;
            if (!a.empty() && !b.empty())
                list = pv::drand48Draw(state) % 100 > 69 ? &b : &a;
            const uint32_t i = pv::drand48Draw(state) % uint32_t(list->size());
            out.push_back((*list)[i]);
            (*list)[i] = list->back();
            list->pop_back();
        }
        return out;
    };
    auto written = [&](uint32_t from, std::size_t n) {
        std::vector<uint32_t> sids;
        for (uint32_t slot = from; slot < from + n; ++slot) {
            uint64_t w = 0;
            EXPECT_TRUE(r.mem->read64(0xC000 + 32 * slot, &w));
            sids.push_back(uint32_t(w >> 32));
        }
        return sids;
    };
    // Six devices without a stream table entry: six C_BAD_STREAMID records, all in list A.
    std::vector<uint32_t> posted;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        sid = 100 + i;
        posted.push_back(sid);
        EXPECT_FALSE(r.dev->read32(kVa, &v));
    }
    EXPECT_EQ(r.reg(kEVENTQ_PROD), 0u) << "nothing is written before the fiber runs";
    r.run();
    ASSERT_EQ(r.reg(kEVENTQ_PROD), 6u) << r.smmu->errors();
    const std::vector<uint32_t> first = order(posted, {});
    EXPECT_NE(first, posted) << "the draws reorder them";
    EXPECT_EQ(written(0, 6), first);
    // Events with the sync flag open a sync point and wait in list A; those without it wait in
    // list B meanwhile.
    smmuv3::eventq_t& q = r.smmu->commandQueues().events(true);
    auto post = [&](uint32_t id, bool sync) {
        smmuv3::pending_event_t e;
        e.w[0] = 0x02 | (uint64_t(id) << 32);  // C_BAD_STREAMID of StreamID `id`
        e.trans_id = id;
        e.flag1 = 1;
        q.post_event(e, sync);
    };
    std::vector<uint32_t> a, b;
    for (uint32_t id = 200; id < 240; ++id) {
        const bool sync = id % 2 == 0;
        post(id, sync);
        (sync ? a : b).push_back(id);
    }
    r.run();
    ASSERT_EQ(r.reg(kEVENTQ_PROD), 46u) << r.smmu->errors();
    EXPECT_EQ(written(6, 40), order(a, b));
}

namespace {

// Records one trace source of the component's trace, every field, as a plugin subscribes.
struct SourceListener : vp_testing::TraceListener {
    SourceListener(mfw::ComponentTrace& trace, const char* name) {
        RZO::v1::TraceSource* s = trace.getTraceSourceByName(name);
        EXPECT_NE(s, nullptr) << name;
        if (!s)
            return;
        ec = s->getEventClass((1u << s->getNumFields()) - 1);
        ec->RegisterCallback(&TraceListener::on, this);
    }
};

} // namespace

// A plugin on the issue source hears a command executed as a NOP, with the NOP's own text,
// whether or not anyone subscribes to the architectural-error source too.
TEST(SMMUv3CommandQueue, TheIssueSourceHearsANopCommandOnItsOwnSubscription) {
    const std::string nop = "Command CMD_CFGI_STE:[ num_CMD_CFGI_STE SSec:0 StreamID:65536 Leaf:0 ] is being executed as a NOP.\n";
    for (bool archmsg_too : {false, true}) {
        SCOPED_TRACE(archmsg_too ? "with an ArchMsg.Error subscriber" : "the issue source alone");
        Rig r(mfw::Params(), true);
        ASSERT_NE(r.smmu->debugObject(), nullptr);
        mfw::ComponentTrace& trace = r.smmu->debugObject()->componentTrace();
        SourceListener issue(trace, "ns_cmdq_issue");
        std::unique_ptr<SourceListener> error(archmsg_too ? new SourceListener(trace, "ArchMsg.Error.ns_cmdq") : nullptr);
        r.start();
        r.command(0, 0x03 | (0x10000ull << 32));  // CMD_CFGI_STE beyond the 16-bit StreamIDs
        r.command(1, 0x03 | (3ull << 32));
        r.reg(kCMDQ_PROD, 2);
        EXPECT_EQ(r.pollCons(2) & 0x1F, 2u);
        const std::string ns_id = std::to_string(uint64_t(1) << 63);
        EXPECT_EQ(issue.events, (std::vector<std::vector<std::string>>{
                                    {ns_id, "0", nop},
                                    {std::to_string((uint64_t(1) << 63) | 1), "1",
                                     "CMD_CFGI_STE:[ num_CMD_CFGI_STE SSec:0 StreamID:3 Leaf:0 ]"}}));
        if (error) {
            EXPECT_EQ(error->events, (std::vector<std::vector<std::string>>{{ns_id, "0", nop}}));
        }
    }
}

// A CMD_ATC_INV the SMMU drops says so through its no-op source; the commentary carries only the
// queue's issue line and the execution line for it.
TEST(SMMUv3CommandQueue, ADroppedAtcInvalidationAddsNoCommentaryOfItsOwn) {
    mfw::Params p;
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) |
                                    (1u << 24) | (1u << 10));  // with ATS
    Rig r(p, true);
    ASSERT_NE(r.smmu->debugObject(), nullptr);
    mfw::ComponentTrace& trace = r.smmu->debugObject()->componentTrace();
    SourceListener commentary(trace, "verbose_commentary"), nop(trace, "atc_inv_nop");
    r.start();
    r.reg(kCR0, 8);  // SMMUEN 0: CMD_ATC_INV is dropped
    r.command(0, 0x40 | (3ull << 32));
    r.command(1, 0x46);
    r.reg(kCMDQ_PROD, 2);
    EXPECT_EQ(r.pollCons(2) & 0x1F, 2u);
    ASSERT_EQ(nop.events.size(), 1u);
    EXPECT_EQ(nop.events[0].back(), "1") << "smmuen-0";
    const std::string atc = "CMD_ATC_INV:[ num_CMD_ATC_INV G:0 SSV:0 SubstreamID:0 StreamID:3 Size:0 Address_63_12:0x0000000000000[000] ]";
    std::vector<std::string> about;
    for (const auto& e : commentary.events)
        if (e[0].find("ATC_INV") != std::string::npos)
            about.push_back(e[0]);
    EXPECT_EQ(about, (std::vector<std::string>{"Non-secure CMDQ: Issuing ns_cmd_id:0 (CONS:0) " + atc,
                                               "Executing ns_cmd_id:0 cons:0 " + atc}));
}

// A plugin on the event queue's sources names an event by the queue's own codes: an F_RPF
// record the translation path posts is "num_F_RPF" while it waits and when it is written.
TEST(SMMUv3CommandQueue, TheEventQueuesSourcesNameEventCode38F_RPF) {
    Rig r(mfw::Params(), true);
    ASSERT_NE(r.smmu->debugObject(), nullptr);
    mfw::ComponentTrace& trace = r.smmu->debugObject()->componentTrace();
    SourceListener pending(trace, "ns_eventq_pending_event_records"), written(trace, "ns_eventq_write_event");
    r.start();
    r.eventq(4, 0);
    r.reg(kCR0, 1 | 4 | 8);
    const uint64_t record[4] = {0x26 | (3ull << 32), 0, 0x5000, 0};
    r.smmu->commandQueues().post_event(true, record, 7);
    r.smmu->commandQueues().run_pending_work();
    EXPECT_EQ(r.reg(kEVENTQ_PROD), 1u) << r.smmu->errors();
    uint64_t first = 0;
    EXPECT_TRUE(r.mem->read64(0xC000, &first));
    EXPECT_EQ(first, record[0]);
    // The name a plugin shows for the recorded value of the "event" field.
    auto event_name = [](const SourceListener& l, std::size_t at) -> std::string {
        for (uint32_t i = 0; i < l.ec->getNumFields(); ++i)
            if (std::string(l.ec->getField(i)->getName()) == "event") {
                const char* n = l.ec->getField(i)->getEnumName(std::stoull(l.events.at(at)[i]));
                return n ? n : "(none)";
            }
        return "(no event field)";
    };
    ASSERT_EQ(pending.events.size(), 1u);
    ASSERT_EQ(written.events.size(), 1u);
    EXPECT_EQ(event_name(pending, 0), "num_F_RPF");
    EXPECT_EQ(event_name(written, 0), "num_F_RPF");
}

// The doorbells of the work fibers: each names pending work that the validation harness's work
// query sees at once, and a woken fiber takes it.
TEST(SMMUv3CommandQueue, EachDoorbellWakesAFiberThatTakesItsWork) {
    struct row_t {
        const char* what;
        void (*ring)(SMMUv3WRX::work_fibers_t&);
    };
    const row_t rows[] = {
        {"commands", [](SMMUv3WRX::work_fibers_t& s) { s.signal_process_some_commands(true, 1); }},
        {"events", [](SMMUv3WRX::work_fibers_t& s) { s.signal_process_some_events(true, 1); }},
        {"msis", [](SMMUv3WRX::work_fibers_t& s) { s.signal_process_some_msis(false, 2); }},
        {"atos", [](SMMUv3WRX::work_fibers_t& s) { s.signal_process_some_atos(true, 1); }},
        {"priq", [](SMMUv3WRX::work_fibers_t& s) { s.signal_process_some_priq(1); }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        FiberRig r;
        const smmuv3::validation_ifs ifs = r.watch(nullptr);
        ASSERT_NE(ifs.work_query, nullptr);
        r.start();
        r.run();
        ASSERT_EQ(ifs.work_query->is_there_work(), 0u);
        ASSERT_NE(r.smmu->workFibers(), nullptr);
        row.ring(*r.smmu->workFibers());
        EXPECT_EQ(ifs.work_query->is_there_work() & 0xFF, 1u);
        r.run();
        EXPECT_EQ(ifs.work_query->is_there_work(), 0u);
        EXPECT_EQ(r.smmu->errors(), "");
    }
}

// A CMD_SYNC that signals SEV pulses sev_out (Set, then Clear) through the component's
// pulse_sev_out when SMMU_IDR0.SEV says the system has SEV; one without SEV leaves it alone, and
// with nothing connected the sync still completes.
TEST(SMMUv3CommandQueue, ACmdSyncWithSevPulsesSevOutWhenConnected) {
    const uint32_t idr0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24);
    struct row_t {
        const char* what;
        uint64_t sync;
        bool sev;
        bool connected;
        std::vector<std::string> wire;
    } const rows[] = {
        {"SIG_SEV", 0x46 | (2u << 12), true, true, {"+", "-"}},
        {"SIG_NONE", 0x46, true, true, {}},
        {"SIG_SEV without SEV", 0x46 | (2u << 12), false, true, {}},
        {"SIG_SEV, unconnected", 0x46 | (2u << 12), true, false, {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r({{"SMMU_IDR0", std::to_string(idr0 | (row.sev ? 1u << 14 : 0u))}});
        std::vector<std::string> wire;
        Quorvel_Top_NMS::Signal_93 sink;
        sink.setValue.bindFunction(
            [&wire](mfw::Signal::State s) { wire.push_back(s == mfw::Signal::Set ? "+" : "-"); });
        if (row.connected) {
            ASSERT_TRUE(sink.connectTo(r.smmu->sev_out));
        }
        r.start();
        r.command(0, row.sync);
        r.reg(kCMDQ_PROD, 1);
        ASSERT_EQ(r.pollCons(1) & 0x1F, 1u);
        EXPECT_EQ(wire, row.wire);
        wire.clear();
        r.smmu->pulse_sev_out();
        const std::vector<std::string> pulsed{"+", "-"};
        EXPECT_EQ(wire, row.connected ? pulsed : std::vector<std::string>());
    }
}
