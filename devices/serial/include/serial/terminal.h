// Terminals at the far end of a UART's serial line: the abstract terminal, the raw
// terminal that queues characters for a TCP client, and the serial-data port that
// connects by behaviour names to the UART's serial port.
#pragma once

#include "mfw/component.h"
#include "mfw/port.h"
#include "net/socket_io.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// "dataTransmit", "dataReceive", "signalsSet", "signalsGet" (peer behaviours, in this order).
class SerialData : public mfw::Port {
public:
    SerialData();
    mfw::PeerConnector<void(uint16_t)> dataTransmit;
    mfw::PeerConnector<uint16_t()> dataReceive;
    mfw::PeerConnector<void(uint8_t)> signalsSet;
    mfw::PeerConnector<uint8_t()> signalsGet;
};

// Modem signal bits of the serial-data protocol.
namespace serial_signals {
constexpr uint8_t kCts = 0x02;
constexpr uint8_t kDsr = 0x04;
constexpr uint8_t kDcd = 0x08;
constexpr uint8_t kRts = 0x20;
// "dataReceive" with this bit set: no character is waiting.
constexpr uint16_t kNoCharacter = 0x1000;
} // namespace serial_signals

class Terminal : public mfw::GroupComponent {
public:
    using mfw::GroupComponent::GroupComponent;
    virtual SerialData& serialPort() = 0;
    virtual void dataTransmit(uint16_t c) = 0;
    virtual uint16_t dataReceive() = 0;
};

class RawTerminal : public Terminal {
public:
    static constexpr uint32_t kRingSize = 16384;

    RawTerminal(const std::string& name, mfw::SimulationContext* context = nullptr);
    ~RawTerminal() override;

    SerialData& serialPort() override { return serial_; }
    void dataTransmit(uint16_t c) override;
    uint16_t dataReceive() override;
    void signalsSet(uint8_t s);
    uint8_t signalsGet();

    // Switches CTS flow control; switching it on reports a loss that happened while it was off.
    void setFlowControl(bool on);
    bool flowControl() const { return flowControl_.load(std::memory_order_acquire); }
    bool dataLost() const { return dataLost_.load(std::memory_order_acquire); }
    void setQuiet(bool quiet);
    bool quiet() const { return quiet_; }

    // Starts the listener thread, publishes "serial" and registers the init and terminate
    // phase handlers. Once per terminal.
    void StartListenerThread();
    // The same without the listener: no socket is opened, and what the serial line sends is
    // dropped as when no client is connected.
    void StartWithoutListener();
    SocketIO& server() { return server_; }
    uint8_t modemLines() const { return modemLines_; }

protected:
    // Stops and joins the listener thread (idempotent).
    void joinListener();

private:
    void bindSerialBehaviours();
    void stopListener();

    std::thread listener_;
    bool published_ = false;
    uint8_t modemLines_ = 0;
    SerialData serial_;
    std::atomic<bool> flowControl_{false};
    std::atomic<bool> dataLost_{false};
    SocketIO server_;
    bool quiet_ = false;
};
