// The two control-processor kits through their windows, their debug views and their
// parameter functions: reset values, one register table per block, access sizes, warnings.
#include "kit_bench.h"

// Checks the two kit types from outside: through the bus window, the debug interface and the
// parameter functions, and by what their outputs send. The usual path is to build a Kit, call
// start() to drop the start-up traffic, write a register or drive an input, and compare the
// probes, the value read back and the message texts. Messages pile up in the bench until cleared,
// so steps that check them separately clear in between. The reset test steps the bench by hand
// because start() would erase what it looks for, and the last test asks the factory for type names
// without building a bench.
CLOCKS_TEST_SC_MAIN

using namespace power_test;

namespace {

// One row: an optional write, then a read of the same offset. With write false, value is ignored.
// A null warning is a demand for silence, not a field left open.
struct RegisterCase {
    uint32_t offset;
    bool write;
    uint32_t value;
    // The value after the write, which often differs from what was written because fields are
    // masked, mirrored or read-only.
    uint32_t expectRead;
    const char* writeWarning; // after the instance path; null: none
    const char* readWarning;
};

// Builds a new Kit for each row, so rows cannot affect one another and may stand in any order. A
// row writing 0x6 to 0x810 starts from the reset value 0x101, not from what the row before it
// left.
void runTable(const KitPorts& ports, const std::vector<RegisterCase>& rows) {
    for (const RegisterCase& c : rows) {
        SCOPED_TRACE(testing::Message() << ports.type << " offset 0x" << std::hex << c.offset);
        Kit k(ports);
        k.start();
        if (c.write) {
            // Even a write that draws a warning must complete on the bus; the warning is the sole
            // sign that it was not taken.
            EXPECT_TRUE(k.write(c.offset, c.value));
            // The whole list is compared, so a second message fails the row too. In the else
            // branch front() is evaluated just when the expectation fails, which means that the
            // list has an element.
            std::vector<std::string> w = k.messages(0);
            if (c.writeWarning) EXPECT_EQ(w, std::vector<std::string>{std::string("dev") + c.writeWarning});
            else EXPECT_TRUE(w.empty()) << w.front();
            // Without this the write's warning would be counted against the read.
            k.bench.messages.clear();
        }
        bool ok = false;
        EXPECT_EQ(k.read(c.offset, &ok), c.expectRead);
        EXPECT_TRUE(ok) << "an unmapped or reserved read still completes";
        std::vector<std::string> r = k.messages(0);
        if (c.readWarning) EXPECT_EQ(r, std::vector<std::string>{std::string("dev") + c.readWarning});
        else EXPECT_TRUE(r.empty()) << r.front();
    }
}

} // namespace

// Checks the values after reset together with what reset sends on the clock ports. Selection
// registers hold a two-bit field, repeated eight bits higher: field 1 reads 0x101. Divider
// registers repeat theirs sixteen bits higher: field 1 reads 0x10001 and stands for a division by
// 1 + 1 = 2, hence the pair {1, 2}.
TEST(PowerKits, ResetValuesAndClockDrives) {
    struct Case {
        const KitPorts* ports;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const Case cases[] = {
        {&kMcp,
         {{0x010, 0x1}, {0x020, 0}, {0x034, 0}, {0x040, 0}, {0x044, 0x1}, {0x200, 0}, {0x810, 0x101},
          {0x814, 0x10001}, {0x820, 0x101}, {0x824, 0x10001}, {0xA00, 0}, {0xA10, 0x1}, {0xFC0, 0x720000},
          {0xFD0, 0x44}, {0xFE0, 0xB8}, {0xFE4, 0xB0}, {0xFE8, 0x0B}, {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05},
          {0xFFC, 0xB1}}},
        {&kScp,
         {{0x010, 0x1}, {0x020, 0}, {0x030, 0}, {0x038, 0}, {0x044, 0x1}, {0x810, 0x101}, {0x814, 0x10001},
          {0x820, 0x101}, {0x824, 0x10001}, {0xA10, 0x1}, {0xA14, 0}, {0xA50, 0}, {0xB00, 0}, {0xD00, 0},
          {0xFC0, 0x710000}, {0xFE0, 0xB8}, {0xFFC, 0xB1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports->type);
        Kit k(*c.ports);
        // The three phases are run by hand because Kit::start() clears the probes, and with them
        // the drives this test examines.
        k.bench.control.configure({});
        k.bench.control.init();
        k.bench.control.reset(0);
        for (const auto& w : c.words) EXPECT_EQ(k.read(w.first), w.second) << std::hex << w.first;
        // Both selection writes of the common reset enable the clock and select 0; both
        // divider writes set 1/2.
        std::vector<S> enables = k.states(c.ports->clken);
        EXPECT_EQ(enables.back(), S::Set);
        EXPECT_EQ(k.values.at(c.ports->clksel)->seen.back(), 0u);
        EXPECT_EQ(k.rates.at(c.ports->clkdiv)->seen.back(), (std::pair<uint32_t, uint32_t>{1, 2}));
        if (c.ports == &kScp) {
            // Both SCP clock registers drive the same ports, so a reset that writes each of them
            // gives two enables and two divider pairs.
            EXPECT_EQ(enables, (std::vector<S>{S::Set, S::Set}));
            EXPECT_EQ(k.rates.at("scp_clkdiv")->seen.size(), 2u);
        } else {
            EXPECT_EQ(k.states("axi_clken").back(), S::Set);
            // The MCP has separate ports for its second clock, so here one divider write arrives,
            // not two.
            EXPECT_EQ(k.rates.at("axi_clkdiv")->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
        }
        // Also covers the register reads above: none of the listed offsets may draw a warning.
        EXPECT_TRUE(k.messages(0).empty());
    }
}

// Writing all ones shows which bits a register keeps: 0x1F at 0x010, and seventeen bits, 0x1FFFF,
// at 0x034. At 0x044 the value 0xFFFFFFFE reads back 0, so bit 0 is the one that counts.
TEST(PowerKits, McpRegisterTable) {
    // The 0x810 rows trace the two-bit field: 0x6 is binary 110, its low two bits are 2, and the
    // read gives 0x202. 0x4 has both bits clear and reads 0. Read-only registers come in two
    // kinds: 0xA10 and 0xFC0 ignore a write silently, while 0xFE0 ignores it with a warning.
    runTable(kMcp, {
                       {0x010, true, 0xFFFFFFFF, 0x1F, nullptr, nullptr},
                       {0x020, true, 0x12345678, 0x12345678, nullptr, nullptr},
                       {0x034, true, 0xFFFFFFFF, 0x1FFFF, nullptr, nullptr},
                       {0x040, true, 0xCAFE, 0xCAFE, nullptr, nullptr},
                       {0x044, true, 0xFFFFFFFE, 0, nullptr, nullptr},
                       {0x810, true, 0xFFFFFFFF, 0x303, nullptr, nullptr},
                       {0x810, true, 0x6, 0x202, nullptr, nullptr},
                       {0x810, true, 0x4, 0x0, nullptr, nullptr},
                       {0x814, true, 0xFFFFFFFF, 0x1F001F, nullptr, nullptr},
                       {0x824, true, 0x3, 0x30003, nullptr, nullptr},
                       {0x200, true, 0x1, 0, nullptr, nullptr},
                       {0x204, false, 0, 0, nullptr, nullptr},
                       {0x208, true, 0x0, 0, nullptr, nullptr},
                       {0xA08, false, 0, 0, nullptr, nullptr},
                       {0xA10, true, 0x6, 0x1, nullptr, nullptr},
                       {0xFC0, true, 0x0, 0x720000, nullptr, nullptr},
                       {0xFE0, true, 0x0, 0xB8, ": Write access error: Invalid address 0xfe0\n", nullptr},
                       {0x030, true, 0x1, 0, ": Write access error: Invalid address 0x30\n",
                        ": Read access error: Invalid address 0x30\n"},
                       {0x000, false, 0, 0, nullptr, ": Read access error: Invalid address 0x0\n"},
                       {0xFFFC, true, 0x1, 0, ": Write access error: Invalid address 0xfffc\n",
                        ": Read access error: Invalid address 0xfffc\n"},
                   });
}

// The SCP words its warnings differently from the MCP: one message holds two lines, the second
// depending on the offset and the direction. Several offsets take a write silently and complain
// just on the read, so each direction has its own expectation.
TEST(PowerKits, ScpRegisterTable) {
    const char* read = "\nAttempt to READ\n";
    const char* write = "\nAttempt to WRITE\n";
    // Builds a warning text and returns a pointer that stays valid after the call, as a row stores
    // nothing but the pointer.
    auto at = [](uint32_t off, const char* second) {
        // Each string sits in its own allocation, so growth of the vector moves the unique_ptrs
        // and not the characters. In a vector of plain strings, a reallocation could leave earlier
        // rows with dangling pointers.
        static std::vector<std::unique_ptr<std::string>> keep;
        char b[64];
        std::snprintf(b, sizeof b, ": Access error: Invalid address 0x%x", off);
        keep.push_back(std::make_unique<std::string>(std::string(b) + second));
        return keep.back()->c_str();
    };
    const std::string razwi = "\nRead access RESERVED RAZ/WI\n";
    // 0x010 keeps 0x3B here, so bit 2 does not stick, against 0x1F on the MCP. 0xC30 is a real
    // register that reads 0 without a warning, while 0xC40 is a reserved word that warns when
    // read; the debug view test depends on this difference.
    runTable(kScp, {
                       {0x010, true, 0xFFFFFFFF, 0x3B, nullptr, nullptr},
                       {0x030, true, 0xFFFFFFFF, 0x1, nullptr, nullptr},
                       {0x038, true, 0xFFFFFFFF, 0xFFFFFFFF, nullptr, nullptr},
                       {0x830, true, 0x12345678, 0x12345678, nullptr, nullptr},
                       {0x834, true, 0x87654321, 0x87654321, nullptr, nullptr},
                       {0x810, true, 0xFFFFFFFF, 0x303, nullptr, nullptr},
                       {0x824, true, 0x1F, 0x1F001F, nullptr, nullptr},
                       {0xA10, true, 0x6, 0x1, nullptr, nullptr},
                       {0xA50, true, 0x6, 0x0, nullptr, nullptr},
                       {0xB00, true, 0x3, 0x0, nullptr, nullptr},
                       {0xB80, true, 0xFF, 0x0, nullptr, nullptr},
                       {0xC00, true, 0x1, 0x0, nullptr, nullptr},
                       {0xD0C, true, 0x1, 0x0, nullptr, nullptr},
                       {0xFC0, true, 0x0, 0x710000, nullptr, nullptr},
                       {0xA60, true, 0x1, 0, at(0xA60, write), at(0xA60, read)},
                       {0xC30, true, 0x1, 0x0, nullptr, nullptr},
                       {0xB24, true, 0x1, 0, nullptr, at(0xB24, read)},
                       {0xB28, true, 0x1, 0, nullptr,
                        at(0xB28, "\nRead access RESERVED for CPU_PPU_INT_STATUS 2 - 7 in WYQ_204\n")},
                       {0xB64, true, 0x1, 0, nullptr, at(0xB64, read)},
                       {0xB7C, true, 0x1, 0, nullptr,
                        at(0xB7C, "\nRead access RESERVED for TIMER_INT_STATUS 2 - 7 in WYQ_204\n")},
                       {0xB84, true, 0x1, 0, at(0xB84, "\nWrite access RESERVED for CPU_PLLA_LOCK_STATUS 1 - 7 in Fenmoor\n"),
                        at(0xB84, "\nRead access RESERVED for CPU_PLLA_LOCK_STATUS 1 - 7 in WYQ_204\n")},
                       {0xBDC, true, 0x1, 0,
                        at(0xBDC, "\nWrite access RESERVED for CPU_PLLA_UNLOCK_STATUS 1 - 7 in Fenmoor\n"),
                        at(0xBDC, "\nRead access RESERVED for CPU_PLLA_UNLOCK_STATUS 1 - 7 in WYQ_204\n")},
                       {0xC04, true, 0x1, 0, nullptr, at(0xC04, razwi.c_str())},
                       {0xC28, true, 0x1, 0, at(0xC28, write), at(0xC28, read)},
                       {0xC40, true, 0x1, 0, nullptr, at(0xC40, razwi.c_str())},
                       {0xC44, true, 0x1, 0, at(0xC44, write), at(0xC44, razwi.c_str())},
                       {0xFC4, true, 0x1, 0, at(0xFC4, write), at(0xFC4, read)},
                       {0xFE0, true, 0x0, 0xB8, at(0xFE0, write), nullptr},
                       {0x1000, true, 0x0, 0, at(0x1000, write), at(0x1000, read)},
                   });
}

// Narrow reads are served from the containing word, but writes must be full 32-bit words. Refused
// accesses fail on the bus without a message, unlike unmapped offsets inside the window, which
// complete and warn.
TEST(PowerKits, AccessSizesAndTheWindow) {
    for (const KitPorts* ports : {&kMcp, &kScp}) {
        SCOPED_TRACE(ports->type);
        Kit k(*ports);
        k.start();
        pv::TransactionGenerator& g = k.bench.bus("pvbus_s");
        uint16_t h = 0;
        uint8_t b = 0;
        uint64_t d = 0;
        EXPECT_TRUE(g.read16(0x816, &h));
        EXPECT_EQ(h, 0x1u) << "upper half of CORECLK_DIV1";
        // The word at 0x810 is 0x00000101, so its byte 1 is 0x01.
        EXPECT_TRUE(g.read8(0x811, &b));
        EXPECT_EQ(b, 0x01u);
        EXPECT_TRUE(g.read8(0xFE4, &b));
        EXPECT_EQ(b, 0xB0u);
        EXPECT_FALSE(g.read16(0x811, &h)) << "unaligned";
        EXPECT_FALSE(g.read64(0x810, &d)) << "wider than a register";
        EXPECT_FALSE(g.write16(0x810, 0));
        EXPECT_FALSE(g.write8(0x810, 0));
        EXPECT_FALSE(g.write64(0x810, 0));
        // All the refused writes carried 0. Had one been taken, the register would read 0 and the
        // clock enable would have sent Clear, which the probe check below would show.
        EXPECT_EQ(k.read(0x810), 0x101u) << "refused writes change nothing";
        // Must come before the last access of this test: 0xFFFC is unmapped and does warn.
        EXPECT_TRUE(k.messages(0).empty()) << "refused accesses say nothing";
        EXPECT_TRUE(k.signals.at(ports->clken)->levels.empty());
        bool ok = true;
        // The first offset past the window, where the transaction itself fails.
        k.read(0x10000, &ok);
        EXPECT_FALSE(ok) << "the window is 64 KiB";
        EXPECT_TRUE(k.write(0xFFFC, 0)) << "its last word answers";
    }
}

// Follows register writes out to the ports. A selection field of 0 gates the clock, 1 sends 0 on
// the clksel port, and the larger values written here send 1. A divider field n sends the pair {1,
// n + 1}.
TEST(PowerKits, ClockAndTranslationPorts) {
    {
        Kit k(kMcp, {{"diagnostics", "1"}});
        k.start();
        // Bit 2 is dropped and field 2 remains, so clksel sends 1, the enable is set and the
        // register reads 0x202.
        k.write(0x810, 0x6);
        // Field 0x1F is 31, so the pair is {1, 32}.
        k.write(0x824, 0x1F);
        // The low two bits of 0x4 are 0, so this gates the second clock.
        k.write(0x820, 0x4);
        EXPECT_EQ(k.values.at("core_clksel")->seen, std::vector<uint32_t>{1});
        EXPECT_EQ(k.states("core_clken"), std::vector<S>{S::Set});
        EXPECT_EQ(k.rates.at("axi_clkdiv")->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 32}}));
        EXPECT_EQ(k.states("axi_clken"), std::vector<S>{S::Clear});
        EXPECT_TRUE(k.rates.at("core_clkdiv")->seen.empty()) << "the two clocks are independent";
        EXPECT_EQ(k.read(0x810), 0x202u);
        // The texts show the value as written, before masking, and numbers are in hex: divider 20
        // is 32.
        EXPECT_EQ(k.messages(1), (std::vector<std::string>{"dev: CORECLK_CTRL set to 0x6 (clksel: 2)\n",
                                                           "dev: AXICLK_DIV1 set to 0x1f (divider: 20)\n",
                                                           "dev: AXICLK_CTRL set to 0x4 (Gated)\n"}));
        k.bench.messages.clear();
        // Bit 16 is the enable and the low sixteen bits are the value: 0xABCD sends 0xABCD with
        // Clear, and 0x1FFFF sends 0xFFFF with Set. The information text shows the whole word and
        // has no instance name in front.
        k.write(0x034, 0xABCD);
        k.write(0x034, 0x1FFFF);
        EXPECT_EQ(k.values.at("addr_tran_value")->seen, (std::vector<uint32_t>{0xABCD, 0xFFFF}));
        EXPECT_EQ(k.states("addr_tran_en"), (std::vector<S>{S::Clear, S::Set}));
        EXPECT_EQ(k.messages(1), (std::vector<std::string>{"Update ADDR_TRANS Value: 0xabcd\n",
                                                           "Update ADDR_TRANS Value: 0x1ffff\n"}));
    }
    {
        // The translation pair moves together or not at all.
        Kit k(kScp, {}, {"addr_tran_en"});
        k.start();
        // addr_tran_en is left unconnected, so nothing goes out on addr_tran_value either,
        // although that port has a probe. The register still keeps the full word.
        k.write(0x034, 0x1ABCD);
        EXPECT_TRUE(k.values.at("addr_tran_value")->seen.empty());
        EXPECT_EQ(k.read(0x034), 0x1ABCDu);
        // One set of clock ports for both SCP clock registers: the last write wins.
        k.write(0x810, 0x3);
        k.write(0x820, 0x0);
        k.write(0x814, 0x1F);
        EXPECT_EQ(k.states("scp_clken"), (std::vector<S>{S::Set, S::Clear}));
        // Gating sends Clear and no selection, so the second write adds nothing to this list.
        EXPECT_EQ(k.values.at("scp_clksel")->seen, std::vector<uint32_t>{1});
        EXPECT_EQ(k.rates.at("scp_clkdiv")->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 32}}));
        EXPECT_EQ(k.read(0x810), 0x303u) << "CORECLK_CTRL keeps its value";
        // Bit 0 decides the level: 0x3 gives Set and 0x2 gives Clear.
        k.write(0x030, 0x3);
        k.write(0x030, 0x2);
        EXPECT_EQ(k.states("set_mcp_secure"), (std::vector<S>{S::Set, S::Clear}));
        EXPECT_TRUE(k.messages(1).empty()) << "diagnostics 0 sends no information";
    }
}

// Offsets 0x204 and 0x208 are the set and clear halves of a status read at 0x200. Setting also
// raises the subsystem reset line and clearing lowers it. The same set and clear scheme serves the
// clock force at 0xA04, 0xA08 and 0xA00.
TEST(PowerKits, SubsystemResetRegistersAndClockForce) {
    for (const KitPorts* ports : {&kMcp, &kScp}) {
        SCOPED_TRACE(ports->type);
        Kit k(*ports);
        k.start();
        k.write(0x204, 0x2);
        EXPECT_TRUE(k.signal(ports->ssRegOut).levels.empty()) << "bit 0 clear: nothing";
        k.write(0x204, 0x1);
        EXPECT_EQ(k.read(0x200), 0x1u);
        EXPECT_EQ(k.read(0x204), 0x0u);
        // Resets the block without clearing the probes, so the line's history stays in view: one
        // Set and no Clear.
        k.bench.control.reset(0);
        EXPECT_EQ(k.read(0x200), 0x0u);
        EXPECT_EQ(k.states(ports->ssRegOut), (std::vector<S>{S::Set}))
            << "a reset clears the status and leaves the line as it was";
        // After the reset the status is 0 although the line is still Set. The status is set again
        // first, so that the clear has something to undo.
        k.write(0x204, 0x1);
        k.write(0x208, 0x1);
        EXPECT_EQ(k.read(0x200), 0x0u);
        EXPECT_EQ(k.states(ports->ssRegOut).back(), S::Clear);
    }
    // Version 9 lies outside the range and must behave as 1. Under version 0, writing 0x6 and then
    // clearing 0x2 leaves 0x4; under version 1 the status stays 0.
    for (const char* version : {"0", "1", "9"}) {
        SCOPED_TRACE(version);
        Kit k(kMcp, {{"pik_version", version}});
        k.start();
        const bool basal2 = std::string(version) == "0";
        k.write(0xA04, 0x6);
        EXPECT_EQ(k.read(0xA00), basal2 ? 0x6u : 0u);
        k.write(0xA08, 0x2);
        EXPECT_EQ(k.read(0xA00), basal2 ? 0x4u : 0u);
        int64_t v = -1;
        EXPECT_EQ(k.kit().parameter_read_func(0x100000A6, &v), 0u);
        EXPECT_EQ(v, basal2 ? 0 : 1) << "clamped to 0..1";
    }
}

// A debugger's parameter writes keep the low 32 bits of the value, and the block follows them.
TEST(PowerKits, McpDebuggerParameterWritesKeepThirtyTwoBits) {
    Kit k(kMcp);
    k.start();
    auto set = [&k](uint32_t id, int64_t value) { return debuggerParameterWrite(k.huve(), id, value); };
    EXPECT_EQ(set(0x100000A6, 0x100000001ll), 1);
    k.write(0xA04, 0x6);
    EXPECT_EQ(k.read(0xA00), 0u) << "pik_version 1: no clock force";
    // Not zero as a 64-bit number, but its low word is 0, so the block must return to version 0.
    EXPECT_EQ(set(0x100000A6, 0x100000000ll), 0);
    // Written again so that the expected 0x6 does not depend on what became of the write made
    // under version 1.
    k.write(0xA04, 0x6);
    EXPECT_EQ(k.read(0xA00), 0x6u) << "pik_version 0: clock force";
    // Keeps 4, the level at which a register read is traced. The trace gives the offset in hex
    // without a prefix.
    EXPECT_EQ(set(0x10000000, 0x100000004ll), 4);
    k.bench.messages.clear();
    k.read(0x810);
    EXPECT_EQ(k.messages(1), std::vector<std::string>{"dev: read from 810\n"});
}

// The SCP block keeps diagnostics as a signed 32-bit word: a debugger's wider value keeps its low
// word, and the read traces (exactly 4) and the reset lines (above 3) follow what is kept.
TEST(PowerKits, ScpDebuggerParameterWritesKeepThirtyTwoBits) {
    struct Row {
        int64_t written, kept;
        bool traced;
    };
    // 0xFFFFFFFF becomes -1 as a signed word. -0xFFFFFFFC is 0xFFFFFFFF00000004 in 64-bit two's
    // complement, so its low word is 4.
    const Row rows[] = {
        {0x100000004ll, 4, true},
        {0x100000000ll, 0, false},
        {0xFFFFFFFFll, -1, false},
        {-0xFFFFFFFCll, 4, true},
    };
    // One Kit serves all rows, so tracing has to switch on, off and on again while the block runs,
    // without a restart.
    Kit k(kScp);
    k.start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        EXPECT_EQ(debuggerParameterWrite(k.huve(), 0x10000000, r.written), r.kept);
        k.bench.messages.clear();
        // The reset trace goes to standard output and not to the bench's messages. The capture
        // must be closed before the next row opens another.
        testing::internal::CaptureStdout();
        // A full pulse on the input, so the check does not depend on which edge runs the reset.
        k.in("poreset", S::Set);
        k.in("poreset", S::Clear);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("::common_reset() enter") != std::string::npos, r.traced) << out;
        // Cleared again so that anything the reset pulse sent is not taken for the read's trace.
        k.bench.messages.clear();
        k.read(0x810);
        EXPECT_EQ(k.messages(1), r.traced ? std::vector<std::string>{"dev: read from 810\n"} : std::vector<std::string>{});
    }
}

// Calls the parameter functions directly, without the debug interface. The return codes seen here
// are 0 for success, 1 for an id the function does not know and 3 for a null result pointer.
TEST(PowerKits, ParameterFunctions) {
    struct Case {
        const KitPorts* ports;
        const char* type;
    };
    for (const Case& c : {Case{&kMcp, "PIK_MCP_Fenmoor"}, Case{&kScp, "PIK_SCP_WYQ_204"}}) {
        SCOPED_TRACE(c.type);
        Kit k(*c.ports, {{"diagnostics", "9"}});
        k.start();
        power::ControlKit& kit = k.kit();
        int64_t v = -1;
        EXPECT_EQ(kit.parameter_read_func(0x10000000, &v), 0u);
        EXPECT_EQ(v, 4) << "clamped to 0..4";
        // The id is valid here, so the code 3 comes from the pointer alone.
        EXPECT_EQ(kit.parameter_read_func(0x10000000, nullptr), 3u);
        std::string text;
        // Unknown ids are reported on standard output, so the four calls are captured together and
        // their texts compared in call order.
        testing::internal::CaptureStdout();
        EXPECT_EQ(kit.parameter_read_func(0x10000001, &v), 1u);
        EXPECT_EQ(kit.parameter_write_func(0x10000001, &v), 1u);
        // Integer ids are unknown to the string functions: a known id passed to the function of
        // the wrong kind is reported as undefined.
        EXPECT_EQ(kit.parameter_write_string_func(0x10000000, &text), 1u);
        EXPECT_EQ(kit.parameter_read_string_func(0x100000A6, &text), 1u);
        const std::string e = std::string("error: Component__") + c.type;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  e + "::parameter_read_func: undefined parameter id '0x10000001'\n" + e +
                      "::parameter_write_func: undefined parameter id '0x10000001'\n" + e +
                      "::parameter_write_string_func: undefined parameter id '0x10000000'\n" + e +
                      "::parameter_read_string_func: undefined parameter id '0x100000a6'\n");
        EXPECT_EQ(kit.parameter_name_to_id("diagnostics"), 0x10000000u);
        EXPECT_EQ(kit.parameter_name_to_id(""), 0xFFFFFFFFu);
        EXPECT_EQ(kit.parameter_name_to_id("size"), 0u);
        // A write of diagnostics takes effect at the next access.
        v = 0;
        EXPECT_EQ(kit.parameter_write_func(0x10000000, &v), 0u);
        // Still empty when the second half starts, because the read at level 0 adds nothing. The
        // single trace expected at the end therefore belongs to the last read.
        k.bench.messages.clear();
        k.read(0x810);
        EXPECT_TRUE(k.messages(1).empty());
        v = 4;
        kit.parameter_write_func(0x10000000, &v);
        k.read(0x810);
        EXPECT_EQ(k.messages(1), std::vector<std::string>{"dev: read from 810\n"});
    }
    // The string parameter is returned as given, and its id works with the string read function.
    Kit scp(kScp, {{"ppu_revision", "r9p9"}});
    scp.start();
    std::string revision;
    EXPECT_EQ(scp.kit().parameter_read_string_func(0x100000BE, &revision), 0u);
    EXPECT_EQ(revision, "r9p9");
    EXPECT_EQ(scp.kit().parameter_name_to_id("ppu_revision"), 0x100000BEu);
}

// Compares the register list a debugger sees with the block, then shows that debugger accesses
// take the same path as the bus but use the offset each register is listed under.
TEST(PowerKits, DebugViewAndDebuggerAccesses) {
    struct Case {
        const KitPorts* ports;
        std::size_t count;
    };
    // count leaves out the closing ETFR entry, so the lists hold 30 and 45 registers.
    for (const Case& c : {Case{&kMcp, 29}, Case{&kScp, 44}}) {
        SCOPED_TRACE(c.ports->type);
        Kit k(*c.ports, {{"diagnostics", "4"}});
        k.start();
        std::vector<vrtapi::HUVERegInfo_t> regs = k.registers();
        // Fatal on purpose: the lines below index up to regs[c.count], which must exist.
        ASSERT_EQ(regs.size(), c.count + 1);
        EXPECT_STREQ(regs.front().name, "RESET_SYNDROME");
        EXPECT_STREQ(regs[c.count - 1].name, "CID3");
        EXPECT_STREQ(regs[c.count].name, "ETFR");
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(regs[i].bitsWide, 32u) << regs[i].name;
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(k.huve().HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, regs[c.count].regNumber) << "the number ETFR is read under";
        EXPECT_STREQ(features.targetName, c.ports->type);

        // A debugger write is a bus write: the same drives, register value and trace.
        k.debugWrite("CORECLK_CTRL", 0x0);
        EXPECT_EQ(k.states(c.ports->clken), std::vector<S>{S::Clear});
        EXPECT_EQ(k.debugRead("CORECLK_CTRL"), 0u);
        EXPECT_EQ(k.messages(1), (std::vector<std::string>{"dev: write of 0 to 810\n",
                                                           "dev: CORECLK_CTRL set to 0x0 (Gated)\n",
                                                           "dev: read from 810\n"}));
        EXPECT_EQ(k.debugRead("PID0"), 0xB8u);
        // Written through the debug view and read over the bus at 0x040, which shows that both
        // reach the same storage.
        k.debugWrite("WS1_TIMER_MATCH", 0x33);
        EXPECT_EQ(k.read(0x040), 0x33u);
    }
    // A new Kit with default parameters, so no trace texts mix with the warnings checked below.
    Kit k(kScp);
    k.start();
    std::vector<vrtapi::HUVERegInfo_t> regs = k.registers();
    // Fixes the positions as well as the names, since a debugger receives the list in this order.
    EXPECT_STREQ(regs[16].name, "PLL_STATUS");
    EXPECT_STREQ(regs[17].name, "CONS_MMU_INT_STATUS");
    EXPECT_STREQ(regs[26].name, "CLUS_ECCERR_INT_STATUS");
    // Listed under 0xC40, the register meets the reserved word there, not the bus's 0xC30.
    EXPECT_EQ(k.debugRead("CLUS_ECCERR_INT_STATUS"), 0u);
    EXPECT_EQ(k.messages(0),
              std::vector<std::string>{"dev: Access error: Invalid address 0xc40\nRead access RESERVED RAZ/WI\n"});
    // The warning from the read must go first, or the check that the write is silent would fail.
    k.bench.messages.clear();
    k.debugWrite("CLUS_ECCERR_INT_STATUS", 0x1);
    EXPECT_TRUE(k.messages(0).empty()) << "a write of the reserved word is silent";
    EXPECT_EQ(k.read(0xC30), 0u);
    EXPECT_TRUE(k.messages(0).empty()) << "the bus reads the register at 0xC30";
    EXPECT_EQ(k.debugRead("CONS_MMU_INT_STATUS"), 0u);
    EXPECT_EQ(k.messages(0), std::vector<std::string>{"dev: Access error: Invalid address 0xa60\nAttempt to READ\n"})
        << "CONS_MMU_INT_STATUS has no register behind it";
}

// Checks the children by name and order before start(), so they must exist once the block is
// built. The debug map is filled after start(), under dotted paths that begin with the instance
// name dev.
TEST(PowerKits, BuiltByTypeNameWithTheirChildren) {
    for (const KitPorts* ports : {&kMcp, &kScp}) {
        Kit k(*ports);
        std::vector<std::string> names;
        for (mfw::ComponentBase* c : k.kit().childComponents()) names.push_back(c->getName());
        EXPECT_EQ(names, (std::vector<std::string>{"busdecoder", "pvbusslave", "ws1_timer"})) << ports->type;
        k.start();
        mfw::ComponentWithPorts::HUVEMap map;
        k.kit().controlPopulateHUVEMap(map, "");
        // The block's view, the timer's, and the window slave's own, listed through its filter; the bus
        // framework's decoder carries no debug view of its own.
        for (const char* key : {"dev", "dev.ws1_timer", "dev.pvbusslave"}) EXPECT_EQ(map.count(key), 1u) << key;
        EXPECT_EQ(map.count("dev.busdecoder"), 0u);
        ::HUVEParameterProxy* proxy = k.kit().parameterProxy("pvbusslave");
        // Fatal because the next lines dereference proxy.
        ASSERT_NE(proxy, nullptr);
        // The map holds the slave's own interface, not the proxy, and parameterViewOf() leads from
        // that interface back to the proxy. Both directions must agree.
        EXPECT_EQ(map["dev.pvbusslave"], static_cast<vrtapi::CAInterface*>(proxy->getTarget()));
        EXPECT_EQ(vrtapi::parameterViewOf(proxy->getTarget()), static_cast<vrtapi::HUVE*>(proxy));
    }
}

// A program that names the power types only as text (this one never mentions the display or GPU
// classes) still finds every one of them once it has linked the family.
TEST(PowerKits, EveryPowerTypeIsFoundByItsName) {
    // Called directly because no Kit is built here to do it; the lookups by name come after it.
    power::linkModels();
    for (const char* type : {"PIK_MCP_Fenmoor", "PIK_SCP_WYQ_204", "PIK_System_WYQ_204", "PPUv1", "PChannelListener",
                             "PPUv1_Cluster_Wakerequest_Logic", "Vanda3_PIK_Cluster", "PowerPolicyUnit",
                             "Vanda3_PIK_Debug", "Roamer4_PIK_Display", "Roamer4_PIK_GPU"}) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        // Not fatal, so the loop goes on and reports each type that is not found. That is why the
        // release below needs its null check.
        EXPECT_NE(f, nullptr) << type;
        if (f) f->release();
    }
}
