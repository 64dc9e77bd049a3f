// The virtio network card through its MMIO window with the driver's rings in the rig's RAM and
// the real host bridge as its child; the bridge's backend is a double that records the frames
// it is given, answers the four states and hands frames to the card.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>
#include <thread>

#include "ethernet/host_bridge.h"
#include "ethernet/user_net.h"
#include "ethernet/vep_tun.h"
#include "gen/component_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "virtio/component_factory.h"
#include "virtio/entropy.h"
#include "virtio/modern_mmio.h"
#include "virtio/net.h"
#include "vrtapi/huve_types.h"
#include "virtio_rig.h"

namespace {

using namespace rig;
using mfw_virtio::VirtioMMIO;
using mfw_virtio::VirtioNet;
namespace nf = mfw_virtio::netfeature;

// Bit 32 marks a version-1 driver. It lies in the high feature word, so it passes through the
// window only with the feature selector at 1, as offered() and up() do.
constexpr uint64_t kV1 = 1ull << 32;

// The bridge owns this double through a unique_ptr, so what the tests want to check is kept
// outside it in the Record. offload() gives back the last value set, which is how a test sees what
// the card asked for.
struct Backend : eth::VEPBackend {
    struct Record {
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint64_t> offloadWrites;
        int starts = 0, stops = 0;
    };
    Record& rec;
    uint64_t offloads, header, mac;
    bool on = false;
    Backend(Record& r, uint64_t o, uint64_t h, uint64_t m) : rec(r), offloads(o), header(h), mac(m) {}
    bool sendFrame(const uint8_t* d, size_t n) override {
        // The bytes are copied because the pointer belongs to the caller. With a backend header in
        // use, that header is the first part of the recorded frame.
        rec.sent.emplace_back(d, d + n);
        return true;
    }
    void startProcess() override { on = true, ++rec.starts; }
    void stopProcess() override { on = false, ++rec.stops; }
    bool running() const override { return on; }
    uint64_t offload() const override { return offloads; }
    // The comma joins two effects: the new value replaces the one offload() reports, and the write
    // is appended to the record.
    void setOffload(uint64_t f) override { offloads = f, rec.offloadWrites.push_back(f); }
    uint64_t getVnetHeaderSize() const override { return header; }
    uint64_t getMacAddress() const override { return mac; }
};

// What the double answers. A `header` of 0 means frames come and go bare, and a `mac` of 0 leaves
// the card's own address standing. `{false}` sets `present` alone, so the bridge keeps whatever
// backend its own parameters gave it.
struct BackendSpec {
    bool present = true;
    // 0x1F has all five offload bits set: 1 and 2 for the host's TSO and UFO, 4 and 8 for the
    // guest's, 0x10 for partial checksums. The tests clear single bits from it, so 0x0F is
    // everything but partial checksums.
    uint64_t offloads = 0x1F, header = 0, mac = 0;
};

// Extras are written over the defaults by key, so a test can replace the address, even with an
// empty text, while the card stays enabled unless it says otherwise.
mfw::Params netParams(mfw::Params extra = {}) {
    mfw::Params p{{"enabled", "true"}, {"mac_address", "02:00:00:aa:bb:cc"}};
    for (auto& e : extra) p[e.first] = e.second;
    return p;
}

// Null both for a component that is not on the MMIO transport and for a card that made no bridge,
// such as a disabled one. The static_cast relies on the rig here always building "VirtioNetMMIO".
eth::HostBridgeComponent* bridgeOf(mfw::ComponentBase& c) {
    auto* mmio = dynamic_cast<VirtioMMIO*>(&c);
    return mmio ? static_cast<VirtioNet&>(mmio->device()).hostBridge() : nullptr;
}

// One card with its driver side. Member order matters: `rec` comes first because the rig's
// callback hands it to the backend and the backend refers to it until the rig is gone; the rings
// need `r.ram`, `mmio` needs `r.component`, and `dev` needs `mmio`.
struct Net {
    Backend::Record rec;
    Rig r;
    ModernRing rx, tx;
    VirtioMMIO* mmio;
    VirtioNet& dev;
    // The callback puts the double on the bridge during the rig's construction, before the rings
    // and `dev` exist, so it may touch only `rec`, `b` and the component it is given.
    explicit Net(mfw::Params p = netParams(), BackendSpec b = {}, const char* name = "top:virtio",
                 mfw::SimulationContext* context = nullptr)
        : r("VirtioNetMMIO", p, context, name,
            [&](mfw::ComponentBase& c) {
                // A disabled card has no bridge, and a spec without a backend must leave the
                // bridge alone; in both cases nothing is installed.
                if (auto* bridge = bridgeOf(c); bridge && b.present)
                    bridge->setBackend(std::make_unique<Backend>(rec, b.offloads, b.header, b.mac));
            }),
          rx{r.ram, 0x10000, 0x11000, 0x12000, 16}, tx{r.ram, 0x20000, 0x21000, 0x22000, 16},
          mmio(dynamic_cast<VirtioMMIO*>(r.component.get())), dev(static_cast<VirtioNet&>(mmio->device())) {}

    // The 64 offered bits come through a 32-bit register, low word first. The selector is left at
    // 1, so a later reader of the register must choose its word again.
    uint64_t offered() {
        r.wr(kDeviceFeaturesSel, 0);
        uint64_t f = r.rd(kDeviceFeatures);
        r.wr(kDeviceFeaturesSel, 1);
        return f | uint64_t(r.rd(kDeviceFeatures)) << 32;
    }
    // Only the low address halves are written, so a ring must lie below 4 GiB. The ready write
    // comes last, when size and addresses are in place.
    void queue(uint32_t i, const ModernRing& ring) {
        r.wr(kQueueSel, i);
        r.wr(kQueueNum, ring.n);
        r.wr(kQueueDescLow, uint32_t(ring.desc));
        r.wr(kQueueAvailLow, uint32_t(ring.avail));
        r.wr(kQueueUsedLow, uint32_t(ring.used));
        r.wr(kQueueReady, 1);
    }
    // reset, features, FEATURES_OK, both queues, DRIVER_OK.
    void up(uint64_t features) {
        // Status 0 resets the card, so up() also works on one that has been used. The status
        // values then grow bit by bit: 3 is ACKNOWLEDGE and DRIVER (1 + 2), 0xB adds FEATURES_OK
        // (8), and 0xF adds DRIVER_OK (4).
        r.wr(kStatus, 0);
        r.wr(kStatus, 3);
        r.wr(kDriverFeaturesSel, 0);
        r.wr(kDriverFeatures, uint32_t(features));
        r.wr(kDriverFeaturesSel, 1);
        r.wr(kDriverFeatures, uint32_t(features >> 32));
        r.wr(kStatus, 0xB);
        // The queues are set up between FEATURES_OK and DRIVER_OK, because the card activates at
        // the latter and must find them ready. Queue 0 receives and queue 1 transmits.
        queue(0, rx);
        queue(1, tx);
        r.wr(kStatus, 0xF);
    }
    // A one-buffer chain at descriptor `d` of `ring`.
    void offer(ModernRing& ring, uint16_t d, uint64_t address, uint32_t length, bool writable) {
        // Descriptor flag 2 marks a buffer the device may write; 0 leaves it readable only.
        // Nothing is notified here, so a caller that offers transmit buffers must write
        // kQueueNotify itself.
        ring.descriptor(d, address, length, writable ? 2 : 0);
        ring.offer(d);
    }
    // Header then frame in two readable buffers, sent.
    void send(const std::vector<uint8_t>& header, const std::vector<uint8_t>& frame, uint16_t d = 0) {
        // The two buffers have fixed addresses, so a second send overwrites the first one's data.
        // That works because the tests look at the result of a notify right after it, without
        // waiting.
        r.ram.put(0x100000, header.data(), header.size());
        r.ram.put(0x110000, frame.data(), frame.size());
        // Flag 1 chains descriptor `d` to `d + 1`. Each send takes two table entries, so a caller
        // that sends more than once steps `d` by 2 and must stay at 14 or below in the 16-entry
        // ring.
        tx.descriptor(d, 0x100000, uint32_t(header.size()), 1, uint16_t(d + 1));
        tx.descriptor(d + 1u, 0x110000, uint32_t(frame.size()), 0);
        tx.offer(d);
        r.wr(kQueueNotify, 1);
    }
    // Hands a frame to the card from the bridge's side, the way a backend's frame arrives. When
    // the backend has a header, the caller must have put it in front. The parameter is taken by
    // value because EthernetFrame is given a mutable pointer.
    void inject(std::vector<uint8_t> frame) {
        EthernetFrame f(frame.data(), int32_t(frame.size()));
        dev.hostBridge()->ethPort().sendToMaster(&f);
    }
    // A copy, so later writes by the card do not change what a test holds. `a + n` must lie within
    // the RAM; no bound is checked.
    std::vector<uint8_t> bytes(uint64_t a, uint32_t n) const {
        return std::vector<uint8_t>(r.ram.bytes.begin() + long(a), r.ram.bytes.begin() + long(a + n));
    }
};

// An IPv4 frame of `size` bytes carrying `protocol` (6 TCP, 17 UDP), its payload counting up;
// a frame too short for the headers keeps what of them fits.
std::vector<uint8_t> ipv4Frame(uint32_t size, uint8_t protocol) {
    std::vector<uint8_t> f(size);
    // Steps of 7 modulo 256 give 3, 10, 17 and so on, and repeat only after 256 bytes, so bytes
    // shifted or lost on the way show up in a comparison.
    for (uint32_t i = 0; i < size; ++i) f[i] = uint8_t(i * 7 + 3);
    // The destination is the address netParams() gives the card. 0x08 0x00 is the IPv4 EtherType,
    // and 0x45 means version 4 with a 20-byte header, so the transport header begins at 14 + 20 =
    // 34.
    const uint8_t head[] = {0x02, 0, 0, 0xaa, 0xbb, 0xcc, 0x52, 0x54, 0, 0x12, 0x34, 0x56, 0x08, 0x00, 0x45, 0};
    std::memcpy(f.data(), head, std::min<size_t>(size, sizeof head));
    // The protocol byte sits at 14 + 9 = 23, so a 24-byte frame is the shortest that carries it.
    // The short-frame tests use 23 and 24 for that reason.
    if (size > 23) f[23] = protocol;
    return f;
}

// RFC 1071 check as a receiver makes it: the ones' complement sum over the range, stored
// checksum included, plus the pseudo-header sum the sender had put in the field, is 0xFFFF.
bool checksumHolds(const std::vector<uint8_t>& f, size_t start, uint16_t pseudo = 0x1234) {
    // A completed field holds the complement of a sum that had the pseudo-header value in it. The
    // plain sum over the range is therefore 0xFFFF less 0x1234, and starting from 0x1234 brings it
    // to 0xFFFF.
    uint32_t sum = pseudo;
    for (size_t i = start; i < f.size(); i += 2) {
        // An odd last byte counts as the high half of a word padded with zero: bytes 34 to 98 of a
        // 99-byte frame are 65, so byte 98 is summed alone.
        sum += uint32_t(f[i]) << 8 | (i + 1 < f.size() ? f[i + 1] : 0);
        // Folding the carry at each step keeps the sum within 16 bits: the largest, 0xFFFF +
        // 0xFFFF = 0x1FFFE, folds back to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

// The virtio network header in its 12-byte form, little-endian: flags at 0, checksum start at 6,
// checksum offset at 8. GSO type and size and the buffer count at 10 stay zero unless a test sets
// them.
std::vector<uint8_t> header12(uint8_t flags, uint16_t start, uint16_t offset) {
    std::vector<uint8_t> h(12, 0);
    h[0] = flags;
    h[6] = uint8_t(start), h[7] = uint8_t(start >> 8);
    h[8] = uint8_t(offset), h[9] = uint8_t(offset >> 8);
    return h;
}

TEST(VirtioNet, MacAddressTexts) {
    // The accepted texts all spell one address, so a single expected array serves them. "002"
    // passes since its value still fits a byte, while "123" is 0x123 and does not. Broadcast, all
    // zeros, five groups and an empty first group are refused, and a refused text gives a random
    // address instead of an error.
    struct Case {
        const char* text;
        bool given;
    } cases[] = {
        {"02:00:00:AA:BB:CC", true}, {"02-00-00-aa-bb-cc", true}, {"002:00:00:aa:bb:cc", true},
        {"ff:ff:ff:ff:ff:ff", false}, {"0:0:0:0:0:0", false},    {"02:00:00:aa:bb", false},
        {"123:00:00:aa:bb:cc", false}, {":02:00:00:aa:bb:cc", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Net n(netParams({{"mac_address", c.text}}));
        EXPECT_EQ(c.given ? VirtioNet::MacGiven : VirtioNet::MacRandom, n.dev.macSource());
        // A random address is still offered to the driver; only "GUEST" below withholds the
        // feature.
        EXPECT_TRUE(n.offered() & nf::Mac);
        n.r.wr(kStatus, 0);
        uint8_t config[6];
        // The configuration space starts at 0x100 in the window with the six address bytes first.
        for (int i = 0; i < 6; ++i) n.r.bus->read8(0x100 + i, &config[i]);
        if (c.given) {
            EXPECT_EQ((std::array<uint8_t, 6>{2, 0, 0, 0xaa, 0xbb, 0xcc}),
                      (std::array<uint8_t, 6>{config[0], config[1], config[2], config[3], config[4], config[5]}));
        } else {
            // Of the first byte's two lowest bits, bit 0 clear means unicast and bit 1 set means
            // locally administered, hence the value 2.
            EXPECT_EQ(2, config[0] & 3) << "locally administered unicast";
            EXPECT_EQ(0, std::memcmp(config, n.dev.macAddress(), 6));
        }
    }
    // With "GUEST" the card names no address, so the feature bit must be absent or the driver
    // would take the configuration bytes for one.
    Net guest(netParams({{"mac_address", "GUEST"}}));
    EXPECT_EQ(VirtioNet::MacNone, guest.dev.macSource());
    EXPECT_FALSE(guest.offered() & nf::Mac);

    // Two cards of one run never share an address, random or "qev".
    for (const char* text : {"", "qev"}) {
        // Both cards are alive at once and have distinct instance names, so the addresses are
        // compared within one run.
        Net a(netParams({{"mac_address", text}}), {}, "top:a"), b(netParams({{"mac_address", text}}), {}, "top:b");
        EXPECT_NE(0, std::memcmp(a.dev.macAddress(), b.dev.macAddress(), 6)) << text;
        if (*text) {
            EXPECT_EQ(0, std::memcmp(a.dev.macAddress(), VirtioNet::kQevPrefix, 3));
            EXPECT_EQ(0x76, a.dev.macAddress()[3]);
            // The second "qev" card takes the next last byte. The cast lets 0xFF be followed by 0,
            // where a plain int sum would give 256.
            EXPECT_EQ(uint8_t(a.dev.macAddress()[5] + 1), b.dev.macAddress()[5]);
        }
    }
}

TEST(VirtioNet, OffloadTextsReachTheBridgeAndTheOfferedFeatures) {
    // Words set bits whatever their case and surrounding blanks; empty and unknown words add
    // nothing. " TSO , ufo\t" gives 1 + 2 + 0x10 = 0x13, and "tro,,uro,bogus" gives 4 + 8 + 0x10 =
    // 0x1C. The partial checksum bit 0x10 is set even for an empty text.
    struct Case {
        const char* text;
        uint64_t bridge;
    } cases[] = {{"", 0x10}, {" TSO , ufo\t", 0x13}, {"gso, gro", 0x1F}, {"tro,,uro,bogus", 0x1C}};
    for (const Case& c : cases) {
        Net n(netParams({{"offload", c.text}}));
        EXPECT_EQ(c.bridge, n.dev.hostBridge()->offloadParameter()) << c.text;
    }
    // Each row sets backend bits and lists the features they add. One TSO bit stands for the IPv4,
    // IPv6 and ECN features together, and the Gso feature appears only when both host bits, 1 and
    // 2, are set.
    struct Offer {
        uint64_t backend, offered;
    } offers[] = {
        {0x00, 0},
        {0x01, nf::HostTso4 | nf::HostTso6 | nf::HostEcn},
        {0x02, nf::HostUfo},
        {0x03, nf::HostTso4 | nf::HostTso6 | nf::HostEcn | nf::HostUfo | nf::Gso},
        {0x04, nf::GuestTso4 | nf::GuestTso6 | nf::GuestEcn},
        {0x08, nf::GuestUfo},
    };
    // Offered in every row. The backend values leave out 0x10, so checksum offload is offered even
    // where the backend cannot take partial checksums; the card then completes them itself.
    const uint64_t base = nf::Csum | nf::GuestCsum | nf::MrgRxbuf | nf::Status | nf::Mac | kV1;
    for (const Offer& o : offers) {
        BackendSpec b;
        b.offloads = o.backend;
        Net n(netParams(), b);
        // The mask removes bits 24 to 31, which hold the transport's features, so the comparison
        // covers the card's own bits and the version bit.
        EXPECT_EQ(base | o.offered, n.offered() & ~0xFF000000ull) << o.backend;
    }
}

TEST(VirtioNet, NegotiationSteersTheBackend) {
    // The first row keeps all of 0x1F. Without GuestEcn the TSO trio is incomplete, so bit 4 goes
    // and 0x1B is left, while UFO stays on its own. With no guest feature both 4 and 8 go, leaving
    // 0x13, and the card must complete received checksums because the driver did not take
    // GuestCsum.
    struct Case {
        uint64_t features;
        uint64_t backendAfter;
        uint32_t header;
        bool completeTx, completeRx;
    } cases[] = {
        // The guest's receive offloads stay only when the driver takes them all.
        {kV1 | nf::GuestCsum | nf::GuestTso4 | nf::GuestTso6 | nf::GuestEcn | nf::GuestUfo, 0x1F, 12, false, false},
        {kV1 | nf::GuestCsum | nf::GuestTso4 | nf::GuestTso6 | nf::GuestUfo, 0x1B, 12, false, false},
        {kV1, 0x13, 12, false, true},
    };
    for (const Case& c : cases) {
        BackendSpec b;
        // A 12-byte backend header lets partial checksums pass between card and backend, so
        // whether the card completes a checksum depends on the offload bits and the driver's
        // choice.
        b.header = 12;
        Net n(netParams(), b);
        n.up(c.features);
        SCOPED_TRACE(c.features);
        eth::VEPBackend* backend = n.dev.hostBridge()->backend();
        EXPECT_EQ(c.backendAfter, backend->offload());
        EXPECT_EQ(c.header, n.dev.headerLength());
        EXPECT_EQ(12u, n.dev.backendHeaderLength());
        EXPECT_EQ(c.completeTx, n.dev.completesTxChecksums());
        EXPECT_EQ(c.completeRx, n.dev.completesRxChecksums());
        // Judged again under the device type's name, the choice stands and steers alike.
        EXPECT_TRUE(n.dev.featuresAccepted());
        EXPECT_EQ(c.backendAfter, backend->offload());
        EXPECT_EQ(c.header, n.dev.headerLength());
        EXPECT_EQ(1, n.rec.starts);
        EXPECT_TRUE(n.dev.activated());
        uint16_t status = 0;
        // The link status is the 16-bit field after the six address bytes, so at 0x106. It follows
        // the activation: 1 while the backend runs, 0 again after the reset.
        n.r.bus->read16(0x106, &status);
        EXPECT_EQ(1, status);
        // A reset stops the backend and gives back the offloads read at init.
        n.r.wr(kStatus, 0);
        EXPECT_EQ(0x1Fu, backend->offload());
        // A lower bound only, because up() itself begins with a reset that may have stopped the
        // backend once already.
        EXPECT_GE(n.rec.stops, 1);
        n.r.bus->read16(0x106, &status);
        EXPECT_EQ(0, status);
    }
    // A backend without partial checksums makes the card complete transmitted ones.
    BackendSpec plain;
    // 0x0F lacks bit 0x10, so the backend takes no partial checksums.
    plain.offloads = 0x0F;
    Net n(netParams(), plain);
    n.up(kV1 | nf::GuestCsum);
    EXPECT_TRUE(n.dev.completesTxChecksums());
    EXPECT_EQ(12u, n.dev.headerLength());
}

TEST(VirtioNet, BackendAddressAndMissingBackend) {
    BackendSpec b;
    // The integer carries the first address byte in its lowest eight bits, so the text reads it
    // from the low end.
    b.mac = 0xccbbaa000052ull; // 52:00:00:aa:bb:cc
    Net given(netParams(), b);
    EXPECT_NE(std::string::npos,
              given.r.allMessages().find("virtio: Override mac address with 52:00:00:aa:bb:cc\n"));
    // Here the parameter named no address, so there is nothing to override: the backend's address
    // is taken without the message, and the source still counts as given.
    Net random(netParams({{"mac_address", ""}}), b);
    EXPECT_EQ(std::string::npos, random.r.allMessages().find("Override"));
    EXPECT_EQ(0x52, random.dev.macAddress()[0]);
    EXPECT_EQ(VirtioNet::MacGiven, random.dev.macSource());

    // A bridge without a backend: DRIVER_OK activates nothing.
    BackendSpec none;
    none.present = false;
    Net bare(netParams(), none);
    // Unlike a disabled card, this one has its bridge and can be driven through the whole
    // handshake; it just never becomes active.
    EXPECT_FALSE(bare.dev.hasBackend());
    bare.up(kV1);
    EXPECT_FALSE(bare.dev.activated());
    EXPECT_NE(mfw_virtio::VirtioQueue::Active, bare.dev.rxQueue().state());
    EXPECT_NE(mfw_virtio::VirtioQueue::Active, bare.dev.txQueue().state());

    // The card's two ports to its bridge belong to the component.
    EXPECT_EQ(2u, given.mmio->ownedCount());

    // A disabled card makes no bridge and no queues.
    Net off(netParams({{"enabled", "false"}}));
    EXPECT_EQ(0u, off.mmio->ownedCount());
    EXPECT_EQ(nullptr, off.dev.hostBridge());
    // The order of the two tests matters: queue 0 is asked for only when the list is not empty.
    // Either an empty list or a null entry counts as having no queue.
    EXPECT_TRUE(off.dev.queues().empty() || off.dev.queue(0) == nullptr);
    for (mfw::ComponentBase* child : off.mmio->childComponents())
        EXPECT_EQ(nullptr, dynamic_cast<eth::HostBridgeComponent*>(child));
}

TEST(VirtioNet, TransmitSizes) {
    // The limits on both sides. 14 bytes are an Ethernet header with nothing behind it, dropped
    // without a message, so 15 is the shortest frame sent. 65549 is 65535 + 14, the longest IP
    // packet with its Ethernet header; one byte more is dropped with a message.
    struct Case {
        uint32_t frame;
        size_t sent;
        const char* message;
    } cases[] = {{14, 0, nullptr}, {15, 1, nullptr}, {1514, 1, nullptr}, {65549, 1, nullptr},
                 {65550, 0, "virtio: <vq1-tx> Too large frame with size 65550\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Net n;
        n.up(kV1 | nf::GuestCsum);
        n.send(std::vector<uint8_t>(12, 0), ipv4Frame(c.frame, 17));
        EXPECT_EQ(c.sent, n.rec.sent.size());
        if (c.sent) {
            EXPECT_EQ(ipv4Frame(c.frame, 17), n.rec.sent[0]);
        }
        // The chain returns to the driver whether the frame was sent or dropped; otherwise each
        // dropped frame would cost the driver two descriptors for good.
        EXPECT_EQ(1, n.tx.usedIdx());
        // The used length counts the bytes handed to the backend, so the driver's 12 header bytes
        // are not in it, and a dropped frame gives 0.
        EXPECT_EQ(c.sent ? c.frame : 0u, n.tx.usedElement(0).second);
        if (c.message) {
            EXPECT_NE(std::string::npos, n.r.allMessages().find(c.message));
        }
    }
    // Only writable buffers: nothing to send.
    Net n;
    n.up(kV1);
    // A transmit chain needs readable buffers; this one offers only a buffer the device may write.
    // It still comes back as used.
    n.offer(n.tx, 0, 0x100000, 64, true);
    n.r.wr(kQueueNotify, 1);
    EXPECT_NE(std::string::npos, n.r.allMessages().find("virtio: <vq1-tx> Found no readable buffer\n"));
    EXPECT_EQ(1, n.tx.usedIdx());
}

// However the driver lays the header and the frame out over its buffers, the card reads each
// buffer's part of the header, then each buffer's part of the frame, in order, and sends the
// frame whole.
TEST(VirtioNet, TransmitReadsEachBuffersPartOfHeaderAndFrame) {
    using Read = std::pair<uint64_t, uint32_t>;
    constexpr uint32_t kFrame = 200;
    // `reads` is the exact list of memory accesses expected. In "both in one" the single 212-byte
    // buffer is read twice, 12 bytes and then 200 from 0x10000C, since the header and the frame go
    // to different places.
    struct Case {
        const char* layout;
        std::vector<uint32_t> buffers; // lengths, at 0x100000 + 0x10000 * i
        std::vector<Read> reads;
    } cases[] = {
        {"header, frame", {12, kFrame}, {{0x100000, 12}, {0x110000, kFrame}}},
        {"both in one", {12 + kFrame}, {{0x100000, 12}, {0x10000C, kFrame}}},
        {"split header", {4, 8, kFrame}, {{0x100000, 4}, {0x110000, 8}, {0x120000, kFrame}}},
        {"header with frame's start", {112, kFrame - 100}, {{0x100000, 12}, {0x10000C, 100}, {0x110000, kFrame - 100}}},
        {"split frame", {12, 50, kFrame - 50}, {{0x100000, 12}, {0x110000, 50}, {0x120000, kFrame - 50}}},
    };
    const std::vector<uint8_t> frame = ipv4Frame(kFrame, 17);
    std::vector<uint8_t> bytes(12, 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Net n;
        n.up(kV1);
        uint32_t at = 0;
        // The same 212 bytes are cut up at the lengths in `buffers`, with `at` as the position in
        // them. Each descriptor but the last has flag 1 and names the next, so the whole layout is
        // one chain starting at 0.
        for (uint16_t i = 0; i < c.buffers.size(); ++i) {
            const uint64_t address = 0x100000 + 0x10000ull * i;
            n.r.ram.put(address, bytes.data() + at, c.buffers[i]);
            at += c.buffers[i];
            n.tx.descriptor(i, address, c.buffers[i], i + 1u < c.buffers.size() ? 1 : 0, uint16_t(i + 1));
        }
        n.tx.offer(0);
        // Cleared just before the notify, so the log holds only what happens from then on.
        n.r.ram.log.clear();
        n.r.wr(kQueueNotify, 1);
        std::vector<Read> reads;
        // The rings lie at 0x20000 to 0x22000. Keeping reads from 0x100000 up leaves just those of
        // the buffers, in the order they were made.
        for (const auto& l : n.r.ram.log)
            if (l.first == 'R' && l.second.first >= 0x100000) reads.push_back(l.second);
        EXPECT_EQ(c.reads, reads);
        ASSERT_EQ(1u, n.rec.sent.size());
        EXPECT_EQ(frame, n.rec.sent[0]);
        EXPECT_EQ(kFrame, n.tx.usedElement(0).second);
    }
}

TEST(VirtioNet, TransmitChecksumsAndBackendHeader) {
    // UDP over IPv4: checksum field at 34 + 6, the pseudo-header sum already there.
    struct Case {
        const char* checksum;
        uint64_t backendHeader;
        uint16_t start, offset;
        bool completed, sent;
    } cases[] = {
        {"tx", 0, 34, 6, true, true},      {"all", 12, 34, 6, true, true}, {"", 12, 34, 6, false, true},
        {"all", 40, 34, 6, true, true},    {"tx", 0, 60, 0xFFFF, false, false}, {"tx", 0, 100, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.checksum) + " " + std::to_string(c.start) + " header " +
                     std::to_string(c.backendHeader));
        BackendSpec b;
        b.header = c.backendHeader;
        Net n(netParams({{"checksum", c.checksum}}), b);
        n.up(kV1 | nf::GuestCsum);
        // 99 bytes leave an odd checksum range of 65, so the padding of the last byte is covered
        // too.
        std::vector<uint8_t> frame = ipv4Frame(99, 17);
        // The pseudo-header sum a driver leaves in the field. checksumHolds() starts from the same
        // 0x1234, so the two must be changed together.
        frame[40] = 0x12, frame[41] = 0x34;
        n.send(header12(1, c.start, c.offset), frame);
        ASSERT_EQ(c.sent ? 1u : 0u, n.rec.sent.size());
        if (!c.sent) {
            EXPECT_NE(std::string::npos, n.r.allMessages().find("virtio: <vq1-tx> Invalid TX frame\n"));
            continue;
        }
        const std::vector<uint8_t>& out = n.rec.sent[0];
        ASSERT_EQ(frame.size() + c.backendHeader, out.size());
        // Here the backend's header counts as part of what was sent: 99 + 12 = 111 for a 12-byte
        // header and 99 + 40 = 139 for a 40-byte one.
        EXPECT_EQ(frame.size() + c.backendHeader, n.tx.usedElement(0).second);
        const std::vector<uint8_t> body(out.begin() + long(c.backendHeader), out.end());
        // In the row left partial the field still holds 0x1234, so the check fails on it. That
        // shows the card did not touch the frame.
        EXPECT_EQ(c.completed, checksumHolds(body, 34));
        if (c.backendHeader) {
            // The driver's header goes first, in host order: flags 2 once completed, else as given.
            EXPECT_EQ(c.completed ? 2 : 1, out[0]);
            // Once the checksum is complete the start is cleared too, so the backend does not
            // compute it a second time.
            EXPECT_EQ(c.completed ? 0 : 34, out[6]);
            // Only ten header bytes carry values; what the backend's longer form has after them is
            // zero, 2 bytes for a 12-byte header and 30 for a 40-byte one.
            EXPECT_EQ(std::vector<uint8_t>(c.backendHeader - 10, 0),
                      std::vector<uint8_t>(out.begin() + 10, out.begin() + long(c.backendHeader)));
        }
    }
}

TEST(VirtioNet, ReceiveBuffers) {
    // A merged frame of 3000 needs 3012 bytes with its header, so two buffers of 1536 go and the
    // third stays. Without merging, 1514 + 12 = 1526 fits exactly. Too little room leaves the
    // chains with the card (`used` 0), while a buffer below the minimum is given back with length
    // 0 (`used` 1), so it cannot block the queue.
    struct Case {
        uint64_t features;
        uint32_t frame;
        std::vector<uint32_t> buffers;
        uint16_t used;           // chains consumed
        uint16_t numBuffers;     // 0: nothing delivered
        const char* message;
    } cases[] = {
        {kV1 | nf::MrgRxbuf | nf::GuestCsum, 3000, {1536, 1536, 1536}, 2, 2, nullptr},
        {kV1 | nf::MrgRxbuf | nf::GuestCsum, 1000, {1536}, 1, 1, nullptr},
        {kV1 | nf::MrgRxbuf | nf::GuestCsum, 3000, {1536}, 0, 0, "virtio: <vq0-rx> No available buffer\n"},
        {kV1 | nf::MrgRxbuf | nf::GuestCsum, 100, {8}, 1, 0, "virtio: <vq0-rx> Invalid small buffer\n"},
        {kV1 | nf::GuestCsum, 1514, {1526}, 1, 1, nullptr},
        {kV1 | nf::GuestCsum, 1514, {1000}, 0, 0, "virtio: <vq0-rx> Can not hold large frame in head buffer\n"},
        {kV1 | nf::GuestCsum, 1514, {64}, 1, 0, "virtio: <vq0-rx> Invalid small buffer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + " in " + std::to_string(c.buffers[0]) +
                     ((c.features & nf::MrgRxbuf) ? " merged" : ""));
        Net n;
        n.up(c.features);
        for (uint16_t i = 0; i < c.buffers.size(); ++i) n.offer(n.rx, i, 0x200000 + 0x10000ull * i, c.buffers[i], true);
        const std::vector<uint8_t> frame = ipv4Frame(c.frame, 0x11);
        n.inject(frame);
        // Checked for the failing rows as well, because whether a chain is consumed is what
        // separates "no room now" from "buffer of no use".
        EXPECT_EQ(c.used, n.rx.usedIdx());
        if (c.message) {
            EXPECT_NE(std::string::npos, n.r.allMessages().find(c.message));
        }
        if (!c.numBuffers) {
            if (c.used) {
                EXPECT_EQ(0u, n.rx.usedElement(0).second);
            }
            continue;
        }
        // The buffer count is in the header's last two bytes, and the header lies only in the
        // first chain.
        EXPECT_EQ(c.numBuffers, n.r.ram.get16(0x200000 + 10));
        // The frame reads back whole across the chains.
        std::vector<uint8_t> back;
        for (uint16_t i = 0; i < c.used; ++i) {
            const auto e = n.rx.usedElement(i);
            EXPECT_EQ(i, e.first);
            // The used length of the first chain includes the header. For 3000 bytes the first
            // chain holds 1536 - 12 = 1524 of the frame and the second 1476, which add up to the
            // whole.
            const uint32_t skip = i == 0 ? 12 : 0;
            const std::vector<uint8_t> part = n.bytes(0x200000 + 0x10000ull * i + skip, e.second - skip);
            back.insert(back.end(), part.begin(), part.end());
        }
        EXPECT_EQ(frame, back);
    }
    // A chain given back after "Can not hold large frame" serves the next, smaller frame.
    Net n;
    n.up(kV1 | nf::GuestCsum);
    n.offer(n.rx, 0, 0x200000, 1000, true);
    // 1526 bytes do not fit in 1000, so this frame is lost but the chain is kept. The next one
    // takes it, with 600 + 12 = 612 bytes used.
    n.inject(ipv4Frame(1514, 6));
    n.inject(ipv4Frame(600, 6));
    EXPECT_EQ(1, n.rx.usedIdx());
    EXPECT_EQ(612u, n.rx.usedElement(0).second);
}

TEST(VirtioNet, ReceiveHeaders) {
    // The card makes these headers itself, because the backend has none. A TCP or UDP frame gets
    // flag 2, meaning the checksum is good; ICMP gets 0. Beyond an ordinary 1514-byte frame it
    // also gets a segmentation type, 1 for TCP and 3 for UDP, with size 1440. A 20-byte frame ends
    // before its protocol byte, so nothing is claimed about it.
    struct Case {
        uint64_t backendHeader;
        uint32_t frame;
        uint8_t protocol;
        uint8_t flags, gsoType;
        uint16_t gsoSize;
    } cases[] = {
        {0, 2000, 6, 2, 1, 1440}, {0, 2000, 17, 2, 3, 1440}, {0, 1514, 6, 2, 0, 0},
        {0, 200, 1, 0, 0, 0},     {0, 20, 6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + "/" + std::to_string(c.protocol));
        Net n;
        n.up(kV1 | nf::GuestCsum);
        n.offer(n.rx, 0, 0x200000, 4096, true);
        n.inject(ipv4Frame(c.frame, c.protocol));
        ASSERT_EQ(1, n.rx.usedIdx());
        EXPECT_EQ(c.frame + 12, n.rx.usedElement(0).second);
        EXPECT_EQ(c.flags, n.r.ram.bytes[0x200000]);
        EXPECT_EQ(c.gsoType, n.r.ram.bytes[0x200001]);
        EXPECT_EQ(c.gsoSize, n.r.ram.get16(0x200004));
    }

    // A backend with headers: the card completes the checksum when the driver takes no partial ones.
    // A header longer than the card's own is the backend's: its first ten bytes count.
    for (const auto& [backendHeader, guestCsum] : {std::pair<uint32_t, bool>{12, false}, {12, true}, {40, false}}) {
        SCOPED_TRACE("header " + std::to_string(backendHeader) + (guestCsum ? " guest csum" : ""));
        BackendSpec b;
        b.header = backendHeader;
        Net n(netParams(), b);
        n.up(kV1 | (guestCsum ? nf::GuestCsum : 0));
        n.offer(n.rx, 0, 0x200000, 4096, true);
        std::vector<uint8_t> frame = header12(1, 34, 6);
        // For the 40-byte header, 0xEE fills the bytes past the card's own twelve. They must not
        // reach the driver or be taken for payload, and the used length and the fields below would
        // show it.
        frame.resize(backendHeader, 0xEE);
        frame[4] = 0x10; // gso_size passed through
        std::vector<uint8_t> body = ipv4Frame(301, 17);
        body[40] = 0x12, body[41] = 0x34;
        frame.insert(frame.end(), body.begin(), body.end());
        n.inject(frame);
        ASSERT_EQ(1, n.rx.usedIdx());
        EXPECT_EQ(301u + 12, n.rx.usedElement(0).second);
        // With GuestCsum the driver gets flag 1 and finishes the checksum itself; without it the
        // card has done so and says 2, with the start at 0.
        EXPECT_EQ(guestCsum ? 1 : 2, n.r.ram.bytes[0x200000]);
        EXPECT_EQ(0x10, n.r.ram.get16(0x200004));
        EXPECT_EQ(guestCsum ? 34 : 0, n.r.ram.get16(0x200006));
        // The backend's header held 0 here. The count is the card's to fill in, since it alone
        // knows how many chains it used.
        EXPECT_EQ(1, n.r.ram.get16(0x20000A));
        // A partial frame passes through with 0x1234 still in the field, so the check must fail
        // there.
        EXPECT_EQ(!guestCsum, checksumHolds(n.bytes(0x200000 + 12, 301), 34));
    }
    // Frames not longer than the backend header, or with a checksum range past the frame, drop.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>(12, 0), header12(1, 0xFFFF, 0xFFFF)}) {
        BackendSpec b;
        b.header = 12;
        Net n(netParams(), b);
        n.up(kV1);
        n.offer(n.rx, 0, 0x200000, 4096, true);
        std::vector<uint8_t> frame = bad;
        // Only the second header has its flags set. It grows to 80 bytes, 12 of header and 68 of
        // frame, so it fails by its checksum range; the first stays at 12 bytes, a header with no
        // frame behind it.
        if (frame[0]) frame.resize(80, 0);
        n.inject(frame);
        EXPECT_EQ(0, n.rx.usedIdx());
        EXPECT_NE(std::string::npos, n.r.allMessages().find("virtio: <vq0-rx> Invalid RX frame\n"));
    }
    // No receive buffer: dropped silently, and the driver is asked to notify new buffers.
    Net n;
    n.up(kV1);
    n.inject(ipv4Frame(100, 6));
    EXPECT_EQ(0, n.rx.usedIdx());
    // If notifications stayed off, the driver could add buffers without telling the card.
    EXPECT_TRUE(n.dev.rxQueue().notificationsEnabled());
}

// Frames the backend hands over cut short, and a merged frame whose second buffer the target
// refuses: the card writes the header and the bytes it was given, the used length counts just
// those, and the rest of each buffer keeps what the driver left there.
TEST(VirtioNet, ShortFramesAndRefusedBuffersWriteOnlyTheirBytes) {
    // A pattern laid in the buffers beforehand, so that a byte the card wrote too many can be told
    // from one it left alone. Zeros could hide a write of zeros.
    constexpr uint8_t kOld = 0xA5;
    struct Case {
        const char* what;
        uint64_t backendHeader;
        std::vector<uint8_t> frame; // as the backend gives it, its header first
        uint32_t used;
    } cases[] = {
        {"one byte after the backend header", 12, [] { auto f = header12(0, 0, 0); f.push_back(0x42); return f; }(), 13},
        {"one byte", 0, {0x42}, 13},
        {"an IPv4 frame ending before its protocol", 0, ipv4Frame(23, 6), 35},
        {"an IPv4 frame ending at its protocol", 0, ipv4Frame(24, 6), 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackendSpec b;
        b.header = c.backendHeader;
        Net n(netParams(), b);
        n.up(kV1 | nf::GuestCsum);
        // Filled before the buffer is offered, as from then on the card may write to it.
        std::fill_n(n.r.ram.bytes.begin() + 0x200000, 4096, kOld);
        n.offer(n.rx, 0, 0x200000, 4096, true);
        n.inject(c.frame);
        ASSERT_EQ(1, n.rx.usedIdx());
        EXPECT_EQ(c.used, n.rx.usedElement(0).second);
        // The backend's header is not part of what the driver gets as payload; the card's own 12
        // bytes stand in its place. The used length is 12 plus this payload, as in 12 + 23 = 35.
        const std::vector<uint8_t> payload(c.frame.begin() + long(c.backendHeader), c.frame.end());
        EXPECT_EQ(payload, n.bytes(0x200000 + 12, c.used - 12));
        EXPECT_EQ(std::vector<uint8_t>(4096 - c.used, kOld), n.bytes(0x200000 + c.used, 4096 - c.used));
    }
    // Merged buffers: the second chain's memory refuses the write, so neither chain is used and
    // the head buffer is never written.
    Net n;
    n.up(kV1 | nf::MrgRxbuf | nf::GuestCsum);
    // 0x20000 bytes cover both buffers, at 0x200000 and 0x210000.
    std::fill_n(n.r.ram.bytes.begin() + 0x200000, 0x20000, kOld);
    n.offer(n.rx, 0, 0x200000, 1536, true);
    n.offer(n.rx, 1, 0x210000, 1536, true);
    // 3012 bytes need both buffers, and the refusal hits the second. Since the head buffer must
    // stay untouched, the header and first part may be written only after the later chain has
    // succeeded.
    n.r.ram.failAt.insert(0x210000);
    n.inject(ipv4Frame(3000, 17));
    EXPECT_EQ(0, n.rx.usedIdx());
    EXPECT_NE(std::string::npos, n.r.allMessages().find("Failed to write buffer")) << n.r.allMessages();
    EXPECT_EQ(std::vector<uint8_t>(1536, kOld), n.bytes(0x200000, 1536));
}

// A legacy driver on a big-endian target: rings, headers and the configuration's 16-bit fields
// byte-swapped, the MAC writable in the configuration space.
TEST(VirtioNet, LegacyBigEndianDriver) {
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        mfw::Params p = netParams({{"transport", "legacy"}, {"checksum", "tx"}});
        if (bigEndian) p["target_endian"] = "true";
        Net n(p);
        // The legacy layout: the available ring after the table, the used ring on the next page.
        n.rx.avail = 0x10100, n.rx.used = 0x11000, n.rx.swap = bigEndian;
        n.tx.avail = 0x20100, n.tx.used = 0x21000, n.tx.swap = bigEndian;
        n.r.wr(kStatus, 0);
        n.r.wr(kStatus, 3);
        n.r.wr(kDriverFeatures, uint32_t(nf::Mac | nf::MrgRxbuf | nf::GuestCsum));
        n.r.wr(kGuestPageSize, 4096);
        for (uint32_t q : {0u, 1u}) {
            n.r.wr(kQueueSel, q);
            n.r.wr(kQueueNum, 16);
            n.r.wr(kQueueAlign, 4096);
            // The page number counts in units of the guest page size: 0x10 * 4096 = 0x10000 and
            // 0x20 * 4096 = 0x20000, the addresses of the two tables.
            n.r.wr(kQueuePfn, q ? 0x20 : 0x10);
        }
        // 7 is ACKNOWLEDGE, DRIVER and DRIVER_OK. The legacy handshake has no FEATURES_OK step.
        n.r.wr(kStatus, 7);
        ASSERT_TRUE(n.dev.activated());
        // A legacy header has 10 bytes unless MrgRxbuf is taken, which adds the buffer count and
        // makes it 12.
        EXPECT_EQ(12u, n.dev.headerLength());
        uint8_t config[10];
        for (int i = 0; i < 10; ++i) n.r.bus->read8(0x100 + i, &config[i]);
        // Both 16-bit fields hold 1, so the byte that is 1 shows the order: the first of the pair
        // for little-endian, the second for big-endian.
        EXPECT_EQ(bigEndian ? 0 : 1, config[6]) << "status";
        EXPECT_EQ(bigEndian ? 1 : 0, config[7]);
        EXPECT_EQ(bigEndian ? 0 : 1, config[8]) << "max_virtqueue_pairs";
        // The legacy driver sets its own address.
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(n.r.bus->write8(0x100 + i, uint8_t(0x10 + i)));
        uint8_t mac0 = 0;
        n.r.bus->read8(0x100, &mac0);
        EXPECT_EQ(0x10, mac0);
        EXPECT_EQ(std::string::npos, n.r.allMessages().find("Denied"));

        // Transmit: csum_start 34 and csum_offset 6 in the target's order.
        std::vector<uint8_t> header(12, 0);
        header[0] = 1;
        // The small values fit in one byte, which is the lower address for little-endian and the
        // higher for big-endian; the other byte stays 0.
        header[bigEndian ? 7 : 6] = 34;
        header[bigEndian ? 9 : 8] = 6;
        std::vector<uint8_t> frame = ipv4Frame(99, 17);
        frame[40] = 0x12, frame[41] = 0x34;
        n.send(header, frame);
        ASSERT_EQ(1u, n.rec.sent.size());
        EXPECT_TRUE(checksumHolds(n.rec.sent[0], 34));
        EXPECT_EQ(1, n.tx.usedIdx());

        // Receive: num_buffers and the synthesised gso_size in the target's order.
        n.offer(n.rx, 0, 0x200000, 4096, true);
        n.inject(ipv4Frame(2000, 6));
        ASSERT_EQ(1, n.rx.usedIdx());
        const std::vector<uint8_t> got = n.bytes(0x200000, 12);
        // The segment size 1440 is 0x05A0, so big-endian memory shows 05 A0 and little-endian A0
        // 05.
        EXPECT_EQ(bigEndian ? 0x05 : 0xA0, got[4]);
        EXPECT_EQ(bigEndian ? 0xA0 : 0x05, got[5]);
        EXPECT_EQ(bigEndian ? 0 : 1, got[10]);
        EXPECT_EQ(bigEndian ? 1 : 0, got[11]);
    }
    // A version-1 driver cannot write the address.
    Net modern;
    modern.up(kV1 | nf::Mac);
    modern.r.bus->write8(0x100, 0x10);
    EXPECT_NE(std::string::npos, modern.r.allMessages().find("virtio: Denied the write to config space @0\n"));
}

// The type's parameters: the four common ones, the card's three, then the bridge's under "hostbridge".
TEST(VirtioNet, FactoryListsTheCardsAndTheBridgesParameters) {
    mfw_virtio::linkModels();
    mfw::ComponentFactory* f = gen::newComponentFactory("VirtioNetMMIO");
    ASSERT_NE(nullptr, f);
    const mfw::SubcomponentInfo* own = f->findSubcomponent("");
    ASSERT_NE(nullptr, own);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < own->parameterCount; ++i) {
        names.push_back(own->parameterInfos[i].name);
        // Each parameter's id must equal its place in the array.
        EXPECT_EQ(i, own->parameterInfos[i].id);
    }
    EXPECT_EQ((std::vector<std::string>{"secure_accesses", "enabled", "transport", "target_endian", "mac_address",
                                        "checksum", "offload"}),
              names);
    const mfw::SubcomponentInfo* bridge = f->findSubcomponent("hostbridge");
    ASSERT_NE(nullptr, bridge);
    EXPECT_EQ(5u, bridge->parameterCount);
    EXPECT_EQ(std::string("userNetworking"), bridge->parameterInfos[1].name);
    f->release();
}

// The board's two creators give factories of their classes over the memory-mapped transport:
// reference-counted, the type's own entry first, the network card's followed by the bridge's.
TEST(VirtioNet, TheCreatorsFactoriesAreOfTheirTemplateClasses) {
    using namespace mfw_virtio;
    struct Case {
        mfw::ComponentFactory* (*make)();
        const char* type;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {&makeVirtioNetFactory, "VirtioNetMMIO", {"", "hostbridge"}},
        {&makeEntropyDeviceFactory, "VirtioEntropyMMIO", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        mfw::ComponentFactory* f = c.make();
        if (std::string(c.type) == "VirtioNetMMIO") {
            EXPECT_NE(nullptr, dynamic_cast<VirtioNetFactory<VirtioMMIO>*>(f));
            auto* base = dynamic_cast<VirtioComponentFactory<VirtioMMIO, VirtioNet>*>(f);
            ASSERT_NE(nullptr, base);
            EXPECT_EQ(c.type, base->typeName());
        } else {
            EXPECT_NE(nullptr, dynamic_cast<EntropyDeviceFactory<VirtioMMIO>*>(f));
            auto* base = dynamic_cast<VirtioComponentFactory<VirtioMMIO, EntropyDevice>*>(f);
            ASSERT_NE(nullptr, base);
            EXPECT_EQ(c.type, base->typeName());
        }
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i) paths.push_back(f->getSubcomponent(i)->instancePath);
        EXPECT_EQ(c.paths, paths);
        auto* counted = dynamic_cast<mfw::QZSComponentFactory*>(f);
        ASSERT_NE(nullptr, counted);
        // The extra reference lets the first release below pass without destroying the factory, so
        // asking for its count afterwards is valid. The second release drops the last reference,
        // and `f` must not be used after it.
        counted->addReference();
        f->release(); // one reference left
        EXPECT_EQ(c.paths.size(), f->getSubcomponentCount());
        f->release();
    }
}

// Each type's record comes from its device's class object: the arrays in list order, the four
// common parameters first, numbered from 0, under the device's and the transport's names; it is
// the record the description tables list, and a second factory shares the first one's.
TEST(VirtioNet, TheTypeRecordIsBuiltFromTheClassObjectsArrays) {
    using namespace mfw_virtio;
    linkModels();
    struct Case {
        mfw::ComponentFactory* (*make)();
        const VirtioDeviceClass& deviceClass;
        const char* type;
        const char* description;
    };
    const Case cases[] = {
        {&makeVirtioNetFactory, VirtioNetClass::instance(), "VirtioNetMMIO", "VirtioNet device over MMIO transport"},
        {&makeEntropyDeviceFactory, EntropyDeviceClass::instance(), "VirtioEntropyMMIO",
         "VirtioEntropy device over MMIO transport"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        mfw::ComponentFactory* f = c.make();
        const mfw::SubcomponentInfo* own = f->findSubcomponent("");
        ASSERT_NE(nullptr, own);
        EXPECT_STREQ(c.type, own->targetInfo->targetName);
        EXPECT_STREQ(c.description, own->targetInfo->description);
        EXPECT_STREQ("unreleased", own->targetInfo->version);
        EXPECT_STREQ("Target", own->targetInfo->componentType);
        // The first table holds the common parameters and the second the device's own.
        ASSERT_EQ(2u, c.deviceClass.parameterTables.size());
        EXPECT_EQ(4u, c.deviceClass.parameterTables[0].count);
        // `k` runs on across both tables while `i` starts again in each, so a device's first own
        // parameter has id 4.
        uint32_t k = 0;
        for (const ParameterArray& a : c.deviceClass.parameterTables)
            for (uint32_t i = 0; i < a.count; ++i, ++k) {
                // Fatal, because the next lines index the record with `k`.
                ASSERT_LT(k, own->parameterCount);
                EXPECT_EQ(k, own->parameterInfos[k].id);
                EXPECT_STREQ(a.records[i].name, own->parameterInfos[k].name);
            }
        EXPECT_EQ(k, own->parameterCount);
        EXPECT_EQ(k, own->targetInfo->numberOfParameters);
        // What the listing shows of the type is what its description tables say.
        const mfw::SubcomponentInfo* tables = gen::ownRecord(c.type);
        ASSERT_NE(nullptr, tables);
        EXPECT_STREQ(tables->targetInfo->description, own->targetInfo->description);
        ASSERT_EQ(tables->parameterCount, own->parameterCount);
        for (uint32_t i = 0; i < own->parameterCount; ++i) {
            const vrtapi::HUVEParameterInfo_t &a = own->parameterInfos[i], &b = tables->parameterInfos[i];
            SCOPED_TRACE(b.name);
            EXPECT_EQ(b.id, a.id);
            EXPECT_STREQ(b.name, a.name);
            EXPECT_EQ(b.dataType, a.dataType);
            EXPECT_STREQ(b.description, a.description);
            EXPECT_EQ(b.isRunTime, a.isRunTime);
            EXPECT_EQ(b.minValue, a.minValue);
            EXPECT_EQ(b.maxValue, a.maxValue);
            EXPECT_EQ(b.defaultValue, a.defaultValue);
            EXPECT_STREQ(b.defaultString, a.defaultString);
        }
        mfw::ComponentFactory* second = c.make();
        // Pointers are compared, not contents: both factories must show the very same record. `f`
        // is still alive here, so the first record cannot have been freed and its address reused.
        EXPECT_EQ(own->targetInfo, second->findSubcomponent("")->targetInfo);
        EXPECT_EQ(own->parameterInfos, second->findSubcomponent("")->parameterInfos);
        second->release();
        f->release();
    }
}

// Each device type's class object is the one instance its devices are made with.
TEST(VirtioNet, EachDeviceIsTiedToItsClassObject) {
    using namespace mfw_virtio;
    // Checked when compiling, so a device derived from another class object's base stops the build
    // before any test runs.
    static_assert(std::is_base_of<VirtioDeviceWithClass<VirtioNetClass>, VirtioNet>::value, "");
    static_assert(std::is_base_of<VirtioDeviceWithClass<EntropyDeviceClass>, EntropyDevice>::value, "");
    Net card;
    EXPECT_EQ(&VirtioNetClass::instance(), &card.dev.deviceClass());
    EXPECT_EQ(&VirtioNetClass::instance(), &deviceClassOf<VirtioNet>());
    EXPECT_EQ(&EntropyDeviceClass::instance(), &deviceClassOf<EntropyDevice>());
    EXPECT_EQ(4, EntropyDeviceClass::instance().deviceId);
    // The entropy device has no features of its own, so the map must come back as empty as it went
    // in.
    std::map<uint32_t, std::pair<std::string, std::string>> none;
    EntropyDeviceClass::instance().describeFeatures(none, true);
    EXPECT_TRUE(none.empty());
}

TEST(VirtioNet, ClassNamesItsFeatures) {
    // Bit 0 is already named, as the transport could have done; the class must add its names
    // around it without replacing it.
    std::map<uint32_t, std::pair<std::string, std::string>> names{{0, {"KEEP", "kept"}}};
    mfw_virtio::VirtioNetClass::instance().describeFeatures(names, false);
    EXPECT_EQ(1, mfw_virtio::VirtioNetClass::instance().deviceId);
    EXPECT_EQ("KEEP", names[0].first);
    // count() is used because indexing would insert an empty name for bit 4 and spoil the size
    // below. Bits 0 to 23 without bit 4 make 23 entries.
    EXPECT_EQ(0u, names.count(4));
    EXPECT_EQ("NET_F_CTRL_MAC_ADDR", names[23].first);
    EXPECT_EQ("Set MAC address through control channel", names[23].second);
    EXPECT_EQ(23u, names.size());
}

// The card's feature registers in the debugger's listing: the transport's bits, then the class's
// own names in bit order (bit 4 has none); each field reads its bit of the offer or the driver's
// choice, whatever word the selector shows.
TEST(VirtioNet, TheDebugViewNamesTheCardsFeatureBits) {
    for (const char* transport : {"modern", "legacy"}) {
        SCOPED_TRACE(transport);
        Net n(netParams({{"transport", transport}}));
        DebugView v(*n.mmio->debugObject());
        const bool legacy = std::string(transport) == "legacy";
        for (const char* reg : {"DeviceFeatures", "DriverFeatures"}) {
            const std::vector<std::string> fields = v.fields(reg);
            std::vector<std::string> want;
            // Bit 24 is listed only for the legacy transport, ahead of the bits both transports
            // share.
            if (legacy) want.push_back("Notify on Empty@24");
            for (const char* f : {"Any Layout@27", "Ring Indirect Desc@28", "Ring Event Index@29", "Version 1@32",
                                  "IOMMU@33", "NET_F_CSUM@0", "NET_F_GUEST_CSUM@1", "NET_F_CTRL_GUEST_OFFLOADS@2",
                                  "NET_F_MTU@3", "NET_F_MAC@5", "NET_F_GSO@6"})
                want.push_back(f);
            // `want` spells out the names up to bit 6; the 17 others are bits 7 to 23. The check
            // is fatal because the next one slices `fields` by the size of `want`.
            ASSERT_EQ(want.size() + 17, fields.size()) << reg;
            EXPECT_EQ(want, std::vector<std::string>(fields.begin(), fields.begin() + long(want.size()))) << reg;
            EXPECT_EQ("NET_F_CTRL_MAC_ADDR@23", fields.back()) << reg;
        }
        EXPECT_EQ("Device has given MAC address",
                  vrtapi::getText(v.info(uint32_t(v.find("DeviceFeatures", "NET_F_MAC"))).description));
        // The selector now shows the high word, yet the reads below must still find bit 5 of the
        // low word: the view must not go through the driver's selector.
        n.r.wr(kDeviceFeaturesSel, 1);
        EXPECT_EQ(1u, v.read(v.find("DeviceFeatures", "NET_F_MAC")));
        EXPECT_EQ(0u, v.read(v.find("DeviceFeatures", "NET_F_CTRL_VQ")));
        EXPECT_EQ(legacy ? 0u : 1u, v.read(v.find("DeviceFeatures", "Version 1")));
        n.r.wr(kStatus, 0);
        n.r.wr(kStatus, 3);
        n.r.wr(kDriverFeaturesSel, 0);
        n.r.wr(kDriverFeatures, uint32_t(nf::Mac));
        // Again the selector is moved off the word just written, so the view has to give the
        // stored choice.
        n.r.wr(kDriverFeaturesSel, 1);
        EXPECT_EQ(1u, v.read(v.find("DriverFeatures", "NET_F_MAC")));
        EXPECT_EQ(0u, v.read(v.find("DriverFeatures", "NET_F_CSUM")));
    }
}

// A failing peer marks the test as failed but does not stop it. The lines may then be empty, and a
// caller's at(0) throws instead of reading past the end.
std::vector<std::string> peer(const std::vector<std::string>& args) {
    std::vector<std::string> a{vp_testing::sourceDir() + "/devices/virtio/tests/peers/net_frames.py"};
    a.insert(a.end(), args.begin(), args.end());
    const vp_testing::ChildResult out = vp_testing::runChild("/usr/bin/python3", a);
    EXPECT_EQ(0, out.exitCode) << out.err;
    std::vector<std::string> lines;
    std::istringstream in(out.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string hexOf(const std::vector<uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> b;
    // Two digits make one byte. An odd last digit is ignored, and text that is not hexadecimal
    // makes stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The card on the user-mode network behind its own bridge: the gateway answers the guest's ARP
// request and its ICMP echo; frames are built and read by a python3 peer.
TEST(VirtioNet, TheUserModeNetworkAnswersArpAndEcho) {
    // Kernel, controller and context are declared before the card, so they are destroyed after it;
    // the card uses the context until its end.
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    unsetenv("KELVANE_ETH_INTERFACE");
    // `{false}` keeps the double away, so the bridge keeps the user-mode backend its parameter
    // asked for. The cast below confirms which one it made.
    Net n(netParams({{"hostbridge.userNetworking", "true"}}), {false}, "board.virtio_net", &ctx);
    auto* net = dynamic_cast<eth::UserNet*>(n.dev.hostBridge()->backend());
    ASSERT_NE(nullptr, net) << n.r.allMessages();
    n.up(kV1 | nf::GuestCsum | nf::MrgRxbuf | nf::Mac);
    ASSERT_TRUE(n.dev.activated());
    ASSERT_TRUE(net->running());
    EXPECT_EQ(0u, n.dev.backendHeaderLength());
    // Eight buffers of 2048 bytes, 0x1000 apart. They are not offered again, so the card can
    // deliver at most eight frames to this test.
    for (uint16_t i = 0; i < 8; ++i) n.offer(n.rx, i, 0x200000 + 0x1000ull * i, 2048, true);

    uint16_t seen = 0;
    // The next frame the guest receives (bounded: about ten seconds).
    auto next = [&]() -> std::vector<uint8_t> {
        // The test thread itself drives the delivery and sleeps only when nothing came. An empty
        // result means time ran out.
        for (int k = 0; k < 1000 && n.rx.usedIdx() == seen; ++k) {
            net->deliverFrames();
            if (n.rx.usedIdx() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (n.rx.usedIdx() == seen) return {};
        // The element names the descriptor, which gives the buffer's address; `seen` counts used
        // entries, so each frame is returned once.
        const auto e = n.rx.usedElement(seen++);
        EXPECT_EQ(1, n.r.ram.get16(0x200000 + 0x1000ull * e.first + 10)) << "num_buffers";
        return n.bytes(0x200000 + 0x1000ull * e.first + 12, e.second - 12);
    };
    const std::string mac = "02:00:00:aa:bb:cc";
    uint16_t d = 0;
    auto transmit = [&](const std::string& hex) {
        n.send(std::vector<uint8_t>(12, 0), bytesOf(hex), d);
        // The ARP request takes descriptors 0 and 1, the echo 2 and 3.
        d = uint16_t(d + 2);
    };
    transmit(peer({"arp", mac}).at(0));
    EXPECT_TRUE(n.rec.sent.empty()) << "frames go to the real backend";
    const std::vector<uint8_t> answer = next();
    ASSERT_FALSE(answer.empty()) << n.r.allMessages();
    const std::vector<std::string> arp = peer({"reply", hexOf(answer)});
    ASSERT_EQ(1u, arp.size());
    // rfind from position 0 tests whether the line begins with "arp ". The address follows as 17
    // characters, six pairs and five colons.
    ASSERT_EQ(0u, arp[0].rfind("arp ", 0)) << arp[0];
    const std::string gateway = arp[0].substr(4, 17);
    EXPECT_EQ("arp " + gateway + " is-at 172.20.51.254", arp[0]);

    transmit(peer({"ping", mac, gateway}).at(0));
    std::vector<std::string> lines;
    // Other frames may come before the echo reply; up to four are looked at.
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> f = next();
        if (f.empty()) break;
        lines = peer({"reply", hexOf(f)});
        if (!lines.empty() && lines[0] != "other") break;
    }
    ASSERT_FALSE(lines.empty()) << n.r.allMessages();
    EXPECT_EQ("echo-reply from 172.20.51.254 id 0x5157 seq 1 data ok checksums ok", lines[0]);
    EXPECT_EQ(2, n.tx.usedIdx());
}

// The card on a TAP device in a network namespace of this test's own (root only, else skipped):
// the backend exchanges 12-byte headers; the kernel answers ARP and an ICMP echo on tapV.
TEST(VirtioNet, TheKernelAnswersThroughATapDevice) {
    // The namespace is made first, so the device, its address and its link state below stay out of
    // the host's own network.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace (needs CAP_SYS_ADMIN)";
    // Opened only to learn whether TAP devices can be used; the backend opens its own.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "cannot open /dev/net/tun";
    ::close(fd);
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    unsetenv("KELVANE_ETH_INTERFACE");
    Net n(netParams({{"hostbridge.interfaceName", "tapV"}}), {false}, "board.virtio_net", &ctx);
    auto* tun = dynamic_cast<eth::VEPTun*>(n.dev.hostBridge()->backend());
    ASSERT_NE(nullptr, tun) << n.r.allMessages();
    // No IPv6 on the link: its reports would come before the answers.
    ASSERT_EQ(0, std::system("(echo 1 > /proc/sys/net/ipv6/conf/tapV/disable_ipv6 || true) 2>/dev/null && "
                             "ip link set tapV up && ip addr add 10.77.0.1/24 dev tapV"));
    // Without F_GUEST_CSUM: the card completes what the kernel leaves partial.
    n.up(kV1 | nf::MrgRxbuf | nf::Mac);
    ASSERT_TRUE(n.dev.activated());
    EXPECT_EQ(12u, n.dev.backendHeaderLength());
    for (uint16_t i = 0; i < 8; ++i) n.offer(n.rx, i, 0x200000 + 0x1000ull * i, 2048, true);
    uint16_t seen = 0;
    auto next = [&]() -> std::vector<uint8_t> {
        // At most 500 rounds of 10 ms, about five seconds, for each frame.
        for (int k = 0; k < 500 && n.rx.usedIdx() == seen; ++k) {
            tun->deliverFrames();
            if (n.rx.usedIdx() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (n.rx.usedIdx() == seen) return {};
        const auto e = n.rx.usedElement(seen++);
        return n.bytes(0x200000 + 0x1000ull * e.first + 12, e.second - 12);
    };
    const std::string mac = "02:00:00:aa:bb:cc";
    n.send(std::vector<uint8_t>(12, 0), bytesOf(peer({"arp", mac, "10.77.0.2", "10.77.0.1"}).at(0)), 0);
    std::vector<std::string> arp;
    for (int k = 0; k < 4 && (arp.empty() || arp[0] == "other"); ++k) {
        const std::vector<uint8_t> f = next();
        if (f.empty()) break;
        arp = peer({"reply", hexOf(f)});
    }
    ASSERT_FALSE(arp.empty()) << n.r.allMessages();
    ASSERT_EQ(0u, arp[0].rfind("arp ", 0)) << arp[0];
    const std::string kernelMac = arp[0].substr(4, 17);
    EXPECT_EQ("arp " + kernelMac + " is-at 10.77.0.1", arp[0]);
    // Descriptors 2 and 3, as the ARP request used 0 and 1.
    n.send(std::vector<uint8_t>(12, 0), bytesOf(peer({"ping", mac, kernelMac, "10.77.0.2", "10.77.0.1"}).at(0)), 2);
    std::vector<std::string> echo;
    for (int k = 0; k < 4 && (echo.empty() || echo[0] == "other"); ++k) {
        const std::vector<uint8_t> f = next();
        if (f.empty()) break;
        echo = peer({"reply", hexOf(f)});
    }
    ASSERT_FALSE(echo.empty()) << n.r.allMessages();
    EXPECT_EQ("echo-reply from 10.77.0.1 id 0x5157 seq 1 data ok checksums ok", echo[0]);
}

// A runt frame the kernel puts on a TAP device (20 bytes, sent on a packet socket in a network
// namespace of the test's own; root only, else skipped) reaches the driver as the TAP read gave
// it: 12 header bytes and its 20, the used length 32, the rest of the buffer as it was.
TEST(VirtioNet, ARuntFrameFromATapDeviceWritesOnlyItsBytes) {
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace (needs CAP_SYS_ADMIN)";
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "cannot open /dev/net/tun";
    ::close(fd);
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    unsetenv("KELVANE_ETH_INTERFACE");
    Net n(netParams({{"hostbridge.interfaceName", "tapR"}}), {false}, "board.virtio_net", &ctx);
    auto* tun = dynamic_cast<eth::VEPTun*>(n.dev.hostBridge()->backend());
    ASSERT_NE(nullptr, tun) << n.r.allMessages();
    ASSERT_EQ(0, std::system("(echo 1 > /proc/sys/net/ipv6/conf/tapR/disable_ipv6 || true) 2>/dev/null && "
                             "ip link set tapR up"));
    n.up(kV1 | nf::MrgRxbuf | nf::Mac);
    ASSERT_TRUE(n.dev.activated());
    ASSERT_EQ(12u, n.dev.backendHeaderLength());
    constexpr uint8_t kOld = 0xA5;
    // All eight buffer slots are filled, since other frames from the kernel may take the first
    // ones and the runt can land in any of them.
    std::fill_n(n.r.ram.bytes.begin() + 0x200000, 8 * 0x1000, kOld);
    for (uint16_t i = 0; i < 8; ++i) n.offer(n.rx, i, 0x200000 + 0x1000ull * i, 2048, true);

    // A 14-byte Ethernet header and 6 bytes of data. EtherType 0x88B5 is set aside for local
    // experiments, so it tells this frame from the kernel's own traffic.
    const std::vector<uint8_t> runt{0x02, 0, 0, 0xaa, 0xbb, 0xcc, 0x02, 0, 0, 0x11, 0x22, 0x33, 0x88, 0xB5,
                                    1,    2, 3, 4,    5,    6};
    // Protocol 0 gives a socket that receives nothing; it is only sent on.
    const int sock = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0) << std::strerror(errno);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = int(if_nametoindex("tapR"));
    to.sll_protocol = htons(0x88B5);
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, runt.data(), 6);
    const ssize_t sent = ::sendto(sock, runt.data(), runt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(sock);
    ASSERT_EQ(ssize_t(runt.size()), sent) << std::strerror(errno);

    // The runt among whatever else the kernel sends (bounded: about five seconds).
    uint16_t seen = 0;
    // ~0u cannot be a descriptor number in a 16-entry ring, so it stands for not found yet.
    std::pair<uint32_t, uint32_t> found{~0u, 0};
    for (int k = 0; k < 500 && found.first == ~0u; ++k) {
        tun->deliverFrames();
        for (; seen < n.rx.usedIdx(); ++seen) {
            const auto e = n.rx.usedElement(seen);
            // The first 12 skips the virtio header and the second the two Ethernet addresses,
            // which leaves the EtherType.
            if (n.bytes(0x200000 + 0x1000ull * e.first + 12 + 12, 2) == std::vector<uint8_t>{0x88, 0xB5}) found = e;
        }
        if (found.first == ~0u) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(~0u, found.first) << n.r.allMessages();
    const uint64_t at = 0x200000 + 0x1000ull * found.first;
    // 12 + 20 = 32. A frame padded to Ethernet's usual minimum would give more, and the old
    // pattern from byte 32 on confirms that no padding was written.
    EXPECT_EQ(32u, found.second);
    EXPECT_EQ(1, n.r.ram.get16(at + 10)) << "num_buffers";
    EXPECT_EQ(runt, n.bytes(at + 12, 20));
    EXPECT_EQ(std::vector<uint8_t>(2048 - 32, kOld), n.bytes(at + 32, 2048 - 32));
}

} // namespace

// The SystemC library asks for an entry of its own; gtest_main runs the tests.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
