// The base of the memory controllers: the register block behind "apb_pvbus_s" (a 0x2000-byte
// bus slave whose accesses land in one offset-keyed register map), the data path
// "filter_pvbus_s" -> security filter -> "filter_pvbus_m" whose permission question the
// derived controller answers, the reset input, the failed-access interrupt output, the thread
// signal memory transactions wait on, and the nine access trace sources.
//
// Misuse of the register block is reported only through the traces: a refused read returns 0,
// a refused write is dropped, both complete OK; only an access that is not an aligned 32-bit
// access ends with ABORT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "memory_controllers/qf_filter.h"
#include "memory_controllers/registers.h"
#include "memory_controllers/traces.h"
#include "mfw/v1_scheduler.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"

namespace TMKBaseNS {

constexpr uint64_t kRegisterBlockSize = 0x2000;

class TMKBase : public gen::ComponentShell {
public:
    // `registers` is the controller's whole register table, which the derived constructor enters
    // through registerRegisters; a second row at an offset already present is ignored. The debug
    // view lists the registers in offset order, group "Default".
    TMKBase(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
            const gen::ShellProperties& properties, const std::vector<RegisterRow>& registers,
            bool skipInternalWiring = false);
    ~TMKBase() override;

    // ---- what a derived controller supplies ----
    virtual void onReset() {}
    virtual void overrideDefaultConfig() {}
    virtual void revokeRemapDecisions() { group_.revokeAll(); }
    // Enters every register into the map; the derived constructor calls it.
    virtual void registerRegisters() = 0;
    // 1 << architectural state; every state here.
    virtual uint32_t currentStateMask() { return 0xFFFFFFFFu; }
    virtual bool checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageAddress, bool isRead,
                                 pv::RemapRequest& request, bool& abortOut) = 0;
    virtual bool isReady() = 0;
    virtual void updateInterruptOutputs() = 0;

    // ---- the register block ----
    uint32_t readRegister(uint64_t offset);
    // `secure`: a debugger write, or a bus write without the non-secure attribute.
    void writeRegister(uint64_t offset, uint32_t value, bool secure);
    // Revokes the data path's decisions, resets every register in offset order, then onReset.
    void resetController();
    // Register at `offset`, or null.
    RegisterBase* registerAt(uint64_t offset);
    const std::map<uint64_t, RegisterBase*>& registerMap() const { return map_; }
    // An offset already present keeps its first register.
    void addRegister(uint64_t offset, RegisterBase* reg) { map_.emplace(offset, reg); }
    bool inReset() const { return inReset_; }

    // ---- transactions held back ----
    // Wakes every thread waiting for the controller to serve memory again.
    void notifyRWAllowed();
    // The calling thread sleeps until notifyRWAllowed; false when it is not a scheduler thread.
    bool waitRWAllowed();
    mfw::v1_scheduler::ThreadSignal* rwAllowSignal() const { return rwAllowSignal_; }

    pv::RemapDecisionGroup& remapDecisionGroup() { return group_; }
    AccessTraces& traces() { return traces_; }
    QFFilter::QFFilter& filter() { return *filter_; }
    pv::BusSlave& registerSlave() { return *registerSlave_; }

    // Shell hooks: the debug view's reads and writes meet the same checks as the bus's.
    uint32_t registerRead(uint32_t address) override { return readRegister(address); }
    void registerWrite(uint32_t address, uint32_t value) override { writeRegister(address, value, true); }
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    void resetCode(int level) override;

    Quorvel_Top_NMS::PVBus_93 apb_pvbus_s;
    Quorvel_Top_NMS::PVBus_93 filter_pvbus_s;
    Quorvel_Top_NMS::PVBus_93 filter_pvbus_m;
    Quorvel_Top_NMS::Signal_93 reset_signal;
    Quorvel_Top_NMS::Signal_93 failed_access_interrupt_signal;

protected:
    // A controller's own register kinds: null for a kind the framework builds itself.
    using RegisterFactory = std::unique_ptr<RegisterBase> (*)(const RegisterRow& row, std::string name,
                                                              Access access);
    // Builds every row's register (a pair row's pair) with `make`, else by the framework, keeps
    // them for the controller's lifetime and enters them in table order: singles through
    // addRegister, pairs through addRegisterPair.
    void registerRows(const std::vector<RegisterRow>& table, RegisterFactory make = nullptr);
    // The pair's NEXT half at `offset`, its _NOW half at offset + 0x1000.
    virtual void addRegisterPair(TMK330::RegisterPairBase& pair, uint64_t offset);
    // The target name the debug view reports to debuggers; set by the derived constructor.
    void setTargetName(std::string name) { targetName_ = std::move(name); }
    QFFilter::QFFilterControlProtocol& filterControl() { return control_; }
    Quorvel_Top_NMS::PVDevice_93& devicePort() { return device_; }

private:
    void onResetSignal(mfw::Signal::State state);

    AccessTraces traces_;
    std::vector<std::unique_ptr<RegisterBase>> registers_;
    std::vector<std::unique_ptr<TMK330::RegisterPairBase>> registerPairs_;
    std::map<uint64_t, RegisterBase*> map_;
    Quorvel_Top_NMS::PVDevice_93 device_;
    QFFilter::QFFilterControlProtocol control_;
    pv::RemapDecisionGroup group_;
    pv::BusSlave* registerSlave_ = nullptr;
    QFFilter::QFFilter* filter_ = nullptr;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    mfw::v1_scheduler::ThreadSignal* rwAllowSignal_ = nullptr;
    bool inReset_ = false;
    std::string targetName_;
};

} // namespace TMKBaseNS
