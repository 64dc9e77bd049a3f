// The stand-in processor core: a small interpreter of the test encoding described in
// outside/README.md, with a bus master, a debug interface and trace sources.
#pragma once

// The stand-in cores answer the interfaces the plugin manager defines for analysis plugins.
#include "analysis_plugins.h"
#include "mfw/analysis_plugin_interfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"
#include "mfw/standard_ports.h"
#include "mfw/v1_scheduler.h"
#include "pv/bus_master.h"
#include "standin_ports.h"

namespace qev {

class TestCore;

// The core's "vrtapi.HUVE2": registers, memory through the bus, loading, step counting.
class CoreDebug : public mfw::HUVEBase {
public:
    CoreDebug(TestCore& core, const std::string& instanceName, mfw::SimulationContext* context);
    void setPCRegister(uint32_t n) { features.nPCRegNum = n; }
    // One instruction per cycle: a step by cycles is a step by as many instructions, and a
    // step of any count ends when that many have run.
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    uint64_t stepLength() const { return stepLength_.load(std::memory_order_acquire); }
    // The program uses no stack, but a debugger's unwinder stops at a stack pointer of 0: a
    // loaded image gets one just above itself.
    void setStackPointer(uint64_t v) { sp_ = v; }

private:
    TestCore& core_;
    // The 64-bit register view's storage beyond r0-r15: X16-X30, SP and CPSR.
    uint64_t wide_[15] = {};
    uint64_t sp_ = 0;
    uint64_t cpsr_ = 0;
    uint64_t spsr_ = 0;
    uint64_t fpsr_ = 0;
    uint64_t fpcr_ = 0;
    uint64_t vector_[32][2] = {}; // V0-V31, 128 bits each
    std::atomic<uint64_t> stepLength_{1};
};

struct CoreSetup {
    std::string typeName;    // component type, for messages and the trace features
    std::string coreType;    // the core type a cycles-per-instruction profile is chosen by
    uint32_t coreNumber = 0; // CORE_NUM in trace records
    uint32_t interruptInputs = 0;
    uint32_t masterId = 0;
    bool secondMaster = false; // "ahbp_m" beside "pvbus_m"
    std::string busPortName = "pvbus_m";
    pv::BusMaster* sharedMaster = nullptr; // a cluster's one master; else the core has its own
    uint8_t archProfile = 1; // CORE_INFO.ARCH_PROFILE: 0 "AR", 1 "M", 2 "A64"
    // For test compositions: a 32-bit register view (R0-R15, PC, FLAGS, SPSR, CPSR, no
    // "Vexa64 view"); semihosting calls report 4-byte registers.
    bool registers32 = false;
};

class TestCore : public mfw::Component, public mfw::v1_scheduler::SchedulerRunnable {
public:
    static constexpr uint32_t kRegisterCount = 16;
    static constexpr uint64_t kFlagZ = 1, kFlagLT = 2, kFlagLTU = 4;
    enum RunState : uint32_t { Running = 0, Halted = 1, Waiting = 2, InReset = 3 };

    TestCore(const std::string& name, mfw::SimulationContext* context, const CoreSetup& setup);
    ~TestCore() override;

    // ---- SchedulerRunnable ----
    using mfw::Component::getName;  // the component's name stays reachable beside the thread's
    const char* getName() override { return threadName_.c_str(); }
    void threadProc() override;
    bool getThreadProperty(uint32_t property, uint64_t* value) override;

    // Also makes an interrupt input ("intisr[i]") on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

    // Executes up to `count` instructions now; returns how many ran.
    uint64_t execute(uint64_t count);

    // ---- state, for the debug interface and the tests ----
    uint64_t reg(uint32_t n) const { return n < kRegisterCount ? regs_[n] : 0; }
    void setReg(uint32_t n, uint64_t v) {
        if (n < kRegisterCount) regs_[n] = v;
    }
    uint64_t pc() const { return pc_; }
    void setPC(uint64_t v);
    uint64_t flags() const { return flags_; }
    uint64_t link() const { return link_; }
    void setLink(uint64_t v) { link_ = v; }
    void setFlags(uint64_t v) { flags_ = v & 7; }
    uint32_t runState() const { return state_; }
    // Until its thread starts the core has not booted: a core without a program may still
    // find one in its boot memory then.
    bool poweredOn() const { return poweredOn_.load(std::memory_order_acquire); }
    void setRunState(uint32_t s);
    uint64_t instructionCount() const { return count_; }
    uint64_t cycleCount() const { return static_cast<uint64_t>(cycles_ + 0.5); }
    const std::string& lastError() const { return lastError_; }

    // Debug accesses through the core's bus master (no side effects on the core).
    bool debugRead(uint64_t address, uint8_t* data, uint32_t bytes);
    bool debugWrite(uint64_t address, const uint8_t* data, uint32_t bytes);
    // The same in a given security state: the named memory spaces carry the caller's.
    bool debugReadAs(bool nonSecure, uint64_t address, uint8_t* data, uint32_t bytes);
    bool debugWriteAs(bool nonSecure, uint64_t address, const uint8_t* data, uint32_t bytes);

    // Semihosting state, also the debug registers "semihostAction", "NS" and "EL": a
    // subscriber of "SEMIHOSTING_PRECALL" that sets the action to anything but 1 has taken
    // the call.
    uint64_t semihostAction = 0;
    uint64_t nonSecureState = 1;
    uint64_t exceptionLevel = 1;
    // Holds the core in reset while asserted; the release restarts it at its entry.
    void holdInReset(bool asserted);
    // Loads an ELF64 image (PT_LOAD segments through the bus; the PC to the entry). The
    // message says why a load failed.
    bool loadElf(const std::string& path, std::string& message);
    void resetCore();
    void bootFromVectorTable();

    CoreDebug& debug() { return *debug_; }
    const CoreSetup& setup() const { return setup_; }
    bool interruptPending() const;

    // ports
    mfw::ClockSignal clk_in;
    InputLine poreset, sysreset, intnmi;
    InputLineArray intisr;
    OutputLine lockup, sysresetreq;
    InstructionCountPort ticks;

protected:
    void publishDeferredPorts() override { intisr.makeAll(); }

private:
    void step();
    bool fetch(uint64_t address, uint64_t& word);
    bool load(uint64_t address, unsigned size, uint64_t& value);
    bool store(uint64_t address, unsigned size, uint64_t value);
    void fault(const std::string& text);
    void wake();
    double frequency();
    void buildTrace();
    void fireInst(uint64_t pc, uint64_t word, unsigned size);
    // The text-trace sources (ASPHOR_*): per instruction, then the records of its effects.
    void buildTextTrace();
    void fireTextInst(uint64_t pc, uint64_t word, bool fetched);
    void fireTextException();
    // Simulated time of the instruction being executed, in the scheduler's ticks.
    uint64_t traceTime() const;
    void semihostingCall();
    void ownSemihosting();
    bool debugAccess(pv::TransactionGenerator* g, bool write, uint64_t address, uint8_t* data, uint32_t bytes);

    CoreSetup setup_;
    std::string threadName_;
    pv::BusMaster* master_ = nullptr;
    pv::BusMaster* second_ = nullptr;
    pv::TransactionGenerator* data_ = nullptr;
    pv::TransactionGenerator* fetch_ = nullptr;
    pv::TransactionGenerator* debugGen_ = nullptr;
    pv::TransactionGenerator* secureGen_ = nullptr;
    pv::TransactionGenerator* nonSecureGen_ = nullptr;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    mfw::v1_scheduler::SchedulerThread* thread_ = nullptr;
    mfw::v1_scheduler::ThreadSignal* wakeSignal_ = nullptr;
    std::unique_ptr<mfw::v1_scheduler::FrequencySource> ownClock_;
    std::unique_ptr<CoreDebug> debug_;

    uint64_t regs_[kRegisterCount] = {};
    uint64_t pc_ = 0;
    uint64_t flags_ = 0;
    uint64_t link_ = 0; // CALL's return address, for RET
    uint64_t entry_ = 0;
    uint64_t count_ = 0;
    // Cycles: each instruction's CPI from the cycles-per-instruction plugin, else 1.
    double cycles_ = 0;
    mfw::CpiPluginHandlerInterface* cpi_ = nullptr;
    bool cpiAsked_ = false;
    // The prefetch plugins' handlers, over the core's line-presence model.
    std::unique_ptr<LinePresence> lines_;
    InstPrefetchHandlerInterface* instPrefetch_ = nullptr;
    DataPrefetchHandlerInterface* dataPrefetch_ = nullptr;
    std::unique_ptr<mfw::EventSourceBase> tracePrefetch_, traceLineFetch_;
    std::atomic<uint32_t> state_{Halted}; // until a program is loaded or the PC is set
    bool hasProgram_ = false;
    std::atomic<bool> poweredOn_{false};
    bool endQuantum_ = false;
    bool skipBreakpoint_ = false;
    std::string lastError_;
    std::vector<std::pair<std::string, std::string>> loaded_;

    // direct memory of the last fetch region
    pv::DirectAccessRegion fetchRegion_;
    bool fetchRegionValid_ = false;

    // trace sources
    std::unique_ptr<mfw::EventSourceBase> traceInst_, traceCoreInfo_, traceInstStart_, traceInstEnd_, traceCcFail_,
        tracePeriodic_, traceSyscall_, tracePrecall_, traceException_, traceLoads_, traceStores_, traceSync_, traceRegs64_;
    std::unique_ptr<mfw::EventSourceBase> asphorInfo_, asphorInst_, asphorExc_, asphorLs_, asphorReg_, asphorBr_,
        asphorStep_, asphorBlob_;
    uint64_t quantumStartCount_ = 0;
    double quantumHz_ = 0;
};

} // namespace qev
