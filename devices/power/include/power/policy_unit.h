// The debug domain's power policy unit: 32 register words over a bus slave with no decoder in
// front (the owner's mapping decides which offsets exist), a policy engine between OFF,
// MEM_RET, FULL_RET and ON driven by policy writes, the core's wait-for-interrupt state and
// wake requests, and a deferred wake check queued through an asynchronous-signal child.
#pragma once

#include <cstdint>
#include <string>

#include "gen/power_protocols.h"
#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace Quorvel_Top_NMS {

class Component__PowerPolicyUnit : public power::PowerBlock {
public:
    Component__PowerPolicyUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    // The unit's own reset (reset_in Set runs it without the register clearing).
    void resetBody(int level);

    Quorvel_Top_NMS::Signal_93 reset_in, standbywfi, smpen, wakerequest;
    Quorvel_Top_NMS::PVBus_93 pvbus_s;
    Quorvel_Top_NMS::Signal_93 irq, powerdown;
    Quorvel_Top_NMS::AsyncSignalControl_93 signal_async_routine;
    Quorvel_Top_NMS::AsyncSignalCallback_93 async_routine_callback;

    // The engine's flags, for tests and the debug view.
    bool deferred() const { return deferred_; }
    bool locked() const { return lock_; }
    bool wakePending() const { return wakePending_; }

protected:
    void parametersChanged() override;

private:
    // A diagnostics line: built only when the level asks for it, so quiet runs allocate nothing.
    struct Line {
        bool on;
        std::string text;
        void add(const char* words) {
            if (on) text += words;
        }
    };
    Line startLine(const char* what);
    void send(Line& l, int severity = 1);

    uint32_t& reg(uint32_t offset);
    void cacheParameters();
    void writePolicy(uint32_t v);
    void onTransition(Line& l);
    void offTransition(Line& l, uint32_t policy);
    void offEvents();
    void onStandbyWfi(mfw::Signal::State s);
    void onWakeRequest(mfw::Signal::State s);
    void wakeCheck();
    void trigger();
    bool wakeEventsEnabled() { return (reg(0x038) & 0x3000u) != 0; }

    // Parameters the engine uses between resets.
    bool isCore_ = true, useActive_ = false, dynamicOffParam_ = false, r0p8_ = false;
    uint32_t memRet_ = 0, channels_ = 0;

    bool standbyWfi_ = false, smpenFlag_ = true, deferred_ = false, dynOff_ = false, lock_ = false;
    bool wakePending_ = false;
    int wakeState_ = 0;
};

} // namespace Quorvel_Top_NMS
