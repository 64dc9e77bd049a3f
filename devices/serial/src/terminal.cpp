#include "serial/terminal.h"

#include <cstdio>

SerialData::SerialData() {
    addBehavior("dataTransmit", dataTransmit);
    addBehavior("dataReceive", dataReceive);
    addBehavior("signalsSet", signalsSet);
    addBehavior("signalsGet", signalsGet);
}

RawTerminal::RawTerminal(const std::string& name, mfw::SimulationContext* context)
    : Terminal(name, context), server_(getName(), kRingSize) {}

RawTerminal::~RawTerminal() { joinListener(); }

void RawTerminal::joinListener() {
    server_.stop();
    if (listener_.joinable()) listener_.join();
}

void RawTerminal::StartListenerThread() {
    if (listener_.joinable()) return;
    listener_ = std::thread([this] { server_.run(); });
    StartWithoutListener();
}

void RawTerminal::StartWithoutListener() {
    if (published_) return;
    published_ = true;
    modemLines_ = serial_signals::kCts | serial_signals::kDsr | serial_signals::kDcd;
    publishPeerPort("serial", &serial_);
    controlPort().init.bindImplementation(this, &RawTerminal::bindSerialBehaviours);
    controlPort().terminate.bindImplementation(this, &RawTerminal::stopListener);
}

void RawTerminal::bindSerialBehaviours() {
    if (!serial_.dataTransmit.implementations().empty()) return; // a second init binds nothing twice
    serial_.dataTransmit.bindImplementation(static_cast<Terminal*>(this), &Terminal::dataTransmit);
    serial_.dataReceive.bindImplementation(static_cast<Terminal*>(this), &Terminal::dataReceive);
    serial_.signalsSet.bindImplementation(this, &RawTerminal::signalsSet);
    serial_.signalsGet.bindImplementation(this, &RawTerminal::signalsGet);
}

void RawTerminal::stopListener() { server_.stop(); }

void RawTerminal::dataTransmit(uint16_t c) {
    ByteRing& tx = server_.transmitRing();
    if (tx.isFull()) {
        dataLost_.store(true, std::memory_order_release);
        tx.dropOldest();
    }
    tx.putByte(static_cast<uint8_t>(c & 0xFF));
}

uint16_t RawTerminal::dataReceive() {
    int b = server_.receiveRing().getByte();
    return b < 0 ? serial_signals::kNoCharacter : static_cast<uint16_t>(b);
}

void RawTerminal::signalsSet(uint8_t s) { modemLines_ = static_cast<uint8_t>((s & 0xF0) | (modemLines_ & 0x0F)); }

uint8_t RawTerminal::signalsGet() {
    uint8_t lines = static_cast<uint8_t>(modemLines_ & ~serial_signals::kCts);
    if (!server_.transmitRing().isFull() || !flowControl()) lines |= serial_signals::kCts;
    modemLines_ = lines;
    return lines;
}

void RawTerminal::setFlowControl(bool on) {
    bool was = flowControl_.exchange(on, std::memory_order_acq_rel);
    if (on && !was && dataLost() && !quiet_) {
        std::fprintf(stderr,
                     "%s: warning: lost data because CTS flow control was disabled (now enabling CTS flow control)",
                     getName().c_str());
        std::fflush(stderr);
    }
}

void RawTerminal::setQuiet(bool quiet) {
    quiet_ = quiet;
    server_.setQuiet(quiet);
}
