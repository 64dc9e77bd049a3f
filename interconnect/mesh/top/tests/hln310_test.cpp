// The mesh component through its ports and control port: its factory entries, the cache
// child's parameters, the wiring of requesters to the cache and on to the I/O and register
// sides, the interconnect behaviour, "reset_in", the trace sources and the event links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gen/factory_registry.h"
#include "hln310/hln310.h"
#include "mfw/analytics.h"
#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/huve_interface.h"
#include "mfw/simulation_context.h"
#include "rzo/trace_interface.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "../../tests/ccix_peer.h"
#include "../../tests/mesh_test_text.h"
#include "vp_testing/child_process.h"
#include "../../tests/register_access.h"

using namespace HLN310Interconnect;

namespace {

// The engine's end of "$analytics", recording what reaches it.
class Engine : public mfw::ComponentWithPorts {
public:
    Engine() : mfw::ComponentWithPorts("engine") {
        port.track_data.bindFunction([this](const std::string& c, const std::string& n) {
            records.push_back(c + "/" + n);
            return true;
        });
        publishPort("$analytics", &port);
    }
    mfw::AnalyticsPort port;
    std::vector<std::string> records;
};

// A simulation context that has no engine until one is set, and no global interface at all. With a
// null engine the mesh's factory skips the usage record, so most of the tests run without an
// analytics port and only the one that counts records passes an Engine.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return engine; }
    mfw::ComponentBase* engine = nullptr;
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// 2 RN-F, 1 RN-I, 1 RN-D, 4 HN-F, one SN-F, the HN-D and, when asked, one CXRH.
std::string meshText(bool cxrh) {
    // Without cxrh the crosspoint at (2, 1) is left out together with the comma that joins it, so
    // the list stays well formed either way. The fixed nodes set the numbers that later tests rely
    // on: 2 + 2 * 3 = 8 upstream ports and 4 + 10 = 14 slices of on-chip memory.
    return "{ spec: { size: { x: 3, y: 3 } }, nodes: [ " +
           meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("RNF", 4)) + ", " +
           meshCrosspoint(1, 0, meshDevice("RNI", 8), meshDevice("RND", 12)) + ", " +
           meshCrosspoint(2, 0, meshDevice("SNF", 16), meshDevice("HND", 20)) + ", " +
           meshCrosspoint(0, 1, meshDevice("HNF", 24), meshDevice("HNF", 28)) + ", " +
           meshCrosspoint(1, 1, meshDevice("HNF", 32), meshDevice("HNF", 36)) +
           (cxrh ? ", " + meshCrosspoint(2, 1, meshDevice("CXRH", 40), "") : std::string()) + " ] }";
}

// The mesh under a stand-in parent: its "$control" port driven, its messages collected.
struct Mesh {
    // An empty text takes meshText(cxrh), so cxrh has no effect when a test brings its own text.
    // The entries of extra are written over the two defaults, which lets a test replace
    // hnf_cache_size, as the fatal configuration test does with 5MB.
    explicit Mesh(bool cxrh = false, mfw::Params extra = {}, mfw::ComponentBase* engine = nullptr,
                  const std::string& text = {}) {
        Quorvel_Top_NMS::registerPlatformFactories();
        // The engine goes into the context before instantiate, because the factory sends its usage
        // record there before it makes the component.
        context.engine = engine;
        dir.write("mesh.yml", text.empty() ? meshText(cxrh) : text);
        mfw::Params p = {{"mesh_config_file", dir.file("mesh.yml")}, {"hnf_cache_size", "256KB"}};
        for (const auto& e : extra)
            p[e.first] = e.second;
        mfw::ComponentFactory* f = makeHLN310_Factory();
        component.reset(dynamic_cast<HLN310*>(f->instantiate("css:hln310", &context, p)));
        f->release();
        // The handler is bound before the control ports are connected, so that a message passed on
        // at connection already finds it.
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(t, s); });
        control.connectTo(component->findPort("$control"));
    }
    // The masters go first because they are connected to the component's ports, then the component
    // while control and messages still exist, so a late message has somewhere to go. The member
    // order alone would destroy messages and control before the component.
    ~Mesh() {
        masters.clear();
        component.reset();
    }
    // Init joins the memory path and looks at whether pvbus_m_cml_cfg is connected, so a test that
    // wires this port must do it before calling start(). The reset at the end returns the
    // registers to their reset values.
    void start() {
        control.configure({});
        control.init();
        control.reset(0);
    }
    // Adds a bus master named test.cpu0, test.cpu1 and so on, connects it to the given port and
    // returns a generator for it. The master is kept in the list because the connection and the
    // generator need it alive until the mesh is torn down.
    pv::TransactionGenerator& master(const std::string& port) {
        masters.emplace_back(new pv::BusMaster("test.cpu" + std::to_string(masters.size()), nullptr));
        masters.back()->pvbus_m.connectTo(component->findPort(port));
        return *masters.back()->control.createTransactionGenerator();
    }
    mfw::ComponentBase* child(const std::string& name) {
        for (mfw::ComponentBase* c : component->getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }

    vp_testing::TempDir dir;
    NoEngine context;
    std::unique_ptr<HLN310> component;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
    std::vector<std::unique_ptr<pv::BusMaster>> masters;
};

// A RAM that answers every address of the space with its own mark.
struct Ram {
    // The space is 2^40 bytes, and setAccess takes an inclusive end, hence the - 1. In memory mode
    // a word written through the mesh can be read back straight from this slave, which is how the
    // tests tell where an access ended.
    explicit Ram(const std::string& name) : slave(pv::BusSlave::create(name, nullptr, uint64_t(1) << 40, 16)) {
        slave->setAccess(0, (uint64_t(1) << 40) - 1, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    }
    std::unique_ptr<pv::BusSlave> slave;
};

TEST(MeshComponent, FactoryListsTheMeshAndItsCache) {
    mfw::ComponentFactory* f = makeHLN310_Factory();
    // The count is exact: the mesh itself is listed under the empty path and the cache under
    // hln310_cache, so a further entry needs a change here.
    ASSERT_EQ(f->getSubcomponentCount(), 2u);
    EXPECT_EQ(f->getSubcomponent(0)->instancePath, "");
    EXPECT_EQ(f->getSubcomponent(1)->instancePath, "hln310_cache");
    EXPECT_STREQ(f->getSubcomponent(0)->targetInfo->targetName, "HLN310");
    f->release();
    EXPECT_TRUE(gen::isModelFactory("HLN310"));
    // Each mesh made sends one usage record to the engine.
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    // The engine is declared before the mesh, so it is there when the factory looks for it and
    // outlives the component. Comparing the whole vector also fails on a second record.
    Engine engine;
    Mesh m(false, {}, &engine);
    EXPECT_EQ(engine.records, std::vector<std::string>{"QevIP/HLN310"});
}

// The parameters a debugger lists for the mesh: ids, default texts and the help texts, as the
// mesh's own users have them (the texts end in a blank where they do).
TEST(MeshComponent, ParameterTableWithItsHelpTexts) {
    const std::string ffff = "The input value is a string, for example '0xffff' or 'ffff' ";
    const std::string sci = " port, indicates if the port is managed by System Coherency Interface for coherency domain "
                            "entry/exit \n1 = Managed by SCI, 0 = Managed by Software. " + ffff;
    const std::string map = " port num and %1 nodeid, for example 0=0x14,1=0x48";
    // The mark %1 is replaced by the node kind. With "rni" and true the text begins "A string
    // parameter to define relation between rni port num and rni nodeid" and ends with the
    // sentences on 3 ports per node; with false it stops after "1=0x48".
    auto mapText = [&](const std::string& kind, bool ports3) {
        std::string t = "A string parameter to define relation between " + kind + map;
        t.replace(t.find("%1"), 2, kind);
        if (ports3)
            t += ". Each " + kind + " node covers 3 ports, so port num is multiplied by 3 to cover 3 consecutive "
                 "ports. So, the ports assigned will be 0,1,2=0x14 and 3,4,5=0x48";
        return t;
    };
    // The id is part of what a debugger sees, so it is compared as given, gaps such as 6 to 10
    // included. An empty default text is not compared either, and force_on_from_start has its help
    // checked point by point further down.
    struct Case {
        uint32_t id;
        const char* name;
        const char* defaultText;
        std::string help; // empty: not compared
    } cases[] = {
        {1, "cache_state_modelled", "", "Model the cache state."},
        {2, "hnf_cache_size", "128KB", "HNF Node Cache size in KB/MB e.g. 128KB, 2MB"},
        {3, "acchannelen_rnf", "0",
         "For each rnf port, indicates if the port is populated with a snoop responding device or not\n" + ffff},
        {4, "acchannelen_rni", "0",
         "For each rni port, indicates if the port is populated with a dvm responding device or not. \n" + ffff},
        {5, "periphbase", "", "Value for PERIPHBASE. Bits [25:0] are treated 0"},
        {11, "default_hni_port", "", "HNI port number that is the default boot target."},
        {16, "rnf_sci_enable", "0x0", "For each rnf" + sci},
        {17, "rni_sci_enable", "0x0", "For each rni" + sci},
        {18, "force_on_from_start", "", ""},
        {19, "mesh_config_file", "", "Name of a file containing mesh placement of hln310 components"},
        {20, "rnf_index_to_nodeid", "", mapText("rnf", false)},
        {21, "rni_index_to_nodeid", "", mapText("rni", true)},
        {22, "rnd_index_to_nodeid", "", mapText("rnd", true)},
        {23, "snf_index_to_nodeid", "", mapText("snf", false)},
        {24, "sbsx_index_to_nodeid", "", mapText("sbsx", false)},
        {25, "hni_index_to_nodeid", "", mapText("hni", false)},
        {26, "enable_snf_hashing", "",
         "Enable support of multi snf port via hnf hashing, 3sn and 6sn load distribution. Works only if "
         "cache_state_modelled = 1"},
        {28, "enable_logger", "", "Enable PVBusLoggers for the downstream ports in the HLN model."},
        {30, "revision", "r1p1", "Component revision. Currently r1p1 and r3p0 are supported."},
        {31, "force_rnsam_internal", "", "Force all RNSAMs to be internal independently of the mesh topology."},
        {32, "print_hln_ccix_config", "", "Print information about the CCIX configuration."},
        {33, "skip_hln_config_check", "",
         "Skip any topology configuration checks. The maximum number of devices per type not verified."},
        {34, "print_hln_config", "", "Print the mesh topology and children pointers acquired from the YML file."},
    };
    // The long help text of force_on_from_start makes these points, in this order.
    const char* const forceOnPoints[] = {"start up with snooping disabled",
                                         "managed by the System Coherency Interface (rnf_sci_enable, rni_sci_enable)",
                                         "no effect for those ports",
                                         "_not_ managed by the System Coherency Interface",
                                         "acchannelen_rnf allows it",
                                         "so software need not switch snoops",
                                         "rnf_upstream_reset_state[], to be connected for every port",
                                         "never in reset and always snooped if ACCHANNELENSx allows it",
                                         "\"received a snoop request whilst it was in reset\"",
                                         "overwritten by the next change of rnf_upstream_reset_state[]",
                                         "or by the interconnect reset",
                                         "may confuse the software",
                                         "cleaning shared dirty data before reset"};
    Mesh m;
    // The map points into the list the component hands out, so m has to stay alive while it is
    // used.
    std::map<std::string, const vrtapi::HUVEParameterInfo_t*> listed;
    for (const auto& info : m.component->getParameterInfos())
        listed[info.name] = &info;
    // The size check catches a parameter that the mesh lists but the table lacks; the loop below
    // catches the opposite case.
    EXPECT_EQ(listed.size(), std::size(cases));
    for (const Case& c : cases) {
        auto it = listed.find(c.name);
        ASSERT_NE(it, listed.end()) << c.name;
        EXPECT_EQ(it->second->id, c.id) << c.name;
        if (*c.defaultText) {
            EXPECT_STREQ(it->second->defaultString, c.defaultText) << c.name;
        }
        if (!c.help.empty()) {
            EXPECT_EQ(it->second->description, c.help) << c.name;
        }
    }
    // Every bool lists the limits 0 and 1.
    for (const auto& [name, info] : listed)
        if (info->dataType == vrtapi::HUVE_PARAM_BOOL) {
            EXPECT_EQ(info->minValue, 0) << name;
            EXPECT_EQ(info->maxValue, 1) << name;
        }
    const std::string forceOn = listed.at("force_on_from_start")->description;
    // Each search starts where the last point was found, so the points must come in the listed
    // order. A missing or misplaced one gives npos, and the failure prints it with the whole help
    // text.
    std::size_t at = 0;
    for (const char* point : forceOnPoints) {
        const std::size_t found = forceOn.find(point, at);
        ASSERT_NE(found, std::string::npos) << point << "\n" << forceOn;
        at = found;
    }
}

// A parameter the composition leaves out is read at the default the mesh lists for it.
TEST(MeshComponent, AnAbsentParameterTakesItsListedDefault) {
    // The first mesh gets no force_rnsam_internal at all and must read it as the listed default,
    // 1. The second passes 0, which shows that the accessor follows the parameter and is not
    // simply fixed at true.
    Mesh absent;
    const vrtapi::HUVEParameterInfo_t* listed = nullptr;
    for (const auto& info : absent.component->getParameterInfos())
        if (std::string(info.name) == "force_rnsam_internal")
            listed = &info;
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->defaultValue, 1);
    EXPECT_TRUE(absent.component->configuration().forceRnsamInternal());
    Mesh off(false, {{"force_rnsam_internal", "0"}});
    EXPECT_FALSE(off.component->configuration().forceRnsamInternal());
}

TEST(MeshComponent, CacheChildParameters) {
    // In the first row the upstream ports are 2 RN-F + (1 RN-I + 1 RN-D) * 3 = 8, and 3670016 is
    // 14 * 256 KB, the 4 HN-F with the 10 sizing slices. In the second, with a CXRH and 3 HN-I,
    // the size is twice that, and the 2 additional HN-I raise the downstream ports from 5 to 7.
    struct Case {
        uint32_t hnf, rnf, rni, rnd, cxrh, hni;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {4, 2, 1, 1, 0, 1,
         {{"cache_size_in_bytes", "3670016"}, {"num_upstream_ports", "8"}, {"num_full_ace_ports", "2"},
          {"num_downstream_ports", "5"}, {"num_master_io_ports", "1"}, {"num_cache_partitions", "4"},
          {"num_cache_ways", "16"}, {"handling_of_upstream_snoop_requests", "terminate"}, {"force_on_from_start", "1"}}},
        {4, 2, 1, 1, 1, 3, {{"cache_size_in_bytes", "7340032"}, {"num_downstream_ports", "7"}, {"num_master_io_ports", "3"}}},
    };
    for (const Case& c : cases) {
        hln310_configuration cfg;
        cfg.setNumHnf(c.hnf);
        cfg.setNumRnf(c.rnf);
        cfg.setNumRni(c.rni);
        cfg.setNumRnd(c.rnd);
        cfg.setNumCxrh(c.cxrh);
        cfg.setNumHni(c.hni);
        // The parameters are computed from a bare configuration, with no mesh built. The value of
        // force_on_from_start is passed in as a parameter of the mesh and must come out unchanged.
        // Only the entries in expected are checked, so others may be present.
        const mfw::Params p = system_cache::cacheParameters(cfg, {{"force_on_from_start", "1"}});
        for (const auto& e : c.expected) {
            auto it = p.find(e.first);
            ASSERT_NE(it, p.end()) << e.first;
            EXPECT_EQ(it->second, e.second) << e.first;
        }
    }
}

TEST(MeshComponent, SlaveNodeHashingOnlyWithTheCacheStateModelled) {
    // Hashing needs both parameters at 1, so either one at 0 turns it off. The null row leaves
    // enable_snf_hashing out to show that it is off by default.
    struct Case {
        const char* hashing;
        const char* modelled;
        bool on;
    } cases[] = {{"1", "1", true}, {"1", "0", false}, {"0", "1", false}, {nullptr, "1", false}};
    for (const Case& c : cases) {
        mfw::Params p = {{"cache_state_modelled", c.modelled}};
        if (c.hashing)
            p["enable_snf_hashing"] = c.hashing;
        Mesh m(false, p);
        const system_cache_cml& s = m.component->systemCache();
        EXPECT_EQ(s.snHashing, c.on) << (c.hashing ? c.hashing : "-") << c.modelled;
        EXPECT_EQ(s.firstIoPort, 1u) << "one SN-F before the HN-I outputs";
        EXPECT_EQ(s.configBase, m.component->configuration().periphbase());
        // The shell keeps a configuration of its own, equal to the component's.
        const hln_base_config* copy = s.configurationCopy();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, static_cast<const hln_base_config*>(&m.component->configuration()));
        EXPECT_EQ(copy->hnfCount(), m.component->configuration().hnfCount());
        EXPECT_EQ(copy->snfCount(), m.component->configuration().snfCount());
        EXPECT_EQ(copy->periphbase(), m.component->configuration().periphbase());
    }
}

TEST(MeshComponent, TwelveMemorySideNodesBuildAndKeepTheIoPorts) {
    // 8 SN-F and 4 SBSX: more than the 8 memory ports, within the 16 the mesh takes.
    const auto node = meshCrosspoint;
    const auto dev = meshDevice;
    const std::string text = "{ spec: { size: { x: 4, y: 2 } }, nodes: [ " + node(0, 0, dev("RNF", 0), dev("RNI", 4)) +
                             ", " + node(1, 0, dev("HND", 8), dev("HNF", 12)) + ", " + node(2, 0, dev("SNF", 16), dev("SNF", 20)) +
                             ", " + node(3, 0, dev("SNF", 24), dev("SNF", 28)) + ", " + node(0, 1, dev("SNF", 32), dev("SNF", 36)) +
                             ", " + node(1, 1, dev("SNF", 40), dev("SNF", 44)) + ", " + node(2, 1, dev("SBSX", 48), dev("SBSX", 52)) +
                             ", " + node(3, 1, dev("SBSX", 56), dev("SBSX", 60)) + " ] }";
    // This text replaces the standard mesh, so the HN-I outputs start at 8 + 4 = 12. Only the
    // first 8 memory-side nodes get a pvbus_m_snf port; the others are still counted, which keeps
    // the HN-I outputs clear of them.
    Mesh m(false, {}, nullptr, text);
    for (const auto& msg : m.messages)
        EXPECT_NE(msg.second, hln_base_config::kFatal) << msg.first;
    EXPECT_EQ(m.component->configuration().snfCount(), 8u);
    EXPECT_EQ(m.component->configuration().sbsxCount(), 4u);
    EXPECT_EQ(m.component->systemCache().firstIoPort, 12u) << "the HN-I outputs follow all twelve";
    Ram io("test.io");
    m.component->findPort("pvbus_m_hni[0]").connectTo(io.slave->pvbus_s);
    m.start();
}

TEST(MeshComponent, RequestersReachTheCacheAndTheIoAndRegisterSides) {
    Mesh m;
    // The standard mesh must build without a single message, whatever its severity.
    EXPECT_TRUE(m.messages.empty());
    Ram io("test.io");
    m.component->findPort("pvbus_m_hni[0]").connectTo(io.slave->pvbus_s);
    m.start();
    ASSERT_NE(m.child("hln310_cache"), nullptr);
    ASSERT_NE(m.child("snf_mapper"), nullptr);
    ASSERT_NE(m.child("hnf_exclusive_monitor"), nullptr);
    ASSERT_NE(m.child("hni_exclusive_monitor0"), nullptr);
    EXPECT_EQ(m.child("hni_exclusive_monitor1"), nullptr);
    // The configuration space's side: the child "RegisterInterface" with its "bus_slave", whose
    // "pvbus_s" it publishes as its own; the cache's downstream port 2 is wired to it.
    ASSERT_NE(m.child("RegisterInterface"), nullptr);
    auto* registers = dynamic_cast<mfw::Component*>(m.child("RegisterInterface"));
    EXPECT_EQ(registers, &m.component->registerInterface());
    ASSERT_NE(registers, nullptr);
    ASSERT_EQ(registers->getChildren().size(), 1u);
    EXPECT_EQ(registers->getChildren().front()->getName(), "bus_slave");
    // The ports are compared by address: the register interface hands out its child's port itself,
    // not one of its own that forwards to it.
    EXPECT_EQ(registers->lookupPort("pvbus_s"), &registers->getChildren().front()->findPort("pvbus_s"));
    // Before the maps are programmed every request goes to the default HN-I.
    pv::TransactionGenerator& rnf1 = m.master("pvbus_s_rnf[1]");
    pv::TransactionGenerator& rnd = m.master("pvbus_s_rni[5]");
    // The write enters the cache at upstream port 1 and the read at 2 + 5 = 7, the last one wired.
    // Both have to reach the same RAM behind pvbus_m_hni[0], so reading 0x5A5A back proves the
    // route for both sides.
    ASSERT_TRUE(rnf1.write32(0x80001000, 0x5A5A));
    uint32_t v = 0;
    ASSERT_TRUE(rnd.read32(0x80001000, &v));
    EXPECT_EQ(v, 0x5A5Au);
    // The configuration space answers at periphbase: the first node's first word.
    const auto& first = *m.component->registerHandler().nodesByRegion().begin();
    // The region number is shifted by 14, so each region takes 16 KB above the periphbase
    // 0x2C000000: region 2 would start at 0x2C008000. The read is made secure, because the
    // register side treats non-secure reads of secure locations as a case of their own.
    uint64_t id = 0, expected = 0;
    rnf1.setNonSecure(false);
    ASSERT_TRUE(rnf1.read64(0x2C000000 + (uint64_t(first.first) << 14), &id));
    ASSERT_TRUE(first.second->readSlot(0, expected));
    EXPECT_EQ(id, expected);
}

TEST(MeshComponent, UnwiredRequestPortsStayUnconnectedInside) {
    Mesh m;
    m.start();
    // Ports 0 to 5 of the RN-I side belong to the RN-D and the RN-I; port 6 leads nowhere.
    pv::TransactionGenerator& spare = m.master("pvbus_s_rni[6]");
    // The read ends at an unconnected bus port, which prints a diagnostic. Both streams are
    // captured to keep it out of the test's output, but only stderr is searched for the text. Each
    // capture has to be ended again, as gtest allows one per stream at a time.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    uint32_t v = 0;
    EXPECT_FALSE(spare.read32(0x1000, &v));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
}

TEST(MeshComponent, PortsArePublishedWithTheirCounts) {
    Mesh m;
    struct Case {
        const char* name;
        int count;
    } cases[] = {{"pvbus_s_rnf", 64},          {"pvbus_s_rni", 96},           {"pvbus_m_snf", 8},
                 {"pvbus_m_hni", 16},          {"rnf_sci_s", 64},             {"rni_sci_s", 96},
                 {"rnf_upstream_reset_in", 64}, {"rni_upstream_reset_in", 96}, {"event_downstream_link0_signal", 6},
                 {"event_upstream_link2_signal", 6}};
    // In each array the last element, count - 1, must exist and the next must not; for pvbus_s_rni
    // these are 95 and 96. An unknown element is answered with a NullPort and not with a null
    // pointer, hence the casts. Output of the failing look-up is captured and dropped.
    for (const Case& c : cases) {
        EXPECT_EQ(dynamic_cast<mfw::NullPort*>(&m.component->findPortArrayElement(c.name, c.count - 1)), nullptr) << c.name;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mfw::Port& past = m.component->findPortArrayElement(c.name, c.count);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(dynamic_cast<mfw::NullPort*>(&past), nullptr) << c.name;
    }
    for (const char* name : {"reset_in", "event_clusters", "pvbus_m_cml", "pvbus_s_cml", "pvbus_m_cml_cfg"})
        EXPECT_EQ(dynamic_cast<mfw::NullPort*>(&m.component->findPort(name)), nullptr) << name;
    // The configuration-path master behind "pvbus_m_cml_cfg" goes by its own name.
    EXPECT_EQ(m.component->registerHandler().busMaster().getName(), "cml_cfg_m");
}

// The arrays beyond what the mesh wires are made as they are looked up: names outside them find
// nothing, each port is made once under its name, the listing has every element, and an element
// unpublished stays unpublished.
TEST(MeshComponent, ArrayPortsAreFoundByTheirNamesOnlyAndAllListed) {
    Mesh m;
    HLN310& c = *m.component;
    // These names are all close to a valid one: a leading zero, an empty index, an index past the
    // end, trailing characters, no index, a negative index or a missing bracket. They must give
    // null, since a row accepts only the exact spelling of one of its elements.
    for (const char* name : {"pvbus_s_rnf[01]", "pvbus_s_rnf[]", "pvbus_m_snf[8]", "rni_sci_s[1x]", "pvbus_s_rnf",
                             "rni_upstream_reset_in[96]", "pvbus_m_hni[-1]", "rnf_sci_s[0", "pvbus_s_rni[1000]"})
        EXPECT_EQ(c.lookupPort(name), nullptr) << name;
    mfw::Port* p = c.lookupPort("pvbus_s_rni[95]");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "pvbus_s_rni[95]");
    // The second look-up finds the port among the published ones and must give the same object,
    // and so must the array itself. A port made twice would leave connections on one that nobody
    // uses.
    EXPECT_EQ(c.lookupPort("pvbus_s_rni[95]"), p);
    EXPECT_EQ(&c.pvbus_s_rni[95], p);
    // An element that was made and then taken out of publication must stay hidden. A row's lookup
    // makes only elements that do not exist yet, so it cannot bring this one back; this is also
    // why rnf_sci_s counts 63 below.
    ASSERT_NE(c.unpublishPort("rnf_sci_s[63]"), nullptr);
    EXPECT_EQ(c.lookupPort("rnf_sci_s[63]"), nullptr);
    const std::pair<std::string, unsigned> arrays[] = {
        {"pvbus_s_rnf", 64}, {"pvbus_s_rni", 96}, {"pvbus_m_snf", 8}, {"pvbus_m_hni", 16}, {"rnf_sci_s", 63},
        {"rni_sci_s", 96}, {"rnf_upstream_reset_in", 64}, {"rni_upstream_reset_in", 96}};
    for (const auto& a : arrays) {
        unsigned listed = 0;
        // The listing has to include the elements that nobody looked up. The prefix takes in the
        // bracket, so that one array is not counted for another whose name begins the same.
        for (const auto& e : c.getPublishedPorts()) listed += e.first.compare(0, a.first.size() + 1, a.first + "[") == 0;
        EXPECT_EQ(listed, a.second) << a.first;
    }
}

TEST(MeshComponent, InterconnectSendsMemoryThroughTheCcixPathOnlyWithCxrhAndItsMaster) {
    // The detour needs both conditions, so one alone, a connected configuration port without a
    // CXRH or a CXRH without the connection, must leave the direct path in place.
    struct Case {
        bool cxrh, cfgConnected;
        bool throughCml;
    } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        Mesh m(c.cxrh);
        // Nothing is connected to pvbus_s_cml, so in the third case the word stays in cml and does
        // not come back to memory.
        Ram memory("test.memory"), cml("test.cml"), cfg("test.cfg");
        m.component->findPort("pvbus_m_snf[0]").connectTo(memory.slave->pvbus_s);
        // The CCIX path's far side: whatever leaves on pvbus_m_cml lands in its own RAM.
        m.component->findPort("pvbus_m_cml").connectTo(cml.slave->pvbus_s);
        if (c.cfgConnected)
            m.component->findPort("pvbus_m_cml_cfg").connectTo(cfg.slave->pvbus_s);
        m.start();
        // Requester 0 sends everything on the home-node path, HN-F 0 serves it from SN-F 0.
        hln310_register_handler& h = m.component->registerHandler();
        h.setSamEnabled(0, true);
        h.addTargetGroup(0, 0xFFFFFFFF, 0, int32_t(HNF_NODE), 0);
        h.hnfSam(0).defaultSn = 0;
        ASSERT_TRUE(m.master("pvbus_s_rnf[0]").write32(0x1000, 0xC0DE)) << c.cxrh << c.cfgConnected;
        // Reads the RAM directly with a master of its own, past the mesh. The generator is
        // declared after the master and is therefore destroyed before it.
        auto holds = [](Ram& r) {
            pv::BusMaster peek("test.peek", nullptr);
            peek.pvbus_m.connectTo(r.slave->pvbus_s);
            std::unique_ptr<pv::TransactionGenerator> g(peek.control.createTransactionGenerator());
            uint32_t v = 0;
            return g->read32(0x1000, &v) && v == 0xC0DE;
        };
        EXPECT_EQ(holds(cml), c.throughCml) << c.cxrh << c.cfgConnected;
        EXPECT_EQ(holds(memory), !c.throughCml) << c.cxrh << c.cfgConnected;
    }
}

TEST(MeshComponent, ResetInAtZeroResetsTheRegisters) {
    Mesh m;
    m.start();
    hln310_register_handler& h = m.component->registerHandler();
    // A plain read-write register of some node.
    Register* reg = nullptr;
    // Takes the first register whose bits can be changed freely: neither an upper word nor narrow,
    // read-write, and with a write mask of all ones. With a smaller mask the flipped bits might
    // not be kept, and the comparison after the reset would prove nothing.
    for (const auto& [region, node] : h.nodesByRegion()) {
        node->forEachWord([&](uint32_t, const ComponentBase::Slot& s) {
            if (!reg && !s.upperWord && !s.narrow && s.reg->accessKind() == kReadWrite && s.reg->getWriteMask() == ~uint64_t(0))
                reg = s.reg;
        });
        if (reg)
            break;
    }
    ASSERT_NE(reg, nullptr);
    // The value after start() is the reset value, as start() ends with a reset. Flipping 0xF0
    // changes four bits whatever the value is, for example 0x0 to 0xF0.
    const uint64_t before = reg->get();
    mfw::Signal driver;
    driver.connectTo(m.component->findPort("reset_in"));
    struct Case {
        mfw::Signal::State state;
        bool resets;
    } cases[] = {{mfw::Signal::Clear, false}, {mfw::Signal::Set, true}};
    // Clear comes first and must leave the changed value; Set must restore it. The register is
    // changed again before each signal, so the second round does not depend on the first.
    for (const Case& c : cases) {
        reg->set(before ^ 0xF0);
        driver.setValue(c.state);
        EXPECT_EQ(reg->get(), c.resets ? before : (before ^ 0xF0)) << int(c.state);
    }
}

TEST(MeshComponent, TraceSourcesOfTheTop) {
    Mesh m;
    m.start();
    mfw::ComponentTrace& t = m.component->debugObject()->componentTrace();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < t.getNumOfTraceSources(); ++i)
        names.push_back(t.getTraceSource(i)->getName());
    // The eleven of the top (the set lists its sources by name) and the register model's.
    const std::vector<std::string> top = {"HLN310_OCM_Routing",
                                          "HLN310_Invalid_OCM_Region",
                                          "MemoryMapped_Read",
                                          "MemoryMapped_Write",
                                          "ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg",
                                          "ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg",
                                          "ArchMsg.Warning.MemoryMapped_ReadReserved",
                                          "ArchMsg.Warning.MemoryMapped_WriteReserved",
                                          "ArchMsg.Warning.MemoryMapped_NonSecureAccess",
                                          "HLN310_Downstream_Routing",
                                          "HLN310_Cache_Routing"};
    // A register model that belongs to no mesh lists its own sources, so the test need not repeat
    // their names. Multisets are compared, because a source registered twice has to fail as well,
    // while the order is left free.
    hln310_register_handler model;
    mfw::ComponentTrace modelSet;
    model.registerTraceSources(modelSet);
    std::multiset<std::string> expected(top.begin(), top.end());
    for (uint32_t i = 0; i < modelSet.getNumOfTraceSources(); ++i)
        expected.insert(modelSet.getTraceSource(i)->getName());
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), expected);
    for (const char* n : {"event_propagation_upstream", "event_propagation_downstream", "Warning.event_smp_mode"})
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
}

// What a trace plugin sees of the top's eleven sources: descriptions, fields in order with their
// descriptions and sizes (texts: their most characters).
TEST(MeshComponent, TopTraceSourcesDescribeTheirFields) {
    // The text flag decides which getter the size is held against: getMaxSize() for REG_NAME with
    // 40, getSize() for a number such as OFFSET with 4 bytes.
    struct Field {
        const char* name;
        bool text;
        uint16_t size;
        const char* description;
    };
    struct Source {
        const char* name;
        const char* description;
        std::vector<Field> fields;
    } sources[] = {
        {"MemoryMapped_Write",
         "Trace write to a memory-mapped register.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."},
          {"VALUE", false, 8, "Value written."},
          {"UPDATED_VALUE", false, 8, "New value read back from the register; for write-only registers this will be equal to VALUE."},
          {"NS", false, 1, "Access is non-secure."},
          {"REG_NAME", true, 40, "Name of the register being written."}}},
        {"MemoryMapped_Read",
         "Trace read from a memory-mapped register.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."},
          {"VALUE", false, 8, "Value returned."},
          {"NS", false, 1, "Access is non-secure."},
          {"REG_NAME", true, 40, "Name of the register being read."}}},
        {"ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg",
         "DISPLAY Read-only register %{REG_NAME} attempting to be written with value %{VALUE}.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."},
          {"VALUE", false, 8, "Value written."},
          {"REG_NAME", true, 40, "Name of the register being written."}}},
        {"ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg",
         "DISPLAY Write-only register %{REG_NAME} attempting to be read.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."},
          {"REG_NAME", true, 40, "Name of the register being read."}}},
        {"ArchMsg.Warning.MemoryMapped_WriteReserved",
         "DISPLAY Reserved location attempting to be written with value %{VALUE}.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."},
          {"VALUE", false, 8, "Value written."}}},
        {"ArchMsg.Warning.MemoryMapped_ReadReserved",
         "DISPLAY Reserved location attempting to be read.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."}}},
        {"ArchMsg.Warning.MemoryMapped_NonSecureAccess",
         "DISPLAY Secure location attempting to be read from non-secure regime.",
         {{"OFFSET", false, 4, "Offset of address within the HLN310."}}},
        {"HLN310_Cache_Routing",
         "DISPLAY Access to memory location %{ADDR} is routed to System Cache.",
         {{"ADDR", false, 8, "Address of memory location being accessed."}}},
        {"HLN310_Downstream_Routing",
         "DISPLAY Access to memory location %{ADDR} is routed to %{TYPE} port %{PORT}.",
         {{"ADDR", false, 8, "Address of memory location being accessed."},
          {"PORT", false, 4, "Downstream port number to which access is routed."},
          {"TYPE", true, 10, "Downstream port type to which access is routed."}}},
        {"HLN310_OCM_Routing",
         "DISPLAY Access to memory location %{ADDR} is routed to OCM offset %{OFFSET}.",
         {{"ADDR", false, 8, "Address of memory location being accessed."},
          {"OFFSET", false, 4, "OFFSET in OCM memory location to which access is routed."}}},
        {"HLN310_Invalid_OCM_Region",
         "DISPLAY OCM region %{OCM_REGION_START}-%{OCM_REGION_END} does not belong to Cache region %{CACHE_REGION_START}-%{CACHE_REGION_END}.",
         {{"CACHE_REGION_START", false, 8, "Start Address of memory location that belongs to the Cache."},
          {"CACHE_REGION_END", false, 8, "End Address of memory location that belongs to the Cache."},
          {"OCM_REGION_START", false, 8, "Start Address of OCM region."},
          {"OCM_REGION_END", false, 8, "End Address of OCM region."}}},
    };
    Mesh m;
    m.start();
    mfw::ComponentTrace& t = m.component->debugObject()->componentTrace();
    for (const Source& want : sources) {
        const RZO::v1::TraceSource* s = nullptr;
        for (uint32_t i = 0; i < t.getNumOfTraceSources(); ++i)
            if (std::string(t.getTraceSource(i)->getName()) == want.name)
                s = t.getTraceSource(i);
        ASSERT_NE(s, nullptr) << want.name;
        EXPECT_STREQ(s->getDescription(), want.description) << want.name;
        // The count is asserted before the loop, because getField(i) is then called for each
        // expected index. Fields are compared by position, so exchanging two of them fails even if
        // both are still there.
        ASSERT_EQ(s->getNumFields(), want.fields.size()) << want.name;
        for (uint32_t i = 0; i < want.fields.size(); ++i) {
            const Field& f = want.fields[i];
            const auto* got = s->getField(i);
            EXPECT_STREQ(got->getName(), f.name) << want.name;
            EXPECT_STREQ(got->getDescription(), f.description) << want.name << "." << f.name;
            EXPECT_EQ(f.text ? got->getMaxSize() : got->getSize(), f.size) << want.name << "." << f.name;
        }
    }
}

TEST(MeshComponent, OnChipMemoryPagesLeaveTheCacheForTheOnChipMemory) {
    Mesh m;
    Ram memory("test.memory");
    m.component->findPort("pvbus_m_snf[0]").connectTo(memory.slave->pvbus_s);
    m.start();
    // (4 HN-F + 10) x 256 KB of on-chip memory behind the cache's port 1.
    simple_ocm& ocm = m.component->ocm();
    EXPECT_EQ(ocm.capacity(), 14u * 0x40000);
    ASSERT_NE(m.child("ocm_decoder"), nullptr);
    ASSERT_NE(m.child("bus_slave_ocm"), nullptr);
    hln310_register_handler& h = m.component->registerHandler();
    h.setSamEnabled(0, true);
    h.addTargetGroup(0, 0xFFFFFFFF, 0, int32_t(HNF_NODE), 0);
    h.hnfSam(0).defaultSn = 0;
    // The on-chip region runs from 0x100000 to 0x1FFFFF, and the checks below expect an address at
    // its distance from the start: 0x100040 at offset 0x40 and 0x1FF000 at offset 0xFF000.
    ocm.defineOcmRegion(0, 0x100000, 0x1FFFFF, 0x100000);
    ocm.markOcmRegion(0, true);
    // The map and the region were set by direct calls and not through the registers, so the cache
    // is told here; a route it already holds could otherwise go on being used.
    m.component->systemCache().announceBusMapChange();
    pv::TransactionGenerator& rnf = m.master("pvbus_s_rnf[0]");
    struct Case {
        uint64_t address;
        bool onChip;
    } cases[] = {{0x100040, true}, {0x1FF000, true}, {0x200040, false}};
    // Each address is written and read through the mesh and then looked for in both memories.
    // 0x200040 lies just past the region and has to land in the RAM behind pvbus_m_snf[0] instead.
    // One value serves all cases, since each check looks at its own address only.
    for (const Case& c : cases) {
        ASSERT_TRUE(rnf.write32(c.address, 0xBEEF)) << std::hex << c.address;
        uint32_t v = 0;
        ASSERT_TRUE(rnf.read32(c.address, &v));
        EXPECT_EQ(v, 0xBEEFu);
        EXPECT_EQ(ocm.readOcmWord(0, uint32_t(c.address - 0x100000)) == 0xBEEF, c.onChip) << std::hex << c.address;
        pv::BusMaster peek("test.peek", nullptr);
        peek.pvbus_m.connectTo(memory.slave->pvbus_s);
        std::unique_ptr<pv::TransactionGenerator> g(peek.control.createTransactionGenerator());
        ASSERT_TRUE(g->read32(c.address, &v));
        EXPECT_EQ(v == 0xBEEF, !c.onChip) << std::hex << c.address;
    }
}

// Records what a signal receives.
struct Receiver {
    // The lambda holds this, so a Receiver must stay where it was made while its port is
    // connected.
    Receiver() { port.setValue.bindFunction([this](mfw::Signal::State v) { seen.push_back(int(v)); }); }
    mfw::Signal port;
    std::vector<int> seen;
};

TEST(MeshComponent, EventsCrossOpenLinksOnlyInSmpMode) {
    // The home agent's SMP-mode bit is writable from r3p0 on.
    Mesh m(true, {{"revision", "r3p0"}});
    m.start();
    hln310_register_handler& h = m.component->registerHandler();
    // The one CXRH of this mesh gives one CCIX node, so element 0 of a link is the only one that
    // can carry a cluster event.
    ASSERT_EQ(m.component->events().ccixNodeCount(), 1u);
    Receiver clusters, link0, link1;
    m.component->findPort("event_clusters").connectTo(clusters.port);
    m.component->findPortArrayElement("event_downstream_link0_signal", 0).connectTo(link0.port);
    m.component->findPortArrayElement("event_downstream_link1_signal", 0).connectTo(link1.port);
    mfw::Signal fromCluster, fromLink;
    fromCluster.connectTo(m.component->findPort("event_clusters"));
    // Element 4 has no node behind it, but linkEvent uses the element only for its trace and
    // chooses by link, so the event still arrives.
    fromLink.connectTo(m.component->findPortArrayElement("event_upstream_link0_signal", 4));
    // Outside SMP mode nothing crosses (the receiver on the cluster side hears only its peer).
    fromCluster.setValue(mfw::Signal::Set);
    // The count is taken after the cluster's own signal, so that whatever the receiver heard of it
    // is not mistaken for a link event.
    const std::size_t heard = clusters.seen.size();
    fromLink.setValue(mfw::Signal::Set);
    EXPECT_TRUE(link0.seen.empty());
    EXPECT_EQ(clusters.seen.size(), heard);
    // SMP mode; link 1 closed (bit 8 of its link register).
    mesh_test::write64(h.cxhaAuxCtl[0], uint64_t(1) << 16);
    ASSERT_TRUE(h.smpModeEnabled());
    mesh_test::write64(h.cxhaLinkCtl[1], 0x100); // the gateway's own link register takes the value
    // Link 0 keeps bit 8 clear and passes the event on, while link 1 now reads 0x100 and must stay
    // silent.
    fromCluster.setValue(mfw::Signal::Clear);
    EXPECT_EQ(link0.seen, std::vector<int>{int(mfw::Signal::Clear)});
    EXPECT_TRUE(link1.seen.empty());
    // A link event reaches the clusters once, and the next cluster event still goes out.
    const std::size_t before = clusters.seen.size();
    fromLink.setValue(mfw::Signal::Set);
    // Exactly one more state may arrive, as one node has link 0 open. The echo of the driven
    // signal is dropped by clusterEvent; were it sent back, link0 would hold an extra Set in the
    // last check.
    ASSERT_EQ(clusters.seen.size(), before + 1);
    EXPECT_EQ(clusters.seen.back(), int(mfw::Signal::Set));
    fromCluster.setValue(mfw::Signal::Set);
    EXPECT_EQ(link0.seen, (std::vector<int>{int(mfw::Signal::Clear), int(mfw::Signal::Set)}));
}

TEST(MeshComponent, TheCcixReportGoesToStandardOutput) {
    struct Case {
        const char* print;
        bool reported;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        Mesh m(true, {{"print_hln_ccix_config", c.print}});
        CcixPeer peer;
        m.component->findPort("pvbus_m_cml_cfg").connectTo(peer.slave->pvbus_s);
        m.start();
        hln310_register_handler& h = m.component->registerHandler();
        ASSERT_FALSE(h.nodes().cxraNodes.empty());
        // Clearing here limits the last loop to messages that the link write causes.
        m.messages.clear();
        testing::internal::CaptureStdout();
        // A request agent's link comes up: the configuration goes out and, when asked, the report.
        mesh_test::write64(h.cxraLinkCtl[0], 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(peer.messages.size(), 2u) << "the address ranges, then the configuration";
        // Calling rfind with position 0 tests for a prefix: the output must open with 68 dashes
        // and the heading. With printing off, nothing at all may be written.
        EXPECT_EQ(out.rfind(std::string(68, '-') + "\nSW CCIX configuration from HNF_RN_PHYS_ID register for : ", 0) == 0,
                  c.reported)
            << out;
        if (!c.reported) {
            EXPECT_EQ(out, "");
        }
        for (const auto& msg : m.messages)
            EXPECT_EQ(msg.first.find("SW CCIX configuration"), std::string::npos) << msg.first;
    }
}

TEST(MeshComponentDeathTest, AFatalConfigurationEndsTheRun) {
    // A fatal message ends the process, so the mesh is built inside a death test. gtest matches
    // the text against the child's standard error only, which is why std::cout is sent there
    // first. 5MB is not one of the sizes the message lists.
    EXPECT_DEATH(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            Mesh(false, {{"hnf_cache_size", "5MB"}});
        },
                 "Invalid value of hnf_cache_size specified. Valid values are 128KB, 256KB, 512KB, 1MB, 2MB, 3MB, 4MB");
}

} // namespace

namespace {

TEST(MeshComponent, PrintHlnConfigSendsTheDumpAndTheMemoryMapAsInformation) {
    Mesh m(false, {{"print_hln_config", "1"}});
    m.start();
    // The messages are joined into one text, so the test does not depend on how the dump is split
    // among them.
    std::string info;
    for (const auto& msg : m.messages)
        if (msg.second == hln_base_config::kInfo)
            info += msg.first;
    EXPECT_NE(info.find(" HLN310 Mesh Configuration\n"), std::string::npos) << info;
    EXPECT_NE(info.find("XP0(0,0) = ( RNF_NODE0:RNF_NODE1 )  "), std::string::npos) << info;
    // The RN-D comes before the RN-I on the shared ports: with 3 ports per node it has
    // pvbus_s_rni[0] to [2], which leaves [3] to [5] to the RN-I.
    EXPECT_NE(info.find("  RND_NODE0 = 0x24\tpvbus_s_rni[0]  \tpvbus_s_rni[1]  \tpvbus_s_rni[2]\n"), std::string::npos) << info;
    EXPECT_NE(info.find(m.component->registerHandler().memoryMapText()), std::string::npos);
}

// The memory map is a message of the component the handler is given, and only with
// `print_hln_config`.
TEST(MeshComponent, TheMemoryMapIsOneInformationMessageOfTheComponent) {
    for (const char* print : {"0", "1"}) {
        Mesh m(false, {{"print_hln_config", print}});
        m.start();
        // The start may already have sent the map, so the list is emptied to count the direct call
        // alone.
        m.messages.clear();
        const hln310_register_handler& h = m.component->registerHandler();
        h.printMemoryMap(*m.component);
        if (std::string(print) == "0") {
            EXPECT_TRUE(m.messages.empty());
            continue;
        }
        ASSERT_EQ(m.messages.size(), 1u);
        EXPECT_EQ(m.messages[0].first, h.memoryMapText());
        EXPECT_EQ(m.messages[0].second, hln_base_config::kInfo);
    }
}

} // namespace

namespace {

TEST(MeshComponent, AResetKeepsTheDecodingSoftwareBuilt) {
    Mesh m;
    Ram memory("test.memory"), io("test.io");
    m.component->findPort("pvbus_m_snf[0]").connectTo(memory.slave->pvbus_s);
    m.component->findPort("pvbus_m_hni[0]").connectTo(io.slave->pvbus_s);
    m.start();
    hln310_register_handler& h = m.component->registerHandler();
    pv::TransactionGenerator& rnf = m.master("pvbus_s_rnf[0]");
    // Looks at address 0x2000 in one RAM directly, so the test can tell which side took a write.
    // The writes below use the values 1, 2 and 3 in turn, so a stale word cannot pass for a fresh
    // one.
    auto holds = [](Ram& r, uint32_t value) {
        pv::BusMaster peek("test.peek", nullptr);
        peek.pvbus_m.connectTo(r.slave->pvbus_s);
        std::unique_ptr<pv::TransactionGenerator> g(peek.control.createTransactionGenerator());
        uint32_t v = 0;
        return g->read32(0x2000, &v) && v == value;
    };
    ASSERT_TRUE(rnf.write32(0x2000, 1));
    EXPECT_TRUE(holds(io, 1));
    h.setSamEnabled(0, true);
    h.addTargetGroup(0, 0xFFFFFFFF, 0, int32_t(HNF_NODE), 0);
    h.hnfSam(0).defaultSn = 0;
    m.component->systemCache().announceBusMapChange(); // as after every rebuild of the maps
    ASSERT_TRUE(rnf.write32(0x2000, 2));
    EXPECT_TRUE(holds(memory, 2)) << "the new map is used at once";
    mfw::Signal driver;
    driver.connectTo(m.component->findPort("reset_in"));
    driver.setValue(mfw::Signal::Set);
    ASSERT_TRUE(rnf.write32(0x2000, 3));
    EXPECT_TRUE(holds(memory, 3)) << "the reset returns register values, not the decoding";
    // The I/O side still has the 1 of the first write, so neither later write went there.
    EXPECT_TRUE(holds(io, 1));
}

} // namespace

namespace {

TEST(MeshComponent, DebuggersSeeEveryNodesRegistersUnderTheMesh) {
    Mesh m;
    m.start();
    auto* huve = dynamic_cast<qzs::HUVEInterface*>(m.component->debugObject());
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features{};
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "HLN310");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    // The first node's first register is the first one listed.
    const auto& first = *m.component->registerHandler().nodesByRegion().begin();
    std::string name;
    first.second->forEachWord([&](uint32_t, const ComponentBase::Slot& s) {
        if (name.empty())
            name = s.reg->name();
    });
    bool listed = false;
    for (uint32_t i = 0; i < 64 && !listed; ++i)
        listed = huve->registerName(i) == name;
    EXPECT_TRUE(listed) << name;
}

// A debugger's write of a read-only node register and its read of a write-only one reach the
// node's bank, which refuses them with its own status and leaves the register as it was.
TEST(MeshComponent, DebuggersGetTheNodesOwnRefusalOfAccessesAgainstARegistersKind) {
    Mesh m;
    m.start();
    auto* huve = dynamic_cast<qzs::HUVEInterface*>(m.component->debugObject());
    ASSERT_NE(huve, nullptr);
    const Register *readOnly = nullptr, *writeOnly = nullptr, *readWrite = nullptr;
    for (const auto& [region, node] : m.component->registerHandler().nodesByRegion())
        node->forEachWord([&](uint32_t, const ComponentBase::Slot& s) {
            // The reference r names one of the three pointers, picked by the kind of the register,
            // so the assignment below fills that one if it is still empty. Each pointer ends up
            // with the first register of its kind, or null if there is none.
            const Register*& r = s.reg->isReadOnly() ? readOnly : s.reg->isWriteOnly() ? writeOnly : readWrite;
            if (!r)
                r = s.reg;
        });
    ASSERT_TRUE(readOnly && readWrite);
    // The debugger's number of each register, by its listed name.
    std::map<std::string, uint32_t> numbers;
    std::vector<vrtapi::HUVERegGroup_t> groups(256);
    // Room for 256 groups is given, and n receives how many were returned. Each group's own
    // register count then sizes the buffer for its map.
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVERegGetGroups(0, uint32_t(groups.size()), &n, groups.data()), vrtapi::HUVE_STATUS_OK);
    for (uint32_t g = 0; g < n; ++g) {
        std::vector<vrtapi::HUVERegInfo_t> info(groups[g].numRegsInGroup);
        uint32_t count = 0;
        ASSERT_EQ(huve->HUVERegGetMap(groups[g].groupID, 0, uint32_t(info.size()), &count, info.data()),
                  vrtapi::HUVE_STATUS_OK);
        for (uint32_t i = 0; i < count; ++i)
            numbers[info[i].name] = info[i].regNumber;
    }
    ASSERT_TRUE(numbers.count(readOnly->name())) << readOnly->name();
    ASSERT_TRUE(numbers.count(readWrite->name())) << readWrite->name();

    uint32_t done = 0;
    vrtapi::HUVEReg_t reg;
    reg.regNumber = numbers[readOnly->name()];
    const uint64_t before = readOnly->get();
    // The value goes in lowest byte first. It is the inverse of the current one, so a write that
    // got through would change every bit: a lowest byte of 0x12 would become 0xED.
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = uint8_t(~before >> (8 * i));
    EXPECT_EQ(huve->HUVERegWrite(1, &reg, &done, 1), vrtapi::HUVE_STATUS_GeneralError) << readOnly->name();
    EXPECT_EQ(readOnly->get(), before);
    reg = vrtapi::HUVEReg_t{};
    reg.regNumber = numbers[readOnly->name()];
    EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK);
    if (writeOnly) {
        ASSERT_TRUE(numbers.count(writeOnly->name())) << writeOnly->name();
        reg = vrtapi::HUVEReg_t{};
        reg.regNumber = numbers[writeOnly->name()];
        EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_GeneralError) << writeOnly->name();
    }
    // A register of neither kind takes the debugger's write.
    reg = vrtapi::HUVEReg_t{};
    reg.regNumber = numbers[readWrite->name()];
    EXPECT_EQ(huve->HUVERegRead(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(huve->HUVERegWrite(1, &reg, &done, 1), vrtapi::HUVE_STATUS_OK) << readWrite->name();
}

// A trace plugin that looks through the control port before configure and init finds the top's
// sources; the run keeps them where they are.
TEST(MeshComponent, APluginListsTheTopsSourcesBeforeTheRun) {
    Mesh m;
    // Collects the names of the trace sources, in their order, for each entry of the debug map.
    // Entries without an object, without the trace interface or without sources are left out.
    auto views = [&] {
        mfw::Component::HUVEMap map;
        m.control.populateHUVEMap(map, "");
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& [key, object] : map) {
            auto* t = object ? static_cast<RZO::v1::ComponentTraceInterface*>(
                                   object->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                             : nullptr;
            if (!t) continue;
            for (uint32_t i = 0; i < t->getNumOfTraceSources(); ++i) out[key].push_back(t->getTraceSource(i)->getName());
        }
        return out;
    };
    // Only the construction has run at this point, so the sources found here must have been added
    // by it and not during init.
    const auto before = views();
    auto has = [](const std::vector<std::string>& names, const char* n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    const auto top = before.find(m.component->getName());
    ASSERT_NE(top, before.end());
    for (const char* n : {"HLN310_OCM_Routing", "MemoryMapped_Read", "HLN310_Cache_Routing", "event_propagation_upstream"})
        EXPECT_TRUE(has(top->second, n)) << n;
    m.start();
    // The whole maps are compared, so a source added, lost or moved by the start fails, in the
    // children as well as in the mesh.
    EXPECT_EQ(before, views());
}

} // namespace
