// Run-control lines: where the simulation stopped or hit a breakpoint.
#include "stepscribe.h"

namespace stepscribe {

namespace {
// One line at a time, for every callback of the process.
LineBuffer& runControlLine() {
    static LineBuffer line(100);
    return line;
}
} // namespace

AsphorHUVECallback::AsphorHUVECallback(Stepscribe& owner) : owner_(owner) {
    registry_.registerInterface(vrtapi::HUVECallbackObj::IFNAME(), 0, this);
}

void Stepscribe::attachRunControlCallback(vrtapi::HUVE* debug) {
    if (!runControl_)
        runControl_.reset(new AsphorHUVECallback(*this));
    // Zero-filled so that mode changes are the one callback switched on; the other overrides are
    // stubs.
    uint8_t enable[vrtapi::HUVE_CB_Count] = {};
    enable[vrtapi::HUVE_CB_ModeChange] = 1;
    debug->HUVEXfaceAddCallback(runControl_.get(), enable);
    runControlTarget_ = debug;
}

void AsphorHUVECallback::modeChange(uint32_t mode, uint32_t) {
    // Modes above 2 leave both mode_ and the noted counts untouched.
    if (mode > 2)
        return;
    mode_ = mode;
    noteModeChange();
}

void AsphorHUVECallback::noteModeChange() {
    const auto& bindings = owner_.bindings();
    noted_.resize(bindings.size(), 0);
    if (bindings.empty())
        return;
    const uint64_t c = owner_.globalCount;
    // A step of 0 or 1 instructions counts as not moved: after a noted 100, a stop at 101 writes
    // nothing, while one at 102 writes "101 clk".
    auto moved = [c](uint64_t before) { return c - before != 0 && c - before != 1; };
    if (!owner_.filePerComponent()) {
        if (owner_.sharedStream() && moved(noted_[0]))
            writeLine(owner_.sharedStream().get(), "HUVE", c);
        // Updated in mode 1 too, where writeLine returns early, so the next stop is measured from
        // the latest accepted mode change.
        noted_[0] = c;
        return;
    }
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        if (moved(noted_[i]) && bindings[i]->stream())
            writeLine(bindings[i]->stream().get(), bindings[i]->displayName(), owner_.currentTimestamp().first);
        noted_[i] = c;
    }
}

void AsphorHUVECallback::writeLine(FILE* stream, const std::string& name, uint64_t value) {
    if (mode_ == 1)
        return;
    // Comes before the switch test, so earlier output leaves the stdio buffer even with
    // run-control lines off; the line written below waits for a later flush.
    std::fflush(stream);
    if (!owner_.runControlLines())
        return;
    LineBuffer& line = runControlLine();
    // The buffer is static and still holds the previous line.
    line.clear();
    line.appendDecimal64(value - 1);
    line.appendString(" clk ");
    line.appendString(name);
    line.appendChar(' ');
    line.appendString(mode_ == 0 ? "E simulation_stopped" : "E simulation_breakpoint_hit");
    line.appendChar('\n');
    std::fwrite(line.data(), 1, line.length(), stream);
}

} // namespace stepscribe
