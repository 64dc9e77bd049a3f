// What every power block adds to the component shell: the register window (a decoder in
// front of a 64 KiB bus slave whose device port ends in the block's registers), the cached
// diagnostics level, and the one family of diagnostic texts (enter and leave lines, access
// traces, invalid-address warnings).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "mfw/standard_ports.h"

namespace pv {
class BusDecoder;
}

namespace power {

// Lower-case hexadecimal without leading zeros.
std::string hex(uint32_t v);
// "Set" or "Clear".
const char* stateName(mfw::Signal::State s);
// The shell properties of an unreleased peripheral block.
gen::ShellProperties peripheralProperties(const char* type, const char* description);

// A level port's drive, skipped when nothing is bound.
template <class Port> void drive(Port& port, mfw::Signal::State s) {
    if (!port.setValue.isUnbound()) port.setValue.invokeA(s);
}
template <class Port> void driveValue(Port& port, uint32_t v) {
    if (!port.setValue.isUnbound()) port.setValue.invokeC(v);
}

class PowerBlock : public gen::ComponentShell {
public:
    PowerBlock(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
               const gen::ShellProperties& properties, std::vector<gen::ShellRegister> registers);

    int diagnostics() const { return diagnostics_; }
    void parameterWritten(uint32_t id) override;

protected:
    // Before finishControl(): the children "busdecoder" and "pvbusslave" (size 0x10000).
    // `control` is the block's own addressable port, named "tmp_addressmap_control": every
    // range of the window is asked of the decoder through it.
    void createWindow(Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93& control);
    // After finishControl(): `pvbus_s` into the decoder, the whole window onto the slave, the
    // slave's device port onto the block's registers.
    void connectWindow(mfw::Port& pvbus_s);
    // A further range of the window onto `target` (mapped later, so it wins).
    void mapWindowRange(uint64_t first, uint64_t last, uint64_t targetFirst, mfw::Port& target);

    // Standard output, when diagnostics > 3: the instance path, the text pieces, a line break.
    void line(const char* text) const;
    void stateLine(const char* before, mfw::Signal::State s, const char* after) const;
    // A severity-1 message (the caller checks the level first, so quiet runs build no text).
    void info(const std::string& text);

    // The diagnostics-4 access reports and the invalid-address warnings.
    void traceRead(uint32_t offset);
    void traceWrite(uint32_t offset, uint32_t value);
    void invalidRead(uint32_t offset);
    void invalidWrite(uint32_t offset);

    // Called after a parameter write; the block refreshes its own cached parameters.
    virtual void parametersChanged() {}

    Quorvel_Top_NMS::PVDevice_93 device_;

private:
    pv::BusDecoder* decoder_ = nullptr;
    Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93* windowControl_ = nullptr;
    mfw::ComponentBase* slave_ = nullptr;
    int diagnostics_ = 0;
};

} // namespace power
