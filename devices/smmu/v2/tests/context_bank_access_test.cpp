// Register accesses of the context-bank pages through the bus, with the real banks and TLB
// behind them: offsets by bank kind, version and size, the invalidation commands queued, the
// fault registers' write modes, RESUME of a stalled transaction, TLBSTATUS polls, the
// address-translation operations and the refusals' bus results.
#include <cstring>
#include <gtest/gtest.h>

#include "golden_text.h"
#include "register_rig.h"
#include "smmu/random.h"
#include "smmuv2/cb_registers.h"

namespace smmuv2_test {
namespace {

using SMMU::context_bank_t;
using SMMU::tlb_invalidate_command_t;

// 256 pages (so bank pages past the 128 banks exist), NUMS2CB 4, NUMCB 16; NSNUMCBO 8.
// Bank 2 stage 2, 5 stage 1, 6 stage 1 64-bit with 16-bit ASIDs, 7 hypervisor, 9 secure
// monitor, 12 secure stage 1.
struct cb_rig_t : bus_rig_t {
    // Static because the first constructor calls it while delegating, before any member exists. In
    // idr1, bits 30:28 are 7, giving 2 to the power 8 or 256 pages, bits 23:16 are 4 for the
    // stage-2-only banks and bits 7:0 are 0x10 for 16 banks. Tests that need a variant, such as 64
    // KiB pages, start from this choice and change one field.
    static product_choice_t choice(uint32_t version, uint32_t idr0) {
        product_choice_t c;
        c.kind = version;
        c.idr0 = idr0;
        c.idr1 = 0x70041310;
        c.banks = true;
        c.stalling = true;
        return c;
    }
    // The default idr0 has the security extensions (bit 31) and no nesting. Tests switch a feature
    // by changing one bit of it: 0xF800FE30 adds bit 28 for nesting, bit 26 is ATOSNS, and
    // clearing 0x80000000 removes the security extensions.
    explicit cb_rig_t(uint32_t version = 8, uint32_t idr0 = 0xE800FE30) : cb_rig_t(choice(version, idr0)) {}
    explicit cb_rig_t(const product_choice_t& c) : bus_rig_t(c) {
        // The low byte of SMMU_sCR1 is the number of non-secure banks. With 8 there, banks 0 to 7
        // belong to the non-secure world and 8 to 15 to the secure one; the other bits keep their
        // reset values.
        file->SMMU_sCR1.cell.set_silently((file->SMMU_sCR1.value() & ~0xFFu) | 8);
        // The TLB is told the split separately from SMMU_sCR1. The two must agree, or a bank would
        // count as non-secure in the register pages and as secure in the commands it queues.
        bank_tlb->set_context_bank_split(8, 16);
        bank(2).cbar.set_silently(0x00000003);  // VMID 3
        // Bits 17:16 of CBAR give the bank's type, here 1 for stage 1, and the low byte its VMID.
        // The VMIDs equal the bank numbers for banks 5, 6 and 7, while bank 2 has VMID 3, so a
        // command that carried the bank number in place of the VMID would show up there.
        bank(5).cbar.set_silently(0x00010005);
        bank(6).cbar.set_silently(0x00010006);
        // Bit 0 of CBA2R gives the bank 64-bit tables and 0x10 in TTBCR2 is its AS bit, for 16-bit
        // ASIDs. The rows that expect an ASID such as 0x1234 from this bank need both.
        bank(6).cba2r.set_silently(1);
        bank(6).ttbcr2.set_silently(0x10);
        // Bit 10 of CBAR, the 0x400 here, is what sets this hypervisor bank apart from an ordinary
        // stage 1 bank like 5.
        bank(7).cbar.set_silently(0x00010407);
        bank(9).cbar.set_silently(0x00010000);
        // Bit 1 on top of the 64-bit bit makes this the monitor bank. It works as such because its
        // number, 9, is also on the secure side of the split.
        bank(9).cba2r.set_silently(3);
        bank(12).cbar.set_silently(0x00010000);
    }
    context_bank_t& bank(unsigned n) { return banks->bank(n); }
    // The bank pages begin after as many pages as the global half has. With 4 KiB pages, bank 5 at
    // offset 0x34 is (256 + 5) * 0x1000 + 0x34 = 0x105034. Page count and size are read from the
    // file on each call, so the result follows a change of page size.
    uint64_t at(unsigned n, uint32_t offset) const {
        return (uint64_t(file->num_pages()) + n) * file->page_size() + offset;
    }
    // Returns copies, so the list stays valid when a later access drains the queue. Bank queues
    // follow the global ones, hence the base added to n. The tests do not ask for banks from 128
    // on.
    std::vector<tlb_invalidate_command_t> queued(unsigned n) {
        std::vector<tlb_invalidate_command_t> v;
        for (const auto& item : bank_tlb->queues().queue(SMMU::kFirstBankQueue + n).items())
            v.push_back(item.command);
        return v;
    }
};

// Falls back to a marker instead of indexing an empty list, so a missing event fails the text
// comparison rather than reading past the end.
std::string last(const vp_testing::TraceListener& l) {
    return l.events.empty() || l.events.back().empty() ? "<none>" : l.events.back()[0];
}

std::string command_text(const tlb_invalidate_command_t& c) {
    std::ostringstream os;
    SMMU::print_tlb_invalidate_command(os, c);
    return os.str();
}

// Reads by bank kind, version and access size: the data and the bus and debugger results.
TEST(SMMUv2ContextBankAccess, ReadsByBankKindVersionAndSize) {
    struct row_t {
        const char* what;
        uint32_t version;
        unsigned bank;
        uint32_t offset;
        unsigned bytes, beats;
        bool non_secure;
        uint64_t value;
        // The two columns differ where an access is refused. The bus master is answered OK with
        // zero data, while the debugger is told ABORT, so the debug column is what tells a refusal
        // from a register that happens to read zero. Reserved words answer OK to both.
        uint8_t bus, debug;  // statuses: 1 OK, 2 ABORT
    } rows[] = {
        {"SCTLR", 8, 5, 0x000, 4, 1, true, 0x00000041, 1, 1},
        {"SCTLR as a pair of beats", 8, 5, 0x000, 4, 2, true, 0, 1, 2},
        {"FAR whole", 8, 5, 0x060, 8, 1, true, 0x1122334455667788ull, 1, 1},
        {"FAR high word", 8, 5, 0x064, 4, 1, true, 0x11223344, 1, 1},
        {"FAR as a pair", 8, 5, 0x060, 4, 2, true, 0x1122334455667788ull, 1, 1},
        {"FAR 2 bytes", 8, 5, 0x060, 2, 1, true, 0, 1, 2},
        {"nonexistent bank, secure", 8, 20, 0x000, 4, 1, false, 0, 1, 2},
        {"bank past the 128", 8, 200, 0x000, 4, 1, false, 0, 1, 2},
        {"secure bank from the non-secure world", 8, 12, 0x034, 4, 1, true, 0, 1, 2},
        {"secure bank, secure world", 8, 12, 0x034, 4, 1, false, 0xABCD, 1, 1},
        {"TLBIVA of a stage-2 bank: reserved", 8, 2, 0x600, 4, 1, true, 0, 1, 1},
        {"TLBIVA: write-only", 8, 5, 0x600, 4, 1, true, 0, 1, 2},
        {"TLBIVA 64-bit, 1 byte: refused as a size", 8, 6, 0x600, 1, 1, true, 0, 1, 2},
        {"TLBIIPAS2, 2 bytes: refused as a size", 8, 2, 0x630, 2, 1, true, 0, 1, 2},
        {"TLBIIPAS2 on version 7: reserved", 7, 2, 0x630, 4, 1, true, 0, 1, 1},
        {"TLBIIPAS2 upper word: answered", 8, 2, 0x634, 4, 1, true, 0, 1, 1},
        {"TLBIVAA of a hypervisor bank, v8: ignored", 8, 7, 0x608, 4, 1, true, 0, 1, 2},
        {"TLBIVAA of a hypervisor bank, v7: unpredictable", 7, 7, 0x608, 4, 1, true, 0, 1, 1},
        {"no register", 8, 5, 0x040, 4, 1, true, 0, 1, 1},
        {"no register, 2 bytes", 8, 5, 0x040, 2, 1, true, 0, 1, 2},
        {"past 4 KiB of the page", 8, 5, 0xFFC, 4, 1, true, 0, 1, 1},
        {"performance monitor", 8, 5, 0xF00, 4, 1, true, 0, 1, 2},
        {"FSRRESTORE: write-only", 8, 5, 0x05C, 4, 1, true, 0, 1, 2},
        {"ATS upper word", 8, 5, 0x80C, 4, 1, true, 0, 1, 1},
        {"ATS upper word on version 7: reserved", 7, 5, 0x80C, 4, 1, true, 0, 1, 1},
        {"ATS upper word on version 7, 2 bytes: reserved", 7, 5, 0x804, 2, 1, true, 0, 1, 1},
        {"IPAFAR without nesting: the fault address", 8, 5, 0x070, 8, 1, true, 0x0000334455667788ull, 1, 1},
        {"IPAFAR on version 7: no register", 7, 5, 0x070, 4, 1, true, 0, 1, 1},
        {"no register, 8 bytes", 7, 5, 0x070, 8, 1, true, 0, 1, 2},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            // A fresh rig for each initiator keeps the first access from influencing the second,
            // since some reads change state.
            cb_rig_t r(w.version);
            // Only the 16 implemented banks can be seeded; rows for banks 20 and 200 are there to
            // be refused.
            if (w.bank < 16) {
                r.bank(w.bank).sctlr.set_silently(0x41);
                // The seed has bits set above bit 47 to separate two registers: FAR returns the
                // whole value, while IPAFAR without nesting shows the same address cut to 48 bits,
                // 0x0000334455667788.
                r.bank(w.bank).far.set_silently(0x1122334455667788ull);
                r.bank(w.bank).contextidr.set_silently(0xABCD);
            }
            const auto got = r.read(r.at(w.bank, w.offset), w.bytes, w.non_secure, debug, w.beats);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus) << (debug ? "debug" : "bus");
            EXPECT_EQ(got.value(), w.value) << std::hex << got.value();
        }
    }
}

TEST(SMMUv2ContextBankAccess, RefusalLinesNameThePseudoRegisters) {
    cb_rig_t r;
    vp_testing::TraceListener refused, reads, reserved;
    refused.listen(r.file->accessor.register_disallowed_read_string);
    reads.listen(r.file->accessor.register_read_string);
    reserved.listen(r.file->accessor.register_read_reserved);
    r.read(r.at(12, 0), 4, true);
    EXPECT_NE(last(refused).find("SMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK:[ ]"), std::string::npos) << last(refused);
    EXPECT_NE(last(refused).find("is_non_updating:0x1"), std::string::npos);
    // NSNUMCBO moved past the bank: the non-secure world reaches it.
    r.file->SMMU_sCR1.cell.set_silently((r.file->SMMU_sCR1.value() & ~0xFFu) | 13);
    EXPECT_EQ(r.read(r.at(12, 0x034), 4, true, true).status, 1u);
    r.file->SMMU_sCR1.cell.set_silently((r.file->SMMU_sCR1.value() & ~0xFFu) | 8);
    r.read(r.at(200, 0), 4, false);
    EXPECT_NE(last(refused).find("SMMU_CBn_NONEXISTENT_BANK:[ ]"), std::string::npos) << last(refused);
    r.read(r.at(5, 0x040), 4, true);
    EXPECT_NE(last(reads).find("SMMU_CBn_RESERVED:[ ]->results:[ ]"), std::string::npos) << last(reads);
    r.read(r.at(2, 0x600), 4, true);
    EXPECT_NE(last(reserved).find("Reserved"), std::string::npos) << last(reserved);
    // Any read of the result register, a debugger's too, stores the value read back.
    cb_rig_t v7(7);
    // 0x300 sets the two format bits and leaves bit 0 clear. On version 7 the read returns 1, and
    // the mask 0x301 shows that the stored word has changed in the same way: bit 0 set and bits
    // 9:8 cleared. The value is planted again before the bus read, or that read would find the
    // result of the debugger's.
    v7.bank(5).par.set_silently(0x300);
    EXPECT_EQ(v7.read(v7.at(5, 0x050), 8, true, true).value(), 1u);
    EXPECT_EQ(v7.bank(5).par.get() & 0x301, 1u) << "debug read";
    v7.bank(5).par.set_silently(0x300);
    EXPECT_EQ(v7.read(v7.at(5, 0x050), 8, true).value(), 1u);
    EXPECT_EQ(v7.bank(5).par.get() & 0x301, 1u) << "bus read";
}

// Writes of the invalidation registers queue one command each on the bank's queue.
TEST(SMMUv2ContextBankAccess, InvalidationWritesQueueTheirCommands) {
    using namespace SMMU;
    struct command_t {
        int32_t kind;  // -1: none queued
        uint64_t address;
        uint16_t asid, vmid;
        bool ns, last_level;
    };
    // A kind of -1 is no command, so the check below can recognise a row that must leave the queue
    // empty by its sign alone.
    constexpr command_t kNone{-1, 0, 0, 0, false, false};
    // Worked values: a 32-bit TLBIVA of 0x12345678 splits into page address 0x12345000 and ASID
    // 0x78. In the 64-bit form 0x1234000000000001 the ASID is the top 16 bits, and page number 1
    // shifted left by 12 is 0x1000. Page number 0x80000000000 has bit 43 set, which becomes bit 55
    // of the address and is copied upwards to give 0xFF80000000000000. The VMID comes from the
    // bank's CBAR, and the hypervisor and monitor commands carry neither ASID nor VMID.
    struct row_t {
        const char* what;
        uint32_t version;
        unsigned bank;
        uint32_t offset;
        uint64_t value;
        unsigned bytes;
        bool non_secure;
        command_t command;
        uint8_t bus, debug;
    } rows[] = {
        {"TLBIVA 32-bit", 8, 5, 0x600, 0x12345678, 4, true, {tlbi_va, 0x12345000, 0x78, 5, true, false}, 1, 1},
        {"TLBIVAL queues what TLBIVA does", 8, 5, 0x620, 0x12345678, 4, true,
         {tlbi_va, 0x12345000, 0x78, 5, true, false}, 1, 1},
        {"TLBIVA 64-bit, 16-bit ASID", 8, 6, 0x600, 0x1234000000000001ull, 8, true,
         {tlbi_va, 0x1000, 0x1234, 6, true, false}, 1, 1},
        {"TLBIVA 64-bit, sign-extended from bit 55", 8, 6, 0x600, 0x0000080000000000ull, 8, true,
         {tlbi_va, 0xFF80000000000000ull, 0, 6, true, false}, 1, 1},
        {"TLBIVA of a hypervisor bank", 8, 7, 0x600, 0x5012, 4, true, {tlbi_vah, 0x5000, 0, 0, false, false}, 1, 1},
        {"TLBIVA of a monitor bank", 8, 9, 0x600, 0x5, 8, false, {stlbi_vam, 0x5000, 0, 0, false, false}, 1, 1},
        {"TLBIVAAL: last level", 8, 5, 0x628, 0x7000, 4, true, {tlbi_vaa, 0x7000, 0, 5, true, true}, 1, 1},
        {"TLBIASID", 8, 5, 0x610, 0x12345678, 4, true, {tlbi_asid, 0, 0x78, 5, true, false}, 1, 1},
        {"TLBIASID, 16-bit ASID", 8, 6, 0x610, 0x12345678, 4, true, {tlbi_asid, 0, 0x5678, 6, true, false}, 1, 1},
        {"TLBIALL of a non-secure bank", 8, 5, 0x618, 0, 4, true, {tlbi_vmids1, 0, 0, 5, true, false}, 1, 1},
        {"TLBIALL of a hypervisor bank", 8, 7, 0x618, 0, 4, true, {tlbi_allh, 0, 0, 0, false, false}, 1, 1},
        {"TLBIALL of a monitor bank", 8, 9, 0x618, 0, 4, false, {stlbi_allm, 0, 0, 0, false, false}, 1, 1},
        {"TLBIALL of a secure bank", 8, 12, 0x618, 0, 4, false, {stlbi_all, 0, 0, 0, false, false}, 1, 1},
        {"TLBIIPAS2L of a stage-2 bank", 8, 2, 0x638, 0x12345, 8, true, {tlbi_ipas2, 0x12345000, 0, 3, true, true}, 1, 1},
        {"TLBIIPAS2, 1 byte: refused as a size", 8, 2, 0x630, 0x12345, 1, true, kNone, 1, 2},
        {"TLBIASID as a pair of beats: refused as a size", 8, 5, 0x610, 1, 8, true, kNone, 1, 2},
        {"TLBIVAA of a hypervisor bank, v8: ignored", 8, 7, 0x608, 0x5000, 4, true, kNone, 1, 2},
        {"TLBIVAA of a hypervisor bank, v7: unpredictable", 7, 7, 0x608, 0x5000, 4, true, kNone, 1, 1},
        {"TLBIVA upper word: bad address", 8, 5, 0x604, 1, 4, true, kNone, 1, 2},
        {"TLBIVA upper word on version 7: reserved", 7, 5, 0x604, 1, 4, true, kNone, 1, 1},
        {"TLBIVA of a stage-2 bank: reserved", 8, 2, 0x600, 1, 4, true, kNone, 1, 1},
        {"TLBIIPAS2 upper word: answered", 8, 2, 0x634, 1, 4, true, kNone, 1, 1},
        {"TLBIASID of a secure bank from the non-secure world", 8, 12, 0x610, 1, 4, true, kNone, 1, 2},
        {"a bank past the 128", 8, 200, 0x618, 0, 4, false, kNone, 1, 2},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            cb_rig_t r(w.version);
            const auto got = r.write(r.at(w.bank, w.offset), w.value, w.bytes, w.non_secure, debug);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus) << (debug ? "debug" : "bus");
            // The status is compared for these rows too, but their bank number is not used to
            // index a queue.
            if (w.bank >= 128)
                continue;
            const auto q = r.queued(w.bank);
            if (w.command.kind < 0 || debug) {
                // A debugger's command is carried out at once: nothing stays queued.
                EXPECT_TRUE(q.empty()) << command_text(q.front());
                continue;
            }
            // This must stop the test on failure, because q[0] is read next. Exactly one command
            // also rules out a pair of beats or a wide write being carried out twice.
            ASSERT_EQ(q.size(), 1u);
            const tlb_invalidate_command_t& c = q[0];
            EXPECT_EQ(c.command, w.command.kind) << command_text(c);
            EXPECT_EQ(c.address, w.command.address) << command_text(c);
            EXPECT_EQ(c.asid, w.command.asid) << command_text(c);
            EXPECT_EQ(c.vmid, w.command.vmid) << command_text(c);
            EXPECT_EQ(c.ns, w.command.ns) << command_text(c);
            EXPECT_EQ(c.last_level, w.command.last_level) << command_text(c);
        }
    }
}

// The 64-bit invalidations by address of a bank page, by the bus and a debugger: a word at its own
// address or the whole register at an 8-aligned one queues the command; a misaligned access
// faults and queues nothing; the upper words and the wrong sizes answer as their own. Each line
// is the access's text after its transaction summary.
TEST(SMMUv2ContextBankAccess, InvalidationsByAddressTakeTheirWordsAndFaultMisalignedAccesses) {
    // All writes use the data 0x1234000012345678, so the rows differ only in how much of it
    // arrives. Four bytes give page number 0x12345678 with ASID 0; eight bytes, or two beats of
    // four, add the ASID 0x1234, which the command text prints in decimal as 4660. The address in
    // the command is the page number shifted left by 12, 0x12345678000.
    struct row_t {
        unsigned bank;  // 6: stage 1 with 64-bit tables, 2: stage 2
        bool write;
        uint32_t offset;
        unsigned bytes, beats;
        const char* command;  // queued by a bus write, "" for none
        uint8_t bus, debug;
        const char* line;
    } rows[] = {
        {6, true, 0x600, 4, 1, "ns-tlbiva-asid:0-vmid:6-0x0000012345678000", 1, 1,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00012345678 ]->results:[ ]"},
        {6, true, 0x600, 8, 1, "ns-tlbiva-asid:4660-vmid:6-0x0000012345678000", 1, 1,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x1234 ASID8:0x34 Address55_12:0x00012345678 ]->results:[ ]"},
        {6, true, 0x600, 4, 2, "ns-tlbiva-asid:4660-vmid:6-0x0000012345678000", 1, 1,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x1234 ASID8:0x34 Address55_12:0x00012345678 ]->results:[ ]"},
        {6, true, 0x602, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 alignment_violation:1 ] (alignment violation)"},
        {6, true, 0x621, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 alignment_violation:1 ] (alignment violation)"},
        {6, true, 0x602, 8, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 alignment_violation:1 ] (alignment violation)"},
        {6, true, 0x60A, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIVAAL_64:[ Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "alignment_violation:1 ] (alignment violation)"},
        {6, true, 0x628, 8, 1, "ns-tlbivaa-vmid:6-0x0000012345678000-L", 1, 1,
         "SMMU_CBn_TLBIVAAL_64:[ Address55_12:0x00012345678 ]->results:[ ]"},
        {6, true, 0x604, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBInvalidate_BadAddress_32:[ All:0x00000000 ]->results:[ is_faulting:0x1 is_non_updating:0x1 ]"},
        {6, true, 0x604, 8, 1, "", 1, 2,
         "SMMU_CBn_TLBInvalidate_BadAddress_64:[ All:0x0000000000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 ]"},
        {6, true, 0x600, 2, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 access_size_violation:1 ] (access-size violation)"},
        {6, false, 0x600, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_non_updating:0x1 "
         "read_write_violation:1 read_as_zero:1 ] (read/write violation)"},
        {6, false, 0x602, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x0000 ASID8:0x00 Address55_12:0x00000000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 alignment_violation:1 read_write_violation:1 read_as_zero:1 ] (alignment read/write "
         "violation)"},
        {2, true, 0x630, 8, 1, "tlbiipas2-vmid:3-0x0000012345678000", 1, 1,
         "SMMU_CBn_TLBIIPAS2:[ Address47_12:0x012345678 ]->results:[ ]"},
        {2, true, 0x632, 4, 1, "", 1, 2,
         "SMMU_CBn_TLBIIPAS2:[ Address47_12:0x000000000 ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "alignment_violation:1 ] (alignment violation)"},
        {2, true, 0x63C, 8, 1, "", 1, 1,
         "SMMU_CBn_TLBIIPAS2L_BadAddress:[ Address47_12:0x000000000 ]->results:[ is_non_updating:0x1 write_ignored:1 ]"},
        {2, true, 0x63A, 8, 1, "", 1, 2,
         "SMMU_CBn_TLBIIPAS2L:[ Address47_12:0x000000000 ]->results:[ is_faulting:0x1 is_non_updating:0x1 "
         "alignment_violation:1 ] (alignment violation)"},
        {2, true, 0x634, 4, 1, "", 1, 1,
         "SMMU_CBn_TLBIIPAS2_BadAddress:[ Address47_12:0x000000000 ]->results:[ is_non_updating:0x1 write_ignored:1 ]"},
        // A word in the upper word's own: that word answers.
        {2, false, 0x636, 4, 1, "", 1, 1,
         "SMMU_CBn_TLBIIPAS2_BadAddress:[ Address47_12:0x000000000 ]->results:[ is_non_updating:0x1 read_as_zero:1 ]"},
    };
    for (const row_t& w : rows) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (w.write ? "write" : "read") << " bank " << w.bank << std::hex
                                              << " 0x" << w.offset << std::dec << " " << w.bytes << "x" << w.beats
                                              << (debug ? " debug" : " bus"));
            cb_rig_t r;
            heard_lines_t lines(*r.file);
            const auto got = w.write ? r.write(r.at(w.bank, w.offset), 0x1234000012345678ull, w.bytes, true, debug,
                                               w.beats)
                                     : r.read(r.at(w.bank, w.offset), w.bytes, true, debug, w.beats);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus);
            // Only the part after the transaction summary is compared, so one expected line can
            // serve the bus and the debugger.
            EXPECT_EQ(lines.tail(), w.line);
            const auto q = r.queued(w.bank);
            const std::string queued = q.empty() ? "" : command_text(q.front());
            EXPECT_EQ(queued, debug ? "" : w.command);  // a debugger's command is carried out at once
            if (!w.write) {
                EXPECT_EQ(got.value(), 0u);
            }
        }
    }
}

// Writes of the bank's registers by size and version: what the cell holds after, and the bus
// and debugger results.
TEST(SMMUv2ContextBankAccess, WritesBySizeAndVersionStoreWhatTheyMay) {
    // The enumerators index the array of storage pointers built in the loop, so both must list the
    // registers in the same order. A new register has to be added at the same place in each.
    enum cell_t { sctlr, far, ipafar, par, ttbr0, contextidr };
    // Each row plants a value, writes, and states the cell afterwards. FAR shows partial writes:
    // writing 0x11223344 to the high word over 0x55667788 leaves the low word alone and keeps 16
    // of the written bits, giving 0x0000334455667788. Where a write must be refused, the value
    // after equals the value before and the debugger's column is 2.
    struct row_t {
        const char* what;
        uint32_t version, idr0;
        uint32_t offset;
        uint64_t value;
        unsigned bytes, beats;
        cell_t cell;
        uint64_t before, after;
        uint8_t bus, debug;
    } rows[] = {
        {"SCTLR", 8, 0xE800FE30, 0x000, 0x41, 4, 1, sctlr, 0, 0x41, 1, 1},
        {"SCTLR as a pair of beats", 8, 0xE800FE30, 0x000, 0x41, 4, 2, sctlr, 0, 0, 1, 2},
        {"SCTLR 2 bytes", 8, 0xE800FE30, 0x000, 0x41, 2, 1, sctlr, 0, 0, 1, 2},
        // The fault address keeps the bits of the product's address size.
        {"FAR 8 bytes", 8, 0xE800FE30, 0x060, 0x1122334455667788ull, 8, 1, far, 0, 0x0000334455667788ull, 1, 1},
        {"FAR high word", 8, 0xE800FE30, 0x064, 0x11223344, 4, 1, far, 0x55667788, 0x0000334455667788ull, 1, 1},
        {"FAR 2 bytes", 8, 0xE800FE30, 0x060, 0x1122, 2, 1, far, 0, 0, 1, 2},
        {"TTBR0 low word", 8, 0xE800FE30, 0x020, 0x12345000, 4, 1, ttbr0, 0x00AB000000000000ull,
         0x00AB000012345000ull, 1, 1},
        {"TTBR0 1 byte", 8, 0xE800FE30, 0x020, 0x12, 1, 1, ttbr0, 0, 0, 1, 2},
        {"IPAFAR without nesting: read-only", 8, 0xE800FE30, 0x070, 0x12345678, 4, 1, ipafar, 0, 0, 1, 2},
        {"IPAFAR with nesting: bits 47:12", 8, 0xF800FE30, 0x070, 0xFFFF123456789ABCull, 8, 1, ipafar, 0,
         0x0000123456789000ull, 1, 1},
        {"PAR upper word, v7: F set", 7, 0xE800FE30, 0x054, 0x0, 4, 1, par, 0x300, 0x1, 1, 1},
        {"PAR low word, v8: as written", 8, 0xE800FE30, 0x050, 0x12345000, 4, 1, par, 0, 0x12345000, 1, 1},
        {"CONTEXTIDR of a secure bank from the non-secure world", 8, 0xE800FE30, 0x034, 0x55, 4, 1, contextidr, 0,
         0, 1, 2},
        {"performance monitor", 8, 0xE800FE30, 0xF04, 0x55, 4, 1, contextidr, 0, 0, 1, 2},
        {"no register", 8, 0xE800FE30, 0x040, 0x55, 4, 1, contextidr, 0, 0, 1, 1},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            cb_rig_t r(w.version, w.idr0);
            // The CONTEXTIDR row at 0x034 is aimed at secure bank 12, so that a non-secure write
            // must bounce. The performance monitor and "no register" rows also name that cell, but
            // for bank 5, where it merely witnesses that nothing was stored.
            const unsigned n = w.cell == contextidr && w.offset == 0x034 ? 12 : 5;
            context_bank_t& b = r.bank(n);
            smmuv3::register_storage_t* cells[] = {&b.sctlr, &b.far, &b.ipafar, &b.par, &b.ttbr0, &b.contextidr};
            smmuv3::register_storage_t& cell = *cells[w.cell];
            cell.set_silently(w.before);
            const auto got = r.write(r.at(n, w.offset), w.value, w.bytes, true, debug, w.beats);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus) << (debug ? "debug" : "bus");
            EXPECT_EQ(cell.get(), w.after) << std::hex << cell.get();
        }
    }
    // SMMU_SCR1.GASRAE locks the non-secure world out of stage-2 banks only.
    cb_rig_t r;
    // Bit 24 is GASRAE. The writes are made as a debugger so that the refusal shows as status 2,
    // and the event count is checked twice: it rises to 1 for stage-2 bank 2 and must still be 1
    // after the write to stage-1 bank 5 goes through.
    r.file->SMMU_sCR1.cell.set_silently(r.file->SMMU_sCR1.value() | (1u << 24));
    vp_testing::TraceListener gasrae;
    gasrae.listen(r.file->denied_access_due_to_smmu_scr1_gasrae);
    EXPECT_EQ(r.write(r.at(2, 0x034), 0x55, 4, true, true).status, 2u);
    EXPECT_EQ(r.bank(2).contextidr.get(), 0u);
    EXPECT_EQ(gasrae.events.size(), 1u);
    EXPECT_EQ(r.write(r.at(5, 0x034), 0x55, 4, true, true).status, 1u);
    EXPECT_EQ(r.bank(5).contextidr.get(), 0x55u);
    EXPECT_EQ(gasrae.events.size(), 1u);
}

// The difference report of a write that did not stick lists the bank register's own fields:
// SCTLR only bits 8:0, TTBCR EAE and the rest, TTBR both address readings.
TEST(SMMUv2ContextBankAccess, DifferenceReportsListTheRegistersFields) {
    // The differences show which bits were lost. TTBR0 was asked for all ones and the address ends
    // in b in place of f, so bit 2 is not kept. TTBCR's Rest goes from 2147483647 to 2147450879,
    // which is 0x8000 less, so bit 15 is not kept. The SCTLR row expects an empty list, although
    // bits above those it lists are lost.
    struct row_t {
        uint32_t offset;
        uint64_t value;
        unsigned bytes;
        const char* differences;  // the line after the report's "difference is" line
    } rows[] = {
        {0x020, 0xFFFFFFFFFFFFFFFFull, 8,
         "[BaseAddress48:0xffffffffffff -> BaseAddress48:0xfffffffffffb]"
         "[BaseAddress40:0xffffffffff -> BaseAddress40:0xfffffffffb]"},
        {0x000, 0xFFFFFFFF, 4, ""},
        {0x030, 0xFFFFFFFF, 4, "[Rest:2147483647 -> Rest:2147450879]"},
    };
    for (const row_t& w : rows) {
        cb_rig_t r;
        vp_testing::TraceListener warning;
        warning.listen(r.file->accessor.warning_reg_after_doesnt_match_written_value);
        r.write(r.at(5, w.offset), w.value, w.bytes);
        std::string report;
        // The pieces of the report are joined without a separator, so the heading searched for
        // below has its ":-" followed directly by the four spaces of the next line, with no line
        // break between.
        for (const auto& e : warning.events)
            report += e.empty() ? "" : e[0];
        const std::string head = "difference is (written value -> current value):-    ";
        const std::size_t at = report.find(head);
        ASSERT_NE(at, std::string::npos) << report;
        // Cuts out the text between the heading and the next "current value:-". The search starts
        // behind the heading because the heading itself contains the words "current value".
        EXPECT_EQ(report.substr(at + head.size(), report.find("current value:-", at + head.size()) - at - head.size()),
                  w.differences)
            << report;
    }
}

// With nesting the intermediate fault address keeps bits 47:0 of a write: the report says the
// bits above did not stick, and no field changed.
TEST(SMMUv2ContextBankAccess, IntermediateFaultAddressWritesReportTheBitsAboveTheAddress) {
    cb_rig_t r(8, 0xF800FE30);
    // The old value is cleared first, so that whatever the register holds after the write was put
    // there by it.
    r.bank(5).ipafar.set_silently(0);
    heard_lines_t lines(*r.file);
    EXPECT_EQ(r.write(r.at(5, 0x070), ~uint64_t(0), 8).status, 1u);
    // The comparison leaves out bits 11:0, which this register's line shows under the name
    // SharedWithFAR and not as part of the page address.
    EXPECT_EQ(r.bank(5).ipafar.get() & 0x0000FFFFFFFFF000ull, 0x0000FFFFFFFFF000ull);
    const std::string heard = lines.take();
    EXPECT_NE(heard.find("attempt to write 0xffffffffffffffff with mask 0xffffffffffffffff\n"
                         "and got 0x0000ffffffffffff difference is (written value -> current value):-\n    \n"),
              std::string::npos)
        << heard;
}

// The 32-bit invalidation formats, TLBIASID and TLBIALL are written quietly; a 64-bit format
// reports the bits its store mask drops. Every write still shows its line and queues its command.
TEST(SMMUv2ContextBankAccess, InvalidationWritesReportDroppedBitsOfTheirWideFormatsOnly) {
    // The rows mark out the bits kept. TLBIVA's 64-bit form holds an ASID in bits 63:48 and a page
    // number in 43:0, so 0xFFFF0FFFFFFFFFFF loses nothing and stays quiet, while all ones loses
    // bits 47:44 and is reported. TLBIVAA has no ASID, and TLBIIPAS2L keeps 36 bits, which is why
    // 0xFFFFFFFFF passes without a report.
    struct row_t {
        const char* what;
        unsigned bank;
        uint32_t offset;
        uint64_t value;
        unsigned bytes, beats;
        bool reports;
    } rows[] = {
        {"TLBIVA, 32-bit", 5, 0x600, 0xFFFFFFFF, 4, 1, false},
        {"TLBIVAL, 32-bit", 5, 0x620, 0xFFFFFFFF, 4, 1, false},
        {"TLBIVAA, 32-bit", 5, 0x608, 0xFFFFFFFF, 4, 1, false},
        {"TLBIVAAL, 32-bit", 5, 0x628, 0xFFFFFFFF, 4, 1, false},
        {"TLBIASID", 5, 0x610, 0x12345678, 4, 1, false},
        {"TLBIALL", 5, 0x618, 0x5, 4, 1, false},
        {"TLBIVA, 64-bit", 6, 0x600, ~uint64_t(0), 8, 1, true},
        {"TLBIVAL, 64-bit", 6, 0x620, ~uint64_t(0), 8, 1, true},
        {"TLBIVAA, 64-bit", 6, 0x608, ~uint64_t(0), 8, 1, true},
        {"TLBIVAAL, 64-bit", 6, 0x628, ~uint64_t(0), 8, 1, true},
        {"TLBIVA, 64-bit, two beats", 6, 0x600, ~uint64_t(0), 4, 2, true},
        {"TLBIVA, 64-bit, nothing dropped", 6, 0x600, 0xFFFF0FFFFFFFFFFF, 8, 1, false},
        {"TLBIVAA, 64-bit, one beat", 6, 0x608, 0xFFFFFFFF, 4, 1, false},
        {"TLBIIPAS2", 2, 0x630, ~uint64_t(0), 8, 1, true},
        {"TLBIIPAS2L", 2, 0x638, ~uint64_t(0), 8, 1, true},
        {"TLBIIPAS2L, nothing dropped", 2, 0x638, 0xFFFFFFFFF, 8, 1, false},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        cb_rig_t r;
        heard_lines_t lines(*r.file);
        EXPECT_EQ(r.write(r.at(w.bank, w.offset), w.value, w.bytes, true, false, w.beats).status, 1u);
        // Lost bits do not stop the operation: the rows with a report and those without both leave
        // one command in the queue.
        EXPECT_EQ(r.queued(w.bank).size(), 1u);
        const std::string heard = lines.take();
        // A result of 0 from this search means that the text begins with the write's own line. Any
        // warning has to follow it, not precede it.
        EXPECT_EQ(heard.rfind("write: SMMU_CBn_", 0), 0u) << heard;
        EXPECT_EQ(heard.find("warning: Prior value: ") != std::string::npos, w.reports) << heard;
    }
}

// A read-back report prints the prior value's text within the register's stored bits and lists
// each field whose value asked for differs from the value stored, reserved runs that no store
// keeps included.
TEST(SMMUv2ContextBankAccess, DifferenceReportsCompareTheValueAskedForWithTheValueStored) {
    struct row_t {
        const char* what;
        // Chooses between two expected lists for the same write. With the fixed bits in force
        // S1CBNDX, ATOF, S1PTWF and NESTED are also refused and join the list; with them lifted
        // just the reserved runs remain, 255 for bits 31:24, 15 for bits 15:12 and 1 for bit 7.
        bool fixed;  // the bank's own fixed bits of SMMU_CBn_FSYNR0 stay
        uint32_t offset;
        uint32_t value;
        const char* prior;        // the printout after "Prior value: ...:-"
        const char* differences;  // the line after the report's "difference is" line
    } rows[] = {
        {"SMMU_CBn_FSYNR0, every bit", false, 0x068, 0xFFFFFFFFu, "SMMU_CBn_FSYNR0:[ ",
         "[Reserved0:255 -> Reserved0:0][Reserved1:15 -> Reserved1:0][Reserved2:1 -> Reserved2:0]"},
        {"SMMU_CBn_FSYNR0 with fixed fields, every bit", true, 0x068, 0xFFFFFFFFu, "SMMU_CBn_FSYNR0:[ ",
         "[Reserved0:255 -> Reserved0:0][S1CBNDX:255 -> S1CBNDX:0][Reserved1:15 -> Reserved1:0][ATOF:1 -> ATOF:0]"
         "[Reserved2:1 -> Reserved2:0][S1PTWF:1 -> S1PTWF:0][NESTED:1 -> NESTED:0]"},
        {"SMMU_CBn_TTBCR2, bit 3", false, 0x010, 0x00000008u, "SMMU_CBn_TTBCR2:[ ", "[Reserved3:1 -> Reserved3:0]"},
        {"SMMU_CBn_TTBCR2, every bit", false, 0x010, 0xFFFFFFFFu, "SMMU_CBn_TTBCR2:[ ",
         "[Reserved0:1 -> Reserved0:0][Reserved1:4095 -> Reserved1:0][Reserved2:127 -> Reserved2:0]"
         "[Reserved3:1 -> Reserved3:0]"},
        {"SMMU_CBn_FSRRESTORE, every bit", false, 0x05C, 0xFFFFFFFFu, nullptr, nullptr},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        cb_rig_t r;
        if (!w.fixed)
            r.bank(5).fsynr0.set_fixed_bits(0, 0);
        // Both registers start from 0, which the prior-value text below counts on, and this comes
        // after the fixed bits are lifted so that they have no say in the stored value.
        r.bank(5).fsynr0.set_silently(0);
        r.bank(5).ttbcr2.set_silently(0);
        vp_testing::TraceListener warning;
        warning.listen(r.file->accessor.warning_reg_after_doesnt_match_written_value);
        r.write(r.at(5, w.offset), w.value, 4);
        std::string report;
        for (const auto& e : warning.events)
            report += e.empty() ? "" : e[0];
        // A row without an expected list wants complete silence: the restore register gives no
        // read-back report although many of the bits written to it do not stay.
        if (!w.differences) {
            EXPECT_EQ(report, "");
            continue;
        }
        const std::string prior = "Prior value: 0x00000000:-    ";
        ASSERT_EQ(report.rfind(prior, 0), 0u) << report;
        EXPECT_EQ(report.substr(prior.size(), std::string(w.prior).size()), w.prior) << report;
        const std::string head = "difference is (written value -> current value):-    ";
        const std::size_t at = report.find(head);
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_EQ(report.substr(at + head.size(), report.find("current value:-", at + head.size()) - at - head.size()),
                  w.differences)
            << report;
    }
}

// A write that changes a bit the bank's translations rest on revokes them once, also from a
// debugger; one that changes nothing, or is refused, revokes nothing.
TEST(SMMUv2ContextBankAccess, ChangedTranslationRegistersRevokeTheBanksDecisions) {
    cb_rig_t r;
    counting_deferral_owner_t owner;
    // The count runs on from row to row, so the order of the rows is part of the test. For
    // instance, the ASID of TTBR0 lies in its upper word; the debugger's 8-byte write changes it
    // and takes the count to 2, and the 4-byte write of 0x12346000 that follows touches the lower
    // word alone and leaves it there.
    struct row_t {
        uint32_t offset;
        uint64_t value;
        unsigned bytes;
        bool debug;
        int revokes;  // after the row
    } rows[] = {
        {0x010, 0x5, 4, false, 1},                      // TTBCR2.PASize
        {0x010, 0x5, 4, false, 1},                      // the same value again
        {0x020, 0x00AB000012345000ull, 8, true, 2},     // TTBR0's ASID, from a debugger
        {0x020, 0x12346000, 4, false, 2},               // TTBR0's address: no decision rests on it
        {0x024, 0x00CD0000, 2, false, 2},               // refused: a 2-byte access
        {0x030, 0x80000000, 4, false, 3},               // TTBCR.EAE
        {0x600, 0x12345000, 4, false, 3},               // an invalidation changes no register
    };
    // The three registers are zeroed first, so that the first non-zero write to each really is a
    // change. These settings come before the owner is attached and are not counted.
    r.bank(5).ttbcr2.set_silently(0);
    r.bank(5).ttbr0.set_silently(0);
    r.bank(5).ttbcr.set_silently(0);
    for (const row_t& w : rows) {
        // A revoke leaves the condition a new group of decisions: the owner is set on each.
        r.bank(5).condition.group()->deferral_owner = &owner;
        r.write(r.at(5, w.offset), w.value, w.bytes, true, w.debug);
        EXPECT_EQ(owner.deferred, w.revokes) << std::hex << w.offset;
        // The owner is declared after the rig and is therefore destroyed before it. Detaching it
        // keeps the group that is current at the end from pointing at a dead object.
        r.bank(5).condition.group()->deferral_owner = nullptr;
    }
}

TEST(SMMUv2ContextBankAccess, TlbStatusPollsUntilTheSyncIsDone) {
    cb_rig_t r;
    // The chance that a bus poll completes the sync is a percentage. Setting it to 0 or 100 takes
    // the random draw out of the test: at 0 a poll can be repeated without progress, at 100 the
    // first one finishes.
    r.bank_tlb->set_percent_tlbstatus_commits(0);
    r.write(r.at(5, 0x618), 0, 4);
    // The sync has to come after the invalidation, because it waits for what is already queued.
    // Until it is done, the status register at 0x7F4 reads 1.
    r.write(r.at(5, 0x7F0), 0, 4);
    EXPECT_EQ(r.read(r.at(5, 0x7F4), 4, true, true).value(), 1u) << "a debugger's look";
    EXPECT_EQ(r.read(r.at(5, 0x7F4), 4).value(), 1u) << "no commit drawn";
    // The bank's queue answers the register as the page does: a look, and a read that may commit.
    using queue_t = SMMU::tlb_invalidation_command_queue_t;
    // The look reports the state without moving it on. The advancing call takes a flag: false
    // leaves the outcome to the percentage, true commits regardless, as the second half of the
    // test shows with the percentage back at 0.
    EXPECT_EQ(queue_t::bank_sync_active(*r.bank_tlb, 5) & 1u, 1u);
    EXPECT_EQ(queue_t::advance_bank_sync(*r.bank_tlb, 5, false) & 1u, 1u) << "no commit drawn";
    EXPECT_EQ(queue_t::bank_sync_active(*r.bank_tlb, 6) & 1u, 0u) << "another bank's queue";
    r.bank_tlb->set_percent_tlbstatus_commits(100);
    EXPECT_EQ(r.read(r.at(5, 0x7F4), 4).value(), 0u) << "the bus read commits";
    // Completion is visible in two places, the status bit going to 0 and the bank's queue becoming
    // empty.
    EXPECT_TRUE(r.queued(5).empty());
    EXPECT_EQ(queue_t::bank_sync_active(*r.bank_tlb, 5) & 1u, 0u);
    r.write(r.at(5, 0x618), 0, 4);
    r.write(r.at(5, 0x7F0), 0, 4);
    r.bank_tlb->set_percent_tlbstatus_commits(0);
    EXPECT_EQ(queue_t::advance_bank_sync(*r.bank_tlb, 5, true) & 1u, 0u) << "forced, it commits";
    EXPECT_TRUE(r.queued(5).empty());
    // TLBSTATUS is read-only: a write is refused, yet heard as a write showing SACTIVE, with no
    // note; version 7 stage-2 banks have none.
    vp_testing::TraceListener written, refused;
    written.listen(r.file->accessor.register_write_string);
    refused.listen(r.file->accessor.register_disallowed_write_string);
    const std::string tail =
        "->SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ]";
    // The same refusal is reported to the debugger as ABORT and to the bus as OK. Both writes are
    // heard, which makes the two events asserted next.
    EXPECT_EQ(r.write(r.at(5, 0x7F4), 1, 4, true, true).status, 2u);
    EXPECT_EQ(r.write(r.at(5, 0x7F4), 1, 4).status, 1u);
    ASSERT_EQ(written.events.size(), 2u);
    for (const auto& e : written.events) {
        const std::string line = e.empty() ? std::string() : e[0];
        ASSERT_GE(line.size(), tail.size()) << line;
        // Compares the end of the line, since a transaction summary that differs between the two
        // writes stands in front. The length is asserted first so that the subtraction cannot
        // wrap.
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    }
    EXPECT_TRUE(refused.events.empty());
    cb_rig_t v7(7);
    // Status 1 here is the answer of a reserved word. A read of a write-only or missing register
    // would have given the debugger a 2.
    EXPECT_EQ(v7.read(v7.at(2, 0x7F4), 4, true, true).status, 1u);
}

// The fault status: write-one-to-clear at 0x058, restore at 0x05C, SS and Format never written.
TEST(SMMUv2ContextBankAccess, FaultStatusClearsAndRestores) {
    // In the first row, writing 2 to 0x40000006 clears that one bit and leaves 0x40000004. In the
    // second the stall bit 0x40000000 is written and survives, so this register cannot clear it. A
    // restore of all ones keeps 0x800001FE, and a restore of 0 does not remove a stall bit that
    // was set, so neither path can fake or lose a stall.
    struct row_t {
        uint32_t offset, before, written, after;
    } rows[] = {
        {0x058, 0x40000006, 0x00000002, 0x40000004},
        {0x058, 0x40000006, 0x40000000, 0x40000006},
        {0x05C, 0x00000000, 0xFFFFFFFF, 0x800001FE},
        {0x05C, 0x40000000, 0x00000000, 0x40000000},
    };
    for (const row_t& w : rows) {
        cb_rig_t r;
        r.bank(5).fsr.set_silently(w.before);
        EXPECT_EQ(r.write(r.at(5, w.offset), w.written, 4).status, 1u);
        EXPECT_EQ(r.bank(5).fsr.get(), w.after) << std::hex << w.offset << " " << w.written;
    }
    cb_rig_t r;
    r.bank(5).fsynr0.set_silently(0);
    r.write(r.at(5, 0x068), 0xFFFFFFFF, 4);
    // The mask spells out the bits FSYNR0 can hold. Anything outside it after a write of all ones
    // would mean that a reserved bit was stored.
    EXPECT_EQ(r.bank(5).fsynr0.get() & ~0x00FF0F7Fu, 0u) << "FSYNR0 keeps its valid bits";
    r.write(r.at(5, 0x010), 0x8, 4);
    EXPECT_EQ(r.bank(5).ttbcr2.get() & 0x8, 0u) << "TTBCR2 bit 3 is not kept";
}

// SMMU_CBn_SCTLR and SMMU_CBn_FSYNR1 of a bank through the bus, each access's lines as the
// register texts give them: SCTLR shows both stages' views of its value, "-" between them;
// FSYNR1 reads the syndrome a fault recorded, and a write leaves it 0 whatever is written.
TEST(SMMUv2ContextBankAccess, ControlAndSyndromeRegistersReadAndWriteAsTheirTexts) {
    // The two texts differ in a single bit. 0x41 is CFIE together with M, and 0x40 is CFIE alone,
    // so M goes from 1 to 0 in both the stage 1 and the stage 2 view. The number is decoded twice
    // because the register's layout depends on the bank's stage.
    const std::string sctlr_41 =
        "SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
        "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 ASIDPNE:0 "
        "UWXN:0 WXN:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:1 ]-SMMU_CBn_SCTLR_Stage2:[ "
        "WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 MemAttr:memattr_so "
        "BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 M:1 ]";
    const std::string sctlr_40 =
        "SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
        "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 ASIDPNE:0 "
        "UWXN:0 WXN:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:0 ]-SMMU_CBn_SCTLR_Stage2:[ "
        "WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 MemAttr:memattr_so "
        "BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 M:0 ]";
    // Each row states both registers after the access, not just the one addressed, so a write that
    // reached the neighbour would be caught. Writing 0x80000041 to SCTLR is the case with a
    // report: bit 31 does not stay, the register reads 0x41 as before, and the list of differing
    // fields is empty.
    struct row_t {
        const char* what;
        uint32_t offset;
        bool write;
        uint64_t value;
        unsigned bytes, beats;
        uint8_t bus, debug;
        uint64_t data;            // a read's data
        uint32_t sctlr, fsynr1;   // the bank's registers after the access
        std::string lines;
    } rows[] = {
        {"SCTLR read", 0x000, false, 0, 4, 1, 1, 1, 0x41, 0x41, 0x1234, "read: " + sctlr_41 + "->results:[ ]\n"},
        {"SCTLR write", 0x000, true, 0x40, 4, 1, 1, 1, 0, 0x40, 0x1234, "write: " + sctlr_40 + "->results:[ ]\n"},
        {"SCTLR write of a fixed bit", 0x000, true, 0x80000041, 4, 1, 1, 1, 0, 0x41, 0x1234,
         "write: " + sctlr_41 + "->results:[ ]\nwarning: Prior value: 0x00000041:-\n    " + sctlr_41 +
             "\nattempt to write 0x0000000080000041 with mask 0x00000000ffffffff\nand got 0x00000041 difference is (written value -> "
             "current value):-\n    \ncurrent value:-\n    " + sctlr_41 + "\n"},
        // Both views make a long line: the 600-character field keeps its first 599 characters.
        {"SCTLR pair of beats", 0x000, true, 0x40, 4, 2, 1, 2, 0, 0x41, 0x1234,
         "disallowed write: " + sctlr_41 + "->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ] \n"},
        {"FSYNR1 read", 0x06C, false, 0, 4, 1, 1, 1, 0x1234, 0x41, 0x1234,
         "read: SMMU_CBn_FSYNR1:[ ]->results:[ ]\n"},
        {"FSYNR1 write", 0x06C, true, 1, 4, 1, 1, 1, 0, 0x41, 0,
         "write: SMMU_CBn_FSYNR1:[ ]->results:[ ]\nwarning: Prior value: 0x00001234:-\n    SMMU_CBn_FSYNR1:[ ]\n"
         "attempt to write 0x0000000000000001 with mask 0x00000000ffffffff\nand got 0x00000000 difference is (written value -> "
         "current value):-\n    \ncurrent value:-\n    SMMU_CBn_FSYNR1:[ ]\n"},
        {"FSYNR1 write of 0", 0x06C, true, 0, 4, 1, 1, 1, 0, 0x41, 0, "write: SMMU_CBn_FSYNR1:[ ]->results:[ ]\n"},
        {"FSYNR1 byte write", 0x06D, true, 0xFF, 1, 1, 1, 2, 0, 0x41, 0x1234,
         "disallowed write: SMMU_CBn_FSYNR1:[ ]->results:[ is_faulting:0x1 is_non_updating:0x1 access_size_violation:1 ] "
         "(access-size violation)\n"},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            cb_rig_t r;
            r.bank(5).sctlr.set_silently(0x41);
            r.bank(5).fsynr1.set_silently(0x1234);  // as a recorded fault leaves it
            // Listening starts after the registers are planted, so the text holds the lines of the
            // one access under test.
            heard_lines_t heard(r.file->accessor);
            const auto got = w.write ? r.write(r.at(5, w.offset), w.value, w.bytes, true, debug, w.beats)
                                     : r.read(r.at(5, w.offset), w.bytes, true, debug, w.beats);
            EXPECT_EQ(got.status, debug ? w.debug : w.bus) << (debug ? "debugger" : "bus");
            EXPECT_EQ(heard.take(), w.lines) << (debug ? "debugger" : "bus");
            if (!w.write) {
                EXPECT_EQ(got.value(), w.data);
            }
            EXPECT_EQ(r.bank(5).sctlr.get(), w.sctlr);
            EXPECT_EQ(r.bank(5).fsynr1.get(), w.fsynr1);
            // This last read is made after the text was taken, so its own line does not disturb
            // the comparison.
            EXPECT_EQ(r.read(r.at(5, 0x06C), 4).value(), w.fsynr1) << "FSYNR1 reads what it holds";
        }
    }
}

// RESUME ends the bank's stalled transaction: 1 terminates, 0 retries; FSR loses SS; a fault
// left set is reported, SS or Format alone are not.
TEST(SMMUv2ContextBankAccess, ResumeEndsTheStalledTransaction) {
    // The outcome the waiting transaction receives is 1 for terminate and 2 for retry. It starts
    // at 0, so a resume that never arrived would be seen. The third row skips the clearing of FSR
    // and expects the warning, while the outcome is the same as in the first.
    struct row_t {
        uint32_t tnr;
        bool clear_first;
        int32_t outcome;
        bool warned;
    } rows[] = {{1, true, 1, false}, {0, true, 2, false}, {1, false, 1, true}};
    for (const row_t& w : rows) {
        cb_rig_t r;
        vp_testing::TraceListener warning;
        warning.listen(r.banks->warning_failed_to_clear_fsr_before_resuming);
        context_bank_t& b = r.bank(5);
        // Without the CFCFG bit the fault would not be held for a resume, and the rest of the test
        // would have no transaction to end. FSR is cleared next so that the fault recorded below
        // is the first one.
        b.sctlr.write(0x80 | 1);  // CFCFG: stall on a fault
        b.fsr.write(0);
        struct marks_t : SMMU::context_fault_marks_if {
            uint16_t own_context_bank() const override { return 5; }
            void mark_faulted(bool) override {}
            void mark_stalled(bool) override {}
            void mark_held_behind_stall(bool) override {}
        } tx;
        b.record_context_fault(tx, 2, 0x1000, 0, 0, 0, 0);
        int32_t outcome = 0;
        // Hands the bank a place to write the outcome. The value arrives later, during the write
        // to RESUME, so the variable has to stay alive until then.
        b.stalled.wait_for_resume(outcome, true);
        ASSERT_EQ(b.fsr.get() & 0x40000000u, 0x40000000u) << "stalled";
        if (w.clear_first)
            r.write(r.at(5, 0x058), 2, 4);
        // The fault bit has to be cleared before this write. The bank compares FSR at the moment
        // of the resume, so clearing it afterwards would come too late to avoid the warning.
        EXPECT_EQ(r.write(r.at(5, 0x008), w.tnr, 4).status, 1u);
        EXPECT_EQ(outcome, w.outcome);
        EXPECT_EQ(b.fsr.get() & 0x40000000u, 0u) << "SS cleared";
        EXPECT_EQ(warning.events.size(), w.warned ? 1u : 0u);
    }
    // Format alone left in FSR is no slip.
    cb_rig_t r;
    vp_testing::TraceListener warning;
    warning.listen(r.banks->warning_failed_to_clear_fsr_before_resuming);
    // 0x200 lies in the Format bits, not among the fault bits, so a resume finds nothing left
    // uncleared.
    r.bank(5).fsr.set_silently(0x200);
    r.write(r.at(5, 0x008), 1, 4);
    EXPECT_TRUE(warning.events.empty());
    EXPECT_EQ(r.read(r.at(5, 0x008), 4, true, true).status, 2u) << "RESUME is write-only";
}

TEST(SMMUv2ContextBankAccess, AddressTranslationOperationsLaunchAndRefuse) {
    cb_rig_t r;
    vp_testing::TraceListener queued, missing;
    queued.listen(r.file->ats.ats_cb_operation_queued);
    missing.listen(r.file->ats.ats_cb_operation_doesnt_exist);
    // The four operations lie 8 bytes apart from 0x800, so 0x810 is number 2, the index used in
    // the buffer below. The queued event carries the page address, 0x112345678 with its low 12
    // bits removed, while the buffer keeps the value as it was written.
    EXPECT_EQ(r.write(r.at(5, 0x810), 0x0000000112345678ull, 8).status, 1u);
    ASSERT_EQ(queued.events.size(), 1u);
    ASSERT_EQ(queued.events[0].size(), 5u);
    EXPECT_EQ(queued.events[0][1], std::to_string(0x112345000ull)) << "the page address";
    EXPECT_EQ(r.file->SMMU_CBn_ATS[5][2], 0x0000000112345678ull);
    // The event count at the end of the test confirms that this write launched nothing, besides
    // leaving the buffer as it was.
    r.write(r.at(5, 0x814), 1, 4);  // the upper word is ignored
    EXPECT_EQ(r.file->SMMU_CBn_ATS[5][2], 0x0000000112345678ull);
    // Reads of an operation register are refused; a debugger's leaves the buffer alone.
    const auto bus = r.read(r.at(5, 0x818), 8);
    EXPECT_EQ(bus.status, 1u);
    EXPECT_EQ(bus.value(), 0u);
    ASSERT_FALSE(missing.events.empty());
    ASSERT_EQ(missing.events.back().size(), 2u);
    EXPECT_EQ(missing.events.back()[0], "5");
    EXPECT_EQ(missing.events.back()[1], "Read of SMMU_CBn_ATS1UW but this is a write-only register.");
    // The rig's buffer is filled with 0xA5 bytes, so finding them again proves that the debugger's
    // read wrote no data. The bus read before it was given zeros instead.
    EXPECT_EQ(r.read(r.at(5, 0x818), 8, true, true).value(), 0xA5A5A5A5A5A5A5A5ull);
    // ATSR reads ACTIVE, refuses writes; a stage-2 bank has no operations.
    EXPECT_EQ(r.read(r.at(5, 0x8F0), 1).value(), 0u);
    EXPECT_EQ(r.write(r.at(5, 0x8F0), 1, 4).status, 1u);
    EXPECT_EQ(r.write(r.at(5, 0x8F0), 1, 4, true, true).status, 2u);
    // Bank 2 is one of the four stage-2-only banks. The bus master still sees OK; the refusal is
    // visible in the trace event and in the count of queued operations, which stays at 1.
    EXPECT_EQ(r.write(r.at(2, 0x818), 0x1000, 4).status, 1u);
    EXPECT_EQ(missing.events.back()[1],
              "SMMU_CBn_ATS1UW access but context bank is a stage 2 only bank, so there are no ATS operations.");
    EXPECT_EQ(queued.events.size(), 1u);
    // Version 8 with ATOSNS: none at all.
    cb_rig_t atosns(8, 0xE800FE30 | (1u << 26));
    vp_testing::TraceListener none;
    none.listen(atosns.file->ats.ats_cb_operation_doesnt_exist);
    // The feature bit is tested on a bank that could otherwise run the operation, so the refusal
    // can come only from ATOSNS.
    EXPECT_EQ(atosns.write(atosns.at(5, 0x800), 0x1000, 4).status, 1u);
    ASSERT_EQ(none.events.size(), 1u);
    ASSERT_EQ(none.events[0].size(), 2u);
    EXPECT_NE(none.events[0][1].find("not supported by the implementation."), std::string::npos);
    // Asked directly: each register by its name, the answer whatever anyone hears.
    const struct {
        cb_rig_t* rig;
        const char* name;
        uint16_t bank;
        bool exists;
        const char* text;
    } asked[] = {
        {&r, "SMMU_CBn_ATS1PR", 5, true, nullptr},
        {&r, "SMMU_CBn_ATSR", 2, false,
         "SMMU_CBn_ATSR access but context bank is a stage 2 only bank, so there are no ATS operations."},
        {&atosns, "SMMU_CBn_ATSR", 5, false,
         "SMMU_CBn_ATSR access but Address Translation Operations are not supported by the implementation."},
    };
    for (const auto& a : asked) {
        SCOPED_TRACE(a.name);
        vp_testing::TraceListener said;
        said.listen(a.rig->file->ats.ats_cb_operation_doesnt_exist);
        EXPECT_EQ(a.rig->file->check_cb_ats_available(a.name, a.bank), a.exists);
        // A null text stands for a register that exists, where nothing is to be announced. The
        // count is checked before the function is called again, since the second call may add an
        // event of its own.
        ASSERT_EQ(said.events.size(), a.text ? 1u : 0u);
        EXPECT_EQ(a.rig->file->check_cb_ats_available(a.name, a.bank), a.exists);
        if (a.text) {
            EXPECT_EQ(said.events[0][0], std::to_string(a.bank));
            EXPECT_EQ(said.events[0][1], a.text);
        }
    }
}

// The product's access check: a configuration fault ends through the owner before version 8
// and never after; the refusal is traced as the bank's pseudo-register.
// Every word of the banks' registers, read unheard (the quick path where it applies) and heard
// (the full way), answers the same data and status and asks the product the same question once,
// for each kind of bank, a secure and a missing one and one past the 128 banks, from either world,
// by bus and debugger. Each product shapes what the quick read must leave to the full way: no SES,
// GASRAE locking the non-secure world out of the stage-2 banks, an identification window over a
// bank's first words, a product that refuses or ignores every access, 64 KiB pages.
TEST(SMMUv2ContextBankAccess, UnheardAndHeardReadsAnswerAlike) {
    struct row_t {
        // The name is an owned string because some rows build theirs at run time from the version;
        // a pointer to such a temporary would dangle once the row was stored.
        std::string name;
        product_choice_t choice;
        bool gasrae;
    };
    std::vector<row_t> rows;
    for (uint32_t version : {7u, 8u})
        for (bool gasrae : {false, true})
            rows.push_back({"v" + std::to_string(version) + (gasrae ? " GASRAE" : ""),
                            cb_rig_t::choice(version, 0xE800FE30), gasrae});
    rows.push_back({"no SES", cb_rig_t::choice(8, 0xE800FE30 & ~0x80000000u), false});
    rows.push_back({"window", cb_rig_t::choice(8, 0xE800FE30), false});
    {
        // The window's place depends on the page count and page size, which a rig reports only
        // once it is built. This first rig is used for those numbers and then dropped. Three words
        // from 0x20 of bank 5 cover offsets 0x20 to 0x2B, so the reads cross from window to
        // registers and back.
        bus_rig_t probe(rows.back().choice);
        rows.back().choice.window_offset = (uint64_t(probe.file->num_pages()) + 5) * probe.file->page_size() + 0x20;
        rows.back().choice.window = {0x11111111, 0x22222222, 0x33333333};
    }
    rows.push_back({"fault", cb_rig_t::choice(8, 0xE800FE30), false});
    rows.back().choice.access_check = 1;
    rows.push_back({"ignore", cb_rig_t::choice(8, 0xE800FE30), false});
    rows.back().choice.access_check = 0;
    rows.push_back({"64 KiB pages", cb_rig_t::choice(8, 0xE800FE30), true});
    rows.back().choice.idr1 |= 1u << 31;
    std::vector<uint32_t> offsets;
    for (uint32_t offset = 0; offset < 0x80; offset += 4)
        offsets.push_back(offset);
    for (uint32_t offset : {0x1000u, 0x1034u, 0x8034u})  // past a 64 KiB page's first 4 KiB
        offsets.push_back(offset);
    for (const row_t& row : rows) {
        // A read the product lets through settles whether anyone listens; a product that refuses
        // every read would never let the quick path be tried.
        product_choice_t allowing = row.choice;
        // Every rig starts with an answer of 2, which lets accesses through, and is switched to
        // the row's own answer after the first read.
        allowing.access_check = 2;
        cb_rig_t r(allowing);
        r.read(r.at(5, 0x034), 4);
        // If either source might still be heard here, the reads below that count as quick would
        // take the full way, and the comparison would pass without having tested anything.
        ASSERT_FALSE(r.file->accessor.register_read.mayBeHeard());
        ASSERT_FALSE(r.file->accessor.register_read_string.mayBeHeard());
        r.product->set_access_check(row.choice.access_check);
        if (row.gasrae)
            r.file->SMMU_sCR1.cell.set_silently(r.file->SMMU_sCR1.value() | (1u << 24));
        for (unsigned n : {2u, 5u, 6u, 7u, 9u, 12u}) {
            context_bank_t& b = r.bank(n);
            // Each register in each bank gets a different full-width value. A quick read that
            // picked a neighbouring register, the wrong bank or the wrong half of a 64-bit one
            // would therefore return different data.
            uint64_t v = 0x0123456789ABCDEFull * (n + 1);
            for (smmuv3::register_storage_t* c : {&b.sctlr, &b.actlr, &b.ttbcr2, &b.ttbr0, &b.ttbr1, &b.ttbcr,
                                                  &b.contextidr, &b.prrr_mair0, &b.nmrr_mair1, &b.far, &b.fsynr0,
                                                  &b.fsynr1, &b.fsr})
                c->set_silently(v = v * 0x9E3779B97F4A7C15ull + n);
        }
        for (unsigned n : {2u, 5u, 6u, 7u, 9u, 12u, 20u, 130u})
            for (uint32_t offset : offsets)
                for (unsigned bytes : {4u, 8u})
                    for (unsigned how = 0; how < 8; ++how) {
                        // The eight values of how run through all combinations of world, initiator
                        // and the maintenance attribute, one bit for each.
                        const bool non_secure = how & 1, debug = how & 2, maintenance_bit = how & 4;
                        SCOPED_TRACE(::testing::Message()
                                     << row.name << " bank " << n << std::hex << " offset 0x" << offset << std::dec << " "
                                     << bytes << " bytes" << (non_secure ? " ns" : " s") << (debug ? " debug" : " bus")
                                     << (maintenance_bit ? " with the maintenance attribute" : ""));
                        // A plain read may carry the attribute; the bank's check hears the operation.
                        pv::TransactionAttributes attributes;
                        attributes.setBit(pv::TransactionAttributes::CACHE_MAINTENANCE, maintenance_bit);
                        // The attributes stick to the generator from one access to the next, which
                        // is why they are set on each turn and put back to the default after the
                        // loops. The reads built by hand further down do not go through the
                        // generator.
                        r.gen->setTransactionAttributes(attributes);
                        {
                            r.product->checks.clear();
                            const auto quick = r.read(r.at(n, offset), bytes, non_secure, debug);
                            const auto quick_checks = r.product->checks;
                            // The listener is created between the two reads, so the first is
                            // unheard and the second heard, with nothing else changed. The record
                            // of checks is copied before it and cleared after it, so that each
                            // list belongs to one read.
                            vp_testing::TraceListener lines;
                            lines.listen(r.file->accessor.register_read_string);
                            r.product->checks.clear();
                            const auto full = r.read(r.at(n, offset), bytes, non_secure, debug);
                            EXPECT_EQ(quick.data, full.data);
                            EXPECT_EQ(quick.status, full.status);
                            // Asking once is part of the contract: a quick path that tried, gave
                            // up and then ran the full path would show two checks here.
                            EXPECT_EQ(quick_checks.size(), 1u);
                            ASSERT_EQ(quick_checks.size(), r.product->checks.size());
                            for (std::size_t i = 0; i < quick_checks.size(); ++i) {
                                EXPECT_EQ(quick_checks[i].area, r.product->checks[i].area);
                                EXPECT_EQ(quick_checks[i].offset, r.product->checks[i].offset);
                                EXPECT_EQ(quick_checks[i].attributes, r.product->checks[i].attributes);
                                EXPECT_EQ(quick_checks[i].operation, r.product->checks[i].operation);
                            }
                        }
                    }
        r.gen->setTransactionAttributes(pv::TransactionAttributes());
        // A read's own operation reaches the product's check, maintenance marked, unheard as heard.
        for (ACE::ace_operation_t op : {ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid, ACE::ReadOnce}) {
            SCOPED_TRACE(::testing::Message() << row.name << " operation " << ACE::operationName(op));
            std::vector<smmuv2_test::chosen_product_t::check_t> asked[2];
            uint8_t data[2][4] = {};
            pv::Tx_Result outcome[2];
            for (int heard = 0; heard < 2; ++heard) {
                vp_testing::TraceListener lines;
                if (heard)
                    lines.listen(r.file->accessor.register_read_string);
                // Built by hand because the operation has to be chosen per read. Index 0 of the
                // arrays is the unheard run and index 1 the heard one.
                pv::TransactionRecord rec;
                pv::setTransactionAccessSize(rec, 4);
                rec.data = data[heard];
                rec.aceOperation = op;
                pv::TransactionAttributes ns;
                ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
                pv::ReadTransaction tx(r.file->smmu_base() + r.at(5, 0x000), &rec, &ns);
                r.product->checks.clear();
                r.file->bus_read(outcome[heard], tx);
                asked[heard] = r.product->checks;
            }
            ASSERT_EQ(asked[0].size(), 1u);
            ASSERT_EQ(asked[1].size(), 1u);
            EXPECT_EQ(asked[0][0].operation, asked[1][0].operation);
            EXPECT_EQ(asked[0][0].attributes, asked[1][0].attributes);
            // The three cache operations must arrive with the maintenance attribute set although
            // the transaction's own attributes do not have it. ReadOnce is the counter-example
            // that must arrive without.
            EXPECT_EQ(asked[0][0].attributes & pv::TransactionAttributes::CACHE_MAINTENANCE,
                      op == ACE::ReadOnce ? 0u : pv::TransactionAttributes::CACHE_MAINTENANCE);
            EXPECT_EQ(std::memcmp(data[0], data[1], 4), 0);
            EXPECT_EQ(outcome[0], outcome[1]);
        }
    }
}

// The line of every register of a bank page, read and written by the bus, for each kind of bank
// on versions 7 and 8: what a reader of the trace sees, pinned word for word.
TEST(SMMUv2ContextBankAccess, EveryBankRegisterLineMatchesItsGolden) {
    // The list covers the translation and fault registers, the invalidation block, the sync pair,
    // the translation operations with their status, one performance monitor word and the last word
    // of the first 4 KiB.
    std::vector<uint32_t> offsets;
    for (uint32_t o = 0; o < 0x80; o += 4)
        offsets.push_back(o);
    for (uint32_t o = 0x600; o < 0x640; o += 4)
        offsets.push_back(o);
    for (uint32_t o : {0x7F0u, 0x7F4u, 0x800u, 0x804u, 0x808u, 0x80Cu, 0x810u, 0x814u, 0x818u, 0x81Cu, 0x8F0u,
                       0xF00u, 0xFFCu})
        offsets.push_back(o);
    const struct {
        const char* kind;
        unsigned bank;
    } kinds[] = {{"stage 2", 2}, {"stage 1", 5}, {"64-bit", 6}, {"hypervisor", 7}, {"monitor", 9}};
    std::ostringstream out;
    for (uint32_t version : {7u, 8u}) {
        // One rig serves all banks and offsets of a version, and its registers keep what earlier
        // steps wrote. The text therefore depends on the order of the loops as well as on the
        // registers, and reordering the offsets or the banks would change the golden file.
        cb_rig_t r(version);
        vp_testing::TraceListener lines[6];
        lines[0].listen(r.file->accessor.register_read_string);
        lines[1].listen(r.file->accessor.register_disallowed_read_string);
        lines[2].listen(r.file->accessor.register_read_reserved);
        lines[3].listen(r.file->accessor.register_write_string);
        lines[4].listen(r.file->accessor.register_disallowed_write_string);
        lines[5].listen(r.file->accessor.register_write_reserved);
        static const char* const source[6] = {"read", "disallowed read", "read reserved",
                                              "write", "disallowed write", "write reserved"};
        // Writes the status, then drains the six listeners in a fixed order. Clearing them after
        // each access ties each line to the access that caused it.
        auto take = [&](const char* what, uint8_t status) {
            out << what << " status " << unsigned(status) << "\n";
            for (int i = 0; i < 6; ++i) {
                for (const auto& e : lines[i].events)
                    out << "  " << source[i] << ": " << (e.empty() ? "" : e[0]) << "\n";
                lines[i].events.clear();
            }
        };
        for (const auto& k : kinds) {
            context_bank_t& b = r.bank(k.bank);
            b.sctlr.set_silently(0x41);
            b.far.set_silently(0x1122334455667788ull);
            b.fsynr0.set_silently(0x12);
            b.contextidr.set_silently(0xABCD);
            for (uint32_t o : offsets) {
                std::ostringstream what;
                what << "v" << version << " " << k.kind << " bank " << k.bank << " 0x" << std::hex << std::setw(3)
                     << std::setfill('0') << o;
                // The read comes before the write, so it shows the value planted or left by
                // earlier steps, and the write of 0x5A5A5A5A cannot affect its own offset's read
                // line.
                take((what.str() + " read").c_str(), r.read(r.at(k.bank, o), 4).status);
                take((what.str() + " write 0x5a5a5a5a").c_str(), r.write(r.at(k.bank, o), 0x5A5A5A5A, 4).status);
            }
        }
    }
    expect_golden_text(out.str(), std::string(VP_SMMUV2_GOLDEN) + "/bank_register_lines.txt");
}

// With 64 KiB pages a bank's page spans 64 KiB: the bank is the address over 64 KiB, the words
// past the first 4 KiB are no register (never the next bank's), and the product's check sees the
// offset's low 12 bits.
// The product's identification window may lie over a bank page: its words answer there, read by
// the bus or a debugger, and the bank's other words are the bank's.
TEST(SMMUv2ContextBankAccess, AnIdentificationWindowOverABankPageAnswersFirst) {
    product_choice_t c = cb_rig_t::choice(8, 0xE800FE30);
    // Needed only to learn the page count and size, from which the window's address is computed
    // before the real rig is made.
    bus_rig_t probe(c);
    c.window_offset = (uint64_t(probe.file->num_pages()) + 5) * probe.file->page_size();
    c.window = {0x11111111, 0x22222222};
    bus_rig_t r(c);
    // This rig has no banks prepared for it, so the split and bank 5's type are set here. Without
    // them the non-secure reads below might be refused before they reach a register.
    r.file->SMMU_sCR1.cell.set_silently((r.file->SMMU_sCR1.value() & ~0xFFu) | 8);
    r.banks->bank(5).cbar.set_silently(0x00010005);
    r.banks->bank(5).sctlr.set_silently(0x41);
    r.banks->bank(5).contextidr.set_silently(0xABCD);
    for (bool debug : {false, true}) {
        EXPECT_EQ(r.read(c.window_offset, 4, true, debug).value(), 0x11111111u) << debug;
        EXPECT_EQ(r.read(c.window_offset + 4, 4, true, debug).value(), 0x22222222u) << debug;
        // The window holds two words, at 0x00 and 0x04 of the page. Offset 0x34 lies beyond them,
        // so the bank answers with its own CONTEXTIDR although SCTLR at 0x00 is hidden behind the
        // window.
        EXPECT_EQ(r.read(c.window_offset + 0x34, 4, true, debug).value(), 0xABCDu) << debug;
    }
}

// Banks set up with an SMMU_sCR1 other than the file's tell their world from their own: the file's
// split (8 non-secure banks) must not decide a read of banks whose own split is 3.
TEST(SMMUv2ContextBankAccess, BanksSetUpWithAnotherSmmuScr1TellTheirWorldFromIt) {
    cb_rig_t r;
    ASSERT_EQ(r.file->SMMU_sCR1.value() & 0xFF, 8u);
    // This register and the random state are lent to the second set of banks by address. Both are
    // declared before that set, so they outlive it.
    smmuv3::register_storage_t scr1(32);
    scr1.set_silently((r.file->SMMU_sCR1.value() & ~0xFFu) | 3);
    uint64_t random = SMMU::rand48_seed_state(0x5EED);
    // Starts from the environment of the rig's banks and changes two pointers, so the split is the
    // difference that matters between the two sets. With 3 here, banks 0 to 2 are non-secure and
    // bank 5 is secure, while the file's own register says 8.
    SMMU::context_bank_environment_t env = r.banks->environment();
    env.scr1 = &scr1;
    env.random = &random;
    SMMU::context_banks_t other;
    other.set_up(env);
    other.reset_all();
    for (unsigned n : {2u, 5u}) {
        // Set after the reset, which would otherwise undo it. The SCTLR values, 0x42 for bank 2
        // and 0x45 for bank 5, have no zero among them, so a refused read, which returns 0, cannot
        // be mistaken for an allowed one.
        other.bank(n).cbar.set_silently(0x00010000 | n);
        other.bank(n).sctlr.set_silently(0x40 | n);
        r.bank(n).sctlr.set_silently(0x40 | n);
    }
    struct row_t {
        const char* what;
        bool own_banks;
        unsigned bank;
        bool non_secure;
        bool allowed;
    } rows[] = {
        {"own banks: bank 5 is non-secure", true, 5, true, true},
        {"other banks: bank 2 is non-secure", false, 2, true, true},
        {"other banks: bank 5 is the secure world's", false, 5, true, false},
        {"other banks: bank 5, secure world", false, 5, false, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        SMMU::context_banks_t& banks = row.own_banks ? *r.banks : other;
        // Points the file at the chosen banks but leaves the TLB the same. The file's SMMU_sCR1
        // still says 8 throughout, which is what would let a read decided by the wrong register be
        // noticed.
        r.file->set_bank_registers(&banks, r.bank_tlb.get());
        for (int round = 0; round < 2; ++round) {  // the second read after the first settled any listener
            const auto got = r.read(r.at(row.bank, 0x000), 4, row.non_secure);
            EXPECT_EQ(got.value(), row.allowed ? banks.bank(row.bank).sctlr.get() : 0u) << round;
        }
    }
    // The second set of banks is destroyed before the rig, so the file is given its own banks back
    // before that happens.
    r.file->set_bank_registers(r.banks.get(), r.bank_tlb.get());
}

// A product without the security extensions: SMMU_sCR1 reads 0 after reset whatever is written, so
// NSNUMCBO stays 0, yet every bank is the non-secure world's and takes its writes, from either
// world, and its invalidations carry its VMID for the non-secure side.
TEST(SMMUv2ContextBankAccess, BanksOfAProductWithoutSecurityExtensionsTakeTheirWrites) {
    bus_rig_t r(cb_rig_t::choice(8, 0xE800FE30 & ~0x80000000u));
    // The reset comes after construction with the changed feature word, and the later reads of
    // SMMU_sCR1 rely on it.
    r.file->reset();
    for (bool non_secure : {true, false}) {
        EXPECT_EQ(r.write(0x004, 8, 4, non_secure).status, 1u);
        EXPECT_EQ(r.read(0x004, 4, non_secure).value(), 0u) << "SMMU_sCR1 from " << non_secure;
    }
    const auto at = [&](unsigned n, uint32_t offset) {
        return (uint64_t(r.file->num_pages()) + n) * r.file->page_size() + offset;
    };
    r.banks->bank(5).cbar.set_silently(0x00010005);  // stage 1, VMID 5
    for (unsigned n : {4u, 5u, 12u, 15u}) {  // stage-1-capable banks, whose CONTEXTIDR is writable
        for (bool non_secure : {true, false}) {
            for (bool debug : {false, true}) {
                SCOPED_TRACE(testing::Message() << "bank " << n << " ns " << non_secure << " debug " << debug);
                // The bank, the world and the initiator each contribute a different digit: bank 5,
                // non-secure, by a debugger gives 0x511. No two turns write the same value, so a
                // write that was dropped cannot be hidden by what an earlier one left.
                const uint32_t value = 0x100 * n + 0x10 * non_secure + debug;
                heard_lines_t h(*r.file);
                EXPECT_EQ(r.write(at(n, 0x034), value, 4, non_secure, debug).status, 1u);
                EXPECT_EQ(r.banks->bank(n).contextidr.get(), value);
                EXPECT_EQ(r.read(at(n, 0x034), 4, non_secure, debug).value(), value);
                EXPECT_EQ(h.take().find("NS_REGISTER_ACCESS_TO_SECURE_BANK"), std::string::npos);
            }
        }
    }
    // Issued from the secure world on purpose. The command must still be the one for a non-secure
    // bank, with VMID 5 and the non-secure mark, because the bank decides that and not the caller.
    ASSERT_EQ(r.write(at(5, 0x618), 0, 4, false).status, 1u);
    const auto& items = r.bank_tlb->queues().queue(SMMU::kFirstBankQueue + 5).items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().command.command, SMMU::tlbi_vmids1) << command_text(items.front().command);
    EXPECT_EQ(items.front().command.vmid, 5u);
    EXPECT_TRUE(items.front().command.ns);
}

TEST(SMMUv2ContextBankAccess, SixtyFourKibPagesHoldOneBankEach) {
    product_choice_t c = cb_rig_t::choice(8, 0xE800FE30);
    // Bit 31 of IDR1 selects 64 KiB pages. The assertion after construction makes sure the change
    // took effect, since the addresses below are computed with a literal 0x10000.
    c.idr1 |= 1u << 31;
    bus_rig_t r(c);
    ASSERT_EQ(r.file->page_size(), 0x10000u);
    r.file->SMMU_sCR1.cell.set_silently((r.file->SMMU_sCR1.value() & ~0xFFu) | 8);
    r.bank_tlb->set_context_bank_split(8, 16);
    r.banks->bank(5).cbar.set_silently(0x00010005);
    r.banks->bank(6).cbar.set_silently(0x00010006);
    auto at = [&](unsigned n, uint32_t offset) { return (uint64_t(r.file->num_pages()) + n) * 0x10000 + offset; };
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "bus");
        EXPECT_EQ(r.write(at(5, 0x034), 0x55, 4, true, debug).status, 1u);
        EXPECT_EQ(r.write(at(6, 0x034), 0x66, 4, true, debug).status, 1u);
        EXPECT_EQ(r.banks->bank(5).contextidr.get(), 0x55u);
        EXPECT_EQ(r.banks->bank(6).contextidr.get(), 0x66u);
        // The low 12 bits of all three offsets are 0x034, the offset of CONTEXTIDR, which holds
        // 0x55 at this point. A read that dropped the upper offset bits would return 0x55 in place
        // of 0.
        for (uint32_t offset : {0x1034u, 0x8034u, 0xF034u}) {
            r.product->checks.clear();
            const auto got = r.read(at(5, offset), 4, true, debug);
            EXPECT_EQ(got.status, 1u) << std::hex << offset;
            EXPECT_EQ(got.value(), 0u) << std::hex << offset;
            ASSERT_EQ(r.product->checks.size(), 1u);
            // The product's check is told 0x034 for each of the three, so a product cannot tell
            // these words from the real register by the offset alone.
            EXPECT_EQ(r.product->checks[0].offset, 0x034u) << std::hex << offset;
        }
        EXPECT_EQ(r.read(at(5, 0x034), 4, true, debug).value(), 0x55u);
        EXPECT_EQ(r.read(at(6, 0x034), 4, true, debug).value(), 0x66u);
    }
    // The invalidation registers lie at their own offsets of the 64 KiB page.
    r.write(at(5, 0x610), 0x7, 4, true);
    EXPECT_EQ(r.bank_tlb->queues().queue(SMMU::kFirstBankQueue + 5).items().size(), 1u);
    EXPECT_TRUE(r.bank_tlb->queues().queue(SMMU::kFirstBankQueue + 6).items().empty());
    // The bank half ends NUMPAGE pages of 64 KiB past the global half: bank 200 is a missing bank,
    // the page past the last bank lies out of range.
    EXPECT_EQ(r.read(at(200, 0), 4, true, true).status, 2u);
    EXPECT_EQ(r.read(at(r.file->num_pages() - 1, 0), 4, true, true).status, 2u);
    // The bank half has as many pages as the global half, so page 255 is the last one and is
    // refused as a missing bank. Page 256 is outside the register file and ends in a decode abort,
    // even on the bus where a missing bank answers OK.
    EXPECT_EQ(r.read(at(r.file->num_pages(), 0), 4, true).status, uint8_t(pv::Tx_Result::DECODEABORT));
}

// A change of page size moves every bank page for every reader: unheard reads (the quick way) and
// heard ones find bank 5 at its new page, and its old page is what the new layout puts there (a
// global page reading zero without a line, or past the register file). Heard reads are pinned
// by their text after the transaction summary.
TEST(SMMUv2ContextBankAccess, APageSizeChangeMovesTheBankPagesForEveryReader) {
    cb_rig_t r;
    r.bank(5).sctlr.set_silently(0x41);
    r.bank(5).contextidr.set_silently(0xABCD);
    r.bank(5).ttbr0.set_silently(0x00AB000012345000ull);
    // The assertion that follows has to hold for the unheard reads of this test to take the quick
    // way.
    r.read(r.at(5, 0x034), 4);  // the first read settles whether anyone listens
    ASSERT_FALSE(r.file->accessor.register_read_string.mayBeHeard());
    vp_testing::TraceListener pagesize;
    pagesize.listen(r.file->changed_PAGESIZE);
    // Both views of the bank's SCTLR.
    const char* const kSctlr =
        "SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
        "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 ASIDPNE:0 "
        "UWXN:0 WXN:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:1 ]-SMMU_CBn_SCTLR_Stage2:[ "
        "WACFG:waracfg_use_trans RACFG:waracfg_use_trans SHCFG:shcfg_use_trans FB:0 MemAttr:memattr_so "
        "BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:1 CFRE:0 E:0 AFFD:0 M:1 ]->results:[ ]";
    // Rows with the same page size stand together, as a change is made when this column differs
    // from the row before. The last row works out as follows: with 64 KiB pages bank 5 was at 261
    // * 0x10000 = 0x1050000, but with 4 KiB pages the file ends after 512 pages at 0x200000, so
    // the old address is past its end.
    struct row_t {
        bool large;      // the page size set
        bool new_page;   // bank 5's page in the new layout, else in the old one
        uint32_t offset;
        unsigned bytes;
        uint64_t value;
        uint8_t status;
        const char* line;  // of a heard read; "" for none
    } rows[] = {
        {true, true, 0x000, 4, 0x41, 1, kSctlr},
        {true, true, 0x034, 4, 0xABCD, 1, "SMMU_CBn_CONTEXTIDR:[ PROCID:0x0000ab ASID:0xcd ]->results:[ ]"},
        {true, true, 0x020, 8, 0x00AB000012345000ull, 1,
         "SMMU_CBn_TTBR:[ ASID16:0x00ab BaseAddress48:0x000012345000 ASID8:171 BaseAddress40:0x0012345000 ]"
         "->results:[ ]"},
        {true, false, 0x000, 4, 0, 1, ""},
        {true, false, 0x034, 4, 0, 1, ""},
        {false, true, 0x000, 4, 0x41, 1, kSctlr},
        {false, true, 0x034, 4, 0xABCD, 1, "SMMU_CBn_CONTEXTIDR:[ PROCID:0x0000ab ASID:0xcd ]->results:[ ]"},
        // Past the register file: refused, with its report on the error stream only.
        {false, false, 0x000, 4, 0, uint8_t(pv::Tx_Result::DECODEABORT), ""},
    };
    bool large = false;
    uint64_t old_page = 0;
    for (const row_t& w : rows) {
        if (w.large != large) {
            // The old address must be taken before the size changes, because the address helper
            // follows the new layout straight away. For the first change this keeps 0x105000,
            // which in the 64 KiB layout falls in the middle of the global half, where it reads
            // zero.
            old_page = r.at(5, 0);
            r.file->set_page_size(w.large);
            large = w.large;
            ASSERT_FALSE(pagesize.events.empty());
            // The change is announced with the new setting, 1 for large pages, and bit 31 of IDR1
            // follows, so software reading the register agrees with the layout.
            EXPECT_EQ(pagesize.events.back(), (std::vector<std::string>{large ? "1" : "0"}));
            EXPECT_EQ(r.file->SMMU_IDR1 >> 31, large ? 1u : 0u);
        }
        const uint64_t at = (w.new_page ? r.at(5, 0) : old_page) + w.offset;
        // Four reads for each row: unheard and heard, by bus and by debugger. The value and the
        // status must be the same in all four; the line exists for the heard ones.
        for (unsigned how = 0; how < 4; ++how) {
            const bool heard = how & 1, debug = how & 2;
            SCOPED_TRACE(::testing::Message() << (large ? "64 KiB" : "4 KiB") << (w.new_page ? " new" : " old")
                                              << " page 0x" << std::hex << w.offset << std::dec << " " << w.bytes
                                              << " bytes" << (heard ? " heard" : " unheard")
                                              << (debug ? " debug" : " bus"));
            heard_lines_t lines(*r.file, heard);
            const auto got = r.read(at, w.bytes, true, debug);
            EXPECT_EQ(got.value(), w.value) << std::hex << got.value();
            EXPECT_EQ(got.status, w.status);
            if (heard) {
                EXPECT_EQ(lines.tail(), w.line);
            }
        }
    }
}

TEST(SMMUv2ContextBankAccess, ConfigurationFaultOfTheAccessCheck) {
    for (uint32_t version : {7u, 8u}) {
        cb_rig_t r(version);
        r.product->set_access_check(1);
        vp_testing::TraceListener denied;
        denied.listen(r.file->denied_access_due_to_imp_def_reason);
        // Version 7 hands a bus access to the owner as a configuration access fault (the model
        // answers it); version 8 answers OK itself.
        EXPECT_EQ(r.write(r.at(5, 0), 1, 4).status, 1u) << version;
        EXPECT_EQ(r.read(r.at(5, 0), 4).status, 1u) << version;
        const std::vector<std::string> told =
            version == 7 ? std::vector<std::string>{"caf:write", "caf:read"} : std::vector<std::string>{};
        EXPECT_EQ(r.file->calls, told) << version;
        ASSERT_FALSE(denied.events.empty());
        ASSERT_EQ(denied.events[0].size(), 2u);
        EXPECT_EQ(denied.events[0][1], "Config fault: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]");
    }
    // The check hears of the page offset, a debugger (bit 18), cache maintenance (bit 19) and the
    // operation.
    cb_rig_t r;
    uint8_t data[4] = {};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = data;
    pv::TransactionAttributes ns;
    ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
    // Both operations go through the debugger's write, so bit 18 is set in each. CleanInvalid also
    // brings bit 19, which makes the two-bit field 3, while WriteNoSnoop leaves it at 1.
    for (ACE::ace_operation_t op : {ACE::CleanInvalid, ACE::WriteNoSnoop}) {
        rec.aceOperation = op;
        pv::WriteTransaction tx(r.file->smmu_base() + r.at(5, 0x034), &rec, &ns);
        pv::Tx_Result result;
        r.file->debug_write(result, tx);
        ASSERT_FALSE(r.product->checks.empty());
        const auto& c = r.product->checks.back();
        EXPECT_EQ(c.area, SMMU::imp_def_if::cb_area);
        EXPECT_EQ(c.offset, 0x034u);
        EXPECT_EQ((c.attributes >> 18) & 3, op == ACE::CleanInvalid ? 3u : 1u) << ACE::operationName(op);
    }
}

// The product's check of a bank page, by its three answers: 0 ignores the access, 1 makes it a
// configuration fault, anything else lets it reach the register. A refused write leaves the
// register as it was and is told as SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS with the value 0.
TEST(SMMUv2ContextBankAccess, TheProductsCheckRefusesOrAllowsABankAccess) {
    // The rows pair each answer with both directions and both initiators for the refusals. The
    // note starts with "Config fault" for 1 and "Ignored" for 0, and the results in the heard line
    // differ as well: a fault is marked as faulting, an ignored access merely as non-updating.
    struct row_t {
        unsigned answer;
        bool write, debug;
        uint8_t status;
        const char* note;  // the denied-access text, "" when nothing is denied
        const char* heard;
    };
    const char* const kFault = "Config fault: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]";
    const char* const kIgnored = "Ignored: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]";
    const char* const kFaultWrite = "disallowed write: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"
                                    "->results:[ is_faulting:0x1 is_non_updating:0x1 force_fault:1 ] (violation)\n";
    const char* const kFaultRead = "disallowed read: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"
                                   "->results:[ is_faulting:0x1 is_non_updating:0x1 force_fault:1 ] (violation)\n";
    const char* const kIgnoredWrite = "disallowed write: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"
                                      "->results:[ is_non_updating:0x1 write_ignored:1 ]\n";
    const char* const kIgnoredRead = "disallowed read: SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS:[ All:0x00000000 ]"
                                     "->results:[ is_non_updating:0x1 read_as_zero:1 ]\n";
    const row_t rows[] = {
        {1, true, false, 1, kFault, kFaultWrite},
        {1, true, true, 2, kFault, kFaultWrite},
        {1, false, false, 1, kFault, kFaultRead},
        {1, false, true, 2, kFault, kFaultRead},
        {0, true, false, 1, kIgnored, kIgnoredWrite},
        {0, true, true, 2, kIgnored, kIgnoredWrite},
        {0, false, false, 1, kIgnored, kIgnoredRead},
        {0, false, true, 2, kIgnored, kIgnoredRead},
        {2, true, false, 1, "", "write: SMMU_CBn_CONTEXTIDR:[ PROCID:0x000012 ASID:0x34 ]->results:[ ]\n"},
        {2, false, true, 1, "", "read: SMMU_CBn_CONTEXTIDR:[ PROCID:0x0000ab ASID:0xcd ]->results:[ ]\n"},
    };
    for (const row_t& w : rows) {
        SCOPED_TRACE(::testing::Message() << "answer " << w.answer << (w.write ? " write" : " read")
                                          << (w.debug ? " debug" : " bus"));
        cb_rig_t r;
        r.bank(5).contextidr.set_silently(0xABCD);
        r.product->set_access_check(w.answer);
        vp_testing::TraceListener denied;
        denied.listen(r.file->denied_access_due_to_imp_def_reason);
        heard_lines_t lines(*r.file);
        const auto got = w.write ? r.write(r.at(5, 0x034), 0x1234, 4, true, w.debug)
                                 : r.read(r.at(5, 0x034), 4, true, w.debug);
        EXPECT_EQ(got.status, w.status);
        if (!w.write) {
            EXPECT_EQ(got.value(), w.answer > 1 ? 0xABCDu : 0u);
        }
        // CONTEXTIDR is 0xABCD before each access and the write carries 0x1234. The register may
        // take the new value in one combination alone, an allowed write.
        EXPECT_EQ(r.bank(5).contextidr.get(), w.write && w.answer > 1 ? 0x1234u : 0xABCDu);
        ASSERT_FALSE(r.product->checks.empty());
        EXPECT_EQ(r.product->checks.back().area, SMMU::imp_def_if::cb_area);
        EXPECT_EQ(r.product->checks.back().offset, 0x034u);
        EXPECT_EQ(denied.events.empty() ? "" : denied.events.back().at(1), w.note);
        EXPECT_EQ(lines.take(), w.heard);
    }
    // The operation asked is the caller's: the bank pages name check_cb_access, another caller
    // another check; an allowed access leaves the record as it was.
    cb_rig_t r;
    uint8_t data[4] = {};
    pv::TransactionRecord record;
    pv::setTransactionAccessSize(record, 4);
    record.data = data;
    pv::WriteTransaction tx(r.file->smmu_base() + r.at(5, 0x034), &record, nullptr);
    // The operation is a pointer to a member function, so the same refusal logic serves any page.
    // The product's record of the area proves that the one passed in was called.
    for (const auto check : {&SMMU::imp_def_if::check_cb_access, &SMMU::imp_def_if::check_gr1_access}) {
        for (unsigned answer : {0u, 1u, 2u}) {
            r.product->set_access_check(answer);
            r.product->checks.clear();
            // A fresh record for each answer, because a refusal adds bits to its results word and
            // the comparison below needs to start from 0.
            SMMU::register_access_t a;
            a.transaction = &tx;
            a.is_read = false;
            // A refusal ends the access by throwing its results word; an allowed one returns.
            bool thrown = false;
            try {
                r.file->check_cb_imp_def_access(true, a, check);
            } catch (const reason_codes::results_t_tmpl_namespace::results_t_with_accessors& refused) {
                thrown = true;
                EXPECT_EQ(refused.results(), a.results) << answer;
            }
            EXPECT_EQ(thrown, answer <= 1) << answer;
            // The words match the results in the heard lines. 0xC2000000 is faulting, non-updating
            // and force_fault; 0x40000002 is non-updating with the write ignored; 0 is an allowed
            // access. The thrown object must carry the same word as the record, so a catcher may
            // use either.
            EXPECT_EQ(a.results, answer == 1 ? 0xC2000000u : answer == 0 ? 0x40000002u : 0u) << answer;
            ASSERT_EQ(r.product->checks.size(), 1u);
            EXPECT_EQ(r.product->checks[0].area, check == &SMMU::imp_def_if::check_cb_access
                                                     ? SMMU::imp_def_if::cb_area
                                                     : SMMU::imp_def_if::gr1_area);
            EXPECT_EQ((r.product->checks[0].attributes >> 18) & 1, 1u);  // the debugger's bit
        }
    }
}

// A bank register's quick read hears a listener from the next read on, and is quiet again once it
// goes; the value is the same whichever way the read takes.
TEST(SMMUv2ContextBankAccess, ReadsAreHeardFromTheMomentSomebodyListens) {
    cb_rig_t r;
    r.bank(5).sctlr.set_silently(0x00C00061);
    r.read(r.at(5, 0x034), 4);  // the first read settles whether anyone listens
    auto& lines_source = r.file->accessor.register_read_string;
    // The second round repeats the first after the listener has gone. Its opening assertion is the
    // one that shows the source has become quiet again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(lines_source.mayBeHeard());
        EXPECT_EQ(r.read(r.at(5, 0x000), 4).value(), 0x00C00061u);
        vp_testing::TraceListener lines;
        lines.listen(lines_source);
        EXPECT_EQ(r.read(r.at(5, 0x000), 4).value(), 0x00C00061u);
        EXPECT_EQ(r.read(r.at(5, 0x000), 4, true, true).value(), 0x00C00061u);
        // One line for the bus read and one for the debugger's. The read made before listening
        // must not appear, and neither access may be heard twice.
        EXPECT_EQ(lines.events.size(), 2u);
        // The listener is taken off by hand at a known point, and clearing its pointer afterwards
        // leaves it with no source on record.
        lines.ec->UnregisterCallback(&vp_testing::TraceListener::on, &lines);
        lines.ec = nullptr;
    }
}

// Every bank register that prints through one layout, read (or, written only, written) through the
// bus with a value of its own in its storage: the data, and the line's register text and results
// as the printer rows say, field by field.
TEST(SMMUv2ContextBankAccess, EveryBankRegistersLineFollowsItsPrinterRow) {
    cb_rig_t r;
    context_bank_t& b5 = r.bank(5);
    context_bank_t& b6 = r.bank(6);
    // The values are chosen so that the fields differ in the printed line. 0x4002C035 has bits 30
    // and 14 for the two NSCFG fields, 5 in bits 17:15 for SEP, bit 5 for TBI0, bit 4 for AS and 5
    // in bits 2:0 for PASize, while TBI1 stays 0.
    b5.actlr.set_silently(0xDEADBEEF);
    b6.ttbcr2.set_silently(0x4002C035);
    b5.contextidr.set_silently(0x00ABCDEF);
    b5.prrr_mair0.set_silently(0x12345678);
    b5.nmrr_mair1.set_silently(0x9ABCDEF0);
    // IPAFAR is not planted. Its row still expects 0x334455667788, since without nesting that
    // register shows this address, with the low 12 bits printed as SharedWithFAR.
    b5.far.set_silently(0x1122334455667788ull);
    b5.fsynr0.set_silently(0x00050F7E);
    b5.fsr.set_silently(0xC00001FE);  // Format as the bank's format reads it
    // Format is supplied when the register is read and not stored here. Bank 6 holds 0x80000006
    // and reads 0x80000406, because format 2 placed at bits 10:9 adds 0x400.
    b6.fsr.set_silently(0x80000006);
    b5.ttbr0.set_silently(0x00AB000012345000ull);
    r.read(r.at(5, 0x03C), 4);  // the first read settles whether anyone listens
    // Readable registers are planted and read; write-only ones are written and judged by the line
    // alone. For the 64-bit TLBIVAL, 0x1234000ABCDEF123 prints ASID 0x1234 and page number
    // 0x00abcdef123, and the bank's 64-bit type is what picks that layout over the 32-bit one.
    struct row_t {
        const char* what;
        unsigned bank;
        uint32_t offset;
        unsigned bytes;
        bool write;
        uint64_t value;  // written
        uint64_t data;   // read
        const char* line;
    } rows[] = {
        {"ACTLR", 5, 0x004, 4, false, 0, 0xdeadbeef,
         "SMMU_CBn_ACTLR:[ All:0xdeadbeef ]->results:[ ]"},
        {"TTBCR2 of the 64-bit bank", 6, 0x010, 4, false, 0, 0x4002c035,
         "SMMU_CBn_TTBCR2:[ NSCFG1:1 SEP:sep_bit47 NSCFG0:1 TBI1:0 TBI0:1 AS:1 "
         "PASize:addrsize_48_bits ]->results:[ ]"},
        {"CONTEXTIDR", 5, 0x034, 4, false, 0, 0xabcdef,
         "SMMU_CBn_CONTEXTIDR:[ PROCID:0x00abcd ASID:0xef ]->results:[ ]"},
        {"PRRR_MAIR0", 5, 0x038, 4, false, 0, 0x12345678,
         "SMMU_CBn_PRRR_MAIR0:[ All:0x12345678 ]->results:[ ]"},
        {"NMRR_MAIR1", 5, 0x03C, 4, false, 0, 0x9abcdef0,
         "SMMU_CBn_NMRR_MAIR1:[ All:0x9abcdef0 ]->results:[ ]"},
        {"FAR", 5, 0x060, 8, false, 0, 0x1122334455667788,
         "SMMU_CBn_FAR:[ FADDR:0x1122334455667788 ]->results:[ ]"},
        {"FSYNR0", 5, 0x068, 4, false, 0, 0x50f7e,
         "SMMU_CBn_FSYNR0:[ S1CBNDX:5 AFR:1 PTWF:1 ATOF:1 NSATTR:1 IND:1 PNU:1 WNR:1 S1PTWF:1 "
         "NESTED:1 PLVL:2 ]->results:[ ]"},
        {"FSR, short-descriptor format", 5, 0x058, 4, false, 0, 0xc00003fe,
         "SMMU_CBn_FSR:[ MULTI:1 SS:1 Format:1 UUT:1 ASF:1 TLBLKF:1 TLBMCF:1 EF:1 PF:1 AFF:1 TF:1 "
         "]->results:[ ]"},
        {"FSR of the 64-bit bank", 6, 0x058, 4, false, 0, 0x80000406,
         "SMMU_CBn_FSR:[ MULTI:1 Format:2 AFF:1 TF:1 ]->results:[ ]"},
        {"IPAFAR without nesting", 5, 0x070, 8, false, 0, 0x334455667788,
         "SMMU_CBn_IPAFAR:[ FADDR:0x334455667[000] SharedWithFAR:0x788 ]->results:[ ]"},
        {"TTBR0", 5, 0x020, 8, false, 0, 0xab000012345000,
         "SMMU_CBn_TTBR:[ ASID16:0x00ab BaseAddress48:0x000012345000 ASID8:171 "
         "BaseAddress40:0x0012345000 ]->results:[ ]"},
        {"TLBSTATUS", 5, 0x7F4, 4, false, 0, 0x0,
         "SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ ]"},
        {"ATSR", 5, 0x8F0, 4, false, 0, 0x0,
         "SMMU_CBn_ATSR:[ ACTIVE:0 ]->results:[ ]"},
        {"performance monitor", 5, 0xF00, 4, false, 0, 0x0,
         "SMMU_CBn_UNIMPLEMENTED_PERFORMANCE:[ Dummy:0x00000000 ]->results:[ is_non_updating:0x1 "
         "read_as_zero:1 ]"},
        {"RESUME", 5, 0x008, 4, true, 1, 0,
         "SMMU_CBn_RESUME:[ TnR:1 ]->results:[ ]"},
        {"TLBIASID, 16-bit ASID", 6, 0x610, 4, true, 0x1234, 0,
         "SMMU_CBn_TLBIASID:[ ASID16:0x1234 ASID8:0x34 ]->results:[ ]"},
        {"TLBIVA, 32-bit", 5, 0x600, 4, true, 0x12345678, 0,
         "SMMU_CBn_TLBIVA_32:[ Address31_12:0x12345 ASID:0x78 ]->results:[ ]"},
        {"TLBIVAA, 32-bit", 5, 0x608, 4, true, 0x12345678, 0,
         "SMMU_CBn_TLBIVAAL_32:[ Address31_12:0x12345 ]->results:[ ]"},
        {"TLBIVAL, 64-bit", 6, 0x620, 8, true, 0x1234000ABCDEF123ull, 0,
         "SMMU_CBn_TLBIVA_64:[ ASID16:0x1234 ASID8:0x34 Address55_12:0x00abcdef123 ]->results:[ ]"},
        {"TLBIVAAL, 64-bit", 6, 0x628, 8, true, 0x00000ABCDEF12345ull, 0,
         "SMMU_CBn_TLBIVAAL_64:[ Address55_12:0xabcdef12345 ]->results:[ ]"},
        {"TLBIIPAS2", 2, 0x630, 8, true, 0xABCDEF123ull, 0,
         "SMMU_CBn_TLBIIPAS2:[ Address47_12:0xabcdef123 ]->results:[ ]"},
        {"TLBIIPAS2L", 2, 0x638, 8, true, 0x1, 0,
         "SMMU_CBn_TLBIIPAS2L:[ Address47_12:0x000000001 ]->results:[ ]"},
        {"TLBIVA upper word", 5, 0x604, 4, true, 0x55, 0,
         "SMMU_CBn_TLBInvalidate_BadAddress_32:[ All:0x00000000 ]->results:[ is_faulting:0x1 "
         "is_non_updating:0x1 ]"},
        {"TLBIVA upper word, 8 bytes", 5, 0x604, 8, true, 0x55, 0,
         "SMMU_CBn_TLBInvalidate_BadAddress_64:[ All:0x0000000000000000 ]->results:[ "
         "is_faulting:0x1 is_non_updating:0x1 ]"},
        {"ATS1PR upper word: a word of its own for the access", 5, 0x804, 4, true, 0x55, 0,
         "SMMU_CBn_IGNORED:[ All:0x00000055 ]->results:[ ]"},
    };
    // All rows share one rig, so the listener is created anew for each row and hears that row's
    // access alone.
    for (const row_t& w : rows) {
        SCOPED_TRACE(w.what);
        heard_lines_t lines(*r.file);
        const auto got =
            w.write ? r.write(r.at(w.bank, w.offset), w.value, w.bytes) : r.read(r.at(w.bank, w.offset), w.bytes);
        // The status is 1 even for the rows that are refused, such as the upper word of TLBIVA.
        // For those the refusal is to be found in the results part of the line.
        EXPECT_EQ(got.status, 1u);
        if (!w.write) {
            EXPECT_EQ(got.value(), w.data) << std::hex << got.value();
        }
        EXPECT_EQ(lines.tail(), w.line);
    }
}

// The upper word of an operation register takes the write into a word of the access's own: the
// line shows what was written and nothing is reported as lost; the next write starts from 0.
TEST(SMMUv2ContextBankAccess, OperationUpperWordTakesTheWriteWithoutAReport) {
    cb_rig_t r;
    for (uint32_t offset : {0x804u, 0x80Cu, 0x814u, 0x81Cu}) {
        SCOPED_TRACE(offset);
        heard_lines_t lines(*r.file);
        EXPECT_EQ(r.write(r.at(5, offset), 0x55, 4).status, 1u);
        // The second value shares no bit with the first, so a word that kept the 0x55 would show
        // 0x155 here.
        EXPECT_EQ(r.write(r.at(5, offset), 0x100, 4).status, 1u);
        EXPECT_EQ(lines.take(), "write: SMMU_CBn_IGNORED:[ All:0x00000055 ]->results:[ ]\n"
                                "write: SMMU_CBn_IGNORED:[ All:0x00000100 ]->results:[ ]\n");
    }
}

}  // namespace
}  // namespace smmuv2_test

namespace smmuv2_test {
namespace {

// Cuts each line at its first arrow, where the transaction summary ends. The accesses compared
// come from two rigs and two routes, so the summaries are not part of what must match. A line
// without an arrow, such as a continuation of a report, is kept whole.
std::string lines_heard(const vp_testing::TraceListener& l) {
    std::string all;
    for (const auto& e : l.events) {
        const std::string line = e.empty() ? std::string() : e[0];
        const std::size_t at = line.find("->");
        all += (at == std::string::npos ? line : line.substr(at + 2)) + "\n";
    }
    return all;
}

// One listener is attached to both write sources, so accepted and refused writes land in one list
// in the order in which they happen.
struct heard_t {
    vp_testing::TraceListener lines;
    explicit heard_t(SMMU::register_file_t& f) {
        lines.listen(f.accessor.register_write_string);
        lines.listen(f.accessor.register_disallowed_write_string);
    }
};

// Each bank register's own value write and write report (and the page's pseudo-registers') serve
// a write as the bus port does: the same lines and the same register afterwards.
TEST(SMMUv2ContextBankAccess, EachRegistersOwnOperationsServeAsThePortDoes) {
    using access_t = SMMU::register_access_t;
    using smmuv3::register_storage_t;
    using operation_t = void (*)(cb_rig_t& r, access_t& a);
    // The value is far above any bank number used here. The address helper tests for it and then
    // uses the second page of the file in place of a bank page.
    constexpr unsigned kGr1 = 0xFFFF;  // global register space 1 in place of a bank's page
    const struct {
        const char* what;
        unsigned bank;
        uint32_t offset;
        bool non_secure;
        unsigned bytes;
        uint64_t value;
        // On the bus the page's dispatch has already put a refusal into the record when such an
        // operation runs. Calling the operation directly skips that step, so the row supplies the
        // word: 0x40000002 for an ignored write, 0xC0000000 for a faulting one, 0x48000002 when a
        // read-only register is written. Value writes start from 0.
        uint32_t results;  // the record's word when the operation runs
        operation_t operation;
        uint64_t (*state)(cb_rig_t& r);
        const char* line;  // where it is worth stating
    } rows[] = {
        {"SMMU_CBn_SCTLR's value write", 5, 0x000, true, 4, 0x00000061, 0,
         [](cb_rig_t& r, access_t& a) {
             // The result starts as ABORT in these operations, so the OK expected afterwards must
             // have been set by the call itself.
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_SMMU_CBn_SCTLR_value(result, a, r.bank(5).sctlr), pv::Tx_Result::OK);
             EXPECT_EQ(result, pv::Tx_Result::OK);
         },
         [](cb_rig_t& r) { return r.bank(5).sctlr.get(); }, nullptr},
        {"SMMU_CBn_TTBR1's value write, through the pair's operation", 5, 0x028, true, 8, 0x12345678000ull, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             // The size check comes first, as it would on the way in from the bus; the value write
             // is then made on TTBR1 although the operation is named for the pair.
             EXPECT_TRUE(SMMU::check_SMMU_CBn_TTBR_access(a));
             SMMU::write_SMMU_CBn_TTBR_value(result, a, r.bank(5).ttbr1);
         },
         [](cb_rig_t& r) { return r.bank(5).ttbr1.get(); }, nullptr},
        {"SMMU_CBn_TTBCR2's value write", 6, 0x010, true, 4, 0x10, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::write_SMMU_CBn_TTBCR2_value(result, a, r.bank(6).ttbcr2);
         },
         [](cb_rig_t& r) { return r.bank(6).ttbcr2.get(); }, nullptr},
        {"SMMU_CBn_FSYNR0's value write", 5, 0x068, true, 4, 0x13, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::write_SMMU_CBn_FSYNR0_value(result, a, r.bank(5).fsynr0);
         },
         [](cb_rig_t& r) { return r.bank(5).fsynr0.get(); }, nullptr},
        {"a word without a register", 5, 0x040, true, 4, 0x1234, 0,
         [](cb_rig_t&, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             register_storage_t word{32};
             // With no valid bits the word cannot keep anything, so the write of 0x1234 leaves 0
             // and the line shows a register without fields.
             word.set_valid(0);
             EXPECT_EQ(SMMU::write_SMMU_CBn_RESERVED_value(result, a, word), pv::Tx_Result::OK);
             EXPECT_EQ(word.get(), 0u);
         },
         nullptr, "SMMU_CBn_RESERVED:[ ]->results:[ ]"},
        {"a bank that is not implemented", 200, 0x000, true, 4, 0x1, 0x40000002u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBn_NONEXISTENT_BANK_write(a, 0); }, nullptr, nullptr},
        {"a non-secure write to a Secure bank", 12, 0x000, true, 4, 0x1, 0x40000002u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBn_NS_REGISTER_ACCESS_TO_SECURE_BANK_write(a, 0); },
         nullptr, nullptr},
        {"an invalidation the hypervisor context may not issue", 7, 0x608, true, 4, 0x1000, 0x40000002u,
         [](cb_rig_t&, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_SMMU_CBn_IGNORED(result, a), pv::Tx_Result::OK);
         },
         nullptr, nullptr},
        {"the upper word of SMMU_CBn_TLBIVA", 5, 0x604, true, 4, 0x1, 0xC0000000u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBn_TLBInvalidate_BadAddress_32_write(a, 0); }, nullptr,
         nullptr},
        {"a performance monitor register", 5, 0xF00, true, 4, 0x1, 0x40000002u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBn_UNIMPLEMENTED_PERFORMANCE_write(a, 0); }, nullptr,
         nullptr},
        {"SMMU_CBn_TLBSTATUS, read-only, heard as a write showing SACTIVE", 5, 0x7F4, true, 4, 0x1, 0x48000002u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBn_TLBSTATUS_write(a, 0); }, nullptr,
         "SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ]"},
        // Global register space 1's attribute registers, bank by bank.
        {"SMMU_CBA2Rn's value write", kGr1, 0x814, true, 4, 0x1, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             // In this space the registers lie one word per bank: 0x814 is 0x800 + 4 * 5 and 0x014
             // is 4 * 5, both for bank 5. The row at 0x400 + 4 * 20 asks for bank 20, which the
             // product does not have.
             EXPECT_EQ(SMMU::write_SMMU_CBA2Rn_value(result, a, r.bank(5).cba2r), pv::Tx_Result::OK);
         },
         [](cb_rig_t& r) { return r.bank(5).cba2r.get(); }, nullptr},
        {"SMMU_CBARn's value write", kGr1, 0x014, true, 4, 0x00010405, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::write_SMMU_CBARn_value(result, a, r.bank(5).cbar);
         },
         [](cb_rig_t& r) { return r.bank(5).cbar.get(); }, nullptr},
        {"SMMU_CBFRSYNRAn of a bank not implemented", kGr1, 0x400 + 4 * 20, true, 4, 0x1, 0x40000002u,
         [](cb_rig_t&, access_t& a) { SMMU::trace_SMMU_CBFRSYNRAn_write(a, 0); }, nullptr, nullptr},
        // The named completions and refusals the page's dispatch ends in.
        {"an operation register's upper word, through its handler", 5, 0x80C, true, 4, 0x55, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_SMMU_CBn_ATS_upper_word(result, *r.file, a), pv::Tx_Result::OK);
         },
         nullptr, nullptr},
        {"an operation register's upper word, as an ignored word", 5, 0x81C, true, 4, 0x55, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             EXPECT_EQ(SMMU::write_ignored_word(result, *r.file, a), pv::Tx_Result::OK);
         },
         nullptr, nullptr},
        {"an invalidation the hypervisor context may not issue, held", 7, 0x608, true, 4, 0x1000, 0x40000002u,
         [](cb_rig_t&, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             SMMU::held_ignored_write_t holder{&a, 0};
             // The completion leaves by throwing. The line must nevertheless be out before the
             // throw, as the comparison with the port's text requires it.
             EXPECT_THROW(SMMU::complete_held_ignored_write(result, holder, true),
                          reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
         },
         nullptr, nullptr},
        {"SMMU_CBn_TLBSTATUS refused, then thrown", 5, 0x7F4, true, 4, 0x1, 0x48000002u,
         [](cb_rig_t&, access_t& a) {
             EXPECT_THROW(SMMU::throw_after_tlbstatus_write_trace(a, 0),
                          reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
         },
         nullptr, nullptr},
        {"SMMU_CBn_TLBSTATUS's write line", 5, 0x7F4, true, 4, 0x1, 0x48000002u,
         [](cb_rig_t&, access_t& a) { SMMU::print_TLBSTATUS_write_line(a, 0); }, nullptr,
         "SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ is_non_updating:0x1 read_write_violation:1 write_ignored:1 ]"},
    };
    auto address = [](cb_rig_t& r, unsigned bank, uint32_t offset) {
        return bank == kGr1 ? uint64_t(r.file->page_size()) + offset : r.at(bank, offset);
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        // Two rigs of the same make start in the same state. One takes the write through the bus
        // and the other through the operation, so lines and registers can be compared directly
        // without stating either in the table.
        cb_rig_t port;
        heard_t heard_port(*port.file);
        port.write(address(port, w.bank, w.offset), w.value, w.bytes, w.non_secure);
        // Guards the comparison below: if the port had said nothing, two empty texts would match
        // and prove nothing.
        ASSERT_EQ(heard_port.lines.events.size(), 1u);

        cb_rig_t own;
        heard_t heard_own(*own.file);
        uint8_t buf[8] = {};
        // Copies the value's bytes as they lie in memory, so the lowest byte goes to the lowest
        // lane on a little-endian host. Eight bytes are always filled, and the access size set on
        // the record decides how many of them count.
        std::memcpy(buf, &w.value, sizeof buf);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, w.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, w.non_secure);
        pv::WriteTransaction wtx(own.file->smmu_base() + address(own, w.bank, w.offset), &rec, &at);
        access_t a;
        a.transaction = &wtx;
        a.is_read = false;
        // The fields from here on are those the bus route would have filled in. The operation
        // reads the offset to find its lane, the results to print the outcome and the sink to
        // reach the listeners.
        a.paired_beats = true;
        a.offset = w.offset;
        a.results = w.results;
        a.sink = &own.file->register_trace_sink();
        w.operation(own, a);
        EXPECT_EQ(lines_heard(heard_own.lines), lines_heard(heard_port.lines));
        if (w.line) {
            EXPECT_EQ(lines_heard(heard_own.lines), std::string(w.line) + "\n");
        }
        if (w.state) {
            // Compared with the port's register instead of a constant, so fixed bits and bits that
            // are not kept count the same on both sides.
            EXPECT_EQ(w.state(own), w.state(port));
        }
    }
    // The operation registers' handlers take the written lanes and launch, as the port does.
    {
        cb_rig_t port, own;
        port.write(port.at(5, 0x808), 0x12345000, 8);
        // The bytes are 0x12345000 with the lowest first, the same value that the port writes.
        // 0x808 is the second operation register, which is index 1 of the buffer.
        uint8_t buf[8] = {0x00, 0x50, 0x34, 0x12};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 8);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction wtx(own.file->smmu_base() + own.at(5, 0x808), &rec, &at);
        access_t a;
        a.transaction = &wtx;
        a.is_read = false;
        a.offset = 0x808;
        a.sink = &own.file->register_trace_sink();
        // The availability check is made by the caller, before the handler. For bank 5 it must
        // allow the operation; the stage 2 bank asked at the end of this block is turned away.
        ASSERT_TRUE(own.file->check_cb_ats_SMMU_CBn_ATS1PW(5));
        pv::Tx_Result result = pv::Tx_Result::ABORT;
        EXPECT_EQ(SMMU::write_SMMU_CBn_ATS1PW(result, *own.file, a, own.file->SMMU_CBn_ATS[5][1], 5, false, true,
                                              false),
                  pv::Tx_Result::OK);
        EXPECT_EQ(own.file->SMMU_CBn_ATS[5][1], 0x12345000u);
        EXPECT_EQ(own.file->SMMU_CBn_ATS[5][1], port.file->SMMU_CBn_ATS[5][1]);
        EXPECT_FALSE(own.file->check_cb_ats_SMMU_CBn_ATSR(2)) << "a stage 2 bank has no operations";
    }
    // An unpredictable write's report: "Unpredictable" in place of the register, as on the bus.
    {
        // Version 7 is needed for this case. On version 8 the same write to the hypervisor bank is
        // ignored and produces a different line.
        cb_rig_t port(7), own(7);
        heard_t heard_port(*port.file), heard_own(*own.file);
        port.write(port.at(7, 0x608), 0x1000, 4);
        uint8_t buf[8] = {0x00, 0x10};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction wtx(own.file->smmu_base() + own.at(7, 0x608), &rec, &at);
        access_t a;
        a.transaction = &wtx;
        a.is_read = false;
        a.offset = 0x608;
        a.results = 0x4000000Au;
        a.sink = &own.file->register_trace_sink();
        SMMU::trace_v2_register_write_unpredictable(a);
        EXPECT_EQ(lines_heard(heard_own.lines), lines_heard(heard_port.lines));
        // Checks the word itself as well, since two texts that were equal but both empty would
        // satisfy the comparison above.
        EXPECT_NE(lines_heard(heard_own.lines).find("Unpredictable"), std::string::npos) << lines_heard(heard_own.lines);
    }
    // Every register of a bank's page has its own operations, and the dispatch finds them by row.
    for (std::size_t row = 0; row < smmuv3::v2::kRows; ++row) {
        const std::string name = smmuv3::v2::table().rows[row].name;
        // A row belongs to a bank page when the three bits from bit 28 of its key are 0 and its
        // name has the bank prefix. Both lookups must answer for exactly those rows, so a register
        // added to the table without its operations fails here by name.
        const bool bank_page = ((smmuv3::v2::table().rows[row].key >> 28) & 7) == 0 && name.rfind("SMMU_CBn_", 0) == 0;
        EXPECT_EQ(SMMU::cb_value_write_of(row) != nullptr, bank_page) << name;
        EXPECT_EQ(SMMU::cb_write_trace_of(row) != nullptr, bank_page) << name;
    }
    // A listing of its own, the one the bus's difference report shows.
    std::ostringstream os;
    // The two values differ in bit 2. Both address readings list it because the register does not
    // say which layout applies: the lowest digit goes from f to b in the 48-bit and in the 40-bit
    // one.
    SMMU::print_SMMU_CBn_TTBR0_differences(os, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFBull);
    EXPECT_EQ(os.str(), "[BaseAddress48:0xffffffffffff -> BaseAddress48:0xfffffffffffb]"
                        "[BaseAddress40:0xffffffffff -> BaseAddress40:0xfffffffffb]");
}

// The page's read handlers serve a read as the bus port does: the same lines on every register
// source and the same data.
TEST(SMMUv2ContextBankAccess, EachReadHandlerServesAsThePortDoes) {
    using access_t = SMMU::register_access_t;
    using operation_t = pv::Tx_Result (*)(cb_rig_t& r, access_t& a);
    const struct {
        const char* what;
        uint32_t version;
        unsigned bank;
        uint32_t offset;
        unsigned bytes;
        // Takes the place of what the dispatch would have stored before calling the handler.
        // 0x40000001 is non-updating and reads as zero; the handlers that work out their own
        // outcome start from 0.
        uint32_t results;  // the record's word when the handler runs
        operation_t operation;
        const char* line;  // the register's text in the line heard
    } rows[] = {
        {"SMMU_CBn_ATSR reads ACTIVE", 8, 5, 0x8F0, 4, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             return SMMU::read_SMMU_CBn_ATSR(result, *r.file, a, 5, false);
         },
         "SMMU_CBn_ATSR:[ ACTIVE:0 ]"},
        {"an operation register is write-only", 8, 5, 0x800, 8, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             return SMMU::read_ats_operation_register(result, *r.file, a, &r.file->SMMU_CBn_ATS[5][0], 5, false,
                                                      true, true);
         },
         "SMMU_CBn_ATS1PR"},
        {"the unprivileged write operation", 8, 5, 0x818, 8, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             return SMMU::read_ats_operation_register(result, *r.file, a, &r.file->SMMU_CBn_ATS[5][3], 5, false,
                                                      false, false);
         },
         "SMMU_CBn_ATS1UW"},
        {"an operation's upper word reads as zero", 8, 5, 0x80C, 4, 0,
         [](cb_rig_t& r, access_t& a) {
             pv::Tx_Result result = pv::Tx_Result::ABORT;
             return SMMU::read_ignored_word(result, *r.file, a);
         },
         "SMMU_CBn_IGNORED"},
        {"an invalidation the hypervisor context may not issue, on version 7", 7, 7, 0x608, 4, 0x40000009u,
         [](cb_rig_t&, access_t& a) {
             SMMU::trace_v2_register_read_unpredictable(a);
             return pv::Tx_Result(pv::Tx_Result::OK);
         },
         "Unpredictable"},
        {"the upper word of SMMU_CBn_TLBIIPAS2", 8, 2, 0x634, 4, 0x40000001u,
         [](cb_rig_t&, access_t& a) {
             SMMU::trace_read_SMMU_CBn_TLBIIPAS2_BadAddress(a, 0);
             return pv::Tx_Result(pv::Tx_Result::OK);
         },
         "SMMU_CBn_TLBIIPAS2"},
        {"SMMU_CBn_TLBSTATUS: the value stored, then its line", 8, 5, 0x7F4, 4, 0,
         [](cb_rig_t&, access_t& a) {
             const uint32_t sactive = 0;
             // The value goes into the transaction's data first and the line is written from the
             // variable afterwards. They are two separate calls, and leaving out the first would
             // produce the right line with the buffer still at its filler.
             smmuv3::store_read_data_value(a, sactive);
             SMMU::trace_read_value_SMMU_CBn_TLBSTATUS(a, &sactive);
             return pv::Tx_Result(pv::Tx_Result::OK);
         },
         "SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]"},
        {"SMMU_CBn_TLBSTATUS through its read completion", 8, 5, 0x7F4, 4, 0,
         [](cb_rig_t&, access_t& a) {
             uint32_t sactive = 0, status = 0;
             // The holder keeps the access pending until the completion runs. Its pointer being
             // null afterwards means that the access has been answered and cannot be completed a
             // second time.
             SMMU::read_completion_t<uint32_t*> holder{&a, &sactive};
             const pv::Tx_Result result(SMMU::read_SMMU_CBn_TLBSTATUS(status, holder, true));
             EXPECT_EQ(holder.pending_access, nullptr);
             return result;
         },
         "SMMU_CBn_TLBSTATUS:[ SACTIVE:0 ]->results:[ ]"},
        {"the upper word of SMMU_CBn_TLBIIPAS2L", 8, 2, 0x63C, 4, 0x40000001u,
         [](cb_rig_t&, access_t& a) {
             SMMU::trace_read_SMMU_CBn_TLBIIPAS2L_BadAddress(a, 0);
             return pv::Tx_Result(pv::Tx_Result::OK);
         },
         "SMMU_CBn_TLBIIPAS2L"},
    };
    // Joins the texts of all listeners with a separator after each. Equal strings therefore mean
    // the same lines on the same sources, not just the same lines somewhere.
    auto heard = [](const heard_lines_t& h) {
        std::string all;
        for (const auto& l : h.lines)
            all += lines_heard(l) + "|";
        return all;
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.what);
        cb_rig_t port(c.version);
        heard_lines_t heard_port(*port.file);
        const auto bus = port.read(port.at(c.bank, c.offset), c.bytes);
        // Makes certain that the port did produce the expected register's text before it is used
        // as the yardstick for the handler.
        ASSERT_NE(heard(heard_port).find(c.line), std::string::npos) << heard(heard_port);

        cb_rig_t own(c.version);
        heard_lines_t heard_own(*own.file);
        // The filler shows which bytes the handler leaves untouched. A read that should return
        // zeros has to write them to match the port's data.
        std::vector<uint8_t> buf(c.bytes, 0xA5);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, c.bytes);
        rec.data = buf.data();
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::ReadTransaction rtx(own.file->smmu_base() + own.at(c.bank, c.offset), &rec, &at);
        access_t a;
        a.transaction = &rtx;
        a.is_read = true;
        a.paired_beats = true;
        a.offset = c.offset;
        a.results = c.results;
        a.sink = &own.file->register_trace_sink();
        EXPECT_EQ(c.operation(own, a), pv::Tx_Result::OK);
        EXPECT_EQ(heard(heard_own), heard(heard_port));
        EXPECT_EQ(buf, bus.data);
    }
    // A debugger's read of an operation register leaves the data and the record alone.
    cb_rig_t own;
    heard_lines_t heard_own(*own.file);
    uint8_t buf[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 8);
    rec.data = buf;
    pv::ReadTransaction rtx(own.file->smmu_base() + own.at(5, 0x800), &rec, nullptr);
    access_t a;
    a.transaction = &rtx;
    a.is_read = true;
    a.offset = 0x800;
    a.sink = &own.file->register_trace_sink();
    pv::Tx_Result result = pv::Tx_Result::ABORT;
    // The first of the three flags after the bank marks the caller as a debugger. In that case the
    // handler still answers OK, but leaves the results at 0, the data at its filler and all
    // listeners silent; the final text consists of separators alone.
    EXPECT_EQ(SMMU::read_ats_operation_register(result, *own.file, a, &own.file->SMMU_CBn_ATS[5][0], 5, true, true,
                                                true),
              pv::Tx_Result::OK);
    EXPECT_EQ(a.results, 0u);
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(heard(heard_own), "|||||||");
}

// A refused SMMU_CBn_TLBSTATUS read through its completion: the read trace with SACTIVE, no value
// line, and the results thrown; with the trace flag clear, nothing heard.
TEST(SMMUv2ContextBankAccess, ARefusedTlbstatusReadIsTracedAndThrown) {
    // The flag controls the line and nothing else: both turns must throw and both must clear the
    // data.
    for (bool trace : {true, false}) {
        cb_rig_t own(8);
        vp_testing::TraceListener reads, refusals;
        reads.listen(own.file->accessor.register_read_string);
        refusals.listen(own.file->accessor.register_disallowed_read_string);
        uint8_t buf[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::ReadTransaction rtx(own.file->smmu_base() + own.at(5, 0x7F4), &rec, &at);
        SMMU::register_access_t a;
        a.transaction = &rtx;
        a.is_read = true;
        a.offset = 0x7F4;
        a.results = 0x40000000u;  // is_non_updating
        a.sink = &own.file->register_trace_sink();
        // SACTIVE is 1 here so that the value in the line can be told from a default of 0. The
        // master must not receive it, and the buffer is expected to hold 0 instead.
        uint32_t sactive = 1, status = 0;
        SMMU::read_completion_t<uint32_t*> holder{&a, &sactive};
        EXPECT_THROW(SMMU::read_SMMU_CBn_TLBSTATUS(status, holder, trace),
                     reason_codes::results_t_tmpl_namespace::results_t_with_accessors);
        // A refused read is heard on the source for refusals. Finding it here as well would make a
        // trace reader count it as a read that was served.
        EXPECT_TRUE(reads.events.empty());
        ASSERT_EQ(refusals.events.size(), trace ? 1u : 0u);
        if (trace) {
            EXPECT_NE(refusals.events[0].at(0).find("SMMU_CBn_TLBSTATUS:[ SACTIVE:1 ]"), std::string::npos)
                << refusals.events[0].at(0);
        }
        EXPECT_EQ(buf[0], 0);
    }
}

// SMMU_CBn_FSR.Format and the result register's bits 9:8 show the bank's translation format: a
// Secure bank of a type other than 1 shows the short format whatever its TTBCR says.
TEST(SMMUv2ContextBankAccess, TheFormatShownIsTheBanksTranslationFormat) {
    // The last column uses 0 for the short format, 1 for the long one and 2 for 64-bit. Bank 5
    // goes from 0 to 1 when EAE, bit 31 of TTBCR, is set. Bank 13 with type 2 has the same EAE bit
    // and stays at 0, whereas secure bank 12 with type 1 follows it.
    const struct {
        const char* what;
        unsigned bank;
        uint32_t cbar, ttbcr;
        bool non_secure;
        uint32_t format;
    } rows[] = {
        {"non-secure stage 1, short", 5, 0x00010005, 0, true, 0},
        {"non-secure stage 1 with EAE", 5, 0x00010005, 0x80000000u, true, 1},
        {"non-secure stage 2", 2, 0x00000003, 0, true, 1},
        {"64-bit", 6, 0x00010006, 0, true, 2},
        {"Secure stage 1 with EAE", 12, 0x00010000, 0x80000000u, false, 1},
        {"Secure stage 1 with stage 2 fault, EAE", 13, 0x00020000, 0x80000000u, false, 0},
        {"Secure stage 2", 13, 0x00000000, 0, false, 0},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        cb_rig_t r;
        r.bank(w.bank).cbar.set_silently(w.cbar);
        r.bank(w.bank).ttbcr.set_silently(w.ttbcr);
        EXPECT_EQ(r.bank(w.bank).translation_format(), w.format);
        // The two registers hold the field at different places: bits 10:9 in FSR, bits 9:8 in PAR.
        EXPECT_EQ((r.read(r.at(w.bank, 0x058), 4, w.non_secure).value() >> 9) & 3, w.format) << "SMMU_CBn_FSR";
        // Banks reserved for stage 2 leave here, after the format and FSR were checked.
        if (r.bank(w.bank).index_below_second_limit())
            continue;  // no result register
        // Bit 0 marks a failed translation, and the format bits are looked at with that bit set.
        r.bank(w.bank).par.set_silently(1);
        EXPECT_EQ((r.read(r.at(w.bank, 0x050), 8, w.non_secure, true).value() >> 8) & 3, w.format) << "SMMU_CBn_PAR";
    }
}

// The 64-bit registers' own access checks: the invalidations by address refuse a size they do not
// know as a wrong size, the registers written whole or by word any beat but 4 or 8 bytes.
// A completed read stores its value at the access's size from the lane the address picks, each
// beat from its own; a size without a store leaves the master's buffer (the rig's 0xA5 bytes),
// and the bytes of a stored access past its value read as zero.
TEST(SMMUv2ContextBankAccess, ReadDataIsStoredAtTheAccessSizeAndLane) {
    // The bytes are listed lowest first. PAR holds 0x1122334455667700, so its byte 3 is 0x55 and a
    // 2-byte read at byte 2 gives 0x66, 0x55. Two beats of 2 bytes from the start give 0x00, 0x77
    // and then 0x66, 0x55: the second beat moves on by its own size.
    const struct {
        const char* what;
        bool global;  // an offset into global register space 1, else into bank 5's page
        uint32_t offset;
        unsigned bytes, beats;
        std::vector<uint8_t> data;
    } rows[] = {
        {"PAR, 1 byte of the third lane", false, 0x053, 1, 1, {0x55}},
        {"PAR, 2 bytes at byte 2", false, 0x052, 2, 1, {0x66, 0x55}},
        {"PAR, 4 bytes of the high word", false, 0x054, 4, 1, {0x44, 0x33, 0x22, 0x11}},
        {"PAR, 8 bytes", false, 0x050, 8, 1, {0x00, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"PAR, a pair of 4-byte beats", false, 0x050, 4, 2, {0x00, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"PAR, two 2-byte beats: each from its own lane", false, 0x050, 2, 2, {0x00, 0x77, 0x66, 0x55}},
        {"PAR, four 1-byte beats", false, 0x050, 1, 4, {0x00, 0x77, 0x66, 0x55}},
        {"PAR, 16 bytes: no store", false, 0x050, 16, 1, std::vector<uint8_t>(16, 0xA5)},
        {"CBAR, 1 byte at byte 2", true, 0x016, 1, 1, {0x01}},
        {"CBAR, 8 bytes: the word zero-extended", true, 0x014, 8, 1, {0x05, 0, 0x01, 0, 0, 0, 0, 0}},
        {"CBAR, 16 bytes: no store", true, 0x014, 16, 1, std::vector<uint8_t>(16, 0xA5)},
        {"a word of space 1 read as a pair: one 4-byte value, then zeros", true, 0x014, 4, 2,
         {0x05, 0, 0x01, 0, 0, 0, 0, 0}},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        for (bool debug : {false, true}) {
            cb_rig_t r;
            r.bank(5).par.set_silently(0x1122334455667700ull);
            // The global space in question is the second page of the file, one page size from its
            // start, and the offset in the row is counted from there.
            const uint64_t at = w.global ? r.file->page_size() + w.offset : r.at(5, w.offset);
            const auto got = r.read(at, w.bytes, true, debug, w.beats);
            // The status is OK for all rows, also for the 16-byte reads that store nothing, so a
            // master sees the missing data only by its unchanged buffer.
            EXPECT_EQ(got.status, 1) << (debug ? "debug" : "bus");
            EXPECT_EQ(got.data, w.data) << (debug ? "debug" : "bus");
        }
    }
}

TEST(SMMUv2ContextBankAccess, SixtyFourBitRegistersCheckTheirAccessSizes) {
    using check_t = bool (*)(SMMU::register_access_t&);
    // The checks are called directly, without a rig or a bus. Registers of both families are
    // listed because they share the outcome for the sizes shown: 4 and 8 bytes pass, 1 and 2 are
    // refused.
    const struct {
        const char* what;
        check_t check;
        uint32_t offset;
        unsigned bytes;
        bool allowed;
    } rows[] = {
        {"TTBR, 8 bytes", SMMU::check_SMMU_CBn_TTBR_access, 0x020, 8, true},
        {"TTBR, 4 bytes", SMMU::check_SMMU_CBn_TTBR_access, 0x024, 4, true},
        {"TTBR, 2 bytes", SMMU::check_SMMU_CBn_TTBR_access, 0x020, 2, false},
        {"IPAFAR, 1 byte", SMMU::check_SMMU_CBn_IPAFAR_access, 0x070, 1, false},
        {"TLBIVA, 8 bytes", SMMU::check_SMMU_CBn_TLBIVA_access, 0x600, 8, true},
        {"TLBIVAA, 4 bytes", SMMU::check_SMMU_CBn_TLBIVAA_access, 0x628, 4, true},
        {"TLBIIPAS2, 1 byte", SMMU::check_SMMU_CBn_TLBIIPAS2_access, 0x630, 1, false},
        {"TLBIIPAS2L, 2 bytes", SMMU::check_SMMU_CBn_TLBIIPAS2L_access, 0x638, 2, false},
        {"the invalidations' own check, 4 bytes", SMMU::check_tlbi64_access, 0x630, 4, true},
        {"the invalidations' own check, 1 byte", SMMU::check_tlbi64_access, 0x630, 1, false},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        uint8_t buf[8] = {};
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, w.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        // No register file is involved, so the transaction's address is the offset itself. That is
        // enough for the lane and the alignment.
        pv::WriteTransaction wtx(w.offset, &rec, &at);
        SMMU::register_access_t a;
        a.transaction = &wtx;
        a.is_read = false;
        a.paired_beats = true;
        a.offset = w.offset;
        EXPECT_EQ(w.check(a), w.allowed);
        // A refusal leaves three bits in the record: faulting, non-updating and the size
        // violation, together 0xC4000000. All three are required at once, so a check that returned
        // false without recording the reason would fail, as would one that recorded it and still
        // returned true.
        EXPECT_EQ((a.results & 0xC4000000u) == 0xC4000000u, !w.allowed) << std::hex << a.results;
    }
}

}  // namespace
}  // namespace smmuv2_test
