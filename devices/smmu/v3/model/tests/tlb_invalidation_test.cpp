// TLB invalidation by address: covering runs with and without range hints, broadcast and ASET,
// VMID wildcard groups, the Secure world without Secure EL2, and EL2 with E2H.
#include <gtest/gtest.h>

#include <vector>

#include "smmuv3/tlb_invalidation.h"

using namespace SMMU;
namespace id = SMMU::ptid;

namespace {

// Drives the invalidate-by-address calls against a small TLB filled by hand and checks which
// entries turn zombie. A test builds a rig, adds entries with a tag, an address interval, a
// granule and a level, takes a request from context(), changes its fields and issues the
// invalidation. The rig owns a condition set per added entry, so an invalidated entry stays
// readable until the rig goes. The destructor deletes those sets while the TLB and the hazard
// container still exist, and the container is declared ahead of the TLB so that it is destroyed
// after it.
struct rig_t {
    smmuv3::hazard_container hazards;
    v3_tlb_t tlb;
    smmuv3::hazard_set none;
    std::vector<SMMU::conditions_t*> holders;
    rig_t() {
        tlb.set_names("TLB");
        tlb.set_hazard_container(&hazards);
    }
    ~rig_t() {
        for (SMMU::conditions_t* h : holders)
            delete h;
    }
    // Held like an entry a transaction uses, so its zombie state stays observable.
    v3_tlb_entry_t* add(page_table_id_t tag, uint64_t lo, uint64_t hi, uint8_t granule = 12, uint8_t level = 3,
                        uint8_t aset = 0) {
        v3_tlb_entry_t* e = tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = lo;
        e->result.usable_hi = hi;
        // The output equals the input, so overlapping entries agree on the translation and differ
        // in size alone.
        e->result.output_lo = lo;
        e->result.output_hi = hi;
        e->result.granule = granule;
        e->result.level = level;
        e->aset = aset;
        holders.push_back(new SMMU::conditions_t);
        // The first argument files the entry in the real map, not the debug one. The condition set
        // must be in holders before this call, since fill takes it by reference.
        tlb.fill(false, e, 1, *holders.back(), none, 0);
        // The result is dropped on purpose: with the rig's default settings both of two
        // overlapping entries stay live, which the overlap test below depends on.
        tlb.check_overlaps();
        return e;
    }
    tlb_invalidation_request_t context() {
        tlb_invalidation_request_t c;
        c.tlb = &tlb;
        return c;
    }
};

// Ignores the callback, because the tests here ask is_hazarded() while the entries are still held.
struct sync_t : smmuv3::thing_being_inv_hazarded_if {
    std::ostream& print(std::ostream& os) const override { return os; }
    void on_hazards_dropped(bool) override {}
};

} // namespace

TEST(TlbInvalidation, VmidWildcardMask) {
    EXPECT_EQ(vmid_wildcard_mask(false, 2, true, true), 0u);
    // Values 1 to 4 give 2^v - 1, so 2 gives 3 and the low two VMID bits are ignored. 0 and 5 to 7
    // give 0, an exact match.
    const uint32_t expected[8] = {0, 1, 3, 7, 15, 0, 0, 0};
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(vmid_wildcard_mask(true, v, true, false), expected[v]) << v;
    EXPECT_EQ(vmid_wildcard_mask(true, 2, false, false), 0u) << "Secure without Secure EL2";
    // Secure EL2 makes the wildcard count again for a Secure request, with the same mask as the
    // Non-secure row for 2.
    EXPECT_EQ(vmid_wildcard_mask(true, 2, false, true), 3u);
}

TEST(TlbInvalidation, El1ByAddressAndAsid) {
    sync_t sync; // outlives the rig: the entries it still holds let go of it as the rig goes
    rig_t r;
    // ASID 5, VMID 6. The invalidations below name the VMID first and the ASID second.
    const page_table_id_t asid = id::make(id::ns_asid, 5, 6);
    v3_tlb_entry_t* page = r.add(asid, 0x1000, 0x1FFF);
    v3_tlb_entry_t* other_page = r.add(asid, 0x2000, 0x2FFF);
    v3_tlb_entry_t* other_asid = r.add(id::make(id::ns_asid, 9, 6), 0x1000, 0x1FFF);
    v3_tlb_entry_t* global = r.add(id::make(id::ns_global, 0, 6), 0x1000, 0x1FFF);
    v3_tlb_entry_t* global1 = r.add(id::make(id::ns_global_aset1, 0, 6), 0x1000, 0x1FFF, 12, 3, 1);
    v3_tlb_entry_t* vmid4 = r.add(id::make(id::ns_asid, 5, 4), 0x1000, 0x1FFF);
    v3_tlb_entry_t* vmid8 = r.add(id::make(id::ns_asid, 5, 8), 0x1000, 0x1FFF);
    tlb_invalidation_request_t c = r.context();
    c.hazard = &sync;
    c.broadcast = true;
    // 0x1234 need not be aligned: with a zero hint word the whole page 0x1000 to 0x1FFF is meant.
    // The global entry of VMID 6 goes as well, although the request names an ASID.
    invalidate_tlb_el1_va(6, 5, 0x1234, 0, c);
    EXPECT_TRUE(page->is_zombie());
    EXPECT_TRUE(global->is_zombie());
    EXPECT_FALSE(global1->is_zombie()) << "a broadcast leaves ASET 1";
    EXPECT_FALSE(other_page->is_zombie());
    EXPECT_FALSE(other_asid->is_zombie());
    EXPECT_FALSE(vmid4->is_zombie()) << "no wildcard";
    EXPECT_TRUE(sync.is_hazarded()) << "held entries hold the invalidation back";
    c.broadcast = false;
    invalidate_tlb_el1_va(6, 5, 0x1234, 0, c);
    EXPECT_TRUE(global1->is_zombie()) << "from the command queue it goes";
    // VMID 6 with its low two bits ignored covers 4 to 7, so the entry of VMID 4 now matches and
    // that of VMID 8 still does not.
    c.vmid_wildcard_mask = 3;
    invalidate_tlb_el1_va(6, 5, 0x1234, 0, c);
    EXPECT_TRUE(vmid4->is_zombie()) << "VMIDs 4 to 7";
    EXPECT_FALSE(vmid8->is_zombie());

    // Secure without Secure EL2: VMID 0 whatever was asked.
    const page_table_id_t s0 = id::make(id::s_asid, 5, 0), s6 = id::make(id::s_asid, 5, 6);
    v3_tlb_entry_t* se0 = r.add(s0, 0x1000, 0x1FFF);
    v3_tlb_entry_t* se6 = r.add(s6, 0x1000, 0x1FFF);
    // A fresh request, so that the wildcard mask set on c does not widen the Secure case.
    tlb_invalidation_request_t s = r.context();
    s.non_secure = false;
    invalidate_tlb_el1_va(6, 5, 0x1000, 0, s);
    EXPECT_TRUE(se0->is_zombie());
    EXPECT_FALSE(se6->is_zombie());

    // Bit 55 set: the top byte is all ones.
    v3_tlb_entry_t* high = r.add(asid, 0xFF80000000001000ull, 0xFF80000000001FFFull);
    // The address arrives with a zero top byte. Bit 55 is set, so it is extended to
    // 0xFF80000000001000 before the compare and meets the entry added above.
    invalidate_tlb_el1_va(6, 5, 0x0080000000001000ull, 0, c);
    EXPECT_TRUE(high->is_zombie());
}

TEST(TlbInvalidation, RangeAndLevelHints) {
    rig_t r;
    const page_table_id_t asid = id::make(id::ns_asid, 5, 6);
    v3_tlb_entry_t* p0 = r.add(asid, 0x10000, 0x10FFF);
    v3_tlb_entry_t* p1 = r.add(asid, 0x11000, 0x11FFF);
    // Inside the first range by address, so the level alone decides; p3 does the same for the
    // granule.
    v3_tlb_entry_t* p2 = r.add(asid, 0x12000, 0x12FFF, 12, 2);  // another level
    v3_tlb_entry_t* p3 = r.add(asid, 0x13000, 0x13FFF, 14, 3);  // another granule
    v3_tlb_entry_t* p4 = r.add(asid, 0x14000, 0x14FFF);
    tlb_invalidation_request_t c = r.context();
    // 4 KiB, NUM 3: four pages from 0x10000; TTL 3 keeps the level-2 entry.
    invalidate_tlb_el1_va(6, 5, 0x10000, smmuv3::ril_fields::make(1, 3, 0, 3).as_word(), c);
    EXPECT_TRUE(p0->is_zombie());
    EXPECT_TRUE(p1->is_zombie());
    EXPECT_FALSE(p2->is_zombie()) << "the level does not match";
    EXPECT_FALSE(p3->is_zombie()) << "the granule does not match";
    EXPECT_FALSE(p4->is_zombie()) << "past the range";
    // Bit 32 is the lowest bit of NUM, so the word asks for two 4 KiB pages, 0x12000 to 0x13FFF.
    // Without it TG would stand alone, which yields an empty interval and would leave p2 in place.
    invalidate_tlb_el1_va(6, 5, 0x12000, smmuv3::ril_fields::make(1, 0, 0, 0).as_word() | (uint64_t(1) << 32), c);
    EXPECT_TRUE(p2->is_zombie()) << "a matching TTL of 0 disables the level test";
    // 0x12000 rounds down to 0x10000, and two 16 KiB pages reach 0x17FFF. p4 lies inside, so its
    // granule is what keeps it.
    invalidate_tlb_el1_va(6, 5, 0x12000, smmuv3::ril_fields::make(2, 1, 0, 1).as_word(), c);
    EXPECT_FALSE(p4->is_zombie()) << "16 KiB hints leave 4 KiB entries";
}

// Entries of one identifier left overlapping (a block and pages inside it): an invalidation
// at an address reaches every one that holds it, wherever the index files it, and the next
// lookup misses instead of answering from the block.
TEST(TlbInvalidation, OverlappingEntriesThatHoldTheAddressAllGo) {
    struct row_t {
        const char* name;
        bool page_first;      // the page filled before the block
        bool page_after;      // a second page inside the block, above the address
        uint64_t range_word;  // 0: by address
    };
    // TTL 0 puts no limit on the level, so the level 2 block can go together with the level 3
    // page.
    const uint64_t two_pages = smmuv3::ril_fields::make(1, 1, 0, 0).as_word();
    const row_t rows[] = {
        {"block, then the page", false, false, 0},
        {"page, then the block", true, false, 0},
        {"a page above the address sits between", false, true, 0},
        {"a range of two pages", false, true, two_pages},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        const page_table_id_t asid = id::make(id::ns_asid, 5, 6);
        v3_tlb_entry_t *block = nullptr, *page = nullptr;
        if (row.page_first)
            page = r.add(asid, 0x201000, 0x201FFF);
        block = r.add(asid, 0x200000, 0x3FFFFF, 12, 2);
        if (!row.page_first)
            page = r.add(asid, 0x201000, 0x201FFF);
        // Stays null in the rows without a second page, hence the test before it is read.
        v3_tlb_entry_t* above = row.page_after ? r.add(asid, 0x205000, 0x205FFF) : nullptr;
        tlb_invalidation_request_t c = r.context();
        // By address the target is 0x201234, in the middle of the page. With the range word it is
        // 0x201000 to 0x202FFF, which stops short of the page at 0x205000.
        invalidate_tlb_el1_va(6, 5, 0x201000 + (row.range_word ? 0 : 0x234), row.range_word, c);
        EXPECT_TRUE(page->is_zombie());
        EXPECT_TRUE(block->is_zombie());
        if (above) {
            EXPECT_FALSE(above->is_zombie()) << "it does not hold the address";
        }
        EXPECT_EQ(r.tlb.lookup(false, false, asid, 0x201234, false, false), nullptr);
        // 0x300000 lies in the block but in neither page, so a hit here could come from the block
        // alone.
        EXPECT_EQ(r.tlb.lookup(false, false, asid, 0x300000, false, false), nullptr);
    }
}

TEST(TlbInvalidation, El2WithAndWithoutE2h) {
    rig_t r;
    v3_tlb_entry_t* hyp = r.add(id::make(id::hyp), 0x1000, 0x1FFF);
    v3_tlb_entry_t* hyp1 = r.add(id::make(id::hyp_aset1), 0x1000, 0x1FFF, 12, 3, 1);
    v3_tlb_entry_t* a3 = r.add(id::make(id::hyp_asid, 3), 0x1000, 0x1FFF);
    v3_tlb_entry_t* a9 = r.add(id::make(id::hyp_asid, 9), 0x1000, 0x1FFF);
    v3_tlb_entry_t* el1 = r.add(id::make(id::ns_global, 0, 0), 0x1000, 0x1FFF);
    v3_tlb_entry_t* secure = r.add(id::make(id::s_hyp), 0x1000, 0x1FFF);
    tlb_invalidation_request_t c = r.context();
    c.broadcast = true;
    // The tag passed in selects the hyp identifiers; the ASET 1 one is left out because the
    // request is a broadcast.
    invalidate_tlb_el2_va(c, 0x1000, 0, id::make(id::hyp));
    EXPECT_TRUE(hyp->is_zombie());
    EXPECT_FALSE(hyp1->is_zombie()) << "broadcast";
    EXPECT_FALSE(a3->is_zombie()) << "without E2H only the hyp identifiers";
    // Broadcast stays set, yet with E2H the ASET 1 hyp entry is expected to go too, along with the
    // hyp entries of ASIDs 3 and 9.
    c.e2h_non_secure = true;
    invalidate_tlb_el2_va(c, 0x1000, 0, id::make(id::hyp));
    EXPECT_TRUE(hyp1->is_zombie());
    EXPECT_TRUE(a3->is_zombie());
    EXPECT_TRUE(a9->is_zombie()) << "every ASID";
    // An EL1 global entry with VMID 0 and the Secure hyp entry cover the same page, so the tag is
    // what spares them.
    EXPECT_FALSE(el1->is_zombie());
    EXPECT_FALSE(secure->is_zombie());
}
