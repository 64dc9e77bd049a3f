// What the two control processors (system and manageability) do alike: their reset handling
// (a control reset and the poreset reaction with the core's reset pulse) and their secure
// filter's answer with its trace line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gen/signal_protocols.h"

namespace pv {
struct TransactionAttributes;
}

namespace compositions {

class ProcessorResets {
public:
    using Drive = std::function<void(mfw::Signal::State)>;

    // `corePoreset`, `coreSysreset`: the lines to the core's two reset inputs;
    // `selectReferenceClock` drives the core clock's source select with 0.
    ProcessorResets(Quorvel_Top_NMS::Signal_93& corePoreset, Quorvel_Top_NMS::Signal_93& coreSysreset,
                    std::function<void()> selectReferenceClock);

    // The lines that follow poreset, in the order they are driven.
    void addTarget(Drive drive) { targets_.push_back(std::move(drive)); }

    // A control reset: the core runs from the reference clock, out of reset. The last poreset
    // level is kept, so a poreset release that follows still reaches the targets.
    void controlReset();
    // A poreset change. `path` starts the trace lines; `diagnostics` gates them (4: enter and
    // leave, non-zero: the pulse).
    void directReset(mfw::Signal::State level, int64_t diagnostics, const std::string& path);

    // The last level poreset drove (Clear until the first Set).
    mfw::Signal::State level() const { return reset_level; }

private:
    Quorvel_Top_NMS::Signal_93& corePoreset_;
    Quorvel_Top_NMS::Signal_93& coreSysreset_;
    std::function<void()> selectReferenceClock_;
    std::vector<Drive> targets_;
    mfw::Signal::State reset_level = mfw::Signal::Clear;
};

// A secure filter's question answered by the access's security alone: Secure accesses pass,
// Non-secure ones are refused (and aborted: `flag` is set). With diagnostics the decision is
// printed as "<who>::secure_filter_control::checkPermission(page_base:0x<hex>, read|write) ->
// true|false": a refusal at any level, a pass from level 3.
bool secureOnlyPermission(const char* who, int64_t diagnostics, const pv::TransactionAttributes* attributes,
                          uint64_t pageBase, bool isRead, bool& flag);

} // namespace compositions
