// A component built on the default debug implementation, seen by a debugger
// through the component's interface map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/huve_base.h"
#include "mfw/huve_util.h"
#include "mfw/model_forge_component.h"

using namespace vrtapi;

namespace {

// Owns both the state and the debug object that exposes it: registers through storage hooks, the
// bank through memory callbacks, and parameters through a connected port.
class Timer : public ModelForgeComponent {
public:
    // The debug class of the component type: spaces and blocks in its constructor.
    class Debug : public mfw::HUVEBase {
    public:
        // Safe to ask the owner for its name here, because its base class is complete before the
        // debug member is built.
        Debug(Timer& owner, mfw::SimulationContext* context) : mfw::HUVEBase(owner.getHierarchicalName(), context) {
            AddMemorySpace("regs", "register file", 0, 8, 0xFF, 0);
            // The entries after the first two are zero.
            uint32_t multiples[32] = {1, 4};
            mfw::HUVEMemBlock* b =
                addMemoryBlock(0, "bank", "", 0, 0, sizeof owner.bank, 0, HUVE_MEM_ReadWrite, multiples, &owner);
            // The lambdas capture nothing; the owner passed to addMemoryBlock comes back as u.
            // They copy without a range check, so off + n has to stay within the 16 bytes of bank.
            b->unitRead = [](void* u, uint64_t off, uint64_t, uint8_t* d, uint32_t n, bool) {
                std::memcpy(d, static_cast<Timer*>(u)->bank + off, n);
                return mfw::AccessFuncResult(0);
            };
            b->unitWrite = [](void* u, uint64_t off, uint64_t, const uint8_t* d, uint32_t n, bool) {
                std::memcpy(static_cast<Timer*>(u)->bank + off, d, n);
                return mfw::AccessFuncResult(0);
            };
        }
    };

    Timer(const char* name, const mfw::Params& params)
        : ModelForgeComponent(name, nullptr, params, nullptr), debug(*this, nullptr) {
        huveProtocolPort.GetParameterValues.bindImplementation(this, &Timer::parameterValues);
        // Joins the two ports, so a parameter query on the debug object ends in parameterValues.
        debug.huveProtocolPort().connectTo(huveProtocolPort);
        addHUVEInterface("", &debug);
    }
    // Runs before the members are destroyed, while both the debug object and the port still exist.
    ~Timer() override { debug.huveProtocolPort().disconnectFrom(huveProtocolPort); }

    // Initialization: the register table.
    void init() {
        mfw::HUVERegisterDescriptor regs[2];
        regs[0].name = "LOAD";
        regs[0].groups = "timer";
        regs[0].registerId = 0;
        regs[0].bitsWide = 32;
        regs[0].hasHooks = 1;
        regs[1].name = "STATUS";
        regs[1].groups = "timer";
        regs[1].registerId = 1;
        regs[1].bitsWide = 8;
        // Makes a write to STATUS fail with PermissionDenied, which the test uses to stop a batch
        // part-way.
        regs[1].attribute = HUVE_REG_READ_ONLY;
        regs[1].hasHooks = 1;
        mfw::HUVERegisterHooks hooks[2];
        // Hooks follow the order of the descriptors: the first serves LOAD, the second STATUS.
        hooks[0].storage = &load;
        hooks[1].storage = &status;
        debug.constructTables(regs, 2, hooks, 2, nullptr, 0, nullptr, 0);
        debug.setInitialized();
    }
    HUVEReturn_t parameterValues(unsigned count, unsigned* actual, HUVEParameterValue_t* v) {
        // Derives each value from its id, so id 7 gives 1007 and a mixed-up id would show.
        for (unsigned i = 0; i < count; ++i)
            v[i].intValue = 1000 + v[i].parameterID;
        *actual = count;
        return HUVE_STATUS_OK;
    }

    uint32_t load = 0x100;
    uint8_t status = 3;
    uint8_t bank[16] = {};
    // Declared last, so it is destroyed before the load, status and bank that its hooks and
    // callbacks point into.
    Debug debug;
};

// Keeps only the refresh reasons. The test enables every kind for it, so the other methods must
// accept calls and return harmless values.
class Refreshes : public HUVECallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t r) override { reasons.push_back(r); }
    std::vector<uint32_t> reasons;
};

TEST(HUVEComponent, DebuggerSeesTheComponentThroughItsInterfaceMap) {
    Timer timer("top:timer0", {});
    mfw::ComponentWithPorts::HUVEMap map;
    timer.populateHUVEMap(map, "top.");
    ASSERT_EQ(1u, map.size());
    auto* huve = static_cast<HUVE*>(map.begin()->second->ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    ASSERT_NE(nullptr, huve);

    // A debugger that asks before the component initialized still gets its registers afterwards.
    HUVETargetFeatures_t f;
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVEXfaceGetFeatures(&f));
    EXPECT_EQ(1u, f.nrMemSpaces);
    uint32_t n = 0;
    HUVERegInfo_t infos[4];
    // An empty map is a success with a count of 0, not an error.
    EXPECT_EQ(HUVE_STATUS_OK, huve->HUVERegGetMap(HUVE_REG_ALLGROUPS, 0, 4, &n, infos));
    EXPECT_EQ(0u, n);
    timer.init();
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVERegGetMap(HUVE_REG_ALLGROUPS, 0, 4, &n, infos));
    ASSERT_EQ(2u, n);
    EXPECT_STREQ("STATUS", infos[1].name);

    Refreshes dbg;
    std::vector<uint8_t> en(HUVE_CB_Count, 1);
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVEXfaceAddCallback(&dbg, en.data()));

    HUVEReg_t r[2];
    r[0].regNumber = 0;
    r[1].regNumber = 1;
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVERegRead(2, r, &n, 0));
    // 0x100 arrives with the low byte first: 0x00, then 0x01.
    EXPECT_EQ(0x00, r[0].bytes[0]);
    EXPECT_EQ(0x01, r[0].bytes[1]);
    EXPECT_EQ(3, r[1].bytes[0]);
    r[0].bytes[0] = 0x55;
    // Registers are written in order. LOAD takes 0x55 in its low byte and becomes 0x155, then
    // STATUS refuses, so n is 1 and the first write stays.
    EXPECT_EQ(HUVE_STATUS_PermissionDenied, huve->HUVERegWrite(2, r, &n, 0));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(0x155u, timer.load);

    HUVEOverlayAddr_t a;
    a.location.spaceId = 0;
    // Four bytes from address 4 fill bank[4] to bank[7], so the last one, 4, lands in bank[7].
    a.location.addr = 4;
    const uint8_t word[4] = {1, 2, 3, 4};
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVEMemWrite(a, 1, 4, word, &n, 0));
    EXPECT_EQ(4, timer.bank[7]);

    HUVEParameterValue_t v;
    v.parameterID = 7;
    v.dataType = HUVE_PARAM_INT;
    ASSERT_EQ(HUVE_STATUS_OK, huve->HUVEGetParameterValues(1, &n, &v));
    EXPECT_EQ(1007, v.intValue);

    // The component asks its debug interface to tell the debuggers; without an engine
    // the interface cannot tell that the simulation is stopped, so nothing is sent. The
    // register write that was refused part-way asked for no refresh either.
    timer.requestHUVERefresh(HUVE_REFRESH_PARAMETERS);
    // The one entry comes from the memory write above.
    EXPECT_EQ((std::vector<uint32_t>{HUVE_REFRESH_MEMORY}), dbg.reasons);
    // dbg is destroyed before timer, so it has to leave the table first.
    EXPECT_EQ(HUVE_STATUS_OK, huve->HUVEXfaceRemoveCallback(&dbg));
}

} // namespace
