// What the SMMU says and where it goes: warnings and errors as events of its message sources,
// errors and fatal reports through the component's message channel, the capture of early text,
// the construction report, fatal at the first reset, and the unusable report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gen/bus_protocols.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "pv/ats_message.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pcie_service.h"
#include "pv/random_context_generator.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "smmuv3wrx/validation.h"
#include "vp_testing/trace_listener.h"

namespace {

constexpr uint64_t kRam = 0x100000;

mfw::Params parameters() {
    auto dec = [](uint64_t v) { return std::to_string(v); };
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = dec((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 24) | (1u << 13));
    p["SMMU_IDR1"] = dec((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = dec(5 | (1u << 4));
    p["SMMU_S_IDR0"] = dec(1u << 24);
    p["SMMU_S_IDR1"] = dec(1u << 31);
    p["size_of_register_file"] = dec(0x100000);
    return p;
}

struct Clock : mfw::v1_scheduler::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// A configured SMMU with its register port, a device, a RAM, a clock and the identify answer
// StreamID 3; the messages it sends up its control port are recorded.
struct Rig {
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    mfw::MFWControlProtocol control;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    Quorvel_Top_NMS::ClockSignal_93 clk;
    Clock clock;
    std::vector<std::pair<int, std::string>> messages;
    pv::TransactionGenerator *sw = nullptr, *dev = nullptr;

    explicit Rig(const mfw::Params& extra = {}, bool start = true, bool keep = true) {
        mfw::Params p = parameters();
        for (const auto& e : extra) p[e.first] = e.second;
        smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("top.smmu", nullptr, p));
        smmu->keepMessages(keep);
        control.message.bindFunction([this](const std::string& t, int severity) { messages.push_back({severity, t}); });
        EXPECT_TRUE(control.connectTo(smmu->findPort("$control")));
        clk.getClock.bindFunction([this]() -> mfw::v1_scheduler::FrequencySource* { return &clock; });
        EXPECT_TRUE(clk.connectTo(smmu->clk_in));
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(ram->pvbus_s);
        sw = cpu->control.createTransactionGenerator();
        dev = device->control.createTransactionGenerator();
        smmu->controlConfigure(p);
        smmu->controlInit();
        if (start) smmu->controlReset(0);
    }
    RZO::v1::TraceSource* source(const char* name) {
        return smmu->debugObject()->componentTrace().getTraceSourceByName(name);
    }
    std::vector<std::string> said(int severity) const {
        std::vector<std::string> v;
        for (const auto& m : messages)
            if (m.first == severity) v.push_back(m.second);
        return v;
    }
    void listen(vp_testing::TraceListener& l, const char* name) {
        RZO::v1::TraceSource* s = source(name);
        ASSERT_NE(s, nullptr) << name;
        l.ec = s->getEventClass((1u << s->getNumFields()) - 1);
        l.ec->RegisterCallback(&vp_testing::TraceListener::on, &l);
    }
};

// A run keeps nothing of its warnings: the model writes straight into the warning source, and a
// warning heard by a listener leaves no copy in the component.
TEST(SMMUv3Messages, AWarningGoesOutAsAnEventAndIsNotKept) {
    Rig r(mfw::Params{}, true, false);
    EXPECT_EQ(&r.smmu->warning_stream(), &r.smmu->warningMessages().stream());
    vp_testing::TraceListener heard;
    r.listen(heard, "ArchMsg.Warning.warning");
    uint32_t v = 0;
    ASSERT_TRUE(r.sw->read32(0, &v));
    for (int i = 0; i < 3; ++i) {
        r.smmu->reset_in_changed(mfw::Signal::Set);
        EXPECT_FALSE(r.sw->read32(0, &v));
        r.smmu->reset_in_changed(mfw::Signal::Clear);
    }
    ASSERT_GE(heard.events.size(), 6u);
    EXPECT_EQ(heard.events.back(), std::vector<std::string>{"The model will abort this transaction and ignore it."});
    EXPECT_EQ(r.smmu->warnings(), "");
}

// Nor of its errors: each error line goes out as a message (or an event of the error source),
// the unusable report and a fatal report as messages, and the component keeps no copy of any.
TEST(SMMUv3Messages, AnErrorGoesOutAndIsNotKept) {
    for (bool through_trace : {false, true}) {
        SCOPED_TRACE(through_trace ? "through the trace" : "as messages");
        Rig r(mfw::Params{{"all_error_messages_through_trace", through_trace ? "true" : "false"}}, true, false);
        vp_testing::TraceListener heard;
        r.listen(heard, "ArchMsg.Error.error");
        uint32_t v = 0;
        ASSERT_TRUE(r.sw->read32(0, &v));
        for (int i = 0; i < 3; ++i) r.smmu->error_stream() << "error " << i << std::endl;
        if (through_trace)
            EXPECT_EQ(heard.events, (std::vector<std::vector<std::string>>{{"error 0"}, {"error 1"}, {"error 2"}}));
        else
            EXPECT_EQ(r.said(-1), (std::vector<std::string>{"top.smmu: error 0\n", "top.smmu: error 1\n",
                                                            "top.smmu: error 2\n"}));
        EXPECT_EQ(r.smmu->errors(), "");
    }
    Rig early({}, false, false);
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(early.sw->read32(0, &v));
    ASSERT_EQ(early.said(-1).size(), 1u) << "the second read";
    EXPECT_EQ(early.said(-1)[0].find("top.smmu: model is unusable.\n"), 0u) << early.said(-1)[0];
    EXPECT_EQ(early.smmu->errors(), "");
    // A fatal report heard by the parent is not kept either.
    Rig unclocked({}, false, false);
    unclocked.clk.disconnectFrom(unclocked.smmu->clk_in);
    unclocked.smmu->controlReset(0);
    EXPECT_EQ(unclocked.said(-2), std::vector<std::string>{"top.smmu: The SMMU requires the clk_in pin to be connected.\n"});
    EXPECT_EQ(unclocked.smmu->fatals(), "");
}

// The configuration reports the SMMU makes at its reset wait for a listener until the first
// transaction; after it, a warning nobody hears is not even written.
TEST(SMMUv3Messages, WarningsAreEventsOfTheWarningSourceCapturedUntilTheFirstTransaction) {
    // StreamIDs 0..0xFFFF overlap the MSI DeviceID 3: the reset warns.
    Rig r(mfw::Params{{"smmu_msi_device_id", "3"}});
    for (const char* name : {"ArchMsg.Info.info", "ArchMsg.Warning.warning", "ArchMsg.Error.error"}) {
        RZO::v1::TraceSource* s = r.source(name);
        ASSERT_NE(s, nullptr) << name;
        ASSERT_EQ(s->getNumFields(), 1u) << name;
        EXPECT_STREQ(s->getField(0)->getName(), "output") << name;
    }
    // The event sources are the component's whether or not it has work fibers (none here).
    ASSERT_EQ(r.smmu->workFibers(), nullptr);
    for (const char* name : {"smmu_atc_inv_start", "smmu_atc_inv_end", "smmu_priq_resp_start",
                             "smmu_priq_resp_fake_return", "smmu_thread_wait_wake", "reset_in",
                             "ArchMsg.Warning.bad_reset_in"})
        EXPECT_NE(r.source(name), nullptr) << name;
    EXPECT_TRUE(r.smmu->warning_stream_active()) << "capturing";
    vp_testing::TraceListener warnings;
    r.listen(warnings, "ArchMsg.Warning.warning");
    EXPECT_TRUE(warnings.events.empty()) << "kept until the first transaction";
    uint32_t v = 0;
    ASSERT_TRUE(r.sw->read32(0, &v));
    const std::vector<std::vector<std::string>> first = {
        {"top.smmu: SMMU is configured with a parameter:-"},
        {"    translated_device_id_base = 0x00000000"},
        {"which describes the base of a range of DeviceIDs to use in the system for"},
    };
    ASSERT_GE(warnings.events.size(), first.size());
    EXPECT_EQ(std::vector<std::vector<std::string>>(warnings.events.begin(), warnings.events.begin() + 3), first);
    EXPECT_EQ(warnings.events.back(), std::vector<std::string>{"This warning is enabled by the parameter enable_device_id_checks."});
    EXPECT_TRUE(r.said(0).empty()) << "warnings are events, not messages";

    // Nobody listening: the warning of a register access in reset is not written.
    Rig quiet(mfw::Params{{"smmu_msi_device_id", "3"}});
    quiet.smmu->keepMessages(true); // so a warning written anyway would show
    ASSERT_TRUE(quiet.sw->read32(0, &v));
    EXPECT_FALSE(quiet.smmu->warning_stream_active());
    const std::size_t before = quiet.smmu->warnings().size();
    quiet.smmu->reset_in_changed(mfw::Signal::Set);
    EXPECT_FALSE(quiet.sw->read32(0, &v));
    EXPECT_EQ(quiet.smmu->warnings().size(), before);
    // Heard, it is one event per line.
    vp_testing::TraceListener heard;
    quiet.listen(heard, "ArchMsg.Warning.warning");
    EXPECT_FALSE(quiet.sw->read32(0, &v));
    EXPECT_EQ(heard.events, (std::vector<std::vector<std::string>>{
                                {"Read transaction received at register file port whilst in reset."},
                                {"The model will abort this transaction and ignore it."}}));
}

// A bypass-attribute write that leaves Update clear is suspect programming: it is explained on
// the warning source, line by line, and the commentary hears nothing of it.
TEST(SMMUv3Messages, AGbpaWriteLeavingUpdateClearIsAWarning) {
    Rig r;
    vp_testing::TraceListener warnings, commentary;
    r.listen(warnings, "ArchMsg.Warning.warning");
    r.listen(commentary, "verbose_commentary");
    uint32_t v = 0;
    ASSERT_TRUE(r.sw->read32(0, &v));
    warnings.events.clear();
    commentary.events.clear();
    ASSERT_TRUE(r.sw->write32(0x44, 1u << 20));
    EXPECT_EQ(warnings.events,
              (std::vector<std::vector<std::string>>{
                  {"A write to SMMU_GBPA occurred setting it to:-"},
                  {"    SMMU_GBPA:[ Update:0 ABORT:1 instcfg_use_trans privcfg_use_trans v3shcfg_nsh ALLOCCFG:0 MTCFG:0 "
                   "memattr_so ]"},
                  {"but the write should have set Update to 1."},
                  {"The result is UNPREDICTABLE."}}));
    for (const auto& e : commentary.events)
        EXPECT_EQ(e[0].find("should have set Update"), std::string::npos) << e[0];
}

// Every error line the model writes after the first reset is an error message of the
// component, after its path; with all_error_messages_through_trace it is an event of the error
// source instead.
TEST(SMMUv3Messages, ErrorLinesAreErrorMessagesOrEventsOfTheErrorSource) {
    for (bool through_trace : {false, true}) {
        SCOPED_TRACE(through_trace ? "through the trace" : "as messages");
        Rig r(mfw::Params{{"all_error_messages_through_trace", through_trace ? "true" : "false"}});
        vp_testing::TraceListener errors;
        r.listen(errors, "ArchMsg.Error.error");
        uint32_t v = 0;
        ASSERT_TRUE(r.sw->read32(0, &v));
        r.smmu->error_stream() << "first\n\nsecond" << std::endl;
        if (through_trace) {
            EXPECT_EQ(errors.events, (std::vector<std::vector<std::string>>{{"first"}, {"second"}}));
            EXPECT_TRUE(r.said(-1).empty());
        } else {
            EXPECT_TRUE(errors.events.empty());
            EXPECT_EQ(r.said(-1), (std::vector<std::string>{"top.smmu: first\n", "top.smmu: second\n"}));
        }
    }
}

// Errors before the first reset (an illegal configuration) and the complaints of the
// construction steps are one fatal report of the first reset, and the SMMU is then unusable; a
// reset without a clock, or one that needs the identify port and finds it unconnected, says so
// on the fatal stream too, after it.
TEST(SMMUv3Messages, ProblemsBeforeTheFirstResetAreOneFatalReportOfIt) {
    mfw::Params bad;
    bad["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (2u << 27) | (1u << 24));  // ST_LEVEL 2
    bad["pmu"] = "distributed-2";
    Rig r(bad, false);
    EXPECT_TRUE(r.said(-2).empty()) << "nothing before the reset";
    EXPECT_TRUE(r.said(-1).empty());
    r.smmu->controlReset(0);
    const std::vector<std::string> errors = r.said(-2);
    ASSERT_EQ(errors.size(), 1u) << "one report";
    for (const std::string& e : r.said(-1)) EXPECT_EQ(e.find("Failed to recognise"), std::string::npos) << e;
    EXPECT_EQ(errors[0].find("top.smmu: Failed to recognise 'pmu' parameter's value : distributed-2\n"
                             "Allowed values are the empty string (for no PMU) or 'distributed-0' for\n"),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find("top.smmu: Illegal configuration give to the model:-\n"), std::string::npos);
    EXPECT_NE(errors[0].find("top.smmu: SMMU_IDR0.ST_LEVEL has an illegal value 2\n"), std::string::npos);
    EXPECT_EQ(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
    // The next reset has nothing more to say of them.
    r.messages.clear();
    r.smmu->controlReset(0);
    for (const std::string& e : r.said(-1)) EXPECT_EQ(e.find("Failed to recognise"), std::string::npos) << e;
    EXPECT_TRUE(r.said(-2).empty());

    Rig unclocked({{"pmu", "distributed-2"}}, false);
    unclocked.clk.disconnectFrom(unclocked.smmu->clk_in);
    unclocked.smmu->identify.disconnectFrom(unclocked.id);
    unclocked.smmu->controlReset(0);
    const std::vector<std::string> f = unclocked.said(-2);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].find("top.smmu: The parameter howto_identify is set to use_identify.\n"), 0u) << f[0];
    EXPECT_EQ(f[1].find("top.smmu: Failed to recognise 'pmu' parameter's value : distributed-2\n"), 0u) << f[1];
    EXPECT_EQ(f[2], "top.smmu: The SMMU requires the clk_in pin to be connected.\n");
}

// A `pmu` or `ras` text the SMMU cannot build is told once as fatal under its path at the
// first reset, also with all_error_messages_through_trace; nothing else changes: a parent that
// goes on has an SMMU without counter groups or records.
TEST(SMMUv3Messages, AnUnknownPmuOrRasTextIsFatalAtTheFirstReset) {
    const struct {
        const char* parameter;
        const char* value;
        const char* told;
    } cases[] = {
        {"pmu", "distributed-2",
         "top.smmu: Failed to recognise 'pmu' parameter's value : distributed-2\n"
         "Allowed values are the empty string (for no PMU) or 'distributed-0' for\n"
         "a PMU that represents something you would expect to see in a distributed\n"
         "SMMU.\n"},
        {"pmu", "distributed-0/msi=1", "top.smmu: Failed to recognise 'pmu' parameter's value : distributed-0/msi=1\n"},
        {"ras", "bogus", "top.smmu: Failed to recognise 'ras' parameter's value : bogus\n"},
    };
    for (const auto& c : cases) for (bool through_trace : {false, true}) {
        SCOPED_TRACE(std::string(c.parameter) + "=" + c.value + (through_trace ? ", through the trace" : ""));
        Rig r(mfw::Params{{c.parameter, c.value}, {"all_error_messages_through_trace", through_trace ? "true" : "false"}},
              false);
        vp_testing::TraceListener errors;
        r.listen(errors, "ArchMsg.Error.error");
        r.smmu->controlReset(0);
        r.smmu->controlReset(0);
        EXPECT_TRUE(r.said(-1).empty());
        EXPECT_TRUE(errors.events.empty());
        const std::vector<std::string> e = r.said(-2);
        ASSERT_EQ(e.size(), 1u) << "once";
        EXPECT_EQ(e[0].find(c.told), 0u) << e[0];
        EXPECT_EQ(e[0].find("\n\n"), std::string::npos) << e[0];
        EXPECT_NE(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
        if (std::string(c.parameter) == "pmu") {
            EXPECT_EQ(r.smmu->pmuPlacement(), nullptr);
        }
        uint32_t v = 0;
        EXPECT_TRUE(r.sw->read32(0, &v)) << "the SMMU answers its registers";
    }
}

// A bad option list after "distributed-1/" joins the construction messages, which the first reset
// tells as fatal, once; the groups are still built, without its options.
TEST(SMMUv3Messages, ABadPmuOptionListIsFatalAtTheFirstReset) {
    Rig r(mfw::Params{{"pmu", "distributed-1/msi=2,aidr=3"}}, false);
    r.smmu->controlReset(0);
    r.smmu->controlReset(0);
    EXPECT_TRUE(r.said(0).empty());
    EXPECT_TRUE(r.said(-1).empty());
    const std::vector<std::string> f = r.said(-2);
    ASSERT_EQ(f.size(), 1u) << "once";
    EXPECT_EQ(f[0].find("top.smmu: Parsing parameter 'pmu' failed:-\n"
                        "Expected an integer value between [0x00000000 and 0x00000001]:-\n"
                        "    distributed-1/msi=2,aidr=3\n"
                        "                       ^--- HERE\n"
                        "But got 0x0000000000000002\n"),
              0u)
        << f[0];
    EXPECT_NE(r.smmu->state(), SMMUv3WRX::SMMUv3WRX_t::reset_state_t::unusable);
    ASSERT_NE(r.smmu->pmuPlacement(), nullptr);
    // The good item went with the bad one: every TBU group keeps AIDR 0x01.
    const std::string listing = r.smmu->pmuListing();
    const std::size_t tbu0 = listing.find("    TBU0  PMCG: ");
    ASSERT_NE(tbu0, std::string::npos) << listing;
    const std::string line = listing.substr(tbu0, listing.find('\n', tbu0) - tbu0);
    EXPECT_NE(line.find(" Arch:3.1 "), std::string::npos) << line;
}

// An unusable SMMU reports at every reset and every transaction after the one that made it
// unusable; after errors it quotes them instead of the two usual causes, up to about 512
// characters and "..." once.
TEST(SMMUv3Messages, TheUnusableReportQuotesTheLastErrors) {
    Rig r({}, false);
    uint32_t v = 0;
    const std::string causes = "top.smmu: model is unusable.\nThis usually occurs because of one of:\n"
                               "    - the model is misconfigured\n    - a transaction has been received whilst in reset.\n";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.sw->read32(0, &v)) << "before the first reset";
    EXPECT_EQ(r.said(-1), (std::vector<std::string>{causes, causes})) << "the second and third reads";
    r.smmu->controlReset(0);
    EXPECT_EQ(r.said(-1), (std::vector<std::string>{causes, causes, causes}));
    for (int i = 0; i < 30; ++i) r.smmu->error_stream() << "error number " << (100 + i) << " of thirty" << std::endl;
    const std::string last = r.smmu->lastErrors();
    EXPECT_EQ(last.find("error number 100 of thirty\nerror number 101 of thirty\n"), 0u);
    EXPECT_EQ(last.substr(last.size() - 4), "\n...");
    EXPECT_EQ(last.size(), 19u * 27 + 3);  // lines of 27 appended while at most 511 characters long
    r.messages.clear();
    r.smmu->controlReset(0);
    const std::vector<std::string> e = r.said(-1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "top.smmu: model is unusable.  Some of the last error messages are:-\n" + last);
    EXPECT_FALSE(r.sw->read32(0, &v));
    EXPECT_EQ(r.said(-1), (std::vector<std::string>{e[0], e[0]})) << "again at the next transaction";
    // A register read of the unusable SMMU: RESET_OCCURRED and the filler in every byte.
    uint8_t status = 0;
    uint32_t data = 0;
    EXPECT_FALSE(r.sw->read(0, 2, &data, false, &status));
    EXPECT_EQ(status, uint8_t(pv::Tx_Result::RESET_OCCURRED));
    EXPECT_EQ(data, 0x0A0A0A0Au);
}

} // namespace

// A page request the SMMU does not support is reported in a text that names the SMMU itself; as
// every error line, it goes out under the path, so the message names it twice. The report's other
// lines go under the path once.
TEST(SMMUv3Messages, AnUnsupportedPageRequestIsToldUnderThePathAfterItsOwnNaming) {
    Rig r;
    r.messages.clear();
    pv::RandomContextTransactionGenerator* g = r.device->control.createRandomContextTransactionGenerator();
    ASSERT_NE(g, nullptr);
    pv::TransactionAttributes a;
    a.setServiceKind(pv::ServicePCIe);
    a.setBit(pv::TransactionAttributes::NON_SECURE, true);
    pv::PRIRequest pri(0x40001000, 1, true, true, false);
    pv::ats_message m(pv::ats_message::page_request, &pri);
    g->sendServiceRequest(sizeof m, &m, &a, 0x40001000, nullptr);
    const std::vector<std::string> e = r.said(-1);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0], "top.smmu: top.smmu: Received a PRI request from ns-sid:3But the SMMU has been configured not to "
                    "support PRI:-\n");
    EXPECT_EQ(e[1].rfind("top.smmu:     SMMU_IDR0:[ ", 0), 0u) << e[1];
    EXPECT_EQ(r.smmu->errors().rfind("top.smmu: Received a PRI request", 0), 0u) << r.smmu->errors();
    delete g;
}
