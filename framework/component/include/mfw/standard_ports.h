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

struct EthernetFrame;

// Frame port of the ethernet models: the owner implements "sendToSlave" and calls "sendToMaster".
class VirtualEthernet : public mfw::Port {
public:
    VirtualEthernet();
    mfw::SlaveConnector<void(EthernetFrame*)> sendToSlave;
    mfw::MasterConnector<void(EthernetFrame*)> sendToMaster;
};
