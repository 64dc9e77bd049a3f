// The "pipe" host packet interface: framed messages over TCP to a packet-pipe server.
#pragma once

#include "ethernet/host_interface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace eth {

constexpr size_t kPipeMessageMax = 2048;
constexpr uint16_t kPipeDefaultPort = 4152;

struct ClientSetupSizeError : std::runtime_error {
    ClientSetupSizeError() : std::runtime_error("client setup block is not 28 bytes") {}
};
struct ServerWelcomeSizeError : std::runtime_error {
    ServerWelcomeSizeError() : std::runtime_error("server welcome block is not 12 bytes") {}
};
struct SocketNotOpenError : std::runtime_error {
    SocketNotOpenError() : std::runtime_error("packet pipe has no socket") {}
};

// One message: 'S', type, 16-bit payload length, payload.
class InternalPacket {
public:
    enum Type : uint8_t { kNone = 0, kClientSetup = 1, kServerWelcome = 2, kData = 3, kClose = 4 };
    static constexpr uint8_t kMagic = 'S';

    void Allocate(uint8_t type, uint16_t payloadLength);
    void Assign(const uint8_t* bytes, size_t length);
    bool IsValid() const { return bytes_.size() >= 4 && bytes_[0] == kMagic; }
    uint8_t Type() const;
    const uint8_t* Payload() const { return bytes_.data() + 4; }
    uint8_t* Payload() { return bytes_.data() + 4; }
    uint16_t PayloadLength() const { return bytes_.size() >= 4 ? uint16_t(bytes_[2] | bytes_[3] << 8) : 0; }
    const uint8_t* Bytes() const { return bytes_.data(); }
    size_t Length() const { return bytes_.size(); }

protected:
    std::vector<uint8_t> bytes_;
};

class DataPacket : public InternalPacket {
public:
    DataPacket() = default;
    DataPacket(uint16_t status, const uint8_t* frame, size_t length);
    uint16_t Status() const { return uint16_t(Payload()[0] | Payload()[1] << 8); }
    const uint8_t* Frame() const { return Payload() + 2; }
    size_t FrameLength() const { return PayloadLength() - 2u; }
};

// The 28-byte setup block, little-endian.
struct ClientSetupData {
    uint8_t bytes[28];
    ClientSetupData();
};
class ClientSetupPacket : public InternalPacket {
public:
    explicit ClientSetupPacket(const uint8_t* block);
};
// The 12-byte welcome block, little-endian: bytes 4-7 its length (12); the rest not interpreted.
struct ServerWelcomeData {
    uint8_t bytes[12] = {};
};
class ServerWelcomePacket : public InternalPacket {
public:
    explicit ServerWelcomePacket(const uint8_t* block);
};

class Sock {
public:
    Sock(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}
    virtual ~Sock();
    // Sends the whole message or closes the connection; false when it did not go out.
    bool Send(const InternalPacket& message);
    // One receive of up to size bytes: 0 when the peer closed, negative on error or close request.
    long Receive(uint8_t* buffer, size_t size);
    void SetNoDelay();
    void RequestClose() { closeRequested_ = true; }
    bool connected() const { return connected_; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

protected:
    std::string host_;
    uint16_t port_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<int> fd_{-1};
};

class ClientSock : public Sock {
public:
    using Sock::Sock;
    bool Connect();
};

class InternalPacketStream {
public:
    explicit InternalPacketStream(Sock& sock) : sock_(sock) {}
    bool Read(InternalPacket& message);

private:
    Sock& sock_;
    size_t count_ = 0;
    uint8_t buffer_[kPipeMessageMax];
};

class PktPipe : public PktInterface {
public:
    static constexpr int kRing = 128;

    PktPipe(Listener* listener, MsgInterface* sink) : listener_(listener), sink_(sink) {}
    ~PktPipe() override;

    // "host:port", ":port", "port" or ""; false for a port outside 1024..65535.
    static bool ParseAddress(const std::string& argument, std::string& host, uint32_t& port);

    void SetMacAddress(const uint8_t mac[6]) override;
    void SetAddressFilter(bool filter) override;
    void SetReceiveEnable(bool on) override;
    void SetAllMulticast(bool on) override;
    void SetMulticastTable(const uint64_t* table) override;
    bool Init(const std::string& argument, bool promiscuous) override;
    void Reset() override { SetReceiveEnable(false); }
    bool Start() override;
    void Stop() override;
    bool Send(const uint8_t* frame, size_t length) override;
    bool HasPacket() override;
    uint32_t NextPacketSize() override;
    PktBuffer* TakePacket() override;
    void ReleasePacket(PktBuffer* packet) override { freePktBuffer(packet); }

    uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }

private:
    void SendSetup();
    void ReceiveLoop();
    void Enqueue(const uint8_t* frame, size_t length, uint16_t status);
    void freeRing();

    Listener* listener_;
    MsgInterface* sink_;
    std::unique_ptr<ClientSetupData> setup_;
    PktBuffer* ring_[kRing] = {};
    std::atomic<unsigned> read_{0}, write_{0};
    uint16_t port_ = 0;
    std::string host_;
    std::unique_ptr<ClientSock> sock_;
    std::atomic<bool> running_{false};
    std::thread receiver_;
};

} // namespace eth
