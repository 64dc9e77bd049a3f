/*
 * Drives the CPI plugin from the platform's side, from the built-in plugin table through
 * instantiation and registration to the CPI values its handlers give. Registration is a chain: the
 * plugin asks the simulation for the component registry, finds the core library in it and hands
 * over its factory, which the test then picks up from the fake core library. The fakes carry
 * switches that break one link of that chain at a time. Much of the behaviour shows only as
 * console text, so captures wrap single calls, and a capture has to end before the next one on the
 * same stream starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cpiperclass/cpi_plugin.h"
#include "mfw/simple_component_registry.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "vp_testing/child_process.h"

namespace {

using Factory = mfw::FactoryPluginInterface<CPIPluginInterface>::Factory;

// The core library's side: the component "CPIPluginInterface" that takes the plugin's factory.
class CoreLibrary : public mfw::FactoryRegistry<CPIPluginInterface> {
public:
    // With answer off the component is still found in the registry but yields no interface, which
    // is how the test plays an incompatible core library.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return answer && !std::strcmp(name, "CPIPluginInterface") ? this : nullptr;
    }
    // Stores the factory and the version before it answers, so both are set even when accept is
    // false. The three numbers are joined with dots: 0, 11 and 34 become "0.11.34".
    bool AddFactory(Factory* f, int a, int b, int c) override {
        factory = f;
        version = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
        return accept;
    }
    Factory* factory = nullptr;
    std::string version;
    bool answer = true;
    bool accept = true;
};

// The simulation handed to RegisterSimulation: answers with the component registry.
class Simulation : public vrtapi::CAInterface {
public:
    // Compares the name by content, and gives null for other names or when hasRegistry is off. The
    // registry is a member, so the pointer handed out is good only while this object lives.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return hasRegistry && !std::strcmp(name, "mfw.ComponentRegistry") ? &registry : nullptr;
    }
    mfw::SimpleComponentRegistry registry;
    bool hasRegistry = true;
};

// Returns null when the table has no entry or an empty one, so a test can assert on it instead of
// crashing. The cast relies on the entry answering "PluginFactory0" with a PluginFactory.
RZO::v1::PluginFactory* factory() {
    // The platform links the plugin library whole; a test pulls in the registration by use.
    static volatile auto keep = &CPIPerClassPlugin::Parameters;
    (void)keep;
    const auto& table = mfw::builtinPluginTable();
    auto it = table.find("CPIPerClass");
    if (it == table.end() || !it->second) return nullptr;
    return static_cast<RZO::v1::PluginFactory*>(it->second()->ObtainInterface("PluginFactory0", 1, nullptr));
}

// What one instantiation gave: the instance and the text written meanwhile to both streams. The
// pointer is not owned here; each test has to release the plugin itself.
struct Made {
    RZO::v0::PluginInstance* plugin = nullptr;
    std::string out, err;
};

// Builds a plugin with or without the file path. The path has id 0 but stands second, behind a
// value with id 5, so the plugin must pick it by id and not by position. Without a value the count
// passed is 1, which hides the second entry and leaves only the unrelated one.
Made instantiate(const std::string& path, bool withValue = true) {
    vrtapi::HUVEParameterValue_t values[2] = {{5, vrtapi::HUVE_PARAM_STRING, 0, "other"},
                                             {0, vrtapi::HUVE_PARAM_STRING, 0, path.c_str()}};
    Made m;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The captures are already running here because the plugin reports the outcome of loading
    // while it is being constructed.
    vrtapi::CAInterface* i = factory()->instantiate("ignored", withValue ? 2 : 1, values);
    m.out = testing::internal::GetCapturedStdout();
    m.err = testing::internal::GetCapturedStderr();
    m.plugin = static_cast<RZO::v0::PluginInstance*>(i->ObtainInterface("PluginInstance0", 0, nullptr));
    return m;
}

TEST(CpiPlugin, TheBuiltinEntryGivesTheFactoryWithItsOneParameter) {
    RZO::v1::PluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    // Starts at a value other than the expected 1, so the check below proves that the call wrote
    // the revision. Revision 0 is accepted and answered with 1, while 2 is refused.
    uint32_t rev = 9;
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 0, &rev), f);
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 2, nullptr), nullptr);
    EXPECT_STREQ(f->getType(), "CPI");
    EXPECT_STREQ(f->GetTypeName(), "CPI"); // the frame's name
    EXPECT_STREQ(CPIPerClassPlugin::GetTypeName(), "CPI"); // the plugin type's own
    EXPECT_STREQ(f->GetType(), "CPI");
    ASSERT_EQ(f->getNumberOfParameters(), 1u);
    EXPECT_EQ(f->GetParameterCount(), 1u);
    EXPECT_EQ(f->getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    vrtapi::HUVEParameterInfo_t info;
    ASSERT_EQ(f->getParameterInfos(&info), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(info.name, "cpi_file");
    EXPECT_EQ(info.dataType, vrtapi::HUVE_PARAM_STRING);
    EXPECT_STREQ(info.description, "A file path to the CPI file to be used for this simulation");
}

TEST(CpiPlugin, InstantiationReadsTheFileAndCreateOffersTheInterfaceOnlyWhenLoaded) {
    vp_testing::TempDir dir;
    // Loads covers encodings whose bits under 0xFC equal 0x10. It costs 3 in general and 4 on
    // IRX470, and instances matching top.cpu* count as IRX470 whatever type they report.
    dir.write("good.txt", "DefineClass Loads Mask=0xFC Value=0x10 ISet=V64\nDefineCpi Loads ISet=V64 Cpi=3\n"
                          "DefineCpi Loads ISet=V64 Cpi=4 CpuType=IRX470\nMapCpu top.cpu* ToCpuType=IRX470\n");
    dir.write("bad.txt", "DefineCpi Loads ISet=V64 Cpi=3\n"); // no such class: the build fails
    // The four outcomes are a loaded file, one that fails in its build, one that cannot be read,
    // and no path at all. The unreadable file leaves standard output empty. In all four the plugin
    // itself exists and registers; only create() tells them apart.
    const struct {
        std::string path;
        bool value;
        std::string out;
        bool offers;
    } cases[] = {
        {dir.file("good.txt"), true, "CPIPerClassPlugin: constructed - CPI file loaded correctly\n", true},
        {dir.file("bad.txt"), true, "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n",
         false},
        {dir.file("none.txt"), true, "", false},
        {"", false, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", false},
    };
    for (const auto& c : cases) {
        Made m = instantiate(c.path, c.value);
        ASSERT_NE(m.plugin, nullptr);
        EXPECT_EQ(m.out, c.out) << c.path << m.err;
        EXPECT_STREQ(m.plugin->getName(), "CPIPerClassPlugin");
        EXPECT_STREQ(m.plugin->GetName(), "CPIPerClassPlugin"); // the frame's name
        EXPECT_EQ(m.plugin->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
        // Fresh fakes for each case, so a factory or version left from the previous case cannot
        // satisfy the checks.
        Simulation sim;
        CoreLibrary core;
        sim.registry.registerComponent("CPIPluginInterface", &core);
        EXPECT_EQ(m.plugin->RegisterSimulation(&sim), vrtapi::HUVE_STATUS_OK);
        ASSERT_NE(core.factory, nullptr);
        EXPECT_EQ(core.version, "0.11.34");
        EXPECT_EQ(core.factory->Query(), nullptr);
        testing::internal::CaptureStdout();
        // The caller owns what create() returns, hence the unique_ptr. A null result is a normal
        // outcome here and skips the handler checks.
        std::unique_ptr<CPIPluginInterface> cpi(core.factory->create());
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cpi != nullptr, c.offers) << c.path;
        EXPECT_EQ(said, c.offers ? "CPIPerClassPlugin: create() returns a interface\n"
                                 : "CPIPerClassPlugin: create() returned a null interface\n");
        if (cpi) {
            testing::internal::CaptureStdout();
            // The instance name decides before the type: top.cpu0 matches the mapping and is
            // treated as IRX470 although another type is passed. So 0x10 costs 4 and not 3, while
            // 0x20 & 0xFC is 0x20, belongs to no class yet and costs 1.
            mfw::CpiPluginHandlerInterface* h = cpi->GetHandler("top.cpu0", "QEV_Trevik-M7");
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.cpu0\" of "
                      "Type:\"QEV_Trevik-M7\"\nCPIPerClassPlugin:top.cpu0 matched top.cpu* (mapped to IRX470)\n");
            EXPECT_EQ(h->ComputeCpi(0x10, 4), 4.0);
            EXPECT_EQ(h->ComputeCpi(0x20, 4), 1.0);
            cpi->ReleaseHandler(h);
            // Releasing a null handler has to be accepted without effect.
            cpi->ReleaseHandler(nullptr);
            // another file adds to the profiles, for the handlers taken before it too; one that
            // cannot be read changes nothing, one that fails in its build keeps what it added
            testing::internal::CaptureStdout();
            // One handler matches no mapping and uses the general values, the other goes through
            // top.cpu* to IRX470. Both are held across the loads below to show that existing
            // handlers see new definitions.
            mfw::CpiPluginHandlerInterface* before = cpi->GetHandler("other", "x");
            mfw::CpiPluginHandlerInterface* mapped = cpi->GetHandler("top.cpu3", "x");
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(before->ComputeCpi(0x20, 4), 1.0); // remembered, and must be decided again
            EXPECT_EQ(mapped->ComputeCpi(0x10, 4), 4.0);
            dir.write("more.txt", "DefineClass Adds Mask=0xFC Value=0x20 ISet=V64\nDefineCpi Adds ISet=V64 Cpi=2\n");
            EXPECT_TRUE(cpi->LoadFile(dir.file("more.txt").c_str()));
            // The first three lines are valid and the last names a class that does not exist. The
            // build thus fails only after Subs has got its general value 5 and its value 6 for
            // QEVTobrunx2CT.
            dir.write("half.txt", "DefineClass Subs Mask=0xFC Value=0x30 ISet=V64\nDefineCpi Subs ISet=V64 Cpi=5\n"
                                  "DefineCpi Subs ISet=V64 Cpi=6 CpuType=QEVTobrunx2CT\n"
                                  "DefineCpi Nope ISet=V64 Cpi=2 CpuType=IRX470\n");
            // The captured error text is dropped; only the false results matter here.
            testing::internal::CaptureStderr();
            EXPECT_FALSE(cpi->LoadFile(dir.file("none.txt").c_str()));
            EXPECT_FALSE(cpi->LoadFile(dir.file("half.txt").c_str()));
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(before->ComputeCpi(0x10, 4), 3.0);
            EXPECT_EQ(before->ComputeCpi(0x20, 4), 2.0);
            EXPECT_EQ(before->ComputeCpi(0x30, 4), 5.0);
            EXPECT_EQ(mapped->ComputeCpi(0x10, 4), 4.0);
            // Adds has no value of its own for IRX470, so the mapped handler falls back to the
            // general 2, while its own 4 for 0x10 stays in force.
            EXPECT_EQ(mapped->ComputeCpi(0x20, 4), 2.0);
            EXPECT_EQ(mapped->ComputeCpi(0x30, 4), 5.0);
            cpi->ReleaseHandler(before);
            cpi->ReleaseHandler(mapped);
            testing::internal::CaptureStdout();
            h = cpi->GetHandler("top.cpu2", "x");
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(h->ComputeCpi(0x30, 4), 5.0); // the half-built file's default stays
            cpi->ReleaseHandler(h);
            testing::internal::CaptureStdout();
            // No mapping matches "core", so here the type passed in selects the profile. 0x30 gets
            // that type's own 6, and 0x10 falls back to the general 3.
            h = cpi->GetHandler("core", "QEVTobrunx2CT");
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(h->ComputeCpi(0x30, 4), 6.0); // and so does the profile it made
            EXPECT_EQ(h->ComputeCpi(0x10, 4), 3.0);
            cpi->ReleaseHandler(h);
            testing::internal::CaptureStdout();
            // A handler taken after the loads must agree with the one that lived through them.
            h = cpi->GetHandler("other", "x");
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(h->ComputeCpi(0x20, 4), 2.0);
            cpi->ReleaseHandler(h);
        }
        testing::internal::CaptureStdout();
        // The interface in cpi is destroyed only at the end of the loop body, so it outlives the
        // plugin instance that made it.
        m.plugin->Release(); // the frame's name; the manager's release() is the same operation
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CPIPerClassPlugin: destructed\n");
    }
}

// Each case breaks one link of the registration chain and leaves the others whole, so the status
// and message belong to that link. A registry without the core library is no error: the plugin
// returns OK and prints nothing.
TEST(CpiPlugin, RegistrationFailuresAreReported) {
    vp_testing::TempDir dir;
    const struct {
        const char* what;
        bool simulation, registry, component, answer, accept;
        uint32_t status;
        std::string err;
    } cases[] = {
        {"no simulation", false, true, true, true, true, vrtapi::HUVE_STATUS_IllegalArgument,
         "CPIPerClassPlugin: ERROR - NULL CAInterface simulation pointer registered\n"},
        {"no registry", true, false, true, true, true, vrtapi::HUVE_STATUS_IllegalArgument,
         "CPIPerClassPlugin: ERROR - Required simulation interface is not available\n"},
        {"no core library", true, true, false, true, true, vrtapi::HUVE_STATUS_OK, ""},
        {"an incompatible one", true, true, true, false, true, vrtapi::HUVE_STATUS_GeneralError,
         "CPIPerClassPlugin: ERROR - Simulation CPIPluginInterface is not compatible\n"},
        {"a refusing one", true, true, true, true, false, vrtapi::HUVE_STATUS_GeneralError,
         "CPIPerClassPlugin: ERROR - Failed to register factory through CPIPluginInterface\n"},
    };
    for (const auto& c : cases) {
        // No file is needed, since registration does not depend on a loaded CPI file.
        Made m = instantiate("", false);
        Simulation sim;
        sim.hasRegistry = c.registry;
        CoreLibrary core;
        core.answer = c.answer;
        core.accept = c.accept;
        // Leaving the component out differs from registering one that does not answer: the first
        // gives OK, the second GeneralError.
        if (c.component) sim.registry.registerComponent("CPIPluginInterface", &core);
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.plugin->RegisterSimulation(c.simulation ? &sim : nullptr), c.status) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        // The plugin prints a line when it is destroyed; capturing and dropping it keeps the test
        // output readable.
        testing::internal::CaptureStdout();
        m.plugin->release();
        testing::internal::GetCapturedStdout();
    }
}

} // namespace
