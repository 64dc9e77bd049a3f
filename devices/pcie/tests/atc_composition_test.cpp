// The exerciser's DMA through its endpoint's translation cache, the host-to-PCIe bridge and a
// translation agent on the bridge's DMA port that answers ATS from a table and records the
// translated accesses: the cache asks once per page, the DMA leaves at the translated address
// with the requester id, and an ATC Invalidate makes it ask again.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <systemc>

#include "exerciser_rig.h"
#include "pv/ats_message.h"
#include "pv/master_adaptor.h"
#include "pv/pcie_service.h"
#include "smmu/wait_and_signal.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

using namespace rig;

namespace {

struct agent_t {
    std::map<uint64_t, uint64_t> pages;  // untranslated page -> translated page (read and write)
    std::map<uint64_t, uint64_t> unmapped;  // known but not yet present: denied until requested
    std::vector<pv::PRIRequest> page_requests;
    std::function<void(const pv::PRIRequest&)> on_page_request;
    std::vector<uint64_t> asked;
    std::vector<uint32_t> asked_stream;
    explicit agent_t(Fabric& f) {
        pv::slave_config_t serves;  // service requests reach the device
        serves.setFlag4();
        f.dmaRam->configure(&serves);
        f.dmaDevice.read.bindFunction([this, &f](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            if (!m) {
                f.dmaWrites.push_back({t.getAddress(), t.getAttributes()->extraWord, 0});
                t.setData32(0xD0D0);
                return pv::Tx_Result(pv::Tx_Result::OK);
            }
            if (m->kind == pv::ats_message::ats_translation) {
                auto& req = *static_cast<pv::ATSTranslationRequest*>(m->payload);
                m->consumed = true;
                asked.push_back(req.untranslatedAddress);
                asked_stream.push_back(uint32_t(t.getAttributes()->extraWord));
                auto it = pages.find(req.untranslatedAddress);
                if (it != pages.end()) {
                    pv::TransactionAttributes a;
                    req.addEntry(0x6, req.untranslatedAddress, req.untranslatedAddress + 0xFFF, a, false, false, 0);
                    req.entries[0].translatedAddress = it->second;
                } else if (unmapped.count(req.untranslatedAddress)) {
                    pv::TransactionAttributes a;
                    req.addEntry(0, req.untranslatedAddress, req.untranslatedAddress + 0xFFF, a, false, false, 0);
                }
            } else if (m->kind == pv::ats_message::page_request) {
                m->consumed = true;
                page_requests.push_back(*static_cast<pv::PRIRequest*>(m->payload));
                if (on_page_request) on_page_request(page_requests.back());
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
    }
};

TEST(AtcComposition, ExerciserDmaIsTranslatedByItsEndpointsCache) {
    Bench b({}, false);
    agent_t agent(b.fabric);
    agent.pages[0x80000] = 0x40000;
    agent.pages[0x81000] = 0x52000;
    pcie::pcie_atc_if& atc = dynamic_cast<pcie::PCIeEndpoint_t&>(*b.ep->component).atc();
    b.fabric.w32(ecam(0, 1, 0, 0x104), 0x80000000);  // ATS Enable

    for (uint32_t i = 0; i < 0x20; i += 4) b.fabric.w32(kLocal + i, 0xA0A0A000 + i);
    b.dma(0x80FF0, 0, 0x20, 0x11);  // across the page boundary
    EXPECT_EQ(b.status(), 0u);
    ASSERT_EQ(agent.asked, (std::vector<uint64_t>{0x80000, 0x81000}));
    EXPECT_EQ(agent.asked_stream[0] & 0xFFFF, 0x0008u) << "the request carries the requester id";
    // The exerciser writes bytes; what each translated address received:
    auto bytes = [&] {
        std::map<uint64_t, uint32_t> m;
        for (const auto& w : b.fabric.dmaWrites)
            m[w.address] = w.data;
        return m;
    };
    std::map<uint64_t, uint32_t> seen = bytes();
    EXPECT_EQ(seen.count(0x80FF0), 0u) << "nothing at the untranslated address";
    EXPECT_EQ(seen[0x40FF0], 0x00u);
    EXPECT_EQ(seen[0x40FF3], 0xA0u);
    EXPECT_EQ(seen[0x52000], 0x10u);
    EXPECT_EQ(seen[0x5200C], 0x1Cu);
    EXPECT_EQ(b.fabric.dmaWrites.back().stream, 0x10008u) << "the requester id as before";

    // Reused until the agent invalidates the page.
    b.dma(0x80100, 0, 4, 0x11);
    EXPECT_EQ(agent.asked.size(), 2u);
    pv::ATCInvalidate inv;
    inv.address = 0x80000;
    atc.atc_invalidate(inv);
    EXPECT_EQ(inv.response, 0u);
    b.dma(0x80100, 0, 4, 0x11);
    EXPECT_EQ(agent.asked.size(), 3u);
    EXPECT_EQ(b.fabric.dmaWrites.back().address, 0x40103u);

    // A page the agent does not know faults the DMA.
    b.dma(0x90000, 0, 4, 0x11);
    EXPECT_NE(b.status(), 0u);
}

TEST(AtcComposition, ADeniedPageIsRequestedAnsweredAndThenTranslated) {
    Bench b({}, false, {{"pasid_supported", "1"}});
    agent_t agent(b.fabric);
    agent.unmapped[0x80000] = 0x40000;
    // What reaches the bridge's DMA port as plain writes: address and byte.
    std::vector<std::pair<uint64_t, uint32_t>> written;
    b.fabric.dmaDevice.write.bindFunction([&](pv::WriteTransaction t) {
        uint32_t v = 0;
        t.getData(&v, 1);
        written.push_back({t.getAddress(), v});
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    // The agent makes the page present and answers at once, through the host bridge's
    // ID-routed path to device 1.
    pv::pvbusmaster_t responses;
    responses.initialiseWithoutLogger(0, "responses", nullptr, nullptr);
    responses.connectTo(b.fabric.host->port("pvbus_id_routed_s"));
    agent.on_page_request = [&](const pv::PRIRequest& r) {
        agent.pages[r.pageAddress] = agent.unmapped[r.pageAddress];
        if (!r.last) return;
        pv::PRIResponse response(0xFFFFFFFFu, r.index, pv::success);
        pv::ats_message m(pv::ats_message::prg_response, &response);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        responses.generator()->sendServiceRequest(sizeof m, &m, &a, ecam(0, 1, 0, 0) & 0x0FFFFFFF, nullptr);
    };
    b.fabric.w32(ecam(0, 1, 0, 0x10C), 0x00010000);  // PASID Enable
    b.fabric.w32(ecam(0, 1, 0, 0x104), 0x80000000);  // ATS Enable
    b.fabric.w32(ecam(0, 1, 0, 0x11C), 4);           // PRI allocation
    b.fabric.w32(ecam(0, 1, 0, 0x114), 0x1);         // PRI Enable
    EXPECT_EQ(b.fabric.r32(ecam(0, 1, 0, 0x114)), 0x81000001u) << "enabled, stopped, nothing outstanding";

    for (uint32_t i = 0; i < 8; i += 4) b.fabric.w32(kLocal + i, 0xB0B0B000 + i);
    b.dma(0x80100, 0, 8, 0x11);
    EXPECT_EQ(b.status(), 0u);
    ASSERT_EQ(agent.page_requests.size(), 1u);
    EXPECT_EQ(agent.page_requests[0].pageAddress, 0x80000u);
    EXPECT_TRUE(agent.page_requests[0].write);
    EXPECT_EQ(agent.asked, (std::vector<uint64_t>{0x80000, 0x80000})) << "asked, denied, asked again";
    const std::vector<std::pair<uint64_t, uint32_t>> want = {{0x40100, 0x00}, {0x40101, 0xB0}, {0x40102, 0xB0},
                                                             {0x40103, 0xB0}, {0x40104, 0x04}, {0x40105, 0xB0},
                                                             {0x40106, 0xB0}, {0x40107, 0xB0}};
    EXPECT_EQ(written, want) << "every byte at the translated address";
    EXPECT_EQ(b.fabric.r32(ecam(0, 1, 0, 0x114)), 0x81000001u) << "RF- UPRGI- and stopped again";

    // Without PRI enabled the same kind of page faults the DMA.
    agent.unmapped[0x90000] = 0x50000;
    b.fabric.w32(ecam(0, 1, 0, 0x114), 0x0);
    b.dma(0x90000, 0, 4, 0x11);
    EXPECT_NE(b.status(), 0u);
    EXPECT_EQ(agent.page_requests.size(), 1u);
}

// The agent answers a page request only later, from another thread: the exerciser's DMA sleeps
// in its endpoint's cache until the PRG response arrives through the host bridge, then goes out
// at the translated address.
TEST(AtcComposition, ADmaWaitsInItsEndpointsCacheForALaterAnswer) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext scheduled{ctrl.get_scheduler_mapping()};
    Bench b({}, false, {{"pasid_supported", "1"}}, scheduled.getGlobalInterface());
    agent_t agent(b.fabric);
    agent.unmapped[0x80000] = 0x40000;
    std::vector<std::pair<uint64_t, uint32_t>> written;
    b.fabric.dmaDevice.write.bindFunction([&](pv::WriteTransaction t) {
        uint32_t v = 0;
        t.getData(&v, 1);
        written.push_back({t.getAddress(), v});
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    pv::pvbusmaster_t responses;
    responses.initialiseWithoutLogger(0, "responses", nullptr, nullptr);
    responses.connectTo(b.fabric.host->port("pvbus_id_routed_s"));
    b.fabric.w32(ecam(0, 1, 0, 0x10C), 0x00010000);  // PASID Enable
    b.fabric.w32(ecam(0, 1, 0, 0x104), 0x80000000);  // ATS Enable
    b.fabric.w32(ecam(0, 1, 0, 0x11C), 4);           // PRI allocation
    b.fabric.w32(ecam(0, 1, 0, 0x114), 0x1);         // PRI Enable
    b.fabric.w32(kLocal, 0xB0B0B000);

    struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
        std::function<void(fiber_t*)> body;
        void run_from_scheduler(void*) override { body(this); }
    } device, agentSide;
    struct clock_t_ : mfw::v1_scheduler::FrequencySource {
        const char* getName() override { return "clk"; }
        double getFrequency() override { return 1e9; }
    } clk;
    std::unique_ptr<SMMU::wait_and_signal_if> fibers{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 5)};
    bool done = false, doneWhenRequested = true;
    uint32_t status = 1;
    device.body = [&](fiber_t*) {
        b.dma(0x80100, 0, 4, 0x11);
        status = b.status();
        done = true;
    };
    agentSide.body = [&](fiber_t* self) {
        for (int i = 0; i < 100 && agent.page_requests.empty(); ++i) fibers->wait_ticks(10, self);
        if (agent.page_requests.size() != 1) return;
        doneWhenRequested = done;
        fibers->wait_ticks(100, self);
        const pv::PRIRequest r = agent.page_requests[0];
        agent.pages[r.pageAddress] = agent.unmapped[r.pageAddress];
        pv::PRIResponse response(0xFFFFFFFFu, r.index, pv::success);
        pv::ats_message m(pv::ats_message::prg_response, &response);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        responses.generator()->sendServiceRequest(sizeof m, &m, &a, ecam(0, 1, 0, 0) & 0x0FFFFFFF, nullptr);
    };
    fibers->spawn(&device, nullptr, nullptr, &clk);
    fibers->spawn(&agentSide, nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
    ASSERT_EQ(agent.page_requests.size(), 1u);
    EXPECT_FALSE(doneWhenRequested) << "the DMA was still waiting when its page was requested";
    ASSERT_TRUE(done);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(agent.asked, (std::vector<uint64_t>{0x80000, 0x80000})) << "asked, denied, asked again";
    const std::vector<std::pair<uint64_t, uint32_t>> want = {
        {0x40100, 0x00}, {0x40101, 0xB0}, {0x40102, 0xB0}, {0x40103, 0xB0}};
    EXPECT_EQ(written, want) << "every byte at the translated address";
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
