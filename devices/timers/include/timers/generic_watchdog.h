// The memory-mapped generic watchdog: a refresh frame and a control frame measured against
// the system counter. The first period's end sets WS0 and starts a second period of the same
// length; its end sets WS1.
#pragma once

#include <cstdint>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "timers/bus_access.h"

namespace timers {

// Offsets of the control frame's registers.
namespace watchdog_control_regs {
constexpr uint64_t CTRL_STATUS = 0x000, OFFSET = 0x008, COMPARE_LO = 0x010, COMPARE_HI = 0x014;
} // namespace watchdog_control_regs

class GenericWatchdogCore {
public:
    GenericWatchdogCore(std::string name, DeviceReporter& reporter);
    GenericWatchdogCore(const GenericWatchdogCore&) = delete;
    GenericWatchdogCore& operator=(const GenericWatchdogCore&) = delete;

    Quorvel_Top_NMS::Signal_93 WS0;
    Quorvel_Top_NMS::Signal_93 WS1;
    Quorvel_Top_NMS::Signal_93 reset_in;
    Quorvel_Top_NMS::CounterInterface_93 cntvalueb;
    Quorvel_Top_NMS::PVDevice_93 ctlDevice; // control frame
    Quorvel_Top_NMS::PVDevice_93 refDevice; // refresh frame

    // Parameters (NONSECURE takes effect at init; only the low 8 bits of product_id count).
    void setNonSecure(bool nonSecure) { nonSecureParam_ = nonSecure; }
    void setProductId(int64_t id) { productId_ = static_cast<uint8_t>(id); }
    void setDiagnostics(int64_t level) { diagnostics_ = level; }
    void setName(const std::string& name) { name_ = name; }

    void init();
    void reset();

    pv::Tx_Result readRefreshFrame(pv::ReadTransaction t);
    pv::Tx_Result writeRefreshFrame(pv::WriteTransaction t);
    pv::Tx_Result readControlFrame(pv::ReadTransaction t);
    pv::Tx_Result writeControlFrame(pv::WriteTransaction t);

    void signalUpdate();
    void setEnabled(bool enabled);
    void eventUpdate();

    uint32_t ctrlStatus() const { return ctrl_; }
    uint32_t offset() const { return offset_; }
    uint64_t compare() const { return compare_; }
    bool secureOnly() const { return secureOnly_; }
    uint32_t iidr() const { return (uint32_t(productId_) << 24) | 0x051u; }

private:
    void refresh();
    void timeout();
    void request(uint64_t value);
    void drive(Quorvel_Top_NMS::Signal_93& s, mfw::Signal::State state);
    bool refused(const pv::TransactionBase& t) const;
    void warn(const std::string& text) { if (diagnostics_ != 0) reporter_.message(text, 0); }

    std::string name_;
    DeviceReporter& reporter_;
    uint32_t ctrl_ = 0;
    uint32_t offset_ = 0;
    uint64_t compare_ = 0;
    bool secureOnly_ = true;
    bool nonSecureParam_ = false;
    uint8_t productId_ = 0;
    int64_t diagnostics_ = 0;
};

} // namespace timers
