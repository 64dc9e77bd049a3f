// The stand-in interrupt controllers, the cross-trigger component and the cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component.h"
#include "mfw/parameters.h"
#include "pv/bus_slave.h"
#include "standin_ports.h"
#include "test_core.h"

namespace qev {

// A register window over a bus slave: enable, pending and target registers over a set of
// input lines, one output line per core (see outside/README.md for the map).
class InterruptController : public mfw::Component {
public:
    struct Setup {
        uint64_t windowBytes = 0x8000;
        unsigned inputs = 0;
        std::string inputName;     // "irqs" or "spi_in"
        unsigned firstId = 0;      // interrupt id of input 0 (32 for shared inputs)
        unsigned outputs = 1;
        std::string outputName;    // "irqout", or empty for none
        unsigned cpuInterfaces = 0;
        std::string cpuInterfaceName; // "irqcpu"
        unsigned ppiGroups = 0;       // "ppi_in_<g>[0..15]" of a distributor
        bool busMaster = false;       // an idle "pvbus_m"
    };
    InterruptController(const std::string& name, mfw::SimulationContext* context, const Setup& setup,
                        const mfw::Params& params);
    ~InterruptController() override;

    uint32_t readRegister(uint64_t offset);
    void writeRegister(uint64_t offset, uint32_t value);
    bool inputAsserted(unsigned i) const { return i < inputs_.size() && inputs_[i].asserted; }
    uint64_t inputChanges(unsigned i) const { return i < inputs_.size() ? inputs_[i].changes : 0; }
    bool outputAsserted(unsigned c) const { return c < outputs_.size() && outputs_[c]->level; }
    const mfw::Params& parameters() const { return params_; }

    // Extra ports the composition binds; kept for binding, not driven.
    std::vector<std::unique_ptr<InputLineArray>> ppi;
    InputLine resetLine, poResetLine;
    std::vector<std::unique_ptr<OutputLine>> extraOutputs;
    std::vector<std::unique_ptr<InertPort>> redistributors; // "redistributor_m[c]" of a distributor

private:
    void update();

    Setup setup_;
    mfw::Params params_;
    pv::BusSlave* slave_ = nullptr;
    pv::Device device_;
    InputLineArray inputs_;
    std::vector<std::unique_ptr<OutputLine>> outputs_;
    uint32_t control_ = 0;
    std::vector<uint32_t> enable_;
    std::vector<uint8_t> targets_;
};

// Cross-trigger component: ports only.
class CrossTrigger : public mfw::Component {
public:
    // The cross-trigger protocol is not modelled: "cti[0..3]" are inert.
    CrossTrigger(const std::string& name, mfw::SimulationContext* context);
    std::vector<std::unique_ptr<InertPort>> cti;
};

// Two stand-in cores behind the cluster's ports.
class Cluster : public mfw::Component {
public:
    Cluster(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    TestCore* core(unsigned i) { return i < cores_.size() ? cores_[i] : nullptr; }
    const mfw::Params& parameters() const { return params_; }

    mfw::ClockSignal clk_in;
    std::vector<std::unique_ptr<mfw::ClockSignal>> core_clk_in;
    CounterInterfacePort cntvalueb;
    InputLine event, broadcastouter, broadcastcachemaint, sporeset;
    InputLineArray cfgte, cfgend, cryptodisable, vinithi, reset, cpuporeset;
    std::vector<std::unique_ptr<mfw::ValuePort64>> rvbaraddr;
    std::vector<std::vector<std::unique_ptr<OutputLine>>> timerOutputs;
    // Inert: "sci_m", "cti[c]", "gicv3_redistributor_s[c]".
    InertPort sci_m;
    std::vector<std::unique_ptr<InertPort>> cti, redistributors;
    // "pchannel_cluster", "pchannel_core[c]": every power request is accepted.
    AcceptingPChannel pchannel_cluster;
    std::vector<std::unique_ptr<AcceptingPChannel>> pchannel_core;

private:
    mfw::Params params_;
    std::vector<TestCore*> cores_;
};

} // namespace qev
