// The modern virtio framework through its MMIO transport: a driver on the register window, the
// rings and buffers in the rig's RAM, the entropy device behind them. Known answers of the three
// generators come from a python3 reference.
#include <atomic>
#include <sstream>
#include <thread>

#include "gen/component_factory.h"
#include "virtio/entropy.h"
#include "virtio/modern_mmio.h"
#include "pv/bus_slave.h"
#include "virtio_rig.h"
#include "vp_testing/child_process.h"

namespace {

using namespace rig;
using mfw_virtio::VirtioMMIO;

constexpr uint64_t kV1 = 1ull << 32, kEventIdx = 1ull << 29, kIndirect = 1ull << 28, kNotifyOnEmpty = 1ull << 24;

mfw::Params entropyParams(mfw::Params extra = {}) {
    mfw::Params p{{"enabled", "true"}, {"seed", "1"}};
    for (auto& e : extra) p[e.first] = e.second;
    return p;
}

// The entropy device offering indirect tables as well (the real device offers only the
// transport's own bits), under a type name of its own.
struct IndirectEntropy : VirtioMMIO {
    struct Device : mfw_virtio::EntropyDevice {
        using EntropyDevice::EntropyDevice;
        void init() override { setDeviceFeatures(kIndirect, ~0ull); }
    };
    IndirectEntropy(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : VirtioMMIO("VirtioEntropyMMIO", name, c, p,
                     [](VirtioMMIO& self, pv::RandomContextTransactionGenerator* g, const mfw::Params&) {
                         return std::unique_ptr<mfw_virtio::VirtioDevice>(
                             new Device(self, g, false, uint32_t(self.uintParameter("seed")), 0, 0));
                     }) {}
};
mfw::ComponentFactory* indirectFactory() {
    return new gen::DescribedFactory("VirtioEntropyMMIO", &gen::instantiateComponent<IndirectEntropy>);
}
const bool registered = gen::registerComponentFactory("VirtioIndirectEntropyTest", &indirectFactory);

struct Entropy {
    Rig r;
    ModernRing ring;
    VirtioMMIO* mmio;
    explicit Entropy(mfw::Params p = entropyParams(), const char* type = "VirtioEntropyMMIO", uint32_t n = 8)
        : r(type, p), ring{r.ram, 0x10000, 0x20000, 0x30000, n}, mmio(dynamic_cast<VirtioMMIO*>(r.component.get())) {
        (void)registered;
    }
    // One chain of (address, length, writable) buffers from descriptor `first`, offered.
    void offer(uint16_t first, const std::vector<std::tuple<uint64_t, uint32_t, bool>>& buffers) {
        for (size_t k = 0; k < buffers.size(); ++k) {
            const bool last = k + 1 == buffers.size();
            ring.descriptor(first + uint32_t(k), std::get<0>(buffers[k]), std::get<1>(buffers[k]),
                            uint16_t((last ? 0 : 1) | (std::get<2>(buffers[k]) ? 2 : 0)), uint16_t(first + k + 1));
        }
        ring.offer(first);
    }
    void notify() { r.wr(kQueueNotify, 0); }
    int raises() const { return int(std::count(r.levels.begin(), r.levels.end(), mfw::Signal::Set)); }
};

std::vector<uint64_t> reference(int generator, uint32_t seed, int count) {
    const vp_testing::ChildResult out = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/devices/virtio/tests/peers/entropy_reference.py", std::to_string(generator),
         std::to_string(seed), std::to_string(count)});
    std::vector<uint64_t> values;
    std::istringstream in(out.out);
    std::string line;
    while (std::getline(in, line)) values.push_back(std::stoull(line, nullptr, 16));
    return values;
}

uint64_t little64(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

TEST(ModernVirtio, RegistersIdentifyTheDeviceOnBothTransports) {
    struct Case {
        const char* transport;
        uint32_t version, featuresHigh;
    } cases[] = {{"modern", 2, 1}, {"LEGACY", 1, 0}, {"v1", 2, 1}};
    for (const Case& c : cases) {
        Entropy e(entropyParams({{"transport", c.transport}}));
        SCOPED_TRACE(c.transport);
        EXPECT_EQ(0x74726976u, e.r.rd(kMagic));
        EXPECT_EQ(c.version, e.r.rd(kVersion));
        EXPECT_EQ(4u, e.r.rd(kDeviceId));
        EXPECT_EQ(0x76564551u, e.r.rd(kVendorId));
        EXPECT_EQ(0x29000000u, e.r.rd(kDeviceFeatures)); // notify on empty, any layout, event index
        e.r.wr(kDeviceFeaturesSel, 1);
        EXPECT_EQ(c.featuresHigh, e.r.rd(kDeviceFeatures));
        e.r.wr(kDeviceFeaturesSel, 2); // ignored: the high word stays selected
        EXPECT_EQ(c.featuresHigh, e.r.rd(kDeviceFeatures));
        e.r.wr(kQueueSel, 0);
        EXPECT_EQ(512u, e.r.rd(kQueueNumMax));
        e.r.wr(kQueueSel, 1); // no such queue
        EXPECT_EQ(0u, e.r.rd(kQueueNumMax));
        EXPECT_EQ(0x400u, e.mmio->windowSize());
    }
}

// The register window is made at init: before it a core's read reaches no register, after it
// the same master reads the magic value.
TEST(ModernVirtio, TheRegisterWindowExistsFromInit) {
    bool before = true;
    uint32_t early = 0;
    std::unique_ptr<pv::BusMaster> core;
    pv::TransactionGenerator* bus = nullptr;
    Rig r("VirtioEntropyMMIO", entropyParams(), nullptr, "top:virtio", [&](mfw::ComponentBase& c) {
        core.reset(new pv::BusMaster("top.early", nullptr));
        core->pvbus_m.connectTo(c.findPort("pvbus"));
        bus = core->control.createTransactionGenerator();
        before = bus->read32(kMagic, &early);
    });
    EXPECT_FALSE(before) << std::hex << early;
    uint32_t magic = 0;
    EXPECT_TRUE(bus->read32(kMagic, &magic));
    EXPECT_EQ(0x74726976u, magic);
    // The window is the transport's setup, made once: a second setup adds no second slave.
    mfw_virtio::VirtioComponent& component = *dynamic_cast<VirtioMMIO*>(r.component.get());
    auto slaves = [&] {
        size_t n = 0;
        for (mfw::ComponentBase* child : component.childComponents())
            n += dynamic_cast<pv::BusSlave*>(child) != nullptr;
        return n;
    };
    EXPECT_EQ(1u, slaves());
    component.setupTransport();
    EXPECT_EQ(1u, slaves());
    EXPECT_TRUE(bus->read32(kMagic, &magic));
    core.reset();
}

// The debug view is made with the window at init: after configure the component's map has its
// bus master and no view of its own, and a core's read is refused; after init the map holds the
// view, which reads the magic value as the core does.
TEST(ModernVirtio, TheDebugViewExistsFromInitWithTheWindow) {
    mfw_virtio::linkModels();
    NoEngine none;
    mfw::ComponentFactory* f = gen::newComponentFactory("VirtioEntropyMMIO");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top:virtio", &none, entropyParams()));
    f->release();
    auto* mmio = dynamic_cast<VirtioMMIO*>(c.get());
    ASSERT_NE(nullptr, mmio);
    mfw::MFWControlProtocol control;
    control.connectTo(c->findPort("$control"));
    auto core = std::make_unique<pv::BusMaster>("top.core", nullptr);
    core->pvbus_m.connectTo(c->findPort("pvbus"));
    pv::TransactionGenerator* bus = core->control.createTransactionGenerator();
    auto keys = [&] {
        mfw::MFWControlProtocol::HUVEMap map;
        control.populateHUVEMap(map, "");
        std::vector<std::string> k;
        for (const auto& e : map) k.push_back(e.first + (e.second ? "" : "=null"));
        return k;
    };
    control.configure(entropyParams());
    EXPECT_EQ(nullptr, mmio->debugObject());
    EXPECT_EQ(keys(), std::vector<std::string>{"virtio.dma_master"});
    uint32_t value = 0;
    EXPECT_FALSE(bus->read32(kMagic, &value)) << std::hex << value;
    control.init();
    ASSERT_NE(nullptr, mmio->debugObject());
    const std::vector<std::string> after = keys();
    EXPECT_EQ(1, std::count(after.begin(), after.end(), "virtio")) << ::testing::PrintToString(after);
    EXPECT_EQ(1, std::count(after.begin(), after.end(), "virtio.dma_master")) << ::testing::PrintToString(after);
    mfw::MFWControlProtocol::HUVEMap map;
    control.populateHUVEMap(map, "");
    auto* huve = static_cast<vrtapi::HUVE*>(map["virtio"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    ASSERT_NE(nullptr, huve);
    DebugView view(*huve);
    EXPECT_EQ(0x74726976u, view.read(view.find("MagicValue")));
    ASSERT_TRUE(bus->read32(kMagic, &value));
    EXPECT_EQ(0x74726976u, value);
    core.reset();
    control.terminate();
}

TEST(ModernVirtio, AccessShapesTheWindowRefuses) {
    struct Case {
        bool write;
        uint64_t offset;
        uint32_t bytes;
        bool ok;
    } cases[] = {
        {false, kStatus, 2, false},      {false, 0x72, 4, false},         {false, kQueueSel, 4, false},
        {false, kStatus, 4, true},       {false, 0x100, 1, true},         {false, 0x100, 2, false},
        {false, 0x101, 1, false},        {true, kMagic, 4, false},        {true, 0x18, 4, false},
        {true, kGuestPageSize, 4, false}, {true, kQueuePfn, 4, false},    {true, 0x100, 1, true},
        {true, kStatus, 8, false},       {false, kConfigGeneration, 4, true},
    };
    for (const Case& c : cases) {
        Entropy e;
        bool ok = false;
        if (c.write) {
            ok = c.bytes == 1 ? e.r.bus->write8(c.offset, 0) : c.bytes == 4 ? e.r.bus->write32(c.offset, 0)
                                                               : e.r.bus->write64(c.offset, 0);
        } else {
            uint64_t data = ~0ull;
            const int32_t sizeCode = c.bytes == 1 ? 0 : c.bytes == 2 ? 1 : 2;
            ok = e.r.bus->read(c.offset, sizeCode, &data, false, nullptr);
            // A refused read answers zeros, not what the master's buffer held.
            if (!ok) {
                EXPECT_EQ(~0ull << (8 * c.bytes), data) << std::hex << c.offset << " " << c.bytes << " read";
            }
        }
        EXPECT_EQ(c.ok, ok) << std::hex << c.offset << " " << c.bytes << (c.write ? " write" : " read");
    }
    // The configuration write is refused by the device, and says so.
    Entropy e;
    e.r.bus->write8(0x100, 7);
    EXPECT_NE(std::string::npos, e.r.allMessages().find("virtio: Denied the write to config space @0\n"));
}

// A burst reaches the window a beat at a time: each beat is an access of its own width, and no
// beat touches bytes of the master's buffer past the burst.
TEST(ModernVirtio, BurstsAreServedBeatByBeatWithinTheirBuffer) {
    Entropy e;
    const uint32_t config = e.mmio->device().configSize();
    struct Case {
        uint64_t offset;
        int32_t sizeCode;
        uint32_t beats;
        uint32_t bytes; // bytes the burst may touch; the rest of the buffer stays 0xAA
    } cases[] = {{kMagic, 2, 2, 8}, {0x100, 0, 4, 4}, {0x100, 1, 2, 4}};
    for (const Case& c : cases) {
        uint8_t buffer[24];
        std::memset(buffer, 0xAA, sizeof buffer);
        uint8_t status[4] = {};
        e.r.bus->readBurst(c.offset, buffer, c.sizeCode, c.beats, false, status);
        for (uint32_t i = c.bytes; i < sizeof buffer; ++i)
            EXPECT_EQ(0xAA, buffer[i]) << std::hex << "offset 0x" << c.offset << " byte " << i << " config " << config;
    }
    uint8_t buffer[8] = {};
    uint8_t status[2] = {};
    ASSERT_TRUE(e.r.bus->readBurst(kMagic, buffer, 2, 2, false, status));
    EXPECT_EQ(0x74726976u, uint32_t(little64(buffer)));
    EXPECT_EQ(2u, uint32_t(little64(buffer) >> 32)) << "the second beat is Version";
}

TEST(ModernVirtio, StatusNegotiation) {
    struct Case {
        const char* name;
        const char* transport;
        uint64_t features;
        std::vector<uint32_t> statusWrites;
        uint32_t status;
        bool activated;
        const char* message;
    } cases[] = {
        {"modern accepts", "modern", kV1, {1, 3, 0xB, 0xF}, 0xF, true, nullptr},
        {"both bits in one write", "modern", kV1, {1, 3, 0xF}, 0xF, true, nullptr},
        {"without version 1", "modern", 0, {1, 3, 0xB, 0x7}, 0x7, false,
         "F_VERSION_1 feature should be specified for modern transport"},
        {"sticky bits", "modern", kV1, {3, 0xB, 0xF, 0x3}, 0xF, true, nullptr},
        {"failed clears the ok bits", "modern", kV1, {3, 0xB, 0xF, 0x87}, 0x83, true, nullptr},
        {"legacy decides at the feature write", "legacy", 0, {1, 3, 7}, 7, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entropy e(entropyParams({{"transport", c.transport}}));
        e.r.wr(kStatus, 0);
        e.r.wr(kDriverFeaturesSel, 1);
        e.r.wr(kDriverFeatures, uint32_t(c.features >> 32));
        e.r.wr(kDriverFeaturesSel, 0);
        e.r.wr(kDriverFeatures, uint32_t(c.features));
        for (uint32_t s : c.statusWrites) e.r.wr(kStatus, s);
        EXPECT_EQ(c.status, e.r.rd(kStatus));
        EXPECT_EQ(c.activated, e.mmio->device().activated());
        // The entropy device never refuses a choice, under either of its hook's names.
        EXPECT_TRUE(e.mmio->device().featuresAccepted());
        if (c.message) { EXPECT_NE(std::string::npos, e.r.allMessages().find(c.message)) << e.r.allMessages(); }
    }
    // Features after FEATURES_OK are refused; a reset forgets the negotiation.
    Entropy e(entropyParams());
    e.r.wr(kStatus, 3);
    e.r.wr(kDriverFeaturesSel, 1);
    e.r.wr(kDriverFeatures, 1);
    e.r.wr(kStatus, 0xB);
    e.r.wr(kDriverFeatures, 0);
    EXPECT_NE(std::string::npos, e.r.allMessages().find("Set features more than once, ignored"));
    EXPECT_EQ(kV1, e.mmio->device().driverFeatures());
    e.r.wr(kStatus, 0);
    EXPECT_EQ(0u, e.mmio->device().driverFeatures());
    EXPECT_EQ(0u, e.r.rd(kStatus));
}

TEST(ModernVirtio, QueueSizesAndDisabledComponents) {
    Entropy e;
    e.r.wr(kQueueSel, 0);
    struct Case {
        uint32_t num, expect;
        const char* warning;
    } cases[] = {{1024, 0, "Queue's size exceeds the maximum limit"}, {513, 0, "Queue's size exceeds the maximum limit"},
                 {12, 0, "Queue's size is not power of 2"}, {512, 512, nullptr}, {0, 0, nullptr}, {16, 16, nullptr}};
    uint32_t last = 0;
    for (const Case& c : cases) {
        e.r.messages.clear();
        e.r.wr(kQueueNum, c.num);
        if (c.warning) {
            EXPECT_NE(std::string::npos, e.r.allMessages().find(c.warning)) << c.num;
            EXPECT_EQ(last, e.mmio->registerRead(kQueueNum));
        } else {
            EXPECT_EQ(c.expect, e.mmio->registerRead(kQueueNum));
            last = c.expect;
        }
    }
    // Disabled: never a valid queue selection, so nothing is set up and no DMA happens.
    Entropy off(mfw::Params{{"seed", "1"}});
    EXPECT_FALSE(off.mmio->enabled());
    bringUpModern(off.r, off.ring, kV1);
    off.offer(0, {{0x100000, 16, true}});
    off.notify();
    EXPECT_EQ(0u, off.r.rd(kQueueNumMax));
    EXPECT_EQ(0u, off.mmio->registerRead(kQueueNum));
    EXPECT_TRUE(off.r.ram.log.empty());
    EXPECT_EQ(0u, off.ring.usedIdx());
}

TEST(ModernVirtio, QueueSetUpFailures) {
    struct Case {
        const char* name;
        uint32_t num;
        uint64_t failAt;
        const char* message;
        uint64_t desc = 0x10000;
    } cases[] = {{"no size", 0, 0, "Ring size is not specified"},
                 {"descriptor table", 8, 0x10000, "Fail to setup descriptor table"},
                 {"available ring", 8, 0x20000, "Fail to setup available ring"},
                 {"used ring", 8, 0x30000, "Fail to setup used ring"},
                 // The table runs past the top of the address space: its first page is still probed.
                 {"descriptor table wrapping past the top", 16, 0, "Fail to setup descriptor table",
                  0xFFFFFFFFFFFFFF00ull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entropy e;
        if (c.failAt) e.r.ram.failAt.insert(c.failAt);
        ModernRing ring = e.ring;
        ring.n = c.num;
        ring.desc = c.desc;
        bringUpModern(e.r, ring, kV1);
        EXPECT_NE(std::string::npos, e.r.allMessages().find(std::string("virtio: <vq0-requestq> ") + c.message))
            << e.r.allMessages();
        // The driver's DRIVER_OK write replaces the status, but a broken queue keeps the device
        // from starting.
        EXPECT_EQ(0xFu, e.r.rd(kStatus));
        EXPECT_FALSE(e.mmio->device().activated());
        EXPECT_EQ(3u, e.r.rd(kInterruptStatus));
        EXPECT_EQ(1u, e.r.rd(kConfigGeneration));
    }
}

TEST(ModernVirtio, TheSevenChainFailures) {
    struct Case {
        const char* name;
        std::function<void(ModernRing&)> build; // leaves the head in descriptor 0 or offers itself
        const char* message;
    } cases[] = {
        {"invalid index", [](ModernRing& g) { g.offer(9); }, "Found invalid descriptor index"},
        {"loop",
         [](ModernRing& g) {
             for (uint16_t i = 0; i < 8; ++i) g.descriptor(i, 0x100000 + 16 * i, 16, 1 | 2, uint16_t((i + 1) % 8));
             g.offer(0);
         },
         "Found unexpected loop in descriptor chain"},
        {"nested indirect",
         [](ModernRing& g) {
             g.descriptor(0, 0x40000, 32, 4);
             g.descriptorAt(0x40000, 0, 0x50000, 16, 4);
             g.offer(0);
         },
         "Found unexpected indirect descriptor table"},
        {"huge indirect",
         [](ModernRing& g) {
             g.descriptor(0, 0x40000, 16u * 65536, 4);
             g.offer(0);
         },
         "Too large indirect descriptor table"},
        {"unreadable indirect",
         [](ModernRing& g) {
             g.descriptor(0, 0, 32, 4);
             g.offer(0);
         },
         "Failed to read indirect descriptor table"},
        {"readable after writable",
         [](ModernRing& g) {
             g.descriptor(0, 0x100000, 16, 1 | 2, 1);
             g.descriptor(1, 0x100100, 16, 0);
             g.offer(0);
         },
         "Writeable buffer not follow readable buffer"},
        {"total over 4 GiB",
         [](ModernRing& g) {
             g.descriptor(0, 0x100000, 0x80000000u, 1 | 2, 1);
             g.descriptor(1, 0x100000, 0x80000000u, 2);
             g.offer(0);
         },
         "Too large data buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entropy e(entropyParams(), "VirtioIndirectEntropyTest");
        bringUpModern(e.r, e.ring, kV1 | kIndirect);
        ASSERT_TRUE(e.mmio->device().activated());
        c.build(e.ring);
        e.notify();
        EXPECT_NE(std::string::npos, e.r.allMessages().find(std::string("<vq0-requestq> ") + c.message))
            << e.r.allMessages();
        EXPECT_EQ(0x4Fu, e.r.rd(kStatus));
        EXPECT_EQ(3u, e.r.rd(kInterruptStatus));
        EXPECT_EQ(0u, e.ring.usedIdx());
        // Broken until the driver resets: a further notification serves nothing.
        e.offer(2, {{0x100000, 8, true}});
        e.notify();
        EXPECT_EQ(0u, e.ring.usedIdx());
    }
}

TEST(ModernVirtio, ChainsThatAreAccepted) {
    const std::vector<uint64_t> values = reference(0, 1, 16);
    ASSERT_EQ(16u, values.size());
    Entropy e(entropyParams(), "VirtioIndirectEntropyTest");
    bringUpModern(e.r, e.ring, kV1 | kIndirect);
    // Eight distinct descriptors: the longest chain the ring allows.
    for (uint16_t i = 0; i < 8; ++i) e.ring.descriptor(i, 0x100000 + 8 * i, 8, uint16_t(i < 7 ? 3 : 2), uint16_t(i + 1));
    e.ring.offer(0);
    e.notify();
    ASSERT_EQ(1u, e.ring.usedIdx());
    EXPECT_EQ(std::make_pair(0u, 8u), e.ring.usedElement(0)); // the first writable buffer's length
    EXPECT_EQ(values[0], little64(&e.r.ram.bytes[0x100000]));
    // An indirect table: a zero-length readable buffer, then two writable ones; the used length
    // is the first writable buffer's length.
    e.ring.descriptor(0, 0x40000, 48, 4 | 1, 5); // the indirect descriptor's NEXT is not followed
    e.ring.descriptorAt(0x40000, 0, 0x0, 0, 1, 1);
    e.ring.descriptorAt(0x40000, 1, 0x200000, 24, 3, 2);
    e.ring.descriptorAt(0x40000, 2, 0x300000, 8, 2, 0);
    e.ring.offer(0);
    e.notify();
    ASSERT_EQ(2u, e.ring.usedIdx());
    EXPECT_EQ(std::make_pair(0u, 24u), e.ring.usedElement(1));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(values[1 + k], little64(&e.r.ram.bytes[0x200000 + 8 * k]));
    // An indirect table of 8 bytes holds no descriptor: the chain ends with no buffer.
    e.ring.descriptor(0, 0x40000, 8, 4);
    e.ring.offer(0);
    e.notify();
    ASSERT_EQ(3u, e.ring.usedIdx());
    EXPECT_EQ(std::make_pair(0u, 0u), e.ring.usedElement(2));
    EXPECT_NE(std::string::npos, e.r.allMessages().find("<vq0-requestq> Found no writeable buffer"));
    EXPECT_EQ(0xFu, e.r.rd(kStatus));
    // A first writable buffer above 0xFFFFFFF7 bytes is refused with the limit in sixteen digits,
    // on the device's own stream, and handed back empty.
    e.r.messages.clear();
    e.ring.descriptor(0, 0x100000, 0xFFFFFFF8u, 2);
    e.ring.offer(0);
    e.notify();
    ASSERT_EQ(4u, e.ring.usedIdx());
    EXPECT_EQ(std::make_pair(0u, 0u), e.ring.usedElement(3));
    EXPECT_EQ("virtio: Request buffer length value is too high. Acceptable range: 0 - 0x00000000fffffff7\n",
              e.r.allMessages());
    ASSERT_EQ(1u, e.r.messages.size());
    EXPECT_EQ(0, e.r.messages[0].second) << "a warning";
    EXPECT_EQ(0xFu, e.r.rd(kStatus)) << "the queue goes on";
}

TEST(ModernVirtio, InterruptDecisions) {
    // Event index: the driver's used-event equal to the previous used index interrupts once.
    {
        Entropy e;
        bringUpModern(e.r, e.ring, kV1 | kEventIdx);
        e.ring.usedEvent(0);
        e.offer(0, {{0x100000, 8, true}});
        e.notify();
        EXPECT_EQ(1, e.raises());
        EXPECT_EQ(1u, e.r.rd(kInterruptStatus));
        EXPECT_EQ(1u, e.ring.availEvent()); // the device asks to be told at the next entry
        e.r.wr(kInterruptAck, 1);
        EXPECT_EQ(0u, e.r.rd(kInterruptStatus));
        e.offer(1, {{0x100100, 8, true}});
        e.notify();
        EXPECT_EQ(1, e.raises()) << "used-event not moved: no interrupt";
        e.ring.usedEvent(2);
        e.offer(2, {{0x100200, 8, true}});
        e.notify();
        EXPECT_EQ(2, e.raises());
        EXPECT_EQ(3u, e.ring.usedIdx());
    }
    // Without event index the available flags decide; notify on empty interrupts with no chain.
    struct Case {
        const char* name;
        uint64_t features;
        uint16_t availFlags;
        bool offer;
        int raises;
    } cases[] = {{"interrupt wanted", kV1, 0, true, 1},
                 {"interrupt suppressed", kV1, 1, true, 0},
                 {"empty without notify on empty", kV1, 0, false, 0},
                 {"empty with notify on empty", kV1 | kNotifyOnEmpty, 1, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entropy e;
        bringUpModern(e.r, e.ring, c.features);
        e.ring.availFlags(c.availFlags);
        if (c.offer) e.offer(0, {{0x100000, 8, true}});
        e.notify();
        EXPECT_EQ(c.raises, e.raises());
        if (!c.offer) { EXPECT_NE(std::string::npos, e.r.allMessages().find("virtio: Could not extract buffer")); }
    }
    // The acknowledge keeps bits it is not given and warns about foreign ones.
    Entropy e;
    bringUpModern(e.r, e.ring, kV1);
    e.offer(0, {{0x100000, 8, true}});
    e.notify();
    e.r.wr(kInterruptAck, 4);
    EXPECT_EQ(1u, e.r.rd(kInterruptStatus));
    EXPECT_EQ(mfw::Signal::Set, e.r.levels.back());
    EXPECT_NE(std::string::npos, e.r.allMessages().find("Ignore ACK bits other than QUEUE and CONFIG"));
    e.r.wr(kInterruptAck, 1);
    EXPECT_EQ(mfw::Signal::Clear, e.r.levels.back());
}

TEST(ModernVirtio, OneNotificationServesEveryChainInBatchesOf128) {
    Entropy e(entropyParams(), "VirtioEntropyMMIO", 256);
    bringUpModern(e.r, e.ring, kV1);
    for (uint16_t i = 0; i < 130; ++i) e.offer(i, {{0x100000 + 8ull * i, 8, true}});
    e.r.ram.log.clear();
    e.notify();
    EXPECT_EQ(130u, e.ring.usedIdx());
    for (uint32_t i = 0; i < 130; ++i) ASSERT_EQ(std::make_pair(i, 8u), e.ring.usedElement(i));
    // The used elements reach memory in two writes: the full batch of 128 (with its used index
    // 128), then the last two.
    std::vector<std::pair<uint64_t, uint32_t>> usedWrites;
    for (const auto& l : e.r.ram.log)
        if (l.first == 'W' && l.second.first >= 0x30000 && l.second.first < 0x31000) usedWrites.push_back(l.second);
    const std::vector<std::pair<uint64_t, uint32_t>> expect{
        {0x30004, 1024}, {0x30002, 2}, {0x30004 + 8 * 128, 16}, {0x30002, 2}};
    EXPECT_EQ(expect, usedWrites);
    EXPECT_EQ(1, e.raises());
}

// The push forms a device may use, each step's used index in memory after it: elements wait in
// the batch until published, written out, or pushed past a full batch.
TEST(ModernVirtio, PushFormsPublishAndBatchAsTheySay) {
    Entropy e(entropyParams(), "VirtioEntropyMMIO", 256);
    bringUpModern(e.r, e.ring, kV1);
    mfw_virtio::VirtioQueue& q = *e.mmio->device().queue(0);
    std::vector<mfw_virtio::VirtioUsedElement> many;
    for (uint32_t i = 0; i < 700; ++i) many.emplace_back(i, 100 + i);
    enum Op { Used, Element, Many, Batch, One };
    struct Step {
        const char* what;
        Op op;
        uint32_t count;
        bool flag;
        uint32_t answer;   // taken (Batch) or 1/0 (One)
        uint16_t usedIdx;  // in memory afterwards
        uint32_t queued;   // elements pushed so far
    } steps[] = {
        {"queued", Used, 1, false, 0, 0, 1},
        {"published with the queued one", Used, 1, true, 0, 2, 2},
        {"an element published", Element, 1, true, 0, 3, 3},
        {"many, kept", Many, 3, false, 0, 3, 6},
        {"many, published", Many, 2, true, 0, 8, 8},
        {"a batch taken in part", Batch, 130, false, 128, 136, 136},
        {"the rest fits", Batch, 2, false, 2, 136, 138},
        {"all of them, batch after batch", Batch, 300, true, 300, 136 + 128 + 128, 438},
        {"filling the batch", Batch, 82, false, 82, 392, 520},
        {"a full batch refuses one", One, 1, false, 0, 520, 520},
        {"filling it again", Batch, 128, false, 128, 520, 648},
        {"a full batch keeps one", One, 1, true, 1, 648, 649},
    };
    uint32_t next = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const mfw_virtio::VirtioUsedElement* at = &many[next];
        uint32_t answer = 0;
        switch (s.op) {
        case Used: q.pushUsed(at->first, at->second, s.flag); break;
        case Element: q.pushElement(*at, s.flag); break;
        case Many: q.pushMany(at, s.count, s.flag); break;
        case Batch: answer = q.pushBatch(at, s.count, s.flag); break;
        case One: answer = q.pushOne(*at, s.flag) ? 1 : 0; break;
        }
        if (s.op == Batch || s.op == One) { EXPECT_EQ(s.answer, answer); }
        next += s.op == Batch ? answer : s.op == One ? answer : s.count;
        EXPECT_EQ(s.usedIdx, e.ring.usedIdx());
        EXPECT_EQ(s.queued, q.usedIdx());
    }
    q.flush();
    EXPECT_EQ(649u, e.ring.usedIdx());
    // The last ring's worth of elements sit in their places, in push order.
    for (uint32_t i = 649 - 256; i < 649; ++i) ASSERT_EQ(many[i], e.ring.usedElement(i)) << i;
}

// Each ring field as the queue reads and writes it, against the driver's view of the RAM.
TEST(ModernVirtio, RingFieldOperationsReachTheirPlaces) {
    Entropy e(entropyParams(), "VirtioEntropyMMIO", 8);
    bringUpModern(e.r, e.ring, kV1);
    mfw_virtio::VirtioQueue& q = *e.mmio->device().queue(0);
    e.ring.descriptor(3, 0x123456789ull, 77, 3, 5);
    const mfw_virtio::VirtioDescriptor d = q.readDescriptor(3);
    EXPECT_EQ(0x123456789ull, d.address);
    EXPECT_EQ(77u, d.length);
    EXPECT_EQ(3u, d.flags);
    EXPECT_EQ(5u, d.next);
    e.ring.availFlags(1);
    EXPECT_EQ(1u, q.readAvailFlags());
    for (uint16_t h : {6, 2, 4}) e.ring.offer(h);
    EXPECT_EQ(3u, q.readAvailIdx());
    EXPECT_EQ(4u, q.readAvailEntry(2));
    EXPECT_EQ(6u, q.readAvailEntry(8)) << "positions are taken modulo the size";
    e.ring.usedEvent(0x55);
    EXPECT_EQ(0x55u, q.readUsedEvent());
    q.writeUsedElement(9, 0xABCD, 0x1234);
    EXPECT_EQ(std::make_pair(0xABCDu, 0x1234u), e.ring.usedElement(1));
    q.writeUsedIdx(0x77);
    EXPECT_EQ(0x77u, e.ring.usedIdx());
    q.writeUsedFlags(1);
    EXPECT_EQ(1u, e.r.ram.get16(e.ring.used));
    q.writeAvailEvent(0x99);
    EXPECT_EQ(0x99u, e.ring.availEvent());
}

TEST(ModernVirtio, EntropyKnownAnswers) {
    struct Case {
        uint32_t generator, seed;
        uint64_t first; // the python reference's first value must match this too
    } cases[] = {{0, 1, 0x2545F4914F6CDD1Dull * (1 + (1ull << 25))},
                 {1, 1, 0},
                 {2, 5489, uint64_t(3499211612u) << 32},
                 {2, 1, uint64_t(1791095845u) << 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator);
        const std::vector<uint64_t> values = reference(int(c.generator), c.seed, 700);
        ASSERT_EQ(700u, values.size());
        if (c.generator == 0) { EXPECT_EQ(c.first, values[0]); }
        if (c.generator == 2) { EXPECT_EQ(c.first >> 32, values[0] >> 32); }
        Entropy e(entropyParams({{"generator", std::to_string(c.generator)}, {"seed", std::to_string(c.seed)}}));
        bringUpModern(e.r, e.ring, kV1);
        // 5600 bytes: past the 624-word twist of MT19937 and across one 4 KiB chunk.
        e.offer(0, {{0x100000, 5600, true}});
        e.notify();
        ASSERT_EQ(std::make_pair(0u, 5600u), e.ring.usedElement(0));
        for (size_t k = 0; k < 700; ++k) ASSERT_EQ(values[k], little64(&e.r.ram.bytes[0x100000 + 8 * k])) << k;
        // A device reset continues the sequence.
        bringUpModern(e.r, e.ring, kV1);
        e.ring.availIdx = 0;
        e.offer(0, {{0x200000, 8, true}});
        e.notify();
        const std::vector<uint64_t> more = reference(int(c.generator), c.seed, 701);
        EXPECT_EQ(more[700], little64(&e.r.ram.bytes[0x200000]));
    }
}

// Two threads drawing from one xorshift* device take every state once between them: together
// they get the first values of the seeded sequence, none twice.
TEST(ModernVirtio, EntropyDrawsOnTwoThreadsNeverShareAState) {
    constexpr size_t kEach = 200000;
    const std::vector<uint64_t> values = reference(0, 1, 2 * kEach);
    Entropy e;
    auto& device = dynamic_cast<mfw_virtio::EntropyDevice&>(e.mmio->device());
    std::vector<uint64_t> got[2];
    std::thread threads[2];
    std::atomic<int> ready{0};
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            got[t].reserve(kEach);
            // Both start drawing together, so their draws interleave.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            for (size_t k = 0; k < kEach; ++k) got[t].push_back(device.next());
        });
    for (std::thread& t : threads) t.join();
    std::vector<uint64_t> all(got[0]);
    all.insert(all.end(), got[1].begin(), got[1].end());
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> expected(values);
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(all == expected) << "a state was drawn twice or skipped";
}

TEST(ModernVirtio, EntropyRequestSizes) {
    const std::vector<uint64_t> values = reference(0, 1, 8192 + 8);
    struct Case {
        std::vector<std::tuple<uint64_t, uint32_t, bool>> buffers;
        uint32_t used;
    } cases[] = {
        {{{0x100000, 8, true}}, 8},
        {{{0x100000, 12, true}}, 12},
        {{{0x100000, 16, true}}, 16},
        {{{0x200000, 4, false}, {0x100000, 20, true}}, 20},
        {{{0x100000, 70000, true}}, 65536}, // capped: a request never writes more than 64 KiB
        {{{0x100000, 0x7FFFFFFF, true}}, 65536},
    };
    for (const Case& c : cases) {
        Entropy e;
        bringUpModern(e.r, e.ring, kV1);
        e.r.ram.put64(0x100000 + c.used, 0x5A5A5A5A5A5A5A5Aull);
        e.offer(0, c.buffers);
        e.notify();
        ASSERT_EQ(1u, e.ring.usedIdx());
        EXPECT_EQ(c.used, e.ring.usedElement(0).second);
        for (uint32_t k = 0; k < c.used; ++k)
            ASSERT_EQ(uint8_t(values[k / 8] >> (8 * (k % 8))), e.r.ram.bytes[0x100000 + k]) << c.used << " " << k;
        EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull, little64(&e.r.ram.bytes[0x100000 + c.used])) << "written past the request";
    }
    // A failed write ends the request with used length 0.
    Entropy e;
    bringUpModern(e.r, e.ring, kV1);
    e.r.ram.failAt.insert(0x101000);
    e.offer(0, {{0x100000, 8192, true}});
    e.notify();
    EXPECT_EQ(std::make_pair(0u, 0u), e.ring.usedElement(0));
    EXPECT_NE(std::string::npos, e.r.allMessages().find("virtio: Unable to write to memory"));
}

// Buffer bytes reach memory a value at a time, eight bytes (the last value's share at the end),
// a value that crosses a 4 KiB bound of the target address cut there, each piece one transaction
// with the device's write attributes.
TEST(ModernVirtio, EntropyBytesReachMemoryAValueAtATimeCutAtPageBounds) {
    using Piece = std::pair<uint64_t, uint32_t>;
    struct Case {
        uint64_t address;
        uint32_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        {0x101010, 16, {{0x101010, 8}, {0x101018, 8}}},
        {0x100FFC, 8, {{0x100FFC, 4}, {0x101000, 4}}},
        {0x102000, 20, {{0x102000, 8}, {0x102008, 8}, {0x102010, 4}}},
        {0x103FFE, 12, {{0x103FFE, 2}, {0x104000, 6}, {0x104006, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Entropy e;
        bringUpModern(e.r, e.ring, kV1);
        e.offer(0, {{c.address, c.length, true}});
        e.r.ram.log.clear();
        e.r.ram.words.clear();
        e.notify();
        ASSERT_EQ(1u, e.ring.usedIdx());
        EXPECT_EQ(c.length, e.ring.usedElement(0).second);
        std::vector<Piece> data;
        std::set<uint32_t> writeWords, readWords;
        for (size_t i = 0; i < e.r.ram.log.size(); ++i) {
            const auto& l = e.r.ram.log[i];
            (l.first == 'W' ? writeWords : readWords).insert(e.r.ram.words[i]);
            if (l.second.first >= 0x100000) data.push_back(l.second);
        }
        EXPECT_EQ(c.pieces, data);
        EXPECT_EQ(1u, writeWords.size()) << "data and used ring writes carry one attribute word";
        EXPECT_EQ(1u, readWords.size());
        EXPECT_NE(*writeWords.begin(), *readWords.begin());
    }
}

// A request whose buffer the target refuses part-way answers used length 0; the device writes
// nothing after the value the bus refused, so the rest keeps the driver's bytes, and the next
// request is served whole, from the value after the refused one.
TEST(ModernVirtio, ARefusedEntropyBufferKeepsItsOldBytesPastTheRefusal) {
    const std::vector<uint64_t> values = reference(0, 1, 3 * 512 + 16);
    struct Case {
        uint32_t length;
        uint64_t refused; // the one address the target refuses, a value's first
    } cases[] = {{3 * 4096, 0x101000}, {2 * 4096, 0x100000}, {4096 + 100, 0x101000}, {4096 + 100, 0x101060}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " refused at " + std::to_string(c.refused));
        Entropy e;
        bringUpModern(e.r, e.ring, kV1);
        std::fill_n(e.r.ram.bytes.begin() + 0x100000, 0x10000, uint8_t(0x5A));
        e.r.ram.failAt.insert(c.refused);
        e.offer(0, {{0x100000, c.length, true}});
        e.notify();
        ASSERT_EQ(1u, e.ring.usedIdx());
        EXPECT_EQ(std::make_pair(0u, 0u), e.ring.usedElement(0));
        const uint32_t refusedValue = uint32_t(c.refused - 0x100000) / 8;
        for (uint32_t k = 0; k < refusedValue; ++k)
            ASSERT_EQ(values[k], little64(&e.r.ram.bytes[0x100000 + 8 * k])) << "value " << k;
        // The bus goes on past a refused beat within its burst; the device writes no later value.
        const uint64_t end = 0x100000 + c.length;
        EXPECT_TRUE(std::all_of(e.r.ram.bytes.begin() + long(c.refused + 8), e.r.ram.bytes.begin() + long(end + 16),
                                [](uint8_t b) { return b == 0x5A; }));
        e.r.ram.failAt.clear();
        e.offer(1, {{0x200000, 64, true}});
        e.notify();
        EXPECT_EQ(std::make_pair(1u, 64u), e.ring.usedElement(1));
        EXPECT_EQ(values[refusedValue + 1], little64(&e.r.ram.bytes[0x200000])) << "the generator goes on";
    }
}

TEST(ModernVirtio, DiagnosticsAndRandomSeeds) {
    // Each generator names itself, then the seed: two info lines and nothing else at construction.
    const std::pair<const char*, const char*> generators[] = {
        {"0", "virtio: Selected Random Generator Device: XORSHIFT DEVICE\n"},
        {"1", "virtio: Selected Random Generator Device: RAND48\n"},
        {"2", "virtio: Selected Random Generator Device: MERSENNE\n"}};
    for (const auto& g : generators) {
        Entropy quiet(mfw::Params{{"enabled", "true"}, {"seed", "0x1234"}, {"generator", g.first}, {"diagnostics", "3"}});
        EXPECT_EQ(std::string(g.second) + "virtio: Using seed value: 0x00001234\n", quiet.r.allMessages());
        ASSERT_EQ(2u, quiet.r.messages.size());
        EXPECT_EQ(1, quiet.r.messages[0].second) << "info";
    }
    // Values past the listed ranges are used as given: a generator without a definition names
    // none and gives zeros, which diagnostics above 3 still report.
    Entropy odd(mfw::Params{{"enabled", "true"}, {"seed", "1"}, {"generator", "5"}, {"diagnostics", "9"}});
    EXPECT_EQ("virtio: Using seed value: 0x00000001\n", odd.r.allMessages());
    bringUpModern(odd.r, odd.ring, kV1);
    odd.r.ram.put64(0x100000, 0x5A5A5A5A5A5A5A5Aull);
    odd.r.messages.clear();
    odd.offer(0, {{0x100000, 8, true}});
    odd.notify();
    ASSERT_EQ(1u, odd.ring.usedIdx());
    EXPECT_EQ(0u, little64(&odd.r.ram.bytes[0x100000]));
    EXPECT_EQ("virtio: Generated Number: 0x0000000000000000\n", odd.r.allMessages());
    Entropy loud(mfw::Params{{"enabled", "true"}, {"seed", "1"}, {"diagnostics", "4"}});
    bringUpModern(loud.r, loud.ring, kV1);
    loud.offer(0, {{0x100000, 16, true}});
    loud.notify();
    EXPECT_NE(std::string::npos, loud.r.allMessages().find("virtio: Generated Number: 0x47e4ce4b896cdd1d\n"));
    uint32_t seeds[2];
    for (uint32_t& s : seeds) {
        Entropy r(mfw::Params{{"enabled", "true"}});
        s = static_cast<mfw_virtio::EntropyDevice&>(r.mmio->device()).seed();
        EXPECT_NE(0u, s);
    }
    EXPECT_NE(seeds[0], seeds[1]);
}

TEST(ModernVirtio, LegacyTransportRings) {
    struct Case {
        const char* name;
        uint32_t align;
        bool bigEndian;
        uint64_t used;
    } cases[] = {{"page aligned", 4096, false, 0x11000},
                 {"alignment 0 leaves the used ring unaligned", 0, false, 0x10000 + 16 * 8 + 2 * 8 + 6},
                 {"big-endian target", 4096, true, 0x11000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfw::Params p = entropyParams({{"transport", "legacy"}});
        if (c.bigEndian) p["target_endian"] = "true";
        Entropy e(p);
        ModernRing ring{e.r.ram, 0x10000, 0x10000 + 16 * 8, c.used, 8, c.bigEndian};
        e.r.wr(kStatus, 0);
        e.r.wr(kStatus, 3);
        e.r.wr(kDriverFeatures, 0);
        e.r.wr(kGuestPageSize, 4096);
        e.r.wr(kQueueSel, 0);
        EXPECT_EQ(512u, e.r.rd(kQueueNumMax));
        e.r.wr(kQueueNum, 8);
        e.r.wr(kQueueAlign, c.align);
        e.r.wr(kQueuePfn, 0x10);
        EXPECT_EQ(0u, e.r.rd(kQueueNumMax));
        EXPECT_EQ(0x10u, e.r.rd(kQueuePfn));
        e.r.wr(kStatus, 7);
        ASSERT_TRUE(e.mmio->device().activated());
        ring.descriptor(0, 0x100000, 8, 2);
        ring.offer(0);
        e.notify();
        EXPECT_EQ(1u, ring.usedIdx());
        EXPECT_EQ(std::make_pair(0u, 8u), ring.usedElement(0));
        e.r.wr(kQueuePfn, 0);
        EXPECT_EQ(512u, e.r.rd(kQueueNumMax));
    }
}

TEST(ModernVirtio, ComponentResetKeepsTheDeviceRunning) {
    Entropy e;
    bringUpModern(e.r, e.ring, kV1);
    e.r.wr(kDeviceFeaturesSel, 1);
    EXPECT_EQ(e.ring.desc, e.mmio->registerRead(kQueueDescLow));
    e.r.control.reset(0);
    for (uint32_t reg : {kQueueDescLow, kQueueUsedLow, kQueueSel, kDeviceFeaturesSel, kQueueNum})
        EXPECT_EQ(0u, e.mmio->registerRead(reg)) << std::hex << reg;
    EXPECT_EQ(0xFu, e.r.rd(kStatus));
    // The debugger's write of Status 0 resets the device as the driver's does.
    e.mmio->registerWrite(kStatus, 0);
    EXPECT_EQ(0u, e.r.rd(kStatus));
    EXPECT_FALSE(e.mmio->device().activated());
    // The debug view lists the registers of the transport in use.
    std::vector<std::string> names;
    for (const gen::ShellRegister& s : e.mmio->debugRegisters()) names.push_back(s.name);
    EXPECT_EQ(23u, names.size());
    EXPECT_EQ("ConfigGeneration", names.back());
    Entropy legacy(entropyParams({{"transport", "legacy"}}));
    EXPECT_EQ(18u, legacy.mmio->debugRegisters().size());
}

// A debugger that finds the view in the component's map sees its target name and version, one
// group "Default" of the transport's registers, and no extended-features register to read.
TEST(ModernVirtio, TheDebugViewIsOneDefaultGroupOfTheTransportsRegisters) {
    for (const char* transport : {"modern", "legacy"}) {
        SCOPED_TRACE(transport);
        Entropy e(entropyParams({{"transport", transport}}));
        mfw::MFWControlProtocol::HUVEMap map;
        e.r.control.populateHUVEMap(map, "");
        ASSERT_EQ(1u, map.count("virtio"));
        ASSERT_NE(nullptr, map["virtio"]);
        auto* huve = static_cast<vrtapi::HUVE*>(map["virtio"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
        ASSERT_NE(nullptr, huve);
        vrtapi::HUVETargetFeatures_t f;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEXfaceGetFeatures(&f));
        EXPECT_STREQ("VirtioEntropyMMIO", f.targetName);
        EXPECT_STREQ("0.11.34", f.targetVersion);
        // The view is the transport's own class, made by its setup.
        EXPECT_NE(nullptr, dynamic_cast<mfw_virtio::VirtioMMIODeviceHUVE*>(e.mmio->debugObject()));
        EXPECT_EQ(1u, f.nrRegisterGroups);
        EXPECT_FALSE(f.nExtendedTargetFeaturesRegNumValid);
        vrtapi::HUVERegGroup_t group;
        uint32_t n = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 1, &n, &group));
        ASSERT_EQ(1u, n);
        EXPECT_STREQ("Default", group.name);
        n = 0;
        const vrtapi::HUVEReturn_t second = huve->HUVERegGetGroups(1, 1, &n, &group);
        EXPECT_TRUE(second != vrtapi::HUVE_STATUS_OK || n == 0) << group.name;
    }
}

// The debugger's register listing: which fields each register has on each transport, where they
// sit, and that they take their register's access.
TEST(ModernVirtio, TheDebugViewListsEachRegistersFields) {
    const std::vector<std::string> features{"Any Layout@27", "Ring Indirect Desc@28", "Ring Event Index@29",
                                            "Version 1@32", "IOMMU@33"};
    std::vector<std::string> legacyFeatures = features;
    legacyFeatures.insert(legacyFeatures.begin(), "Notify on Empty@24");
    const std::vector<std::string> interrupts{"Used Ring Update@0", "Configuration Change@1"};
    const struct {
        const char* transport;
        const char* reg;
        std::vector<std::string> fields;
    } cases[] = {
        {"modern", "DeviceFeatures", features},
        {"modern", "DriverFeatures", features},
        {"legacy", "DeviceFeatures", legacyFeatures},
        {"legacy", "DriverFeatures", legacyFeatures},
        {"modern", "InterruptStatus", interrupts},
        {"legacy", "InterruptStatus", interrupts},
        {"modern", "Status", {"Acknowledge@0", "Driver@1", "Driver OK@2", "Features OK@3", "Needs Reset@6", "Failed@7"}},
        {"legacy", "Status", {"Acknowledge@0", "Driver@1", "Driver OK@2", "Failed@7"}},
        {"modern", "QueueNum", {}},
        {"legacy", "QueuePFN", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " " + c.reg);
        Entropy e(entropyParams({{"transport", c.transport}}));
        DebugView view(*e.mmio->debugObject());
        ASSERT_GE(view.find(c.reg), 0);
        EXPECT_EQ(c.fields, view.fields(c.reg));
        const vrtapi::HUVERegInfo_t& reg = view.info(uint32_t(view.find(c.reg)));
        EXPECT_EQ(c.fields.empty() ? vrtapi::HUVE_REGTYPE_Simple : vrtapi::HUVE_REGTYPE_Compound, reg.details.type);
        for (uint32_t m : view.members(reg.regNumber)) {
            EXPECT_EQ(1u, view.info(m).bitsWide);
            EXPECT_EQ(reg.attribute, view.info(m).attribute) << vrtapi::getText(view.info(m).name);
        }
    }
    Entropy e;
    DebugView view(*e.mmio->debugObject());
    EXPECT_EQ(vrtapi::HUVE_REG_READ_ONLY, view.info(uint32_t(view.find("DeviceFeatures", "Version 1"))).attribute);
    EXPECT_EQ("V1.0 compliant", vrtapi::getText(view.info(uint32_t(view.find("DriverFeatures", "Version 1"))).description));
    EXPECT_EQ("Device entered invalid state", vrtapi::getText(view.info(uint32_t(view.find("Status", "Needs Reset"))).description));
}

// A debugger negotiating through fields alone: a field write keeps the other bits of its
// register, a feature field writes the word that holds its bit whatever the selector shows, a
// read-only field refuses; reads follow the device as the driver moves it.
TEST(ModernVirtio, DebuggerFieldsReadAndWriteTheirBits) {
    Entropy e;
    DebugView v(*e.mmio->debugObject());
    auto field = [&](const char* reg, const char* name) {
        const int n = v.find(reg, name);
        EXPECT_GE(n, 0) << reg << "." << name;
        return n;
    };
    // Every field of the two status registers is its register's bit.
    auto agree = [&](const char* what) {
        SCOPED_TRACE(what);
        for (const auto& reg : {std::make_pair("Status", kStatus), std::make_pair("InterruptStatus", kInterruptStatus)})
            for (uint32_t m : v.members(uint32_t(v.find(reg.first))))
                EXPECT_EQ((e.r.rd(reg.second) >> v.info(m).lsbOffset) & 1, v.read(int(m))) << vrtapi::getText(v.info(m).name);
    };
    e.r.wr(kStatus, 0);
    EXPECT_EQ(0u, v.write(field("Status", "Acknowledge"), 1));
    EXPECT_EQ(0u, v.write(field("Status", "Driver"), 1));
    EXPECT_EQ(3u, e.r.rd(kStatus));
    EXPECT_EQ(0u, v.write(field("DriverFeatures", "Version 1"), 1));
    EXPECT_EQ(0u, e.mmio->registerRead(kDriverFeaturesSel));
    EXPECT_EQ(kV1, e.mmio->device().driverFeatures());
    EXPECT_EQ(1u, v.read(field("DriverFeatures", "Version 1")));
    EXPECT_EQ(0u, v.write(field("DriverFeatures", "Ring Event Index"), 1));
    EXPECT_EQ(kV1 | kEventIdx, e.mmio->device().driverFeatures());
    EXPECT_EQ(0u, v.write(field("Status", "Features OK"), 1));
    EXPECT_EQ(0xBu, e.r.rd(kStatus));
    agree("features accepted");
    // The offer: bits of both words, with the low word selected.
    e.r.wr(kDeviceFeaturesSel, 0);
    EXPECT_EQ(1u, v.read(field("DeviceFeatures", "Version 1")));
    EXPECT_EQ(1u, v.read(field("DeviceFeatures", "Any Layout")));
    EXPECT_EQ(0u, v.read(field("DeviceFeatures", "Ring Indirect Desc")));
    EXPECT_EQ(0u, v.read(field("DeviceFeatures", "IOMMU")));
    EXPECT_EQ(uint32_t(vrtapi::HUVE_STATUS_PermissionDenied), v.write(field("DeviceFeatures", "IOMMU"), 1));
    EXPECT_EQ(uint32_t(vrtapi::HUVE_STATUS_PermissionDenied), v.write(field("InterruptStatus", "Used Ring Update"), 1));
    EXPECT_EQ(0x29000000u, e.r.rd(kDeviceFeatures));
    // A queue without a size breaks at QueueReady: the device asks for a reset.
    e.r.wr(kQueueSel, 0);
    e.r.wr(kQueueReady, 1);
    EXPECT_EQ(1u, v.read(field("Status", "Needs Reset")));
    EXPECT_EQ(1u, v.read(field("InterruptStatus", "Configuration Change")));
    agree("queue failed");
    e.r.wr(kInterruptAck, 3);
    // The driver's reset clears what the fields show.
    e.r.wr(kStatus, 0);
    EXPECT_EQ(0u, v.read(field("DriverFeatures", "Version 1")));
    agree("reset");
    // A served request sets the used-ring bit.
    bringUpModern(e.r, e.ring, kV1);
    e.offer(0, {{0x100000, 8, true}});
    e.notify();
    EXPECT_EQ(1u, v.read(field("InterruptStatus", "Used Ring Update")));
    EXPECT_EQ(1u, v.read(field("Status", "Driver OK")));
    agree("served");
}

} // namespace

#include "virtio/modern_pci.h"

namespace {

// The entropy device on the PCI transport (no factory of the board builds this pairing).
struct PciEntropy : mfw_virtio::VirtioPCI {
    PciEntropy(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : VirtioPCI("VirtioEntropyMMIO", name, c, p,
                    [](VirtioPCI& self, pv::RandomContextTransactionGenerator* g, const mfw::Params&) {
                        return std::unique_ptr<mfw_virtio::VirtioDevice>(
                            new mfw_virtio::EntropyDevice(self, g, false, 1, 0, 0));
                    }) {}
};
mfw::ComponentFactory* pciFactory() {
    return new gen::DescribedFactory("VirtioEntropyMMIO", &gen::instantiateComponent<PciEntropy>);
}
const bool pciRegistered = gen::registerComponentFactory("VirtioPciEntropyTest", &pciFactory);

TEST(ModernVirtio, PciTransportDeliversLevelOrMsixByTheFunctionsInfo) {
    ASSERT_TRUE(pciRegistered);
    struct Case {
        const char* name;
        bool sendInfo;
        uint64_t info;
        std::vector<mfw::Signal::State> levels;
    } cases[] = {{"no info: the level line", false, 0, {mfw::Signal::Set, mfw::Signal::Clear}},
                 {"info 2: MSI-X stays off", true, 2, {mfw::Signal::Set, mfw::Signal::Clear}},
                 {"info 3: MSI-X on, vectors unset: nothing", true, 3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r("VirtioPciEntropyTest", {{"enabled", "true"}});
        auto* pci = dynamic_cast<mfw_virtio::VirtioPCI*>(r.component.get());
        ASSERT_NE(nullptr, pci);
        mfw::ValuePort64 info;
        info.connectTo(r.component->findPort("info_s"));
        if (c.sendInfo) info.setValue(c.info);
        EXPECT_NE(nullptr, r.component->lookupPort("msixintr[0]"));
        EXPECT_NE(nullptr, r.component->lookupPort("msixintr[1]"));
        EXPECT_EQ((c.info & 1) != 0, pci->msixEnabled());
        // No register window and no debug view: a debugger lists only its bus master child.
        EXPECT_EQ(nullptr, pci->debugObject());
        mfw::MFWControlProtocol::HUVEMap map;
        r.control.populateHUVEMap(map, "");
        std::vector<std::string> keys;
        for (const auto& e : map) keys.push_back(e.first);
        EXPECT_EQ(keys, std::vector<std::string>{"virtio.dma_master"});
        uint32_t value = 0;
        EXPECT_FALSE(r.bus->read32(0, &value)) << std::hex << value;
        EXPECT_FALSE(r.wr(0x70, 0));
        pci->device().raiseQueueInterrupt(0);
        pci->device().acknowledgeInterrupt(1);
        EXPECT_EQ(c.levels, r.levels);
        EXPECT_TRUE(r.msix.empty());
        // A component reset turns MSI-X off until the next information word.
        r.control.reset(0);
        EXPECT_FALSE(pci->msixEnabled());
    }
}

} // namespace
