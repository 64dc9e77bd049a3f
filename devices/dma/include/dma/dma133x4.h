// DMA133x4: four DMA controllers behind one register port. Register accesses are decoded into
// four 64 KiB windows (secure or non-secure port of each controller), every controller
// transaction is labelled with its stream identity, and the controllers' interrupt and abort
// lines become interrupt ids on `irqs` (element k carries id k + 32), or are traced as lost.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dma/dmac_traces.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace pv {
class RemapRequest;
}

namespace dma {

// The ExtendedID a system MMU reads: StreamID in bits 31:0, SubstreamID in 51:32, SSV bit 62,
// SEC_SID bit 63.
uint64_t extendedId(uint64_t streamId, bool hasSubstream, uint64_t substreamId, bool secure);

// One stream list ("<streamid> [':' <substreamid>], ..."): the items, or the fault position.
struct StreamItem {
    uint64_t stream = 0;
    bool hasSubstream = false;
    uint64_t substream = 0;
};
// True when the text parses; otherwise `fault` is the position of the faulty character.
bool parseStreamList(const std::string& text, std::vector<StreamItem>& items, std::size_t& fault);

} // namespace dma

namespace Quorvel_Top_NMS {

class Component__DMA133x4 : public gen::ComponentShell {
public:
    static constexpr unsigned kControllers = 4;
    static constexpr unsigned kLines = 32;
    static constexpr unsigned kIrqs = 224;

    // The four trace sources' classes: "interrupt", "interrupt_lost", "interrupt_master" and
    // "interrupt_master_lost", each built from its row.
    struct interrupt_trace_t : qzs_kd133::table_trace_t<uint32_t, uint32_t, uint32_t, bool> {
        using table_trace_t::table_trace_t;
    };
    struct interrupt_lost_trace_t : qzs_kd133::table_trace_t<uint32_t, uint32_t, bool> {
        using table_trace_t::table_trace_t;
    };
    struct interrupt_master_trace_t : qzs_kd133::table_trace_t<uint32_t, uint32_t, uint32_t, bool> {
        using table_trace_t::table_trace_t;
    };
    struct interrupt_master_lost_trace_t : qzs_kd133::table_trace_t<uint32_t, bool> {
        using table_trace_t::table_trace_t;
    };

    Component__DMA133x4(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__DMA133x4() override;

    void initCode() override;

    // The stream tables init filled.
    uint64_t readStream(unsigned controller, unsigned channel) const {
        return stream_table.read[controller][channel & 7];
    }
    uint64_t writeStream(unsigned controller, unsigned channel) const {
        return stream_table.write[controller][channel & 7];
    }
    uint64_t instructionStream(unsigned controller) const { return stream_table.instruction[controller]; }

    // The 18 parameter names to their ids; "" gives 0xffffffff and any other name 0.
    uint32_t parameterIdByName(const std::string& name) const { return parameter_name_to_id(name); }

    // The behaviours of the internal ports.
    unsigned labelTransaction(unsigned k, pv::RemapRequest& request);
    unsigned decodeRegisterAccess(pv::RemapRequest& request);
    void routeInterrupt(unsigned controller, unsigned line, mfw::Signal::State state);
    void routeMasterInterrupt(unsigned controller, mfw::Signal::State state);

    PVBus_93 pvbus_register_s;
    Signal_93 reset_in;
    ClockSignal_93 clk_in;
    PVBus_93 pvbus_m;
    std::array<Signal_93, kIrqs> irqs;

private:
    mfw::Port* ownPort(const std::string& name);
    void parseDataStreams(unsigned controller, bool write, uint64_t* row, const std::string& text);
    void parseInstructionStreams(const std::string& text);
    void drive(unsigned interruptId, mfw::Signal::State state, bool& lost);

    std::array<PVBusMapperControl_93, kControllers> label_control;
    std::array<std::array<Signal_93, kLines>, kControllers> dmac_irq_in;
    std::array<Signal_93, kControllers> dmac_abort_irq_in;
    PVBusMapperControl_93 decoder_control;
    // The children's "$control" ports, in child order (dmac0, label0, ..., dmac3, label3, decoder).
    std::array<Builtin__ControlProtocol_93, 2 * kControllers + 1> child_control;

    // The ExtendedID of each controller's channel reads and writes and of its instruction fetches.
    struct StreamTable {
        uint64_t read[kControllers][8] = {};
        uint64_t write[kControllers][8] = {};
        uint64_t instruction[kControllers] = {};
    } stream_table;
    bool ssd_flags[kControllers] = {true, true, true, true};
    std::string stream_error_text;

    interrupt_trace_t interrupt_;
    interrupt_lost_trace_t interrupt_lost_;
    interrupt_master_trace_t interrupt_master_;
    interrupt_master_lost_trace_t interrupt_master_lost_;
};

} // namespace Quorvel_Top_NMS
