// The mesh's node components in both revisions: banks, accessors, secure-group overrides,
// replacement of registers and the node set of a configuration.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "hln310/config.h"
#include "hln310/nodes.h"
#include "mesh_registers.h"
#include "register_access.h"

using namespace HLN310Interconnect;

namespace {

// The register records of a node class in revisions 3 and 1.
template <template <class> class Node>
struct Records;
// Pairs a node class template with its two register records; Operations, made() and defined() pick
// Rev3 or Rev1 from here. The primary template has no definition, so a node class without a pair
// fails to compile. Class and record names do not always match: DVMComponent goes with DN,
// XPComponent with MXP and DTCComponent with DT.
template <>
struct Records<GCComponent> {
    using Rev3 = rev3::CFGM;
    using Rev1 = rev1::CFGM;
};
template <>
struct Records<DVMComponent> {
    using Rev3 = rev3::DN;
    using Rev1 = rev1::DN;
};
template <>
struct Records<HNFComponent> {
    using Rev3 = rev3::HNF;
    using Rev1 = rev1::HNF;
};
template <>
struct Records<HNIComponent> {
    using Rev3 = rev3::HNI;
    using Rev1 = rev1::HNI;
};
template <>
struct Records<SBSXComponent> {
    using Rev3 = rev3::SBSX;
    using Rev1 = rev1::SBSX;
};
template <>
struct Records<XPComponent> {
    using Rev3 = rev3::MXP;
    using Rev1 = rev1::MXP;
};
template <>
struct Records<RNIComponent> {
    using Rev3 = rev3::RNI;
    using Rev1 = rev1::RNI;
};
template <>
struct Records<RNDComponent> {
    using Rev3 = rev3::RND;
    using Rev1 = rev1::RND;
};
template <>
struct Records<RNSAMComponent> {
    using Rev3 = rev3::RNSAM;
    using Rev1 = rev1::RNSAM;
};
template <>
struct Records<CXRAComponent> {
    using Rev3 = rev3::RA;
    using Rev1 = rev1::RA;
};
template <>
struct Records<CXHAComponent> {
    using Rev3 = rev3::HA;
    using Rev1 = rev1::HA;
};
template <>
struct Records<CXLAComponent> {
    using Rev3 = rev3::CXLA;
    using Rev1 = rev1::CXLA;
};
template <>
struct Records<DTCComponent> {
    using Rev3 = rev3::DT;
    using Rev1 = rev1::DT;
};

// A node of the class over the record of revision rev (3 or 1), held as the kind's operations.
template <template <class> class Node>
using Operations = typename Node<typename Records<Node>::Rev3>::Operations;

// Builds a node without any registers. The result type is taken from the revision 3 class, so the
// revision 1 node must convert to the same Operations base; that is what lets a test hold either
// revision in one variable. A rev other than 3 gives revision 1.
template <template <class> class Node>
std::unique_ptr<Operations<Node>> made(unsigned rev) {
    if (rev == 3)
        return std::make_unique<Node<typename Records<Node>::Rev3>>();
    return std::make_unique<Node<typename Records<Node>::Rev1>>();
}

// Names the node first because the registers take the node's name as their prefix when they are
// defined: "N0" yields "N0.POR_HNF_NODE_INFO". Tests that have to set something else before the
// definition call made() instead.
template <template <class> class Node>
std::unique_ptr<Operations<Node>> defined(unsigned rev, const char* name = "N0") {
    auto n = made<Node>(rev);
    n->setName(name);
    n->defineRegisters(*n);
    return n;
}

// Counts the registers open to non-secure access; each bool adds 0 or 1. Equal to the group's size
// means fully open, 0 means fully closed.
std::size_t openCount(const std::vector<Register*>& g) {
    std::size_t n = 0;
    for (const Register* r : g)
        n += r->isNonSecureAccessible();
    return n;
}

} // namespace

// Checks the same offsets on both revisions. The debug accesses answer 0 when they succeed and 1
// when they are refused, while readWord answers true on success.
TEST(MeshNodes, BanksOfBothRevisionsAnswerByOffsetAndName) {
    for (unsigned rev : {3u, 1u}) {
        SCOPED_TRACE(rev);
        auto hnf = defined<HNFComponent>(rev, "HNF0");
        // A 32-bit row takes its whole slot: the row after it in the slot is named but not reached.
        uint32_t w = 0;
        ASSERT_TRUE(hnf->readWord(0x1fb4, w));
        EXPECT_EQ(hnf->registerAt(0x1fb4)->name(), "HNF0.POR_HNF_PPU_IDR0");
        // This offset is readable and answers 0, so a successful read does not by itself show that
        // a register has a value there.
        ASSERT_TRUE(hnf->readWord(0x1fcc, w));
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(hnf->registerAt(0)->name(), "HNF0.POR_HNF_NODE_INFO");
        uint8_t b[8];
        ASSERT_EQ(hnf->debugReadRegister(0x1fb4, b), 0u);
        // Joins the bytes with the lowest first: 0x40, 0xa5, 0x01 and 0x08 make 0x0801a540.
        EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, 0x801a540) << "the first register's value";
        ASSERT_NE(hnf->registerAt(0x1010), nullptr);
        EXPECT_EQ(hnf->registerAt(0x1010)->name(), "HNF0.POR_HNF_PPU_MISR");
        // No register lives at this offset, so the read is refused and does not answer zeros.
        EXPECT_EQ(hnf->debugReadRegister(0x4000, b), 1u);
        EXPECT_EQ(hnf->debugReadRegister(0x0, b), 0u);
        EXPECT_EQ(b[0], 5u);
        const uint64_t v = 7;
        // A debug write still obeys the register's kind: the node information at offset 0 refuses
        // it, while 0xa00 on the next line takes the same value.
        EXPECT_EQ(hnf->debugWriteRegister(0x0, &v), 1u) << "read-only";
        EXPECT_EQ(hnf->debugWriteRegister(0xa00, &v), 0u);
        EXPECT_EQ(hnf->debugReadRegister(0x3038, b), 1u) << "write-only";
    }
}

// Each node kind keeps its records in its own order, not its table's offset order: the order
// they are destroyed in, last first.
TEST(MeshNodes, RecordsKeepTheirKindsOrder) {
    // The table below refers to nodes by their place in this list. Both loops add revision 3
    // before revision 1, so inserting or moving a push_back shifts the indexes of all later rows.
    std::vector<std::unique_ptr<TableNode>> nodes;
    for (unsigned rev : {3u, 1u}) {
        nodes.push_back(defined<HNFComponent>(rev, "HNF0"));
        nodes.push_back(defined<HNIComponent>(rev, "HNI0"));
        nodes.push_back(defined<SBSXComponent>(rev, "SBSX0"));
        nodes.push_back(defined<DVMComponent>(rev, "DVM"));
        nodes.push_back(defined<GCComponent>(rev, "GC"));
    }
    for (unsigned rev : {3u, 1u}) {
        nodes.push_back(defined<XPComponent>(rev, "XP0"));
        nodes.push_back(defined<RNIComponent>(rev, "RNI0"));
        nodes.push_back(defined<RNDComponent>(rev, "RND0"));
        nodes.push_back(defined<RNSAMComponent>(rev, "RNSAM0"));
        nodes.push_back(defined<CXRAComponent>(rev, "RA0"));
        nodes.push_back(defined<CXHAComponent>(rev, "HA0"));
        nodes.push_back(defined<CXLAComponent>(rev, "LA0"));
        nodes.push_back(defined<DTCComponent>(rev, "DT0"));
    }
    // Row {5, 14} means node 5, the revision 1 HNF, and its records()[13]. The same register is
    // 15th in revision 3, which is why each revision has its own rows. The child pointers of the
    // GC node run without a gap: position 43 holds pointer 0 and 43 + 255 = 298 holds pointer 255.
    struct Case {
        std::size_t node; // 0-4 revision 3, 5-9 revision 1, 10-17 revision 3, 18-25 revision 1
        std::size_t position; // counted from 1
        const char* name;
    } cases[] = {
        {0, 3, "HNF0.POR_HNF_SECURE_REGISTER_GROUPS_OVERRIDE"}, {0, 4, "HNF0.POR_HNF_UNIT_INFO"},
        {0, 15, "HNF0.POR_HNF_PPU_DYN_RET_THRESHOLD"}, {0, 43, "HNF0.POR_HNF_RNF_REGION_VEC1"},
        {0, 132, "HNF0.POR_HNF_RN_PHYS_ID59"}, {0, 141, "HNF0.POR_HNF_CFG_SLCSF_DBGRD"},
        {0, 147, "HNF0.POR_HNF_PMU_EVENT_SEL"}, {5, 14, "HNF0.POR_HNF_PPU_DYN_RET_THRESHOLD"},
        {5, 78, "HNF0.POR_HNF_CFG_SLCSF_DBGRD"}, {5, 82, "HNF0.POR_HNF_PMU_EVENT_SEL"},
        {1, 3, "HNI0.POR_HNI_SECURE_REGISTER_GROUPS_OVERRIDE"}, {1, 5, "HNI0.POR_HNI_SAM_ADDRREGION0_CFG"},
        {1, 9, "HNI0.POR_HNI_CFG_CTL"}, {6, 21, "HNI0.POR_HNI_PMU_EVENT_SEL"},
        {2, 4, "SBSX0.POR_SBSX_AUX_CTL"}, {7, 15, "SBSX0.POR_SBSX_PMU_EVENT_SEL"},
        {3, 6, "DVM.POR_DN_VMF0_CTRL"}, {3, 70, "DVM.POR_DN_PMU_EVENT_SEL"},
        {8, 13, "DVM.POR_DN_VMF1_CTRL"}, {8, 34, "DVM.POR_DN_PMU_EVENT_SEL"},
        {4, 9, "GC.POR_CFGM_SECURE_ACCESS"}, {4, 39, "GC.POR_INFO_GLOBAL"}, {4, 42, "GC.POR_PPU_QACTIVE_HYST"},
        {4, 43, "GC.POR_CFGM_CHILD_POINTER_0"}, {4, 298, "GC.POR_CFGM_CHILD_POINTER_255"},
        {9, 41, "GC.POR_PPU_INT_STATUS"}, {9, 42, "GC.POR_CFGM_CHILD_POINTER_0"},
        {9, 297, "GC.POR_CFGM_CHILD_POINTER_255"},
        {10, 35, "XP0.POR_MXP_PMU_EVENT_SEL"}, {10, 46, "XP0.POR_MXP_P0_SYSCOREQ_CTL"},
        {18, 80, "XP0.POR_DTM_PMEVCNTSR"}, {11, 3, "RNI0.POR_RNI_SECURE_REGISTER_GROUPS_OVERRIDE"},
        {19, 22, "RNI0.POR_RNI_PMU_EVENT_SEL"}, {12, 24, "RND0.POR_RND_SYSCOACK_STATUS"},
        {13, 58, "RNSAM0.SYS_CACHE_GRP_HN_NODEID_REG8"}, {13, 73, "RNSAM0.SYS_CACHE_GRP_SN_NODEID_REG15"},
        {21, 32, "RNSAM0.SYS_CACHE_GRP_NONHASH_NODEID"}, {21, 48, "RNSAM0.CML_PORT_AGGR_GRP0_REG"},
        {14, 51, "RA0.POR_CXG_RA_PMU_EVENT_SEL"}, {22, 57, "RA0.POR_CXG_RA_CXPRTCL_LINK2_STATUS"},
        {15, 5, "HA0.POR_CXG_HA_SECURE_REGISTER_GROUPS_OVERRIDE"}, {23, 25, "HA0.POR_HA_PMU_EVENT_SEL"},
        {16, 27, "LA0.POR_CXLA_PMU_EVENT_SEL"}, {24, 20, "LA0.POR_CXLA_PCIE_HDR_FIELDS"},
        {16, 30, "LA0.POR_CXLA_PMEVCNTSR"}, {17, 35, "DT0.POR_DT_CIDR23"}, {25, 8, "DT0.POR_DT_DBG_ID"},
    };
    for (const Case& c : cases) {
        std::vector<Register>& records = nodes[c.node]->records();
        // Positions count from 1, so one equal to the size is still valid. The assertion keeps the
        // index on the next line inside the vector.
        ASSERT_LE(c.position, records.size()) << c.name;
        EXPECT_EQ(records[c.position - 1].name(), c.name) << "node " << c.node << " record " << c.position;
    }
    // The revision-1 RNSAM's CAL-only records keep their place, outside the bank without the flag.
    EXPECT_EQ(nodes[21]->records()[23].name(), "");
    // record() takes the bare table name without the node's prefix and finds the entry although
    // its own name is empty, so the look-up does not depend on the register's name.
    EXPECT_EQ(nodes[21]->record("SYS_CACHE_GRP_HN_NODEID_REG8"), &nodes[21]->records()[23]);
    // The bank still answers by offset.
    EXPECT_EQ(nodes[0]->registerAt(0x980), &nodes[0]->records()[2]);
    // Ties storage order to bank order: index 42 is position 43 of the table above, child pointer
    // 0, which the bank reaches at 0x100.
    EXPECT_EQ(nodes[4]->registerAt(0x100), &nodes[4]->records()[42]);
}

// Swaps a register of the bank for one the caller owns. The bank keeps the address and makes no
// copy, so the replacement must live as long as the node may be accessed.
TEST(MeshNodes, ReplacementCarriesStateAndTakesBothWords) {
    auto sam = defined<RNSAMComponent>(3, "RNSAM2");
    // Kept from before the replacement; the table's own record still exists afterwards and serves
    // as the reference for mask and properties.
    Register* status = sam->record("RNSAM_STATUS");
    const uint64_t v = 2;
    // Gives the register a value before the swap, so that the 2 found in bound below must have
    // been carried over.
    ASSERT_EQ(sam->debugWriteRegister(0xc00, &v), 0u);
    Register bound;
    EXPECT_TRUE(sam->replaceRegisterByName("RNSAM2.RNSAM_STATUS", bound));
    EXPECT_EQ(sam->registerAt(0xc00), &bound);
    // A 64-bit register covers two 32-bit words. If the second one still led to the old register,
    // the halves would drift apart.
    EXPECT_EQ(sam->registerAt(0xc04), &bound);
    EXPECT_EQ(bound.get(), 2u);
    EXPECT_EQ(bound.getWriteMask(), status->getWriteMask());
    EXPECT_EQ(bound.properties(), status->properties());
    EXPECT_TRUE(bound.secureByDefinition());
    EXPECT_EQ(bound.name(), "RNSAM2.RNSAM_STATUS");
    Register other;
    // An unknown name is answered with false. This call matches the full name with the node's
    // prefix, unlike record(), which takes the bare one.
    EXPECT_FALSE(sam->replaceRegisterByName("RNSAM2.NO_SUCH", other));
    // Renaming the node later keeps its registers' names.
    sam->setName("RNSAM9");
    EXPECT_EQ(sam->registerAt(0)->name(), "RNSAM2.POR_RNSAM_NODE_INFO");
}

// Replaces two registers of a crosspoint with ones bound to a handler: the first stores for itself
// and notifies, the second has its reads answered by the handler.
TEST(MeshNodes, HandlerRegistersTakeTheTableRegistersPlace) {
    struct Handler {
        std::vector<uint32_t> posts;
        uint64_t reads = 0;
        void post(uint32_t i) { posts.push_back(i); }
        // Counts up on each call, so h.reads tells how many times the handler was asked.
        uint32_t read(uint32_t, const RegisterAccess&, uint64_t* v) {
            *v = ++reads;
            return 1;
        }
    } h;
    auto x = defined<XPComponent>(3, "XP1");
    RegisterWithCallback<Handler> over;
    // Index 7 is what post() receives. With no read or write handler the register keeps its own
    // storage and write mask.
    over.bind(&h, 7, nullptr, nullptr, &Handler::post);
    ASSERT_TRUE(x->replaceRegisterByName("XP1.POR_MXP_SECURE_REGISTER_GROUPS_OVERRIDE", over));
    const uint64_t ones = ~uint64_t(0);
    // All ones leave just bit 0 set, because the mask taken over from the table lets nothing else
    // through.
    ASSERT_EQ(x->debugWriteRegister(0x980, &ones), 0u);
    EXPECT_EQ(over.get(), 1u) << "the table's mask came along";
    EXPECT_EQ(h.posts, std::vector<uint32_t>{7});
    // The mask has no bit in the upper half, so the value stays 1. The notification still runs,
    // which is why posts grows to 2: a handler must not take a call as proof of a change.
    mesh_test::write32(over, true, 0xffffffff);
    EXPECT_EQ(over.get(), 1u);
    EXPECT_EQ(h.posts.size(), 2u);
    RegisterWithCallback<Handler> live;
    live.bind(&h, 1, &Handler::read, nullptr, nullptr);
    x->replaceRegisterAt(0x80, live);
    uint32_t w = 0;
    // 0x84 is the second word of the register at 0x80. Reading it must reach the replacement and
    // run the read handler once, not once per word.
    ASSERT_TRUE(x->readWord(0x84, w));
    EXPECT_EQ(live.name(), "XP1.POR_MXP_CHILD_INFO");
    EXPECT_EQ(h.reads, 1u);
}

// Past its family an indexed accessor answers its placeholder, never null: one register per
// operation and node class, shared by the nodes of the class, in no bank, default made; a value
// written there is what the next call past the end on any node of the class gets.
TEST(MeshNodes, AccessorsPastTheirFamilyShareOnePlaceholderPerClass) {
    // Classes with a second node are checked for sharing between nodes. Where there is one node,
    // as with h1, x3 and ra1, the row compares two indexes past the end on that same node.
    auto h3 = defined<HNFComponent>(3), h3b = defined<HNFComponent>(3), h1 = defined<HNFComponent>(1);
    auto d1 = defined<DVMComponent>(1), d1b = defined<DVMComponent>(1);
    auto x = defined<XPComponent>(1), xb = defined<XPComponent>(1), x3 = defined<XPComponent>(3);
    auto s1 = defined<RNSAMComponent>(1), s1b = defined<RNSAMComponent>(1);
    auto s3 = defined<RNSAMComponent>(3), s3b = defined<RNSAMComponent>(3);
    auto ra = defined<CXRAComponent>(3), rab = defined<CXRAComponent>(3), ra1 = defined<CXRAComponent>(1);
    auto ha = defined<CXHAComponent>(1), hab = defined<CXHAComponent>(1);
    // past is asked for at the first index beyond what the accessor covers, pastOnAnother at a
    // different one. On revision 1 both cmlPortAggr accessors answer the placeholder from index 0
    // on, although that revision keeps a record named CML_PORT_AGGR_GRP0_REG.
    const struct {
        const char* what;
        TableNode* node;
        Register *past, *pastOnAnother;
    } cases[] = {
        {"rnPhysIdRegister 64, rev 3", h3.get(), h3->rnPhysIdRegister(64), h3b->rnPhysIdRegister(1000)},
        {"rnPhysIdRegister 32, rev 1", h1.get(), h1->rnPhysIdRegister(32), h1->rnPhysIdRegister(~0u)},
        {"vmfRndRegister 4, rev 1", d1.get(), d1->vmfRndRegister(4), d1b->vmfRndRegister(15)},
        {"vmfRnf0Register 4, rev 1", d1.get(), d1->vmfRnf0Register(4), d1b->vmfRnf0Register(16)},
        {"childPointerRegister 16, rev 1", x.get(), x->childPointerRegister(16), xb->childPointerRegister(17)},
        {"childPointerRegister 16, rev 3", x3.get(), x3->childPointerRegister(16), x3->childPointerRegister(255)},
        {"nonHashMemRegionRegister 5, rev 1", s1.get(), s1->nonHashMemRegionRegister(5),
         s1b->nonHashMemRegionRegister(10)},
        {"nonHashTargetNodeIdRegister 3, rev 1", s1.get(), s1->nonHashTargetNodeIdRegister(3),
         s1b->nonHashTargetNodeIdRegister(5)},
        {"cmlPortAggrModeCtrlRegister 0, rev 1", s1.get(), s1->cmlPortAggrModeCtrlRegister(0),
         s1b->cmlPortAggrModeCtrlRegister(1)},
        {"cmlPortAggrGroupRegister 0, rev 1", s1.get(), s1->cmlPortAggrGroupRegister(0),
         s1b->cmlPortAggrGroupRegister(2)},
        {"cmlPortAggrModeCtrlRegister 2, rev 3", s3.get(), s3->cmlPortAggrModeCtrlRegister(2),
         s3b->cmlPortAggrModeCtrlRegister(3)},
        {"sysCacheGroupRegionRegister 2, rev 3", s3.get(), s3->sysCacheGroupRegionRegister(2),
         s3b->sysCacheGroupRegionRegister(9)},
        {"hnNodeIdRegister 16, rev 3", s3.get(), s3->hnNodeIdRegister(16), s3b->hnNodeIdRegister(40)},
        {"rnfLdidToRaidRegister 8, rev 3", ra.get(), ra->rnfLdidToRaidRegister(8), rab->rnfLdidToRaidRegister(100)},
        {"rnfLdidToRaidRegister 8, rev 1", ra1.get(), ra1->rnfLdidToRaidRegister(8), ra1->rnfLdidToRaidRegister(9)},
        {"rnfRaidToLdidRegister 8, rev 1", ha.get(), ha->rnfRaidToLdidRegister(8), hab->rnfRaidToLdidRegister(100)},
    };
    std::set<Register*> seen;
    for (const auto& c : cases) {
        // Stops here on null, since the name check below goes through the pointer.
        ASSERT_NE(c.past, nullptr) << c.what;
        EXPECT_EQ(c.past, c.pastOnAnother) << c.what;
        // insert() reports false for an address an earlier row already gave, so two operations, or
        // the two revisions of one operation, cannot share a placeholder unnoticed.
        EXPECT_TRUE(seen.insert(c.past).second) << c.what << ": shared with another operation or class";
        EXPECT_EQ(c.past->name(), "") << c.what;
        // Compares addresses, not contents: a placeholder must be none of the node's own records,
        // or a write past the end would change a real register.
        for (const Register& r : c.node->records())
            EXPECT_NE(&r, c.past) << c.what;
    }
    // Default made: every bit writable; what a caller writes stays for the next caller.
    Register* p = h3->rnPhysIdRegister(64);
    EXPECT_EQ(p->get(), 0u);
    mesh_test::write64(*p, ~uint64_t(0));
    // Another node and another index still see the ones written through h3, because both calls
    // reach the same object.
    EXPECT_EQ(mesh_test::read64(*h3b->rnPhysIdRegister(99)), ~uint64_t(0));
    EXPECT_EQ(h1->rnPhysIdRegister(99)->get(), 0u) << "the other revision's class has its own";
    // A register inside the family is untouched by the write past its end.
    EXPECT_EQ(h3->rnPhysIdRegister(0)->get(), 0u);
    // The placeholder is shared by all nodes of the class, so the ones would be seen by later
    // callers; the check for 0 above relies on finding it cleared.
    p->set(0);
    // The register walk of a crosspoint still ends at its sixteenth child pointer.
    EXPECT_EQ(x->childPointerRegister(15), x->registerAt(0x178));
}

// Ties the accessors to offsets and names at the edges of their ranges, and shows which of them
// answer null beyond the end.
TEST(MeshNodes, AccessorsAreRangeChecked) {
    auto h3 = defined<HNFComponent>(3);
    auto h1 = defined<HNFComponent>(1);
    EXPECT_EQ(h3->rnPhysIdRegisterCount(), 64u);
    EXPECT_EQ(h1->rnPhysIdRegisterCount(), 32u);
    EXPECT_EQ(h3->rnPhysIdRegister(63)->name(), "N0.POR_HNF_RN_PHYS_ID63");
    EXPECT_EQ(h3->rnPhysIdRegister(63), h3->registerAt(0xf90));
    // Four registers of eight bytes below index 63: 0xf90 - 4 * 8 = 0xf70.
    EXPECT_EQ(h3->rnPhysIdRegister(59), h3->registerAt(0xf70));
    // Index 31 is the last one here, and its offset differs from the revision 3 layout, so callers
    // should go through the accessor and not compute an address.
    EXPECT_EQ(h1->rnPhysIdRegister(31), h1->registerAt(0xe20));
    EXPECT_EQ(h1->slcTagAccessRegister(), h1->registerAt(0xb88));
    EXPECT_EQ(h3->slcDataAccessRegister(), h3->registerAt(0xb90));
    EXPECT_EQ(h3->nodeInfoRegister(), h3->registerAt(0));

    auto d3 = defined<DVMComponent>(3), d1 = defined<DVMComponent>(1);
    EXPECT_EQ(d3->vmfRndRegister(15), d3->registerAt(0xdf0));
    EXPECT_EQ(d1->vmfRndRegister(2), d1->registerAt(0xd40));
    EXPECT_EQ(d1->vmfRnf0Register(3), d1->registerAt(0xd88));
    EXPECT_EQ(d3->vmfCount(), 4u);
    EXPECT_EQ(d1->vmfCount(), 4u);

    auto g = defined<GCComponent>(1, "GC");
    // The pointers are eight bytes apart from 0x100 on: 0x100 + 255 * 8 = 0x8f8.
    EXPECT_EQ(g->childPointerRegister(255), g->registerAt(0x8f8));
    EXPECT_EQ(g->childPointerRegister(0), g->registerAt(0x100));
    // Here the end of the range is null and not a placeholder, so a caller walking the children
    // has to test the result.
    EXPECT_EQ(g->childPointerRegister(256), nullptr);
    EXPECT_EQ(g->componentId23Register(), g->registerAt(0x30));

    auto x = defined<XPComponent>(1);
    EXPECT_EQ(x->childPointerRegister(15), x->registerAt(0x178));
    EXPECT_EQ(x->devicePortConnectInfoRegister(7), x->record("POR_MXP_DEVICE_PORT_CONNECT_INFO_P1"));
    EXPECT_EQ(x->sysCoAckStatusRegister(0), x->record("POR_MXP_P0_SYSCOACK_STATUS"));

    auto s3 = defined<RNSAMComponent>(3), s1 = defined<RNSAMComponent>(1);
    EXPECT_EQ(s3->nonHashMemRegionRegister(5)->name(), "N0.NON_HASH_MEM_REGION_REG5");
    // 0x40 is what group 0 answers before anything is written. The write to 0xe10 below changes
    // the mask of group 1 alone.
    EXPECT_EQ(s3->cmlPortAggrAddMask(0), 0x40u);
    const uint64_t m = 0x1000;
    ASSERT_EQ(s3->debugWriteRegister(0xe10, &m), 0u);
    EXPECT_EQ(s3->cmlPortAggrAddMask(1), 0x1000u);
    EXPECT_EQ(s3->cmlPortAggrAddMask(0), 0x40u);
    // Revision 1 answers 0 for the mask instead of failing, so a caller can ask without checking
    // the revision first.
    EXPECT_EQ(s1->cmlPortAggrAddMask(0), 0u);
    EXPECT_EQ(s3->hnNodeIdRegister(15), s3->registerAt(0xf90));

    auto ra = defined<CXRAComponent>(3);
    // Null once either argument leaves its range; link 2 with selector 1 is the last pair, checked
    // two lines down.
    EXPECT_EQ(ra->cxprtclLinkRegister(3, 0), nullptr);
    EXPECT_EQ(ra->cxprtclLinkRegister(0, 2), nullptr);
    EXPECT_EQ(ra->cxprtclLinkRegister(2, 1)->name(), "N0.POR_CXG_RA_CXPRTCL_LINK2_STATUS");
    auto ha1 = defined<CXHAComponent>(1), ha3 = defined<CXHAComponent>(3);
    // The same operation reaches differently named registers: revision 1 calls it LDID_TO_RAID,
    // revision 3 RAID_TO_LDID. A look-up by name would have to know the revision.
    EXPECT_EQ(ha1->rnfRaidToLdidRegister(3)->name(), "N0.POR_CXG_HA_RNF_LDID_TO_RAID_REG3");
    EXPECT_EQ(ha3->rnfRaidToLdidRegister(3)->name(), "N0.POR_CXG_HA_RNF_RAID_TO_LDID_REG3");
    EXPECT_EQ(ha3->rnfRaidToLdidRegister(3), ha3->registerAt(0xc18));
    EXPECT_EQ(ha3->cxprtclLinkRegister(2, 1)->name(), "N0.POR_CXG_HA_CXPRTCL_LINK2_STATUS");

    // Sizes are in bytes: 0x20000 is 128 KiB and gives code 1, 0x400000 is 4 MiB and gives 7. Both
    // 0 and 0x10000 give 0, so code 0 does not identify one size.
    const struct {
        uint32_t bytes, code;
    } codes[] = {{0x20000, 1}, {0x300000, 6}, {0x400000, 7}, {0, 0}, {0x10000, 0}};
    // Through the kind's operations, on nodes of both revisions.
    for (const auto& c : codes) {
        EXPECT_EQ(h3->slcSizeCode(c.bytes), c.code) << std::hex << c.bytes;
        EXPECT_EQ(h1->slcSizeCode(c.bytes), c.code) << std::hex << c.bytes;
    }
}

// Opens register groups for non-secure access and checks both the members and a neighbour outside
// the group. The sizes are pinned per revision, since a register missing from a group would
// otherwise stay closed unnoticed.
TEST(MeshNodes, SecureGroupOverrides) {
    // (group size in rev3, in rev1) opened, then closed again.
    auto h3 = defined<HNFComponent>(3), h1 = defined<HNFComponent>(1);
    EXPECT_EQ(h3->samGroup().size(), 78u);
    EXPECT_EQ(h1->samGroup().size(), 40u);
    EXPECT_EQ(h3->slcLockGroup().size(), 26u);
    EXPECT_EQ(h1->slcLockGroup().size(), 8u);
    EXPECT_EQ(h3->ppuGroup().size(), 5u);
    EXPECT_EQ(h1->ppuGroup().size(), 2u);
    EXPECT_EQ(h3->slcDebugGroup().size(), 6u);
    EXPECT_EQ(h1->slcDebugGroup().size(), 4u);
    h3->setSamSecureOverride(true);
    EXPECT_EQ(openCount(h3->samGroup()), 78u);
    // Related by name but not a member of the group: opening all 78 members must leave it closed.
    EXPECT_FALSE(h3->record("HN_SAM_HASH_ADDR_MASK_REG")->isNonSecureAccessible());
    EXPECT_FALSE(h3->record("POR_HNF_ABF_LO_ADDR")->isNonSecureAccessible());
    h3->setPpuSecureOverride(true);
    // Opened by the power group's override, while POR_HNF_ABF_LO_ADDR above is not opened by the
    // SAM one.
    EXPECT_TRUE(h3->record("POR_HNF_ABF_PR")->isNonSecureAccessible());
    EXPECT_TRUE(h3->record("POR_HNF_PPU_PWSR")->isNonSecureAccessible()) << "defined open";
    // Taken before the override is switched on and off; changing who may access a register must
    // not disturb its value.
    const uint64_t before = h3->slcDebugGroup()[1]->get();
    h3->setSlcDebugSecureOverride(true);
    h3->setSlcDebugSecureOverride(false);
    EXPECT_EQ(openCount(h3->slcDebugGroup()), 0u);
    EXPECT_EQ(h3->slcDebugGroup()[1]->get(), before);

    // The address regions and the control register have separate overrides, so each is switched
    // and checked on its own.
    auto hni = defined<HNIComponent>(1);
    hni->setSamSecureOverride(true);
    EXPECT_TRUE(hni->record("POR_HNI_SAM_ADDRREGION3_CFG")->isNonSecureAccessible());
    EXPECT_FALSE(hni->record("POR_HNI_CFG_CTL")->isNonSecureAccessible());
    hni->setCfgCtlSecureOverride(true);
    EXPECT_TRUE(hni->record("POR_HNI_CFG_CTL")->isNonSecureAccessible());

    auto rni = defined<RNIComponent>(3);
    EXPECT_EQ(rni->qosGroup().size(), 12u);
    rni->setQosSecureOverride(true);
    EXPECT_EQ(openCount(rni->qosGroup()), 12u);
    EXPECT_FALSE(rni->record("POR_RNI_CFG_CTL")->isNonSecureAccessible());
    EXPECT_FALSE(rni->record("POR_RNI_S2_PORT_CONTROL")->isNonSecureAccessible());
    // Closing must undo the whole group: the count goes from 12 back to 0.
    rni->setQosSecureOverride(false);
    EXPECT_EQ(openCount(rni->qosGroup()), 0u);
    auto rnd = defined<RNDComponent>(1);
    EXPECT_TRUE(rnd->record("POR_RND_CFG_CTL")->isNonSecureAccessible());
    // This register was open as defined, yet passing false closes it. The call sets the state and
    // does not return to the definition.
    rnd->setCfgCtlSecureOverride(false);
    EXPECT_FALSE(rnd->record("POR_RND_CFG_CTL")->isNonSecureAccessible());

    auto s1 = defined<RNSAMComponent>(1), s3 = defined<RNSAMComponent>(3);
    EXPECT_EQ(s1->memRegionGroup().size(), 8u);
    EXPECT_EQ(s3->memRegionGroup().size(), 16u);
    s1->setMemRegionSecureOverride(true);
    EXPECT_EQ(openCount(s1->memRegionGroup()), 8u);
    // The target node ids sit beside the regions they belong to but are not in the region group,
    // so its override leaves them closed.
    EXPECT_FALSE(s1->record("NON_HASH_TGT_NODEID0")->isNonSecureAccessible());

    auto l3 = defined<CXLAComponent>(3);
    EXPECT_EQ(l3->secureGroup().size(), 9u);
    l3->setSecureGroupOverride(true);
    EXPECT_EQ(openCount(l3->secureGroup()), 9u);
    auto d3 = defined<DVMComponent>(3), d1 = defined<DVMComponent>(1);
    // The group is more than twice as large in revision 3, 64 registers against 28, so code that
    // walks it must take the size from the vector.
    EXPECT_EQ(d3->vmfGroup().size(), 64u);
    EXPECT_EQ(d1->vmfGroup().size(), 28u);
    d3->setVmfSecureOverride(true);
    EXPECT_EQ(openCount(d3->vmfGroup()), 64u);
    auto x = defined<XPComponent>(3);
    x->setQosSecureOverride(true);
    EXPECT_TRUE(x->record("POR_MXP_P1_QOS_LAT_RANGE")->isNonSecureAccessible());
    EXPECT_FALSE(x->record("POR_MXP_AUX_CTL")->isNonSecureAccessible());
}

// The flag has to be set before defineRegisters, which decides by it what goes into the bank. That
// is why the node comes from made() and not from defined().
TEST(MeshNodes, RnsamCalFlagDecidesTheRevisionOneRows) {
    for (bool cal : {false, true}) {
        auto node = made<RNSAMComponent>(1);
        auto& s = *node;
        s.setName("RNSAM0");
        s.setCalFlag(cal);
        EXPECT_EQ(s.hnfCalMode(), cal);
        s.defineRegisters(s);
        // The row is in the bank with the flag and absent without it, in which case registerAt
        // answers null.
        EXPECT_EQ(s.registerAt(0xf58) != nullptr, cal);
        // Each of the four count bytes grows from six writable bits to seven, so its largest value
        // rises from 63 to 127.
        EXPECT_EQ(s.hnCountRegister()->getWriteMask(), cal ? 0x7f7f7f7fu : 0x3f3f3f3fu);
    }
}

// Builds node sets from plain counts and compares the names of all nodes, in order, as one string;
// a missing, extra or misplaced node changes it.
TEST(MeshNodes, NodeSetNamesAndCounts) {
    // The RNSAM count depends on several fields. Four RN-Fs and one RN-I give five, but three with
    // rnfCal, as RN-Fs then share in pairs: 4 / 2 + 1. The single cxra adds one, while two cxha
    // add none. One cxrh brings CXRA0, CXHA0 and CXLA0 along with a third RNSAM. Crosspoints
    // number columns times rows.
    const struct {
        uint32_t cols, rows, rnf, rni, rnd, hni, hnt, cxra, cxha, cxrh;
        bool rnfCal;
        const char* names;
    } cases[] = {
        {2, 2, 1, 1, 0, 1, 0, 0, 0, 0, false, "GC DVM HNF0 HNI0 RNI0 DTC0 XP0 XP1 XP2 XP3 RNSAM0 RNSAM1 "},
        {1, 3, 4, 1, 0, 1, 0, 0, 0, 0, true, "GC DVM HNF0 HNI0 RNI0 DTC0 XP0 XP1 XP2 RNSAM0 RNSAM1 RNSAM2 "},
        {1, 3, 4, 1, 0, 1, 0, 0, 0, 0, false, "GC DVM HNF0 HNI0 RNI0 DTC0 XP0 XP1 XP2 RNSAM0 RNSAM1 RNSAM2 RNSAM3 RNSAM4 "},
        {1, 3, 1, 0, 1, 3, 1, 1, 1, 0, false,
         "GC DVM HNF0 HNI0 HNI1 HNI2 RND0 DTC0 DTC1 XP0 XP1 XP2 RNSAM0 RNSAM1 RNSAM2 CXRA0 CXHA0 CXLA0 "},
        {1, 3, 1, 1, 0, 1, 0, 0, 2, 0, false, "GC DVM HNF0 HNI0 RNI0 DTC0 XP0 XP1 XP2 RNSAM0 RNSAM1 CXHA0 CXHA1 "},
        {1, 3, 1, 1, 0, 1, 0, 0, 0, 1, false,
         "GC DVM HNF0 HNI0 RNI0 DTC0 XP0 XP1 XP2 RNSAM0 RNSAM1 RNSAM2 CXRA0 CXHA0 CXLA0 "},
    };
    // Assigns the base's two counts directly from a derived class, so a row can ask for unequal
    // numbers of them.
    struct Config : hln310_configuration {
        void gateways(uint32_t ra, uint32_t ha) {
            cxraCount_ = ra;
            cxhaCount_ = ha;
        }
    };
    for (unsigned selector : {0u, 1u})
        for (const auto& c : cases) {
            Config cfg;
            // The selector is not the revision number: 1 selects revision 3 and 0 revision 1, as
            // the check on cfgmNode below shows.
            cfg.setRevision(selector);
            cfg.setColumns(c.cols);
            cfg.setRows(c.rows);
            cfg.setNumRnf(c.rnf);
            cfg.setNumRni(c.rni);
            cfg.setNumRnd(c.rnd);
            cfg.setNumHni(c.hni);
            cfg.setNumHnt(c.hnt);
            cfg.setNumCxrh(c.cxrh);
            cfg.gateways(c.cxra, c.cxha);
            if (c.rnfCal)
                cfg.enableCal(RNF_NODE);
            cfg.completeNodeTables(); // start-up derives the debug-trace-controller count
            NodeSet s = createNodeSet(cfg);
            std::string names;
            // all() fixes the order of the names, so the expected strings follow it and not the
            // order of the setters above.
            for (TableNode* n : s.all())
                names += n->name() + " ";
            EXPECT_EQ(names, c.names);
            EXPECT_EQ(s.cfgmNode->revision(), selector ? 3u : 1u);
            // Indexes start at 0, so a 2 x 2 mesh ends at crosspoint 3.
            EXPECT_EQ(s.xpNodes.back()->index(), c.cols * c.rows - 1);
        }
    hln310_configuration big;
    // The product is 10,000,000,000, which does not fit 32 bits; wrapped, it would pass as
    // 1,410,065,408. The creation has to end in std::length_error.
    big.setColumns(100000);
    big.setRows(100000);
    EXPECT_THROW(createNodeSet(big), std::length_error);
    // The names a node has before the node set names it: its kind's, where the kind has one.
    for (unsigned rev : {3u, 1u}) {
        EXPECT_EQ(made<GCComponent>(rev)->name(), "GC");
        EXPECT_EQ(made<DVMComponent>(rev)->name(), "DVM");
        EXPECT_EQ(made<DTCComponent>(rev)->name(), "DTC");
        EXPECT_EQ(made<RNSAMComponent>(rev)->name(), "RNSAM");
        // Kinds that come numbered, such as HNF0, start with an empty name. RNSAM is numbered too
        // but starts with its kind's name.
        EXPECT_EQ(made<HNFComponent>(rev)->name(), "");
        EXPECT_EQ(made<XPComponent>(rev)->name(), "");
        EXPECT_EQ(made<CXLAComponent>(rev)->name(), "");
        EXPECT_EQ(made<RNDComponent>(rev)->index(), 0u);
    }
}

// The node set holds each node through its kind base, whose kind interface reaches the node's
// registers; createNodes appends default nodes behind the entries a list already has.
TEST(MeshNodes, KindInterfacesReachTheNodesOfTheSet) {
    hln310_configuration cfg;
    // Selects revision 3, which the selector test above ties to the value 1.
    cfg.setRevision(1);
    cfg.setNumRnd(1);
    cfg.completeNodeTables();
    NodeSet s = createNodeSet(cfg);
    // Run after the set has named its nodes, so that the registers carry prefixes such as "HNF0."
    // and "XP3.".
    for (TableNode* n : s.all())
        n->defineRegisters(*n);
    HNFInterface& hnf = *s.hnfNodes[0];
    EXPECT_EQ(hnf.nodeInfoRegister()->name(), "HNF0.POR_HNF_NODE_INFO");
    RNDInterface& rnd = *s.rndNodes[0];
    EXPECT_EQ(rnd.nodeInfoRegister()->name(), "RND0.POR_RND_NODE_INFO");
    RNIInterface& rni = *s.rniNodes[0];
    EXPECT_EQ(rni.nodeInfoRegister()->name(), "RNI0.POR_RNI_NODE_INFO");
    CFGMInterface& gc = *s.cfgmNode;
    EXPECT_EQ(gc.childPointerRegister(0)->name(), "GC.POR_CFGM_CHILD_POINTER_0");
    DNInterface& dn = *s.dvmNode;
    EXPECT_EQ(dn.nodeInfoRegister()->name(), "DVM.POR_DN_NODE_INFO");
    // Needs at least four crosspoints. Columns and rows are not set in this test, so it relies on
    // the configuration's default size, as it does on the default counts for the other kinds.
    XPInterface& xp = *s.xpNodes[3];
    EXPECT_EQ(xp.nodeInfoRegister()->name(), "XP3.POR_MXP_NODE_INFO");
    RNSAMInterface& sam = *s.rnsamNodes[0];
    EXPECT_FALSE(sam.hnfCalMode());
    DTInterface& dt = *s.dtcNodes[0];
    EXPECT_EQ(dt.nodeInfoRegister()->name(), "DTC0.POR_DT_NODE_INFO");

    std::vector<std::unique_ptr<HNFComponentBase>> list;
    // A count of 0 is valid and adds nothing.
    createNodes<HNFComponent<rev3::HNF>>(list, 0);
    EXPECT_TRUE(list.empty());
    // An entry made by hand and given a name, to show that createNodes keeps both its place and
    // its state.
    list.push_back(std::make_unique<HNFComponent<rev3::HNF>>());
    list.back()->setName("first");
    createNodes<HNFComponent<rev3::HNF>>(list, 3);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->name(), "first");
    // Starts at 1 to skip the existing entry. New nodes are not named or numbered by createNodes;
    // that is left to the caller.
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->name(), "");
        EXPECT_EQ(list[i]->index(), 0u);
        EXPECT_EQ(list[i]->wordCount(), 0u) << "no register defined yet";
    }
}

// One operation per CXRA address region, in register order.
TEST(MeshNodes, CxraRegionOperationsNameTheirRegisters) {
    for (unsigned rev : {3u, 1u}) {
        auto ra = defined<CXRAComponent>(rev, "CXRA0");
        CXRAInterface& i = *ra;
        // Slot n is filled by the operation numbered n. Since the name checked below must end in
        // the same n, two swapped operations fail in both places.
        Register* const regions[] = {i.samAddrRegionRegister0(), i.samAddrRegionRegister1(), i.samAddrRegionRegister2(),
                                     i.samAddrRegionRegister3(), i.samAddrRegionRegister4(), i.samAddrRegionRegister5(),
                                     i.samAddrRegionRegister6(), i.samAddrRegionRegister7()};
        for (int n = 0; n < 8; ++n) {
            // Stops before the name is read through the pointer and reports the revision and
            // region.
            ASSERT_NE(regions[n], nullptr) << rev << " " << n;
            EXPECT_EQ(regions[n]->name(), "CXRA0.POR_CXG_RA_SAM_ADDR_REGION_REG" + std::to_string(n));
        }
    }
}
