// An engine's side of the debug ports and a small debug target, for the tests of
// execution control, breakpoints and stepping.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mfw/component.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"

namespace fixture {

using namespace vrtapi;

// Stands in for the simulation engine. It counts or stores the calls that come through the two
// published ports and answers with values a test can set beforehand.
class FakeEngine : public mfw::ComponentWithPorts {
public:
    FakeEngine() : mfw::ComponentWithPorts("engine") {
        // The behaviours are bound before the ports are published below. Behaviours that are not
        // bound here stay unbound, and calls to them find no engine method.
        huveExec.run.bindImplementation(this, &FakeEngine::run);
        huveExec.stop.bindImplementation(this, &FakeEngine::stop);
        huveExec.reset.bindImplementation(this, &FakeEngine::reset);
        huveExec.stepCycle.bindImplementation(this, &FakeEngine::stepCycle);
        huveExec.getExecMode.bindImplementation(this, &FakeEngine::execMode);
        huveExec.getSystemProperty.bindImplementation(this, &FakeEngine::systemProperty);
        huveExec.getProxyingOK.bindImplementation(this, &FakeEngine::proxyingOK);
        huveExec.runRunnable.bindImplementation(this, &FakeEngine::runRunnable);
        simExec.stop.bindImplementation(this, &FakeEngine::simStop);
        publishPort("huveExec", &huveExec);
        publishPort("simExec", &simExec);
    }
    HUVEReturn_t run() {
        ++runs;
        // The count goes up even when runResult is set to a failure, so a test can tell a refused
        // run from one that never arrived.
        return runResult;
    }
    HUVEReturn_t stop() {
        ++stops;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t reset(uint32_t level) {
        resets.push_back(level);
        return resetResult;
    }
    HUVEReturn_t stepCycle(uint64_t n) {
        // The requested count is kept although the answer is "not supported", so a test can check
        // both that the number came through and how the caller treats the status.
        cycles = n;
        return HUVE_STATUS_CmdNotSupported;
    }
    uint32_t execMode() { return mode; }
    // Just the name "answer" has a value; other names give an empty string.
    std::string systemProperty(const std::string& name) { return name == "answer" ? "forty-two" : ""; }
    bool proxyingOK() { return proxy; }
    // Runs the work on a thread of its own, as the simulation thread would, and waits.
    HUVEReturn_t runRunnable(mfw::Runnable& work) {
        // With a failure set, the work is not run, no thread is started and runnablesRun stays as
        // it is.
        if (runnableResult != HUVE_STATUS_OK)
            return runnableResult;
        // The lambda captures by reference, which holds because join() below waits for the thread
        // before this method returns. The join also makes workerThread readable by the caller
        // without a lock.
        std::thread t([&] {
            workerThread = std::this_thread::get_id();
            work.run();
        });
        t.join();
        ++runnablesRun;
        return HUVE_STATUS_OK;
    }
    void simStop() { ++simStops; }

    mfw::HUVEExecutionControlProtocolModelForge huveExec;
    mfw::SimExecutionControlProtocolModelForge simExec;
    // run() and stop() do not change this value. A test that needs the running state sets it by
    // hand.
    uint32_t mode = HUVE_EXECMODE_Stop;
    HUVEReturn_t runResult = HUVE_STATUS_OK;
    HUVEReturn_t resetResult = HUVE_STATUS_OK;
    HUVEReturn_t runnableResult = HUVE_STATUS_OK;
    bool proxy = false;
    int runs = 0, stops = 0, simStops = 0, runnablesRun = 0;
    uint64_t cycles = 0;
    std::vector<uint32_t> resets;
    // The id of the thread that last ran a Runnable. Comparing it with Target::readThread shows
    // whether a memory read happened on that thread.
    std::thread::id workerThread;
};

// Hands the engine to the interface under test. The pointer is not owned, so the engine must be
// declared before the context and outlive it.
class FakeContext : public mfw::SimulationContext {
public:
    explicit FakeContext(mfw::ComponentBase* engine) : engine_(engine) {}
    mfw::ComponentBase* getSimulationEngine() override { return engine_; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }

private:
    mfw::ComponentBase* engine_;
};

// Writes selected callbacks as short texts into one list, so a test compares content and order at
// once. Strings, mode changes, kill and refresh are logged; reset and cycleTick are ignored, so a
// reset shows up just through the mode change that comes with it.
class Recorder : public HUVECallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char* s) override { events.push_back(std::string("doString:") + s); }
    void modeChange(uint32_t m, uint32_t b) override {
        events.push_back("mode:" + std::to_string(m) + "," + std::to_string(b));
    }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override { events.push_back("kill"); }
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    // Returns 1 where the other stubs return 0.
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t r) override { events.push_back("refresh:" + std::to_string(r)); }
    std::vector<std::string> events;
};

// One byte for each callback number, set to 1 to switch it on. The vector must be kept in a
// variable while its data() pointer is in use.
inline std::vector<uint8_t> enableAll() { return std::vector<uint8_t>(HUVE_CB_Count, 1); }

// Memory space 0: blocks [0x0, 0x1000) and [0x2000, 0x3000) of bytes; space 1 with
// 12-bit units. Registers: 0 "PC" (64 bits), 1 "R1" (32 bits, read and write
// breakpoints allowed), 2 "RO" (32 bits, no breakpoints).
class Target : public mfw::HUVEBase {
public:
    // The second argument replaces the default 0x1F in the features, so a test can change which
    // breakpoint kinds the target claims to handle.
    explicit Target(mfw::SimulationContext* context, uint32_t handled = 0x1F) : mfw::HUVEBase("top.cpu", context) {
        features.handledBreakpoints = handled;
        // Must match the registerId given to "PC" below.
        features.nPCRegNum = 0;
        AddMemorySpace("phys", "", 0, 8, 0xFFFF, 1);
        // The remaining 28 entries are zero.
        uint32_t multiples[32] = {1, 2, 4, 8};
        // Two blocks of 0x1000 bytes leave a hole from 0x1000 up to 0x2000, where a test can try
        // an address that belongs to no block.
        for (uint64_t start : {0x0ull, 0x2000ull}) {
            mfw::HUVEMemBlock* b = addMemoryBlock(0, "ram", "", 0, start, 0x1000, 0, HUVE_MEM_ReadWrite, multiples, this);
            // The lambdas capture nothing and get the target back as u, the "this" passed as the
            // last argument above. The target must therefore stay at one address while its blocks
            // exist.
            b->unitRead = [](void* u, uint64_t off, uint64_t base, uint8_t* d, uint32_t n, bool) {
                auto* t = static_cast<Target*>(u);
                t->readThread = std::this_thread::get_id();
                // ram is indexed by base plus offset: base 0x2000 and offset 0x10 give
                // ram[0x2010]. The array spans 0x3000 bytes to cover both blocks and the hole
                // between them.
                std::memcpy(d, t->ram + base + off, n);
                return mfw::AccessFuncResult(0);
            };
            b->unitWrite = [](void* u, uint64_t off, uint64_t base, const uint8_t* d, uint32_t n, bool) {
                std::memcpy(static_cast<Target*>(u)->ram + base + off, d, n);
                return mfw::AccessFuncResult(0);
            };
        }
        AddMemorySpace("wide", "", 1, 12, 0xFF, 0);
        mfw::HUVERegisterDescriptor pc;
        pc.name = "PC";
        pc.groups = "core";
        pc.registerId = 0;
        pc.bitsWide = 64;
        // The descriptor points at the member itself, so a test can change pcValue directly and
        // read the new value through the interface.
        pc.storage = &pcValue;
        AddRegister(pc);
        mfw::HUVERegisterDescriptor r1;
        r1.name = "R1";
        r1.groups = "core";
        r1.registerId = 1;
        r1.bitsWide = 32;
        r1.storage = &r1Value;
        r1.readBptAllowed = 1;
        r1.writeBptAllowed = 1;
        AddRegister(r1);
        // The copy takes over group and width from R1. Id, name and storage must be replaced, or
        // RO would share R1's value, and both breakpoint flags are cleared.
        mfw::HUVERegisterDescriptor ro = r1;
        ro.name = "RO";
        ro.registerId = 2;
        ro.storage = &roValue;
        ro.readBptAllowed = 0;
        ro.writeBptAllowed = 0;
        AddRegister(ro);
    }
    // Sets both spaces alike, so a test of watchpoints gets the same permissions in the byte space
    // and in the 12-bit one.
    void allowWatch(bool read, bool write) {
        memorySpace(0)->readWatchAllowed = read;
        memorySpace(0)->writeWatchAllowed = write;
        memorySpace(1)->readWatchAllowed = read;
        memorySpace(1)->writeWatchAllowed = write;
    }
    uint8_t ram[0x3000] = {};
    uint64_t pcValue = 0x100;
    uint32_t r1Value = 0x11;
    uint32_t roValue = 0;
    std::thread::id readThread;
};

// A program breakpoint request at addr in space 0.
inline HUVEBptRequest_t programAt(uint64_t addr, uint32_t type = HUVE_BPT_PROGRAM) {
    HUVEBptRequest_t r;
    // Another type can be passed to reuse the same address setup; fields not set here keep the
    // values that HUVEBptRequest_t starts with.
    r.type = type;
    r.enabled = 1;
    r.address.location.spaceId = 0;
    r.address.location.addr = addr;
    return r;
}

} // namespace fixture
