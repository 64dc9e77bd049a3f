// hostwire loaded through the real plugin manager over cores built from the real trace sources
// and a debug interface that records every memory transfer; the interceptor libraries are the
// fakes beside these tests.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <systemc>

#include "hostwire.h"
#include "mfw/event_source.h"
#include "mfw/shuve.h"
#include "vp_testing/child_process.h"
#include "vp_testing/trace_plugin_run.h"

namespace {

std::string pluginPath() { return vp_testing::buildDir() + "/bin/plugins/hostwire.so"; }
std::string fakePath(const std::string& name) { return vp_testing::buildDir() + "/bin/test_interceptors/" + name + ".so"; }

// The fake interceptor's own log, through the same loaded copy the plugin uses.
std::string interceptorLog() {
    void* h = dlopen(fakePath("fake_interceptor").c_str(), RTLD_NOW);
    auto* log = reinterpret_cast<const char* (*)()>(dlsym(h, "fake_interceptor_log"));
    return log ? log() : "";
}
void resetInterceptor(bool nullOpen = false) {
    void* h = dlopen(fakePath("fake_interceptor").c_str(), RTLD_NOW);
    auto* reset = reinterpret_cast<void (*)(int)>(dlsym(h, "fake_interceptor_reset"));
    if (reset)
        reset(nullOpen);
}
// The library stays loaded from one run to the next in a process: each run starts with it as
// if loaded anew, numbering its channels from 1.
void restartInterceptor() {
    void* h = dlopen(fakePath("fake_interceptor").c_str(), RTLD_NOW);
    auto* restart = reinterpret_cast<void (*)()>(dlsym(h, "fake_interceptor_restart"));
    if (restart)
        restart();
}

struct Transfer {
    bool write;
    uint32_t space;
    uint64_t address;
    uint32_t units, unitSize;
    bool operator==(const Transfer& o) const {
        return std::tie(write, space, address, units, unitSize) == std::tie(o.write, o.space, o.address, o.units, o.unitSize);
    }
};
std::ostream& operator<<(std::ostream& os, const Transfer& t) {
    return os << (t.write ? "W" : "R") << " s" << t.space << " 0x" << std::hex << t.address << std::dec << " " << t.units
              << "x" << t.unitSize;
}

// A processor core's debug view: named registers, named memory spaces of 64 KiB each, and a
// window whose transfers fail.
class FakeDebug : public HUVEAllUnsupported {
public:
    std::vector<std::string> registers;
    std::map<uint32_t, uint64_t> values;
    std::vector<std::string> spaces;
    std::map<uint32_t, std::vector<uint8_t>> memory;
    std::vector<Transfer> transfers;
    uint64_t failFrom = 0, failTo = 0;

    uint32_t id(const std::string& name) const {
        for (uint32_t i = 0; i < registers.size(); ++i)
            if (registers[i] == name)
                return i;
        return ~0u;
    }
    uint64_t& reg(const std::string& name) { return values[id(name)]; }
    uint32_t space(const std::string& name) const {
        for (uint32_t i = 0; i < spaces.size(); ++i)
            if (spaces[i] == name)
                return i;
        return ~0u;
    }
    std::vector<uint8_t>& mem(const std::string& name) {
        auto& m = memory[space(name)];
        m.resize(0x10000);
        return m;
    }
    void put(const std::string& s, uint64_t address, const void* data, std::size_t n) {
        std::memcpy(mem(s).data() + address, data, n);
    }
    void putWord(const std::string& s, uint64_t address, uint64_t value, uint32_t width) { put(s, address, &value, width); }
    void putString(const std::string& s, uint64_t address, const std::string& text) {
        put(s, address, text.c_str(), text.size() + 1);
    }

    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t group, uint32_t start, uint32_t count, uint32_t* actual,
                                       vrtapi::HUVERegInfo_t* infos) override {
        EXPECT_EQ(group, 0xFFFFFFFFu);
        uint32_t n = 0;
        for (uint32_t i = start; i < registers.size() && n < count; ++i, ++n) {
            vrtapi::setText(infos[n].name, registers[i]);
            infos[n].regNumber = i;
        }
        *actual = n;
        return vrtapi::HUVE_STATUS_OK;
    }
    std::set<uint32_t> refused; // registers whose reads fail
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t count, vrtapi::HUVEReg_t* r, uint32_t* actual, uint8_t) override {
        EXPECT_EQ(count, 1u);
        if (r->regNumber >= registers.size() || refused.count(r->regNumber))
            return vrtapi::HUVE_STATUS_IllegalArgument;
        std::memcpy(r->bytes, &values[r->regNumber], 8);
        *actual = 1;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t, const vrtapi::HUVEReg_t* r, uint32_t* actual, uint8_t) override {
        if (r->regNumber >= registers.size())
            return vrtapi::HUVE_STATUS_IllegalArgument;
        std::memcpy(&values[r->regNumber], r->bytes, 8);
        *actual = 1;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t start, uint32_t count, uint32_t* actual,
                                          vrtapi::HUVEMemSpaceInfo_t* infos) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < spaces.size() && n < count; ++i, ++n) {
            vrtapi::setText(infos[n].memSpaceName, spaces[i]);
            infos[n].memSpaceId = i;
            infos[n].bitsPerMau = 8;
        }
        *actual = n;
        return vrtapi::HUVE_STATUS_OK;
    }
    bool reach(const Transfer& t) {
        transfers.push_back(t);
        const uint64_t end = t.address + uint64_t(t.units) * t.unitSize;
        return t.space < spaces.size() && t.address < 0x10000 && end <= 0x10000 &&
               (end <= failFrom || t.address >= failTo);
    }
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t a, uint32_t units, uint32_t size, uint8_t* data,
                                     uint32_t* actual, uint8_t) override {
        *actual = 0;
        if (!reach({false, a.location.spaceId, a.location.addr, units, size}))
            return vrtapi::HUVE_STATUS_GeneralError;
        if (units)
            std::memcpy(data, memory[a.location.spaceId].data() + a.location.addr, size_t(units) * size);
        *actual = units;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                      uint32_t* actual, uint8_t) override {
        *actual = 0;
        if (!reach({true, a.location.spaceId, a.location.addr, units, size}))
            return vrtapi::HUVE_STATUS_GeneralError;
        if (units)
            std::memcpy(memory[a.location.spaceId].data() + a.location.addr, data, size_t(units) * size);
        *actual = units;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEXfaceGetError(uint32_t, uint32_t* length, char* text) override {
        *length = 0;
        text[0] = 0;
        return vrtapi::HUVE_STATUS_OK;
    }
};

enum Kind { K64, K32, KNone };

// A core as the stand-in library shapes one: "PERIODIC" and "SEMIHOSTING_PRECALL" sources and
// its debug view.
struct FakeCore : vp_testing::TracedComponent {
    FakeDebug debug;
    mfw::EventSource<uint32_t> periodic{"PERIODIC", "periodic"};
    mfw::EventSource<uint8_t, uint8_t, uint8_t> precall{"SEMIHOSTING_PRECALL", "semihosting call"};

    explicit FakeCore(Kind kind, std::vector<std::string> spaces = {"Memory", "Guest", "NS Hyp", "Secure", "Normal"},
                      bool action = true) {
        periodic.addField("COUNT", "", RZO::v1::FIELD_UNSIGNED, 4, 4);
        for (const char* f : {"REG_WIDTH", "NS", "EL2"})
            precall.addField(f, "", RZO::v1::FIELD_UNSIGNED, 1, 1);
        trace.addTraceSource(&periodic);
        trace.addTraceSource(&precall);
        if (kind == K64)
            debug.registers = {"X0", "X1", "PC"};
        else if (kind == K32)
            debug.registers = {"R0", "R1", "PC", "SPSR"};
        else
            debug.registers = {"R0", "PC"};
        if (action)
            debug.registers.push_back("semihostAction");
        debug.spaces = spaces;
        for (uint32_t i = 0; i < spaces.size(); ++i)
            debug.memory[i].resize(0x10000);
    }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "vrtapi.SHUVE2")
            return &debug;
        return TracedComponent::ObtainInterface(name, minRev, revOut);
    }
    std::string ret() const { return debug.registers[0]; }
    // One semihosting call as the core makes it: the operation and block in the first two
    // registers, the action register at 1, then the pre-call event.
    uint64_t call(uint64_t op, uint64_t block, uint8_t width, bool ns = true, bool el2 = false) {
        debug.reg(debug.registers[0]) = op;
        debug.reg(debug.registers[1]) = block;
        if (debug.id("semihostAction") != ~0u)
            debug.reg("semihostAction") = 1;
        precall.fire(width, ns, el2);
        return debug.reg(debug.registers[0]);
    }
    bool taken() { return debug.reg("semihostAction") == 2; }
};

struct Plugged {
    std::unique_ptr<vp_testing::TracePluginRun> run;
    Plugged(std::map<std::string, vrtapi::CAInterface*> components, const std::string& settings) {
        restartInterceptor();
        run.reset(new vp_testing::TracePluginRun(components, settings + pluginPath()));
    }
    static std::string with(const std::string& lib, const std::string& more = "") {
        return "|interceptor=" + fakePath(lib) + "|" + more;
    }
};

// Writes the three parameter words at `block` in the space and makes the call.
uint64_t callWith(FakeCore& c, const std::string& space, uint64_t op, std::vector<uint64_t> words, uint8_t width,
                  bool ns = true, bool el2 = false, uint64_t block = 0x100) {
    for (std::size_t i = 0; i < words.size(); ++i)
        c.debug.putWord(space, block + i * width, words[i], width);
    return c.call(op, block, width, ns, el2);
}
uint64_t openPlugin(FakeCore& c, const std::string& space, const std::string& name, uint8_t width = 8, bool ns = true,
                    bool el2 = false) {
    c.debug.putString(space, 0x200, name);
    return callWith(c, space, 0x01, {0x200, 0, name.size()}, width, ns, el2);
}

} // namespace

TEST(HostwireFactory, ParametersAndInterfaces) {
    hostwire::HostwireFactory& f = hostwire::pluginFactory();
    EXPECT_EQ(f.getNumberOfParameters(), 3u);
    EXPECT_STREQ(f.getType(), "DEBUG");
    vrtapi::HUVEParameterInfo_t infos[4];
    infos[3].id = 99;
    ASSERT_EQ(f.getParameterInfos(infos), vrtapi::HUVE_STATUS_OK);
    const struct {
        const char* name;
        uint32_t type;
        const char* description;
        int64_t max;
    } rows[] = {
        {"interceptor", vrtapi::HUVE_PARAM_STRING, "Interceptor .SO to load", 0},
        {"diagnostics", vrtapi::HUVE_PARAM_INT, "Diagnostic level (0=none, 1=calls, 2=with data dump)", 3},
        {"sh-diagnostics", vrtapi::HUVE_PARAM_INT, "Diagnostic level for semihosting mechanism", 3},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].id, i);
        EXPECT_STREQ(infos[i].name, rows[i].name);
        EXPECT_EQ(infos[i].dataType, rows[i].type);
        EXPECT_STREQ(infos[i].description, rows[i].description);
        EXPECT_EQ(infos[i].maxValue, rows[i].max);
        EXPECT_EQ(infos[i].isRunTime, 0u);
    }
    EXPECT_EQ(infos[3].id, 99u) << "exactly three records";
    uint32_t rev = 7;
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(rev, 7u);
    EXPECT_NE(f.ObtainInterface("PluginFactory0", 1, &rev), nullptr);
    EXPECT_EQ(rev, 1u);
    EXPECT_NE(f.ObtainInterface("vrtapi.CAInterface", 0, nullptr), nullptr);

    vrtapi::HUVEParameterValue_t second[] = {{1, vrtapi::HUVE_PARAM_INT, 2, ""}};
    auto* a = static_cast<RZO::v0::PluginInstance*>(f.instantiate("DEBUG.a", 0, nullptr));
    auto* b = static_cast<RZO::v0::PluginInstance*>(f.instantiate("DEBUG.b", 1, second));
    EXPECT_EQ(hostwire::g_channelLevel, 2) << "one level for every instance";
    EXPECT_STREQ(a->getName(), "DEBUG.a");
    EXPECT_EQ(a->ObtainInterface("PluginInstance0", 1, nullptr), nullptr);
    EXPECT_NE(a->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a->RegisterSimulation(nullptr), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Received CAInterface NULL pointer.\n");
    vrtapi::CAInterfaceRegistry empty{"empty"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(a->RegisterSimulation(&empty), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ComponentRegistry interface not found\n");
    a->release();
    b->release();
    EXPECT_EQ(hostwire::callName(1), "open");
    EXPECT_EQ(hostwire::callName(11), "X11");
    EXPECT_EQ(hostwire::callName(257), "setstdindata");
    EXPECT_EQ(hostwire::callName(300), "X300");
}

TEST(HostwireLoading, MessagesAndStatuses) {
    const struct {
        const char* what;
        std::string settings;
        const char* line;
        bool registered;
    } rows[] = {
        {"no interceptor", "",
         "Serious use problem: hostwire plug-in instantiated without naming the interceptor "
         "(DEBUG.Hostwire.interceptor=filename.so)\n",
         false},
        {"a missing file", "|interceptor=/nonexistent/lib.so|", "Failure to open loadable library /nonexistent/lib.so\n",
         false},
        {"no entry point", Plugged::with("no_entry_interceptor"), " does not export an scPluginEntryPoint() function\n", false},
        {"a null entry", Plugged::with("null_entry_interceptor"), " did not return a usable scPluginInterface\n", false},
        {"the fake", Plugged::with("fake_interceptor"), "' loaded and initialised [pid:", true},
    };
    for (const auto& r : rows) {
        Plugged run({}, r.settings);
        EXPECT_NE(run.run->out.find(r.line), std::string::npos) << r.what << ": " << run.run->out;
        EXPECT_EQ(run.run->registered, r.registered) << r.what;
        EXPECT_EQ(run.run->context.components.entries.count("wirexferInterceptor"), r.registered ? 1u : 0u) << r.what;
        EXPECT_EQ(run.run->context.components.entries.count("SemihostPlugin"), 1u) << r.what;
        if (!r.registered) {
            EXPECT_NE(run.run->err.find("HUVE_STATUS_"), std::string::npos) << r.what << ": " << run.run->err;
        }
    }
}

// At semihosting level 1 the registry's pointer is told, and the next line follows it directly.
TEST(HostwireLoading, TheRegistryPointerIsToldWithoutALineEnd) {
    Plugged run({}, Plugged::with("fake_interceptor", "|sh-diagnostics=1|"));
    ASSERT_TRUE(run.run->registered);
    const std::string& out = run.run->out;
    const std::size_t at = out.find("Got component registry pointer 0x");
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t end = out.find_first_not_of("0123456789abcdef", at + 33);
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_NE(out[end], '\n') << out;
}

// A 32-bit core has no X1: the line runs on into the memory-space listing that follows it.
TEST(HostwireLoading, AMissingRegisterIsToldWithoutALineEnd) {
    FakeCore core(K32, {"Secure", "Normal"}, true);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor", "|sh-diagnostics=1|"));
    ASSERT_TRUE(run.run->registered) << run.run->out << run.run->err;
    EXPECT_NE(run.run->out.find("A component whose name I don't know has no X1 register and told me to fail for that "
                                "reasonHUVEMemGetSpaces() returned: "),
              std::string::npos)
        << run.run->out;
}

// The GPU model's road to the host-renderer functions.
TEST(HostwireLoading, InterceptorFindsLibraryFunctions) {
    Plugged run({}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered) << run.run->out << run.run->err;
    vrtapi::CAInterface* component = run.run->context.components.lookupComponent("wirexferInterceptor");
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->ObtainInterface("wirexfer.InterceptorInterface", 1, nullptr), nullptr);
    auto* i = static_cast<wirexfer::InterceptorInterface*>(
        component->ObtainInterface("wirexfer.InterceptorInterface", 0, nullptr));
    ASSERT_NE(i, nullptr);
    void* f = nullptr;
    const char* version = "hostRenderer_getAPIVersion";
    const char* absent = "hostRenderer_absent";
    const char* none = nullptr;
    ASSERT_TRUE(i->findInterceptorFunction(&version, &f));
    int major = 0, minor = 0;
    reinterpret_cast<void (*)(int*, int*)>(f)(&major, &minor);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 2);
    void* untouched = &f;
    EXPECT_FALSE(i->findInterceptorFunction(&absent, &untouched));
    EXPECT_EQ(untouched, &f);
    EXPECT_FALSE(i->findInterceptorFunction(&none, &untouched));
    EXPECT_FALSE(i->findInterceptorFunction(nullptr, &untouched));
    EXPECT_FALSE(i->findInterceptorFunction(&version, nullptr));
    hostwire::InterceptorManager unset;
    EXPECT_FALSE(unset.findInterceptorFunction(&version, &untouched));
}

// Which cores are taken, and from which space a call's parameters come.
TEST(HostwireCores, KindsSpacesAndActionRegister) {
    const std::vector<std::string> all = {"Memory", "Guest", "NS Hyp", "Secure", "Normal"};
    const struct {
        const char* what;
        Kind kind;
        std::vector<std::string> spaces;
        bool action;
        uint64_t presetAction; // 1: the core's own state before the event
        bool ns, el2;
        uint8_t width;
        const char* dataSpace; // where the parameter block is put
        bool registered, taken;
        const char* line;
    } rows[] = {
        {"64-bit below EL2", K64, all, true, 1, true, false, 8, "Guest", true, true, ""},
        {"64-bit at EL2", K64, all, true, 1, true, true, 8, "NS Hyp", true, true, ""},
        {"64-bit at EL2 does not read Guest", K64, all, true, 1, true, true, 8, "Guest", true, false, ""},
        {"32-bit secure", K32, all, true, 1, false, false, 4, "Secure", true, true, ""},
        {"32-bit non-secure", K32, all, true, 1, true, false, 4, "Normal", true, true, ""},
        {"32-bit non-secure does not read Secure", K32, all, true, 1, true, false, 4, "Secure", true, false, ""},
        {"neither X1 nor SPSR: skipped", KNone, all, true, 1, true, false, 8, "Memory", true, false, ""},
        {"no Secure space", K32, {"Memory", "Normal"}, true, 1, false, false, 4, "Normal", false, false,
         "Failed to find memory space 'Secure'\n"},
        {"no NS Hyp space", K64, {"Guest"}, true, 1, true, false, 8, "Guest", false, false,
         "Failed to find memory space 'NS Hyp'\n"},
        {"no semihostAction", K64, all, false, 1, true, false, 8, "Guest", false, false,
         "Can't find semihostAction register\n"},
    };
    for (const auto& r : rows) {
        FakeCore core(r.kind, r.spaces, r.action);
        Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
        EXPECT_EQ(run.run->registered, r.registered) << r.what << "\n" << run.run->out << run.run->err;
        if (*r.line) {
            EXPECT_NE(run.run->out.find(r.line), std::string::npos) << r.what << ": " << run.run->out;
        }
        if (!r.registered)
            continue;
        const uint64_t result = openPlugin(core, r.dataSpace, ":plugin:x", r.width, r.ns, r.el2);
        EXPECT_EQ(core.taken(), r.taken) << r.what;
        if (r.taken) {
            EXPECT_GT(result, 2u) << r.what << ": a host descriptor";
            EXPECT_LT(result, 1024u) << r.what;
            EXPECT_NE(interceptorLog().find("open"), std::string::npos) << r.what;
        } else {
            EXPECT_EQ(result, 1u) << r.what << ": the operation stays for the core";
        }
    }
}

TEST(HostwireCores, AnActionAlreadyTakenIsLeftAlone) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    core.debug.putString("Guest", 0x200, ":plugin:");
    core.debug.putWord("Guest", 0x100, 0x200, 8);
    core.debug.putWord("Guest", 0x110, 8, 8);
    core.debug.reg("X0") = 1;
    core.debug.reg("X1") = 0x100;
    core.debug.reg("semihostAction") = 2;
    core.debug.transfers.clear();
    core.precall.fire(8, 1, 0);
    EXPECT_TRUE(core.debug.transfers.empty());
    EXPECT_EQ(core.debug.reg("X0"), 1u);
    EXPECT_EQ(interceptorLog(), "");
}

// A core without its return register is registered all the same and keeps its calls.
TEST(HostwireCores, ACoreWithoutItsReturnRegisterKeepsItsCalls) {
    FakeCore core(K64);
    core.debug.registers[0] = "Y0";
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    EXPECT_TRUE(run.run->registered) << run.run->out << run.run->err;
    testing::internal::CaptureStdout();
    openPlugin(core, "Guest", ":plugin:x");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(core.taken());
    EXPECT_EQ(interceptorLog(), "");
}

// A call whose number cannot be read stays the core's: nothing is read, nothing written.
TEST(HostwireCores, ACallWhoseNumberCannotBeReadIsLeftToTheCore) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor", "|sh-diagnostics=1|"));
    ASSERT_TRUE(run.run->registered);
    core.debug.refused.insert(core.debug.id("X0"));
    core.debug.reg("X1") = 0x100;
    core.debug.reg("semihostAction") = 1;
    core.debug.transfers.clear();
    testing::internal::CaptureStdout();
    core.precall.fire(8, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to get the semihost call number\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("semihost call was"), std::string::npos) << out;
    EXPECT_TRUE(core.debug.transfers.empty());
    EXPECT_FALSE(core.taken());
    EXPECT_EQ(interceptorLog(), "");
}

// Block transfers of a channel's write and read, in table order on one channel.
TEST(HostwireChannels, BlockTransfers) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    const uint64_t handle = openPlugin(core, "Guest", ":plugin:x");
    ASSERT_TRUE(core.taken());
    std::vector<uint8_t>& guest = core.debug.mem("Guest");
    for (int i = 0; i < 0x100; ++i)
        guest[0x300 + i] = static_cast<uint8_t>(i);
    core.debug.failFrom = 0x800;
    core.debug.failTo = 0x900;
    const uint32_t G = core.debug.space("Guest");
    const struct {
        const char* what;
        uint64_t op, address, length;
        std::vector<Transfer> transfers;
        uint64_t result;
    } rows[] = {
        {"15 unaligned bytes in one call", 0x05, 0x301, 15, {{false, G, 0x301, 15, 1}}, 15},
        {"none read in one call of none", 0x05, 0x300, 0, {{false, G, 0x300, 0, 1}}, 0},
        {"16 at 2 mod 4: head, tail, middle", 0x05, 0x302, 16,
         {{false, G, 0x302, 2, 1}, {false, G, 0x310, 2, 1}, {false, G, 0x304, 3, 4}}, 16},
        // The channel answers with the 31 bytes written so far; 16 go back now.
        {"16 aligned written in one call", 0x06, 0x400, 16, {{true, G, 0x400, 4, 4}}, 16},
        {"none written in one call of none", 0x06, 0x500, 0, {{true, G, 0x500, 0, 1}}, 0},
        {"a failed read reaches the target as -1", 0x05, 0x804, 20,
         {{false, G, 0x804, 5, 4}}, ~uint64_t(0)},
        {"the length is the low 32 bits", 0x05, 0x300, 0x100000004ull, {{false, G, 0x300, 4, 1}}, 4},
        // Ranges at the top of the address space are split as any other, the address wrapping
        // to 0; the core has no memory at the top, so those parts fail.
        {"a range past the top is read", 0x05, ~uint64_t(1), 16,
         {{false, G, ~uint64_t(1), 2, 1}, {false, G, 0xC, 2, 1}, {false, G, 0, 3, 4}}, ~uint64_t(0)},
        {"a range up to the top is read", 0x05, ~uint64_t(15), 16, {{false, G, ~uint64_t(15), 4, 4}}, ~uint64_t(0)},
        {"a range past the top is written", 0x06, ~uint64_t(7), 16, {{true, G, ~uint64_t(7), 4, 4}}, 0},
    };
    for (const auto& r : rows) {
        core.debug.putWord("Guest", 0x100, handle, 8);
        core.debug.putWord("Guest", 0x108, r.address, 8);
        core.debug.putWord("Guest", 0x110, r.length, 8);
        core.debug.transfers.clear();
        core.call(r.op, 0x100, 8);
        std::vector<Transfer> moved;
        for (const Transfer& t : core.debug.transfers)
            if (t.address < 0x100 || t.address >= 0x118) // not the call's own words
                moved.push_back(t);
        EXPECT_EQ(moved, r.transfers) << r.what;
        EXPECT_EQ(core.debug.reg("X0"), r.result) << r.what;
        EXPECT_TRUE(core.taken()) << r.what;
    }
    // The echo: the first 16 bytes written (0x301..0x30f, then 0x302) came back at 0x400.
    EXPECT_EQ(guest[0x400], 0x01);
    EXPECT_EQ(guest[0x40e], 0x0f);
    EXPECT_EQ(guest[0x40f], 0x02);
    EXPECT_NE(interceptorLog().find(" failed"), std::string::npos);
}

// A failed part of a transfer says which part it was, where, and what the core answered; a
// write stops at the first failed part and says so.
TEST(HostwireChannels, FailedPartsOfATransferAreSaid) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    const uint64_t handle = openPlugin(core, "Guest", ":plugin:x");
    core.debug.failFrom = 0x800;
    core.debug.failTo = 0x900;
    const struct {
        const char* what;
        uint64_t op, address, length;
        const char* lines;
    } rows[] = {
        {"a short read", 0x05, 0x8F8, 8, "HUVE read of 8 bytes from 0x8f8 returned 1\n"},
        {"the head of a read", 0x05, 0x8FE, 20, "HUVE read of first 2 bytes from 0x8fe returned 1\n"},
        {"the tail of a read", 0x05, 0x7EE, 20, "HUVE read of last 2 bytes from 0x800 returned 1\n"},
        {"the middle of a read", 0x05, 0x804, 20, "HUVE read of 5 4-byte blocks from 0x804 returned 1, numUnitsRead 0\n"},
        {"a short write", 0x06, 0x8F8, 8, "HUVE write of 8 bytes from 0x8f8 returned 1\n"},
        {"the head of a write", 0x06, 0x8FE, 20,
         "HUVE write of first 2 bytes from 0x8fe returned 1\nless units of data written than requested in front\n"},
        {"the middle of a write", 0x06, 0x804, 20,
         "HUVE write of 5 4-byte blocks from 0x804 returned 1\n"
         "less units of data written than requested, leave early\n"},
        {"the tail of a write", 0x06, 0x7EE, 20,
         "HUVE write of last 2 bytes from 0x800 returned 1\nless units of data written than requested in back\n"},
    };
    for (const auto& r : rows) {
        // Enough bytes waiting on the channel for any read of the target.
        callWith(core, "Guest", 0x05, {handle, 0x300, 0x40}, 8);
        testing::internal::CaptureStdout();
        callWith(core, "Guest", r.op, {handle, r.address, r.length}, 8);
        std::string out = testing::internal::GetCapturedStdout();
        std::string said;
        for (size_t at = 0, end; at < out.size(); at = end + 1) {
            end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            if (line.rfind("fake interceptor:", 0) != 0) said += line + "\n";
        }
        EXPECT_EQ(said, r.lines) << r.what;
    }
}

TEST(HostwireChannels, OpensClosesAndCallsLeftToTheCore) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor", "|sh-diagnostics=2|"));
    ASSERT_TRUE(run.run->registered);
    const uint64_t first = openPlugin(core, "Guest", ":plugin:more");
    const uint64_t second = openPlugin(core, "Guest", ":plugin:");
    EXPECT_NE(first, second);
    EXPECT_EQ(interceptorLog(), "open 1\nopen 2\n");
    char text[96];
    std::snprintf(text, sizeof text, "Handling SEMI_WRITE(handle:%llx, address: 300, length: 4)\n",
                  static_cast<unsigned long long>(second));
    const std::string writeLine = text;
    std::snprintf(text, sizeof text, "Handling SEMI_READ(handle:%llx, address: 310, length: 4)\n",
                  static_cast<unsigned long long>(second));
    const std::string readLine = text;

    const struct {
        const char* what;
        std::function<uint64_t()> call;
        bool taken;
        uint64_t result;
        const char* log;
        const char* line;
    } rows[] = {
        {"\":plugin\" is a file", [&] { return openPlugin(core, "Guest", ":plugin"); }, false, 1, "", ""},
        {"plain.txt is a file", [&] { return openPlugin(core, "Guest", "plain.txt"); }, false, 1, "", ""},
        {"a file length on a channel", [&] { return callWith(core, "Guest", 0x0C, {first}, 8); }, false, 0x0C, "",
         "Handling SEMI_FLEN(handle:"},
        {"operation 0x20", [&] { return callWith(core, "Guest", 0x20, {}, 8); }, false, 0x20, "",
         "Hostwire::handleSVC: Unsupported call number 0x20 ignored\n"},
        {"a close keeps the return register", [&] { return callWith(core, "Guest", 0x02, {first}, 8); }, true, 2,
         "channel 1 close\n", "Handling SEMI_CLOSE(handle:"},
        {"a write on the closed handle is a file's",
         [&] { return callWith(core, "Guest", 0x05, {first, 0x300, 4}, 8); }, false, 5, "", ""},
        {"a close of an unknown handle is a file's", [&] { return callWith(core, "Guest", 0x02, {first}, 8); }, false,
         2, "", ""},
        {"the second channel still works",
         [&] { return callWith(core, "Guest", 0x05, {second, 0x300, 4}, 8); }, true, 4,
         "channel 2 write 4 00000000\n", writeLine.c_str()},
        {"and reads", [&] { return callWith(core, "Guest", 0x06, {second, 0x310, 4}, 8); }, true, 4,
         "channel 2 read 4 -> 4\n", readLine.c_str()},
    };
    for (const auto& r : rows) {
        resetInterceptor();
        testing::internal::CaptureStdout();
        const uint64_t result = r.call();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(core.taken(), r.taken) << r.what;
        EXPECT_EQ(result, r.result) << r.what;
        EXPECT_EQ(interceptorLog(), r.log) << r.what;
        EXPECT_NE(out.find(r.line), std::string::npos) << r.what << ": " << out;
    }
    // The closed handle's descriptor went back; a new open may get it again.
    const uint64_t third = openPlugin(core, "Guest", ":plugin:");
    EXPECT_EQ(third, first);
}

// An interceptor that keeps an account of its host's graphics failing (as the reconciler does)
// is only a channel to hostwire: its reads, writes and close raise no error of the run (the
// count the exit status reads) and print nothing of it, and the target gets the channel's answers.
TEST(HostwireChannels, AnInterceptorsHostFailureIsNoErrorOfTheRun) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    void* h = dlopen(fakePath("fake_interceptor").c_str(), RTLD_NOW);
    auto* fail = reinterpret_cast<void (*)(const char*)>(dlsym(h, "fake_interceptor_fail"));
    ASSERT_NE(fail, nullptr);
    const uint64_t handle = openPlugin(core, "Guest", ":plugin:x");
    auto errors = [] { return sc_core::sc_report_handler::get_count(sc_core::SC_ERROR); };
    auto transfer = [&](uint64_t op) { return callWith(core, "Guest", op, {handle, 0x300, 4}, 8); };
    const auto before = errors();
    fail("the host's eglInitialize failed");
    testing::internal::CaptureStdout();
    EXPECT_EQ(transfer(0x05), 4u);
    EXPECT_EQ(transfer(0x06), 4u);
    callWith(core, "Guest", 0x02, {handle}, 8);
    EXPECT_TRUE(core.taken());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors(), before);
    EXPECT_EQ(out.find("eglInitialize"), std::string::npos) << out;
}

// A target-chosen name is cut; the number of open channels is not bounded.
TEST(HostwireChannels, ANameIsCutButTheOpenChannelsAreNot) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    // A 300-byte name is read as its first 256 bytes.
    core.debug.transfers.clear();
    const std::string longName = ":plugin:" + std::string(292, 'a');
    EXPECT_LT(openPlugin(core, "Guest", longName), 1024u);
    std::size_t nameReads = 0;
    for (const Transfer& t : core.debug.transfers)
        nameReads += t.address >= 0x200 && t.address < 0x400 && !t.write;
    EXPECT_EQ(nameReads, 256u);

    resetInterceptor(true);
    EXPECT_EQ(openPlugin(core, "Guest", ":plugin:"), ~uint64_t(0)) << "no channel, no handle";
    EXPECT_TRUE(core.taken());
    resetInterceptor(false);
    std::set<uint64_t> handles;
    for (int opened = 1; opened < 100; ++opened) {
        const uint64_t handle = openPlugin(core, "Guest", ":plugin:");
        ASSERT_TRUE(core.taken()) << opened;
        ASSERT_LT(handle, 4096u) << "channel " << opened + 1;
        handles.insert(handle);
    }
    EXPECT_EQ(handles.size(), 99u) << "each open channel has a handle of its own";
}

TEST(HostwireChannels, DumpsAtLevelTwo) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor", "|diagnostics=2|"));
    ASSERT_TRUE(run.run->registered);
    const uint64_t handle = openPlugin(core, "Guest", ":plugin:");
    for (int i = 0; i < 20; ++i)
        core.debug.mem("Guest")[0x1000 + i] = static_cast<uint8_t>(0xa0 + i);
    testing::internal::CaptureStdout();
    callWith(core, "Guest", 0x05, {handle, 0x1000, 20}, 8);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("readVAddr: 20 bytes from model address 0x1000, space: 1\n"
                       "0000000000001000: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af \n"
                       "0000000000001010: b0 b1 b2 b3 \n"),
              std::string::npos)
        << out;
}

// After release the core's events reach nobody, and the registry, which outlives the instance,
// no longer offers its components: the GPU model's lookup finds no interceptor.
TEST(HostwireCores, ReleaseEndsTheSubscriptions) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    run.run->release();
    EXPECT_EQ(openPlugin(core, "Guest", ":plugin:"), 1u);
    EXPECT_FALSE(core.taken());
    EXPECT_EQ(run.run->context.components.lookupComponent("wirexferInterceptor"), nullptr);
    EXPECT_EQ(run.run->context.components.lookupComponent("SemihostPlugin"), nullptr);
}

// Release closes nothing: a channel its target left open stays in the table the instances of the
// file share, so the close a later instance takes on that handle reaches it.
TEST(HostwireChannels, AChannelItsTargetLeftOpenOutlivesTheRelease) {
    FakeCore core(K64);
    uint64_t handle = 0;
    {
        Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
        ASSERT_TRUE(run.run->registered);
        handle = openPlugin(core, "Guest", ":plugin:");
        EXPECT_GT(handle, 2u);
        run.run->release();
        EXPECT_EQ(interceptorLog(), "open 1\n");
    }
    Plugged later({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(later.run->registered);
    EXPECT_EQ(callWith(core, "Guest", 0x02, {handle}, 8), 2u);
    EXPECT_TRUE(core.taken());
    EXPECT_EQ(interceptorLog(), "channel 1 close\n");
}

// The speed check reads memory space 0x4000000, whatever space the call came from, and writes
// back only what it read.
TEST(HostwireChannels, SpeedCheckWritesBackOnlyWhatItRead) {
    FakeCore core(K64);
    Plugged run({{"board.cpu0", &core}}, Plugged::with("fake_interceptor"));
    ASSERT_TRUE(run.run->registered);
    std::vector<uint8_t>& hyp = core.debug.mem("NS Hyp");
    for (int i = 0; i < 0x100; ++i)
        hyp[0x3000 + i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> before = hyp;
    core.debug.transfers.clear();
    testing::internal::CaptureStdout();
    openPlugin(core, "NS Hyp", "::speedcheck::", 8, true, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(core.taken());
    EXPECT_EQ(core.debug.reg("X0"), 1u) << "the return register is not written";
    EXPECT_NE(out.find("TIME IS "), std::string::npos) << out;
    const uint32_t hypSpace = core.debug.space("NS Hyp");
    std::size_t reads = 0;
    for (const Transfer& t : core.debug.transfers) {
        EXPECT_FALSE(t.write) << "the core has no such space, nothing was read: nothing goes back; " << t;
        if (t.space != 0x4000000u) {
            EXPECT_EQ(t.space, hypSpace) << "only the call's own words and name: " << t;
            EXPECT_GE(t.address, 0x100u) << "no read from the call's space at 0: " << t;
        }
        reads += t.space == 0x4000000u && t.unitSize == 4;
    }
    EXPECT_EQ(reads, 1u) << "one bulk read of space 0x4000000";
    EXPECT_TRUE(std::equal(hyp.begin() + 0x3000, hyp.begin() + 0x3100, before.begin() + 0x3000));
}

// SystemC's library, which the report count comes from, wants an sc_main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
