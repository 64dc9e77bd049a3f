// "validation_atc" made through its factory, between a bus master and a translation agent that
// answers ATS from a table and records what arrives translated; PRG responses reach it on its
// ID-routed slave and come back out as pulses on its two signal ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "atc/validation_atc.h"
#include "mfw/analytics.h"
#include "pcie_rig.h"
#include "pv/ats_message.h"
#include "pv/master_adaptor.h"
#include "pv/pcie_service.h"
#include "vp_testing/analytics_engine.h"

using namespace rig;

namespace {

// Drives one translation cache through real bus traffic. A read from gen enters pvbus_s; the part
// asks the agent for a translation over pvbus_m and then sends the translated read down the same
// path, so the agent's read handler sees both kinds and sorts them into asked and arrived. PRG
// responses go in separately through respond(), and their effect is read from rfStates and
// uprgiStates. The constructor does all the wiring and the control calls, so a test only fills
// pages and starts accesses.
struct Harness {
    // Members are destroyed in reverse order, so the context and the message list outlive the part
    // constructed with them.
    NoEngine context;
    std::vector<Message> messages;
    std::unique_ptr<Part> atc;
    pv::BusMaster source{"top.source", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    std::unique_ptr<pv::BusSlave> agentSlave{pv::BusSlave::create("top.agent", nullptr, 0x100000, 8)};
    pv::Device agent;
    std::map<uint64_t, uint64_t> pages; // untranslated page -> translated page
    // Untranslated addresses of the translation requests, and addresses of the ordinary reads that
    // reached the agent. Writes are accepted but not logged.
    std::vector<uint64_t> asked, arrived;
    pv::pvbusmaster_t idRouted;
    mfw::Signal rf, uprgi;
    std::vector<mfw::Signal::State> rfStates, uprgiStates;

    explicit Harness(const mfw::Params& params, bool connectSignals = true) {
        atc.reset(new Part(context, "validation_atc", "top.vatc", params, messages));
        gen = source.control.createTransactionGenerator();
        source.pvbus_m.connectTo(atc->port("pvbus_s"));
        pv::slave_config_t serves;
        serves.setFlag4();
        agentSlave->configure(&serves);
        // The end address is inclusive and matches the 0x100000 bytes the slave is created with;
        // both the untranslated and the translated test pages must lie below it.
        agentSlave->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        agent.read.bindFunction([this](pv::ReadTransaction t) {
            auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
            // Without a service record this is an ordinary read: it is logged and answered with a
            // fixed word the tests can recognise.
            if (!m) {
                arrived.push_back(t.getAddress());
                t.setData32(0xD0D0);
                return pv::Tx_Result(pv::Tx_Result::OK);
            }
            if (m->kind == pv::ats_message::ats_translation) {
                auto& req = *static_cast<pv::ATSTranslationRequest*>(m->payload);
                // Set before the lookup, so an unknown page goes back as a consumed request with
                // no entry added.
                m->consumed = true;
                asked.push_back(req.untranslatedAddress);
                // The lookup matches the exact address, so keys in pages must be the page-aligned
                // addresses the cache asks for.
                auto it = pages.find(req.untranslatedAddress);
                if (it != pages.end()) {
                    pv::TransactionAttributes a;
                    // The range end is inclusive: page 0x80000 covers 0x80000 to 0x80FFF.
                    req.addEntry(0x6, req.untranslatedAddress, req.untranslatedAddress + 0xFFF, a, false, false, 0);
                    // The target is filled in after addEntry, on index 0, which relies on the
                    // request arriving without entries.
                    req.entries[0].translatedAddress = it->second;
                }
            }
            return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
        });
        agent.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        agent.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
        agent.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
        agentSlave->device.connectTo(agent);
        atc->port("pvbus_m").connectTo(agentSlave->pvbus_s);
        idRouted.initialiseWithoutLogger(0, "messages", nullptr, nullptr);
        idRouted.connectTo(atc->port("pvbus_id_routed_s"));
        if (connectSignals) {
            rf.setValue.bindFunction([this](mfw::Signal::State s) { rfStates.push_back(s); });
            uprgi.setValue.bindFunction([this](mfw::Signal::State s) { uprgiStates.push_back(s); });
            rf.connectTo(atc->port("disable_PRI_and_set_RF"));
            uprgi.connectTo(atc->port("uprgi"));
        }
        // These run after all ports are connected. The signal vectors are not cleared afterwards,
        // so the exact comparisons in the event test also require that start-up drives neither
        // line.
        atc->control.configure({});
        atc->control.init();
        atc->control.reset(0);
    }
    // A port of another type throws std::bad_cast and a missing interface throws runtime_error, so
    // a test fails here rather than through a null pointer. The reference is valid only while the
    // harness lives.
    pcie::pcie_atc_if& cache() {
        auto& port = dynamic_cast<pcie::PCIeATC_t::PCIeATC_get_if_t&>(atc->port("atc"));
        pcie::pcie_atc_if* a = port.get_if();
        if (!a) throw std::runtime_error("no cache");
        return *a;
    }
    // The response, message and attributes are locals passed by address, so the receiver must be
    // finished with them when sendServiceRequest returns.
    void respond(uint32_t index, pv::PRIResponseCode code) {
        pv::PRIResponse r(0xFFFFFFFFu, index, code);
        pv::ats_message m(pv::ats_message::prg_response, &r);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        idRouted.generator()->sendServiceRequest(sizeof m, &m, &a, 0, nullptr);
    }
};

} // namespace

TEST(ValidationAtc, DefaultsAndTranslatedTraffic) {
    Harness h({});
    pcie::pcie_atc_if& c = h.cache();
    EXPECT_EQ(c.get_atc_size(), 0u) << "unlimited";
    EXPECT_EQ(c.get_pri_capacity(), 10u);
    EXPECT_EQ(c.get_max_pasid_width(), 20u);
    EXPECT_TRUE(c.get_pasid_supported());
    EXPECT_TRUE(c.get_global_invalidate_supported());
    EXPECT_EQ(c.get_pri_allocation(), 0u) << "PRI left for the user";
    h.pages[0x80000] = 0x40000;
    uint32_t v = 0;
    // Address 0x80010 is asked for as page 0x80000, mapped to 0x40000, and arrives with its offset
    // 0x10 kept, as 0x40010.
    ASSERT_TRUE(h.gen->read32(0x80010, &v));
    EXPECT_EQ(v, 0xD0D0u);
    EXPECT_EQ(h.asked, (std::vector<uint64_t>{0x80000}));
    EXPECT_EQ(h.arrived, (std::vector<uint64_t>{0x40010}));
    ASSERT_TRUE(h.gen->read32(0x80020, &v));
    EXPECT_EQ(h.asked.size(), 1u) << "the entry is reused";
    EXPECT_EQ(h.arrived.back(), 0x40020u);
    // A page the agent does not know fails the access; nothing arrives for it.
    EXPECT_FALSE(h.gen->read32(0x90000, &v));
    EXPECT_EQ(h.arrived.size(), 2u);

    // Only the size is checked; the seed just has to be accepted as a parameter.
    Harness sized({{"atc_size", "4"}, {"seed", "7"}});
    EXPECT_EQ(sized.cache().get_atc_size(), 4u);
}

TEST(ValidationAtc, PageRequestEngineEventsPulseTheSignalPorts) {
    using S = mfw::Signal::State;
    // The expected vectors hold every call made on each line, so an empty one checks that the
    // event leaves the other line alone.
    struct Case {
        const char* what;
        uint32_t index;
        pv::PRIResponseCode code;
        std::vector<S> rf, uprgi;
    } cases[] = {
        {"an unknown group index", 600, pv::success, {}, {S::Set, S::Clear}},
        {"a response failure", 3, pv::response_failure, {S::Set, S::Clear}, {}},
    };
    for (const Case& c : cases) {
        // A new harness for each case starts with empty vectors, so pulses cannot carry over from
        // the case before.
        Harness h({});
        // The allocation is 0 by default, so the test takes the user's part: it grants 4 of the 10
        // available requests, then enables the interface.
        h.cache().write_pri_allocation(4);
        h.cache().write_pri_enable(true);
        h.respond(c.index, c.code);
        EXPECT_EQ(h.rfStates, c.rf) << c.what;
        EXPECT_EQ(h.uprgiStates, c.uprgi) << c.what;
        // Unconnected ports: nothing happens.
        Harness quiet({}, false);
        quiet.cache().write_pri_allocation(4);
        quiet.cache().write_pri_enable(true);
        // No expectation follows; this half passes if the response is handled without a crash or
        // an exception.
        quiet.respond(c.index, c.code);
    }
}

// Making one through its factory sends its usage record to the engine, once per cache.
TEST(ValidationAtc, EachCacheSendsItsUsageRecordToTheEngine) {
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    vp_testing::WithAnalyticsEngine<NoEngine> context;
    std::vector<Message> messages;
    {
        // Both parts are gone before the records are compared, so anything sent during their
        // teardown would be counted too.
        Part one(context, "validation_atc", "top.vatc0", {}, messages);
        Part two(context, "validation_atc", "top.vatc1", {}, messages);
    }
    using Records = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Records{{"QevIP", "validation_atc"}, {"QevIP", "validation_atc"}}), context.engine.records);
    // The record is the factory's, sent before it builds the cache: a cache built without the
    // factory sends none.
    { pcie::PCIeATC_t direct("top.vatc2", &context, {}); }
    // Still the two records from above, as the engine's list is not cleared in between.
    EXPECT_EQ(context.engine.records.size(), 2u);
}

TEST(ValidationAtc, ItsFactoryClassAndTargetInformation) {
    pcie_models::linkAll();
    mfw::ComponentFactory* f = gen::newComponentFactory("validation_atc");
    EXPECT_NE(dynamic_cast<pcie::PCIeATC_t::Factory*>(f), nullptr);
    // The factory is given back through release(), not deleted.
    f->release();
    // The target information is static, so it can be read with no factory object in hand.
    const vrtapi::HUVETargetInfo_t& bti = pcie::PCIeATC_t::Factory::bti();
    EXPECT_STREQ(bti.targetName, "validation_atc");
    EXPECT_STREQ(bti.description, "An ATC for validation.");
    EXPECT_STREQ(bti.version, "");
    EXPECT_STREQ(bti.componentType, "Peripheral");
}
