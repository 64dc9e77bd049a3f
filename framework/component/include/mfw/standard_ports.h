// Ready-made port classes of hand-written components.
#pragma once

#include "mfw/port.h"

#include <cstdint>

namespace mfw {
namespace v1_scheduler { class FrequencySource; }

// Single-wire line (interrupts, resets).
class Signal : public Port {
public:
    enum State : uint32_t { Set = 0, Clear = 1 };
    Signal();
    PeerConnector<void(State)> setValue;
};

// "Set" for Set, "Clear" for anything else.
const char* signalStateName(Signal::State s);

// Clock input/output of clock sources and clocked models.
class ClockSignal : public Port {
public:
    ClockSignal();
    ~ClockSignal() override;
    PeerConnector<double()> rateInHz;
    PeerConnector<unsigned long()> currentTicks;
    PeerConnector<v1_scheduler::FrequencySource*()> getClock;
    PeerConnector<void(v1_scheduler::FrequencySource*)> setClock;
};

// P-Channel between a power policy unit and the device it controls. The unit calls "prequest"
// with a PSTATE and binds "pactive"; the device binds "prequest" and calls "pactive" with its
// device-active word. Unconnected, a request is denied and "pactive" goes nowhere.
class PChannel : public Port {
public:
    using presp_t = uint32_t; // 0 accepts, anything else denies
    PChannel();
    SlaveConnector<presp_t(unsigned int)> prequest;
    MasterConnector<void(unsigned int)> pactive;

private:
    presp_t denyRequest(unsigned int) { return 1; }
};

// 32-bit value line (status words); binds with the generated Value_93.
class ValuePort : public Port {
public:
    ValuePort();
    PeerConnector<void(unsigned int)> setValue;
};

// 64-bit value line.
class ValuePort64 : public Port {
public:
    ValuePort64();
    PeerConnector<void(unsigned long)> setValue;
};

class ValueStatePort64 : public ValuePort64 {
public:
    ValueStatePort64();
    PeerConnector<unsigned long()> getValue;
};

} // namespace mfw

// The view of one ethernet frame passed through a VirtualEthernet port: it owns nothing and is
// valid only during the call that receives it. Fields a short frame does not hold are null.
struct EthernetFrame {
    uint8_t* data;
    int32_t length;
    uint8_t* destination;
    uint8_t* source;
    uint8_t* type;
    EthernetFrame(uint8_t* bytes, int32_t len)
        : data(bytes), length(len), destination(bytes), source(len >= 12 ? bytes + 6 : nullptr),
          type(len >= 14 ? bytes + 12 : nullptr) {}
    // The frame check sequence, when the frame is long enough to hold one.
    uint8_t* fcs() const { return length >= 4 ? data + length - 4 : nullptr; }
    // Meant for this address: the destination equals it, or is the broadcast address.
    bool isFor(const uint8_t mac[6]) const {
        if (length < 6) return false;
        bool mine = true, broadcast = true;
        for (int i = 0; i < 6; ++i) {
            mine &= destination[i] == mac[i];
            broadcast &= destination[i] == 0xFF;
        }
        return mine || broadcast;
    }
};

// Frame port of the ethernet models: the owner implements "sendToSlave" and calls "sendToMaster".
class VirtualEthernet : public mfw::Port {
public:
    VirtualEthernet();
    mfw::SlaveConnector<void(EthernetFrame*)> sendToSlave;
    mfw::MasterConnector<void(EthernetFrame*)> sendToMaster;
};
