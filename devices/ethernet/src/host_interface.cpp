#include "ethernet/host_interface.h"

#include "ethernet/packet_pipe.h"
#include "mfw/standard_ports.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace eth {

void MsgInterface::Message(int, const std::string&) {}
MsgInterface::~MsgInterface() = default;

PktInterface::Listener::~Listener() = default;
void PktInterface::Listener::PacketAvailable() {}
VirtualEthernet* PktInterface::Listener::EthernetPort() { return nullptr; }
PktInterface::~PktInterface() = default;

PktBuffer* newPktBuffer(const uint8_t* frame, uint32_t length, uint16_t status) {
    PktBuffer* p = new PktBuffer;
    p->length = length;
    p->data = new uint8_t[length ? length : 1];
    if (length) std::memcpy(p->data, frame, length);
    p->status = status;
    return p;
}

void freePktBuffer(PktBuffer* p) {
    if (!p) return;
    delete[] p->data;
    delete p;
}

PktVirtualEthernet::PktVirtualEthernet(Listener* listener, MsgInterface*)
    : listener_(listener), port_(listener ? listener->EthernetPort() : nullptr) {
    if (port_) port_->sendToMaster.bindImplementation(this, &PktVirtualEthernet::Receive);
}

PktVirtualEthernet::~PktVirtualEthernet() {
    if (port_) port_->sendToMaster.unbindImplementation(this, &PktVirtualEthernet::Receive);
}

void PktVirtualEthernet::SetMacAddress(const uint8_t mac[6]) { std::memcpy(mac_, mac, 6); }

bool PktVirtualEthernet::Send(const uint8_t* frame, size_t length) {
    if (!port_) return true;
    EthernetFrame view(const_cast<uint8_t*>(frame), int32_t(length));
    port_->sendToSlave(&view);
    return true;
}

uint32_t PktVirtualEthernet::NextPacketSize() {
    return pending_ && pending_->length > 0 ? uint32_t(pending_->length) : 0;
}

PktBuffer* PktVirtualEthernet::TakePacket() {
    if (!pending_) return nullptr;
    buffer_.length = pending_->length > 0 ? uint32_t(pending_->length) : 0;
    buffer_.data = pending_->data;
    buffer_.status = 0;
    return &buffer_;
}

void PktVirtualEthernet::Receive(EthernetFrame* frame) {
    pending_ = frame;
    if (listener_) listener_->PacketAvailable();
    // The bridge's bytes are gone after the call: a frame not taken is dropped.
    pending_ = nullptr;
}

HSIF::HSIF(PktInterface::Listener* owner, void (*debug)(void*, const std::string&), void* debugCtx)
    : owner_(owner), debug_(debug), debugCtx_(debugCtx) {}

HSIF::~HSIF() {
    interface_.reset();
    for (unsigned i = read_; i != write_; i = (i + 1) % kRing) freePktBuffer(ring_[i]);
    sink_.reset();
}

void HSIF::Init(const std::string& type, const std::string& argument, bool promiscuous) {
    sink_ = std::make_unique<MsgInterface>();
    synchronous_ = false;
    if (type == "pipe") {
        interface_ = std::make_unique<PktPipe>(owner_, sink_.get());
    } else if (type == "none") {
        interface_ = std::make_unique<PktNone>(owner_, sink_.get());
    } else if (type == "vep") {
        interface_ = std::make_unique<PktVirtualEthernet>(owner_, sink_.get());
        synchronous_ = true;
    }
    const char* failure = "Unable to initialise packet interface";
    if (interface_) {
        if (interface_->Init(argument, promiscuous)) {
            if (interface_->Start()) return;
            failure = "Unable to start packet interface";
        }
    }
    if (debug_) debug_(debugCtx_, failure);
    interface_ = std::make_unique<PktNone>(owner_, sink_.get());
    synchronous_ = false;
}

void HSIF::Reset() {
    loopback_ = false;
    receiveEnable_ = false;
    if (interface_) interface_->Reset();
}

void HSIF::Stop() {
    if (interface_) interface_->Stop();
}

bool HSIF::Send(const uint8_t* frame, size_t length) {
    if (loopback_) {
        if ((write_ + 1) % kRing != read_) {
            ring_[write_] = newPktBuffer(frame, uint32_t(length), 0);
            write_ = (write_ + 1) % kRing;
        }
        return true;
    }
    return interface_ ? interface_->Send(frame, length) : true;
}

bool HSIF::HasPacket() {
    if (loopback_) return read_ != write_;
    return interface_ && interface_->HasPacket();
}

uint32_t HSIF::NextPacketSize() {
    if (loopback_) return read_ != write_ ? ring_[read_]->length : 0;
    return interface_ ? interface_->NextPacketSize() : 0;
}

PktBuffer* HSIF::TakePacket() {
    if (loopback_) {
        if (read_ == write_) return nullptr;
        PktBuffer* p = ring_[read_];
        ring_[read_] = nullptr;
        read_ = (read_ + 1) % kRing;
        return p;
    }
    return interface_ ? interface_->TakePacket() : nullptr;
}

void HSIF::ReleasePacket(PktBuffer* packet) {
    if (loopback_) {
        freePktBuffer(packet);
        return;
    }
    if (interface_) interface_->ReleasePacket(packet);
}

void HSIF::SetAddressFilter(bool f) {
    if (interface_) interface_->SetAddressFilter(f);
}
void HSIF::SetAllMulticast(bool on) {
    if (interface_) interface_->SetAllMulticast(on);
}
void HSIF::SetReceiveEnable(bool on) {
    receiveEnable_ = on;
    if (interface_) interface_->SetReceiveEnable(on);
}
void HSIF::SetMulticastTable(const uint64_t* t) {
    if (interface_) interface_->SetMulticastTable(t);
}
void HSIF::SetMacAddress(const uint8_t mac[6]) {
    if (interface_) interface_->SetMacAddress(mac);
}

void HSIF::clearRing() {
    for (unsigned i = read_; i != write_; i = (i + 1) % kRing) {
        freePktBuffer(ring_[i]);
        ring_[i] = nullptr;
    }
    read_ = write_ = 0;
}

void HSIF::SetLoopback(bool on) {
    if (on == loopback_) return;
    loopback_ = on;
    if (on && interface_) interface_->SetReceiveEnable(false);
    clearRing();
    while (interface_ && interface_->HasPacket()) interface_->ReleasePacket(interface_->TakePacket());
    if (!on && interface_) interface_->SetReceiveEnable(receiveEnable_);
}

bool getHostMACAddresses(uint8_t (*addresses)[6], unsigned n) {
    MsgInterface sink;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        sink.Message(0, "getHostMACAddresses(): socket() failed.");
        return false;
    }
    struct ifreq reqs[20];
    struct ifconf conf;
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (ioctl(s, SIOCGIFCONF, &conf) < 0) {
        close(s);
        sink.Message(0, "getHostMACAddresses(): ioctl(SIOCGIFCONF) failed.");
        return false;
    }
    const int entries = conf.ifc_len / int(sizeof(struct ifreq));
    if (n == 0 || entries < 1) {
        close(s);
        return false;
    }
    unsigned found = 0;
    for (int i = 0; i < entries && found < n; ++i) {
        struct ifreq r = reqs[i];
        if (ioctl(s, SIOCGIFFLAGS, &r) < 0) {
            close(s);
            sink.Message(0, "getHostMACAddresses(): ioctl(IOCGIFFLAGS) failed.");
            return false;
        }
        if (r.ifr_flags & IFF_LOOPBACK) continue;
        const int h = socket(AF_INET, SOCK_DGRAM, 0);
        if (h < 0) continue;
        struct ifreq hw = reqs[i];
        const bool ok = ioctl(h, SIOCGIFHWADDR, &hw) >= 0;
        close(h);
        if (ok) std::memcpy(addresses[found++], hw.ifr_hwaddr.sa_data, 6);
    }
    close(s);
    return found > 0;
}

} // namespace eth
