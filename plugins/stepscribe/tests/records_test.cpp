// The record writers, fed by a fake traced core whose sources carry the fields the plugin
// asks for. The plugin module is loaded through the plugin manager and reaches the fake
// only through the trace interface, as it reaches a real core.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "traced.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"

namespace {

using namespace RZO::v1;
using namespace stepscribe_test;

// Read as little-endian words, these bytes are 12345678, deadbeef, 04030201 and 08070605. The
// expected lines below show these words whole, split or joined, so changing a byte changes most
// memory tests.
const uint8_t kData[16] = {0x78, 0x56, 0x34, 0x12, 0xef, 0xbe, 0xad, 0xde,
                           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

} // namespace

// The rows share one Traced, and the number in parentheses rises by one with each block.
// Inserting, removing or moving a row therefore changes the expected number of the rows after it.
TEST(InstructionRecord, LinesForInstructionSetsModesAndConditions) {
    Traced t;
    ASSERT_TRUE(t.registered) << t.err;
    // A 32-bit opcode of set 1 prints its low halfword first, so 0xf800f000 becomes f000f800; with
    // size 2 just the low half, f000, is shown. Set 2 prints a question mark for the opcode, while
    // set 7 has no letter but still prints its opcode.
    const struct {
        const char* what;
        uint8_t iset;
        uint32_t opcode;
        uint8_t mode, size;
        // When set, ccfail fires inside the block and the line begins with IS instead of IT. The
        // row after the failing one proves that the mark does not carry over to the next
        // instruction.
        bool fail;
        const char* line;
    } rows[] = {
        {"example", 0, 0xe3a00001, 0x13, 4, false, "IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n"},
        {"32-bit Pinna", 1, 0xf800f000, 0x13, 4, false, "IT (1) 00008000 f000f800 T svc_s : MOV r0,#1\n"},
        {"16-bit Pinna", 1, 0xf800f000, 0x13, 2, false, "IT (2) 00008000 f000 T svc_s : MOV r0,#1\n"},
        {"condition failed", 1, 0xd001, 0x13, 2, true, "IS (3) 00008000 d001 T svc_s : MOV r0,#1\n"},
        {"next passes again", 0, 0xe3a00001, 0x13, 4, false, "IT (4) 00008000 e3a00001 A svc_s : MOV r0,#1\n"},
        {"no opcode text", 2, 0x12, 0x13, 4, false, "IT (5) 00008000 ? J svc_s : MOV r0,#1\n"},
        {"unknown set", 7, 0x12, 0x13, 4, false, "IT (6) 00008000 00000012 ? svc_s : MOV r0,#1\n"},
        {"unnamed mode", 0, 0x12, 0x1a, 4, false, "IT (7) 00008000 00000012 A mode_1a_s : MOV r0,#1\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(t.block([&](FakeCore& c) { if (r.fail) c.ccfail.fire(); }, r.iset, r.opcode, r.mode, r.size),
                  r.line)
            << r.what;
    // A 64-bit program counter prints 16 digits.
    EXPECT_EQ(t.block([](FakeCore&) {}, 0, 1, 0x13, 4, 0x123456789ull),
              "IT (8) 0000000123456789 00000001 A svc_s : MOV r0,#1\n");
}

TEST(InstructionRecord, RecordsWithoutAnInstructionPrintWithoutItsLine) {
    Traced t;
    ASSERT_TRUE(t.registered);
    // Records without an instruction since the last flush print without an instruction line.
    t.core->instStart.fire();
    // No inst event is fired between start and end, unlike in t.block, so the register write has
    // no instruction line to follow.
    t.core->cpsr.fire(0x600001d3);
    t.core->instEnd.fire();
    EXPECT_EQ(t.take(), "R cpsr 600001d3\n");
}

TEST(RegisterRecords, CoreStatusAndSavedStatusRegisters) {
    Traced t;
    ASSERT_TRUE(t.registered) << t.err;
    // The capture has to begin before the rows run, because the out-of-range row writes its
    // message to standard error while it fires and adds nothing to the trace.
    testing::internal::CaptureStderr();
    // The register number selects a name, and the name decides the output: 13 prints r13_svc, 14
    // prints r14_irq and 16 the plain r13. Number 15 is spsr_svc, which begins with "sp" and must
    // still not be taken for a stack pointer.
    expectRows(t, {
        {"core register", [](FakeCore& c) { c.coreRegs.fire(0, 1); }, "R r0 00000001\n"},
        {"banked stack pointer", [](FakeCore& c) { c.coreRegs.fire(13, 0x80001000); }, "R r13_svc 80001000\n"},
        {"banked link register", [](FakeCore& c) { c.coreRegs.fire(14, 2); }, "R r14_irq 00000002\n"},
        {"spsr_svc is no r13: sp by its whole name only", [](FakeCore& c) { c.coreRegs.fire(15, 3); },
         "R spsr_svc 00000003\n"},
        {"plain stack pointer", [](FakeCore& c) { c.coreRegs.fire(16, 4); }, "R r13 00000004\n"},
        {"last value at the first position",
         [](FakeCore& c) {
             // Register 1 is written twice around a write of register 2. One line per register
             // comes out: r1 keeps its first place but shows 5, the later value.
             c.coreRegs.fire(1, 1);
             c.coreRegs.fire(2, 2);
             c.coreRegs.fire(1, 5);
         },
         "R r1 00000005\nR r2 00000002\n"},
        {"status", [](FakeCore& c) { c.cpsr.fire(0x600001d3); }, "R cpsr 600001d3\n"},
        {"saved status", [](FakeCore& c) { c.spsr.fire(0x600001d3, 0x13); }, "R spsr_svc 600001d3\n"},
        {"unnamed saved mode", [](FakeCore& c) { c.spsr.fire(1, 0x1f); }, "R spsr_1f 00000001\n"},
        {"order", [](FakeCore& c) {
             // Fired as saved status, status, core register, and printed the other way round. The
             // lines are grouped by kind of record and do not follow the order of arrival.
             c.spsr.fire(1, 0x13);
             c.cpsr.fire(2);
             c.coreRegs.fire(3, 3);
         },
         "R r3 00000003\nR cpsr 00000002\nR spsr_svc 00000001\n"},
        {"out of range", [](FakeCore& c) { c.coreRegs.fire(200, 1); }, ""},
    });
    // The whole captured text is compared, so an unexpected message from one of the earlier rows
    // would fail here too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Register index out of range 200\n");
}

TEST(RegisterRecords, VfpRegisters) {
    // The same records run with the full-width setting off and on. The table holds lines that must
    // be equal in both runs; the one that differs is checked after it.
    for (bool full : {false, true}) {
        Traced t(full ? "|trace_vexa64_vfp_full_width=1|" : "");
        ASSERT_TRUE(t.registered);
        testing::internal::CaptureStderr();
        // For the quad register the low 64 bits are passed first and the high 64 bits second, yet
        // the line prints the high half first. The last argument is 1 in the single, double and
        // quad rows, which keeps their own s, d and q names in both runs.
        expectRows(t, {
            {"single", [](FakeCore& c) { c.vfpS.fire(3, 0x3f800000, 1); }, "R s3 3f800000\n"},
            {"double", [](FakeCore& c) { c.vfpD.fire(1, 0x3ff0000000000000ull, 1); }, "R d1 3ff0000000000000\n"},
            {"quad", [](FakeCore& c) { c.vfpQ.fire(0, 0x3ff0000000000000ull, 0, 1); },
             "R q0 00000000000000003ff0000000000000\n"},
            {"system", [](FakeCore& c) {
                 // Numbers 1 and 8 have names and give one line each. Number 5 has none: it gives
                 // no trace line, just the message checked on standard error below.
                 c.vfpSys.fire(1, 0x03000000);
                 c.vfpSys.fire(8, 0x40000000);
                 c.vfpSys.fire(5, 0);
             },
             "R fpscr 03000000\nR fpexc 40000000\n"},
        });
        // With a last argument of 0 the setting matters: the write to s3 is shown as the whole of
        // q3, 32 digits with zeros above the value. With the setting off it stays an s3 line.
        EXPECT_EQ(t.records([](FakeCore& c) { c.vfpS.fire(3, 0x3f800000, 0); }),
                  full ? "R q3 0000000000000000000000003f800000\n" : "R s3 3f800000\n");
        // Reading the capture also ends it, so each pass of the loop starts a capture of its own.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown VFP system register with ID 5\n");
    }
}

TEST(RegisterRecords, SystemRegisterWrites) {
    Traced t;
    ASSERT_TRUE(t.registered);
    // The first four cp15 arguments are the register's coordinates and the fifth selects the bank:
    // 1, 0, 0, 0 prints sctlr_s with 0 and sctlr_ns with 1. Where the table has no name the
    // model's name is used, and without that the coordinates, as in c15_0_c1_0. A 1 just before
    // the name marks the write as undefined and suppresses the line.
    expectRows(t, {
        {"banked, secure", [](FakeCore& c) { c.cp15.fire(1, 0, 0, 0, 0, 0x00c50078, 0, ""); }, "R sctlr_s 00c50078\n"},
        {"banked, non-secure", [](FakeCore& c) { c.cp15.fire(1, 0, 0, 0, 1, 1, 0, ""); }, "R sctlr_ns 00000001\n"},
        {"not banked", [](FakeCore& c) { c.cp15.fire(0, 0, 0, 5, 0, 2, 0, ""); }, "R mpidr 00000002\n"},
        {"model's name", [](FakeCore& c) { c.cp15.fire(1, 4, 1, 0, 0, 0, 0, "hcr"); }, "R hcr 00000000\n"},
        {"coordinates", [](FakeCore& c) { c.cp15.fire(15, 0, 1, 0, 0, 1, 0, ""); }, "R c15_0_c1_0 00000001\n"},
        {"cp14 by name", [](FakeCore& c) { c.cp14.fire(0, 0, 0, 0, 0, 7, 0, "dbgdscr"); }, "R dbgdscr 00000007\n"},
        {"cp14 coordinates", [](FakeCore& c) { c.cp14.fire(0, 0, 2, 0, 0, 7, 0, ""); }, "R p14c0_0_c2_0 00000007\n"},
        {"cp14 undefined", [](FakeCore& c) { c.cp14.fire(0, 0, 2, 0, 0, 7, 1, ""); }, ""},
        {"debug write by name", [](FakeCore& c) { c.debugWrite.fire(0x1000, 0, 9, 0, "edscr"); }, "R edscr 00000009\n"},
        {"debug write without a name: its address only", [](FakeCore& c) { c.debugWrite.fire(0x1f00, 1, 9, 0, ""); },
         "R ext_debug_0x1f00\n"},
        {"memmap", [](FakeCore& c) { c.debugWrite.fire(0x20, 0, 3, 0, ""); }, "R memmap_debug_0x20\n"},
        {"memmap above 4 GiB", [](FakeCore& c) { c.debugWrite.fire(0x123456789a, 0, 3, 0, ""); },
         "R memmap_debug_0x123456789a\n"},
        {"debug write undefined", [](FakeCore& c) { c.debugWrite.fire(0x20, 0, 3, 1, ""); }, ""},
    });
}

TEST(MemoryRecords, LoadsStoresAndTheirQualifiers) {
    // With this width an 8-byte access takes two lines. The wide-display test below runs similar
    // accesses with a width of 16.
    Traced t("|loadstore-display-width=4|"); // the 32-bit width these lines show
    ASSERT_TRUE(t.registered);
    // The size and the number of data bytes n are separate arguments, so a row can claim 4 bytes
    // and deliver 2. The response is 1 for a good access, 0 for an aborted one and 2 for a failed
    // one.
    auto load = [](uint64_t a, uint8_t resp, uint8_t lock, uint8_t trans, uint16_t size, uint8_t es, std::size_t n,
                   uint8_t tagChecked = 0, uint8_t capValid = 0, uint32_t capTags = 0) {
        // The arguments are captured by value because the returned function runs later, from the
        // table, after this call's parameters are gone. The constant 3 is the tag that the MT line
        // prints when tagChecked is 1.
        return [=](FakeCore& c) { c.loads.fire(a, resp, lock, trans, size, es, Block{n, kData}, tagChecked, 3,
                                               capValid, capTags); };
    };
    // A line is as wide as the display setting or the element size, whichever is smaller: size 4
    // with elements of 2 gives two MR2 lines. A tail gets a narrower line, so size 6 prints MR4
    // and then MR2 with beef. Tag and capability lines come before the data lines of the same
    // access, and size 0 prints nothing.
    expectRows(t, {
        {"4-byte load", load(0x8000, 1, 0, 0, 4, 4, 4), "MR4 00008000 12345678\n"},
        {"unprivileged", load(0x8000, 1, 0, 1, 4, 4, 4), "MR4T 00008000 12345678\n"},
        {"locked", load(0x8000, 1, 2, 0, 1, 1, 1), "MR1L 00008000 78\n"},
        {"atomic add aborted without data", load(0x80001000, 0, 3, 0, 4, 4, 0), "MR4_ADD 80001000 (ABORTED)\n"},
        {"failed", load(0x8000, 2, 0, 0, 2, 2, 2), "MR2 00008000 5678 (FAILED)\n"},
        {"unknown lock", load(0x8000, 1, 14, 0, 1, 1, 1), "MR1? 00008000 78\n"},
        {"tag checked", load(0x80001000, 1, 0, 0, 4, 4, 4, 1), "MT 80001000 3\nMR4 80001000 12345678\n"},
        {"capability pair", load(0x80001000, 1, 0, 0, 16, 8, 16, 0, 1, 0x0001),
         "CR2 80001000 1 0\nMR4 80001000 12345678\nMR4 80001004 deadbeef\nMR4 80001008 04030201\n"
         "MR4 8000100c 08070605\n"},
        {"element limits the width", load(0x8000, 1, 0, 0, 4, 2, 4), "MR2 00008000 5678\nMR2 00008002 1234\n"},
        {"remainder", load(0x8000, 1, 0, 0, 6, 8, 6), "MR4 00008000 12345678\nMR2 00008004 beef\n"},
        {"short data prints no data", load(0x8000, 1, 0, 0, 4, 4, 2), "MR4 00008000\n"},
        {"element size 0 is one element", load(0x8000, 1, 0, 0, 4, 0, 4), "MR4 00008000 12345678\n"},
        {"size 0", load(0x8000, 1, 0, 0, 0, 0, 0), ""},
    });
    // The lock value 1 adds the X. Both lines that the 8-byte store is split into carry it, not
    // just the first.
    EXPECT_EQ(t.records([](FakeCore& c) {
        c.stores.fire(0x80001000, 1, 1, 0, 8, 8, Block{8, kData}, 0, 0, 0, 0);
    }), "MW4X 80001000 12345678\nMW4X 80001004 deadbeef\n");
}

TEST(MemoryRecords, WideDisplayBigEndianBlocksAndTags) {
    Traced t("|loadstore-display-width=16|");
    ASSERT_TRUE(t.registered);
    // Ranges are cut into 16-byte steps: a zero block of 32 bytes gives lines at 80001000 and
    // 80001010, and so do allocation tags over 32 bytes. A tag range of 1 byte still gives one
    // line, while a zero block of 0 bytes gives none.
    expectRows(t, {
        {"16 bytes in groups of four", [](FakeCore& c) {
             // One line holds all 16 bytes as a single number. The word at the highest address
             // comes first, so the bytes that print as 12345678 stand at the end.
             c.loads.fire(0x8000, 1, 0, 0, 16, 16, Block{16, kData}, 0, 0, 0, 0);
         },
         "MR16 00008000 08070605_04030201_deadbeef_12345678\n"},
        {"exclusive store", [](FakeCore& c) { c.stores.fire(0x80001000, 1, 1, 0, 8, 8, Block{8, kData}, 0, 0, 0, 0); },
         "MW8X 80001000 deadbeef_12345678\n"},
        {"zero block", [](FakeCore& c) { c.zero.fire(0x80001000, 1, 32); },
         "MW16 80001000 00000000_00000000_00000000_00000000\nMW16 80001010 00000000_00000000_00000000_00000000\n"},
        {"zero block of nothing", [](FakeCore& c) { c.zero.fire(0x80001000, 1, 0); }, ""},
        {"allocation tags", [](FakeCore& c) { c.allocTags.fire(0x80001000, 1, 32, 3); },
         "TW1 80001000 0x03\nTW1 80001010 0x03\n"},
        {"allocation tags aborted", [](FakeCore& c) { c.allocTags.fire(0x80001000, 0, 1, 3); },
         "TW1 80001000 0x03 (ABORTED)\n"},
        {"tag load", [](FakeCore& c) { c.tagLoads.fire(0x80001000, 1, 1, Block{1, "\x03"}); }, "TR1 80001000 3\n"},
        {"tag store", [](FakeCore& c) { c.tagStores.fire(0x80001000, 1, 2, Block{2, "\x03\x05"}); },
         "TW2 80001000 53\n"},
        {"sixteen granules", [](FakeCore& c) {
             // The text holds a zero byte at its start, so the length 16 has to be given beside
             // it. The granules print last to first, from f down to 0, with the separator between
             // granule 9 and granule 8.
             c.tagLoads.fire(0x80001000, 0, 16, Block{16, "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"});
         },
         "TR16 80001000 fedcba9_876543210 (ABORTED)\n"},
        {"no granules", [](FakeCore& c) { c.tagLoads.fire(0x80001000, 1, 0, Block{0, ""}); }, "TR0 80001000 \n"},
        {"granules beyond the tags keep their count", [](FakeCore& c) {
             // Four granules are announced but one tag byte is delivered. The line keeps the
             // announced count, CR4, and prints the single tag it has.
             c.capLoads.fire(0x80001000, 1, 4, Block{1, "\x01"});
         },
         "CR4 80001000 1\n"},
    });
}

TEST(MemoryRecords, BigEndianElementsShowTheirHighHalfFirst) {
    Traced t("|loadstore-display-width=4|"); // the 32-bit width these lines show
    ASSERT_TRUE(t.registered);
    // The byte order is set outside the records call and holds for the accesses that follow.
    t.core->endian.fire(1);
    // The lower address now shows deadbeef, the high half of the element. The little-endian store
    // of the same bytes in the test before last has 12345678 at the lower address.
    EXPECT_EQ(t.records([](FakeCore& c) { c.loads.fire(0x8000, 1, 0, 0, 8, 8, Block{8, kData}, 0, 0, 0, 0); }),
              "MR4 00008000 deadbeef\nMR4 00008004 12345678\n");
}

TEST(EventRecords, ExceptionsModeChangesFlowAndGenericEvents) {
    Traced t("|trace_branches=1||trace_generic_events=1|");
    ASSERT_TRUE(t.registered) << t.err;
    // The exception return's fields are asked for in the order of its record.
    const std::vector<std::string> order{"PC", "ISET", "TARGET_PC", "TARGET_ISET", "INST_COUNT"};
    // The fake source keeps the names of the fields it was asked for, in the order of the
    // requests.
    const std::vector<std::string>& asked = t.core->exceptionReturn.asked;
    // The length is asserted first, since the next statement would otherwise step past the end of
    // a shorter list. Further requests after the first five are allowed.
    ASSERT_GE(asked.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + long(order.size())), order);
    // An exception closes the instruction's block; its line forms a block of its own.
    EXPECT_EQ(t.block([](FakeCore& c) { c.exception.fire(0x8000, 3); }),
              "IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\nE 00008000 00000001 CoreEvent_SVC\n");
    // On this profile a vector of 8 shows the system call's immediate.
    EXPECT_EQ(t.records([](FakeCore& c) {
        // The immediate has to arrive before the exception that uses it. It fills the upper eight
        // digits of the value: 0x10 gives 00000010, followed by 00000003 for the vector.
        c.syscall.fire(0x10);
        c.exception.fire(0x8000, 8);
    }), "E 00008000 0000001000000003 CoreEvent_SVC\n");
    // Each row is a block without an instruction line. A mode change with no exception beside it
    // prints address 00000000, having no other address to show. An exception return that has no
    // target prints its own address in both places.
    expectRows(t, {
        {"unnamed vector", [](FakeCore& c) { c.exception.fire(0x8000, 0x1c); }, "E 00008000 IntInvoke 08\n"},
        {"mode change alone", [](FakeCore& c) { c.modeChange.fire(0x13); },
         "E 00000000 svc 00000019 CoreEvent_ModeChange\n"},
        {"unnamed mode", [](FakeCore& c) { c.modeChange.fire(0x1a); }, "E 00000000 mode_1a 00000019 CoreEvent_ModeChange\n"},
        {"direct branch", [](FakeCore& c) { c.braDir.fire(0x8010, 0x8100, 0, 1200); }, "FD (1200) 00008010 00008100 A\n"},
        {"last branch wins", [](FakeCore& c) {
             // Two branches in one block leave one line, that of the indirect branch, which came
             // second. The first is replaced, not queued.
             c.braDir.fire(0x8010, 0x8100, 0, 1);
             c.braIndir.fire(0x8020, 0x8200, 1, 2);
         },
         "FI (2) 00008020 00008200 T\n"},
        {"exception return without target", [](FakeCore& c) { c.exceptionReturn.fire(0x8000, 5, 1); },
         "FR (5) 00008000 00008000 T\n"},
        {"generic event", [](FakeCore& c) { c.event.fire("Watchpoint hit"); }, "EV Watchpoint hit\n"},
        {"empty message", [](FakeCore& c) { c.event.fire(""); }, ""},
    });
    // The mode change comes before the exception of the same block.
    t.core->instStart.fire();
    // The exception is fired first on purpose, so the expected text shows that the order of
    // printing does not come from the order of arrival.
    t.core->exception.fire(0x8000, 3);
    t.core->modeChange.fire(0x13);
    t.core->instEnd.fire();
    // The mode change also takes the exception's address, 00008000, where the row with a mode
    // change alone prints zeros.
    EXPECT_EQ(t.take(), "E 00008000 svc 00000019 CoreEvent_ModeChange\nE 00008000 00000001 CoreEvent_SVC\n");
}

TEST(EventRecords, UnbufferedRecordsLeaveAsTheyArrive) {
    // Each record is in the file before the next one comes, generic events and exceptions
    // as well as the instruction itself.
    Traced t("|unbuffered=1||trace_generic_events=1|");
    ASSERT_TRUE(t.registered) << t.err;
    // There is no start or end event around this call, so nothing but the record itself can bring
    // the line out. The arguments are program counter, opcode, mode, instruction set, security
    // state, count, text, size, and then two physical addresses, each with its own security state.
    t.core->inst.fire(0x8000, 0xe3a00001, 0x13, 0, false, 0, "MOV r0,#1", 4, 0x8000, false, 0x8000, false);
    EXPECT_EQ(t.take(), "IT (0) 00008000 e3a00001 A svc_s : MOV r0,#1\n");
    const struct {
        const char* what;
        std::function<void(FakeCore&)> fire;
        const char* lines;
    } rows[] = {
        {"generic event", [](FakeCore& c) { c.event.fire("Watchpoint hit"); }, "EV Watchpoint hit\n"},
        {"exception", [](FakeCore& c) { c.exception.fire(0x8000, 3); }, "E 00008000 00000001 CoreEvent_SVC\n"},
        {"mode change", [](FakeCore& c) { c.modeChange.fire(0x13); }, "E 00000000 svc 00000019 CoreEvent_ModeChange\n"},
    };
    // The trace is read after each event. A record held back until the next event would show up as
    // an empty text here and as an extra line in the following row.
    for (const auto& r : rows) {
        r.fire(*t.core);
        EXPECT_EQ(t.take(), r.lines) << r.what;
    }
}

TEST(EventRecords, SixtyFourBitProfile) {
    // The second argument selects the core profile; 0, the value most tests here pass, prints the
    // same exceptions in another form.
    Traced t("|trace_mmu=0||trace_cache=0|", 2); // no table-walk part: addresses as the base prints them
    ASSERT_TRUE(t.registered);
    t.core->instStart.fire();
    t.core->inst.fire(0xffff0200, 1, 0x13, 4, false, 0, "", 4, 0xffff0200, false, 0xffff0200, false);
    t.core->exception.fire(0xffff0200, 0x1c);
    t.core->instEnd.fire();
    // The instruction has an empty text, so its line ends with the colon and a space. Vector 0x1c
    // prints as 1c on this profile, while the test of profile 0 above expects 08 for it.
    EXPECT_EQ(t.take(), "IT (0) ffff0200 00000001 O svc_s : \nE 00000000ffff0200 IntInvoke 1c\n");
    // Vector 8 shows its own number here, where profile 0 prints the value 3 with the system
    // call's immediate above it.
    EXPECT_EQ(t.records([](FakeCore& c) { c.exception.fire(0x8000, 8); }), "E 00008000 00000008 CoreEvent_SVC\n");
}

TEST(Binding, MissingSourcesAndFields) {
    {
        // The third argument lists the sources that the fake core leaves out. PERIODIC is one the
        // plugin cannot do without: the registration fails instead of going on with a warning.
        Traced t("", 0, {"PERIODIC"});
        EXPECT_FALSE(t.registered);
        EXPECT_NE(t.err.find("Error: Could not find PERIODIC source\n"), std::string::npos) << t.err;
    }
    {
        // Four sources are missing but just CORE_REGS and SYSCALL are reported. VFP_S_REGS and
        // MEMTAG_LOADS may be absent without a message, as on a core that lacks those features.
        Traced t("", 0, {"CORE_REGS", "VFP_S_REGS", "MEMTAG_LOADS", "SYSCALL"});
        EXPECT_TRUE(t.registered);
        // The text is compared whole, so the order of the messages counts, and so does the silence
        // about the other two. The sources from MMU_TTB_READ on are missing because the fourth
        // argument, which adds them to the fake core, is left at its default.
        EXPECT_EQ(t.err, "Warning: Could not find CORE_REGS source\n"
                         "Error: Could not find SYSCALL source\n"
                         "SYSCALL trace not available. Exception value field will be incomplete.\n"
                         "Warning: Could not find MMU_TTB_READ source\n"
                         "Warning: Could not find MMU_TRANS source\n"
                         "Warning: Could not find FLUSHALLMAPPINGS_END source\n"
                         "Warning: Could not find MMU_TTB_WRITE source\n"
                         "Warning: Could not find CACHE_MAINTENANCE_OP source\n"
                         "Warning: Could not find CP15_WRITE64 source\n"
                         "Warning: Could not find SYSREG_UPDATE32 source\n"
                         "Warning: Could not find DEBUG_EVENT source\n"
                         "Warning: Could not find PMU_COUNTER_OVERFLOW source\n");
    }
    {
        // A microcontroller-profile core reads XPSR and writes no system-register records.
        Traced t("", 1);
        EXPECT_TRUE(t.registered);
        // Nor 64-bit system-register writes or counter overflows.
        EXPECT_EQ(t.err, "Warning: Could not find XPSR source\n"
                         "Warning: Could not find MMU_TTB_READ source\n"
                         "Warning: Could not find MMU_TRANS source\n"
                         "Warning: Could not find FLUSHALLMAPPINGS_END source\n"
                         "Warning: Could not find MMU_TTB_WRITE source\n"
                         "Warning: Could not find CACHE_MAINTENANCE_OP source\n"
                         "Warning: Could not find SYSREG_UPDATE32 source\n"
                         "Warning: Could not find DEBUG_EVENT source\n");
    }
}

TEST(Binding, ReleaseUnsubscribesEverything) {
    Traced t;
    ASSERT_TRUE(t.registered);
    // One block runs first, so the release is tested after records have passed through the sources
    // and not just after registration.
    t.block([](FakeCore&) {});
    // The release is called by hand because t, and with it the fake core, must still exist to be
    // asked about its sources afterwards.
    t.release();
    // Nothing is listening any more: firing after release reaches no freed instance.
    for (mfw::EventSourceBase* s : {static_cast<mfw::EventSourceBase*>(&t.core->inst),
                                    static_cast<mfw::EventSourceBase*>(&t.core->periodic)})
        EXPECT_FALSE(s->isActive()) << s->getName();
    t.core->periodic.fire(100);
    t.core->inst.fire(0, 0, 0, 0, false, 1, "", 4, 0, false, 0, false);
}

TEST(Binding, WindowAndPeriodicStartAndStop) {
    // Starting after the first quantum: nothing is subscribed until PERIODIC comes near.
    Traced t("|start-instruction-count=50000||end-instruction-count=60000|");
    ASSERT_TRUE(t.registered);
    EXPECT_FALSE(t.core->loads.isActive());
    // PERIODIC carries the count reached so far. At 30000 the start is still 20000 away and the
    // loads stay unsubscribed.
    t.core->periodic.fire(30000);
    EXPECT_FALSE(t.core->loads.isActive());
    // At 40000 the start lies 10000 ahead, which is the default quantum size that the platform
    // test lists. The subscription has to come this early, or records at the start of the window
    // would be lost before the next PERIODIC.
    t.core->periodic.fire(40000);
    EXPECT_TRUE(t.core->loads.isActive());
    // Reaching the end count takes the subscription away again.
    t.core->periodic.fire(60000);
    EXPECT_FALSE(t.core->loads.isActive());
}

TEST(EnvelopeRecords, CoreEventsRegisterUpdatesAndOuterMemory) {
    // The last argument gives the fake core the additional sources that the Binding tests report
    // as missing. With them present the registration has nothing to warn about, hence the empty
    // error text.
    Traced t("|trace_memory=1|", 0, {}, true);
    ASSERT_TRUE(t.registered) << t.err;
    EXPECT_EQ(t.err, "");
    // The first eight bytes make the little-endian number 0123456789abcdef. The other eight are
    // zero and appear as the leading half of the sample line.
    static const uint8_t kSample[16] = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
    expectRows(t, {
        {"profiling sample", [](FakeCore& c) { c.spe.fire(0x80100000, 16, Block{16, kSample}); },
         "SPE 16 000080100000 0000000000000000_0123456789abcdef\n"},
        {"profiling sample whose SIZE passes its data", [](FakeCore& c) {
             // The size says 16 but 4 bytes are delivered. The line keeps the 16 and prints those
             // 4 bytes, so the data is bounded by what arrived and not by the announced size.
             c.spe.fire(0x80100000, 16, Block{4, kSample});
         },
         "SPE 16 000080100000 89abcdef\n"},
        {"branch-target rejection", [](FakeCore& c) { c.bte.fire(0x80001234, 0xd503201f, 0x13); },
         "BTE 000080001234 d503201f 11\n"},
        {"trace packet", [](FakeCore& c) { c.ete.fire(2, "A 0x8000"); }, "ETE  A 0x8000 # ADDRESS\n"},
        {"unnamed packet type", [](FakeCore& c) { c.ete.fire(7, "X"); }, "ETE  X # \n"},
        {"debug event", [](FakeCore& c) {
             // Event 3 has no name and prints its number, event 1 prints Breakpoint. Both lines
             // stay, in the order in which they were fired.
             c.debugEvent.fire(3, 1);
             c.debugEvent.fire(1, 2);
         },
         "E DebugEvent_#3 00000001\nE DebugEvent_Breakpoint 00000002\n"},
        {"counter overflow", [](FakeCore& c) { c.pmuOverflow.fire(2, 17); }, "E PMUOverflow_COUNTER2_EVENT17\n"},
        {"64-bit write, banked", [](FakeCore& c) { c.cp15w64.fire(2, 0, 1, 0x80004000, ""); },
         "R ttbr0_ns 00000000:80004000\n"},
        {"64-bit write, coordinates", [](FakeCore& c) { c.cp15w64.fire(2, 2, 0, 0x80004000, ""); },
         "R c2_2 00000000:80004000\n"},
        {"64-bit write, model's name", [](FakeCore& c) { c.cp15w64.fire(9, 9, 0, 0x100000002ull, "amair"); },
         "R amair 00000001:00000002\n"},
        {"register updates", [](FakeCore& c) {
             // The 64-bit update is fired first and printed last. Among the 32-bit updates number
             // 3 comes out ahead of 12 although it was fired later, and with its last value, 6.
             // The same number 3 means TTBR0_EL1 in one source and SCTLR_EL1 in the other, so the
             // two name tables must stay apart.
             c.sysreg64.fire(3, 0x80004000);
             c.sysreg32.fire(12, 1);
             c.sysreg32.fire(3, 5);
             c.sysreg32.fire(3, 6);
         },
         "R SCTLR_EL1 00000006\nR sysreg#12 00000001\nR TTBR0_EL1 0000000080004000\n"},
        {"outer write", [](FakeCore& c) { c.memWrite.fire(0, 4, 0x400ffc, 0, Block{4, kData}, 0, 0, 0, 1); },
         "MW4 00400ffc 12345678\n"},
        {"outer write whose SIZE passes its data", [](FakeCore& c) {
             // Unlike the loads of the core, which drop their data when it is too short, an outer
             // access prints the bytes it has: size 8 with 2 bytes gives MW8 and 5678.
             c.memWrite.fire(0, 8, 0x400ffc, 0, Block{2, kData}, 0, 0, 0, 1);
         },
         "MW8 00400ffc 5678\n"},
        {"outer read aborted", [](FakeCore& c) { c.memRead.fire(0, 8, 0x400ff8, 0, Block{8, kData}, 1, 0, 0, 0); },
         "MR8X 00400ff8 (ABORTED)\n"},
        {"outer address read as 32 bits", [](FakeCore& c) {
             // Bits above the low 32 are dropped: 0x123400000 prints as 23400000.
             c.memRead.fire(0, 4, 0x123400000ull, 0, Block{4, kData}, 0, 0, 0, 1);
         },
         "MR4 23400000 12345678\n"},
        {"outer read failed keeps its data", [](FakeCore& c) {
             c.memRead.fire(0, 2, 0x400ff8, 0, Block{2, kData}, 0, 1, 0, 2);
         },
         "MR2T 00400ff8 5678 (FAILED)\n"},
    });
}

// A missing 32-bit update source is only a warning: the 64-bit updates are still traced.
// The 64-bit writes of the registers the trace names itself, on a core with the VMSA
// (memory architecture 0), and the same writes on a core without it.
TEST(EnvelopeRecords, SixtyFourBitWritesOfTheNamedRegisters) {
    // The expected name of a banked register gets _s or _ns, while the others print the same name
    // for both security states.
    const struct {
        uint8_t crm, opc;
        const char* name;
        bool banked;
    } named[] = {{2, 4, "httbr", false},     {2, 6, "vttbr", false},      {2, 0, "ttbr0", true},
                 {2, 1, "ttbr1", true},      {7, 0, "par64", true},       {14, 0, "cntpct", false},
                 {14, 1, "cntvct", false},   {14, 2, "cntpcval", true},   {14, 3, "cntvcval", false},
                 {14, 4, "cntvoff", false},  {14, 6, "cntvhpcval", false}};
    for (uint8_t memArch : {0, 1}) {
        // The core's description comes from a source made here, so that the memory architecture
        // can differ between the two passes.
        InfoSource info{"CORE_INFO", ""};
        describeCore(info, 0, memArch);
        // The fake core is told to leave out its own CORE_INFO and gets the one above instead.
        // Without the first step there would be two sources of that name.
        Traced t("", 0, {"CORE_INFO"}, true, {}, {&info});
        ASSERT_TRUE(t.registered) << t.err;
        for (const auto& r : named)
            for (uint8_t ns : {0, 1}) {
                // Example: crm 2, opc 1 and NS 1 give ttbr1_ns with memory architecture 0, but
                // c2_1 with 1. In the second case the name table is not used and the security
                // state does not show.
                const std::string register_ =
                    memArch ? "c" + std::to_string(r.crm) + "_" + std::to_string(r.opc)
                            : std::string(r.name) + (r.banked ? (ns ? "_ns" : "_s") : "");
                EXPECT_EQ(t.records([&](FakeCore& c) { c.cp15w64.fire(r.crm, r.opc, ns, 0x123456789abcdef0ull, ""); }),
                          "R " + register_ + " 12345678:9abcdef0\n")
                    << r.name << " memory architecture " << int(memArch) << " NS " << int(ns);
            }
        // Without the table the model's name comes before the coordinates.
        EXPECT_EQ(t.records([](FakeCore& c) { c.cp15w64.fire(2, 0, 1, 5, "TTBR0"); }),
                  memArch ? "R TTBR0 00000000:00000005\n" : "R ttbr0_ns 00000000:00000005\n");
    }
}

TEST(EnvelopeRecords, SixtyFourBitRegisterUpdatesWithoutTheThirtyTwoBitSource) {
    // All the other sources are there, so what is tested is the absence of this single one beside
    // a working 64-bit source.
    Traced t("", 0, {"SYSREG_UPDATE32"}, true);
    ASSERT_TRUE(t.registered) << t.err;
    EXPECT_NE(t.err.find("Warning: Could not find SYSREG_UPDATE32 source\n"), std::string::npos) << t.err;
    EXPECT_EQ(t.records([](FakeCore& c) { c.sysreg64.fire(3, 0x80004000); }), "R TTBR0_EL1 0000000080004000\n");
}

TEST(EnvelopeRecords, CoreRecordOrder) {
    Traced t("|trace_memory=1||trace_branches=1|", 0, {}, true);
    ASSERT_TRUE(t.registered);
    // The nine events are fired in exactly the reverse of the expected order. A writer that
    // printed them as they arrived would get each line wrong, while the fixed order of the kinds
    // puts them right.
    EXPECT_EQ(t.records([](FakeCore& c) {
        c.ete.fire(2, "P");
        c.sysreg32.fire(3, 1);
        c.coreRegs.fire(0, 1);
        c.memRead.fire(0, 1, 0x10, 0, Block{1, kData}, 0, 0, 0, 1);
        c.loads.fire(0x20, 1, 0, 0, 1, 1, Block{1, kData}, 0, 0, 0, 0);
        c.braDir.fire(0x8000, 0x9000, 0, 0);
        c.pmuOverflow.fire(1, 1);
        c.debugEvent.fire(1, 0);
        c.modeChange.fire(0x13);
    }),
              "E 00000000 svc 00000019 CoreEvent_ModeChange\nE DebugEvent_Breakpoint 00000000\n"
              "E PMUOverflow_COUNTER1_EVENT1\nFD (0) 00008000 00009000 A\nMR1 00000020 78\nMR1 00000010 78\n"
              "R r0 00000001\nR SCTLR_EL1 00000001\nETE  P # ADDRESS\n");
}

TEST(EnvelopeRecords, WindowAppliesToTheVariantsRecords) {
    // No instruction has been counted before the event, so the window from 2 to 3 is still closed
    // when it fires.
    Traced t("|start-instruction-count=2||end-instruction-count=3|", 0, {}, true);
    ASSERT_TRUE(t.registered);
    // The counter is 1 while the first instruction's records arrive: outside the window.
    EXPECT_EQ(t.records([](FakeCore& c) { c.pmuOverflow.fire(1, 1); }), "");
}

// An atomic-operation bus filter, which no model offers yet.
struct AtomicFilter : vrtapi::CAInterface {
    // The filter is both the component and the owner of its trace interface; the sources below are
    // found through this member.
    mfw::ComponentTrace trace{"AtomicOpBusFilter", ""};
    // MASTER PADDR NS OPERATION ACCESS_RESULT OPERAND_VALUE COMPARE_VALUE LOAD_VALUE STORE_VALUE
    Source<uint8_t, uint64_t, uint8_t, uint32_t, uint8_t, uint64_t, uint64_t, uint64_t, Block> access{
        "ATOMIC_SLAVE_ACCESS", ""};
    // With false the field is declared under another name, COMPARE, at the same position and size.
    // The source then exists but lacks one of the fields asked for, which is the case of the
    // failing registration below.
    explicit AtomicFilter(bool withCompare = true) {
        const uint32_t U = FIELD_UNSIGNED;
        FakeCore::add(access, {{"MASTER", U, 1}, {"PADDR", U, 8}, {"NS", U, 1}, {"OPERATION", U, 4},
                               {"ACCESS_RESULT", U, 1}, {"OPERAND_VALUE", U, 8},
                               {withCompare ? "COMPARE_VALUE" : "COMPARE", U, 8}, {"LOAD_VALUE", U, 8},
                               {"STORE_VALUE", U, 0}});
        // The trace has to know its owner and hold its source before the fake is handed to Traced,
        // because sources are looked up during registration.
        trace.setOwnerInterface(this);
        trace.addTraceSource(&access);
    }
    // Answers the trace interface for a requested revision up to 2 and reports revision 2. Another
    // name or a higher revision gets null, and revOut is then left as it was.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            // revOut is optional: a caller that does not care about the revision may pass null.
            if (revOut)
                *revOut = 2;
            return &trace;
        }
        return nullptr;
    }
};

// A core prints the far atomics of the master whose "cpu" number is its whole display name:
// none with a single core (its name is empty) or with names longer than that; each record is
// written at once in unbuffered mode, outside the start/end window too.
TEST(EnvelopeRecords, AtomicFilterRecordsGoToTheCoreNamedAfterTheirMaster) {
    // Seven bytes are left to be zero by the initializer, so the 8-byte operand prints as
    // 00000000_00000001.
    static const uint8_t kOne[8] = {1};
    // Four little-endian words, 1 to 4. The line shows the highest word first, which tells the
    // right order from a reversed one.
    const uint8_t kWide[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    struct Layout {
        const char* what;
        std::vector<std::string> otherCores; // beside top.cpu
        const char* lines;
    };
    // In the second layout the cores are named cpu and cpu1, so master 1 finds cpu1. Master 0
    // would need a core called cpu0 and master 5 one called cpu5; neither exists, and their
    // records leave no line. In the third layout the two cores share their last name part, so
    // their display names are longer.
    const Layout layouts[] = {
        {"one core", {}, ""},
        {"cpu and cpu1", {"top.cpu1"},
         "cpu1 MU8_CAS 000080003000_NS 00000000_00000001\n"
         "cpu1 MU16_ADD 000080003008 00000004_00000003_00000002_00000001\n"},
        {"names longer than cpu and a number", {"a.cpu1", "b.cpu1"}, ""},
    };
    for (const Layout& l : layouts) {
        AtomicFilter filter;
        // The cores are owned here and declared before t. They are destroyed after it, so the
        // plain pointers in the map stay valid for as long as the plugin can use them.
        std::vector<std::unique_ptr<FakeCore>> cores;
        std::map<std::string, vrtapi::CAInterface*> others{{"top.atomic", &filter}};
        for (const std::string& path : l.otherCores) {
            cores.emplace_back(new FakeCore(0, {}, nullptr, true));
            others[path] = cores.back().get();
        }
        // The window starts at 100 and no instruction is run at all. The lines expected in the
        // second layout thus prove that these records pass outside the window, and unbuffered mode
        // that they need no end event.
        Traced t("|start-instruction-count=100||unbuffered=1|", 0, {}, false, others);
        ASSERT_TRUE(t.registered) << l.what << t.err;
        filter.access.fire(1, 0x80003000, 1, 9, 0, 0, 0, 0, Block{8, kOne});
        filter.access.fire(0, 0x80003004, 0, 0, 0, 0, 0, 0, Block{8, kOne});
        filter.access.fire(5, 0x80003004, 0, 0, 0, 0, 0, 0, Block{8, kOne});
        // Operation 0 prints ADD and 9 prints CAS. The number after MU is the length of the data
        // in bytes, 16 here.
        filter.access.fire(1, 0x80003008, 0, 0, 0, 0, 0, 0, Block{16, kWide});
        EXPECT_EQ(t.take(), l.lines) << l.what;
    }
}

TEST(EnvelopeRecords, AtomicFilterWithoutAFieldFailsTheRegistration) {
    // A missing field is treated more strictly than many missing sources: it is an error that
    // stops the registration.
    AtomicFilter filter(false);
    Traced t("", 0, {}, false, {{"top.atomic", &filter}});
    EXPECT_FALSE(t.registered);
    EXPECT_NE(t.err.find("Error: No field COMPARE_VALUE found in ATOMIC_SLAVE_ACCESS trace source\n"),
              std::string::npos)
        << t.err;
}

TEST(EnvelopeRecords, TableWalksTranslationsAndCacheMaintenance) {
    Traced t("|loadstore-display-width=8||trace_loads_store_memtype=1||trace_memory=1|", 0, {}, true);
    ASSERT_TRUE(t.registered) << t.err;
    // Fires a translation with fixed memory attributes, so that the rows differ just in side,
    // page, addresses and security. The page size is a power of two: 12 means 4K and 21 means 2M.
    auto normal = [](FakeCore& c, uint8_t side, uint8_t page, uint64_t va, uint64_t pa, uint8_t ns) {
        // After the memory type 1 come the outer type with read-allocate 1 and write-allocate 0,
        // which prints WBNonWriteAllocate, then the inner type with 0 and 1, which prints
        // WBNonReadAllocateWriteAllocate. The final 3 is the shareability, ISH.
        c.translation.fire(side, page, va, pa, 0, 0, 0, 0, ns, 1, 2, 1, 0, 2, 0, 1, 3);
    };
    // The fields come out of the descriptor. In 0x0040000080010743 the low bits 0x743 hold SH=3 in
    // bits 8 and 9, AP=1 in bits 6 and 7 and AF=1 in bit 10, and bit 54 gives XN=1. An aborted
    // walk prints neither the descriptor nor its fields.
    expectRows(t, {
        {"data-side walk", [](FakeCore& c) { c.walkRead.fire(1, 1, 1, 3, 0x80042018, 0x0040000080010743ull, 0); },
         "TTW DTLB LPAE 1:3 000080042018 0040000080010743 : BLOCK ATTRIDX=0 NS=0 AP=1 SH=3 AF=1 nG=0 16E=0 PXN=0 "
         "XN=1 ADDR=0x0000000080010000\n"},
        {"aborted walk", [](FakeCore& c) { c.walkRead.fire(1, 1, 1, 2, 0x80042018, 0, 1); },
         "TTW DTLB LPAE 1:2 000080042018 (ABORTED)\n"},
        {"update", [](FakeCore& c) { c.walkWrite.fire(1, 1, 1, 1, 0x80040008, 0x80041003); },
         "TTU DTLB LPAE 1:1 000080040008 0000000080041003 : TABLE PXN=0 XN=0 AP=0 NS=0 ADDR=0x0000000080041000\n"},
        {"annotated load crossing a page", [&](FakeCore& c) {
             // The load covers 0x00400ffc to 0x00401003, so it needs both translations. The first
             // page gives 80012ffc and the second adds 90000000 after a comma. The expected line
             // shows the memory attributes once, after the first address.
             normal(c, 1, 12, 0x00400000, 0x80012000, 1);
             normal(c, 1, 12, 0x00401000, 0x90000000, 0);
             c.loads.fire(0x00400ffc, 1, 0, 0, 8, 8, Block{8, kData}, 0, 0, 0, 0);
         },
         "MR8 00400ffc:000080012ffc_NS Normal ISH Inner=WBNonReadAllocateWriteAllocate Outer=WBNonWriteAllocate"
         ",000090000000 deadbeef_12345678\n"},
        {"annotated outer write takes the low 32 address bits", [&](FakeCore& c) {
             // The write's address 0x100400ffc is cut to 0x00400ffc before the lookup, so it finds
             // the page recorded for 0x00400000.
             normal(c, 1, 12, 0x00400000, 0x80012000, 1);
             c.memWrite.fire(0, 4, 0x100400ffcull, 0, Block{4, kData}, 0, 0, 0, 1);
         },
         "MW4 00400ffc:000080012ffc_NS Normal ISH Inner=WBNonReadAllocateWriteAllocate Outer=WBNonWriteAllocate"
         " 12345678\n"},
        {"translations last one instruction", [](FakeCore& c) {
             // The address was translated in the rows before, but no translation was recorded in
             // this block. The line therefore carries no physical address.
             c.loads.fire(0x00400ffc, 1, 0, 0, 4, 4, Block{4, kData}, 0, 0, 0, 0);
         },
         "MR4 00400ffc 12345678\n"},
        {"cache maintenance", [&](FakeCore& c) {
             // The 2M page covers the first operation: 0x80001040 lies 0x1040 into it, which gives
             // 40001040. The second address, 0x1000, is outside and stays bare; its operation
             // number 9 has no name and prints (UNK).
             normal(c, 1, 21, 0x80000000, 0x40000000, 0);
             c.maintenance.fire(1, 2, 0, 0x80001040);
             c.maintenance.fire(1, 9, 0, 0x1000);
         },
         "CACHE MAINTENANCE data cache clean VA 80001040:000040001040 2M Normal ISH "
         "Inner=WBNonReadAllocateWriteAllocate Outer=WBNonWriteAllocate\n"
         "CACHE MAINTENANCE data cache (UNK) VA 00001000\n"},
    });
    // An instruction-side walk belongs to the next instruction: it comes before its line.
    t.core->instStart.fire();
    // Two instructions share one start and end here, with the walk between them. That is why the
    // block is fired by hand instead of through t.block.
    t.core->inst.fire(0x8000, 1, 0x13, 0, false, 100, "", 4, 0x8000, false, 0x8000, false);
    // Side 0 is the instruction side. The short descriptor 0x80000c0e gives a section with C=1 and
    // B=1 from bits 3 and 2, and AP=3 from bits 10 and 11.
    t.core->walkRead.fire(0, 0, 1, 1, 0x80004008, 0x80000c0e, 0);
    t.core->inst.fire(0x8004, 2, 0x13, 0, false, 101, "", 4, 0x8004, false, 0x8004, false);
    t.core->instEnd.fire();
    EXPECT_EQ(t.take(), "IT (100) 00008000 00000001 A svc_s : \n"
                        "TTW ITLB VMSA 1:1 000080004008 0000000080000c0e : SECTION TEX=0 C=1 B=1 XN=0 PXN=0 DOM=0 "
                        "AP=3 S=0 nG=0 NS=0 BASE=0x80000000\n"
                        "IT (101) 00008004 00000002 A svc_s : \n");
}

// A debug-port bus logger below the core: each access it starts is a step of its own.
struct DebugPortLogger : Related {
    // PADDR ACCESS_SIZE NUMBER_OF_BEATS MASTER_ID ATTR ACE RESPONSE USER_FLAGS DATA
    Source<uint64_t, uint8_t, uint8_t, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, Block> read{"READ_ACCESS", ""},
        write{"WRITE_ACCESS", ""};
    // The start sources have no fields; the event itself is the whole message.
    Source<> readStart{"READ_ACCESS_START", ""}, writeStart{"WRITE_ACCESS_START", ""};
    // The type name tells the plugin what kind of component this is. The bus logger test further
    // down uses the same name.
    DebugPortLogger() : Related("PVBusLogger") {
        const uint32_t U = FIELD_UNSIGNED;
        for (auto* s : {&read, &write}) {
            FakeCore::add(*s, {{"PADDR", U, 8}, {"ACCESS_SIZE", U, 1}, {"NUMBER_OF_BEATS", U, 1}, {"MASTER_ID", U, 1},
                               {"ATTR", U, 4}, {"ACE", U, 1}, {"RESPONSE", U, 1}, {"USER_FLAGS", U, 1},
                               {"DATA", U, 0}});
            trace.addTraceSource(s);
        }
        trace.addTraceSource(&readStart);
        trace.addTraceSource(&writeStart);
    }
};

// Instruction addresses (here a branch's) take the instruction-side translations of an
// earlier instruction until newer ones arrive; a flush of all mappings leaves them
// untranslated. The step a debug-port access makes keeps what the instruction recorded.
TEST(EnvelopeRecords, InstructionAddressesTakeTheTranslationsOfEarlierInstructions) {
    // Declared before t so that it outlives the plugin's subscriptions to its sources.
    DebugPortLogger dap;
    // The path lies below top.cpu, which ties the logger to that core.
    Traced t("|loadstore-display-width=8||trace_branches=1|", 0, {}, true, {{"top.cpu.DAP", &dap}});
    ASSERT_TRUE(t.registered) << t.err;
    // Side 0 records a translation for instruction addresses and side 1 one for data addresses.
    // The two sides are kept for different lengths of time, which is what the rows show.
    auto translate = [](FakeCore& c, uint8_t side, uint64_t va, uint64_t pa) {
        c.translation.fire(side, 12, va, pa, 0, 0, 0, 0, 0, 1, 2, 1, 0, 2, 0, 1, 3);
    };
    auto branch = [](FakeCore& c) { c.braDir.fire(0x8010, 0x9000, 0, 0); };
    auto load = [](FakeCore& c) { c.loads.fire(0x1010, 1, 0, 0, 4, 4, Block{4, kData}, 0, 0, 0, 0); };
    // The rows build on each other and must stay in this order. A branch at 0x8010 falls in the
    // page that was mapped to 0x7000 one row earlier and prints 7010, while its target 0x9000 lies
    // in the next page and stays bare.
    expectRows(t, {
        {"recorded while the instruction runs", [&](FakeCore& c) { translate(c, 0, 0x8000, 0x7000); branch(c); },
         "FD (0) 00008010 00009000 A\n"},
        {"the next instruction", [&](FakeCore& c) { branch(c); }, "FD (0) 00008010:000000007010 00009000 A\n"},
        {"still without newer ones; a flush of all mappings recorded",
         [&](FakeCore& c) {
             // The flush is fired after the branch of the same block, and that branch still shows
             // 7010. The flush takes effect with the next row, where each address prints as its
             // own physical address.
             branch(c);
             c.flushAll.fire();
         },
         "FD (0) 00008010:000000007010 00009000 A\n"},
        {"after the flush of all mappings", [&](FakeCore& c) { branch(c); },
         "FD (0) 00008010:000000008010 00009000:000000009000 A\n"},
        {"a debug-port step between the records and their use",
         [&](FakeCore& c) {
             // Both sides are recorded and then a debug-port step begins before they are used. The
             // load still finds its data page and prints 5010, while the branch must wait for the
             // next instruction to see 6000.
             translate(c, 1, 0x1000, 0x5000);
             translate(c, 0, 0x8000, 0x6000);
             dap.readStart.fire();
             branch(c);
             load(c);
         },
         "FD (0) 00008010:000000008010 00009000:000000009000 A\nMR4 00001010:000000005010 12345678\n"},
        {"the instruction after it", [&](FakeCore& c) {
             // The instruction-side page has now taken over, so the branch prints 6010. The
             // data-side page was good for the previous instruction alone, and the load has no
             // physical address any more.
             branch(c);
             load(c);
         },
         "FD (0) 00008010:000000006010 00009000 A\nMR4 00001010 12345678\n"},
    });
}

TEST(EnvelopeRecords, ManyTranslationsAndACatchAllAnnotateInArrivalOrder) {
    Traced t("|loadstore-display-width=8|", 0, {}, true);
    ASSERT_TRUE(t.registered) << t.err;
    auto page = [](FakeCore& c, uint8_t size, uint64_t va, uint64_t pa) {
        c.translation.fire(1, size, va, pa, 0, 0, 0, 0, 0, 1, 2, 1, 0, 2, 0, 1, 3);
    };
    auto load = [](FakeCore& c, uint64_t a) { c.loads.fire(a, 1, 0, 0, 4, 4, Block{4, kData}, 0, 0, 0, 0); };
    expectRows(t, {
        {"forty pages, an earlier one of the same page first", [&](FakeCore& c) {
             // Page 0x00427000 is recorded here and again by the loop, at k = 39, with another
             // physical address. The load at 0x00427ff0 prints a0000ff0, so the entry that arrived
             // first wins. Address 0x00500000 is covered by none of them.
             page(c, 12, 0x00427000, 0xa0000000);
             for (uint64_t k = 0; k < 40; ++k)
                 page(c, 12, 0x00400000 + (k << 12), 0x80000000 + (k << 12));
             load(c, 0x00400010);
             load(c, 0x00427ff0);
             load(c, 0x00426ff0);
             load(c, 0x00500000);
         },
         "MR4 00400010:000080000010 12345678\nMR4 00427ff0:0000a0000ff0 12345678\n"
         "MR4 00426ff0:000080026ff0 12345678\nMR4 00500000 12345678\n"},
        {"no page size: the last two before it stay, it catches the rest", [&](FakeCore& c) {
             // The loop records pages 0x00400000 to 0x00413000. After the entry without a page
             // size the last two, 0x00412000 and 0x00413000, still translate; 0x00400010 has lost
             // its page and prints itself as the physical address.
             for (uint64_t k = 0; k < 20; ++k)
                 page(c, 12, 0x00400000 + (k << 12), 0x80000000 + (k << 12));
             page(c, 0, 0x00700000, 0x90000000);
             load(c, 0x00400010);
             load(c, 0x00412010);
             load(c, 0x00413010);
         },
         "MR4 00400010:000000400010 12345678\nMR4 00412010:000080012010 12345678\n"
         "MR4 00413010:000080013010 12345678\n"},
        {"no page size with two or fewer before it, then pages after it", [&](FakeCore& c) {
             // With a single page before it, that page stays. The entry without a size then
             // answers at its own address 0x00700000, and 0x00a00010 is not caught. The 2M page
             // recorded afterwards still works: 0x00900010 is 0x100010 into it and prints
             // 40100010.
             page(c, 12, 0x00400000, 0x80000000);
             page(c, 0, 0x00700000, 0x90000000);
             page(c, 21, 0x00800000, 0x40000000);
             load(c, 0x00400010);
             load(c, 0x00700000);
             load(c, 0x00900010);
             load(c, 0x00a00010);
         },
         "MR4 00400010:000080000010 12345678\nMR4 00700000:000090000000 12345678\n"
         "MR4 00900010:000040100010 12345678\nMR4 00a00010 12345678\n"},
        {"the list starts empty at the next instruction", [&](FakeCore& c) { load(c, 0x00400010); },
         "MR4 00400010 12345678\n"},
    });
}

TEST(EnvelopeRecords, TranslationsOfOtherFieldSizesAndOrderAnnotateTheSame) {
    // Four-byte addresses, the shareability before the other memory types.
    Source<uint8_t, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>
        narrow{"MMU_TRANS", ""};
    const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM;
    FakeCore::add(narrow, {{"SIDE", U, 1}, {"PAGESIZE", U, 1}, {"VADDR", U, 4}, {"PADDR", U, 4}, {"ASID", U, 2},
                           {"VMID", U, 2}, {"Hyp", U, 1}, {"nG", U, 1}, {"NSDESC", U, 1}, {"SH", E, 1},
                           {"MEMTYPE", E, 1}, {"OUTERCACHE_TYPE", E, 1}, {"OUTERCACHE_RA", U, 1},
                           {"OUTERCACHE_WA", U, 1}, {"INNERCACHE_TYPE", E, 1}, {"INNERCACHE_RA", U, 1},
                           {"INNERCACHE_WA", U, 1}});
    // Enum names belong to a field by its position in the list above. With SH moved forward it is
    // field 9, MEMTYPE is 10, and the two cache types are 11 and 14.
    narrow.addEnumValue(9, 3, "ISH");
    narrow.addEnumValue(10, 1, "Normal");
    for (uint32_t f : {11u, 14u})
        narrow.addEnumValue(f, 2, "WB");
    // The fake core drops its own MMU_TRANS so that this one is found in its place.
    Traced t("|loadstore-display-width=8||trace_loads_store_memtype=1|", 0, {"MMU_TRANS"}, true, {}, {&narrow});
    ASSERT_TRUE(t.registered) << t.err;
    EXPECT_EQ(t.records([&](FakeCore& c) {
                  // These are the two translations and the load of the page-crossing row above,
                  // with the shareability 3 passed before the memory type. The expected line is
                  // the same, so fields must be found by name and read with their declared size.
                  narrow.fire(1, 12, 0x00400000, 0x80012000, 0, 0, 0, 0, 1, 3, 1, 2, 1, 0, 2, 0, 1);
                  narrow.fire(1, 12, 0x00401000, 0x90000000, 0, 0, 0, 0, 0, 3, 1, 2, 1, 0, 2, 0, 1);
                  c.loads.fire(0x00400ffc, 1, 0, 0, 8, 8, Block{8, kData}, 0, 0, 0, 0);
              }),
              "MR8 00400ffc:000080012ffc_NS Normal ISH Inner=WBNonReadAllocateWriteAllocate Outer=WBNonWriteAllocate"
              ",000090000000 deadbeef_12345678\n");
}

// Related components of the kinds no model offers yet, each its own type name.
struct FakeTlb : Related {
    // SIDE PAGESIZE VBASE PBASE ASID VMID NS Hyp REGIME_EL nG NSDesc MEMTYPE..SH XN PXN X16HINT
    Source<uint8_t, uint8_t, uint64_t, uint64_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>
        fill{"MMU_TLB_FILL", ""};
    // PAGESIZE VBASE PBASE ASID VMID NS Hyp nG (no REGIME_EL)
    Source<uint8_t, uint64_t, uint64_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t> evict{"MMU_TLB_EVICT", ""};
    // The type name is a parameter so that the same sources can also appear under a name the
    // plugin does not know.
    explicit FakeTlb(const char* type = "TLB") : Related(type) {
        const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM;
        FakeCore::add(fill, {{"SIDE", U, 1}, {"PAGESIZE", U, 1}, {"VBASE", U, 8}, {"PBASE", U, 8}, {"ASID", U, 4},
                             {"VMID", U, 4}, {"NS", U, 1}, {"Hyp", U, 1}, {"REGIME_EL", U, 1}, {"nG", U, 1},
                             {"NSDesc", U, 1}, {"MEMTYPE", E, 1}, {"OUTERCACHE_TYPE", E, 1}, {"OUTERCACHE_RA", U, 1},
                             {"OUTERCACHE_WA", U, 1}, {"INNERCACHE_TYPE", E, 1}, {"INNERCACHE_RA", U, 1},
                             {"INNERCACHE_WA", U, 1}, {"SH", E, 1}, {"XN", U, 1}, {"PXN", U, 1}, {"X16HINT", U, 1}});
        // The numbers are field positions counted from 0: 11 is MEMTYPE, 12 and 15 are the cache
        // types and 18 is SH. A field added before them would shift them all.
        fill.addEnumValue(11, 1, "Normal");
        fill.addEnumValue(12, 2, "WB");
        fill.addEnumValue(15, 2, "WB");
        fill.addEnumValue(18, 3, "ISH");
        // The eviction source lacks REGIME_EL, so its lines have to work out the regime from Hyp
        // instead.
        FakeCore::add(evict, {{"PAGESIZE", U, 1}, {"VBASE", U, 8}, {"PBASE", U, 8}, {"ASID", U, 4}, {"VMID", U, 4},
                              {"NS", U, 1}, {"Hyp", U, 1}, {"nG", U, 1}});
        trace.addTraceSource(&fill);
        trace.addTraceSource(&evict);
    }
};

// One fake for two kinds of cache. It declares both the sources that describe a line by set and
// way and those that describe an entry by index, and the type name passed in decides which the
// plugin uses. It has no CACHE_INFO.
struct FakeCaches : Related {
    // PADDR NS SET WAY
    Source<uint64_t, uint8_t, uint16_t, uint8_t> lineFill{"CACHE_LINE_FILL", ""}, lineEvict{"CACHE_LINE_EVICTION", ""},
        lineClean{"CACHE_LINE_CLEAN", ""}, lineInval{"CACHE_LINE_INVALIDATE", ""};
    // NS_ADDR ENTRY_INDEX MEMORY_ATTRIBUTES
    Source<uint64_t, uint32_t, uint32_t> alloc{"ALLOC_LINEFILL", ""}, allocWrite{"ALLOC_WRITE", ""};
    Source<uint32_t> invalid{"ENTRY_BECOMES_INVALID", ""};
    Source<uint32_t, uint8_t> dirty{"ENTRY_SET_DIRTY", ""};
    explicit FakeCaches(const char* type) : Related(type) {
        const uint32_t U = FIELD_UNSIGNED;
        for (auto* s : {&lineFill, &lineEvict, &lineClean, &lineInval}) {
            FakeCore::add(*s, {{"PADDR", U, 8}, {"NS", U, 1}, {"SET", U, 2}, {"WAY", U, 1}});
            trace.addTraceSource(s);
        }
        // The entry sources pack the address and its security state into NS_ADDR. The later events
        // carry just the index, so the address has to be remembered from here.
        for (auto* s : {&alloc, &allocWrite}) {
            FakeCore::add(*s, {{"NS_ADDR", U, 8}, {"ENTRY_INDEX", U, 4}, {"MEMORY_ATTRIBUTES", U, 4}});
            trace.addTraceSource(s);
        }
        FakeCore::add(invalid, {{"ENTRY_INDEX", U, 4}});
        FakeCore::add(dirty, {{"ENTRY_INDEX", U, 4}, {"STATUS", U, 1}});
        trace.addTraceSource(&invalid);
        trace.addTraceSource(&dirty);
    }
};

TEST(EnvelopeRecords, TlbFillsAndEvictions) {
    // Both fakes carry the same sources and differ in the type name alone, so a difference in
    // binding can come from nothing else.
    FakeTlb tlb, notTlb("TLBX");
    Traced t("", 0, {}, true, {{"top.tlb0", &tlb}, {"top.tlbx", &notTlb}});
    ASSERT_TRUE(t.registered) << t.err;
    EXPECT_FALSE(notTlb.fill.isActive()); // a type name that only starts with "TLB" gets no binding
    // An address-space number is printed only with nG set: the first eviction has asid 3 but nG 0
    // and shows just vmid=7. In hyp the vmid is left out. The evicted base 0x140000000 is cut to
    // 32 bits, while a fill prints all its digits.
    expectRows(t, {
        {"fill", [&](FakeCore&) {
             tlb.fill.fire(1, 12, 0x00400000, 0x80012000, 0x2a, 0, 0, 0, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 3, 1, 0, 0);
         },
         "TLB FILL tlb0 4K 0x00400000 EL1_s vmid=0, nG asid=2a:0x0080012000_NS Normal ISH Inner=WBWriteAllocate "
         "Outer=WBWriteAllocate xn=1 pxn=0 ContiguousHint=0\n"},
        {"fill at EL2, non-secure, wide address", [&](FakeCore&) {
             // At EL2 neither the vmid 5 nor the asid is printed, although nG is 1. Memory type 0
             // has no name and gives (UNK).
             tlb.fill.fire(1, 21, 0x123400000ull, 0x40000000, 0xfffffffe, 5, 1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           1, 1);
         },
         "TLB FILL tlb0 2M 0x123400000_NS EL2_n:0x0040000000 (UNK) xn=0 pxn=1 ContiguousHint=1\n"},
        {"evict without REGIME_EL", [&](FakeCore&) { tlb.evict.fire(21, 0x140000000ull, 0, 3, 7, 1, 0, 0); },
         "TLB EVICT tlb0 2M 0x40000000_NS vmid=7\n"},
        {"evict in hyp", [&](FakeCore&) { tlb.evict.fire(12, 0x1000, 0, 3, 7, 1, 1, 1); },
         "TLB EVICT tlb0 4K 0x00001000_NS hyp, nG asid=3\n"},
    });
    // A name past any fixed line length is printed whole.
    FakeTlb named;
    const std::string longName(400, 'n');
    Traced l("", 0, {}, true, {{"top." + longName, &named}});
    ASSERT_TRUE(l.registered) << l.err;
    // The block is fired by hand because the expected line is built from longName at run time.
    l.core->instStart.fire();
    named.evict.fire(12, 0x1000, 0, 3, 7, 1, 1, 1);
    l.core->instEnd.fire();
    EXPECT_EQ(l.take(), "TLB EVICT " + longName + " 4K 0x00001000_NS hyp, nG asid=3\n");
}

TEST(EnvelopeRecords, CacheLinesAndPvCacheEntries) {
    FakeCaches l1d("PIPTCache"), pvc("PVCache");
    Traced t("", 0, {}, true, {{"top.l1d", &l1d}, {"top.pvc", &pvc}});
    ASSERT_TRUE(t.registered) << t.err;
    // The missing CACHE_INFO is reported as an error, yet the registration has succeeded: the
    // cache is traced without its kind being known.
    EXPECT_NE(t.err.find("Error: Could not find CACHE_INFO source\n"), std::string::npos) << t.err;
    // The set prints its low two digits, so 0x13f becomes 3f. The rows about entry 0012 depend on
    // each other: allocation stores the address, the dirty and invalid lines print it although
    // their events carry just the index, and after the invalidation the address is zero.
    expectRows(t, {
        {"fill", [&](FakeCore&) { l1d.lineFill.fire(0x80001fc0, 0, 0x13f, 1); }, "CACHE l1d LINE 3f.01 FILL 0x000080001fc0\n"},
        {"evict", [&](FakeCore&) { l1d.lineEvict.fire(0x80011fc0, 1, 0x3f, 1); },
         "CACHE l1d LINE 3f.01 EVICT 0x000080011fc0_NS\n"},
        {"clean and invalidate", [&](FakeCore&) {
             // An address is padded to 12 digits. One that needs more, as this one does, is
             // printed with 16.
             l1d.lineClean.fire(0x1000000000000ull, 0, 1, 2);
             l1d.lineInval.fire(0x40, 0, 2, 3);
         },
         "CACHE l1d LINE 01.02 CLEAN 0x0001000000000000\nCACHE l1d LINE 02.03 INVAL 0x000000000040\n"},
        {"allocation", [&](FakeCore&) { pvc.alloc.fire(0x8000000080002040ull, 0x12, 7); },
         "CACHE pvc LINE 0012 ALLOC 0x000080002040_NS\n"},
        {"dirty", [&](FakeCore&) { pvc.dirty.fire(0x12, 1); }, "CACHE pvc LINE 0012 DIRTY 0x000080002040_NS\n"},
        {"invalid", [&](FakeCore&) { pvc.invalid.fire(0x12); }, "CACHE pvc LINE 0012 INVAL 0x000080002040_NS\n"},
        {"gone", [&](FakeCore&) { pvc.dirty.fire(0x12, 0); }, "CACHE pvc LINE 0012 CLEAN 0x000000000000\n"},
        {"any index, a sparse table", [&](FakeCore&) {
             // The index may be anything up to 32 bits, so the entries cannot sit in a plain array
             // sized by the largest index. The line shows the low four digits, fff0. Entry 0x200
             // was never allocated, and its address prints as zero.
             pvc.allocWrite.fire(0x4000000000001000ull, 0xfffffff0u, 0);
             pvc.invalid.fire(0x200);
         },
         "CACHE pvc LINE fff0 ALLOC 0xc000000000001000\nCACHE pvc LINE 0200 INVAL 0x000000000000\n"},
    });
}

// A cache that says its kind through CACHE_INFO when asked for its state.
struct KindedCache : Related {
    // Answers with a single byte when its state is asked for, so the kind can be learned without a
    // record being fired.
    ByteStateSource info{"CACHE_INFO", ""};
    // PADDR NS SET WAY
    Source<uint64_t, uint8_t, uint16_t, uint8_t> lineFill{"CACHE_LINE_FILL", ""}, lineEvict{"CACHE_LINE_EVICTION", ""},
        lineClean{"CACHE_LINE_CLEAN", ""}, lineInval{"CACHE_LINE_INVALIDATE", ""};
    // All caches made here have the same type name; what tells an instruction cache from the
    // others is the kind value alone.
    explicit KindedCache(uint8_t kind) : Related("PIPTCache") {
        info.value = kind;
        FakeCore::add(info, {{"CACHE_TYPE", FIELD_ENUM, 1}});
        info.addEnumValue(0, 0, "Data");
        info.addEnumValue(0, 1, "Instruction");
        info.addEnumValue(0, 2, "Unified");
        info.addEnumValue(0, 3, "Icache"); // of the names starting with "I", the last counts
        trace.addTraceSource(&info);
        for (auto* s : {&lineFill, &lineEvict, &lineClean, &lineInval}) {
            FakeCore::add(*s, {{"PADDR", FIELD_UNSIGNED, 8}, {"NS", FIELD_UNSIGNED, 1}, {"SET", FIELD_UNSIGNED, 2},
                               {"WAY", FIELD_UNSIGNED, 1}});
            trace.addTraceSource(s);
        }
    }
};

// An instruction cache's fill is written with the instruction it serves: what is pending goes
// out first. The cache's kind is asked once at the start, whatever the instruction window.
TEST(EnvelopeRecords, InstructionCacheFillsComeWithTheInstructionTheyServe) {
    // Each kind runs with and without a start count. The kind must be known in both cases, even
    // though with a start count of 2 the records begin later.
    for (const char* window : {"", "|start-instruction-count=2|"})
        for (uint8_t kind : {3, 1, 0}) {
            KindedCache l1i(kind);
            Traced t(window, 0, {}, true, {{"top.cpu.l1i", &l1i}});
            ASSERT_TRUE(t.registered) << t.err;
            EXPECT_FALSE(l1i.info.isActive()); // no callback stays for later records
            // Three blocks take the count past the start of the window, so the fill below is
            // traced in both variants. Their lines are then thrown away.
            for (int i = 0; i < 3; ++i)
                t.block([](FakeCore&) {});
            t.take();
            t.core->instStart.fire();
            t.core->inst.fire(0x8000, 1, 0x13, 0, false, 9, "", 4, 0x8000, false, 0x8000, false);
            // The fill arrives in the middle of a block, after the instruction's record and before
            // the end event.
            l1i.lineFill.fire(0x80001fc0, 0, 0x13f, 1);
            // Read before the end event, the trace shows what the fill itself pushed out.
            const std::string before = t.take();
            t.core->instEnd.fire();
            // Kind 1 is also called Instruction, but the last name that starts with "I" belongs to
            // value 3, so 1 is treated like a data cache.
            const bool instruction = kind == 3;
            EXPECT_EQ(before, instruction ? "IT (9) 00008000 00000001 A svc_s : \n" : "") << window << int(kind);
            // The fill's own line waits for the end event in all cases. For the other kinds the
            // instruction line comes out here with it, still ahead of the fill.
            EXPECT_EQ(t.take(), std::string(instruction ? "" : "IT (9) 00008000 00000001 A svc_s : \n") +
                                    "CACHE l1i LINE 3f.01 FILL 0x000080001fc0\n")
                << window << int(kind);
        }
}

TEST(EnvelopeRecords, ProgramCounterShowsItsPhysicalAddressWhereItDiffers) {
    for (uint8_t profile : {0, 1}) {
        Traced t("|trace_mmu=0||trace_cache=0|", profile, {}, true);
        ASSERT_TRUE(t.registered);
        t.core->instStart.fire();
        // The program counter 0x8000 has two physical addresses that differ from it and from each
        // other, the first non-secure and the second secure. Profile 0 prints both, and the suffix
        // _NS goes with the first.
        t.core->inst.fire(0x8000, 1, 0x13, 0, true, 0, "", 4, 0x80008000, true, 0x80009000, false);
        // Both physical addresses equal the program counter, so none is printed. The non-secure
        // marks alone do not bring them out.
        t.core->inst.fire(0x8004, 1, 0x13, 0, true, 1, "", 4, 0x8004, true, 0x8004, true);
        t.core->instEnd.fire();
        // The microcontroller profile never shows a second physical address.
        EXPECT_EQ(t.take(), profile == 0 ? "IT (0) 00008000:000080008000_NS,000080009000 00000001 A svc_n : \n"
                                           "IT (1) 00008004 00000001 A svc_n : \n"
                                         : "IT (0) 00008000:000080008000_NS 00000001 A svc_n : \n"
                                           "IT (1) 00008004 00000001 A svc_n : \n");
    }
}

TEST(EnvelopeRecords, WalkCacheFillsAndEvictions) {
    // Like the TLB eviction above, neither source has REGIME_EL. The type is local because no
    // other test uses it.
    struct WalkCache : Related {
        // PAGESIZE VBASE LEVEL PADDR ASID VMID NS Hyp NSTable APTable XNTable PXNTable (no REGIME_EL)
        Source<uint8_t, uint64_t, uint8_t, uint64_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
               uint8_t>
            fill{"WALK_CACHE_FILL", ""};
        Source<uint8_t, uint64_t, uint8_t, uint64_t, uint32_t, uint32_t, uint8_t, uint8_t> evict{"WALK_CACHE_EVICT", ""};
        WalkCache() : Related("WALKCACHE") {
            const uint32_t U = FIELD_UNSIGNED;
            FakeCore::add(fill, {{"PAGESIZE", U, 1}, {"VBASE", U, 8}, {"LEVEL", U, 1}, {"PADDR", U, 8}, {"ASID", U, 4},
                                 {"VMID", U, 4}, {"NS", U, 1}, {"Hyp", U, 1}, {"NSTable", U, 1}, {"APTable", U, 1},
                                 {"XNTable", U, 1}, {"PXNTable", U, 1}});
            FakeCore::add(evict, {{"PAGESIZE", U, 1}, {"VBASE", U, 8}, {"LEVEL", U, 1}, {"PADDR", U, 8},
                                  {"ASID", U, 4}, {"VMID", U, 4}, {"NS", U, 1}, {"Hyp", U, 1}});
            trace.addTraceSource(&fill);
            trace.addTraceSource(&evict);
        }
    } walk0;
    Traced t("", 0, {}, true, {{"top.walk0", &walk0}});
    ASSERT_TRUE(t.registered) << t.err;
    // The non-secure fill prints its vmid and its asid, 0x2a as 2a. The secure eviction prints the
    // asid alone, even when it is 0. The walk level is passed but does not appear on either line.
    expectRows(t, {
        {"fill", [&](FakeCore&) { walk0.fill.fire(12, 0x00400000, 3, 0x80041000, 0x2a, 1, 1, 0, 0, 0, 0, 0); },
         "WALKCACHE FILL walk0 4K 0x00400000_NS vmid=1, asid=2a:0x0080041000  aptable=0 xntable=0 pxntable=0\n"},
        {"evict", [&](FakeCore&) { walk0.evict.fire(12, 0x00400000, 3, 0, 0, 0, 0, 0); },
         "WALKCACHE EVICT walk0 4K 0x00400000, asid=0\n"},
    });
}

TEST(EnvelopeRecords, SharedPvCacheAndAtomicsOfTwoCores) {
    // Adds the bus-side atomic source to the cache, so one component has both entry events, which
    // belong to a core by path, and atomics, which belong to a core by master number.
    struct SharedCache : FakeCaches {
        Source<uint8_t, uint64_t, uint8_t, uint32_t, uint8_t, uint64_t, uint64_t, uint64_t, Block> slave{
            "ATOMIC_SLAVE_ACCESS", ""};
        SharedCache() : FakeCaches("PVCache") {
            const uint32_t U = FIELD_UNSIGNED;
            FakeCore::add(slave, {{"MASTER", U, 1}, {"PADDR", U, 8}, {"NS", U, 1}, {"OPERATION", U, 4},
                                  {"ACCESS_RESULT", U, 1}, {"OPERAND_VALUE", U, 8}, {"COMPARE_VALUE", U, 8},
                                  {"LOAD_VALUE", U, 8}, {"STORE_VALUE", U, 0}});
            trace.addTraceSource(&slave);
        }
    } pvc;
    // A second traced core, declared before t so that it outlives it. With two cores the display
    // names are no longer empty.
    FakeCore second(0, {}, nullptr, true);
    Traced t("", 0, {}, true, {{"top.cpu1", &second}, {"top.pvc", &pvc}});
    ASSERT_TRUE(t.registered) << t.err;
    static const uint8_t kOne[4] = {1};
    // Just the first core runs a block. The line for cpu1 is still found in the same trace, after
    // the entry line of the first core.
    t.core->instStart.fire();
    pvc.alloc.fire(0x80002040, 0x12, 0);                                 // entries: the first core only
    pvc.slave.fire(1, 0x80003000, 0, 0, 0, 0, 0, 0, Block{4, kOne});       // master 1: the core named cpu1
    pvc.slave.fire(7, 0x80003000, 0, 0, 0, 0, 0, 0, Block{4, kOne});       // no core of that name
    t.core->instEnd.fire();
    EXPECT_EQ(t.take(), "cpu CACHE pvc LINE 0012 ALLOC 0x000080002040\ncpu1 MU4_ADD 000080003000 00000001\n");
}

// The cache-side atomic source is asked for its seven fields only, even where it declares an
// access result and a compare value as the bus-side source does; its lines are never filtered.
TEST(EnvelopeRecords, CacheSideAtomicsAskForTheirOwnFields) {
    using Far = Source<uint8_t, uint64_t, uint8_t, uint32_t, uint8_t, uint64_t, uint64_t, uint64_t, Block>;
    // Keeps each field mask the plugin subscribes with and then lets the real source do the work,
    // so the test can see what was asked for and still fire records.
    struct AskedFar : Far {
        using Far::Far;
        std::vector<uint32_t> masks;
        mfw::MFWEventClass* getEventClass(uint32_t mask) override {
            masks.push_back(mask);
            return Far::getEventClass(mask);
        }
    };
    struct FarCache : FakeCaches {
        AskedFar far{"entry_after_far_atomic", ""};
        FarCache() : FakeCaches("PVCache") {
            const uint32_t U = FIELD_UNSIGNED;
            FakeCore::add(far, {{"master_id", U, 1}, {"trans_begin_address", U, 8}, {"ns", U, 1},
                                {"atomic_operation", U, 4}, {"access_result", U, 1}, {"incoming_data", U, 8},
                                {"compare_value", U, 8}, {"prior_data", U, 8}, {"data", U, 0}});
            trace.addTraceSource(&far);
        }
    } pvc;
    Traced t("", 0, {}, true, {{"top.pvc", &pvc}});
    ASSERT_TRUE(t.registered) << t.err;
    // Without this check an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(pvc.far.masks.empty());
    // master_id, trans_begin_address, ns, atomic_operation, incoming_data, prior_data, data
    for (uint32_t mask : pvc.far.masks)
        EXPECT_EQ(mask, 0x1afu) << std::hex << mask;
    // Read as little-endian words these are 12345678 and 9abcdef0, and the line puts the higher
    // one first.
    static const uint8_t kStore[8] = {0x78, 0x56, 0x34, 0x12, 0xf0, 0xde, 0xbc, 0x9a};
    t.core->instStart.fire();
    // Master 9 matches no core, since there is one core and its display name is empty. The line
    // appears all the same and without a name in front; from the bus-side source such a record
    // would be dropped.
    pvc.far.fire(9, 0x80003000, 1, 9, 0, 0, 0, 0, Block{8, kStore});
    pvc.far.fire(9, 0x80003000, 1, 10, 0, 0, 0, 0, Block{8, kStore});
    pvc.far.fire(9, 0x80003000, 1, 12, 0, 0, 0, 0, Block{8, kStore}); // no name: its number
    t.core->instEnd.fire();
    EXPECT_EQ(t.take(), "MU8_CAS 000080003000_NS 9abcdef0_12345678\nMU8_CASd 000080003000_NS 9abcdef0_12345678\n"
                        "MU8_?12 000080003000_NS 9abcdef0_12345678\n");
}

// A related component goes to the first listed core whose path begins its own, a dot after it
// or not: top.cpu1.pvc belongs to top.cpu, listed before top.cpu1.
TEST(EnvelopeRecords, RelatedComponentsGoToTheFirstCoreTheirPathBeginsWith) {
    FakeCaches pvc("PVCache");
    // The second core is needed for the question to arise: its path, top.cpu1, is the longer match
    // for the cache's path and still does not win.
    FakeCore second(0, {}, nullptr, true);
    Traced t("", 0, {}, true, {{"top.cpu1", &second}, {"top.cpu1.pvc", &pvc}});
    ASSERT_TRUE(t.registered) << t.err;
    // The block is run on the first core, because that is where the entry's record is expected to
    // be held.
    t.core->instStart.fire();
    pvc.alloc.fire(0x80002040, 0x12, 0);
    t.core->instEnd.fire();
    EXPECT_EQ(t.take(), "cpu CACHE pvc LINE 0012 ALLOC 0x000080002040\n");
}

// With a file per core the atomic filters' records of the further cores go to the shared
// trace, standard output, not into the core's file.
TEST(EnvelopeRecords, AtomicRecordsOfFurtherCoresTakeTheSharedTrace) {
    static const uint8_t kOne[8] = {1};
    AtomicFilter filter;
    FakeCore second(0, {}, nullptr, true);
    // The start count is never reached and the mode is unbuffered, so the atomic record is written
    // at once and nothing else fills the files.
    Traced t("|trace-file-per-comp=1||start-instruction-count=100||unbuffered=1|", 0, {}, false,
             {{"top.atomic", &filter}, {"top.cpu1", &second}});
    ASSERT_TRUE(t.registered) << t.err;
    // The capture covers the moment of the event, since an unbuffered record is written while it
    // fires.
    testing::internal::CaptureStdout();
    filter.access.fire(1, 0x80003000, 1, 9, 0, 0, 0, 0, Block{8, kOne});
    // A null argument flushes all open C output streams, which covers standard output as well as
    // the log files before they are read.
    std::fflush(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // The leading space shows that something stands before the core's name in the shared trace;
    // the test leaves open what it is.
    EXPECT_NE(out.find(" cpu1 MU8_CAS 000080003000_NS 00000000_00000001\n"), std::string::npos) << out;
    // A file that does not exist reads as empty here as well. What counts is that no record landed
    // in either core's file.
    for (const char* f : {"t_cpu.log", "t_cpu1.log"}) {
        std::ifstream in(t.dir.file(f), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), "") << f;
    }
}

// A bus logger below the core, its ACE field named as the bus framework names the operations:
// every letter of the attribute word, the operation unless it is the default one, the response
// and, for a read, the data only when the response is OK or EXOKAY and the operation carries data.
TEST(EnvelopeRecords, BusLoggerLinesSpellTheAttributesOperationAndResponse) {
    struct BusLogger : Related {
        // PADDR ACCESS_SIZE NUMBER_OF_BEATS MASTER_ID ATTR ACE RESPONSE USER_FLAGS DATA
        Source<uint64_t, uint8_t, uint8_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t, Block> read{"READ_ACCESS",
                                                                                                      ""},
            write{"WRITE_ACCESS", ""};
        BusLogger() : Related("PVBusLogger") {
            // The position in this list is the value of the operation, so the order must not
            // change: Default is 18, and the constants further down rely on 1, 6, 17 and 20 as
            // well.
            static const char* const kAce[24] = {
                "ReadNoSnoop", "ReadOnce", "ReadClean", "ReadShared", "ReadNotSharedDirty", "ReadUnique",
                "CleanShared", "CleanInvalid", "MakeInvalid", "CleanUnique", "MakeUnique", "WriteNoSnoop",
                "PseudoWriteOnce", "WriteUnique", "WriteLineUnique", "WriteBack", "WriteClean", "Evict", "Default",
                "MemoryBarrier", "SynchronisationBarrier", "NoOperation", "DebugRead", "DebugWrite"};
            const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM;
            for (auto* s : {&read, &write}) {
                FakeCore::add(*s, {{"PADDR", U, 8}, {"ACCESS_SIZE", U, 1}, {"NUMBER_OF_BEATS", U, 1},
                                   {"MASTER_ID", U, 4}, {"ATTR", U, 4}, {"ACE", E, 1}, {"RESPONSE", U, 1},
                                   {"USER_FLAGS", U, 1}, {"DATA", U, 0}});
                // Field 5 is ACE, counted from 0 in the list above. Values from 24 on stay without
                // a name.
                for (uint32_t v = 0; v < 24; ++v)
                    s->addEnumValue(5, v, kAce[v]);
                trace.addTraceSource(s);
            }
        }
    } bus;
    Traced t("|trace_bus_accesses=1|", 0, {}, true, {{"top.cpu.bus", &bus}});
    ASSERT_TRUE(t.registered) << t.err;
    // These repeat positions of kAce and have to be kept in step with it.
    constexpr uint8_t kDefault = 18, kReadOnce = 1, kCleanShared = 6, kEvict = 17, kSync = 20;
    // The access size and the number of beats stay the same in all rows. The number after R
    // follows the data instead: 4 bytes give R4, and the last row with 8 bytes gives R8.
    auto read = [&](uint32_t attr, uint8_t ace, uint8_t response, uint32_t n = 4, uint64_t paddr = 0x1000,
                    uint32_t master = 3) {
        // bus is a local of the test and is taken by reference, the other values by copy, because
        // the function runs from the table after this call has returned.
        return [=, &bus](FakeCore&) { bus.read.fire(paddr, 2, 1, master, attr, ace, response, 0, Block{n, kData}); };
    };
    auto write = [&](uint32_t attr, uint8_t ace, uint8_t response) {
        return [=, &bus](FakeCore&) { bus.write.fire(0x1000, 2, 1, 3, attr, ace, response, 0, Block{4, kData}); };
    };
    // Each group of four attribute bits spells W, R, C, B from its high bit down: 0xA5 gives W_C_
    // for the outer half, 1010, and _R_B for the inner half, 0101. The shareability bits 8 and 9
    // add the S: 1 to the inner group alone, 2 and 3 to both. Bit 17 shows X and bit 20 shows L,
    // and X wins when both are set. Master 0x1ab prints as ab.
    expectRows(t, {
        {"data side, secure, unprivileged, no memory attributes", read(0, kDefault, 0),
         "bus R4D__S  O_____ I_____ 03 000000001000 OK 12345678\n"},
        {"instruction, privileged, non-secure, bit 17", read(1u << 12 | 1u << 10 | 1u << 11 | 1u << 17, kDefault, 0),
         "bus R4IXPN  O_____ I_____ 03 000000001000 OK 12345678\n"},
        {"bit 20 alone", read(1u << 20, kDefault, 0), "bus R4DL_S  O_____ I_____ 03 000000001000 OK 12345678\n"},
        {"bit 17 before bit 20", read(1u << 17 | 1u << 20, kDefault, 0),
         "bus R4DX_S  O_____ I_____ 03 000000001000 OK 12345678\n"},
        {"outer attributes, outer shareable", read(0xF0 | 2u << 8, kDefault, 0),
         "bus R4D__S  OWRCBS I____S 03 000000001000 OK 12345678\n"},
        {"inner attributes, inner shareable", read(0x0F | 1u << 8, kDefault, 0),
         "bus R4D__S  O_____ IWRCBS 03 000000001000 OK 12345678\n"},
        {"mixed attributes, system shareable", read(0xA5 | 3u << 8, kDefault, 0),
         "bus R4D__S  OW_C_S I_R_BS 03 000000001000 OK 12345678\n"},
        {"an operation that carries data", read(0, kReadOnce, 0),
         "bus R4D__S(ReadOnce)  O_____ I_____ 03 000000001000 OK 12345678\n"},
        {"maintenance: no data even when OK", read(0, kCleanShared, 0),
         "bus R4D__S(CleanShared)  O_____ I_____ 03 000000001000 OK \n"},
        {"eviction: no data", read(0, kEvict, 1), "bus R4D__S(Evict)  O_____ I_____ 03 000000001000 EXOKAY \n"},
        {"barrier: no data", read(0, kSync, 0),
         "bus R4D__S(SynchronisationBarrier)  O_____ I_____ 03 000000001000 OK \n"},
        {"exclusive okay", read(0, kDefault, 1), "bus R4D__S  O_____ I_____ 03 000000001000 EXOKAY 12345678\n"},
        {"slave error: a read shows no data", read(0, kDefault, 2),
         "bus R4D__S  O_____ I_____ 03 000000001000 SLVERR \n"},
        {"slave error: a write shows its data", write(0, kDefault, 2),
         "bus W4D__S  O_____ I_____ 03 000000001000 SLVERR 12345678\n"},
        {"decode error", read(0, kDefault, 3), "bus R4D__S  O_____ I_____ 03 000000001000 DECERR \n"},
        {"a response above 3", read(0, kDefault, 7), "bus R4D__S  O_____ I_____ 03 000000001000 ?7?\n"},
        {"a response above 3, written", write(0, kDefault, 200),
         "bus W4D__S  O_____ I_____ 03 000000001000 ?200?12345678\n"},
        {"an operation without a name", read(0, 30, 0), "bus R4D__S()  O_____ I_____ 03 000000001000 OK \n"},
        {"the same again: now in the table", read(0, 30, 0), "bus R4D__S()  O_____ I_____ 03 000000001000 OK \n"},
        {"eight bytes, a wide address, the master's low byte",
         read(0, kDefault, 0, 8, 0x1000000000000ull, 0x1ab),
         "bus R8D__S  O_____ I_____ ab 0001000000000000 OK deadbeef_12345678\n"},
    });
}

// SystemC asks the program for this symbol. The tests need no simulation started from it, so it
// returns 0 at once; the visibility keeps it exported for shared libraries.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
