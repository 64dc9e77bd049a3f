// Signal OR gates: an output is Set while any input it combines is Set; it is driven only
// when its level changes and only when something is connected.
#pragma once

#include <array>
#include <cstdint>

#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

// One output over 16 inputs.
class Component__OrGate : public gen::ComponentShell {
public:
    static constexpr unsigned kInputs = 16;
    Component__OrGate(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void inputSetValue(unsigned index, mfw::Signal::State level);

    Signal_93 output;
    std::array<Signal_93, kInputs> input;
    mfw::Signal::State outputLevel() const { return out_; }

private:
    std::array<mfw::Signal::State, kInputs> in_;
    mfw::Signal::State out_ = mfw::Signal::Clear;
};

// One output over 8 inputs, with a trace on standard output at diagnostics above 3.
class Component__WideOrGate : public gen::ComponentShell {
public:
    static constexpr unsigned kInputs = 8;
    Component__WideOrGate(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void inputSetValue(unsigned index, mfw::Signal::State level);
    // Keeps the trace switch in step with the diagnostics parameter (read on every change).
    void parameterWritten(uint32_t id) override;

    Signal_93 output;
    std::array<Signal_93, kInputs> input;
    mfw::Signal::State outputLevel() const { return out_; }

private:
    std::array<mfw::Signal::State, kInputs> in_;
    uint32_t setInputs_ = 0; // bit i: input i is Set
    mfw::Signal::State out_ = mfw::Signal::Clear;
    bool trace_ = false;

    void tracedSetValue(unsigned index, mfw::Signal::State level);
    void driveResolving(mfw::Signal::State v);
};

// 96 inputs in clusters of max_cores_per_cluster, of which the first num_cores of each take
// part; output g combines inputs 32g to 32g+31.
class Component__WideOrGate_12x4 : public gen::ComponentShell {
public:
    static constexpr unsigned kInputs = 96;
    static constexpr unsigned kOutputs = 3;
    Component__WideOrGate_12x4(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void inputSetValue(unsigned index, mfw::Signal::State level);
    bool isActive(unsigned index) const;
    // A run-time max_cores_per_cluster of 0 is refused (the write is undone).
    void parameterWritten(uint32_t id) override;

    Signal_93 output1, output2, output3;
    std::array<Signal_93, kInputs> input;
    mfw::Signal::State outputLevel(unsigned g) const { return out_[g]; }

private:
    Signal_93& outputPort(unsigned g) { return g == 0 ? output1 : g == 1 ? output2 : output3; }
    std::array<mfw::Signal::State, kInputs> in_;
    std::array<mfw::Signal::State, kOutputs> out_;
    uint32_t lastCoresPerCluster_ = 4;
};

} // namespace Quorvel_Top_NMS
