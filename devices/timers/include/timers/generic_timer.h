// The memory-mapped generic timer: the control frame CNTCTLBase and eight timer frames,
// each with a full view (CNTBase<n>) and an EL0 view (CNTEL0Base<n>) and one physical timer.
// The count is the system counter's, read through `cntvalueb`; the counter calls back
// (`signalUpdate`) when it reaches a requested compare value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "timers/bus_access.h"

namespace timers {

struct GenericTimerConfig {
    int64_t diagnostics = 0;         // 0..4
    int64_t num_timers = 1;          // 1..8
    std::string frame_security;      // N/S/X per frame, or empty
    uint32_t cntel0acr_implemented = 0;
    bool bypass_ctlbase = false;
};

// Offsets of a timer frame's registers, the same in both views. The CNTV_ ones are the
// virtual timer's holes: a frame has no virtual timer.
namespace frame_regs {
constexpr uint64_t CNTPCT_L = 0x000, CNTPCT_H = 0x004, CNTVCT_L = 0x008, CNTVCT_H = 0x00C;
constexpr uint64_t CNTFRQ = 0x010, CNTEL0ACR = 0x014;
constexpr uint64_t CNTP_CVAL = 0x020, CNTP_TVAL = 0x028, CNTP_CTL = 0x02C;
constexpr uint64_t CNTV_CVAL = 0x030, CNTV_TVAL = 0x038, CNTV_CTL = 0x03C;
constexpr uint64_t CNTP_AUTOINC_VAL_L = 0x040, CNTP_AUTOINC_VAL_H = 0x044, CNTP_AUTOINC_RELOAD = 0x048;
constexpr uint64_t CNTP_AUTOINC_CTL = 0x04C, CNTP_AUTOINC_CFG = 0x050;
} // namespace frame_regs

class GenericTimerCore {
public:
    static constexpr unsigned kFrames = 8;

    struct Frame {
        uint64_t cval = 0;
        uint64_t autoincValue = 0;
        uint32_t autoincInterval = 0;
        bool enable = false;
        bool imask = false;
        bool istatus = false;
        bool autoincEnable = false;
        bool irqAsserted = false;
    };

    // `name` prefixes every report; `reporter` receives the warnings and fatal messages.
    GenericTimerCore(std::string name, DeviceReporter& reporter);
    GenericTimerCore(const GenericTimerCore&) = delete;
    GenericTimerCore& operator=(const GenericTimerCore&) = delete;

    std::array<Quorvel_Top_NMS::Signal_93, kFrames> cntpsirq;
    Quorvel_Top_NMS::Signal_93 timer_reset;
    Quorvel_Top_NMS::CounterInterface_93 cntvalueb;
    // From the bus slaves: the control frame, then frames 0..7 full view, then 0..7 EL0 view.
    Quorvel_Top_NMS::PVDevice_93 ctlDevice;
    std::array<Quorvel_Top_NMS::PVDevice_93, kFrames> baseDevice;
    std::array<Quorvel_Top_NMS::PVDevice_93, kFrames> el0Device;

    void setConfig(const GenericTimerConfig& config) { config_ = config; }
    const GenericTimerConfig& config() const { return config_; }
    void setName(const std::string& name) { name_ = name; }

    // Life cycle (after the children): init checks the frame_security length, then resets.
    void init();
    // The fatal message when frame_security is given but not one letter per frame.
    void checkFrameSecurityLength();
    void reset() { resetTimerState(); }
    void resetTimerState();

    pv::Tx_Result readControlFrame(pv::ReadTransaction t);
    pv::Tx_Result writeControlFrame(pv::WriteTransaction t);
    pv::Tx_Result readTimerFrame(unsigned n, bool fullView, pv::ReadTransaction t);
    pv::Tx_Result writeTimerFrame(unsigned n, bool fullView, pv::WriteTransaction t);

    // Counter-interface behaviours.
    void signalUpdate();
    void setEnabled(bool enabled);
    void eventUpdate();

    void setCompareValue(unsigned n, uint64_t value);
    void evaluateTimers();
    bool isEl0AccessAllowed(uint64_t offset, unsigned n, bool isRead) const;

    // State, for the debugger and tests.
    uint32_t cntfrq() const { return cntfrq_; }
    uint32_t cntnsar() const { return cntnsar_; }
    uint32_t cnttidr() const { return cnttidr_; }
    uint32_t cntacr(unsigned n) const { return cntacr_[n]; }
    uint32_t cntel0acr(unsigned n) const { return cntel0acr_[n]; }
    const Frame& frame(unsigned n) const { return frames_[n]; }

private:
    unsigned numTimers() const;
    uint64_t count();
    void drive(unsigned n, bool asserted);
    // Frame register read; false when the offset is not decoded.
    bool frameRegisterRead(unsigned n, uint64_t offset, uint32_t bytes, uint64_t& value);
    void frameRegisterWrite(unsigned n, uint64_t offset, uint32_t bytes, uint64_t value);
    void writeCntpCtl(unsigned n, uint64_t value);
    void writeAutoincCtl(unsigned n, uint64_t value);
    bool rwpt(unsigned n) const;
    void print(const std::string& line) const;

    std::string name_;
    DeviceReporter& reporter_;
    GenericTimerConfig config_;
    uint32_t cntfrq_ = 0;
    uint32_t cntnsar_ = 0;
    uint32_t cnttidr_ = 0;
    std::array<uint32_t, kFrames> cntacr_{};
    std::array<uint32_t, kFrames> cntel0acr_{};
    uint32_t configurableMask_ = 0;
    uint32_t fixedNonSecureMask_ = 0;
    std::array<Frame, kFrames> frames_{};
};

} // namespace timers
