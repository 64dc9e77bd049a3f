// The message-handling unit: six doorbell channels (low, high and secure priority towards
// the system control processor and towards the application processors), each a 32-bit
// status word changed through set and clear registers, and a secure configuration that
// restricts the secure channels to secure masters and reports violations.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"

namespace timers {

class MhuCore {
public:
    enum Channel { ScpL, ScpH, ScpS, CpuL, CpuH, CpuS, kChannels };

    MhuCore();
    MhuCore(const MhuCore&) = delete;
    MhuCore& operator=(const MhuCore&) = delete;

    // Outputs in the order of `Channel`.
    Quorvel_Top_NMS::Signal_93 SCP_INTR_L, SCP_INTR_H, SCP_INTR_S, CPU_INTR_L, CPU_INTR_H, CPU_INTR_S;
    Quorvel_Top_NMS::Signal_93 mhu_reset;
    Quorvel_Top_NMS::PVDevice_93 device;

    // Prefix of the invalid-address messages (the unit's own name).
    void setName(const std::string& name) { name_ = name; }
    void reset();

    // The register block; `secure` false for a Non-secure access (debug accesses are secure).
    uint32_t readRegister(uint64_t offset, bool secure);
    void writeRegister(uint64_t offset, uint32_t value, bool secure);
    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);

    uint32_t status(Channel c) const { return status_[c]; }
    uint32_t scfg() const { return scfg_; }

private:
    Quorvel_Top_NMS::Signal_93& output(Channel c);
    void drive(Channel c, mfw::Signal::State s);
    bool violates(uint64_t offset, bool secure);

    std::string name_;
    std::array<uint32_t, kChannels> status_{};
    uint32_t scfg_ = 0;
};

} // namespace timers
