// The virtio network card: one receive and one transmit queue, frames passed whole between the
// driver and a host-bridge child ("hostbridge") together with the virtio-net header when the
// bridge's backend takes one. The card completes partial checksums where told to and describes
// large frames of a backend without headers; it never segments or coalesces. Everything runs on
// the simulation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfw/standard_ports.h"
#include "virtio/modern.h"

namespace eth {
class HostBridgeComponent;
}
namespace mfw {
class ComponentFactory;
}

namespace mfw_virtio {

class VirtioMMIO;

// The network device's type: id 1, "mac_address", "checksum" and "offload", its feature names.
struct VirtioNetClass : VirtioDeviceClass {
    VirtioNetClass();
    // The one instance of the process.
    static const VirtioNetClass& instance();
};
class VirtioNet;
template <> const VirtioDeviceClass& deviceClassOf<VirtioNet>();

namespace netfeature {
constexpr uint64_t Csum = 1ull << 0, GuestCsum = 1ull << 1, Mac = 1ull << 5, Gso = 1ull << 6,
                   GuestTso4 = 1ull << 7, GuestTso6 = 1ull << 8, GuestEcn = 1ull << 9, GuestUfo = 1ull << 10,
                   HostTso4 = 1ull << 11, HostTso6 = 1ull << 12, HostEcn = 1ull << 13, HostUfo = 1ull << 14,
                   MrgRxbuf = 1ull << 15, Status = 1ull << 16, CtrlMacAddr = 1ull << 23;
}

// The backend's offload bits named by the "offload" text ("gso, gro" -> 0x0F).
uint32_t parseOffloadText(const std::string& text);
// Six bytes of a "mac_address" text; false for a malformed text or an all-zero or broadcast address.
bool parseMacText(const std::string& text, uint8_t mac[6]);
// A locally administered unicast address from the process-wide generator (seeded once by the
// time of day), so no two cards of a run share one.
void randomMacAddress(uint8_t mac[6]);
// The Internet checksum of `data`, in host order (store it big-endian).
uint16_t internetChecksum(const uint8_t* data, size_t length);

class VirtioNet : public VirtioDeviceWithClass<VirtioNetClass> {
public:
    enum MacSource : uint32_t { MacNone = 0, MacGiven = 1, MacRandom = 2 };
    static constexpr uint32_t kTxBuffer = 65568;
    static constexpr uint32_t kMaxFrame = 65535 + 14;
    static constexpr uint16_t kMtu = 1500;
    // Locally administered prefix of the "qev" addresses.
    static constexpr uint8_t kQevPrefix[3] = {0x02, 0x51, 0x56};

    VirtioNet(VirtioMMIO& component, pv::RandomContextTransactionGenerator* generator, bool secureAccesses);
    ~VirtioNet() override;

    void init() override;
    bool acceptFeatures() override;
    bool activate() override;
    void queueNotified(uint32_t index) override;
    void deactivate() override;
    void reset() override;

    // One frame from the host bridge for the driver.
    void receiveFrame(EthernetFrame* frame);

    MacSource macSource() const { return macSource_; }
    const uint8_t* macAddress() const { return mac_; }
    uint32_t offloadBits() const { return offload_; }
    uint32_t backendOffloads() const { return backendOffloads_; }
    uint32_t headerLength() const { return headerLength_; }
    uint32_t backendHeaderLength() const { return backendHeaderLength_; }
    bool completesTxChecksums() const { return completeTx_; }
    bool completesRxChecksums() const { return completeRx_; }
    bool hasBackend() const { return eth_ != nullptr; }
    eth::HostBridgeComponent* hostBridge() const { return bridge_; }
    VirtioQueue& txQueue() { return tx_; }
    VirtioQueue& rxQueue() { return rx_; }

private:
    void transmitChain(VirtioChain& chain);
    bool receive(uint8_t* frame, uint32_t length);
    uint64_t readState(uint32_t n);
    void setState(uint32_t n, uint64_t value);
    void dropPorts();
    uint16_t order16(uint16_t v) const { return ringByteOrder() == 1 ? v : uint16_t((v >> 8) | (v << 8)); }
    void convertHeader(uint8_t* header, bool withBuffers) const;
    void putConfig16(uint32_t offset, uint16_t v);

    bool txOption_ = false, rxOption_ = false;
    bool completeTx_ = false, completeRx_ = false;
    MacSource macSource_ = MacNone;
    uint8_t mac_[6] = {};
    uint32_t offload_ = 0;
    uint32_t backendOffloads_ = 0;
    uint32_t backendHeaderLength_ = 0;
    uint32_t headerLength_ = 0;
    uint8_t config_[12] = {};
    std::vector<uint8_t> txBuffer_;
    VirtioQueue tx_;
    VirtioQueue rx_;
    eth::HostBridgeComponent* bridge_ = nullptr;
    // Null once the bridge reports no backend.
    VirtualEthernet* eth_ = nullptr;
    mfw::ValueStatePort64* state_ = nullptr;
    VirtioChain chain_;
    // Apart from chain_: a backend may hand a frame over while a transmission is under way.
    VirtioChain rxChain_;
    std::vector<VirtioChain> extra_;
};

mfw::ComponentFactory* makeVirtioNetFactory();

} // namespace mfw_virtio
