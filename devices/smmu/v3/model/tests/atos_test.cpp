// Address translation operations as software starts them on the register port: RUN asks the
// host for ATOS work, the work checks the request (INV_REQ and its reason, INV_STAGE, INTERNAL_ERR
// when SMMUEN has gone), writes PAR and clears RUN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event_listener.h"
#include "smmu_registers.h"
#include "smmuv3/atos.h"
#include "smmuv3/translation_path.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// The host's scheduler as the model reaches it: only ATOS work is asked for here.
struct signals_t : smmuv3_signal_mechanism_if {
    std::vector<std::pair<bool, uint32_t>>* requests = nullptr;
    std::vector<std::string> others;
    void signal_process_some_commands(bool, uint32_t) override { others.push_back("commands"); }
    void signal_process_some_events(bool, uint32_t) override { others.push_back("events"); }
    void signal_process_some_msis(bool, uint32_t) override { others.push_back("msis"); }
    void signal_process_some_atos(bool ns, uint32_t mask) override { requests->emplace_back(ns, mask); }
    void signal_process_some_priq(uint32_t) override { others.push_back("priq"); }
};

struct rig_t {
    SMMU::recorded_streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<atos_operations_t> atos;
    std::vector<std::pair<bool, uint32_t>> requests;
    signals_t signals;
    Listener run_set, starting, inv_req;

    explicit rig_t(bool sel2) {
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 15) |
                      (1u << 20) | (1u << 9) | (1u << 18);
        f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_S_IDR0 = 1u << 24;
        f.SMMU_S_IDR1 = (1u << 31) | (sel2 ? 1u << 29 : 0) | 8;
        f.SMMU_AIDR = 2;
        EXPECT_TRUE(model->configure_from_features(f)) << streams.error.str();
        atos.reset(new atos_operations_t(*model));
        atos->attach();
        signals.requests = &requests;
        model->set_signal_mechanism(&signals);
        model->reset();
        model->register_trace_sources(nullptr, nullptr);
        struct sink_t : trace_source_sink_if {
            rig_t* r;
            void add_source(mfw::EventSourceBase* s) override {
                const std::string n = s->getName();
                if (n == "atos_run_set") r->run_set.listen(*s);
                if (n == "atos_starting") r->starting.listen(*s);
                if (n == "atos_complete_fault_inv_req") r->inv_req.listen(*s);
            }
        } sink;
        sink.r = this;
        model->register_trace_sources(nullptr, &sink);
        // Both worlds enabled and acknowledged.
        for (auto rows : {std::make_pair(v3::kSMMU_CR0, v3::kSMMU_CR0ACK), std::make_pair(v3::kSMMU_S_CR0, v3::kSMMU_S_CR0ACK)}) {
            model->registers().bank().storage(rows.first).set_silently(1);
            model->registers().bank().storage(rows.second).set_silently(1);
        }
    }
    // A software write on the register port.
    void write(uint32_t offset, bool non_secure, uint64_t value, uint32_t bytes = 8) {
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, non_secure);
        pv::WriteTransaction tx(offset, &rec, &at);
        model->register_write(false, tx);
    }
    uint64_t get(std::size_t row) { return model->registers().get(row); }
};

} // namespace

TEST(Atos, RequestsAreCheckedBeforeTranslating) {
    struct case_t {
        const char* what;
        bool sel2;
        uint32_t base;  // the group's SID register: CTRL is 8 below, ADDR 8 above, PAR 16 above
        bool non_secure, vatos;
        uint64_t sid, addr;
        uint64_t par;
        int reason;  // -1: no INV_REQ event
    } const cases[] = {
        {"reserved type", true, 0x108, true, false, 3, 0x1000, 0xFF1, 0},
        {"VATOS of a stage 2 type", true, 0x20a08, true, true, 3, 0x1000 | (3u << 10), 0xFF1, 6},
        {"stage 2 with a SubstreamID", true, 0x108, true, false, 3 | (1ull << 52), 0x1000 | (2u << 10), 0xFF1, 3},
        {"Secure stage 2 without SEL2", false, 0x8108, false, false, 3 | (1ull << 53), 0x1000 | (2u << 10), 0xFE1, 5},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(c.sel2);
        r.write(c.base, c.non_secure, c.sid);
        r.write(c.base + 8, c.non_secure, c.addr);
        r.write(c.base - 8, c.non_secure, 1, 4);
        ASSERT_EQ(r.requests.size(), 1u) << "RUN asks for work";
        EXPECT_EQ(r.requests[0].first, c.non_secure);
        EXPECT_EQ(r.requests[0].second, c.vatos ? 2u : 1u);
        ASSERT_EQ(r.run_set.events.size(), 1u);
        EXPECT_EQ(r.run_set.events[0], (std::vector<std::string>{c.non_secure ? "1" : "0", c.vatos ? "1" : "0"}));
        r.atos->run_atos(r.requests[0].first, r.requests[0].second);
        uint64_t par = 0;
        for (std::size_t i = 0; i < v3::table().count; ++i)
            if (v3::table().rows[i].key == c.base + 16) par = r.get(i);
        EXPECT_EQ(par, c.par);
        ASSERT_EQ(r.starting.events.size(), 1u);
        EXPECT_EQ(r.starting.events[0][8], "3") << "StreamID";
        if (c.reason < 0) {
            EXPECT_TRUE(r.inv_req.events.empty());
        } else {
            ASSERT_EQ(r.inv_req.events.size(), 1u);
            EXPECT_EQ(r.inv_req.events[0][2], std::to_string(c.reason));
        }
    }
}

TEST(Atos, SmmuenClearedBeforeTheWorkRunsIsAnInternalError) {
    rig_t r(true);
    r.write(0x108, true, 3);
    r.write(0x110, true, 0x1000 | (1u << 10));
    r.write(0x100, true, 1, 4);
    ASSERT_EQ(r.requests.size(), 1u);
    r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(0);
    r.atos->run_atos(true, 1);
    EXPECT_EQ(r.get(v3::kSMMU_GATOS_PAR), 0xFD1u);
    EXPECT_EQ(r.get(v3::kSMMU_GATOS_CTRL), 0u) << "RUN clears";
    EXPECT_TRUE(r.inv_req.events.empty());
    // Done: nothing runs again.
    r.atos->run_atos(true, 1);
    EXPECT_EQ(r.starting.events.size(), 1u);
}

// The host hears which groups of a world wait to run: not one that is running, and nothing once
// no RUN bit is left.
TEST(Atos, TheHostIsToldWhichGroupsStillWait) {
    rig_t r(true);
    r.write(0x100, true, 1, 4);   // SMMU_GATOS_CTRL.RUN
    r.write(0x20a00, true, 1, 4);  // SMMU_VATOS_CTRL.RUN
    using request_t = std::pair<bool, uint32_t>;
    EXPECT_EQ(r.requests, (std::vector<request_t>{{true, 1}, {true, 3}}));
    r.requests.clear();
    EXPECT_EQ(r.atos->run_atos(true, 1), 2u) << "after the GATOS run only VATOS waits";
    EXPECT_EQ(r.get(v3::kSMMU_GATOS_CTRL), 0u);
    // Told once as RUN clears, and again once the run is over.
    EXPECT_EQ(r.requests, (std::vector<request_t>{{true, 2}, {true, 2}}));
    r.requests.clear();
    EXPECT_EQ(r.atos->run_atos(true, 2), 0u);
    EXPECT_EQ(r.get(v3::kSMMU_VATOS_CTRL), 0u);
    EXPECT_TRUE(r.requests.empty());
}

// The run's answer covers its own world; what the other world still waits for is told too.
TEST(Atos, ARunAnswersWhatItsWorldStillWaitsFor) {
    rig_t r(true);
    r.write(0x100, true, 1, 4);    // SMMU_GATOS_CTRL.RUN
    r.write(0x20a00, true, 1, 4);  // SMMU_VATOS_CTRL.RUN
    r.write(0x8100, false, 1, 4);  // SMMU_S_GATOS_CTRL.RUN
    using request_t = std::pair<bool, uint32_t>;
    r.requests.clear();
    EXPECT_EQ(r.atos->run_atos(true, 2), 1u) << "GATOS was not asked for and still waits";
    EXPECT_EQ(r.get(v3::kSMMU_VATOS_CTRL), 0u);
    EXPECT_EQ(r.requests.back(), (request_t{true, 1}));
    EXPECT_NE(std::find(r.requests.begin(), r.requests.end(), request_t{false, 1}), r.requests.end())
        << "the Secure GATOS request is told after the run as well";
    EXPECT_EQ(r.atos->run_atos(false, 1), 0u);
    EXPECT_EQ(r.atos->run_atos(true, 1), 0u);
    // In Service Failure Mode nothing runs and nothing is answered.
    r.write(0x100, true, 1, 4);
    r.model->enter_service_failure_mode("");
    r.requests.clear();
    EXPECT_EQ(r.atos->run_atos(true, 1), 0u);
    EXPECT_EQ(r.get(v3::kSMMU_GATOS_CTRL), 1u);
    EXPECT_TRUE(r.requests.empty());
}

// The group operations taken one by one, as the ATOS step calls them with the group's rows:
// each checks its own request, writes its own PAR and clears its own RUN.
TEST(Atos, EachGroupsOperationRunsOnItsOwnRegisters) {
    static_assert(std::is_same_v<decltype(&atos_operations_t::atos_run_set_thunk), void (*)(void*, uint64_t, uint64_t)>,
                  "the change thunk of a control register");
    using v3::kSMMU_GATOS_ADDR, v3::kSMMU_GATOS_CTRL, v3::kSMMU_GATOS_PAR, v3::kSMMU_GATOS_SID;
    using v3::kSMMU_S_GATOS_ADDR, v3::kSMMU_S_GATOS_CTRL, v3::kSMMU_S_GATOS_PAR, v3::kSMMU_S_GATOS_SID;
    using v3::kSMMU_VATOS_ADDR, v3::kSMMU_VATOS_CTRL, v3::kSMMU_VATOS_PAR, v3::kSMMU_VATOS_SID;
    struct case_t {
        const char* what;
        bool secure, vatos, run;
        std::size_t sid, addr, ctrl, par;
        uint64_t sid_value, addr_value, par_value;  // PAR untouched with RUN 0
        int reason;  // -1: no INV_REQ event
    } const cases[] = {
        {"GATOS, reserved type", false, false, true, kSMMU_GATOS_SID, kSMMU_GATOS_ADDR, kSMMU_GATOS_CTRL,
         kSMMU_GATOS_PAR, 3, 0x1000, 0xFF1, 0},
        {"VATOS of TYPE 3", false, true, true, kSMMU_VATOS_SID, kSMMU_VATOS_ADDR, kSMMU_VATOS_CTRL,
         kSMMU_VATOS_PAR, 3, 0x1000 | (3u << 10), 0xFF1, 6},
        {"Secure GATOS, Secure stage 2 without SEL2", true, false, true, kSMMU_S_GATOS_SID, kSMMU_S_GATOS_ADDR,
         kSMMU_S_GATOS_CTRL, kSMMU_S_GATOS_PAR, 3 | (1ull << 53), 0x1000 | (2u << 10), 0xFE1, 5},
        {"GATOS with RUN 0", false, false, false, kSMMU_GATOS_SID, kSMMU_GATOS_ADDR, kSMMU_GATOS_CTRL,
         kSMMU_GATOS_PAR, 3, 0x1000, 0, -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(false);
        v3_register_bank_t& bank = r.model->registers().bank();
        bank.storage(c.sid).set_silently(c.sid_value);
        bank.storage(c.addr).set_silently(c.addr_value);
        bank.storage(c.ctrl).set_silently(c.run ? 1 : 0);
        const uint64_t before = r.get(c.par);
        if (c.secure)
            r.atos->run_secure_atos(c.sid, c.addr, c.ctrl, c.par, c.vatos);
        else
            r.atos->run_atos(c.sid, c.addr, c.ctrl, c.par, c.vatos);
        EXPECT_EQ(r.get(c.par), c.run ? c.par_value : before);
        EXPECT_EQ(r.get(c.ctrl), 0u);
        EXPECT_EQ(r.starting.events.size(), c.run ? 1u : 0u);
        if (c.reason < 0) {
            EXPECT_TRUE(r.inv_req.events.empty());
        } else {
            ASSERT_EQ(r.inv_req.events.size(), 1u);
            EXPECT_EQ(r.inv_req.events[0][0], c.secure ? "0" : "1") << "the operation's world";
            EXPECT_EQ(r.inv_req.events[0][2], std::to_string(c.reason));
        }
    }
}

// A translation's result as PAR: a success leaves the success form to be built (0), a model
// that could not finish the translation answers INTERNAL_ERR.
TEST(Atos, AResultBecomesItsParValue) {
    rig_t r(true);
    translation_result_t done;
    done.state = ts::completed_st1_only;
    done.ste_config = 5;  // stage 1 translates
    EXPECT_EQ(r.atos->atos_result_to_par(done, 1), 0u);
    translation_result_t overtaken = done;
    overtaken.status = 3;
    EXPECT_EQ(r.atos->atos_result_to_par(overtaken, 1), 0xFD1u);
    translation_result_t todo = done;
    todo.status = 2;
    todo.state = ts::todo;
    EXPECT_EQ(r.atos->atos_result_to_par(todo, 1) & 0xFF1, 0xFD1u) << "FAULT 1, INTERNAL_ERR";
}
