// Execution control, application loading, bypass commands and the moving of
// calls onto the simulation thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exec_fixture.h"
#include "mfw/huve_runnables.h"

using namespace vrtapi;
using namespace fixture;

namespace {

// The component side of the debug protocol port.
class Owner : public mfw::ComponentWithPorts {
public:
    Owner() : mfw::ComponentWithPorts("owner") {
        port.LoadApplicationFile.bindImplementation(this, &Owner::load);
        port.GetProperty.bindImplementation(this, &Owner::property);
        port.GetApplicationsAndCommandLineParams.bindImplementation(this, &Owner::applications);
        port.SetParameters.bindImplementation(this, &Owner::setParameters);
    }
    // Adds the count it is given and notes the thread it runs on, so the proxying test can tell
    // both how many parameters arrived and from where.
    HUVEReturn_t setParameters(uint32_t count, HUVEParameterValue_t*, HUVEFactoryErrorMessage_t*) {
        parametersSet += count;
        parameterThread = std::this_thread::get_id();
        return HUVE_STATUS_OK;
    }
    void load(const std::string& file) {
        loaded.push_back(file);
        loadThread = std::this_thread::get_id();
    }
    HUVEReturn_t property(const std::string& name, std::string& value) {
        // The value for "ten" is ten characters long and needs eleven bytes with its terminator;
        // the bypass tests place their buffer sizes on either side of that limit.
        value = name == "ten" ? "0123456789" : "v";
        return HUVE_STATUS_OK;
    }
    void applications(std::map<std::string, std::string>& out) { out = apps; }
    mfw::HUVEProtocol port;
    std::vector<std::string> loaded;
    // A std::map hands the applications out sorted by name, which is what gives them the index
    // positions used in the loading test.
    std::map<std::string, std::string> apps;
    std::thread::id loadThread;
    uint32_t parametersSet = 0;
    std::thread::id parameterThread;
};

// The member order matters: the context takes the engine's address and the target takes the
// context's, so they must be declared in this sequence. The constructor body connects the ports
// once the owner exists too, and the destructor disconnects them while both sides are still alive.
struct Rig {
    Rig() : context(&engine), target(&context) { target.huveProtocolPort().connectTo(owner.port); }
    ~Rig() { target.huveProtocolPort().disconnectFrom(owner.port); }
    FakeEngine engine;
    FakeContext context;
    Target target;
    Owner owner;
};

TEST(ExecControl, ContinueStopSetModeAndGetMode) {
    Rig r;
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVEExecSetMode(HUVE_EXECMODE_Run));
    EXPECT_EQ(1, r.engine.runs);
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVEExecSetMode(HUVE_EXECMODE_Stop));
    EXPECT_EQ(1, r.engine.stops);
    // Mode 2 is neither run nor stop and is refused as an argument, without touching the engine's
    // counters.
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, r.target.HUVEExecSetMode(2));
    // The fake's mode is set by hand to put the target in the running state. Both ways of starting
    // it are then refused as busy, and the run count stays at 1.
    r.engine.mode = HUVE_EXECMODE_Run;
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEExecSetMode(HUVE_EXECMODE_Run));
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEExecContinue());
    EXPECT_EQ(1, r.engine.runs);
    uint32_t mode = 9;
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetMode(&mode));
    EXPECT_EQ(HUVE_EXECMODE_Run, mode);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, r.target.HUVEExecGetMode(nullptr));
}

// A memory breakpoint remembers the last value it saw. The test changes the memory behind its back
// and watches when a reset takes the new value over: after the engine has accepted the reset, not
// before.
TEST(ExecControl, ResetChecksTheLevelAndRefreshesBreakpoints) {
    Rig r;
    r.target.allowWatch(true, true);
    auto m = programAt(0x10, HUVE_BPT_MEMORY);
    m.triggerType = HUVE_BPT_TRIGGER_ON_WRITE;
    uint32_t id = 0;
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEBptSet(&m, &id));
    // Written straight into the fake's memory, so the breakpoint still holds 0 from when it was
    // set.
    r.target.ram[0x10] = 0x5A;

    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, r.target.HUVEExecReset(1));
    // Level 1 is turned down by the target itself; the engine's list would have an entry had it
    // been asked.
    EXPECT_TRUE(r.engine.resets.empty());
    r.engine.resetResult = HUVE_STATUS_TargetBusy;
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEExecReset(0));
    EXPECT_EQ(0u, r.target.memoryBreakpoints()[0].lastValue) << "untouched when the engine refuses";
    r.engine.resetResult = HUVE_STATUS_OK;
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVEExecReset(0));
    EXPECT_EQ(0x5Au, r.target.memoryBreakpoints()[0].lastValue);
    // Two entries, because the fake also records the reset it refused with TargetBusy.
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), r.engine.resets);
}

// The ports of a target without an engine are made only when something reaches for them;
// every answer is the same before and after they exist.
TEST(ExecControl, UnconnectedInterfaceAnswersNotSupported) {
    Target t(nullptr);
    // Collects the answers in a fixed order, since the checks below pick some by position: 0 to 7
    // are compared with the expected list, 10 is the feature query and the last two are the bypass
    // commands. The lambda runs twice, before and after the ports are made.
    auto answers = [&t] {
        std::vector<HUVEReturn_t> r;
        r.push_back(t.HUVEExecContinue());
        r.push_back(t.HUVEExecStop());
        r.push_back(t.HUVEExecReset(0));
        r.push_back(t.HUVEExecSetMode(1));
        uint32_t mode = 0;
        r.push_back(t.HUVEExecGetMode(&mode));
        HUVETargetInfo_t info;
        r.push_back(t.HUVEGetTargetInfo(&info));
        r.push_back(t.HUVEGetTargetInfo(nullptr));
        r.push_back(t.HUVEExecLoadApplication("a.elf", true, false, nullptr));
        uint64_t count = 0;
        r.push_back(t.HUVEGetInstructionCount(&count));
        r.push_back(t.HUVEGetCycleCount(&count, false));
        HUVETargetFeatures_t features;
        r.push_back(t.HUVEXfaceGetFeatures(&features));
        char response[16] = {};
        for (const char* command : {"GetProperty:x", "getSystemProperty:x"})
            r.push_back(t.HUVEXfaceBypass(static_cast<uint32_t>(std::strlen(command)), command, sizeof response,
                                          response));
        return r;
    };
    const std::vector<HUVEReturn_t> unmade = answers();
    const std::vector<HUVEReturn_t> expected = {
        HUVE_STATUS_CmdNotSupported, HUVE_STATUS_CmdNotSupported, HUVE_STATUS_CmdNotSupported,
        HUVE_STATUS_CmdNotSupported, HUVE_STATUS_CmdNotSupported, HUVE_STATUS_CmdNotSupported,
        HUVE_STATUS_IllegalArgument, HUVE_STATUS_CmdNotSupported};
    // The two counter queries at positions 8 and 9 are not compared with a fixed status here; they
    // take part in the before and after comparison at the end.
    EXPECT_EQ(expected, std::vector<HUVEReturn_t>(unmade.begin(), unmade.begin() + expected.size()));
    EXPECT_EQ(HUVE_STATUS_OK, unmade[10]); // the features need no port
    EXPECT_EQ(HUVE_STATUS_GeneralError, unmade[unmade.size() - 1]); // no engine to ask
    EXPECT_EQ(HUVE_STATUS_GeneralError, unmade[unmade.size() - 2]); // no component to ask
    // The returned ports are dropped on purpose. Calling the accessors is what brings the ports
    // into being, and the second round of answers must not differ because of it.
    t.executionControlPort();
    t.simulationExecutionPort();
    t.huveProtocolPort();
    t.userImplementationPort();
    EXPECT_EQ(unmade, answers());
}

TEST(ExecControl, EngineNotificationsReachTheDebuggers) {
    Rig r;
    Recorder dbg;
    auto en = enableAll();
    r.target.HUVEXfaceAddCallback(&dbg, en.data());
    r.engine.huveExec.callbackModeChangeRun();
    r.engine.huveExec.callbackModeChangeStop();
    // A reset reaches the debugger as a mode change with mode 5; the argument 3 does not appear in
    // the recorded event.
    r.engine.huveExec.callbackReset(3);
    r.engine.huveExec.callbackMessage("hi");
    r.engine.huveExec.callbackKillInterface();
    // A refresh requested by the component is only passed on while stopped.
    r.target.huveRefresh(HUVE_REFRESH_MEMORY);
    r.engine.mode = HUVE_EXECMODE_Run;
    r.target.huveRefresh(HUVE_REFRESH_REGISTERS);
    EXPECT_EQ((std::vector<std::string>{"mode:1,0", "mode:0,0", "mode:5,0", "doString:hi", "kill", "refresh:1"}),
              dbg.events);
    // The recorder was declared after the rig and is destroyed before it, so it is taken off the
    // target while both still exist.
    r.target.HUVEXfaceRemoveCallback(&dbg);
}

// The second argument must be true and the last one null, while the third is accepted as true
// here. The final check shows that the refused calls, including the one made while running, never
// reached the component.
TEST(Loading, LoadApplicationChecksAndCallsTheComponent) {
    Rig r;
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, r.target.HUVEExecLoadApplication(nullptr, true, false, nullptr));
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, r.target.HUVEExecLoadApplication("a.elf", false, false, nullptr));
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, r.target.HUVEExecLoadApplication("a.elf", true, false, "-x"));
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVEExecLoadApplication("a.elf", true, true, nullptr));
    r.engine.mode = HUVE_EXECMODE_Run;
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEExecLoadApplication("b.elf", true, false, nullptr));
    EXPECT_EQ((std::vector<std::string>{"a.elf"}), r.owner.loaded);
}

TEST(Loading, LoadedApplicationsShareTheCallersOneBuffer) {
    Rig r;
    r.owner.apps = {{"a.elf", "-a"}, {"b.elf", "-b"}, {"c.elf", "-c"}, {"d.elf", "-d"}};
    // One buffer of each length, as the caller declares it, with guards behind it.
    char names[3][16];
    char params[3][8];
    std::memset(names, 'x', sizeof names);
    std::memset(params, 'x', sizeof params);
    uint32_t n = 99;
    // The arguments are a start index and a count. Starting at 1 with 2 wanted selects b.elf and
    // c.elf; both are copied into the same buffer one after the other, so c.elf remains while n
    // reports 2.
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetLoadedApplications(1, 2, &n, &names[0][0], 16, &params[0][0], 8));
    EXPECT_EQ(2u, n);
    EXPECT_STREQ("c.elf", names[0]) << "the last entry copied survives";
    EXPECT_STREQ("-c", params[0]);
    for (int row = 1; row < 3; ++row) {
        EXPECT_EQ(std::string(16, 'x'), std::string(names[row], 16)) << "nothing written past the buffer";
        EXPECT_EQ(std::string(8, 'x'), std::string(params[row], 8)) << "nothing written past the buffer";
    }

    // Three are wanted from index 3, but just one of the four applications is left, so n is 1.
    // Starting at index 4 is past the end and gives OK with n at 0, not an error.
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetLoadedApplications(3, 3, &n, &names[0][0], 16, &params[0][0], 8));
    EXPECT_EQ(1u, n);
    EXPECT_STREQ("d.elf", names[0]);
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetLoadedApplications(4, 3, &n, &names[0][0], 16, &params[0][0], 8));
    EXPECT_EQ(0u, n);

    // Names are cut to the slot size.
    r.owner.apps = {{"a-very-long-application-name.elf", ""}};
    // The slot size includes the terminator: 4 bytes hold the three characters "a-v" and a zero.
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetLoadedApplications(0, 1, &n, &names[0][0], 4, &params[0][0], 8));
    EXPECT_STREQ("a-v", names[0]);

    EXPECT_EQ(HUVE_STATUS_IllegalArgument,
              r.target.HUVEExecGetLoadedApplications(0, 1, &n, &names[0][0], 0, &params[0][0], 8));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, r.target.HUVEExecGetLoadedApplications(0, 1, &n, nullptr, 4, nullptr, 8));
    // A count of zero is a valid request that copies nothing, unlike the zero slot size and the
    // null buffers refused above.
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEExecGetLoadedApplications(0, 0, &n, &names[0][0], 4, &params[0][0], 8));
    EXPECT_EQ(0u, n);
    r.engine.mode = HUVE_EXECMODE_Run;
    EXPECT_EQ(HUVE_STATUS_TargetBusy,
              r.target.HUVEExecGetLoadedApplications(0, 1, &n, &names[0][0], 4, &params[0][0], 8));
}

// With the default extra of 1 the length passed counts the terminating zero; with 0 it covers the
// characters alone. The bypass command has to work with either convention.
HUVEReturn_t bypass(mfw::HUVEBase& h, const std::string& cmd, char* response, uint32_t max, int extra = 1) {
    return h.HUVEXfaceBypass(static_cast<uint32_t>(cmd.size() + extra), cmd.c_str(), max, response);
}

TEST(Bypass, CommandsAndTheirAnswers) {
    Rig r;
    char resp[64] = {};
    EXPECT_EQ(HUVE_STATUS_OK, bypass(r.target, "LoadApp:x.elf", resp, sizeof resp));
    EXPECT_EQ((std::vector<std::string>{"x.elf"}), r.owner.loaded);
    // The prefix without a file name counts as an unknown command, and the length here leaves the
    // terminator out.
    EXPECT_EQ(HUVE_STATUS_UnknownCommand, bypass(r.target, "LoadApp:", resp, sizeof resp, 0));
    EXPECT_EQ(HUVE_STATUS_UnknownCommand, bypass(r.target, "Frobnicate", resp, sizeof resp));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, r.target.HUVEXfaceBypass(0, "GetProperty:x", 10, resp));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, r.target.HUVEXfaceBypass(5, nullptr, 10, resp));

    // Filling with 'x' first proves that the terminator found afterwards was written by the call.
    std::memset(resp, 'x', sizeof resp);
    // Ten bytes are one short of the eleven needed. The caller gets BufferSize together with the
    // first nine characters and a terminator, so the cut text is still a proper string.
    EXPECT_EQ(HUVE_STATUS_BufferSize, bypass(r.target, "GetProperty:ten", resp, 10));
    EXPECT_EQ(std::string("012345678"), std::string(resp));
    EXPECT_EQ(HUVE_STATUS_OK, bypass(r.target, "GetProperty:ten", resp, 11));
    EXPECT_STREQ("0123456789", resp);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, bypass(r.target, "GetProperty:ten", nullptr, 11));

    EXPECT_EQ(HUVE_STATUS_OK, bypass(r.target, "getSystemProperty:answer", resp, sizeof resp));
    EXPECT_STREQ("forty-two", resp);

    // Without this fill the comparison with four zero bytes below could succeed on bytes the call
    // had not written.
    std::memset(resp, 'x', sizeof resp);
    EXPECT_EQ(HUVE_STATUS_BufferSize, bypass(r.target, "GetProfiledRegs", resp, 15)) << "3 registers need 16 bytes";
    EXPECT_EQ(HUVE_STATUS_OK, bypass(r.target, "GetProfiledRegs", resp, 16));
    EXPECT_EQ(0, std::memcmp(resp, "\0\0\0\0", 4));
}

TEST(Bypass, ZeroLengthResponseBufferIsNeverWritten) {
    Rig r;
    // The buffer passed starts one byte in, so there is a guard in front as well as behind. A
    // terminator placed at index max - 1 would land in front of the buffer when max is 0, and this
    // would show it.
    char guard[4] = {'g', 'g', 'g', 'g'};
    EXPECT_EQ(HUVE_STATUS_BufferSize, bypass(r.target, "GetProperty:ten", guard + 1, 0));
    EXPECT_EQ(HUVE_STATUS_BufferSize, bypass(r.target, "getSystemProperty:answer", guard + 1, 0));
    EXPECT_EQ(0, std::memcmp(guard, "gggg", 4));
}

TEST(Bypass, CommandLongerThanItsLengthIsRefused) {
    Rig r;
    char resp[8];
    // The command has 12 characters. Lengths 10 and 11 end inside the name and would load "ab" or
    // "abc" if they were simply obeyed; 12 stops right before the terminator and 13 includes it,
    // and both load "abcd".
    const std::string cmd = "LoadApp:abcd";
    struct Case {
        uint32_t length;
        HUVEReturn_t status;
    } cases[] = {{10, HUVE_STATUS_IllegalArgument}, {11, HUVE_STATUS_IllegalArgument},
                 {12, HUVE_STATUS_OK}, {13, HUVE_STATUS_OK}};
    for (const Case& c : cases)
        EXPECT_EQ(c.status, r.target.HUVEXfaceBypass(c.length, cmd.c_str(), sizeof resp, resp)) << c.length;
    // Only the whole name is ever loaded, never a cut one.
    EXPECT_EQ((std::vector<std::string>{"abcd", "abcd"}), r.owner.loaded);
}

TEST(Bypass, DwarfIndexOfARegister) {
    Target t(nullptr);
    mfw::HUVERegisterDescriptor d;
    d.name = "X16";
    d.groups = "core";
    d.registerId = 16;
    d.bitsWide = 64;
    d.dwarfIndex = 33;
    // The descriptor carries a pointer to this value, so it must outlive the register's use;
    // static storage sees to that.
    static uint64_t value = 0;
    d.storage = &value;
    t.AddRegister(d);
    uint8_t resp[8];
    std::memset(resp, 0xEE, sizeof resp);
    const std::string cmd = "GetDWARFIndexForRegNumber:0x10";
    // 0x10 is 16, the register's id, so the number may be given in hex. The answer takes five
    // bytes: the index 33 as four bytes, lowest first, and a zero behind them. The sixth byte must
    // keep its 0xEE, and a buffer of 4 is too small.
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEXfaceBypass(cmd.size() + 1, cmd.c_str(), 5, reinterpret_cast<char*>(resp)));
    EXPECT_EQ((std::vector<uint8_t>{33, 0, 0, 0, 0, 0xEE}), std::vector<uint8_t>(resp, resp + 6));
    EXPECT_EQ(HUVE_STATUS_BufferSize,
              t.HUVEXfaceBypass(cmd.size() + 1, cmd.c_str(), 4, reinterpret_cast<char*>(resp)));
    const std::string none = "GetDWARFIndexForRegNumber:99";
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported,
              t.HUVEXfaceBypass(none.size() + 1, none.c_str(), 5, reinterpret_cast<char*>(resp)));
}

// With the proxy switched on, the engine carries memory access and loading to its worker thread
// and the caller gets the call's own result back. The thread ids noted by the target and the owner
// show where the work ran. Parameter changes take the direct way.
TEST(Proxying, MemoryAndLoadingRunOnTheSimulationThreadParametersOnTheCallers) {
    Rig r;
    r.engine.proxy = true;
    r.target.ram[0x8] = 0x77;
    HUVEOverlayAddr_t a;
    a.location.addr = 0x8;
    uint8_t byte = 0;
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEMemRead(a, 1, 1, &byte, &n, 0));
    EXPECT_EQ(0x77, byte);
    EXPECT_EQ(r.engine.workerThread, r.target.readThread);
    EXPECT_NE(std::this_thread::get_id(), r.target.readThread);
    a.location.addr = 0x1800; // the read's own refusal comes back
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, r.target.HUVEMemRead(a, 1, 1, &byte, &n, 0));
    const uint8_t w = 0x42;
    a.location.addr = 0x9;
    ASSERT_EQ(HUVE_STATUS_OK, r.target.HUVEMemWrite(a, 1, 1, &w, &n, 0));
    EXPECT_EQ(0x42, r.target.ram[0x9]);

    char resp[4];
    ASSERT_EQ(HUVE_STATUS_OK, bypass(r.target, "LoadApp:p.elf", resp, sizeof resp));
    EXPECT_EQ(r.engine.workerThread, r.owner.loadThread);
    // Notes the count after three memory calls and one load, so that the same figure after the
    // parameter call proves that nothing was handed to the engine for it.
    EXPECT_EQ(5, r.engine.runnablesRun);

    HUVEParameterValue_t v;
    HUVEFactoryErrorMessage_t err;
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVESetParameters(1, &v, &err));
    EXPECT_EQ(5, r.engine.runnablesRun) << "parameter changes are not carried over";
    EXPECT_EQ(std::this_thread::get_id(), r.owner.parameterThread);

    // The engine that cannot take the work answers for the calls it would carry.
    r.engine.runnableResult = HUVE_STATUS_TargetBusy;
    // The address is still 0x9, which was written without trouble above, so the busy status can
    // come from the engine alone.
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEMemRead(a, 1, 1, &byte, &n, 0));
    EXPECT_EQ(HUVE_STATUS_TargetBusy, r.target.HUVEExecLoadApplication("q.elf", true, false, nullptr));
    EXPECT_EQ(HUVE_STATUS_OK, r.target.HUVESetParameters(1, &v, &err));
    // One parameter per call, two calls: the second got through although the engine was refusing
    // work.
    EXPECT_EQ(2u, r.owner.parametersSet);
}

TEST(Proxying, WithoutTheEngineCallsRunOnTheCallersThread) {
    Target t(nullptr);
    t.ram[0x8] = 0x66;
    HUVEOverlayAddr_t a;
    a.location.addr = 0x8;
    uint8_t byte = 0;
    uint32_t n = 0;
    ASSERT_EQ(HUVE_STATUS_OK, t.HUVEMemRead(a, 1, 1, &byte, &n, 0));
    EXPECT_EQ(0x66, byte);
    EXPECT_EQ(std::this_thread::get_id(), t.readThread);
}

// A runnable returns the status of the wrapped call from run() and also keeps it in result, where
// it can be read after the run. Both cases use a refusal, as a default OK in result would hide a
// missing assignment.
TEST(Runnables, StoreAndReturnTheDirectResult) {
    Target t(nullptr);
    HUVEOverlayAddr_t a;
    a.location.addr = 0x1800;
    uint8_t byte = 0;
    uint32_t n = 0;
    mfw::HUVEMemReadRunnable read(&t, a, 1, 1, &byte, &n, 0);
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, read.run());
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, read.result);
    mfw::HUVEExecLoadApplicationRunnable load(&t, nullptr, true, false, nullptr);
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, load.run());
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, load.result);
}

} // namespace
