/*
 * Tests the bus filter components from the outside: a Harness creates one by type name, a bus
 * master sends reads and writes through it, and a recording sink shows the address, attributes and
 * data that came out. Control signals and parameters are changed between accesses to prove that
 * cached routes follow them. Later tests put a RAM behind a filter to count how often a route is
 * decided and whether direct access survives. The last ones check what a debugger is told about
 * each type, including the OR gates and memory elements.
 */
#include <gtest/gtest.h>

#include <utility>

#include "gen/component_shell.h"
#include "interconnect/bus_filters.h"
#include "interconnect_test_util.h"

using ictest::Harness;
using pv::TransactionAttributes;
using Quorvel_Top_NMS::Signal_93;

namespace {
constexpr uint32_t kPriv = TransactionAttributes::PRIVILEGED;
constexpr uint32_t kNS = TransactionAttributes::NON_SECURE;
constexpr uint32_t kExcl = TransactionAttributes::EXCLUSIVE;

// The cast yields null for a component that is not a ComponentShell, and the result is
// dereferenced unchecked, so use this only with types built on that shell.
gen::ComponentShell& shell(Harness& h) { return *dynamic_cast<gen::ComponentShell*>(h.component.get()); }

// Starting from -1 keeps a failed read that leaves v untouched from passing for a stored zero.
// Status 0 means success.
int64_t readParam(Harness& h, uint32_t id) {
    int64_t v = -1;
    EXPECT_EQ(shell(h).parameter_read_func(id, &v), 0u);
    return v;
}

// The fixed masterId of 7 gives the tests a recognisable value to look for at the sink, showing
// that a filter which rewrites the attribute word leaves the master's identity alone.
void setAttributes(pv::TransactionGenerator& g, uint32_t word) {
    TransactionAttributes a;
    a.attributeWord = word;
    a.masterId = 7;
    g.setTransactionAttributes(a);
}
} // namespace

// The cases pair the exclusive bit with other bits, leave it out, and send an empty word, in both
// directions. For example, kExcl | kPriv | 0x33 must arrive as kPriv | 0x33, while kPriv | kNS |
// 0x5 must arrive unchanged.
TEST(BusSquashers, ExclusiveBitClearedEverythingElseKept) {
    Harness h("PVBusExclusiveSquasher", {});
    h.start();
    auto& bus = h.bus();
    struct Case {
        uint32_t word;
        bool write;
    } cases[] = {{kExcl | kPriv | 0x33, true}, {kExcl | kNS, false}, {kPriv | kNS | 0x5, false}, {0, true}};
    for (const Case& c : cases) {
        setAttributes(bus, c.word);
        h.sink.readValue = 0xA5A5A5A5;
        if (c.write) {
            ASSERT_TRUE(bus.write32(0x40001000, 0x1234));
            EXPECT_EQ(h.sink.last().data, 0x1234u);
        } else {
            uint32_t v = 0;
            ASSERT_TRUE(bus.read32(0x40001000, &v));
            EXPECT_EQ(v, 0xA5A5A5A5u);
        }
        EXPECT_EQ(h.sink.last().address, 0x40001000u);
        EXPECT_EQ(h.sink.last().attributes, c.word & ~kExcl) << std::hex << c.word;
        EXPECT_EQ(h.sink.last().masterId, 7u);
    }
    // The slave's result reaches the master unchanged.
    h.sink.result = pv::Tx_Result::ABORT;
    // The word carries the exclusive bit, so this failure passes back through a route on which the
    // filter does modify the access.
    setAttributes(bus, kExcl);
    EXPECT_FALSE(bus.write32(0x40002000, 1));
}

// Diagnostics given at construction are limited: "9" is stored as 4. The line is expected for both
// attribute words, so an access that was already non-secure is reported too. The disabled case has
// diagnostics at 4 and still prints nothing, because there the filter modifies nothing.
TEST(BusSquashers, SecureSquasherForcesNonSecureWhileEnabled) {
    struct Case {
        const char* enable;
        const char* diagnostics;
        bool expectNS;
        bool expectLine;
        int64_t storedDiagnostics;
    } cases[] = {{"true", "0", true, false, 0},
                 {"true", "9", true, true, 4},
                 {"false", "4", false, false, 4},
                 {"true", "1", true, true, 1}};
    for (const Case& c : cases) {
        Harness h("PVBusSecureSquasher", {{"enable", c.enable}, {"diagnostics", c.diagnostics}}, "mcp");
        h.start();
        EXPECT_EQ(readParam(h, 0x10000000), c.storedDiagnostics);
        auto& bus = h.bus();
        for (uint32_t word : {kPriv, kPriv | kNS}) {
            setAttributes(bus, word);
            testing::internal::CaptureStdout();
            uint32_t v = 0;
            ASSERT_TRUE(bus.read32(0x1000 * (word >> 10), &v));
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(h.sink.last().attributes, c.expectNS ? (word | kNS) : word);
            EXPECT_EQ(out, c.expectLine ? "mcp: modified access to non-secure.\n" : "") << c.enable << c.diagnostics;
        }
    }
}

// Parameters can be accessed by id without starting the component. The statuses told apart here
// are 0 for success, 1 for an id the type does not define, and 3 for a null value pointer.
TEST(BusSquashers, ParameterAccessByIdAndUndefinedIds) {
    Harness h("PVBusSecureSquasher", {});
    int64_t five = 5, zero = 0;
    EXPECT_EQ(shell(h).parameter_write_func(0x10000000, &five), 0u);
    EXPECT_EQ(readParam(h, 0x10000000), 5); // no range check at run time
    EXPECT_EQ(shell(h).parameter_write_func(0x100000B7, &zero), 0u);
    EXPECT_EQ(readParam(h, 0x100000B7), 0);
    EXPECT_EQ(shell(h).parameter_read_func(0x10000000, nullptr), 3u);
    testing::internal::CaptureStdout();
    int64_t v = 0;
    EXPECT_EQ(shell(h).parameter_read_func(0x10000001, &v), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__PVBusSecureSquasher::parameter_read_func: undefined parameter id '0x10000001'\n");

    // The same id that the secure squasher accepts is undefined for this type, so ids are valid
    // per type. The error text names the class and the function that was called.
    Harness x("PVBusExclusiveSquasher", {});
    testing::internal::CaptureStdout();
    EXPECT_EQ(shell(x).parameter_write_func(0x10000000, &five), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Component__PVBusExclusiveSquasher::parameter_write_func"),
              std::string::npos);
}

// These integer parameters are 32-bit words: a wider debugger write keeps the low 32 bits.
TEST(BusFilters, ParametersAreHeldAs32BitWords) {
    const std::pair<const char*, uint32_t> params[] = {{"PVBusSecureSquasher", 0x10000000},
                                                       {"Vanda2_Privileged_to_Secure_Mapper", 0x10000000},
                                                       {"WYQ_204_MemoryElement", 0x10000099}};
    for (auto [type, id] : params) {
        Harness h(type, {});
        // 0x1ffffffff loses its bit 32, and -1 has all of its low 32 bits set, so both come back
        // as 0xffffffff. That is the positive number 4294967295 and not -1: the word is widened
        // without sign extension.
        for (int64_t wide : {int64_t(0x1ffffffff), int64_t(-1)}) {
            EXPECT_EQ(shell(h).parameter_write_func(id, &wide), 0u) << type;
            EXPECT_EQ(readParam(h, id), 0xffffffff) << type << " " << wide;
        }
    }
}

// With the base held as 0x2B000000 and a size of 0x100000, the window runs from 0x2B000000 to
// 0x2B0FFFFF. Inside it, address_bits replaces everything from bit 24 upwards, bits 15 to 12 are
// dropped and the rest is kept. So with 0x12, the address 0x2B0FFFFC becomes 0x120F0FFC.
TEST(AddressTranslator, WindowMovesWithEveryPageKept) {
    Harness h("Vanda2_AddrTran", {{"base_addr", "0x12B000000"}, {"block_size", "0x100000"}});
    h.start();
    EXPECT_EQ(readParam(h, 0x100000A7), 0x2B000000); // the member keeps the low 32 bits
    auto& bus = h.bus();
    Signal_93& enable = h.signal("enable");
    Quorvel_Top_NMS::Value_93 bits;
    bits.connectTo(h.component->findPort("address_bits"));

    struct Case {
        uint64_t in;
        uint64_t out;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            uint32_t v = 0;
            ASSERT_TRUE(bus.read32(c.in, &v)) << std::hex << c.in;
            EXPECT_EQ(h.sink.last().address, c.out) << std::hex << c.in;
        }
    };
    // Never enabled: everything passes, the window included.
    check({{0x2B0A0120, 0x2B0A0120}});
    bits.setValue(0x12);
    enable.setValue(mfw::Signal::Set);
    // The last three cases sit just outside the window: the word below it, the first address after
    // it, and the base as it was configured, before its upper bits were cut off. They must pass
    // unchanged.
    check({{0x2B0A0120, 0x120A0120},
           {0x2B0AF120, 0x120A0120}, // bits 15:12 are dropped: pages of one 64 KiB block meet
           {0x2B0FFFFC, 0x120F0FFC},
           {0x2AFFFFFC, 0x2AFFFFFC},
           {0x2B100000, 0x2B100000},
           {0x12B000000, 0x12B000000}});
    // A write lands where a read of the same address reads.
    ASSERT_TRUE(bus.write32(0x2B0AF124, 0x77));
    EXPECT_EQ(h.sink.last().address, 0x120A0124u);

    // Cached pages follow a change of the high bits and of enable.
    bits.setValue(0x34);
    check({{0x2B0A0120, 0x340A0120}});
    // All 32 bits must survive the shift by 24, which gives a 56-bit address; shifting in 32 bits
    // would leave only 0xFF000010.
    bits.setValue(0xFFFFFFFF);
    check({{0x2B000010, 0xFFFFFFFF000010ull}});
    enable.setValue(mfw::Signal::Clear);
    check({{0x2B0A0120, 0x2B0A0120}});
    // address_bits is not driven again after this, so the next two checks also show that the high
    // bits outlast both a cleared enable and a reset.
    enable.setValue(mfw::Signal::Set);
    check({{0x2B0A0120, 0xFFFFFFFF0A0120ull}});
    // Reset keeps the translation on.
    h.control.reset(0);
    check({{0x2B0A0124, 0xFFFFFFFF0A0124ull}});
}

// Decisions may be dropped only when something really changes. Dropping them on each drive would
// still translate correctly, so the test looks at the decision count, which bus results alone
// would not reveal.
TEST(AddressTranslator, RepeatedLevelsKeepCachedRoutes) {
    Harness h("Vanda2_AddrTran", {{"base_addr", "0x2B000000"}, {"block_size", "0x100000"}});
    h.start();
    auto* tran = dynamic_cast<Quorvel_Top_NMS::Component__Vanda2_AddrTran*>(h.component.get());
    ASSERT_NE(tran, nullptr);
    auto& bus = h.bus();
    Signal_93& enable = h.signal("enable");
    enable.setValue(mfw::Signal::Set);
    uint32_t v = 0;
    ASSERT_TRUE(bus.read32(0x2B000000, &v));
    const std::size_t live = tran->group().decisionCount();
    // Without at least one cached decision the later comparisons would hold trivially and prove
    // nothing.
    EXPECT_GE(live, 1u);
    enable.setValue(mfw::Signal::Set);
    // Zero is the value held since the start, so this counts as a repeat. The 1 that follows is a
    // real change and must drop the decisions at once, before another access arrives.
    tran->addressBitsSetValue(0);
    EXPECT_EQ(tran->group().decisionCount(), live);
    tran->addressBitsSetValue(1);
    EXPECT_EQ(tran->group().decisionCount(), 0u);
}

// 0xFFF00000 + 0x100000 is 0x100000000, which is 0 in 32 bits, so such a window has its end below
// its start. A size of 0 gives an end equal to the start. In both cases addresses at the would-be
// window and at zero must come out unchanged, even with enable Set.
TEST(AddressTranslator, WrappingOrEmptyWindowTranslatesNothing) {
    for (auto p : std::vector<std::pair<const char*, const char*>>{{"0xFFF00000", "0x100000"}, {"0x2B000000", "0"}}) {
        Harness h("Vanda2_AddrTran", {{"base_addr", p.first}, {"block_size", p.second}});
        h.start();
        auto& bus = h.bus();
        h.signal("enable").setValue(mfw::Signal::Set);
        for (uint64_t a : {0xFFF00010ull, 0x2B000010ull, 0x0ull}) {
            uint32_t v = 0;
            ASSERT_TRUE(bus.read32(a, &v));
            EXPECT_EQ(h.sink.last().address, a);
        }
    }
}

// The mapper acts only when both bits are present: kPriv | kNS loses kNS, while kNS alone stays
// non-secure because the access is unprivileged. The extra 0x1000 shows that unrelated bits
// survive.
TEST(PrivilegedToSecureMapper, PrivilegedNonSecureBecomesSecureWhileEnabled) {
    Harness h("Vanda2_Privileged_to_Secure_Mapper", {{"diagnostics", "9"}}, "css:mcp_sec_ctrl");
    h.start();
    EXPECT_EQ(readParam(h, 0x10000000), 4);
    auto& bus = h.bus();
    Signal_93& enable = h.signal("enable");
    struct Case {
        uint32_t word;
        uint32_t whenOn;
    } cases[] = {{kPriv | kNS, kPriv}, {kPriv, kPriv}, {kNS, kNS}, {0, 0}, {kPriv | kNS | 0x1000, kPriv | 0x1000}};
    auto run = [&](bool on) {
        for (const Case& c : cases) {
            setAttributes(bus, c.word);
            ASSERT_TRUE(bus.write32(0x8000, 1));
            EXPECT_EQ(h.sink.last().attributes, on ? c.whenOn : c.word) << std::hex << c.word << " on=" << on;
            EXPECT_EQ(h.sink.last().address, 0x8000u);
        }
    };
    // Running once before enable is driven does more than check the off state: it forms the routes
    // that run(true) must later find replaced.
    run(false);
    testing::internal::CaptureStdout();
    enable.setValue(mfw::Signal::Set);
    // The second Set changes nothing but still prints its line, so the message follows each drive
    // of the signal and not each change of state. The name printed is the part after the colon in
    // "css:mcp_sec_ctrl".
    enable.setValue(mfw::Signal::Set);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mcp_sec_ctrl: Transformation of incoming Privileged transactions to 'Secure' world is enabled\n"
              "mcp_sec_ctrl: Transformation of incoming Privileged transactions to 'Secure' world is enabled\n");
    run(true); // the routes cached while off were revoked
    testing::internal::CaptureStdout();
    enable.setValue(mfw::Signal::Clear);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("world is disabled\n"), std::string::npos);
    run(false);
}

// A route formed while the mapping was on would go on turning non-secure accesses into secure ones
// after a reset. The same address and attributes are therefore used before and after it: kNS is
// removed the first time and must be kept the second time.
TEST(PrivilegedToSecureMapper, ResetDropsRoutesPromotedToSecure) {
    Harness h("Vanda2_Privileged_to_Secure_Mapper", {});
    h.start();
    auto& bus = h.bus();
    Signal_93& enable = h.signal("enable");
    enable.setValue(mfw::Signal::Set);
    setAttributes(bus, kPriv | kNS);
    ASSERT_TRUE(bus.write32(0x8000, 1));
    EXPECT_EQ(h.sink.last().attributes, kPriv);
    h.control.reset(0); // enable still held Set, but the mapping is off until driven again
    ASSERT_TRUE(bus.write32(0x8000, 1));
    EXPECT_EQ(h.sink.last().attributes, kPriv | kNS);
    enable.setValue(mfw::Signal::Clear); // no change of the on-state
    ASSERT_TRUE(bus.write32(0x8004, 1));
    EXPECT_EQ(h.sink.last().attributes, kPriv | kNS);
}

// gate_behaviour chooses what happens while the domain is down: 0 makes accesses fail, and 1 lets
// them report success without reaching the sink. The value "7" is stored as 1.
TEST(PowerStateGate, DownAbortsOrIgnoresWithOneWarningPerDecision) {
    struct Case {
        const char* behaviour;
        const char* word;
        bool ok;
    } cases[] = {{"0", "aborted.", false}, {"7", "ignored.", true}};
    for (const Case& c : cases) {
        Harness h("Vanda2_PowerStateGate", {{"gate_behaviour", c.behaviour}}, "css:powerStateGate");
        h.start();
        EXPECT_EQ(readParam(h, 0x100000B8), c.ok ? 1 : 0);
        auto& bus = h.bus();
        Signal_93& powerdown = h.signal("powerdown");
        uint32_t v = 0;
        ASSERT_TRUE(bus.read32(0x1000, &v));
        EXPECT_EQ(h.sink.accesses.size(), 1u);
        powerdown.setValue(mfw::Signal::Set);
        EXPECT_EQ(bus.read32(0x1000, &v), c.ok);
        EXPECT_EQ(bus.write32(0x1004, 5), c.ok);
        EXPECT_EQ(h.sink.accesses.size(), 1u) << "nothing passes while down";
        const std::string w = std::string("powerStateGate: Domain is power down, transaction will be ") + c.word + "\n";
        EXPECT_EQ(h.allText(0), w + w); // one read and one write decision
        powerdown.setValue(mfw::Signal::Clear);
        // Power is back, so the same read must reach the sink again; a refusal still cached from
        // the down state would keep the count at 1.
        ASSERT_TRUE(bus.read32(0x1000, &v));
        EXPECT_EQ(h.sink.accesses.size(), 2u);
    }
}

// Five actions give three lines. The second read uses the decision of the first, and the repeated
// Set is no change of state, so neither prints. This differs from the privileged mapper, which
// reports repeated levels as well.
TEST(PowerStateGate, DiagnosticsTraceDecisionsAndPowerChanges) {
    Harness h("Vanda2_PowerStateGate", {{"diagnostics", "2"}}, "gate");
    h.start();
    auto& bus = h.bus();
    Signal_93& powerdown = h.signal("powerdown");
    testing::internal::CaptureStdout();
    uint32_t v = 0;
    ASSERT_TRUE(bus.read32(0x1000, &v));
    ASSERT_TRUE(bus.read32(0x1004, &v)); // cached: no second decision
    powerdown.setValue(mfw::Signal::Set);
    powerdown.setValue(mfw::Signal::Set);
    powerdown.setValue(mfw::Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gate: A transaction to SYSTOP domain.\n"
              "gate: Power state changed from power on to power down.\n"
              "gate: Power state changed from power down to power on.\n");
}

// The refused read forms a cached route, and a reset returns the gate to powered without a drive
// of powerdown. The reset itself therefore has to drop that route, or the next read would still
// fail.
TEST(PowerStateGate, ResetWhileDownDropsCachedAborts) {
    Harness h("Vanda2_PowerStateGate", {});
    h.start();
    auto& bus = h.bus();
    Signal_93& powerdown = h.signal("powerdown");
    powerdown.setValue(mfw::Signal::Set);
    uint32_t v = 0;
    EXPECT_FALSE(bus.read32(0x1000, &v));
    h.control.reset(0);
    EXPECT_TRUE(bus.read32(0x1000, &v)); // powered after reset: the cached abort is gone
    powerdown.setValue(mfw::Signal::Clear);  // same as the stored level
    EXPECT_TRUE(bus.read32(0x1000, &v));
    // The two reads after the reset are counted; the one refused while down never arrived.
    EXPECT_EQ(h.sink.accesses.size(), 2u);
}

TEST(BusFilterFrame, ConfigureReachesTheFrameAndTheModifier) {
    Harness h("Vanda2_PowerStateGate", {});
    // The debug object does not exist until the component has been started, so code that uses it
    // must call start() first.
    EXPECT_EQ(shell(h).debugObject(), nullptr);
    h.start();
    EXPECT_NE(shell(h).debugObject(), nullptr); // the frame's own configure still runs
}

namespace {
// A RAM in memory mode behind a filter's pvbus_m, so that a master can ask for direct access.
struct RamBehind {
    explicit RamBehind(Harness& h) : ram(pv::BusSlave::create("css.ram", nullptr, 0x10000, 3)) {
        // The whole address range is opened for reading and writing in memory mode, so that any
        // limit on direct access seen by a test comes from the filter in front.
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        h.bus("pvbus_s", "");
        h.component->findPort("pvbus_m").connectTo(ram->pvbus_s);
    }
    std::unique_ptr<pv::BusSlave> ram;
};

// Which ways a direct access asked for a read of `address` serves (1 read only, 3 both).
uint32_t directAccessWays(pv::TransactionGenerator& g, uint64_t address) {
    pv::TransactionAttributes attributes;
    pv::CoherentOperationRecord op;
    pv::DirectAccessRegion region;
    EXPECT_TRUE(g.requestDirectAccess(true, &attributes, &op, address, &region));
    return region.access;
}

// The exclusive squasher, counting the remap calls its modifier makes.
class CountingExclusiveSquasher : public Quorvel_Top_NMS::Component__PVBusExclusiveSquasher {
public:
    using Component__PVBusExclusiveSquasher::Component__PVBusExclusiveSquasher;
    // Counts and then hands the request on unchanged, so the squasher behaves exactly as it does
    // without the counter.
    unsigned remap(pv::RemapRequest& request) override {
        ++calls;
        return Component__PVBusExclusiveSquasher::remap(request);
    }
    int calls = 0;
};
} // namespace

// A squasher is asked once for each route its accesses form (one per page of RAM and
// direction; the secure squasher's line shows each call), a route once formed serves its
// accesses without asking again, and its marked answer keeps direct access both ways. A
// disabled secure squasher answers without those marks.
TEST(BusSquashers, EachRouteAsksOnceAndKeepsDirectAccessBothWays) {
    // The five accesses form five different pairs of page and direction: writes to pages 0x1000
    // and 0x3000, reads from 0x2000, 0x1000 and 0x3000. A second run repeats the same pairs and so
    // should cause no further decision.
    const auto run = [](pv::TransactionGenerator& g) {
        uint32_t v = 0;
        EXPECT_TRUE(g.write32(0x1010, 0x11));
        EXPECT_TRUE(g.read32(0x2010, &v));
        EXPECT_TRUE(g.write32(0x3010, 0x33));
        EXPECT_TRUE(g.read32(0x1010, &v));
        EXPECT_EQ(v, 0x11u);
        EXPECT_TRUE(g.read32(0x3010, &v));
        EXPECT_EQ(v, 0x33u);
    };
    for (const char* enable : {"true", "false"}) {
        SCOPED_TRACE(enable);
        Harness h("PVBusSecureSquasher", {{"enable", enable}, {"diagnostics", "1"}}, "mcp");
        h.start();
        RamBehind ram(h);
        setAttributes(h.bus(), kPriv);
        testing::internal::CaptureStdout();
        run(h.bus());
        run(h.bus());
        const std::string out = testing::internal::GetCapturedStdout();
        const bool on = std::string(enable) == "true";
        std::string lines;
        // Two runs make ten accesses, but only five lines are expected, one for each route formed
        // in the first run.
        for (int i = 0; i < 5; ++i) lines += "mcp: modified access to non-secure.\n";
        EXPECT_EQ(out, on ? lines : "");
        EXPECT_EQ(directAccessWays(h.bus(), 0x3010), on ? 3u : 1u);
    }

    ictest::NoEngine context;
    interconnect_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    // The counting subclass is constructed directly, since creating by type name would give the
    // plain squasher. The steps that the Harness otherwise takes are therefore written out here,
    // from the port connections to the control calls.
    CountingExclusiveSquasher squasher("mcp:exclusive_squasher", &context, {});
    mfw::MFWControlProtocol control;
    control.connectTo(squasher.findPort("$control"));
    // The control calls go in the order configure, init, reset, and come before any traffic;
    // terminate closes the sequence at the end of the test.
    control.configure({});
    control.init();
    control.reset(0);
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("mcp.ram", nullptr, 0x10000, 3));
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    pv::BusMaster cpu("mcp.cpu", nullptr);
    cpu.pvbus_m.connectTo(squasher.findPort("pvbus_s"));
    squasher.findPort("pvbus_m").connectTo(ram->pvbus_s);
    pv::TransactionGenerator* g = cpu.control.createTransactionGenerator();
    setAttributes(*g, kExcl | kPriv);
    run(*g);
    run(*g);
    // This type prints no line to count, so the counter supplies the evidence: ten accesses, five
    // calls.
    EXPECT_EQ(squasher.calls, 5);
    EXPECT_EQ(directAccessWays(*g, 0x3010), 3u);
    control.terminate();
}

// A debugger sees each type's own name as the target's and "unreleased" as its version,
// whatever version the type's description gives.
TEST(BusFilterFrame, DebugTargetsNameTheirTypeAndVersion) {
    // The expected version belongs to the type, not to the family, so a type added here needs its
    // own value.
    const std::pair<const char*, const char*> targets[] = {
        {"K4TLM_Quorvel_CSS_XBQ250", "0.11.34"},        {"MSIRewriter", "0.11.34"},
        {"Vanda2_AddrTran", "0.11.34"},                 {"PVBusExclusiveSquasher", "unreleased"},
        {"PVBusSecureSquasher", "unreleased"},          {"Vanda2_Privileged_to_Secure_Mapper", "unreleased"},
        {"Vanda2_PowerStateGate", "unreleased"},        {"OrGate", "unreleased"},
        {"WideOrGate", "unreleased"},                   {"WideOrGate_12x4", "unreleased"},
    };
    for (const auto& [type, version] : targets) {
        Harness h(type, {});
        h.start();
        vrtapi::HUVETargetFeatures_t features;
        // The assertion guards the comparisons below: features is filled in by this call and holds
        // nothing meaningful if it fails. A failure ends the whole test, not just this type's
        // turn.
        ASSERT_EQ(shell(h).debugObject()->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK) << type;
        EXPECT_STREQ(features.targetName, type);
        EXPECT_STREQ(features.targetVersion, version) << type;
    }
}

// Every type of this family hands its debug tables over by registerDebugDescription; a debugger
// listing all registers finds "ETFR" under the number the target advertises.
TEST(BusFilterFrame, EachTypeHandsItsDebugTablesOverAsADescription) {
    const char* const types[] = {
        "K4TLM_Quorvel_CSS_XBQ250", "MSIRewriter", "Vanda2_AddrTran", "PVBusExclusiveSquasher",
        "PVBusSecureSquasher", "Vanda2_Privileged_to_Secure_Mapper", "Vanda2_PowerStateGate", "OrGate",
        "WideOrGate", "WideOrGate_12x4", "Basal_MemoryElement_TMK_Ruva", "WYQ_204_MemoryElement",
    };
    for (const char* type : types) {
        SCOPED_TRACE(type);
        Harness h(type, {});
        h.start();
        EXPECT_EQ(shell(h).debugTablesHandOver(), gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
        mfw::HUVEBase& huve = *shell(h).debugObject();
        // The buffer is static and reused for each type, so entries from an earlier type can
        // remain beyond the first `got` ones. The search below must stop at `got`.
        static vrtapi::HUVERegInfo_t info[256];
        uint32_t got = 0;
        ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 256, &got, info), vrtapi::HUVE_STATUS_OK);
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(huve.HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
        // Starting from `got`, an index no valid entry has, makes "not found" visible: the
        // assertion after the loop then fails before info is read with a bad index.
        uint32_t etfr = got;
        for (uint32_t i = 0; i < got; ++i)
            if (std::string(info[i].name) == "ETFR") etfr = i;
        ASSERT_LT(etfr, got);
        EXPECT_EQ(info[etfr].regNumber, features.nExtendedTargetFeaturesRegNum);
    }
}
