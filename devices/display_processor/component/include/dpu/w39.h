// The display processor "W39": a tree of register blocks behind two register windows (the
// display window with the GCU, both pipelines, the coefficient and identification blocks;
// the ADU window), a debug view with one register group per block, the register-access trace
// events, the reset input and the two interrupt outputs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dpu/blocks.h"
#include "dpu/dou.h"
#include "dpu/gcu.h"
#include "dpu/transfer.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/huve_component.h"
#include "mfw/standard_ports.h"
#include "pv/bus_ports.h"

namespace pv {
class BusSlave;
}

namespace DPU_V1 {

class ADU;

enum Window { kAduWindow = 0, kDpuWindow = 1, kCombinedWindow = 2 };

// The block tree, built before the component shell so that its registers make the debug view.
class W39Tree {
public:
    W39Tree(const std::string& name, const mfw::Params& params);
    virtual ~W39Tree();

    uint32_t readRegister(uint64_t offset, Window w);
    void writeRegister(uint64_t offset, uint32_t value, const pv::TransactionAttributes& a, Window w);
    // A debugger's accesses: the combined window, with the same effects and traces as the bus.
    uint32_t debugRead(uint64_t offset) { return readRegister(offset, kCombinedWindow); }
    void debugWrite(uint64_t offset, uint32_t value) {
        writeRegister(offset, value, pv::TransactionAttributes{}, kCombinedWindow);
    }
    void resetSignalChanged(mfw::Signal::State state);
    void resetBehaviour();
    bool inReset() const { return inReset_; }

    GlobalSharedBlock& shared() { return shared_; }
    GCU& gcu() { return *gcu_; }
    ADU& adu() { return *adu_; }
    std::vector<DisplayPipeline>& pipelines() { return pipelines_; }
    uint32_t numRichLayers() const { return numRichLayers_; }
    // LPU n's parameter words (NSAIDs and stream ids) and the ADU's, in their fixed order.
    const std::array<uint32_t, 9>& lpuParameters(int n) const { return lpuParams_[n]; }
    const std::array<uint32_t, 6>& aduParameters() const { return aduParams_; }
    // Every parameter the blocks were built from, by name, as read.
    std::vector<std::pair<const char*, uint32_t>> builtParameters() const;
    // The debug view's registers: one group per block in offset order.
    std::vector<gen::ShellRegister> debugView() const;
    // One line per header block: name, base, BLOCK_INFO, PIPELINE_INFO and the id registers.
    std::string headerListing() const;

    using OffsetTrace = TableTrace<void(uint64_t)>;
    using ValueTrace = TableTrace<void(uint64_t, uint32_t)>;
    using NamedTrace = TableTrace<void(uint64_t, trace_fixed_length_string<40>)>;
    using NamedValueTrace = TableTrace<void(uint64_t, uint32_t, trace_fixed_length_string<40>)>;
    using ShortNamedValueTrace = TableTrace<void(uint64_t, uint32_t, trace_fixed_length_string<32>)>;
    // The register-access trace sources, objects of the display processor's own classes.
    struct Traces;
    Traces& traces() { return *traces_; }
    // Describes every source of the tree and adds it to `trace`, in registration order.
    void registerAllTraces(mfw::ComponentTrace& trace);

protected:
    mfw::Signal irq0_, irq1_;
    std::array<Quorvel_Top_NMS::LCD_93, 2> display_;

private:
    Header* addHeader(const std::string& name, uint64_t base, uint32_t type, uint32_t in, uint32_t out);
    void fillValidInputs();
    void buildPipeline(uint32_t n, uint64_t base);
    void resetBlocks();

    uint32_t numRichLayers_ = 2;
    uint32_t displaySplit_ = 0;
    std::array<std::array<uint32_t, 9>, 2> lpuParams_{};
    std::array<uint32_t, 6> aduParams_{};
    GlobalSharedBlock shared_;
    std::vector<DisplayPipeline> pipelines_;
    GCU* gcu_ = nullptr;
    ADU* adu_ = nullptr;
    bool inReset_ = false;
    mfw::Signal::State lastResetLevel_ = mfw::Signal::Clear;
    std::unique_ptr<Traces> traces_;
};

// Sends the display processor's usage record before any of it is built.
struct W39UsageRecord {
    explicit W39UsageRecord(mfw::SimulationContext* context);
};

} // namespace DPU_V1

// The component itself and its debug view, in the model's own namespace.
namespace W39 {

class W39;

// The display processor's debug view: one register group per block, each register's accesses
// through the two hooks, which reach the combined window as a debugger's accesses.
class W39_HUVE : public gen::GeneratedHUVE {
public:
    W39_HUVE(W39& owner, mfw::SimulationContext* context);
    // Both answer status 0.
    int readRegisterHook(uint32_t offset, uint32_t& value);
    int writeRegisterHook(uint32_t offset, uint32_t value);

private:
    W39& dpu_;
};

class W39 : private DPU_V1::W39UsageRecord, public DPU_V1::W39Tree, public gen::ComponentShell {
public:
    W39(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~W39() override;

    // The debug view's register accesses, through its hooks.
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    DPU_V1::DisplayBusMaster_t& aduMaster() { return aduMaster_; }
    DPU_V1::DisplayBusMaster_t& lpuMaster(int n) { return lpuMaster_[n]; }
    DPU_V1::DisplayBusMaster_t& tbuMaster(int n) { return tbuMaster_[n]; }

protected:
    void initCode() override;
    void resetCode(int level) override;
    // The shell's debug object, announcing its register groups (one per block, then the
    // extended-features group) so a debugger lists them all.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

public:
    // The read/debugRead and write/debugWrite behaviours of the two windows' device ports.
    pv::Tx_Result aduRead(pv::ReadTransaction tx);
    pv::Tx_Result dpuRead(pv::ReadTransaction tx);
    pv::Tx_Result aduWrite(pv::WriteTransaction tx);
    pv::Tx_Result dpuWrite(pv::WriteTransaction tx);

    // The register-access trace sources' classes.
#define DPU_V1_W39_TRACE_CLASS(NAME, BASE)                                                                             \
    class NAME : public BASE {                                                                                         \
    public:                                                                                                            \
        NAME();                                                                                                        \
    };
    DPU_V1_W39_TRACE_CLASS(traceRegisterRead_t, NamedValueTrace)
    DPU_V1_W39_TRACE_CLASS(traceReadInReset_t, OffsetTrace)
    DPU_V1_W39_TRACE_CLASS(traceIgnoredRead_t, OffsetTrace)
    DPU_V1_W39_TRACE_CLASS(traceReadFromWriteOnlyRegister_t, NamedTrace)
    DPU_V1_W39_TRACE_CLASS(traceWrite_t, NamedValueTrace)
    DPU_V1_W39_TRACE_CLASS(traceWriteInReset_t, ValueTrace)
    DPU_V1_W39_TRACE_CLASS(traceIgnoredWrite_t, ValueTrace)
    DPU_V1_W39_TRACE_CLASS(traceWriteToReadOnlyRegister_t, ShortNamedValueTrace)
#undef DPU_V1_W39_TRACE_CLASS

private:
    pv::Tx_Result windowRead(pv::ReadTransaction tx, DPU_V1::Window w);
    pv::Tx_Result windowWrite(pv::WriteTransaction tx, DPU_V1::Window w);
    struct NoSnoops : DPU_V1::DisplayBusMaster_t::device_if {
        void aceSnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
        void debugACESnoopRequest(uint32_t, ACE::SnoopRequest*) override {}
    };

    pv::Bus aduBus_, dpuBus_;
    DPU_V1::DisplayBusMaster_t aduMaster_;
    std::array<DPU_V1::DisplayBusMaster_t, 2> lpuMaster_, tbuMaster_;
    std::array<pv::Bus, 2> tbuSlave_;
    mfw::Signal reset_;
    std::array<mfw::ClockSignal, 2> pixelClock_;
    pv::Device aduDevice_, dpuDevice_;
    pv::BusSlave* aduSlave_ = nullptr;
    pv::BusSlave* dpuSlave_ = nullptr;
    NoSnoops noSnoops_;
    bool mastersReady_ = false, threadsStarted_ = false;
};

} // namespace W39

namespace DPU_V1 {

struct W39Tree::Traces {
    ::W39::W39::traceRegisterRead_t registerRead;
    ::W39::W39::traceReadInReset_t readInReset;
    ::W39::W39::traceIgnoredRead_t ignoredRead;
    ::W39::W39::traceReadFromWriteOnlyRegister_t readFromWriteOnly;
    ::W39::W39::traceWrite_t write;
    ::W39::W39::traceWriteInReset_t writeInReset;
    ::W39::W39::traceIgnoredWrite_t ignoredWrite;
    ::W39::W39::traceWriteToReadOnlyRegister_t writeToReadOnly;
    std::vector<mfw::EventSourceBase*> all();
};

} // namespace DPU_V1

// A new factory of "W39" (reference count 1), the one the registry hands out by type name.
mfw::ComponentFactory* makeW39ComponentFactory();
