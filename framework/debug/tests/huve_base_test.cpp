/*
 * Tests HUVEBase through the calls a debugger makes and through the ports an engine or component
 * connects. A fake engine, handed over by a fake context, receives execution commands and sends
 * notifications, which a recorder registered as a debugger writes down in order. Other cases bind
 * small local objects to the user and protocol ports to see which one answers. The remaining ones
 * cover error texts and parameters, where values come from registered accessor tables, from a
 * connected component, or from the instantiation values.
 */
#include "mfw/huve_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/component_trace.h"
#include "mfw/huve_util.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

using namespace vrtapi;
using mfw::HUVEBase;

namespace {

// The engine's side of the debug ports.
class FakeEngine : public mfw::ComponentWithPorts {
public:
    // Binds a few behaviours and leaves the rest of both ports unbound. The published names are
    // those under which the interface finds the ports when it is constructed with a context.
    FakeEngine() : mfw::ComponentWithPorts("engine") {
        huveExec.run.bindImplementation(this, &FakeEngine::run);
        huveExec.getTargetInfo.bindImplementation(this, &FakeEngine::targetInfo);
        huveExec.getExecMode.bindImplementation(this, &FakeEngine::execMode);
        simExec.simShutdown.bindImplementation(this, &FakeEngine::shutdown);
        publishPort("huveExec", &huveExec);
        publishPort("simExec", &simExec);
    }
    HUVEReturn_t run() {
        ++runs;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t targetInfo(HUVE* who, HUVETargetInfo_t* info) {
        // Keeps the interface that asked, so a test can check that HUVEBase passes itself and not
        // some inner object.
        asked = who;
        setText(info->instanceName, "top.dev");
        return HUVE_STATUS_OK;
    }
    // Reports what the test has set; run() does not change it.
    uint32_t execMode() { return mode; }
    void shutdown() { ++shutdowns; }

    mfw::HUVEExecutionControlProtocolModelForge huveExec;
    mfw::SimExecutionControlProtocolModelForge simExec;
    uint32_t mode = HUVE_EXECMODE_Stop;
    int runs = 0;
    int shutdowns = 0;
    HUVE* asked = nullptr;
};

class FakeContext : public mfw::SimulationContext {
public:
    explicit FakeContext(mfw::ComponentBase* engine) : engine_(engine) {}
    mfw::ComponentBase* getSimulationEngine() override { return engine_; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }

private:
    // Not owned: the engine has to outlive the context and the interfaces built with it.
    mfw::ComponentBase* engine_;
};

// Records what a debugger is told.
class Recorder : public HUVECallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char* s) override { events.push_back(std::string("doString:") + s); }
    void modeChange(uint32_t m, uint32_t b) override {
        // Mode and second argument are joined by a comma, so mode 5 with 0 becomes "mode:5,0".
        events.push_back("mode:" + std::to_string(m) + "," + std::to_string(b));
    }
    // Not logged, so an engine reset appears in the list just as a mode change.
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override { events.push_back("kill"); }
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t r) override { events.push_back("refresh:" + std::to_string(r)); }
    std::vector<std::string> events;
};

std::vector<uint8_t> enableAll() { return std::vector<uint8_t>(HUVE_CB_Count, 1); }

TEST(HUVEBaseConstruction, FreshFeaturesModesAndResetLevels) {
    // With a null context there is no engine to connect to, but the features, modes and reset
    // levels must be available all the same.
    HUVEBase h("top.dev", nullptr);
    HUVETargetFeatures_t f;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetFeatures(&f));
    EXPECT_STREQ("HUVE", f.targetName);
    EXPECT_STREQ("1.0", f.targetVersion);
    EXPECT_EQ(1u, f.nrResetLevels);
    EXPECT_EQ(6u, f.nrExecModes);
    EXPECT_EQ(0xFFFFFFFFu, f.nPCRegNum);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceGetFeatures(nullptr));

    // Eight slots for six modes show that the count reports what was delivered and not the size
    // asked for.
    HUVEExecMode_t modes[8];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEExecGetModes(0, 8, &n, modes));
    ASSERT_EQ(6u, n);
    EXPECT_STREQ("Stop", modes[0].name);
    EXPECT_STREQ("ResetDone", modes[5].name);
    // The number of a mode equals its place in the list here: the sixth entry has number 5.
    EXPECT_EQ(5u, modes[5].number);
    HUVEResetLevel_t levels[2];
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEExecGetResetLevels(0, 2, &n, levels));
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("Hard reset", levels[0].name);
    EXPECT_EQ(nullptr, h.HUVEGetDisassembler());
}

TEST(HUVEBaseConstruction, InterfacesAndNewerRevisionMessages) {
    HUVEBase h("top.dev", nullptr);
    // Starts at 99 so that a revision that was never written would be noticed.
    uint32_t rev = 99;
    // The cast matters because HUVEBase may hold several base parts at different addresses; the
    // pointers compare equal just for the HUVE part.
    EXPECT_EQ(static_cast<HUVE*>(&h), h.ObtainInterface("vrtapi.HUVE2", 0, &rev));
    EXPECT_EQ(0u, rev);
    EXPECT_EQ(static_cast<CAInterface*>(static_cast<HUVE*>(&h)), h.ObtainInterface("vrtapi.CAInterface", 0, nullptr));
    // Revision 2 is the newest on offer, so asking for at least 2 succeeds. The older name below
    // leads to the same object.
    CAInterface* trace = h.ObtainInterface("ComponentTraceInterface1", 2, &rev);
    EXPECT_EQ(static_cast<CAInterface*>(&h.componentTrace()), trace);
    EXPECT_EQ(2u, rev);
    EXPECT_EQ(trace, h.ObtainInterface("mfw.ComponentTrace", 0, nullptr));
    // The table itself, as a trace manager reaches it to add the system's interfaces.
    auto* table = dynamic_cast<CAInterfaceRegistryIF*>(h.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, &rev));
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(0u, rev);
    // Collects the names in the order of the visit; the expected list is in alphabetical order.
    struct Names : CAInterfaceVisitor {
        std::vector<std::string> seen;
        void visitInterface(const char* name, uint32_t) override { seen.emplace_back(name); }
    } names;
    table->enumerateInterfaces(&names);
    EXPECT_EQ((std::vector<std::string>{"ComponentTraceInterface1", "mfw.ComponentTrace", "vrtapi.CAInterface",
                                        "vrtapi.CAInterfaceRegistry", "vrtapi.HUVE2", "vrtapi.SHUVE2"}),
              names.seen);

    testing::internal::CaptureStderr();
    // Four lookups fail but just two print a message. Asking for a newer revision than available
    // is reported, while an unknown trace interface at revision 0 and a null name give null
    // silently.
    EXPECT_EQ(nullptr, h.ObtainInterface("ComponentTraceInterface1", 3, nullptr));
    EXPECT_EQ(nullptr, h.ObtainInterface("SystemTraceInterface1", 0, nullptr));
    EXPECT_EQ(nullptr, h.ObtainInterface("SystemTraceInterface1", 1, nullptr));
    EXPECT_EQ(nullptr, h.ObtainInterface(nullptr, 0, nullptr));
    EXPECT_EQ("Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available (2).\n"
              "You need a newer release of the model to work with this trace plugin.\n"
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the model to work with this trace plugin.\n",
              testing::internal::GetCapturedStderr());

    // The trace reads the component's features through its owner.
    EXPECT_STREQ("HUVE", h.componentTrace().getComponentFeatures()->targetName);
}

TEST(HUVEBaseConstruction, EnginePortsAreConnected) {
    // Engine, context and interface are declared in this order so that they are destroyed in
    // reverse, and the interface goes while the engine's ports still exist.
    FakeEngine engine;
    FakeContext context(&engine);
    HUVEBase h("top.dev", &context);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEExecContinue());
    EXPECT_EQ(1, engine.runs);
    engine.mode = HUVE_EXECMODE_Run;
    HUVETargetInfo_t info;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEGetTargetInfo(&info));
    EXPECT_EQ(static_cast<HUVE*>(&h), engine.asked);
    EXPECT_STREQ("top.dev", info.instanceName);
    // Preset to a value that is no mode in this test, so the comparison below proves that the
    // engine's answer was written.
    uint32_t mode = 9;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEExecGetMode(&mode));
    EXPECT_EQ(HUVE_EXECMODE_Run, mode);
    h.simShutdown();
    EXPECT_EQ(1, engine.shutdowns);

    // Notifications from the engine reach the registered debuggers.
    Recorder dbg;
    auto en = enableAll();
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&dbg, en.data()));
    engine.huveExec.callbackModeChangeRun();
    engine.huveExec.callbackModeChangeStop();
    // A reset reaches the debugger as a change to mode 5, the one named ResetDone.
    engine.huveExec.callbackReset(0);
    engine.huveExec.callbackMessage("hello");
    EXPECT_EQ((std::vector<std::string>{"mode:1,0", "mode:0,0", "mode:5,0", "doString:hello"}), dbg.events);
    // The recorder was declared after the interface and so is destroyed first. It must be removed
    // here, or h would hold a pointer to a dead object.
    h.HUVEXfaceRemoveCallback(&dbg);
}

TEST(HUVEBaseConstruction, UnconnectedExecutionControlIsNotSupported) {
    // Default construction connects nothing, so each command must report that it is not supported
    // instead of calling an unbound behaviour.
    HUVEBase h;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEExecContinue());
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEExecStop());
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEExecReset(0));
    HUVETargetInfo_t info;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetTargetInfo(&info));
    uint32_t mode = 9;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEExecGetMode(&mode));
    // A failed query leaves the caller's variable alone.
    EXPECT_EQ(9u, mode);
    uint64_t count = 0;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetCycleCount(&count, false));
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetInstructionCount(&count));
    HUVECacheInfo_t cache;
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetCacheInfo(0, &cache));
}

TEST(HUVEBaseConstruction, CountsComeFromTheUserPortThenTheProtocolPort) {
    HUVEBase h;
    struct Counts {
        HUVEReturn_t user(uint64_t& c, bool system) {
            // The two values show whether the flag came through: asking with true must give 2000.
            c = system ? 2000 : 1000;
            return HUVE_STATUS_OK;
        }
        // The protocol port's signature uses unsigned long where the debug interface uses
        // uint64_t, so the count passes through a variable of the other type.
        HUVEReturn_t proto(unsigned long& c) {
            c = 77;
            return HUVE_STATUS_OK;
        }
    } counts;
    // The component's protocol port is the far end of the interface's own.
    mfw::HUVEProtocol component;
    component.GetInstructionCount.bindImplementation(&counts, &Counts::proto);
    h.huveProtocolPort().connectTo(component);
    uint64_t c = 0;
    // Nothing is bound to the user port yet, so the answer 77 comes from the connected protocol
    // port.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEGetInstructionCount(&c));
    EXPECT_EQ(77u, c);
    h.userImplementationPort().HUVEGetCycleCount.bindImplementation(&counts, &Counts::user);
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEGetCycleCount(&c, true));
    EXPECT_EQ(2000u, c);
    // The component was declared after h and is destroyed before it, so the connection is cut
    // while both ends are alive.
    h.huveProtocolPort().disconnectFrom(component);
}

TEST(HUVEBaseFeatures, ModifierTakesOverAndItsExceptionBecomesTheErrorText) {
    HUVEBase h("top.dev", nullptr);
    struct Modifier {
        HUVEReturn_t modify(HUVETargetFeatures_t* f) {
            if (fail)
                throw std::runtime_error("features are broken");
            // Changes one field of the record it is given and leaves the rest to HUVEBase.
            f->nrBreakpointsAvailable = 16;
            return HUVE_STATUS_OK;
        }
        bool fail = false;
    } m;
    h.userImplementationPort().HUVEModifyTargetFeatures.bindImplementation(&m, &Modifier::modify);
    HUVETargetFeatures_t f;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetFeatures(&f));
    EXPECT_EQ(16u, f.nrBreakpointsAvailable);
    // The exception must not leave HUVEXfaceGetFeatures. It becomes GeneralError, and its what()
    // text is kept for the next request for the error.
    m.fail = true;
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEXfaceGetFeatures(&f));
    std::string text;
    EXPECT_EQ(HUVE_STATUS_OK, mfw::readHUVEErrorText(&h, text));
    EXPECT_EQ("features are broken", text);
}

TEST(HUVEBaseErrors, GetErrorCopiesAndEmptiesOnlyWhenWhole) {
    HUVEBase h("top.dev", nullptr);
    uint32_t n = 99;
    char buf[32];
    // Both the count and the buffer are required; a missing one is refused even though no error is
    // pending.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceGetError(5, nullptr, buf));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceGetError(5, &n, nullptr));

    h.setErrorText("abcdefgh");
    // The fill pattern makes a write past the fifth byte visible.
    std::memset(buf, 'x', sizeof buf);
    // The text has 8 characters and the buffer takes 5, so "abcde" arrives without a terminator
    // and the text is not cleared.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetError(5, &n, buf));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, std::memcmp(buf, "abcde", 5));
    EXPECT_EQ('x', buf[5]); // no terminator written past the buffer
    // Cut short: the text stays pending for a larger buffer.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetError(32, &n, buf));
    EXPECT_EQ(8u, n);
    EXPECT_STREQ("abcdefgh", buf);
    // The previous call delivered the whole text and so emptied it; with nothing pending the call
    // still succeeds, with length 0.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceGetError(32, &n, buf));
    EXPECT_EQ(0u, n);
}

TEST(HUVEBaseErrors, LongErrorTextsArriveWhole) {
    // Neighbouring lengths such as 255 and 256, or 16383 and 16384, catch mistakes by one where a
    // buffer fills up exactly, and 40000 needs far more than either.
    for (size_t len : {254u, 255u, 256u, 1000u, 16383u, 16384u, 40000u}) {
        HUVEBase h("top.dev", nullptr);
        std::string long_text(len, 'e');
        // A different last character shows that the end of the text is the real one, which equal
        // letters could not show.
        long_text[len - 1] = '!';
        h.setErrorText(long_text);
        std::string got;
        ASSERT_EQ(HUVE_STATUS_OK, mfw::readHUVEErrorText(&h, got)) << len;
        EXPECT_EQ(long_text, got) << len;
        ASSERT_EQ(HUVE_STATUS_OK, mfw::readHUVEErrorText(&h, got));
        EXPECT_EQ("", got) << len; // handed out once
    }
}

// ---- parameters ------------------------------------------------------------------------

class ParamTable {
public:
    // Builds three parameters of different types, each with an accessor entry that carries the
    // same id. For "size" the numbers are minimum 0, maximum 100 and default 10, and the backing
    // values below start at these defaults.
    ParamTable() {
        infos.emplace_back(0, "size", HUVE_PARAM_INT, "Size", 1, 0, 100, 10, "");
        infos.emplace_back(1, "name", HUVE_PARAM_STRING, "Name", 1, 0, 0, 0, "dflt");
        infos.emplace_back(2, "enable", HUVE_PARAM_BOOL, "Enable", 0, 0, 1, 1, "");
        for (auto& i : infos) {
            mfw::ParameterAccessEntry e;
            e.id = i.id;
            // The accessors capture this, so the table must not be copied or moved, and it must be
            // alive whenever the interface reads or sets a value.
            e.getInt = [this](uint32_t id, int64_t* v) {
                *v = ints[id];
                return mfw::AccessFuncResult(0);
            };
            // The id is ignored because there is just one string parameter.
            e.getString = [this](uint32_t, std::string* v) {
                *v = text;
                return mfw::AccessFuncResult(0);
            };
            e.setInt = [this](uint32_t id, int64_t v) {
                // Refused before anything is stored, so a negative value leaves the old one in
                // place.
                if (v < 0)
                    return mfw::AccessFuncResult(HUVE_STATUS_ArgNotSupported);
                ints[id] = v;
                return mfw::AccessFuncResult(0);
            };
            e.setString = [this](uint32_t, const std::string& v) {
                text = v;
                return mfw::AccessFuncResult(0);
            };
            entries.push_back(e);
        }
    }
    std::vector<HUVEParameterInfo_t> infos;
    std::vector<mfw::ParameterAccessEntry> entries;
    // Indexed by parameter id; slot 1 belongs to the string parameter, whose value is kept in
    // text.
    int64_t ints[3] = {10, 0, 1};
    std::string text = "dflt";
};

TEST(HUVEBaseParameters, ListingAndLookup) {
    HUVEBase h("top.dev", nullptr);
    HUVEParameterInfo_t out[4];
    uint32_t n = 9;
    // Before tables are registered the calls report "not supported", which differs from the errors
    // given later for wrong names or arguments.
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetParameters(0, 4, &n, out));
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, h.HUVEGetParameterInfo("size", out));
    ParamTable t;
    // The interface is given bare pointers into the table's vectors, so neither vector may grow
    // after this.
    h.registerParameterTables(t.entries.data(), 3, t.infos.data(), 3);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEGetParameters(0, 4, nullptr, out));
    // Starting at index 1 of three parameters leaves two, although four were asked for.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameters(1, 4, &n, out));
    ASSERT_EQ(2u, n);
    EXPECT_STREQ("name", out[0].name);
    // A start index equal to the number of parameters is the normal end of a listing: it succeeds
    // with a count of 0.
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameters(3, 4, &n, out));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameterInfo("enable", out));
    EXPECT_EQ(2u, out[0].id);
    // Names are matched with case, so "Enable" is not found.
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEGetParameterInfo("Enable", out));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEGetParameterInfo(nullptr, out));
}

TEST(HUVEBaseParameters, ValuesThroughAccessors) {
    HUVEBase h("top.dev", nullptr);
    ParamTable t;
    h.registerParameterTables(t.entries.data(), 3, t.infos.data(), 3);
    Recorder dbg;
    auto en = enableAll();
    h.HUVEXfaceAddCallback(&dbg, en.data());

    // Each record names the parameter by id and says which type is wanted; the value is filled in
    // by the call.
    HUVEParameterValue_t v[3] = {{0, HUVE_PARAM_INT, 0, ""}, {1, HUVE_PARAM_STRING, 0, ""},
                                 {2, HUVE_PARAM_BOOL, 0, ""}};
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameterValues(3, &n, v));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(10, v[0].intValue);
    EXPECT_STREQ("dflt", v[1].stringValue);
    EXPECT_EQ(1, v[2].intValue);

    HUVEParameterValue_t set[2] = {{0, HUVE_PARAM_INT, 42, ""}, {1, HUVE_PARAM_STRING, 0, "renamed"}};
    HUVEFactoryErrorMessage_t err;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVESetParameters(2, set, &err));
    EXPECT_EQ(42, t.ints[0]);
    EXPECT_EQ("renamed", t.text);
    EXPECT_EQ(0u, err.errorCode);
    // Two values were set in one call, yet the debugger gets a single refresh.
    EXPECT_EQ((std::vector<std::string>{"refresh:8"}), dbg.events);

    // Unknown ids and failing accessors.
    HUVEParameterValue_t unknown = {77, HUVE_PARAM_INT, 1, ""};
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEGetParameterValues(1, &n, &unknown));
    ASSERT_EQ(HUVE_STATUS_GeneralError, h.HUVESetParameters(1, &unknown, &err));
    EXPECT_EQ(10u, err.errorCode);
    // The record reports the id as 0xFFFFFFFF, and the unknown number 77 appears in the message
    // text instead.
    EXPECT_EQ(0xFFFFFFFFu, err.erroneousParameterId);
    // Just the first 34 characters are compared, which is the length of the expected start.
    EXPECT_EQ(0, std::strncmp(err.message, "Invalid parameter ID 77 (note that", 34));
    // The order matters for the check below: id 2 is set to 0 first, then -5 is refused for id 0.
    // The accessor's own status comes back to the caller.
    HUVEParameterValue_t negative[2] = {{2, HUVE_PARAM_BOOL, 0, ""}, {0, HUVE_PARAM_INT, -5, ""}};
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, h.HUVESetParameters(2, negative, &err));
    EXPECT_EQ(0, t.ints[2]); // the records before the failing one stay applied
    // Id 0 exists, so the failure comes from the type number 9, which is none of the known types.
    HUVEParameterValue_t badType = {0, 9, 0, ""};
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEGetParameterValues(1, &n, &badType));

    // The error record is optional: without it the caller still gets the status.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVESetParameters(2, nullptr, nullptr));
    ASSERT_EQ(HUVE_STATUS_IllegalArgument, h.HUVESetParameters(2, nullptr, &err));
    EXPECT_EQ(11u, err.errorCode);
    EXPECT_STREQ("Argument 'params' must not be NULL", err.message);
    // A null list is accepted when the count is 0, since there is nothing to read from it.
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVESetParameters(0, nullptr, &err));
    h.HUVEXfaceRemoveCallback(&dbg);
}

TEST(HUVEBaseParameters, ProtocolPortAnswersWhenBound) {
    HUVEBase h("top.dev", nullptr);
    struct Component {
        HUVEReturn_t get(unsigned, unsigned, unsigned* actual, HUVEParameterInfo_t* p) {
            *actual = 1;
            setText(p[0].name, "fromComponent");
            return HUVE_STATUS_OK;
        }
        HUVEReturn_t set(unsigned count, HUVEParameterValue_t* v, HUVEFactoryErrorMessage_t*) {
            // A wrong count would store -1, so finding 31 proves that both the count and the value
            // came through.
            seen = count == 1 ? v[0].intValue : -1;
            return HUVE_STATUS_OK;
        }
        int64_t seen = 0;
    } c;
    mfw::HUVEProtocol port;
    port.GetParameters.bindImplementation(&c, &Component::get);
    port.SetParameters.bindImplementation(&c, &Component::set);
    // No tables are registered here; the connected component alone answers the parameter calls.
    h.huveProtocolPort().connectTo(port);
    HUVEParameterInfo_t out[2];
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameters(0, 2, &n, out));
    EXPECT_EQ(1u, n);
    EXPECT_STREQ("fromComponent", out[0].name);
    // Id 5 is in no table, so success shows that the request went on to the component without a
    // lookup.
    HUVEParameterValue_t v = {5, HUVE_PARAM_INT, 31, ""};
    HUVEFactoryErrorMessage_t err;
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVESetParameters(1, &v, &err));
    EXPECT_EQ(31, c.seen);
    h.huveProtocolPort().disconnectFrom(port);
}

TEST(HUVEBaseParameters, InstantiationValuesOfAHandWrittenComponent) {
    std::vector<HUVEParameterInfo_t> infos;
    infos.emplace_back(0, "verbose", HUVE_PARAM_BOOL, "", 0, 0, 1, 0, "");
    infos.emplace_back(1, "quiet", HUVE_PARAM_BOOL, "", 0, 0, 1, 1, "");
    infos.emplace_back(2, "ways", HUVE_PARAM_INT, "", 0, 0, 64, 4, "");
    infos.emplace_back(3, "file", HUVE_PARAM_STRING, "", 0, 0, 0, 0, "default.bin");
    // A parameter of invalid type gets no value: it can be listed, but reading it fails.
    infos.emplace_back(4, "odd", HUVE_PARAM_INVALID, "", 0, 0, 0, 0, "");
    infos.emplace_back(2, "ways2", HUVE_PARAM_INT, "", 0, 0, 64, 99, ""); // same id: the first value stays
    infos.emplace_back(5, "mask", HUVE_PARAM_INT, "", 0, -1, -1, 0, "");
    infos.emplace_back(6, "legacy", HUVE_PARAM_BOOL, "", 0, 0, 1, 0, "");
    mfw::SubcomponentInfo block;
    // The block points into the vector, so the entries are all added before this line; growing the
    // vector later could move them.
    block.parameterInfos = infos.data();
    block.parameterCount = static_cast<uint32_t>(infos.size());
    // Values are matched by name and given as text. "quiet" and "file" are left out to show that
    // their defaults are used.
    mfw::Params params = {{"verbose", "on"}, {"ways", "0x10"}, {"mask", "0xFFFFFFFFFFFFFFFF"}, {"legacy", "true"},
                          {"ways2", "7"}};

    HUVEBase h("top.dev", nullptr);
    h.createRuntimeParameters(block, params);
    // The integers start at 9, which matches none of the expected results, so a value that was
    // never filled in would stand out.
    HUVEParameterValue_t v[] = {{0, HUVE_PARAM_BOOL, 9, ""}, {1, HUVE_PARAM_BOOL, 9, ""},
                                {2, HUVE_PARAM_INT, 9, ""},  {3, HUVE_PARAM_STRING, 0, ""},
                                {5, HUVE_PARAM_INT, 9, ""},  {6, HUVE_PARAM_BOOL, 9, ""}};
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameterValues(6, &n, v));
    EXPECT_EQ(1, v[0].intValue); // "on" is a boolean word
    EXPECT_EQ(1, v[1].intValue); // default
    // The text "0x10" is read as hexadecimal. The value "7" given for "ways2", which has the same
    // id, does not replace it.
    EXPECT_EQ(16, v[2].intValue);
    EXPECT_STREQ("default.bin", v[3].stringValue);
    // The text with sixteen F digits fills all 64 bits, which a signed value reads as -1.
    EXPECT_EQ(-1, v[4].intValue);
    EXPECT_EQ(1, v[5].intValue);
    HUVEParameterValue_t odd = {4, HUVE_PARAM_INT, 0, ""};
    EXPECT_EQ(HUVE_STATUS_GeneralError, h.HUVEGetParameterValues(1, &n, &odd));

    HUVEParameterValue_t change = {2, HUVE_PARAM_INT, 3, ""};
    HUVEFactoryErrorMessage_t err;
    // Values given at instantiation cannot be changed through this call. The record is then read
    // again, and its 3 is overwritten with the 16 still in force.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVESetParameters(1, &change, &err));
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameterValues(1, &n, &change));
    EXPECT_EQ(16, change.intValue);

    HUVEParameterInfo_t listed[10];
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEGetParameters(0, 10, &n, listed));
    // The listing repeats the block as it is, with eight entries including the invalid type and
    // the second use of id 2.
    EXPECT_EQ(infos.size(), n);

    mfw::SubcomponentInfo none;
    HUVEBase empty("top.empty", nullptr);
    // A block without parameters leaves the interface as if none had been registered, even though
    // values were passed in.
    empty.createRuntimeParameters(none, params);
    EXPECT_EQ(HUVE_STATUS_CmdNotSupported, empty.HUVEGetParameters(0, 10, &n, listed));
}

} // namespace
