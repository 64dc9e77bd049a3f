// Page requests of a translation cache ("validation_atc") answered by an SMMUv3: the cache's ATS
// requests and page requests leave on its pvbus_m into the SMMU's pvbus_s[0], the SMMU writes
// each page request into software's PRI queue in RAM, and the test, as software, reads the
// queue, maps the page and answers with CMD_PRI_RESP, which the SMMU sends back on
// pvbus_id_routed_m. Device accesses run on scheduler fibers, so the cache can sleep in them.
#include <gtest/gtest.h>

#include <systemc>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atc/validation_atc.h"
#include "gen/bus_protocols.h"
#include "mfw/control_protocol.h"
#include "mfw/event_source.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/transaction_generator.h"
#include "smmu/wait_and_signal.h"
#include "smmuv3/priq_entry.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "trace_listener.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace v1 = mfw::v1_scheduler;

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCd = 0x4000, kCmdq = 0x8000, kPriq = 0xC000, kTtb = 0x10000;
constexpr uint64_t kPage = 0x80000;  // where software maps the first page asked for
constexpr uint64_t kVa = 0x40203000;  // leaf 3 of the last table; kVa + 0x1000 is leaf 4
constexpr uint64_t kQueueDevice = 0x200000;
constexpr uint32_t kCR0 = 0x20, kCMDQ_BASE = 0x90, kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C, kPRIQ_BASE = 0xC0,
                   kPRIQ_PROD = 0x100C8, kPRIQ_CONS = 0x100CC;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// CMD_PRI_RESP's Resp field.
constexpr uint32_t kFailure = 0, kInvalid = 1, kSuccess = 2;

// ATS and PRI supported, a PRI queue of up to four entries.
mfw::Params smmuParameters() {
    auto dec = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = dec((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24) |
                         (1u << 10) | (1u << 16));
    p["SMMU_IDR1"] = dec((16u << 0) | (8u << 6) | (2u << 11) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4));
    p["SMMU_S_IDR0"] = dec(1u << 24);
    p["SMMU_S_IDR1"] = dec(1u << 31);
    p["size_of_register_file"] = dec(0x100000);
    return p;
}

struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};
struct clock_t_ : v1::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<SMMU::wait_and_signal_if> fibers{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 4)};
    clock_t_ clk;
    std::vector<std::unique_ptr<fiber_t>> running;
    // The cache goes first, while the SMMU it is connected to still stands.
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    std::unique_ptr<pcie::PCIeATC_t> atc;
    mfw::MFWControlProtocol atcControl;
    mfw::Signal rf, uprgi;
    unsigned rfPulses = 0, uprgiPulses = 0;
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::vector<std::unique_ptr<pv::BusMaster>> devices;
    std::vector<pv::TransactionGenerator*> generators;
    pv::TransactionGenerator *sw = nullptr, *mem = nullptr;
    uint32_t commands = 0;  // CMD_PRI_RESPs written so far

    Rig() {
        atc.reset(new pcie::PCIeATC_t("top.atc", &ctx, {}));
        atcControl.message.bindFunction([](const std::string&, int) {});
        atcControl.connectTo(atc->findPort("$control"));
        rf.setValue.bindFunction([this](mfw::Signal::State s) { rfPulses += s == mfw::Signal::Set; });
        uprgi.setValue.bindFunction([this](mfw::Signal::State s) { uprgiPulses += s == mfw::Signal::Set; });
        rf.connectTo(atc->findPort("disable_PRI_and_set_RF"));
        uprgi.connectTo(atc->findPort("uprgi"));
        // Without a context the SMMU does its work inline, on the fiber that asks.
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, smmuParameters()));
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        atc->findPort("pvbus_m").connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        smmu->pvbus_id_routed_m.connectTo(atc->findPort("pvbus_id_routed_s"));
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = kNone;
        });
        smmu->identify.connectTo(id);
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        for (unsigned i = 0; i < 2; ++i) {
            devices.emplace_back(new pv::BusMaster(("top.dev" + std::to_string(i)).c_str(), nullptr));
            devices.back()->pvbus_m.connectTo(atc->findPort("pvbus_s"));
            generators.push_back(devices.back()->control.createTransactionGenerator());
        }
        atcControl.configure({});
        atcControl.init();
        atcControl.reset(0);
        smmu->controlInit();
        smmu->controlReset(0);
    }
    ~Rig() { atcControl.disconnectAll(); }
    pcie::pcie_atc_if& cache() { return atc->atc(); }
    mfw::EventSourceBase& source(const char* name) {
        mfw::HUVEBase* debug = atc->debugObject();
        RZO::v1::TraceSource* s = debug ? debug->componentTrace().getTraceSourceByName(name) : nullptr;
        if (!s) throw std::runtime_error(std::string("no source ") + name);
        return *static_cast<mfw::EventSourceBase*>(s);
    }
    void put(uint64_t a, uint64_t v) { ASSERT_TRUE(mem->write64(a, v)); }
    uint64_t get(uint64_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(mem->read64(a, &v));
        return v;
    }
    void reg(uint32_t off, uint32_t v) { ASSERT_TRUE(sw->write32(off, v)); }
    uint32_t reg(uint32_t off) {
        uint32_t v = 0;
        EXPECT_TRUE(sw->read32(off, &v));
        return v;
    }
    // Stream 3 translated by stage 1 with ATS allowed; no page mapped yet. The PRI queue (four
    // entries) at `priq`, the command queue (16) at kCmdq, all enabled. The cache's PRI gets
    // `credits` and is enabled.
    void start(uint32_t credits, bool priqen = true, uint64_t priq = kPriq) {
        put(kStreamTable + 64 * 3, 1 | (5ull << 1) | kCd);
        put(kStreamTable + 64 * 3 + 8, 1ull << 28);  // EATS
        put(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) | (1ull << 41) |
                     (0x42ull << 48));
        put(kCd + 8, kTtb);
        put(kCd + 24, 0xFF00);
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(kCMDQ_BASE, uint32_t(kCmdq | 4));
        reg(kCMDQ_BASE + 4, 0);
        reg(kCMDQ_PROD, 0);
        reg(kCMDQ_CONS, 0);
        reg(kPRIQ_BASE, uint32_t(priq | 2));
        reg(kPRIQ_BASE + 4, 0);
        reg(kPRIQ_PROD, 0);
        reg(kPRIQ_CONS, 0);
        reg(kCR0, 1 | (priqen ? 2 : 0) | 8);
        cache().write_pri_allocation(credits);
        cache().write_pri_enable(true);
    }
    // Software maps the page at `va` to kPage + 0x1000 * (its leaf - 3), readable and writable.
    void map(uint64_t va) {
        const uint64_t leaf = (va >> 12) & 0x1FF;
        put(kTtb + 0x3000 + 8 * leaf, (kPage + 0x1000 * (leaf - 3)) | (1u << 10) | (1u << 6) | 3);
    }
    // The page requests the SMMU has written since software last looked; software consumes them.
    std::vector<smmuv3::ppr_entry_t> takePageRequests() {
        std::vector<smmuv3::ppr_entry_t> out;
        uint32_t cons = reg(kPRIQ_CONS) & 7;
        const uint32_t prod = reg(kPRIQ_PROD) & 7;
        for (; cons != prod; cons = (cons + 1) & 7) {
            const uint64_t w[2] = {get(kPriq + 16 * (cons & 3)), get(kPriq + 16 * (cons & 3) + 8)};
            out.push_back(smmuv3::ppr_entry_t::decode(w));
        }
        reg(kPRIQ_CONS, prod);
        return out;
    }
    // Software's CMD_PRI_RESP for the group `index` of stream 3, consumed before it returns.
    void respond(uint32_t index, uint32_t resp) {
        const uint64_t at = kCmdq + 16 * (commands & 15);
        put(at, 0x41 | (uint64_t(3) << 32));
        put(at + 8, index | (resp << 12));
        ++commands;
        reg(kCMDQ_PROD, commands & 0x1F);
        for (int i = 0; i < 100 && (reg(kCMDQ_CONS) & 0x1F) != (commands & 0x1F); ++i) {
        }
        EXPECT_EQ(reg(kCMDQ_CONS) & 0x1F, commands & 0x1F) << "the command was consumed";
    }
    // Software waits for page requests, looking every 10 cycles, at most 100 times.
    std::vector<smmuv3::ppr_entry_t> awaitPageRequests(fiber_t* self, size_t count = 1) {
        std::vector<smmuv3::ppr_entry_t> seen;
        for (int i = 0; i < 100 && seen.size() < count; ++i) {
            fibers->wait_ticks(10, self);
            for (const smmuv3::ppr_entry_t& e : takePageRequests()) seen.push_back(e);
        }
        return seen;
    }
    // Runs each body on a fiber of its own, in order, then the simulation for 100 us.
    void run(std::vector<std::function<void(fiber_t*)>> bodies) {
        for (auto& b : bodies) {
            running.emplace_back(new fiber_t);
            running.back()->body = std::move(b);
            fibers->spawn(running.back().get(), nullptr, nullptr, &clk);
        }
        sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
    }
};

// The fault each access ended with ("fault" of final_remap_request), by the page it asked for.
struct Finals {
    trace_listener_t events;
    explicit Finals(Rig& r) { events.listen(r.source("final_remap_request")); }
    std::vector<std::string> faults() const {
        std::vector<std::string> f;
        for (const auto& e : events.events) f.push_back(e[7]);
        return f;
    }
};

} // namespace

// A page the SMMU does not map yet is requested through the PRI queue; the access sleeps until
// software's CMD_PRI_RESP and then retries, or fails as the answer says.
TEST(AtcSmmuPri, ADeniedPageIsRequestedThroughThePriQueueAndTheAnswerDecides) {
    const struct {
        const char* what;
        uint32_t resp;
        bool map;
        const char* fault;
        const char* action;
    } cases[] = {
        {"success after software mapped the page", kSuccess, true, "0", "1"},
        {"invalid request", kInvalid, false, "6", "4"},
        {"Response Failure", kFailure, false, "15", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.start(4);
        Finals finals(r);
        trace_listener_t waiting, woken;
        waiting.listen(r.source("atc_pri_waiting"));
        woken.listen(r.source("atc_pri_woken_response"));
        ASSERT_TRUE(r.mem->write32(kPage + 0x24, 0xFEEDC0DE));
        bool ok = !c.map;
        uint32_t v = 0;
        std::vector<smmuv3::ppr_entry_t> requests;
        r.run({[&](fiber_t*) { ok = r.generators[0]->read32(kVa + 0x24, &v); },
               [&](fiber_t* self) {
                   requests = r.awaitPageRequests(self);
                   if (requests.size() != 1) return;
                   if (c.map) r.map(kVa);
                   r.respond(requests[0].prg_index, c.resp);
               }});
        ASSERT_EQ(requests.size(), 1u) << r.smmu->errors();
        EXPECT_EQ(requests[0].stream_id, 3u);
        EXPECT_EQ(requests[0].page_address, kVa);
        EXPECT_TRUE(requests[0].l && requests[0].r && !requests[0].w);
        EXPECT_EQ(ok, c.map);
        if (c.map) {
            EXPECT_EQ(v, 0xFEEDC0DEu);
        }
        EXPECT_EQ(finals.faults(), std::vector<std::string>{c.fault});
        ASSERT_EQ(waiting.events.size(), 2u) << "asleep, then awake";
        EXPECT_EQ(waiting.events[0][3], std::to_string(requests[0].prg_index));
        ASSERT_EQ(woken.events.size(), 1u);
        EXPECT_EQ(woken.events[0][3], c.action);
        EXPECT_EQ(r.rfPulses, c.resp == kFailure ? 1u : 0u);
        bool stopped = false;
        r.cache().read_pri_stopped(stopped);
        EXPECT_TRUE(stopped) << "the credit came back";
    }
}

// The group is cut off while its page request is being sent: by the SMMU's own Response Failure
// (its PRI queue is off), or by a reset of the endpoint that arrives while the SMMU writes the
// request into its queue. The cache says so and does not sleep on a group that was not sent.
TEST(AtcSmmuPri, AGroupCutOffWhileItIsSentIsReported) {
    const struct {
        const char* what;
        bool priqen;
        bool resetDuringQueueWrite;
        const char* signalReset;
        const char* fault;
        size_t killed;
    } cases[] = {
        {"the SMMU answers Response Failure as the request arrives", false, false, "0", "15", 1},
        {"a reset while the SMMU writes the request into its queue", true, true, "1", "1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // The queue lies in a device that resets the endpoint's cache as it takes the entry.
        std::unique_ptr<pv::BusSlave> queue{pv::BusSlave::create("top.queue", nullptr, 0x1000, 3)};
        Quorvel_Top_NMS::PVDevice_93 port;
        unsigned written = 0;
        port.read.bindFunction([](pv::ReadTransaction t) {
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        port.write.bindFunction([&](pv::WriteTransaction) {
            if (written++ == 0) r.cache().reset();
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(queue->device.connectTo(port));
        r.decoder->mapRange(kQueueDevice, kQueueDevice + 0xFFF, 0, 0xFFF)->connectTo(queue->pvbus_s);
        r.start(4, c.priqen, c.resetDuringQueueWrite ? kQueueDevice : kPriq);
        Finals finals(r);
        trace_listener_t cut, killed, waiting, woken;
        cut.listen(r.source("ArchMsg.Warning.atc_pri_reset_received_whilst_outputting_PRG"));
        killed.listen(r.source("atc_pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure"));
        waiting.listen(r.source("atc_pri_waiting"));
        woken.listen(r.source("atc_pri_woken_response"));
        bool ok = true, returned = false;
        uint32_t v = 0;
        r.run({[&](fiber_t*) {
            ok = r.generators[0]->read32(kVa, &v);
            returned = true;
        }});
        EXPECT_TRUE(returned) << "nothing escaped the translation";
        EXPECT_FALSE(ok);
        EXPECT_EQ(written > 0, c.resetDuringQueueWrite);
        ASSERT_EQ(cut.events.size(), 1u) << r.smmu->errors();
        ASSERT_EQ(woken.events.size(), 1u);
        // id, response PASID, index: those of the group; one member, cut at the first.
        const std::vector<std::string>& e = cut.events[0];
        EXPECT_EQ(std::vector<std::string>(e.begin(), e.begin() + 3),
                  std::vector<std::string>(woken.events[0].begin(), woken.events[0].begin() + 3));
        EXPECT_EQ(e[1], std::to_string(kNone));
        EXPECT_LT(std::stoul(e[2]), 512u);
        EXPECT_EQ(e[3], "1") << "members";
        EXPECT_EQ(e[4], "0") << "cut at member";
        EXPECT_EQ(e[5], c.signalReset) << "signal reset";
        EXPECT_TRUE(waiting.events.empty()) << "no sleep on a group that was not sent";
        ASSERT_EQ(killed.events.size(), c.killed);
        if (c.killed) {
            EXPECT_EQ(killed.events[0][0], e[0]) << "the transaction's id";
        }
        EXPECT_EQ(finals.faults(), std::vector<std::string>{c.fault});
        EXPECT_EQ(r.rfPulses, c.priqen ? 0u : 1u) << "PRI disabled and RF set by a Response Failure";
    }
}

// Software disables PRI and uses PRI Reset while the access sleeps on its group: the access ends
// with fault 15 and the killed source fires once. Software's late answer to the discarded group
// is then a response nobody waits for.
TEST(AtcSmmuPri, APriResetWhileAsleepKillsTheRequest) {
    Rig r;
    r.start(4);
    Finals finals(r);
    trace_listener_t killed, woken;
    killed.listen(r.source("atc_pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure"));
    woken.listen(r.source("atc_pri_woken_response"));
    bool ok = true;
    uint32_t v = 0;
    std::vector<smmuv3::ppr_entry_t> requests;
    size_t killedBeforeAnswer = 0;
    r.run({[&](fiber_t*) { ok = r.generators[0]->read32(kVa, &v); },
           [&](fiber_t* self) {
               requests = r.awaitPageRequests(self);
               if (requests.size() != 1) return;
               r.cache().write_pri_enable(false);
               r.cache().pri_reset();
               r.fibers->wait_ticks(10, self);
               killedBeforeAnswer = killed.events.size();
               r.map(kVa);
               r.respond(requests[0].prg_index, kSuccess);
           }});
    ASSERT_EQ(requests.size(), 1u) << r.smmu->errors();
    EXPECT_FALSE(ok);
    EXPECT_EQ(finals.faults(), std::vector<std::string>{"15"});
    EXPECT_EQ(killedBeforeAnswer, 1u) << "killed by the reset, before any answer";
    ASSERT_EQ(killed.events.size(), 1u);
    ASSERT_EQ(woken.events.size(), 1u);
    EXPECT_EQ(killed.events[0][0], woken.events[0][0]) << "the transaction's id";
    EXPECT_EQ(woken.events[0][2], std::to_string(requests[0].prg_index));
    EXPECT_EQ(woken.events[0][3], "3") << "fault_killed";
    EXPECT_EQ(r.uprgiPulses, 1u) << "the late answer names a group no longer outstanding";
}

// With one credit, a second access finds none and waits for it. When the first group's answer
// gives the credit back, the second forms its own group while PRI is still enabled (retry_pri);
// with PRI disabled meanwhile it asks ATS again (retry_ats), and its page is still not mapped.
TEST(AtcSmmuPri, AnAccessThatWaitedForACreditRetriesAsPriThenAllows) {
    const struct {
        const char* what;
        bool disable;
        std::vector<std::string> secondActions;  // atc_pri_woken_response of the second access
        std::vector<std::string> secondFaults;
        size_t pageRequests;
    } cases[] = {
        {"PRI still enabled: a group of its own", false, {"2", "1"}, {"0"}, 2},
        {"PRI disabled meanwhile: ATS once more", true, {"1"}, {"6"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.start(1);
        Finals finals(r);
        trace_listener_t waiting, woken;
        waiting.listen(r.source("atc_pri_waiting"));
        woken.listen(r.source("atc_pri_woken_response"));
        ASSERT_TRUE(r.mem->write32(kPage + 0x1010, 0x5EC0));
        bool first = false, second = !c.disable;
        uint32_t v0 = 0, v1 = 0;
        size_t pageRequests = 0;
        r.run({[&](fiber_t*) { first = r.generators[0]->read32(kVa + 0x10, &v0); },
               [&](fiber_t* self) {
                   r.fibers->wait_ticks(5, self);  // the first access takes the only credit
                   second = r.generators[1]->read32(kVa + 0x1010, &v1);
               },
               [&](fiber_t* self) {
                   std::vector<smmuv3::ppr_entry_t> q = r.awaitPageRequests(self);
                   pageRequests += q.size();
                   if (q.size() != 1 || q[0].page_address != kVa) return;
                   if (c.disable) r.cache().write_pri_enable(false);
                   r.map(kVa);
                   r.respond(q[0].prg_index, kSuccess);
                   if (c.disable) return;
                   q = r.awaitPageRequests(self);
                   pageRequests += q.size();
                   if (q.size() != 1 || q[0].page_address != kVa + 0x1000) return;
                   r.map(kVa + 0x1000);
                   r.respond(q[0].prg_index, kSuccess);
               }});
        EXPECT_TRUE(first);
        EXPECT_EQ(second, !c.disable);
        if (!c.disable) {
            EXPECT_EQ(v1, 0x5EC0u);
        }
        EXPECT_EQ(pageRequests, c.pageRequests) << r.smmu->errors();
        // The second access's id is that of its wait without an index.
        std::string secondId;
        for (const auto& e : waiting.events)
            if (e[1] == "1" && e[3] == std::to_string(kNone)) {
                EXPECT_EQ(e[4], "0") << "no members";
                secondId = e[0];
            }
        ASSERT_FALSE(secondId.empty()) << "the second access waited for a credit";
        std::vector<std::string> actions;
        for (const auto& e : woken.events)
            if (e[0] == secondId) actions.push_back(e[3]);
        EXPECT_EQ(actions, c.secondActions);
        std::vector<std::string> secondFaults;
        for (const auto& e : finals.events.events)
            if (e[0] == secondId) secondFaults.push_back(e[7]);
        EXPECT_EQ(secondFaults, c.secondFaults);
    }
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
