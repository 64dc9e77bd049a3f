// The controller component built through its registered factory, reached through a real bus
// master on its "pvbus" port: gating on enabled, widths, the probe answers, reset values and the
// MAC address in IA0-IA5, the interrupt line, and the interface choice.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ethernet/controller.h"
#include "ethernet/controller_config.h"
#include "ethernet/packet_pipe.h"
#include "mfw/analytics.h"
#include "mfw/async_signal.h"
#include "mfw/huve_base.h"
#include "vrtapi/huve_types.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

struct Bench {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> master;
    pv::TransactionGenerator* bus = nullptr;
    mfw::Signal intr;
    std::vector<mfw::Signal::State> levels;

    // `start` false: configured and initialised only, the interconnect and reset left to the test.
    explicit Bench(const mfw::Params& params = {}, bool start = true) {
        eth::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("SMSC_91C111");
        if (!f) throw std::runtime_error("no factory for SMSC_91C111");
        device.reset(f->instantiate("top:smsc_91c111", &ctx, params));
        f->release();
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        intr.setValue.bindFunction([this](mfw::Signal::State s) { levels.push_back(s); });
        intr.connectTo(device->findPort("intr"));
        master.reset(new pv::BusMaster("top.cpu", nullptr));
        master->pvbus_m.connectTo(device->findPort("pvbus"));
        bus = master->control.createTransactionGenerator();
        control.configure(params);
        control.init();
        if (!start) return;
        control.interconnect();
        control.reset(0);
    }
    ~Bench() {
        master.reset();
        control.disconnect();
        control.terminate();
    }
    eth::EthController& eth() { return *dynamic_cast<eth::EthController*>(device.get()); }
    bool read(uint64_t off, unsigned width, uint64_t& v) {
        uint8_t b[8] = {};
        bool ok = false;
        switch (width) {
        case 1: { uint8_t x; ok = bus->read8(off, &x); v = x; break; }
        case 2: { uint16_t x; ok = bus->read16(off, &x); v = x; break; }
        case 4: { uint32_t x; ok = bus->read32(off, &x); v = x; break; }
        default: { uint64_t x; ok = bus->read64(off, &x); v = x; break; }
        }
        (void)b;
        return ok;
    }
    uint64_t rd(uint64_t off, unsigned width) {
        uint64_t v = 0;
        EXPECT_TRUE(read(off, width, v)) << off;
        return v;
    }
    bool wr(uint64_t off, uint32_t v, unsigned width) {
        switch (width) {
        case 1: return bus->write8(off, uint8_t(v));
        case 2: return bus->write16(off, uint16_t(v));
        default: return bus->write32(off, v);
        }
    }
};

} // namespace

TEST(EthController, DisabledAnswersZeroAndIgnoresWrites) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b;
    EXPECT_FALSE(b.eth().enabled());
    for (unsigned w : {1u, 2u, 4u})
        for (uint64_t off : {0x0ull, 0xEull, 0x64ull, 0xFFCull}) EXPECT_EQ(b.rd(off, w), 0u) << off << " width " << w;
    EXPECT_TRUE(b.wr(0xE, 1, 2));
    EXPECT_EQ(b.rd(0xE, 2), 0u);
    uint64_t v;
    EXPECT_FALSE(b.read(0x0, 8, v)) << "8-byte reads end in ABORT even when disabled";
}

TEST(EthController, EnabledWindowResetValuesAndMacAddress) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b(mfw::Params{{"enabled", "true"}, {"mac_address", "02:3A:7C:EF:12:34"}});
    ASSERT_TRUE(b.eth().enabled());
    EXPECT_EQ(b.rd(0xE, 2), 0x3300u) << "bank 0, high byte reads 0x33";
    ASSERT_TRUE(b.wr(0xE, 1, 2));
    struct Case {
        uint64_t offset;
        unsigned width;
        uint64_t value;
    } cases[] = {{0x0, 2, 0xA0B1}, {0x2, 2, 0x1800}, {0x4, 2, 0x3A02}, {0x6, 2, 0xEF7C},
                 {0x8, 2, 0x3412}, {0x4, 1, 0x02}, {0xC, 2, 0x1210}, {0xC, 4, 0x33011210}};
    for (const Case& c : cases) EXPECT_EQ(b.rd(c.offset, c.width), c.value) << std::hex << c.offset;
    ASSERT_TRUE(b.wr(0xE, 3, 2));
    EXPECT_EQ(b.rd(0xA, 2), 0x3391u);
    uint64_t v;
    EXPECT_FALSE(b.read(0x0, 8, v));
    EXPECT_FALSE(b.wr(0x100, 0, 4)) << "past the register file";
}

// The controller's own operations: a MAC address text set later takes effect as the
// parameter's does, the promiscuous setting is kept, the listener's port is the frame port, and
// an ended EEPROM request changes nothing (STORE and RELOAD read 0).
TEST(EthController, ItsOperationsSetTheAddressAndAnswerTheListener) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b(mfw::Params{{"enabled", "true"}, {"promiscuous", "false"}});
    eth::EthController& e = b.eth();
    EXPECT_FALSE(e.promiscuous());
    e.setPromiscuous(true);
    EXPECT_TRUE(e.promiscuous());
    e.setMacAddress("02:11:22:33:44:55");
    EXPECT_EQ(std::vector<uint8_t>(e.macAddress(), e.macAddress() + 6),
              (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    eth::PktInterface::Listener& listener = e;
    EXPECT_EQ(listener.EthernetPort(), e.ethernetPort());
    EXPECT_EQ(static_cast<mfw::Port*>(e.ethernetPort()), &b.device->findPort("eth"));
    ASSERT_TRUE(b.wr(0xE, 1, 2));
    ASSERT_TRUE(b.wr(0xC, 0x1211, 2));
    e.eepromDone();
    EXPECT_EQ(b.rd(0xC, 2), 0x1210u);
}

// The platform hands the component every listed default, the MAC address text included: the
// listing shows the address derived from the host, and that text does not hide ethernet_mac.
// Any other text, the fixed bytes of the derived address' first form included, is the address.
TEST(EthController, ListedDefaultMacAddressIsTheHostDerivedOne) {
    unsetenv("KELVANE_ETH_INTERFACE");
    uint8_t derived[6];
    eth::defaultMacAddress(derived);
    const std::string listed = eth::macText(derived);
    {
        mfw::ComponentFactory* f = gen::newComponentFactory("SMSC_91C111");
        ASSERT_TRUE(f);
        const mfw::SubcomponentInfo* own = f->findSubcomponent("");
        ASSERT_TRUE(own);
        std::string text;
        for (uint32_t i = 0; i < own->parameterCount; ++i)
            if (std::string(own->parameterInfos[i].name) == "mac_address") text = own->parameterInfos[i].defaultString;
        f->release();
        EXPECT_EQ(text, listed);
    }
    struct Case {
        mfw::Params params;
        std::string mac;
    } cases[] = {
        {{{"enabled", "true"}}, eth::macText(derived)},
        {{{"enabled", "true"}, {"mac_address", listed}}, listed},
        {{{"enabled", "true"}, {"mac_address", "02:3a:7c:ef:00:02"}}, "02:3a:7c:ef:00:02"},
        {{{"enabled", "true"}, {"mac_address", "02:3a:7c:ef:12:34"}}, "02:3a:7c:ef:12:34"},
        // mac_address, when given, wins over its second name, also with the listed default text.
        {{{"enabled", "true"}, {"mac_address", listed}, {"ethernet_mac", "12:34:56:78:9a:bc"}}, listed},
        {{{"enabled", "true"}, {"ethernet_mac", "12:34:56:78:9a:bc"}}, "12:34:56:78:9a:bc"},
        {{{"enabled", "true"}, {"mac_address", "0a:0b:0c:0d:0e:0f"}, {"ethernet_mac", "12:34:56:78:9a:bc"}},
         "0a:0b:0c:0d:0e:0f"},
    };
    for (const Case& c : cases) {
        Bench b(c.params);
        ASSERT_TRUE(b.wr(0xE, 1, 2));
        uint8_t mac[6];
        for (unsigned k = 0; k < 3; ++k) {
            const uint64_t half = b.rd(0x4 + 2 * k, 2);
            mac[2 * k] = uint8_t(half);
            mac[2 * k + 1] = uint8_t(half >> 8);
        }
        EXPECT_EQ(eth::macText(mac), c.mac) << c.params.size() << " parameters";
    }
}

TEST(EthController, ProbeOffsetsWithNotLan911x) {
    unsetenv("KELVANE_ETH_INTERFACE");
    for (bool probe : {false, true}) {
        Bench b(mfw::Params{{"enabled", "true"}, {"not_lan911x", probe ? "true" : "false"}});
        uint64_t v = 7;
        EXPECT_EQ(b.read(0x64, 4, v), probe);
        if (probe) { EXPECT_EQ(v, 0xFFFFFFFFu); }
        v = 7;
        EXPECT_EQ(b.read(0x84, 4, v), probe);
        if (probe) { EXPECT_EQ(v, 0u); }
    }
}

TEST(EthController, InterruptLineFollowsStatusAndMask) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b(mfw::Params{{"enabled", "true"}});
    ASSERT_TRUE(b.wr(0xE, 2, 2));
    b.levels.clear();
    ASSERT_TRUE(b.wr(0xD, 0x04, 1)); // TX_EMPTY is set after reset
    ASSERT_FALSE(b.levels.empty());
    EXPECT_EQ(b.levels.back(), mfw::Signal::Set);
    ASSERT_TRUE(b.wr(0xD, 0x00, 1));
    EXPECT_EQ(b.levels.back(), mfw::Signal::Clear);
}

// cache_size is read as an unsigned 32-bit number and the packet memory rounds it up to 2 KiB
// units, which MIR shows in both bytes; 0 and sizes past what MIR counts have their own answer.
TEST(EthController, PacketMemorySizeIsTheGivenNumber) {
    unsetenv("KELVANE_ETH_INTERFACE");
    struct Case {
        const char* text;
        uint64_t mir;
    } cases[] = {{"100", 0x0101},    {"true", 0x0101}, {"4096", 0x0202},     {"200000", 0x6262},
                 {"0x4000", 0x0808}, {"0", 0x0404},    {"0x100000", 0xFFFF}, {"-1", 0xFFFF}};
    for (const Case& c : cases) {
        Bench b(mfw::Params{{"enabled", "true"}, {"cache_size", c.text}});
        ASSERT_TRUE(b.wr(0xE, 0, 2));
        EXPECT_EQ(b.rd(0x8, 2), c.mir) << c.text;
    }
}

// The controller works with the booleans a debugger reads back, by the framework's words ("off"
// and "no" switch nothing on); the packet memory takes the number given, within what MIR counts,
// and cache_size reads back as that memory, whatever range the number came in.
TEST(EthController, SettingsAreTheValuesADebuggerReadsBack) {
    unsetenv("KELVANE_ETH_INTERFACE");
    struct Case {
        const char* name;
        const char* text;
        int64_t back;
        bool enabled;
        uint32_t memory;
        bool probeAnswered; // a read at 0x64 of an enabled controller
    } cases[] = {
        {"enabled", "off", 0, false, 8192, false},
        {"enabled", "no", 0, false, 8192, false},
        {"enabled", "TRUE", 1, true, 8192, false},
        {"cache_size", "-1", 255 * 2048, true, 255 * 2048, false},
        {"cache_size", "4294967295", 255 * 2048, true, 255 * 2048, false},
        {"cache_size", "4096", 4096, true, 4096, false},
        {"cache_size", "200000", 200000, true, 200000, false},
        {"cache_size", "0", 8192, true, 8192, false},
        {"cache_size", "0x4000", 0x4000, true, 0x4000, false},
        {"not_lan911x", "off", 0, true, 8192, false},
        {"not_lan911x", "Yes", 1, true, 8192, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        mfw::Params params{{c.name, c.text}};
        params.emplace("enabled", "true");
        Bench b(params);
        auto& shell = dynamic_cast<gen::ComponentShell&>(b.eth());
        int64_t back = -1;
        ASSERT_EQ(shell.parameter_read_func(shell.parameter_name_to_id(c.name), &back), 0u);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(b.eth().enabled(), c.enabled);
        EXPECT_EQ(b.eth().packetMemoryBytes(), c.memory);
        // An enabled controller's cache_size reads back as the packet memory it uses; a disabled
        // one reads no parameter but enabled, and shows the listed default.
        int64_t size = -1;
        ASSERT_EQ(shell.parameter_read_func(shell.parameter_name_to_id("cache_size"), &size), 0u);
        EXPECT_EQ(size, c.enabled ? int64_t(c.memory) : 65536);
        // A disabled controller's window reads 0; an enabled one's bank register 0x33 above.
        EXPECT_EQ(b.rd(0xE, 2), c.enabled ? 0x3300u : 0u);
        if (!c.enabled) continue;
        uint64_t v = 7;
        EXPECT_EQ(b.read(0x64, 4, v), c.probeAnswered);
    }
}

// A debugger numbers the parameters from 1, in their listed order, and reads each by its number.
TEST(EthController, TheDebuggerNumbersTheParametersFromOne) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b(mfw::Params{{"enabled", "true"}, {"cache_size", "0x4000"}});
    mfw::HUVEBase* view = b.eth().debugObject();
    ASSERT_TRUE(view);
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < 8; ++i) {
        vrtapi::HUVEParameterInfo_t p;
        uint32_t actual = 0;
        if (view->HUVEGetParameters(i, 1, &actual, &p) != vrtapi::HUVE_STATUS_OK || actual != 1) break;
        listed.push_back(std::to_string(p.id) + " " + vrtapi::getText(p.name));
    }
    EXPECT_EQ((std::vector<std::string>{"1 enabled", "2 mac_address", "3 promiscuous", "4 cache_size",
                                        "5 not_lan911x"}),
              listed);
    auto& shell = dynamic_cast<gen::ComponentShell&>(b.eth());
    int64_t back = -1;
    ASSERT_EQ(shell.parameter_read_func(4, &back), 0u);
    EXPECT_EQ(back, 0x4000);
}

TEST(EthController, DebugViewReadsAndWritesByIndex) {
    unsetenv("KELVANE_ETH_INTERFACE");
    for (bool enabled : {false, true}) {
        Bench b(mfw::Params{{"enabled", enabled ? "true" : "false"}, {"mac_address", "02:3A:7C:EF:12:34"}});
        mfw::HUVEBase* view = b.eth().debugObject();
        ASSERT_NE(view, nullptr);
        // Entries in view order: 9 is IA0_1, 19 FIFO_PORTS, 29 REVISION.
        struct Case {
            uint32_t entry;
            uint16_t value;
        } cases[] = {{7, 0xA0B1}, {9, 0x3A02}, {11, 0x3412}, {29, 0x3391}, {16, 0x00}};
        for (const Case& c : cases) {
            vrtapi::HUVEReg_t reg;
            reg.regNumber = c.entry;
            uint32_t n = 0;
            ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view->HUVERegRead(1, &reg, &n, 0)) << c.entry;
            EXPECT_EQ(reg.bytes[0] | reg.bytes[1] << 8, enabled ? c.value : 0) << c.entry;
        }
        vrtapi::HUVEReg_t reg;
        reg.regNumber = 12; // GP
        reg.bytes[0] = 0x34;
        reg.bytes[1] = 0x12;
        uint32_t n = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view->HUVERegWrite(1, &reg, &n, 0));
        ASSERT_TRUE(b.wr(0xE, 1, 2));
        EXPECT_EQ(b.rd(0xA, 2), enabled ? 0x1234u : 0u);
    }
}

// A debugger's access with side effects is the target's own, in the register's bank; without
// them a read of DATA shows the last byte read and moves nothing.
TEST(EthController, DebugViewAccessesWithSideEffectsAreBanked) {
    unsetenv("KELVANE_ETH_INTERFACE");
    Bench b(mfw::Params{{"enabled", "true"}});
    mfw::HUVEBase* view = b.eth().debugObject();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(b.wr(0xE, 2, 2));
    ASSERT_TRUE(b.wr(0x0, 0x20, 1)); // allocate
    const uint64_t pn = b.rd(0x3, 1);
    ASSERT_LT(pn, 64u);
    ASSERT_TRUE(b.wr(0x2, uint32_t(pn), 1));
    ASSERT_TRUE(b.wr(0x6, 0x4000, 2)); // AUTO INCR, write
    ASSERT_TRUE(b.wr(0x8, 0x44332211, 4));
    ASSERT_TRUE(b.wr(0x6, 0x6000, 2)); // AUTO INCR, read
    ASSERT_TRUE(b.wr(0xE, 0, 2));
    // Entries in view order: 19 POINTER, 20 DATA.
    auto viewRead = [&](uint32_t entry, uint8_t sideEffects) {
        vrtapi::HUVEReg_t reg;
        reg.regNumber = entry;
        uint32_t n = 0;
        EXPECT_EQ(vrtapi::HUVE_STATUS_OK, view->HUVERegRead(1, &reg, &n, sideEffects)) << entry;
        return uint32_t(reg.bytes[0] | reg.bytes[1] << 8);
    };
    EXPECT_EQ(viewRead(20, 1), 0x2211u) << "two packet bytes, as the target reads them";
    EXPECT_EQ(viewRead(19, 0), 0x6002u) << "the pointer moved by two";
    EXPECT_EQ(b.rd(0xE, 2), 0x3300u) << "the target's bank is back";
    EXPECT_EQ(viewRead(20, 0), 0x2222u) << "without side effects: the last byte read";
    EXPECT_EQ(viewRead(19, 0), 0x6002u);
    vrtapi::HUVEReg_t reg;
    reg.regNumber = 19;
    reg.bytes[0] = 0x00;
    reg.bytes[1] = 0x60;
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view->HUVERegWrite(1, &reg, &n, 1));
    EXPECT_EQ(b.rd(0xE, 2), 0x3300u);
    EXPECT_EQ(viewRead(20, 1), 0x2211u) << "the pointer written back, the same bytes again";
    // The bank select is the target's own in every bank.
    reg.regNumber = 6; // Bank0 BANK
    reg.bytes[0] = 3;
    reg.bytes[1] = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view->HUVERegWrite(1, &reg, &n, 1));
    EXPECT_EQ(b.rd(0xE, 2), 0x3303u);
    EXPECT_EQ(viewRead(23, 1), 0x3303u) << "Bank2 BANK";
}

// Each controller made sends one usage record to the engine's analytics port.
TEST(EthController, InstantiationSendsOneUsageRecordToTheEngine) {
    struct Engine : mfw::ComponentWithPorts {
        Engine() : mfw::ComponentWithPorts("engine") {
            port.track_data.bindFunction([this](const std::string& c, const std::string& n) {
                records.push_back(c + "/" + n);
                return true;
            });
            publishPort("$analytics", &port);
        }
        mfw::AnalyticsPort port;
        std::vector<std::string> records;
    };
    struct WithEngine : vp_testing::ModelContext {
        using vp_testing::ModelContext::ModelContext;
        mfw::ComponentBase* getSimulationEngine() override { return engine; }
        mfw::ComponentBase* engine = nullptr;
    };
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    WithEngine ctx(ctrl.get_scheduler_mapping());
    Engine engine;
    ctx.engine = &engine;
    eth::linkModels();
    mfw::ComponentFactory* f = gen::newComponentFactory("SMSC_91C111");
    ASSERT_NE(f, nullptr);
    std::unique_ptr<mfw::ComponentBase> a(f->instantiate("top:eth0", &ctx, {}));
    std::unique_ptr<mfw::ComponentBase> b(f->instantiate("top:eth1", &ctx, {{"enabled", "true"}}));
    f->release();
    EXPECT_EQ(engine.records, (std::vector<std::string>{"QevIP/SMSC_91C111", "QevIP/SMSC_91C111"}));
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// Whole words to the data register take a way of their own: the packet memory, the pointer, the
// status and the interrupt line end as with the same bytes written by halves or one by one, and
// a mask the debugger set raises the line at the first word.
// From the packet's start, and from an offset where one word runs past the end of its page.
TEST(EthController, DataWordsLandAsTheSameBytesByHalvesAndBytes) {
    unsetenv("KELVANE_ETH_INTERFACE");
    struct Result {
        std::vector<uint8_t> packet;
        uint64_t pointer = 0, status = 0;
        std::vector<mfw::Signal::State> levels;
    };
    auto run = [](unsigned width, uint32_t start) {
        Bench b(mfw::Params{{"enabled", "true"}});
        EXPECT_TRUE(b.wr(0xE, 2, 2));
        EXPECT_TRUE(b.wr(0x0, 1 << 5, 1)); // allocate
        const uint64_t pn = b.rd(0x3, 1);
        EXPECT_FALSE(pn & 0x80);
        EXPECT_TRUE(b.wr(0x2, uint32_t(pn), 1));
        EXPECT_TRUE(b.wr(0x6, 0x4000 | start, 2)); // auto-increment from `start`
        const uint32_t mask = eth::reg::TX_EMPTY_INT;
        b.eth().registers().debugWrite(45, &mask, 1);
        b.levels.clear();
        for (unsigned i = 0; i < 64; i += width) {
            uint32_t v = 0;
            for (unsigned k = 0; k < width; ++k) v |= uint32_t(uint8_t((i + k) * 7 + 3)) << (8 * k);
            EXPECT_TRUE(b.wr(0x8 + (i % 4), v, width));
        }
        Result r;
        r.levels = b.levels;
        const eth::MMU& mmu = b.eth().registers().mmu();
        const uint8_t* at = mmu.memory() + size_t(mmu.slot(unsigned(pn & 63), 0)) * eth::MMU::kPageBytes;
        r.packet.assign(at, at + eth::MMU::kPageBytes);
        r.pointer = b.rd(0x6, 2);
        r.status = b.rd(0xC, 1);
        return r;
    };
    for (const uint32_t start : {0x00u, 0xE2u}) {
        const Result words = run(4, start), halves = run(2, start), bytes = run(1, start);
        for (unsigned i = 0; i < 64 && start + i < eth::MMU::kPageBytes; ++i)
            EXPECT_EQ(words.packet[start + i], uint8_t(i * 7 + 3)) << start << " " << i;
        EXPECT_EQ(words.packet, halves.packet) << start;
        EXPECT_EQ(words.packet, bytes.packet) << start;
        EXPECT_EQ(words.pointer, 0x4040u + start) << start;
        EXPECT_EQ(words.pointer, halves.pointer) << start;
        EXPECT_EQ(words.pointer, bytes.pointer) << start;
        EXPECT_EQ(words.status, halves.status) << start;
        EXPECT_EQ(words.status, bytes.status) << start;
        ASSERT_FALSE(words.levels.empty()) << start;
        EXPECT_EQ(words.levels.front(), mfw::Signal::Set) << start;
        EXPECT_EQ(words.levels, halves.levels) << start;
        EXPECT_EQ(words.levels, bytes.levels) << start;
    }
}

// The host packet interface is made once, at interconnect, by the name chosen there: before it
// the controller holds none.
TEST(EthController, TheHostInterfaceIsMadeOnceAtInterconnect) {
    struct Case {
        const char* variable; // KELVANE_ETH_INTERFACE, or unset
        bool enabled;
        bool vep;
    } cases[] = {{nullptr, true, true}, {nullptr, false, false}, {"none", true, false}, {"other", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "unset") + (c.enabled ? ", enabled" : ""));
        if (c.variable) setenv("KELVANE_ETH_INTERFACE", c.variable, 1);
        else unsetenv("KELVANE_ETH_INTERFACE");
        Bench b(mfw::Params{{"enabled", c.enabled ? "true" : "false"}}, false);
        EXPECT_EQ(nullptr, b.eth().hostInterface().interface());
        b.control.interconnect();
        b.control.reset(0);
        eth::PktInterface* chosen = b.eth().hostInterface().interface();
        ASSERT_NE(nullptr, chosen);
        EXPECT_EQ(c.vep, dynamic_cast<eth::PktVirtualEthernet*>(chosen) != nullptr);
        EXPECT_EQ(!c.vep, dynamic_cast<eth::PktNone*>(chosen) != nullptr);
        EXPECT_EQ(c.vep, b.eth().hostInterface().synchronous());
    }
    unsetenv("KELVANE_ETH_INTERFACE");
}

namespace {

// The tests' packet-pipe server (python3 on 127.0.0.1): its port, and at the end one line per
// message it received.
struct PipeServer {
    FILE* out = nullptr;
    std::string port;
    explicit PipeServer(const char* mode) {
        out = popen((std::string("python3 ") + PIPE_SERVER + " " + mode).c_str(), "r");
        char line[64] = {};
        if (out && std::fgets(line, sizeof line, out)) port = std::to_string(std::atoi(line));
    }
    std::vector<std::string> finish() {
        std::vector<std::string> lines;
        char line[8192];
        while (out && std::fgets(line, sizeof line, out)) lines.emplace_back(line);
        if (out) pclose(out);
        out = nullptr;
        return lines;
    }
    ~PipeServer() { finish(); }
};

} // namespace

// Loopback through TCR EPH_LOOP turns the pipe's receiver off; switching it off again gives the
// pipe the receive enable RCR RXEN last set, also when RXEN changed while loopback was on. The
// server sees each change as a setup block, receive enable in byte 9.
TEST(EthController, LoopbackRestoresTheReceiveEnableLastWritten) {
    PipeServer server("listen");
    ASSERT_NE("0", server.port);
    setenv("KELVANE_ETH_INTERFACE", ("pipe:127.0.0.1:" + server.port).c_str(), 1);
    auto b = std::make_unique<Bench>(mfw::Params{{"enabled", "true"}});
    unsetenv("KELVANE_ETH_INTERFACE");
    ASSERT_NE(nullptr, dynamic_cast<eth::PktPipe*>(b->eth().hostInterface().interface()));
    ASSERT_TRUE(b->wr(0xE, 0, 2)); // bank 0: TCR at 0, RCR at 4
    const uint32_t rxen = 1u << 8, loop = 1u << 13;
    struct Step {
        uint64_t offset;
        uint32_t value;
    } steps[] = {{0x4, rxen}, {0x0, loop}, {0x0, 0}, {0x0, loop}, {0x4, 0}, {0x0, 0}};
    for (const Step& s : steps) ASSERT_TRUE(b->wr(s.offset, s.value, 2));
    b.reset(); // disconnect closes the pipe, and the server prints what it received
    std::string enables;
    for (const std::string& line : server.finish())
        if (line.rfind("msg 1 28 ", 0) == 0 && line.size() >= 9 + 20) enables += line.substr(9 + 18, 2) + " ";
    ASSERT_GE(enables.size(), 18u) << enables;
    // RXEN on; loopback on and off; loopback on, RXEN off meanwhile, loopback off.
    EXPECT_EQ("01 00 01 00 00 00 ", enables.substr(enables.size() - 18)) << enables;
}

namespace {

// The framework's neutral scheduler, telling which callbacks asynchronous signals queue with it.
struct CallbackNames : mfw::v1_scheduler::SchedulerInterfaceForComponents {
    std::mutex lock;
    std::vector<std::string> names;
    void addCallback(mfw::v1_scheduler::SchedulerCallback* c) override {
        std::lock_guard<std::mutex> hold(lock);
        names.emplace_back(c->getName() ? c->getName() : "");
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> hold(lock);
        return names;
    }
};

} // namespace

// A frame from the pipe's receiver thread reaches the simulation thread through the async signal
// "EthController::packet_received": its callback is queued under that name.
TEST(EthController, AFrameFromThePipeIsHandedOverByTheSignalPacketReceived) {
    PipeServer server("exchange");
    ASSERT_NE("0", server.port);
    CallbackNames scheduler;
    {
        vp_testing::ModelContext ctx{&scheduler};
        mfw::AsyncSignal named("EthController::packet_received", &ctx);
        setenv("KELVANE_ETH_INTERFACE", ("pipe:127.0.0.1:" + server.port).c_str(), 1);
        eth::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("SMSC_91C111");
        ASSERT_TRUE(f);
        std::unique_ptr<mfw::ComponentBase> device(f->instantiate("top:smsc_91c111", &ctx, {{"enabled", "true"}}));
        f->release();
        mfw::MFWControlProtocol control;
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        control.configure({{"enabled", "true"}});
        control.init();
        control.interconnect();
        unsetenv("KELVANE_ETH_INTERFACE");
        // Bounded only to catch a hang: the frame is on its way over the loopback.
        for (int i = 0; i < 1000 && scheduler.heard().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<std::string> heard = scheduler.heard();
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(named.getHierarchicalName(), heard[0]);
        control.disconnect();
        control.terminate();
    }
}
