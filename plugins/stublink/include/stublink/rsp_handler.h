// The remote serial protocol's packet handler: every packet of one GDB client carried out
// on the selected core's debug interface, on the listener thread. Stops of the core come
// from the simulation thread and are sent as stop replies at once, so the listener never
// waits for them and an interrupt always gets through.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "net/socket_io.h"
#include "stublink/rsp_framing.h"
#include "stublink/target_info.h"
#include "vqm/peer_text.h"

namespace stublink {

// The packet size the stub offers: a client's largest packet and the reply to its largest
// memory read both fit the framing buffers.
constexpr uint32_t kPacketSize = 0xFFF;
// Bytes one "m" may ask for: their hexadecimal text fills one frame.
constexpr uint32_t kMaxReadBytes = (kFrameBytes - 4) / 2;

class RspMessageHandler : public Socket::EventHandler {
public:
    explicit RspMessageHandler(Socket* socket) : socket_(socket) {}

    void setDebugTarget(vrtapi::HUVE* target) {
        target_ = target;
        targetInfo_.setTarget(target);
    }
    void setMemoryAccessSize(uint32_t size) { memoryAccessSize_ = size >= 1 && size <= 8 ? size : 1; }

    // Socket events (listener thread).
    void onConnect(int fd) override;
    void onListenFailed() override;
    int onReceive(uint8_t* bytes, uint32_t count) override;
    uint32_t onTransmit(uint8_t* bytes, uint32_t count) override;

    void handlePacket(const char* payload, uint32_t length);

    // Stop reports (simulation thread).
    void breakpointHit(uint32_t number);
    void targetStopped(uint32_t reason, uint32_t thread);
    void setRunning(bool running) { running_.store(running); }

    bool noAck() const { return noAck_; }
    TargetInfo& targetInfo() { return targetInfo_; }

private:
    // The reply being built for the packet in hand (listener thread only).
    void reply(const char* text);
    void replyf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendHex(const uint8_t* bytes, uint32_t n);
    void sendFrame(const char* payload, uint32_t n); // caller holds sendLock_
    // Queues all n bytes with Socket::send once the ring has room for them (caller holds
    // sendLock_, so no other reply takes that room); a frame never goes out cut short.
    void send(const uint8_t* bytes, uint32_t n);
    void sendReply(); // the packet's reply, when it has one; caller holds sendLock_
    void sendStop(const char* text);

    void handleQuery(const char* p, uint32_t n);
    void handleV(const char* p, uint32_t n);
    void debugControl(const char* p, uint32_t n);
    void resume(const char* p, uint32_t n, bool step);
    void cycleStep(const char* p, uint32_t n);
    void interrupt();
    vrtapi::HUVEReturn_t transfer(bool write, uint64_t address, uint32_t length, uint8_t* data);
    void readMemory(const char* p, uint32_t n);
    void writeMemoryHex(const char* p, uint32_t n);
    void writeMemoryBinary(const char* p, uint32_t n);
    void writeMemory(const char* p, uint32_t n, bool binary);
    void readRegisterPacket(const char* p, uint32_t n);
    void writeRegisterPacket(const char* p, uint32_t n);
    void readAllRegisters();
    void writeAllRegisters(const char* p, uint32_t n);
    void insertBreakpoint(const char* p, uint32_t n);
    void removeBreakpoint(const char* p, uint32_t n);
    void breakpoint(const char* p, uint32_t n, bool insert);

    Socket* socket_;
    RspPacketDecoder decoder_;
    RspPacketEncoder encoder_; // under sendLock_
    char reply_[kFrameBytes];
    uint64_t replyLength_ = 0;
    bool forceEmpty_ = false;
    vrtapi::HUVE* target_ = nullptr;
    TargetInfo targetInfo_;
    uint32_t lastSignal_ = 5;
    // Breakpoints set by "Z": (type, address) -> the debug interface's number.
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> breakpoints_;
    bool noAck_ = false;
    int32_t thread_ = 0;
    uint32_t memoryAccessSize_ = 1;
    std::mutex sendLock_;
    std::atomic<bool> waitingForStop_{false};
    std::atomic<bool> running_{false};
};

} // namespace stublink
