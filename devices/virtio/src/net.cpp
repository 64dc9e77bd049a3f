#include "virtio/net.h"
#include "virtio/component_factory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "ethernet/host_bridge.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "pv/drand48.h"
#include "virtio/modern_mmio.h"

namespace mfw_virtio {

namespace {

using FeatureMap = std::map<uint32_t, std::pair<std::string, std::string>>;

struct FeatureName {
    uint32_t bit;
    const char* name;
    const char* description;
};

const FeatureName kNetFeatures[] = {
    {0, "NET_F_CSUM", "Device handles packets with partial checksum"},
    {1, "NET_F_GUEST_CSUM", "Driver handles packets with partial checksum"},
    {2, "NET_F_CTRL_GUEST_OFFLOADS", "Control channel offloads reconfiguration support"},
    {3, "NET_F_MTU", "Device has initial MTU advice"},
    {5, "NET_F_MAC", "Device has given MAC address"},
    {6, "NET_F_GSO", "Device handles packets with any GSO type (legacy)"},
    {7, "NET_F_GUEST_TSO4", "Driver can receive TSOv4"},
    {8, "NET_F_GUEST_TSO6", "Driver can receive TSOv6"},
    {9, "NET_F_GUEST_ECN", "Driver can receive TSO with ECN"},
    {10, "NET_F_GUEST_UFO", "Driver can receive UFO"},
    {11, "NET_F_HOST_TSO4", "Device can receive TSOv4"},
    {12, "NET_F_HOST_TSO6", "Device can receive TSOv6"},
    {13, "NET_F_HOST_ECN", "Device can receive TSO with ECN"},
    {14, "NET_F_HOST_UFO", "Device can receive UFO"},
    {15, "NET_F_MRG_RXBUF", "Driver can merge receive buffers"},
    {16, "NET_F_STATUS", "Configuration status field is available"},
    {17, "NET_F_CTRL_VQ", "Control channel is available"},
    {18, "NET_F_CTRL_RX", "Control channel RX mode support"},
    {19, "NET_F_CTRL_VLAN", "Control channel VLAN filtering"},
    {20, "NET_F_CTRL_RX_EXTRA", "Control channel extra RX mode control support"},
    {21, "NET_F_GUEST_ANNOUNCE", "Driver can send gratuitous packets"},
    {22, "NET_F_MQ", "Device supports multiqueue with automatic receive steering"},
    {23, "NET_F_CTRL_MAC_ADDR", "Set MAC address through control channel"},
};

// Header fields (offsets in the 12-byte virtio-net header).
enum : uint32_t { kFlags = 0, kGsoType = 1, kHdrLen = 2, kGsoSize = 4, kCsumStart = 6, kCsumOffset = 8, kNumBuffers = 10 };
constexpr uint8_t kNeedsCsum = 1, kDataValid = 2;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The one generator behind every random and "qev" address of the process, seeded once by the
// time and the process id (two runs started in one second differ); the simulation thread is its
// only user.
uint64_t& processMacState() {
    static uint64_t state =
        (uint64_t(uint32_t(std::time(nullptr)) ^ (uint32_t(::getpid()) << 16)) << 16) | 0x330E;
    return state;
}

// csum_start + csum_offset + 2 within a frame of `length` bytes, in 32 bits so a large start
// cannot wrap into range; completes the checksum in place.
bool completeChecksum(uint8_t* frame, uint32_t length, uint16_t start, uint16_t offset) {
    const uint32_t end = uint32_t(start) + offset + 2;
    if (length < end || start >= end) return false;
    const uint16_t sum = internetChecksum(frame + start, length - start);
    frame[start + offset] = uint8_t(sum >> 8);
    frame[start + offset + 1] = uint8_t(sum);
    return true;
}

std::string macText(const uint8_t* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

} // namespace

constexpr uint8_t VirtioNet::kQevPrefix[3];

namespace {

const vrtapi::HUVEParameterInfo_t* netParameters() {
    static const vrtapi::HUVEParameterInfo_t own[] = {
        {0, "mac_address", vrtapi::HUVE_PARAM_STRING,
         "Device MAC address, if not specified, a random MAC address is generated", 0, 0, 0, 0, ""},
        {0, "checksum", vrtapi::HUVE_PARAM_STRING,
         "For checksum-offloaded packets, if 'tx' is specified, outgoings will be checksumed by VirtioNet device; "
         "'rx' is specified for incomings; 'all' for both",
         0, 0, 0, 0, ""},
        {0, "offload", vrtapi::HUVE_PARAM_STRING, "Offload TCP/UDP segmentation/receiving operations to host", 0, 0,
         0, 0, "gso, gro"},
    };
    return own;
}

} // namespace

VirtioNetClass::VirtioNetClass()
    : VirtioDeviceClass(1,
                        [](FeatureMap& map, bool) {
                            for (const FeatureName& f : kNetFeatures)
                                map.emplace(f.bit, std::make_pair(f.name, f.description));
                        },
                        {netParameters(), 3}) {}

const VirtioNetClass& VirtioNetClass::instance() {
    static const VirtioNetClass c;
    return c;
}

template <> const VirtioDeviceClass& deviceClassOf<VirtioNet>() { return VirtioNetClass::instance(); }

uint32_t parseOffloadText(const std::string& text) {
    uint32_t bits = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string word = text.substr(at, comma - at);
        const char* space = " \n\r\t";
        const size_t first = word.find_first_not_of(space);
        word = first == std::string::npos ? std::string() : lower(word.substr(first, word.find_last_not_of(space) - first + 1));
        if (word == "gso") bits |= 0x03;
        else if (word == "tso") bits |= 0x01;
        else if (word == "ufo") bits |= 0x02;
        else if (word == "gro") bits |= 0x0C;
        else if (word == "tro") bits |= 0x04;
        else if (word == "uro") bits |= 0x08;
        at = comma + 1;
    }
    return bits;
}

bool parseMacText(const std::string& raw, uint8_t mac[6]) {
    const std::string text = lower(raw);
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        if (at >= text.size()) return false;
        uint32_t value = 0;
        bool digits = false;
        while (at < text.size()) {
            const char c = text[at];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) {
                ++at; // the separator ends the byte
                break;
            }
            if (value >= 16) return false;
            value = value * 16 + uint32_t(digit);
            digits = true;
            ++at;
        }
        if (!digits) return false;
        mac[i] = uint8_t(value);
    }
    bool allOnes = true, allZero = true;
    for (int i = 0; i < 6; ++i) {
        allOnes &= mac[i] == 0xFF;
        allZero &= mac[i] == 0;
    }
    return !allOnes && !allZero;
}

void randomMacAddress(uint8_t mac[6]) {
    uint64_t& state = processMacState();
    const uint64_t w1 = pv::drand48Draw(state), w2 = pv::drand48Draw(state);
    const uint64_t v = (w1 << 32) | w2;
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v >> (8 * i));
    mac[0] = uint8_t((mac[0] & ~1u) | 2u);
}

uint16_t internetChecksum(const uint8_t* data, size_t length) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (i < length) sum += uint32_t(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

VirtioNet::VirtioNet(VirtioMMIO& component, pv::RandomContextTransactionGenerator* generator, bool secureAccesses)
    : VirtioDeviceWithClass(component, generator, secureAccesses), tx_(*this, "tx", 512),
      rx_(*this, "rx", 512) {
    const std::string checksum = lower(component.stringParameter("checksum"));
    txOption_ = checksum == "all" || checksum == "tx";
    rxOption_ = checksum == "all" || checksum == "rx";

    const std::string macParameter = lower(component.stringParameter("mac_address"));
    if (macParameter == "qev") {
        static bool seeded = false;
        static uint16_t counter = 0;
        if (!seeded) {
            counter = uint16_t(pv::drand48Draw(processMacState()));
            seeded = true;
        }
        std::memcpy(mac_, kQevPrefix, 3);
        mac_[3] = 0x76;
        mac_[4] = uint8_t(counter >> 8);
        mac_[5] = uint8_t(counter + 1);
        ++counter;
        macSource_ = MacGiven;
    } else if (macParameter == "guest") {
        macSource_ = MacNone;
    } else if (parseMacText(macParameter, mac_)) {
        macSource_ = MacGiven;
    } else {
        randomMacAddress(mac_);
        macSource_ = MacRandom;
    }
    setConfigSpace(config_, sizeof config_);

    // A disabled card has no queues, no host bridge and opens nothing on the host.
    if (!component.enabled()) return;
    txBuffer_.resize(kTxBuffer);
    addQueue(tx_, 1);
    addQueue(rx_, 0);
    offload_ = parseOffloadText(component.stringParameter("offload"));
    mfw::ComponentBase* child =
        component.createChild("hostbridge", {{"offload", std::to_string(offload_ | 0x10)}});
    bridge_ = dynamic_cast<eth::HostBridgeComponent*>(child);
    // The ports belong to the component, which releases them after the device.
    eth_ = component.own(std::make_unique<VirtualEthernet>());
    state_ = component.own(std::make_unique<mfw::ValueStatePort64>());
    eth_->connectTo(child->findPort("eth"));
    state_->connectTo(child->findPort("state"));
    eth_->sendToMaster.bindFunction([this](EthernetFrame* frame) { receiveFrame(frame); });
}

VirtioNet::~VirtioNet() = default;

uint64_t VirtioNet::readState(uint32_t n) {
    state_->setValue(n);
    return state_->getValue();
}

void VirtioNet::setState(uint32_t n, uint64_t value) {
    state_->setValue(n);
    state_->setValue(value);
}

void VirtioNet::dropPorts() {
    eth_ = nullptr;
    state_ = nullptr;
}

void VirtioNet::init() {
    using namespace netfeature;
    uint64_t offered = Csum | GuestCsum | MrgRxbuf | Status;
    if (state_) {
        if (readState(1) == 0) {
            dropPorts();
        } else {
            backendOffloads_ = uint32_t(readState(2));
            if (backendOffloads_ & 0x01) offered |= HostTso4 | HostTso6 | HostEcn;
            if (backendOffloads_ & 0x02) offered |= HostUfo;
            if ((backendOffloads_ & 0x03) == 0x03) offered |= Gso;
            if (backendOffloads_ & 0x04) offered |= GuestTso4 | GuestTso6 | GuestEcn;
            if (backendOffloads_ & 0x08) offered |= GuestUfo;
            const uint64_t backendMac = readState(4);
            if (backendMac != 0) {
                uint8_t mac[6];
                for (int i = 0; i < 6; ++i) mac[i] = uint8_t(backendMac >> (8 * i));
                if (macSource_ == MacGiven) info("Override mac address with " + macText(mac));
                std::memcpy(mac_, mac, 6);
                macSource_ = MacGiven;
            }
        }
    }
    if (macSource_ != MacNone) offered |= Mac;
    setDeviceFeatures(offered, ~0ull);
}

bool VirtioNet::acceptFeatures() {
    using namespace netfeature;
    if (state_) {
        uint64_t offloads = readState(2);
        if (!(accepted(GuestTso4) && accepted(GuestTso6) && accepted(GuestEcn))) offloads &= ~uint64_t(0x04);
        if (!accepted(GuestUfo)) offloads &= ~uint64_t(0x08);
        setState(2, offloads);
        if (!(offloads & 0x10)) completeTx_ = true;
        const uint32_t b = uint32_t(readState(3));
        // A header shorter than its fixed ten bytes cannot carry them: it is not used. A longer
        // one is the backend's own; a frame that does not fit behind it is refused when sent.
        if (b != 0 && b < 10) {
            error("Backend header length " + std::to_string(b) + " is not supported");
            backendHeaderLength_ = 0;
        } else {
            backendHeaderLength_ = b;
        }
    }
    if (accepted(feature::Version1) || accepted(MrgRxbuf)) headerLength_ = 12;
    if (!accepted(GuestCsum)) completeRx_ = true;
    if (!accepted(feature::Version1) && accepted(Mac) && !accepted(CtrlMacAddr)) addConfigField(0, 6, false);
    return true;
}

bool VirtioNet::activate() {
    if (!eth_) return false;
    setState(1, 2);
    putConfig16(6, 1);
    if (accepted(netfeature::Status)) notifyConfigChange();
    return true;
}

void VirtioNet::deactivate() {
    if (state_) setState(1, 1);
}

void VirtioNet::reset() {
    if (state_) setState(2, backendOffloads_);
    completeTx_ = txOption_;
    completeRx_ = rxOption_;
    std::memset(config_, 0, sizeof config_);
    if (deviceFeatures() & netfeature::Mac) std::memcpy(config_, mac_, 6);
    putConfig16(8, 1);
    backendHeaderLength_ = 0;
    headerLength_ = 10;
}

void VirtioNet::putConfig16(uint32_t offset, uint16_t v) { put16(config_ + offset, order16(v)); }

void VirtioNet::convertHeader(uint8_t* header, bool withBuffers) const {
    if (ringByteOrder() == 1) return;
    for (uint32_t f : {kHdrLen, kGsoSize, kCsumStart, kCsumOffset}) put16(header + f, order16(get16(header + f)));
    if (withBuffers) put16(header + kNumBuffers, order16(get16(header + kNumBuffers)));
}

void VirtioNet::queueNotified(uint32_t index) {
    if (index != tx_.index()) return;
    while (tx_.pop(chain_)) transmitChain(chain_);
    tx_.flushAndNotify();
}

void VirtioNet::transmitChain(VirtioChain& chain) {
    const uint32_t h = headerLength_, b = backendHeaderLength_;
    chain.usedLength = 0;
    if (chain.readable.empty()) {
        tx_.warning("Found no readable buffer");
        return tx_.push(chain);
    }
    const uint32_t total = chain.readableTotal;
    if (total <= h + 14) return tx_.push(chain);
    uint8_t header[12] = {};
    // The usual layout, the header in a buffer of its own or at the start of the frame's: one
    // read each, the same ones readSegments makes.
    const std::vector<VirtioSegment>& in = chain.readable;
    const bool headerFirst = in[0].length >= h;
    if (!(headerFirst ? readMemory(in[0].address, header, h) : readSegments(in, header, 0, h)))
        return tx_.fail("Failed to read buffer");
    convertHeader(header, false);
    const uint32_t frame = total - h;
    if (frame > kMaxFrame || uint64_t(b) + frame > kTxBuffer) {
        tx_.warning("Too large frame with size " + std::to_string(frame));
        return tx_.push(chain);
    }
    uint8_t* out = txBuffer_.data();
    const bool frameSecond = in.size() == 2 && in[0].length == h;
    if (!(frameSecond ? readMemory(in[1].address, out + b, frame) : readSegments(in, out + b, h, frame)))
        return tx_.fail("Failed to read buffer in TX queue");
    if (completeTx_ && header[kFlags] == kNeedsCsum) {
        if (!completeChecksum(out + b, frame, get16(header + kCsumStart), get16(header + kCsumOffset))) {
            tx_.warning("Invalid TX frame");
            return tx_.push(chain);
        }
        header[kFlags] = kDataValid;
        put16(header + kCsumStart, 0);
        put16(header + kCsumOffset, 0);
    }
    if (b) {
        std::memcpy(out, header, 10);
        std::memset(out + 10, 0, b - 10);
    }
    EthernetFrame f(out, int32_t(frame + b));
    if (eth_ && !eth_->sendToSlave.isUnbound()) eth_->sendToSlave(&f);
    chain.usedLength = frame + b;
    tx_.push(chain);
}

void VirtioNet::receiveFrame(EthernetFrame* frame) {
    if (rx_.state() != VirtioQueue::Active || !frame || !frame->data || frame->length < 0) return;
    receive(frame->data, uint32_t(frame->length));
    rx_.flushAndNotify();
}

bool VirtioNet::receive(uint8_t* data, uint32_t n) {
    const uint32_t h = headerLength_, b = backendHeaderLength_;
    uint8_t header[12] = {};
    uint8_t* payload = data;
    uint32_t length = n;
    if (b) {
        if (b >= n) {
            rx_.warning("Invalid RX frame");
            return false;
        }
        payload = data + b;
        length = n - b;
        if (completeRx_ && data[kFlags] == kNeedsCsum) {
            if (!completeChecksum(payload, length, get16(data + kCsumStart), get16(data + kCsumOffset))) {
                rx_.warning("Invalid RX frame");
                return false;
            }
            data[kFlags] = kDataValid;
            put16(data + kCsumStart, 0);
            put16(data + kCsumOffset, 0);
        }
        std::memcpy(header, data, 10);
    } else if (length >= 24 && payload[12] == 0x08 && payload[13] == 0x00 && (payload[23] == 6 || payload[23] == 17)) {
        header[kFlags] = kDataValid;
        if (length > uint32_t(kMtu) + 14) {
            put16(header + kGsoSize, kMtu - 60);
            header[kGsoType] = payload[23] == 6 ? 1 : 3;
        }
    }

    VirtioChain& first = rxChain_;
    if (!rx_.pop(first)) {
        if (rx_.isEmpty(false)) rx_.setNotification(true);
        return false;
    }
    extra_.clear();
    const uint32_t capacity = first.writableTotal;
    uint32_t share = length;
    uint16_t buffers = 1;
    auto giveBack = [this](size_t extraChains) {
        for (size_t i = 0; i <= extraChains; ++i) rx_.unpop();
    };
    if (accepted(netfeature::MrgRxbuf)) {
        if (h > capacity) {
            rx_.warning("Invalid small buffer");
            first.usedLength = 0;
            rx_.push(first);
            return false;
        }
        const uint32_t room = capacity - h;
        if (length > room) {
            share = room;
            uint32_t filled = room;
            while (filled < length) {
                VirtioChain next;
                if (!rx_.pop(next)) {
                    rx_.warning("No available buffer");
                    giveBack(extra_.size());
                    return false;
                }
                const uint32_t count = std::min(length - filled, next.writableTotal);
                if (!writeSegments(next.writable, payload + filled, 0, count)) {
                    rx_.fail("Failed to write buffer");
                    giveBack(extra_.size() + 1);
                    return false;
                }
                next.usedLength = count;
                extra_.push_back(std::move(next));
                filled += count;
            }
            buffers = uint16_t(1 + extra_.size());
        }
    } else if (length + h > capacity) {
        if (capacity > h + 60) {
            rx_.warning("Can not hold large frame in head buffer");
            rx_.unpop();
        } else {
            rx_.warning("Invalid small buffer");
            first.usedLength = 0;
            rx_.push(first);
        }
        return false;
    }
    put16(header + kNumBuffers, buffers);
    convertHeader(header, true);
    if (!writeSegments(first.writable, header, 0, h) || !writeSegments(first.writable, payload, h, share)) {
        rx_.fail("Failed to write buffer");
        giveBack(extra_.size());
        return false;
    }
    first.usedLength = share + h;
    rx_.push(first);
    for (const VirtioChain& c : extra_) rx_.push(c);
    return true;
}

namespace {

struct NetComponent : VirtioMMIO {
    NetComponent(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : VirtioMMIO("VirtioNetMMIO", name, c, p,
                     [](VirtioMMIO& self, pv::RandomContextTransactionGenerator* g, const mfw::Params&) {
                         return std::unique_ptr<VirtioDevice>(
                             new VirtioNet(self, g, self.boolParameter("secure_accesses")));
                     }) {}
};

} // namespace

mfw::ComponentFactory* makeVirtioNetFactory() {
    auto* f = new VirtioNetFactory<VirtioMMIO>("", "unreleased", &gen::instantiateComponent<NetComponent>);
    try {
        // The bridge's parameters are listed as "hostbridge." and their names.
        mfw::ComponentFactory* bridge = makeHostBridgeComponentFactory();
        try {
            f->addSubcomponentsOf(*bridge, "hostbridge", true);
        } catch (...) {
            bridge->release();
            throw;
        }
        bridge->release();
    } catch (...) {
        f->release();
        throw;
    }
    return f;
}

} // namespace mfw_virtio

static ::gen::ComponentFactoryRegistration virtioNetRegistration("VirtioNetMMIO", &mfw_virtio::makeVirtioNetFactory);
