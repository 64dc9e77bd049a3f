// The PRI queue end to end: an endpoint behind pvbus_s[0] sends page requests, the SMMU writes
// them into software's queue in RAM and moves SMMU_PRIQ_PROD; a request that finds the queue
// full sets OVFLG and is answered by the SMMU itself, and software's CMD_PRI_RESP reaches the
// endpoint on pvbus_id_routed_m.
#include <gtest/gtest.h>

#include <algorithm>

#include <systemc>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "mfw/component_trace.h"
#include "pv/ats_message.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pcie_service.h"
#include "pv/random_context_generator.h"
#include "smmuv3/priq_entry.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

namespace {

constexpr uint64_t kRam = 0x100000;
constexpr uint64_t kStreamTable = 0x2000, kCmdq = 0x8000, kPriq = 0xC000;
constexpr uint32_t kCR0 = 0x20, kCR0ACK = 0x24, kCMDQ_BASE = 0x90, kCMDQ_PROD = 0x98, kCMDQ_CONS = 0x9C,
                   kPRIQ_BASE = 0xC0, kPRIQ_PROD = 0x100C8, kPRIQ_CONS = 0x100CC;

mfw::Params parameters(const mfw::Params& extra = {}) {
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
    for (const auto& e : extra) p[e.first] = e.second;
    return p;
}

// An endpoint that sends page requests upstream and records the page-group responses the SMMU
// sends it on pvbus_id_routed_m.
struct Rig {
    mfw::SimulationContext* ctx_;
    mfw::Params extra_;  // parameters beyond the rig's own
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", ctx_)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", ctx_)};
    std::unique_ptr<pv::BusMaster> memory{new pv::BusMaster("top.mem", ctx_)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", ctx_)};
    std::unique_ptr<pv::BusDecoder> direct{new pv::BusDecoder("top.direct", ctx_)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", ctx_, kRam, 3)};
    std::unique_ptr<pv::BusSlave> endpoint{pv::BusSlave::create("top.ep", ctx_, 0x100000, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu{new SMMUv3WRX::SMMUv3WRX_t("top.smmu", ctx_, parameters(extra_))};
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    Quorvel_Top_NMS::PVDevice_93 endpoint_port;
    pv::TransactionGenerator *sw = nullptr, *mem = nullptr, *dma = nullptr;
    pv::RandomContextTransactionGenerator* dev = nullptr;
    struct response_t {
        uint64_t device_address;
        uint32_t index, substream_id, code;
        std::string text;
    };
    std::vector<response_t> responses;
    uint32_t ssid = 0xFFFFFFFFu;  // what identify gives page requests
    bool non_secure = true;       // the stream's world, as identify gives it

    // Without a context the SMMU has no scheduler and does its work inline.
    // `configured` configures the component as the platform does, which publishes its sources.
    explicit Rig(mfw::SimulationContext* c = nullptr, bool configured = false, const mfw::Params& extra = {})
        : ctx_(c), extra_(extra) {
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        direct->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        smmu->keepMessages(true);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        memory->pvbus_m.connectTo(direct->pvbus_s);
        pv::slave_config_t serves;
        serves.setFlag4();
        endpoint->configure(&serves);
        endpoint_port.read.bindFunction([this](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            if (m && m->kind == pv::ats_message::prg_response) {
                m->consumed = true;
                const auto* p = static_cast<pv::PRIResponse*>(m->payload);
                std::ostringstream os;
                os << *p;
                responses.push_back({t.getAddress(), p->index, p->substreamId, uint32_t(p->responseCode), os.str()});
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
        endpoint_port.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        endpoint->device.connectTo(endpoint_port);
        smmu->pvbus_id_routed_m.connectTo(endpoint->pvbus_s);
        id.identify.bindFunction([this](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                        unsigned* substream) {
            *ns = non_secure;
            *sid = 3;
            *substream = ssid;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createRandomContextTransactionGenerator();
        dma = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        mem = memory->control.createTransactionGenerator();
        if (configured) smmu->controlConfigure(parameters(extra_));
        smmu->controlInit();
        smmu->controlReset(0);
    }
    ~Rig() {
        delete dev;
        delete dma;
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
    // A PRI queue of four entries at kPriq and a command queue of 16 at kCmdq, all enabled.
    void start() {
        put(kStreamTable + 64 * 3, 1);
        reg(0x80, uint32_t(kStreamTable));
        reg(0x84, 0);
        reg(0x88, 4);
        reg(kCMDQ_BASE, uint32_t(kCmdq | 4));
        reg(kCMDQ_BASE + 4, 0);
        reg(kCMDQ_PROD, 0);
        reg(kCMDQ_CONS, 0);
        reg(kPRIQ_BASE, uint32_t(kPriq | 2));
        reg(kPRIQ_BASE + 4, 0);
        reg(kPRIQ_PROD, 0);
        reg(kPRIQ_CONS, 0);
        reg(kCR0, 1 | 2 | 8);
    }
    bool pageRequest(uint64_t page, uint32_t index, bool last, bool write = true, bool execute = false,
                     bool privileged = false) {
        pv::PRIRequest pri(page, index, last, true, write, execute, privileged);
        pv::ats_message m(pv::ats_message::page_request, &pri);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        dev->sendServiceRequest(sizeof m, &m, &a, page, nullptr);
        return m.consumed;
    }
    smmuv3::ppr_entry_t entry(uint32_t slot) {
        const uint64_t w[2] = {get(kPriq + 16 * slot), get(kPriq + 16 * slot + 8)};
        return smmuv3::ppr_entry_t::decode(w);
    }
};

// The rig on a scheduler: the SMMU's work, the PRI queue's included, runs on its work fibers.
struct Scheduled {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
};
struct FiberRig : Scheduled, Rig {
    FiberRig() : Rig(&ctx) {}
    void run(double us = 20) { sc_core::sc_start(sc_core::sc_time(us, sc_core::SC_US)); }
};

} // namespace

TEST(SMMUv3PriQueue, PageRequestsFillTheQueueThenOverflowIsAnsweredBySmmu) {
    Rig r;
    r.start();
    EXPECT_EQ(r.reg(kCR0ACK) & 0xBu, 0xBu) << "SMMUEN, PRIQEN and CMDQEN acknowledged";
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(r.pageRequest(0x40000000 + 0x1000 * i, 10 + i, true));
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0x80000004u) << "four entries, then OVFLG";
    for (uint32_t i = 0; i < 4; ++i) {
        const smmuv3::ppr_entry_t e = r.entry(i);
        EXPECT_EQ(e.stream_id, 3u);
        EXPECT_EQ(e.prg_index, 10 + i);
        EXPECT_EQ(e.page_address, 0x40000000u + 0x1000 * i);
        EXPECT_TRUE(e.l && e.r && e.w);
        EXPECT_FALSE(e.ssv);
    }
    ASSERT_EQ(r.responses.size(), 1u) << "the fifth, lost to the full queue, is answered";
    EXPECT_EQ(r.responses[0].device_address, 3u * 4096);
    EXPECT_EQ(r.responses[0].index, 14u);
    EXPECT_EQ(r.responses[0].code, uint32_t(pv::success));
    // Answered by the SMMU, which says why: the queue was full.
    const std::string& text = r.responses[0].text;
    EXPECT_EQ(text.rfind("PRIResp:[index:14-success-TA:SMMUv3-trans_id:", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "-full]") << text;
    EXPECT_EQ(r.smmu->model().outstanding_pri_responses(), 0u) << "the response went out";

    // Software consumes two entries and acknowledges the overflow: the next request is written.
    r.reg(kPRIQ_CONS, 0x80000002u);
    EXPECT_TRUE(r.pageRequest(0x50000000, 20, false));
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0x80000005u);
    EXPECT_EQ(r.entry(0).prg_index, 20u);

    // Software answers a queued group through the command queue.
    r.put(kCmdq, 0x41 | (uint64_t(3) << 32));
    r.put(kCmdq + 8, 11 | (2u << 12));
    r.reg(kCMDQ_PROD, 1);
    for (int i = 0; i < 100 && (r.reg(kCMDQ_CONS) & 0x1F) != 1; ++i) {
    }
    ASSERT_EQ(r.responses.size(), 2u);
    EXPECT_EQ(r.responses[1].index, 11u);
    EXPECT_EQ(r.responses[1].code, uint32_t(pv::success));
    EXPECT_EQ(r.responses[1].substream_id, 0xFFFFFFFFu);
    EXPECT_EQ(r.smmu->errors(), "");
}

// Software clears SMMUEN while the SMMU is writing a page request into the PRI queue: the queue
// write in flight holds SMMU_CR0ACK.SMMUEN at 1 until it has finished, and the acknowledge follows
// then. The queue lies in a device that clears SMMUEN through the register port while it takes
// the entry; with no write in flight the clear is acknowledged at once.
TEST(SMMUv3PriQueue, AQueueWriteInFlightHoldsBackTheSmmuenClear) {
    for (bool in_flight : {true, false}) {
        SCOPED_TRACE(in_flight ? "cleared during the queue write" : "cleared between page requests");
        Rig r(nullptr, true);
        constexpr uint64_t kQueueDevice = 0x200000;
        std::unique_ptr<pv::BusSlave> queue{pv::BusSlave::create("top.queue", nullptr, 0x1000, 3)};
        Quorvel_Top_NMS::PVDevice_93 port;
        std::vector<uint32_t> ack_during;  // SMMU_CR0ACK just after each clear made inside a write
        unsigned written = 0;
        port.read.bindFunction([](pv::ReadTransaction t) {
            t.setData32(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        port.write.bindFunction([&](pv::WriteTransaction) {
            ++written;
            if (in_flight && ack_during.empty()) {
                r.reg(kCR0, 2 | 8);  // SMMUEN off, PRIQEN and CMDQEN kept
                ack_during.push_back(r.reg(kCR0ACK));
            }
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        ASSERT_TRUE(queue->device.connectTo(port));
        r.decoder->mapRange(kQueueDevice, kQueueDevice + 0xFFF, 0, 0xFFF)->connectTo(queue->pvbus_s);
        auto& source = r.smmu->commandQueues().pri_queue().tracer().smmuen_hazarded;
        if (source.getNumFields() == 0) source.defineFields();
        vp_testing::TraceListener hazarded;
        hazarded.listen(source);
        r.start();
        r.reg(kCR0, 1 | 8);  // the base is taken while PRIQEN is off
        r.reg(kPRIQ_BASE, uint32_t(kQueueDevice | 2));
        r.reg(kCR0, 1 | 2 | 8);
        ASSERT_EQ(r.reg(kCR0ACK) & 0xBu, 0xBu);
        if (!in_flight) {
            EXPECT_TRUE(r.pageRequest(0x40000000, 10, true));
            r.reg(kCR0, 2 | 8);
            EXPECT_EQ(r.reg(kCR0ACK) & 1u, 0u) << "nothing holds it";
            EXPECT_TRUE(hazarded.events.empty());
            continue;
        }
        EXPECT_TRUE(r.pageRequest(0x40000000, 10, true));
        EXPECT_GE(written, 1u);
        ASSERT_EQ(ack_during.size(), 1u);
        EXPECT_EQ(ack_during[0] & 1u, 1u) << "held while the entry is being written";
        EXPECT_EQ(hazarded.events.size(), 1u);
        EXPECT_EQ(r.reg(kCR0ACK) & 1u, 0u) << "acknowledged once the write has finished";
        EXPECT_EQ(r.reg(kPRIQ_PROD) & 0xFu, 1u) << "the entry went in";
        EXPECT_EQ(r.smmu->errors(), "");
    }
}

// Each register the PRI queue watches tells it only its own fields: a queue size beyond
// SMMU_IDR1.PRIQS is explained once, when SMMU_PRIQ_BASE takes it, and not again on every later
// change of SMMU_CR0, SMMU_CR0ACK or the queue pointers; a later base of the same size is no change.
TEST(SMMUv3PriQueue, AnOversizedQueueIsExplainedOnlyWhenItsBaseChanges) {
    Rig r;
    const auto told = [&r](const char* size = "5") {
        const std::string e = r.smmu->errors();
        const std::string text = std::string("The PRIQ was attempted to be configured with a log2 size of ") + size +
                                 " but the\n";
        std::size_t n = 0;
        for (std::size_t at = e.find(text); at != std::string::npos; at = e.find(text, at + 1))
            ++n;
        return n;
    };
    r.reg(kPRIQ_BASE + 4, 0);
    r.reg(kPRIQ_BASE, uint32_t(kPriq | 5));  // PRIQS is 2
    ASSERT_EQ(told(), 1u) << r.smmu->errors();
    r.reg(kCR0, 8);
    r.reg(kPRIQ_CONS, 1);
    r.reg(kCR0, 8 | 1);  // PRIQEN stays clear, so the base may still be written
    r.reg(kPRIQ_BASE, uint32_t(kPriq | 5));
    EXPECT_EQ(told(), 1u) << r.smmu->errors();
    r.reg(kPRIQ_BASE, uint32_t(kPriq | 6));
    EXPECT_EQ(told(), 1u);
    EXPECT_EQ(told("6"), 1u) << r.smmu->errors();
}

TEST(SMMUv3PriQueue, WithoutPriqenRequestsAreAnsweredWithFailure) {
    Rig r;
    r.start();
    r.reg(kCR0, 1 | 8);
    EXPECT_EQ(r.reg(kCR0ACK) & 2u, 0u) << "PRIQEN clear acknowledged";
    EXPECT_TRUE(r.pageRequest(0x40000000, 3, false));
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0u);
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(r.responses[0].code, uint32_t(pv::response_failure));
    EXPECT_NE(r.responses[0].text.find("-priqen:0"), std::string::npos) << r.responses[0].text;
}

// A host bound with a PRI-response filter sees the SMMU's own answer first and what it makes of
// it is what the endpoint gets; answers to CMD_PRI_RESP are not its business.
TEST(SMMUv3PriQueue, ABoundHostsFilterRewritesTheAutomaticAnswer) {
    struct filter_t : smmuv3::pri_response_filter_if {
        std::vector<std::string> seen;
        void filter_pri_response(uint64_t, uint32_t& sid, uint32_t& ssid, uint32_t& prg, uint32_t& code) override {
            seen.push_back(std::to_string(sid) + " " + std::to_string(ssid) + " " + std::to_string(prg) + " " +
                           std::to_string(code));
            prg = 9;
            code = uint32_t(pv::success);
        }
    };
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "filter bound" : "no filter");
        Rig r;
        filter_t filter;
        smmuv3::host_binding_t b;
        if (bound) b.pri_response_filter = &filter;
        r.smmu->model().bind_host(b);
        r.start();
        r.reg(kCR0, 1 | 8);  // PRIQEN clear: the SMMU answers itself
        EXPECT_TRUE(r.pageRequest(0x40000000, 3, false));
        ASSERT_EQ(r.responses.size(), 1u);
        EXPECT_EQ(r.responses[0].code, uint32_t(bound ? pv::success : pv::response_failure));
        EXPECT_EQ(r.responses[0].index, bound ? 9u : 3u);
        EXPECT_NE(r.responses[0].text.find("-priqen:0"), std::string::npos) << r.responses[0].text;
        EXPECT_EQ(filter.seen, bound ? std::vector<std::string>{"3 4294967295 3 15"} : std::vector<std::string>{});
    }
}

TEST(SMMUv3PriQueue, CmdPriRespSendsItsCodeOrIsANoOpWithItsReason) {
    struct row_t {
        const char* what;
        uint32_t sid, resp;
        bool ssv;
        uint32_t ssid;
        int why;  // -1: sent
        uint32_t code;
        const char* queued;  // the debug line of the response queued for sending
    } rows[] = {
        {"success", 3, 2, false, 0, -1, 0, "sid:3-PRGIndex:5-success"},
        {"invalid request with a PASID", 3, 1, true, 7, -1, 1, "sid:3-ssid:7-PRGIndex:5-invalid_request"},
        {"failure", 3, 0, false, 0, -1, 15, "sid:3-PRGIndex:5-response_failure"},
        {"SMMUEN clear", 3, 2, false, 0, 0, 0, ""},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.start();
        // Out-of-range identifiers never get here: the command checks refuse them.
        if (row.why == 0) r.reg(kCR0, 8);
        auto& nop = r.smmu->model().pri_resp_nop_trace();
        if (nop.getNumFields() == 0) nop.defineFields();
        vp_testing::TraceListener nops;
        nops.listen(nop);
        vp_testing::TraceListener debug;
        r.smmu->debugMessages().defineFields();
        debug.listen(r.smmu->debugMessages());
        r.put(kCmdq, 0x41 | (uint64_t(row.ssv) << 11) | (uint64_t(row.ssid) << 12) | (uint64_t(row.sid) << 32));
        r.put(kCmdq + 8, 5 | (row.resp << 12));
        r.reg(kCMDQ_PROD, 1);
        for (int i = 0; i < 100 && (r.reg(kCMDQ_CONS) & 0x1F) != 1; ++i) {
        }
        if (row.why < 0) {
            ASSERT_EQ(r.responses.size(), 1u);
            EXPECT_EQ(r.responses[0].index, 5u);
            EXPECT_EQ(r.responses[0].code, row.code);
            EXPECT_EQ(r.responses[0].substream_id, row.ssv ? row.ssid : 0xFFFFFFFFu);
            EXPECT_TRUE(nops.events.empty());
            const std::vector<std::string> line = {std::string("Pushing PRI Response action to do onto work queue: ") +
                                                   row.queued};
            EXPECT_NE(std::find(debug.events.begin(), debug.events.end(), line), debug.events.end());
        } else {
            EXPECT_TRUE(r.responses.empty());
            ASSERT_EQ(nops.events.size(), 1u);
            EXPECT_EQ(nops.events[0].back(), std::to_string(row.why));
        }
    }
}

// Each response pushed towards PCIe is told on the debug source with the response's stream, PASID,
// index and code.
TEST(SMMUv3PriQueue, PushedResponsesAreToldWithTheirStreamIndexAndCode) {
    struct DebugVariable {
        DebugVariable() { VQMEnvironmentVariables::set_env_nonempty("KELVANE_SMMUv3WRX_DEBUG", "1"); }
        ~DebugVariable() { VQMEnvironmentVariables::unset_env("KELVANE_SMMUv3WRX_DEBUG"); }
    } variable;
    const struct {
        uint32_t resp;
        bool ssv;
        uint32_t ssid;
        const char* text;
    } rows[] = {
        {2, false, 0, "sid:3-PRGIndex:5-success"},
        {1, true, 7, "sid:3-ssid:7-PRGIndex:5-invalid_request"},
        {0, false, 0, "sid:3-PRGIndex:5-response_failure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Rig r(nullptr, true);
        ASSERT_NE(r.smmu->debugObject(), nullptr);
        auto* s = dynamic_cast<mfw::EventSourceBase*>(r.smmu->debugObject()->componentTrace().getTraceSourceByName("debug"));
        ASSERT_NE(s, nullptr);
        vp_testing::TraceListener debug;
        debug.listen(*s);
        r.start();
        r.put(kCmdq, 0x41 | (uint64_t(row.ssv) << 11) | (uint64_t(row.ssid) << 12) | (uint64_t(3) << 32));
        r.put(kCmdq + 8, 5 | (row.resp << 12));
        r.reg(kCMDQ_PROD, 1);
        ASSERT_EQ(r.responses.size(), 1u);
        std::vector<std::string> pushed;
        for (const auto& e : debug.events)
            if (!e.empty() && e.back().rfind("Pushing PRI Response action to do onto work queue: ", 0) == 0)
                pushed.push_back(e.back());
        EXPECT_EQ(pushed, std::vector<std::string>{std::string("Pushing PRI Response action to do onto work queue: ") +
                                                   row.text});
    }
}

TEST(SMMUv3PriQueue, TheAutomaticAnswersPasidFollowsTheCachedSte) {
    Rig r;
    r.start();
    r.put(kStreamTable + 64 * 3, 1 | (4u << 1));  // bypass
    uint32_t v = 0;
    ASSERT_TRUE(r.dma->read32(0x5000, &v)) << r.smmu->errors();  // the STE is now cached
    r.put(kStreamTable + 64 * 3 + 8, 1u << 18);  // PPAR, not yet invalidated
    r.ssid = 5;
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(r.pageRequest(0x40000000 + 0x1000 * i, 10 + i, true));
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(r.responses[0].code, uint32_t(pv::success));
    EXPECT_EQ(r.responses[0].substream_id, 0xFFFFFFFFu) << "the cached STE has PPAR 0";

    // CMD_CFGI_STE and CMD_SYNC: the next answer reads the STE from memory.
    r.put(kCmdq, 0x03 | (uint64_t(3) << 32));
    r.put(kCmdq + 8, 1);
    r.put(kCmdq + 16, 0x46);
    r.put(kCmdq + 24, 0);
    r.reg(kCMDQ_PROD, 2);
    for (int i = 0; i < 100 && (r.reg(kCMDQ_CONS) & 0x1F) != 2; ++i) {
    }
    ASSERT_EQ(r.reg(kCMDQ_CONS) & 0x1F, 2u);
    EXPECT_TRUE(r.pageRequest(0x50000000, 20, true));
    ASSERT_EQ(r.responses.size(), 2u) << "still overflowing";
    EXPECT_EQ(r.responses[1].code, uint32_t(pv::success));
    EXPECT_EQ(r.responses[1].substream_id, 5u) << "STE.PPAR asks for the PASID";
    EXPECT_EQ(r.smmu->errors(), "");
}

// The automatic answer's look at STE.PPAR is a translation of its own kind that stops at the
// stream-table entry: it is told on the transaction sources, carries the request's identifiers
// and access, and leaves the STE in the cache for the next one.
TEST(SMMUv3PriQueue, TheAutomaticAnswersPparProbeIsATranslationThatStopsAtTheSte) {
    const struct row_t {
        const char* what;
        uint64_t ste0;
        bool write, execute, privileged;
        uint32_t code, pasid;
        const char *kind, *prot, *state;
        bool mpam = false;
    } rows[] = {
        {"PPAR set, privileged instruction read", 1 | (4u << 1), false, true, true, 0, 5, "1", "7", "11"},
        {"PPAR set, data write", 1 | (4u << 1), true, false, false, 0, 5, "2", "2", "11"},
        {"STE.V clear", 4u << 1, false, false, false, 15, 0xFFFFFFFFu, "1", "2", "146"},
        {"with MPAM: the probe ends before the STE's label", 1 | (4u << 1), false, false, false, 0, 5, "1", "2",
         "11", true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r(nullptr, false,
              row.mpam ? mfw::Params{{"SMMU_AIDR", "1"}, {"SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},
                                 {"SMMU_MPAMIDR", std::to_string(0x3F)}}
                       : mfw::Params{});
        r.start();
        r.put(kStreamTable + 64 * 3, row.ste0);
        r.put(kStreamTable + 64 * 3 + 8, 1u << 18);
        r.put(kStreamTable + 64 * 3 + 32, uint64_t(0x47) << 16);  // STE.PARTID, beyond PARTID_MAX
        auto& initial_source = r.smmu->model().trace_initial_transaction();
        auto& final_source = r.smmu->model().trace_final_transaction();
        if (initial_source.getNumFields() == 0) initial_source.defineFields();
        if (final_source.getNumFields() == 0) final_source.defineFields();
        vp_testing::TraceListener initial, final_;
        initial.listen(initial_source);
        final_.listen(final_source);
        r.ssid = 5;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(r.pageRequest(0x40000000 + 0x1000 * i, 10 + i, true));
        EXPECT_TRUE(initial.events.empty()) << "queued requests are not translated";
        EXPECT_TRUE(r.pageRequest(0x40007000, 14, true, row.write, row.execute, row.privileged));
        ASSERT_EQ(r.responses.size(), 1u);
        EXPECT_EQ(r.responses[0].code, row.code);
        EXPECT_EQ(r.responses[0].substream_id, row.pasid);
        ASSERT_EQ(initial.events.size(), 1u);
        ASSERT_EQ(final_.events.size(), 1u);
        const std::vector<std::string>& e = final_.events[0];
        // tbu, prot, streamid, substreamid, ssd_ns, kind, operation, axmmuflow, input_address
        const std::vector<std::string> group = {e[1], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12]};
        EXPECT_EQ(group, (std::vector<std::string>{"0", row.prot, "3", "5", "1", row.kind, "9", "2",
                                                   std::to_string(0x40007000)}));
        EXPECT_EQ(std::vector<std::string>(initial.events[0].begin(), initial.events[0].begin() + 13),
                  std::vector<std::string>(e.begin(), e.begin() + 13));
        EXPECT_EQ(e[2], "241") << "Normal write-back read/write-allocate";
        EXPECT_EQ(e[21], row.state);
        EXPECT_EQ(e[23], "0") << "no MPAM label";
        EXPECT_EQ(r.smmu->warnings().find("STE's MPAM fields"), std::string::npos) << r.smmu->warnings();

        // Software clears PPAR without invalidating: the cached STE still answers.
        r.put(kStreamTable + 64 * 3 + 8, 0);
        r.put(kStreamTable + 64 * 3, 1 | (4u << 1));
        EXPECT_TRUE(r.pageRequest(0x40008000, 15, true));
        ASSERT_EQ(r.responses.size(), 2u);
        EXPECT_EQ(r.responses[1].code, row.code) << "the STE came from the cache";
        EXPECT_EQ(r.responses[1].substream_id, row.pasid);
        EXPECT_EQ(final_.events.size(), 2u);
        EXPECT_EQ(r.smmu->errors(), "");
    }
}

TEST(SMMUv3PriQueue, OnTheWorkFibersRequestsWaitInArrivalOrderAndPriqenIsAcknowledgedAfterThem) {
    FiberRig r;
    r.start();
    r.run();
    EXPECT_EQ(r.reg(kCR0ACK) & 0xBu, 0xBu);
    auto& source = r.smmu->commandQueues().pri_queue().tracer().lost;
    if (source.getNumFields() == 0) source.defineFields();
    vp_testing::TraceListener lost;
    lost.listen(source);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(r.pageRequest(0x40000000 + 0x1000 * i, 10 + i, true));
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0u) << "nothing is written before the fibers run";
    EXPECT_EQ(r.smmu->commandQueues().pri_queue().pending(), 5u);
    r.run();
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0x80000004u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.entry(i).prg_index, 10 + i) << "written in arrival order";
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(r.responses[0].index, 14u);
    EXPECT_EQ(r.responses[0].code, uint32_t(pv::success));
    ASSERT_EQ(lost.events.size(), 1u);
    EXPECT_EQ(lost.events[0][1], "2") << "full";
    EXPECT_EQ(r.smmu->model().outstanding_pri_responses(), 0u);

    // PRIQEN cleared and set again: a request that arrives before the fiber acknowledges the
    // change is taken first and lost as unacknowledged.
    r.reg(kPRIQ_CONS, 0x80000004u);
    r.reg(kCR0, 1 | 8);
    r.run();
    EXPECT_EQ(r.reg(kCR0ACK) & 2u, 0u);
    r.reg(kCR0, 1 | 2 | 8);
    EXPECT_EQ(r.reg(kCR0ACK) & 2u, 0u) << "acknowledged by the fiber";
    EXPECT_TRUE(r.pageRequest(0x50000000, 30, true));
    r.run();
    EXPECT_EQ(r.reg(kCR0ACK) & 2u, 2u);
    ASSERT_EQ(lost.events.size(), 2u);
    EXPECT_EQ(lost.events[1][1], "0") << "PRIQEN unacknowledged";
    ASSERT_EQ(r.responses.size(), 2u);
    EXPECT_EQ(r.responses[1].code, uint32_t(pv::response_failure));
    EXPECT_NE(r.responses[1].text.find("-priqenack:0"), std::string::npos) << r.responses[1].text;
    EXPECT_TRUE(r.pageRequest(0x60000000, 31, true));
    r.run();
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0x80000005u) << "written again at the same PROD";
    EXPECT_EQ(r.entry(0).prg_index, 31u);

    // Software's CMD_PRI_RESP goes out from the command fiber.
    r.put(kCmdq, 0x41 | (uint64_t(3) << 32));
    r.put(kCmdq + 8, 31 | (2u << 12));
    r.reg(kCMDQ_PROD, 1);
    EXPECT_EQ(r.responses.size(), 2u);
    r.run();
    EXPECT_EQ(r.reg(kCMDQ_CONS) & 0x1F, 1u);
    ASSERT_EQ(r.responses.size(), 3u);
    EXPECT_EQ(r.responses[2].index, 31u);
    EXPECT_EQ(r.responses[2].code, uint32_t(pv::success));
    EXPECT_EQ(r.smmu->errors(), "");
}

// The SystemC library asks for an entry point; gtest_main is the one used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// A CMD_SYNC waits for the page-group responses sent before it: it completes only once the
// endpoint has the response of the CMD_PRI_RESP before it, whose fiber runs later.
TEST(SMMUv3PriQueue, ACmdSyncWaitsForTheResponsesSentBeforeIt) {
    FiberRig r;
    r.start();
    r.run();
    struct Completion {
        const std::vector<Rig::response_t>* responses;
        std::vector<std::size_t> delivered;  // responses the endpoint had at each completion
        static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) {
            auto* c = static_cast<Completion*>(u);
            c->delivered.push_back(c->responses->size());
        }
    } done{&r.responses, {}};
    auto& source =
        static_cast<smmuv3::cmd_sync_issuing_trace_t&>(r.smmu->model().cmd_sync_source(2, true));  // no action
    if (source.getNumFields() == 0) source.defineFields();
    RZO::v1::EventClass* ec = source.getEventClass((1u << source.getNumFields()) - 1);
    ec->RegisterCallback(&Completion::on, &done);
    for (uint32_t i = 0; i < 2; ++i) {
        r.put(kCmdq + 32 * i, 0x41 | (uint64_t(3) << 32));  // CMD_PRI_RESP, success
        r.put(kCmdq + 32 * i + 8, (9 + i) | (2u << 12));
        r.put(kCmdq + 32 * i + 16, 0x46);  // CMD_SYNC, SIG_NONE
        r.put(kCmdq + 32 * i + 24, 0);
    }
    r.reg(kCMDQ_PROD, 4);
    r.run();
    ec->UnregisterCallback(&Completion::on, &done);
    EXPECT_EQ(r.reg(kCMDQ_CONS) & 0x1F, 4u);
    ASSERT_EQ(r.responses.size(), 2u);
    EXPECT_EQ(done.delivered, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(r.smmu->model().outstanding_pri_responses(), 0u);
    EXPECT_EQ(r.smmu->errors(), "");
}

// Requests whose identifiers the SMMU cannot take as they are: a Stop Marker without a PASID
// and a PASID wider than SSIDSIZE. Each is reported on the error stream in its own words, the
// request block in the middle, and is then written to the queue.
// A page request on a Secure stream is never queued: the error stream says so in its own layout,
// and the endpoint is answered Response Failure without a PASID.
TEST(SMMUv3PriQueue, ASecureStreamsRequestIsReportedAndAnsweredFailure) {
    Rig r;
    r.start();
    r.non_secure = false;
    EXPECT_TRUE(r.pageRequest(0x40000000, 7, true, false));
    const std::string e = r.smmu->errors();
    const std::string head = "SMMU received a PRI Request on a _secure_ StreamID which is not allowed:-"
                             "    PRIRequest:[0x0000000040000000-index:7-LR]on:-\n    trans_id:";
    ASSERT_EQ(e.rfind(head, 0), 0u) << e;
    const std::size_t id_end = e.find_first_not_of("0123456789", head.size());
    ASSERT_NE(id_end, std::string::npos) << e;
    EXPECT_GT(id_end, head.size()) << e;
    EXPECT_EQ(e.substr(id_end), " s-sid:3The architecture requires us to return Response Failure to this message.\n");
    EXPECT_EQ(r.reg(kPRIQ_PROD), 0u);
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(r.responses[0].code, uint32_t(pv::response_failure));
    EXPECT_EQ(r.responses[0].substream_id, 0xFFFFFFFFu);
}

TEST(SMMUv3PriQueue, OddIdentifiersAreReportedOnTheErrorStream) {
    const struct {
        const char* what;
        uint32_t ssid;
        bool read, write;
        const char* request, *head, *tail;
        uint32_t entry_ssid;
        bool ssv;
    } rows[] = {
        {"stop marker without a PASID", 0xFFFFFFFFu, false, false, "PRIRequest:[0x0000000040000000-index:7-L]",
         "SMMU received a PRI Request without a PASID prefix (SubstreamID invalid):-\n",
         "However, the fields indicate that it is a PASID Stop Marker.  PCIe specifies\n"
         "that the behavior is undefined.The model will simply report it as it appears and assume software will "
         "deal\nwith it.\n",
         0, false},
        {"PASID wider than SSIDSIZE", 0x1FF, true, true, "PRIRequest:[0x0000000040000000-index:7-LRW]",
         "SMMU received a PRI Request with a PASID prefix (SubstreamID valid):-\n",
         "However, the SMMU is configured to support SubstreamIDs of a maximum width\nof 8 bits.\n"
         "The SMMU will silently truncate the PASID prefix and so the PRIQ entry will\n"
         "have 0 in the upper-most bits of SubstreamID field of the PRIQ entry.This means that the programmer has "
         "made an error in enabling PASIDs or in\nwhich PASIDs to use on the PCIe Function.\n",
         0xFF, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig r;
        r.start();
        r.ssid = row.ssid;
        pv::PRIRequest pri(0x40000000, 7, true, row.read, row.write, false, false);
        pv::ats_message m(pv::ats_message::page_request, &pri);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
        r.dev->sendServiceRequest(sizeof m, &m, &a, 0x40000000, nullptr);
        const std::string e = r.smmu->errors();
        const std::string block = std::string("    ") + row.request + "\non:-\n    trans_id:";
        EXPECT_EQ(e.rfind(std::string(row.head) + block, 0), 0u) << e;
        const std::size_t sid = e.find(" ns-sid:3");
        ASSERT_NE(sid, std::string::npos) << e;
        const std::string stream = row.ssv ? " ns-sid:3-ssid:511\n" : " ns-sid:3\n";
        EXPECT_EQ(e.substr(sid), stream + row.tail);
        const smmuv3::ppr_entry_t entry = r.entry(0);
        EXPECT_EQ(entry.ssv, row.ssv);
        EXPECT_EQ(entry.substream_id, row.entry_ssid);
        EXPECT_EQ(r.reg(kPRIQ_PROD), 1u) << "written like any request";
    }
}
