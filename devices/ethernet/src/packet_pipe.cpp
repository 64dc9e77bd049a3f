#include "ethernet/packet_pipe.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace eth {

namespace {
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
} // namespace

void InternalPacket::Allocate(uint8_t type, uint16_t payloadLength) {
    bytes_.assign(size_t(payloadLength) + 4, 0);
    bytes_[0] = kMagic;
    bytes_[1] = type;
    bytes_[2] = uint8_t(payloadLength);
    bytes_[3] = uint8_t(payloadLength >> 8);
}

void InternalPacket::Assign(const uint8_t* bytes, size_t length) { bytes_.assign(bytes, bytes + length); }

uint8_t InternalPacket::Type() const {
    if (bytes_.size() < 2) return kNone;
    return bytes_[1] >= 1 && bytes_[1] <= 4 ? bytes_[1] : uint8_t(kNone);
}

DataPacket::DataPacket(uint16_t status, const uint8_t* frame, size_t length) {
    Allocate(kData, uint16_t(length + 2));
    Payload()[0] = uint8_t(status);
    Payload()[1] = uint8_t(status >> 8);
    if (length) std::memcpy(Payload() + 2, frame, length);
}

ClientSetupData::ClientSetupData() {
    std::memset(bytes, 0, sizeof bytes);
    put32(bytes, 1);
    put32(bytes + 4, sizeof bytes);
    bytes[9] = 1;
}

ClientSetupPacket::ClientSetupPacket(const uint8_t* block) {
    if (get32(block + 4) != 28) throw ClientSetupSizeError();
    Allocate(kClientSetup, 28);
    std::memcpy(Payload(), block, 28);
}

ServerWelcomePacket::ServerWelcomePacket(const uint8_t* block) {
    if (get32(block + 4) != 12) throw ServerWelcomeSizeError();
    Allocate(kServerWelcome, 12);
    std::memcpy(Payload(), block, 12);
}

Sock::~Sock() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) close(fd);
}

bool Sock::Send(const InternalPacket& message) {
    const int fd = fd_.load();
    if (fd < 0 || !connected_) return false;
    size_t done = 0;
    while (done < message.Length()) {
        // Never the broken-pipe signal; the send timeout bounds a server that stops reading.
        const ssize_t n = send(fd, message.Bytes() + done, message.Length() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A message that cannot go out whole ends the connection: the framing would break.
            connected_ = false;
            shutdown(fd, SHUT_RDWR);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

long Sock::Receive(uint8_t* buffer, size_t size) {
    while (!closeRequested_) {
        const int fd = fd_.load();
        if (fd < 0) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        if (r < 0) {
            if (errno == EINTR) continue;
            return r;
        }
        if (r == 0) continue;
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
    const int fd = fd_.exchange(-1);
    if (fd >= 0) close(fd);
    connected_ = false;
    return -1;
}

void Sock::SetNoDelay() {
    int one = 1;
    if (setsockopt(fd_.load(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
        std::fprintf(stderr, "Failed to turn off NAGLE: Error=%d\n", errno);
}

bool ClientSock::Connect() {
    connected_ = false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "Unable to open socket. Error=%d\n", errno);
        return false;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const int g = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
    if (g != 0 || !found) {
        std::fprintf(stderr, "Failed to get address for %s. Error=%d\n", host_.c_str(), g == EAI_SYSTEM ? errno : g);
        close(fd);
        return false;
    }
    const int c = connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (c < 0) {
        std::fprintf(stderr, "Failed to connect to port %u. Error=%d\n", unsigned(port_), errno);
        close(fd);
        return false;
    }
    struct timeval limit = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    fd_ = fd;
    connected_ = true;
    return true;
}

bool InternalPacketStream::Read(InternalPacket& message) {
    auto fill = [this](size_t want) {
        while (count_ < want) {
            const long n = sock_.Receive(buffer_ + count_, want - count_);
            if (n <= 0) {
                std::fprintf(stdout, "Connection Closed.\n");
                std::fflush(stdout);
                return false;
            }
            count_ += size_t(n);
        }
        return true;
    };
    count_ = 0;
    if (!fill(4)) return false;
    const size_t total = size_t(buffer_[2] | buffer_[3] << 8) + 4;
    if (total > kPipeMessageMax) {
        std::fprintf(stdout, "Message too long at %zu. Only space for %zu\n", total, kPipeMessageMax);
        std::fflush(stdout);
        return false;
    }
    if (!fill(total)) return false;
    message.Assign(buffer_, total);
    return true;
}

PktPipe::~PktPipe() {
    Stop();
    freeRing();
}

bool PktPipe::ParseAddress(const std::string& argument, std::string& host, uint32_t& port) {
    const size_t colon = argument.find(':');
    std::string text = argument;
    host.clear();
    if (colon != std::string::npos) {
        host = argument.substr(0, colon);
        text = argument.substr(colon + 1);
    }
    if (text.empty()) {
        port = kPipeDefaultPort;
    } else {
        size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && text[i] == '+') ++i; // as a stream extraction takes it; a '-' gives 0
        // Read wider than 16 bits, so that 70000 is refused rather than wrapped into range.
        uint64_t v = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            v = std::min<uint64_t>(v * 10 + uint64_t(text[i] - '0'), 1u << 20);
        port = uint32_t(v);
    }
    if (host.empty()) host = "127.0.0.1";
    return port >= 1024 && port <= 65535;
}

bool PktPipe::Init(const std::string& argument, bool) {
    uint32_t port = 0;
    if (!ParseAddress(argument, host_, port)) {
        sink_->Message(0, "Invalid port number " + argument + ". Use a number between MIN_PORT and MAX_PORT");
        return false;
    }
    port_ = uint16_t(port);
    sock_ = std::make_unique<ClientSock>(host_, port_);
    return true;
}

bool PktPipe::Start() {
    setup_ = std::make_unique<ClientSetupData>();
    if (!sock_) throw SocketNotOpenError();
    if (!sock_->Connect()) return false;
    running_ = true;
    receiver_ = std::thread(&PktPipe::ReceiveLoop, this);
    sock_->SetNoDelay();
    return true;
}

void PktPipe::Stop() {
    if (running_.exchange(false) && sock_) sock_->RequestClose();
    if (sock_) sock_->RequestClose();
    if (receiver_.joinable()) receiver_.join();
    setup_.reset();
}

void PktPipe::SendSetup() {
    if (!setup_ || !sock_) return;
    sock_->Send(ClientSetupPacket(setup_->bytes));
}

void PktPipe::SetMacAddress(const uint8_t mac[6]) {
    if (!setup_) return;
    std::memcpy(setup_->bytes + 19, mac, 6);
    SendSetup();
}

void PktPipe::SetAddressFilter(bool filter) {
    if (!setup_) return;
    setup_->bytes[8] = filter ? 0 : 1;
    SendSetup();
}

void PktPipe::SetReceiveEnable(bool on) {
    if (setup_) {
        setup_->bytes[9] = on ? 1 : 0;
        SendSetup();
    }
    freeRing();
}

void PktPipe::SetAllMulticast(bool on) {
    if (!setup_) return;
    setup_->bytes[10] = on ? 1 : 0;
    SendSetup();
}

void PktPipe::SetMulticastTable(const uint64_t* table) {
    if (!setup_) return;
    for (int i = 0; i < 8; ++i) setup_->bytes[11 + i] = uint8_t(*table >> (8 * i));
    SendSetup();
}

bool PktPipe::Send(const uint8_t* frame, size_t length) {
    // Messages are bounded: a frame that would not fit one is not sent.
    if (sock_ && length + 6 <= kPipeMessageMax) sock_->Send(DataPacket(0, frame, length));
    return true;
}

bool PktPipe::HasPacket() { return read_.load(std::memory_order_relaxed) != write_.load(std::memory_order_acquire); }

uint32_t PktPipe::NextPacketSize() { return HasPacket() ? ring_[read_.load()]->length : 0; }

PktBuffer* PktPipe::TakePacket() {
    if (!HasPacket()) return nullptr;
    const unsigned r = read_.load(std::memory_order_relaxed);
    PktBuffer* p = ring_[r];
    ring_[r] = nullptr;
    read_.store((r + 1) % kRing, std::memory_order_release);
    return p;
}

void PktPipe::freeRing() {
    while (HasPacket()) freePktBuffer(TakePacket());
}

void PktPipe::Enqueue(const uint8_t* frame, size_t length, uint16_t status) {
    static std::atomic<bool> reported{false};
    const unsigned w = write_.load(std::memory_order_relaxed);
    if ((w + 1) % kRing == read_.load(std::memory_order_acquire)) {
        if (!reported.exchange(true)) sink_->Message(2, "Receive lost due to full buffer");
        return;
    }
    ring_[w] = newPktBuffer(frame, uint32_t(length), status);
    write_.store((w + 1) % kRing, std::memory_order_release);
    if (listener_) listener_->PacketAvailable();
}

void PktPipe::ReceiveLoop() {
    InternalPacketStream stream(*sock_);
    InternalPacket message;
    ServerWelcomeData welcome;
    bool welcomed = false;
    while (running_) {
        if (!stream.Read(message)) break;
        if (!message.IsValid()) {
            sink_->Message(0, "Invalid message received. Aborting connection.");
            break;
        }
        const uint8_t type = message.Type();
        if (type == InternalPacket::kData) {
            if (welcomed && message.PayloadLength() >= 2) {
                const uint8_t* p = message.Payload();
                Enqueue(p + 2, message.PayloadLength() - 2u, uint16_t(p[0] | p[1] << 8));
            }
        } else if (type == InternalPacket::kClose) {
            running_ = false;
            break;
        } else if (type == InternalPacket::kServerWelcome) {
            if (message.PayloadLength() >= 12) {
                std::memcpy(welcome.bytes, message.Payload(), sizeof welcome.bytes);
                welcomed = true;
            }
        }
    }
}

} // namespace eth
