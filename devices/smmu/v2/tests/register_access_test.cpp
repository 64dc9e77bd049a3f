// Register accesses of the global pages through the bus: the page decode, the identification
// window, what lies beyond the register file, the refusals' bus results, the views by world,
// the access sizes and lanes, the fault registers' write modes and the lines and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <iomanip>
#include <cstring>
#include <memory>
#include <sstream>
#include <type_traits>

#include "register_rig.h"
#include "smmu/random.h"
#include "smmuv2/context_banks.h"

namespace smmuv2_test {
namespace {

using SMMU::register_file_t;

product_choice_t kind8() {
    product_choice_t c;
    c.idr0 = 0xE9207E40;
    return c;
}

std::string only(const vp_testing::TraceListener& l) {
    return l.events.size() == 1 && !l.events[0].empty() ? l.events[0][0] : "<" + std::to_string(l.events.size()) + ">";
}

// ---- views, sizes and lanes ----

TEST(SMMUv2RegisterAccess, IdentificationViewsByWorldSizeAndLane) {
    bus_rig_t r(kind8());
    // The overrides as the issue's table gives them (the product's counts hold some bits).
    r.file->SMMU_sCR1.cell.set_silently(0x00040802);
    const uint32_t idr0 = r.file->SMMU_IDR0;
    EXPECT_EQ(idr0, 0xE9017E40u) << "version 8 reads NUMIRPT as 1";
    struct row_t {
        uint64_t offset;
        unsigned bytes, beats;
        bool non_secure;
        uint64_t expected;
    } rows[] = {
        {0x020, 4, 1, true, 0x69047E08},    // the non-secure view: SES clear, the NS counts
        {0x020, 4, 1, false, 0xE9017E40},   // the stored word
        {0x022, 1, 1, true, 0x04},          // byte 2 of the view
        {0x022, 2, 1, false, 0xE901},       // bits 31:16
        {0x020, 8, 1, true, 0x69047E08},    // a 32-bit register zero-extended into 8 bytes
        {0x024, 4, 1, true, (r.file->SMMU_IDR1 & 0xF0FF8000) | 0x02},
        {0x024, 4, 1, false, r.file->SMMU_IDR1},
    };
    for (const row_t& w : rows) {
        const auto got = r.read(w.offset, w.bytes, w.non_secure, false, w.beats);
        EXPECT_EQ(got.status, 1u) << std::hex << w.offset;
        EXPECT_EQ(got.value(), w.expected) << std::hex << w.offset << " " << w.bytes << (w.non_secure ? " ns" : " s");
    }
    // A pair of 4-byte beats of a 32-bit register: the word, the rest zero (never stale bytes).
    const auto pair = r.read(0x028, 4, true, false, 2);
    EXPECT_EQ(pair.value(), r.file->SMMU_IDR2);
}

TEST(SMMUv2RegisterAccess, ReadLinesShowTheRegisterAndTheResults) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener reads, refused;
    reads.listen(r.file->accessor.register_read_string);
    refused.listen(r.file->accessor.register_disallowed_read_string);
    r.read(0x03C, 4, true);
    EXPECT_NE(only(reads).find("->SMMU_IDR7:[ MAJOR:2 MINOR:1 ]->results:[ ]"), std::string::npos) << only(reads);
    // SMMU_SCR1 from the non-secure world: refused, zeros, OK on the bus, ABORT for a debugger.
    const auto bus = r.read(0x004, 4, true);
    EXPECT_EQ(bus.status, 1u);
    EXPECT_EQ(bus.value(), 0u);
    const std::string line = only(refused);
    EXPECT_NE(line.find("->SMMU_SCR1:[ "), std::string::npos) << line;
    EXPECT_NE(line.find("->results:[ is_faulting:0x1 is_non_updating:0x1 security_violation:1 ] (security violation)"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.rfind("read: ", 0), std::string::npos) << "no prefix without the reserved source";
    EXPECT_EQ(r.read(0x004, 4, true, true).status, 2u);
}

// Reads of global register space 0 by world, security extensions, version and size: the bus
// answers OK with zeros for every refusal, a debugger ABORT for a faulting one.
TEST(SMMUv2RegisterAccess, GlobalSpaceZeroReadsByWorldVersionAndSize) {
    struct row_t {
        uint64_t offset;
        bool non_secure, ses;
        uint32_t kind;
        unsigned bytes;
        uint8_t debug_status;
        bool zero;  // the bus read returns zeros
    } rows[] = {
        {0x004, true, true, 8, 4, 2, true},    // SMMU_SCR1 is the secure world's
        {0x004, false, true, 8, 4, 1, false},
        {0x004, false, false, 8, 4, 2, true},  // without the extensions every access is non-secure
        {0x00C, true, true, 8, 4, 1, true},    // reserved word
        {0x04C, false, true, 8, 4, 2, true},   // SMMU_sGFSRRESTORE is write-only
        {0x064, true, true, 8, 4, 1, true},    // write-only, right size: 0x48000001
        {0x064, true, true, 8, 2, 2, true},    // another size: 0xCC000001
        {0x060, true, true, 8, 4, 2, true},    // SMMU_STLBIALL from the non-secure world
        {0x0A0, true, true, 7, 4, 1, true},    // reserved on version 7
        {0x0A0, true, true, 8, 4, 2, true},    // 0xE8000001
        {0x0A0, false, true, 8, 4, 1, true},   // 0x48000001
        {0x0A4, false, true, 8, 4, 1, true},   // the high word's bad address
        {0x0B0, false, true, 8, 4, 2, true},   // SMMU_TLBIVALH64 read as one word
        {0x0BC, true, true, 8, 4, 1, true},    // reserved for the non-secure world
        {0x400, true, true, 8, 4, 2, true},    // SMMU_NSCR0 is the secure world's alias
        {0x400, false, true, 8, 4, 1, false},
        {0x454, true, true, 8, 4, 2, true},
        {0xFF0, true, true, 8, 4, 1, true},    // nothing there
    };
    for (const row_t& w : rows) {
        product_choice_t c = kind8();
        c.kind = w.kind;
        if (!w.ses)
            c.idr0 &= 0x7FFFFFFF;
        bus_rig_t r(c);
        r.write(0x000, 0x00200004, 4, false);  // SMMU_SCR0 and its non-secure copy non-zero
        r.write(0x000, 0x00200004, 4, true);
        r.file->SMMU_sCR1.cell.set_silently(0x00040802);
        const auto bus = r.read(w.offset, w.bytes, w.non_secure);
        const std::string where = std::to_string(w.offset) + (w.non_secure ? " ns" : " s") +
                                  (w.ses ? " ses" : "") + " v" + std::to_string(w.kind) + " " +
                                  std::to_string(w.bytes);
        EXPECT_EQ(bus.status, 1u) << where;
        EXPECT_EQ(bus.value() == 0, w.zero) << where << " " << bus.value();
        EXPECT_EQ(r.read(w.offset, w.bytes, w.non_secure, true).status, w.debug_status) << where;
    }
}

// ---- writes ----

TEST(SMMUv2RegisterAccess, FaultStatusClearsByOnesAndRestoresWithinItsHeldBits) {
    bus_rig_t r(kind8());
    EXPECT_EQ(r.write(0x000, 0x4, 4).status, 1u);  // SMMU_CR0.GFIE
    r.file->calls.clear();
    vp_testing::TraceListener warning;
    warning.listen(static_cast<SMMU::register_accessor_t::warning_reg_after_doesnt_match_written_value_trace_t&>(
        r.file->accessor.warning_reg_after_doesnt_match_written_value));
    r.write(0x04C, 0x80000045, 4);  // SMMU_GFSRRESTORE
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x80000045u);
    r.write(0x048, 0x41, 4);  // write-one-to-clear
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x80000004u);
    r.write(0x048, 0x4, 1);  // one byte: its lane only
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x80000000u);
    r.write(0x04B, 0x80, 1);  // the top byte clears MULTI
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0u);
    ASSERT_FALSE(r.file->calls.empty());
    EXPECT_EQ(r.file->calls.back(), "ns-gIrpt:0");
    r.file->calls.clear();
    r.write(0x04C, 0xFFFFFFFF, 4);
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x8000016Fu) << "bits 30:9, UCIF and bit 7 stay 0";
    EXPECT_EQ(r.read(0x048, 4).value(), 0x8000016Fu);
    EXPECT_EQ(r.file->calls, (std::vector<std::string>{"ns-gIrpt:1", "ns-gCfgIrpt:0"})) << "SMMU_NSgIrpt goes high";
    EXPECT_TRUE(warning.events.empty()) << "a restore writes no report";
    // The secure world clears its own copy at 0x048 and the non-secure one through 0x448.
    r.write(0x448, 0x1, 4, false);
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x8000016Eu);
    const auto refused = r.write(0x448, 0x2, 4, true, true);
    EXPECT_EQ(refused.status, 2u) << "a non-secure debugger's write of the secure alias faults";
    EXPECT_EQ(r.file->SMMU_GFSR.get(), 0x8000016Eu);
}

// The third syndrome registers hold nothing: a write through either copy or the secure alias is
// completed, shows its line and reports what did not stick, and both copies still read zero.
TEST(SMMUv2RegisterAccess, ThirdSyndromeRegistersStayZeroWhateverIsWritten) {
    struct row_t {
        uint64_t offset;
        bool non_secure;
        const char* slot;
    } rows[] = {
        {0x058, true, "SMMU_GFSYNR2:[ ]"},
        {0x058, false, "SMMU_SGFSYNR2:[ ]"},
        {0x458, false, "SMMU_GFSYNR2:[ ]"},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.offset);
        SCOPED_TRACE(w.non_secure);
        bus_rig_t r(kind8());
        heard_lines_t lines(*r.file);
        EXPECT_EQ(r.write(w.offset, 0xFFFFFFFF, 4, w.non_secure).status, 1u);
        EXPECT_EQ(lines.take(), std::string("write: ") + w.slot + "->results:[ ]\n" +
                                    "warning: Prior value: 0x00000000:-\n    " + w.slot +
                                    "\nattempt to write 0x00000000ffffffff with mask 0x00000000ffffffff\n"
                                    "and got 0x00000000 difference is (written value -> current value):-\n    \n"
                                    "current value:-\n    " + w.slot + "\n");
        EXPECT_EQ(r.read(0x058, 4, true).value(), 0u);
        EXPECT_EQ(r.read(0x058, 4, false).value(), 0u);
        EXPECT_EQ(r.file->SMMU_GFSYNR2, 0u);
        EXPECT_EQ(r.file->SMMU_SGFSYNR2, 0u);
    }
}

// What the register file tells its context banks, recorded.
struct recorded_banks_t : SMMU::context_banks_if {
    std::vector<std::string> calls;
    void set_up(SMMU::register_file_t&) override {}
    void reset_all() override {}
    void set_stall_disable(bool non_secure, bool stalld, bool all_banks) override {
        calls.push_back(std::string(non_secure ? "ns" : "s") + ":" + (stalld ? "1" : "0") + (all_banks ? " all" : ""));
    }
    void world_changed(unsigned) override {}
    std::ostream& print_banks(std::ostream& os, uint32_t) const override { return os; }
    std::ostream& print_bank(std::ostream& os, unsigned, uint32_t) const override { return os; }
};

// A change of STALLD in either world's copy of SMMU_sCR0 reaches the banks; other bits do not.
TEST(SMMUv2RegisterAccess, StalldChangesReachTheContextBanks) {
    bus_rig_t r(kind8());
    recorded_banks_t banks;
    r.file->set_context_banks(&banks);
    r.write(0x000, 0x100, 4, true);
    r.write(0x000, 0x104, 4, true);   // GFIE only: no call
    r.write(0x000, 0x100, 4, false);  // the secure copy
    r.write(0x001, 0x00, 1, true);    // byte 1 clears STALLD of the non-secure copy
    vp_testing::TraceListener written;
    written.listen(r.file->accessor.register_write_string);
    r.write(0x400, 0x100, 4, false);  // SMMU_NSCR0: the non-secure copy through its alias
    r.write(0x400, 0x000, 4, true);   // refused from the non-secure world: no change
    EXPECT_EQ(r.file->SMMU_CR0.value() & 0x100, 0x100u);
    ASSERT_EQ(written.events.size(), 1u);
    EXPECT_NE(written.events[0][0].find("(as SMMU_NSCR0)SMMU_CR0:[ "), std::string::npos) << written.events[0][0];
    // Each world's scope as the product chose it.
    const std::string ns_all = r.file->non_secure_stall_disable_all() ? " all" : "";
    const std::string s_all = r.file->secure_stall_disable_all() ? " all" : "";
    EXPECT_EQ(banks.calls,
              (std::vector<std::string>{"ns:1" + ns_all, "s:1" + s_all, "ns:0" + ns_all, "ns:1" + ns_all}));
}

std::string queued(bus_rig_t& r, uint32_t queue) {
    std::ostringstream os;
    for (const auto& item : r.tlb.real.queues().queue(queue).items())
        SMMU::print_tlb_invalidate_command(os << (os.tellp() > 0 ? " " : ""), item.command);
    return os.str();
}

// TLB maintenance written to the global pages reaches the global queue of the writer's world as
// its command, or is refused and queues nothing.
TEST(SMMUv2RegisterAccess, TlbMaintenanceWritesQueueTheirCommands) {
    struct row_t {
        uint64_t offset, value;
        unsigned bytes, beats;
        bool non_secure;
        unsigned version;
        const char* secure_queue;
        const char* non_secure_queue;
    } rows[] = {
        {0x060, 0, 4, 1, false, 8, "s-stlbiall", ""},
        {0x060, 0, 4, 1, true, 8, "", ""},   // secure only
        {0x060, 0, 4, 2, false, 8, "", ""},  // one 32-bit beat
        {0x064, 0x1A5, 4, 1, true, 8, "", "ns-tlbivmid-vmid:165"},
        {0x064, 0x07, 4, 1, false, 8, "ns-tlbivmid-vmid:7", ""},  // a non-secure command on the secure queue
        {0x068, 0, 4, 1, true, 8, "", "tlbiallnsnh"},
        {0x06C, 0, 4, 1, false, 8, "tlbiallh", ""},
        {0x06C, 0, 2, 1, true, 8, "", ""},
        {0x078, 0x12345678, 4, 1, true, 8, "", "tlbivah-0x0000000012345000"},
        {0x0A0, 0x123456789, 8, 1, false, 8, "stlbivam-0x0000123456789000-L", ""},
        {0x0A8, 0xABCDE, 4, 1, false, 8, "stlbivam-0x00000000abcde000", ""},  // upper word zero
        {0x0A0, 0x1, 4, 1, true, 8, "", ""},
        {0x0A0, 0x1, 2, 1, false, 8, "", ""},
        {0x0A0, 0x1, 16, 1, false, 8, "", ""},  // neither 4 nor 8 bytes
        {0x0A0, 0x1, 8, 1, false, 7, "", ""},  // reserved on version 7
        {0x0A4, 0x1, 4, 1, false, 8, "", ""},  // an upper word: ignored
        {0x0B0, 0xFEDCBA987654321, 8, 1, true, 8, "", "tlbivah-0x00ba987654321000-L"},
        {0x0B0, 0x1, 4, 1, true, 8, "", ""},   // two 4-byte beats or one of 8
        {0x0C0, 0x2, 4, 2, true, 8, "", "tlbivah-0x0000000000002000"},
        {0x0B8, 0x33, 4, 1, true, 8, "", "tlbivmids1-vmid:51"},
        {0x0B8, 0x33, 4, 1, true, 7, "", ""},
        {0x0BC, 0, 4, 1, false, 8, "stlbiallm", ""},
        {0x0BC, 0, 4, 1, true, 8, "", ""},     // reserved for the non-secure world
    };
    for (const row_t& w : rows) {
        product_choice_t c = kind8();
        c.kind = w.version;
        bus_rig_t r(c);
        const auto got = r.write(w.offset, w.value, w.bytes, w.non_secure, false, w.beats);
        std::ostringstream at;
        at << std::hex << w.offset << std::dec << " " << w.bytes << "x" << w.beats << (w.non_secure ? " ns" : " s")
           << " v" << w.version;
        EXPECT_EQ(got.status, 1u) << at.str();
        EXPECT_EQ(queued(r, SMMU::kGlobalSecureQueue), w.secure_queue) << at.str();
        EXPECT_EQ(queued(r, SMMU::kGlobalNonSecureQueue), w.non_secure_queue) << at.str();
    }
}

// A sync marks what is queued; GSACTIVE shows it until the commands commit. A debugger's sync
// completes at once, its status read only peeks; SMMU_NSTLBGSTATUS shows the non-secure queue.
TEST(SMMUv2RegisterAccess, TlbSyncAndStatusOfEitherWorld) {
    bus_rig_t r(kind8());
    r.write(0x068, 0, 4, true);
    r.write(0x06C, 0, 4, false);
    r.write(0x070, 0, 4, true);  // SMMU_TLBGSYNC
    EXPECT_EQ(r.tlb.real.queues().queue(SMMU::kGlobalNonSecureQueue).synced_count(), 1u);
    EXPECT_EQ(r.tlb.real.queues().queue(SMMU::kGlobalSecureQueue).synced_count(), 0u);
    EXPECT_EQ(r.read(0x074, 4, true, true).value(), 1u);
    EXPECT_EQ(r.read(0x474, 4, false, true).value(), 1u) << "the non-secure status from the secure world";
    EXPECT_EQ(r.read(0x074, 4, false, true).value(), 0u) << "the secure queue is not synced";
    vp_testing::TraceListener refused;
    refused.listen(r.file->accessor.register_disallowed_write_string);
    r.write(0x474, 0, 4, true);  // read-only, and secure only
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_NE(refused.events[0][0].find("(as SMMU_NSTLBGSTATUS)"), std::string::npos) << refused.events[0][0];
    EXPECT_NE(refused.events[0][0].find("security_violation:1"), std::string::npos) << refused.events[0][0];
    EXPECT_NE(refused.events[0][0].find("read_write_violation:1"), std::string::npos) << refused.events[0][0];
    r.write(0x470, 0, 4, false, true);  // SMMU_NSTLBGSYNC from a debugger: committed at once
    EXPECT_EQ(queued(r, SMMU::kGlobalNonSecureQueue), "");
    EXPECT_EQ(r.read(0x074, 4, true, true).value(), 0u);
    EXPECT_EQ(queued(r, SMMU::kGlobalSecureQueue), "tlbiallh") << "the secure queue is not synced";
    r.write(0x070, 0, 4, false, true);  // SMMU_STLBGSYNC from a debugger
    EXPECT_EQ(queued(r, SMMU::kGlobalSecureQueue), "");
    r.write(0x068, 0, 4, true);
    r.write(0x070, 0, 2, true);  // one 32-bit beat: no sync
    EXPECT_EQ(r.tlb.real.queues().queue(SMMU::kGlobalNonSecureQueue).synced_count(), 0u);
}

// The TLB synchronisation registers of global register space 0 through the bus, each access's
// lines as the register texts give them: SMMU_NSTLBGSYNC shows SMMU_TLBGSYNC behind its alias
// name, the status registers GSACTIVE of the world they name.
TEST(SMMUv2RegisterAccess, TlbSyncAndStatusRegistersReadAndWriteAsTheirTexts) {
    struct row_t {
        const char* what;
        uint64_t offset;
        bool write, non_secure;
        unsigned bytes;
        uint8_t bus, debug;  // the bus's and a debugger's status
        const char* lines;
    } rows[] = {
        {"alias read", 0x470, false, false, 4, 1, 1,
         "disallowed read: (as SMMU_NSTLBGSYNC)SMMU_TLBGSYNC:[ ]->results:[ is_non_updating:0x1 read_write_violation:1 "
         "read_as_zero:1 ] (read/write violation)\n"},
        {"alias wide read", 0x470, false, true, 8, 1, 2,
         "disallowed read: (as SMMU_NSTLBGSYNC)SMMU_TLBGSYNC:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "read_write_violation:1 access_size_violation:1 read_as_zero:1 ] (read/write access-size violation)\n"},
        {"alias narrow write", 0x470, true, true, 2, 1, 2,
         "disallowed write: (as SMMU_NSTLBGSYNC)SMMU_TLBGSYNC:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "access_size_violation:1 ] (access-size violation)\n"},
        {"alias write", 0x470, true, false, 4, 1, 1, ""},  // the sync itself has no line
        {"own narrow write", 0x070, true, true, 1, 1, 2,
         "disallowed write: SMMU_TLBGSYNC:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ] "
         "(access-size violation)\n"},
        {"secure narrow write", 0x070, true, false, 2, 1, 2,
         "disallowed write: SMMU_STLBGSYNC:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ] "
         "(access-size violation)\n"},
        {"status read", 0x074, false, false, 4, 1, 1, "read: SMMU_STLBGSTATUS:[ GSACTIVE:0 ]->results:[ ]\n"},
        {"status write", 0x074, true, true, 4, 1, 1,
         "disallowed write: SMMU_TLBGSTATUS:[ GSACTIVE:0 ]->results:[ is_non_updating:0x1 read_write_violation:1 "
         "write_ignored:1 ] (read/write violation)\n"},
        {"alias status from the non-secure world", 0x474, true, true, 4, 1, 2,
         "disallowed write: (as SMMU_NSTLBGSTATUS)SMMU_TLBGSTATUS:[ GSACTIVE:0 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 security_violation:1 read_write_violation:1 write_ignored:1 ] (security read/write "
         "violation)\n"},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            bus_rig_t r(kind8());
            heard_lines_t heard(r.file->accessor);
            const auto got = w.write ? r.write(w.offset, 0x5A5A5A5A, w.bytes, w.non_secure, debug)
                                     : r.read(w.offset, w.bytes, w.non_secure, debug);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus) << (debug ? "debugger" : "bus");
            EXPECT_EQ(heard.take(), w.lines) << (debug ? "debugger" : "bus");
            if (!w.write) {
                EXPECT_EQ(got.value(), 0u);
            }
        }
    }
    // A secure write of SMMU_NSTLBGSYNC syncs the non-secure queue.
    bus_rig_t r(kind8());
    r.write(0x068, 0, 4, true);
    r.write(0x470, 0, 4, false);
    EXPECT_EQ(r.tlb.real.queues().queue(SMMU::kGlobalNonSecureQueue).synced_count(), 1u);
    EXPECT_EQ(r.tlb.real.queues().queue(SMMU::kGlobalSecureQueue).synced_count(), 0u);
}

// Status accesses repeated while a non-secure sync is pending: a bus read of either register
// that shows it polls until the commands commit (the bus sees 1 until then, 0 after); a
// debugger's read and a refused write of SMMU_NSTLBGSTATUS only look.
TEST(SMMUv2RegisterAccess, StatusReadsPollTheSyncOfTheWorldTheyShow) {
    const struct {
        const char* what;
        uint64_t offset;
        bool write, non_secure, debug, commits;
    } rows[] = {
        {"own status, bus read", 0x074, false, true, false, true},
        {"alias, secure bus read", 0x474, false, false, false, true},
        {"alias, debugger's read", 0x474, false, false, true, false},
        {"alias, refused bus write", 0x474, true, false, false, false},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        bus_rig_t r(kind8());
        r.write(0x068, 0, 4, true);  // SMMU_TLBIALLNSNH
        r.write(0x070, 0, 4, true);  // SMMU_TLBGSYNC
        int accesses = 0;
        uint64_t seen = 1;
        while (accesses < 500 && r.tlb.real.peek_global_status(true)) {
            const auto got = w.write ? r.write(w.offset, 0, 4, w.non_secure, w.debug)
                                     : r.read(w.offset, 4, w.non_secure, w.debug);
            EXPECT_EQ(got.status, w.debug && w.write ? 2u : 1u);
            if (!w.write)
                seen = got.value();
            ++accesses;
        }
        if (w.commits) {
            EXPECT_LT(accesses, 500) << "bus reads poll the sync until it commits";
            EXPECT_EQ(seen, 0u) << "the read that committed shows the status after its poll";
        } else {
            EXPECT_EQ(accesses, 500);
            EXPECT_EQ(seen, 1u);
        }
    }
}

// A refused write of SMMU_sTLBGSTATUS reports GSACTIVE as a read of the same access would: a bus
// write polls the world's sync, which may commit, a debugger's only looks.
TEST(SMMUv2RegisterAccess, RefusedTlbStatusWritesPollAsReadsDo) {
    for (bool debug : {false, true}) {
        bus_rig_t r(kind8());
        r.write(0x068, 0, 4, true);  // SMMU_TLBIALLNSNH
        r.write(0x070, 0, 4, true);  // SMMU_TLBGSYNC
        ASSERT_EQ(r.read(0x074, 4, true, true).value(), 1u);
        heard_lines_t heard(r.file->accessor);
        int writes = 0;
        std::string line;
        while (writes < 500 && r.tlb.real.peek_global_status(true)) {
            EXPECT_EQ(r.write(0x074, 0, 4, true, debug).status, 1u);
            line = heard.take();
            ++writes;
        }
        if (debug) {
            EXPECT_EQ(writes, 500) << "a debugger's write never commits the sync";
            EXPECT_EQ(line, "disallowed write: SMMU_TLBGSTATUS:[ GSACTIVE:1 ]->results:[ is_non_updating:0x1 "
                            "read_write_violation:1 write_ignored:1 ] (read/write violation)\n");
        } else {
            EXPECT_LT(writes, 500) << "bus writes poll the sync until it commits";
            EXPECT_EQ(line, "disallowed write: SMMU_TLBGSTATUS:[ GSACTIVE:0 ]->results:[ is_non_updating:0x1 "
                            "read_write_violation:1 write_ignored:1 ] (read/write violation)\n")
                << "the write that committed shows the status after its poll";
        }
        EXPECT_EQ(r.read(0x474, 4, false, true).value(), debug ? 1u : 0u);
    }
}

// Every global page's access check hears the page offset, a debugger (bit 18), cache maintenance
// (bit 19, from the operation as its domain maps it, whatever the attribute word said) and the
// operation itself, for reads and writes alike.
TEST(SMMUv2RegisterAccess, EveryGlobalPagesAccessCheckHearsTheOperation) {
    product_choice_t c = kind8();
    c.idr1 = 0x30101410;  // an SSD table of one word
    c.window_offset = 0xFD0;
    c.window = {0x11, 0x22};
    bus_rig_t r(c);
    const uint64_t page = r.file->page_size();
    const struct {
        const char* name;
        uint64_t offset;
        SMMU::imp_def_if::register_area_t area;
    } areas[] = {
        {"identification window", 0xFD4, SMMU::imp_def_if::gr0_area},
        {"global register space 0", 0x03C, SMMU::imp_def_if::gr0_area},
        {"global register space 1", page + 0x008, SMMU::imp_def_if::gr1_area},
        {"implementation-defined page", 2 * page + 0x010, SMMU::imp_def_if::imp_def_area},
        {"performance page", 3 * page + 0x014, SMMU::imp_def_if::pm_area},
        {"SSD table", 4 * page, SMMU::imp_def_if::ssd_area},
    };
    const struct {
        ACE::ace_operation_t op;
        bool word_bit19;  // the attribute word's own bit 19
        bool maintenance;
    } ops[] = {{ACE::CleanInvalid, false, true}, {ACE::CleanShared, false, true}, {ACE::MakeInvalid, false, true},
               {ACE::Default, true, false},      {ACE::WriteNoSnoop, false, false}};
    for (const auto& area : areas)
        for (const auto& o : ops)
            for (bool is_read : {true, false})
                for (bool debug : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << area.name << " " << ACE::operationName(o.op)
                                                      << (is_read ? " read" : " write") << (debug ? " debug" : ""));
                    uint8_t data[4] = {};
                    pv::TransactionRecord rec;
                    pv::setTransactionAccessSize(rec, 4);
                    rec.data = data;
                    rec.aceOperation = o.op;
                    pv::TransactionAttributes attributes;
                    attributes.setBit(pv::TransactionAttributes::NON_SECURE, false);
                    attributes.setBit(pv::TransactionAttributes::CACHE_MAINTENANCE, o.word_bit19);
                    const uint64_t address = r.file->smmu_base() + area.offset;
                    pv::Tx_Result result;
                    r.product->checks.clear();
                    if (is_read) {
                        pv::ReadTransaction tx(address, &rec, &attributes);
                        debug ? r.file->debug_read(result, tx) : r.file->bus_read(result, tx);
                    } else {
                        pv::WriteTransaction tx(address, &rec, &attributes);
                        debug ? r.file->debug_write(result, tx) : r.file->bus_write(result, tx);
                    }
                    ASSERT_EQ(r.product->checks.size(), 1u);
                    const auto& asked = r.product->checks[0];
                    EXPECT_EQ(asked.area, area.area);
                    EXPECT_EQ(asked.offset, uint32_t(address & 0xFFF));
                    EXPECT_EQ(asked.operation, unsigned(o.op));
                    EXPECT_EQ((asked.attributes >> 19) & 1, o.maintenance ? 1u : 0u);
                    EXPECT_EQ((asked.attributes >> 18) & 1, debug ? 1u : 0u);
                }
}

// SMMU_SCR1.GASRAE locks the implementation-defined page only where the product says so; an SSD
// word beyond the table reads what the product answers, for either world.
TEST(SMMUv2RegisterAccess, ImplementationDefinedPageAndSsdWordsBeyondTheTable) {
    for (bool covers : {false, true}) {
        SCOPED_TRACE(covers ? "GASRAE covers the page" : "by default");
        product_choice_t c = kind8();
        c.gasrae_covers_imp_def_page = covers;
        bus_rig_t r(c);
        r.write(0x004, 1u << 24, 4, false);
        heard_lines_t heard(r.file->accessor);
        vp_testing::TraceListener denied;
        denied.listen(r.file->denied_access_due_to_smmu_scr1_gasrae);
        const uint64_t page2 = 2 * r.file->page_size();
        EXPECT_EQ(r.read(page2 + 0x10, 4, true).status, 1u);
        EXPECT_EQ(r.read(page2 + 0x10, 4, true, true).status, covers ? 2u : 1u);
        EXPECT_EQ(r.write(page2 + 0x10, 0, 4, true).status, 1u);
        EXPECT_EQ(denied.events.size(), covers ? 3u : 0u);
        // A GASRAE refusal has no line; the page reads zero with the line of its pseudo-register.
        EXPECT_EQ(heard.take(), covers ? "" : "read: SMMU_IMP_DEF_SPACE:[ ]->results:[ ]\n"
                                              "read: SMMU_IMP_DEF_SPACE:[ ]->results:[ ]\n"
                                              "write: SMMU_IMP_DEF_SPACE:[ ]->results:[ ]\n");
    }
    product_choice_t c = kind8();
    c.idr1 = 0x30101410;  // SSDTP, NUMSSDNDXB 4: one word
    c.ssd_beyond_table = 0xA5A5A5A5;
    bus_rig_t r(c);
    const uint64_t ssd = 4 * r.file->page_size();
    EXPECT_EQ(r.read(ssd + 8, 4, false).value(), 0xA5A5A5A5u);
    EXPECT_EQ(r.read(ssd + 9, 1, true).value(), 0xA5u) << "no security test beyond the table";
    ASSERT_EQ(r.product->beyond_table.size(), 2u);
    EXPECT_EQ(r.product->beyond_table[0], std::make_pair(2u, 4u));
}

TEST(SMMUv2RegisterAccess, IgnoredBitAndDifferenceReportsOfTheNonSecureSyndrome) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener warning, written;
    warning.listen(static_cast<SMMU::register_accessor_t::warning_reg_after_doesnt_match_written_value_trace_t&>(
        r.file->accessor.warning_reg_after_doesnt_match_written_value));
    written.listen(r.file->accessor.register_write_string);
    r.write(0x054, 0x00050003, 4);
    EXPECT_EQ(r.file->SMMU_GFSYNR1.get() & 0x7FFF0000u, 0u) << "SSD_Index never changes from the non-secure world";
    EXPECT_EQ(r.file->SMMU_GFSYNR1.get() & 0xFFFFu, 3u);
    std::string all;
    for (const auto& e : warning.events)
        all += e.at(0) + "\n";  // the stream delivers one event a line
    EXPECT_NE(all.find("Some bits of the value written are ignored:-\n    write value : 0x--------[0---]---0003"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("[SSD_Index:5 -> SSD_Index:0]"), std::string::npos) << all;
    EXPECT_NE(all.find("attempt to write 0x0000000000050003 with mask 0x00000000ffffffff\nand got 0x00000003 "),
              std::string::npos)
        << "the written data and its lanes in 64 bits: " << all;
    ASSERT_EQ(written.events.size(), 1u);
    EXPECT_NE(written.events[0][0].find("->SMMU_GFSYNR1:[ "), std::string::npos);
}

TEST(SMMUv2RegisterAccess, IdentificationWritesAreRefusedShowingTheReadersView) {
    bus_rig_t r(kind8());
    r.write(0x004, 0x00040802, 4, false);
    vp_testing::TraceListener refused;
    refused.listen(r.file->accessor.register_disallowed_write_string);
    const uint32_t idr0 = r.file->SMMU_IDR0;
    EXPECT_EQ(r.write(0x020, 0, 4).status, 1u);
    EXPECT_EQ(r.write(0x020, 0, 4, true, true).status, 1u) << "no is_faulting: a debugger gets OK too";
    EXPECT_EQ(r.file->SMMU_IDR0, idr0);
    ASSERT_EQ(refused.events.size(), 2u);
    const std::string& line = refused.events[0][0];
    EXPECT_NE(line.find("SMMU_IDR0:[ SES:0 "), std::string::npos) << line;
    EXPECT_NE(line.find("results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ] (read/write violation)"),
              std::string::npos)
        << line;
}

// 1- or 2-byte accesses of the 64-bit invalidation registers are refused as a wrong size.
TEST(SMMUv2RegisterAccess, NarrowAccessesOfTheWideInvalidationRegistersAreRefused) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener reads, writes;
    reads.listen(r.file->accessor.register_disallowed_read_string);
    writes.listen(r.file->accessor.register_disallowed_write_string);
    for (uint64_t offset : {0x0A0, 0x0A8})
        for (unsigned bytes : {1u, 2u}) {
            EXPECT_EQ(r.read(offset, bytes).status, 1u);
            EXPECT_EQ(r.read(offset, bytes, true, true).status, 2u);
            EXPECT_EQ(r.write(offset, 0xFF, bytes).status, 1u);
            EXPECT_EQ(r.write(offset, 0xFF, bytes, true, true).status, 2u);
        }
    ASSERT_EQ(reads.events.size(), 8u);
    EXPECT_NE(reads.events[0][0].find("results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ]"),
              std::string::npos)
        << reads.events[0][0];
    EXPECT_EQ(writes.events.size(), 8u);
}

// ---- the page decode ----

TEST(SMMUv2RegisterAccess, IdentificationWindowServesSingleWordReads) {
    product_choice_t c = kind8();
    c.window_offset = 0xFD0;
    c.window = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    bus_rig_t r(c);
    EXPECT_EQ(r.read(0xFD4, 4).value(), 0x55667788u);
    EXPECT_EQ(r.read(0xFD6, 4).value(), 0x5566u) << "shifted by the lane";
    for (unsigned bytes : {1u, 2u, 8u}) {
        const auto bus = r.read(0xFD0, bytes);
        EXPECT_EQ(bus.status, 1u);
        EXPECT_EQ(bus.value(), 0u);
        EXPECT_EQ(r.read(0xFD0, bytes, true, true).status, 2u) << "0xC4000000 faults for a debugger";
    }
    EXPECT_EQ(r.read(0xFD0, 4, true, true, 2).status, 2u) << "a pair of beats is not a single word";
    EXPECT_EQ(r.write(0xFD0, 0, 4).status, 1u);
    EXPECT_EQ(r.write(0xFD0, 0, 4, true, true).status, 1u) << "0x48000002 does not fault";
    EXPECT_EQ(r.write(0xFD0, 0, 2, true, true).status, 2u);
    EXPECT_EQ(r.file->window()[0], 0x11223344u);
    // The access check ignores or faults the window like the page it lies in.
    r.product->set_access_check(0);
    vp_testing::TraceListener denied;
    denied.listen(r.file->denied_access_due_to_imp_def_reason);
    EXPECT_EQ(r.read(0xFD0, 4).value(), 0u);
    ASSERT_EQ(denied.events.size(), 1u);
    EXPECT_EQ(denied.events[0][1],
              "Ignored: SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]");
    // Its fire operation, as the check fires it: address and text.
    SMMU::register_file_t::fire_denied_access_due_to_imp_def_reason(
        r.file->denied_access_due_to_imp_def_reason, r.file->smmu_base() + 0xFD0,
        "Ignored: SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]");
    ASSERT_EQ(denied.events.size(), 2u);
    EXPECT_EQ(denied.events[1], denied.events[0]);
}

TEST(SMMUv2RegisterAccess, WindowAcrossFourKibibytesIsLeftOutAtConfiguration) {
    product_choice_t c = kind8();
    c.window_offset = 0xFF8;
    c.window = {1, 2, 3, 4};
    bus_rig_t r(c);
    EXPECT_TRUE(r.file->window().empty());
    EXPECT_NE(r.file->recorded.error.str().find("crosses a 4 KiB boundary"), std::string::npos);
    EXPECT_EQ(r.read(0xFF8, 4).status, 1u);
}

// More stage-2 banks reported than banks: the product configures and every bank is stage-2 only,
// so a bank's SMMU_CBARn holds bits 23:8 at 0.
TEST(SMMUv2RegisterAccess, StageTwoBanksBeyondNumcbMakeEveryBankStageTwoOnly) {
    const struct {
        uint32_t idr1;
        uint32_t cbar_kept;  // of 0x0000AB00 written to the last bank's SMMU_CBARn
    } rows[] = {
        {0x30111310, 0},       // NUMS2CB 17, NUMCB 16
        {0x30081310, 0xAB00},  // NUMS2CB 8: the last bank may translate at stage 1
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.idr1);
        product_choice_t c = kind8();
        c.idr1 = w.idr1;
        c.banks = true;
        bus_rig_t r(c);
        const uint64_t cbar15 = r.file->page_size() + 4 * 15;
        EXPECT_EQ(r.read(0x024, 4, false).value(), w.idr1);
        EXPECT_EQ(r.write(cbar15, 0x0000AB00, 4, false).status, 1u);
        EXPECT_EQ(r.read(cbar15, 4, false).value() & 0x00FFFF00, w.cbar_kept);
    }
}

TEST(SMMUv2RegisterAccess, PagesBeyondTheSpecialOnesAndTheBankHalf) {
    product_choice_t c = kind8();
    c.idr1 = 0x30101310 | (3u << 28);  // NUMPAGE 16
    bus_rig_t r(c);
    const uint64_t page = r.file->page_size();
    ASSERT_EQ(r.file->num_pages(), 16u);
    vp_testing::TraceListener raw, lines;
    raw.listen(r.file->accessor.register_read);
    lines.listen(r.file->accessor.register_disallowed_read_string);
    lines.listen(r.file->accessor.register_read_string);
    const auto p7 = r.read(7 * page, 4);
    EXPECT_EQ(p7.status, 1u);
    EXPECT_EQ(p7.value(), 0u);
    EXPECT_EQ(r.write(7 * page, 1, 4).status, 1u);
    EXPECT_TRUE(lines.events.empty()) << "pages 5 to NUMPAGE - 1 have no line";
    r.read((16 + 3) * page, 4);
    ASSERT_EQ(raw.events.size(), 2u);
    EXPECT_EQ(raw.events[0][1], "255");
    EXPECT_EQ(raw.events[1][1], "3") << "the bank of a context-bank page";
}

TEST(SMMUv2RegisterAccess, BeyondTheRegisterFile) {
    {
        bus_rig_t r(kind8());
        const uint64_t top = 2 * uint64_t(r.file->num_pages()) * r.file->page_size();
        const auto got = r.read(top, 4);
        EXPECT_EQ(got.status, pv::Tx_Result::DECODEABORT);
        EXPECT_EQ(got.value(), 0u);
        EXPECT_EQ(r.write(top, 1, 4, true, true).status, pv::Tx_Result::DECODEABORT);
        const std::string error = r.file->recorded.error.str();
        EXPECT_NE(error.find("SMMU: has been configured with SMMU_BASE = 0x000000002b400000\n"
                             "      However, has received a transaction for address = 0x"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("the SMMU register file is not present addresses in the right range.\n"), std::string::npos);
    }
    product_choice_t c = kind8();
    c.reject_out_of_range = false;
    bus_rig_t r(c);
    vp_testing::TraceListener refused;
    refused.listen(r.file->accessor.register_disallowed_read_string);
    const uint64_t top = 2 * uint64_t(r.file->num_pages()) * r.file->page_size();
    const auto got = r.read(top + 8, 4, true, true);
    EXPECT_EQ(got.status, 1u) << "tolerated: OK even for a debugger";
    EXPECT_EQ(got.value(), 0u);
    EXPECT_NE(only(refused).find("->SMMU_OUT_OF_RANGE:[ ]->results:[ is_non_updating:0x1 read_as_zero:1 ]"),
              std::string::npos)
        << only(refused);
    EXPECT_TRUE(r.file->recorded.error.str().empty());
    // The write's report is its own: the line the bus write gets, from the record alone.
    vp_testing::TraceListener refused_writes;
    refused_writes.listen(r.file->accessor.register_disallowed_write_string);
    r.write(top + 8, 0x5, 4, true);
    ASSERT_EQ(refused_writes.events.size(), 1u);
    const std::string bus_line = refused_writes.events[0][0];
    uint8_t data[4] = {5, 0, 0, 0};
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, 4);
    record.data = data;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, true);
    pv::WriteTransaction tx(r.file->smmu_base() + top + 8, &record, &at);
    SMMU::register_access_t a;
    a.transaction = &tx;
    a.is_read = false;
    a.paired_beats = false;
    a.results = 0x40000002u;
    a.sink = &r.file->register_trace_sink();
    SMMU::trace_SMMU_OUT_OF_RANGE_write(a, 0);
    ASSERT_EQ(refused_writes.events.size(), 2u);
    const auto tail = [](const std::string& line) { return line.substr(line.find("->")); };
    EXPECT_EQ(tail(refused_writes.events[1][0]), tail(bus_line));
    EXPECT_NE(bus_line.find("->SMMU_OUT_OF_RANGE:[ ]->results:[ is_non_updating:0x1 write_ignored:1 ]"),
              std::string::npos)
        << bus_line;
}

TEST(SMMUv2RegisterAccess, ConfigurationFaultOfTheAccessCheck) {
    bus_rig_t r(kind8());
    r.product->set_access_check(1);
    vp_testing::TraceListener denied;
    denied.listen(r.file->denied_access_due_to_imp_def_reason);
    // A bus read is the owner's to record and answer as a configuration access fault; a debugger's
    // read aborts and the owner is not told.
    r.read(0x020, 4);
    EXPECT_EQ(r.file->calls, std::vector<std::string>{"caf:read"});
    EXPECT_EQ(r.read(0x020, 4, true, true).status, 2u);
    EXPECT_EQ(r.file->calls, std::vector<std::string>{"caf:read"});
    ASSERT_EQ(denied.events.size(), 2u);
    EXPECT_EQ(denied.events[0][1], "Config fault: SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]");
    ASSERT_FALSE(r.product->checks.empty());
    EXPECT_EQ(r.product->checks.back().offset, 0x020u);
    EXPECT_NE(r.product->checks.back().attributes & (1u << 18), 0u) << "bit 18 marks the debug access";
    // The product is asked once per access, whether the read is heard, refused or neither.
    for (unsigned answer : {1u, 0u, 2u})
        for (bool heard : {false, true}) {
            bus_rig_t q(kind8());
            vp_testing::TraceListener lines;
            q.product->set_access_check(answer);
            if (heard)
                lines.listen(q.file->accessor.register_read_string);
            const std::size_t before = q.product->checks.size();
            const auto got = q.read(0x03C, 4, true);
            EXPECT_EQ(q.product->checks.size() - before, 1u) << answer << (heard ? " heard" : "");
            EXPECT_EQ(got.value(), answer == 2 ? q.file->SMMU_IDR7 : 0u) << answer << (heard ? " heard" : "");
        }
}

// Global register space 0 and the identification window are the product's check_gr0_access to
// refuse; the other pages' offsets with the same low bits are not. A refused bus read reads zero
// and (Config fault) is recorded; a debugger's aborts; an ignored one answers OK.
TEST(SMMUv2RegisterAccess, GlobalSpaceZeroAndTheWindowAnswerToCheckGr0Access) {
    product_choice_t c = kind8();
    c.window_offset = 0xFD0;
    c.window = {0x11, 0x22};
    const struct {
        const char* what;
        uint64_t offset;
        unsigned answer;  // what check_gr0_access answers for offsets 0x024 and 0xFD4
        bool debug;
        uint8_t status;
        bool zero;  // else the register's value
        const char* denied;
    } cases[] = {
        {"IDR1 refused as a fault", 0x024, 1, false, 1, true, "Config fault: SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"IDR1 refused, a debugger", 0x024, 1, true, 2, true, "Config fault: SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"IDR1 ignored", 0x024, 0, false, 1, true, "Ignored: SMMU_GR0_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"IDR1 allowed", 0x024, 2, false, 1, false, nullptr},
        {"IDR2 is not the refused offset", 0x028, 1, false, 1, false, nullptr},
        {"window word refused", 0xFD4, 1, true, 2, true,
         "Config fault: SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"},
        {"window word allowed", 0xFD4, 2, true, 1, false, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bus_rig_t r(c);
        const unsigned answer = k.answer;
        r.product->check_of = [answer](SMMU::imp_def_if::register_area_t area, uint32_t offset) {
            return area == SMMU::imp_def_if::gr0_area && (offset == 0x024 || offset == 0xFD4) ? answer : 2u;
        };
        vp_testing::TraceListener denied;
        denied.listen(r.file->denied_access_due_to_imp_def_reason);
        const auto got = r.read(k.offset, 4, false, k.debug);
        EXPECT_EQ(got.status, k.status);
        const uint64_t value = k.offset == 0xFD4 ? 0x22 : k.offset == 0x024 ? r.file->SMMU_IDR1 : r.file->SMMU_IDR2;
        EXPECT_EQ(got.value(), k.zero ? 0u : value);
        if (k.denied) {
            ASSERT_EQ(denied.events.size(), 1u);
            EXPECT_EQ(denied.events[0][1], k.denied);
        } else {
            EXPECT_TRUE(denied.events.empty());
        }
        // The same low bits on global register space 1 are that page's check's, which allows.
        EXPECT_EQ(r.read(r.file->page_size() + 0x024, 4, false, true).status, 1u);
    }
}

// A bus write of a control register reaches the watchers configuration added: each change of a
// watched bit calls its watcher once, whatever the line's level; a write that changes no watched
// bit calls none.
TEST(SMMUv2RegisterAccess, ControlRegisterWritesReachTheirWatchers) {
    bus_rig_t r(kind8());
    r.write(0x000, 0, 4, true);  // SMMU_CR0: every enable off
    r.file->SMMU_GFSR.write(0x22);  // USF and CAF pending
    const struct {
        const char* what;
        uint32_t cr0;
        std::vector<std::string> calls;
    } cases[] = {
        {"GFIE on", 0x4, {"ns-gIrpt:1"}},
        {"GCFGFIE on as well", 0x24, {"ns-gCfgIrpt:1"}},
        {"an unwatched bit (PTM)", 0x1024, {}},
        {"both off", 0x0, {"ns-gIrpt:0", "ns-gCfgIrpt:0"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        r.file->calls.clear();
        EXPECT_EQ(r.write(0x000, k.cr0, 4, true).status, 1u);
        EXPECT_EQ(r.file->calls, k.calls);
    }
}

// NUMPAGE follows SMMU_IDR1.NUMPAGENDXB as the bus reads it: 2 to the power (NUMPAGENDXB + 1)
// pages in each half, the context banks starting after the global ones.
TEST(SMMUv2RegisterAccess, NumPagesFollowsIdr1AndPlacesTheBankHalf) {
    for (uint32_t ndxb = 0; ndxb < 8; ++ndxb) {
        SCOPED_TRACE(ndxb);
        product_choice_t c = kind8();
        const uint32_t banks = std::min(2u << ndxb, 16u);  // each bank needs a page
        c.idr1 = (ndxb << 28) | 0x1300u | banks;               // SSDTP, NUMSSDNDXB 3
        bus_rig_t r(c);
        const uint32_t idr1 = uint32_t(r.read(0x024, 4, false).value());
        const uint32_t pages = 2u << ((idr1 >> 28) & 7);
        EXPECT_EQ(r.file->num_pages(), pages);
        EXPECT_EQ(r.file->context_bank_address(0), r.file->smmu_base() + pages * r.file->page_size());
        vp_testing::TraceListener raw;
        raw.listen(r.file->accessor.register_read);
        r.read(uint64_t(pages) * r.file->page_size(), 4, false);  // bank 0's SCTLR
        r.read(uint64_t(pages - 1) * r.file->page_size(), 4, false);  // the last global page
        ASSERT_EQ(raw.events.size(), 2u);
        EXPECT_EQ(raw.events[0][1], "0") << "the first page after the global ones is bank 0";
        EXPECT_EQ(raw.events[1][1], "255");
    }
}

// SMMU_IDR2's granule bits read together decide the IPA fault address's low bits: by the
// smallest granule, none of them the input mask whole.
TEST(SMMUv2RegisterAccess, PtfsV8SupportedChoosesTheIpaFaultAddressGranule) {
    const struct {
        uint32_t granules;  // bits 14:12
        uint64_t low_bits;
    } cases[] = {{0, 0}, {1, 0xFFF}, {2, 0x3FFF}, {3, 0xFFF}, {4, 0xFFFF}, {6, 0x3FFF}, {7, 0xFFF}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.granules);
        product_choice_t c = kind8();
        c.idr0 = (c.idr0 & ~0x03000000u) | 0x02000000u;  // PTFS 2: no v7 formats
        c.idr2 = (0x00007555u & ~0x7000u) | (k.granules << 12);
        bus_rig_t r(c);
        const uint32_t idr2 = uint32_t(r.read(0x028, 4, false).value());
        EXPECT_EQ(SMMU::PTFSv8_supported(idr2), k.granules);
        EXPECT_EQ(r.file->ipa_fault_address_mask(), 0xFFFFFFFFFFFFull & ~k.low_bits) << "IAS 5: 48 bits";
    }
}

// A GATS write stores the value and launches on the slot of the writer's world (an alias: the
// non-secure one) with the constants of the register's place; a debugger's write and the
// registers of an SMMU without the operations launch nothing.
TEST(SMMUv2RegisterAccess, AddressTranslationWritesLaunchOnTheirWorldsSlot) {
    struct row_t {
        uint64_t offset, value;
        unsigned bytes;
        bool non_secure, debug, supported;
        const char* launched;  // "world bank address s12 read privileged", or "" for none
        unsigned index;        // the GATS register written
        uint64_t stored;
    } rows[] = {
        {0x100, 0x0000000012345A07, 8, false, false, true, "s 7 0x12345000 0 1 0", 0, 0x12345A07},
        {0x108, 0x4000, 8, true, false, true, "ns 0 0x4000 0 0 0", 1, 0x4000},
        {0x130, 0x1003, 8, false, false, true, "s 3 0x1000 1 1 1", 6, 0x1003},
        {0x528, 0x2002, 8, false, false, true, "ns 2 0x2000 1 0 0", 5, 0x2002},  // an alias
        {0x118, 0x5005, 4, true, false, true, "ns 5 0x5000 0 0 1", 3, 0x5005},   // low word alone
        {0x11C, 0x1, 4, true, false, true, "ns 0 0x100000000 0 0 1", 3, 0x100000000},
        {0x110, 0x7007, 8, false, true, true, "", 2, 0},   // a debugger
        {0x138, 0x7007, 8, false, false, false, "", 7, 0}, // no operations
    };
    for (const row_t& w : rows) {
        product_choice_t c = kind8();
        if (!w.supported)
            c.idr0 &= ~(1u << 30);  // no stage 1
        bus_rig_t r(c);
        vp_testing::TraceListener queued, none;
        queued.listen(r.file->ats.ats_global_operation_queued);
        none.listen(r.file->ats.ats_global_operation_doesnt_exist);
        EXPECT_EQ(r.write(w.offset, w.value, w.bytes, w.non_secure, w.debug).status, 1u) << std::hex << w.offset;
        EXPECT_EQ(r.file->SMMU_GATS[w.index], w.stored) << std::hex << w.offset;
        std::string launched;
        if (!queued.events.empty()) {
            const auto& e = queued.events.back();
            std::ostringstream os;
            os << (e.at(0) == "1" ? "ns " : "s ") << e.at(1) << " 0x" << std::hex << std::stoull(e.at(2)) << " "
               << e.at(3) << " " << e.at(5) << " " << e.at(6);
            launched = os.str();
        }
        EXPECT_EQ(launched, w.launched) << std::hex << w.offset;
        EXPECT_EQ(queued.events.size(), w.launched[0] ? 1u : 0u) << std::hex << w.offset;
        if (!w.supported) {
            ASSERT_EQ(none.events.size(), 1u);
            EXPECT_EQ(none.events[0].at(1),
                      "Attempted access to SMMU_GATS12PW but the SMMU doesn't support Address Translation Operations");
        }
    }
}

// Reading the operations back: a bus read of a GATS register is refused (zeros), a debugger reads
// it; the status views read the slots and refuse writes with their world's text; SMMU_sGPAR is
// banked and SMMU_NSGPAR the secure world's view of the non-secure copy.
TEST(SMMUv2RegisterAccess, AddressTranslationStatusAndResultRegisters) {
    bus_rig_t r(kind8());
    r.file->SMMU_GATS[0] = 0x1122334455667788ull;
    EXPECT_EQ(r.read(0x104, 4, true).value(), 0u);
    EXPECT_EQ(r.read(0x104, 4, true, true).value(), 0x11223344u);
    vp_testing::TraceListener debug_line;
    debug_line.listen(r.file->accessor.register_read_string);
    EXPECT_EQ(r.read(0x500, 8, false, true).value(), 0x1122334455667788ull);
    ASSERT_EQ(debug_line.events.size(), 1u);
    EXPECT_NE(debug_line.events[0][0].find("(as SMMU_NSGATS1UR)SMMU_GATS1UR:[ "), std::string::npos)
        << debug_line.events[0][0];
    EXPECT_EQ(r.read(0x188, 4, true).value(), 0u) << "no operation in progress";
    vp_testing::TraceListener ignored;
    ignored.listen(r.file->ats.ats_global_operation_doesnt_exist);
    r.write(0x588, 1, 4, false);
    r.write(0x588, 1, 4, true);
    r.write(0x188, 1, 4, false);
    ASSERT_EQ(ignored.events.size(), 3u);
    EXPECT_EQ(ignored.events[0].at(1), "Write of SMMU_NSGATSR is ignored");
    EXPECT_EQ(ignored.events[1].at(1), "Write of SMMU_GATSR is ignored");
    EXPECT_EQ(ignored.events[2].at(1), "Write of SMMU_SGATSR is ignored");
    r.write(0x180, 0x801, 8, true);
    r.write(0x180, 0x1, 8, false);
    EXPECT_EQ(r.file->SMMU_GPAR, 0x801u);
    EXPECT_EQ(r.file->SMMU_SGPAR, 0x1u);
    r.write(0x584, 0xABCD, 4, false);  // the upper word of the non-secure copy through its alias
    EXPECT_EQ(r.file->SMMU_GPAR, 0x0000ABCD00000801ull);
    r.write(0x580, 0, 8, true);  // secure only
    EXPECT_EQ(r.file->SMMU_GPAR, 0x0000ABCD00000801ull);
    EXPECT_EQ(r.read(0x184, 4, true).value(), 0xABCDu);
    EXPECT_EQ(r.read(0x580, 8, false).value(), 0x0000ABCD00000801ull);
    product_choice_t c = kind8();
    c.idr0 &= ~(1u << 30);
    bus_rig_t no_s1(c);
    no_s1.file->SMMU_GPAR = 5;
    EXPECT_EQ(no_s1.read(0x180, 4, true).value(), 0u) << "reserved without stage 1";
    EXPECT_EQ(no_s1.read(0x580, 4, false).value(), 5u) << "the alias is served regardless";
}

// SMMU_sCR2, SMMU_sACR, SMMU_IDR4/5 and the non-secure copies are the product's: each access
// reaches its hook with the copy, the world and the size; SMMU_NSCR2 is the secure world's.
TEST(SMMUv2RegisterAccess, ImplementationDefinedRegistersReachTheProduct) {
    struct row_t {
        uint64_t offset;
        bool read, non_secure;
        unsigned bytes;
        const char* hook;  // "" for none
    } rows[] = {
        {0x008, true, true, 4, "read cr2 0 ns 4"},   {0x008, false, false, 4, "write cr2 0 s 4"},
        {0x010, true, false, 2, "read acr 0 s 2"},   {0x410, false, true, 4, "write acr 1 ns 4"},
        {0x408, true, false, 4, "read cr2 1 s 4"},   {0x408, true, true, 4, ""},  // reserved
        {0x408, false, true, 4, ""},                  {0x030, true, true, 4, "read idr 4 ns 4"},
        {0x034, false, false, 8, "write idr 5 s 8"},
        {0x07C, true, true, 4, "read claimed"},      {0x07C, false, false, 4, "write claimed"},
        {0x080, true, true, 4, ""},                   // unclaimed: reserved
    };
    for (const row_t& w : rows) {
        bus_rig_t r(kind8());
        const auto got = w.read ? r.read(w.offset, w.bytes, w.non_secure) : r.write(w.offset, 0x1234, w.bytes, w.non_secure);
        EXPECT_EQ(got.status, 1u) << std::hex << w.offset;
        EXPECT_EQ(r.product->hooks, w.hook[0] ? std::vector<std::string>{w.hook} : std::vector<std::string>{})
            << std::hex << w.offset;
        if (w.read && w.hook[0] && w.offset != 0x07C) {
            const uint64_t mask = w.bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
            EXPECT_EQ(got.value() & mask, (0xC0DE0000u | w.offset) & mask) << std::hex << w.offset;
        }
    }
    // A claimed register of kind 2 faults: its line names the register, and the page answers the
    // refusal itself with zeros and OK, for a debugger too.
    bus_rig_t r(kind8());
    r.product->claim_kind = 2;
    vp_testing::TraceListener refused;
    refused.listen(r.file->accessor.register_disallowed_read_string);
    const auto claimed = r.read(0x07C, 4, true, true);
    EXPECT_EQ(claimed.status, 1u);
    EXPECT_EQ(claimed.value(), 0u);
    EXPECT_NE(refused.events.at(0).at(0).find("results:[ is_faulting:0x1 is_non_updating:0x1 ]"), std::string::npos);
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_NE(refused.events[0][0].find("->SMMU_GR0_IMP_DEF_REGISTER:[ All:0x00000000 ]->"), std::string::npos)
        << refused.events[0][0];
    EXPECT_EQ(r.write(0x07C, 1, 4, true, true).status, 1u) << "a refused claimed write answers OK";
}

// A reset gives the stream-mapping groups UNKNOWN values that the register file's generator
// decides: the table is seeded from the last of the file's reset draws, so the groups a secure
// read sees after each reset follow from the file's generator alone.
// A reset gives the groups the next values of the table's own generator, which configuration
// seeded from the register file's; the register file's last two draws of the reset go unused.
TEST(SMMUv2RegisterAccess, StreamMappingGroupsResetFromTheTablesOwnGenerator) {
    for (uint32_t seed : {0x5EEDu, 0xC0FFEEu}) {
        bus_rig_t r(kind8(), seed);
        for (int reset = 0; reset < 2; ++reset) {
            SCOPED_TRACE(std::to_string(seed) + " reset " + std::to_string(reset));
            uint64_t table = r.file->stream_mapping_table.generator();
            r.file->reset();
            const auto expected = [&](const SMMU::smt_register_t& reg) {
                const uint32_t d = SMMU::random32(table);
                return (d & ~reg.forced_mask) | (reg.forced_values & reg.forced_mask);
            };
            ASSERT_GT(r.file->numsmrg(), 0u);
            for (unsigned g = 0; g < 128; ++g) {
                const SMMU::stream_mapping_table_entry_t& e = r.file->stream_mapping_table.entry(g);
                const uint32_t smr = expected(e.smr), s2cr = expected(e.s2cr);
                if (g >= r.file->numsmrg())
                    continue;
                EXPECT_EQ(r.read(0x800 + 4 * g, 4, false).value(), smr) << "SMR" << g;
                EXPECT_EQ(r.read(0xC00 + 4 * g, 4, false).value(), s2cr) << "S2CR" << g;
            }
            EXPECT_EQ(r.file->stream_mapping_table.generator(), table);
        }
    }
}

// The stream-mapping groups: each world sees its groups (the secure world all), a group beyond
// the table or another world's reads zero with its pseudo-register's line or, when the product
// asks, faults; the lines name the group; without stream matching the match registers read zero.
TEST(SMMUv2RegisterAccess, StreamMappingGroupsByWorldAndPresence) {
    struct row_t {
        uint64_t offset;
        bool non_secure, faults, sms;
        unsigned bytes;
        uint8_t status;
        uint64_t value;
        const char* line;  // on register_read_string, or the refused line's start
        std::vector<std::string> owner_calls = {};
    } rows[] = {
        {0x800, false, true, true, 4, 1, 0x80010002, "->0:SMMU_SMRn:[ VALID_careful:1 MASK_careful:1 ID_careful:2 "},
        {0x801, true, true, true, 1, 1, 0x00, "->0:SMMU_SMRn:[ "},  // bits 15:8
        {0xC04, true, true, true, 4, 1, 0x00020005, "->1:SMMU_S2CRn_Fault:[ "},
        // Group 10 is the secure world's: the owner's configuration access fault, zeros.
        {0x828, true, true, true, 4, 1, 0, "", {"smrg-caf:10:read"}},
        {0x828, true, false, true, 4, 1, 0, "->SMMU_STREAM_MAPPING_TABLE_INACCESSIBLE_REGISTER_GROUP:[ ]"},
        {0x828, false, false, true, 4, 1, ~uint64_t(0), "->10:SMMU_SMRn:[ "},  // its reset value
        {0x918, false, false, true, 4, 1, 0, "->SMMU_STREAM_MAPPING_TABLE_NON_EXISTENT_REGISTER_GROUP:[ ]"},
        {0x800, false, false, false, 4, 1, 0, "->0:SMMU_SMRn:[ "},  // refused without stream matching
        {0xC04, false, false, false, 4, 1, 0x00020005, "->1:SMMU_S2CRn_Fault:[ "},
    };
    for (const row_t& w : rows) {
        product_choice_t c = kind8();
        c.smrg_faults = w.faults;
        if (!w.sms)
            c.idr0 &= ~(1u << 27);
        bus_rig_t r(c);
        r.write(0x004, 0x00000800, 4, false);  // eight non-secure groups
        r.write(0x800, 0x80010002, 4, false);
        r.write(0xC04, 0x00020005, 4, true);
        vp_testing::TraceListener lines, refused;
        lines.listen(r.file->accessor.register_read_string);
        refused.listen(r.file->accessor.register_disallowed_read_string);
        const auto got = r.read(w.offset, w.bytes, w.non_secure);
        EXPECT_EQ(got.status, w.status) << std::hex << w.offset;
        if (w.value != ~uint64_t(0)) {
            EXPECT_EQ(got.value(), w.value) << std::hex << w.offset;
        }
        std::string all;
        for (const auto* l : {&lines, &refused})
            for (const auto& e : l->events)
                all += e.at(0) + "\n";
        EXPECT_NE(all.find(w.line), std::string::npos) << std::hex << w.offset << ": " << all;
        EXPECT_EQ(r.file->calls, w.owner_calls) << std::hex << w.offset;
    }
    // Writes: another world's group keeps its value; a group's write stores its implemented bits.
    product_choice_t c = kind8();
    c.smrg_faults = false;
    bus_rig_t r(c);
    r.write(0x004, 0x00000800, 4, false);
    const uint64_t before = r.read(0x828, 4, false).value();
    EXPECT_EQ(r.write(0x828, ~before, 4, true).status, 1u);
    EXPECT_EQ(r.read(0x828, 4, false).value(), before);
    r.write(0x80C, 0xFFFFFFFF, 4, true);
    uint32_t stored = 0;
    r.file->stream_mapping_table.read_smr(3, stored);
    EXPECT_EQ(stored, r.file->stream_mapping_table.configuration().smr_implemented);
    // The S2CR's difference report lists its own fields, TYPE by its value's name alone.
    vp_testing::TraceListener warning;
    warning.listen(static_cast<SMMU::register_accessor_t::warning_reg_after_doesnt_match_written_value_trace_t&>(
        r.file->accessor.warning_reg_after_doesnt_match_written_value));
    r.write(0xC08, 0xFFFCFFFF, 4, false);  // TYPE translate, every other bit set
    std::string all;
    for (const auto& e : warning.events)
        all += e.at(0) + "\n";
    uint32_t s2cr = 0;
    r.file->stream_mapping_table.read_s2cr(2, s2cr);
    std::ostringstream expected;
    expected << "[DependentOnTYPE0:0x3fff -> DependentOnTYPE0:0x" << std::hex << std::setw(4) << std::setfill('0')
             << (s2cr >> 18) << "]";
    EXPECT_NE(all.find(expected.str()), std::string::npos) << all;
    EXPECT_EQ(all.find("TYPE:"), std::string::npos) << "TYPE unchanged, and never by a label: " << all;
    EXPECT_NE(all.find("current value:-\n    2:SMMU_S2CRn_Translation:[ "), std::string::npos) << all;
}

// A read of a size with no lanes (16 bytes) stores nothing: the master's buffer keeps what it
// held, the read is traced with the register it reached and answers OK.
TEST(SMMUv2RegisterAccess, ReadsOfASizeWithoutLanesStoreNothing) {
    struct row_t {
        uint64_t offset;
        const char* line;
    } rows[] = {
        {0x800, "->0:SMMU_SMRn:[ VALID_careful:1 MASK_careful:1 ID_careful:2 "},
        {0xC04, "->1:SMMU_S2CRn_Fault:[ "},
    };
    for (const row_t& w : rows) {
        bus_rig_t r(kind8());
        r.write(0x800, 0x80010002, 4, false);
        r.write(0xC04, 0x00020005, 4, false);
        vp_testing::TraceListener lines;
        lines.listen(r.file->accessor.register_read_string);
        const auto got = r.read(w.offset, 16, false);
        EXPECT_TRUE(got.ok) << std::hex << w.offset;
        EXPECT_EQ(got.status, 1u) << std::hex << w.offset;
        EXPECT_EQ(got.data, std::vector<uint8_t>(16, 0xA5)) << std::hex << w.offset;
        EXPECT_NE(only(lines).find(w.line), std::string::npos) << std::hex << w.offset << ": " << only(lines);
    }
}

// The SSD page reads such a size as zero instead: the table's words, what lies beyond the table
// and a missing table, on either version.
TEST(SMMUv2RegisterAccess, SsdReadsOfASizeWithoutLanesReadZero) {
    for (uint32_t kind : {7u, 8u}) {
        for (uint32_t idr1 : {0x30101410u, 0x30100010u}) {  // one word of 16 indices; no table
            product_choice_t c = kind8();
            c.kind = kind;
            c.idr1 = idr1;
            c.ssd_beyond_table = 0xA5A5A5A5;
            bus_rig_t r(c);
            const uint64_t ssd = 4 * r.file->page_size();
            r.write(ssd, 0xFFFFFFFF, 4, false);
            for (uint64_t offset : {0, 8}) {
                const auto got = r.read(ssd + offset, 16, false);
                const std::string at = "v" + std::to_string(kind) + (idr1 & 0x1000 ? " table +" : " no table +") +
                                       std::to_string(offset);
                EXPECT_EQ(got.status, 1u) << at;
                EXPECT_EQ(got.data, std::vector<uint8_t>(16, 0)) << at;
            }
        }
    }
}

// Global register space 1: the banks' attribute registers through the real context banks, each
// world its banks; banks beyond NUMCB or another world's read zero and keep their value; every
// other offset is reserved, a wrong-size write aborting.
TEST(SMMUv2RegisterAccess, BankAttributeRegistersByWorldAndBank) {
    for (unsigned version : {8u, 7u}) {
        product_choice_t c = kind8();
        c.kind = version;
        bus_rig_t r(c);
        r.file->SMMU_sCR1.cell.set_silently(0x00000004);  // four non-secure banks (the product holds the field)
        ASSERT_EQ(r.file->SMMU_sCR1.value() & 0xFF, 4u);
        SMMU::context_banks_t banks;
        r.file->set_context_banks(&banks);
        banks.set_up(*r.file);
        banks.reset_all();
        const uint64_t page = r.file->page_size();
        SMMU::context_bank_t& b0 = banks.bank(0);
        b0.cbar.set_silently(0x00031234);
        banks.bank(5).cbar.set_silently(0x00015678);
        EXPECT_EQ(r.read(page + 0x000, 4, false).value(), b0.cbar.get());
        EXPECT_EQ(r.read(page + 0x001, 1, true).value(), (b0.cbar.get() >> 8) & 0xFF);
        EXPECT_EQ(r.read(page + 0x014, 4, true).value(), 0u) << "bank 5 is the secure world's";
        EXPECT_EQ(r.read(page + 0x014, 4, false).value(), banks.bank(5).cbar.get());
        EXPECT_EQ(r.read(page + 0x050, 4, false).value(), 0u) << "bank 20 is beyond NUMCB";
        const uint64_t kept = banks.bank(5).cbar.get();
        EXPECT_EQ(r.write(page + 0x014, 0, 4, true).status, 1u);
        EXPECT_EQ(banks.bank(5).cbar.get(), kept);
        const uint64_t ssd = banks.bank(1).cbfrsynra.get() & 0x7FFF0000u;
        r.write(page + 0x404, 0x7FFF0012, 4, true);  // SSD_Index is the secure world's: unchanged
        EXPECT_EQ(banks.bank(1).cbfrsynra.get() & 0x7FFF0000u, ssd);
        EXPECT_EQ(banks.bank(1).cbfrsynra.get() & 0xFFFFu, 0x12u & banks.bank(1).cbfrsynra.valid());
        heard_lines_t heard(r.file->accessor);
        banks.bank(0).cba2r.set_silently(1);
        const auto cba2r = r.read(page + 0x800, 4, false);
        EXPECT_EQ(cba2r.value(), version == 8 ? banks.bank(0).cba2r.get() : 0u) << version;
        EXPECT_EQ(heard.take(), version == 8 ? "read: SMMU_CBA2Rn:[ MONC:0 RW64:1 ]->results:[ ]\n"
                                             : "read: SMMU_RESERVED:[ ]->results:[ ]\n")
            << "SMMU_CBA2Rn exists on version 8 only";
        // An undecoded word reads zero as a completed read; only a size it does not take refuses
        // it, ABORT for the bus and a debugger alike.
        const struct {
            unsigned bytes, beats;
            bool debug;
            uint8_t status;
            const char* lines;
        } words[] = {
            {4, 1, false, 1, "read: SMMU_RESERVED:[ ]->results:[ ]\n"},
            {4, 1, true, 1, "read: SMMU_RESERVED:[ ]->results:[ ]\n"},
            {4, 2, false, 1, "read: SMMU_RESERVED:[ ]->results:[ ]\n"},
            {8, 1, false, uint8_t(version == 8 ? 1 : 2),
             version == 8 ? "read: SMMU_RESERVED:[ ]->results:[ ]\n"
                          : "disallowed read: SMMU_RESERVED:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
                            "access_size_violation:1 ] (access-size violation)\n"},
            {2, 1, true, 2,
             "disallowed read: SMMU_RESERVED:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ] "
             "(access-size violation)\n"},
        };
        for (const auto& w : words) {
            SCOPED_TRACE(::testing::Message() << version << ": " << w.bytes << " bytes x" << w.beats
                                              << (w.debug ? " debug" : ""));
            const auto got = r.read(page + 0x204, w.bytes, false, w.debug, w.beats);
            EXPECT_EQ(got.status, w.status);
            EXPECT_EQ(got.data, std::vector<uint8_t>(got.data.size(), 0));
            EXPECT_EQ(heard.take(), w.lines);
        }
        EXPECT_EQ(r.write(page + 0x200, 0, 4, true).status, 1u);
        EXPECT_EQ(r.write(page + 0x200, 0, version == 8 ? 2 : 8, true).status, 2u) << "a wrong size aborts";
    }
}

// A refused read of a bank's attribute register zeroes the data yet shows the register as the
// bank holds it, in the layout its TYPE selects; a model without an SSD table names the missing
// table when a read of it is refused.
TEST(SMMUv2RegisterAccess, RefusedReadsNameTheRegisterTheyWouldHaveShown) {
    for (unsigned version : {8u, 7u}) {
        product_choice_t c = kind8();
        c.kind = version;
        bus_rig_t r(c);
        r.file->SMMU_sCR1.cell.set_silently(0x00000004);  // banks 0 to 3 are the non-secure world's
        SMMU::context_banks_t banks;
        r.file->set_context_banks(&banks);
        banks.set_up(*r.file);
        banks.reset_all();
        const uint64_t page = r.file->page_size();
        banks.bank(5).cbar.set_silently(0x00025678);
        banks.bank(6).cbar.set_silently(0x00000012);
        banks.bank(5).cbfrsynra.set_silently(0x00031234);
        banks.bank(5).cba2r.set_silently(1);
        heard_lines_t heard(r.file->accessor);
        const char* const refused = "->results:[ is_non_updating:0x1 read_as_zero:1 ]\n";
        const struct {
            uint64_t offset;
            std::string line;
        } reads[] = {
            {0x014, std::string("disallowed read: SMMU_CBARn_Stage1_Stage2Fault:[ IRPTNDX:0 TYPE:cbartype_st1_st2fault "
                                "Reserved1:86 VMID:120 ]") + refused},
            {0x018, std::string("disallowed read: SMMU_CBARn_Stage2:[ IRPTNDX:0 TYPE:cbartype_st2 VMID:0x12 ]") +
                        refused},
            {0x414, std::string("disallowed read: SMMU_CBFRSYNRAn:[ SSD_Index:3 StreamID:4660 ]") + refused},
            {0x814, version == 8 ? std::string("disallowed read: SMMU_CBA2Rn:[ MONC:0 RW64:1 ]") + refused
                                 : std::string("read: SMMU_RESERVED:[ ]->results:[ ]\n")},
        };
        for (const auto& w : reads) {
            SCOPED_TRACE(::testing::Message() << "v" << version << " offset 0x" << std::hex << w.offset);
            const auto got = r.read(page + w.offset, 4, true);
            EXPECT_EQ(got.status, 1u);
            EXPECT_EQ(got.value(), 0u);
            EXPECT_EQ(heard.take(), w.line);
        }
    }
    for (unsigned version : {8u, 7u}) {
        product_choice_t c = kind8();
        c.kind = version;
        c.idr1 = 0x30100010;  // no table
        bus_rig_t r(c);
        heard_lines_t heard(r.file->accessor);
        const auto got = r.read(4 * r.file->page_size(), 8, false);
        EXPECT_EQ(got.status, 1u);
        EXPECT_EQ(got.value(), 0u);
        EXPECT_EQ(heard.take(), version == 8 ? "disallowed read: SMMU_SSD_INDEX_TABLE_DOESNT_EXIST:[ ]->results:[ "
                                               "is_non_updating:0x1 access_size_violation:1 ] (access-size violation)\n"
                                             : "read: SMMU_SSD_INDEX_TABLE_DOESNT_EXIST:[ ]->results:[ ]\n")
            << version;
    }
}

// A bank's SMMU_CBARn written from global register space 1 reports its fields by name: TYPE by
// its value's name, the TYPE-dependent runs in hexadecimal.
TEST(SMMUv2RegisterAccess, BankAttributeDifferencesListTheirFields) {
    bus_rig_t r(kind8());
    SMMU::context_banks_t banks;
    r.file->set_context_banks(&banks);
    banks.set_up(*r.file);
    banks.reset_all();
    SMMU::context_bank_t& b1 = banks.bank(1);
    b1.cbar.set_silently(0);
    b1.cbar.set_fixed_bits(1u << 17, 0);  // TYPE's upper bit held at 0
    heard_lines_t heard(r.file->accessor);
    r.write(r.file->page_size() + 0x004, 0x05C20A07, 4, false);  // IRPTNDX 5, 0x30, TYPE 2, 0x0A, VMID 7
    EXPECT_EQ(b1.cbar.get(), 0x05C00A07u);
    const std::string all = heard.take();
    EXPECT_NE(all.find("and got 0x05c00a07 difference is (written value -> current value):-\n"
                       "    [TYPE:cbartype_st1_st2fault -> TYPE:cbartype_st2]\n"),
              std::string::npos)
        << all;
    b1.cbar.set_fixed_bits(0x7FFFFFFF, 0);  // every bit but one held (all of them: no bank)
    b1.cbar.set_silently(0);
    r.write(r.file->page_size() + 0x004, 0x05C20A07, 4, false);
    const std::string held = heard.take();
    EXPECT_NE(held.find("    [IRPTNDX:5 -> IRPTNDX:0][DependentOnTYPE0:0x30 -> DependentOnTYPE0:0x00][TYPE:"
                        "cbartype_st1_st2fault -> TYPE:cbartype_st2][DependentOnTYPE1:0x0a -> DependentOnTYPE1:0x00]"
                        "[VMID:7 -> VMID:0]\n"),
              std::string::npos)
        << held;
}

// Every word of global register space 0, read unheard (the quick path where it applies) and heard
// (the full way), answers the same data and status from either world, bus or debugger.
TEST(SMMUv2RegisterAccess, UnheardAndHeardReadsAnswerAlike) {
    // Each product shapes what a plain word's quick read must leave to the full way: no SES, an
    // identification window over SMMU_IDR0/IDR1, a product that refuses or ignores every access,
    // GASRAE set.
    struct row_t {
        const char* name;
        product_choice_t choice;
        uint32_t scr1;
    };
    std::vector<row_t> rows;
    rows.push_back({"SES", kind8(), 0x00040802});
    rows.push_back({"no SES", kind8(), 0x00040802});
    rows.back().choice.idr0 &= ~0x80000000u;
    rows.push_back({"window", kind8(), 0x00040802});
    rows.back().choice.window_offset = 0x020;
    rows.back().choice.window = {0x11111111, 0x22222222};
    rows.push_back({"fault", kind8(), 0x00040802});
    rows.back().choice.access_check = 1;
    rows.push_back({"ignore", kind8(), 0x00040802});
    rows.back().choice.access_check = 0;
    rows.push_back({"GASRAE", kind8(), 0x01040802});
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // A read the product lets through settles whether anyone listens; a product that refuses
        // every read would never let the quick path be tried.
        product_choice_t allowing = row.choice;
        allowing.access_check = 2;
        bus_rig_t r(allowing);
        r.read(0x028, 4, true);
        ASSERT_FALSE(r.file->accessor.register_read.mayBeHeard());
        ASSERT_FALSE(r.file->accessor.register_read_string.mayBeHeard());
        r.product->set_access_check(row.choice.access_check);
        r.write(0x004, row.scr1, 4, false);
        r.write(0x040, 0x89ABCDEF, 4, false);
        r.write(0x044, 0x1234, 4, false);
        r.write(0x048, 0x41, 4, false);
        r.write(0x050, 0x3F, 4, true);
        for (uint64_t offset = 0; offset < 0x1000; offset += 4)
            for (bool non_secure : {false, true})
                for (bool debug : {false, true}) {
                    r.product->checks.clear();
                    const auto quick = r.read(offset, 4, non_secure, debug);
                    const auto quick_checks = r.product->checks;
                    r.product->checks.clear();
                    vp_testing::TraceListener lines;
                    lines.listen(r.file->accessor.register_read_string);
                    const auto full = r.read(offset, 4, non_secure, debug);
                    EXPECT_EQ(quick.data, full.data) << std::hex << offset << (non_secure ? " ns" : " s");
                    EXPECT_EQ(quick.status, full.status) << std::hex << offset << (non_secure ? " ns" : " s");
                    // The product is asked once either way, with the same question.
                    ASSERT_EQ(quick_checks.size(), r.product->checks.size()) << std::hex << offset;
                    for (std::size_t i = 0; i < quick_checks.size(); ++i) {
                        EXPECT_EQ(quick_checks[i].area, r.product->checks[i].area) << std::hex << offset;
                        EXPECT_EQ(quick_checks[i].offset, r.product->checks[i].offset) << std::hex << offset;
                        EXPECT_EQ(quick_checks[i].attributes, r.product->checks[i].attributes) << std::hex << offset;
                        EXPECT_EQ(quick_checks[i].operation, r.product->checks[i].operation) << std::hex << offset;
                    }
                }
    }
}

TEST(SMMUv2RegisterAccess, AReadTheProductsCheckMakesLeavesTheCheckedReadItsOwnValue) {
    bus_rig_t r(kind8());
    const uint32_t idr2 = r.file->SMMU_IDR2, idr7 = r.file->SMMU_IDR7;
    ASSERT_NE(idr2, idr7);
    // The product's own master, as a product that reads a register while checking would have.
    pv::TransactionGenerator* own = r.master->control.createTransactionGenerator();
    uint32_t inner = 0;
    r.read(0x028, 4, true);  // the first read settles whether anyone listens
    ASSERT_FALSE(r.file->accessor.register_read.mayBeHeard());
    r.product->checks.clear();
    r.product->during_check = [&] { EXPECT_TRUE(own->read32(r.file->smmu_base() + 0x03C, &inner)); };
    EXPECT_EQ(r.read(0x028, 4, true).value(), idr2);
    EXPECT_EQ(inner, idr7);
    EXPECT_EQ(r.product->checks.size(), 2u);
}

TEST(SMMUv2RegisterAccess, GasraeLocksTheNonSecureWorldOut) {
    bus_rig_t r(kind8());
    r.write(0x004, 1u << 24, 4, false);
    vp_testing::TraceListener denied;
    denied.listen(r.file->denied_access_due_to_smmu_scr1_gasrae);
    const auto bus = r.read(0x020, 4);
    EXPECT_EQ(bus.status, 1u);
    EXPECT_EQ(bus.value(), 0u);
    EXPECT_EQ(r.read(0x020, 4, true, true).status, 2u);
    EXPECT_EQ(r.write(0x000, 0x4, 4).status, 1u);
    EXPECT_EQ(r.file->SMMU_CR0.value() & 0x4, 0u);
    EXPECT_EQ(denied.events.size(), 3u);
    EXPECT_EQ(r.read(0x020, 4, false).value(), r.file->SMMU_IDR0) << "the secure world still reads";
    // The denial's fire operation is the one the check uses: the same event, the address its field.
    SMMU::register_file_t::fire_denied_access_due_to_smmu_scr1_gasrae(r.file->denied_access_due_to_smmu_scr1_gasrae,
                                                                       r.file->smmu_base() + 0x020);
    ASSERT_EQ(denied.events.size(), 4u);
    EXPECT_EQ(denied.events[3], denied.events[0]);
}

// On version 7 GASRAE locks the non-secure world out of the identification window too: the
// denial event alone, as on the pages, with no line, no access check and nothing added to the word.
TEST(SMMUv2RegisterAccess, GasraeLocksTheWindowOutWithoutALine) {
    product_choice_t c = kind8();
    c.kind = 7;
    c.window_offset = 0xFD0;
    c.window = {0x11223344, 0x55667788};
    bus_rig_t r(c);
    r.write(0x004, 1u << 24, 4, false);
    heard_lines_t heard(r.file->accessor);
    vp_testing::TraceListener denied;
    denied.listen(r.file->denied_access_due_to_smmu_scr1_gasrae);
    const std::size_t checks = r.product->checks.size();
    const struct {
        bool write, debug;
        unsigned bytes;
        uint8_t status;
    } rows[] = {{false, false, 4, 1}, {false, true, 4, 2}, {false, true, 2, 2},
                {true, false, 4, 1},  {true, true, 4, 2},  {true, true, 1, 2}};
    for (const auto& w : rows) {
        SCOPED_TRACE(::testing::Message() << (w.write ? "write " : "read ") << w.bytes << (w.debug ? " debug" : ""));
        const auto got = w.write ? r.write(0xFD4, 1, w.bytes, true, w.debug) : r.read(0xFD4, w.bytes, true, w.debug);
        EXPECT_EQ(got.status, w.status);
        if (!w.write) {
            EXPECT_EQ(got.value(), 0u);
        }
        EXPECT_EQ(heard.take(), "");
    }
    EXPECT_EQ(denied.events.size(), 6u);
    EXPECT_EQ(r.product->checks.size(), checks) << "the product is not asked";
    EXPECT_EQ(r.read(0xFD4, 4, false).value(), 0x55667788u) << "the secure world still reads";
}

TEST(SMMUv2RegisterAccess, SsdTableByWorldAndVersion) {
    for (uint32_t kind : {7u, 8u}) {
        product_choice_t c = kind8();
        c.kind = kind;
        c.idr1 = 0x30101410;  // SSDTP, NUMSSDNDXB 4: 16 indices in one word
        bus_rig_t r(c);
        const uint64_t ssd = 4 * r.file->page_size();
        ASSERT_EQ(r.file->ssdr.word_count(), 1u);
        EXPECT_EQ(r.write(ssd, 0xFFFFFFFF, 4, false).status, 1u);
        EXPECT_EQ(r.file->ssdr.read_word(0), 0x0000FFFFu) << "bits of absent indices stay 0";
        EXPECT_EQ(r.read(ssd, 4, false).value(), 0x0000FFFFu);
        EXPECT_EQ(r.read(ssd + 1, 1, false).value(), 0xFFu);
        const auto ns = r.read(ssd, 4, true);
        EXPECT_EQ(ns.status, 1u);
        EXPECT_EQ(ns.value(), kind == 7 ? 0u : 0xFFFFFFFFu) << kind;
        EXPECT_EQ(r.write(ssd, 0, 4, true).status, 1u);
        EXPECT_EQ(r.file->ssdr.read_word(0), 0x0000FFFFu) << "the non-secure world changes nothing";
        EXPECT_EQ(r.read(ssd + 8, 4, false).value(), 0u) << "beyond the table";
    }
    for (uint32_t kind : {7u, 8u}) {
        product_choice_t c = kind8();
        c.kind = kind;
        c.idr1 = 0x30100010;  // no table
        bus_rig_t r(c);
        const uint64_t ssd = 4 * r.file->page_size();
        EXPECT_EQ(r.read(ssd, 4, false).value(), kind == 7 ? 0u : 0xFFFFFFFFu);
        const auto narrow = r.read(ssd, 2, false);
        EXPECT_EQ(narrow.status, 1u);
        EXPECT_EQ(narrow.value(), 0u);
        EXPECT_EQ(r.write(ssd, 1, 4, false).status, 1u);
    }
}

TEST(SMMUv2RegisterAccess, PerformancePageHoldsNothing) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener written;
    written.listen(r.file->accessor.register_write_string);
    const uint64_t pm = 3 * r.file->page_size();
    EXPECT_EQ(r.write(pm + 0x10, 0x12345678, 4).status, 1u);
    EXPECT_NE(only(written).find("->SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x12345678 ]->results:[ ]"),
              std::string::npos)
        << only(written);
    EXPECT_EQ(r.read(pm + 0x10, 4).value(), 0u);
    heard_lines_t heard(r.file->accessor);
    EXPECT_EQ(r.read(pm + 0x12, 2).value(), 0u);
    EXPECT_EQ(heard.take(), "read: SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x00000000 ]->results:[ ]\n");
}

// An 8-byte write of a 32-bit register: the upper word never reads back, so the difference
// report says so (its lane mask all 64 bits), on a register and on the performance page alike.
TEST(SMMUv2RegisterAccess, EightByteWritesOfWordRegistersReportTheUpperWord) {
    bus_rig_t r(kind8());
    heard_lines_t heard(r.file->accessor);
    const uint64_t pm = 3 * r.file->page_size();
    EXPECT_EQ(r.write(pm + 0x10, 0x0000000112345678ull, 8).status, 1u);
    EXPECT_EQ(heard.take(),
              "write: SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x12345678 ]->results:[ ]\n"
              "warning: Prior value: 0x00000000:-\n    SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x00000000 ]\n"
              "attempt to write 0x0000000112345678 with mask 0xffffffffffffffff\n"
              "and got 0x12345678 difference is (written value -> current value):-\n    \n"
              "current value:-\n    SMMU_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x12345678 ]\n");
    EXPECT_EQ(r.write(0x054, 0x0000000200000003ull, 8, false).status, 1u);  // SMMU_SGFSYNR1
    EXPECT_EQ(r.file->SMMU_SGFSYNR1.get() & 0xFFFF, 3u);
    EXPECT_EQ(heard.take(),
              "write: SMMU_SGFSYNR1:[ SSD_Index:0 StreamID:3 ]->results:[ ]\n"
              "warning: Prior value: 0x00000000:-\n    SMMU_SGFSYNR1:[ SSD_Index:0 StreamID:0 ]\n"
              "attempt to write 0x0000000200000003 with mask 0xffffffffffffffff\n"
              "and got 0x00000003 difference is (written value -> current value):-\n    \n"
              "current value:-\n    SMMU_SGFSYNR1:[ SSD_Index:0 StreamID:3 ]\n");
    EXPECT_EQ(r.write(0x054, 0x0000000000000004ull, 8, false).status, 1u);
    EXPECT_EQ(heard.take(), "write: SMMU_SGFSYNR1:[ SSD_Index:0 StreamID:4 ]->results:[ ]\n")
        << "an upper word of zeros reads back";
}

struct quiet_notifiee_t : SMMU::per_trace_allocator_notifiee_if {
    void no_previous_trace() override {}
    void current_and_previous_end_at_same_time() override {}
    void current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if&, const void*) override {}
    void current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if&, const void*) override {}
    SMMU::divergence_action_t trace_diverges(const mfw_meta::virtual_thunk_if&, const void*,
                                             const mfw_meta::virtual_thunk_if&, const void*) override {
        return SMMU::divergence_action_t(1);
    }
};

// A deferred raw event of a long transaction fits one chunk of the store: its data are cut. (The
// bus hands a device one beat at a time; a caller of the entry may pass more.)
TEST(SMMUv2RegisterAccess, DeferredRawEventOfALongTransactionFitsOneChunk) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener raw;
    raw.listen(r.file->accessor.register_read);
    quiet_notifiee_t notifiee;
    SMMU::per_trace_allocator_t store(&notifiee);
    r.allocator.deferral_enabled = true;
    r.allocator.store = &store;
    std::vector<uint8_t> data(8 * 600, 0xA5);
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, 8);
    record.beatCount = 600;
    record.data = data.data();
    pv::TransactionAttributes ns;
    ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
    pv::ReadTransaction tx(r.file->smmu_base() + 7 * r.file->page_size(), &record, &ns);
    pv::Tx_Result outcome;
    EXPECT_NO_THROW(r.file->bus_read(outcome, tx));
    r.allocator.store = nullptr;
    EXPECT_EQ(outcome, pv::Tx_Result::OK);
    EXPECT_EQ(data[4799], 0u) << "page 7 reads zero";
    store.deliver();
    ASSERT_EQ(raw.events.size(), 1u);
    EXPECT_FALSE(raw.events[0].back().empty());
}

// The bus hands a device a burst one beat at a time, data() advanced past the completed beats:
// fills, stores and the raw event's copy stay inside what is left of the buffer.
TEST(SMMUv2RegisterAccess, LongBurstsAreServedBeatByBeatInsideTheirBuffer) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener raw;
    raw.listen(r.file->accessor.register_read);
    quiet_notifiee_t notifiee;
    SMMU::per_trace_allocator_t store(&notifiee);
    r.allocator.deferral_enabled = true;
    r.allocator.store = &store;
    const auto page7 = r.read(7 * r.file->page_size(), 8, true, false, 64);
    const auto idr = r.read(0x020, 8, false, false, 16);
    r.allocator.store = nullptr;
    store.deliver();
    EXPECT_EQ(page7.data, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(idr.value(), r.file->SMMU_IDR0);
    EXPECT_EQ(raw.events.size(), 64u + 16u) << "one raw event a beat";
}

// A line longer than its source's field reaches the subscribers cut to the field less one.
TEST(SMMUv2RegisterAccess, LinesAreCutToTheirSourcesCapacity) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener disallowed, reserved;
    disallowed.listen(r.file->accessor.register_disallowed_write_string);
    reserved.listen(r.file->accessor.register_write_reserved);
    uint8_t data[4] = {};
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, 4);
    record.data = data;
    pv::WriteTransaction tx(r.file->smmu_base(), &record, nullptr);
    SMMU::register_access_t a;
    a.transaction = &tx;
    a.is_read = false;
    a.results = smmuv3::results::kReservedWrite;
    a.notes = std::string(700, 'x');
    smmuv3::register_slot_t slot;
    slot.name = "Reserved";
    slot.literal = true;
    smmuv3::trace_refused_access(r.file->register_trace_sink(), a, slot, 0);
    ASSERT_EQ(disallowed.events.size(), 1u);
    ASSERT_EQ(reserved.events.size(), 1u);
    EXPECT_EQ(disallowed.events[0][0].size(), 599u);
    EXPECT_EQ(reserved.events[0][0].size(), 399u);
    EXPECT_EQ(disallowed.events[0][0].rfind("write: ", 0), 0u);
}

// A commentary a handler attaches to the record closes the refused access's line, after the
// violation list; an empty one adds nothing, and a completed access's line has none.
TEST(SMMUv2RegisterAccess, TheRecordsCommentaryClosesTheRefusedLine) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener refused, read;
    refused.listen(r.file->accessor.register_disallowed_read_string);
    read.listen(r.file->accessor.register_read_string);
    const struct {
        const char* commentary;  // null: none attached
        uint32_t results;
        const char* ending;
    } cases[] = {
        {nullptr, 0x48000001u, "->results:[ is_non_updating:0x1 read_write_violation:1 read_as_zero:1 ] (read/write violation)"},
        {"", 0x48000001u, "->results:[ is_non_updating:0x1 read_write_violation:1 read_as_zero:1 ] (read/write violation)"},
        {" as the product asked", 0x48000001u,
         "->results:[ is_non_updating:0x1 read_write_violation:1 read_as_zero:1 ] (read/write violation) as the product asked"},
        {" as the product asked", 0x40000001u, "->results:[ is_non_updating:0x1 read_as_zero:1 ] as the product asked"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.commentary ? k.commentary : "(none)");
        refused.events.clear();
        uint8_t data[4] = {1, 2, 3, 4};
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, 4);
        record.data = data;
        pv::ReadTransaction tx(r.file->smmu_base() + 0x0B4, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.results = k.results;
        EXPECT_EQ(a.commentary, nullptr) << "none when the record is built";
        if (k.commentary) {
            a.commentary.reset(new std::ostringstream);
            *a.commentary << k.commentary;
            // One text slot under three names: the line carries it once.
            EXPECT_EQ(a.notes.str(), k.commentary);
            EXPECT_EQ(a.reason.get(), a.commentary.get());
        }
        smmuv3::register_slot_t slot;
        slot.name = "Reserved";
        slot.literal = true;
        SMMU::trace_v2_register_read(r.file->register_trace_sink(), a, slot, 0, true);
        EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>(4, 0)) << "the read data are zeros";
        const std::string line = only(refused);
        ASSERT_GE(line.size(), std::strlen(k.ending));
        EXPECT_EQ(line.substr(line.size() - std::strlen(k.ending)), k.ending);
        if (k.commentary && *k.commentary) {
            EXPECT_EQ(line.find(k.commentary), line.rfind(k.commentary));
        }
    }
    EXPECT_TRUE(read.events.empty());
}

// A read handed to its completion through a holder: an accepted one stores the word at its lane,
// traces it, answers OK or ABORT and leaves the holder with no pending access; a refused one is
// traced on the disallowed source with its zeros (0xFF for read-as-one) and throws its results,
// the holder keeping the access. The 32-bit, 64-bit and alias (indirect) words alike.
// The two size checks of the 8-byte registers, on the record the dispatchers build: the
// invalidation registers' check knows only 4- and 8-byte accesses and throws for any other size;
// the translation-table base check faults a wrong size wherever it is and never throws.
TEST(SMMUv2RegisterAccess, SixtyFourBitRegisterChecksMarkTheRecord) {
    constexpr uint32_t kMisaligned = 0xD0000000u, kWrongSize = 0xC4000000u;
    const struct {
        const char* what;
        bool wide_check;  // check_64bit_register_access, else check_32_or_64bit_access
        bool read;
        int bytes, beats;
        bool paired;
        uint64_t address;
        uint32_t results;
        bool low_word_only, throws;
    } cases[] = {
        {"word at 8n", true, true, 4, 1, true, 0x1000, 0, true, false},
        {"word at 8n+4, read", true, true, 4, 1, true, 0x1004, 0x40000001u, false, false},
        {"word at 8n+4, write", true, false, 4, 1, true, 0x1004, 0x40000002u, false, false},
        {"word at 8n+2", true, true, 4, 1, true, 0x1002, kMisaligned, false, false},
        {"word pair at 8n", true, true, 4, 2, true, 0x1000, 0, false, false},
        {"word pair at 8n+4", true, false, 4, 2, true, 0x1004, kMisaligned, false, false},
        {"word pair, not paired, at 8n", true, true, 4, 2, false, 0x1000, 0, true, false},
        {"double at 8n", true, true, 8, 1, true, 0x1000, 0, false, false},
        {"double at 8n+4", true, true, 8, 1, true, 0x1004, kMisaligned, false, false},
        {"half word", true, false, 2, 1, true, 0x1000, smmuv3::results::access_size_violation, false, true},
        {"byte", true, true, 1, 1, true, 0x1000, smmuv3::results::access_size_violation, false, true},
        {"16 bytes", true, true, 16, 1, true, 0x1000, smmuv3::results::access_size_violation, false, true},
        {"TTBR half word", false, true, 2, 1, true, 0x1000, kWrongSize, false, false},
        {"TTBR word anywhere", false, false, 4, 1, true, 0x1006, 0, false, false},
        {"TTBR double", false, true, 8, 1, true, 0x1004, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t data[32] = {};
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, c.bytes);
        record.beatCount = c.beats;
        record.data = data;
        pv::ReadTransaction tx(c.address, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.is_read = c.read;
        a.paired_beats = c.paired;
        if (!c.wide_check) {
            EXPECT_EQ(&a.check_32_or_64bit_access(), &a);
        } else if (c.throws) {
            try {
                a.check_64bit_register_access(c.read);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "SMMU Unknown access\n");
            }
        } else {
            EXPECT_EQ(&a.check_64bit_register_access(c.read), &a);
        }
        EXPECT_EQ(a.results, c.results) << std::hex << a.results;
        EXPECT_EQ(a.low_word_only, c.low_word_only);
    }
}

TEST(SMMUv2RegisterAccess, HoldersHandReadsToTheirCompletions) {
    // The record is the model's own, the one the dispatchers build; the hooks get their own view.
    static_assert(std::is_same_v<decltype(SMMU::read_completion_t<uint32_t*>::pending_access), SMMU::register_access_t*>);
    static_assert(std::is_base_of_v<smmuv3::v3_register_access_t, SMMU::register_access_t>);
    static_assert(!std::is_same_v<SMMU::register_access_t, SMMU::imp_def_register_access_t>);
    bus_rig_t r(kind8());
    vp_testing::TraceListener lines, refusals;
    lines.listen(r.file->accessor.register_read_string);
    refusals.listen(r.file->accessor.register_disallowed_read_string);
    const struct {
        const char* what;
        int width;  // 32, 64, or 0 for an alias's word
        uint32_t results;
        uint64_t address;
        uint64_t data;  // the 8 bytes read back, or what the refusal fills them with
        uint32_t status;
    } cases[] = {
        {"32-bit word", 32, 0, 0x1000, 0x44332211u, 1},
        {"32-bit word, upper lanes", 32, 0, 0x1002, 0x4433u, 1},
        {"64-bit word", 64, 0, 0x1000, 0x8877665544332211ull, 1},
        {"64-bit word, upper half", 64, 0, 0x1004, 0x88776655u, 1},
        {"alias word", 0, 0, 0x1000, 0x44332211u, 1},
        {"refused", 32, 0xC0000000u, 0x1000, 0, 0},
        {"refused, read as one", 64, 0xC0000000u | smmuv3::results::read_as_one, 0x1000, ~0ull, 0},
        {"refused alias", 0, 0x40000000u, 0x1000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.events.clear();
        refusals.events.clear();
        uint8_t data[8];
        std::memset(data, 0xAB, sizeof data);
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, c.width == 64 ? 8 : 4);
        record.data = data;
        pv::ReadTransaction tx(c.address, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.is_read = true;
        a.results = c.results;
        smmuv3::register_member_t m;
        m.v2 = true;
        m.width = c.width == 64 ? 64 : 32;
        m.slot.name = "SMMU_TEST";
        if (!c.width)
            m.slot.alias = "SMMU_TEST_ALIAS";
        uint32_t word32 = 0x44332211u;
        uint64_t word64 = 0x8877665544332211ull;
        uint32_t* shown = &word32;
        uint32_t status = 0;
        SMMU::read_completion_t<uint32_t*> h32{&a, &word32};
        SMMU::read_completion_t<uint64_t*> h64{&a, &word64};
        SMMU::read_completion_t<uint32_t**> hin{&a, &shown};
        bool thrown = false;
        try {
            if (c.width == 32)
                SMMU::complete_read(status, h32, r.file->register_trace_sink(), m);
            else if (c.width == 64)
                SMMU::complete_read(status, h64, r.file->register_trace_sink(), m);
            else
                SMMU::complete_read(status, hin, r.file->register_trace_sink(), m);
        } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& e) {
            thrown = true;
            EXPECT_EQ(e.results(), c.results);
        }
        EXPECT_EQ(thrown, c.status == 0);
        EXPECT_EQ(status, c.status);
        const SMMU::register_access_t* pending =
            c.width == 32 ? h32.pending_access : c.width == 64 ? h64.pending_access : hin.pending_access;
        EXPECT_EQ(pending, thrown ? &a : nullptr);
        uint64_t got = 0;
        std::memcpy(&got, data, c.width == 64 ? 8 : 4);
        EXPECT_EQ(got, c.width == 64 || thrown ? c.data : (c.data & 0xFFFFFFFFu)) << std::hex << got;
        EXPECT_EQ(lines.events.size(), thrown ? 0u : 1u);
        EXPECT_EQ(refusals.events.size(), thrown ? 1u : 0u);
        const std::vector<std::vector<std::string>>& said = thrown ? refusals.events : lines.events;
        if (!said.empty() && !c.width) {
            EXPECT_NE(said[0][0].find("->(as SMMU_TEST_ALIAS)SMMU_TEST:[ ]->"), std::string::npos) << said[0][0];
        }
    }
}

// The write completion of the out-of-range location leaves its cell zero whatever is written:
// with the trace flag a write with bits in its lanes reports the prior value and "and got" zero,
// and the line follows; quiet, only the line; without the flag nothing is emitted. A refused
// write is traced as refused. The callback gets the cell every time the write is accepted.
TEST(SMMUv2RegisterAccess, TheOutOfRangeWriteCompletionKeepsItsCellZero) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener warnings, lines, refusals;
    warnings.listen(r.file->accessor.warning_reg_after_doesnt_match_written_value);
    lines.listen(r.file->accessor.register_write_string);
    refusals.listen(r.file->accessor.register_disallowed_write_string);
    const std::string prior = "Prior value: 0x0000abcd:-\n    SMMU_OUT_OF_RANGE:[ ]\nattempt to write ";
    const struct {
        const char* what;
        uint32_t value;
        unsigned bytes;
        uint64_t address;
        bool trace, quiet;
        uint32_t results;
        std::string warning;  // "" for none
        bool line, refused, called;
        uint32_t status;
    } cases[] = {
        {"a word", 0x12345678u, 4, 0x10000, true, false, 0,
         prior + "0x0000000012345678 with mask 0x00000000ffffffff\nand got 0x00000000 difference is (written "
                 "value -> current value):-\n    \ncurrent value:-\n    SMMU_OUT_OF_RANGE:[ ]\n",
         true, false, true, 1},
        {"a byte at lane 2", 0x5Au, 1, 0x10002, true, false, 0,
         prior + "0x00000000005a0000 with mask 0x0000000000ff0000\nand got 0x00000000 difference is (written "
                 "value -> current value):-\n    \ncurrent value:-\n    SMMU_OUT_OF_RANGE:[ ]\n",
         true, false, true, 1},
        {"zero written", 0, 4, 0x10000, true, false, 0, "", true, false, true, 1},
        {"quiet", 0x12345678u, 4, 0x10000, true, true, 0, "", true, false, true, 1},
        {"without the trace flag", 0x12345678u, 4, 0x10000, false, false, 0, "", false, false, true, 1},
        {"refused", 0x12345678u, 4, 0x10000, true, false, 0x48000002u, "", false, true, false, 1},
        {"refused, faulting", 0x12345678u, 4, 0x10000, true, false, 0xC8000002u, "", false, true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.events.clear();
        lines.events.clear();
        refusals.events.clear();
        uint8_t data[4];
        for (unsigned i = 0; i < 4; ++i)
            data[i] = uint8_t(c.value >> (8 * i));
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, c.bytes);
        record.data = data;
        pv::WriteTransaction tx(c.address, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.is_read = false;
        a.results = c.results;
        a.no_ignore_check = c.quiet;
        uint64_t seen = ~0ull;
        a.on_access = [](const uint64_t (&args)[3], uint64_t& word) { *reinterpret_cast<uint64_t*>(args[0]) = word; };
        a.callback_data = uint64_t(reinterpret_cast<std::uintptr_t>(&seen));
        uint32_t cell = c.results ? 0 : 0xabcd;
        uint32_t status = 0;
        EXPECT_EQ(&r.file->complete_out_of_range_write(status, a, &cell, c.trace), &status);
        EXPECT_EQ(status, c.status);
        if (!c.results) {
            EXPECT_EQ(cell, 0u);
        }
        EXPECT_EQ(seen, c.called ? 0u : ~0ull);
        std::string warned;  // the warning source hears the report a line an event
        for (const auto& e : warnings.events)
            warned += e[0] + "\n";
        EXPECT_EQ(warned, c.warning);
        ASSERT_EQ(lines.events.size(), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_NE(lines.events[0][0].find("->SMMU_OUT_OF_RANGE:[ ]->results:[ ]"), std::string::npos)
                << lines.events[0][0];
        }
        EXPECT_EQ(refusals.events.size(), c.refused ? 1u : 0u);
    }
}

// The access record's items answer under each name the register pages give them, and the page
// dispatch marks the offset it filled in.
TEST(SMMUv2RegisterAccess, TheRecordsItemsAnswerUnderEachOfTheirNames) {
    SMMU::register_access_t a;
    EXPECT_FALSE(a.offset_valid);
    EXPECT_FALSE(a.has_offset);
    a.access_checked = false;
    EXPECT_FALSE(a.beat_pair_is_64bit);
    a.beat_pair_is_64bit = true;
    EXPECT_TRUE(a.access_checked);
    EXPECT_TRUE(a.paired_beats);
    a.preserve_mask = 0x30;
    EXPECT_EQ(a.excluded_mask, 0x30u);
    EXPECT_EQ(a.silent_mask, 0x30u);
    EXPECT_EQ(a.write_exclude_mask, 0x30u);
    a.write_performed = true;
    EXPECT_TRUE(a.written);
    a.zero_upper = true;
    EXPECT_TRUE(a.zero_extends);
    a.no_ignore_check = true;
    EXPECT_TRUE(a.quiet);
    a.ignore_reason = "held";
    EXPECT_STREQ(a.ignored_reason, "held");
    a.write_applied = true;
    EXPECT_TRUE(a.written);
    a.callback_data = 1;
    a.callback_arg1 = 2;
    a.callback_arg2 = 3;
    EXPECT_EQ(a.callback_args[0] + a.callback_args[1] * 10 + a.callback_args[2] * 100, 321u);
}

// The stream-mapping registers' write with report: an accepted write stores through the cell's
// implemented bits and is traced naming the group, a refused one is traced as refused, and the
// slot says 2 only for a faulting access; without the report flag nothing is heard.
TEST(SMMUv2RegisterAccess, StreamMappingWritesWithReportStoreAndTraceByTheirFlag) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener lines, refusals;
    lines.listen(r.file->accessor.register_write_string);
    refusals.listen(r.file->accessor.register_disallowed_write_string);
    const struct {
        const char* what;
        bool smr, report;
        uint32_t results;
        uint32_t stored;  // the cell afterwards
        bool line, refused;
        uint32_t slot;
        const char* named;  // what the line names
    } cases[] = {
        {"an SMR", true, true, 0, 0x80050005u, true, false, 1, "->3:SMMU_SMRn"},
        {"an S2CR", false, true, 0, 0x00010005u, true, false, 1, "->3:SMMU_S2CRn_Bypass:[ "},
        {"an SMR without its report", true, false, 0, 0x80050005u, false, false, 1, nullptr},
        {"a refused S2CR", false, true, 0x48000002u, 0, false, true, 1, nullptr},
        {"a faulting SMR", true, true, 0xC8000002u, 0, false, true, 2, nullptr},
        {"a faulting SMR without its report", true, false, 0xC8000002u, 0, false, false, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.events.clear();
        refusals.events.clear();
        const uint32_t value = c.smr ? 0x80050005u : 0x00010005u;
        uint8_t data[4];
        for (unsigned i = 0; i < 4; ++i)
            data[i] = uint8_t(value >> (8 * i));
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, 4);
        record.data = data;
        pv::WriteTransaction tx(r.file->smmu_base() + (c.smr ? 0x800 : 0xC00) + 3 * 4, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.is_read = false;
        a.results = c.results;
        smmuv3::register_storage_t cell{32};
        cell.set_valid(0xFFFFFFFFu);
        uint32_t slot = 0;
        uint32_t& answered = c.smr ? r.file->write_smr_with_report(slot, a, cell, 3, c.report)
                                   : r.file->write_s2cr_with_report(slot, a, cell, 3, c.report);
        EXPECT_EQ(&answered, &slot);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(uint32_t(cell.get()), c.stored);
        ASSERT_EQ(lines.events.size(), c.line ? 1u : 0u);
        if (c.named) {
            EXPECT_NE(lines.events[0][0].find(c.named), std::string::npos) << lines.events[0][0];
        }
        EXPECT_EQ(refusals.events.size(), c.refused ? 1u : 0u);
    }
}

// An 8-byte write of a stream-mapping register keeps its write mask in 64 bits: the record's mask
// and the ignored-bit report's written value show the upper lanes, though only the low word is
// stored; a 4-byte write's mask stops at bit 31.
TEST(SMMUv2RegisterAccess, StreamMappingWritesOfEightBytesKeepTheirMaskInSixtyFourBits) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener warning;
    warning.listen(r.file->accessor.warning_reg_after_doesnt_match_written_value);
    const struct {
        const char* what;
        bool smr;
        unsigned bytes;
        uint64_t mask;            // the record's write mask afterwards
        const char* write_value;  // the report's "    write value : " line
        uint32_t stored;
        bool low_word_only;  // a 4-byte write to the low word alone: the mask gains bits 63:32
    } cases[] = {
        {"an 8-byte SMR", true, 8, 0xFFFFFFFFFFFF7FFFull, "    write value : 0x123456788005[-000]555", 0x80050555u, false},
        {"an 8-byte S2CR", false, 8, 0xFFFFFFFFFFFF7FFFull, "    write value : 0x123456780001[-000]555", 0x00010555u,
         false},
        {"a 4-byte SMR", true, 4, 0x00000000FFFF7FFFull, "    write value : 0x--------8005[-000]555", 0x80050555u, false},
        {"a 4-byte SMR to its low word only", true, 4, 0xFFFFFFFFFFFF7FFFull, "    write value : 0x000000008005[-000]555",
         0x80050555u, true},
        {"a 4-byte S2CR to its low word only", false, 4, 0xFFFFFFFFFFFF7FFFull,
         "    write value : 0x000000000001[-000]555", 0x00010555u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warning.events.clear();
        const uint64_t value = c.smr ? 0x1234567880058555ull : 0x1234567800018555ull;
        uint8_t data[8];
        for (unsigned i = 0; i < 8; ++i)
            data[i] = uint8_t(value >> (8 * i));
        pv::TransactionRecord record;
        pv::setTransactionAccessSize(record, c.bytes);
        record.data = data;
        pv::WriteTransaction tx(r.file->smmu_base() + (c.smr ? 0x800 : 0xC00) + 3 * 4, &record, nullptr);
        SMMU::register_access_t a;
        a.transaction = &tx;
        a.is_read = false;
        a.override_mask = 0x00008000u;  // bit 15 must stay 0
        a.override_value = 0;
        a.low_word_only = c.low_word_only;
        smmuv3::register_storage_t cell{32};
        cell.set_valid(0xFFFFFFFFu);
        uint32_t slot = 0;
        if (c.smr)
            r.file->write_smr_with_report(slot, a, cell, 3, true);
        else
            r.file->write_s2cr_with_report(slot, a, cell, 3, true);
        EXPECT_EQ(slot, 1u);
        EXPECT_EQ(a.write_mask, c.mask);
        EXPECT_EQ(uint32_t(cell.get()), c.stored) << "bits 63:32 are never stored";
        ASSERT_GE(warning.events.size(), 2u);
        EXPECT_EQ(warning.events[0].at(0), "Some bits of the value written are ignored:-");
        EXPECT_EQ(warning.events[1].at(0), c.write_value);
    }
}

// The quick read's "nobody listens" test follows every subscription: a line listener heard from
// the next read on, also one subscribed from inside the product's check, and quiet again once it
// goes; the value is the same whichever way the read takes.
TEST(SMMUv2RegisterAccess, ReadsAreHeardFromTheMomentSomebodyListens) {
    bus_rig_t r(kind8());
    const uint32_t idr0 = r.file->SMMU_IDR0, idr2 = r.file->SMMU_IDR2;
    r.read(0x028, 4, true);  // the first read settles whether anyone listens
    auto& lines_source = r.file->accessor.register_read_string;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(lines_source.mayBeHeard());
        EXPECT_EQ(r.read(0x020, 4, false).value(), idr0);
        {
            vp_testing::TraceListener lines;
            lines.listen(lines_source);
            EXPECT_EQ(r.read(0x020, 4, false).value(), idr0);
            EXPECT_EQ(r.read(0x028, 4, false).value(), idr2);
            EXPECT_EQ(lines.events.size(), 2u);
        }
        EXPECT_EQ(r.read(0x020, 4, false).value(), idr0);  // heard by nobody: no listener to count
        auto late = std::make_unique<vp_testing::TraceListener>();
        r.product->during_check = [&] { late->listen(lines_source); };
        EXPECT_EQ(r.read(0x020, 4, false).value(), idr0);
        const std::size_t before = late->events.size();
        EXPECT_EQ(r.read(0x028, 4, true).value(), idr2);
        EXPECT_EQ(late->events.size(), before + 1);
        late.reset();
    }
}

// A stream-mapping write whose bits do not all stick: the line names the group, and the report on
// the warning stream shows the prior value, the written data and its lanes in 64 bits, what the
// register holds and each field that differs.
TEST(SMMUv2RegisterAccess, StreamMappingWritesReportTheBitsThatDidNotStick) {
    bus_rig_t r(kind8());
    vp_testing::TraceListener warning, written;
    warning.listen(r.file->accessor.warning_reg_after_doesnt_match_written_value);
    written.listen(r.file->accessor.register_write_string);
    r.file->stream_mapping_table.write_smr(0, 0x80050003);
    r.write(0x800, 0xFFFFFFFF, 4, false);
    std::string report;
    for (const auto& e : warning.events)
        report += e.at(0) + "\n";  // one event a line
    std::ostringstream want;
    want << "Prior value: 0x80050003:-\n"
         << "    SMMU_SMRn:[ VALID_careful:1 MASK_careful:5 ID_careful:3 EXMASK_careful:32773 EXID_careful:3 ]\n"
         << "attempt to write 0x00000000ffffffff with mask 0x00000000ffffffff\n"
         << "and got 0xffff7fff difference is (written value -> current value):-\n"
         << "    [EXID_careful:65535 -> EXID_careful:32767]\n"
         << "current value:-\n"
         << "    0:SMMU_SMRn:[ VALID_careful:1 MASK_careful:32767 ID_careful:32767 EXMASK_careful:65535 "
            "EXID_careful:32767 ]\n";
    EXPECT_EQ(report, want.str());
    ASSERT_EQ(written.events.size(), 1u);
    const std::string& line = written.events[0].at(0);
    EXPECT_EQ(line.substr(line.find("->")),
              "->0:SMMU_SMRn:[ VALID_careful:1 MASK_careful:32767 ID_careful:32767 EXMASK_careful:65535 "
              "EXID_careful:32767 ]->results:[ ]");
}

// A caller's callback on a stream-mapping group's access: called after the line with its three
// words and the register; what it leaves there is kept, and the groups match by it at once. A
// refused access calls nothing.
std::vector<std::string> smr_callback_heard;
uint32_t smr_callback_leaves = 0;
TEST(SMMUv2RegisterAccess, StreamMappingCallbacksMayChangeTheGroupAndItMatchesAgain) {
    const struct {
        const char* what;
        bool write;
        uint32_t offset, written, leaves;
        uint16_t matched, unmatched;  // StreamIDs group 0 matches afterwards, and does not
        std::string heard;
    } rows[] = {
        {"read", false, 0x800, 0, 0x80000005, 5, 7, "1,2,3:0 after 1 lines"},
        {"write", true, 0x800, 0x80000007, 0x80000009, 9, 7, "1,2,3:80000007 after 1 lines"},
        {"refused: no group 64", false, 0x800 + 4 * 64, 0, 0x80000005, 0xFFFF, 5, ""},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        bus_rig_t r(kind8());
        r.file->stream_mapping_table.write_smr(0, 0);
        vp_testing::TraceListener lines;
        lines.listen(r.file->accessor.register_read_string);
        lines.listen(r.file->accessor.register_write_string);
        lines.listen(r.file->accessor.register_disallowed_read_string);
        static vp_testing::TraceListener* seen = nullptr;
        seen = &lines;
        smr_callback_heard.clear();
        smr_callback_leaves = w.leaves;
        register_file_t::access_callback_t cb;
        cb.call = [](const uint64_t(&args)[3], uint64_t& value) {
            std::ostringstream os;
            os << args[0] << "," << args[1] << "," << args[2] << ":" << std::hex << value << std::dec << " after "
               << seen->events.size() << " lines";
            smr_callback_heard.push_back(os.str());
            value = smr_callback_leaves;
        };
        cb.args[0] = 1;
        cb.args[1] = 2;
        cb.args[2] = 3;
        uint8_t buf[4] = {uint8_t(w.written), uint8_t(w.written >> 8), uint8_t(w.written >> 16),
                          uint8_t(w.written >> 24)};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        uint16_t bank = 0;
        const uint64_t address = r.file->smmu_base() + w.offset;
        if (w.write) {
            pv::WriteTransaction tx(address, &rec, &at);
            EXPECT_EQ(r.file->write_register(false, tx, bank, &cb), pv::Tx_Result::OK);
        } else {
            pv::ReadTransaction tx(address, &rec, &at);
            EXPECT_EQ(r.file->read_register(false, tx, bank, &cb), pv::Tx_Result::OK);
        }
        EXPECT_EQ(smr_callback_heard, w.heard.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{w.heard});
        for (const uint16_t sid : {w.matched, w.unmatched}) {
            if (sid == 0xFFFF)
                continue;
            SMMU::conditions_t conditions;
            SMMU::smt_match_t m;
            m.stream_id = sid;
            m.non_secure = r.file->stream_mapping_table.configuration().nsnumsmrgo > 0;  // group 0's side
            m.conditions = &conditions;
            r.file->stream_mapping_table.match(m);
            EXPECT_EQ(m.matched_entry, sid == w.matched ? 0 : -1) << sid;
        }
        if (w.write) {
            EXPECT_EQ(r.read(0x800, 4, false).value(), w.leaves) << "the bus reads what the callback left";
        }
    }
}

// A caller's callback on a register write gets the register's storage: what it leaves there is what
// the bus reads. Through an alias it gets the alias's slot, the word that holds where the register
// it shows lives, and the register keeps what the write stored.
std::vector<uint64_t> write_callback_heard;
TEST(SMMUv2RegisterAccess, WriteCallbacksGetTheRegistersStorageOrTheAliasSlot) {
    const struct {
        const char* what;
        uint32_t offset;  // written with 8 bytes, from the non-secure world or the secure one
        bool non_secure, alias;
    } rows[] = {
        {"SMMU_GFAR", 0x040, true, false},
        {"SMMU_NSGFAR", 0x440, false, true},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        bus_rig_t r(kind8());
        write_callback_heard.clear();
        register_file_t::access_callback_t cb;
        cb.call = [](const uint64_t(&)[3], uint64_t& value) {
            write_callback_heard.push_back(value);
            value = 0x1234000;
        };
        const uint64_t written = 0xABCDE000;
        uint8_t buf[8] = {};
        std::memcpy(buf, &written, sizeof written);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 8);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, w.non_secure);
        uint16_t bank = 0;
        pv::WriteTransaction tx(r.file->smmu_base() + w.offset, &rec, &at);
        EXPECT_EQ(r.file->write_register(false, tx, bank, &cb), pv::Tx_Result::OK);
        const uint64_t slot = uint64_t(reinterpret_cast<std::uintptr_t>(r.file->SMMU_GFAR.value_address()));
        EXPECT_EQ(write_callback_heard, std::vector<uint64_t>{w.alias ? slot : written});
        EXPECT_EQ(r.read(0x040, 8, true).value(), w.alias ? written : 0x1234000u)
            << "the bus reads what the callback left";
    }
}

// A caller's callback on a register read gets the register's storage, as on a write: what it leaves
// there is what the next read returns. Through an alias it gets the alias's slot, the word that
// holds where the register it shows lives, and the register keeps its value. A reserved location
// of global register space 1 hands on the space's reserved word; a context bank and the SSD page
// their registers.
struct read_heard_t {
    uint64_t value;
    const uint64_t* where;
};
std::vector<read_heard_t> read_callback_heard;
TEST(SMMUv2RegisterAccess, ReadCallbacksGetTheRegistersStorageOrTheAliasSlot) {
    enum kind_t { holder, alias, reserved, bank_holder, ssd_word };
    const struct {
        const char* what;
        uint64_t offset;  // from the base (bank 0's page), read with `bytes` from the non-secure world or the secure one
        unsigned bytes;
        bool non_secure;
        kind_t kind;
    } rows[] = {
        {"SMMU_GFAR", 0x040, 8, true, holder},
        {"SMMU_NSGFAR", 0x440, 8, false, alias},
        {"reserved word of page 1", 0x1300, 4, true, reserved},
        {"SMMU_CBn_TTBR0", 0x020, 8, false, bank_holder},
        {"SMMU_SSDR0", 0x4000, 4, false, ssd_word},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        product_choice_t c = kind8();
        c.banks = w.kind == bank_holder;  // the real banks behind the bank pages
        bus_rig_t r(c);
        ASSERT_EQ(r.file->page_size(), 0x1000u);
        const uint64_t offset = w.offset + (w.kind == bank_holder ? uint64_t(r.file->num_pages()) * 0x1000 : 0);
        const uint64_t stored = 0xABCDE000;
        if (w.kind == bank_holder) {
            ASSERT_TRUE(r.write(offset, stored, 8, false, true).ok);
        } else if (w.kind == holder || w.kind == alias) {
            ASSERT_TRUE(r.write(0x040, stored, 8, true, true).ok);
        }
        const uint64_t ssd = r.file->ssdr.read_word(0);
        read_callback_heard.clear();
        register_file_t::access_callback_t cb;
        cb.call = [](const uint64_t(&)[3], uint64_t& value) {
            read_callback_heard.push_back({value, &value});
            value = 0x1234000;
        };
        uint8_t buf[8] = {};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, w.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, w.non_secure);
        uint16_t bank = 0;
        pv::ReadTransaction tx(r.file->smmu_base() + offset, &rec, &at);
        EXPECT_EQ(r.file->read_register(false, tx, bank, &cb), pv::Tx_Result::OK);
        uint64_t data = 0;
        std::memcpy(&data, buf, w.bytes);
        const uint64_t shown = w.kind == reserved ? 0 : w.kind == ssd_word ? ssd : stored;
        EXPECT_EQ(data, shown) << "the read returns the value before the callback";
        ASSERT_EQ(read_callback_heard.size(), 1u);
        const uint64_t* storage =
            w.kind == bank_holder ? r.banks->bank(0).ttbr0.value_address() : r.file->SMMU_GFAR.value_address();
        if (w.kind == alias) {
            EXPECT_EQ(read_callback_heard[0].value, uint64_t(reinterpret_cast<std::uintptr_t>(storage)));
        } else {
            EXPECT_EQ(read_callback_heard[0].value, shown);
            if (w.kind != reserved && w.kind != ssd_word) {  // a 32-bit word: its value only
                EXPECT_EQ(read_callback_heard[0].where, storage) << "the callback gets the storage itself";
            }
        }
        const uint64_t again = w.kind == alias || w.kind == holder ? 0x040 : offset;
        EXPECT_EQ(r.read(again, w.bytes, again == 0x040 || w.non_secure).value(), w.kind == alias ? stored : 0x1234000u)
            << "the next read returns what the callback left";
    }
}

// A word the dispatcher composes for one read (an identification register's non-secure image,
// a sync-active status) reaches a caller's callback as a register's word does, through its
// holder: the callback gets the word, or through an alias the slot that holds where that word
// lives; the read returns the word as composed.
struct composed_heard_t {
    uint64_t value;
    uint32_t word_at_slot;
};
std::vector<composed_heard_t> composed_callback_heard;
TEST(SMMUv2RegisterAccess, ComposedWordsReachTheCallbackThroughTheirHolders) {
    const struct {
        const char* what;
        uint64_t offset;
        bool non_secure, alias;
    } rows[] = {
        {"SMMU_IDR0, the non-secure image", 0x020, true, false},
        {"SMMU_IDR1, the non-secure image", 0x024, true, false},
        {"SMMU_STLBGSTATUS", 0x074, false, false},
        {"SMMU_TLBGSTATUS", 0x074, true, false},
        {"SMMU_NSTLBGSTATUS, through its alias", 0x474, false, true},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        bus_rig_t r(kind8());
        r.file->SMMU_sCR1.cell.set_silently(0x00040802);
        const uint64_t composed = r.read(w.offset, 4, w.non_secure).value();
        composed_callback_heard.clear();
        register_file_t::access_callback_t cb;
        cb.call = [](const uint64_t(&)[3], uint64_t& value) {
            // A slot is an address in this process; a word here is far below any.
            const bool slot = value > 0xFFFFFFFFu;
            composed_callback_heard.push_back({value, slot ? *reinterpret_cast<const uint32_t*>(value) : 0xBADu});
            if (!slot)
                value = 0x1234;
        };
        uint8_t buf[4] = {};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, w.non_secure);
        uint16_t bank = 0;
        pv::ReadTransaction tx(r.file->smmu_base() + w.offset, &rec, &at);
        EXPECT_EQ(r.file->read_register(false, tx, bank, &cb), pv::Tx_Result::OK);
        uint32_t data = 0;
        std::memcpy(&data, buf, 4);
        EXPECT_EQ(data, composed);
        ASSERT_EQ(composed_callback_heard.size(), 1u);
        if (w.alias) {
            EXPECT_EQ(composed_callback_heard[0].word_at_slot, composed) << "the slot holds where the word lives";
        } else {
            EXPECT_EQ(composed_callback_heard[0].value, composed);
        }
        EXPECT_EQ(r.read(w.offset, 4, w.non_secure).value(), composed)
            << "what the callback leaves in a composed word goes with its read";
    }
}

// Every register of the global pages that prints through one layout, read (or, written only, written)
// through the bus from its world with a value of its own in its storage: the data, and the line's
// register text and results as the printer rows say, field by field. Global register space 0 in
// both worlds, then global register space 1 and the SSD page.
TEST(SMMUv2RegisterAccess, EveryGlobalRegistersLineFollowsItsPrinterRow) {
    product_choice_t c;
    c.banks = true;
    bus_rig_t r(c);
    register_file_t& f = *r.file;
    const uint64_t page = f.page_size();
    f.SMMU_CR0.cell.set_silently(0x0BCD45A5);
    f.SMMU_sCR0.cell.set_silently(0x2BCD45A5);
    f.SMMU_sCR1.cell.set_silently(0x1E123410);  // GASRAE clear: the non-secure world reads too
    f.SMMU_GFAR.set_silently(0x1456789ABCDEFull);
    f.SMMU_SGFAR.set_silently(0x0FEDCBA987654ull);
    f.SMMU_GFSR.set_silently(0x80000102);  // MULTI, UUT, USF
    f.SMMU_SGFSR.set_silently(0x800000A9);
    f.SMMU_GFSYNR0.set_silently(0xAB5D);
    f.SMMU_SGFSYNR0.set_silently(0x4B3E);
    f.SMMU_GFSYNR1.set_silently(0x12345678);  // SSD_Index reads 0 for the non-secure world
    f.SMMU_SGFSYNR1.set_silently(0x7FFF0001);
    f.ssdr.write_word(0, 0xFF);
    r.banks->bank(1).cba2r.set_silently(3);
    r.banks->bank(1).cbfrsynra.set_silently(0x12345678);
    r.read(0x03C, 4);  // the first read settles whether anyone listens
    struct row_t {
        const char* what;
        uint64_t offset;
        unsigned bytes;
        bool non_secure, write;
        uint64_t value;  // written
        uint64_t data;   // read
        const char* line;
    } rows[] = {
        {"CR0", 0x000, 4, true, false, 0, 0xbcd45a5,
         "SMMU_CR0:[ WACFG:waracfg_allocate RACFG:waracfg_no_allocate shcfg_nsh SMCFCFG:0 MTCFG:0 "
         "memattr_oWB_iNC bsu_ish FB:0 PTM:0 VMIDPNE:0 USFCFG:1 STALLD:1 "
         "transientcfg_non_transient GCFGFIE:1 GCFGFRE:0 EXIDENABLE:0 GFIE:1 GFRE:0 CLIENTPD:1 "
         "]->results:[ ]"},
        {"SCR0", 0x000, 4, false, false, 0, 0x2bcd45a5,
         "SMMU_SCR0:[ nscfg_secure WACFG:waracfg_allocate RACFG:waracfg_no_allocate shcfg_nsh "
         "SMCFCFG:0 MTCFG:0 memattr_oWB_iNC BSU:bsu_ish FB:0 PTM:0 USFCFG:1 STALLD:1 "
         "transientcfg_non_transient GCFGFIE:1 GCFGFRE:0 EXIDENABLE:0 GFIE:1 GFRE:0 CLIENTPD:1 "
         "]->results:[ ]"},
        {"SCR1", 0x004, 4, false, false, 0, 0x1e123410,
         "SMMU_SCR1:[ NSCAFRO:1 SPMEN:1 SIF:1 GEFRO:1 GASRAE:0 NSNUMIRPTO:18 NSNUMSMRGO:52 "
         "NSNUMCBO:16 ]->results:[ ]"},
        {"IDR0", 0x020, 4, false, false, 0, 0xe8017e30,
         "SMMU_IDR0:[ SES:1 S1TS:1 S2TS:1 NTS:0 SMS:1 PTFS:ptfs_v7_short_and_long NUMIRPT:1 "
         "CTTW:1 BTM:1 NUMSIDB:15 EXIDS:0 NUMSMRG:48 ]->results:[ ]"},
        {"IDR1", 0x024, 4, false, false, 0, 0x30101310,
         "SMMU_IDR1:[ PAGESIZE:0 NUMPAGENDXB:3 NUMS2CB:16 SMCD:0 SSDTP:1 NUMSSDNDXB:3 NUMCB:16 "
         "]->results:[ ]"},
        {"IDR2", 0x028, 4, false, false, 0, 0x7555,
         "SMMU_IDR2:[ PTFSv8_64kB:1 PTFSv8_16kB:1 PTFSv8_4kB:1 UBS:addrsize_48_bits OAS:5 IAS:5 "
         "]->results:[ ]"},
        {"IDR7", 0x03C, 4, false, false, 0, 0x21,
         "SMMU_IDR7:[ MAJOR:2 MINOR:1 ]->results:[ ]"},
        {"GFAR", 0x040, 8, true, false, 0, 0x1456789abcdef,
         "SMMU_GFAR:[ FADDR:0x1456789abcdef ]->results:[ ]"},
        {"SGFAR", 0x040, 8, false, false, 0, 0xfedcba987654,
         "SMMU_SGFAR:[ FADDR:0x0fedcba987654 ]->results:[ ]"},
        {"GFSR", 0x048, 4, true, false, 0, 0x80000102,
         "SMMU_GFSR:[ MULTI:1 UUT:1 USF:1 ]->results:[ ]"},
        {"SGFSR", 0x048, 4, false, false, 0, 0x800000a9,
         "SMMU_SGFSR:[ MULTI:1 PF:1 CAF:1 UCBF:1 ICF:1 ]->results:[ ]"},
        {"GFSYNR0", 0x050, 4, true, false, 0, 0xab5d,
         "SMMU_GFSYNR0:[ ImpDef:171 ATS:1 NSATTR:0 NSSTATE:1 IND:1 PNU:1 WNR:0 NESTED:1 "
         "]->results:[ ]"},
        {"SGFSYNR0", 0x050, 4, false, false, 0, 0x4b3e,
         "SMMU_SGFSYNR0:[ ImpDef:75 NSATTR:1 NSSTATE:1 IND:1 PNU:1 WNR:1 ]->results:[ ]"},
        {"GFSYNR1", 0x054, 4, true, false, 0, 0x5678,
         "SMMU_GFSYNR1:[ SSD_Index:4660 StreamID:22136 ]->results:[ ]"},
        {"SGFSYNR1", 0x054, 4, false, false, 0, 0x7fff0001,
         "SMMU_SGFSYNR1:[ SSD_Index:32767 StreamID:1 ]->results:[ ]"},
        {"TLBGSTATUS", 0x074, 4, true, false, 0, 0x0,
         "SMMU_TLBGSTATUS:[ GSACTIVE:0 ]->results:[ ]"},
        {"STLBGSTATUS", 0x074, 4, false, false, 0, 0x0,
         "SMMU_STLBGSTATUS:[ GSACTIVE:0 ]->results:[ ]"},
        {"GATSR", 0x188, 4, true, false, 0, 0x0,
         "SMMU_GATSR:[ ACTIVE:0 ]->results:[ ]"},
        {"SGATSR", 0x188, 4, false, false, 0, 0x0,
         "SMMU_SGATSR:[ ACTIVE:0 ]->results:[ ]"},
        {"TLBIVMID", 0x064, 4, true, true, 5, 0,
         "SMMU_TLBIVMID:[ VMID:0x05 ]->results:[ ]"},
        {"TLBIVMIDS1", 0x0B8, 4, true, true, 0x3A, 0,
         "SMMU_TLBIVMIDS1:[ VMID:0x3a ]->results:[ ]"},
        {"TLBIVAH_32", 0x078, 4, true, true, 0x12345678, 0,
         "SMMU_TLBIVAH_32:[ Address31_12:0x12345 ]->results:[ ]"},
        {"TLBIVALH64", 0x0B0, 8, true, true, 0x00000ABCDEF12345ull, 0,
         "SMMU_TLBIVALH64:[ Address55_12:0xabcdef12345 ]->results:[ ]"},
        {"TLBIVAH64", 0x0C0, 8, true, true, 0x12345, 0,
         "SMMU_TLBIVAH64:[ Address55_12:0x00000012345 ]->results:[ ]"},
        {"STLBIVALM", 0x0A0, 8, false, true, 0x00000FEDCBA98765ull, 0,
         "SMMU_STLBIVALM:[ Address55_12:0xfedcba98765 ]->results:[ ]"},
        {"STLBIVAM", 0x0A8, 8, false, true, 0x1, 0,
         "SMMU_STLBIVAM:[ Address55_12:0x00000000001 ]->results:[ ]"},
        {"GATS1PR", 0x110, 8, true, true, 0x12345005, 0,
         "SMMU_GATS1PR:[ Address63_12:0x0000000012345[000] CBNDX:5 ]->results:[ ]"},
        {"GATS1UW", 0x108, 8, false, true, 0xFEDCBA9876543A07ull, 0,
         "SMMU_GATS1UW:[ Address63_12:0xfedcba9876543[000] Reserved:0xa CBNDX:7 ]->results:[ ]"},
        // The upper words of the 64-bit invalidations by address: answered, nothing queued.
        {"STLBIVALM upper word", 0x0A4, 4, false, false, 0, 0,
         "SMMU_STLBIVALM_BadAddress:[ Address55_12:0x00000000000 ]->results:[ is_non_updating:0x1 read_as_zero:1 ]"},
        {"STLBIVAM upper word", 0x0AC, 4, false, true, 0x55, 0,
         "SMMU_STLBIVAM_BadAddress:[ Address55_12:0x00000000000 ]->results:[ is_non_updating:0x1 write_ignored:1 ]"},
        {"TLBIVALH64 upper word", 0x0B4, 4, true, false, 0, 0,
         "SMMU_TLBIVALH64_BadAddress:[ Address55_12:0x00000000000 ]->results:[ is_non_updating:0x1 read_as_zero:1 ]"},
        {"TLBIVAH64 upper word", 0x0C4, 4, true, true, 0x55, 0,
         "SMMU_TLBIVAH64_BadAddress:[ Address55_12:0x00000000000 ]->results:[ is_non_updating:0x1 write_ignored:1 ]"},
        {"SSDR0", 4 * page, 4, false, false, 0, 0xff,
         "SMMU_SSDRn:[ All:0b00000000_00000000_00000000_11111111 ]->results:[ ]"},
        {"CBA2R1", page + 0x804, 4, false, false, 0, 0x3,
         "SMMU_CBA2Rn:[ MONC:1 RW64:1 ]->results:[ ]"},
        {"CBFRSYNRA1", page + 0x404, 4, false, false, 0, 0x12345678,
         "SMMU_CBFRSYNRAn:[ SSD_Index:4660 StreamID:22136 ]->results:[ ]"},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        heard_lines_t lines(f);
        const auto got =
            w.write ? r.write(w.offset, w.value, w.bytes, w.non_secure) : r.read(w.offset, w.bytes, w.non_secure);
        EXPECT_EQ(got.status, 1u);
        if (!w.write) {
            EXPECT_EQ(got.value(), w.data) << std::hex << got.value();
        }
        EXPECT_EQ(lines.tail(), w.line);
    }
}

}  // namespace
}  // namespace smmuv2_test
