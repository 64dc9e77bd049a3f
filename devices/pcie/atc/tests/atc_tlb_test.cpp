// The translation cache's store: entry texts and attributes, key order, slots and victims,
// thinning, lookups past entries being invalidated, range invalidation by PASID and address,
// overlap reports, the spare pool and the listing, with the sources as a plugin sees them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "atc/atc_tlb.h"
#include "mfw/component_trace.h"
#include "trace_listener.h"

namespace {

// The largest 32-bit value, so untagged entries sort after every PASID and a range from 0 to kNone
// takes in both kinds.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A bare store without a bus. The hazard container is declared before the store that points to it,
// so it is built first and destroyed last; the same order must be kept if members are added.
struct rig_t {
    smmuv3::hazard_container hazards;
    atc_tlb_t tlb{&hazards, nullptr};
    mfw::ComponentTrace trace{"PCIeEndpoint", ""};
    trace_listener_t invalidated, allocated, overlap;
    rig_t() {
        // Sources are registered before the listeners attach to them.
        tlb.register_trace_sources(trace);
        invalidated.listen(tlb.entry_invalidated_source());
        allocated.listen(tlb.allocated_source());
        overlap.listen(tlb.overlap_source());
    }
    // A page range of one PASID granting read and write at both levels.
    atc_entry_t* add(uint32_t pasid, uint64_t begin, uint64_t end, uint64_t out, uint16_t allowed = 0x36) {
        // The PASID and range make up the index key, so they are filled in before insert, which
        // also gives the entry its id. The returned pointer is borrowed: once the entry is
        // invalidated and unused, the store takes it back.
        atc_entry_t* e = tlb.take_entry();
        e->substreamid = pasid;
        e->input_address_begin = begin;
        e->input_address_end_incl = end;
        e->output_address_begin = out;
        // Ends are inclusive, so the output keeps the input's length: 0x1000 to 0x1FFF sent to
        // 0x9000 ends at 0x9FFF.
        e->output_address_end_incl = out + (end - begin);
        // With everything known, rights that are not granted print as "-" and not "?". The default
        // 0x36 is 110110 in binary, hence "---rw-rw-".
        e->known = atc_perm::all;
        e->allowed = allowed;
        tlb.insert(e);
        return e;
    }
    std::string listing() const {
        std::ostringstream os;
        tlb.print_entries(os);
        return os.str();
    }
};

// Through the entry's stream insertion; an entry is of the printing kind.
std::string text_of(const atc_entry_t& e) {
    static_assert(std::is_base_of<qzs::print_base<atc_entry_t>, atc_entry_t>::value, "entries print through their base");
    std::ostringstream os;
    os << e;
    return os.str();
}

// Nine letters: three flags, the privileged triple, then the unprivileged one. Known decides
// between "?" and a definite answer, and allowed only matters where known is set: with 7 and 6 the
// low triple reads "rw-" and the other six stay "?".
TEST(AtcEntry, PermissionText) {
    struct {
        uint16_t known, allowed;
        const char* text;
    } const cases[] = {
        {0, 0, "?????????"},
        {atc_perm::all, atc_perm::all, "nugrwxrwx"},
        {atc_perm::all, 0x36, "---rw-rw-"},
        {0x7, 0x6, "??????rw-"},
        {atc_perm::nug, atc_perm::G, "--g??????"},
        {atc_perm::all, atc_perm::N | atc_perm::priv_x, "n----x---"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(atc_permission_text(c.known, c.allowed), c.text) << c.known << "/" << c.allowed;
}

TEST(AtcEntry, TextsOfEntries) {
    rig_t r;
    // Built directly and never inserted, so it has no id, no PASID and an empty range, and counts
    // as not filled.
    atc_entry_t spare(&r.hazards);
    EXPECT_EQ(text_of(spare), "entry_id:invalid-ssid:none-[?????????]-[]");
    EXPECT_FALSE(spare.is_filled());

    // Three fillers take ids 0 to 2, because an unlimited store numbers its entries in order; the
    // entry under study then gets 3. They sit at 0x100000 and above, clear of its range.
    for (int i = 0; i < 3; ++i)
        r.add(0, 0x100000 * (i + 1), 0x100000 * (i + 1) + 0xFFF, 0);
    atc_entry_t* e3 = r.add(kNone, 0x1000, 0x1FFF, 0x9000);
    EXPECT_EQ(text_of(*e3), "entry_id:3-ssid:none-[---rw-rw-]-[1000, 1fff] -> [9000, 9fff]");

    // A PASID has 20 bits. 0xFFFFF, or 1048575, is the last that prints as a number; one more
    // already prints as none, while 0 is an ordinary PASID.
    struct {
        uint32_t pasid;
        const char* ssid;
    } const ssids[] = {{0xFFFFF, "ssid:1048575"}, {0x100000, "ssid:none"}, {0, "ssid:0"}};
    for (const auto& c : ssids) {
        atc_entry_t* e = r.tlb.take_entry();
        e->substreamid = c.pasid;
        EXPECT_NE(text_of(*e).find(std::string("-") + c.ssid + "-"), std::string::npos) << text_of(*e);
        // The entry was never inserted, so it is handed straight back to the spare pool.
        r.tlb.return_entry(e);
    }

    // Debug entries take ids with the top bit set.
    atc_entry_t* d = r.tlb.take_entry();
    d->substreamid = 1;
    d->input_address_begin = 0;
    d->input_address_end_incl = 0xFFF;
    // Read alone, known and allowed, is enough for a filled entry.
    d->known = d->allowed = 0x4;
    SMMU::conditions_t none;
    smmuv3::hazard_set seen;
    // Five debug fillers come first, so d is the sixth debug entry and gets number 5. Four real
    // entries exist already, so the result also shows that debug ids are counted separately.
    for (int i = 0; i < 6; ++i) {
        atc_entry_t* x = i == 5 ? d : r.tlb.take_entry();
        if (x != d) {
            x->substreamid = 2;
            x->input_address_begin = 0x1000 * i;
            x->input_address_end_incl = 0x1000 * i + 0xFFF;
            x->known = x->allowed = 0x4;
        }
        // The first argument marks the fill as a debug one, which is what puts the entry in the
        // other id series.
        r.tlb.fill(true, x, 0, none, seen, 0);
    }
    none.clear();
    // The marking bit appears as the "debug_" prefix and is not part of the printed number. The
    // prefix, label and digit make 16 characters.
    EXPECT_EQ(text_of(*d).substr(0, 16), "debug_entry_id:5");

    // The stream's own format survives a print.
    std::ostringstream os;
    // Hexadecimal is set before the entry is printed and must still hold after it, so both 255s
    // give "ff". Within the entry the id is decimal and the addresses are hexadecimal whatever the
    // stream says.
    os << std::hex << 255 << " " << *e3 << " " << 255;
    EXPECT_EQ(os.str(), "ff entry_id:3-ssid:none-[---rw-rw-]-[1000, 1fff] -> [9000, 9fff] ff");
}

// The key, as the pattern's commentary prints it, leaves the caller's stream as it was: its base,
// flags, fill and a width pending for what it writes next.
TEST(AtcEntry, KeysPrintWithoutTouchingTheCallersStream) {
    // Each expected text ends with a 17 printed after the key. Padded to six characters, it is "
    // 17" on a plain stream and "  0X11" on the upper-case hexadecimal one, while the key keeps
    // its own lower-case form on both.
    const struct {
        atc_key_t key;
        bool hex_upper;
        const char* text;
    } cases[] = {
        {{5, 0x1fff}, false, "ssid:5-end:0x1fff    17"},
        {{0xFFFFF, 0}, true, "ssid:1048575-end:0x0  0X11"},
        {{0x100000, 0xffffffffffffffffull}, true, "ssid:none-end:0xffffffffffffffff  0X11"},
        {{0xFFFFFFFFu, 0xabc}, false, "ssid:none-end:0xabc    17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream os;
        if (c.hex_upper)
            os << std::hex << std::showbase << std::uppercase;
        // A width applies only to the next formatted output, so a plain insertion inside
        // print_cache_key would use it up and the 17 would lose its padding.
        os.width(6);
        print_cache_key(os, c.key) << 17;
        EXPECT_EQ(os.str(), c.text);
    }
}

// Each nibble of the word is a cache type, bit 2 standing for read-allocate and bit 3 for
// write-allocate. When the inner or outer byte is set, that nibble is adjusted: a read swaps
// read-allocate for write-allocate (0xF to 0xB, 6 to 0xA) and a write drops write-allocate (0xF to
// 7). With all ones in the entry only bits 0 to 16, 21 and 22 are taken, 0x61FFFF, and the
// record's own 0x180000 makes it 0x79FFFF.
TEST(AtcEntry, TranslatedAttributesFollowTheDirection) {
    struct {
        uint32_t entry_word;
        uint8_t inner, outer;
        uint32_t before;
        bool is_read;
        uint32_t after;
    } const cases[] = {
        {0x0000FF, 0, 0, 0x0, true, 0x0000FF},      // both bytes 0: the word under the mask
        {0x0000FF, 0, 0, 0x0, false, 0x0000FF},
        {0xFFFFFFFF, 0, 0, 0x00180000, true, 0x0079FFFF},  // bits 19, 20 stay the record's
        {0x0000000F, 1, 0, 0x0, true, 0x0000000B},  // rawaWB -> waWB for a read
        {0x0000000F, 1, 0, 0x0, false, 0x00000007}, // rawaWB -> raWB for a write
        {0x00000006, 1, 0, 0x0, true, 0x0000000A},  // raWT -> waWT
        {0x00000003, 1, 0, 0x0, true, 0x00000003},  // nc is never changed
        {0x000000F0, 0, 1, 0x0, true, 0x000000B0},  // the outer nibble alike
        {0x000000F0, 0, 1, 0x0, false, 0x00000070},
        {0x000000F0, 1, 0, 0x0, true, 0x000000F0},  // an inner byte leaves the outer type
    };
    smmuv3::hazard_container h;
    for (const auto& c : cases) {
        atc_entry_t e(&h);
        e.attributes = c.entry_word;
        e.inner = c.inner;
        e.outer = c.outer;
        pv::TransactionAttributes a;
        // The record starts with its own bits, so the row can tell which of them survive.
        a.attributeWord = c.before;
        e.apply_attributes(a, c.is_read);
        EXPECT_EQ(a.attributeWord, c.after) << std::hex << c.entry_word << " " << int(c.inner) << int(c.outer)
                                            << (c.is_read ? " read" : " write");
    }
    // Only an entry whose inner or outer byte is set can differ by direction. It prints both
    // versions, "read:" and then "-write:", where a plain entry prints a single one.
    atc_entry_t plain(&h), split(&h);
    split.inner = 1;
    split.attributes = 0xF;
    EXPECT_EQ(text_of(plain).find("read:"), std::string::npos);
    std::ostringstream a, b;
    plain.print_attributes(a);
    split.print_attributes(b);
    EXPECT_EQ(a.str().find("read:"), std::string::npos);
    EXPECT_EQ(b.str().rfind("read:", 0), 0u) << b.str();
    EXPECT_NE(b.str().find("-write:"), std::string::npos);
}

// The index sorts by PASID and then by the end of the range. The ids show the insertion order 0,
// 1, 2, yet the listing gives 2, 1, 0: end 0x1FFF before 0x3FFF within PASID 5, and the untagged
// entry last.
TEST(AtcTlb, KeyOrderAndListing) {
    rig_t r;
    r.add(kNone, 0x0000, 0x0FFF, 0x10000);
    r.add(5, 0x2000, 0x3FFF, 0x20000);
    r.add(5, 0x1000, 0x1FFF, 0x30000);
    EXPECT_EQ(r.listing(),
              "All atc entries:-\n"
              "    entry_id:2-ssid:5-[---rw-rw-]-[1000, 1fff] -> [30000, 30fff]\n"
              "    entry_id:1-ssid:5-[---rw-rw-]-[2000, 3fff] -> [20000, 21fff]\n"
              "    entry_id:0-ssid:none-[---rw-rw-]-[0, fff] -> [10000, 10fff]\n"
              "Counts:      3 real       0 debug\n"
              "Counts of entries in the process of being invalidated:-\n"
              "      :      0 real       0 debug\n");
    ASSERT_EQ(r.allocated.events.size(), 3u);
    // Addresses are traced in decimal: 4096 to 8191 is 0x1000 to 0x1FFF, and 196608 is 0x30000.
    EXPECT_EQ(r.allocated.events[2], (std::vector<std::string>{"2", "5", "4096", "8191", "196608", "200703",
                                                               "---rw-rw-"}));
}

// For 0x2000 the next entry by end address is b, which begins only at 0x4000, so the begin has to
// be checked as well. PASIDs never stand in for each other: 0, 6 and untagged requests do not see
// the entries of 5.
TEST(AtcTlb, LookupFindsOnlyTheLiveCoveringEntryOfItsPasid) {
    rig_t r;
    atc_entry_t* a = r.add(5, 0x1000, 0x1FFF, 0x9000);
    atc_entry_t* b = r.add(5, 0x4000, 0x7FFF, 0xA000);
    atc_entry_t* u = r.add(kNone, 0x1000, 0x1FFF, 0xB000);
    struct {
        uint32_t pasid;
        uint64_t page;
        atc_entry_t* hit;
    } const cases[] = {
        {5, 0x1000, a}, {5, 0x2000, nullptr}, {5, 0x4000, b}, {5, 0x7000, b},   {5, 0x8000, nullptr},
        {6, 0x1000, nullptr}, {kNone, 0x1000, u}, {kNone, 0x4000, nullptr}, {0, 0x1000, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.tlb.lookup(c.pasid, c.page), c.hit) << c.pasid << " " << std::hex << c.page;

    // Held by a transaction, an invalidated entry stays indexed but is passed over.
    atc_entry_t* inner = r.add(7, 0x1000, 0x1FFF, 0xC000);
    atc_entry_t* outer = r.add(7, 0x0000, 0x3FFF, 0xD000);  // overlapping, ends later
    SMMU::conditions_t transaction;
    // Holding the entry is what keeps it alive past the invalidation, as a transaction in flight
    // would.
    transaction.add(*inner);
    // The entry still sits in the index ahead of the outer one, since it ends earlier. The lookup
    // must step over it and not report a miss.
    r.tlb.make_zombie(*inner);
    EXPECT_EQ(r.tlb.lookup(7, 0x1000), outer) << "the next entry of the index";
    // Brackets mark an entry that is being invalidated; it is also counted in the second pair of
    // numbers.
    EXPECT_NE(r.listing().find("  [ entry_id:3-ssid:7"), std::string::npos) << r.listing();
    EXPECT_NE(r.listing().find("      :      1 real"), std::string::npos);
    // Dropping the last reference is what takes the entry out of the index.
    transaction.clear();
    EXPECT_EQ(r.listing().find("entry_id:3-"), std::string::npos) << "released once unused";
    // An invalidation reaches every entry its range meets.
    transaction.add(*outer);
    // Only one page is named, but the entry spans 0 to 0x3FFF and goes as a whole.
    r.tlb.invalidate_range(7, 7, 0x1000, 0x1FFF, nullptr);
    EXPECT_EQ(r.tlb.lookup(7, 0x1000), nullptr);
    EXPECT_NE(r.listing().find("  [ entry_id:4-ssid:7"), std::string::npos) << r.listing();
}

// Both ranges are inclusive, and an entry goes when its PASID is in the first and its addresses
// meet the second. An upper bound of 0xFFFFF spares the untagged entry, kNone includes it. A range
// whose end lies below its begin removes nothing.
TEST(AtcTlb, RangeInvalidationByPasidAndAddress) {
    struct {
        const char* what;
        uint32_t p_lo, p_hi;
        uint64_t a_lo, a_hi;
        std::set<int> gone;  // indexes into the entries below
    } const cases[] = {
        {"one page of one PASID", 5, 5, 0x1000, 0x1FFF, {0}},
        {"one PASID, everything", 5, 5, 0, ~0ull, {0, 1}},
        {"every PASID-tagged entry", 0, 0xFFFFF, 0, ~0ull, {0, 1, 2, 4}},
        {"every entry", 0, kNone, 0, ~0ull, {0, 1, 2, 3, 4}},
        {"a page in every PASID and none", 0, kNone, 0x3000, 0x3FFF, {1}},
        {"a PASID without entries", 6, 6, 0, ~0ull, {}},
        {"an empty address range", 0, kNone, 0x2000, 0x1000, {}},
        {"the highest PASID only", 0xFFFFF, 0xFFFFF, 0, ~0ull, {4}},
        {"the untagged entries only", kNone, kNone, 0x1000, 0x1FFF, {3}},
    };
    for (const auto& c : cases) {
        rig_t r;
        std::vector<atc_entry_t*> e = {r.add(5, 0x1000, 0x1FFF, 0), r.add(5, 0x3000, 0x3FFF, 0),
                                       r.add(7, 0x1000, 0x1FFF, 0), r.add(kNone, 0x1000, 0x1FFF, 0),
                                       r.add(0xFFFFF, 0x8000, 0x8FFF, 0)};
        // The first page of each entry, in the same order as the entries, so that a failed lookup
        // gives the index to compare with the row.
        const std::vector<std::pair<uint32_t, uint64_t>> probe = {
            {5, 0x1000}, {5, 0x3000}, {7, 0x1000}, {kNone, 0x1000}, {0xFFFFF, 0x8000}};
        r.tlb.invalidate_range(c.p_lo, c.p_hi, c.a_lo, c.a_hi, nullptr);
        std::set<int> gone;
        for (int i = 0; i < 5; ++i)
            if (!r.tlb.lookup(probe[i].first, probe[i].second))
                gone.insert(i);
        EXPECT_EQ(gone, c.gone) << c.what;
        EXPECT_EQ(r.invalidated.events.size(), c.gone.size()) << c.what;
        // Every removed entry is reported once, with reason 3.
        for (const auto& ev : r.invalidated.events)
            EXPECT_EQ(ev[1], "3") << c.what;
    }
}

// With a size set, the id is the slot. A single slot makes the second insert evict the first,
// reported as entry 0 with reason 1.
TEST(AtcTlb, SlotsVictimsAndTheGeneratorAcrossResets) {
    rig_t r;
    r.tlb.set_atc_size(1);
    EXPECT_EQ(r.add(1, 0x1000, 0x1FFF, 0)->id(), 0u);
    atc_entry_t* second = r.add(1, 0x2000, 0x2FFF, 0);
    EXPECT_EQ(second->id(), 0u);
    EXPECT_EQ(r.tlb.lookup(1, 0x1000), nullptr) << "replaced in its slot";
    EXPECT_EQ(r.tlb.lookup(1, 0x2000), second);
    ASSERT_EQ(r.invalidated.events.size(), 1u);
    EXPECT_EQ(r.invalidated.events[0], (std::vector<std::string>{"0", "1"}));

    // The same inserts choose the same slots; a reset restarts from another state.
    auto slots_of = [](rig_t& x, int n) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(x.add(1, 0x10000 * (i + 1), 0x10000 * (i + 1) + 0xFFF, 0)->id());
        return ids;
    };
    // Two stores of the same size, given the same inserts, must agree on every slot: the choice
    // may look random but is repeatable.
    rig_t a, b;
    a.tlb.set_atc_size(64);
    b.tlb.set_atc_size(64);
    const std::vector<uint64_t> fresh = slots_of(a, 20);
    EXPECT_EQ(slots_of(b, 20), fresh);
    // Counts the entries still in place after 20 inserts: one less for each eviction. The unsigned
    // value wraps below zero and the added 20 brings it back, so 3 evictions give 17.
    std::size_t live = 0;
    for (const auto& ev : b.invalidated.events)
        live -= ev[1] == "1";
    live += 20;
    // Evictions from the filling phase must not be counted among the events of the flush.
    b.invalidated.events.clear();
    b.tlb.flush();
    EXPECT_EQ(b.listing().find("entry_id:"), std::string::npos);
    EXPECT_EQ(b.invalidated.events.size(), live) << "one reset event per live entry";
    for (const auto& ev : b.invalidated.events)
        EXPECT_EQ(ev[1], "0");
    // The flush empties the store but does not return the slot generator to its first state, so
    // the same 20 inserts land elsewhere.
    EXPECT_NE(slots_of(b, 20), fresh);

    // Lowering the size invalidates every slotted entry and reports none.
    b.invalidated.events.clear();
    // Unlike a flush, this drops the entries without an event, so a listener cannot rely on events
    // alone to follow the contents.
    b.tlb.set_atc_size(8);
    EXPECT_TRUE(b.invalidated.events.empty());
    EXPECT_NE(b.listing().find("Counts:      0 real"), std::string::npos) << b.listing();
}

// No size is set, so ids run on from 0. Up to 10000 entries nothing is removed; the next insert
// thins the store, and the entry just added must survive because its caller is about to use it.
TEST(AtcTlb, UnlimitedModeThinsAboveTenThousandButNeverTheNewEntry) {
    rig_t r;
    for (uint64_t i = 0; i < 10000; ++i)
        ASSERT_EQ(r.add(0, i << 12, (i << 12) | 0xFFF, 0)->id(), i);
    EXPECT_TRUE(r.invalidated.events.empty());
    atc_entry_t* last = r.add(0, 10000ull << 12, (10000ull << 12) | 0xFFF, 0);
    EXPECT_EQ(last->id(), 10000u);
    EXPECT_EQ(r.tlb.lookup(0, 10000ull << 12), last);
    const std::size_t evicted = r.invalidated.events.size();
    // The bounds are wide on purpose of the check: more than 312 and fewer than 1250 of the 10001
    // entries may go, so the exact choice is left open.
    EXPECT_GT(evicted, 10001u / 32);
    EXPECT_LT(evicted, 10001u / 8);
    for (const auto& ev : r.invalidated.events) {
        // Reason 4 is the one named infinite_size_reached.
        EXPECT_EQ(ev[1], "4");
        EXPECT_NE(ev[0], "10000");
    }
}

// The ranges share 0x2000 to 0x2FFF. The insert only reports this, with the new entry first (id 1,
// 0x2000 to 0x3FFF) and then the one already there (id 0, 0x1000 to 0x2FFF). The same range under
// PASID 4 is no overlap.
TEST(AtcTlb, OverlapsAreReportedAndKept) {
    rig_t r;
    atc_entry_t* a = r.add(3, 0x1000, 0x2FFF, 0);
    atc_entry_t* b = r.add(3, 0x2000, 0x3FFF, 0);
    r.add(4, 0x2000, 0x3FFF, 0);  // another PASID
    // Each address checked lies in only one of the two entries, so both must still be in the
    // index.
    EXPECT_EQ(r.tlb.lookup(3, 0x1000), a);
    EXPECT_EQ(r.tlb.lookup(3, 0x3000), b);
    ASSERT_EQ(r.overlap.events.size(), 1u);
    EXPECT_EQ(r.overlap.events[0], (std::vector<std::string>{"1", "8192", "16383", "0", "4096", "12287"}));
}

TEST(AtcTlb, SpareEntriesAndTheInvalidateAllCount) {
    rig_t r;
    std::vector<atc_entry_t*> taken;
    // One more than the pool holds, so that returning them all meets the limit.
    for (int i = 0; i < 1001; ++i)
        taken.push_back(r.tlb.take_entry());
    for (atc_entry_t* e : taken)
        r.tlb.return_entry(e);
    EXPECT_EQ(r.tlb.pool_size(), 1000u) << "the last one returned is destroyed";
    atc_entry_t* spare = r.tlb.take_entry();
    // The pool gives back the latest spare it accepted. That is element 999; element 1000 was
    // destroyed on return and its pointer must not be used.
    EXPECT_EQ(spare, taken[999]) << "the last spare first";
    r.tlb.return_entry(spare);

    // Entries still in use keep the invalidate-all object referenced, cumulatively.
    atc_entry_t* x = r.add(1, 0x1000, 0x1FFF, 0);
    atc_entry_t* y = r.add(1, 0x2000, 0x2FFF, 0);
    r.add(1, 0x3000, 0x3FFF, 0);
    SMMU::conditions_t t1, t2;
    // Only x is held, so of the three entries it alone outlasts the first invalidation and leaves
    // one reference.
    t1.add(*x);
    r.tlb.invalidate_range(0, kNone, 0, ~0ull, &r.tlb.inv_all_hazard());
    EXPECT_EQ(r.tlb.inv_all_hazard().reference_count(), 1);
    atc_entry_t* z = r.add(1, 0x4000, 0x4FFF, 0);
    t2.add(*z);
    r.tlb.invalidate_range(0, kNone, 0, ~0ull, &r.tlb.inv_all_hazard());
    // The second pass meets x again, still in the index, and adds a reference for it: 1 + 1 + 1
    // for z gives 3. Whoever waits on this object waits for both passes.
    EXPECT_EQ(r.tlb.inv_all_hazard().reference_count(), 3) << "the held zombie x twice, z once";
    (void)y;
    // Releasing the held entries gives up all their references, the double one of x included.
    t1.clear();
    t2.clear();
    EXPECT_FALSE(r.tlb.inv_all_hazard().is_hazarded());
    std::ostringstream os;
    r.tlb.inv_all_hazard().print(os);
    EXPECT_EQ(os.str(), "Invalidate all");
}

// Calls the hooks directly, without a store operation behind them. The form without a reason
// reports 3, and given reasons pass through unchanged.
TEST(AtcTlb, HooksAnswerUnderTheTranslationCachesNames) {
    rig_t r;
    struct {
        int reason;  // -1: the one-argument form
        const char* traced;
    } const cases[] = {{-1, "3"}, {0, "0"}, {1, "1"}, {4, "4"}};
    for (const auto& c : cases) {
        r.invalidated.events.clear();
        if (c.reason < 0) r.tlb.trace_invalidated(9);
        else r.tlb.trace_invalidated(9, uint8_t(c.reason));
        ASSERT_EQ(r.invalidated.events.size(), 1u) << c.reason;
        EXPECT_EQ(r.invalidated.events[0][0], "9");
        EXPECT_EQ(r.invalidated.events[0][1], c.traced);
    }
    atc_entry_t* e = r.add(5, 0x1000, 0x1FFF, 0x30000);
    r.allocated.events.clear();
    // Produces the same fields as the event from insert, which was cleared just before.
    r.tlb.trace_allocated(e->id(), *e);
    ASSERT_EQ(r.allocated.events.size(), 1u);
    EXPECT_EQ(r.allocated.events[0], (std::vector<std::string>{"0", "5", "4096", "8191", "196608", "200703",
                                                               "---rw-rw-"}));
    // A revoked entry nobody holds leaves the index and goes back to the spare pool.
    const std::size_t spares = r.tlb.pool_size();
    SMMU::conditions_t transaction;
    transaction.add(*e);
    // While the transaction holds it, the entry is only marked. It leaves the index and joins the
    // spares once the hold is cleared.
    r.tlb.make_zombie(*e);
    EXPECT_NE(r.listing().find("  [ entry_id:0-ssid:5"), std::string::npos) << r.listing();
    transaction.clear();
    EXPECT_EQ(r.listing().find("entry_id:0-"), std::string::npos) << r.listing();
    EXPECT_EQ(r.tlb.pool_size(), spares + 1);
    atc_entry_t* loose = r.tlb.take_entry();
    loose->on_revoked();
    // Taking the entry lowered the pool back to its earlier count, and revoking it does not raise
    // it, so it was not returned as a spare.
    EXPECT_EQ(r.tlb.pool_size(), spares) << "an entry never entered belongs to no cache: it is freed";
    // A pair that bypasses the pool: an entry made this way is released by free_entry and not by
    // return_entry.
    r.tlb.free_entry(r.tlb.new_entry());
}

// Listeners find sources by name and read their descriptions and enum texts, so these strings are
// an interface and have to stay exactly as they are.
TEST(AtcTlb, SourcesCarryTheCacheKind) {
    rig_t r;
    struct {
        const char* name;
        const char* description;
    } const rows[] = {
        {"atc_entry_invalidated", "An entry in the cache has been invalidated."},
        {"atc_commentary", "A commentary from the cache about what is going on."},
        {"error_atc_entries_overlap",
         "An ATC entry was attempted to be inserted into the ATC and was determined that it overlaps an existing "
         "entry.  This check is not perfect but will catch simple errors."},
        {"atc_entry_allocated", "An ATC entry has been allocated."},
    };
    for (const auto& row : rows) {
        const RZO::v1::TraceSource* s = r.trace.getTraceSourceByName(row.name);
        ASSERT_NE(s, nullptr) << row.name;
        EXPECT_STREQ(s->getDescription(), row.description);
    }
    // Ties the number 4 seen in the thinning events to the name shown to a listener.
    EXPECT_STREQ(r.trace.getTraceSourceByName("atc_entry_invalidated")->getFieldByName("reason")->getEnumName(4),
                 "infinite_size_reached");
}

} // namespace
