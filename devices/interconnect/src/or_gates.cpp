/*
 * Models three OR gates that drive an output only when its result changes. Each input port's
 * setValue is bound to inputSetValue with that input's index; the method stores the level in in_,
 * works out the new result and compares it with out_ before driving the port. Init returns the
 * stored levels to Clear, so the comparisons start from a known state. The gates differ in how
 * they find the result: a scan over the inputs, a bit mask, or a scan over one block of 32 inputs
 * from which parameters exclude some.
 */
#include "interconnect/or_gates.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
constexpr mfw::Signal::State kSet = mfw::Signal::Set;
constexpr mfw::Signal::State kClear = mfw::Signal::Clear;

gen::ShellProperties gateProperties(const char* type, const char* category, const char* description) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = category;
    p.description = description;
    return p;
}

const char* upper(mfw::Signal::State s) { return s == kSet ? "Set" : "Clear"; }
const char* lower(mfw::Signal::State s) { return s == kSet ? "set" : "clear"; }

template <std::size_t N> void fillClear(std::array<mfw::Signal::State, N>& a) { a.fill(kClear); }
} // namespace

// ---- OrGate ----------------------------------------------------------------------------------

Component__OrGate::Component__OrGate(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("OrGate", name, context, params, gateProperties("OrGate", "Signals", "Or Gate")) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    fillClear(in_);
    finishControl();
    // The inputs share one handler. The lambda captures i by value, so each port keeps its own
    // index once the loop has ended; a reference to i would dangle by then.
    for (unsigned i = 0; i < kInputs; ++i)
        input[i].setValue.bindFunction([this, i](mfw::Signal::State s) { inputSetValue(i, s); });
    publishPort("output", &output);
    for (unsigned i = 0; i < kInputs; ++i) publishPortArrayElement("input", &input[i], i);
    reapplyParameters();
}

// Init starts every gate from all levels Clear and drives nothing.
void Component__OrGate::initCode() {
    forwardInit();
    fillClear(in_);
    out_ = kClear;
}

void Component__OrGate::inputSetValue(unsigned index, mfw::Signal::State level) {
    if (level == in_[index]) return;
    in_[index] = level;
    // With inputs 0 and 1 Set, clearing input 0 still finds input 1 Set, so v equals out_ and
    // nothing is sent. Clearing input 1 as well gives Clear, and that change is driven.
    const mfw::Signal::State v =
        std::any_of(in_.begin(), in_.end(), [](mfw::Signal::State s) { return s == kSet; }) ? kSet : kClear;
    if (v == out_) return;
    // out_ is stored before the unbound check and the call: an unconnected gate still tracks its
    // result, and a target that feeds back into an input finds the new state in place.
    out_ = v;
    if (output.setValue.isUnbound()) return;
    output.setValue.tailCall(v);
}

// ---- WideOrGate ------------------------------------------------------------------------------

Component__WideOrGate::Component__WideOrGate(const char* name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : gen::ComponentShell("WideOrGate", name, context, params,
                          gateProperties("WideOrGate", "Other", "Or Gate with up to 8 inputs")) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    fillClear(in_);
    finishControl();
    for (unsigned i = 0; i < kInputs; ++i)
        input[i].setValue.bindFunction([this, i](mfw::Signal::State s) { inputSetValue(i, s); });
    publishPort("output", &output);
    for (unsigned i = 0; i < kInputs; ++i) publishPortArrayElement("input", &input[i], i);
    reapplyParameters();
}

// in_ and setInputs_ describe the same levels and must be reset together. A bit left over in
// setInputs_ would hold the result Set while in_ shows Clear, and sending Clear would not remove
// it, because inputSetValue drops unchanged levels.
void Component__WideOrGate::initCode() {
    forwardInit();
    fillClear(in_);
    setInputs_ = 0;
    out_ = kClear;
}

// Keeps the diagnostics threshold as a flag, so that inputSetValue needs no parameter lookup by
// name for each level. Values up to 3 stay quiet; 4 and above trace.
void Component__WideOrGate::parameterWritten(uint32_t) { trace_ = intParameter("diagnostics") > 3; }

// The quiet path needs no frame, so the gate's call ends in a jump to its output's target.
void Component__WideOrGate::inputSetValue(unsigned index, mfw::Signal::State level) {
    if (trace_) return tracedSetValue(index, level);
    if (level == in_[index]) return;
    in_[index] = level;
    const uint32_t bit = uint32_t(1) << index;
    // From setInputs_ = 0b100, setting input 0 gives 0b101 and the result stays Set. Clearing
    // input 2 leaves 0b001, still Set; clearing input 0 then gives 0, and only this step drives
    // Clear.
    setInputs_ = level == kSet ? setInputs_ | bit : setInputs_ & ~bit;
    const mfw::Signal::State v = setInputs_ ? kSet : kClear;
    if (v == out_) return;
    out_ = v;
    if (output.setValue.pending()) return driveResolving(v);
    if (output.setValue.isUnbound()) return;
    output.setValue.tailCall(v);
}

// The first level after a wiring change resolves the output's targets: a call the quiet path
// would need a frame for.
__attribute__((noinline, cold)) void Component__WideOrGate::driveResolving(mfw::Signal::State v) {
    if (output.setValue.isUnbound()) return;
    output.setValue.tailCall(v);
}

// Repeats the logic of inputSetValue with trace lines between the steps, so a change to one must
// be made in the other. The first line is printed even for a repeated level, while the "returning"
// line appears only when a bound output is driven.
__attribute__((noinline, cold)) void Component__WideOrGate::tracedSetValue(unsigned index, mfw::Signal::State level) {
    std::cout << "WideOrGate::setvalue(" << std::to_string(index) << "," << upper(level) << ")" << std::endl;
    if (level == in_[index]) return;
    in_[index] = level;
    const uint32_t bit = uint32_t(1) << index;
    setInputs_ = level == kSet ? setInputs_ | bit : setInputs_ & ~bit;
    const mfw::Signal::State v = setInputs_ ? kSet : kClear;
    // The trace names the inputs up to the first one Set.
    for (unsigned i = 0; i < kInputs; ++i) {
        std::cout << "WideOrGate using input " << std::to_string(i) << " which is " << lower(in_[i]) << std::endl;
        if (in_[i] == kSet) break;
    }
    std::cout << "WideOrGate calculation returned " << upper(v) << std::endl;
    if (v == out_) return;
    out_ = v;
    if (output.setValue.isUnbound()) return;
    std::cout << "WideOrGate returning " << upper(v) << std::endl;
    output.setValue(v);
}

// ---- WideOrGate_12x4 -------------------------------------------------------------------------

Component__WideOrGate_12x4::Component__WideOrGate_12x4(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : gen::ComponentShell("WideOrGate_12x4", name, context, params,
                          gateProperties("WideOrGate_12x4", "Other",
                                         "Or Gate with up to 48 inputs and support to num_cores")) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    fillClear(in_);
    fillClear(out_);
    finishControl();
    for (unsigned i = 0; i < kInputs; ++i)
        input[i].setValue.bindFunction([this, i](mfw::Signal::State s) { inputSetValue(i, s); });
    publishPort("output1", &output1);
    publishPort("output2", &output2);
    publishPort("output3", &output3);
    for (unsigned i = 0; i < kInputs; ++i) publishPortArrayElement("input", &input[i], i);
    reapplyParameters();
    // isActive divides by this copy and not by the live parameter, so it is seeded here from the
    // parameter's starting value.
    lastCoresPerCluster_ = static_cast<uint32_t>(uintParameter("max_cores_per_cluster"));
}

void Component__WideOrGate_12x4::initCode() {
    forwardInit();
    fillClear(in_);
    fillClear(out_);
}

// Guards the divisor that isActive uses. A nonzero value becomes the new copy; zero is replaced by
// the last accepted value and the write is refused. Writes to other parameters need no action
// here.
void Component__WideOrGate_12x4::parameterWritten(uint32_t id) {
    if (id != parameter_name_to_id("max_cores_per_cluster")) return;
    const uint32_t s = static_cast<uint32_t>(uintParameter("max_cores_per_cluster"));
    if (s == 0) {
        // Zero would divide by zero in the input layout: keep the previous value.
        int64_t keep = lastCoresPerCluster_;
        std::cout << "error: Component__WideOrGate_12x4::parameter_write_func: max_cores_per_cluster must not be 0"
                  << std::endl;
        parameter_write_func(id, &keep);
        refuseParameterWrite();
        return;
    }
    lastCoresPerCluster_ = s;
}

// Inputs form clusters of s consecutive indices, of which the first n count. With s = 8 and n = 4,
// inputs 0 to 3 and 8 to 11 are active and 4 to 7 are not. When n is at least s, no input is left
// out.
bool Component__WideOrGate_12x4::isActive(unsigned i) const {
    const uint32_t s = lastCoresPerCluster_;
    const uint32_t n = static_cast<uint32_t>(uintParameter("num_cores"));
    return i % s < n;
}

void Component__WideOrGate_12x4::inputSetValue(unsigned index, mfw::Signal::State level) {
    const bool trace = intParameter("diagnostics") > 3;
    if (trace) std::cout << "WideOrGate::setvalue(" << std::to_string(index) << "," << upper(level) << ")" << std::endl;
    if (level == in_[index]) return;
    in_[index] = level;
    // The output whose range holds the input, so a change never leaves that output stale.
    const unsigned g = index / 32;
    // Input 40 gives g = 1, so the scan covers inputs 32 to 63 and the result belongs to out_[1].
    // An inactive input has its level stored but is passed over here, so it cannot make the result
    // Set.
    mfw::Signal::State v = kClear;
    for (unsigned i = 32 * g; i < 32 * g + 32; ++i) {
        if (!isActive(i)) continue;
        if (trace) std::cout << "WideOrGate using input " << std::to_string(i) << " which is " << lower(in_[i]) << std::endl;
        if (in_[i] == kSet) {
            v = kSet;
            break;
        }
    }
    if (trace) std::cout << "WideOrGate calculation returned " << upper(v) << std::endl;
    if (v == out_[g]) return;
    out_[g] = v;
    Signal_93& port = outputPort(g);
    if (port.setValue.isUnbound()) return;
    // These labels count inputs from one, while the other trace lines count from zero: indices 0
    // to 31 are group 0 and print as (1-32).
    static const char* const kRanges[kOutputs] = {"(1-32) ", "(33-64) ", "(65-96) "};
    if (trace) std::cout << "WideOrGate returning " << kRanges[g] << upper(v) << std::endl;
    port.setValue.tailCall(v);
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(OrGate, Quorvel_Top_NMS::Component__OrGate);
GEN_COMPONENT_FACTORY(WideOrGate, Quorvel_Top_NMS::Component__WideOrGate);
GEN_COMPONENT_FACTORY(WideOrGate_12x4, Quorvel_Top_NMS::Component__WideOrGate_12x4);
