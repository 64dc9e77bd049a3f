// The mesh register tables: the generated rows against the golden listing, and the tables'
// edge cases run through a node's bank.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hln310/component_base.h"
#include "hln310/register_table.h"
#include "mesh_registers.h"
#include "vp_testing/child_process.h"
#include "register_access.h"

using namespace HLN310Interconnect;

namespace {

// An access code outside the four known ones prints as "?", so its row still gets a full line and
// the odd code shows up in the comparison with the golden text.
const char* accessName(uint8_t a) {
    switch (a) {
    case kReadWrite: return "RW";
    case kReadOnly: return "RO";
    case kWriteOnly: return "WO";
    case kResetOnWrite: return "WC";
    default: return "?";
    }
}

// With allForm set, a value with all 64 bits set prints as "all"; without it the same value prints
// as 0xffffffffffffffff. Masks are printed with it, while resets and node types always get their
// digits.
std::string hexa(uint64_t v, bool allForm) {
    if (allForm && v == ~uint64_t(0))
        return "all";
    // The longest result is "0x" plus 16 digits and the terminator, 19 bytes in all, so 24 leaves
    // room. The cast makes the argument match %llx whatever type uint64_t is.
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// The tables' rows in the generator's listing format (groups and identification aside).
std::string tableRows() {
    // registerTables sets n through its reference and returns an array of table pointers. Their
    // order is the order of the text, so reordering the tables changes the listing even when no
    // row changes.
    std::size_t n = 0;
    const RegisterTable* const* tables = registerTables(n);
    std::ostringstream out;
    for (std::size_t t = 0; t < n; ++t) {
        const RegisterTable& tab = *tables[t];
        out << "table " << tab.kind << " rev" << tab.revision << " node=" << tab.node << " type=" << hexa(tab.nodeType, false)
            << " registers=" << tab.plainCount;
        // plainCount leaves out the rows that exist only with CAL, and count includes them.
        // Revision 1 of RNSAM has 40 and 48, so its header line reads "registers=40 with_cal=48";
        // tables without such rows print only the first number.
        if (tab.plainCount != tab.count)
            out << " with_cal=" << tab.count;
        out << "\n";
        for (uint32_t i = 0; i < tab.count; ++i) {
            const RegisterRow& r = tab.rows[i];
            char off[16];
            std::snprintf(off, sizeof off, "0x%04x", r.offset);
            out << "  " << off << " " << r.name << " " << accessName(r.access) << " " << (r.secure ? "s" : "ns") << " "
                << unsigned(r.width) << " reset=" << hexa(r.reset, false) << " mask=" << hexa(r.mask, true);
            // The second mask is printed only when the flag says the row has one, so a row without
            // the flag gives no hint of whatever its calMask field holds.
            if (r.flags & kRowCalMask)
                out << " cal_mask=" << hexa(r.calMask, true);
            if (r.flags & kRowCalOnly)
                out << " cal";
            out << "\n";
        }
        // A table without this map keeps its records in row order, so there is nothing further to
        // list.
        if (tab.recordOfRow) {
            // The rows in the block's record order.
            std::vector<const char*> byRecord(tab.count, nullptr);
            // This inverts the map: recordOf goes from row to record, and the line needs names by
            // record. If row 0 had record 2, its name would be printed third. at() throws on a
            // record number beyond the table, and if two rows shared a record, some other place
            // would stay null and print "(none)".
            for (uint32_t i = 0; i < tab.count; ++i)
                byRecord.at(tab.recordOf(i)) = tab.rows[i].name;
            out << "  records";
            for (const char* name : byRecord)
                out << " " << (name ? name : "(none)");
            out << "\n";
        }
    }
    return out.str();
}

// Removes the two kinds of line that tableRows does not produce, so the rest can be compared as
// one string. rfind with position 0 tests only the start of the line, and the two leading spaces
// in "  group " are part of the match. Each kept line is given a newline again, even a last line
// that had none.
std::string withoutExtras(const std::string& listing) {
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("identification ", 0) != 0 && line.rfind("  group ", 0) != 0)
            out += line + "\n";
    return out;
}

// Finds the table by exact kind and revision. An unknown pair throws instead of returning a null
// pointer, so a mistyped kind ends the test with the kind named in the message.
const RegisterTable& tableOf(const char* kind, unsigned rev) {
    std::size_t n = 0;
    const RegisterTable* const* tables = registerTables(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::strcmp(tables[i]->kind, kind) == 0 && tables[i]->revision == rev)
            return *tables[i];
    throw std::runtime_error(std::string("no table ") + kind);
}

// A node as the node classes hold one: the bank, then a block of records sized from the table.
struct Node {
    // The records are sized by count, which includes the CAL-only rows, even when cal is false.
    // Rows that are then not entered still have a record, but no offset in the bank leads to it.
    Node(const char* kind, unsigned rev, bool cal = false, const char* name = "N0")
        : bank(name), records(tableOf(kind, rev).count) {
        // The bank refers to these records by address, so the vector must not be resized or
        // reallocated after this call.
        addRegisters(bank, tableOf(kind, rev), records.data(), records.size(), cal);
    }
    // Writes 64 one bits and returns what the register then reads, which shows the bits that
    // accept a write. A register that ignores the write and resets to zero returns 0.
    uint64_t writeAllOnes(uint32_t offset) {
        const uint64_t ones = ~uint64_t(0);
        // A return of 0 means the access was accepted. EXPECT is needed here because the ASSERT
        // forms return without a value and do not compile in a function that returns one.
        EXPECT_EQ(bank.debugWriteRegister(offset, &ones), 0u) << std::hex << offset;
        return read64(offset);
    }
    uint64_t read64(uint32_t offset) const {
        uint8_t b[8] = {};
        EXPECT_EQ(bank.debugReadRegister(offset, b), 0u) << std::hex << offset;
        uint64_t v = 0;
        // The bytes arrive lowest first, so the loop starts at byte 7 and shifts each one up:
        // bytes 05 00 00 00 00 00 00 00 give 0x5. Building the value this way does not depend on
        // the host's byte order.
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[i];
        return v;
    }
    // Members are constructed in the order declared here, and both exist before the constructor
    // body connects them.
    ComponentBase bank;
    std::vector<Register> records;
};

} // namespace

TEST(MeshRegisterTables, GeneratedListingMatchesGolden) {
    const std::string golden = vp_testing::TempDir::read(VP_MESH_GOLDEN);
    // Without this stop, two files that both read as empty would compare equal below and the test
    // would pass on nothing.
    ASSERT_FALSE(golden.empty()) << VP_MESH_GOLDEN;
    // The whole generated text is compared here, groups and identification included; the compiled
    // tables are then checked only on the rows they can reproduce.
    EXPECT_EQ(vp_testing::TempDir::read(VP_MESH_LISTING), golden)
        << "regenerate data/golden/mesh_registers_listing.txt after checking the change";
    // The compiled rows say the same as the listing.
    EXPECT_EQ(tableRows(), withoutExtras(golden));
}

// Pins the size of each table so that a row lost or gained in generation is noticed. Revision 3
// comes first in each case, and it is not always the larger: DT has 35 registers there and 36 in
// revision 1.
TEST(MeshRegisterTables, CountsPerKindAndRevision) {
    struct Case {
        const char* kind;
        uint32_t rev3, rev1;
    } cases[] = {{"CFGM", 298, 297}, {"HNF", 147, 82}, {"DN", 70, 34},  {"HNI", 21, 21},  {"RNI", 22, 22},
                 {"RND", 24, 24},    {"SBSX", 15, 15}, {"MXP", 80, 80}, {"RNSAM", 73, 40}, {"RA", 57, 57},
                 {"HA", 41, 31},     {"CXLA", 30, 20}, {"DT", 35, 36}};
    for (const Case& c : cases) {
        EXPECT_EQ(tableOf(c.kind, 3).plainCount, c.rev3) << c.kind;
        EXPECT_EQ(tableOf(c.kind, 1).plainCount, c.rev1) << c.kind;
    }
    // The 40 plain rows of this table plus 8 that need CAL.
    EXPECT_EQ(tableOf("RNSAM", 1).count, 48u);
    // Every distinct register of a node is reachable once built, but for the HN-F's two 32-bit
    // registers that share a slot with the one before them; its defined security equals its live flag.
    for (const Case& c : cases)
        for (unsigned rev : {3u, 1u}) {
            const std::size_t unreachable = std::string(c.kind) == "HNF" ? 2 : 0;
            Node n(c.kind, rev);
            std::vector<const Register*> seen;
            // A 64-bit register is visited once for each of its two words. Comparing with the last
            // entry alone is enough to count it once, as long as its words are visited one after
            // the other. The node is built without CAL, so plainCount is the number to compare
            // with.
            n.bank.forEachWord([&](uint32_t, const ComponentBase::Slot& s) {
                if (seen.empty() || seen.back() != s.reg)
                    seen.push_back(s.reg);
            });
            EXPECT_EQ(seen.size(), tableOf(c.kind, rev).plainCount - unreachable) << c.kind << " rev" << rev;
            // This runs over the records and not the bank, so it also covers registers that no
            // offset reaches.
            for (const Register& r : n.records)
                EXPECT_EQ(r.secureByDefinition(), r.isSecureOnly()) << r.name();
        }
}

TEST(MeshRegisterTables, EdgeCasesThroughTheBank) {
    // Absent expects no register at the offset, Word compares a 32-bit read, Slot a 64-bit read,
    // and AllOnes the 64-bit value read back after writing all ones.
    enum Op { Absent, Word, AllOnes, Slot };
    struct Case {
        const char* kind;
        unsigned rev;
        // CAL changes both masks and presence in revision 1 of RNSAM: at 0x0d00 the writable bits
        // go from 0x3f3f3f3f to 0x7f7f7f7f, and 0x0f58 goes from absent to present. In revision 3
        // the mask at 0x0d00 is the wider one either way.
        bool cal;
        uint32_t offset;
        Op op;
        // Ignored for Absent. For AllOnes it spans all 64 bits, which is how CFGM at 0x1000 can
        // show a 32-bit mask in revision 1 and a full one in revision 3.
        uint64_t expect;
        const char* name; // full name at the offset, when given
    } cases[] = {
        {"CFGM", 1, false, 0x1010, Absent, 0, nullptr},
        {"CFGM", 3, false, 0x1010, Word, 0x10, "N0.POR_PPU_QACTIVE_HYST"},
        {"CFGM", 3, false, 0x1010, AllOnes, 0xffff, nullptr},
        {"CFGM", 1, false, 0x1000, AllOnes, 0xffffffff, nullptr},
        {"CFGM", 3, false, 0x1000, AllOnes, ~uint64_t(0), nullptr},
        {"CFGM", 3, false, 0x08f8, Word, 0, "N0.POR_CFGM_CHILD_POINTER_255"},
        {"CFGM", 3, false, 0x08fc, Word, 0, "N0.POR_CFGM_CHILD_POINTER_255"},
        {"CFGM", 1, false, 0x0900, Word, 0x3303008, "N0.POR_INFO_GLOBAL"},
        {"CFGM", 3, false, 0x0980, AllOnes, 0x3, "N0.POR_CFGM_SECURE_ACCESS"},
        {"DN", 1, false, 0x0c28, Absent, 0, nullptr},
        {"DN", 3, false, 0x0c28, Word, 0, "N0.POR_DN_VMF1_RNF0"},
        {"DN", 3, false, 0x0c10, Word, 0, "N0.POR_DN_VMF0_RND"},
        {"DN", 1, false, 0x0c10, Word, 0, "N0.POR_DN_VMF0_RNF1"},
        {"DN", 3, false, 0x0df8, Word, 0, "N0.POR_DN_VMF15_CXRA"},
        {"DN", 1, false, 0x0df8, Absent, 0, nullptr},
        {"DN", 1, false, 0x0c04, Word, 0xffff, "N0.POR_DN_VMF0_CTRL"},
        {"DN", 3, false, 0x2000, AllOnes, 0xf3f3f3f3f, nullptr},
        {"RNSAM", 1, false, 0x0f58, Absent, 0, nullptr},
        {"RNSAM", 1, false, 0x0f94, Absent, 0, nullptr},
        {"RNSAM", 1, false, 0x0d00, AllOnes, 0x3f3f3f3f, nullptr},
        {"RNSAM", 1, true, 0x0d00, AllOnes, 0x7f7f7f7f, nullptr},
        {"RNSAM", 1, true, 0x0f58, Word, 0, "N0.SYS_CACHE_GRP_HN_NODEID_REG8"},
        {"RNSAM", 3, false, 0x0d00, AllOnes, 0x7f7f7f7f, nullptr},
        {"RNSAM", 3, true, 0x0d00, AllOnes, 0x7f7f7f7f, nullptr},
        {"RNSAM", 3, false, 0x0f90, Word, 0, "N0.SYS_CACHE_GRP_HN_NODEID_REG15"},
        {"RNSAM", 1, false, 0x0c40, AllOnes, 0x7ff7ff, nullptr},
        {"RNSAM", 3, false, 0x0c40, AllOnes, 0x7ff7ff7ff7ff, nullptr},
        {"RNSAM", 3, false, 0x0f18, Slot, 0xffffffffffc0, "N0.RNSAM_HASH_ADDR_MASK_REG"},
        {"RNSAM", 1, false, 0x0e08, AllOnes, 0xffffffffffc0, nullptr},
        {"DT", 3, false, 0x2df4, Word, 0x9f, "N0.POR_DT_CIDR01"},
        {"DT", 1, false, 0x2dfc, Word, 0xb1, nullptr},
        {"DT", 3, false, 0x2dbc, Word, 0x00100000, nullptr},
        {"DT", 1, false, 0x2dcc, Word, 0x43, nullptr},
        {"DT", 3, false, 0x0a40, Absent, 0, nullptr},
        {"DT", 1, false, 0x0a40, Word, 0, "N0.POR_DT_DBG_ID"},
        {"DT", 3, false, 0x2da0, Word, 0xffffffff, nullptr},
        {"DT", 1, false, 0x2da0, Word, 0, nullptr},
        {"DT", 3, false, 0x0980, AllOnes, 0x7, nullptr},
        {"DT", 1, false, 0x0980, AllOnes, 0x1, nullptr},
        {"DT", 3, false, 0x2040, AllOnes, 0xffffffffff, nullptr},
        {"HNF", 3, false, 0x0d50, AllOnes, 0xc00707ffc00707ff, "N0.POR_HNF_RN_PHYS_ID5"},
        {"HNF", 1, false, 0x0d50, AllOnes, 0xc00107ffc00107ff, "N0.POR_HNF_RN_PHYS_ID5"},
        {"HNF", 1, false, 0x0f18, Absent, 0, nullptr},
        {"HNF", 1, false, 0x0f40, Absent, 0, nullptr},
        {"HNF", 3, false, 0x2000, AllOnes, 0x71f1f1f1f, "N0.POR_HNF_PMU_EVENT_SEL"},
        // A 32-bit register takes its whole slot: one entered after its slot's low word is unreachable,
        // and a lone one in the high word answers at the low word too.
        {"HNF", 3, false, 0x1fcc, Word, 0, "N0.POR_HNF_PPU_IIDR"},
        {"HNF", 1, false, 0x1fb0, Word, 0x801a540, "N0.POR_HNF_PPU_IDR0"},
        {"HNF", 1, false, 0x1fb4, Word, 0, "N0.POR_HNF_PPU_IDR0"},
        {"HNF", 3, false, 0x1fb4, Slot, 0x801a540, "N0.POR_HNF_PPU_IDR0"},
        {"HNF", 3, false, 0x1fc8, Slot, identification::kPPU_IIDR, nullptr},
        {"HNF", 3, false, 0x1014, Word, 0, "N0.POR_HNF_PPU_MISR"},
        {"HNF", 3, false, 0x1010, Word, 0, "N0.POR_HNF_PPU_MISR"},
        {"HNF", 1, false, 0x1010, Slot, 0, "N0.POR_HNF_PPU_MISR"},
        {"RNI", 3, false, 0x0a18, AllOnes, 0, "N0.POR_RNI_S1_PORT_CONTROL"},
        {"RNI", 1, false, 0x0a10, AllOnes, 0, "N0.POR_RNI_S0_PORT_CONTROL"},
        {"RND", 3, false, 0x0a20, AllOnes, 0, "N0.POR_RND_S2_PORT_CONTROL"},
        {"RNI", 3, false, 0x0a00, AllOnes, 0x3ff3ff777f, "N0.POR_RNI_CFG_CTL"},
        {"RNI", 1, false, 0x0a00, AllOnes, 0xffff777f, nullptr},
        {"RNI", 1, false, 0x0a00, Slot, 0x20201401, nullptr},
        {"RND", 1, false, 0x0a00, Slot, 0x20201401, "N0.POR_RND_CFG_CTL"},
        {"HNI", 3, false, 0x0c08, AllOnes, 0xfc3f, "N0.POR_HNI_SAM_ADDRREGION1_CFG"},
        {"MXP", 1, false, 0x0984, Word, 0, "N0.POR_MXP_SECURE_REGISTER_GROUPS_OVERRIDE"},
        {"MXP", 3, false, 0x3018, Absent, 0, nullptr},
        {"MXP", 3, false, 0x2218, Absent, 0, nullptr},
        {"MXP", 3, false, 0x3100, Word, 0xa5, "N0.POR_MXP_ERRFR_NS"},
        {"CXLA", 3, false, 0x0980, AllOnes, 0x5, "N0.POR_CXLA_SECURE_REGISTER_GROUPS_OVERRIDE"},
        {"CXLA", 1, false, 0x0980, AllOnes, 0x3, nullptr},
        {"CXLA", 1, false, 0x0d00, Absent, 0, nullptr},
        {"CXLA", 3, false, 0x0c78, AllOnes, 0xffffffffffff, nullptr},
        {"CXLA", 1, false, 0x0c78, AllOnes, 0xff00ff00ff00ff, nullptr},
        {"RA", 3, false, 0x0a00, AllOnes, 0x307, "N0.POR_CXG_RA_CFG_CTL"},
        {"RA", 1, false, 0x0a00, Slot, 0x7, nullptr},
        {"HA", 1, false, 0x3000, Absent, 0, nullptr},
        {"HA", 3, false, 0x1018, Word, 0x2, "N0.POR_CXG_HA_CXPRTCL_LINK1_STATUS"},
        {"HA", 1, false, 0x0c00, Word, 0, "N0.POR_CXG_HA_RNF_LDID_TO_RAID_REG0"},
        {"HA", 3, false, 0x0c00, Word, 0, "N0.POR_CXG_HA_RNF_RAID_TO_LDID_REG0"},
    };
    for (const Case& c : cases) {
        // Every failure inside this iteration is reported with the kind, revision, CAL setting and
        // offset, since the line number alone is the same for all cases.
        SCOPED_TRACE(testing::Message() << c.kind << " rev" << c.rev << (c.cal ? " cal" : "") << " 0x" << std::hex
                                        << c.offset);
        // Each case gets a fresh node, so the ones written by an AllOnes case cannot show up in a
        // later read.
        Node n(c.kind, c.rev, c.cal);
        const Register* r = n.bank.registerAt(c.offset);
        if (c.op == Absent) {
            EXPECT_EQ(r, nullptr) << (r ? r->name() : std::string());
            uint32_t w = 0;
            // The lookup and the read path are checked separately: a missing register must also
            // make readWord report failure.
            EXPECT_FALSE(n.bank.readWord(c.offset, w));
            continue;
        }
        // The code below dereferences r. ASSERT returns from the whole test, so a register missing
        // here also ends the cases after it.
        ASSERT_NE(r, nullptr);
        if (c.name) {
            EXPECT_EQ(r->name(), c.name);
        }
        uint32_t word = 0;
        uint64_t slot = 0;
        switch (c.op) {
        case Word:
            ASSERT_TRUE(n.bank.readWord(c.offset, word));
            EXPECT_EQ(word, c.expect);
            break;
        case Slot:
            ASSERT_TRUE(n.bank.readSlot(c.offset, slot));
            EXPECT_EQ(slot, c.expect);
            break;
        case AllOnes:
            EXPECT_EQ(n.writeAllOnes(c.offset), c.expect);
            break;
        // Such cases have already left through the continue above; the label makes the switch name
        // every Op.
        case Absent: break;
        }
    }
}

TEST(MeshRegisterTables, DebugAccessKindsAndRevisionsAlike) {
    Node hnf("HNF", 3);
    uint8_t b[8];
    const uint64_t v = 0x1234;
    // Write-only reads and read-only writes are refused; write-clears writes go under the mask.
    EXPECT_EQ(hnf.bank.debugReadRegister(0x3038, b), 1u) << hnf.bank.registerAt(0x3038)->name();
    // The refused write must also leave no trace: the next line still reads 0x5 from the same
    // register.
    EXPECT_EQ(hnf.bank.debugWriteRegister(0x0000, &v), 1u);
    EXPECT_EQ(hnf.read64(0x0000), 0x5u);
    EXPECT_EQ(hnf.bank.debugReadRegister(0x4000, b), 1u);
    // The crosspoint's two revisions answer alike at every word.
    Node x3("MXP", 3), x1("MXP", 1);
    // Each entry pairs a word offset with the full register name. Both nodes keep the default name
    // N0, because a different node prefix would make every pair differ.
    std::vector<std::pair<uint32_t, std::string>> a, c;
    x3.bank.forEachWord([&](uint32_t k, const ComponentBase::Slot& s) { a.emplace_back(k, s.reg->name()); });
    x1.bank.forEachWord([&](uint32_t k, const ComponentBase::Slot& s) { c.emplace_back(k, s.reg->name()); });
    EXPECT_EQ(a, c);
    // The comparison above sees only offsets and names, so the access, security, reset and mask of
    // each row are compared here, with the same index used in both tables.
    for (uint32_t i = 0; i < tableOf("MXP", 3).count; ++i) {
        const RegisterRow &p = tableOf("MXP", 3).rows[i], &q = tableOf("MXP", 1).rows[i];
        EXPECT_TRUE(p.offset == q.offset && p.access == q.access && p.secure == q.secure && p.reset == q.reset &&
                    p.mask == q.mask)
            << p.name;
    }
}

TEST(MeshRegisterTables, IdentificationIsOursAndTheSameInBothRevisions) {
    Node g3("CFGM", 3), g1("CFGM", 1), d3("DT", 3);
    EXPECT_EQ(g3.read64(0x08), identification::kPIDR0_PIDR1);
    EXPECT_EQ(g1.read64(0x08), g3.read64(0x08));
    // Only the low byte of the part number is held in the low byte of this pair of registers.
    EXPECT_EQ(identification::kPIDR0_PIDR1 & 0xff, identification::kPartNumber & 0xff);
    // Only the revision field (bits 7:4 of PIDR2) differs.
    EXPECT_EQ(g3.read64(0x10), 0x50 | identification::kPIDR2);
    EXPECT_EQ(g1.read64(0x10), 0x10 | identification::kPIDR2);
    EXPECT_EQ(g3.read64(0x10) & 0xf, g1.read64(0x10) & 0xf);
    // Two kinds of node hold the same identification value at different offsets, 0x3fe0 in CFGM
    // and 0x2de0 in DT.
    EXPECT_EQ(g3.read64(0x3fe0), d3.read64(0x2de0));
    uint32_t upper = 0;
    ASSERT_TRUE(g3.bank.readWord(0x3fbc, upper));
    // The word read is the upper half of its slot, while the constant has it in place within 64
    // bits. The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(uint64_t(upper) << 32, identification::kDEVARCH_HIGH);
    Node h1("HNF", 1);
    uint32_t iidr = 0;
    ASSERT_TRUE(h1.bank.readWord(0x1fc8, iidr));
    EXPECT_EQ(iidr, identification::kPPU_IIDR);
}

TEST(MeshRegisterTables, GeneratedBlocksAndRowConstants) {
    // A block is its table's records; the row constants index the table, whose record of a row
    // is the row itself unless the block keeps an order of its own.
    ComponentBase bank("HNF3");
    auto block = std::make_unique<rev3::HNF>();
    // This form takes just the block; no table, record pointer or size is passed, unlike the call
    // in Node.
    addRegisters(bank, *block);
    const RegisterTable& hnf = rev3::HNF::table();
    EXPECT_EQ(block->records.size(), 147u);
    // Comparing addresses shows that the bank hands out the block's own record and not a copy of
    // it.
    EXPECT_EQ(&block->records[hnf.recordOf(rev3::HNF::POR_HNF_NODE_INFO)], bank.registerAt(0));
    EXPECT_EQ(block->records[hnf.recordOf(rev3::HNF::POR_HNF_PPU_AIDR)].name(), "HNF3.POR_HNF_PPU_AIDR");
    // These pin record positions, which code indexing the block's records depends on. A row
    // constant has to go through recordOf before it is used as an index.
    EXPECT_EQ(rev3::MXP::table().recordOf(rev3::MXP::POR_MXP_PMU_EVENT_SEL), 34u);
    EXPECT_EQ(rev3::MXP::table().recordOf(rev3::MXP::POR_MXP_P0_SYSCOREQ_CTL), 45u);
    // The revision-1 RNSAM block carries its CAL flag ahead of its records.
    for (bool cal : {false, true}) {
        ComponentBase sam("RNSAM0");
        rev1::RNSAM b;
        // The flag must be set before addRegisters, which uses it to decide which rows to enter
        // and which mask to apply.
        b.calFlag = cal;
        addRegisters(sam, b);
        EXPECT_EQ(sam.registerAt(0x0f58) != nullptr, cal);
        // CAL adds bit 6 to each of the four bytes: 0x3f becomes 0x7f.
        EXPECT_EQ(b.records[rev1::RNSAM::table().recordOf(rev1::RNSAM::SYS_CACHE_GROUP_HN_COUNT)].getWriteMask(),
                  cal ? 0x7f7f7f7fu : 0x3f3f3f3fu);
    }
    // Secure-override lists name rows of their own revision.
    struct Group {
        const RegisterTable& table;
        const Register* regs;
        const uint16_t* rows;
        std::size_t count, expect;
        const char *first, *last;
    };
    rev3::MXP x;
    rev3::RNSAM s3;
    rev1::RNSAM s1;
    rev1::CXLA l;
    ComponentBase bx("XP0"), b3("RNSAM0"), b1("RNSAM1"), bl("CXLA0");
    // The records get their full names, with the bank's name in front, when they are added, so
    // this has to come before the name checks below.
    addRegisters(bx, x);
    addRegisters(b3, s3);
    addRegisters(b1, s1);
    addRegisters(bl, l);
    const Group groups[] = {
        {rev3::MXP::table(), x.records.data(), rev3::MXP::kSecureOverride.data(), rev3::MXP::kSecureOverride.size(), 8,
         "XP0.POR_MXP_P0_QOS_CONTROL", "XP0.POR_MXP_P1_QOS_LAT_RANGE"},
        {rev3::RNSAM::table(), s3.records.data(), rev3::RNSAM::kSecureOverride.data(), rev3::RNSAM::kSecureOverride.size(), 16,
         "RNSAM0.NON_HASH_MEM_REGION_REG0", "RNSAM0.SYS_CACHE_GRP_CAL_MODE_REG"},
        {rev1::RNSAM::table(), s1.records.data(), rev1::RNSAM::kSecureOverride.data(), rev1::RNSAM::kSecureOverride.size(), 8,
         "RNSAM1.NON_HASH_MEM_REGION_REG0", "RNSAM1.GIC_MEM_REGION_REG"},
        {rev1::CXLA::table(), l.records.data(), rev1::CXLA::kSecureOverride.data(), rev1::CXLA::kSecureOverride.size(), 9,
         "CXLA0.POR_CXLA_AGENTID_TO_LINKID_REG0", "CXLA0.POR_CXLA_AGENTID_TO_LINKID_VAL"},
    };
    for (const Group& g : groups) {
        // Stopping on a wrong count also protects the g.count - 1 below, which would wrap around
        // to a huge index for an empty list.
        ASSERT_EQ(g.count, g.expect) << g.first;
        // The return type is spelled out because a deduced one would drop the reference and copy
        // the Register.
        auto reg = [&](std::size_t i) -> const Register& { return g.regs[g.table.recordOf(g.rows[i])]; };
        EXPECT_EQ(reg(0).name(), g.first);
        EXPECT_EQ(reg(g.count - 1).name(), g.last);
        for (std::size_t i = 0; i < g.count; ++i)
            EXPECT_TRUE(reg(i).isSecureOnly()) << reg(i).name();
    }
}

TEST(MeshRegisterBank, FirstEntryKeepsItsWordAndEveryRegisterIsNamed) {
    ComponentBase bank("SBSX0");
    Register a, b, c, d;
    // addRegisterAt returns the register it was given. With no width passed, the register covers
    // both words of its slot, 0x80 and 0x84.
    EXPECT_EQ(&bank.addRegisterAt(0x80, "POR_SBSX_CHILD_INFO", a), &a);
    EXPECT_EQ(bank.registerAt(0x80), &a);
    EXPECT_EQ(bank.registerAt(0x84), &a);
    EXPECT_EQ(a.name(), "SBSX0.POR_SBSX_CHILD_INFO");
    // The second register at an occupied offset does not replace the first, yet it still receives
    // its full name.
    bank.addRegisterAt(0x80, "LATE", b);
    EXPECT_EQ(bank.registerAt(0x80), &a);
    EXPECT_EQ(b.name(), "SBSX0.LATE");
    // A lone 32-bit register in the high word takes its whole slot; a later one at the low word is
    // named but not entered.
    bank.addRegisterAt(0x104, "HIGH", c, 32);
    EXPECT_EQ(bank.registerAt(0x100), &c);
    // The reset value is set after the register was entered and the reads below see it, because
    // the bank looks at the register itself.
    c.setResetValue(0x11223344);
    uint32_t w = 0;
    ASSERT_TRUE(bank.readWord(0x104, w));
    EXPECT_EQ(w, 0x11223344u);
    ASSERT_TRUE(bank.readWord(0x100, w));
    EXPECT_EQ(w, 0x11223344u);
    bank.addRegisterAt(0x100, "LOW", d, 32);
    EXPECT_EQ(d.name(), "SBSX0.LOW");
    EXPECT_EQ(bank.registerAt(0x100), &c);
    // Of two 32-bit registers at 8k and 8k+4, the first answers at both words.
    Register lo, hi;
    bank.addRegisterAt(0x1fb0, "A", lo, 32);
    bank.addRegisterAt(0x1fb4, "B", hi, 32);
    lo.setResetValue(0x801a540);
    // A value different from the one in lo, so the reads at 0x1fb4 show which of the two registers
    // answered.
    hi.setResetValue(0x99);
    EXPECT_EQ(bank.registerAt(0x1fb4), &lo);
    EXPECT_EQ(hi.name(), "SBSX0.B");
    uint8_t out[8];
    ASSERT_EQ(bank.debugReadRegister(0x1fb4, out), 0u);
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24, 0x801a540);
    uint64_t slot = 0;
    // An offset in the high word selects the same slot as one in the low word, and the value is
    // not shifted.
    ASSERT_TRUE(bank.readSlot(0x1fb4, slot));
    EXPECT_EQ(slot, 0x801a540u);
    // 0x102 lies inside an occupied slot but is not on a word boundary, so it finds nothing. The
    // last word of the 32-bit range must also give null and not wrap round to a low offset.
    EXPECT_EQ(bank.registerAt(0x102), nullptr);
    EXPECT_EQ(bank.registerAt(0xfffffffc), nullptr);
    // A 32-bit write reaches only its half of the mask.
    Register e;
    bank.addRegisterAt(0x200, "E", e);
    // Only bits 31:16 are writable. The write to the upper half therefore changes nothing, and the
    // one to the lower half leaves 0xffff0000; the bool selects the upper half when true.
    e.setWriteMask(0x00000000ffff0000);
    mesh_test::write32(e, true, 0xffffffff);
    EXPECT_EQ(e.get(), 0u);
    mesh_test::write32(e, false, 0xffffffff);
    EXPECT_EQ(e.get(), 0xffff0000u);
    // Four registers were entered, a, c, lo and e, and each takes both words of its slot: 4 x 2 =
    // 8. The latecomers b, d and hi add nothing.
    EXPECT_EQ(bank.wordCount(), 8u);
}
