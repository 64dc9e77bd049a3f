// MSI-X through the endpoint: the table and pending bits behind BARs, masking, the deferral
// while bus mastering is off, and the trace sources.
#include <gtest/gtest.h>

#include "endpoint_rig.h"

using namespace rig;

namespace {
constexpr uint64_t kTable = 0x50108000, kPba = 0x50110000;

struct Msix : Function {
    TraceRecorder begin, end, suppressed, pending;
    Msix(const mfw::Params& extra = {}) : Function(extra) {
        start();
        program();
        pcie::PCIeEndpoint_t& e = endpoint();
        begin.attach(e.msi_write_begin);
        end.attach(e.msi_write_end);
        suppressed.attach(e.msi_write_suppressed);
        pending.attach(e.msi_set_pending_bit_array);
    }
    void entry(uint32_t n, uint64_t address, uint32_t data, bool masked) {
        ASSERT_TRUE(fabric.gen->write64(kTable + 16 * n, address));
        fabric.w32(kTable + 16 * n + 8, data);
        fabric.w32(kTable + 16 * n + 12, masked ? 1 : 0);
    }
    void enable(bool on, bool functionMask = false) {
        fabric.w32(cfg(0x48), (on ? 0x80000000u : 0) | (functionMask ? 0x40000000u : 0));
    }
    void bme(bool on) { fabric.w32(cfg(0x04), on ? 0x0006 : 0x0002); }
    uint32_t pba32(uint32_t offset) { return fabric.r32(kPba + offset); }
};
} // namespace

TEST(Msix, MaskedVectorsGoPendingAndUnmaskingSendsThem) {
    Msix m;
    m.entry(5, 0x1000, 0x55, true);
    m.enable(true);
    EXPECT_EQ(m.msi(5), 0);
    EXPECT_EQ(m.pba32(0), 0x20u);
    ASSERT_EQ(m.pending.records.size(), 1u);
    EXPECT_EQ(m.pending.records[0], (std::vector<uint64_t>{5, 0, 1}));
    EXPECT_TRUE(m.fabric.dmaWrites.empty());
    m.fabric.w32(kTable + 0x5C, 0);
    ASSERT_EQ(m.fabric.dmaWrites.size(), 1u);
    EXPECT_EQ(m.fabric.dmaWrites[0].address, 0x1000u);
    EXPECT_EQ(m.fabric.dmaWrites[0].data, 0x55u);
    EXPECT_EQ(m.fabric.dmaWrites[0].stream, 0x08u);
    EXPECT_EQ(m.pba32(0), 0u);
    ASSERT_EQ(m.begin.records.size(), 1u);
    EXPECT_EQ(m.begin.records[0], (std::vector<uint64_t>{0x1000, 0x55, 5}));
    ASSERT_EQ(m.end.records.size(), 1u);
    EXPECT_EQ(m.end.records[0], (std::vector<uint64_t>{0x1000, 0x55, 5, 1}));
    // Unmasked now: sent at once, answered OK.
    EXPECT_EQ(m.msi(5), 1);
    EXPECT_EQ(m.fabric.dmaWrites.size(), 2u);
}

// Message Control's Table Size is the table size less one, in its 11 bits.
TEST(Msix, TableSizeFieldOfMessageControl) {
    for (const auto& c : std::vector<std::pair<const char*, uint32_t>>{{"1", 0}, {"64", 63}, {"2048", 0x7FF}, {"0", 0x7FF}}) {
        Function f(mfw::Params{{"msix_table_size", c.first}});
        f.start();
        EXPECT_EQ(f.fabric.r32(Function::cfg(0x48)), 0x5411u | (c.second << 16)) << c.first << " entries";
    }
}

TEST(Msix, DisabledFunctionMaskedAndOutOfRange) {
    Msix m(mfw::Params{{"msix_table_size", "64"}, {"diagnostics", "1"}});
    m.entry(0, 0x2000, 1, false);
    EXPECT_EQ(m.msi(0), 0);
    ASSERT_EQ(m.suppressed.records.size(), 1u);
    EXPECT_EQ(m.suppressed.records[0], (std::vector<uint64_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_NE(m.fabric.text(0).find("MSI-X interrupt asserted when MSI-X is disabled, ignoring.\n"), std::string::npos);
    m.enable(true);
    EXPECT_EQ(m.msi(64), 0);
    EXPECT_EQ(m.suppressed.records.back(), (std::vector<uint64_t>{64, 1, 1, 0, 0, 1}));
    EXPECT_NE(m.fabric.text(0).find("MSI-X table index out of range for configured table size, ignoring.\n"),
              std::string::npos);
    // Function mask: pending, then sent when the mask goes.
    m.enable(true, true);
    m.entry(1, 0x2100, 2, false);
    m.entry(70, 0x2200, 3, false);
    EXPECT_EQ(m.msi(1), 0);
    ASSERT_TRUE(m.fabric.r32(kPba) & 2);
    EXPECT_TRUE(m.fabric.dmaWrites.empty());
    m.enable(true, false);
    ASSERT_EQ(m.fabric.dmaWrites.size(), 1u);
    EXPECT_EQ(m.fabric.dmaWrites[0].address, 0x2100u);
}

TEST(Msix, PendingWordsAndTableAccessRules) {
    Msix m;
    m.entry(70, 0x3000, 7, true);
    m.enable(true);
    m.msi(70);
    uint64_t v = 0;
    ASSERT_TRUE(m.fabric.gen->read64(kPba + 8, &v));
    EXPECT_EQ(v, 0x40u);
    EXPECT_EQ(m.pba32(12), 0u);
    struct Case {
        uint64_t address;
        uint32_t bytes;
        bool ok;
    } cases[] = {
        {kPba + 2, 4, false},  {kPba + 256, 4, false}, {kPba + 8, 8, true},     {kPba + 4, 4, true},
        {kTable, 1, false},    {kTable + 2, 2, false}, {kTable + 4, 4, true},   {kTable + 8, 8, true},
        {kTable + 4, 8, false}, {kTable + 0x7FFC, 4, true},
    };
    for (const Case& c : cases) {
        uint64_t d = 0;
        const bool ok = m.fabric.gen->read(c.address, c.bytes == 1 ? 0 : c.bytes == 2 ? 1 : c.bytes == 4 ? 2 : 3, &d,
                                           false, nullptr);
        EXPECT_EQ(ok, c.ok) << std::hex << c.address << " " << c.bytes;
    }
    // An 8-byte write to an entry's address is stored.
    ASSERT_TRUE(m.fabric.gen->write64(kTable + 16 * 9, 0x123456789ull));
    EXPECT_EQ(m.endpoint().msixTable().get(16 * 9, 8), 0x123456789ull);
    EXPECT_FALSE(m.fabric.gen->write8(kTable + 16 * 9, 1));
}

// Until the function's first reset the table takes every width and its entries are zero; the
// reset masks them and withdraws byte and half-word accesses.
TEST(Msix, TheTableTakesEveryWidthUntilTheFirstReset) {
    Function f;
    for (rig::Part* p : {f.fabric.host.get(), f.ep.get()}) p->control.configure({});
    for (rig::Part* p : {f.fabric.host.get(), f.ep.get()}) p->control.init();
    f.fabric.host->control.reset(0);  // the fabric only: the function has not been reset yet
    f.program();
    pv::TransactionGenerator& g = *f.fabric.gen;
    struct Case {
        uint64_t address;
        uint32_t bytes;
        bool before, after;  // answered OK before and after the reset
    } const cases[] = {
        {kTable + 12, 1, true, false}, {kTable + 13, 1, true, false}, {kTable + 16 * 3 + 12, 2, true, false},
        {kTable + 12, 4, true, true},  {kTable + 16 * 7, 8, true, true},
    };
    for (bool reset : {false, true}) {
        if (reset) {
            f.ep->control.reset(0);
            f.program();
        }
        for (const Case& c : cases) {
            uint64_t d = 0xEE;
            const uint32_t code = c.bytes == 1 ? 0 : c.bytes == 2 ? 1 : c.bytes == 4 ? 2 : 3;
            const bool ok = g.read(c.address, code, &d, false, nullptr);
            EXPECT_EQ(ok, reset ? c.after : c.before) << std::hex << c.address << " " << c.bytes << " reset " << reset;
            // Before the reset every entry is zero: Vector Control unmasked.
            if (ok) {
                EXPECT_EQ(d, reset && (c.address & 15) == 12 ? 1u : 0u) << std::hex << c.address;
            }
        }
        // A byte written to an entry's data is stored only while bytes are permitted.
        EXPECT_EQ(g.write8(kTable + 16 * 2 + 8, 0x5A), !reset);
        EXPECT_EQ(f.endpoint().msixTable().get(16 * 2 + 8, 4), reset ? 0u : 0x5Au);
        if (!reset) {
            EXPECT_TRUE(g.write8(kTable + 16 * 2 + 8, 0)) << "put back";
        }
    }
}

TEST(Msix, DueVectorsWaitForBusMasteringAndGoOutAsOftenAsAsked) {
    Msix m;
    m.entry(3, 0x4000, 3, false);
    m.entry(4, 0x4100, 4, false);
    m.entry(6, 0x4200, 6, true);
    m.enable(true);
    m.bme(false);
    EXPECT_EQ(m.msi(3), 0);
    EXPECT_EQ(m.msi(3), 0); // asked twice: queued twice
    EXPECT_EQ(m.msi(4), 0);
    EXPECT_EQ(m.suppressed.records.back()[1], 0u);
    // Vector 6 is masked: pending; unmasking it while bus mastering is off queues it and keeps the bit.
    EXPECT_EQ(m.msi(6), 0);
    m.fabric.w32(kTable + 16 * 6 + 12, 0);
    EXPECT_TRUE(m.pba32(0) & 0x40);
    // Masking vector 4 is a table write too: its flush queues pending vector 6 once more.
    m.fabric.w32(kTable + 16 * 4 + 12, 1);
    EXPECT_TRUE(m.fabric.dmaWrites.empty());
    // The flush sends 6 and clears its bit; the queue then goes out in order, 4 (masked by now)
    // going pending instead.
    m.bme(true);
    std::vector<uint64_t> sent;
    for (const auto& w : m.fabric.dmaWrites) sent.push_back(w.address);
    EXPECT_EQ(sent, (std::vector<uint64_t>{0x4200, 0x4000, 0x4000, 0x4200, 0x4200}));
    EXPECT_EQ(m.pba32(0), 0x10u);
    m.fabric.w32(kTable + 16 * 4 + 12, 0);
    EXPECT_EQ(m.fabric.dmaWrites.size(), 6u);
    EXPECT_EQ(m.fabric.dmaWrites.back().address, 0x4100u);
    EXPECT_EQ(m.pba32(0), 0u);
}

// A device that keeps asking while bus mastering stays off fills the queue to its bound; the
// rest is dropped with a warning, and what was queued still goes out.
TEST(Msix, TheDeferredQueueIsBounded) {
    Msix m(mfw::Params{{"diagnostics", "1"}});
    m.entry(3, 0x4000, 3, false);
    m.enable(true);
    m.bme(false);
    constexpr size_t kLimit = size_t(1) << 16;
    for (size_t i = 0; i < kLimit; ++i) ASSERT_EQ(m.msi(3), 0);
    ASSERT_TRUE(m.fabric.messages.empty());
    EXPECT_EQ(m.msi(3), 0);
    ASSERT_EQ(m.fabric.messages.size(), 1u);
    EXPECT_EQ(m.fabric.messages[0].text, "MSI-X deferred queue is full, dropping the message.\n");
    m.bme(true);
    EXPECT_EQ(m.fabric.dmaWrites.size(), kLimit);
}

TEST(Msix, UpsizedMessagesCarryTheRequesterId) {
    Msix m(mfw::Params{{"msix_upsize", "1"}});
    m.entry(2, 0x5000, 0xAB, false);
    m.enable(true);
    EXPECT_EQ(m.msi(2), 1);
    ASSERT_EQ(m.fabric.dmaWrites.size(), 1u);
    EXPECT_EQ(m.fabric.dmaWrites[0].address, 0x5008u);
    EXPECT_EQ(m.fabric.dmaWrites[0].data, 0xABu);
}

TEST(Msix, EveryEntryTakesItsWholeAddressAndDataAndOnlyTheMaskBit) {
    Msix m;
    pcie::register_image_t& t = m.endpoint().msixTable();
    for (uint32_t e : {0u, 1u, 1000u, 2047u}) {
        const uint64_t at = kTable + 16 * e;
        ASSERT_TRUE(m.fabric.gen->write64(at, ~uint64_t(0)));
        m.fabric.w32(at + 8, 0xFFFFFFFF);
        m.fabric.w32(at + 12, 0xFFFFFFFE);
        EXPECT_EQ(t.get(16 * e, 8), ~uint64_t(0)) << e;
        EXPECT_EQ(t.get(16 * e + 8, 4), 0xFFFFFFFFu) << e;
        EXPECT_EQ(t.get(16 * e + 12, 4), 0u) << e;
        m.fabric.w32(at + 12, 0xFFFFFFFF);
        EXPECT_EQ(t.get(16 * e + 12, 4), 1u) << e;
    }
}

TEST(Msix, ResetMasksEveryEntryAndClearsPendingBits) {
    Msix m;
    m.entry(5, 0x1000, 0x55, true);
    m.enable(true);
    m.msi(5);
    for (rig::Part* p : {m.fabric.host.get(), m.ep.get()}) p->control.reset(0);
    pcie::PCIeEndpoint_t& e = m.endpoint();
    EXPECT_EQ(e.pending(0), 0u);
    EXPECT_EQ(e.msixTable().get(16 * 5, 8), 0u);
    EXPECT_EQ(e.msixTable().get(16 * 5 + 12, 4), 1u);
    EXPECT_EQ(e.image().get(0x4A, 2) & 0xC000, 0u);
}

TEST(Msix, TheSixTraceSourcesAreOffered) {
    Function f;
    f.start();
    auto* shell = dynamic_cast<gen::ComponentShell*>(f.ep->component.get());
    auto* stub = dynamic_cast<pcie::PCIeEndpointHUVE_t*>(shell->debugObject());
    ASSERT_NE(stub, nullptr);
    const char* names[] = {"config_read", "config_write", "msi_write_begin", "msi_write_suppressed", "msi_write_end",
                           "msi_set_pending_bit_array"};
    ASSERT_EQ(stub->traceSources().size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(stub->traceSources()[i]->getName(), names[i]);
    // Each source is a class of its own.
    using E = pcie::PCIeEndpoint_t;
    E& e = static_cast<E&>(*shell);
    const std::vector<mfw::EventSourceBase*> declared = {
        static_cast<E::config_read_trace_t*>(&e.config_read_trace),
        static_cast<E::config_write_trace_t*>(&e.config_write_trace),
        static_cast<E::msi_write_begin_trace_t*>(&e.msi_write_begin),
        static_cast<E::msi_write_suppressed_trace_t*>(&e.msi_write_suppressed),
        static_cast<E::msi_write_end_trace_t*>(&e.msi_write_end),
        static_cast<E::msi_set_pending_bit_array_trace_t*>(&e.msi_set_pending_bit_array)};
    EXPECT_EQ(stub->traceSources(), declared);
    EXPECT_STREQ(stub->typeName(), "ep"); // the target name debuggers see
    EXPECT_EQ(stub->traceSources()[3]->getNumFields(), 6u);
}

// Every combination of the enable, the two masks, bus mastering and the index's range: what the
// vector returns, whether its message goes out, what stays pending or queued and what each trace
// source records, asked twice in a row (a sent vector's route is then the held one).
TEST(Msix, EachStateOfAVectorDecidesItsMessage) {
    for (uint32_t state = 0; state < 32; ++state) {
        const bool enabled = state & 1, functionMask = state & 2, entryMask = state & 4, bm = state & 8,
                   inRange = state & 16;
        Msix m(mfw::Params{{"msix_table_size", "8"}});
        const uint32_t n = inRange ? 7 : 8;
        m.entry(7, 0x6000, 0x77, entryMask);
        m.enable(enabled, functionMask);
        m.bme(bm);
        const bool due = enabled && inRange && !functionMask && !entryMask;
        const bool sent = due && bm;
        const bool held = enabled && inRange && (functionMask || entryMask);
        SCOPED_TRACE(state);
        for (int call = 0; call < 2; ++call) EXPECT_EQ(m.msi(n), sent ? 1 : 0);
        ASSERT_EQ(m.fabric.dmaWrites.size(), sent ? 2u : 0u);
        for (const auto& w : m.fabric.dmaWrites) {
            EXPECT_EQ(w.address, 0x6000u);
            EXPECT_EQ(w.data, 0x77u);
        }
        ASSERT_EQ(m.begin.records.size(), sent ? 2u : 0u);
        if (sent) {
            EXPECT_EQ(m.begin.records[1], (std::vector<uint64_t>{0x6000, 0x77, 7}));
            ASSERT_EQ(m.end.records.size(), 2u);
            EXPECT_EQ(m.end.records[1], (std::vector<uint64_t>{0x6000, 0x77, 7, 1}));
        } else {
            EXPECT_TRUE(m.end.records.empty());
        }
        ASSERT_EQ(m.pending.records.size(), held ? 2u : 0u);
        if (held) {
            EXPECT_EQ(m.pending.records[0], (std::vector<uint64_t>{7, functionMask, entryMask}));
        }
        EXPECT_EQ(m.pba32(0), held ? 0x80u : 0u);
        const bool suppressed = !enabled || !inRange || (due && !bm);
        ASSERT_EQ(m.suppressed.records.size(), suppressed ? 2u : 0u);
        if (suppressed) {
            const std::vector<uint64_t> expect =
                !enabled ? std::vector<uint64_t>{n, bm, 0, functionMask, inRange && entryMask, !inRange}
                : !inRange ? std::vector<uint64_t>{n, bm, 1, functionMask, 0, 1}
                           : std::vector<uint64_t>{n, 0, 1, functionMask, entryMask, 0};
            EXPECT_EQ(m.suppressed.records[1], expect);
        }
        // A vector held back by bus mastering alone goes out once for each call when it comes back.
        if (due && !bm) {
            m.bme(true);
            EXPECT_EQ(m.fabric.dmaWrites.size(), 2u);
        }
    }
}
