// The KR103 real-time clock: a 32-bit seconds counter loaded from the host's time of day
// (or a configured value) at init and reset, advanced by one per `clock` tick once started,
// with a match register and one maskable match interrupt.
#pragma once

#include <cstdint>
#include <functional>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "timers/bus_access.h"

namespace timers {

class KR103RtcCore {
public:
    // Host seconds since the epoch; false when the host call fails.
    using HostTime = std::function<bool(uint64_t& seconds)>;

    explicit KR103RtcCore(DeviceReporter& reporter);
    KR103RtcCore(const KR103RtcCore&) = delete;
    KR103RtcCore& operator=(const KR103RtcCore&) = delete;

    Quorvel_Top_NMS::Signal_93 intr;
    Quorvel_Top_NMS::PVDevice_93 device;
    Quorvel_Top_NMS::TimerCallback_93 timer_callback_handler;
    Quorvel_Top_NMS::TimerControl_93 timer_control;

    void setResetValue(int64_t value) { resetValue_ = static_cast<uint32_t>(value); }
    uint32_t resetValue() const { return resetValue_; }
    void setUseCurrentTime(bool use) { useCurrentTime_ = use; }
    bool useCurrentTime() const { return useCurrentTime_; }
    // Replaces the host clock (tests).
    void setHostTime(HostTime source) { hostTime_ = std::move(source); }

    void init();
    void reset();

    uint32_t readRegister(uint32_t offset) const;
    void writeRegister(uint32_t offset, uint32_t value);
    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);
    uint32_t tick();

    uint32_t rtcdr() const { return dr_; }
    uint32_t rtcmis() const { return mis_; }

private:
    void loadRegisters();
    void updateInterrupt();

    DeviceReporter& reporter_;
    HostTime hostTime_;
    uint32_t dr_ = 0, mr_ = 0, lr_ = 0, cr_ = 0, imsc_ = 0, ris_ = 0, mis_ = 0;
    uint32_t resetValue_ = 0;
    bool useCurrentTime_ = true;
};

} // namespace timers
